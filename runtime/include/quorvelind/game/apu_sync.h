/* The APU synchronisation: the one lock that guards the audio processor's state against the audio side. */
#ifndef QUORVELIND_GAME_APU_SYNC_H
#define QUORVELIND_GAME_APU_SYNC_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bracket every read or change of audio state made off the audio path. */
void RtlApuLock(void);
void RtlApuUnlock(void);
/* Writes the APU audit capture under `prefix`; 0 on failure. */
int RtlCaptureApuAudit(const char *prefix);

#ifdef __cplusplus
}
#endif

#endif

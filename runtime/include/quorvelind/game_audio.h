/* The game's optional audio table: voice routing, the audio processor's extension callbacks and the host
 * audio path, with the contexts the runtime builds for them and the services it hands the game. */
#ifndef QUORVELIND_GAME_AUDIO_H
#define QUORVELIND_GAME_AUDIO_H

#include "quorvelind/game.h"
#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Apu; /* the audio processor, opaque outside the runtime */

/* Switches the audio extension (and the emulation core's extended voices) and re-installs the hooks. */
void RtlAudioExtensionConfigure(bool enabled);
/* Tells the game's extension about a sound-program upload; the caller holds the APU lock. */
void RtlAudioExtensionNotifyUploadLocked(uint32 source24);
/* Called by the host after audio state has been loaded. */
void rtl_game_audio_state_loaded(struct Apu *apu);

#ifdef __cplusplus
}
#endif

#endif

/* Game registration and the machine's lifecycle, and the accessors through which the game reaches the
 * runner through the current machine. */
#ifndef QUORVELIND_GAME_RUNTIME_LIFECYCLE_H
#define QUORVELIND_GAME_RUNTIME_LIFECYCLE_H

#include "quorvelind/game.h"
#include "quorvelind/game/types.h"
#include "quorvelind/runner/events.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks every table of the module and publishes them; refused while a machine exists. */
QvResult RtlRegisterGame(const RtlGameModule *module);
/* Creates the one machine from the ROM bytes (none: data_size 0) and answers it, or null. */
struct Snes *SnesInit(const uint8 *data, int data_size);
/* Ends the machine; safe without one. */
void SnesShutdown(void);

const char *RtlGameIdentifier(void);
bool RtlGameDrawPpuFrame(void);
int RtlGameFrameBegin(void);
int RtlGameFrameComplete(uint32 flags);
uint32 RtlGamePpuDisplayState(void);
QvResult RtlGameApplyPpuFramePolicy(const QvPpuFramePolicy *policy);
QvRunnerHandle *RtlGameRunner(void);
bool RtlGameEventEnabled(QvEventMask mask);
void RtlGameEmitInterrupt(QvInterruptKind kind, uint32 flags, uint32 pc24, uint16 vector, int32 scanline,
                          const char *label);
uint8 *SnesRomPtr(uint32 address);
void SnesEnterNativeMode(void);

#ifdef __cplusplus
}
#endif

#endif

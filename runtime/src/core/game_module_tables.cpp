// The tables of the registered game module. Only a successful registration writes them, all five at once;
// machine shut-down leaves them, so a registered module outlives its machines.
#include "quorvelind/game.h"

extern "C" {
const RtlGameIdentity *g_rtl_game_identity;
const RtlGameLifecycleApi *g_rtl_game_lifecycle;
const RtlGameExecutionApi *g_rtl_game_execution;
const RtlGameStateProviderApi *g_rtl_game_state_providers;
const RtlGameAudioApi *g_rtl_game_audio;
}

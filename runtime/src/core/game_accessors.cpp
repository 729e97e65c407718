// The accessors through which the game reaches the runner and the PPU through the current machine. Each
// answers its "no machine" value when none exists.
#include <stdio.h>

#include "quorvelind/game_runtime.h"
#include "quorvelind/runner/api.h"
#include "runner/runner_internal.h"
#include "snes/snes.h"

extern "C" {

const char *RtlGameIdentifier(void) {
    const RtlGameIdentity *identity = g_rtl_game_identity;
    return identity != nullptr ? identity->game_id : nullptr;
}

// Always sets the machine's draw request, even when no callback exists. Returns true only when the
// game's draw_ppu_frame ran. The missing-callback warning prints at most once per machine, because
// diagnosticMissingDrawReported stays set.
bool RtlGameDrawPpuFrame(void) {
    Snes *machine = g_snes;
    if (machine != nullptr) machine->diagnosticDrawRequested = true;
    const RtlGameExecutionApi *execution = g_rtl_game_execution;
    if (execution != nullptr && execution->draw_ppu_frame != nullptr) {
        execution->draw_ppu_frame();
        return true;
    }
    if (machine != nullptr && !machine->diagnosticMissingDrawReported) {
        machine->diagnosticMissingDrawReported = true;
        fputs(
            "[runner] the host requested a PPU frame, but the game registered no draw_ppu_frame callback.\n"
            "[runner] Set RtlGameExecutionApi.draw_ppu_frame, or do not request video for an intentional "
            "headless run.\n",
            stderr);
    }
    return false;
}

// Returns -1 without a machine; otherwise always 0, whatever the timing transition answers.
int RtlGameFrameBegin(void) {
    if (g_snes == nullptr) return -1;
    qv_runner_transition_game_timing(g_snes, QV_GAME_TIMING_BEGIN_FRAME_SLICE, 0);
    return 0;
}

// Only flags 0 and 1 are accepted. Flags 2 and above, or no machine, answer -1 without any timing
// transition.
int RtlGameFrameComplete(uint32 flags) {
    if (g_snes == nullptr || flags >= 2) return -1;
    return (int)qv_runner_transition_game_timing(g_snes, QV_GAME_TIMING_COMPLETE_FRAME_SLICE, flags);
}

// Packs four PPU fields into one word: inidisp in bits 0–7, bgmode in 8–15, screenEnabled[0] in
// 16–23 and screenEnabled[1] in 24–31. Example: inidisp 0x0F, bgmode 1 and screens 0x13 and 0x04
// give 0x0413010F. The answer is 0 when there is no machine or PPU.
uint32 RtlGamePpuDisplayState(void) {
    const Snes *machine = g_snes;
    if (machine == nullptr || machine->ppu == nullptr) return 0;
    const Ppu *ppu = machine->ppu;
    return (uint32)ppu->inidisp | (uint32)ppu->bgmode << 8 | (uint32)ppu->screenEnabled[0] << 16 |
           (uint32)ppu->screenEnabled[1] << 24;
}

QvResult RtlGameApplyPpuFramePolicy(const QvPpuFramePolicy *policy) {
    if (g_snes == nullptr) return QV_RESULT_UNAVAILABLE;
    return qv_runner_apply_ppu_frame_policy(g_snes, policy);
}

QvRunnerHandle *RtlGameRunner(void) {
    return g_snes != nullptr ? qv_runner_handle(g_snes) : nullptr;
}

bool RtlGameEventEnabled(QvEventMask mask) {
    return qv_runner_event_enabled(mask);
}

void RtlGameEmitInterrupt(QvInterruptKind kind, uint32 flags, uint32 pc24, uint16 vector, int32 scanline,
                          const char *label) {
    if (g_snes != nullptr) qv_runner_emit_interrupt(g_snes, kind, flags, pc24, vector, scanline, label);
}

uint8 *SnesRomPtr(uint32 address) {
    return RomPtr(address);
}

}  // extern "C"

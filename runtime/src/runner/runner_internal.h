// Inline tests the runtime's emitters make before they build or report anything.
#pragma once

#include <atomic>

#include "quorvelind/runner/audio.h"
#include "quorvelind/runner/events.h"
#include "snes/apu.h"
#include "snes/spc.h"

static inline bool qv_runner_event_enabled(QvEventMask bit) {
    return (g_qv_runner_event_mask & bit) != 0;
}

// The published audio trace mask: one atomic load, so an emitter on the audio side's thread always sees a
// whole mask while the machine's thread changes the subscriptions.
static inline QvAudioTraceMask qv_runner_audio_trace_mask() {
    return std::atomic_ref<QvAudioTraceMask>(g_qv_runner_audio_trace_mask).load(std::memory_order_acquire);
}

static inline bool qv_runner_audio_trace_enabled(QvAudioTraceMask bit) {
    return (qv_runner_audio_trace_mask() & bit) != 0;
}

// Cycles of the sound CPU's instruction under way that have already run: its cycles less those the audio
// processor still owes it, 0 when it owes more.
static inline uint8 qv_spc_instruction_cycle(const Apu *apu, const Spc *spc) {
    const int run = spc->cyclesUsed - (int)apu->cpuCyclesLeft;
    return (uint8)(run > 0 ? run : 0);
}

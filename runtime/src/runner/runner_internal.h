// Inline tests the runtime's emitters make before they build or report anything.
#pragma once

#include <atomic>

#include "quorvelind/runner/audio.h"
#include "quorvelind/runner/events.h"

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

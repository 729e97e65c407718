// The APU audit recorder's state, shared by its recording side and its readers (statistics, copy, dump).
#pragma once

#include <atomic>

#include "support/audio_audit_internal.h"

namespace quorvelind {

constexpr uint32_t kPortWriteSourceCapacity = 128;
constexpr uint64_t kNoDropRun = ~0ull;

// Where one pending main-CPU port write came from.
struct PortWriteSource {
    uint32_t source_block;
    const char *function_name;
    uint8_t value;
};

struct AuditPort {
    uint8_t spc_read_value;  // last logged sound-CPU read
    bool spc_read_fresh;     // a port apply since then: the next read is logged whatever its value
    uint8_t cpu_read_value;  // last logged main-CPU read
    bool cpu_read_fresh;     // a sound-CPU write since then
    uint8_t spc_write_value;
    bool cpu_write_pending;  // applied, not read by the sound CPU yet
    uint8_t pending_value;
    // Origins of queued main-CPU writes; position = counter % capacity, the count is tail - head.
    PortWriteSource sources[kPortWriteSourceCapacity];
    uint32_t source_head;
    uint32_t source_tail;
};

struct AuditRecorder {
    AudioTraceStats stats;
    AuditPort ports[4];
    uint8_t producer;
    uint64_t open_drop_run;  // running number of the pcm_drop event still counting, or kNoDropRun
    // Audit-kind events among the retained ones, kept as events enter and leave the ring, so the dump
    // knows its header's count without a second pass over the ring.
    uint64_t audit_events_retained;
};

// Plain memory: written by the recording side under the audio processor's serialisation, read by the
// readers under the APU lock.
extern AuditRecorder g_audit_recorder;
// Installed by the first reset under the APU lock and kept for the life of the process.
extern std::atomic<AudioTraceEvent *> g_audit_ring;

inline bool is_apu_audit_event(uint8_t type) {
    return type == AUDIO_TRACE_EV_REG || type == AUDIO_TRACE_EV_CPU_PORT_WRITE ||
           type == AUDIO_TRACE_EV_SPC_PORT_READ || type == AUDIO_TRACE_EV_CPU_PORT_APPLY;
}

// The oldest running number still in the ring.
inline uint64_t oldest_retained_event(uint64_t event_count) {
    return event_count > AUDIO_TRACE_RING_EVENTS ? event_count - AUDIO_TRACE_RING_EVENTS : 0;
}

}  // namespace quorvelind

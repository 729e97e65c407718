// The APU audit recorder's switch, reset and recording entry points. Recording is allocation-free and
// constant-time, apart from the origin search of a port apply (bounded by the 128 queued writes).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvelind/game/apu_sync.h"
#include "snes/snes.h"
#include "support/audio_audit_state.h"

namespace quorvelind {

// Recorder state: counters, per-port tracking and the drop-run marker; audio_trace_reset zeroes it
// while holding the APU lock.
AuditRecorder g_audit_recorder;
// Stays null until audio_trace_reset publishes the storage, so a recorder switched on before any
// reset records no events.
std::atomic<AudioTraceEvent *> g_audit_ring{nullptr};

}  // namespace quorvelind

using namespace quorvelind;

namespace {

// -1 undecided, then 0 or 1.
std::atomic<int> s_state{-1};
// The ring's storage once allocated; only the reset touches it, before it takes the lock.
AudioTraceEvent *s_storage;

AuditRecorder &R = g_audit_recorder;

// The first query decides from the environment; another thread that decided first wins.
__attribute__((noinline)) int decide_state(int state) {
    // A non-empty prefix turns recording on. If the compare-exchange loses to a store made
    // meanwhile by another decider or by audio_trace_set_enabled, `state` receives that value and
    // it is returned. For example, if 0 was stored first, a set prefix still yields 0.
    const char *prefix = getenv("QUORVELIND_APU_AUDIT_PREFIX");
    const int decided = prefix != nullptr && prefix[0] != '\0' ? 1 : 0;
    if (s_state.compare_exchange_strong(state, decided, std::memory_order_acq_rel, std::memory_order_acquire))
        return decided;
    return state;
}

// The on/off state; inline here, so an off recorder costs its callers one load and one test.
inline int current_state() {
    const int state = s_state.load(std::memory_order_acquire);
    return state >= 0 ? state : decide_state(state);
}

// The ring when the recorder is on and has one, else null.
AudioTraceEvent *recording_ring() {
    if (!current_state()) return nullptr;
    return g_audit_ring.load(std::memory_order_relaxed);
}

AudioTraceEvent &push_event(AudioTraceEvent *ring, uint8_t type) {
    // Slots are taken by event count modulo the ring size, so once the ring has wrapped, the
    // oldest event is overwritten. `audit_events_retained` drops by one for the overwritten audit
    // event and rises by one for the new one.
    AudioTraceEvent &e = ring[R.stats.event_count % AUDIO_TRACE_RING_EVENTS];
    ++R.stats.event_count;
    if (is_apu_audit_event(e.type)) --R.audit_events_retained;  // the event this slot held leaves
    if (is_apu_audit_event(type)) ++R.audit_events_retained;
    memset(&e, 0, sizeof e);
    // Each event is stamped with the number of samples produced so far.
    e.sample_idx = R.stats.produced;
    e.type = type;
    e.producer = R.producer;
    return e;
}

AudioTraceEvent &push_port_event(AudioTraceEvent *ring, uint8_t type, uint8_t port, uint8_t value) {
    AudioTraceEvent &e = push_event(ring, type);
    e.addr = port;
    e.val = value;
    // Port events carry the frame counter in `aux`.
    e.aux = (uint32_t)snes_frame_counter;
    return e;
}

// A read is logged when it is fresh (the other side changed the port since) or shows a new value.
void log_port_read(AudioTraceEvent *ring, uint8_t type, uint8_t port, uint8_t value, bool &fresh,
                   uint8_t &last_value, uint64_t &logged) {
    // Repeats are skipped. If the SPC reads $12 twice with no apply in between, only the first
    // read is logged; an apply of $12 between the reads sets `fresh`, so the second read is logged
    // as well.
    if (!fresh && value == last_value) return;
    fresh = false;
    ++logged;
    last_value = value;
    push_port_event(ring, type, port, value);
}

// The first count and every power of 16 after it.
bool base16_milestone(uint64_t n) {
    // Only powers of two whose bit index is a multiple of 4 pass: 1, 16, 256, 4096. For example,
    // 32 has bit index 5 and fails.
    if (n == 0 || (n & (n - 1)) != 0) return false;
    return __builtin_ctzll(n) % 4 == 0;
}

// The origin of an applied value: the oldest queued write of that value (older ones were overtaken and go
// with it), else the oldest write, else none.
PortWriteSource pop_port_source(AuditPort &p, uint8_t value) {
    // An empty queue gives a zero block and a null name; the overwrite report prints that name as
    // "?".
    if (p.source_tail == p.source_head) return PortWriteSource{0, nullptr, 0};
    for (uint32_t pos = p.source_head; pos != p.source_tail; ++pos) {
        const PortWriteSource &s = p.sources[pos % kPortWriteSourceCapacity];
        // With 5, 7, 7 queued, an apply of 7 pops the 5 and the first 7, leaving the second 7
        // queued. With no match, only the oldest write is popped.
        if (s.value == value) {
            p.source_head = pos + 1;
            return s;
        }
    }
    return p.sources[p.source_head++ % kPortWriteSourceCapacity];
}

}  // namespace

extern "C" {

int audio_trace_enabled(void) {
    return current_state();
}

void audio_trace_set_enabled(int enabled) {
    // This overrides the environment decision. It does not allocate the ring, so enabling without
    // a reset records only the pace and producer state.
    s_state.store(enabled != 0 ? 1 : 0, std::memory_order_release);
}

void audio_trace_reset(void) {
    // Storage is allocated once, outside the lock, and reused by every later reset. On failure the
    // recorder is switched off instead.
    if (s_storage == nullptr) {
        s_storage = static_cast<AudioTraceEvent *>(calloc(AUDIO_TRACE_RING_EVENTS, sizeof(AudioTraceEvent)));
        if (s_storage == nullptr) {
            fputs("[apu-audit] cannot allocate retained event storage\n", stderr);
            s_state.store(0, std::memory_order_release);
            return;
        }
    }
    // Clearing happens under the APU lock, so no holder of that lock observes a half-cleared
    // recorder.
    RtlApuLock();
    g_audit_ring.store(s_storage, std::memory_order_release);
    memset(s_storage, 0, AUDIO_TRACE_RING_EVENTS * sizeof(AudioTraceEvent));
    memset(static_cast<void *>(&R), 0, sizeof R);
    // Starts with no drop run open; the memset alone would leave the marker at 0.
    R.open_drop_run = kNoDropRun;
    // A successful reset always leaves recording on.
    s_state.store(1, std::memory_order_release);
    RtlApuUnlock();
}

void audio_trace_set_producer(int producer) {
    if (current_state()) R.producer = (uint8_t)producer;
}

void audio_trace_on_sample(int16_t, int16_t, int dropped, uint32_t ring_fill) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    if (dropped) {
        // Consecutive dropped samples extend a single DROP event by incrementing its `aux`. The
        // run continues only while that event still holds its slot: the difference stays at most
        // the ring size until the event's slot is reused. Register writes, consumes and undropped
        // samples close the run; port events do not.
        if (R.open_drop_run != kNoDropRun &&
            R.stats.event_count - R.open_drop_run <= AUDIO_TRACE_RING_EVENTS) {
            ++ring[R.open_drop_run % AUDIO_TRACE_RING_EVENTS].aux;
        } else {
            R.open_drop_run = R.stats.event_count;
            push_event(ring, AUDIO_TRACE_EV_DROP).aux = 1;
            ++R.stats.drop_runs;
        }
        ++R.stats.dropped;
    } else {
        R.open_drop_run = kNoDropRun;
    }
    ++R.stats.produced;
    if (R.producer == AUDIO_TRACE_PRODUCER_AUDIO) ++R.stats.produced_audio;
    if (R.producer == AUDIO_TRACE_PRODUCER_CPU) ++R.stats.produced_cpu;
    // This tracks the highest ring fill reported.
    if (ring_fill > R.stats.occupancy_highwater) R.stats.occupancy_highwater = ring_fill;
}

void audio_trace_on_reg_write(uint8_t address, uint8_t value) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    AudioTraceEvent &e = push_event(ring, AUDIO_TRACE_EV_REG);
    e.addr = address;
    e.val = value;
    ++R.stats.reg_writes;
    // Only non-zero writes to the key-on register count as key-ons.
    if (address == 0x4C && value != 0) ++R.stats.kon_writes;  // key-on
    R.open_drop_run = kNoDropRun;
}

void audio_trace_on_consume(uint64_t, uint32_t count, uint32_t available_after) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    push_event(ring, AUDIO_TRACE_EV_CONSUME).aux = available_after;
    R.stats.consumed += count;
    ++R.stats.consume_calls;
    R.open_drop_run = kNoDropRun;
}

void audio_trace_on_pace(int consumer_active, uint32_t baseline_cycles) {
    if (!current_state()) return;
    R.stats.pace_consumer_active = consumer_active != 0 ? 1 : 0;
    R.stats.pace_baseline_cycles += baseline_cycles;
    ++R.stats.pace_accumulate_calls;
}

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value) {
    audio_trace_on_cpu_port_write_at(port, value, 0, nullptr);
}

void audio_trace_on_cpu_port_write_at(uint8_t port, uint8_t value, uint32_t source_block,
                                      const char *function_name) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    // Ports wrap to 0-3, and source blocks are cut to 24 bits.
    port &= 3;
    source_block &= 0xFFFFFF;
    ++R.stats.cpu_port_writes;
    AudioTraceEvent &e = push_port_event(ring, AUDIO_TRACE_EV_CPU_PORT_WRITE, port, value);
    e.source_block = source_block;
    e.function_name = function_name;
    AuditPort &p = R.ports[port];
    // When the per-port origin queue is full, the oldest origin is discarded so the newest can be
    // queued.
    if (p.source_tail - p.source_head >= kPortWriteSourceCapacity) ++p.source_head;  // drop the oldest
    p.sources[p.source_tail++ % kPortWriteSourceCapacity] =
        PortWriteSource{source_block, function_name, value};
}

void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    port &= 3;
    AuditPort &p = R.ports[port];
    const PortWriteSource origin = pop_port_source(p, value);
    ++R.stats.cpu_port_applies;
    // Two applies with no SPC read between them are counted either as same-value rewrites or as
    // overwrites. Overwrites are reported only at hit counts 1, 16, 256 and so on.
    if (p.cpu_write_pending) {
        if (p.pending_value == value) {
            ++R.stats.cpu_port_same_value_rewrites[port];
        } else {
            const uint64_t hits = ++R.stats.cpu_port_overwrites[port];
            if (base16_milestone(hits))
                fprintf(
                    stderr,
                    "[apu-port-overwrite] port=%u old=$%02X new=$%02X frame=%d block=$%06X fn=%s hits=%llu "
                    "(different value applied before an SPC read)\n",
                    (unsigned)port, (unsigned)p.pending_value, (unsigned)value, (int)snes_frame_counter,
                    (unsigned)origin.source_block,
                    origin.function_name != nullptr ? origin.function_name : "?", (unsigned long long)hits);
        }
    }
    p.cpu_write_pending = true;
    p.pending_value = value;
    // An apply marks the port's next SPC read as fresh, so that read is logged even if its value
    // is unchanged.
    p.spc_read_fresh = true;
    AudioTraceEvent &e = push_port_event(ring, AUDIO_TRACE_EV_CPU_PORT_APPLY, port, value);
    e.source_block = origin.source_block;
    e.function_name = origin.function_name;
}

void audio_trace_on_spc_port_read(uint8_t port, uint8_t value) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    port &= 3;
    AuditPort &p = R.ports[port];
    ++R.stats.spc_port_reads_seen;
    // An SPC read consumes the pending apply, so the next apply is not counted as an overwrite.
    p.cpu_write_pending = false;
    log_port_read(ring, AUDIO_TRACE_EV_SPC_PORT_READ, port, value, p.spc_read_fresh, p.spc_read_value,
                  R.stats.spc_port_reads_logged);
}

void audio_trace_on_spc_port_write(uint8_t port, uint8_t value) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    port &= 3;
    AuditPort &p = R.ports[port];
    ++R.stats.spc_port_writes;
    // Every SPC write makes the next CPU read fresh, but only a changed SPC value is logged.
    p.cpu_read_fresh = true;
    if (value == p.spc_write_value) return;
    p.spc_write_value = value;
    push_port_event(ring, AUDIO_TRACE_EV_SPC_PORT_WRITE, port, value);
}

void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value) {
    AudioTraceEvent *ring = recording_ring();
    if (ring == nullptr) return;
    port &= 3;
    AuditPort &p = R.ports[port];
    log_port_read(ring, AUDIO_TRACE_EV_CPU_PORT_READ, port, value, p.cpu_read_fresh, p.cpu_read_value,
                  R.stats.cpu_port_reads_logged);
}

}  // extern "C"

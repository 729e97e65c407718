// The APU audit recorder's readers: statistics, event copies and the JSON-lines dump. Each holds the APU
// lock for its whole work, so the audio side waits while it runs: the dump makes one pass over the ring
// into a large stream buffer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quorvelind/game/apu_sync.h"
#include "support/audio_audit_state.h"

using namespace quorvelind;

namespace {

const char *dump_name(uint8_t type) {
    switch (type) {
        case AUDIO_TRACE_EV_REG:
            return "dsp_write";
        case AUDIO_TRACE_EV_CPU_PORT_WRITE:
            return "cpu_port_write";
        case AUDIO_TRACE_EV_SPC_PORT_READ:
            return "spc_port_read";
        default:
            return "apu_port_apply";
    }
}

// A JSON string of the name's bytes: quote and backslash escaped, control bytes left out.
void write_json_string(FILE *f, const char *text) {
    putc('"', f);
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        const unsigned char b = (unsigned char)*c;
        if (b < 0x20) continue;
        if (b == '"' || b == '\\') putc('\\', f);
        putc(b, f);
    }
    putc('"', f);
}

void write_events(FILE *f, const AudioTraceEvent *ring) {
    const AudioTraceStats &s = g_audit_recorder.stats;
    fprintf(f,
            "{\"format\":\"quorvelind-audio-trace\",\"version\":3,\"event_count\":%llu,\"trace_overflow\":%s,"
            "\"cpu_port_writes\":%llu,\"apu_port_applies\":%llu,\"spc_port_reads\":%llu,"
            "\"cpu_port_overwrites\":[%llu,%llu,%llu,%llu],"
            "\"cpu_port_same_value_rewrites\":[%llu,%llu,%llu,%llu]}\n",
            (unsigned long long)g_audit_recorder.audit_events_retained,
            s.event_count > AUDIO_TRACE_RING_EVENTS ? "true" : "false", (unsigned long long)s.cpu_port_writes,
            (unsigned long long)s.cpu_port_applies, (unsigned long long)s.spc_port_reads_seen,
            (unsigned long long)s.cpu_port_overwrites[0], (unsigned long long)s.cpu_port_overwrites[1],
            (unsigned long long)s.cpu_port_overwrites[2], (unsigned long long)s.cpu_port_overwrites[3],
            (unsigned long long)s.cpu_port_same_value_rewrites[0],
            (unsigned long long)s.cpu_port_same_value_rewrites[1],
            (unsigned long long)s.cpu_port_same_value_rewrites[2],
            (unsigned long long)s.cpu_port_same_value_rewrites[3]);
    uint64_t index = 0;
    for (uint64_t n = oldest_retained_event(s.event_count); n < s.event_count; ++n) {
        const AudioTraceEvent &e = ring[n % AUDIO_TRACE_RING_EVENTS];
        if (!is_apu_audit_event(e.type)) continue;
        fprintf(f,
                "{\"kind\":\"event\",\"index\":%llu,\"frame\":%u,\"type\":\"%s\",\"address\":%u,\"value\":%u,"
                "\"source_block\":%u,\"function\":",
                (unsigned long long)index++, (unsigned)e.aux, dump_name(e.type), (unsigned)e.addr,
                (unsigned)e.val, (unsigned)e.source_block);
        write_json_string(f, e.function_name);
        fputs("}\n", f);
    }
}

}  // namespace

extern "C" {

void audio_trace_get_stats(AudioTraceStats *output) {
    if (output == nullptr) return;
    RtlApuLock();
    *output = g_audit_recorder.stats;
    RtlApuUnlock();
}

uint32_t audio_trace_copy_events(uint64_t first_index, uint32_t maximum, AudioTraceEvent *output,
                                 uint64_t *oldest) {
    RtlApuLock();
    const AudioTraceEvent *ring = g_audit_ring.load(std::memory_order_acquire);
    uint32_t copied = 0;
    if (ring == nullptr) {
        if (oldest != nullptr) *oldest = 0;
    } else {
        const uint64_t count = g_audit_recorder.stats.event_count;
        const uint64_t first = oldest_retained_event(count);
        if (oldest != nullptr) *oldest = first;
        for (uint64_t n = first_index > first ? first_index : first; copied < maximum && n < count; ++n) {
            if (output != nullptr) output[copied] = ring[n % AUDIO_TRACE_RING_EVENTS];
            ++copied;
        }
    }
    RtlApuUnlock();
    return copied;
}

int audio_trace_dump_jsonl(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    if (g_audit_ring.load(std::memory_order_acquire) == nullptr) return -1;
    FILE *f = fopen(path, "wb");
    if (f == nullptr) return -1;
    // A full ring is about 80 bytes per audit event; a large buffer keeps the writes few while the lock
    // is held.
    static constexpr size_t kBufferBytes = 1 << 20;
    char *buffer = static_cast<char *>(malloc(kBufferBytes));
    if (buffer != nullptr) setvbuf(f, buffer, _IOFBF, kBufferBytes);

    RtlApuLock();
    write_events(f, g_audit_ring.load(std::memory_order_acquire));
    RtlApuUnlock();

    // A write that failed on the way (a full disk, a file size limit) shows in the stream's error flag or in
    // the last flush; either makes the dump a failure, since the file is cut short.
    const bool written = fflush(f) == 0 && ferror(f) == 0;
    const bool closed = fclose(f) == 0;
    free(buffer);
    return written && closed ? 0 : -1;
}

uint64_t audio_trace_wall_ns(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t audio_trace_wall_ms(void) {
    return audio_trace_wall_ns() / 1000000ull;
}

}  // extern "C"

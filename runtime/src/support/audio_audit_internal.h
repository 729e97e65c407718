// The APU audit recorder: a bounded history of what happens at the audio processor's edges, its statistics
// and its JSON-lines dump. Off unless QUORVELIND_APU_AUDIT_PREFIX is set or a caller switches it on. The
// runtime defines all of it (rt-audiolog).
//
// The recording entry points take no lock: they run where the audio processor's state changes, under the
// APU lock of whoever steps or touches it from another thread. The reset and the readers (statistics, event
// copy, dump) take the APU lock themselves.
#pragma once

#include <stdint.h>

extern "C" {

enum {
    AUDIO_TRACE_EV_REG = 1,             // "dsp_write"
    AUDIO_TRACE_EV_DROP = 2,            // "pcm_drop"
    AUDIO_TRACE_EV_CONSUME = 3,         // "pcm_consume"
    AUDIO_TRACE_EV_CPU_PORT_WRITE = 4,  // "cpu_port_write"
    AUDIO_TRACE_EV_SPC_PORT_READ = 5,   // "spc_port_read"
    AUDIO_TRACE_EV_SPC_PORT_WRITE = 6,  // "spc_port_write"
    AUDIO_TRACE_EV_CPU_PORT_READ = 7,   // "cpu_port_read"
    AUDIO_TRACE_EV_CPU_PORT_APPLY = 8   // "apu_port_apply"
};

// Which side is producing samples, stamped on every event.
enum { AUDIO_TRACE_PRODUCER_UNKNOWN = 0, AUDIO_TRACE_PRODUCER_CPU = 1, AUDIO_TRACE_PRODUCER_AUDIO = 2 };

// The ring's capacity: the most recent events are kept, the event with running number n in slot n % size.
#define AUDIO_TRACE_RING_EVENTS 524288u

typedef struct AudioTraceEvent {
    uint64_t sample_idx;        // samples produced when the event was recorded
    uint32_t aux;               // frame counter for port events, run length for drops, fill for consumes
    uint32_t source_block;      // 24-bit address of the block that wrote a port, else 0
    const char *function_name;  // not copied: names of generated functions are static
    uint8_t type;
    uint8_t addr;  // DSP register or port
    uint8_t val;
    uint8_t producer;
} AudioTraceEvent;
static_assert(sizeof(AudioTraceEvent) == 32, "AudioTraceEvent is one 32-byte record");

typedef struct AudioTraceStats {
    uint64_t produced;
    uint64_t produced_cpu;
    uint64_t produced_audio;
    uint64_t dropped;
    uint64_t drop_runs;
    uint64_t consumed;
    uint64_t consume_calls;
    uint64_t reg_writes;
    uint64_t kon_writes;
    uint32_t occupancy_highwater;
    uint64_t event_count;  // running number of the next event since the last reset
    uint64_t pace_baseline_cycles;
    uint64_t pace_accumulate_calls;
    uint32_t pace_consumer_active;
    uint64_t cpu_port_writes;
    uint64_t cpu_port_applies;
    uint64_t spc_port_reads_seen;
    uint64_t spc_port_reads_logged;
    uint64_t spc_port_writes;
    uint64_t cpu_port_reads_logged;
    uint64_t cpu_port_overwrites[4];
    uint64_t cpu_port_same_value_rewrites[4];
} AudioTraceStats;

// The on/off state; the first query decides it from QUORVELIND_APU_AUDIT_PREFIX.
int audio_trace_enabled(void);
void audio_trace_set_enabled(int enabled);
// Allocates the ring when needed, clears everything and switches the recorder on (off when the ring
// cannot be allocated).
void audio_trace_reset(void);

void audio_trace_set_producer(int producer);
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, uint32_t ring_fill);
void audio_trace_on_reg_write(uint8_t address, uint8_t value);
void audio_trace_on_consume(uint64_t read_index, uint32_t count, uint32_t available_after);
void audio_trace_on_pace(int consumer_active, uint32_t baseline_cycles);
void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_write_at(uint8_t port, uint8_t value, uint32_t source_block,
                                      const char *function_name);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value);

void audio_trace_get_stats(AudioTraceStats *output);
// Writes the audit events (DSP writes, CPU port writes, sound-CPU port reads, port applies) as JSON lines;
// 0 on success, -1 on failure.
int audio_trace_dump_jsonl(const char *path);
// Copies retained events from first_index on (at most maximum; none when output is null, but counted);
// stores the oldest retained running number in oldest when given; returns how many.
uint32_t audio_trace_copy_events(uint64_t first_index, uint32_t maximum, AudioTraceEvent *output,
                                 uint64_t *oldest);

// The monotonic clock, 0 when it cannot be read.
uint64_t audio_trace_wall_ns(void);
uint64_t audio_trace_wall_ms(void);

}  // extern "C"

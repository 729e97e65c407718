// The APU audit recorder: a bounded history of what happens at the audio processor's edges, its statistics
// and its JSON-lines dump. Off unless QUORVELIND_APU_AUDIT_PREFIX is set or a caller switches it on.
#pragma once

#include <stdint.h>

extern "C" {

int audio_trace_enabled(void);
void audio_trace_set_enabled(int enabled);
void audio_trace_reset(void);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);

}  // extern "C"

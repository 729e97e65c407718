// The runtime trace recorder is left out of this build: every entry point stays callable, does nothing
// and answers "off".
#include "quorvelind/game/generated_support.h"
#include "quorvelind/game/trace.h"

extern "C" {
// Always reports inactive, whatever has been opened or bound.
int qv_trace_active() {
    return 0;
}
// No channel is ever enabled; the channel number is ignored.
int qv_trace_channel_enabled(int) {
    return 0;
}
const char *qv_trace_status() {
    // A fixed string that names the excluded parts and mode, never a live recorder's state.
    return "recorder=excluded deep_instrumentation=excluded mode=off";
}
// Returning 0 reports that no file was opened; all arguments are ignored.
int qv_trace_open_file(const char *, int, long, long) {
    return 0;
}
// This and each recording entry below take their arguments and discard them.
void qv_trace_func(uint32, const char *, int, int, int, int) {}
void qv_trace_call(uint32, const char *, int, int, int, int) {}
void qv_trace_vram(uint16, uint16, const char *) {}
void qv_trace_vmadd(uint16, const char *) {}
void qv_trace_reg(uint16, uint8) {}
void qv_trace_dma(int, uint8, uint8, uint16, uint32, int) {}
void qv_trace_dispmiss(uint32, uint32) {}
void qv_trace_garbage(uint32, const char *, int, int) {}
void qv_trace_wram(uint32, uint16, uint16, int) {}
void qv_trace_hwread(uint16, uint8) {}
void qv_trace_ppumem(const char *, uint16, uint16) {}
void qv_trace_frame(const char *) {}
void qv_trace_flush(const char *) {}
void qv_trace_close() {}
void qv_trace_bind_runner(struct Snes *, int) {}
}

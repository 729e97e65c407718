/* Diagnostic traces and trace switches: copies of the recent-block ring, the X-transition and
 * stack-operation traces, stack provenance, raw VRAM writes, the runtime trace recorder's entry points and
 * the execution edge digest. */
#ifndef QUORVELIND_GAME_TRACE_H
#define QUORVELIND_GAME_TRACE_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Snes; /* the emulated machine, opaque outside the runtime */

/* Copies of the recent-block ring with its side words, oldest first; aux and stack may be null. */
int qv_block_history_with_aux(uint32 *pc, uint32 *aux, int maximum);
int qv_block_history_with_stack(uint32 *pc, uint32 *aux, uint16 *stack, int maximum);

/* A ring of the last 512 X-flag transitions; recording does not test the switch, callers do. */
typedef struct XTraceEntry {
    uint32 block_pc24;
    uint32 next_pc24;
    uint32 game_frame;
    uint8 new_x;
    uint8 m;
} XTraceEntry;
int qv_x_transition_trace_enabled(void);
void qv_x_transition_trace_record(uint32 block, uint32 next, int new_x, int m, uint32 game_frame);
unsigned qv_x_transition_trace_count(void);
void qv_x_transition_trace_dump(const char *reason, int maximum);

/* The stack-operation trace, limited to a program-address window and to 400 lines. */
int qv_stack_trace_active(void);
void qv_stack_trace_operation(const char *kind, uint16 address, uint8 value, uint16 stack);
void qv_stack_trace_block(uint32 pc24, uint16 stack, int m, int x);

/* One entry per 16-bit stack address, filled and read by generated code; both exist once
 * qv_stack_provenance_enabled has answered 1, and neither before. */
extern uint32 *g_stack_pusher;
extern uint32 *g_stack_pusher_frame;
int qv_stack_provenance_enabled(void);

void qv_vram_trace_raw(uint16 address, uint8 value, int port);

/* The runtime trace recorder is left out of this build: these do nothing and answer 0. */
int qv_trace_active(void);
int qv_trace_channel_enabled(int channel_bit);
const char *qv_trace_status(void);
int qv_trace_open_file(const char *path, int channel_mask, long host_frame_low, long host_frame_high);
void qv_trace_func(uint32 pc24, const char *name, int m, int x, int expected_m, int expected_x);
void qv_trace_call(uint32 pc24, const char *name, int m, int x, int expected_m, int expected_x);
void qv_trace_vram(uint16 address, uint16 value, const char *path);
void qv_trace_vmadd(uint16 address, const char *source);
void qv_trace_reg(uint16 address, uint8 value);
void qv_trace_dma(int channel, uint8 b_address, uint8 a_bank, uint16 a_address, uint32 size, int from_b_bus);
void qv_trace_dispmiss(uint32 from_pc, uint32 to_pc);
void qv_trace_garbage(uint32 pc24, const char *name, int m, int x);
void qv_trace_wram(uint32 offset, uint16 old_value, uint16 value, int width);
void qv_trace_hwread(uint16 address, uint8 value);
void qv_trace_ppumem(const char *memory, uint16 address, uint16 value);
void qv_trace_frame(const char *event);
void qv_trace_flush(const char *reason);
void qv_trace_close(void);
void qv_trace_bind_runner(struct Snes *runner, int enabled);

/* The execution edge digest: a determinism witness of the run's execution edges, hashed into a text file.
 * QUORVELIND_EDGE_DIGEST names the file. */
int qv_edge_digest_open(const char *path);
void qv_edge_digest_close(void);
void qv_edge_digest_bind_runner(struct Snes *runner, int enabled);

#ifdef __cplusplus
}
#endif

#endif

/* Opt-in checks, deduplicated warnings and traces that make translation faults visible. Every report goes
 * to standard error; none of them changes the emulated machine. */
#ifndef QUORVELIND_GAME_DIAGNOSTICS_H
#define QUORVELIND_GAME_DIAGNOSTICS_H

#include "quorvelind/game/cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The width-check switches and the mismatch reports are declared in game/cpu.h, beside the inline checks
 * of the call and return boundaries that use them. */
extern int g_qv_mx_history_enabled;
/* A substring of function names that arms the one-shot name trap; null = off. */
extern const char *g_qv_trap_function;

/* Per-address history of the widths a function was entered with. */
void qv_mx_history_record(uint32 pc24, int m, int x);
uint32 qv_mx_history_count(uint32 pc24, int m, int x);
void qv_mx_history_dump(void);

/* Traps and warnings; each key is reported once. The warnings answer RECOMP_RETURN_NORMAL so that an
 * unresolved site can return their result directly. */
void qv_entry_trap_function(CpuState *cpu, const char *function_name, uint32 pc24);
void qv_garbage_variant_trap(CpuState *cpu, const char *function_name, uint32 pc24);
RecompReturn qv_dispatch_oob_warn(CpuState *cpu, uint32 site_pc24, uint16 index_value);
RecompReturn qv_unresolved_indirect_jump(CpuState *cpu, uint32 site_pc24);
RecompReturn qv_unresolved_stub_warn(CpuState *cpu, uint32 target_pc24, const char *function_name);
RecompReturn qv_missing_mx_variant_warn(CpuState *cpu, uint32 target_pc24, uint8 requested_m,
                                        uint8 requested_x, const char *function_name);
RecompReturn qv_unresolved_goto_warn(CpuState *cpu, uint32 source_pc24, uint32 target_pc24,
                                     const char *function_name, const char *target_label);

/* One line each, neither deduplicated nor preceded by the CPU line. */
void qv_rts_dispatch_width(const CpuState *cpu, uint32 site, uint16 target);
void qv_rts_dispatch_miss(const CpuState *cpu, uint32 site, uint16 target);

/* Clears the width history, the X-transition ring, the out-of-range and trap tables, the name trap and
 * the stack-trace state; the garbage-variant table and the stack provenance arrays are kept. */
void qv_diagnostic_reset(void);
unsigned qv_diagnostic_trap_warning_count(void);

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
struct Snes;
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

#ifdef __cplusplus
}
#endif

#endif

/* Support for generated code at the sites a translation could not settle: width history, traps and
 * deduplicated warnings. Every report goes to standard error; none of them changes the emulated machine.
 * Also the support routines offered to the game side.
 * The width-check switches and the mismatch reports are in game/cpu.h, beside the inline checks of the
 * call and return boundaries that use them. */
#ifndef QUORVELIND_GAME_GENERATED_SUPPORT_H
#define QUORVELIND_GAME_GENERATED_SUPPORT_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* Game-side support routines. */

/* SHA-256 of length bytes into the 32 bytes at out. False, writing nothing, when out is null or data is
 * null with a non-zero length; null data with length 0 is the empty message. */
bool qv_support_sha256(const void *data, size_t length, uint8 *out);

#ifdef __cplusplus
}
#endif

#endif

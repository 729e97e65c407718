/* The runtime entry points that generated code calls besides bus access: execution tracking and the
 * function-name stack, tail-call state and watchdog, dynamic dispatch, the call and return boundaries and
 * the paired tails. */
#ifndef QUORVELIND_GAME_RUNTIME_H
#define QUORVELIND_GAME_RUNTIME_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Execution tracking ------------------------------------------------------------------------------------ */

enum { kRecompStackCapacity = 64 };

/* The 1024 most recent blocks: the slot of a block is the number of blocks traced before it, modulo 1024.
 * g_qv_block_aux holds X | (M & 1) << 16 | (X flag & 1) << 17; g_qv_block_index wraps at 2^32. */
extern uint32 g_qv_block_ring[1024];
extern uint32 g_qv_block_aux[1024];
extern uint16 g_qv_block_stack[1024];
extern uint32 g_qv_block_index;

/* Called at the head of every generated block. */
void cpu_trace_block(CpuState *cpu, uint32 pc24);
int qv_block_history_available(void);
/* The newest blocks, oldest first: at most maximum of them. */
int qv_block_history(uint32 *output, int maximum);
/* Offers a polling loop on plain work RAM to the game's poll_wait callback. */
void cpu_poll_wait(CpuState *cpu, uint32 resume_pc24, uint32 read_address24, uint32 read_width_bytes);
/* Runs yield_to_host(context) with the checkpoint guard set. */
void cpu_yield_execution(void (*yield_to_host)(void *), void *context);

/* The function-name stack: one level per live generated activation, the innermost at
 * g_recomp_stack_top - 1. Names beyond 64 levels are counted but not stored.
 *
 * Who pops: a generated function pushes its name once at entry (and fills g_cpu_entry_s and
 * g_cpu_entry_hrv at index g_recomp_stack_top - 1 right after). qv_return_native pops it exactly once on
 * every path, so a function that returns the result of qv_return_native must not pop again.
 * Every other way out of a generated function pops its own name once, right before it returns:
 * returning at once because qv_call_leave or qv_call_leave_long answered a code (a skip count,
 * RECOMP_RETURN_TAILCALL, RECOMP_RETURN_PARKED_WAIT or RECOMP_RETURN_OWNED_UNWIND), returning a
 * dispatch or tail-call result of its own, or returning the result of an unresolved-site warning.
 * The call boundaries themselves never touch the function-name stack. So when a skip count climbs from a
 * callee to an ancestor, each host frame it passes removes exactly its own level. */
extern const char *g_recomp_stack[kRecompStackCapacity];
extern uint64 g_recomp_push_count;
extern const char *g_last_recomp_func;

void RecompStackPush(const char *name);
void RecompStackPop(void);
void RecompStackDump(void);

/* Paired tails and tail-call state ----------------------------------------------------------------------- */

/* One live paired-tail dispatch, on the host stack of its dispatcher. */
typedef struct PairedTailDriver {
    struct PairedTailDriver *previous;
    CpuState *cpu;
    uint16 entry_stack;
    uint8 hrv;
    int activation_depth; /* g_recomp_stack_top when the driver was created */
} PairedTailDriver;
QV_STATIC_ASSERT(sizeof(PairedTailDriver) == 24, "PairedTailDriver layout");

extern PairedTailDriver *g_qv_paired_tail_driver;
extern PairedTailDriver *g_qv_paired_tail_owner;

/* The pending tail call; not cleared after use. */
extern uint32 g_tailcall_pc24;
extern uint16 g_tailcall_miss_s;
extern uint32 g_tailcall_src24;

/* Per function-name-stack level: S and host_return_valid at the entry of that activation. */
extern uint16 g_cpu_entry_s[kRecompStackCapacity];
extern uint8 g_cpu_entry_hrv[kRecompStackCapacity];

void cpu_tailcall_inherit_return_context(uint16 entry_stack, uint8 hrv);
int cpu_take_tailcall_return_context(uint16 *entry_stack, uint8 *hrv);
void cpu_tailcall_request(uint32 pc24, uint16 miss_stack, uint32 source_pc24);
int cpu_hle_tailcall_request(uint32 pc24, uint32 source_pc24);
int qv_take_hle_tail_request(int activation_depth);
int cpu_finish_owned_unwind(CpuReturnScope *scope, CpuState *cpu);

extern int g_watchdog_tripped;
extern uint64 g_watchdog_loop_headers;
extern bool g_fail;

/* At the start of every frame: clears g_watchdog_tripped and, unless a checkpoint, poll-wait or yield
 * callback is running, the call-boundary state (function-name depth, inherited return context, HLE tail
 * request, scope chain, owned unwind, paired-tail driver and owner). */
void WatchdogFrameStart(void);
void WatchdogFrameEnd(void);
void WatchdogCheck(void);

/* Dynamic dispatch ------------------------------------------------------------------------------------- */

/* One element of the generated dispatch table: the entry address and its four width variants, indexed
 * (M << 1) | X. A null variant means no body exists for that width combination. The generated table and
 * the runtime are compiled separately, so this layout is part of the ABI. */
typedef struct RecompDispatchEntry {
    uint32 pc24; /* bank in bits 16-23 */
    RecompFunction variant[4];
} RecompDispatchEntry;
QV_STATIC_ASSERT(sizeof(RecompDispatchEntry) == 40, "RecompDispatchEntry layout");
QV_STATIC_ASSERT(offsetof(RecompDispatchEntry, variant) == 8, "RecompDispatchEntry layout");

/* Defined by the generated game code: its const table, sorted ascending by pc24 (unsigned), and the number
 * of entries. For a pc24 listed more than once only the first entry is ever found; a count of 0 makes every
 * lookup miss. The dispatcher indexes the table at its first lookup and again whenever the count changes. */
extern const RecompDispatchEntry g_dispatch_table[];
extern uint32 g_dispatch_table_count;

/* Flags of a dynamic-dispatch event. */
#define QV_DISPATCH_FOUND 0x1u    /* a body exists at the current widths, directly or in the mirror bank */
#define QV_DISPATCH_MIRRORED 0x2u /* found only through the mirror bank */
#define QV_DISPATCH_CONTINUATION 0x4u /* the source instruction is an RTS or RTL */
#define QV_DISPATCH_TRAPPED 0x8u      /* a trapped dispatch or a missing pushed target */

/* Runs the generated function for pc24 at the current widths with PB set to its bank and
 * host_return_valid 0, and runs the tail calls it returns (unless a paired-tail owner waits for them).
 * source_pc24 is the instruction that caused the dispatch (0xFFFFFF: none); miss_restore_stack is the S put
 * back when nothing can be run, in which case the result is RECOMP_RETURN_NORMAL. A function the dispatcher
 * enters as a tail-called target (a paired tail, or an indirect JSR whose caller set the inherited return
 * context) takes that context at entry with cpu_take_tailcall_return_context and returns through it. */
RecompReturn cpu_dispatch_pc_from(CpuState *cpu, uint32 pc24, uint16 miss_restore_stack, uint32 source_pc24);
RecompReturn cpu_dispatch_pc(CpuState *cpu, uint32 pc24, uint16 miss_restore_stack);
/* 1 when a body exists for pc24 (mirror bank included) at the current widths; no event, no report. */
int cpu_dispatch_has_entry(CpuState *cpu, uint32 pc24);
/* Dynamic-dispatch events for edges the generated code handled itself. */
void cpu_trace_resolved_dispatch(CpuState *cpu, uint32 pc24, uint32 source_pc24);
void cpu_trace_trapped_dispatch(CpuState *cpu, uint32 pc24, uint32 source_pc24);
void cpu_trace_missing_pushed_target(CpuState *cpu, uint32 pc24, uint32 source_pc24);
/* The missing-dispatch reports: forget every key, count the keys, the hit count of one key. */
void cpu_dispatch_diagnostic_reset(void);
unsigned cpu_dispatch_missing_warning_count(void);
uint32 cpu_dispatch_missing_warning_hits(uint32 site_pc24, uint32 target_pc24);
/* Logs the word an indirect table read would take, when QUORVELIND_INDIRECT_LOG is set. */
void qv_indirect_suppressed_log(CpuState *cpu, uint32 site_pc24, uint8 bank, uint16 table_base,
                                uint16 x_register);
/* A hook for debuggers; does nothing. */
void cpu_dbg_funcname(const char *name);
/* Call boundaries -------------------------------------------------------------------------------------- */

/* Generated code at a JSR:
 *
 *     CpuReturnScope scope;
 *     uint16 call_stack = qv_call_enter(cpu, &scope, return_address, continuation, my_entry_stack,
 *                                       m, x, name, site);
 *     int next = qv_call_leave(cpu, &scope, callee(cpu), call_stack);
 *     if (next >= 0) { RecompStackPop(); return (RecompReturn)next; }
 *
 * The enter pushes the return word (the address of the call's last byte) on the emulated stack, sets
 * host_return_valid and opens the scope; it answers S as it was before the push. The leave closes the
 * scope and answers -1 to continue after the call (S back at the call stack unless the return was accepted
 * as adjusted), or the code the caller must return at once: a skip count one shorter, or the tail-call,
 * parked-wait and owned-unwind codes unchanged (an owned unwind that this scope owns ends as -1). A JSL
 * also pushes PB, switches to target_bank and saves the caller's bank through saved_pb; the long leave
 * puts it back for every result but a parked wait and an unwind that goes further up. */
uint16 qv_call_enter(CpuState *cpu, CpuReturnScope *scope, uint16 return_address, uint16 continuation,
                     uint16 entry_stack, int expected_m, int expected_x, const char *function_name,
                     uint32 site_pc24);
uint16 qv_call_enter_long(CpuState *cpu, CpuReturnScope *scope, uint8 *saved_pb, uint8 target_bank,
                          uint16 return_address, uint16 continuation, uint16 entry_stack, int expected_m,
                          int expected_x, const char *function_name, uint32 site_pc24);
int qv_call_leave(CpuState *cpu, CpuReturnScope *scope, RecompReturn result, uint16 call_stack);
int qv_call_leave_long(CpuState *cpu, CpuReturnScope *scope, RecompReturn result, uint16 call_stack,
                       uint8 saved_pb);

/* Native return boundary ------------------------------------------------------------------------------- */

#define QV_RETURN_LONG 0x1u           /* RTL: three return bytes; otherwise RTS */
#define QV_RETURN_OWN_FRAME_WORD 0x2u /* the function may have relocated its own return word (RTS only) */
#define QV_RETURN_TRACE_EDGE 0x4u     /* report the return edge as a resolved dispatch event */

/* Called at every RTS or RTL of a generated function, which returns its result. entry_stack and hrv are
 * the function's S and host_return_valid at entry; source is the address of the RTS or RTL; exit_mx is
 * the widths expected at the return (bit 1 M, bit 0 X) or negative for no check; return_origin is what
 * cpu_capture_return_word answered when the function pulled its return word, or null. It pops the
 * function's name exactly once on every path. */
RecompReturn qv_return_native(CpuState *cpu, uint16 entry_stack, uint8 hrv, uint32 source, const char *name,
                              int exit_mx, const CpuReturnScope *return_origin, unsigned flags);

/* Unwind and return-word services (1 yes, 0 no). */
int cpu_begin_owned_unwind(CpuState *cpu, uint16 return_stack, uint32 target, uint8 frame_bytes);
int cpu_begin_reset_tail(CpuState *cpu, uint32 target, uint32 source);
int cpu_finish_reset_tail(CpuReturnScope *scope, CpuState *cpu);
int cpu_accept_adjusted_return(CpuState *cpu, uint16 entry_stack, uint16 return_stack, uint32 target,
                               uint8 frame_bytes);
int cpu_accept_stacked_result_return(CpuState *cpu, uint16 entry_stack, uint16 return_stack, uint32 target,
                                     uint8 frame_bytes);
const CpuReturnScope *cpu_capture_return_word(CpuState *cpu, uint16 entry_stack, uint16 source_stack,
                                              uint16 word, uint8 width);
int cpu_return_word_store_disjoint(const CpuState *cpu, uint8 bank, uint16 address, uint8 width);
int cpu_accept_return_word_relocation(CpuState *cpu, uint16 entry_stack, uint16 return_stack, uint32 target,
                                      const CpuReturnScope *origin);
/* Activation levels between the current function and the ancestor whose entry S is return_stack (1 for
 * the direct caller), or -1. */
int cpu_resolve_ancestor_skip(uint16 return_stack);

/* Paired tails and the native RTS leaf ----------------------------------------------------------------- */

RecompReturn cpu_dispatch_paired_tail_from(CpuState *cpu, uint32 pc24, uint16 entry_stack, uint8 hrv,
                                           uint32 source_pc24);
/* Called right after a hand-written routine standing for a game function returned and its name was
 * popped: runs the routine's pending tail call as a paired tail when it asked for one. */
RecompReturn cpu_finish_hle_return(CpuState *cpu, RecompReturn result, uint16 entry_stack, uint8 hrv);
/* Runs `leaf` as if the game had executed a JSR to it from continuation_pc24 (in bank PB); 1 when it came
 * back cleanly (RECOMP_RETURN_NORMAL, S and PB as before, its scope untouched), else 0 with S, PB and
 * host_return_valid as the leaf left them. */
int cpu_invoke_rts_leaf(CpuState *cpu, RecompFunction leaf, uint32 continuation_pc24);

#ifdef __cplusplus
}
#endif

#endif

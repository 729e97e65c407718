/* The recompiled 65816 as generated code sees it: its register file, bus access and result codes. */
#ifndef QUORVELIND_GAME_CPU_H
#define QUORVELIND_GAME_CPU_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The register file that every generated function receives first. It is not the machine's own register
 * block (the emulation core's `Cpu`); nothing copies between the two. */
typedef struct CpuState {
    uint16 A;
    uint16 X;
    uint16 Y;
    uint16 S;
    uint16 D;
    uint8 DB;
    uint8 PB;
    uint8 host_return_valid; /* 1 while the function was entered through a call boundary */
    uint8 P;
    uint8 m_flag; /* 1 = 8-bit accumulator and memory */
    uint8 x_flag; /* 1 = 8-bit index registers */
    uint8 emulation;
    uint8 _flag_N;
    uint8 _flag_V;
    uint8 _flag_Z;
    uint8 _flag_C;
    uint8 _flag_I;
    uint8 _flag_D;
    uint8 *ram; /* 128 KiB work RAM: bank 7E at 0x00000, bank 7F at 0x10000 */
} CpuState;

QV_STATIC_ASSERT(offsetof(CpuState, A) == 0, "CpuState.A");
QV_STATIC_ASSERT(offsetof(CpuState, X) == 2, "CpuState.X");
QV_STATIC_ASSERT(offsetof(CpuState, Y) == 4, "CpuState.Y");
QV_STATIC_ASSERT(offsetof(CpuState, S) == 6, "CpuState.S");
QV_STATIC_ASSERT(offsetof(CpuState, D) == 8, "CpuState.D");
QV_STATIC_ASSERT(offsetof(CpuState, DB) == 10, "CpuState.DB");
QV_STATIC_ASSERT(offsetof(CpuState, PB) == 11, "CpuState.PB");
QV_STATIC_ASSERT(offsetof(CpuState, host_return_valid) == 12, "CpuState.host_return_valid");
QV_STATIC_ASSERT(offsetof(CpuState, P) == 13, "CpuState.P");
QV_STATIC_ASSERT(offsetof(CpuState, m_flag) == 14, "CpuState.m_flag");
QV_STATIC_ASSERT(offsetof(CpuState, x_flag) == 15, "CpuState.x_flag");
QV_STATIC_ASSERT(offsetof(CpuState, emulation) == 16, "CpuState.emulation");
QV_STATIC_ASSERT(offsetof(CpuState, _flag_N) == 17, "CpuState._flag_N");
QV_STATIC_ASSERT(offsetof(CpuState, _flag_V) == 18, "CpuState._flag_V");
QV_STATIC_ASSERT(offsetof(CpuState, _flag_Z) == 19, "CpuState._flag_Z");
QV_STATIC_ASSERT(offsetof(CpuState, _flag_C) == 20, "CpuState._flag_C");
QV_STATIC_ASSERT(offsetof(CpuState, _flag_I) == 21, "CpuState._flag_I");
QV_STATIC_ASSERT(offsetof(CpuState, _flag_D) == 22, "CpuState._flag_D");
QV_STATIC_ASSERT(offsetof(CpuState, ram) == 24, "CpuState.ram");
QV_STATIC_ASSERT(sizeof(CpuState) == 32, "CpuState size");

/* Result of every generated function, of the native return and of the dispatch and tail-call entries.
 * A plain skip count (1..63) carries a return up through that many host frames. */
typedef uint32 RecompReturn;
enum {
    RECOMP_RETURN_NORMAL = 0,
    RECOMP_RETURN_SKIP_1 = 1,
    RECOMP_RETURN_SKIP_2 = 2,
    RECOMP_RETURN_SKIP_3 = 3,
    RECOMP_RETURN_TAILCALL = 0x4000,
    RECOMP_RETURN_PARKED_WAIT = 0x4001,
    RECOMP_RETURN_OWNED_UNWIND = 0x4002
};
QV_STATIC_ASSERT(sizeof(RecompReturn) == 4 && (RecompReturn)-1 > 0, "RecompReturn is unsigned 32-bit");

typedef void (*CpuStateHook)(CpuState *cpu);

/* The one live register file of the process (zero at load). */
extern CpuState g_cpu;

/* Slots and words kept for the generated game code; the runtime neither reads nor writes them. */
extern CpuStateHook g_cpu_brk_hook;
extern CpuStateHook g_cpu_cop_hook;
extern uint32 g_cpu_wait_pc24;
extern uint32 g_cpu_wait_resume_pc24;

/* Zeroes the state, then S = 0x01FF, P = 0x34, m_flag = x_flag = emulation = _flag_I = 1, ram = `ram`. */
void cpu_state_init(CpuState *cpu, uint8 *ram);

uint16 qv_cpu_stack_pointer(void);
uint8 qv_cpu_program_bank(void);

/* Bus access for generated code. Nothing is checked: `cpu` and its `ram` must be valid. Work RAM goes
 * through cpu->ram, registers through the emulation core, cartridge RAM through g_sram, ROM through RomPtr;
 * writes that land on ROM are dropped. 16-bit accesses are little-endian, the high byte at address + 1
 * (with the carry into the next bank at 0xFFFF where the access splits). */
uint8 cpu_read8(CpuState *cpu, uint8 bank, uint16 address);
uint16 cpu_read16(CpuState *cpu, uint8 bank, uint16 address);
void cpu_write8(CpuState *cpu, uint8 bank, uint16 address, uint8 value);
void cpu_write16(CpuState *cpu, uint8 bank, uint16 address, uint16 value);

/* Host pointer to the byte that a direct-page indirect access through the data bank reaches. The pointer
 * is read from page 0 of g_ram (the direct page register is not consulted, the second byte wraps within
 * the page), and the bank is the machine's own data bank (`db` of g_snes_cpu), not CpuState.DB: call it
 * only while a machine exists. */
uint8 *IndirPtrDB(uint8 direct_page_address, uint16 offset);

/* Pass-through to the machine's internal registers; g_snes is passed unchanged, null included. */
void recomp_write_internal_reg(uint16 address, uint8 value);
uint8 recomp_read_internal_reg(uint16 address);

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
extern int g_recomp_stack_top;
extern uint64 g_recomp_push_count;
extern const char *g_last_recomp_func;

void RecompStackPush(const char *name);
void RecompStackPop(void);
void RecompStackDump(void);

/* Return scopes, tail-call state and watchdog ------------------------------------------------------------ */

/* One live emulated JSR or JSL (or a root scope, frame_bytes 0, opened by the game side), owned by the
 * code that opened it; scopes chain innermost first from g_cpu_return_scope. */
typedef struct CpuReturnScope {
    struct CpuReturnScope *previous;
    CpuState *cpu;
    uint32 continuation;        /* PB << 16 | address after the call instruction */
    uint16 entry_stack;         /* S right after the return bytes were pushed */
    uint16 caller_stack_limit;  /* highest S an accepted irregular return may leave behind */
    uint8 frame_bytes;          /* 2 JSR, 3 JSL, 0 root */
    uint8 adjusted_return;      /* the call boundary keeps S as the callee left it */
    int reset_activation_depth; /* root scopes only */
} CpuReturnScope;
QV_STATIC_ASSERT(sizeof(CpuReturnScope) == 32, "CpuReturnScope layout");
QV_STATIC_ASSERT(offsetof(CpuReturnScope, continuation) == 16, "CpuReturnScope layout");
QV_STATIC_ASSERT(offsetof(CpuReturnScope, frame_bytes) == 24, "CpuReturnScope layout");
QV_STATIC_ASSERT(offsetof(CpuReturnScope, reset_activation_depth) == 28, "CpuReturnScope layout");

extern CpuReturnScope *g_cpu_return_scope;
extern CpuReturnScope *g_cpu_owned_unwind_scope;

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

static inline void cpu_return_scope_begin(CpuReturnScope *scope, CpuState *cpu, uint32 continuation,
                                          uint16 caller_stack_limit, uint8 frame_bytes) {
    CpuReturnScope *previous = g_cpu_return_scope;
    uint32 limit = caller_stack_limit;
    scope->previous = previous;
    scope->cpu = cpu;
    scope->continuation = continuation;
    scope->entry_stack = cpu->S;
    scope->frame_bytes = frame_bytes;
    scope->adjusted_return = 0;
    scope->reset_activation_depth = 0;
    /* A first-level call of the root activation may return as far up as the root allows. */
    if (previous != NULL && previous->cpu == cpu && previous->frame_bytes == 0 &&
        previous->reset_activation_depth == g_recomp_stack_top)
        limit = previous->caller_stack_limit;
    if ((uint32)scope->entry_stack < 0x10000u - frame_bytes &&
        limit < (uint32)scope->entry_stack + frame_bytes)
        limit = (uint32)scope->entry_stack + frame_bytes;
    scope->caller_stack_limit = (uint16)limit;
    g_cpu_return_scope = scope;
}

/* A scope that is no longer innermost stays in the chain untouched. */
static inline void cpu_return_scope_end(CpuReturnScope *scope) {
    if (g_cpu_return_scope == scope) g_cpu_return_scope = scope->previous;
    if (g_cpu_owned_unwind_scope == scope) g_cpu_owned_unwind_scope = NULL;
}

extern int g_watchdog_tripped;
extern uint64 g_watchdog_loop_headers;
extern bool g_fail;

/* At the start of every frame: clears g_watchdog_tripped and, unless a checkpoint, poll-wait or yield
 * callback is running, the call-boundary state (function-name depth, inherited return context, HLE tail
 * request, scope chain, owned unwind, paired-tail driver and owner). */
void WatchdogFrameStart(void);
void WatchdogFrameEnd(void);
void WatchdogCheck(void);

/* Width and stack checks ---------------------------------------------------------------------------------- */

/* Switches only the game side sets (0 = off, the state at load); the runtime never sets them. */
extern int g_qv_entry_mx_check_enabled;
extern int g_qv_exit_mx_check_enabled;
extern int g_qv_exit_stack_check_enabled;
extern int g_qv_call_mx_check_enabled;

/* Mismatch reports: the CPU line, then the expected widths or the two stacks. */
void qv_entry_mx_fail(CpuState *cpu, int expected_m, int expected_x, const char *function_name, uint32 pc24);
void qv_exit_mx_fail(CpuState *cpu, int expected_m, int expected_x, const char *function_name, uint32 pc24);
void qv_call_mx_fail(CpuState *cpu, int expected_m, int expected_x, const char *function_name, uint32 pc24);
void qv_exit_s_fail(CpuState *cpu, uint32 entry_stack, uint32 return_stack, const char *function_name,
                    uint32 pc24);

/* Dynamic dispatch ------------------------------------------------------------------------------------- */

/* A generated function: one translated 65816 routine for one combination of the M and X widths. */
typedef RecompReturn (*RecompFunction)(CpuState *cpu);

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

/* Inline width and stack checks of the call and return boundaries -------------------------------------- */

static inline void qv_call_mx_check(CpuState *cpu, int expected_m, int expected_x, const char *name,
                                    uint32 pc24) {
    if (g_qv_call_mx_check_enabled && (expected_m != (cpu->m_flag & 1) || expected_x != (cpu->x_flag & 1)))
        qv_call_mx_fail(cpu, expected_m, expected_x, name, pc24);
}

static inline void qv_exit_mx_check(CpuState *cpu, int expected_m, int expected_x, const char *name,
                                    uint32 pc24) {
    if (g_qv_exit_mx_check_enabled && (expected_m != (cpu->m_flag & 1) || expected_x != (cpu->x_flag & 1)))
        qv_exit_mx_fail(cpu, expected_m, expected_x, name, pc24);
}

static inline void qv_exit_s_check(CpuState *cpu, uint16 entry_stack, uint16 return_stack, const char *name,
                                   uint32 pc24) {
    if (g_qv_exit_stack_check_enabled && entry_stack != return_stack)
        qv_exit_s_fail(cpu, entry_stack, return_stack, name, pc24);
}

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

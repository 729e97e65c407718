/* The recompiled 65816 as generated code sees it: its register file, bus access, result codes, return
 * scopes and the inline width and stack checks that the call and return boundaries use. */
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

/* A generated function: one translated 65816 routine for one combination of the M and X widths. */
typedef RecompReturn (*RecompFunction)(CpuState *cpu);

/* Return scopes ------------------------------------------------------------------------------------------ */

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

/* Depth of the function-name stack (game/runtime.h); a root scope remembers it to recognise its own
 * first-level calls. */
extern int g_recomp_stack_top;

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

/* Width and stack checks ----------------------------------------------------------------------------------
 */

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

#ifdef __cplusplus
}
#endif

#endif

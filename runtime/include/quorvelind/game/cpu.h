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
typedef int32 RecompReturn;
enum {
    RECOMP_RETURN_NORMAL = 0,
    RECOMP_RETURN_SKIP_1 = 1,
    RECOMP_RETURN_SKIP_2 = 2,
    RECOMP_RETURN_SKIP_3 = 3,
    RECOMP_RETURN_TAILCALL = 0x4000,
    RECOMP_RETURN_PARKED_WAIT = 0x4001,
    RECOMP_RETURN_OWNED_UNWIND = 0x4002
};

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

/* Dynamic dispatch ----------------------------------------------------------------------------------------
 */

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

/* Defined by the generated game code: its table, sorted ascending by pc24 (unsigned), and the number of
 * entries. The game may point both at a new table at any time; the dispatcher notices. For a pc24 listed
 * more than once only the first entry is ever found. */
extern const RecompDispatchEntry *g_dispatch_table;
extern uint32 g_dispatch_table_count;

/* Flags of a dynamic-dispatch event. */
#define QV_DISPATCH_FOUND 0x1u    /* a body exists at the current widths, directly or in the mirror bank */
#define QV_DISPATCH_MIRRORED 0x2u /* found only through the mirror bank */
#define QV_DISPATCH_CONTINUATION 0x4u /* the source instruction is an RTS or RTL */
#define QV_DISPATCH_TRAPPED 0x8u      /* a trapped dispatch or a missing pushed target */

/* Runs the generated function for pc24 at the current widths with PB set to its bank and
 * host_return_valid 0, and runs the tail calls it returns (unless a paired-tail owner waits for them).
 * source_pc24 is the instruction that caused the dispatch (0xFFFFFF: none); miss_restore_stack is the S put
 * back when nothing can be run, in which case the result is RECOMP_RETURN_NORMAL. */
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

#ifdef __cplusplus
}
#endif

#endif

/* A game-side translation unit linked against the installed runtime as a game build links it: it reads a
 * byte of work RAM and dispatches a program address through its dispatch table. Beside the generated code
 * it defines what the runtime expects from the outside components these entry points reach (the emulation
 * core's globals and register interface, the runner core's event mask and emitters), so a change in what
 * the runtime needs from outside shows here as a link failure. */
#include <stdio.h>
#include <string.h>

#include "quorvelind/game.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/events.h"

/* The generated code. */
static int s_calls;
static RecompReturn routine_8000(CpuState *cpu) {
    ++s_calls;
    cpu->A = 0x1234;
    return RECOMP_RETURN_NORMAL;
}
const RecompDispatchEntry g_dispatch_table[] = {
    {0x008000, {routine_8000, routine_8000, routine_8000, routine_8000}}};
uint32 g_dispatch_table_count = 1;

/* The emulation core. */
uint8 g_ram[0x20000];
uint8 *g_sram;
int32 g_sram_size;
int32 snes_frame_counter;
uint64 g_main_cpu_cycles_estimate;
uint64 g_apu_pace_cycles_estimate;
uint8 ReadReg(uint16 address) {
    (void)address;
    return 0;
}
uint16 ReadRegWord(uint16 address) {
    (void)address;
    return 0;
}
void WriteReg(uint16 address, uint8 value) {
    (void)address;
    (void)value;
}
void WriteRegWord(uint16 address, uint16 value) {
    (void)address;
    (void)value;
}
uint8 *RomPtr(uint32 address24) {
    static uint8 rom[0x10000];
    return &rom[address24 & 0xFFFF];
}

/* The runner core. */
QvEventMask g_qv_runner_event_mask;
void qv_runner_emit_event(struct Snes *machine, QvEventMask mask_bit, const QvRunnerEvent *event) {
    (void)machine;
    (void)mask_bit;
    (void)event;
}
void qv_runner_emit_memory_write(struct Snes *machine, QvMemoryRegion region, uint32 offset, uint32 previous,
                                 uint32 value, uint32 width) {
    (void)machine;
    (void)region;
    (void)offset;
    (void)previous;
    (void)value;
    (void)width;
}
void qv_runner_emit_error(struct Snes *machine, QvRunnerErrorCode code, uint32 flags, uint32 pc24,
                          uint32 source_pc24, const char *label) {
    (void)machine;
    (void)code;
    (void)flags;
    (void)pc24;
    (void)source_pc24;
    (void)label;
}

int main(void) {
    cpu_state_init(&g_cpu, g_ram);
    g_ram[0x10010] = 0x5A;
    if (cpu_read8(&g_cpu, 0x7F, 0x0010) != 0x5A) return 1;
    if (cpu_dispatch_pc(&g_cpu, 0x008000, g_cpu.S) != RECOMP_RETURN_NORMAL || s_calls != 1 ||
        g_cpu.A != 0x1234)
        return 2;
    puts("consumer: ok");
    return 0;
}

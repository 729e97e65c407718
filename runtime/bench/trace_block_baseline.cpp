// The floor that cpu_trace_block is measured against: the same counter update and three ring stores,
// in a function of its own translation unit that cannot be inlined into the benchmark loop.
#include "trace_block_baseline.h"

uint32 g_baseline_ring[1024];
uint32 g_baseline_aux[1024];
uint16 g_baseline_stack[1024];
uint32 g_baseline_index;

__attribute__((noinline)) void baseline_three_stores(CpuState *cpu, uint32 pc24) {
    uint32 slot = g_baseline_index++ & 0x3FF;
    g_baseline_ring[slot] = pc24 & 0xFFFFFF;
    g_baseline_aux[slot] = cpu->X | (uint32)(cpu->m_flag & 1) << 16 | (uint32)(cpu->x_flag & 1) << 17;
    g_baseline_stack[slot] = cpu->S;
}

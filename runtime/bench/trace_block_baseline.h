/*
 * Declares the out-of-line ring-store floor that cpu_trace_block is timed against.
 */
#ifndef QUORVELIND_BENCH_TRACE_BLOCK_BASELINE_H
#define QUORVELIND_BENCH_TRACE_BLOCK_BASELINE_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"

/* Each call fills the next of 1024 ring slots, wrapping. */
void baseline_three_stores(CpuState *cpu, uint32 pc24);

#endif

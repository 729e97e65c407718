// Baselines measured beside the bus in the same run. They live in their own translation unit, so without
// LTO each call is a real call, the same shape as a call into the runtime's objects.
#pragma once

#include "quorvelind/game/types.h"

uint8 baseline_load8(const uint8 *array, uint8 bank, uint16 address);
uint16 baseline_load16(const uint8 *array, uint8 bank, uint16 address);
void baseline_store8(uint8 *array, uint8 bank, uint16 address, uint8 value);
void baseline_store16(uint8 *array, uint8 bank, uint16 address, uint16 value);

// Heap allocations made by anything statically linked into the benchmark (runtime objects, minimal host).
extern "C" unsigned long long bench_heap_allocations;

// The measured loop of a path that must not allocate: the link wraps the allocators (alloc_counter.cpp), and
// a run during which anything statically linked allocated on the heap is failed.
#pragma once

#include <benchmark/benchmark.h>
#include <stdint.h>

#include "baseline.h"

template <typename Body>
void measure_without_allocation(benchmark::State &state, int64_t items_per_iteration, Body body) {
    const unsigned long long allocations = bench_heap_allocations;
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    const unsigned long long made = bench_heap_allocations - allocations;
    state.SetItemsProcessed(state.iterations() * items_per_iteration);
    state.counters["allocs"] = (double)made;
    if (made != 0) state.SkipWithError("the path allocated on the heap");
}

/*
 * Keeps both arguments live so the empty call cannot be optimized away.
 */
#include "audio_baseline.h"

#include <benchmark/benchmark.h>

__attribute__((noinline)) void baseline_audio_event(uint8 address, uint8 value) {
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(value);
}

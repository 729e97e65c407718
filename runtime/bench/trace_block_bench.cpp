// cpu_trace_block with nothing wanted (no checkpoint, block events off) against an out-of-line function
// doing only the ring stores; prints the ratio, which should stay at or below 1.3.
#include <benchmark/benchmark.h>
#include <string.h>

#include "bench_ratios.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/events.h"
#include "trace_block_baseline.h"

namespace {

constexpr int kBlocksPerIteration = 256;

void BM_BaselineThreeStores(benchmark::State &state) {
    CpuState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.S = 0x01FF;
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            benchmark::DoNotOptimize(&cpu);
            baseline_three_stores(&cpu, 0x808000u + (uint32)i);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerIteration);
}
BENCHMARK(BM_BaselineThreeStores);

void BM_CpuTraceBlockNothingWanted(benchmark::State &state) {
    CpuState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.S = 0x01FF;
    g_qv_runner_event_mask = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            benchmark::DoNotOptimize(&cpu);
            cpu_trace_block(&cpu, 0x808000u + (uint32)i);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerIteration);
}
BENCHMARK(BM_CpuTraceBlockNothingWanted);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(
        argc, argv, {{"BM_CpuTraceBlockNothingWanted", "BM_BaselineThreeStores", "<= 1.3"}});
}

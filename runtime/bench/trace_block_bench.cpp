// cpu_trace_block with nothing wanted (no checkpoint, block events off) against an out-of-line function
// doing only the ring stores; prints the ratio, which should stay at or below 1.3.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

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

// Keeps the per-benchmark times so the ratio can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds_per_iteration;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.iterations > 0)
                seconds_per_iteration[run.benchmark_name()] =
                    run.real_accumulated_time / (double)run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto &times = reporter.seconds_per_iteration;
    auto base = times.find("BM_BaselineThreeStores");
    auto traced = times.find("BM_CpuTraceBlockNothingWanted");
    if (base != times.end() && traced != times.end() && base->second > 0)
        printf("cpu_trace_block / out-of-line three stores: %.2fx (target <= 1.30x)\n",
               traced->second / base->second);
    benchmark::Shutdown();
    return 0;
}

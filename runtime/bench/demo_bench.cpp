// The demo game on the runtime: frames per second and the cost of each executed block, once as the game
// runs plainly and once with the execution edge digest subscribed to every block. The baseline is the
// bare block trace point called as often as a frame executes blocks, so the first ratio says what a block
// of the demo costs in all (bus access, call boundaries, dispatch, the frame driver) in units of its trace
// point alone; the second what the digest adds.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench_ratios.h"
#include "demo_host.h"
#include "demo_script.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/game/trace.h"
#include "quorvelind/game_runtime.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"

namespace {

uint32 s_frame;  // the script runs on from where the last measurement left it

// Blocks a frame executes on average over the whole script, measured once.
double blocks_per_frame() {
    static const double blocks = [] {
        Snes *machine = demo::start_machine();
        if (machine == nullptr) abort();
        const uint32 before = g_qv_block_index;
        demo::run_frames(machine, 0, demo::kScriptFrames);
        const double per_frame = (double)(uint32)(g_qv_block_index - before) / demo::kScriptFrames;
        SnesShutdown();
        return per_frame;
    }();
    return blocks;
}

void run_demo_frames(benchmark::State &state) {
    Snes *machine = demo::start_machine();
    if (machine == nullptr) {
        state.SkipWithError("the demo machine did not start");
        return;
    }
    const uint32 blocks_before = g_qv_block_index;
    for (auto _ : state) demo::run_frames(machine, s_frame++, 1);
    const double blocks = (double)(uint32)(g_qv_block_index - blocks_before);
    SnesShutdown();
    state.SetItemsProcessed(state.iterations());
    state.counters["per_block"] =
        benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DemoFrame(benchmark::State &state) {
    run_demo_frames(state);
}
BENCHMARK(BM_DemoFrame);

void BM_DemoFrameWithEdgeDigest(benchmark::State &state) {
    char path[] = "/tmp/qv-demo-bench-digest-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no digest file");
        return;
    }
    close(fd);
    if (qv_edge_digest_open(path) != 1) {
        unlink(path);
        state.SkipWithError("the digest file did not open");
        return;
    }
    run_demo_frames(state);
    qv_edge_digest_close();
    unlink(path);
}
BENCHMARK(BM_DemoFrameWithEdgeDigest);

// The baseline: a frame's worth of bare block traces, nothing wanted by the runner.
void BM_TraceBlocksOfAFrame(benchmark::State &state) {
    const int blocks = (int)(blocks_per_frame() + 0.5);
    if (blocks <= 0) state.SkipWithError("the demo executed no blocks");
    CpuState cpu;
    cpu_state_init(&cpu, g_ram);
    g_qv_runner_event_mask = 0;
    for (auto _ : state) {
        for (int i = 0; i < blocks; ++i) {
            benchmark::DoNotOptimize(&cpu);
            cpu_trace_block(&cpu, 0x008000u + (uint32)i);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceBlocksOfAFrame);

}  // namespace

int main(int argc, char **argv) {
    printf("demo: %.1f blocks a frame over the %u-frame script\n", blocks_per_frame(), demo::kScriptFrames);
    return run_benchmarks_with_ratios(
        argc, argv,
        {{"BM_DemoFrame", "BM_TraceBlocksOfAFrame", "<= 25"},
         {"BM_DemoFrameWithEdgeDigest", "BM_DemoFrame", "none: a flushed checkpoint line every frame"}});
}

// What the execution edge digest costs per block event. While nothing is subscribed (the digest open, but
// bound to a runner without events) cpu_trace_block must cost what it costs alone; beside both, for
// information, the cost of a block that the digest records through the minimal host's runner core.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench_ratios.h"
#include "minihost.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/game/trace.h"

namespace {

constexpr int kBlocksPerIteration = 256;
char s_path[] = "/tmp/qv-edge-digest-bench-XXXXXX";

enum class Digest { Closed, OpenUnsubscribed, Subscribed };

void run(benchmark::State &state, Digest digest) {
    minihost_reset();
    g_snes = snes_init(g_ram);
    if (digest != Digest::Closed) {
        // Without its file the digest would be measured closed, which costs what the baseline costs.
        if (qv_edge_digest_open(s_path) != 1) state.SkipWithError("the digest file did not open");
        if (digest == Digest::OpenUnsubscribed) g_minihost.runner_capabilities = 0;
        qv_edge_digest_bind_runner(g_snes, 1);
    }
    if ((g_qv_runner_event_mask != 0) != (digest == Digest::Subscribed))
        state.SkipWithError("the subscription is not what the case needs");
    CpuState cpu;
    cpu_state_init(&cpu, g_ram);
    RecompStackPush("bench_loop");
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            benchmark::DoNotOptimize(&cpu);
            cpu_trace_block(&cpu, 0x808000u + (uint32)i);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerIteration);
    RecompStackPop();
    qv_edge_digest_bind_runner(nullptr, 0);
    qv_edge_digest_close();
    snes_free(g_snes);
    g_snes = nullptr;
}

void BM_TraceBlockAlone(benchmark::State &state) {
    run(state, Digest::Closed);
}
void BM_TraceBlockDigestOpenNothingSubscribed(benchmark::State &state) {
    run(state, Digest::OpenUnsubscribed);
}
void BM_TraceBlockRecordedByTheDigest(benchmark::State &state) {
    run(state, Digest::Subscribed);
}
BENCHMARK(BM_TraceBlockAlone);
BENCHMARK(BM_TraceBlockDigestOpenNothingSubscribed);
BENCHMARK(BM_TraceBlockRecordedByTheDigest);

}  // namespace

int main(int argc, char **argv) {
    int fd = mkstemp(s_path);
    if (fd < 0) {
        bench_say("no digest file: %s", strerror(errno));
        return 1;
    }
    close(fd);
    int status = run_benchmarks_with_ratios(
        argc, argv,
        {{"BM_TraceBlockDigestOpenNothingSubscribed", "BM_TraceBlockAlone", "<= 1.05"},
         {"BM_TraceBlockRecordedByTheDigest", "BM_TraceBlockAlone", "none, the cost of a recorded block"}});
    unlink(s_path);
    return status;
}

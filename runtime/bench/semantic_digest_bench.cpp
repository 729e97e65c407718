// What the semantic digest costs beyond hashing: one digest of the minimal host's machine beside
// sha256_compute over as many bytes as the digest's stream holds (the fixed part and what the state
// writers write), measured in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "bench_ratios.h"
#include "minihost.h"
#include "quorvelind/runner/determinism.h"
#include "snes/semantic_state.h"
#include "support/sha256.h"

namespace {

// Domain string and schema (32), frame counter (8), CPU block (33), both pads (4).
constexpr size_t kFixedStreamBytes = 32 + 8 + 33 + 4;

bool count_bytes(void *context, const uint8 *, size_t count) {
    *static_cast<size_t *>(context) += count;
    return true;
}

size_t stream_bytes(const Snes *machine) {
    size_t written = 0;
    SnesSemanticWriter writer = {count_bytes, &written, false};
    snes_write_semantic_main_state_v3(machine, &writer);
    snes_write_semantic_apu_state_v2(machine, &writer);
    return kFixedStreamBytes + written;
}

Snes *new_machine() {
    minihost_reset();
    Snes *machine = snes_init(g_ram);
    snes_reset(machine, true);
    for (uint32 i = 0; i < sizeof g_ram; ++i) g_ram[i] = (uint8)(i * 13 + (i >> 8));
    for (uint32 i = 0; i < sizeof machine->apu->ram; ++i) machine->apu->ram[i] = (uint8)(i * 7);
    return machine;
}

void BM_SemanticDigest(benchmark::State &state) {
    Snes *machine = new_machine();
    QvSemanticDigestRequest request{};
    request.struct_size = sizeof request;
    request.lifetime_generation = machine->abiLifetimeGeneration;
    QvSemanticDigestResult result{};
    for (auto _ : state) {
        result.struct_size = sizeof result;
        if (qv_runner_query_semantic_digest(qv_runner_handle(machine), &request, &result) != QV_RESULT_OK)
            state.SkipWithError("the digest was refused");
        benchmark::DoNotOptimize(result.sha256);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)stream_bytes(machine));
    snes_free(machine);
}

void BM_Sha256SameBytes(benchmark::State &state) {
    Snes *machine = new_machine();
    const std::vector<uint8> message(stream_bytes(machine), 0x5A);
    snes_free(machine);
    uint8 digest[32];
    for (auto _ : state) {
        sha256_compute(message.data(), message.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)message.size());
}

BENCHMARK(BM_SemanticDigest);
BENCHMARK(BM_Sha256SameBytes);

}  // namespace

int main(int argc, char **argv) {
    Snes *machine = new_machine();
    printf("semantic digest stream: %zu bytes\n", stream_bytes(machine));
    snes_free(machine);
    return run_benchmarks_with_ratios(argc, argv, {{"BM_SemanticDigest", "BM_Sha256SameBytes", "<= 1.2"}});
}

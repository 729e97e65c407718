// CRC-32 throughput beside a bare loop over the same sixteen-entry nibble table, written here and measured
// in the same run: the runtime's routine should cost no more than the loop it is.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_message.h"
#include "bench_ratios.h"
#include "quorvelind/support/crc32.h"

namespace {

// Sixteen remainders of the reflected polynomial 0xEDB88320, one per nibble value, built once at
// static initialisation by four one-bit shift-and-xor steps each; entry[1] goes 1, 0xEDB88320,
// 0x76DC4190, 0x3B6E20C8, 0x1DB71064.
struct NibbleTable {
    uint32_t entry[16];
    NibbleTable() {
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t r = i;
            for (int step = 0; step < 4; ++step) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
            entry[i] = r;
        }
    }
};
const NibbleTable s_table;

// Each byte is xored into the low bits and its eight bits are then consumed as two nibble steps;
// the caller supplies the 0xFFFFFFFF start and the final complement.
__attribute__((noinline)) uint32_t bare_nibble_crc(uint32_t state, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        state ^= data[i];
        state = (state >> 4) ^ s_table.entry[state & 0xF];
        state = (state >> 4) ^ s_table.entry[state & 0xF];
    }
    return state;
}

void BM_BareNibbleLoop(benchmark::State &state) {
    const std::vector<uint8_t> &m = bench_message();
    for (auto _ : state) benchmark::DoNotOptimize(~bare_nibble_crc(0xFFFFFFFFu, m.data(), m.size()));
    state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
}
BENCHMARK(BM_BareNibbleLoop);

void BM_Crc32Compute(benchmark::State &state) {
    const std::vector<uint8_t> &m = bench_message();
    // The results are compared before timing, so a routine that is fast but wrong is skipped
    // rather than reported.
    if (crc32_compute(m.data(), m.size()) != ~bare_nibble_crc(0xFFFFFFFFu, m.data(), m.size()))
        state.SkipWithError("the two loops disagree");
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(m.data(), m.size()));
    state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
}
BENCHMARK(BM_Crc32Compute);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(argc, argv,
                                      {{"BM_Crc32Compute", "BM_BareNibbleLoop", "<= 1.11, speed >= 0.9x"}});
}

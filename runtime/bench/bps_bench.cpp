// Applying a BPS patch to a 4 MiB image, against the three CRC-32 passes the applier cannot avoid (source,
// patch, target) measured in the same run. The patch is shaped like a ROM hack: mostly unchanged runs,
// some replaced bytes, moved blocks and filled regions.
#include <stdlib.h>

#include <random>

#include "bench_ratios.h"
#include "bps_writer.h"
#include "quorvelind/game/generated_support.h"
#include "quorvelind/support/crc32.h"

namespace {

// 4 << 20 = 4,194,304 bytes; the generated target and ApplyBps's output must both come to exactly
// this size.
constexpr size_t kImageSize = 4u << 20;

struct Fixture {
    qvtest::Bytes source;
    qvtest::Bytes patch;
    qvtest::Bytes target;

    Fixture() {
        // A fixed seed means every run builds the same source and patch, so the two benchmarks
        // always see the same inputs.
        std::mt19937 rng(7);
        source.resize(kImageSize);
        for (uint8_t &b : source) b = static_cast<uint8_t>(rng());
        qvtest::BpsWriter writer(source, crc32_compute);
        while (writer.target().size() < kImageSize) {
            const size_t out = writer.target().size();
            const size_t left = kImageSize - out;
            // Each step appends between 1 and min(most, left) bytes, so the target ends exactly at
            // kImageSize; with 10 bytes left, length(256) gives 1 to 10.
            auto length = [&](size_t most) { return 1 + rng() % std::min(most, left); };
            // Cases 0, 1 and 2 each have one chance in eight; values 3 to 7, and case 2 before 17
            // bytes exist, go to source_read.
            switch (rng() % 8) {
                case 0: {  // new bytes
                    qvtest::Bytes bytes(length(256));
                    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
                    writer.target_read(bytes);
                    break;
                }
                case 1: {  // a block moved from elsewhere in the image
                    const size_t n = length(4096);
                    // The offset is at most kImageSize - n - 1, so the n-byte block lies wholly
                    // inside the source.
                    writer.source_copy(rng() % (kImageSize - n), n);
                    break;
                }
                case 2:  // a fill or a repeated table
                    if (out > 16) {
                        // Copies from one of the last 16 bytes already written (out - 1 down to
                        // out - 16); the out > 16 guard keeps that offset at 1 or more.
                        writer.target_copy(out - 1 - rng() % 16, length(2048));
                        break;
                    }
                    [[fallthrough]];
                default:
                    writer.source_read(length(32768));
                    break;
            }
        }
        patch = writer.patch();
        target = writer.target();
    }
};

// Built on first use and shared by both benchmarks and main; main builds it before any run, so
// generation is never timed.
const Fixture &fixture() {
    static const Fixture f;
    return f;
}

void BM_ThreeCrcPasses(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_compute(f.source.data(), f.source.size()));
        // The last four bytes are left out, because BPS ends a patch with the CRC-32 of everything
        // before it.
        benchmark::DoNotOptimize(crc32_compute(f.patch.data(), f.patch.size() - 4));
        benchmark::DoNotOptimize(crc32_compute(f.target.data(), f.target.size()));
    }
    // Throughput is counted against the 4 MiB image size, as in BM_ApplyBps, so the two byte rates
    // are comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageSize));
}

void BM_ApplyBps(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) {
        size_t size = 0;
        uint8_t *target = ApplyBps(f.source.data(), f.source.size(), f.patch.data(), f.patch.size(), &size);
        // A refused patch fails the benchmark through SkipWithError, so run_benchmarks_with_ratios
        // prints no ratio and the program exits with 1.
        if (target == nullptr || size != kImageSize) {
            state.SkipWithError("the patch was refused");
            break;
        }
        benchmark::DoNotOptimize(target);
        // Each iteration frees the buffer it was handed, so that allocation and release are part
        // of the timed work.
        free(target);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageSize));
}

BENCHMARK(BM_ThreeCrcPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyBps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    const Fixture &f = fixture();
    std::printf("patch: %zu bytes for a %zu-byte target\n", f.patch.size(), f.target.size());
    // ApplyBps may take at most 1.15 times the three CRC passes.
    return run_benchmarks_with_ratios(argc, argv, {{"BM_ApplyBps", "BM_ThreeCrcPasses", "<= 1.15"}});
}

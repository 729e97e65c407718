// The colour lookup's cost per pixel, mapping a 256 x 224 picture into another buffer and in place, beside
// a plain loop that does the same look-up per pixel and beside the bare floor of one look-up by the low
// bits; and the cost of rebuilding the table, beside the 196,608 power evaluations of computing each entry
// on its own (three gamma decodings and three encodings). The picture uses 256 colours, as the console's
// palette does, at random places.
#include <vector>

#include "bench_ratios.h"
#include "color_lut_baseline.h"
#include "snes/color_lut.h"

namespace {

constexpr size_t kPixels = 256 * 224;
constexpr int kRebuildPowers = 6 * 32768;

std::vector<uint32> s_picture(kPixels), s_out(kPixels), s_table(32768);

void make_picture() {
    uint32 palette[256];
    uint32 x = 0x13579BDFu;
    for (uint32 &color : palette) color = 0xFF000000u | ((x = x * 1664525u + 1013904223u) >> 8);
    for (uint32 &p : s_picture) p = palette[(x = x * 1664525u + 1013904223u) >> 24];
    for (uint32 i = 0; i < s_table.size(); ++i) s_table[i] = i * 0x010203u;
}

void BM_BaselineMapPixels(benchmark::State &state) {
    for (auto _ : state) {
        baseline_map_pixels(s_table.data(), s_picture.data(), s_out.data(), kPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_BaselineTableLookup(benchmark::State &state) {
    for (auto _ : state) {
        baseline_table_lookup(s_table.data(), s_picture.data(), s_out.data(), kPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ColorLutMap(benchmark::State &state) {
    // With the mapping off the call only returns, which would be timed as a very fast mapping.
    if (snes_color_lut_configure(kSnesColorModelCrt) != 1)
        state.SkipWithError("the colour table is not in force");
    for (auto _ : state) {
        snes_color_lut_map(s_picture.data(), s_out.data(), kPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ColorLutMapInPlace(benchmark::State &state) {
    // With the mapping off the call only returns, which would be timed as a very fast mapping.
    if (snes_color_lut_configure(kSnesColorModelCrt) != 1)
        state.SkipWithError("the colour table is not in force");
    s_out = s_picture;
    for (auto _ : state) {
        snes_color_lut_map(s_out.data(), s_out.data(), kPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_BaselinePowerEvaluations(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(baseline_power_evaluations(kRebuildPowers));
}

void BM_ColorLutRebuild(benchmark::State &state) {
    int in_force = 0;
    for (auto _ : state) {
        in_force = snes_color_lut_configure(kSnesColorModelTrinitron);
        benchmark::DoNotOptimize(in_force);
    }
    if (in_force != 1) state.SkipWithError("the colour table was not rebuilt");
}

BENCHMARK(BM_BaselineMapPixels);
BENCHMARK(BM_BaselineTableLookup);
BENCHMARK(BM_ColorLutMap);
BENCHMARK(BM_ColorLutMapInPlace);
BENCHMARK(BM_BaselinePowerEvaluations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColorLutRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    make_picture();
    return run_benchmarks_with_ratios(
        argc, argv,
        {{"BM_ColorLutMap", "BM_BaselineMapPixels", "<= 1.2"},
         {"BM_ColorLutMapInPlace", "BM_BaselineMapPixels", "<= 1.2"},
         {"BM_ColorLutMap", "BM_BaselineTableLookup", "none: against the bare floor"},
         {"BM_ColorLutRebuild", "BM_BaselinePowerEvaluations", "<= 1: about 200,000 power evaluations"}});
}

// The cubic shadow's cost per output sample pair, armed (mixing and judging) and off, beside the plainest
// eight-voice mix by nearest sample. Every voice plays, one of them noise, and the pitch counters move on
// between samples as the S-DSP moves them, in both the measured loops and the baseline.
#include <memory>

#include "bench_ratios.h"
#include "dsp_shadow_baseline.h"
#include "snes/dsp.h"
#include "snes/dsp_shadow.h"

namespace {

constexpr int kSamples = 1024;  // sample pairs per benchmark iteration

std::unique_ptr<Dsp> make_dsp() {
    auto dsp = std::make_unique<Dsp>();
    dsp->masterVolumeL = 100;
    dsp->masterVolumeR = 90;
    dsp->noiseSample = 1234;
    for (int v = 0; v < DSP_HARDWARE_VOICES; ++v) {
        DspChannel &c = dsp->channel[v];
        c.useNoise = v == 5;
        c.gain = (uint16)(0x300 + 0x40 * v);
        c.volumeL = (int8)(20 + 10 * v);
        c.volumeR = (int8)(90 - 10 * v);
        for (int k = 0; k < 19; ++k) c.decodeBuffer[k] = (int16)((k * 2731 + v * 977) % 12000 - 6000);
    }
    return dsp;
}

void advance(Dsp *dsp) {
    for (int v = 0; v < DSP_HARDWARE_VOICES; ++v)
        dsp->channel[v].pitchCounter = (uint16)(dsp->channel[v].pitchCounter + 0x0C35 + 0x111 * v);
}

DspShadow *make_shadow(int enabled) {
    DspShadow *shadow = dsp_shadow_create();
    if (shadow != nullptr) shadow->enabled = enabled;  // armed without the switch and its message
    return shadow;
}

void run_shadow(benchmark::State &state, int enabled) {
    auto dsp = make_dsp();
    DspShadow *shadow = make_shadow(enabled);
    // Without a shadow the call only passes the canonical pair on.
    if (shadow == nullptr) state.SkipWithError("no shadow");
    int left = 0, right = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            advance(dsp.get());
            dsp_shadow_process(shadow, dsp.get(), 3000 - i, i - 3000, &left, &right);
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    dsp_shadow_free(shadow);
}

void BM_DspShadowArmed(benchmark::State &state) {
    run_shadow(state, 1);
}

void BM_DspShadowOff(benchmark::State &state) {
    run_shadow(state, 0);
}

void BM_BaselineNearestMix(benchmark::State &state) {
    auto dsp = make_dsp();
    int left = 0, right = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            advance(dsp.get());
            baseline_nearest_mix(dsp.get(), &left, &right);
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

BENCHMARK(BM_BaselineNearestMix);
BENCHMARK(BM_DspShadowArmed);
BENCHMARK(BM_DspShadowOff);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(
        argc, argv,
        {{"BM_DspShadowArmed", "BM_BaselineNearestMix", "none: cost per sample pair against a plain mix"},
         {"BM_DspShadowOff", "BM_BaselineNearestMix", "none: cost per sample pair against a plain mix"}});
}

/*
 * Nearest-sample integer mix of every hardware voice into one stereo pair, the floor the shadow is
 * timed against.
 */
#include "dsp_shadow_baseline.h"

void baseline_nearest_mix(const Dsp *dsp, int *left, int *right) {
    int sum_left = 0, sum_right = 0;
    for (int v = 0; v < DSP_HARDWARE_VOICES; ++v) {
        const DspChannel &c = dsp->channel[v];
        // With pitchCounter below 0x10000, shifting by 12 gives 0 to 15, so the sample index runs
        // 3 to 18.
        const int sample =
            (c.useNoise ? dsp->noiseSample : c.decodeBuffer[3 + (c.pitchCounter >> 12)]) * c.gain >> 11;
        sum_left += sample * c.volumeL >> 6;
        sum_right += sample * c.volumeR >> 6;
    }
    *left = sum_left * dsp->masterVolumeL >> 7;
    *right = sum_right * dsp->masterVolumeR >> 7;
}

/*
 * Saturating add of one sample buffer into another, clamping each sum to int16.
 */
#include "msu1_baseline.h"

void baseline_add_samples(int16 *out, const int16 *source, int count) {
    for (int i = 0; i < count; ++i) {
        const int32 sum = out[i] + source[i];
        out[i] = (int16)(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
    }
}

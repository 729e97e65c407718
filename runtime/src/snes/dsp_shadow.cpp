// The cubic audio shadow: beside the S-DSP's own output, each sample pair is mixed again from the eight
// hardware voices with Catmull-Rom interpolation, and the verifier decides which of the two is heard.
#include "snes/dsp_shadow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snes/dsp.h"

// Which output a player hears depends on the verdicts, which must not depend on the build's arithmetic.
#ifdef __FAST_MATH__
#error "the shadow's verdicts must come out the same on every machine: build without -ffast-math"
#endif

namespace {

constexpr int kBlockSamples = 16;
constexpr int kHistory = 3;  // samples of the previous block ahead of the current one in decodeBuffer
constexpr float kFullScale = 32768.0f;

// The voice's sample at its pitch counter: p1 is the sample at the counter's position and f the fraction
// past it. Neighbours never reach into the next block, which is not decoded yet: beyond the block's last
// sample it repeats, and at the block's first sample the left neighbour is that sample itself.
float cubic(const DspChannel &voice, int16 noise_sample) {
    if (voice.useNoise) return noise_sample;
    const int i = voice.pitchCounter >> 12;
    const float f = (float)(voice.pitchCounter & 0xFFF) / 4096.0f;
    const int16 *b = voice.decodeBuffer;
    const float p1 = b[kHistory + i];
    const float p2 = b[kHistory + (i + 1 < kBlockSamples ? i + 1 : kBlockSamples - 1)];
    const float p3 = b[kHistory + (i + 2 < kBlockSamples ? i + 2 : kBlockSamples - 1)];
    const float p0 = i == 0 ? p1 : b[kHistory - 1 + i];
    return 0.5f * (2.0f * p1 + (p2 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * f * f +
                   (3.0f * (p1 - p2) + p3 - p0) * f * f * f);
}

int clamp16(float value) {
    if (value < -32768.0f) return -32768;
    if (value > 32767.0f) return 32767;
    return (int)value;
}

}  // namespace

extern "C" {

DspShadow *dsp_shadow_create(void) {
    DspShadow *shadow = (DspShadow *)calloc(1, sizeof(DspShadow));
    if (shadow == nullptr) return nullptr;
    shadow_verifier_init(&shadow->verifier);
    const char *value = getenv("QUORVELIND_AUDIO_SHADOW");
    shadow->enabled = value != nullptr && strcmp(value, "0") != 0;
    if (shadow->enabled)
        fputs("[audio] S-DSP cubic shadow armed; canonical output remains active until verification passes\n",
              stderr);
    return shadow;
}

void dsp_shadow_free(DspShadow *shadow) {
    free(shadow);
}

void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int canonical_left, int canonical_right, int *left,
                        int *right) {
    if (left == nullptr || right == nullptr) return;
    *left = canonical_left;
    *right = canonical_right;
    if (shadow == nullptr || dsp == nullptr || !shadow->enabled) return;

    float sum_left = 0, sum_right = 0;
    // The S-DSP silences its output while muted or in soft reset but keeps its voices running; the shadow
    // follows it, so that it is neither heard nor judged as sound the game has switched off.
    if (!dsp->mute && !dsp->reset) {
        for (int v = 0; v < DSP_HARDWARE_VOICES; ++v) {
            const DspChannel &voice = dsp->channel[v];
            const float level = cubic(voice, dsp->noiseSample) * voice.gain / 2048.0f;
            sum_left += level * voice.volumeL / 64.0f;
            sum_right += level * voice.volumeR / 64.0f;
        }
    }
    ShadowVerifier *verifier = &shadow->verifier;
    const float candidate_left = dsp->masterVolumeL / 128.0f * verifier->gain * sum_left;
    const float candidate_right = dsp->masterVolumeR / 128.0f * verifier->gain * sum_right;
    shadow_verifier_judge(verifier, canonical_left / kFullScale, canonical_right / kFullScale,
                          candidate_left / kFullScale, candidate_right / kFullScale);
    if (verifier->reverted[0] != 0) {
        fprintf(stderr, "[audio] S-DSP cubic shadow reverted: %s\n", verifier->reverted);
        verifier->reverted[0] = 0;
    }
    if (verifier->proven) {
        *left = clamp16(candidate_left);
        *right = clamp16(candidate_right);
    }
}

}  // extern "C"

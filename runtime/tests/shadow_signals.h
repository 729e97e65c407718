// Generated audio for the shadow's tests: tones whose amplitude wanders, so that their level envelopes have
// a shape to correlate, and a driver that feeds the verifier one whole window at a time.
#ifndef QUORVELIND_TESTS_SHADOW_SIGNALS_H
#define QUORVELIND_TESTS_SHADOW_SIGNALS_H

#include <math.h>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "snes/audio_shadow.h"

namespace qvtest {

struct Stereo {
    float left, right;
};
using Signal = std::vector<Stereo>;

constexpr int kWindowSamples = SHADOW_DECIM * SHADOW_WINDOW;
constexpr int kStepSamples = 1024;    // the wandering amplitude picks a new level this often (16 points)
constexpr int64_t kOrigin = 1 << 24;  // signals start here, so that shifted copies never reach below 0

inline double unit_random(uint64 seed, int64_t step) {
    uint64 z = seed * 0x9E3779B97F4A7C15ull + (uint64)step * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (double)((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
}

// One window of a two-tone signal whose amplitude glides between random levels in 0.2-1.0 of `scale`,
// seen from sample `start` on: a copy started later leads the original. Nearby points of its envelope
// agree; points a few dozen apart do not.
inline Signal wandering_tone(uint64 seed, double scale, int64_t start = kOrigin) {
    Signal out(kWindowSamples);
    for (int i = 0; i < kWindowSamples; ++i) {
        const int64_t n = start + i, step = n / kStepSamples;
        const double t = (double)(n % kStepSamples) / kStepSamples;
        const double a =
            scale * (0.2 + 0.8 * (unit_random(seed, step) * (1 - t) + unit_random(seed, step + 1) * t));
        out[i] = {(float)(a * sin(n * 0.1026)), (float)(a * sin(n * 0.1293))};
    }
    return out;
}

inline Signal scaled(const Signal &signal, double factor) {
    Signal out = signal;
    for (Stereo &s : out) s = {(float)(s.left * factor), (float)(s.right * factor)};
    return out;
}

inline std::unique_ptr<ShadowVerifier> new_verifier() {
    auto verifier = std::make_unique<ShadowVerifier>();
    shadow_verifier_init(verifier.get());
    return verifier;
}

// Feeds one window of both signals, the candidate multiplied by the verifier's gain as the shadow applies
// it. Every answer before the window's last sample must be NONE; returns the last.
inline ShadowJudgement judge_window(ShadowVerifier *verifier, const Signal &canonical,
                                    const Signal &candidate) {
    ShadowJudgement answer = SHADOW_JUDGE_NONE;
    for (int i = 0; i < kWindowSamples; ++i) {
        const float gain = verifier->gain;
        answer = shadow_verifier_judge(verifier, canonical[i].left, canonical[i].right,
                                       gain * candidate[i].left, gain * candidate[i].right);
        if (i + 1 < kWindowSamples && answer != SHADOW_JUDGE_NONE) {
            ADD_FAILURE() << "verdict " << answer << " inside a window, at sample " << i;
            return answer;
        }
    }
    return answer;
}

}  // namespace qvtest

#endif

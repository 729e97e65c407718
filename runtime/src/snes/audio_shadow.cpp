// The audio shadow's verifier. Sample by sample it only moves four envelope followers; once per window
// (65,536 samples) it compares the two envelope curves, so its cost per sample stays a few operations.
#include "snes/audio_shadow.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Verdicts decide what a player hears and must not depend on how a build orders or fuses the arithmetic.
#ifdef __FAST_MATH__
#error "the shadow's verdicts must come out the same on every machine: build without -ffast-math"
#endif

namespace {

constexpr float kEnvelopeResponse = 0.0075f;
constexpr double kMinimumLevel = 0.002;  // canonical level below which a window says nothing
constexpr double kFlatVariance = 1e-10;  // a canonical curve this flat correlates with anything
constexpr double kFlatChannel = 1e-12;   // a channel this flat is left out of a lag's correlation
constexpr double kPassCorrelation = 0.5;
constexpr double kPassRatioLow = 0.55;
constexpr double kPassRatioHigh = 1.6;
constexpr double kCalibrationCorrelation = 0.7;
constexpr double kCalibrationRatioLow = 0.2;
constexpr double kCalibrationRatioHigh = 5.0;
constexpr double kUnityLow = 0.85;  // ratios this close to 1 need no calibration
constexpr double kUnityHigh = 1.15;
constexpr double kAgreement = 0.1;  // every stored ratio within 10 % of their mean
constexpr double kGainLow = 0.25;
constexpr double kGainHigh = 4.0;
constexpr uint32 kRatioSlots = 3;
constexpr uint32 kLastRatioSlot = 5;  // ratios are stored while ratio_count is at most this
constexpr uint32 kRequiredPassesDoublingLimit = 8;
constexpr int kPoints = SHADOW_WINDOW;
constexpr int kMaxLag = SHADOW_MAX_LAG;
constexpr int kPairs = kPoints - kMaxLag;  // points compared at every lag

enum { kLeft = 0, kRight = 1 };

void push_sample(ShadowSelfCheck *check, float canonical_left, float canonical_right, float candidate_left,
                 float candidate_right) {
    float *canonical = check->canonical_envelope, *candidate = check->candidate_envelope;
    canonical[kLeft] += (fabsf(canonical_left) - canonical[kLeft]) * kEnvelopeResponse;
    canonical[kRight] += (fabsf(canonical_right) - canonical[kRight]) * kEnvelopeResponse;
    candidate[kLeft] += (fabsf(candidate_left) - candidate[kLeft]) * kEnvelopeResponse;
    candidate[kRight] += (fabsf(candidate_right) - candidate[kRight]) * kEnvelopeResponse;
}

double mean_channel(const float (*points)[2], int channel) {
    double sum = 0;
    for (int k = 0; k < kPoints; ++k) sum += points[k][channel];
    return sum / kPoints;
}

// Pearson's correlation of one channel with the candidate shifted `lag` points later, i.e. canonical point
// SHADOW_MAX_LAG + k beside candidate point SHADOW_MAX_LAG + k - lag: only a candidate that leads is found.
// False when either side is too flat to say anything.
bool channel_correlation(const ShadowSelfCheck *check, int channel, int lag, double *out) {
    const float(*x)[2] = check->canonical + kMaxLag;
    const float(*y)[2] = check->candidate + kMaxLag - lag;
    double mean_x = 0, mean_y = 0;
    for (int k = 0; k < kPairs; ++k) {
        mean_x += x[k][channel];
        mean_y += y[k][channel];
    }
    mean_x /= kPairs;
    mean_y /= kPairs;
    double sxx = 0, syy = 0, sxy = 0;
    for (int k = 0; k < kPairs; ++k) {
        const double dx = x[k][channel] - mean_x, dy = y[k][channel] - mean_y;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    if (sxx <= kFlatChannel || syy <= kFlatChannel) return false;
    *out = sxy / sqrt(sxx * syy);
    return true;
}

double window_correlation(const ShadowSelfCheck *check, double mean_left, double mean_right) {
    double variance = 0;
    for (int k = 0; k < kPoints; ++k) {
        const double left = check->canonical[k][kLeft] - mean_left;
        const double right = check->canonical[k][kRight] - mean_right;
        variance += left * left + right * right;
    }
    if (variance / kPoints <= kFlatVariance) return 1.0;
    bool found = false;
    double best = 0;
    for (int lag = 0; lag <= kMaxLag; lag += 2) {
        double sum = 0, value;
        int kept = 0;
        for (int channel = kLeft; channel <= kRight; ++channel) {
            if (!channel_correlation(check, channel, lag, &value)) continue;
            sum += value;
            ++kept;
        }
        if (kept == 0) continue;
        const double mean = sum / kept;
        if (!found || mean > best) best = mean;
        found = true;
    }
    return found ? best : 0.0;
}

// Collects ratios of a well-correlated candidate whose level is off, and once three agree sets the gain
// that brings it to the canonical level. True when this window stored a ratio.
bool try_calibrate(ShadowVerifier *v, double correlation, double ratio) {
    if (correlation < kCalibrationCorrelation || ratio < kCalibrationRatioLow ||
        ratio > kCalibrationRatioHigh)
        return false;
    if ((ratio >= kUnityLow && ratio <= kUnityHigh) || v->ratio_count > kLastRatioSlot) return false;
    v->ratio_history[v->ratio_count % kRatioSlots] = (float)ratio;
    v->ratio_count += 1;
    if (v->ratio_count < kRatioSlots) return true;
    double mean = 0;
    for (float h : v->ratio_history) mean += h;
    mean /= kRatioSlots;
    for (float h : v->ratio_history)
        if (!(fabs(h / mean - 1.0) < kAgreement)) return true;
    double gain = v->gain / mean;
    v->gain = (float)(gain < kGainLow ? kGainLow : gain > kGainHigh ? kGainHigh : gain);
    v->calibrated = true;
    v->check.strikes = 0;
    return true;
}

void pause_verifier(ShadowVerifier *v, double correlation, double ratio) {
    v->proven = false;
    v->consecutive_passes = 0;
    v->check.strikes = 0;
    const uint32 required = v->required_passes;
    v->required_passes =
        (required < kRequiredPassesDoublingLimit ? required : kRequiredPassesDoublingLimit) * 2;
    v->pauses += 1;
    snprintf(v->reverted, sizeof v->reverted, "shadow/canonical correlation %.2f, level ratio %.2f",
             correlation, ratio);
}

ShadowJudgement finish_window(ShadowVerifier *v) {
    ShadowSelfCheck *check = &v->check;
    check->count = 0;
    const double canonical_left = mean_channel(check->canonical, kLeft);
    const double canonical_right = mean_channel(check->canonical, kRight);
    const double canonical_level = (canonical_left + canonical_right) / 2;
    if (canonical_level < kMinimumLevel) return SHADOW_JUDGE_NONE;
    const double candidate_level =
        (mean_channel(check->candidate, kLeft) + mean_channel(check->candidate, kRight)) / 2;
    const double ratio = candidate_level / canonical_level;
    const double correlation = window_correlation(check, canonical_left, canonical_right);
    v->last_correlation = (float)correlation;
    v->last_ratio = (float)ratio;

    if (!v->calibrated && try_calibrate(v, correlation, ratio)) return SHADOW_JUDGE_NONE;

    const bool level_ok = ratio >= kPassRatioLow && ratio <= kPassRatioHigh;
    const bool pass = correlation >= kPassCorrelation && level_ok;
    if (v->proven) {
        if (pass && check->strikes > 0) check->strikes -= 1;
        if (!pass && ++check->strikes >= kMaximumStrikes) pause_verifier(v, correlation, ratio);
    } else if (pass) {
        v->consecutive_passes += 1;
        if (v->consecutive_passes >= v->required_passes) {
            v->proven = true;
            check->strikes = 0;
        }
    } else {
        v->consecutive_passes = 0;
    }
    v->failed_structurally = correlation < kPassCorrelation && level_ok;
    return pass ? SHADOW_JUDGE_PASS : SHADOW_JUDGE_FAIL;
}

}  // namespace

extern "C" {

void shadow_verifier_init(ShadowVerifier *verifier) {
    if (verifier == nullptr) return;
    memset(verifier, 0, sizeof *verifier);
    verifier->gain = 1.0f;
    verifier->required_passes = 1;
}

ShadowJudgement shadow_verifier_judge(ShadowVerifier *verifier, float canonical_left, float canonical_right,
                                      float candidate_left, float candidate_right) {
    if (verifier == nullptr) return SHADOW_JUDGE_NONE;
    ShadowSelfCheck *check = &verifier->check;
    push_sample(check, canonical_left, canonical_right, candidate_left, candidate_right);
    if (++check->phase < SHADOW_DECIM) return SHADOW_JUDGE_NONE;
    check->phase = 0;
    check->canonical[check->count][kLeft] = check->canonical_envelope[kLeft];
    check->canonical[check->count][kRight] = check->canonical_envelope[kRight];
    check->candidate[check->count][kLeft] = check->candidate_envelope[kLeft];
    check->candidate[check->count][kRight] = check->candidate_envelope[kRight];
    if (++check->count < SHADOW_WINDOW) return SHADOW_JUDGE_NONE;
    return finish_window(verifier);
}

}  // extern "C"

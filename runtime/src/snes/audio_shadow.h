// The audio shadow's verifier: judges a candidate mix against the canonical output. The runtime defines it
// (rt-shadowjudge).
//
// It follows the level envelopes of both signals, keeps one envelope point every SHADOW_DECIM samples and
// compares windows of SHADOW_WINDOW points by lagged correlation and level ratio. After enough passing
// windows the candidate is proven; a proven candidate that fails kMaximumStrikes windows (net of passes) is
// paused with its reason in `reverted` and must prove itself over twice as many windows.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

typedef enum ShadowJudgement : uint32 {
    SHADOW_JUDGE_NONE = 0,  // no verdict yet
    SHADOW_JUDGE_PASS = 1,
    SHADOW_JUDGE_FAIL = 2,
} ShadowJudgement;

constexpr uint32 SHADOW_DECIM = 64;     // samples per window point
constexpr uint32 SHADOW_WINDOW = 1024;  // points per window
constexpr uint32 SHADOW_MAX_LAG = 56;   // largest lag searched, in points
constexpr uint32 kMaximumStrikes = 3;

typedef struct ShadowSelfCheck {
    float canonical_envelope[2];  // left, right
    float candidate_envelope[2];
    float canonical[SHADOW_WINDOW][2];  // the current window's envelope points
    float candidate[SHADOW_WINDOW][2];
    uint32 count;  // points in the current window
    uint32 phase;  // samples since the last point
    uint32 strikes;
} ShadowSelfCheck;

typedef struct ShadowVerifier {
    ShadowSelfCheck check;
    float gain;  // brings the candidate to the canonical level; the caller applies it
    bool calibrated;
    float ratio_history[3];
    uint32 ratio_count;
    bool proven;
    uint32 required_passes;
    uint32 consecutive_passes;
    uint64 pauses;
    char reverted[160];  // the pending revert reason, empty when none; the caller reports and empties it
    float last_correlation;
    float last_ratio;
    bool failed_structurally;  // the last judged window had the level but not the shape
} ShadowVerifier;

// Runtime: zeroes the verifier, gain 1, one required pass. Null accepted.
void shadow_verifier_init(ShadowVerifier *verifier);
// Runtime: takes one sample pair of each signal (full scale 1.0); answers PASS or FAIL when it completes a
// judged window, NONE otherwise (and for a null verifier).
ShadowJudgement shadow_verifier_judge(ShadowVerifier *verifier, float canonical_left, float canonical_right,
                                      float candidate_left, float candidate_right);

}  // extern "C"

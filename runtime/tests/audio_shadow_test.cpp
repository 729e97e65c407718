// The shadow verifier's verdicts on generated signals: what is accepted and how soon, what is refused,
// calibration of a shadow at the wrong level, reverting and the growing requirement after it, silence, and
// the lag search.
#include <stdio.h>
#include <string.h>

#include "shadow_signals.h"

namespace {

using namespace qvtest;

// Built once on first call and handed out by reference, so every test judges against the very same
// samples; the wrong-level and lag candidates are all derived from it.
const Signal &canonical_tone() {
    static const Signal signal = wandering_tone(1, 0.4);
    return signal;
}

// Both init and judge take a null verifier without failing; judge then answers SHADOW_JUDGE_NONE,
// the same value other tests see for windows that give no verdict.
TEST(ShadowVerifier, NullVerifierIsAcceptedAndGivesNoVerdict) {
    shadow_verifier_init(nullptr);
    EXPECT_EQ(shadow_verifier_judge(nullptr, 0.5f, 0.5f, 0.5f, 0.5f), SHADOW_JUDGE_NONE);
}

TEST(ShadowVerifier, InitClearsEverythingWithUnityGainAndOneRequiredPass) {
    auto verifier = std::make_unique<ShadowVerifier>();
    // Filling with a non-zero byte pattern first means the memcmp below catches any byte that init
    // leaves alone, padding included, since memcmp compares the raw bytes of the whole struct.
    memset(verifier.get(), 0x5A, sizeof *verifier);
    shadow_verifier_init(verifier.get());
    ShadowVerifier expected;
    // The expected state is all zero bytes except a unity gain and one required pass; zeroing it
    // with memset rather than a brace initialiser keeps its padding comparable too.
    memset(&expected, 0, sizeof expected);
    expected.gain = 1.0f;
    expected.required_passes = 1;
    EXPECT_EQ(memcmp(verifier.get(), &expected, sizeof expected), 0);
}

// With required_passes at its initial 1, a single passing window proves the shadow; identical
// signals give a correlation and a level ratio of exactly 1, and a second pass leaves the strike
// count at 0.
TEST(ShadowVerifier, MatchingCandidateIsProvenOnItsFirstJudgedWindow) {
    auto verifier = new_verifier();
    EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), canonical_tone()), SHADOW_JUDGE_PASS);
    EXPECT_TRUE(verifier->proven);
    EXPECT_FLOAT_EQ(verifier->last_correlation, 1.0f);
    EXPECT_FLOAT_EQ(verifier->last_ratio, 1.0f);
    EXPECT_FALSE(verifier->failed_structurally);
    EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), canonical_tone()), SHADOW_JUDGE_PASS);
    EXPECT_TRUE(verifier->proven);
    EXPECT_EQ(verifier->check.strikes, 0u);
}

// Each case gets a fresh verifier and two windows, and both must fail. Only the unrelated envelope
// is a structural failure; the two wrong levels fail on the ratio, and ratio_count staying 0 shows
// that levels this far off are not gathered for calibration.
TEST(ShadowVerifier, CandidatesPastTheToleranceAreRefused) {
    struct Case {
        const char *name;
        Signal candidate;
        bool structural;
    };
    const Case cases[] = {
        {"unrelated envelope", wandering_tone(2, 0.4), true},
        {"six times louder", scaled(canonical_tone(), 6.0), false},  // beyond what calibration takes
        {"at 0.15 of the level", scaled(canonical_tone(), 0.15), false},
    };
    for (const Case &c : cases) {
        auto verifier = new_verifier();
        for (int window = 0; window < 2; ++window)
            EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), c.candidate), SHADOW_JUDGE_FAIL)
                << c.name;
        EXPECT_FALSE(verifier->proven) << c.name;
        EXPECT_EQ(verifier->consecutive_passes, 0u) << c.name;
        EXPECT_EQ(verifier->failed_structurally, c.structural) << c.name;
        EXPECT_EQ(verifier->ratio_count, 0u) << c.name;
    }
}

// Half level keeps the shape and stays within the gathering range: three windows give no verdict
// while their ratios are gathered, then the gain becomes 1 / 0.5 = 2 and the fourth window passes
// with its ratio brought back to about 1.
TEST(ShadowVerifier, HalfLevelCandidateIsCalibratedOnceThenPasses) {
    auto verifier = new_verifier();
    const Signal half = scaled(canonical_tone(), 0.5);
    for (int window = 0; window < 3; ++window)
        EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), half), SHADOW_JUDGE_NONE) << window;
    EXPECT_TRUE(verifier->calibrated);
    EXPECT_NEAR(verifier->gain, 2.0f, 0.02f);
    EXPECT_EQ(verifier->ratio_count, 3u);
    EXPECT_FALSE(verifier->proven);

    EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), half), SHADOW_JUDGE_PASS);
    EXPECT_TRUE(verifier->proven);
    EXPECT_NEAR(verifier->last_ratio, 1.0f, 0.02f);

    // Calibration happens once: a candidate that then doubles its level fails instead of being rescaled.
    EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), canonical_tone()), SHADOW_JUDGE_FAIL);
    // The full-level window is judged with gain 2, so its ratio is about 2 and it fails;
    // ratio_count stays 3 because nothing more is gathered once calibrated, and since the shadow
    // is already proven the failure counts as one strike.
    EXPECT_EQ(verifier->ratio_count, 3u);
    EXPECT_EQ(verifier->check.strikes, 1u);
}

// A shadow proven at full level takes one strike from an unrelated envelope, then its candidate
// drops to half level; the three gathering windows give no verdict, and the calibration they end
// in keeps the proof but clears the strike.
TEST(ShadowVerifier, CalibrationAfterProofClearsTheStrikes) {
    auto verifier = new_verifier();
    ASSERT_EQ(judge_window(verifier.get(), canonical_tone(), canonical_tone()), SHADOW_JUDGE_PASS);
    judge_window(verifier.get(), canonical_tone(), wandering_tone(2, 0.4));
    ASSERT_EQ(verifier->check.strikes, 1u);
    const Signal half = scaled(canonical_tone(), 0.5);
    for (int window = 0; window < 3; ++window)
        EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), half), SHADOW_JUDGE_NONE) << window;
    EXPECT_TRUE(verifier->calibrated);
    EXPECT_TRUE(verifier->proven);
    EXPECT_EQ(verifier->check.strikes, 0u);
}

// Ratios alternate between 1 / 0.5 = 2 and 1 / 0.7, about 1.43, which never agree, so six windows
// are gathered without calibrating and the gain stays 1; the seventh window is judged again, half
// level at unity gain fails, and ratio_count stays at 6.
TEST(ShadowVerifier, DisagreeingLevelsAreCollectedSixTimesThenJudged) {
    auto verifier = new_verifier();
    const Signal levels[2] = {scaled(canonical_tone(), 0.5), scaled(canonical_tone(), 0.7)};
    for (int window = 0; window < 6; ++window)
        EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), levels[window % 2]), SHADOW_JUDGE_NONE)
            << window;
    EXPECT_FALSE(verifier->calibrated);
    EXPECT_FLOAT_EQ(verifier->gain, 1.0f);
    EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), levels[0]), SHADOW_JUDGE_FAIL);
    EXPECT_EQ(verifier->ratio_count, 6u);
}

TEST(ShadowVerifier, ProvenShadowRevertsAtThreeStrikesAndMustProveItselfOverMoreWindows) {
    auto verifier = new_verifier();
    const Signal &good = canonical_tone();
    const Signal bad = wandering_tone(2, 0.4);
    ASSERT_EQ(judge_window(verifier.get(), good, good), SHADOW_JUDGE_PASS);
    ASSERT_TRUE(verifier->proven);

    // A pass in between takes a strike away: the fourth failure here is the third strike.
    for (const Signal *candidate : {&bad, &good, &bad, &bad}) judge_window(verifier.get(), good, *candidate);
    // Tracing the four windows, strikes go 1, 0, 1, 2, so the shadow is still proven and one more
    // failure reverts it.
    EXPECT_TRUE(verifier->proven);
    EXPECT_EQ(verifier->check.strikes, 2u);
    int strikes_to_revert = 1;

    // Each round reverts the shadow and proves it again; the required run of passes doubles on
    // each revert, 2, 4, 8, 16, then stays at 16. After the first round a freshly proven shadow
    // starts from zero strikes, so reverting takes the full kMaximumStrikes failures.
    for (uint32 required : {2u, 4u, 8u, 16u, 16u}) {
        for (int strike = 1; strike <= strikes_to_revert; ++strike) {
            EXPECT_TRUE(verifier->proven) << "before strike " << strike;
            EXPECT_EQ(judge_window(verifier.get(), good, bad), SHADOW_JUDGE_FAIL);
        }
        strikes_to_revert = kMaximumStrikes;
        EXPECT_FALSE(verifier->proven);
        EXPECT_EQ(verifier->required_passes, required);
        EXPECT_EQ(verifier->check.strikes, 0u);
        // The revert message is built from the correlation and ratio of the window that caused it,
        // each printed to two decimals.
        char expected[160];
        snprintf(expected, sizeof expected, "shadow/canonical correlation %.2f, level ratio %.2f",
                 verifier->last_correlation, verifier->last_ratio);
        EXPECT_STREQ(verifier->reverted, expected);
        verifier->reverted[0] = 0;  // the shadow reports and empties it

        // Passes short of the requirement keep the shadow unproven; the last pass of the run
        // proves it again and leaves the emptied message empty.
        for (uint32 pass = 1; pass < required; ++pass) {
            EXPECT_EQ(judge_window(verifier.get(), good, good), SHADOW_JUDGE_PASS);
            EXPECT_FALSE(verifier->proven) << "after " << pass << " of " << required;
        }
        EXPECT_EQ(judge_window(verifier.get(), good, good), SHADOW_JUDGE_PASS);
        EXPECT_TRUE(verifier->proven) << required;
        EXPECT_STREQ(verifier->reverted, "");
    }
    // One pause is counted for each of the five reverts.
    EXPECT_EQ(verifier->pauses, 5u);
}

TEST(ShadowVerifier, FailingWindowResetsTheRunOfPassesBeforeProof) {
    auto verifier = new_verifier();
    // Raising the requirement to 2 shows the run must be unbroken: the pass before the failure
    // does not count toward the two after it.
    verifier->required_passes = 2;
    const Signal &good = canonical_tone();
    const Signal bad = wandering_tone(2, 0.4);
    judge_window(verifier.get(), good, good);
    judge_window(verifier.get(), good, bad);
    EXPECT_EQ(verifier->consecutive_passes, 0u);
    judge_window(verifier.get(), good, good);
    EXPECT_FALSE(verifier->proven);
    judge_window(verifier.get(), good, good);
    EXPECT_TRUE(verifier->proven);
}

// A canonical at level 0.002 counts as silence, so whatever the candidate, even a louder unrelated
// tone, no verdict is given; check.count staying 0 shows silent windows are not counted at all.
TEST(ShadowVerifier, SilenceNeverGivesAVerdictAndChangesNothing) {
    auto verifier = new_verifier();
    const Signal quiet = wandering_tone(1, 0.002);
    for (const Signal &candidate : {quiet, wandering_tone(3, 0.5), scaled(quiet, 0.5)})
        EXPECT_EQ(judge_window(verifier.get(), quiet, candidate), SHADOW_JUDGE_NONE);
    EXPECT_FALSE(verifier->proven);
    EXPECT_EQ(verifier->consecutive_passes, 0u);
    EXPECT_EQ(verifier->ratio_count, 0u);
    EXPECT_EQ(verifier->last_correlation, 0.0f);
    EXPECT_EQ(verifier->check.count, 0u);
}

// A canonical envelope with no variation has no shape to compare, and the verifier reports a
// correlation of exactly 1 against any candidate, here one wobbling by 30% around the same level.
TEST(ShadowVerifier, FlatCanonicalEnvelopeCorrelatesWithAnyShape) {
    auto verifier = new_verifier();
    Signal flat(kWindowSamples, Stereo{0.3f, 0.3f}), wobbling(kWindowSamples);
    for (int i = 0; i < kWindowSamples; ++i) {
        const float level = (float)(0.3 * (1 + 0.3 * sin(i * 0.001)));
        wobbling[i] = {level, level};
    }
    judge_window(verifier.get(), flat, flat);  // the envelopes rise from zero during the first window
    EXPECT_EQ(judge_window(verifier.get(), flat, wobbling), SHADOW_JUDGE_PASS);
    EXPECT_EQ(verifier->last_correlation, 1.0f);
}

TEST(ShadowVerifier, LagSearchFindsOnlyALeadingCandidateWithinItsReach) {
    struct Case {
        int lead_points;  // negative: the candidate lags behind
        ShadowJudgement expected;
        float correlation_above;
    };
    // Lags are searched in steps of two points: a lead of 42 is matched exactly. At 56 the candidate's first
    // points, still rising from silence, are part of the comparison.
    for (const Case &c : {Case{42, SHADOW_JUDGE_PASS, 0.999f}, Case{56, SHADOW_JUDGE_PASS, 0.99f},
                          Case{-40, SHADOW_JUDGE_FAIL, -1.0f}, Case{120, SHADOW_JUDGE_FAIL, -1.0f}}) {
        auto verifier = new_verifier();
        // Starting the candidate lead_points times SHADOW_DECIM samples later in its own timeline
        // shifts its decimated envelope by lead_points points; a positive value puts the candidate
        // ahead.
        const Signal candidate = wandering_tone(1, 0.4, kOrigin + c.lead_points * (int64_t)SHADOW_DECIM);
        EXPECT_EQ(judge_window(verifier.get(), canonical_tone(), candidate), c.expected) << c.lead_points;
        EXPECT_GT(verifier->last_correlation, c.correlation_above) << c.lead_points;
        // Every candidate here has the canonical's level, so a failure can only be structural and
        // failed_structurally matches the verdict exactly.
        EXPECT_EQ(verifier->failed_structurally, c.expected == SHADOW_JUDGE_FAIL) << c.lead_points;
    }
}

}  // namespace

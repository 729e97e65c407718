// The cubic shadow inside sample production: its switch (read at creation, tested in children), the mix it
// makes from the S-DSP's hardware voices, when it is heard, and its revert report. The last test runs it
// inside the minimal host's S-DSP, as the emulation core runs it.
#include <math.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <memory>

#include "shadow_signals.h"
#include "snes/dsp.h"
#include "snes/dsp_shadow.h"
#include "stderr_and_child.h"

namespace {

using namespace qvtest;

constexpr char kArmed[] =
    "[audio] S-DSP cubic shadow armed; canonical output remains active until verification passes\n";

struct ShadowDeleter {
    void operator()(DspShadow *shadow) const { dsp_shadow_free(shadow); }
};
using ShadowPtr = std::unique_ptr<DspShadow, ShadowDeleter>;

// An armed shadow made without the switch, so that the parent process never reads it.
ShadowPtr armed_shadow(bool proven) {
    unsetenv("QUORVELIND_AUDIO_SHADOW");
    ShadowPtr shadow(dsp_shadow_create());
    shadow->enabled = 1;
    shadow->verifier.proven = proven;
    return shadow;
}

// A DSP record with full master volume halved to 64/128 and every voice silent (zero gain).
std::unique_ptr<Dsp> quiet_dsp() {
    auto dsp = std::make_unique<Dsp>();
    dsp->masterVolumeL = dsp->masterVolumeR = 64;
    for (int v = 0; v < DSP_HARDWARE_VOICES; ++v)
        for (int k = 0; k < 19; ++k) dsp->channel[v].decodeBuffer[k] = (int16)(1024 * k - 9000);
    return dsp;
}

struct Heard {
    int left = 7777, right = 7777;
};

Heard process(DspShadow *shadow, Dsp *dsp, int canonical_left = 11, int canonical_right = -11) {
    Heard heard;
    dsp_shadow_process(shadow, dsp, canonical_left, canonical_right, &heard.left, &heard.right);
    return heard;
}

// Catmull-Rom in its usual weighted form, independent of the factored form the shadow evaluates.
double catmull_rom(double p0, double p1, double p2, double p3, double t) {
    const double t2 = t * t, t3 = t2 * t;
    return ((-t3 + 2 * t2 - t) * p0 + (3 * t3 - 5 * t2 + 2) * p1 + (-3 * t3 + 4 * t2 + t) * p2 +
            (t3 - t2) * p3) /
           2;
}

TEST(DspShadowMix, InterpolatesEachVoiceAtItsPitchCounter) {
    struct Case {
        uint16 pitch_counter;
        int p0, p1, p2, p3;  // indices into decodeBuffer
    };
    const Case cases[] = {
        {0x5000, 7, 8, 9, 10},     // on a sample
        {0x5800, 7, 8, 9, 10},     // half way to the next
        {0x0400, 3, 3, 4, 5},      // first sample of the block: its own left neighbour
        {0xE400, 16, 17, 18, 18},  // the right neighbours stop at the block's last sample
        {0xFC00, 17, 18, 18, 18},
    };
    for (const Case &c : cases) {
        auto shadow = armed_shadow(true);
        auto dsp = quiet_dsp();
        DspChannel &voice = dsp->channel[3];
        voice.pitchCounter = c.pitch_counter;
        voice.gain = 1024;  // half
        voice.volumeL = 64;
        voice.volumeR = -32;
        const int16 *b = voice.decodeBuffer;
        const double sample =
            catmull_rom(b[c.p0], b[c.p1], b[c.p2], b[c.p3], (c.pitch_counter & 0xFFF) / 4096.0) * 0.5 * 0.5;
        const Heard heard = process(shadow.get(), dsp.get());
        EXPECT_EQ(heard.left, (int)trunc(sample)) << std::hex << c.pitch_counter;
        EXPECT_EQ(heard.right, (int)trunc(-sample / 2)) << std::hex << c.pitch_counter;
    }
}

TEST(DspShadowMix, SumsVoicesWithNoiseVolumesAndGains) {
    auto shadow = armed_shadow(true);
    auto dsp = quiet_dsp();
    dsp->noiseSample = -6000;
    dsp->masterVolumeR = -128;
    DspChannel &tone = dsp->channel[0];
    tone.pitchCounter = 0x2000;  // on decodeBuffer[5] = -3880
    tone.gain = 0x400;
    tone.volumeL = tone.volumeR = 64;
    DspChannel &noise = dsp->channel[7];
    noise.useNoise = true;
    noise.gain = 0x200;
    noise.volumeL = 32;
    noise.volumeR = -64;
    DspChannel &extended = dsp->channel[DSP_HARDWARE_VOICES];  // not a hardware voice: never mixed
    extended.gain = 0x7FF;
    extended.volumeL = extended.volumeR = 127;
    shadow->verifier.gain = 2.0f;
    // left: 2 * 0.5 * (-3880 * 0.5 + -6000 * 0.25 * 0.5); right: 2 * -1 * (-3880 * 0.5 + -6000 * 0.25 * -1)
    const Heard heard = process(shadow.get(), dsp.get());
    EXPECT_EQ(heard.left, -2690);
    EXPECT_EQ(heard.right, 880);
}

TEST(DspShadowMix, ClampsToSixteenBitsAndTruncatesTowardZero) {
    // Four voices, each at half gain, at half master volume: the candidate is the verifier's gain times the
    // sample, on the left, and its negative on the right.
    struct Case {
        int16 sample;
        float gain;
        int expected_left, expected_right;
    };
    for (const Case &c : {Case{30000, 4.0f, 32767, -32768}, Case{3, 0.5f, 1, -1}, Case{-3, 0.5f, -1, 1}}) {
        auto shadow = armed_shadow(true);
        auto dsp = quiet_dsp();
        for (int v = 0; v < 4; ++v) {
            DspChannel &voice = dsp->channel[v];
            voice.decodeBuffer[3] = c.sample;
            voice.gain = 0x400;
            voice.volumeL = 64;
            voice.volumeR = -64;
        }
        shadow->verifier.gain = c.gain;
        const Heard heard = process(shadow.get(), dsp.get());
        EXPECT_EQ(heard.left, c.expected_left) << c.sample;
        EXPECT_EQ(heard.right, c.expected_right) << c.sample;
    }
}

TEST(DspShadow, CanonicalSamplesAreHeardUntilProven) {
    auto dsp = quiet_dsp();
    dsp->channel[0].gain = 0x7FF;
    dsp->channel[0].volumeL = dsp->channel[0].volumeR = 100;
    auto unproven = armed_shadow(false);
    const Heard heard = process(unproven.get(), dsp.get(), 1234, -4321);
    EXPECT_EQ(heard.left, 1234);
    EXPECT_EQ(heard.right, -4321);
    EXPECT_EQ(unproven->verifier.check.phase, 1u);  // judged all the same

    auto disarmed = armed_shadow(true);
    disarmed->enabled = 0;
    EXPECT_EQ(process(disarmed.get(), dsp.get(), 5, 6).left, 5);
    EXPECT_EQ(disarmed->verifier.check.phase, 0u);

    auto proven = armed_shadow(true);
    EXPECT_EQ(process(nullptr, dsp.get(), 5, 6).right, 6);
    EXPECT_EQ(process(proven.get(), nullptr, 5, 6).left, 5);
    int right = 99;
    dsp_shadow_process(proven.get(), dsp.get(), 5, 6, nullptr, &right);
    EXPECT_EQ(right, 99);
    EXPECT_EQ(proven->verifier.check.phase, 0u);
}

TEST(DspShadow, MutedOrResettingDspSilencesTheShadowToo) {
    for (int flag = 0; flag < 2; ++flag) {
        auto shadow = armed_shadow(true);
        auto dsp = quiet_dsp();
        dsp->channel[2].gain = 0x7FF;
        dsp->channel[2].pitchCounter = 0x8000;
        dsp->channel[2].volumeL = dsp->channel[2].volumeR = 127;
        ASSERT_NE(process(shadow.get(), dsp.get(), 0, 0).left, 0);
        (flag == 0 ? dsp->mute : dsp->reset) = true;
        const Heard heard = process(shadow.get(), dsp.get(), 0, 0);
        EXPECT_EQ(heard.left, 0) << flag;
        EXPECT_EQ(heard.right, 0) << flag;
    }
}

TEST(DspShadow, RevertReportsOnceAndHandsBackTheCanonicalOutput) {
    auto shadow = armed_shadow(true);
    auto dsp = quiet_dsp();
    DspChannel &steady = dsp->channel[0];  // a constant level: its envelope has no shape to correlate
    steady.decodeBuffer[3] = 8000;
    steady.gain = 0x400;
    steady.volumeL = steady.volumeR = 64;
    const Signal canonical = wandering_tone(5, 0.1);
    Heard last;
    const std::string err = capture_stderr([&] {
        for (int window = 0; window < (int)kMaximumStrikes; ++window)
            for (const Stereo &s : canonical)
                last = process(shadow.get(), dsp.get(), (int)(s.left * 32768), (int)(s.right * 32768));
    });
    EXPECT_FALSE(shadow->verifier.proven);
    EXPECT_EQ(shadow->verifier.pauses, 1u);
    EXPECT_STREQ(shadow->verifier.reverted, "");
    char expected[256];
    snprintf(expected, sizeof expected,
             "[audio] S-DSP cubic shadow reverted: shadow/canonical correlation %.2f, level ratio %.2f\n",
             shadow->verifier.last_correlation, shadow->verifier.last_ratio);
    EXPECT_EQ(err, expected);
    EXPECT_EQ(last.left, (int)(canonical.back().left * 32768));
}

TEST(DspShadowSwitch, ArmsForAnyValueButZero) {
    struct Case {
        const char *value;  // null: unset
        bool armed;
    };
    for (const Case &c : {Case{nullptr, false}, Case{"0", false}, Case{"00", true}, Case{"", true},
                          Case{"1", true}, Case{"off", true}}) {
        ChildOutcome outcome = run_in_child([&] {
            if (c.value == nullptr)
                unsetenv("QUORVELIND_AUDIO_SHADOW");
            else
                setenv("QUORVELIND_AUDIO_SHADOW", c.value, 1);
            DspShadow *shadow = dsp_shadow_create();
            if (shadow == nullptr) return 1;
            const bool armed = shadow->enabled == 1;
            const bool fresh = shadow->verifier.gain == 1.0f && shadow->verifier.required_passes == 1;
            dsp_shadow_free(shadow);
            return armed == c.armed && fresh ? 0 : 2;
        });
        const char *name = c.value ? c.value : "(unset)";
        EXPECT_EQ(outcome.status, 0) << name;
        EXPECT_EQ(outcome.err, c.armed ? kArmed : "") << name;
    }
    dsp_shadow_free(nullptr);
}

// Fills audio RAM with one sample at 0x1000 (the stand-in's 4-bit format, high nibble first) whose
// amplitude wanders, and sets voice 0 to play it at half speed, so that every other frame falls between
// two samples, where cubic interpolation and the stand-in's nearest sample differ.
void start_voice(Dsp *dsp, uint8 *ram) {
    ram[0x0200] = 0x00;
    ram[0x0201] = 0x10;
    for (int j = 0x1000; j < 0x10000; ++j) {
        const double level = 0.3 + 0.7 * unit_random(9, j / 256);
        uint8 byte = 0;
        for (int half = 0; half < 2; ++half) {
            const long nibble = lround(7 * level * sin((2 * j + half) * 0.7));
            byte = (uint8)(byte << 4 | (nibble & 0xF));
        }
        ram[j] = byte;
    }
    const uint8 writes[][2] = {{0x6C, 0x00}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x00, 0x60},
                               {0x01, 0x60}, {0x02, 0x00}, {0x03, 0x08}, {0x04, 0x00},
                               {0x07, 0x7F}, {0x5D, 0x02}, {0x4C, 0x01}};
    for (const auto &w : writes) dsp_write(dsp, w[0], w[1]);
}

TEST(DspShadowInTheSDsp, IsHeardFromTheFirstJudgedWindowOn) {
    ChildOutcome outcome = run_in_child([] {
        static uint8 ram_plain[0x10000], ram_shadowed[0x10000];
        unsetenv("QUORVELIND_AUDIO_SHADOW");
        Dsp *plain = dsp_init(ram_plain);
        setenv("QUORVELIND_AUDIO_SHADOW", "1", 1);
        Dsp *shadowed = dsp_init(ram_shadowed);
        if (plain == nullptr || shadowed == nullptr || shadowed->shadow == nullptr) return 1;
        start_voice(plain, ram_plain);
        start_voice(shadowed, ram_shadowed);
        int differing = 0;
        for (int frame = 0; frame < kWindowSamples + 1024; ++frame) {
            dsp_clockMany(plain, 32);
            dsp_clockMany(shadowed, 32);
            const int16 *a = plain->output[frame % DSP_OUTPUT_FRAMES];
            const int16 *b = shadowed->output[frame % DSP_OUTPUT_FRAMES];
            const bool same = a[0] == b[0] && a[1] == b[1];
            if (frame < kWindowSamples - 1 && !same) return 2;  // the canonical output until the verdict
            if (frame >= kWindowSamples - 1) differing += !same;
            if (abs(a[0] - b[0]) > 16384) return 3;  // both play the same sound
        }
        if (!shadowed->shadow->verifier.proven) return 4;
        dsp_free(plain);
        dsp_free(shadowed);
        return differing > 256 ? 0 : 5;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, kArmed);
}

}  // namespace

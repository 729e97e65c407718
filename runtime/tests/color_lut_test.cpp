// The colour lookup as the host's video output uses it: choosing a model by call or by QUORVELIND_SCREEN
// (tested in children, since the environment and the table are process-wide), and mapping pictures with
// and without a model.
#include <stdlib.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "color_lut_support.h"
#include "stderr_and_child.h"

namespace {

using namespace qvtest;

// Pairs each model with the name used in failure messages.
struct PanelCase {
    const char *name;
    SnesColorModel model;
};
constexpr PanelCase kPanels[] = {{"crt", kSnesColorModelCrt}, {"trinitron", kSnesColorModelTrinitron}};

// Console colours 0 and 0x7FFF must give exact black and white under both panels; the table is
// indexed by console colour as pixel_of_color lays it out.
TEST(ColorLut, BothPanelsKeepBlackAndTheSharedD65White) {
    for (const PanelCase &panel : kPanels) {
        ASSERT_EQ(snes_color_lut_configure(panel.model), 1) << panel.name;
        EXPECT_EQ(snes_color_lut_active(), 1) << panel.name;
        const std::vector<uint32> table = mapped_table();
        EXPECT_EQ(table[0x0000], 0x000000u) << panel.name;
        EXPECT_EQ(table[0x7FFF], 0xFFFFFFu) << panel.name;
    }
}

// 0x001F is full red alone: red stays at least 0xF8, green picks up a small amount below 0x40, and
// blue clips to exactly 0.
TEST(ColorLut, CrtRedGainsGreenAndClipsItsNegativeBlue) {
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelCrt), 1);
    const uint32 red = mapped_table()[0x001F];
    EXPECT_GE(red >> 16, 0xF8u);
    EXPECT_GT((red >> 8) & 0xFF, 0u);
    EXPECT_LT((red >> 8) & 0xFF, 0x40u);
    EXPECT_EQ(red & 0xFF, 0u);
}

TEST(ColorLut, PanelsGiveDifferentTables) {
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelCrt), 1);
    const std::vector<uint32> crt = mapped_table();
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelTrinitron), 1);
    // The tables must differ somewhere, so switching model really changes the mapping.
    EXPECT_NE(mapped_table(), crt);
}

TEST(ColorLut, ActiveModelKeepsAlphaAndIgnoresTheLowThreeBitsOfEachChannel) {
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelTrinitron), 1);
    const std::vector<uint32> table = mapped_table();
    std::vector<uint32> source(4097), mapped(4097);  // odd: the last pixel is mapped alone
    uint32 x = 0x2468ACE1u;
    // A fixed-seed linear congruential sequence gives repeatable pixels with arbitrary alpha and
    // low bits.
    for (uint32 &p : source) p = x = x * 1664525u + 1013904223u;
    snes_color_lut_map(source.data(), mapped.data(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const uint32 p = source[i];
        // The console colour comes from the top five bits of each channel. For example, pixel
        // 0x12F80000 has only red bits 19-23 set, giving colour 31, so it must map to 0x12000000 |
        // table[31].
        const uint32 color = ((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10;
        ASSERT_EQ(mapped[i], (p & 0xFF000000u) | table[color]) << std::hex << p;
    }
}

TEST(ColorLut, InPlaceMappingMatchesMappingIntoAnotherBuffer) {
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelCrt), 1);
    std::vector<uint32> pixels(1000), mapped(1000);
    // Colours step by 31 through the range, alpha takes the low byte of i, and i & 0x070707 sets
    // low channel bits that the mapping must ignore.
    for (uint32 i = 0; i < pixels.size(); ++i) pixels[i] = pixel_of_color(i * 31u, i & 0xFF) | (i & 0x070707);
    snes_color_lut_map(pixels.data(), mapped.data(), pixels.size());
    // Mapping in place must give the same pixels as mapping into a separate buffer.
    snes_color_lut_map(pixels.data(), pixels.data(), pixels.size());
    EXPECT_EQ(pixels, mapped);
}

TEST(ColorLut, WithoutAModelPixelsPassUnchanged) {
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelCrt), 1);
    // Choosing raw answers 0 and switches off the model that was active.
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelRaw), 0);
    EXPECT_EQ(snes_color_lut_active(), 0);
    std::vector<uint32> original(64);
    for (uint32 i = 0; i < original.size(); ++i) original[i] = 0x01020304u * (i + 1) ^ 0x80FF00FFu;

    std::vector<uint32> pixels = original;
    snes_color_lut_map(pixels.data(), pixels.data(), pixels.size());
    EXPECT_EQ(pixels, original);

    // The destination starts filled with 0xDEADBEEF, so any pixel left unwritten would show.
    std::vector<uint32> copy(64, 0xDEADBEEFu);
    snes_color_lut_map(original.data(), copy.data(), original.size());
    EXPECT_EQ(copy, original);

    // Overlapping buffers copy as if through a temporary.
    snes_color_lut_map(pixels.data(), pixels.data() + 5, 59);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 59, pixels.begin() + 5));
    pixels = original;
    // The opposite overlap, with the source ahead of the destination, must also come out as the
    // original pixels.
    snes_color_lut_map(pixels.data() + 5, pixels.data(), 59);
    EXPECT_TRUE(std::equal(original.begin() + 5, original.end(), pixels.begin()));
}

// A null source or destination is ignored with and without a model, and the other buffer keeps its
// contents.
TEST(ColorLut, NullBuffersAreLeftAlone) {
    for (SnesColorModel model : {kSnesColorModelRaw, kSnesColorModelCrt}) {
        snes_color_lut_configure(model);
        std::vector<uint32> pixels(8, 0x12345678u);
        snes_color_lut_map(nullptr, pixels.data(), pixels.size());
        snes_color_lut_map(pixels.data(), nullptr, pixels.size());
        EXPECT_EQ(pixels, std::vector<uint32>(8, 0x12345678u));
    }
}

TEST(ColorLut, UnknownModelSwitchesAnActiveMappingOff) {
    ASSERT_EQ(snes_color_lut_configure(kSnesColorModelTrinitron), 1);
    // 3 is outside the named models; configuring it answers 0 and leaves no mapping, so the pixel
    // passes through unchanged.
    EXPECT_EQ(snes_color_lut_configure(static_cast<SnesColorModel>(3)), 0);
    EXPECT_EQ(snes_color_lut_active(), 0);
    uint32 pixel = 0xFF00F800u;
    snes_color_lut_map(&pixel, &pixel, 1);
    EXPECT_EQ(pixel, 0xFF00F800u);
}

// In a child: sets or clears QUORVELIND_SCREEN, runs setup and checks its answer, the active flag and that
// the table in force is the configured model's own.
int setup_in_child(const char *value, int expected, SnesColorModel same_as) {
    // Return codes: 1 for a wrong setup answer, 2 for a wrong active flag, and 3 for a table that
    // differs from the one configure gives the expected model.
    if (value == nullptr)
        unsetenv("QUORVELIND_SCREEN");
    else
        setenv("QUORVELIND_SCREEN", value, 1);
    if (snes_color_lut_setup() != expected) return 1;
    if (snes_color_lut_active() != expected) return 2;
    if (!expected) return 0;
    const std::vector<uint32> table = mapped_table();
    // Reconfiguring with the expected model and comparing tables shows that setup chose that
    // model, not merely some model.
    snes_color_lut_configure(same_as);
    return mapped_table() == table ? 0 : 3;
}

// Only the exact lower-case names crt and trinitron select a model. Unset, empty, raw, other
// letter case, a trailing space or another name all give 0.
TEST(ColorLutScreenSwitch, ChoosesTheModelByItsExactName) {
    struct Case {
        const char *value;
        int expected;
        SnesColorModel model;
    };
    const Case cases[] = {
        {"crt", 1, kSnesColorModelCrt},       {"trinitron", 1, kSnesColorModelTrinitron},
        {nullptr, 0, kSnesColorModelRaw},     {"", 0, kSnesColorModelRaw},
        {"raw", 0, kSnesColorModelRaw},       {"CRT", 0, kSnesColorModelRaw},
        {"Trinitron", 0, kSnesColorModelRaw}, {"crt ", 0, kSnesColorModelRaw},
        {"smpte-c", 0, kSnesColorModelRaw},
    };
    for (const Case &c : cases) {
        ChildOutcome outcome = run_in_child([&] {
            // A model already in force must be switched off by a setup that chooses none.
            snes_color_lut_configure(kSnesColorModelCrt);
            return setup_in_child(c.value, c.expected, c.model);
        });
        EXPECT_TRUE(outcome.exited && outcome.status == 0)
            << (c.value ? c.value : "(unset)") << ": " << outcome.status;
        // The child must leave nothing on standard error for any value, accepted or not.
        EXPECT_EQ(outcome.err, "");
    }
}

// One child runs three setups in turn. Offsets of 10 and 20 tell which step failed, so status 13
// means the crt step's table did not match.
TEST(ColorLutScreenSwitch, IsReadAgainAtEverySetup) {
    ChildOutcome outcome = run_in_child([] {
        if (int status = setup_in_child("trinitron", 1, kSnesColorModelTrinitron)) return status;
        if (int status = setup_in_child("crt", 1, kSnesColorModelCrt)) return 10 + status;
        if (int status = setup_in_child("off", 0, kSnesColorModelRaw)) return 20 + status;
        return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
}

}  // namespace

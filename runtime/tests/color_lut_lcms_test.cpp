// Every entry of both colour tables against an independent colour-management computation: Little CMS 2 is
// given each panel's primaries, white point and 2.2 gamma as a source profile and sRGB (its primaries, D65
// white and piecewise curve) as the destination, and converts all 32,768 console colours.
#include <lcms2.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "color_lut_support.h"

namespace {

using namespace qvtest;

struct Panel {
    const char *name;
    SnesColorModel model;
    cmsCIExyYTRIPLE primaries;
    cmsCIExyY white;
};

constexpr cmsCIExyY kD65 = {0.3127, 0.329, 1.0};
const Panel kPanels[] = {
    {"SMPTE-C", kSnesColorModelCrt, {{0.63, 0.34, 1.0}, {0.31, 0.595, 1.0}, {0.155, 0.07, 1.0}}, kD65},
    {"Trinitron",
     kSnesColorModelTrinitron,
     {{0.621, 0.34, 1.0}, {0.281, 0.606, 1.0}, {0.152, 0.067, 1.0}},
     kD65},
};

cmsHPROFILE rgb_profile(const cmsCIExyY &white, const cmsCIExyYTRIPLE &primaries, cmsToneCurve *curve) {
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile == nullptr) abort();
    return profile;
}

cmsHPROFILE srgb_profile() {
    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    return rgb_profile(kD65, primaries, cmsBuildParametricToneCurve(nullptr, 4, curve));
}

// Entry i as Little CMS converts console colour i: each channel's drive level is its 5-bit value / 31.
std::vector<uint32> reference_table(const Panel &panel) {
    cmsHPROFILE source = rgb_profile(panel.white, panel.primaries, cmsBuildGamma(nullptr, 2.2));
    cmsHPROFILE destination = srgb_profile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_DBL, destination, TYPE_RGB_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    if (transform == nullptr) abort();
    std::vector<double> drive(3 * kColorCount);
    for (int color = 0; color < kColorCount; ++color)
        for (int channel = 0; channel < 3; ++channel)
            drive[3 * color + channel] = ((color >> (5 * channel)) & 31) / 31.0;
    std::vector<uint8> rgb(3 * kColorCount);
    cmsDoTransform(transform, drive.data(), rgb.data(), kColorCount);
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(destination);
    std::vector<uint32> table(kColorCount);
    for (int color = 0; color < kColorCount; ++color)
        table[color] = (uint32)rgb[3 * color] << 16 | (uint32)rgb[3 * color + 1] << 8 | rgb[3 * color + 2];
    return table;
}

TEST(ColorLutAgainstLittleCms, EveryEntryWithinOnePerChannel) {
    for (const Panel &panel : kPanels) {
        const std::vector<uint32> reference = reference_table(panel);
        ASSERT_EQ(snes_color_lut_configure(panel.model), 1);
        const std::vector<uint32> table = mapped_table();
        int worst = 0, mismatches = 0, off_by_one = 0;
        for (int color = 0; color < kColorCount; ++color) {
            for (int shift : {16, 8, 0}) {
                const int difference =
                    abs((int)((table[color] >> shift) & 0xFF) - (int)((reference[color] >> shift) & 0xFF));
                worst = std::max(worst, difference);
                off_by_one += difference == 1;
                if (difference > 1 && mismatches++ < 5)
                    ADD_FAILURE() << panel.name << " colour 0x" << std::hex << color << ": 0x" << table[color]
                                  << ", Little CMS 0x" << reference[color];
            }
        }
        EXPECT_LE(worst, 1) << panel.name << ": " << mismatches << " channels differ by more than one";
        // The two differ only where rounding falls the other way (about one channel in a thousand); a
        // rounding or encoding fault small enough to stay within one shows as thousands of such channels.
        EXPECT_LE(off_by_one, 3 * kColorCount / 256) << panel.name;
    }
}

}  // namespace

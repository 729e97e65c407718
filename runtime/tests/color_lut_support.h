// The colour table as a caller sees it: every console colour placed in the top five bits of each channel
// of an ARGB pixel and mapped through snes_color_lut_map.
#ifndef QUORVELIND_TESTS_COLOR_LUT_SUPPORT_H
#define QUORVELIND_TESTS_COLOR_LUT_SUPPORT_H

#include <vector>

#include "snes/color_lut.h"

namespace qvtest {

constexpr int kColorCount = 32768;

// The ARGB pixel whose channels carry console colour `color` (red in bits 0-4, green 5-9, blue 10-14).
inline uint32 pixel_of_color(uint32 color, uint32 alpha = 0) {
    return alpha << 24 | (color & 31) << 19 | ((color >> 5) & 31) << 11 | ((color >> 10) & 31) << 3;
}

// Entry i is what the mapping gives console colour i, without alpha.
inline std::vector<uint32> mapped_table() {
    std::vector<uint32> pixels(kColorCount);
    for (uint32 color = 0; color < kColorCount; ++color) pixels[color] = pixel_of_color(color);
    snes_color_lut_map(pixels.data(), pixels.data(), pixels.size());
    return pixels;
}

}  // namespace qvtest

#endif

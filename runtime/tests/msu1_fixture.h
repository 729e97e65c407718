// A configured MSU-1 over a temporary folder with the base "<folder>/game", and the register steps a game
// takes: load a track, set the control bits, read the status; and one mixer call over a buffer of frames.
#ifndef QUORVELIND_TESTS_MSU1_FIXTURE_H
#define QUORVELIND_TESTS_MSU1_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minihost.h"
#include "msu1_files.h"
#include "snes/msu1.h"

namespace qvtest {

constexpr uint8 kRevision = 0x01;
constexpr uint8 kError = 0x08;
constexpr uint8 kPlaying = 0x10;
constexpr uint8 kRepeat = 0x20;
constexpr uint8 kPlay = 0x01;        // control bit 0
constexpr uint8 kPlayRepeat = 0x03;  // control bits 0 and 1

class Msu1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        ASSERT_TRUE(msu1_configure_base(base.c_str()));
    }
    void TearDown() override { msu1_shutdown(); }

    std::string track(unsigned number) const { return base + "-" + std::to_string(number) + ".pcm"; }
    static uint8 status() { return msu1_read(0x2000); }
    static void load(uint16 number) {
        msu1_write(0x2004, (uint8)number);
        msu1_write(0x2005, (uint8)(number >> 8));
    }
    static void control(uint8 bits) { msu1_write(0x2007, bits); }
    static void volume(uint8 value) { msu1_write(0x2006, value); }
    static void seek(uint32 offset) {
        for (uint16 i = 0; i < 4; ++i) msu1_write((uint16)(0x2000 + i), (uint8)(offset >> (8 * i)));
    }

    // Mixes into a copy of `out` and returns it.
    static std::vector<Frame> mix(std::vector<Frame> out, int rate) {
        std::vector<int16> samples;
        for (const Frame &f : out) samples.insert(samples.end(), {f.left, f.right});
        msu1_mix(samples.data(), (int)out.size(), rate);
        for (size_t i = 0; i < out.size(); ++i) out[i] = {samples[2 * i], samples[2 * i + 1]};
        return out;
    }

    TempDir dir;
    std::string base = dir / "game";
};

}  // namespace qvtest

#endif

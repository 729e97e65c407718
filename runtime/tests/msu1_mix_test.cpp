// The MSU-1 mixer over real track files: sox-rendered tracks for the rate handling and the continuation
// between buffers, hand-made ones for exact interpolation, volume, saturation, looping and the end of a
// track.
#include <gtest/gtest.h>

#include "msu1_fixture.h"

namespace {

using namespace qvtest;

// Builds the expected output of a track mixed into a buffer prefilled with {by, -by}: the left
// channel gains `by` and the right channel loses it, as the mixer adds to what the buffer already
// holds.
std::vector<Frame> offset(const std::vector<Frame> &frames, int16 by) {
    std::vector<Frame> out;
    for (const Frame &f : frames) out.push_back({(int16)(f.left + by), (int16)(f.right - by)});
    return out;
}

// At 44100 Hz each output frame takes exactly one track frame, so 2000 track frames fill the first
// 2000 of 2100 buffer frames. The last 100 keep their prefill, and the status drops kPlaying once
// the end is reached without repeat.
TEST_F(Msu1Test, TrackAtItsOwnRateIsAddedFrameForFrameAndStopsMidBuffer) {
    const std::vector<Frame> frames = sox_track(dir / "tone.raw", 2000, 0.9);
    ASSERT_EQ(frames.size(), 2000u);
    // The raw tone gets a loop-frame header of 0 in front of it, and the header's bytes are not
    // played as frames.
    write_bytes(track(1), concat(track_header(0), read_bytes(dir / "tone.raw")));
    load(1);
    control(kPlay);
    // The prefill is nonzero so that adding can be told apart from overwriting.
    const std::vector<Frame> out = mix(std::vector<Frame>(2100, Frame{7, -7}), 44100);
    EXPECT_EQ(std::vector<Frame>(out.begin(), out.begin() + 2000), offset(frames, 7));
    EXPECT_EQ(std::vector<Frame>(out.begin() + 2000, out.end()), std::vector<Frame>(100, Frame{7, -7}))
        << "the rest of the buffer is left as it was";
    EXPECT_EQ(status(), kRevision);
}

// At 22050 Hz output frame i lands on track position 2i. The 1000 frames last 500 output frames,
// and frames 500 to 599 stay zero.
TEST_F(Msu1Test, HalfTheTrackRateSkipsEveryOtherFrame) {
    const std::vector<Frame> frames = sox_track(track(1), 1000, 0.5);
    load(1);
    control(kPlay);
    const std::vector<Frame> out = mix(std::vector<Frame>(600), 22050);
    for (size_t i = 0; i < 500; ++i) ASSERT_EQ(out[i], frames[2 * i]) << i;
    EXPECT_EQ(std::vector<Frame>(out.begin() + 500, out.end()), std::vector<Frame>(100));
}

// At 48000 Hz the step is 44100/48000 of a track frame, so the fractional position must carry over
// between calls. The pieces 1+7+64+333+1000+1+1894 add up to 3300, the size of the whole-buffer
// mix, and about 3265 frames of track fit inside it.
TEST_F(Msu1Test, ConsecutiveBuffersContinueWhereTheLastOneStopped) {
    sox_track(track(1), 3000, 0.7);
    load(1);
    control(kPlay);
    const std::vector<Frame> whole = mix(std::vector<Frame>(3300), 48000);
    // Loading the track again starts it over from frame 0, so both runs begin at the same place.
    load(1);
    control(kPlay);
    std::vector<Frame> pieces;
    for (size_t size : {1, 7, 64, 333, 1000, 1, 1894}) {
        const std::vector<Frame> part = mix(std::vector<Frame>(size), 48000);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(pieces, whole);
    // Guards against both runs matching only because neither played anything.
    EXPECT_NE(whole[1000], Frame{}) << "the track was heard";
}

// The difference to the next frame is scaled and truncated toward zero before being added. Halfway
// from 1001 to 2 gives 1001 + trunc(-499.5) = 502, plus 5 is 507. Position 2.5 has no frame after
// it and gives frame 2 unchanged (7). After position 3 the track has ended and the prefill {5, -5}
// is left alone.
TEST_F(Msu1Test, InterpolationTruncatesTowardZeroBetweenFrames) {
    write_bytes(track(1), frame_bytes({{0, 0}, {1001, -1001}, {2, -2}}));
    load(1);
    control(kPlay);
    // 88.2 kHz: two output frames per track frame, the second halfway to the next frame.
    EXPECT_EQ(mix(std::vector<Frame>(8, Frame{5, -5}), 88200),
              (std::vector<Frame>{
                  {5, -5}, {505, -505}, {1006, -1006}, {507, -507}, {7, -7}, {7, -7}, {5, -5}, {5, -5}}));
}

TEST_F(Msu1Test, VolumeScalesWithIntegerDivisionTowardZeroAndTheSumSaturates) {
    struct Case {
        Frame track;
        uint8 volume;
        Frame before;
        Frame after;
    };
    // A sample is scaled as track * volume / 255, truncated: 1000*128/255 = 501 and 1000*1/255 =
    // 3. The sum with the buffer clamps to int16, so 30000 + 32767 gives 32767 and -1 + -32768
    // gives -32768. Opposite extremes, as in 32767 + -32768, give -1 with no clamp.
    const Case cases[] = {
        {{1000, -1000}, 255, {0, 0}, {1000, -1000}},
        {{1000, -1000}, 0, {3, 3}, {3, 3}},
        {{1000, -1000}, 128, {0, 0}, {501, -501}},
        {{1000, -1000}, 1, {0, 0}, {3, -3}},
        {{32767, -32768}, 255, {30000, -30000}, {32767, -32768}},
        {{-32768, 32767}, 255, {-1, 1}, {-32768, 32767}},
        {{-32768, 32767}, 255, {32767, -32768}, {-1, -1}},
    };
    // Each case loads its one-frame track fresh and sets the volume before play starts.
    for (const Case &c : cases) {
        write_bytes(track(1), frame_bytes({c.track}));
        load(1);
        volume(c.volume);
        control(kPlay);
        EXPECT_EQ(mix({c.before}, 44100)[0], c.after) << c.track.left << " at volume " << (int)c.volume;
    }
}

TEST_F(Msu1Test, RepeatingTrackGoesBackToItsLoopFrame) {
    const std::vector<Frame> abc = {{1, -1}, {2, -2}, {3, -3}};
    const Frame a = abc[0], b = abc[1], c = abc[2];
    struct Case {
        std::vector<uint8> file;
        std::vector<Frame> heard;
        uint8 status_after;
    };
    // With header loop frame 1 the track goes a b c, then back to b. Without a header it loops to
    // frame 0. A loop frame of 5 lies past the 3 frames, so the rest stays zero, kPlaying clears
    // and kRepeat stays set.
    const Case cases[] = {
        {concat(track_header(1), frame_bytes(abc)), {a, b, c, b, c, b, c, b}, kRepeat | kPlaying},
        {frame_bytes(abc), {a, b, c, a, b, c, a, b}, kRepeat | kPlaying},
        // A trailing partial frame is skipped on the way back.
        {concat(frame_bytes(abc), {9, 9}), {a, b, c, a, b, c, a, b}, kRepeat | kPlaying},
        // A loop frame past the end leaves nothing to go back to: the track ends.
        {concat(track_header(5), frame_bytes(abc)), {a, b, c, {}, {}, {}, {}, {}}, kRepeat},
    };
    for (const Case &each : cases) {
        write_bytes(track(1), each.file);
        load(1);
        control(kPlayRepeat);
        EXPECT_EQ(mix(std::vector<Frame>(8), 44100), each.heard);
        EXPECT_EQ(status(), each.status_after | kRevision);
    }
}

// With nothing to mix a track must still end, or a game that waits for the end of the track hangs.
TEST_F(Msu1Test, TrackWithoutAWholeFrameEndsAtOnce) {
    // Four files hold no whole frame: an empty file, a header alone, three bytes, and a header
    // followed by three bytes.
    const std::vector<uint8> cases[] = {{}, track_header(0), {1, 2, 3}, concat(track_header(0), {1, 2, 3})};
    for (const std::vector<uint8> &file : cases) {
        for (uint8 bits : {kPlay, kPlayRepeat}) {
            write_bytes(track(1), file);
            load(1);
            control(bits);
            const uint8 repeat = bits == kPlayRepeat ? kRepeat : 0;
            // Starting play still succeeds; the end is only found on the first mix.
            ASSERT_EQ(status(), repeat | kPlaying | kRevision);
            EXPECT_EQ(mix(std::vector<Frame>(4, Frame{7, 7}), 44100), std::vector<Frame>(4, Frame{7, 7}));
            EXPECT_EQ(status(), repeat | kRevision) << file.size() << " bytes";
        }
    }
}

// Each call below has to leave both the buffer and the track position untouched: a stopped track,
// a rate of 0, a count of 0, a negative count and a null buffer.
TEST_F(Msu1Test, MixerIgnoresEmptyRequestsAndStoppedTracks) {
    write_bytes(track(1), frame_bytes({{100, 100}, {200, 200}}));
    load(1);
    int16 samples[4] = {1, 2, 3, 4};
    control(0);
    msu1_mix(samples, 2, 44100);
    control(kPlay);
    msu1_mix(samples, 2, 0);
    msu1_mix(samples, 0, 44100);
    msu1_mix(samples, -2, 44100);
    msu1_mix(nullptr, 2, 44100);
    // 1+2+3+4: no call added anything.
    EXPECT_EQ(samples[0] + samples[1] + samples[2] + samples[3], 10);
    EXPECT_EQ(status(), kPlaying | kRevision);
    msu1_mix(samples, 2, 44100);
    // 1 + 100: the first track frame was not used up by any of the ignored calls.
    EXPECT_EQ(samples[0], 101) << "the first frame was still waiting";
}

}  // namespace

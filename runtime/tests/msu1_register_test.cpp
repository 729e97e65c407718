// The MSU-1's registers over real files: identity, status, the data stream and its seek, track loading,
// the APU lock around register access, and files that must neither block nor be taken for tracks.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "msu1_fixture.h"
#include "stderr_and_child.h"

namespace {

using namespace qvtest;

TEST_F(Msu1Test, IdentityAndStatusAfterArming) {
    const char identity[] = "S-MSU1";
    for (uint16 reg = 2; reg < 8; ++reg) {
        EXPECT_EQ(msu1_read((uint16)(0x2000 + reg)), (uint8)identity[reg - 2]) << reg;
        EXPECT_EQ(msu1_read((uint16)(0x3FF8 + reg)), (uint8)identity[reg - 2]) << "mirrored by address & 7";
    }
    EXPECT_EQ(status(), kRevision);
}

TEST_F(Msu1Test, DataStreamReadsSeeksAndAnswersZeroPastTheEnd) {
    std::vector<uint8> data(0x300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8)(i * 7 + 3);
    write_bytes(base + ".msu", data);
    EXPECT_EQ(msu1_read(0x2001), data[0]);
    EXPECT_EQ(msu1_read(0x2001), data[1]);
    seek(0x0102);
    EXPECT_EQ(msu1_read(0x2001), data[0x102]);
    EXPECT_EQ(msu1_read(0x2001), data[0x103]);
    seek(0x2FF);
    EXPECT_EQ(msu1_read(0x2001), data[0x2FF]);
    EXPECT_EQ(msu1_read(0x2001), 0);
    seek(0x01000000);  // beyond the end
    EXPECT_EQ(msu1_read(0x2001), 0);
    // Seek bytes 0-2 only store: the position moves when byte 3 is written.
    msu1_write(0x2000, 0x10);
    EXPECT_EQ(msu1_read(0x2001), 0);
    msu1_write(0x2003, 0);
    EXPECT_EQ(msu1_read(0x2001), data[0x10]);
}

TEST_F(Msu1Test, DataFileIsLookedForOncePerConfiguration) {
    EXPECT_EQ(msu1_read(0x2001), 0);
    write_bytes(base + ".msu", {0x5A});
    EXPECT_EQ(msu1_read(0x2001), 0) << "a data file that appears later is not seen until the next setup";
    ASSERT_TRUE(msu1_configure_base(base.c_str()));
    EXPECT_EQ(msu1_read(0x2001), 0x5A);
}

TEST_F(Msu1Test, TrackLoadingSetsStatusAndControlBits) {
    write_bytes(track(0x0102), frame_bytes({{1, 2}, {3, 4}}));
    load(7);  // missing
    EXPECT_EQ(status(), kError | kRevision);
    control(kPlay);
    EXPECT_EQ(status(), kError | kRevision) << "a failed track does not play";
    load(0x0102);  // the number is the low byte written before, then the high byte
    EXPECT_EQ(status(), kRevision) << "loading clears the error";
    control(kPlayRepeat);
    EXPECT_EQ(status(), kRepeat | kPlaying | kRevision);
    control(0x02);
    EXPECT_EQ(status(), kRepeat | kRevision);
    control(kPlay);
    load(0x0102);
    EXPECT_EQ(status(), kRevision) << "loading stops the track";
}

TEST_F(Msu1Test, RegisterAccessTakesTheApuLockAndTheMixerLeavesItToItsCaller) {
    write_bytes(track(1), frame_bytes({{1, 1}, {2, 2}}));
    minihost_reset();
    load(1);
    control(kPlay);
    msu1_read(0x2000);
    msu1_read(0x2001);
    EXPECT_EQ(g_minihost.apu_lock_calls, 5u);
    EXPECT_EQ(g_minihost.apu_lock_depth, 0);
    mix(std::vector<Frame>(4), 44100);
    EXPECT_EQ(g_minihost.apu_lock_calls, 5u);

    msu1_shutdown();
    EXPECT_EQ(msu1_read(0x2002), 0) << "off: reads answer 0";
    msu1_write(0x2007, kPlay);
    EXPECT_EQ(g_minihost.apu_lock_calls, 5u) << "off: no lock taken";
}

// A FIFO opened for reading waits for a writer; under the APU lock that would stall the audio side. The
// child's alarm turns such a hang into a failure instead of a stuck test.
TEST_F(Msu1Test, FifoNamedLikeATrackOrDataFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(track(1).c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((base + ".msu").c_str(), 0600), 0);
    ChildOutcome outcome = run_in_child([] {
        alarm(5);
        load(1);
        if (status() != (kError | kRevision)) return 1;
        if (msu1_read(0x2001) != 0) return 2;
        seek(0);
        return g_minihost.apu_lock_depth == 0 ? 0 : 3;
    });
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(Msu1Test, FolderNamedLikeATrackIsNotATrack) {
    ASSERT_EQ(mkdir(track(2).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + ".msu").c_str(), 0700), 0);
    load(2);
    EXPECT_EQ(status(), kError | kRevision);
    EXPECT_EQ(msu1_read(0x2001), 0);
}

TEST_F(Msu1Test, SymbolicLinkToARegularTrackPlays) {
    write_bytes(dir / "real.pcm", frame_bytes({{9, -9}}));
    ASSERT_EQ(symlink((dir / "real.pcm").c_str(), track(3).c_str()), 0);
    load(3);
    control(kPlay);
    EXPECT_EQ(status(), kPlaying | kRevision);
    EXPECT_EQ(mix(std::vector<Frame>(1), 44100)[0], (Frame{9, -9}));
}

}  // namespace

// The DMA unit's snapshot record in both forms, byte for byte, and the loads it refuses.
#include <string.h>

#include <vector>

#include "dma_fixture.h"
#include "snapshot_stream.h"
#include "snes/saveload.h"

namespace {

class DmaSnapshotTest : public DmaTest {
  protected:
    // Channel 0 set field by field, channel 7 at power-on but for two run flags, the others at power-on.
    void SetUp() override {
        DmaTest::SetUp();
        // Each field gets its own value, and the multi-byte ones are chosen so their little-endian
        // bytes can be told apart in the record: aAdr 0x1234 saves as 0x34, 0x12.
        DmaChannel &c = dma->channel[0];
        c.bAdr = 0x18;
        c.aAdr = 0x1234;
        c.aBank = 0x7E;
        c.size = 0x0200;
        c.indBank = 0x56;
        c.tableAdr = 0x9ABC;
        c.repCount = 0x11;
        c.unusedByte = 0x22;
        c.dmaActive = true;
        c.hdmaActive = false;
        c.mode = 1;
        c.fixed = false;
        c.decrement = true;
        c.indirect = false;
        c.fromB = true;
        c.unusedBit = false;
        c.doTransfer = true;
        c.terminated = false;
        c.offIndex = 3;
        // Only channel 7's HDMA and terminated flags leave power-on, which gives the last channel
        // an image of its own in the record.
        dma->channel[7].hdmaActive = true;
        dma->channel[7].terminated = true;
        // 0x0102 is even and far below the 2^20 limit the load tests probe, so it survives a round
        // trip.
        dma->dmaTimer = 0x0102;
        dma->dmaBusy = true;
    }

    // Saves through a recording stream and returns the bytes the unit handed over. A save that
    // sets the failure flag is reported, but its bytes are still returned.
    std::vector<uint8> save(Dma *unit, bool portable) {
        SnapshotStream s = SnapshotStream::saver(portable);
        dma_saveload(unit, &s.info);
        EXPECT_FALSE(s.info.failed);
        return s.bytes;
    }
};

// The portable record: 22 bytes a channel in field order, then the timer and the busy flag.
const uint8 kPortableChannel0[22] = {0x18, 0x34, 0x12, 0x7E, 0x00, 0x02, 0x56, 0xBC, 0x9A, 0x11, 0x22,
                                     0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03};
// Channels 1 to 6 stay at power-on: eleven 0xFF register bytes, then the flags with mode 7 at byte
// 13 and the five control bits set.
const uint8 kPortablePowerOn[22] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x00, 0x00, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};
const uint8 kPortableChannel7[22] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x00, 0x01, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00};
// Timer 0x0102 as four little-endian bytes, then the busy flag; 8 × 22 + 5 = 181 bytes in all.
const uint8 kPortableTail[5] = {0x02, 0x01, 0x00, 0x00, 0x01};

// The legacy record: 26-byte channel images with filler at 1, 5, 9 and 25 (shown as 0xEE), then the timer
// at 208, the busy flag at 212 and filler to 216.
constexpr uint8 F = 0xEE;
// Same values as the portable image, moved along by the filler: the flags start at 14, the mode
// sits at 16 and the pattern position at 24.
const uint8 kLegacyChannel0[26] = {0x18, F,    0x34, 0x12, 0x7E, F,    0x00, 0x02, 0x56,
                                   F,    0xBC, 0x9A, 0x11, 0x22, 0x01, 0x00, 0x01, 0x00,
                                   0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, F};
const uint8 kLegacyPowerOn[26] = {0xFF, F,    0xFF, 0xFF, 0xFF, F,    0xFF, 0xFF, 0xFF,
                                  F,    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07, 0x01,
                                  0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, F};
const uint8 kLegacyChannel7[26] = {0xFF, F,    0xFF, 0xFF, 0xFF, F,    0xFF, 0xFF, 0xFF,
                                   F,    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x07, 0x01,
                                   0x01, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, F};
// 8 × 26 = 208 bytes of channels, then the four timer bytes and the busy flag, then three filler
// bytes up to 216.
const uint8 kLegacyTail[8] = {0x02, 0x01, 0x00, 0x00, 0x01, F, F, F};
// Offsets of the filler inside each 26-byte channel image.
const size_t kLegacyFiller[] = {1, 5, 9, 25};

// Builds a record from channel 0's image, six copies of the power-on image for channels 1 to 6,
// channel 7's image and the tail.
std::vector<uint8> record(const uint8 *first, const uint8 *middle, const uint8 *last, size_t channel_bytes,
                          const uint8 *tail, size_t tail_bytes) {
    std::vector<uint8> bytes(first, first + channel_bytes);
    for (int i = 1; i < 7; ++i) bytes.insert(bytes.end(), middle, middle + channel_bytes);
    bytes.insert(bytes.end(), last, last + channel_bytes);
    bytes.insert(bytes.end(), tail, tail + tail_bytes);
    return bytes;
}

std::vector<uint8> portable_record() {
    return record(kPortableChannel0, kPortablePowerOn, kPortableChannel7, 22, kPortableTail, 5);
}

std::vector<uint8> legacy_record() {
    return record(kLegacyChannel0, kLegacyPowerOn, kLegacyChannel7, 26, kLegacyTail, 8);
}

// Filler carries no meaning: the saved value is whatever the unit chose.
std::vector<uint8> without_filler(std::vector<uint8> bytes) {
    // Masks the filler in all eight channel images and in the three bytes after the busy flag, so
    // the comparison ignores whatever the saver wrote there.
    for (size_t ch = 0; ch < 8; ++ch)
        for (size_t at : kLegacyFiller) bytes[ch * 26 + at] = F;
    for (size_t at = 213; at < 216; ++at) bytes[at] = F;
    return bytes;
}

// The portable form must be exactly 181 bytes, laid out as the kPortable tables describe.
TEST_F(DmaSnapshotTest, PortableRecordIsEachFieldInOrder) {
    const std::vector<uint8> bytes = save(dma, true);
    ASSERT_EQ(bytes.size(), 181u);
    EXPECT_EQ(bytes, portable_record());
}

TEST_F(DmaSnapshotTest, LegacyRecordIsOneBlockOfChannelImages) {
    SnapshotStream s = SnapshotStream::saver(false);
    dma_saveload(dma, &s.info);
    // The legacy form hands all 216 bytes to the callback in one call.
    EXPECT_EQ(s.calls, 1u);
    ASSERT_EQ(s.bytes.size(), 216u);
    EXPECT_EQ(without_filler(s.bytes), legacy_record());
}

// Each form is loaded from the expected record, not from the saved bytes, into a second unit made
// for the same machine. That unit is then saved portably, to show both forms restore the same
// state.
TEST_F(DmaSnapshotTest, BothFormsLoadBackIntoAFreshUnit) {
    for (bool portable : {true, false}) {
        const std::vector<uint8> saved = save(dma, portable);
        Dma *fresh = dma_init(machine);
        SnapshotStream l = SnapshotStream::loader(portable ? portable_record() : legacy_record(), portable);
        dma_saveload(fresh, &l.info);
        ASSERT_FALSE(l.info.failed);
        // The load must use exactly as many bytes as a save in that form produces.
        EXPECT_EQ(l.position, saved.size());
        EXPECT_EQ(save(fresh, true), portable_record()) << "portable " << portable;
        // The machine pointer is not in the record and must survive the load.
        EXPECT_EQ(fresh->snes, machine);
        dma_free(fresh);
    }
}

// Flags in the legacy image are whole bytes. A load treats any non-zero value as set, and a later
// save writes it back as 0x01.
TEST_F(DmaSnapshotTest, LegacyLoadReadsAnyNonZeroFlagByteAsTrue) {
    std::vector<uint8> bytes = legacy_record();
    bytes[26 * 3 + 14] = 0x40;  // channel 3 dmaActive
    SnapshotStream l = SnapshotStream::loader(bytes, false);
    dma_saveload(dma, &l.info);
    ASSERT_FALSE(l.info.failed);
    EXPECT_TRUE(dma->channel[3].dmaActive);
    EXPECT_EQ(save(dma, false)[26 * 3 + 14], 0x01);
}

// Each case patches one field of an otherwise valid record with a value the unit refuses. The load
// must fail and leave the unit byte for byte as it was, so nothing may be applied before the whole
// record checks out.
TEST_F(DmaSnapshotTest, ValuesTheUnitCannotRunWithFailTheLoadAndChangeNothing) {
    struct Case {
        const char *what;
        bool portable;
        size_t offset;
        std::vector<uint8> bytes;
    };
    // In the portable record, 22 × 3 + 13 is channel 3's mode, 21 is channel 0's pattern position
    // and 176 is the timer. In the legacy record, 26 × 5 + 16 is channel 5's mode, 24 is channel
    // 0's pattern position, and 208 is the timer's low byte, which makes the timer 0x0101.
    const Case cases[] = {
        {"mode beyond the pattern table", true, 22 * 3 + 13, {0x08}},
        {"pattern position beyond four", true, 21, {0x04}},
        {"odd timer, which would count past zero", true, 176, {0x03, 0x00, 0x00, 0x00}},
        {"timer of billions of steps", true, 176, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"timer of millions of cycles", true, 176, {0x00, 0x00, 0x20, 0x00}},
        {"legacy mode beyond the table", false, 26 * 5 + 16, {0x80}},
        {"legacy pattern position", false, 24, {0xFF}},
        {"legacy odd timer", false, 208, {0x01}},
    };
    dma_reset(dma);  // differs from the record in every field of channel 0
    // The reset unit differs from the record, so a partly applied load would show up in this
    // snapshot.
    const std::vector<uint8> before = save(dma, true);
    for (const Case &c : cases) {
        std::vector<uint8> bytes = c.portable ? portable_record() : legacy_record();
        for (size_t i = 0; i < c.bytes.size(); ++i) bytes[c.offset + i] = c.bytes[i];
        SnapshotStream l = SnapshotStream::loader(bytes, c.portable);
        dma_saveload(dma, &l.info);
        EXPECT_TRUE(l.info.failed) << c.what;
        EXPECT_EQ(save(dma, true), before) << c.what;
    }
}

// This is the boundary: (1 << 20) - 2 is the largest even value below 2^20 and loads as given. 1
// << 20 fails and leaves the timer at the zero the reset set.
TEST_F(DmaSnapshotTest, TimerLoadsBelowTwoToTheTwentiethCyclesAndIsRefusedFromThere) {
    struct Case {
        uint32 timer;
        bool loads;
    };
    for (bool portable : {true, false}) {
        for (const Case c : {Case{(1u << 20) - 2, true}, Case{1u << 20, false}}) {
            dma_reset(dma);
            std::vector<uint8> bytes = portable ? portable_record() : legacy_record();
            // Writes the timer little-endian over the four bytes at 176 (portable) or 208
            // (legacy).
            for (size_t b = 0; b < 4; ++b) bytes[(portable ? 176 : 208) + b] = (uint8)(c.timer >> (8 * b));
            SnapshotStream l = SnapshotStream::loader(bytes, portable);
            dma_saveload(dma, &l.info);
            EXPECT_EQ(l.info.failed, !c.loads) << "portable " << portable << ", timer " << c.timer;
            EXPECT_EQ(dma->dmaTimer, c.loads ? c.timer : 0u)
                << "portable " << portable << ", timer " << c.timer;
        }
    }
}

// Tries every fail_after value from 0 up to one less than the record length. Each one must fail
// the load and leave the reset unit's snapshot unchanged.
TEST_F(DmaSnapshotTest, AStreamThatEndsEarlyLeavesTheUnitAsItWas) {
    for (bool portable : {true, false}) {
        const std::vector<uint8> full = portable ? portable_record() : legacy_record();
        dma_reset(dma);
        const std::vector<uint8> before = save(dma, true);
        for (size_t n = 0; n < full.size(); ++n) {
            SnapshotStream l = SnapshotStream::loader(full, portable);
            l.fail_after = n;
            dma_saveload(dma, &l.info);
            ASSERT_TRUE(l.info.failed) << n;
            ASSERT_EQ(save(dma, true), before) << "portable " << portable << ", failing after " << n;
        }
    }
}

// A zeroed info, a null info and a null unit must all be ignored, and so must a visitor whose
// failure flag is already set.
TEST_F(DmaSnapshotTest, AVisitorWithoutCallbackOrAlreadyFailedMovesNothing) {
    const std::vector<uint8> before = save(dma, true);
    SaveLoadInfo no_callback{};
    dma_saveload(dma, &no_callback);
    dma_saveload(dma, nullptr);
    dma_saveload(nullptr, &no_callback);
    for (bool portable : {true, false}) {
        // The bytes are never read, so the portable record serves for both forms.
        SnapshotStream l = SnapshotStream::loader(portable_record(), portable);
        l.info.failed = true;
        dma_saveload(dma, &l.info);
        EXPECT_EQ(l.position, 0u);
        // The legacy block is handed over even then; the callback is the one that must move nothing.
        EXPECT_EQ(l.calls, portable ? 0u : 1u);
    }
    // None of these calls may change the unit.
    EXPECT_EQ(save(dma, true), before);
}

}  // namespace

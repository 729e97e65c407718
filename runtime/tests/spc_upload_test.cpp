// Sound programs and samples uploaded into audio RAM images built here. The expected image is made by
// writing each block byte by byte into a copy, so the wrapping and the copying runs are checked against
// the plainest possible model.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quorvelind/spc_upload.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Audio RAM spans the full 16-bit address space, so every address wraps modulo 0x10000.
constexpr size_t kAram = 0x10000;

// Appends a 16-bit value low byte first, the order used for block lengths, destinations, entry
// points and pool entry lengths.
void put16(Bytes &rom, uint16_t value) {
    rom.push_back(static_cast<uint8_t>(value));
    rom.push_back(static_cast<uint8_t>(value >> 8));
}

// The step of 3 is odd, so the bytes repeat only every 256 and neighbouring blocks rarely look
// alike.
Bytes pattern(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i * 3);
    return bytes;
}

// An audio RAM image that starts out with a fill no upload writes, and the expected outcome beside it.
struct Images {
    // 0xA5 is the fill no test uploads as a whole, so an unexpected write shows up as a
    // difference.
    Bytes aram = Bytes(kAram, 0xA5);
    Bytes expected = Bytes(kAram, 0xA5);
    // One bit per audio RAM byte: address a is bit a & 7 of byte a >> 3, which takes 8192 bytes in
    // all.
    Bytes expected_marks = Bytes(kAram / 8, 0);

    void expect_write(uint16_t destination, const Bytes &data) {
        for (size_t i = 0; i < data.size(); ++i) {
            // The 16-bit cast wraps the model as the hardware address does; for example, 0xFFF0 +
            // 0x10 lands on 0x0000.
            const uint16_t a = static_cast<uint16_t>(destination + i);
            expected[a] = data[i];
            expected_marks[a >> 3] |= static_cast<uint8_t>(1u << (a & 7));
        }
    }
};

struct Block {
    uint16_t destination;
    Bytes data;
};

// Appends a block list (blocks, then the terminator with the entry point) to rom.
void put_block_list(Bytes &rom, const std::vector<Block> &blocks, uint16_t entry_point) {
    // Each block is a 4-byte header, length then destination, followed by its data.
    for (const Block &block : blocks) {
        put16(rom, static_cast<uint16_t>(block.data.size()));
        put16(rom, block.destination);
        rom.insert(rom.end(), block.data.begin(), block.data.end());
    }
    // A length of 0 ends the list and is followed by the entry point, so this format cannot hold
    // an empty block.
    put16(rom, 0);
    put16(rom, entry_point);
}

TEST(SpcUploadImage, BlocksLandAtTheirDestinationsAndTheTerminatorGivesTheEntryPoint) {
    const std::vector<Block> blocks = {
        {0x0200, pattern(0x123, 1)},  // odd length
        {0x1000, {0x77}},             // length 1
        {0xFFF0, pattern(0x30, 9)},   // passes 0xFFFF and goes on at 0x0000
        {0x4000, pattern(0x800, 5)},
    };
    // The list starts at offset 0x40, after 64 bytes that must be skipped, not read as a header.
    Bytes rom = pattern(0x40, 0xF0);  // something before the list
    put_block_list(rom, blocks, 0x0812);
    // The two bytes after the list make script_offset land before the true end of the ROM.
    rom.insert(rom.end(), {0xDE, 0xAD});
    Images images;
    for (const Block &block : blocks) images.expect_write(block.destination, block.data);

    QvSpcUploadResult result;
    ASSERT_TRUE(qv_spc_upload_image(rom.data(), rom.size(), 0x40, images.aram.data(), &result));
    EXPECT_EQ(images.aram, images.expected);
    EXPECT_EQ(result.entry_point, 0x0812);
    EXPECT_EQ(result.block_count, 4);
    EXPECT_EQ(result.script_offset, rom.size() - 2);  // just after the terminator
}

TEST(SpcUploadImage, ATerminatorAloneUploadsNothing) {
    Bytes rom;
    put_block_list(rom, {}, 0x0400);
    Images images;
    QvSpcUploadResult result;
    ASSERT_TRUE(qv_spc_upload_image(rom.data(), rom.size(), 0, images.aram.data(), &result));
    EXPECT_EQ(result.entry_point, 0x0400);
    EXPECT_EQ(result.block_count, 0);
    EXPECT_EQ(images.aram, images.expected);
}

TEST(SpcUploadImage, AListThatRunsPastTheEndOfTheRomGoesOnFromOffsetZero) {
    // The ROM holds the tail of the list first and its head last; the second block's header and data
    // straddle the end.
    Bytes list;
    const std::vector<Block> blocks = {{0x3000, pattern(6, 2)}, {0x5000, pattern(10, 7)}};
    put_block_list(list, blocks, 0x0300);
    // 13 bytes are the first block's 4-byte header, its 6 data bytes and 3 bytes of the second
    // header. The read therefore wraps from the ROM's end to offset 0 in the middle of a header.
    const size_t split = 4 + 6 + 3;  // inside the second block's header
    // The ROM holds the list's tail first and its head last; reading starts at the head, which
    // begins where the tail ends.
    Bytes rom(list.begin() + split, list.end());
    const size_t start = rom.size();
    rom.insert(rom.end(), list.begin(), list.begin() + split);
    Images images;
    for (const Block &block : blocks) images.expect_write(block.destination, block.data);

    QvSpcUploadResult result;
    ASSERT_TRUE(qv_spc_upload_image(rom.data(), rom.size(), start, images.aram.data(), &result));
    EXPECT_EQ(images.aram, images.expected);
    EXPECT_EQ(result.entry_point, 0x0300);
    EXPECT_EQ(result.block_count, 2);
    // The terminator lies in the tail, which ends at list.size() - split in the wrapped ROM.
    EXPECT_EQ(result.script_offset, list.size() - split);
}

TEST(SpcUploadImage, FiveHundredTwelveBlocksAreTheMostAListMayHold) {
    std::vector<Block> blocks;
    for (uint16_t i = 0; i < QV_SPC_MAX_BLOCKS; ++i)
        blocks.push_back({static_cast<uint16_t>(i * 2), {uint8_t(i), uint8_t(i >> 8)}});
    Bytes rom;
    put_block_list(rom, blocks, 0x1234);
    Images images;
    for (const Block &block : blocks) images.expect_write(block.destination, block.data);
    QvSpcUploadResult result;
    ASSERT_TRUE(qv_spc_upload_image(rom.data(), rom.size(), 0, images.aram.data(), &result));
    EXPECT_EQ(result.block_count, QV_SPC_MAX_BLOCKS);
    EXPECT_EQ(images.aram, images.expected);

    // One more block fails with the result zero, after the first 512 were written.
    blocks.push_back({0x8000, {0xEE}});
    rom.clear();
    put_block_list(rom, blocks, 0x1234);
    Images more;
    for (size_t i = 0; i < QV_SPC_MAX_BLOCKS; ++i) more.expect_write(blocks[i].destination, blocks[i].data);
    // The entry point is set to 0xFFFF beforehand, so its reset to 0 on failure is visible.
    result.entry_point = 0xFFFF;
    EXPECT_FALSE(qv_spc_upload_image(rom.data(), rom.size(), 0, more.aram.data(), &result));
    EXPECT_EQ(result.entry_point, 0);
    EXPECT_EQ(result.block_count, 0);
    EXPECT_EQ(result.script_offset, 0u);
    // The first 512 blocks stay in audio RAM: a failure caused by a 513th block does not undo
    // them.
    EXPECT_EQ(more.aram, more.expected);
}

TEST(SpcUploadImage, MissingArgumentsFailAndTouchNothing) {
    Bytes rom;
    put_block_list(rom, {{0, {1}}}, 0);
    Images images;
    // The result starts as 7s, so any write to it on refusal would show.
    QvSpcUploadResult result = {7, 7, 7};
    EXPECT_FALSE(qv_spc_upload_image(nullptr, rom.size(), 0, images.aram.data(), &result));
    // A ROM size of 0 is refused like a null pointer.
    EXPECT_FALSE(qv_spc_upload_image(rom.data(), 0, 0, images.aram.data(), &result));
    EXPECT_FALSE(qv_spc_upload_image(rom.data(), rom.size(), 0, nullptr, &result));
    EXPECT_FALSE(qv_spc_upload_image(rom.data(), rom.size(), 0, images.aram.data(), nullptr));
    EXPECT_EQ(result.entry_point, 7);
    EXPECT_EQ(images.aram, images.expected);
}

TEST(SpcUploadCopy, CopiesReadTheRomModuloItsSizeAndWrapInAudioRam) {
    const Bytes rom = pattern(1000, 11);
    Images images;
    // The offset 2990 is reduced modulo the 1000-byte ROM, so reading starts at 990. The 0x300
    // bytes written from 0xFF00 wrap to 0x0000 and end at 0x01FF.
    ASSERT_TRUE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 2990, images.aram.data(), 0xFF00, 0x300));
    Bytes copied;
    for (size_t i = 0; i < 0x300; ++i) copied.push_back(rom[(2990 + i) % rom.size()]);
    images.expect_write(0xFF00, copied);
    EXPECT_EQ(images.aram, images.expected);

    // 65,536 bytes fill the whole audio RAM once from the destination; one more is refused outright.
    Images whole;
    ASSERT_TRUE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 5, whole.aram.data(), 0x1234, kAram));
    // 0x10000 bytes write every audio RAM address exactly once, from 0x1234 round to 0x1233.
    for (size_t i = 0; i < kAram; ++i) whole.expected[(0x1234 + i) % kAram] = rom[(5 + i) % rom.size()];
    EXPECT_EQ(whole.aram, whole.expected);
    Images refused;
    EXPECT_FALSE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, refused.aram.data(), 0, kAram + 1));
    // A copy of 0 bytes succeeds and writes nothing. Below it, a null ROM, a zero ROM size or null
    // audio RAM is each refused.
    EXPECT_TRUE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, refused.aram.data(), 0, 0));
    EXPECT_FALSE(qv_spc_upload_copy_rom(nullptr, 1, 0, refused.aram.data(), 0, 1));
    EXPECT_FALSE(qv_spc_upload_copy_rom(rom.data(), 0, 0, refused.aram.data(), 0, 1));
    EXPECT_FALSE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, nullptr, 0, 1));
    EXPECT_EQ(refused.aram, refused.expected);
}

// A pool of entries {length, data} at pool_offset and a script of pool indices at script_offset.
struct SampleRom {
    // The ROM is 17 filler bytes, then the script (one pool index per byte), then the pool
    // entries, each a 16-bit length followed by its data.
    Bytes rom;
    size_t script_offset = 0;
    size_t pool_offset = 0;
    std::vector<Bytes> entries;

    SampleRom(const std::vector<uint8_t> &script, const std::vector<size_t> &lengths) {
        rom = pattern(17, 0x33);
        script_offset = rom.size();
        rom.insert(rom.end(), script.begin(), script.end());
        pool_offset = rom.size();
        for (size_t i = 0; i < lengths.size(); ++i) {
            // Entry i starts its pattern at 0x10 * i + 1, so entries of equal length still differ.
            entries.push_back(pattern(lengths[i], static_cast<uint8_t>(0x10 * i + 1)));
            put16(rom, static_cast<uint16_t>(lengths[i]));
            rom.insert(rom.end(), entries.back().begin(), entries.back().end());
        }
    }
};

TEST(SpcUploadSamples, SegmentsAreLaidEndToEndInScriptOrder) {
    const SampleRom samples({2, 0}, {16, 8, 4});
    Images images;
    // Script {2, 0} writes the 4 bytes of entry 2 at 0x2000, then the 16 bytes of entry 0 straight
    // after them at 0x2004.
    images.expect_write(0x2000, samples.entries[2]);
    images.expect_write(0x2004, samples.entries[0]);
    uint16_t last_destination = 0;
    uint16_t last_length = 0;
    ASSERT_TRUE(qv_spc_upload_samples(samples.rom.data(), samples.rom.size(), samples.script_offset, 2,
                                      samples.pool_offset, 0x2000, images.aram.data(), &last_destination,
                                      &last_length));
    EXPECT_EQ(images.aram, images.expected);
    // The out values describe the last segment: it starts at 0x2004 and is 16 bytes long.
    EXPECT_EQ(last_destination, 0x2004);
    EXPECT_EQ(last_length, 16);

    // Destinations wrap at 16 bits; the out pointers may be null.
    Images wrapped;
    // From 0xFFFA, entry 2 ends at 0xFFFD and entry 0 starts at 0xFFFE, running on past 0x0000 to
    // 0x000D.
    wrapped.expect_write(0xFFFA, samples.entries[2]);
    wrapped.expect_write(0xFFFE, samples.entries[0]);
    ASSERT_TRUE(qv_spc_upload_samples(samples.rom.data(), samples.rom.size(), samples.script_offset, 2,
                                      samples.pool_offset, 0xFFFA, wrapped.aram.data(), nullptr, nullptr));
    EXPECT_EQ(wrapped.aram, wrapped.expected);
}

TEST(SpcUploadSamples, NoSegmentsReportTheFirstDestinationAndLengthZero) {
    const SampleRom samples({}, {4});
    Images images;
    uint16_t last_destination = 1;
    uint16_t last_length = 1;
    ASSERT_TRUE(qv_spc_upload_samples(samples.rom.data(), samples.rom.size(), samples.script_offset, 0,
                                      samples.pool_offset, 0x0440, images.aram.data(), &last_destination,
                                      &last_length));
    // With no segments, the first destination is reported unchanged and the length as 0.
    EXPECT_EQ(last_destination, 0x0440);
    EXPECT_EQ(last_length, 0);
    EXPECT_EQ(images.aram, images.expected);
    // A null ROM, a ROM size of 0 or null audio RAM is refused.
    EXPECT_FALSE(qv_spc_upload_samples(nullptr, 1, 0, 0, 0, 0, images.aram.data(), nullptr, nullptr));
    EXPECT_FALSE(
        qv_spc_upload_samples(samples.rom.data(), 0, 0, 0, 0, 0, images.aram.data(), nullptr, nullptr));
    EXPECT_FALSE(
        qv_spc_upload_samples(samples.rom.data(), samples.rom.size(), 0, 0, 0, 0, nullptr, nullptr, nullptr));
}

TEST(SpcUploadSamples, ReachingAnEntryMaySkipAtMost393216PoolBytes) {
    // Five entries of 65,535 bytes skip 5 x 65,537 = 327,685 bytes; a sixth of 65,529 brings the sum to
    // exactly 393,216, one byte more passes it.
    for (size_t sixth : {size_t{65529}, size_t{65530}}) {
        // Reaching index 6 skips entries 0 to 5, and each skip is 2 header bytes plus the entry's
        // length. 5 × 65537 + 65529 + 2 = 393216.
        const SampleRom samples({6, 0}, {65535, 65535, 65535, 65535, 65535, sixth, 3});
        Images images;
        // Entry 6 is 3 bytes at 0x0100, so entry 0 follows it at 0x0103.
        images.expect_write(0x0100, samples.entries[6]);
        uint16_t last_destination = 0xAAAA;
        const bool ok = qv_spc_upload_samples(samples.rom.data(), samples.rom.size(), samples.script_offset,
                                              2, samples.pool_offset, 0x0100, images.aram.data(),
                                              &last_destination, nullptr);
        if (sixth == 65529) {
            images.expect_write(0x0103, samples.entries[0]);
            EXPECT_TRUE(ok);
            EXPECT_EQ(last_destination, 0x0103);
            EXPECT_EQ(images.aram, images.expected);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(last_destination, 0xAAAA);  // not written on failure
            // The limit check fails on the first script entry, before anything is written, so
            // audio RAM keeps its fill.
            EXPECT_EQ(images.aram, Images().aram);
        }
    }
}

// Write tracking is armed per thread; every test disarms it again.
class SpcWriteTracking : public ::testing::Test {
  protected:
    // Disarming in TearDown keeps the thread from holding a pointer to a bitmap that dies with the
    // test.
    void TearDown() override { qv_spc_upload_end_write_tracking(); }
};

TEST_F(SpcWriteTracking, ABitmapOfAtLeast8192BytesMarksEveryWrittenByteAndASmallerOneNothing) {
    const std::vector<Block> blocks = {
        {0x0200, {1, 2, 3}}, {0xFFFE, pattern(5, 1)}, {0x7001, pattern(0x41, 3)}};
    Bytes rom;
    put_block_list(rom, blocks, 0);
    Images images;
    for (const Block &block : blocks) images.expect_write(block.destination, block.data);

    // 8191 bytes hold one bit too few per address for 65536 addresses, so nothing is marked, not
    // even the low addresses.
    Bytes small(8191, 0);
    qv_spc_upload_begin_write_tracking(small.data(), small.size());
    QvSpcUploadResult result;
    ASSERT_TRUE(qv_spc_upload_image(rom.data(), rom.size(), 0, images.aram.data(), &result));
    EXPECT_EQ(small, Bytes(8191, 0));

    Bytes bitmap(8192, 0);
    qv_spc_upload_begin_write_tracking(bitmap.data(), bitmap.size());
    ASSERT_TRUE(qv_spc_upload_image(rom.data(), rom.size(), 0, images.aram.data(), &result));
    EXPECT_EQ(bitmap[0x40], 0x07);  // 0x0200-0x0202
    // The block at 0xFFFE wraps, so its marks are split between the bitmap's last byte and its
    // first byte.
    EXPECT_EQ(bitmap, images.expected_marks);

    // Marks are only ever added: the copy and the samples mark on top of what is there.
    const SampleRom samples({1}, {4, 6});
    // The copy marks 0x9000 to 0x9008, and the samples mark entry 1 (6 bytes) from 0xA003, on top
    // of the image's marks.
    ASSERT_TRUE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, images.aram.data(), 0x9000, 9));
    ASSERT_TRUE(qv_spc_upload_samples(samples.rom.data(), samples.rom.size(), samples.script_offset, 1,
                                      samples.pool_offset, 0xA003, images.aram.data(), nullptr, nullptr));
    images.expect_write(0x9000, Bytes(rom.begin(), rom.begin() + 9));
    images.expect_write(0xA003, samples.entries[1]);
    EXPECT_EQ(bitmap, images.expected_marks);

    // After disarming, further writes add no marks.
    qv_spc_upload_end_write_tracking();
    ASSERT_TRUE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, images.aram.data(), 0xB000, 9));
    EXPECT_EQ(bitmap, images.expected_marks);
}

TEST_F(SpcWriteTracking, UploadsOnAnotherThreadAreNotMarkedInThisThreadsBitmap) {
    const Bytes rom = pattern(64, 0);
    Bytes mine(8192, 0);
    qv_spc_upload_begin_write_tracking(mine.data(), mine.size());
    Bytes theirs(8192, 0);
    Bytes aram(kAram, 0);
    // The other thread starts with no tracking armed and arms its own bitmap only for the second
    // copy.
    std::thread other([&] {
        // Nothing armed on this thread yet: the first copy marks nowhere.
        qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, aram.data(), 0x1000, 16);
        qv_spc_upload_begin_write_tracking(theirs.data(), theirs.size());
        qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, aram.data(), 0x2000, 8);
        qv_spc_upload_end_write_tracking();
    });
    other.join();
    // None of the other thread's writes reached this thread's bitmap.
    EXPECT_EQ(mine, Bytes(8192, 0));
    // The 8 bytes at 0x2000 set all bits of bitmap byte 0x400.
    EXPECT_EQ(theirs[0x2000 >> 3], 0xFF);
    // The copy made before that thread armed its tracking is not marked anywhere.
    EXPECT_EQ(theirs[0x1000 >> 3], 0);

    ASSERT_TRUE(qv_spc_upload_copy_rom(rom.data(), rom.size(), 0, aram.data(), 0x3000, 8));
    // This thread's tracking is still armed after the other thread disarmed its own.
    EXPECT_EQ(mine[0x3000 >> 3], 0xFF);
}

}  // namespace

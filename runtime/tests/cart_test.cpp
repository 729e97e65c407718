/*
 * Drives a cartridge through init, load, read, write, reset, free and snapshot calls, using a
 * fixture that binds it to a value-initialised Snes and resets the minihost, whose recorded events
 * the write tests inspect. Loads use a numbered ROM so each byte read identifies its offset, and
 * RAM is patterned after loading so SRAM reads are told apart from unmapped zeros. Read tests
 * compare cart_read with the byte a decoder-style row names. Write tests check RAM, ROM and the
 * reported events. Snapshot tests pass SnapshotStream savers and loaders, including one that fails
 * partway, through cart_saveload.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <vector>

#include "minihost.h"
#include "snapshot_stream.h"
#include "snes/cart.h"
#include "snes/snes.h"

namespace {

constexpr int kMiB = 0x100000;

// A ROM whose every offset can be told from its neighbours and from offsets a bank away.
std::vector<uint8> numbered_rom(int size) {
    std::vector<uint8> rom((size_t)size);
    // Example: offset 0 holds 0 while offset 0x8000 holds 0x80 ^ 0x3B = 0xBB, since i >> 15 brings
    // the bank bits in, multiplied before the XOR.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = (uint8)(i ^ (i >> 8) ^ (i >> 15) * 0x3B);
    return rom;
}

// The address to read and where the decoder should send it; the fixture turns region and offset
// into the expected byte.
struct ReadCase {
    uint8 bank;
    uint16 address;
    QvCartRegion region;
    uint32 offset;
};

// Owns one cartridge per test and keeps its own copy of the loaded ROM, so expected ROM bytes come
// from the test rather than from the cart.
class CartTest : public ::testing::Test {
  protected:
    // Each read answers the byte of the region and offset the case names (0 when unmapped).
    template <size_t N>
    void expect_reads(const ReadCase (&cases)[N]) {
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << (int)c.bank << ":" << c.address);
            // ROM bytes come from the test's copy, which holds the same bytes load gave the cart;
            // SRAM bytes are read from the cart after load patterned them.
            const uint8 expected = c.region == QV_CART_REGION_ROM    ? rom[c.offset]
                                   : c.region == QV_CART_REGION_SRAM ? cart->ram[c.offset]
                                                                     : 0;
            EXPECT_EQ(cart_read(cart, c.bank, c.address), expected);
        }
    }

    void SetUp() override {
        // The write tests count minihost events from zero, so the host is reset before each test.
        minihost_reset();
        cart = cart_init(&machine);
        ASSERT_NE(cart, nullptr);
    }
    void TearDown() override { cart_free(cart); }

    void load(int mapping, int rom_size, int ram_size) {
        rom = numbered_rom(rom_size);
        // Loading copies into the cart's own buffers and zeroes RAM, so the pattern is written
        // afterwards.
        cart_load(cart, mapping, rom.data(), rom_size, ram_size);
        ASSERT_EQ(cart->romSize, (uint32)rom_size);
        // The pattern is 0xC0 at offset 0 and 0xC1 at 0x100, nonzero there, so an SRAM read cannot
        // pass by answering 0 as unmapped reads do.
        for (uint32 i = 0; i < cart->ramSize; ++i) cart->ram[i] = (uint8)(0xC0 ^ i ^ (i >> 8));
    }

    Snes machine{};
    Cart *cart = nullptr;
    std::vector<uint8> rom;
};

}  // namespace

// A fresh cart has no mapping and no ROM. A second load without RAM must drop the RAM buffer and
// its size and record the smaller ROM size.
TEST_F(CartTest, InitBindsTheMachineAndLoadCopiesRomAndZeroesRam) {
    EXPECT_EQ(cart->snes, &machine);
    EXPECT_EQ(cart->type, QV_CART_MAPPING_NONE);
    EXPECT_EQ(cart->rom, nullptr);
    std::vector<uint8> bytes = numbered_rom(0x8000);
    cart_load(cart, QV_CART_MAPPING_HIROM, bytes.data(), 0x8000, 0x800);
    ASSERT_NE(cart->rom, nullptr);
    EXPECT_NE(cart->rom, bytes.data());  // its own copy: the caller keeps its bytes
    EXPECT_EQ(cart->type, QV_CART_MAPPING_HIROM);
    EXPECT_EQ(std::vector<uint8>(cart->rom, cart->rom + 0x8000), bytes);
    ASSERT_EQ(cart->ramSize, 0x800u);
    EXPECT_EQ(std::vector<uint8>(cart->ram, cart->ram + 0x800), std::vector<uint8>(0x800, 0));

    cart_load(cart, QV_CART_MAPPING_LOROM, bytes.data(), 0x4000, 0);
    EXPECT_EQ(cart->type, QV_CART_MAPPING_LOROM);
    EXPECT_EQ(cart->romSize, 0x4000u);
    EXPECT_EQ(cart->ram, nullptr);
    EXPECT_EQ(cart->ramSize, 0u);
}

// Each refused input (no mapping, unknown mapping 3, null bytes, a zero or negative ROM size, a
// negative RAM size) must leave pointers, sizes, type and RAM contents as they were.
// cart_replace_image must report the same input as false.
TEST_F(CartTest, RefusedLoadKeepsThePreviousBuffers) {
    load(QV_CART_MAPPING_LOROM, 0x8000, 0x2000);
    cart->ram[5] = 0x55;
    const uint8 *old_rom = cart->rom;
    const uint8 *old_ram = cart->ram;
    std::vector<uint8> other(0x10000, 0xEE);
    struct Refused {
        int mapping;
        const uint8 *bytes;
        int rom_size;
        int ram_size;
    } cases[] = {
        {QV_CART_MAPPING_NONE, other.data(), 0x10000, 0}, {3, other.data(), 0x10000, 0},
        {QV_CART_MAPPING_HIROM, nullptr, 0x10000, 0},     {QV_CART_MAPPING_HIROM, other.data(), 0, 0},
        {QV_CART_MAPPING_HIROM, other.data(), -1, 0},     {QV_CART_MAPPING_HIROM, other.data(), 0x10000, -1},
    };
    for (const Refused &c : cases) {
        cart_load(cart, c.mapping, c.bytes, c.rom_size, c.ram_size);
        EXPECT_EQ(cart->rom, old_rom);
        EXPECT_EQ(cart->ram, old_ram);
        EXPECT_EQ(cart->type, QV_CART_MAPPING_LOROM);
        EXPECT_EQ(cart->romSize, 0x8000u);
        EXPECT_EQ(cart->ramSize, 0x2000u);
        EXPECT_EQ(cart->ram[5], 0x55);
        EXPECT_FALSE(quorvelind::cart_replace_image(cart, c.mapping, c.bytes, c.rom_size, c.ram_size));
    }
    // A null cart is ignored, and valid input makes cart_replace_image report true.
    cart_load(nullptr, QV_CART_MAPPING_LOROM, other.data(), 0x10000, 0);
    EXPECT_TRUE(quorvelind::cart_replace_image(cart, QV_CART_MAPPING_HIROM, other.data(), 0x10000, 0));
}

TEST_F(CartTest, LoRomReadsFollowTheDecoder) {
    load(QV_CART_MAPPING_LOROM, kMiB, 0x2000);
    // The rows follow bank << 15 | (address & 0x7FFF) within 1 MiB. For example, 01:9234 gives
    // 0x8000 | 0x1234 = 0x9234, and 5F:FFFF gives 0x2FFFFF masked to 0xFFFFF. 70:2001 wraps into 8
    // KiB RAM as 1, and 3F:7FFF is unmapped.
    const ReadCase cases[] = {
        {0x00, 0x8000, QV_CART_REGION_ROM, 0},       {0x80, 0x8000, QV_CART_REGION_ROM, 0},
        {0x40, 0x0000, QV_CART_REGION_ROM, 0},       {0x01, 0x9234, QV_CART_REGION_ROM, 0x9234},
        {0x5F, 0xFFFF, QV_CART_REGION_ROM, 0xFFFFF}, {0x70, 0x0000, QV_CART_REGION_SRAM, 0},
        {0xF0, 0x0000, QV_CART_REGION_SRAM, 0},      {0x70, 0x2001, QV_CART_REGION_SRAM, 1},
        {0xFF, 0x1FFF, QV_CART_REGION_SRAM, 0x1FFF}, {0x00, 0x0000, QV_CART_REGION_UNMAPPED, 0},
        {0x3F, 0x7FFF, QV_CART_REGION_UNMAPPED, 0},
    };
    expect_reads(cases);
}

TEST_F(CartTest, HiRomReadsFollowTheDecoder) {
    load(QV_CART_MAPPING_HIROM, 3 * kMiB, 0x2000);  // not a power of two: offsets wrap by remainder
    // FF:FFFF is offset 0x3FFFFF, reduced by remainder to 0xFFFFF rather than masked; A0:7FFF is
    // the last byte of the 8 KiB SRAM.
    const ReadCase cases[] = {
        {0xC0, 0x0000, QV_CART_REGION_ROM, 0},      {0x00, 0x8000, QV_CART_REGION_ROM, 0x8000},
        {0x40, 0x6000, QV_CART_REGION_ROM, 0x6000}, {0xFF, 0xFFFF, QV_CART_REGION_ROM, 0x3FFFFF % (3 * kMiB)},
        {0x20, 0x6000, QV_CART_REGION_SRAM, 0},     {0xA0, 0x7FFF, QV_CART_REGION_SRAM, 0x1FFF},
        {0x00, 0x5FFF, QV_CART_REGION_UNMAPPED, 0},
    };
    expect_reads(cases);
}

TEST_F(CartTest, WritesReachOnlyRamAndReportEachStore) {
    load(QV_CART_MAPPING_LOROM, 0x8000, 0x2000);
    // Write events are reported only while this mask selects them.
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    const uint8 previous = cart->ram[0x10];
    cart_write(cart, 0x71, 0x2010, 0x99);  // offset (1 << 15 | 0x2010) wrapped to 0x10
    EXPECT_EQ(cart->ram[0x10], 0x99);
    ASSERT_EQ(g_minihost.event_count, 1u);
    const MinihostEvent &e = minihost_event(0);
    EXPECT_EQ(e.machine, &machine);
    EXPECT_EQ(e.event.type, (QvEventType)QV_EVENT_MEMORY_WRITE);
    EXPECT_EQ(e.event.memory_region, (QvMemoryRegion)QV_MEMORY_SRAM);
    EXPECT_EQ(e.event.address, 0x10u);
    // The old byte was read before the store, so the event must carry it as the previous value.
    EXPECT_EQ(e.event.previous_value, previous);
    EXPECT_EQ(e.event.value, 0x99u);
    EXPECT_EQ(e.event.width_bytes, 1u);
    cart_write(cart, 0x70, 0x0010, 0x99);  // the same byte again: still a store, still reported
    EXPECT_EQ(g_minihost.event_count, 2u);
    EXPECT_EQ(minihost_event(1).event.previous_value, 0x99u);

    // ROM areas and unmapped addresses: nothing changes, nothing is reported.
    const std::vector<uint8> rom_before(cart->rom, cart->rom + cart->romSize);
    const std::vector<uint8> ram_before(cart->ram, cart->ram + cart->ramSize);
    // Each of these decodes to ROM or to nothing in this LoROM cart, so ROM, RAM and the event
    // count must all stay as they were.
    cart_write(cart, 0x00, 0x8000, 0x11);
    cart_write(cart, 0x00, 0x6000, 0x11);
    cart_write(cart, 0xC0, 0x0000, 0x11);
    EXPECT_EQ(std::vector<uint8>(cart->rom, cart->rom + cart->romSize), rom_before);
    EXPECT_EQ(std::vector<uint8>(cart->ram, cart->ram + cart->ramSize), ram_before);
    EXPECT_EQ(g_minihost.event_count, 2u);

    // With the mask cleared, the store still lands but no event is added.
    g_qv_runner_event_mask = 0;
    cart_write(cart, 0x70, 0x0011, 0x42);
    EXPECT_EQ(cart->ram[0x11], 0x42);
    EXPECT_EQ(g_minihost.event_count, 2u);
}

// RAM is placed by hand on a cart that was never loaded. With no mapping, neither reads nor writes
// reach it, and no event is reported even with the mask set.
TEST_F(CartTest, UnmappedOrEmptyCartridgesAnswerZeroAndIgnoreWrites) {
    // No mapping (the ROM-less machine's cartridge): RAM exists but nothing decodes to it.
    cart->ram = static_cast<uint8 *>(calloc(2048, 1));
    cart->ramSize = 2048;
    cart->ram[0] = 0x77;
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    for (uint8 bank : {0x00, 0x70, 0xF0}) {
        for (uint16 address : {0x0000, 0x6000, 0x8000}) {
            EXPECT_EQ(cart_read(cart, bank, address), 0);
            cart_write(cart, bank, address, 0x12);
        }
    }
    EXPECT_EQ(cart->ram[0], 0x77);
    EXPECT_EQ(g_minihost.event_count, 0u);
    // A null cart reads as 0, and a write to it is ignored.
    EXPECT_EQ(cart_read(nullptr, 0x00, 0x8000), 0);
    cart_write(nullptr, 0x70, 0x0000, 1);
    cart_reset(cart);
    EXPECT_EQ(cart->ram[0], 0x77);  // RAM survives a reset
}

// Both the portable and the legacy stream must save RAM as one raw block in a single call.
TEST_F(CartTest, SnapshotRecordIsTheRawRamAndAFailedLoadChangesNothing) {
    load(QV_CART_MAPPING_HIROM, 0x10000, 0x800);
    for (bool portable : {true, false}) {
        SCOPED_TRACE(portable ? "portable" : "legacy");
        SnapshotStream s = SnapshotStream::saver(portable);
        cart_saveload(cart, &s.info);
        EXPECT_EQ(s.calls, 1u);
        EXPECT_EQ(s.bytes, std::vector<uint8>(cart->ram, cart->ram + cart->ramSize));

        std::vector<uint8> record(0x800);
        // Multiples of 5 make the record differ from the patterned RAM, so a successful load is
        // visible.
        for (size_t i = 0; i < record.size(); ++i) record[i] = (uint8)(i * 5);
        const std::vector<uint8> before(cart->ram, cart->ram + cart->ramSize);
        SnapshotStream failing = SnapshotStream::loader(record, portable);
        // The loader fails one byte short of the 0x800-byte record; RAM must come out unchanged,
        // so a partial record is never applied.
        failing.fail_after = 0x7FF;
        cart_saveload(cart, &failing.info);
        EXPECT_TRUE(failing.info.failed);
        EXPECT_EQ(std::vector<uint8>(cart->ram, cart->ram + cart->ramSize), before);

        SnapshotStream l = SnapshotStream::loader(record, portable);
        cart_saveload(cart, &l.info);
        ASSERT_FALSE(l.info.failed);
        EXPECT_EQ(std::vector<uint8>(cart->ram, cart->ram + cart->ramSize), record);
    }
    // After a load and a reset the record is the zeroed RAM the load gave.
    const std::vector<uint8> bytes = numbered_rom(0x8000);
    cart_load(cart, QV_CART_MAPPING_LOROM, bytes.data(), 0x8000, 16);
    cart_reset(cart);
    SnapshotStream s = SnapshotStream::saver(true);
    cart_saveload(cart, &s.info);
    EXPECT_EQ(s.bytes, std::vector<uint8>(16, 0));
}

// Without RAM the callback is never called, even on a null cart. With RAM, a value-initialised
// SaveLoadInfo and a null pointer must both be passed over.
TEST_F(CartTest, SnapshotWithoutRamOrCallbackMakesNoCall) {
    load(QV_CART_MAPPING_LOROM, 0x8000, 0);
    SnapshotStream s = SnapshotStream::saver(true);
    cart_saveload(cart, &s.info);
    cart_saveload(nullptr, &s.info);
    EXPECT_EQ(s.calls, 0u);
    load(QV_CART_MAPPING_LOROM, 0x8000, 8);
    SaveLoadInfo info{};
    cart_saveload(cart, &info);
    cart_saveload(cart, nullptr);
}

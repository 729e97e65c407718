/*
 * Checks the cartridge address decoder on its own: read and write decoding for LoROM, HiROM and
 * unrecognised mappings, the offset wrap, and the two SRAM window tests. Each decoding row goes
 * through both the inline and the exported form of the decoder, and both must give the row's
 * region and offset, so the two forms cannot drift apart. The rows pick values at window edges,
 * across wraps and with zero ROM or RAM sizes.
 */
#include <gtest/gtest.h>

#include "snes/cart_map_internal.h"

namespace {

// One decoder input and its expected answer. The offset counts into ROM or RAM according to the
// region, and is 0 when unmapped. Write rows leave rom_size at 0, since write decoding takes no
// ROM size.
struct DecodeCase {
    QvCartMapping mapping;
    uint8 bank;
    uint16 address;
    uint32 rom_size;
    uint32 ram_size;
    QvCartRegion region;
    uint32 offset;
};

constexpr uint32 kMiB = 0x100000;

}  // namespace

TEST(CartMapDecoder, ReadDecodingFollowsTheMappingRules) {
    // Worked rows: LoROM bank 0x40 starts at 0x40 << 15 = 0x200000, which a 1 MiB ROM wraps to 0.
    // Bank 0xFF address 0x0001 gives SRAM 0x78001, wrapped to 8 KiB as 1. With no RAM, bank 0x70
    // falls back to ROM. In HiROM, 0xC5:1234 is 0x051234, below 3 MiB so unchanged, while
    // 0xFF:FFFF is 0x3FFFFF reduced modulo 3 MiB to 0xFFFFF. A HiROM SRAM row with zero ROM size
    // still decodes, and mapping value 3 decodes nothing.
    const DecodeCase cases[] = {
        // LoROM, 1 MiB ROM, 8 KiB RAM.
        {QV_CART_MAPPING_LOROM, 0x00, 0x8000, kMiB, 0x2000, QV_CART_REGION_ROM, 0},
        {QV_CART_MAPPING_LOROM, 0x80, 0x8000, kMiB, 0x2000, QV_CART_REGION_ROM, 0},
        {QV_CART_MAPPING_LOROM, 0x40, 0x0000, kMiB, 0x2000, QV_CART_REGION_ROM, 0},  // 0x200000 wrapped
        {QV_CART_MAPPING_LOROM, 0x70, 0x0000, kMiB, 0x2000, QV_CART_REGION_SRAM, 0},
        {QV_CART_MAPPING_LOROM, 0xF0, 0x0000, kMiB, 0x2000, QV_CART_REGION_SRAM, 0},
        {QV_CART_MAPPING_LOROM, 0xFF, 0x0001, kMiB, 0x2000, QV_CART_REGION_SRAM, 0x78001 & 0x1FFF},
        {QV_CART_MAPPING_LOROM, 0x70, 0x2000, kMiB, 0x2000, QV_CART_REGION_SRAM, 0},
        {QV_CART_MAPPING_LOROM, 0x00, 0x0000, kMiB, 0x2000, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_LOROM, 0x70, 0x0000, kMiB, 0, QV_CART_REGION_ROM, 0x70u << 15 & (kMiB - 1)},
        {QV_CART_MAPPING_LOROM, 0x00, 0x8000, 0, 0x2000, QV_CART_REGION_UNMAPPED, 0},
        // HiROM, 1 MiB ROM, 8 KiB RAM.
        {QV_CART_MAPPING_HIROM, 0xC0, 0x0000, kMiB, 0x2000, QV_CART_REGION_ROM, 0},
        {QV_CART_MAPPING_HIROM, 0x00, 0x8000, kMiB, 0x2000, QV_CART_REGION_ROM, 0x8000},
        {QV_CART_MAPPING_HIROM, 0x20, 0x6000, kMiB, 0x2000, QV_CART_REGION_SRAM, 0},
        {QV_CART_MAPPING_HIROM, 0x40, 0x6000, kMiB, 0x2000, QV_CART_REGION_ROM, 0x6000},
        {QV_CART_MAPPING_HIROM, 0x00, 0x6000, kMiB, 0, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_HIROM, 0x00, 0x6000, 0, 0x2000, QV_CART_REGION_SRAM, 0},
        // A 3 MiB ROM wraps by remainder and agrees with the mask below its size.
        {QV_CART_MAPPING_HIROM, 0xC5, 0x1234, 3 * kMiB, 0, QV_CART_REGION_ROM, 0x051234},
        {QV_CART_MAPPING_HIROM, 0xFF, 0xFFFF, 3 * kMiB, 0, QV_CART_REGION_ROM, 0x3FFFFF % (3 * kMiB)},
        // Other mappings decode nothing.
        {QV_CART_MAPPING_NONE, 0x00, 0x8000, kMiB, 0x800, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_NONE, 0x70, 0x0000, kMiB, 0x800, QV_CART_REGION_UNMAPPED, 0},
        {3, 0x00, 0x8000, kMiB, 0x800, QV_CART_REGION_UNMAPPED, 0},
    };
    for (const DecodeCase &c : cases) {
        // The bank is widened to int so it prints as a number; std::hex also formats the address
        // that follows.
        SCOPED_TRACE(testing::Message()
                     << "mapping " << c.mapping << " " << std::hex << (int)c.bank << ":" << c.address);
        // The inline form and the exported one.
        for (const QvCartAddress a :
             {qv_cart_map_read_inline(c.mapping, c.bank, c.address, c.rom_size, c.ram_size),
              qv_cart_map_read(c.mapping, c.bank, c.address, c.rom_size, c.ram_size)}) {
            EXPECT_EQ(a.region, c.region);
            EXPECT_EQ(a.offset, c.offset);
        }
    }
}

TEST(CartMapDecoder, WriteDecodingReachesOnlyCartridgeRam) {
    // LoROM bank 0x7D gives 13 << 15 = 0x68000, which a 0x3000-byte RAM reduces to 0x2000 by
    // remainder. HiROM 0x21:7FFF lands on the last byte of 8 KiB RAM. HiROM 0x40:6000, which reads
    // as ROM, is unmapped for writes, as is everything when RAM size is 0.
    const DecodeCase cases[] = {
        {QV_CART_MAPPING_LOROM, 0x70, 0x0001, 0, 0x3000, QV_CART_REGION_SRAM, 1},
        {QV_CART_MAPPING_LOROM, 0x7D, 0x0000, 0, 0x3000, QV_CART_REGION_SRAM, (13u << 15) % 0x3000},
        {QV_CART_MAPPING_LOROM, 0x00, 0x8000, 0, 0x3000, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_LOROM, 0x00, 0x6000, 0, 0x3000, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_HIROM, 0x21, 0x7FFF, 0, 0x2000, QV_CART_REGION_SRAM, 0x1FFF},
        {QV_CART_MAPPING_HIROM, 0x40, 0x6000, 0, 0x2000, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_HIROM, 0x00, 0x5FFF, 0, 0x2000, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_HIROM, 0x00, 0x6000, 0, 0, QV_CART_REGION_UNMAPPED, 0},
        {QV_CART_MAPPING_NONE, 0x70, 0x0000, 0, 0x800, QV_CART_REGION_UNMAPPED, 0},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.bank << ":" << c.address);
        for (const QvCartAddress a : {qv_cart_map_write_inline(c.mapping, c.bank, c.address, c.ram_size),
                                      qv_cart_map_write(c.mapping, c.bank, c.address, c.ram_size)}) {
            EXPECT_EQ(a.region, c.region);
            EXPECT_EQ(a.offset, c.offset);
        }
    }
}

// A size of 1 sends every offset to 0, and offsets already below a 3 MiB size, up to 0x2FFFFF,
// come back unchanged.
TEST(CartMapDecoder, WrapMasksPowersOfTwoAndReducesOtherSizes) {
    EXPECT_EQ(qv_cart_wrap_offset(0x40000, 0x2000), 0u);
    EXPECT_EQ(qv_cart_wrap_offset(0x12345, 0x10000), 0x2345u);
    EXPECT_EQ(qv_cart_wrap_offset(0x12345, 0x3000), 0x12345u % 0x3000);
    EXPECT_EQ(qv_cart_wrap_offset(5, 1), 0u);
    for (uint32 offset : {0u, 1u, 0x1FFFFFu, 0x2FFFFFu}) {
        EXPECT_EQ(qv_cart_wrap_offset(offset, 3 * kMiB), offset);
    }
}

// Each check sits on or just past an edge. For LoROM these are the 0x7FFF/0x8000 address limit and
// banks 0x6F, 0x7E and 0xEF outside the window. For HiROM, bank 0xBF is inside but 0xC0 outside,
// and addresses 0x5FFF and 0x8000 are outside.
TEST(CartMapDecoder, WindowEdges) {
    EXPECT_TRUE(qv_cart_lorom_sram_window(0x70, 0x7FFF));
    EXPECT_FALSE(qv_cart_lorom_sram_window(0x70, 0x8000));
    EXPECT_FALSE(qv_cart_lorom_sram_window(0x6F, 0x0000));
    EXPECT_FALSE(qv_cart_lorom_sram_window(0x7E, 0x0000));
    EXPECT_TRUE(qv_cart_lorom_sram_window(0xFF, 0x0000));
    EXPECT_FALSE(qv_cart_lorom_sram_window(0xEF, 0x0000));
    EXPECT_TRUE(qv_cart_hirom_sram_window(0xBF, 0x6000));
    EXPECT_FALSE(qv_cart_hirom_sram_window(0xC0, 0x6000));
    EXPECT_FALSE(qv_cart_hirom_sram_window(0x00, 0x8000));
    EXPECT_FALSE(qv_cart_hirom_sram_window(0x00, 0x5FFF));
}

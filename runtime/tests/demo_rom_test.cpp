// The demo program, assembled with ca65 and ld65 at build time, through analysis and load.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bus_internal.h"
#include "minihost.h"
#include "snes/rom.h"
#include "snes/snes.h"

namespace {

std::vector<uint8> read_demo_rom() {
    std::ifstream in(QV_DEMO_ROM, std::ios::binary);
    return std::vector<uint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DemoRom, AnalysisFindsItsLoRomHeaderWithAValidChecksum) {
    const std::vector<uint8> rom = read_demo_rom();
    ASSERT_EQ(rom.size(), 0x8000u) << QV_DEMO_ROM;
    QvRomInfo info;
    ASSERT_EQ(qv_rom_analyze(rom.data(), rom.size(), &info), QV_ROM_OK);
    EXPECT_EQ(info.mapping, QV_CART_MAPPING_LOROM);
    EXPECT_EQ(info.header_offset, 0x7FC0u);
    EXPECT_EQ(info.payload_offset, 0u);
    EXPECT_EQ(std::string(info.title), "QUORVELIND DEMO      ");
    EXPECT_EQ(info.declared_rom_size, 0x8000u);
    EXPECT_EQ(info.ram_size, 0x800u);
    EXPECT_FALSE(info.pal);
    // Every plausibility test passes, the checksum included, and the reset vector meets SEI.
    EXPECT_EQ(info.header_score, 9 + 5 + 5 + 5 + 5 + 8 + 8 - 4 + 6);

    unsigned sum = 0;
    for (uint8 byte : rom) sum += byte;
    EXPECT_EQ(sum & 0xFFFF, (unsigned)(rom[0x7FDE] | rom[0x7FDF] << 8));
}

TEST(DemoRom, LoadsIntoTheCartridgeWhereTheBusFindsItsCodeAndRam) {
    const std::vector<uint8> rom = read_demo_rom();
    minihost_reset();
    Snes *snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    ASSERT_TRUE(snes_loadRom(snes, rom.data(), (int)rom.size()));
    Cart *cart = snes->cart;
    EXPECT_EQ(cart->type, QV_CART_MAPPING_LOROM);
    ASSERT_EQ(cart->romSize, 0x8000u);
    ASSERT_EQ(cart->ramSize, 0x800u);

    // The emulation-mode reset vector, the instruction it points at, and the same bytes in the mirror bank.
    const uint16 reset = (uint16)(cart_read(cart, 0x00, 0xFFFC) | cart_read(cart, 0x00, 0xFFFD) << 8);
    EXPECT_EQ(reset, 0x8000);
    EXPECT_EQ(cart_read(cart, 0x00, reset), 0x78);  // SEI
    EXPECT_EQ(cart_read(cart, 0x80, reset), 0x78);

    // The program keeps its save from 70:0000 on; the CPU bus reaches that byte pair in the cartridge RAM
    // published as machine start-up publishes it.
    g_snes = snes;
    g_sram = cart->ram;
    g_sram_size = (int32)cart->ramSize;
    quorvelind::bus_cartridge_ram_changed();
    CpuState cpu;
    cpu_state_init(&cpu, g_ram);
    cpu_write16(&cpu, 0x70, 0x0000, 0x1234);
    EXPECT_EQ(cart_read(cart, 0x70, 0x0000), 0x34);
    EXPECT_EQ(cart_read(cart, 0x70, 0x0001), 0x12);
    EXPECT_EQ(cpu_read16(&cpu, 0x70, 0x0800), 0x1234);  // 2 KiB of RAM repeat through the window
    g_snes = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    quorvelind::bus_cartridge_ram_changed();
    snes_free(snes);
}

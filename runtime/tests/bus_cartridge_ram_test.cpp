// The bus decides how it reaches cartridge RAM when the RAM or the mapping changes, not at every access:
// every point where machine start-up and shut-down change them must be seen by the next access, and the
// decision must give every bank the window the bus's rules (or the cartridge map's HiROM decoder) give it.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus_fixture.h"
#include "game_module_fixture.h"
#include "quorvelind/runner/events.h"
#include "snapshot_stream.h"

namespace {

using namespace gametest;

// Where a byte access lands: a cartridge RAM offset, or nowhere in RAM (read from ROM, write dropped).
constexpr int64_t kRom = -1;

// The bus's rules for a cartridge RAM window, written out: the cartridge map's HiROM write decoder for a
// HiROM cartridge, else the bus's own LoROM windows. Work RAM and registers are never asked.
int64_t expected_landing(bool hirom, uint8 bank, uint16 address, uint32 size) {
    if (hirom) {
        const QvCartAddress a = qv_cart_map_write(QV_CART_MAPPING_HIROM, bank, address, size);
        return a.region == QV_CART_REGION_SRAM ? (int64_t)a.offset : kRom;
    }
    uint32 linear;
    if (address < 0x8000 && (bank & 0x7F) >= 0x70 && (bank & 0x7F) <= 0x7D)
        linear = ((uint32)(bank & 0x0F) << 15) | address;
    else if ((bank & 0x40) == 0 && address >= 0x6000 && address < 0x8000)
        linear = ((uint32)(bank & 0x1F) << 13) | (address - 0x6000u);
    else
        return kRom;
    return linear % size;
}

class CartridgeRamWindowTest : public BusTest {
  protected:
    // Whether cpu_read8 and cpu_write8 at (bank, address) land where `expected` says, and nowhere else: a RAM
    // read answers that byte and a write changes that byte alone; a ROM read asks RomPtr and a write changes
    // no RAM. Puts the RAM back either way.
    bool lands_at(uint8 bank, uint16 address, int64_t expected) {
        const uint64 rom_reads = g_minihost.rom_ptr_calls;
        const uint8 read = cpu_read8(&cpu, bank, address);
        cpu_write8(&cpu, bank, address, (uint8)~read);
        bool right = g_minihost.rom_ptr_calls == rom_reads + (expected == kRom ? 1 : 0);
        if (expected != kRom) {
            right = right && read == pristine[expected] && sram[expected] == (uint8)~read;
            sram[expected] = pristine[expected];
        }
        if (memcmp(sram.data(), pristine.data(), sram.size()) != 0) {
            right = false;
            sram = pristine;
        }
        return right;
    }

    std::vector<uint8> pristine;
};

// Every bank outside work RAM, at the edges of both window shapes, for each mapping the bus tells apart and
// RAM sizes smaller than, equal to and larger than a window, one of them not a power of two.
TEST_F(CartridgeRamWindowTest, EveryBankReachesTheWindowItsMappingGivesIt) {
    const uint16 addresses[] = {0x0000, 0x1FFF, 0x2000, 0x5FFF, 0x6000, 0x6001,
                                0x67FF, 0x7FFE, 0x7FFF, 0x8000, 0xE000, 0xFFFF};
    for (Machine machine : {LoRom, HiRom, RomLess, NoMachine}) {
        for (int32 size : {0x800, 0x2000, 0x3000, 0x10000}) {
            use_machine(machine, size);
            pristine = sram;
            for (uint32 bank = 0; bank < 256; ++bank) {
                if (bank == 0x7E || bank == 0x7F) continue;
                for (uint16 address : addresses) {
                    if ((bank & 0x40) == 0 && address < 0x6000) continue;  // work RAM mirror, registers
                    const int64_t expected =
                        expected_landing(machine == HiRom, (uint8)bank, address, (uint32)size);
                    if (lands_at((uint8)bank, address, expected)) continue;
                    FAIL() << "machine " << machine << " size 0x" << std::hex << size << " at " << bank << ":"
                           << address << ": not at "
                           << (expected == kRom ? std::string("ROM")
                                                : "RAM offset " + std::to_string(expected));
                }
            }
        }
    }
}

// minihost_reset() withdraws the cartridge RAM a test published, and whoever owns that RAM may release it
// next: from then on every window reads ROM and drops writes, in both widths.
TEST_F(BusTest, MinihostResetWithdrawsCartridgeRamFromTheBus) {
    constexpr int32 kSize = 0x2000;
    auto ram = std::make_unique<uint8[]>(kSize);
    for (int32 i = 0; i < kSize; ++i) ram[i] = (uint8)(0x5B ^ (i * 11));
    g_sram = ram.get();
    g_sram_size = kSize;
    quorvelind::bus_cartridge_ram_changed();
    ASSERT_EQ(cpu_read16(&cpu, 0x70, 0x0010), ram[0x10] | ram[0x11] << 8);

    minihost_reset();
    const std::pair<uint8, uint16> windows[] = {{0x70, 0x0010}, {0x00, 0x6100}, {0xF0, 0x1FFE}};
    const std::vector<uint8> before(ram.get(), ram.get() + kSize);
    for (const auto &[bank, address] : windows) {
        cpu_write8(&cpu, bank, address, 0x99);
        cpu_write16(&cpu, bank, address, 0x6633);
    }
    EXPECT_TRUE(std::vector<uint8>(ram.get(), ram.get() + kSize) == before) << "a write reached the old RAM";

    ram.reset();
    for (const auto &[bank, address] : windows) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)bank << ":" << address);
        const uint32 address24 = ((uint32)bank << 16) | address;
        EXPECT_EQ(cpu_read8(&cpu, bank, address), minihost_rom_byte(address24));
        EXPECT_EQ(cpu_read16(&cpu, bank, address),
                  minihost_rom_byte(address24) | minihost_rom_byte(address24 + 1) << 8);
    }
}

// A HiROM image that ROM analysis accepts: 64 KiB with 8 KiB of cartridge RAM.
std::vector<uint8> hirom_image() {
    RomHeader header;
    header.map_mode = 0x21;
    header.rom_exponent = 0x06;
    header.ram_exponent = 0x03;
    return rom_file(0x10000, 0xFFC0, header);
}

class CartridgeRamPublicationTest : public GameTest {
  protected:
    void SetUp() override {
        GameTest::SetUp();
        register_game(tables);
        cpu_state_init(&cpu, g_ram);
    }

    Snes *start(const std::vector<uint8> &image) { return SnesInit(image.data(), (int)image.size()); }

  public:  // also called from inside the game's initialize
    // The machine's cartridge RAM byte `offset` is what the bus reads and writes at (bank, address).
    void expect_ram(uint8 bank, uint16 address, uint32 offset) {
        SCOPED_TRACE(testing::Message() << std::hex << "at " << (int)bank << ":" << address);
        ASSERT_NE(g_snes, nullptr);
        uint8 *ram = g_snes->cart->ram;
        ram[offset] = 0x3C;
        EXPECT_EQ(cpu_read8(&cpu, bank, address), 0x3C);
        cpu_write16(&cpu, bank, address, 0xA5C3);
        EXPECT_EQ(ram[offset], 0xC3);
    }

    // (bank, address) reads ROM and drops writes.
    void expect_rom(uint8 bank, uint16 address, const uint8 *ram = nullptr, uint32 ram_size = 0) {
        SCOPED_TRACE(testing::Message() << std::hex << "at " << (int)bank << ":" << address);
        const uint32 address24 = ((uint32)bank << 16) | address;
        const uint64 rom_reads = g_minihost.rom_ptr_calls;
        EXPECT_EQ(cpu_read8(&cpu, bank, address), minihost_rom_byte(address24));
        EXPECT_EQ(g_minihost.rom_ptr_calls, rom_reads + 1);
        EXPECT_EQ(g_minihost.last_rom_ptr_address, address24);
        if (ram == nullptr) return;
        const std::vector<uint8> before(ram, ram + ram_size);
        cpu_write8(&cpu, bank, address, 0x99);
        EXPECT_EQ(std::vector<uint8>(ram, ram + ram_size), before);
    }

    GameTables tables;
    CpuState cpu;
};

TEST_F(CartridgeRamPublicationTest, EachStartAndShutdownIsSeenByTheNextAccess) {
    // A LoROM cartridge: its RAM in the bus's windows.
    ASSERT_NE(start(good_rom()), nullptr);
    ASSERT_EQ(g_snes->cart->type, QV_CART_MAPPING_LOROM);
    expect_ram(0x70, 0x0000, 0);
    expect_ram(0x01, 0x6001, 1);  // 0x2001 wrapped by 2 KiB

    // A HiROM cartridge started in its place, without a shut-down in between: the HiROM window only.
    ASSERT_NE(start(hirom_image()), nullptr);
    ASSERT_EQ(g_snes->cart->type, QV_CART_MAPPING_HIROM);
    ASSERT_EQ(g_sram_size, 0x2000);
    expect_ram(0x00, 0x6000, 0);
    expect_ram(0xA0, 0x7FFE, 0x1FFE);
    expect_rom(0x70, 0x0000, g_snes->cart->ram, 0x2000);

    // Shut-down: every window reads ROM.
    SnesShutdown();
    for (const auto &[bank, address] :
         {std::pair<uint8, uint16>{0x70, 0x0000}, {0x00, 0x6000}, {0xF0, 0x7FFF}})
        expect_rom(bank, address);

    // A ROM-less machine: its own 2 KiB in the bus's windows.
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    expect_ram(0x70, 0x0801, 1);
    expect_ram(0x80, 0x67FF, 0x7FF);

    // A start that fails once the machine exists leaves no RAM behind it.
    seen().initialize_answer = false;
    ASSERT_EQ(start(good_rom()), nullptr);
    expect_rom(0x70, 0x0000);
}

// The game's initialize runs before the cartridge RAM is published: its windows read ROM until start-up
// has finished, whatever an earlier machine had.
TEST_F(CartridgeRamPublicationTest, InitializeSeesNoCartridgeRamYet) {
    ASSERT_NE(start(good_rom()), nullptr);
    static CartridgeRamPublicationTest *self;
    self = this;
    seen().during_initialize = [] { self->expect_rom(0x70, 0x0000, g_snes->cart->ram, 0x2000); };
    ASSERT_NE(start(hirom_image()), nullptr);
    EXPECT_EQ(seen().initialize_calls, 2);
    expect_ram(0x20, 0x6000, 0);
}

// A snapshot load refills the published buffer in place: the bus reads the loaded bytes.
TEST_F(CartridgeRamPublicationTest, SnapshotLoadIsSeenByTheBus) {
    ASSERT_NE(start(good_rom()), nullptr);
    std::vector<uint8> record(0x800);
    for (size_t i = 0; i < record.size(); ++i) record[i] = (uint8)(i * 7 + 1);
    SnapshotStream load = SnapshotStream::loader(record, true);
    cart_saveload(g_snes->cart, &load.info);
    ASSERT_FALSE(load.info.failed);
    EXPECT_EQ(cpu_read16(&cpu, 0x70, 0x0010), record[0x10] | record[0x11] << 8);
    EXPECT_EQ(cpu_read8(&cpu, 0x00, 0x67FF), record[0x7FF]);
}

}  // namespace

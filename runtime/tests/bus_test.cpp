/*
 * Tests the CPU bus. Byte reads and writes are checked to land in work RAM, cartridge RAM, the
 * host register handler or ROM, across cartridge mappings and RAM sizes. Register accesses are
 * checked for pacing, 16-bit accesses are compared with their two byte accesses, and memory-write
 * events are checked for what they report. Every test runs on BusTest, which refills g_ram with a
 * pattern and publishes cartridge RAM through use_cartridge, use_cartridge_ram or use_machine. The
 * minihost counters (register calls, ROM pointer requests, events) are read before and after each
 * access, so a check sees only the access under test.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "bus_fixture.h"
#include "quorvelind/runner/events.h"

namespace {

// Where a byte access is expected to end up; check() demands the side effect of that place and
// forbids the others.
enum class Lands { WorkRam, Register, CartRam, Rom };

struct ByteCase {
    uint8 bank;
    uint16 address;
    Lands lands;
    // Ignored for Register and Rom cases.
    uint32 offset;  // work RAM or cartridge RAM offset
};

// Formats bank and address as a trace label, e.g. bank 0x7E and address 0x1234 give "7E:1234"; the
// 16-byte buffer holds the seven characters and the terminator.
std::string name_of(uint8 bank, uint16 address) {
    char text[16];
    snprintf(text, sizeof(text), "%02X:%04X", bank, address);
    return text;
}

}  // namespace

// One fixture method, check(), runs each byte case, so every case gets the same read-then-write
// test.
class ByteAccessTest : public BusTest {
  protected:
    // Reads and writes one byte and checks that both reach the place the case names, and nothing else.
    void check(const ByteCase &c) {
        SCOPED_TRACE(name_of(c.bank, c.address));
        // The 24-bit form minihost records for ROM pointer requests, e.g. bank 0x80 and address
        // 0xFFFF give 0x80FFFF.
        const uint32 address24 = ((uint32)c.bank << 16) | c.address;
        // Counters are taken before the read so the checks below see only the calls this read
        // made.
        const uint64 calls_before = register_calls();
        const uint64 rom_before = g_minihost.rom_ptr_calls;
        const uint8 value = cpu_read8(&cpu, c.bank, c.address);
        switch (c.lands) {
            case Lands::WorkRam:
                EXPECT_EQ(value, g_ram[c.offset]);
                break;
            case Lands::CartRam:
                EXPECT_EQ(value, sram[c.offset]);
                break;
            case Lands::Register:
                // ASSERT, not EXPECT, so last_register_call() is never read from an older access
                // when this read made no call.
                ASSERT_EQ(register_calls(), calls_before + 1);
                EXPECT_EQ(last_register_call().kind, MinihostCall::ReadReg);
                EXPECT_EQ(last_register_call().address, c.address);
                break;
            case Lands::Rom:
                EXPECT_EQ(g_minihost.rom_ptr_calls, rom_before + 1);
                EXPECT_EQ(g_minihost.last_rom_ptr_address, address24);
                // A ROM read must return the byte minihost serves for the same 24-bit address it
                // was asked for.
                EXPECT_EQ(value, minihost_rom_byte(address24));
                break;
        }
        // A RAM or ROM access must not call the register handler at all.
        if (c.lands != Lands::Register) {
            EXPECT_EQ(register_calls(), calls_before);
        }
        if (c.lands != Lands::Rom) {
            EXPECT_EQ(g_minihost.rom_ptr_calls, rom_before);
        }

        // Both RAMs are copied whole, so the write can be shown to change exactly one byte, or
        // none for ROM and registers.
        std::vector<uint8> ram_expected(g_ram, g_ram + sizeof(g_ram));
        std::vector<uint8> sram_expected = sram;
        const uint8 rom_byte = minihost_rom_byte(address24);
        // XOR with 0x5A makes the stored byte differ from the byte just read, so a write that
        // lands cannot pass as one that was dropped.
        const uint8 stored = (uint8)(value ^ 0x5A);
        cpu_write8(&cpu, c.bank, c.address, stored);
        if (c.lands == Lands::WorkRam) ram_expected[c.offset] = stored;
        if (c.lands == Lands::CartRam) sram_expected[c.offset] = stored;
        EXPECT_TRUE(memcmp(ram_expected.data(), g_ram, sizeof(g_ram)) == 0) << "work RAM differs";
        EXPECT_TRUE(sram_expected == sram) << "cartridge RAM differs";
        EXPECT_EQ(minihost_rom_byte(address24), rom_byte) << "a ROM write was not dropped";
        // A register write must be the newest call and carry this address and the stored value.
        if (c.lands == Lands::Register) {
            EXPECT_EQ(last_register_call().kind, MinihostCall::WriteReg);
            EXPECT_EQ(last_register_call().address, c.address);
            EXPECT_EQ(last_register_call().value, stored);
        }
    }
};

// Cases every mapping shares: work RAM, the low mirror, registers, and ROM away from every RAM window.
const ByteCase kCommonCases[] = {
    {0x7E, 0x0000, Lands::WorkRam, 0x00000}, {0x7E, 0xFFFF, Lands::WorkRam, 0x0FFFF},
    {0x7F, 0x0000, Lands::WorkRam, 0x10000}, {0x7F, 0xFFFF, Lands::WorkRam, 0x1FFFF},
    {0x00, 0x0000, Lands::WorkRam, 0x00000}, {0x00, 0x1FFF, Lands::WorkRam, 0x01FFF},
    {0x3F, 0x1234, Lands::WorkRam, 0x01234}, {0x80, 0x0042, Lands::WorkRam, 0x00042},
    {0xBF, 0x1FFF, Lands::WorkRam, 0x01FFF}, {0x00, 0x2000, Lands::Register, 0},
    {0x00, 0x2140, Lands::Register, 0},      {0x3F, 0x4016, Lands::Register, 0},
    {0x80, 0x5FFF, Lands::Register, 0},      {0x00, 0x8000, Lands::Rom, 0},
    {0x80, 0xFFFF, Lands::Rom, 0},           {0x40, 0x0000, Lands::Rom, 0},
    {0x40, 0x2000, Lands::Rom, 0},           {0xC0, 0x1000, Lands::Rom, 0},
    {0x6F, 0x7FFF, Lands::Rom, 0},           {0xFF, 0xFFFF, Lands::Rom, 0},
};

// 8 KiB of cartridge RAM is present, yet none of the shared cases may reach it under LoROM.
TEST_F(ByteAccessTest, CommonAddressClassesWithLoRomCartridge) {
    use_cartridge(QV_CART_MAPPING_LOROM, 0x2000);
    for (const ByteCase &c : kCommonCases) check(c);
}

// The same shared cases under HiROM must land where they did under LoROM.
TEST_F(ByteAccessTest, CommonAddressClassesWithHiRomCartridge) {
    use_cartridge(QV_CART_MAPPING_HIROM, 0x2000);
    for (const ByteCase &c : kCommonCases) check(c);
}

// 12 KiB is not a power of two: the windows reduce by remainder, not by mask.
TEST_F(ByteAccessTest, LoRomWindowsWrapModuloNonPowerOfTwoSize) {
    // The expected offsets encode two windows: banks 70-7D and F0-FD at 0000-7FFF give 32 KiB per
    // bank counted from bank 70, and system banks at 6000-7FFF give 8 KiB per value of bank &
    // 0x1F, each reduced by % size. For example 7D:0000 gives 0x68000 % 0x3000 = 0x2000, and
    // 3F:7FFF gives 0x3FFFF % 0x3000 = 0xFFF.
    use_cartridge(QV_CART_MAPPING_LOROM, 0x3000);
    const ByteCase cases[] = {
        {0x70, 0x0000, Lands::CartRam, 0x0000},
        {0x70, 0x2FFF, Lands::CartRam, 0x2FFF},
        {0x70, 0x3000, Lands::CartRam, 0x0000},
        {0x70, 0x7FFF, Lands::CartRam, 0x7FFF % 0x3000},
        {0x7D, 0x0000, Lands::CartRam, (13u << 15) % 0x3000},
        {0xF0, 0x0001, Lands::CartRam, 0x0001},
        {0xFD, 0x1234, Lands::CartRam, ((13u << 15) | 0x1234) % 0x3000},
        {0x00, 0x6000, Lands::CartRam, 0x0000},
        {0x01, 0x6000, Lands::CartRam, 0x2000},
        {0x3F, 0x7FFF, Lands::CartRam, ((0x1Fu << 13) | 0x1FFF) % 0x3000},
        {0xA1, 0x6000, Lands::CartRam, 0x2000},  // bank & 0x1F
        {0x70, 0x8000, Lands::Rom, 0},
        {0xFE, 0x0000, Lands::Rom, 0},
        {0xFF, 0x7FFF, Lands::Rom, 0},
        {0x40, 0x6000, Lands::Rom, 0},
        {0x6F, 0x0000, Lands::Rom, 0},
        {0x00, 0x5FFF, Lands::Register, 0},
        {0x00, 0x8000, Lands::Rom, 0},
    };
    for (const ByteCase &c : cases) check(c);
}

TEST_F(ByteAccessTest, LoRomWindowsApplyWithoutMachine) {
    // No machine exists (g_snes is null), yet the LoROM windows still decode: 00:7FFF maps to
    // 0x1FFF of 8 KiB.
    use_cartridge_ram(0x2000);
    const ByteCase cases[] = {
        {0x70, 0x0001, Lands::CartRam, 0x0001},
        {0x00, 0x7FFF, Lands::CartRam, 0x1FFF},
        {0xFE, 0x0000, Lands::Rom, 0},
    };
    for (const ByteCase &c : cases) check(c);
}

TEST_F(ByteAccessTest, RomLessMachineUsesTheBusWindowsOnItsTwoKilobytes) {
    // With 2048 bytes every offset wraps by 0x800: 70:0801 gives 1, 00:6800 gives 0, 80:67FF gives
    // 0x7FF.
    use_cartridge(QV_CART_MAPPING_NONE, 2048);
    const ByteCase cases[] = {
        {0x70, 0x0000, Lands::CartRam, 0x000}, {0x70, 0x0801, Lands::CartRam, 0x001},
        {0x00, 0x6800, Lands::CartRam, 0x000}, {0x80, 0x67FF, Lands::CartRam, 0x7FF},
        {0xFE, 0x0000, Lands::Rom, 0},
    };
    for (const ByteCase &c : cases) check(c);
}

TEST_F(ByteAccessTest, HiRomWindowDecodesThroughTheCartridgeMap) {
    // Under HiROM only the system-bank window at 6000-7FFF reaches cartridge RAM; banks 70 and F0
    // read ROM.
    use_cartridge(QV_CART_MAPPING_HIROM, 0x2000);
    const ByteCase cases[] = {
        {0x20, 0x6000, Lands::CartRam, 0x0000},  // offset 0x40000 masked to 0: the same byte as 00:6000
        {0x00, 0x6000, Lands::CartRam, 0x0000}, {0x00, 0x7FFF, Lands::CartRam, 0x1FFF},
        {0xA0, 0x6001, Lands::CartRam, 0x0001}, {0x40, 0x6000, Lands::Rom, 0},
        {0x70, 0x0000, Lands::Rom, 0},  // the LoROM window does not exist for HiROM
        {0xF0, 0x0000, Lands::Rom, 0},
    };
    for (const ByteCase &c : cases) check(c);
}

TEST_F(ByteAccessTest, HiRomWindowWrapsModuloNonPowerOfTwoSize) {
    // HiROM counts 8 KiB per value of bank & 0x3F, as the expected offsets show: 02:6000 gives
    // 0x4000 % 0x3000 = 0x1000, and 3F:7FFF gives 0x7FFFF % 0x3000 = 0x1FFF.
    use_cartridge(QV_CART_MAPPING_HIROM, 0x3000);
    const ByteCase cases[] = {
        {0x01, 0x6000, Lands::CartRam, 0x2000},
        {0x02, 0x6000, Lands::CartRam, 0x4000 % 0x3000},
        {0x3F, 0x7FFF, Lands::CartRam, ((0x3Fu << 13) | 0x1FFF) % 0x3000},
    };
    for (const ByteCase &c : cases) check(c);
}

TEST_F(ByteAccessTest, WithoutCartridgeRamEveryWindowReadsRomAndDropsWrites) {
    // A size of 0 still gives sram one byte, from use_cartridge_ram, while g_sram_size stays 0, so
    // check() can compare buffers while the bus sees no cartridge RAM.
    for (QvCartMapping mapping : {QV_CART_MAPPING_LOROM, QV_CART_MAPPING_HIROM, QV_CART_MAPPING_NONE}) {
        SCOPED_TRACE(mapping);
        // Frees the previous iteration's machine before a new one is made.
        TearDown();
        use_cartridge(mapping, 0);
        for (const ByteCase &c :
             {ByteCase{0x70, 0x0000, Lands::Rom, 0}, ByteCase{0x00, 0x6000, Lands::Rom, 0},
              ByteCase{0x20, 0x7FFF, Lands::Rom, 0}, ByteCase{0xF0, 0x0000, Lands::Rom, 0}})
            check(c);
    }
    // A size without a buffer is no cartridge RAM either.
    use_cartridge_ram(0x2000);
    // A nonzero size with a null buffer must also read as no cartridge RAM; the bus is told of the
    // change just as use_cartridge_ram tells it.
    g_sram = nullptr;
    quorvelind::bus_cartridge_ram_changed();
    // Emptied so check() compares two empty buffers and expects nothing written.
    sram.assign(0, 0);
    check({0x70, 0x0000, Lands::Rom, 0});
}

struct PacingCase {
    uint16 address;
    // The expected rise of g_apu_pace_cycles_estimate for one access at this address.
    uint64 apu_steps;
};

TEST_F(BusTest, RegisterAccessPacesBeforeTheCoreIsCalled) {
    // Each register access adds 256 to the main estimate. Only 2140 and 217F add 8 to the APU
    // estimate, while their outer neighbours 213F and 2180 and the offset address 3140 add
    // nothing, so the APU range is bounded on both sides.
    const PacingCase cases[] = {{0x2140, 8}, {0x2100, 0}, {0x213F, 0}, {0x217F, 8}, {0x2180, 0},
                                {0x2000, 0}, {0x4016, 0}, {0x5FFF, 0}, {0x3140, 0}};
    for (const PacingCase &c : cases) {
        SCOPED_TRACE(c.address);
        for (int width : {8, 16}) {
            for (bool write : {false, true}) {
                // The estimates accumulate over the loop, so each access is measured from fresh
                // readings.
                const uint64 main0 = g_main_cpu_cycles_estimate;
                const uint64 apu0 = g_apu_pace_cycles_estimate;
                const uint64 calls0 = register_calls();
                // The four forms use banks 00, 80, 3F and BF, all system banks where 2000-5FFF are
                // registers.
                if (width == 8 && !write) cpu_read8(&cpu, 0x00, c.address);
                if (width == 8 && write) cpu_write8(&cpu, 0x80, c.address, 0x12);
                if (width == 16 && !write) cpu_read16(&cpu, 0x3F, c.address);
                if (width == 16 && write) cpu_write16(&cpu, 0xBF, c.address, 0x3456);
                // One call, paced once, the pacing already visible to the core.
                ASSERT_EQ(register_calls(), calls0 + 1);
                const MinihostRegisterCall &call = last_register_call();
                EXPECT_EQ(call.address, c.address);
                // The recorded call already carries the raised estimates, so pacing happens before
                // the core is called, and only once.
                EXPECT_EQ(call.main_cycles, main0 + 256);
                EXPECT_EQ(call.apu_cycles, apu0 + c.apu_steps);
                EXPECT_EQ(g_main_cpu_cycles_estimate, main0 + 256);
                EXPECT_EQ(g_apu_pace_cycles_estimate, apu0 + c.apu_steps);
                const MinihostCall expected =
                    width == 8 ? (write ? MinihostCall::WriteReg : MinihostCall::ReadReg)
                               : (write ? MinihostCall::WriteRegWord : MinihostCall::ReadRegWord);
                EXPECT_EQ(call.kind, expected);
                if (write) {
                    EXPECT_EQ(call.value, width == 8 ? 0x12 : 0x3456);
                }
            }
        }
    }
}

// register_answer gives minihost's reply per address; the word read at 4218 combines 0x34 from
// 4218 with 0x12 from 4219 into 0x1234.
TEST_F(BusTest, RegisterReadsAnswerWhatTheCoreAnswers) {
    g_minihost.register_answer[0x4218] = 0x34;
    g_minihost.register_answer[0x4219] = 0x12;
    g_minihost.register_answer[0x5FFF] = 0x77;
    // Set only to show that the word at 5FFF takes its high byte from the register handler, not
    // from ROM at 6000.
    g_minihost.register_answer[0x6000] = 0x88;
    EXPECT_EQ(cpu_read8(&cpu, 0x00, 0x4218), 0x34);
    EXPECT_EQ(cpu_read16(&cpu, 0x00, 0x4218), 0x1234);
    // At 0x5FFF the core handles both bytes: one word call, not a split into the ROM at 0x6000.
    const uint64 rom0 = g_minihost.rom_ptr_calls;
    EXPECT_EQ(cpu_read16(&cpu, 0x00, 0x5FFF), 0x8877);
    EXPECT_EQ(last_register_call().kind, MinihostCall::ReadRegWord);
    EXPECT_EQ(g_minihost.rom_ptr_calls, rom0);
}

// The estimates start at zero after minihost_reset(); 7E:2140 is work RAM, although its low 16
// bits equal a register address that paces.
TEST_F(BusTest, ReadsAndWritesOfRamDoNotPace) {
    use_cartridge(QV_CART_MAPPING_LOROM, 0x2000);
    cpu_read8(&cpu, 0x7E, 0x2140);
    cpu_write16(&cpu, 0x00, 0x0140, 1);
    cpu_read16(&cpu, 0x70, 0x0000);
    cpu_read8(&cpu, 0x00, 0x8000);
    EXPECT_EQ(g_main_cpu_cycles_estimate, 0u);
    EXPECT_EQ(g_apu_pace_cycles_estimate, 0u);
    EXPECT_EQ(register_calls(), 0u);
}

// Where each byte of a 16-bit access comes from: (bank, address) of the low and of the high byte, and
// whether each lands in RAM (else ROM, where the write is dropped).
struct WordCase {
    uint8 bank;
    uint16 address;
    // Where the high byte is expected, which is not always the next address in the same bank.
    uint8 high_bank;
    uint16 high_address;
    // Whether each byte lands in RAM; a false value means ROM, where the byte stays as read.
    bool low_ram;
    bool high_ram;
};

TEST_F(BusTest, WordAccessTakesItsHighByteFromTheNextAddressWithBankCarry) {
    // 32 KiB of cartridge RAM so that bank 70 at 0000-7FFF maps without wrapping.
    use_cartridge(QV_CART_MAPPING_LOROM, 0x8000);
    const WordCase cases[] = {
        {0x7E, 0x1234, 0x7E, 0x1235, true, true},
        {0x7E, 0xFFFF, 0x7F, 0x0000, true, true},  // one linear block: 7E:FFFF reaches 7F:0000
        {0x7F, 0xFFFE, 0x7F, 0xFFFF, true, true},
        {0x7F, 0xFFFF, 0x80, 0x0000, true, true},   // splits: the high byte is the low mirror
        {0xFF, 0xFFFF, 0x00, 0x0000, false, true},  // bank carry wraps to 00
        {0x00, 0x1FFF, 0x7E, 0x2000, true, true},   // 00:1FFF stays in work RAM
        {0x80, 0x1FFE, 0x80, 0x1FFF, true, true},
        {0x00, 0x7FFF, 0x00, 0x8000, true, false},  // cartridge RAM, then ROM
        {0x3F, 0xFFFF, 0x40, 0x0000, false, false},
        {0x70, 0x7FFF, 0x70, 0x8000, true, false},
        {0x6F, 0xFFFF, 0x70, 0x0000, false, true},
        {0x70, 0x1234, 0x70, 0x1235, true, true},
        {0x00, 0xFFFF, 0x01, 0x0000, false, true},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(name_of(c.bank, c.address));
        // Reference bytes read one at a time.
        const uint8 low = cpu_read8(&cpu, c.bank, c.address);
        const uint8 high = cpu_read8(&cpu, c.high_bank, c.high_address);
        EXPECT_EQ(cpu_read16(&cpu, c.bank, c.address), (uint16)(low | (high << 8)));

        // The XOR patterns make both new bytes differ from the old ones, so each landed byte is
        // visible.
        const uint16 value = (uint16)((low ^ 0x3C) | ((high ^ 0xC3) << 8));
        cpu_write16(&cpu, c.bank, c.address, value);
        EXPECT_EQ(cpu_read8(&cpu, c.bank, c.address), c.low_ram ? (uint8)value : low);
        EXPECT_EQ(cpu_read8(&cpu, c.high_bank, c.high_address), c.high_ram ? (uint8)(value >> 8) : high);
    }
}

// 7E:FFFF combines g_ram[0xFFFF] and g_ram[0x10000] into 0x1234; 7F:FFFF combines g_ram[0x1FFFF]
// with g_ram[0], reached through 80:0000, into 0x5678.
TEST_F(BusTest, WordReadAt7EFFFFIsOneAccessAcrossTheBankBoundary) {
    g_ram[0xFFFF] = 0x34;
    g_ram[0x10000] = 0x12;
    EXPECT_EQ(cpu_read16(&cpu, 0x7E, 0xFFFF), 0x1234);
    g_ram[0x1FFFF] = 0x78;
    g_ram[0x00000] = 0x56;
    EXPECT_EQ(cpu_read16(&cpu, 0x7F, 0xFFFF), 0x5678);
    EXPECT_EQ(register_calls(), 0u);
    EXPECT_EQ(g_minihost.rom_ptr_calls, 0u);
}

// The high byte comes from g_ram[0x2000], so the word gives 0xABCD and no register call is made.
TEST_F(BusTest, WordReadAt001FFFReadsWorkRamNotTheRegister) {
    g_ram[0x1FFF] = 0xCD;
    g_ram[0x2000] = 0xAB;
    EXPECT_EQ(cpu_read16(&cpu, 0x00, 0x1FFF), 0xABCD);
    EXPECT_EQ(register_calls(), 0u);
}

// --- memory-write events ---

struct EventCase {
    uint8 bank;
    uint16 address;
    QvMemoryRegion region;
    // Offset inside the region the event names, not the bus address.
    uint32 offset;
};

// Each test starts with a LoROM machine and 12 KiB of cartridge RAM.
class MemoryWriteEventTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        use_cartridge(QV_CART_MAPPING_LOROM, 0x3000);
    }
    void expect_event(uint64 index, QvMemoryRegion region, uint32 offset, uint32 previous, uint32 value,
                      uint32 width) {
        // ASSERT so minihost_event() is never asked for an event that was not recorded.
        ASSERT_LT(index, g_minihost.event_count);
        const MinihostEvent &e = minihost_event(index);
        // The event names the running machine, which is nullptr when no machine exists.
        EXPECT_EQ(e.machine, g_snes);
        EXPECT_EQ(e.event.type, (QvEventType)QV_EVENT_MEMORY_WRITE);
        EXPECT_EQ(e.event.memory_region, region);
        EXPECT_EQ(e.event.address, offset);
        EXPECT_EQ(e.event.previous_value, previous);
        EXPECT_EQ(e.event.value, value);
        EXPECT_EQ(e.event.width_bytes, width);
    }
};

TEST_F(MemoryWriteEventTest, ByteStoresToRamReportRegionOffsetAndBothValues) {
    const EventCase cases[] = {
        {0x7E, 0x1234, QV_MEMORY_WRAM, 0x01234},
        {0x7F, 0x0001, QV_MEMORY_WRAM, 0x10001},
        {0x00, 0x0010, QV_MEMORY_WRAM, 0x00010},
        {0x70, 0x0000, QV_MEMORY_SRAM, 0x0000},
        {0x7D, 0x0005, QV_MEMORY_SRAM, ((13u << 15) | 5) % 0x3000},
        {0x81, 0x6001, QV_MEMORY_SRAM, 0x2001},
    };
    // Events are made only while this bit is set in the mask.
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    for (const EventCase &c : cases) {
        SCOPED_TRACE(name_of(c.bank, c.address));
        const uint64 before = g_minihost.event_count;
        // The previous value is read straight from the backing arrays, before the store.
        const uint8 previous = c.region == QV_MEMORY_WRAM ? g_ram[c.offset] : sram[c.offset];
        cpu_write8(&cpu, c.bank, c.address, (uint8)(previous + 1));
        ASSERT_EQ(g_minihost.event_count, before + 1);
        expect_event(before, c.region, c.offset, previous, (uint8)(previous + 1), 1);
        // The same value again is still a store, and still reported.
        cpu_write8(&cpu, c.bank, c.address, (uint8)(previous + 1));
        ASSERT_EQ(g_minihost.event_count, before + 2);
        expect_event(before + 1, c.region, c.offset, (uint8)(previous + 1), (uint8)(previous + 1), 1);
    }
}

TEST_F(MemoryWriteEventTest, NothingIsReportedWithTheBitClearOrOutsideRam) {
    // Every bit except memory-write is set, so only that bit gates the events.
    g_qv_runner_event_mask = ~QV_EVENT_MASK_MEMORY_WRITE;
    cpu_write8(&cpu, 0x7E, 0x0000, 1);
    cpu_write16(&cpu, 0x7E, 0x0010, 0x1234);
    cpu_write8(&cpu, 0x70, 0x0000, 1);
    cpu_write16(&cpu, 0x7F, 0xFFFF, 0x1234);
    EXPECT_EQ(g_ram[0x0000], 0x12);  // the high byte of the split store at 7F:FFFF
    EXPECT_EQ(g_ram[0x1FFFF], 0x34);
    EXPECT_EQ(sram[0], 1);
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    // The bit is set again, yet register and ROM writes report nothing.
    cpu_write8(&cpu, 0x00, 0x2100, 1);   // register
    cpu_write16(&cpu, 0x00, 0x4200, 1);  // register word
    cpu_write8(&cpu, 0x00, 0x8000, 1);   // ROM, dropped
    cpu_write16(&cpu, 0xC0, 0x0000, 1);  // ROM, both halves dropped
    EXPECT_EQ(g_minihost.event_count, 0u);
}

TEST_F(MemoryWriteEventTest, WordFastPathReportsOneEventOfWidthTwo) {
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    const EventCase cases[] = {
        {0x7E, 0xFFFF, QV_MEMORY_WRAM, 0x0FFFF},  // reaches 7F:0000 in one store
        {0x7F, 0x1000, QV_MEMORY_WRAM, 0x11000},
        {0x00, 0x1FFF, QV_MEMORY_WRAM, 0x01FFF},  // stays in work RAM: both bytes, one event
        {0x80, 0x0000, QV_MEMORY_WRAM, 0x00000},
    };
    for (const EventCase &c : cases) {
        SCOPED_TRACE(name_of(c.bank, c.address));
        const uint64 before = g_minihost.event_count;
        // The previous value is built little-endian from the two old bytes, as the width-2 event
        // reports it.
        const uint16 previous = (uint16)(g_ram[c.offset] | (g_ram[c.offset + 1] << 8));
        cpu_write16(&cpu, c.bank, c.address, 0xBEEF);
        EXPECT_EQ(g_ram[c.offset], 0xEF);
        EXPECT_EQ(g_ram[c.offset + 1], 0xBE);
        ASSERT_EQ(g_minihost.event_count, before + 1);
        expect_event(before, c.region, c.offset, previous, 0xBEEF, 2);
    }
}

// 7F:FFFF splits into two width-1 events: the low byte at 0x1FFFF, then the high byte at 0x00000.
TEST_F(MemoryWriteEventTest, SplitWordStoreReportsEachRamByteLowFirst) {
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    const uint8 old_low = g_ram[0x1FFFF];
    const uint8 old_high = g_ram[0x00000];
    cpu_write16(&cpu, 0x7F, 0xFFFF, 0x1234);
    ASSERT_EQ(g_minihost.event_count, 2u);
    expect_event(0, QV_MEMORY_WRAM, 0x1FFFF, old_low, 0x34, 1);
    expect_event(1, QV_MEMORY_WRAM, 0x00000, old_high, 0x12, 1);

    // Cartridge RAM then ROM: only the RAM byte lands and is reported.
    const uint8 old_sram = sram[0x7FFF % 0x3000];
    cpu_write16(&cpu, 0x70, 0x7FFF, 0xABCD);
    ASSERT_EQ(g_minihost.event_count, 3u);
    expect_event(2, QV_MEMORY_SRAM, 0x7FFF % 0x3000, old_sram, 0xCD, 1);

    // Two cartridge RAM bytes: two events.
    cpu_write16(&cpu, 0x70, 0x0010, 0x5566);
    ASSERT_EQ(g_minihost.event_count, 5u);
    EXPECT_EQ(minihost_event(3).event.address, 0x10u);
    EXPECT_EQ(minihost_event(4).event.address, 0x11u);
    EXPECT_EQ(sram[0x10], 0x66);
    EXPECT_EQ(sram[0x11], 0x55);
}

TEST_F(MemoryWriteEventTest, EventsCarryTheNullMachineBetweenMachines) {
    // The machine is freed, so the event's machine is nullptr while cartridge RAM still takes the
    // store.
    TearDown();
    use_cartridge_ram(0x800);
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    cpu_write8(&cpu, 0x70, 0x0001, 9);
    ASSERT_EQ(g_minihost.event_count, 1u);
    EXPECT_EQ(minihost_event(0).machine, nullptr);
    EXPECT_EQ(minihost_event(0).event.memory_region, (QvMemoryRegion)QV_MEMORY_SRAM);
}

// --- 16-bit accesses around cartridge RAM ---

namespace {

// What a store left behind: cartridge RAM, the work RAM that a carry out of bank 7D or FF reaches, and the
// memory-write events it reported.
struct StoreOutcome {
    // Sized for the largest RAM tested, 0x10000 bytes.
    uint8 sram[0x10000];
    // The part of work RAM a store through the low mirror can reach.
    uint8 low_ram[0x2000];
    uint64 events;
    // Only the first two events are kept, as a single access reports at most two.
    uint32 event_fields[2][4];  // address, previous value, value, width
};

}  // namespace

// A 16-bit access must answer and store exactly what its two byte accesses would: one load or store where
// both bytes are neighbours in cartridge RAM, a split where the high byte wraps to the RAM's start or lies
// past the window's end (ROM). Checked for every mapping the bus tells apart, several RAM sizes (a
// non-power-of-two among them) and addresses at the windows' edges and the RAM's end.
TEST_F(BusTest, CartridgeRamWordsAnswerAsTheirTwoByteAccesses) {
    // Static, so these arrays of 64 KiB and more live outside the test's stack frame; pristine_ram
    // keeps work RAM as SetUp filled it.
    static uint8 pristine_ram[sizeof(g_ram)], sram_before[0x10000];
    static StoreOutcome by_bytes, by_word;
    memcpy(pristine_ram, g_ram, sizeof(g_ram));
    // Runs one store from the state before it, records what it left, and puts the state back.
    auto outcome_of = [this](auto store, StoreOutcome *out) {
        memcpy(sram_before, sram.data(), sram.size());
        const uint64 events_before = g_minihost.event_count;
        store();
        memcpy(out->sram, sram.data(), sram.size());
        memcpy(out->low_ram, g_ram, sizeof(out->low_ram));
        out->events = g_minihost.event_count - events_before;
        for (uint64 i = 0; i < out->events && i < 2; ++i) {
            const QvRunnerEvent &e = minihost_event(events_before + i).event;
            const uint32 fields[4] = {e.address, e.previous_value, e.value, e.width_bytes};
            memcpy(out->event_fields[i], fields, sizeof(fields));
        }
        memcpy(sram.data(), sram_before, sram.size());
        memcpy(g_ram, pristine_ram, sizeof(out->low_ram));
    };
    // The banks sit at window edges: 3F/40, 6F/70, 7D/80, BF/C0, FD/FE, and FF, which carries to
    // 00.
    const uint8 banks[] = {0x00, 0x01, 0x20, 0x3F, 0x40, 0x6F, 0x70, 0x7D,
                           0x80, 0xBF, 0xC0, 0xF0, 0xFD, 0xFE, 0xFF};
    for (Machine machine : {LoRom, HiRom, RomLess, NoMachine}) {
        // 0x3000 is not a power of two; 0x10000 fills the whole buffer.
        for (int32 size : {0x800, 0x2000, 0x3000, 0x8000, 0x10000}) {
            // Tears down and rebuilds, so each combination starts clean.
            use_machine(machine, size);
            // The RAM's last byte is reached at size - 1 in banks 70 and F0, at 0x6000 + (size - 1) % 8 KiB
            // in the first system bank and (for 12 KiB) at 6FFF in the second.
            const uint16 addresses[] = {0x0000,
                                        0x0001,
                                        0x6000,
                                        0x6001,
                                        0x6FFF,
                                        0x7FFE,
                                        0x7FFF,
                                        0x8000,
                                        0xFFFF,
                                        (uint16)(size - 1),
                                        (uint16)(0x6000 + ((size - 1) & 0x1FFF))};
            for (uint8 bank : banks) {
                for (uint16 address : addresses) {
                    // Banks with bit 0x40 clear are 00-3F and 80-BF; their addresses below 6000
                    // are work RAM and registers.
                    if ((bank & 0x40) == 0 && address < 0x6000) continue;  // work RAM and register words
                    SCOPED_TRACE(testing::Message() << "machine " << machine << " size " << std::hex << size
                                                    << " " << name_of(bank, address));
                    // The bank carries only at FFFF, and the uint8 wraps it, e.g. FF:FFFF gives a
                    // high byte at 00:0000.
                    const uint8 high_bank = address == 0xFFFF ? (uint8)(bank + 1) : bank;
                    const uint16 high_address = (uint16)(address + 1);
                    const uint16 expected = (uint16)(cpu_read8(&cpu, bank, address) |
                                                     cpu_read8(&cpu, high_bank, high_address) << 8);
                    EXPECT_EQ(cpu_read16(&cpu, bank, address), expected);

                    // Run with events off and on, so both store paths are compared.
                    for (QvEventMask mask : {QvEventMask{0}, QvEventMask{QV_EVENT_MASK_MEMORY_WRITE}}) {
                        g_qv_runner_event_mask = mask;
                        outcome_of(
                            [&] {
                                cpu_write8(&cpu, bank, address, 0xC3);
                                cpu_write8(&cpu, high_bank, high_address, 0x5A);
                            },
                            &by_bytes);
                        // 0x5AC3 holds the same low 0xC3 and high 0x5A as the two byte writes
                        // above.
                        outcome_of([&] { cpu_write16(&cpu, bank, address, 0x5AC3); }, &by_word);
                        EXPECT_EQ(memcmp(by_word.sram, by_bytes.sram, sram.size()), 0)
                            << "cartridge RAM differs";
                        EXPECT_EQ(memcmp(by_word.low_ram, by_bytes.low_ram, sizeof(by_word.low_ram)), 0)
                            << "work RAM differs";
                        // The counts must match before the recorded fields are compared.
                        ASSERT_EQ(by_word.events, by_bytes.events);
                        EXPECT_EQ(memcmp(by_word.event_fields, by_bytes.event_fields,
                                         sizeof(uint32[4]) * by_word.events),
                                  0);
                    }
                    g_qv_runner_event_mask = 0;
                }
            }
        }
    }
    // outcome_of restores only the low 8 KiB, so a store that lands elsewhere in work RAM shows
    // here.
    EXPECT_EQ(memcmp(g_ram, pristine_ram, sizeof(g_ram)), 0)
        << "a store reached work RAM outside the low 8 KiB";
}

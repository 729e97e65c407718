// The scanout's software HDMA, observed through the registers the stand-in renderer receives between lines:
// the line counter of each table entry, the register patterns of the transfer modes, indirect tables, the
// limits of work RAM and ROM, the mapping of table addresses, the suppress mask and the events.
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "ppu_fixture.h"
#include "runner/ppu_scanout_internal.h"

namespace {

using Call = MinihostPpuCall;

// One register write seen by the renderer: the line it happened on, the low byte of the $21xx
// register and the value written. The defaulted == lets whole lists be compared in one check.
struct Write {
    int line;
    uint8 reg;
    uint8 value;
    bool operator==(const Write &) const = default;
};

void PrintTo(const Write &w, std::ostream *out) {
    *out << "{line " << w.line << ", $21" << std::hex << (w.reg < 0x10 ? "0" : "") << (int)w.reg << " = "
         << (int)w.value << std::dec << "}";
}

// Records channel 0's HDMA state after each line's HDMA through the scanout's line callback, which
// finds the fixture again through user_data.
class PpuHdma : public PpuTest {
  public:
    void SetUp() override {
        PpuTest::SetUp();
        request.line_callback = on_line;
        request.user_data = this;
    }

    // Programs channel `n` through its registers, as a game does, and arms it for HDMA.
    void channel(unsigned n, uint8 control, uint8 b_address, uint32 table24, uint8 indirect_bank = 0) {
        // Registers $43n0 to $43n7 of channel n: control, B address, the table address in three
        // bytes, and the indirect bank at offset 7.
        const uint16 base = (uint16)(0x4300 | n << 4);
        dma_write(machine->dma, base + 0, control);
        dma_write(machine->dma, base + 1, b_address);
        dma_write(machine->dma, base + 2, (uint8)table24);
        dma_write(machine->dma, base + 3, (uint8)(table24 >> 8));
        dma_write(machine->dma, base + 4, (uint8)(table24 >> 16));
        dma_write(machine->dma, base + 7, indirect_bank);
        // `armed` collects every channel programmed so far, so each start passes the full mask and
        // not just bit n.
        armed |= (uint8)(1u << n);
        dma_startDma(machine->dma, armed, true);
    }

    // Offsets index the machine's work RAM directly: 0x1000 is 7E:1000 and 0x13000 is 7F:3000.
    void ram(uint32 offset, std::vector<uint8> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) g_ram[offset + i] = bytes[i];
    }

    // The cartridge's ROM image; the machine releases it with free().
    void rom(uint8 mapping, std::vector<uint8> bytes) {
        Cart *cart = machine->cart;
        // The old image is freed and the new one comes from malloc, because the machine later
        // releases the ROM with free().
        free(cart->rom);
        cart->rom = static_cast<uint8 *>(malloc(bytes.size()));
        memcpy(cart->rom, bytes.data(), bytes.size());
        cart->romSize = (uint32)bytes.size();
        cart->type = mapping;
    }

    static std::vector<Write> writes() {
        std::vector<Write> out;
        for (const MinihostPpuCallRecord &r : ppu_calls(Call::Write)) out.push_back({r.line, r.reg, r.value});
        return out;
    }

    static void on_line(void *user, const QvPpuScanoutLineContext *c) {
        PpuHdma &t = *static_cast<PpuHdma *>(user);
        if (c->flags == QV_PPU_SCANOUT_LINE_AFTER) t.after[c->line] = c->channels[0];
    }

    uint8 armed = 0;
    QvPpuScanoutHdmaState after[225] = {};  // channel 0 after each line's HDMA
};

TEST_F(PpuHdma, EachEntrysCountGivesItsTransfersAndIdleLines) {
    // 0x05: one transfer, four idle lines; 0x85: five lines with a transfer; 0x80: one transfer, 127 idle
    // lines; 0x00 ends the table.
    ram(0x1000, {0x05, 0xA1, 0x85, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0x80, 0xC1, 0x00});
    // Mode 0 writes one register, $210D, from the table at 7E:1000.
    channel(0, 0x00, 0x0D, 0x7E1000);
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x0D, 0xA1},
                                            {5, 0x0D, 0xB1},
                                            {6, 0x0D, 0xB2},
                                            {7, 0x0D, 0xB3},
                                            {8, 0x0D, 0xB4},
                                            {9, 0x0D, 0xB5},
                                            {10, 0x0D, 0xC1}}));
    EXPECT_EQ(after[0].repeat_count, 4);
    EXPECT_EQ(after[5].repeat_count, 0x84);
    EXPECT_EQ(after[10].repeat_count, 0x7F);
    EXPECT_EQ(after[137].flags, QV_PPU_SCANOUT_HDMA_RUNNING);
    EXPECT_EQ(after[137].repeat_count, 0);
    EXPECT_EQ(after[138].flags, 0u) << "the count byte 0 stopped the channel";
    EXPECT_EQ(after[0].b_address, 0x0D);
    // The renderer keeps the last value written.
    EXPECT_EQ(minihost_ppu_unit(ppu).registers[0x0D], 0xC1);
}

TEST_F(PpuHdma, AChannelWhoseTableEndsLeavesTheOthersRunning) {
    // The short table writes on line 0 and ends on line 1; the long one writes on lines 0 to 3. Either
    // channel number may hold the short table.
    struct Case {
        unsigned short_channel, long_channel;
    };
    // Both orders are tried, so a channel ending next to a running one of either a lower or a
    // higher number is covered.
    for (const Case &c : {Case{5, 0}, Case{0, 5}}) {
        SCOPED_TRACE(::testing::Message() << "short table on channel " << c.short_channel);
        TearDown();
        SetUp();
        // SetUp does not clear `armed`. Without this reset, the channel bits left over from the
        // previous case would be started too.
        armed = 0;
        ram(0x1000, {0x01, 0xA0, 0x00});
        ram(0x1100, {0x84, 0xB0, 0xB1, 0xB2, 0xB3, 0x00});
        channel(c.short_channel, 0x00, 0x10, 0x7E1000);
        channel(c.long_channel, 0x00, 0x11, 0x7E1100);
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        std::vector<Write> got = writes();
        // Writes within one line come in channel order, which differs between the cases, so they
        // are sorted before comparing.
        std::sort(got.begin(), got.end(), [](const Write &a, const Write &b) {
            return a.line != b.line ? a.line < b.line : a.reg < b.reg;
        });
        EXPECT_EQ(got,
                  (std::vector<Write>{
                      {0, 0x10, 0xA0}, {0, 0x11, 0xB0}, {1, 0x11, 0xB1}, {2, 0x11, 0xB2}, {3, 0x11, 0xB3}}));
    }
}

// With B address 0xFF, each mode's register offsets wrap within the byte: offsets 0 to 3 of mode 4
// give $21FF, $2100, $2101 and $2102. Data bytes are 0x11, 0x22 and so on, so each value shows
// which table byte it came from.
TEST_F(PpuHdma, EachModeWritesItsRegisterPatternWrappingTheRegisterByte) {
    const std::vector<uint8> patterns[8] = {
        {0xFF},
        {0xFF, 0x00},
        {0xFF, 0xFF},
        {0xFF, 0xFF, 0x00, 0x00},
        {0xFF, 0x00, 0x01, 0x02},
        {0xFF, 0x00, 0xFF, 0x00},
        {0xFF, 0xFF},
        {0xFF, 0xFF, 0x00, 0x00},
    };
    for (uint8 mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE((int)mode);
        TearDown();
        SetUp();
        std::vector<uint8> table = {0x01};  // one transfer, then the end of the table
        for (size_t i = 0; i < patterns[mode].size(); ++i) table.push_back((uint8)(0x11 * (i + 1)));
        table.push_back(0x00);
        ram(0x0100, table);
        channel(2, mode, 0xFF, 0x000100);  // the low-RAM mirror of bank 00
        // Only register access is subscribed, so the event count equals the number of writes.
        g_qv_runner_event_mask = QV_EVENT_MASK_REGISTER_ACCESS;
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        std::vector<Write> expected;
        for (size_t i = 0; i < patterns[mode].size(); ++i)
            expected.push_back({0, patterns[mode][i], (uint8)(0x11 * (i + 1))});
        EXPECT_EQ(writes(), expected);
        ASSERT_EQ(g_minihost.event_count, patterns[mode].size());
        for (size_t i = 0; i < patterns[mode].size(); ++i) {
            const QvRunnerEvent &e = minihost_event(i).event;
            EXPECT_EQ(e.type, (QvEventType)QV_EVENT_REGISTER_WRITE);
            EXPECT_EQ(e.address, 0x2100u + patterns[mode][i]);
            EXPECT_EQ(e.value, 0x11u * (i + 1));
            EXPECT_EQ(e.width_bytes, 1u);
        }
    }
}

TEST_F(PpuHdma, IndirectEntriesReadTheirDataFromTheIndirectBank) {
    // Count 0x82 means two lines with transfers; the indirect data address follows it as 0x3000,
    // low byte first.
    ram(0x2000, {0x82, 0x00, 0x30, 0x00});
    ram(0x13000, {0x01, 0x02, 0x03, 0x04});  // 7F:3000
    // Control 0x41 sets the indirect bit and mode 1, which writes two registers, $2121 and $2122.
    // Data is read from 7F:3000.
    channel(0, 0x40 | 1, 0x21, 0x7E2000, 0x7F);
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x21, 1}, {0, 0x22, 2}, {1, 0x21, 3}, {1, 0x22, 4}}));
    EXPECT_EQ(after[0].flags, QV_PPU_SCANOUT_HDMA_RUNNING | QV_PPU_SCANOUT_HDMA_INDIRECT);
    EXPECT_EQ(after[0].mode, 1) << "the indirect bit is not part of the mode";
    EXPECT_EQ(after[0].indirect_bank, 0x7F);
    EXPECT_EQ(after[2].flags, QV_PPU_SCANOUT_HDMA_INDIRECT) << "stopped by the count byte 0";
}

TEST_F(PpuHdma, ReadsLeavingWorkRamOrRomStopTheChannel) {
    struct Case {
        const char *what;
        void (*arrange)(PpuHdma &);
    };
    const Case cases[] = {
        {"count byte at 7F:FFFF, its data past work RAM",
         [](PpuHdma &t) {
             g_ram[0x1FFFF] = 0x01;
             t.channel(0, 0x00, 0x10, 0x7FFFFF);
         }},
        {"indirect address whose high byte lies past the ROM",
         [](PpuHdma &t) {
             std::vector<uint8> image(0x8000, 0xEE);
             image[0x7FFE] = 0x01;  // count, then the address's low byte; its high byte would be at 0x8000
             image[0x7FFF] = 0x00;
             t.rom(QV_CART_MAPPING_LOROM, image);
             // In LoROM, 80:FFFE maps to ROM offset 0x7FFE, two bytes before the end of the 32 KiB
             // image.
             t.channel(0, 0x40, 0x10, 0x80FFFE, 0x7E);
         }},
        {"table in bank 40 without a ROM", [](PpuHdma &t) { t.channel(0, 0x00, 0x10, 0x400000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.arrange(*this);
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(after[0].flags & QV_PPU_SCANOUT_HDMA_RUNNING, 0u);
    }
}

TEST_F(PpuHdma, TableAddressesMapToWorkRamOrTheWrappedRom) {
    using quorvelind::scanout_hdma_pointer;
    // A zeroed 256 KiB image backs every case; only romSize changes, and the pointers are checked
    // by address rather than content.
    rom(QV_CART_MAPPING_LOROM, std::vector<uint8>(0x40000));  // each case uses a prefix of it
    const uint8 *w = machine->ram;
    const uint8 *r = machine->cart->rom;
    struct Case {
        uint8 mapping;
        uint32 rom_size;
        uint32 address;
        int64_t ram_offset;  // -1: a ROM position
        int64_t rom_offset;
    };
    // In LoROM a ROM offset is the bank's low seven bits shifted left 15 times, or-ed with the
    // address's low 15 bits, then wrapped to the ROM size. For example 40:0000 gives 0x200000,
    // which wraps to 0 in 32 KiB. Banks 00 and BF read work RAM below 0x2000, so 00:2000 already
    // falls in ROM.
    const Case cases[] = {
        {QV_CART_MAPPING_LOROM, 0x8000, 0x7E1234, 0x1234, -1},
        {QV_CART_MAPPING_LOROM, 0x8000, 0x7F0001, 0x10001, -1},
        {QV_CART_MAPPING_LOROM, 0x8000, 0x001FFF, 0x1FFF, -1},
        {QV_CART_MAPPING_LOROM, 0x8000, 0xBF0123, 0x0123, -1},
        {QV_CART_MAPPING_LOROM, 0x8000, 0x002000, -1, 0x2000},
        {QV_CART_MAPPING_LOROM, 0x8000, 0x400000, -1, 0x0000},
        {QV_CART_MAPPING_LOROM, 0x8000, 0x81C000, -1, 0x4000},   // (1 << 15 | 0x4000) masked to 32 KiB
        {QV_CART_MAPPING_LOROM, 0x18000, 0x038000, -1, 0x0000},  // 0x18000 modulo a size of 96 KiB
        {QV_CART_MAPPING_LOROM, 0x18000, 0x828123, -1, 0x10123},
        {QV_CART_MAPPING_HIROM, 0x40000, 0xC31234, -1, 0x31234},  // bank bit 6: the whole 64 KiB bank
        {QV_CART_MAPPING_HIROM, 0x40000, 0x019000, -1, 0x19000},  // address bit 15
        {QV_CART_MAPPING_HIROM, 0x40000, 0x016000, -1, 0x0E000},  // neither: the LoROM form
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " size " << c.rom_size);
        machine->cart->type = c.mapping;
        machine->cart->romSize = c.rom_size;
        const uint8 *expected = c.ram_offset >= 0 ? w + c.ram_offset : r + c.rom_offset;
        EXPECT_EQ(scanout_hdma_pointer(machine, c.address), expected);
    }
    machine->cart->romSize = 0x8000;
    machine->ram = nullptr;
    machine->cart->type = QV_CART_MAPPING_LOROM;
    // The LoROM form gives 0x3F0123, which wraps to 0x0123 in 32 KiB.
    EXPECT_EQ(scanout_hdma_pointer(machine, 0x7E8123), r + 0x0123)
        << "without work RAM every bank reads the ROM";
    machine->ram = const_cast<uint8 *>(w);
    machine->cart->romSize = 0;
    // A ROM size of 0 gives a null pointer rather than a wrapped offset.
    EXPECT_EQ(scanout_hdma_pointer(machine, 0x808000), nullptr);
    // Work RAM and a nonzero ROM size are back in place before TearDown.
    machine->cart->romSize = 0x8000;
}

TEST_F(PpuHdma, OnlyTheLowEightBitsOfTheSuppressMaskCount) {
    ram(0x1000, {0x01, 0x55, 0x00});
    ram(0x1100, {0x01, 0x66, 0x00});
    channel(0, 0x00, 0x10, 0x7E1000);
    channel(1, 0x00, 0x11, 0x7E1100);
    // Bit 8 lies outside the eight channels, so no channel is suppressed.
    request.hdma_suppress_mask = 0x100;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x10, 0x55}, {0, 0x11, 0x66}}));

    // Clears the renderer's call log, so writes() sees only the second scanout.
    g_minihost.ppu = MinihostPpu{};
    g_qv_runner_event_mask = QV_EVENT_MASK_DMA_BEGIN;
    // Bit 0 suppresses channel 0 and bit 8 still does nothing.
    request.hdma_suppress_mask = 0x101;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x11, 0x66}}));
    ASSERT_EQ(g_minihost.event_count, 1u) << "a suppressed channel sends no event";
    EXPECT_EQ(minihost_event(0).event.dma_channel, 1);
}

TEST_F(PpuHdma, EachStartedChannelSendsItsBeginEventEvenWhenItsTableCannotBeMapped) {
    // Control sets the direction bit, the indirect bit and bits 0x10 and 0x08 on top of mode 4.
    // The event for this channel carries five flag bits, and the plain channel 5 carries only the
    // first one.
    channel(3, 0x80 | 0x40 | 0x10 | 0x08 | 4, 0x26, 0x7E4321, 0x9A);
    channel(5, 0x00, 0x30, 0x401234);  // no ROM: starts stopped
    machine->abiFrameCounter = 12345;
    g_qv_runner_event_mask = QV_EVENT_MASK_DMA_BEGIN;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    ASSERT_EQ(g_minihost.event_count, 2u);
    const MinihostEvent &first = minihost_event(0);
    EXPECT_EQ(first.mask_bit, QV_EVENT_MASK_DMA_BEGIN);
    EXPECT_EQ(first.machine, machine);
    const QvRunnerEvent &e = first.event;
    EXPECT_EQ(e.struct_size, 0u);
    EXPECT_EQ(e.serial, 0u);
    EXPECT_EQ(e.type, (QvEventType)QV_EVENT_DMA_BEGIN);
    EXPECT_EQ(e.frame_counter, 12345u);
    EXPECT_EQ(e.flags, 1u | 2u | 4u | 8u | 16u);
    EXPECT_EQ(e.address, 0x7E4321u);
    EXPECT_EQ(e.dma_a_address24, 0x7E4321u);
    // The full 24-bit table address appears twice; this field holds its low 16 bits.
    EXPECT_EQ(e.dma_table_address, 0x4321);
    EXPECT_EQ(e.dma_channel, 3);
    EXPECT_EQ(e.dma_mode, 4);
    EXPECT_EQ(e.dma_b_address, 0x26);
    EXPECT_EQ(e.dma_indirect_bank, 0x9A);
    EXPECT_EQ(e.dma_transfer_bytes, 0u);
    EXPECT_STREQ(e.label, "hdma");
    EXPECT_EQ(minihost_event(1).event.dma_channel, 5);
    EXPECT_EQ(minihost_event(1).event.flags, 1u);
}

TEST_F(PpuHdma, RegisterWritesAreReportedOnlyWhenSubscribed) {
    ram(0x1000, {0x81, 0x42, 0x00});
    channel(0, 0x00, 0x05, 0x7E1000);
    // Everything is subscribed except register access and DMA begin. The write still reaches the
    // renderer, but no write event is sent.
    g_qv_runner_event_mask = ~QV_EVENT_MASK_REGISTER_ACCESS & ~QV_EVENT_MASK_DMA_BEGIN;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(writes().size(), 1u);
    for (uint64 i = 0; i < g_minihost.event_count; ++i)
        EXPECT_NE(minihost_event(i).event.type, (QvEventType)QV_EVENT_REGISTER_WRITE);
}

}  // namespace

#include "bus_fixture.h"

namespace {

enum class Points { WorkRam, Rom };

struct IndirCase {
    uint8 db;
    uint8 direct_page;
    uint16 pointer;  // stored at the direct-page address (high byte wrapping in page 0)
    uint16 offset;
    Points points;
    uint32 where;  // work RAM offset, or ROM address
};

}  // namespace

class IndirPtrTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        use_cartridge(QV_CART_MAPPING_LOROM, 0x2000);
    }
};

TEST_F(IndirPtrTest, PointerThroughTheMachinesDataBank) {
    const IndirCase cases[] = {
        {0x7E, 0x10, 0x1234, 0x0000, Points::WorkRam, 0x01234},
        {0x7F, 0x10, 0x1234, 0x0001, Points::WorkRam, 0x11235},
        {0x7E, 0x10, 0xFFFF, 0x0001, Points::WorkRam, 0x10000},  // carry from 7E into 7F
        {0x7F, 0x10, 0xFFFF, 0x0001, Points::WorkRam, 0x00000},  // carry into 80: the low mirror
        {0x00, 0x10, 0x8000, 0x0000, Points::Rom, 0x008000},
        {0x00, 0x10, 0x2100, 0x0000, Points::Rom, 0x002100},     // registers are not special here
        {0x12, 0x10, 0x1FFF, 0x0000, Points::WorkRam, 0x01FFF},  // the low mirror in any bank...
        {0x45, 0x10, 0x0100, 0x0000, Points::WorkRam, 0x00100},  // ...even one with bit 0x40 set
        {0x45, 0x10, 0x2000, 0x0000, Points::Rom, 0x452000},
        {0xFF, 0x10, 0xFFFF, 0xFFFF, Points::Rom, 0x00FFFE},  // the sum's bit 24 is dropped
        {0x80, 0x10, 0x0000, 0x1FFF, Points::WorkRam, 0x01FFF},
    };
    for (const IndirCase &c : cases) {
        SCOPED_TRACE(c.pointer);
        g_snes_cpu->db = c.db;
        cpu.DB = (uint8)~c.db;  // the register file's DB is not the one that counts
        g_ram[c.direct_page] = (uint8)c.pointer;
        g_ram[c.direct_page + 1] = (uint8)(c.pointer >> 8);
        uint8 *p = IndirPtrDB(c.direct_page, c.offset);
        if (c.points == Points::WorkRam) {
            EXPECT_EQ(p, g_ram + c.where);
        } else {
            EXPECT_EQ(g_minihost.last_rom_ptr_address, c.where);
            EXPECT_EQ(p, RomPtr(c.where));
        }
    }
}

TEST_F(IndirPtrTest, PointerHighByteWrapsWithinPageZero) {
    g_snes_cpu->db = 0x7E;
    g_ram[0xFF] = 0x34;
    g_ram[0x00] = 0x12;
    g_ram[0x100] = 0x99;  // must not be used
    cpu.D = 0x0100;       // nor the direct page register
    EXPECT_EQ(IndirPtrDB(0xFF, 0), g_ram + 0x1234);
}

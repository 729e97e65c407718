// Direct-page indirect pointers through the data bank, for generated code that wants a host pointer.
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "snes/snes.h"

extern "C" {

// Reads the machine's own data bank (g_snes_cpu->db), not CpuState.DB, so it needs a machine. The pointer
// comes from page 0 of work RAM whatever D says, and its high byte wraps within that page.
uint8 *IndirPtrDB(uint8 direct_page_address, uint16 offset) {
    const uint32 pointer =
        (uint32)g_ram[direct_page_address] | ((uint32)g_ram[(direct_page_address + 1) & 0xFF] << 8);
    const uint32 sum = (((uint32)g_snes_cpu->db << 16) | pointer) + offset;
    if ((sum & 0xFE0000) == 0x7E0000) return g_ram + (sum & 0x1FFFF);
    if ((sum & 0xE000) != 0) return RomPtr(sum & 0xFFFFFF);
    return g_ram + (sum & 0x1FFF);  // the low-RAM mirror, whatever the bank
}

}  // extern "C"

// Pass-through to the machine's internal registers. The machine pointer goes through unchanged, null
// included: what happens without a machine is the emulation core's business.
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "snes/snes.h"

extern "C" {

void recomp_write_internal_reg(uint16 address, uint8 value) {
    snes_writeReg(g_snes, address, value);
}

uint8 recomp_read_internal_reg(uint16 address) {
    return snes_readReg(g_snes, address);
}

}  // extern "C"

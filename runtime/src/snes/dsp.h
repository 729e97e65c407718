// The S-DSP with its 40 voices (8 hardware, 32 extended). It belongs to the emulation core (the minimal host
// stands in for it); the runtime's audio services read fields of its record and call the functions below.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;
typedef struct Dsp Dsp;

// Emulation core: the S-DSP.
Dsp *dsp_init(uint8 *apu_ram);
void dsp_free(Dsp *dsp);
void dsp_reset(Dsp *dsp);
void dsp_clock(Dsp *dsp);
void dsp_clockMany(Dsp *dsp, uint32 count);  // exactly count calls of dsp_clock
uint8 dsp_read(Dsp *dsp, uint8 address);
void dsp_write(Dsp *dsp, uint8 address, uint8 value);
void dsp_saveload(Dsp *dsp, struct SaveLoadInfo *info);
void dsp_copyRegisters(Dsp *dsp, uint8 *output);  // 128 bytes

}  // extern "C"

// The MSU-1 audio expansion: one process-wide instance, switched on by QUORVELIND_MSU1. The runtime defines
// these (rt-msu); register access and the mixer run under the APU lock.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

void msu1_init(void);
bool msu1_configure_base(const char *base);
void msu1_set_rom_path(const char *rom_path);
bool msu1_enabled(void);
uint8 msu1_read(uint16 address);
void msu1_write(uint16 address, uint8 value);
void msu1_mix(int16 *frames, int frame_count, int output_rate);
void msu1_shutdown(void);

}  // extern "C"

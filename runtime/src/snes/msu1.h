// The MSU-1 audio expansion: one process-wide instance, switched on by QUORVELIND_MSU1. The runtime defines
// these (rt-msu). msu1_read and msu1_write take the APU lock themselves; msu1_mix expects its caller (the
// emulation core's audio mixing) to hold it; configuration and shutdown take no lock.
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

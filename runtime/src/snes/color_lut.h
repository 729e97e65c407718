// Colour lookup: console colours shown as on a CRT or Trinitron panel through a process-wide table, rebuilt
// and read on the video side. The runtime defines these (rt-palette).
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

int snes_color_lut_setup(void);  // reads QUORVELIND_SCREEN
int snes_color_lut_active(void);

}  // extern "C"

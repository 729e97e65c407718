// Colour lookup: console colours shown as on a CRT or Trinitron panel through a process-wide table, rebuilt
// and read on the video side. The runtime defines these (rt-palette).
#pragma once

#include <stddef.h>

#include "quorvelind/game/types.h"

extern "C" {

typedef enum SnesColorModel : uint32 {
    kSnesColorModelRaw = 0,
    kSnesColorModelCrt = 1,  // SMPTE-C phosphors
    kSnesColorModelTrinitron = 2,
} SnesColorModel;

// Runtime: each answers 1 when a model's table is now in force and 0 when the mapping is off. A model other
// than Crt or Trinitron, Raw included, switches the mapping off.
int snes_color_lut_configure(SnesColorModel model);
// Runtime: chooses the model from QUORVELIND_SCREEN ("crt", "trinitron"; anything else is raw), read on
// every call.
int snes_color_lut_setup(void);
int snes_color_lut_active(void);

// Runtime: maps `count` ARGB pixels through the table, keeping each pixel's alpha byte; the top five bits
// of each colour channel select the entry. Without a model the pixels are copied unchanged, and source and
// destination may overlap; with a model they are the same buffer or apart. A null pointer does nothing.
void snes_color_lut_map(const uint32 *source, uint32 *destination, size_t count);

}  // extern "C"

// ROM analysis, preparation and load: the internal header is scored at its four possible places, the
// mapping and payload decided, a power-of-two image built and loaded into the cartridge. The runtime defines
// these (rt-romcheck, rt-romload).
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct Snes;

bool snes_loadRom(struct Snes *snes, const uint8 *data, int length);

}  // extern "C"

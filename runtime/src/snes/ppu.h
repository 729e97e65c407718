// The PPU renderer's state record. The renderer lies outside the runtime; the runtime's PPU services read
// and write some of its fields directly, which are added here as those services arrive.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

typedef struct Ppu {
    // Current widescreen margins in pixels.
    uint16 extraLeftCur;
    uint16 extraRightCur;
    uint16 extraTopCur;
    uint16 extraBottomCur;
} Ppu;

}  // extern "C"

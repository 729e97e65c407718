// The PPU renderer's state record and the renderer functions the runtime calls. The renderer lies outside
// the runtime (the minimal host stands in for it); the runtime's PPU services read and write the fields
// below directly, so whatever takes the renderer's place keeps them.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct QvPpuBgPacket;

// PPU renderer: its state.
typedef struct Ppu {
    // Widescreen margins in pixels: the current left, right, top and bottom margins, and the allocated
    // side margin of the surfaces.
    uint8 extraLeftCur;
    uint8 extraRightCur;
    uint8 extraLeftRight;
    uint8 extraTopCur;
    uint8 extraBottomCur;
} Ppu;

// PPU renderer: power-on state of the picture unit.
void ppu_reset(Ppu *ppu);

}  // extern "C"

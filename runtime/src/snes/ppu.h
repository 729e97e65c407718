// The PPU renderer's state record and the renderer functions the runtime calls. The renderer lies outside
// the runtime (the minimal host stands in for it); the runtime's PPU services read and write the fields
// below directly, so whatever takes the renderer's place keeps them.
#pragma once

#include "quorvelind/game/types.h"
#include "quorvelind/runner/ppu.h"

extern "C" {

// PPU renderer: its state.
typedef struct Ppu {
    // Widescreen margins in pixels: the current left, right, top and bottom margins, and the allocated
    // side margin of the surfaces.
    uint8 extraLeftCur;
    uint8 extraRightCur;
    uint8 extraLeftRight;
    uint8 extraTopCur;
    uint8 extraBottomCur;
    // The bound output surfaces, XRGB8888: the main (widescreen) surface and the authentic one. Pitches are
    // in bytes, heights in rows.
    uint8 *renderBuffer;
    uint32 renderPitch;
    uint32 renderHeight;
    uint8 *authenticRenderBuffer;
    uint32 authenticRenderPitch;
    uint32 authenticRenderHeight;
    // The packet the renderer fills during a scanout; attached for one frame, null otherwise.
    QvPpuBgPacket *backgroundPacket;
    // The binding of the OBJ overlay's clear; the scanout resets it after every frame.
    uint64 objOverlayClearBindingGeneration;
    // Display registers as last written: INIDISP ($2100), BGMODE ($2105) and the layer enables of the main
    // and the sub screen (TM $212C, TS $212D). The game reads them back through the runtime.
    uint8 inidisp;
    uint8 bgmode;
    uint8 screenEnabled[2];
} Ppu;

// PPU renderer: power-on state of the picture unit.
void ppu_reset(Ppu *ppu);

// PPU renderer: whether the bound output surfaces can hold a frame with this side, top and bottom margin.
bool PpuOutputSurfacesFitGeometry(Ppu *ppu, uint8 side_margin, uint8 top_margin, uint8 bottom_margin);
// PPU renderer: draws line 0-224 of the frame (line 0 draws no row), or a margin line above (1 - top .. 0)
// or below (225 .. 224 + bottom) the picture. Line L lands on surface row L - 1 + extraTopCur.
void ppu_runLine(Ppu *ppu, int line);
void ppu_runMarginLine(Ppu *ppu, int line);
// PPU renderer: a write to B-bus register $21xx, xx = reg.
void ppu_write(Ppu *ppu, uint8 reg, uint8 value);

// PPU renderer: one row of the background view, or all of it; false ends the view.
bool PpuRenderBackgroundViewLine(Ppu *ppu, const QvPpuBackgroundViewRequest *view, int row);
bool PpuRenderNativeBackgroundView(Ppu *ppu, const QvPpuBackgroundViewRequest *view);
// PPU renderer: a guard's bands (bands may be null), and clearing what a guard wrote.
bool PpuRenderBackgroundGuardBands(Ppu *ppu, const QvPpuBackgroundGuardRequest *guard,
                                   const QvPpuBackgroundGuardBands *bands);
void PpuClearBackgroundGuard(const QvPpuBackgroundGuardRequest *guard,
                             const QvPpuBackgroundGuardBands *bands);
// PPU renderer: clears the OBJ overlay before the frame; reports on the authentic surface and on the
// authentic camera of a layer (1 = BG1, 2 = BG2) after it.
void PpuPreclearObjOverlay(Ppu *ppu);
bool PpuAuthenticSurfaceReady(Ppu *ppu);
bool PpuAuthenticCameraFrameReady(Ppu *ppu, uint8 layer);

// PPU renderer: its sprite part is the runner's record, and its bounds record is 16-bit.
typedef QvPpuObjPart PpuObjPart;
typedef struct PpuObjRangeBounds {
    int16 x0;
    int16 y0;
    int16 x1;  // exclusive
    int16 y1;  // exclusive
} PpuObjRangeBounds;

// PPU renderer: fills up to `capacity` parts for the OAM sprites of the range that have the priority and
// stores how many it wrote; false is a failure.
bool PpuResolveObjSlots(Ppu *ppu, uint8 first_sprite, uint8 sprite_count, uint8 priority, PpuObjPart *parts,
                        int capacity, int *count);
// PPU renderer: the bounding box of the parts; false: no box.
bool PpuGetPartBounds(const PpuObjPart *parts, int count, PpuObjRangeBounds *bounds);
// PPU renderer: draws the parts into a buffer whose pixel (0, 0) is the box's top-left corner; false is a
// failure.
bool PpuRasterizeParts(Ppu *ppu, const PpuObjPart *parts, int count, const PpuObjRangeBounds *box,
                       uint32 *pixels, int width, int height, size_t pitch_bytes);

}  // extern "C"

// Runtime: the surface geometry over the renderer's margin fields, shared by the PPU services and whatever
// draws into the surfaces. Worked in 64 bits: a pitch near 2^32 must not wrap.

// Rows of a rendered frame: the picture's 224 lines and the current top and bottom margins.
static inline int64_t PpuRenderedHeight(const Ppu *ppu) {
    return (int64_t)ppu->extraTopCur + ppu->extraBottomCur + 224;
}

// Surface row of the picture's first line.
static inline int64_t PpuVerticalOrigin(const Ppu *ppu) {
    return ppu->extraTopCur;
}

// Pixels left of the side margin in a row of `pitch_bytes`: half of what the row holds beyond the picture
// and both allocated side margins, never negative.
static inline int64_t PpuSurfaceApron(const Ppu *ppu, uint64_t pitch_bytes) {
    const int64_t spare = (int64_t)(pitch_bytes / 4) - 2 * (int64_t)ppu->extraLeftRight - 256;
    return spare > 0 ? spare / 2 : 0;
}

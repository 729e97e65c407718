// The PPU renderer's state record and the renderer functions the runtime calls. The renderer lies outside
// the runtime (the minimal host stands in for it); the runtime's PPU services read and write the fields
// below directly, so whatever takes the renderer's place keeps them.
#pragma once

#include "quorvelind/game/types.h"
#include "quorvelind/runner/ppu.h"
#include "quorvelind/runner/scene_renderer.h"

extern "C" {

// PPU renderer: a tilemap of any size behind callbacks, the renderer's form of QvPpuVirtualTilemapBinding.
// Each callback gets the binding's context first. A binding without lookup is no virtual tilemap: the layer
// reads its map from VRAM.
typedef uint32 (*PpuVirtualTileLookup)(const void *context, int32 x, int32 y, uint16 *entry);
typedef size_t (*PpuVirtualTileSpanLookup)(const void *context, int32 x, int32 y, int32 step, size_t capacity,
                                           const uint16 **entries, ptrdiff_t *stride);
typedef bool (*PpuVirtualTileBandLookup)(const void *context, int32 x, int32 y, uint16 entry, uint8 *band);

typedef struct PpuVirtualTilemapBinding {
    PpuVirtualTileLookup lookup;
    PpuVirtualTileSpanLookup lookup_span;  // optional
    PpuVirtualTileBandLookup band_lookup;  // optional
    const void *context;
    int32 camera_x;
    int32 camera_y;
    uint16 hscroll_anchor;
    uint16 vscroll_anchor;
    uint8 flags;  // kPpuVirtualTilemapFlag_*
} PpuVirtualTilemapBinding;

enum { kPpuVirtualTilemapFlag_IncludeAuthentic = 1 };
// The layers whose overlays the renderer captures.
enum { kPpuOverlaySource_Bg1 = 0, kPpuOverlaySource_Bg2 = 1, kPpuOverlaySourceCount = 2 };
// How transparent pixels of an overlay are filled.
enum PpuOverlayTransparentFill {
    kPpuOverlayTransparentFill_None = 0,
    kPpuOverlayTransparentFill_Black = 1,
    kPpuOverlayTransparentFill_Cgram = 2
};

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

    // Video memory: 32,768 words of VRAM and 256 BGR555 colours of CGRAM.
    uint16 vram[0x8000];
    uint16 cgram[256];
    // Registers as their B-bus writes leave them; the scene renderer writes them directly.
    uint8 inidisp;      // $2100
    uint8 bgmode;       // $2105
    uint8 mosaic;       // $2106: size in bits 4..7, layer bits in 0..3
    uint8 bgXsc[4];     // $2107..$210A: map base in bits 2..7 (1 K-word units), map size in bits 0..1
    uint8 bgTileAdr;    // $210B: character bases of BG1 and BG2
    uint16 hScroll[4];  // by layer
    uint16 vScroll[4];
    uint8 screenEnabled[2];   // main, sub screen layer bits ($212C, $212D)
    uint8 screenWindowed[2];  // $212E, $212F
    uint8 cgwsel;
    uint8 cgadsub;
    uint16 fixedColor;
    // By overlay source: the layer's virtual tilemap (no lookup: its map comes from VRAM) and its
    // capture-tile edits (no lookup: none); bit b of the mask marks source b's capture tiles stable.
    PpuVirtualTilemapBinding virtualTilemap[kPpuOverlaySourceCount];
    QvPpuCaptureTileBinding captureTiles[kPpuOverlaySourceCount];
    uint8 captureTileStableMask;
} Ppu;

// PPU renderer: a new zero-filled PPU, or null; and its release (null does nothing).
Ppu *ppu_init(void);
void ppu_free(Ppu *ppu);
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

// PPU renderer: guard storage. Whether a guard and its bands (null: none) describe memory the renderer may
// draw into; whether two guards' memories overlap; and output k of a guard: 0 the guard's own pixels, 1..3
// its bands (all zero without bands). ppu may be null.
bool PpuBackgroundGuardStorageValid(Ppu *ppu, const QvPpuBackgroundGuardRequest *guard,
                                    const QvPpuBackgroundGuardBands *bands);
bool PpuBackgroundGuardsStorageOverlap(const QvPpuBackgroundGuardRequest *guard_a,
                                       const QvPpuBackgroundGuardBands *bands_a,
                                       const QvPpuBackgroundGuardRequest *guard_b,
                                       const QvPpuBackgroundGuardBands *bands_b);
QvPpuBackgroundGuardBandOutput PpuBackgroundGuardOutput(const QvPpuBackgroundGuardRequest *guard,
                                                        const QvPpuBackgroundGuardBands *bands, int k);

// PPU renderer: set-up of a widescreen frame. Margins: the side margin (also the current left and right
// margins) and the top and bottom margins, in pixels; how many captured pad columns the widescreen budget
// allows.
bool PpuSetExtraSpace(Ppu *ppu, int extra);
bool PpuSetExtraVerticalSpace(Ppu *ppu, int top, int bottom);
bool PpuSetWidescreenPadCapturedToBudget(Ppu *ppu, int budget);
// PPU renderer: forget the overlay surfaces, the overlay captures and fills, the virtual tilemaps, and the
// layers' widescreen extents, clips and row bands.
void PpuClearOverlayBindings(Ppu *ppu);
void PpuClearOverlayCaptures(Ppu *ppu);
void PpuClearVirtualTilemaps(Ppu *ppu);
void PpuClearWidescreenLayerBands(Ppu *ppu);
// PPU renderer: binds the main output surface (pitch in bytes, height in rows); flags 16 selects the
// reference pixel renderer.
bool PpuBeginDrawingSized(Ppu *ppu, uint32 *pixels, size_t pitch_bytes, int height, uint32 flags);
enum { kPpuDrawingFlag_ReferenceRenderer = 16 };
bool PpuSetVirtualTilemap(Ppu *ppu, int source, const PpuVirtualTilemapBinding *binding);
// PPU renderer: a source's overlay surface, and its priority band surfaces 1 and 2 (same pitch and height).
bool PpuBindOverlaySurfaceSized(Ppu *ppu, int source, uint32 *pixels, size_t pitch_bytes, int height);
bool PpuBindOverlayPrioSurface(Ppu *ppu, int source, int band, uint32 *pixels);
// PPU renderer: the rectangle of the picture (relative to its first native pixel) a source's overlay
// captures, and how its transparent pixels are filled.
bool PpuSetOverlayCapture(Ppu *ppu, int source, int x, int y, int width, int height, uint8 flags);
bool PpuSetOverlayTransparentFill(Ppu *ppu, int source, uint8 mode, uint8 cgram_index);
// PPU renderer: how far a layer reaches into the margins (left, right, top, bottom), its clip within the top
// and bottom margins, and for the frame rows [start, end) its fill and motion and its left and right extent.
bool PpuSetWidescreenLayerExtent(Ppu *ppu, int layer, uint16 left, uint16 right, uint16 top, uint16 bottom);
bool PpuSetVerticalMarginLayerClip(Ppu *ppu, int layer, uint16 top, uint16 bottom);
bool PpuSetWidescreenLayerBand(Ppu *ppu, int layer, int start, int end, uint8 fill, uint8 motion);
bool PpuSetWidescreenLayerExtentBand(Ppu *ppu, int layer, int start, int end, uint16 left, uint16 right);
// PPU renderer: after a frame, whether a source's overlay (band 0) or priority band surface (1, 2) received
// content, and the colour its transparent pixels were filled with.
bool PpuOverlaySurfaceHasContent(Ppu *ppu, int source, int band);
uint32 PpuOverlayTransparentFillColor(Ppu *ppu, int source);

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

// The minimal host's stand-in for the PPU renderer: what a test can see and set of it. Per PPU it keeps a
// register file that B-bus writes fill, a small OAM of sprites, and a widescreen frame's set-up (overlay
// surfaces, captures, fills, layer extents, clips and row bands); it draws into the surfaces bound in the Ppu
// record and its own set-up. A PPU that ppu_init created has a unit of its own; every other PPU (the
// machine's, which the emulation core allocates) uses the unit in g_minihost.ppu. The call log, the answers
// and the failure switches are one for the process.
#pragma once

#include "quorvelind/game/types.h"
#include "snes/ppu.h"

enum class MinihostPpuCall : uint8 {
    FitGeometry,  // PpuOutputSurfacesFitGeometry
    RunLine,
    RunMarginLine,
    Write,
    BackgroundViewLine,
    NativeBackgroundView,
    GuardBands,  // PpuRenderBackgroundGuardBands
    ClearGuard,
    PreclearObjOverlay,
    AuthenticSurfaceReady,
    AuthenticCameraFrameReady,
    ResolveObjSlots,
    GetPartBounds,
    RasterizeParts,
    // The calls below record their numeric arguments after the PPU in `args`, in order.
    Init,  // ppu_init: object = the new PPU (null when it failed)
    Free,
    GuardStorageValid,     // object = guard, bands = bands
    GuardsStorageOverlap,  // object = guard a, bands = guard b
    GuardOutput,           // object = guard, bands = bands; args: k
    SetExtraSpace,
    SetExtraVerticalSpace,
    SetPadCapturedToBudget,
    ClearOverlayBindings,
    ClearOverlayCaptures,
    ClearVirtualTilemaps,
    ClearWidescreenLayerBands,
    BeginDrawing,            // object = pixels
    SetVirtualTilemap,       // object = binding
    BindOverlaySurface,      // object = pixels
    BindOverlayPrioSurface,  // object = pixels
    SetOverlayCapture,
    SetOverlayTransparentFill,
    SetWidescreenLayerExtent,
    SetVerticalMarginLayerClip,
    SetWidescreenLayerBand,
    SetWidescreenLayerExtentBand,
    OverlaySurfaceHasContent,
    OverlayTransparentFillColor,
    Count
};
constexpr int kMinihostPpuCallKinds = (int)MinihostPpuCall::Count;
// Enough for a frame with its margins, view rows and a few hundred HDMA writes.
constexpr int kMinihostPpuLogCapacity = 4096;
// PPUs that ppu_init can hand out at once.
constexpr int kMinihostPpuInstances = 8;

struct MinihostPpuCallRecord {
    MinihostPpuCall kind;
    uint8 reg;           // Write: the register
    uint8 value;         // Write: the value; AuthenticCameraFrameReady: the layer
    bool answer;         // what a call with a yes/no answer answered
    int32 line;          // the line or view row of a drawing call; Write: the last line drawn before it
    const void *object;  // the view, guard, parts, surface or binding passed
    const void *bands;   // the guard bands passed
    const Ppu *ppu;      // the PPU the call was made for (null when none was passed)
    int64_t args[6];     // the numeric arguments of the calls that list them, in order
    // Frame and margin lines: the registers the line was drawn with.
    uint8 mosaic;
    uint16 hscroll[2];  // BG1, BG2
    uint16 vscroll[2];
};

// One OAM entry as the stand-in keeps it; a size of 0 is no sprite.
struct MinihostOamSprite {
    int16 x;
    int16 y;
    uint16 tile_attr;
    uint8 size;
    uint8 priority;
};

// One overlay source's (layer's) widescreen set-up and what was drawn for it.
struct MinihostPpuLayer {
    uint32 *overlay;  // band 0
    uint32 *prio[2];  // bands 1 and 2
    size_t pitch_bytes;
    int32 height;
    bool capture_set;
    int32 capture_x, capture_y, capture_width, capture_height;
    uint8 capture_flags;
    uint8 fill_mode;  // PpuOverlayTransparentFill
    uint8 fill_cgram;
    // Without an extent the layer stays inside the picture.
    bool extent_set;
    uint16 extent_left, extent_right, extent_top, extent_bottom;
    bool clip_set;
    uint16 clip_top, clip_bottom;
    // By frame row, from the row bands; a row without a band has fill 0 and draws nothing in the margins.
    uint8 row_fill[224];
    uint8 row_motion[224];
    uint16 row_left[224];
    uint16 row_right[224];
    bool content[3];  // by band: a pixel was drawn since the bindings were cleared
};

// What the stand-in keeps for one PPU.
struct MinihostPpuUnit {
    uint8 registers[256];  // the last value written to each $21xx register
    uint32 register_mix;   // a digest of the register file; every main-surface pixel drawn depends on it
    int32 last_line;       // the last line drawn
    MinihostOamSprite oam[128];
    uint8 pad_budget;      // PpuSetWidescreenPadCapturedToBudget
    uint32 drawing_flags;  // PpuBeginDrawingSized
    uint32 palette[256];   // CGRAM as drawn: read at line 0 of each frame and at the start of a whole view
    MinihostPpuLayer layers[kPpuOverlaySourceCount];
};

struct MinihostPpu {
    // The state of every PPU that ppu_init did not create.
    MinihostPpuUnit unit;
    // Answer: PpuBackgroundGuardStorageValid holds for every guard, as for a renderer with looser rules.
    bool trust_guard_storage;

    // Answers. fail_on_call[kind] = N makes the N-th call of that kind (counting from 1) answer false;
    // 0 fails none. Without a failure the readiness queries answer these switches.
    uint64 fail_on_call[kMinihostPpuCallKinds];
    bool authentic_surface_ready;
    bool camera_frame_ready[3];  // by layer: 1 = BG1, 2 = BG2

    uint64 calls[kMinihostPpuCallKinds];
    uint64 log_count;
    MinihostPpuCallRecord log[kMinihostPpuLogCapacity];  // slot = call index % capacity
};

// The i-th renderer call since the reset (0 = first); only the newest kMinihostPpuLogCapacity are kept.
const MinihostPpuCallRecord &minihost_ppu_call(uint64 index);

// The stand-in's state of a PPU: its own unit when ppu_init created it, else the shared one.
MinihostPpuUnit &minihost_ppu_unit(const Ppu *ppu);

// The pixel the stand-in draws on the main surface at a picture column (0 = the first native pixel,
// negative in the left margin) of a line, for a register digest.
uint32 minihost_ppu_pixel(int line, int column, uint32 register_mix);

// Layers, views and native pages draw 8 x 8 tiles of one colour each from a tilemap entry: colour index
// entry & 15 (0 = transparent) of palette (entry >> 10) & 7, as XRGB8888 (each 5-bit channel c widened to
// c << 3 | c >> 2) with the top byte set so that a
// drawn black differs from an untouched pixel. A layer pixel goes to the overlay (band 0), or to priority
// band 1 when the entry's priority bit (13) is set; a band lookup or a capture-tile edit chooses otherwise.
uint32 minihost_ppu_tile_colour(const Ppu *ppu, uint16 entry);
// The colour of margin pixels outside a row's extent under fills 2..5, which the stand-in draws alike.
constexpr uint32 kMinihostPpuMarginFillColour = 0xFF00F000u;

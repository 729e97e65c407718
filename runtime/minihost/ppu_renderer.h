// The minimal host's stand-in for the PPU renderer: what a test can see and set of it. It models one PPU:
// a register file that B-bus writes fill, a small OAM of sprites, and the drawing into the surfaces bound in
// the Ppu record. Its part of g_minihost is `ppu`.
#pragma once

#include "quorvelind/game/types.h"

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
    Count
};
constexpr int kMinihostPpuCallKinds = (int)MinihostPpuCall::Count;
// Enough for a frame with its margins, view rows and a few hundred HDMA writes.
constexpr int kMinihostPpuLogCapacity = 4096;

struct MinihostPpuCallRecord {
    MinihostPpuCall kind;
    uint8 reg;           // Write: the register
    uint8 value;         // Write: the value; AuthenticCameraFrameReady: the layer
    bool answer;         // what a call with a yes/no answer answered
    int32 line;          // the line or view row of a drawing call; Write: the last line drawn before it
    const void *object;  // the view, guard or parts passed
    const void *bands;   // the guard bands passed
};

// One OAM entry as the stand-in keeps it; a size of 0 is no sprite.
struct MinihostOamSprite {
    int16 x;
    int16 y;
    uint16 tile_attr;
    uint8 size;
    uint8 priority;
};

struct MinihostPpu {
    uint8 registers[256];  // the last value written to each $21xx register
    uint32 register_mix;   // a digest of the register file; every pixel drawn depends on it
    int32 last_line;       // the last line drawn
    MinihostOamSprite oam[128];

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

// The pixel the stand-in draws at a picture column (0 = the first native pixel, negative in the left
// margin) of a line, for a register digest.
uint32 minihost_ppu_pixel(int line, int column, uint32 register_mix);

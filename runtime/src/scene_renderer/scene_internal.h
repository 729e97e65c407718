// The scene renderer's object and what its files share: the frame's validation and the callbacks the PPU
// renderer reaches the caller's tilemaps through.
#pragma once

#include "quorvelind/runner/scene_renderer.h"
#include "snes/ppu.h"

namespace quorvelind {

constexpr int kSceneSurfaces = 7;  // backdrop, then per layer: overlay, priority band 1, priority band 2
constexpr size_t kScenePixels = (size_t)QV_SCENE_WIDTH * QV_SCENE_HEIGHT;
constexpr int kScenePagePixels = 256 * 256;

}  // namespace quorvelind

// One heap object, zero-filled at creation; a render allocates nothing.
struct QvSceneRenderer {
    Ppu *ppu;  // the renderer's own PPU
    uint32 pixels[quorvelind::kSceneSurfaces][quorvelind::kScenePixels];
    // Copies of the frame's tile bindings: the context the PPU renderer hands the callbacks back.
    QvPpuVirtualTilemapBinding bindings[2];
    uint32 pages[2][quorvelind::kScenePagePixels];  // the native 256 x 256 page of each layer
    uint32 view[quorvelind::kScenePixels];
};

static_assert(sizeof(QvSceneRenderer) == 7733368, "QvSceneRenderer size");

namespace quorvelind {

// The band outputs of guard i: entry i of the frame's band slots when the frame has them.
inline const QvPpuBackgroundGuardBands *scene_guard_bands(const QvSceneFrame *frame, uint32 i) {
    return frame->struct_size >= sizeof(QvSceneFrame) ? frame->background_guard_bands[i] : nullptr;
}

// Whether the frame may be rendered by this renderer: every rule on the frame, its layers, its view and its
// guards, first failure wins. Reads the frame and asks the PPU renderer about guard storage; changes nothing.
bool scene_frame_valid(const QvSceneRenderer *renderer, const QvSceneFrame *frame);

// The PPU renderer's callbacks for a layer; their context is the layer's entry in the renderer's bindings.
uint32 scene_tile_lookup(const void *context, int32 x, int32 y, uint16 *entry);
size_t scene_tile_span(const void *context, int32 x, int32 y, int32 step, size_t capacity,
                       const uint16 **entries, ptrdiff_t *stride);
bool scene_tile_band(const void *context, int32 x, int32 y, uint16 entry, uint8 *band);

}  // namespace quorvelind

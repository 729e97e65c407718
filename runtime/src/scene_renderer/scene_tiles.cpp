// The callbacks through which the PPU renderer reaches a layer's tilemap: each unwraps the caller's binding
// that the renderer copied for the frame and calls the caller with its own user data.
#include "scene_renderer/scene_internal.h"

namespace quorvelind {

namespace {

const QvPpuVirtualTilemapBinding &binding_of(const void *context) {
    return *static_cast<const QvPpuVirtualTilemapBinding *>(context);
}

}  // namespace

uint32 scene_tile_lookup(const void *context, int32 x, int32 y, uint16 *entry) {
    const QvPpuVirtualTilemapBinding &b = binding_of(context);
    return b.lookup(b.user_data, x, y, entry);
}

// The caller speaks in 32 bits: a larger capacity is offered as the largest it can take. A caller that
// claims more entries than it was offered has given nothing usable.
size_t scene_tile_span(const void *context, int32 x, int32 y, int32 step, size_t capacity,
                       const uint16 **entries, ptrdiff_t *stride) {
    const QvPpuVirtualTilemapBinding &b = binding_of(context);
    if (b.lookup_span == nullptr) return 0;
    const uint32 offered = capacity > UINT32_MAX ? UINT32_MAX : (uint32)capacity;
    int64_t caller_stride = 0;
    const uint32 count = b.lookup_span(b.user_data, x, y, step, offered, entries, &caller_stride);
    if (count > offered) return 0;
    *stride = (ptrdiff_t)caller_stride;
    return count;
}

bool scene_tile_band(const void *context, int32 x, int32 y, uint16 entry, uint8 *band) {
    const QvPpuVirtualTilemapBinding &b = binding_of(context);
    return b.band_lookup != nullptr && b.band_lookup(b.user_data, x, y, entry, band) != 0;
}

}  // namespace quorvelind

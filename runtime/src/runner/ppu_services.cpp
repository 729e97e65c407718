// The PPU service binding and the sprite providers: the runner core answers its sprite and scanout entries
// through the providers installed here. The sprite providers check the request, then let the PPU renderer
// resolve OAM sprites into parts, bound them and draw them into the caller's XRGB8888 buffer.
#include <stdint.h>

#include "quorvelind/runner/api.h"
#include "quorvelind/runner/ppu.h"
#include "runner/ppu_scanout_internal.h"
#include "snes/snes.h"

namespace {

// Each range check bounds sprite indices by this count, and rasterize_obj_range sizes its stack
// array of parts by it.
constexpr uint32 kOamSprites = 128;
constexpr uint32 kHighestPriority = 3;
constexpr uint64 kMaxParts = 128;
constexpr uint8 kLargestPart = 64;

// Request coordinates must pass this before they are narrowed into the int16 fields of
// PpuObjRangeBounds.
bool in_int16(int64_t v) {
    return v >= INT16_MIN && v <= INT16_MAX;
}

// first is tested before the subtraction, so kOamSprites - first cannot wrap. With first 120,
// count may be 1..8 and 9 is refused; priority must be 0..3.
bool sprite_range_valid(uint32 first, uint32 count, uint32 priority) {
    return first < kOamSprites && count != 0 && count <= kOamSprites - first && priority <= kHighestPriority;
}

// The output buffer holds the box: rows of pitch bytes, each at least the box's width, the last one only
// as long as the width. The size sum is refused before it could exceed 64 bits.
bool output_buffer_fits(const uint32 *pixels, uint64 byte_size, uint64 pitch, uint64 width, uint64 height) {
    const uint64 row_bytes = 4 * width;
    if (pitch < row_bytes || pitch % 4 != 0) return false;
    if ((uintptr_t)pixels % 4 != 0) return false;
    // Callers pass height >= 1, so height - 1 does not wrap, and pitch >= 4 * width > 0 makes the
    // division safe. The test refuses any case where row_bytes + pitch * (height - 1) would pass
    // UINT64_MAX.
    if ((UINT64_MAX - row_bytes) / pitch < height - 1) return false;
    // Width 10, height 3, pitch 48: 40 + 48 * 2 = 136 bytes are needed.
    return byte_size >= row_bytes + pitch * (height - 1);
}

// Accepts only sizes 8, 16, 24 ... 64 with the reserved field zero.
bool part_valid(const QvPpuObjPart &part) {
    return part.reserved == 0 && part.size != 0 && part.size <= kLargestPart && part.size % 8 == 0;
}

// Results in check order: UNSUPPORTED, then UNAVAILABLE, then INVALID_ARGUMENT. The result struct
// is written only on success.
QvResult rasterize_obj_range(Snes *machine, const QvPpuObjRasterRequest *request,
                             QvPpuObjRasterResult *result) {
    if (request->flags != 0 || request->pixel_format != QV_PPU_PIXEL_FORMAT_XRGB8888)
        return QV_RESULT_UNSUPPORTED;
    if (machine == nullptr || machine->ppu == nullptr) return QV_RESULT_UNAVAILABLE;
    if (!sprite_range_valid(request->first_sprite, request->sprite_count, request->priority) ||
        request->pixels == nullptr)
        return QV_RESULT_INVALID_ARGUMENT;

    PpuObjPart parts[kOamSprites];
    int count = 0;
    if (!PpuResolveObjSlots(machine->ppu, (uint8)request->first_sprite, (uint8)request->sprite_count,
                            (uint8)request->priority, parts, (int)kOamSprites, &count))
        return QV_RESULT_UNAVAILABLE;
    PpuObjRangeBounds box;
    // The box comes from the resolved parts, so the buffer can be checked only after it is known.
    if (!PpuGetPartBounds(parts, count, &box)) return QV_RESULT_UNAVAILABLE;
    const int width = box.x1 - box.x0;
    const int height = box.y1 - box.y0;
    // When no part covers any pixel, this gives UNAVAILABLE. resolve_obj_range answers the same
    // case with OK and a count of 0.
    if (width <= 0 || height <= 0) return QV_RESULT_UNAVAILABLE;
    if (!output_buffer_fits(request->pixels, request->pixel_byte_size, request->pitch_bytes, (uint64)width,
                            (uint64)height))
        return QV_RESULT_INVALID_ARGUMENT;
    if (!PpuRasterizeParts(machine->ppu, parts, count, &box, request->pixels, width, height,
                           (size_t)request->pitch_bytes))
        return QV_RESULT_UNAVAILABLE;

    result->x0 = box.x0;
    result->y0 = box.y0;
    result->x1 = box.x1;
    result->y1 = box.y1;
    result->width = (uint32)width;
    result->height = (uint32)height;
    return QV_RESULT_OK;
}

QvResult resolve_obj_range(Snes *machine, const QvPpuObjResolveRequest *request,
                           QvPpuObjResolveResult *result) {
    if (request->flags != 0) return QV_RESULT_UNSUPPORTED;
    if (machine == nullptr || machine->ppu == nullptr) return QV_RESULT_UNAVAILABLE;
    // The parts array must be 2-byte aligned and hold 128 entries at most. Its capacity may not be
    // less than the number of sprites asked for.
    if (!sprite_range_valid(request->first_sprite, request->sprite_count, request->priority) ||
        request->parts == nullptr || (uintptr_t)request->parts % 2 != 0 ||
        request->part_capacity < request->sprite_count || request->part_capacity > kMaxParts)
        return QV_RESULT_INVALID_ARGUMENT;

    int count = 0;
    if (!PpuResolveObjSlots(machine->ppu, (uint8)request->first_sprite, (uint8)request->sprite_count,
                            (uint8)request->priority, request->parts, (int)request->part_capacity, &count))
        return QV_RESULT_UNAVAILABLE;
    result->part_count = (uint32)count;
    // With no parts, the box fields of the result stay as the caller left them.
    if (count == 0) return QV_RESULT_OK;
    PpuObjRangeBounds box;
    if (!PpuGetPartBounds(request->parts, count, &box)) return QV_RESULT_UNAVAILABLE;
    result->x0 = box.x0;
    result->y0 = box.y0;
    result->x1 = box.x1;
    result->y1 = box.y1;
    return QV_RESULT_OK;
}

// Draws parts the caller supplies into a box the caller chooses, instead of resolving them from
// OAM.
QvResult rasterize_obj_parts(Snes *machine, const QvPpuObjPartsRasterRequest *request,
                             QvPpuObjRasterResult *result) {
    if (request->flags != 0 || request->reserved != 0 ||
        request->pixel_format != QV_PPU_PIXEL_FORMAT_XRGB8888)
        return QV_RESULT_UNSUPPORTED;
    if (machine == nullptr || machine->ppu == nullptr) return QV_RESULT_UNAVAILABLE;
    // The pixel alignment is checked here because output_buffer_fits repeats the check only after
    // the coordinates are tested.
    if (request->parts == nullptr || request->part_count == 0 || request->part_count > kMaxParts ||
        request->pixels == nullptr || (uintptr_t)request->parts % 2 != 0 ||
        (uintptr_t)request->pixels % 4 != 0)
        return QV_RESULT_INVALID_ARGUMENT;
    if (!in_int16(request->x0) || !in_int16(request->y0) || !in_int16(request->x1))
        return QV_RESULT_INVALID_ARGUMENT;
    // y1 is not yet bounded here, so the height is taken in 64 bits.
    const int64_t width = (int64_t)request->x1 - request->x0;
    const int64_t height = (int64_t)request->y1 - request->y0;
    // x0 = -8, x1 = 24 gives a width of 32. A zero or inverted box is refused.
    if (height <= 0 || width <= 0 || !in_int16(request->y1)) return QV_RESULT_INVALID_ARGUMENT;
    const int count = (int)request->part_count;
    // Every part is checked before anything is drawn, so a bad part leaves the buffer untouched.
    for (int i = 0; i < count; ++i)
        if (!part_valid(request->parts[i])) return QV_RESULT_INVALID_ARGUMENT;
    if (!output_buffer_fits(request->pixels, request->pixel_byte_size, request->pitch_bytes, (uint64)width,
                            (uint64)height))
        return QV_RESULT_INVALID_ARGUMENT;

    // Each coordinate passed in_int16, so these narrowing casts lose nothing.
    const PpuObjRangeBounds box = {(int16)request->x0, (int16)request->y0, (int16)request->x1,
                                   (int16)request->y1};
    if (!PpuRasterizeParts(machine->ppu, request->parts, count, &box, request->pixels, (int)width,
                           (int)height, (size_t)request->pitch_bytes))
        return QV_RESULT_UNAVAILABLE;
    // The result echoes the caller's box, where rasterize_obj_range reports the bounds it
    // computed.
    result->x0 = request->x0;
    result->y0 = request->y0;
    result->x1 = request->x1;
    result->y1 = request->y1;
    result->width = (uint32)width;
    result->height = (uint32)height;
    return QV_RESULT_OK;
}

}  // namespace

// Installs the four providers together, or sets all four to null when enabled is false.
extern "C" void qv_runner_bind_ppu_services(Snes *machine, bool enabled) {
    qv_runner_set_ppu_obj_raster_provider(machine, enabled ? rasterize_obj_range : nullptr);
    qv_runner_set_ppu_obj_resolve_provider(machine, enabled ? resolve_obj_range : nullptr);
    qv_runner_set_ppu_obj_parts_raster_provider(machine, enabled ? rasterize_obj_parts : nullptr);
    qv_runner_set_ppu_scanout_provider(machine, enabled ? quorvelind::run_ppu_scanout : nullptr);
}

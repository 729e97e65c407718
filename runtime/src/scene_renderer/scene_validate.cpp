// Validation of a scene frame before anything is drawn or written. Every sum of an origin and a size is
// worked out in 64 bits, and every memory range with overflow checks, so that no wrap lets a band that lies
// out of range, or on the renderer's own memory, pass.
#include <stdint.h>

#include "quorvelind/game.h"
#include "scene_renderer/scene_internal.h"

namespace quorvelind {

namespace {

constexpr int64_t kMaxMargin = 128;   // the side margin, and the top and bottom margins together
constexpr int64_t kGuardReach = 64;   // rows a guard may lie beyond the top or bottom margin
constexpr int64_t kGuardLeft = -640;  // leftmost screen column of a guard
constexpr int64_t kGuardRight = 896;  // end of the rightmost
constexpr int64_t kCameraLimit = 65535;
constexpr uint32 kAnchorLimit = 1023;
constexpr uint32 kEditsApron = 64;

bool frame_fields_valid(const QvSceneFrame *f) {
    if (f->struct_size != QV_SCENE_FRAME_SIZE_WITHOUT_BANDS && f->struct_size < sizeof(QvSceneFrame))
        return false;
    if (f->vram == nullptr || f->cgram == nullptr || f->mosaic == nullptr) return false;
    if (f->extra_x > kMaxMargin || (int64_t)f->top + f->bottom > kMaxMargin) return false;
    if ((f->main_screen | f->sub_screen | f->native_page_mask) > (QV_SCENE_LAYER_BG1 | QV_SCENE_LAYER_BG2))
        return false;
    return (f->cgwsel & 1) == 0;
}

bool view_valid(const QvSceneBackgroundView &v) {
    return v.width == 0 ||
           (v.width <= 512 && v.width <= v.world_width && v.world_height != 0 && v.layer <= 1);
}

bool guard_list_valid(const QvSceneFrame *f) {
    const uint32 count = f->background_guard_count;
    if (count > 2 || (f->background_guards == nullptr) != (count == 0)) return false;
    if ((uintptr_t)f->background_guards % 8 != 0) return false;
    if (f->struct_size >= sizeof(QvSceneFrame))
        for (uint32 i = count; i < 2; ++i)
            if (f->background_guard_bands[i] != nullptr) return false;
    return true;
}

// A guard's rectangle on screen, half-open.
struct ScreenRect {
    int64_t x0, y0, x1, y1;

    explicit ScreenRect(const QvPpuBackgroundGuardRequest &g)
        : x0(g.screen_x0), y0(g.screen_y0), x1(x0 + (int64_t)g.width), y1(y0 + (int64_t)g.height) {}

    bool overlaps(const ScreenRect &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

bool source_valid(int32 origin, uint32 size) {
    return size >= 1 && size <= 65535 && (int64_t)origin + size <= INT32_MAX;
}

// Wholly above the picture within kGuardReach rows of the top margin, or wholly below it within as many
// rows of the bottom margin.
bool guard_placed(const ScreenRect &r, const QvSceneFrame *f) {
    if (r.x0 < kGuardLeft || r.x1 > kGuardRight) return false;
    const int64_t top = f->top, bottom = (int64_t)f->bottom + QV_SCENE_LINES;
    const bool above = r.y0 >= -top - kGuardReach && r.y1 <= -top;
    const bool below = r.y0 >= bottom && r.y1 <= bottom + kGuardReach;
    return above || below;
}

bool guard_valid(const QvSceneFrame *f, uint32 i) {
    const QvPpuBackgroundGuardRequest &g = f->background_guards[i];
    const QvPpuBackgroundGuardBands *bands = scene_guard_bands(f, i);
    if (!PpuBackgroundGuardStorageValid(nullptr, &g, bands)) return false;
    if (!source_valid(g.source_x0, g.source_width) || !source_valid(g.source_y0, g.source_height))
        return false;
    const ScreenRect rect(g);
    if (!guard_placed(rect, f)) return false;
    for (uint32 j = 0; j < i; ++j) {
        const QvPpuBackgroundGuardRequest &earlier = f->background_guards[j];
        if (PpuBackgroundGuardsStorageOverlap(&g, bands, &earlier, scene_guard_bands(f, j))) return false;
        if (g.layer == earlier.layer && rect.overlaps(ScreenRect(earlier))) return false;
    }
    return true;
}

bool background_valid(const QvSceneBackground &bg) {
    const QvPpuVirtualTilemapBinding &t = bg.tiles;
    if (t.lookup == nullptr || t.flags != QV_PPU_VIRTUAL_TILEMAP_INCLUDE_AUTHENTIC || t.reserved != 0)
        return false;
    if (t.camera_x < -kCameraLimit || t.camera_x > kCameraLimit || t.camera_y < -kCameraLimit ||
        t.camera_y > kCameraLimit)
        return false;
    if (t.hscroll_anchor > kAnchorLimit || t.vscroll_anchor > kAnchorLimit) return false;
    if ((bg.edits.apron != 0 && bg.edits.apron != kEditsApron) || bg.edits.reserved != 0) return false;
    if (bg.rows == nullptr || bg.hscroll == nullptr || bg.vscroll == nullptr) return false;
    if (bg.clip_top > kMaxMargin || bg.clip_bottom > kMaxMargin) return false;
    if (bg.capture_flags > 31 || bg.fill_mode > QV_SCENE_FILL_CGRAM) return false;
    for (uint32 row = 0; row < QV_SCENE_LINES; ++row) {
        const QvSceneRowPolicy &p = bg.rows[row];
        if (p.fill < QV_PPU_BACKGROUND_FILL_TRANSPARENT || p.fill > QV_PPU_BACKGROUND_FILL_RAW_WRAP ||
            p.motion > QV_PPU_BACKGROUND_MOTION_NORMAL_SCROLL)
            return false;
    }
    return true;
}

// Whether the bytes an output may be drawn over, [pixels, pixels + rows x pitch), stay clear of
// [object, object + size). A range whose size or end does not fit the address space is refused.
bool output_clear_of(const QvPpuBackgroundGuardBandOutput &o, uint32 rows, const void *object, size_t size) {
    if (o.pixels == nullptr) return true;
    uint64 bytes;
    uintptr_t end;
    const uintptr_t begin = (uintptr_t)o.pixels;
    if (__builtin_mul_overflow((uint64)rows, o.pitch_bytes, &bytes) ||
        __builtin_add_overflow(begin, bytes, &end))
        return false;
    const uintptr_t object_begin = (uintptr_t)object, object_end = object_begin + size;
    return end <= object_begin || begin >= object_end;
}

bool guard_outputs_clear(const QvSceneRenderer *renderer, const QvSceneFrame *f) {
    for (uint32 i = 0; i < f->background_guard_count; ++i) {
        const QvPpuBackgroundGuardRequest &g = f->background_guards[i];
        for (int k = 0; k < 4; ++k)
            if (!output_clear_of(PpuBackgroundGuardOutput(&g, scene_guard_bands(f, i), k), g.height, renderer,
                                 sizeof *renderer))
                return false;
    }
    return true;
}

}  // namespace

bool scene_frame_valid(const QvSceneRenderer *renderer, const QvSceneFrame *f) {
    if (!frame_fields_valid(f) || !view_valid(f->background_view) || !guard_list_valid(f)) return false;
    for (uint32 i = 0; i < f->background_guard_count; ++i)
        if (!guard_valid(f, i)) return false;
    for (const QvSceneBackground &bg : f->backgrounds)
        if (!background_valid(bg)) return false;
    return guard_outputs_clear(renderer, f);
}

}  // namespace quorvelind

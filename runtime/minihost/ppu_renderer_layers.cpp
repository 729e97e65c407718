// Stand-in for the PPU renderer, its widescreen part: the set-up of a frame's layers (overlay surfaces,
// captures, transparent fills, extents, clips and row bands), the drawing of each layer's line into its
// overlay and priority band surfaces, background views and native pages drawn from a layer's tilemap, the
// guards' storage rules, and what a frame reports afterwards.
//
// A layer is drawn as 8 x 8 tiles of one colour each (minihost_ppu_tile_colour; CGRAM is read at line 0 of
// each frame and at the start of each whole view), only on lines within its extent and clip above and below
// the picture, and only while it is on the main or sub screen. For frame row v (the line minus 1; negative in
// the top margin, 224 and up in the bottom one) and picture column c (0 = the first native pixel), the
// layer's world position is
//   x = camera_x + c + (hScroll - hscroll_anchor), y = camera_y + v' + (vScroll - vscroll_anchor)
// with v' = v rounded down to the mosaic size when the layer's mosaic bit is set, and tile (x >> 3, y >> 3)
// comes from the virtual tilemap (span lookup first). Margin columns inside the row's extent leave the scroll
// out under fill-relative motion. Margin columns outside the extent follow the row's fill: transparent draws
// nothing, raw wrap draws the VRAM map at tile ((c + hScroll) >> 3, (v + vScroll) >> 3), wrapping at 32
// tiles, and fills 2..5 draw kMinihostPpuMarginFillColour into the overlay. Pixels of a drawn line left
// transparent get the overlay's transparent fill. Surfaces share the main surface's geometry: column
// PpuSurfaceApron + extraLeftRight + c of row v + extraTopCur.
#include <string.h>

#include <initializer_list>

#include "ppu_renderer_internal.h"

namespace {

constexpr int kRows = 224;
constexpr int kMaxTiles = 2 * 256 / 8 + 2;  // the widest row of tiles any segment can touch

uint32 xrgb(uint16 colour) {
    const uint32 r = colour & 31, g = (colour >> 5) & 31, b = (colour >> 10) & 31;
    return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

int floor_div8(int64_t v) {
    return (int)(v >> 3);
}

int64_t floor_to(int64_t v, int64_t size) {
    return v - ((v % size) + size) % size;
}

inline uint32 tile_colour(const uint32 *palette, uint16 entry) {
    const uint32 index = entry & 15;
    return index == 0 ? 0 : palette[((entry >> 10) & 7) * 16 + index];
}

bool valid_source(int source) {
    return source >= 0 && source < kPpuOverlaySourceCount;
}

// Logs a set-up or result call with its numeric arguments.
MinihostPpuCallRecord &log_args(MinihostPpuCall kind, const Ppu *ppu, std::initializer_list<int64_t> args,
                                const void *object = nullptr) {
    MinihostPpuCallRecord &r = minihost_ppu_log(kind, ppu);
    int i = 0;
    for (int64_t a : args) r.args[i++] = a;
    r.object = object;
    return r;
}

uint16 vram_map_entry(const Ppu *ppu, int layer, int32 tx, int32 ty) {
    const uint32 base = (uint32)(ppu->bgXsc[layer & 3] & 0xFC) << 8;
    return ppu->vram[(base + ((uint32)ty & 31) * 32 + ((uint32)tx & 31)) & 0x7FFF];
}

// Entries of `count` tiles of row ty from column tx on: from the virtual tilemap (the span lookup first, one
// lookup a tile for the rest; a tile not found is entry 0), else from the layer's VRAM map.
void fetch_entries(const Ppu *ppu, int layer, int32 tx, int32 ty, int count, uint16 *out) {
    const PpuVirtualTilemapBinding &map = ppu->virtualTilemap[layer];
    if (map.lookup == nullptr) {
        for (int i = 0; i < count; ++i) out[i] = vram_map_entry(ppu, layer, tx + i, ty);
        return;
    }
    int got = 0;
    if (map.lookup_span != nullptr) {
        const uint16 *entries = nullptr;
        ptrdiff_t stride = 0;
        const size_t n = map.lookup_span(map.context, tx, ty, 1, (size_t)count, &entries, &stride);
        if (n <= (size_t)count && entries != nullptr) {
            if (stride == 1) {
                memcpy(out, entries, n * sizeof *out);
                got = (int)n;
            }
            for (; got < (int)n; ++got) out[got] = entries[got * stride];
        }
    }
    for (; got < count; ++got) {
        uint16 entry = 0;
        if (map.lookup(map.context, tx + got, ty, &entry) == 0) entry = 0;
        out[got] = entry;
    }
}

struct LayerLine {
    const Ppu *ppu;
    MinihostPpuLayer *layer;
    int source;
    const uint32 *palette;
    uint32 *rows[3];     // by band: the row of that band's surface, or null
    int64_t origin;      // surface column of picture column 0
    uint32 transparent;  // the overlay's transparent fill, 0 for none

    // Columns [c0, c1) in one colour into a band's surface; colour 0 is transparent, which the overlay
    // receives as its transparent fill.
    void put(int64_t c0, int64_t c1, int band, uint32 colour) const {
        uint32 *row = rows[band];
        if (colour == 0) {
            row = rows[0];
            colour = transparent;
        } else if (row != nullptr && c0 < c1) {
            layer->content[band] = true;
        }
        if (row == nullptr || colour == 0) return;
        uint32 *p = row + origin;
        if (c1 - c0 == 8) {
            for (int i = 0; i < 8; ++i) p[c0 + i] = colour;
            return;
        }
        for (int64_t c = c0; c < c1; ++c) p[c] = colour;
    }

    // Columns [c0, c1) from the tilemap, the world column being c + dx, on world tile row ty.
    void tiles(int64_t c0, int64_t c1, int64_t dx, int32 ty) const {
        if (c0 >= c1) return;
        const int32 first = floor_div8(c0 + dx);
        const int count = floor_div8(c1 - 1 + dx) - first + 1;
        uint16 entries[kMaxTiles];
        fetch_entries(ppu, source, first, ty, count, entries);
        const PpuVirtualTilemapBinding &map = ppu->virtualTilemap[source];
        const QvPpuCaptureTileBinding &edits = ppu->captureTiles[source];
        const bool banded = map.lookup != nullptr && map.band_lookup != nullptr;
        const bool edited = edits.lookup != nullptr;
        for (int i = 0; i < count; ++i) {
            const int32 tx = first + i;
            uint16 entry = entries[i];
            int band = (entry >> 13) & 1;
            uint8 chosen = 0;
            if (banded && map.band_lookup(map.context, tx, ty, entry, &chosen) && chosen <= 2) band = chosen;
            if (edited) {
                QvPpuCaptureTile edit{};
                if (edits.lookup(edits.user_data, tx, ty, &edit) != 0 && edit.band <= 2) {
                    entry = edit.entry;
                    band = edit.band;
                }
            }
            const int64_t from = (int64_t)tx * 8 - dx, to = from + 8;
            put(from > c0 ? from : c0, to < c1 ? to : c1, band, tile_colour(palette, entry));
        }
    }

    // Columns [c0, c1) from the VRAM map, raw: tile ((c + hScroll) >> 3, ty) wrapping at 32.
    void raw(int64_t c0, int64_t c1, int32 ty) const {
        const int64_t dx = ppu->hScroll[source];
        for (int64_t c = c0; c < c1;) {
            const int32 tx = floor_div8(c + dx);
            const int64_t to = (int64_t)tx * 8 + 8 - dx;
            const int64_t end = to < c1 ? to : c1;
            const uint16 entry = vram_map_entry(ppu, source, tx, ty);
            put(c, end, (entry >> 13) & 1, tile_colour(palette, entry));
            c = end;
        }
    }
};

uint32 transparent_fill_colour(const Ppu *ppu, const MinihostPpuLayer &l) {
    switch (l.fill_mode) {
        case kPpuOverlayTransparentFill_Black:
            return 0xFF000000u;
        case kPpuOverlayTransparentFill_Cgram:
            return 0xFF000000u | xrgb(ppu->cgram[l.fill_cgram]);
        default:
            return 0;
    }
}

int64_t max64(int64_t a, int64_t b) {
    return a > b ? a : b;
}
int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

void draw_layer_line(Ppu *ppu, int source, int line) {
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[source];
    if (l.overlay == nullptr || !l.capture_set || l.pitch_bytes == 0 || l.pitch_bytes % 4 != 0) return;
    if ((((ppu->screenEnabled[0] | ppu->screenEnabled[1]) >> source) & 1) == 0) return;
    const int64_t v = line - 1;
    const int64_t top_reach = l.extent_set ? l.extent_top : 0,
                  bottom_reach = l.extent_set ? l.extent_bottom : 0;
    if (v < -top_reach || v >= kRows + bottom_reach) return;
    if (l.clip_set && (v < -(int64_t)l.clip_top || v >= kRows + (int64_t)l.clip_bottom)) return;
    if (v < l.capture_y || v >= (int64_t)l.capture_y + l.capture_height) return;
    const int64_t surface_row = v + PpuVerticalOrigin(ppu);
    if (surface_row < 0 || surface_row >= l.height) return;

    LayerLine d{};
    d.ppu = ppu;
    d.layer = &l;
    d.source = source;
    d.palette = minihost_ppu_unit(ppu).palette;
    const size_t pitch = l.pitch_bytes / 4;
    d.rows[0] = l.overlay + (size_t)surface_row * pitch;
    for (int b = 0; b < 2; ++b)
        d.rows[b + 1] = l.prio[b] != nullptr ? l.prio[b] + (size_t)surface_row * pitch : nullptr;
    d.origin = PpuSurfaceApron(ppu, l.pitch_bytes) + ppu->extraLeftRight;
    d.transparent = transparent_fill_colour(ppu, l);

    // Columns drawn: the current margins and the capture, within the surface's row.
    const int64_t c0 = max64(max64(-(int64_t)ppu->extraLeftCur, l.capture_x), -d.origin);
    const int64_t c1 = min64(min64(256 + (int64_t)ppu->extraRightCur, (int64_t)l.capture_x + l.capture_width),
                             (int64_t)pitch - d.origin);
    if (c0 >= c1) return;

    const int r = v < 0 ? 0 : v >= kRows ? kRows - 1 : (int)v;
    const int64_t left = min64(l.row_left[r], l.extent_set ? l.extent_left : 0);
    const int64_t right = min64(l.row_right[r], l.extent_set ? l.extent_right : 0);
    const int64_t in0 = -left, in1 = 256 + right;

    const PpuVirtualTilemapBinding &map = ppu->virtualTilemap[source];
    int64_t vy = v;
    if (((ppu->mosaic >> source) & 1) != 0) vy = floor_to(v, (ppu->mosaic >> 4) + 1);
    const int32 ty = floor_div8(map.camera_y + vy + ppu->vScroll[source] - map.vscroll_anchor);
    const int64_t scroll = ppu->hScroll[source] - map.hscroll_anchor;
    const int64_t margin_dx =
        map.camera_x + (l.row_motion[r] == QV_PPU_BACKGROUND_MOTION_NORMAL_SCROLL ? scroll : 0);

    auto outside = [&](int64_t a, int64_t b) {
        if (a >= b) return;
        const uint8 fill = l.row_fill[r];
        if (fill == QV_PPU_BACKGROUND_FILL_RAW_WRAP)
            d.raw(a, b, floor_div8(v + ppu->vScroll[source]));
        else if (fill >= 2 && fill <= 5)
            d.put(a, b, 0, kMinihostPpuMarginFillColour);
        else if (fill == QV_PPU_BACKGROUND_FILL_TRANSPARENT)
            d.put(a, b, 0, 0);
    };
    outside(c0, min64(c1, in0));
    d.tiles(max64(c0, in0), min64(c1, 0), margin_dx, ty);
    d.tiles(max64(c0, 0), min64(c1, 256), map.camera_x + scroll, ty);
    d.tiles(max64(c0, 256), min64(c1, in1), margin_dx, ty);
    outside(max64(c0, in1), c1);
}

}  // namespace

uint32 minihost_ppu_tile_colour(const Ppu *ppu, uint16 entry) {
    const uint32 index = entry & 15;
    return index == 0 ? 0 : 0xFF000000u | xrgb(ppu->cgram[((entry >> 10) & 7) * 16 + index]);
}

void minihost_ppu_refresh_palette(const Ppu *ppu) {
    uint32 *palette = minihost_ppu_unit(ppu).palette;
    for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | xrgb(ppu->cgram[i]);
}

void minihost_ppu_draw_layers(Ppu *ppu, int line) {
    for (int source = 0; source < kPpuOverlaySourceCount; ++source) draw_layer_line(ppu, source, line);
}

// The view's world position of its pixel (x, pixel_row) is (screen_x0 + x, screen_y0 + pixel_row), wrapped
// into the world when it has a size; its tile comes from the layer's virtual tilemap, else its VRAM map.
void minihost_ppu_draw_view_row(const Ppu *ppu, const QvPpuBackgroundViewRequest *view, uint64 pixel_row) {
    if (!minihost_ppu_storage_fits(view->pixels, view->pitch_bytes, view->pixel_byte_size, view->width,
                                   pixel_row + 1))
        return;
    uint32 *p = view->pixels + pixel_row * (view->pitch_bytes / 4);
    const int layer = view->layer < (uint32)kPpuOverlaySourceCount ? (int)view->layer : 0;
    const uint32 *palette = minihost_ppu_unit(ppu).palette;
    int64_t wy = view->screen_y0 + (int64_t)pixel_row;
    if (view->world_height != 0) wy -= floor_to(wy, view->world_height);
    const int32 ty = floor_div8(wy);
    // Runs of pixels within one tile, broken where the world wraps.
    int64_t wx = view->screen_x0;
    if (view->world_width != 0) wx -= floor_to(wx, view->world_width);
    for (uint32 x = 0; x < view->width;) {
        int64_t run = 8 - (wx & 7);
        if (view->world_width != 0 && run > view->world_width - wx) run = view->world_width - wx;
        if (run > view->width - x) run = view->width - x;
        uint16 entry;
        fetch_entries(ppu, layer, floor_div8(wx), ty, 1, &entry);
        const uint32 colour = tile_colour(palette, entry);
        for (int64_t i = 0; i < run; ++i) p[x + i] = colour;
        x += (uint32)run;
        wx += run;
        if (view->world_width != 0 && wx >= view->world_width) wx = 0;
    }
}

namespace {

// The bytes output k of a guard may be drawn over: [begin, end), without overflow; false when the range
// does not fit the address space.
bool output_range(const QvPpuBackgroundGuardBandOutput &o, uint64 rows, uint64 width, uintptr_t *begin,
                  uintptr_t *end) {
    if (rows == 0 || width == 0 || width > UINT64_MAX / 4) return false;
    uint64 span;
    if (__builtin_mul_overflow(rows - 1, o.pitch_bytes, &span) ||
        __builtin_add_overflow(span, 4 * width, &span))
        return false;
    *begin = (uintptr_t)o.pixels;
    return !__builtin_add_overflow(*begin, span, end);
}

bool output_valid(const QvPpuBackgroundGuardBandOutput &o, const QvPpuBackgroundGuardRequest *guard) {
    return o.pitch_bytes % 4 == 0 &&
           minihost_ppu_storage_fits(o.pixels, o.pitch_bytes, o.pixel_byte_size, guard->width, guard->height);
}

}  // namespace

extern "C" {

QvPpuBackgroundGuardBandOutput PpuBackgroundGuardOutput(const QvPpuBackgroundGuardRequest *guard,
                                                        const QvPpuBackgroundGuardBands *bands, int k) {
    MinihostPpuCallRecord &r = log_args(MinihostPpuCall::GuardOutput, nullptr, {k}, guard);
    r.bands = bands;
    if (k == 0)
        return QvPpuBackgroundGuardBandOutput{guard->pixels, guard->pitch_bytes, guard->pixel_byte_size};
    if (bands == nullptr || k < 1 || k > 3) return QvPpuBackgroundGuardBandOutput{};
    return bands->bands[k - 1];
}

// A guard needs its own pixels for width x height; each band is either absent (null pixels) or holds the
// same rectangle.
bool PpuBackgroundGuardStorageValid(Ppu *ppu, const QvPpuBackgroundGuardRequest *guard,
                                    const QvPpuBackgroundGuardBands *bands) {
    MinihostPpuCallRecord &r = minihost_ppu_log(MinihostPpuCall::GuardStorageValid, ppu);
    r.object = guard;
    r.bands = bands;
    if (!r.answer) return false;
    if (g_minihost.ppu.trust_guard_storage) return true;
    bool valid =
        guard != nullptr && guard->struct_size >= sizeof *guard && guard->layer < 2 &&
        output_valid(
            QvPpuBackgroundGuardBandOutput{guard->pixels, guard->pitch_bytes, guard->pixel_byte_size}, guard);
    if (valid && bands != nullptr) {
        valid = bands->struct_size >= sizeof *bands;
        for (const QvPpuBackgroundGuardBandOutput &o : bands->bands)
            valid = valid && (o.pixels == nullptr || output_valid(o, guard));
    }
    minihost_ppu_set_answer(valid);
    return valid;
}

// Overlap of any output of one guard with any of the other; a range that cannot be worked out counts as
// overlapping.
bool PpuBackgroundGuardsStorageOverlap(const QvPpuBackgroundGuardRequest *guard_a,
                                       const QvPpuBackgroundGuardBands *bands_a,
                                       const QvPpuBackgroundGuardRequest *guard_b,
                                       const QvPpuBackgroundGuardBands *bands_b) {
    MinihostPpuCallRecord &r = minihost_ppu_log(MinihostPpuCall::GuardsStorageOverlap, nullptr);
    r.object = guard_a;
    r.bands = guard_b;
    auto output = [](const QvPpuBackgroundGuardRequest *g, const QvPpuBackgroundGuardBands *b, int k) {
        if (k == 0) return QvPpuBackgroundGuardBandOutput{g->pixels, g->pitch_bytes, g->pixel_byte_size};
        return b != nullptr ? b->bands[k - 1] : QvPpuBackgroundGuardBandOutput{};
    };
    bool overlap = false;
    for (int i = 0; i < 4 && !overlap; ++i) {
        const QvPpuBackgroundGuardBandOutput a = output(guard_a, bands_a, i);
        if (a.pixels == nullptr) continue;
        uintptr_t a0, a1;
        if (!output_range(a, guard_a->height, guard_a->width, &a0, &a1)) overlap = true;
        for (int j = 0; j < 4 && !overlap; ++j) {
            const QvPpuBackgroundGuardBandOutput b = output(guard_b, bands_b, j);
            if (b.pixels == nullptr) continue;
            uintptr_t b0, b1;
            overlap = !output_range(b, guard_b->height, guard_b->width, &b0, &b1) || (a0 < b1 && b0 < a1);
        }
    }
    r.answer = overlap;
    return overlap;
}

bool PpuSetExtraSpace(Ppu *ppu, int extra) {
    log_args(MinihostPpuCall::SetExtraSpace, ppu, {extra});
    if (extra < 0 || extra > 255) return false;
    ppu->extraLeftRight = ppu->extraLeftCur = ppu->extraRightCur = (uint8)extra;
    return true;
}

bool PpuSetExtraVerticalSpace(Ppu *ppu, int top, int bottom) {
    log_args(MinihostPpuCall::SetExtraVerticalSpace, ppu, {top, bottom});
    if (top < 0 || top > 255 || bottom < 0 || bottom > 255) return false;
    ppu->extraTopCur = (uint8)top;
    ppu->extraBottomCur = (uint8)bottom;
    return true;
}

bool PpuSetWidescreenPadCapturedToBudget(Ppu *ppu, int budget) {
    log_args(MinihostPpuCall::SetPadCapturedToBudget, ppu, {budget});
    minihost_ppu_unit(ppu).pad_budget = (uint8)budget;
    return true;
}

void PpuClearOverlayBindings(Ppu *ppu) {
    log_args(MinihostPpuCall::ClearOverlayBindings, ppu, {});
    for (MinihostPpuLayer &l : minihost_ppu_unit(ppu).layers) {
        l.overlay = l.prio[0] = l.prio[1] = nullptr;
        l.pitch_bytes = 0;
        l.height = 0;
        memset(l.content, 0, sizeof l.content);
    }
}

void PpuClearOverlayCaptures(Ppu *ppu) {
    log_args(MinihostPpuCall::ClearOverlayCaptures, ppu, {});
    for (MinihostPpuLayer &l : minihost_ppu_unit(ppu).layers) {
        l.capture_set = false;
        l.capture_x = l.capture_y = l.capture_width = l.capture_height = 0;
        l.capture_flags = l.fill_mode = l.fill_cgram = 0;
    }
}

void PpuClearVirtualTilemaps(Ppu *ppu) {
    log_args(MinihostPpuCall::ClearVirtualTilemaps, ppu, {});
    memset(ppu->virtualTilemap, 0, sizeof ppu->virtualTilemap);
}

void PpuClearWidescreenLayerBands(Ppu *ppu) {
    log_args(MinihostPpuCall::ClearWidescreenLayerBands, ppu, {});
    for (MinihostPpuLayer &l : minihost_ppu_unit(ppu).layers) {
        l.extent_set = l.clip_set = false;
        l.extent_left = l.extent_right = l.extent_top = l.extent_bottom = l.clip_top = l.clip_bottom = 0;
        memset(l.row_fill, 0, sizeof l.row_fill);
        memset(l.row_motion, 0, sizeof l.row_motion);
        memset(l.row_left, 0, sizeof l.row_left);
        memset(l.row_right, 0, sizeof l.row_right);
    }
}

bool PpuBeginDrawingSized(Ppu *ppu, uint32 *pixels, size_t pitch_bytes, int height, uint32 flags) {
    log_args(MinihostPpuCall::BeginDrawing, ppu, {(int64_t)pitch_bytes, height, flags}, pixels);
    if (pitch_bytes > UINT32_MAX || height < 0) return false;
    ppu->renderBuffer = reinterpret_cast<uint8 *>(pixels);
    ppu->renderPitch = (uint32)pitch_bytes;
    ppu->renderHeight = (uint32)height;
    minihost_ppu_unit(ppu).drawing_flags = flags;
    return true;
}

bool PpuSetVirtualTilemap(Ppu *ppu, int source, const PpuVirtualTilemapBinding *binding) {
    log_args(MinihostPpuCall::SetVirtualTilemap, ppu, {source}, binding);
    if (!valid_source(source) || binding == nullptr) return false;
    ppu->virtualTilemap[source] = *binding;
    return true;
}

bool PpuBindOverlaySurfaceSized(Ppu *ppu, int source, uint32 *pixels, size_t pitch_bytes, int height) {
    log_args(MinihostPpuCall::BindOverlaySurface, ppu, {source, (int64_t)pitch_bytes, height}, pixels);
    if (!valid_source(source) || height < 0) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[source];
    l.overlay = pixels;
    l.pitch_bytes = pitch_bytes;
    l.height = height;
    memset(l.content, 0, sizeof l.content);
    return true;
}

bool PpuBindOverlayPrioSurface(Ppu *ppu, int source, int band, uint32 *pixels) {
    log_args(MinihostPpuCall::BindOverlayPrioSurface, ppu, {source, band}, pixels);
    if (!valid_source(source) || band < 1 || band > 2) return false;
    minihost_ppu_unit(ppu).layers[source].prio[band - 1] = pixels;
    return true;
}

bool PpuSetOverlayCapture(Ppu *ppu, int source, int x, int y, int width, int height, uint8 flags) {
    log_args(MinihostPpuCall::SetOverlayCapture, ppu, {source, x, y, width, height, flags});
    if (!valid_source(source)) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[source];
    l.capture_set = true;
    l.capture_x = x;
    l.capture_y = y;
    l.capture_width = width;
    l.capture_height = height;
    l.capture_flags = flags;
    return true;
}

bool PpuSetOverlayTransparentFill(Ppu *ppu, int source, uint8 mode, uint8 cgram_index) {
    log_args(MinihostPpuCall::SetOverlayTransparentFill, ppu, {source, mode, cgram_index});
    if (!valid_source(source) || mode > kPpuOverlayTransparentFill_Cgram) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[source];
    l.fill_mode = mode;
    l.fill_cgram = cgram_index;
    return true;
}

bool PpuSetWidescreenLayerExtent(Ppu *ppu, int layer, uint16 left, uint16 right, uint16 top, uint16 bottom) {
    log_args(MinihostPpuCall::SetWidescreenLayerExtent, ppu, {layer, left, right, top, bottom});
    if (!valid_source(layer)) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[layer];
    l.extent_set = true;
    l.extent_left = left;
    l.extent_right = right;
    l.extent_top = top;
    l.extent_bottom = bottom;
    return true;
}

bool PpuSetVerticalMarginLayerClip(Ppu *ppu, int layer, uint16 top, uint16 bottom) {
    log_args(MinihostPpuCall::SetVerticalMarginLayerClip, ppu, {layer, top, bottom});
    if (!valid_source(layer)) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[layer];
    l.clip_set = true;
    l.clip_top = top;
    l.clip_bottom = bottom;
    return true;
}

bool PpuSetWidescreenLayerBand(Ppu *ppu, int layer, int start, int end, uint8 fill, uint8 motion) {
    log_args(MinihostPpuCall::SetWidescreenLayerBand, ppu, {layer, start, end, fill, motion});
    if (!valid_source(layer) || start < 0 || start >= end || end > kRows) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[layer];
    memset(l.row_fill + start, fill, (size_t)(end - start));
    memset(l.row_motion + start, motion, (size_t)(end - start));
    return true;
}

bool PpuSetWidescreenLayerExtentBand(Ppu *ppu, int layer, int start, int end, uint16 left, uint16 right) {
    log_args(MinihostPpuCall::SetWidescreenLayerExtentBand, ppu, {layer, start, end, left, right});
    if (!valid_source(layer) || start < 0 || start >= end || end > kRows) return false;
    MinihostPpuLayer &l = minihost_ppu_unit(ppu).layers[layer];
    for (int row = start; row < end; ++row) {
        l.row_left[row] = left;
        l.row_right[row] = right;
    }
    return true;
}

bool PpuOverlaySurfaceHasContent(Ppu *ppu, int source, int band) {
    MinihostPpuCallRecord &r = log_args(MinihostPpuCall::OverlaySurfaceHasContent, ppu, {source, band});
    const bool answer = r.answer && valid_source(source) && band >= 0 && band <= 2 &&
                        minihost_ppu_unit(ppu).layers[source].content[band];
    r.answer = answer;
    return answer;
}

uint32 PpuOverlayTransparentFillColor(Ppu *ppu, int source) {
    log_args(MinihostPpuCall::OverlayTransparentFillColor, ppu, {source});
    return valid_source(source) ? transparent_fill_colour(ppu, minihost_ppu_unit(ppu).layers[source]) : 0;
}

}  // extern "C"

// Stand-in for the PPU renderer: the PPUs it creates, the main and authentic surfaces' lines, views, guard
// bands, the readiness queries and the sprites. Main-surface pixels depend only on the line, the picture
// column and the register file that B-bus writes (HDMA among them) fill, so a frame's pixels change exactly
// when its register data or its margins do. It logs every call (fixed log, no allocation) and fails a
// chosen call on request. The layers' overlays and the widescreen set-up are in ppu_renderer_layers.cpp.
#include <stdlib.h>
#include <string.h>

#include "ppu_renderer_internal.h"

namespace {

// A PPU that ppu_init created, with its own unit.
struct OwnedPpu {
    Ppu ppu;
    MinihostPpuUnit unit;
};
OwnedPpu *s_owned[kMinihostPpuInstances];

uint32 hash32(uint32 x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A register's share of the register digest; 0 for a register holding 0, so the reset state digests to 0.
uint32 register_share(uint8 reg, uint8 value) {
    return value == 0 ? 0 : hash32(0x52454700u | (uint32)reg << 8 | value);
}

// A main-surface pixel: a hash of the line and the register digest for the row, stepped by a large odd
// number per column, so that every pixel differs from its neighbours and a row costs little to draw.
uint32 row_base(int line, uint32 register_mix) {
    return hash32(((uint32)line << 16) ^ register_mix);
}
uint32 row_pixel(uint32 base, int column) {
    return (base + (uint32)column * 0x9E3779B1u) & 0xFFFFFF;
}

// Logs the call and tells whether it is the one chosen to fail.
bool record(MinihostPpuCall kind, const Ppu *ppu, int32 line, const void *object = nullptr,
            const void *bands = nullptr, uint8 reg = 0, uint8 value = 0) {
    MinihostPpuCallRecord &r = minihost_ppu_log(kind, ppu);
    r.reg = reg;
    r.value = value;
    r.line = line;
    r.object = object;
    r.bands = bands;
    return r.answer;
}

// A frame or margin line, with the registers it is drawn with.
void record_line(MinihostPpuCall kind, const Ppu *ppu, int line) {
    MinihostPpuCallRecord &r = minihost_ppu_log(kind, ppu);
    r.line = line;
    r.mosaic = ppu->mosaic;
    for (int b = 0; b < 2; ++b) {
        r.hscroll[b] = ppu->hScroll[b];
        r.vscroll[b] = ppu->vScroll[b];
    }
}

// Draws one line's row: the picture columns with the current side margins, clipped to the surface; then
// the layers' overlays.
void draw_line(Ppu *ppu, int line) {
    MinihostPpuUnit &unit = minihost_ppu_unit(ppu);
    unit.last_line = line;
    minihost_ppu_draw_layers(ppu, line);
    if (ppu->renderBuffer == nullptr || ppu->renderPitch == 0 || ppu->renderPitch % 4 != 0) return;
    const int64_t row = line - 1 + PpuVerticalOrigin(ppu);
    if (row < 0 || row >= (int64_t)ppu->renderHeight) return;
    const int64_t row_pixels = ppu->renderPitch / 4;
    const int64_t origin = PpuSurfaceApron(ppu, ppu->renderPitch) + ppu->extraLeftRight;
    uint32 *pixels = reinterpret_cast<uint32 *>(ppu->renderBuffer + (size_t)row * ppu->renderPitch);
    const uint32 base = row_base(line, unit.register_mix);
    const int64_t first = origin - ppu->extraLeftCur < 0 ? -origin : -ppu->extraLeftCur;
    const int64_t end =
        origin + 256 + ppu->extraRightCur > row_pixels ? row_pixels - origin : 256 + ppu->extraRightCur;
    for (int64_t c = first; c < end; ++c) pixels[origin + c] = row_pixel(base, (int)c);
    // The authentic surface holds the native picture only.
    if (ppu->authenticRenderBuffer == nullptr || line < 1 || line > 224 ||
        ppu->authenticRenderPitch < 4 * 256 || (int64_t)line > (int64_t)ppu->authenticRenderHeight)
        return;
    uint32 *authentic = reinterpret_cast<uint32 *>(ppu->authenticRenderBuffer +
                                                   (size_t)(line - 1) * ppu->authenticRenderPitch);
    for (int c = 0; c < 256; ++c) authentic[c] = row_pixel(base, c);
}

void fill_guard(const QvPpuBackgroundGuardRequest *guard, bool clear) {
    if (!minihost_ppu_storage_fits(guard->pixels, guard->pitch_bytes, guard->pixel_byte_size, guard->width,
                                   guard->height))
        return;
    for (uint64 y = 0; y < guard->height; ++y) {
        uint32 *p = guard->pixels + y * (guard->pitch_bytes / 4);
        for (uint32 x = 0; x < guard->width; ++x)
            p[x] = clear ? 0 : hash32(0x47000000u ^ (guard->layer << 20) ^ ((uint32)y << 10) ^ x) & 0xFFFFFF;
    }
}

}  // namespace

MinihostPpuCallRecord &minihost_ppu_log(MinihostPpuCall kind, const Ppu *ppu) {
    MinihostPpu &m = g_minihost.ppu;
    const uint64 n = ++m.calls[(int)kind];
    MinihostPpuCallRecord &r = m.log[m.log_count++ % kMinihostPpuLogCapacity];
    r = MinihostPpuCallRecord{};
    r.kind = kind;
    r.ppu = ppu;
    r.answer = m.fail_on_call[(int)kind] != n;
    return r;
}

void minihost_ppu_set_answer(bool answer) {
    MinihostPpu &m = g_minihost.ppu;
    m.log[(m.log_count - 1) % kMinihostPpuLogCapacity].answer = answer;
}

bool minihost_ppu_storage_fits(const uint32 *pixels, uint64 pitch, uint64 byte_size, uint64 width,
                               uint64 rows) {
    if (pixels == nullptr || width == 0 || rows == 0 || width > UINT64_MAX / 4 || pitch < 4 * width)
        return false;
    if ((UINT64_MAX - 4 * width) / pitch < rows - 1) return false;
    return 4 * width + pitch * (rows - 1) <= byte_size;
}

MinihostPpuUnit &minihost_ppu_unit(const Ppu *ppu) {
    if (ppu != nullptr)
        for (OwnedPpu *owned : s_owned)
            if (owned != nullptr && &owned->ppu == ppu) return owned->unit;
    return g_minihost.ppu.unit;
}

const MinihostPpuCallRecord &minihost_ppu_call(uint64 index) {
    return g_minihost.ppu.log[index % kMinihostPpuLogCapacity];
}

uint32 minihost_ppu_pixel(int line, int column, uint32 register_mix) {
    return row_pixel(row_base(line, register_mix), column);
}

extern "C" {

Ppu *ppu_init(void) {
    MinihostPpuCallRecord &r = minihost_ppu_log(MinihostPpuCall::Init, nullptr);
    if (!r.answer) return nullptr;
    for (OwnedPpu *&slot : s_owned) {
        if (slot != nullptr) continue;
        slot = static_cast<OwnedPpu *>(calloc(1, sizeof(OwnedPpu)));
        if (slot == nullptr) break;
        r.object = &slot->ppu;
        r.ppu = &slot->ppu;
        return &slot->ppu;
    }
    minihost_ppu_set_answer(false);
    return nullptr;
}

// A PPU that ppu_init did not hand out is left alone.
void ppu_free(Ppu *ppu) {
    record(MinihostPpuCall::Free, ppu, 0);
    for (OwnedPpu *&slot : s_owned)
        if (slot != nullptr && &slot->ppu == ppu) {
            free(slot);
            slot = nullptr;
        }
}

bool PpuOutputSurfacesFitGeometry(Ppu *ppu, uint8 side_margin, uint8 top_margin, uint8 bottom_margin) {
    if (!record(MinihostPpuCall::FitGeometry, ppu, side_margin)) return false;
    const bool fits = ppu->renderBuffer != nullptr && ppu->renderPitch % 4 == 0 &&
                      ppu->renderPitch / 4 >= 2u * side_margin + 256u &&
                      ppu->renderHeight >= (uint32)top_margin + bottom_margin + 224u;
    minihost_ppu_set_answer(fits);
    return fits;
}

// A drawn frame line also fills the attached background packet: here only the marks of what it holds.
void ppu_runLine(Ppu *ppu, int line) {
    record_line(MinihostPpuCall::RunLine, ppu, line);
    if (line == 0) minihost_ppu_refresh_palette(ppu);
    if (line < 1) {
        minihost_ppu_unit(ppu).last_line = line;
        return;
    }
    draw_line(ppu, line);
    if (ppu->backgroundPacket != nullptr) {
        const uint32 held = QV_PPU_BG_PACKET_TILES | QV_PPU_BG_PACKET_FULL_ADD;
        ppu->backgroundPacket->owned_sources |= held;
        ppu->backgroundPacket->words[QV_PPU_BG_PACKET_WORD_FLAGS] |= held;
    }
}

void ppu_runMarginLine(Ppu *ppu, int line) {
    record_line(MinihostPpuCall::RunMarginLine, ppu, line);
    draw_line(ppu, line);
}

void ppu_write(Ppu *ppu, uint8 reg, uint8 value) {
    MinihostPpuUnit &m = minihost_ppu_unit(ppu);
    record(MinihostPpuCall::Write, ppu, m.last_line, nullptr, nullptr, reg, value);
    m.register_mix += register_share(reg, value) - register_share(reg, m.registers[reg]);
    m.registers[reg] = value;
    if (ppu == nullptr) return;
    if (reg == 0x00) ppu->inidisp = value;
    if (reg == 0x05) ppu->bgmode = value;
    if (reg == 0x2C || reg == 0x2D) ppu->screenEnabled[reg - 0x2C] = value;
}

// Power-on: every register 0. The margins and the bound surfaces belong to the host and stay.
void ppu_reset(Ppu *ppu) {
    minihost_step("ppu_reset");
    MinihostPpuUnit &m = minihost_ppu_unit(ppu);
    memset(m.registers, 0, sizeof m.registers);
    m.register_mix = 0;
    if (ppu == nullptr) return;
    ppu->inidisp = 0;
    ppu->bgmode = 0;
    ppu->screenEnabled[0] = ppu->screenEnabled[1] = 0;
}

bool PpuRenderBackgroundViewLine(Ppu *ppu, const QvPpuBackgroundViewRequest *view, int row) {
    if (!record(MinihostPpuCall::BackgroundViewLine, ppu, row, view)) return false;
    const int64_t pixel_row = row + PpuVerticalOrigin(ppu);
    if (pixel_row >= 0) minihost_ppu_draw_view_row(ppu, view, (uint64)pixel_row);
    return true;
}

bool PpuRenderNativeBackgroundView(Ppu *ppu, const QvPpuBackgroundViewRequest *view) {
    if (!record(MinihostPpuCall::NativeBackgroundView, ppu, 0, view)) return false;
    minihost_ppu_refresh_palette(ppu);
    for (uint32 row = 0; row < view->height; ++row) minihost_ppu_draw_view_row(ppu, view, row);
    return true;
}

bool PpuRenderBackgroundGuardBands(Ppu *ppu, const QvPpuBackgroundGuardRequest *guard,
                                   const QvPpuBackgroundGuardBands *bands) {
    if (!record(MinihostPpuCall::GuardBands, ppu, guard->screen_y0, guard, bands)) return false;
    fill_guard(guard, false);
    return true;
}

void PpuClearBackgroundGuard(const QvPpuBackgroundGuardRequest *guard,
                             const QvPpuBackgroundGuardBands *bands) {
    record(MinihostPpuCall::ClearGuard, nullptr, guard->screen_y0, guard, bands);
    fill_guard(guard, true);
}

void PpuPreclearObjOverlay(Ppu *ppu) {
    record(MinihostPpuCall::PreclearObjOverlay, ppu, minihost_ppu_unit(ppu).last_line);
}

bool PpuAuthenticSurfaceReady(Ppu *ppu) {
    const bool answer =
        record(MinihostPpuCall::AuthenticSurfaceReady, ppu, 0) && g_minihost.ppu.authentic_surface_ready;
    minihost_ppu_set_answer(answer);
    return answer;
}

bool PpuAuthenticCameraFrameReady(Ppu *ppu, uint8 layer) {
    const bool answer =
        record(MinihostPpuCall::AuthenticCameraFrameReady, ppu, 0, nullptr, nullptr, 0, layer) && layer < 3 &&
        g_minihost.ppu.camera_frame_ready[layer];
    minihost_ppu_set_answer(answer);
    return answer;
}

// One part per sprite of the range that has the priority, in OAM order, up to the capacity.
bool PpuResolveObjSlots(Ppu *ppu, uint8 first_sprite, uint8 sprite_count, uint8 priority, PpuObjPart *parts,
                        int capacity, int *count) {
    if (!record(MinihostPpuCall::ResolveObjSlots, ppu, sprite_count, parts)) return false;
    const MinihostPpuUnit &unit = minihost_ppu_unit(ppu);
    int written = 0;
    for (int i = first_sprite; i < first_sprite + sprite_count && i < 128; ++i) {
        const MinihostOamSprite &s = unit.oam[i];
        if (s.size == 0 || s.priority != priority || written >= capacity) continue;
        parts[written++] = PpuObjPart{s.x, s.y, s.tile_attr, s.size, 0};
    }
    *count = written;
    return true;
}

bool PpuGetPartBounds(const PpuObjPart *parts, int count, PpuObjRangeBounds *bounds) {
    if (!record(MinihostPpuCall::GetPartBounds, nullptr, count, parts) || count <= 0) return false;
    int x0 = INT16_MAX, y0 = INT16_MAX, x1 = INT16_MIN, y1 = INT16_MIN;
    for (int i = 0; i < count; ++i) {
        if (parts[i].x < x0) x0 = parts[i].x;
        if (parts[i].y < y0) y0 = parts[i].y;
        if (parts[i].x + parts[i].size > x1) x1 = parts[i].x + parts[i].size;
        if (parts[i].y + parts[i].size > y1) y1 = parts[i].y + parts[i].size;
    }
    if (x1 > INT16_MAX || y1 > INT16_MAX) return false;
    *bounds = PpuObjRangeBounds{(int16)x0, (int16)y0, (int16)x1, (int16)y1};
    return true;
}

// Clears the box, then draws each part as a square of one colour from its tile, the first part on top.
bool PpuRasterizeParts(Ppu *ppu, const PpuObjPart *parts, int count, const PpuObjRangeBounds *box,
                       uint32 *pixels, int width, int height, size_t pitch_bytes) {
    if (!record(MinihostPpuCall::RasterizeParts, ppu, count, parts)) return false;
    const size_t pitch = pitch_bytes / 4;
    for (int y = 0; y < height; ++y) memset(pixels + (size_t)y * pitch, 0, (size_t)width * 4);
    for (int i = count - 1; i >= 0; --i) {
        const uint32 colour = minihost_ppu_pixel(0, parts[i].tile_attr, 0) | 1;
        for (int y = parts[i].y; y < parts[i].y + parts[i].size; ++y)
            for (int x = parts[i].x; x < parts[i].x + parts[i].size; ++x)
                if (x >= box->x0 && x < box->x0 + width && y >= box->y0 && y < box->y0 + height)
                    pixels[(size_t)(y - box->y0) * pitch + (size_t)(x - box->x0)] = colour;
    }
    return true;
}

}  // extern "C"

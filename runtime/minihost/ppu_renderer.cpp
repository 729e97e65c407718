// Stand-in for the PPU renderer. Its pixels depend only on the line, the picture column and the register
// file that B-bus writes (HDMA among them) fill, so a frame's pixels change exactly when its register data
// or its margins do. It logs every call (fixed log, no allocation) and fails a chosen call on request.
#include <string.h>

#include "minihost.h"

namespace {

MinihostPpu &model() {
    return g_minihost.ppu;
}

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

// Logs the call and tells whether it is the one chosen to fail.
bool record(MinihostPpuCall kind, int32 line, const void *object = nullptr, const void *bands = nullptr,
            uint8 reg = 0, uint8 value = 0) {
    MinihostPpu &m = model();
    const uint64 n = ++m.calls[(int)kind];
    MinihostPpuCallRecord &r = m.log[m.log_count++ % kMinihostPpuLogCapacity];
    r.kind = kind;
    r.reg = reg;
    r.value = value;
    r.line = line;
    r.object = object;
    r.bands = bands;
    r.answer = m.fail_on_call[(int)kind] != n;
    return r.answer;
}

// Corrects the logged answer of the call just recorded, for calls whose answer is worked out after it.
void set_answer(bool answer) {
    MinihostPpu &m = model();
    m.log[(m.log_count - 1) % kMinihostPpuLogCapacity].answer = answer;
}

// Draws one line's row: the picture columns with the current side margins, clipped to the surface.
void draw_line(Ppu *ppu, int line) {
    model().last_line = line;
    if (ppu->renderBuffer == nullptr || ppu->renderPitch == 0 || ppu->renderPitch % 4 != 0) return;
    const int64_t row = line - 1 + PpuVerticalOrigin(ppu);
    if (row < 0 || row >= (int64_t)ppu->renderHeight) return;
    const int64_t row_pixels = ppu->renderPitch / 4;
    const int64_t origin = PpuSurfaceApron(ppu, ppu->renderPitch) + ppu->extraLeftRight;
    uint32 *pixels = reinterpret_cast<uint32 *>(ppu->renderBuffer + (size_t)row * ppu->renderPitch);
    const uint32 mix = model().register_mix;
    for (int c = -ppu->extraLeftCur; c < 256 + ppu->extraRightCur; ++c) {
        const int64_t column = origin + c;
        if (column >= 0 && column < row_pixels) pixels[column] = minihost_ppu_pixel(line, c, mix);
    }
    // The authentic surface holds the native picture only.
    if (ppu->authenticRenderBuffer == nullptr || line < 1 || line > 224 ||
        ppu->authenticRenderPitch < 4 * 256 || (int64_t)line > (int64_t)ppu->authenticRenderHeight)
        return;
    uint32 *authentic = reinterpret_cast<uint32 *>(ppu->authenticRenderBuffer +
                                                   (size_t)(line - 1) * ppu->authenticRenderPitch);
    for (int c = 0; c < 256; ++c) authentic[c] = minihost_ppu_pixel(line, c, mix);
}

// Whether `rows` rows of `width` pixels at `pitch` fit in `byte_size` bytes, with the sum in 64 bits.
bool storage_fits(const uint32 *pixels, uint64 pitch, uint64 byte_size, uint64 width, uint64 rows) {
    if (pixels == nullptr || width == 0 || rows == 0 || pitch < 4 * width) return false;
    if ((UINT64_MAX - 4 * width) / pitch < rows - 1) return false;
    return 4 * width + pitch * (rows - 1) <= byte_size;
}

void fill_view_row(const QvPpuBackgroundViewRequest *view, uint64 pixel_row, int row) {
    if (!storage_fits(view->pixels, view->pitch_bytes, view->pixel_byte_size, view->width, pixel_row + 1))
        return;
    uint32 *p = view->pixels + pixel_row * (view->pitch_bytes / 4);
    for (uint32 x = 0; x < view->width; ++x)
        p[x] = hash32(0x56000000u ^ (view->layer << 20) ^ ((uint32)row << 10) ^ x) & 0xFFFFFF;
}

void fill_guard(const QvPpuBackgroundGuardRequest *guard, bool clear) {
    if (!storage_fits(guard->pixels, guard->pitch_bytes, guard->pixel_byte_size, guard->width, guard->height))
        return;
    for (uint64 y = 0; y < guard->height; ++y) {
        uint32 *p = guard->pixels + y * (guard->pitch_bytes / 4);
        for (uint32 x = 0; x < guard->width; ++x)
            p[x] = clear ? 0 : hash32(0x47000000u ^ (guard->layer << 20) ^ ((uint32)y << 10) ^ x) & 0xFFFFFF;
    }
}

}  // namespace

const MinihostPpuCallRecord &minihost_ppu_call(uint64 index) {
    return g_minihost.ppu.log[index % kMinihostPpuLogCapacity];
}

uint32 minihost_ppu_pixel(int line, int column, uint32 register_mix) {
    return hash32((((uint32)line << 16) + (uint32)column) ^ register_mix) & 0xFFFFFF;
}

extern "C" {

bool PpuOutputSurfacesFitGeometry(Ppu *ppu, uint8 side_margin, uint8 top_margin, uint8 bottom_margin) {
    if (!record(MinihostPpuCall::FitGeometry, side_margin)) return false;
    const bool fits = ppu->renderBuffer != nullptr && ppu->renderPitch % 4 == 0 &&
                      ppu->renderPitch / 4 >= 2u * side_margin + 256u &&
                      ppu->renderHeight >= (uint32)top_margin + bottom_margin + 224u;
    set_answer(fits);
    return fits;
}

// A drawn frame line also fills the attached background packet: here only the marks of what it holds.
void ppu_runLine(Ppu *ppu, int line) {
    record(MinihostPpuCall::RunLine, line);
    if (line < 1) {
        model().last_line = line;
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
    record(MinihostPpuCall::RunMarginLine, line);
    draw_line(ppu, line);
}

void ppu_write(Ppu *ppu, uint8 reg, uint8 value) {
    MinihostPpu &m = model();
    record(MinihostPpuCall::Write, m.last_line, nullptr, nullptr, reg, value);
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
    MinihostPpu &m = model();
    memset(m.registers, 0, sizeof m.registers);
    m.register_mix = 0;
    if (ppu == nullptr) return;
    ppu->inidisp = 0;
    ppu->bgmode = 0;
    ppu->screenEnabled[0] = ppu->screenEnabled[1] = 0;
}

bool PpuRenderBackgroundViewLine(Ppu *ppu, const QvPpuBackgroundViewRequest *view, int row) {
    if (!record(MinihostPpuCall::BackgroundViewLine, row, view)) return false;
    const int64_t pixel_row = row + PpuVerticalOrigin(ppu);
    if (pixel_row >= 0) fill_view_row(view, (uint64)pixel_row, row);
    return true;
}

bool PpuRenderNativeBackgroundView(Ppu *, const QvPpuBackgroundViewRequest *view) {
    if (!record(MinihostPpuCall::NativeBackgroundView, 0, view)) return false;
    for (uint32 row = 0; row < view->height; ++row) fill_view_row(view, row, (int)row);
    return true;
}

bool PpuRenderBackgroundGuardBands(Ppu *, const QvPpuBackgroundGuardRequest *guard,
                                   const QvPpuBackgroundGuardBands *bands) {
    if (!record(MinihostPpuCall::GuardBands, guard->screen_y0, guard, bands)) return false;
    fill_guard(guard, false);
    return true;
}

void PpuClearBackgroundGuard(const QvPpuBackgroundGuardRequest *guard,
                             const QvPpuBackgroundGuardBands *bands) {
    record(MinihostPpuCall::ClearGuard, guard->screen_y0, guard, bands);
    fill_guard(guard, true);
}

void PpuPreclearObjOverlay(Ppu *) {
    record(MinihostPpuCall::PreclearObjOverlay, model().last_line);
}

bool PpuAuthenticSurfaceReady(Ppu *) {
    const bool answer = record(MinihostPpuCall::AuthenticSurfaceReady, 0) && model().authentic_surface_ready;
    set_answer(answer);
    return answer;
}

bool PpuAuthenticCameraFrameReady(Ppu *, uint8 layer) {
    const bool answer = record(MinihostPpuCall::AuthenticCameraFrameReady, 0, nullptr, nullptr, 0, layer) &&
                        layer < 3 && model().camera_frame_ready[layer];
    set_answer(answer);
    return answer;
}

// One part per sprite of the range that has the priority, in OAM order, up to the capacity.
bool PpuResolveObjSlots(Ppu *, uint8 first_sprite, uint8 sprite_count, uint8 priority, PpuObjPart *parts,
                        int capacity, int *count) {
    if (!record(MinihostPpuCall::ResolveObjSlots, sprite_count, parts)) return false;
    int written = 0;
    for (int i = first_sprite; i < first_sprite + sprite_count && i < 128; ++i) {
        const MinihostOamSprite &s = model().oam[i];
        if (s.size == 0 || s.priority != priority || written >= capacity) continue;
        parts[written++] = PpuObjPart{s.x, s.y, s.tile_attr, s.size, 0};
    }
    *count = written;
    return true;
}

bool PpuGetPartBounds(const PpuObjPart *parts, int count, PpuObjRangeBounds *bounds) {
    if (!record(MinihostPpuCall::GetPartBounds, count, parts) || count <= 0) return false;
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
bool PpuRasterizeParts(Ppu *, const PpuObjPart *parts, int count, const PpuObjRangeBounds *box,
                       uint32 *pixels, int width, int height, size_t pitch_bytes) {
    if (!record(MinihostPpuCall::RasterizeParts, count, parts)) return false;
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

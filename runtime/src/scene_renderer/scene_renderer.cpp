// The scene renderer: creation and release of the object with its own PPU, and the render of one validated
// frame. Lines are numbered as the PPU renderer numbers them: top margin 1 - top .. 0, frame 1 .. 224 (line
// 0 draws no row), bottom margin 225 .. 224 + bottom; background view row r belongs to line r + 1.
#include <stdlib.h>
#include <string.h>

#include "scene_renderer/scene_internal.h"

namespace quorvelind {

namespace {

// Rows of the frame's per-row arrays: frame row i is drawn on PPU line i + 1.
constexpr int kLines = (int)QV_SCENE_LINES;
// render_native_page overwrites VRAM here after the frame's lines are drawn. set_registers reloads
// all of VRAM from the frame on the next render.
constexpr uint32 kNativeMapWord = 0x6000;
constexpr uint8 kNativeMapRegister = 0x60;  // a 32 x 32 map at word 0x6000
constexpr int kPadCapturedBudget = 3;

// The surface geometry of a frame: W pixels of picture with both side margins, P pixels a row (W plus two
// 64-pixel aprons) and H rows.
struct Geometry {
    uint32 width, pitch_pixels, height;

    // extra_x 32, top 16, bottom 16 give width 320, pitch 448 pixels (1792 bytes) and height 256.
    explicit Geometry(const QvSceneFrame *f)
        : width(2u * f->extra_x + 256),
          pitch_pixels(2u * f->extra_x + 384),
          height(f->top + f->bottom + 224u) {}
    size_t pitch_bytes() const { return 4 * (size_t)pitch_pixels; }
};

bool same_policy(const QvSceneRowPolicy &a, const QvSceneRowPolicy &b) {
    return a.fill == b.fill && a.motion == b.motion && a.left == b.left && a.right == b.right;
}

// Full VRAM and CGRAM are copied on every render. It also sets mode 1, brightness 15 with forced
// blank off, and no windowing on either screen.
void set_registers(Ppu *ppu, const QvSceneFrame *f) {
    memcpy(ppu->vram, f->vram, sizeof ppu->vram);
    memcpy(ppu->cgram, f->cgram, sizeof ppu->cgram);
    ppu->inidisp = 15;
    ppu->bgmode = 1;
    ppu->bgTileAdr = 0;
    ppu->screenEnabled[0] = f->main_screen;
    ppu->screenEnabled[1] = f->sub_screen;
    ppu->screenWindowed[0] = ppu->screenWindowed[1] = 0;
    ppu->cgwsel = f->cgwsel;
    ppu->cgadsub = f->cgadsub;
    ppu->fixedColor = f->fixed_color;
}

// The mosaic and both layers' scroll values of frame row `row`.
void set_row_registers(Ppu *ppu, const QvSceneFrame *f, int row) {
    ppu->mosaic = f->mosaic[row];
    for (int b = 0; b < 2; ++b) {
        ppu->hScroll[b] = f->backgrounds[b].hscroll[row];
        ppu->vScroll[b] = f->backgrounds[b].vscroll[row];
    }
}

// The row policies as runs of equal rows, each handed over once.
void set_row_bands(Ppu *ppu, int b, const QvSceneRowPolicy *rows) {
    int start = 0;
    // The loop runs to kLines inclusive so the last run is flushed. With rows 0..9 equal and
    // 10..end equal, two bands are handed over: [0,10) and [10,kLines).
    for (int row = 1; row <= kLines; ++row) {
        if (row < kLines && same_policy(rows[row], rows[start])) continue;
        const QvSceneRowPolicy &p = rows[start];
        PpuSetWidescreenLayerBand(ppu, b, start, row, p.fill, p.motion);
        PpuSetWidescreenLayerExtentBand(ppu, b, start, row, p.left, p.right);
        start = row;
    }
}

void bind_layer(QvSceneRenderer *r, const QvSceneFrame *f, int b, const Geometry &g) {
    Ppu *ppu = r->ppu;
    const QvSceneBackground &bg = f->backgrounds[b];
    // The callbacks' context points at this copy inside the renderer, so it stays valid for the
    // whole render.
    r->bindings[b] = bg.tiles;
    PpuVirtualTilemapBinding map{};
    map.lookup = scene_tile_lookup;
    // The span and band callbacks are installed only when the caller gave the matching function.
    map.lookup_span = bg.tiles.lookup_span != nullptr ? scene_tile_span : nullptr;
    map.band_lookup = bg.tiles.band_lookup != nullptr ? scene_tile_band : nullptr;
    map.context = &r->bindings[b];
    map.camera_x = bg.tiles.camera_x;
    map.camera_y = bg.tiles.camera_y;
    map.hscroll_anchor = (uint16)bg.tiles.hscroll_anchor;
    map.vscroll_anchor = (uint16)bg.tiles.vscroll_anchor;
    map.flags = kPpuVirtualTilemapFlag_IncludeAuthentic;
    PpuSetVirtualTilemap(ppu, b, &map);

    ppu->captureTiles[b] = bg.edits;
    // Set or cleared on every render: a bit left from an earlier frame would call this frame's edits stable.
    const uint8 bit = (uint8)(1u << b);
    ppu->captureTileStableMask = (uint8)((ppu->captureTileStableMask & ~bit) | (bg.edits_stable ? bit : 0));

    // Layer b uses surfaces 1 + 3b .. 3 + 3b (overlay, band 1, band 2): 1..3 for layer 0 and 4..6
    // for layer 1. Surface 0 is the backdrop.
    PpuBindOverlaySurfaceSized(ppu, b, r->pixels[1 + 3 * b], g.pitch_bytes(), (int)g.height);
    PpuBindOverlayPrioSurface(ppu, b, 1, r->pixels[2 + 3 * b]);
    PpuBindOverlayPrioSurface(ppu, b, 2, r->pixels[3 + 3 * b]);

    // The capture origin sits at the margins' corner. With extra_x 32 and top 16, the rectangle is
    // 320 x 256 starting at (-32, -16).
    PpuSetOverlayCapture(ppu, b, -(int)f->extra_x, -(int)f->top, (int)g.width, (int)g.height,
                         bg.capture_flags);
    if (bg.fill_configured) PpuSetOverlayTransparentFill(ppu, b, bg.fill_mode, bg.fill_cgram);

    PpuSetWidescreenLayerExtent(ppu, b, 65535, 65535, bg.top, bg.bottom);
    if (bg.clip_vertical) PpuSetVerticalMarginLayerClip(ppu, b, bg.clip_top, bg.clip_bottom);
    set_row_bands(ppu, b, bg.rows);
}

// Draws the guards above (negative screen_y0) or below the picture; all are attempted. False when any
// failed.
bool draw_guards(Ppu *ppu, const QvSceneFrame *f, bool above) {
    bool good = true;
    for (uint32 i = 0; i < f->background_guard_count; ++i) {
        const QvPpuBackgroundGuardRequest &g = f->background_guards[i];
        // The same screen_y0 test splits the guards, so across the two calls each guard is drawn
        // exactly once.
        if ((g.screen_y0 < 0) == above && !PpuRenderBackgroundGuardBands(ppu, &g, scene_guard_bands(f, i)))
            good = false;
    }
    return good;
}

// The layer's own 32 x 32 map, from the caller's lookup, drawn as a 256 x 256 page from VRAM. Both layers
// build their map at the same VRAM words.
bool render_native_page(QvSceneRenderer *r, const QvSceneBackground &bg, int b) {
    Ppu *ppu = r->ppu;
    for (int32 y = 0; y < 32; ++y)
        for (int32 x = 0; x < 32; ++x) {
            // The lookup's return value is ignored. entry starts at 0 so a lookup that writes
            // nothing stores 0.
            uint16 entry = 0;
            bg.tiles.lookup(bg.tiles.user_data, x, y, &entry);
            ppu->vram[kNativeMapWord + 32 * y + x] = entry;
        }
    ppu->bgXsc[b] = kNativeMapRegister;
    // With the virtual map and the capture cleared, the page is drawn from the VRAM map alone.
    memset(&ppu->virtualTilemap[b], 0, sizeof ppu->virtualTilemap[b]);
    memset(&ppu->captureTiles[b], 0, sizeof ppu->captureTiles[b]);
    QvPpuBackgroundViewRequest page{};
    page.struct_size = sizeof page;
    page.layer = (uint32)b;
    page.width = 256;
    page.height = 256;
    page.pixels = r->pages[b];
    page.pitch_bytes = 256 * 4;
    page.pixel_byte_size = sizeof r->pages[b];
    page.flags = QV_PPU_BACKGROUND_VIEW_NATIVE;
    return PpuRenderNativeBackgroundView(ppu, &page);
}

void report_layer(QvSceneRenderer *r, const QvSceneFrame *f, int b, QvSceneSurfaces *out) {
    Ppu *ppu = r->ppu;
    for (int band = 0; band < 3; ++band) {
        out->bands[b][band] = r->pixels[1 + 3 * b + band];
        // Bit band of content[b] is set per surface: bit 0 overlay, bits 1 and 2 the priority
        // bands.
        if (PpuOverlaySurfaceHasContent(ppu, b, band)) out->content[b] |= (uint8)(1u << band);
    }
    out->transparent_fill[b] = PpuOverlayTransparentFillColor(ppu, b);
    const QvSceneBackground &bg = f->backgrounds[b];
    // A page is offered only when the mask asks for it and the layer has neither edits nor a band
    // lookup. A failed page leaves native_pages[b] null, as render zeroed out.
    if (((f->native_page_mask >> b) & 1) != 0 && bg.edits.lookup == nullptr &&
        bg.tiles.band_lookup == nullptr && render_native_page(r, bg, b))
        out->native_pages[b] = r->pages[b];
}

void render(QvSceneRenderer *r, const QvSceneFrame *f, QvSceneSurfaces *out) {
    Ppu *ppu = r->ppu;
    const Geometry g(f);
    const int top = f->top, bottom = f->bottom;

    // The renderer is reused across frames, so all seven surfaces start cleared.
    memset(r->pixels, 0, sizeof r->pixels);
    set_registers(ppu, f);
    PpuSetExtraSpace(ppu, f->extra_x);
    PpuSetExtraVerticalSpace(ppu, top, bottom);
    PpuSetWidescreenPadCapturedToBudget(ppu, kPadCapturedBudget);
    PpuClearOverlayBindings(ppu);
    PpuClearOverlayCaptures(ppu);
    PpuClearVirtualTilemaps(ppu);
    PpuClearWidescreenLayerBands(ppu);
    PpuBeginDrawingSized(ppu, r->pixels[0], g.pitch_bytes(), (int)g.height,
                         f->reference_renderer ? (uint32)kPpuDrawingFlag_ReferenceRenderer : 0u);
    for (int b = 0; b < 2; ++b) bind_layer(r, f, b, g);

    const QvSceneBackgroundView &v = f->background_view;
    QvPpuBackgroundViewRequest view{};
    view.struct_size = sizeof view;
    view.layer = v.layer;
    view.world_width = v.world_width;
    view.world_height = v.world_height;
    view.screen_x0 = v.screen_x0;
    view.screen_y0 = -top;
    view.width = v.width;
    view.height = g.height;
    view.pixels = r->view;
    view.pitch_bytes = 4 * (uint64)v.width;
    view.pixel_byte_size = sizeof r->view;
    bool view_active = v.width != 0;

    QvPpuBgPacket *packet = f->background_packet;
    ppu->backgroundPacket = packet;
    if (packet != nullptr) QvPpuBgPacket_Begin(packet, g.pitch_pixels, g.height);

    ppu_runLine(ppu, 0);
    set_row_registers(ppu, f, 0);
    const bool have_guards = f->background_guard_count != 0;
    bool guards_good = draw_guards(ppu, f, true);
    for (int i = -top; i < bottom + kLines; ++i) {
        set_row_registers(ppu, f, i < 0 ? 0 : i >= kLines ? kLines - 1 : i);
        if (i >= 0 && i < kLines)
            ppu_runLine(ppu, i + 1);
        else
            ppu_runMarginLine(ppu, i + 1);
        // The view stops at its first failed line and is then reported as absent.
        if (view_active && !PpuRenderBackgroundViewLine(ppu, &view, i)) view_active = false;
    }
    // True only when guards exist and both passes succeeded, so a frame with no guards reports
    // false. On a failure every guard is cleared.
    guards_good = draw_guards(ppu, f, false) && guards_good && have_guards;
    if (have_guards && !guards_good)
        for (uint32 i = 0; i < f->background_guard_count; ++i)
            PpuClearBackgroundGuard(&f->background_guards[i], scene_guard_bands(f, i));

    // Without a complete view, the FULL_ADD bit is dropped from both the owned sources and the
    // packet's flags word.
    if (!view_active && packet != nullptr) {
        packet->owned_sources &= ~QV_PPU_BG_PACKET_FULL_ADD;
        packet->words[QV_PPU_BG_PACKET_WORD_FLAGS] &= ~QV_PPU_BG_PACKET_FULL_ADD;
    }

    memset(out, 0, sizeof *out);
    out->backdrop = r->pixels[0];
    out->width = g.width;
    out->height = g.height;
    out->pitch_pixels = g.pitch_pixels;
    out->background_view = view_active ? r->view : nullptr;
    out->view_width = v.width;
    out->background_guards_ready = guards_good;
    // Detached before report_layer so later PPU work cannot write into the caller's packet.
    ppu->backgroundPacket = nullptr;
    for (int b = 0; b < 2; ++b) report_layer(r, f, b, out);
}

}  // namespace

}  // namespace quorvelind

extern "C" {

QvSceneRenderer *qv_scene_renderer_create(void) {
    // calloc gives the zero-filled state the struct's comment promises, and the object is too
    // large for the stack.
    QvSceneRenderer *renderer = static_cast<QvSceneRenderer *>(calloc(1, sizeof(QvSceneRenderer)));
    if (renderer == nullptr) return nullptr;
    renderer->ppu = ppu_init();
    if (renderer->ppu == nullptr) {
        free(renderer);
        return nullptr;
    }
    return renderer;
}

// A null renderer is accepted and ignored.
void qv_scene_renderer_destroy(QvSceneRenderer *renderer) {
    if (renderer == nullptr) return;
    ppu_free(renderer->ppu);
    free(renderer);
}

// False only for null arguments or an invalid frame, and out is then untouched. A render that ran
// answers true even when the view or the guards failed; out reports those.
bool qv_scene_renderer_render(QvSceneRenderer *renderer, const QvSceneFrame *frame, QvSceneSurfaces *out) {
    if (renderer == nullptr || frame == nullptr || out == nullptr ||
        !quorvelind::scene_frame_valid(renderer, frame))
        return false;
    quorvelind::render(renderer, frame, out);
    return true;
}

}  // extern "C"

// A scene renderer with a valid frame to start from: VRAM, CGRAM of distinct colours, per-row arrays, and two
// layers whose tilemaps are plain functions of the tile position. The expected pixels are worked out here
// from what the stand-in renderer is documented to draw (ppu_renderer.h, ppu_renderer_layers.cpp), never by
// asking it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "minihost.h"
#include "ppu_call_log.h"
#include "quorvelind/game.h"
#include "quorvelind/runner/scene_renderer.h"

// A caller's tilemap: entry(x, y) for every tile, and the band of a tile when `band` is set and answers
// true.
struct SceneTileMap {
    std::function<uint16(int32, int32)> entry;
    std::function<bool(int32, int32, uint16, uint8 *)> band;

    static uint32 lookup(void *user, int32 x, int32 y, uint16 *entry) {
        *entry = static_cast<SceneTileMap *>(user)->entry(x, y);
        return 1;
    }
    static uint32 band_lookup(void *user, int32 x, int32 y, uint16 entry, uint8 *band) {
        return static_cast<SceneTileMap *>(user)->band(x, y, entry, band) ? 1 : 0;
    }
};

class SceneTest : public ::testing::Test {
  public:
    static constexpr int kLines = 224;

    void SetUp() override {
        minihost_reset();
        renderer = qv_scene_renderer_create();
        ASSERT_NE(renderer, nullptr);
        ppu = static_cast<Ppu *>(const_cast<void *>(last_call(MinihostPpuCall::Init).object));
        ASSERT_NE(ppu, nullptr);
        vram.assign(0x8000, 0);
        for (int i = 0; i < 256; ++i) cgram[i] = (uint16)((i * 37 + 5) & 0x7FFF);
        mosaic.assign(kLines, 0);
        maps[0].entry = [](int32 x, int32 y) { return (uint16)(((x & 7) + 1) | (y & 7) << 10); };
        maps[1].entry = [](int32 x, int32 y) { return (uint16)(((y & 7) + 8) | (x & 7) << 10); };
        frame = QvSceneFrame{};
        frame.struct_size = sizeof frame;
        frame.vram = vram.data();
        frame.cgram = cgram;
        frame.mosaic = mosaic.data();
        frame.main_screen = QV_SCENE_LAYER_BG1 | QV_SCENE_LAYER_BG2;
        for (int b = 0; b < 2; ++b) {
            rows[b].assign(kLines, QvSceneRowPolicy{QV_PPU_BACKGROUND_FILL_TRANSPARENT,
                                                    QV_PPU_BACKGROUND_MOTION_NORMAL_SCROLL, 0, 0});
            hscroll[b].assign(kLines, 0);
            vscroll[b].assign(kLines, 0);
            QvSceneBackground &bg = frame.backgrounds[b];
            bg.tiles.lookup = SceneTileMap::lookup;
            bg.tiles.user_data = &maps[b];
            bg.tiles.flags = QV_PPU_VIRTUAL_TILEMAP_INCLUDE_AUTHENTIC;
            bg.rows = rows[b].data();
            bg.hscroll = hscroll[b].data();
            bg.vscroll = vscroll[b].data();
        }
        memset(&out, 0, sizeof out);
    }

    void TearDown() override { qv_scene_renderer_destroy(renderer); }

    bool render() { return qv_scene_renderer_render(renderer, &frame, &out); }

    // The pixel of a surface at picture column c (0 = the first native pixel) of frame row v (negative in
    // the top margin): every surface row has 2 x extra_x + 384 pixels, a 64-pixel apron on each side.
    uint32 at(const uint32 *surface, int c, int v) const {
        const size_t pitch = 2u * frame.extra_x + 384;
        return surface[(size_t)(v + frame.top) * pitch + 64 + frame.extra_x + c];
    }

    static uint32 xrgb(uint16 colour) {
        const uint32 r = colour & 31, g = (colour >> 5) & 31, b = (colour >> 10) & 31;
        return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    }

    // A drawn tile's colour: index entry & 15 of palette (entry >> 10) & 7, top byte set; index 0 is
    // transparent (0).
    uint32 colour(uint16 entry) const {
        if ((entry & 15) == 0) return 0;
        return 0xFF000000u | xrgb(cgram[((entry >> 10) & 7) * 16 + (entry & 15)]);
    }

    static int32 tile_of(int64_t world) { return (int32)(world >= 0 ? world / 8 : -((-world + 7) / 8)); }

    // A guard of `width` x 8 pixels at (x, y) on screen, drawn into `pixels` of its own (pitch `width`),
    // reading as much from its source.
    static QvPpuBackgroundGuardRequest guard_request(uint32 layer, int32 x, int32 y, uint32 width,
                                                     uint32 *pixels) {
        QvPpuBackgroundGuardRequest g{};
        g.struct_size = sizeof g;
        g.layer = layer;
        g.screen_x0 = x;
        g.screen_y0 = y;
        g.width = g.source_width = width;
        g.height = g.source_height = 8;
        g.pixels = pixels;
        g.pitch_bytes = 4 * (uint64)width;
        g.pixel_byte_size = 8 * g.pitch_bytes;
        return g;
    }

    static std::vector<MinihostPpuCallRecord> calls() { return minihost_ppu_calls_made(); }
    static std::vector<MinihostPpuCallRecord> calls(MinihostPpuCall kind) {
        return minihost_ppu_calls_made(kind);
    }
    static MinihostPpuCallRecord last_call(MinihostPpuCall kind) {
        const std::vector<MinihostPpuCallRecord> some = calls(kind);
        return some.empty() ? MinihostPpuCallRecord{} : some.back();
    }
    // Forgets the calls made so far (the answers and switches stay).
    static void clear_log() {
        g_minihost.ppu.log_count = 0;
        memset(g_minihost.ppu.calls, 0, sizeof g_minihost.ppu.calls);
    }

    QvSceneRenderer *renderer = nullptr;
    Ppu *ppu = nullptr;
    std::vector<uint16> vram;
    uint16 cgram[256];
    std::vector<uint8> mosaic;
    std::vector<QvSceneRowPolicy> rows[2];
    std::vector<uint16> hscroll[2], vscroll[2];
    SceneTileMap maps[2];
    QvSceneFrame frame;
    QvSceneSurfaces out;
};

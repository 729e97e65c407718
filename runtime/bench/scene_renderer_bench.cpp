// The scene renderer, one full scene render measured in the same run beside
// - the memory work of its result: a memset of the seven surfaces the render clears, the copies of the
//   frame's VRAM and CGRAM into a PPU, and a copy of every 8-pixel piece the render leaves drawn (in the
//   surfaces and the view) from a finished render;
// - the same drawing calls made directly on the PPU renderer (the clear, the copies, the lines with their
//   registers and the view rows), which leaves the scene renderer's own cost: validation, set-up, the
//   callbacks between the PPU renderer and the caller, and the answer.
// The scene has both layers drawn through span lookups from tilemaps larger than the hardware's, three
// runs of row policies, per-row scroll and mosaic values, a background view and a background packet; it is
// measured at a 16:9 geometry (64-pixel sides, 16-row margins) and at the widest one (128-pixel sides,
// 64-row margins). The render may not allocate.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench_alloc.h"
#include "bench_ratios.h"
#include "minihost.h"
#include "quorvelind/runner/scene_renderer.h"

namespace {

constexpr int kLines = 224;
constexpr int kMapSide = 256;  // tiles a side of each layer's tilemap

struct Tilemap {
    std::vector<uint16> entries = std::vector<uint16>(kMapSide * kMapSide);

    uint16 at(int32 x, int32 y) const {
        return entries[(size_t)(y & (kMapSide - 1)) * kMapSide + (x & (kMapSide - 1))];
    }

    static uint32 lookup(void *user, int32 x, int32 y, uint16 *entry) {
        *entry = static_cast<Tilemap *>(user)->at(x, y);
        return 1;
    }
    // A row of the map, as far as it runs without wrapping.
    static uint32 span(void *user, int32 x, int32 y, int32 step, uint32 capacity, const uint16 **entries,
                       int64_t *stride) {
        Tilemap &m = *static_cast<Tilemap *>(user);
        const int32 column = x & (kMapSide - 1);
        const uint32 room = (uint32)(step == 1 ? kMapSide - column : 1);
        *entries = &m.entries[(size_t)(y & (kMapSide - 1)) * kMapSide + column];
        *stride = 1;
        return capacity < room ? capacity : room;
    }
};

struct Scene {
    std::vector<uint16> vram = std::vector<uint16>(0x8000);
    uint16 cgram[256];
    uint8 mosaic[kLines];
    QvSceneRowPolicy rows[2][kLines];
    uint16 hscroll[2][kLines], vscroll[2][kLines];
    Tilemap maps[2];
    std::unique_ptr<QvPpuBgPacket> packet{new QvPpuBgPacket()};
    QvSceneFrame frame{};

    Scene(uint16 extra_x, uint16 top, uint16 bottom) {
        uint32 x = 0x9E3779B9u;
        auto next = [&x] { return x = x * 1664525u + 1013904223u; };
        for (uint16 &w : vram) w = (uint16)(next() >> 16);
        for (uint16 &c : cgram) c = (uint16)((next() >> 16) & 0x7FFF);
        for (Tilemap &m : maps)
            for (uint16 &e : m.entries) e = (uint16)(next() >> 16);
        for (int r = 0; r < kLines; ++r) {
            mosaic[r] = r >= 160 && r < 176 ? 0x31 : 0;
            for (int b = 0; b < 2; ++b) {
                rows[b][r] = r < 32    ? QvSceneRowPolicy{1, 0, 0, 0}
                             : r < 192 ? QvSceneRowPolicy{2, 1, extra_x, extra_x}
                                       : QvSceneRowPolicy{6, 1, 16, 16};
                hscroll[b][r] = (uint16)(r / 4 + 100 * b);
                vscroll[b][r] = (uint16)(8 * b);
            }
        }
        frame.struct_size = sizeof frame;
        frame.vram = vram.data();
        frame.cgram = cgram;
        frame.mosaic = mosaic;
        frame.extra_x = extra_x;
        frame.top = top;
        frame.bottom = bottom;
        frame.main_screen = QV_SCENE_LAYER_BG1 | QV_SCENE_LAYER_BG2;
        frame.background_view = QvSceneBackgroundView{256, 2048, 2048, 64, 0};
        frame.background_packet = packet.get();
        for (int b = 0; b < 2; ++b) {
            QvSceneBackground &bg = frame.backgrounds[b];
            bg.tiles.lookup = Tilemap::lookup;
            bg.tiles.lookup_span = Tilemap::span;
            bg.tiles.user_data = &maps[b];
            bg.tiles.camera_x = 512 * b;
            bg.tiles.camera_y = 64;
            bg.tiles.flags = QV_PPU_VIRTUAL_TILEMAP_INCLUDE_AUTHENTIC;
            bg.rows = rows[b];
            bg.hscroll = hscroll[b];
            bg.vscroll = vscroll[b];
            bg.top = top;
            bg.bottom = bottom;
        }
    }
};

struct Geometry {
    uint16 extra_x, top, bottom;
};
constexpr Geometry k16x9{64, 16, 16};
constexpr Geometry kWidest{128, 64, 64};
constexpr size_t kSurfacePixels = (size_t)QV_SCENE_WIDTH * QV_SCENE_HEIGHT;

QvSceneRenderer *s_renderer;

// A renderer that has just rendered the scene once, with its answer.
QvSceneSurfaces first_render(Scene &scene) {
    minihost_reset();
    if (s_renderer == nullptr) s_renderer = qv_scene_renderer_create();
    QvSceneSurfaces out{};
    if (!qv_scene_renderer_render(s_renderer, &scene.frame, &out)) out.backdrop = nullptr;
    return out;
}

// The baseline: clearing the seven surfaces, copying VRAM and CGRAM, and copying every 8-pixel piece that
// the render leaves non-zero in a surface or in the view from a copy of a finished render.
void clear_and_copy_tiles(benchmark::State &state, Geometry g) {
    Scene scene(g.extra_x, g.top, g.bottom);
    const QvSceneSurfaces out = first_render(scene);
    if (out.backdrop == nullptr || out.background_view == nullptr) {
        state.SkipWithError("the scene was not rendered completely");
        return;
    }
    const size_t view_pixels = (size_t)out.view_width * out.height;
    std::vector<uint32> source(out.backdrop, out.backdrop + 7 * kSurfacePixels);
    source.insert(source.end(), out.background_view, out.background_view + view_pixels);
    std::vector<uint32> pieces;
    for (size_t i = 0; i + 8 <= source.size(); i += 8)
        for (size_t k = 0; k < 8; ++k)
            if (source[i + k] != 0) {
                pieces.push_back((uint32)i);
                break;
            }
    std::vector<uint32> surfaces(source.size());
    Ppu *ppu = ppu_init();
    measure_without_allocation(state, 1, [&] {
        memset(surfaces.data(), 0, 7 * kSurfacePixels * 4);
        memcpy(ppu->vram, scene.frame.vram, sizeof ppu->vram);
        memcpy(ppu->cgram, scene.frame.cgram, sizeof ppu->cgram);
        for (uint32 at : pieces) memcpy(&surfaces[at], &source[at], 32);
        benchmark::DoNotOptimize(surfaces.data());
        benchmark::DoNotOptimize(ppu);
    });
    state.counters["pieces"] = (double)pieces.size();
    ppu_free(ppu);
}

// The renderer's drawing calls for the frame, made directly on the PPU the scene renderer set up: the
// clear, the copies, and every line and view row with its registers, without validation, set-up or results.
void direct_renderer_loop(benchmark::State &state, Geometry g) {
    Scene scene(g.extra_x, g.top, g.bottom);
    const QvSceneSurfaces out = first_render(scene);
    Ppu *ppu = const_cast<Ppu *>(minihost_ppu_call(0).ppu);  // the render's first call is made for its PPU
    if (out.backdrop == nullptr || ppu == nullptr) {
        state.SkipWithError("no renderer to drive");
        return;
    }
    uint32 *surfaces = const_cast<uint32 *>(out.backdrop);
    const QvSceneFrame &f = scene.frame;
    QvPpuBackgroundViewRequest view{};
    view.struct_size = sizeof view;
    view.world_width = f.background_view.world_width;
    view.world_height = f.background_view.world_height;
    view.screen_x0 = f.background_view.screen_x0;
    view.screen_y0 = -f.top;
    view.width = f.background_view.width;
    view.height = out.height;
    view.pixels = const_cast<uint32 *>(out.background_view);
    view.pitch_bytes = 4 * (uint64)view.width;
    view.pixel_byte_size = kSurfacePixels * 4;
    measure_without_allocation(state, 1, [&] {
        memset(surfaces, 0, 7 * kSurfacePixels * 4);
        memcpy(ppu->vram, f.vram, sizeof ppu->vram);
        memcpy(ppu->cgram, f.cgram, sizeof ppu->cgram);
        ppu_runLine(ppu, 0);
        for (int i = -f.top; i < f.bottom + kLines; ++i) {
            const int r = i < 0 ? 0 : i >= kLines ? kLines - 1 : i;
            ppu->mosaic = f.mosaic[r];
            for (int b = 0; b < 2; ++b) {
                ppu->hScroll[b] = f.backgrounds[b].hscroll[r];
                ppu->vScroll[b] = f.backgrounds[b].vscroll[r];
            }
            if (i >= 0 && i < kLines)
                ppu_runLine(ppu, i + 1);
            else
                ppu_runMarginLine(ppu, i + 1);
            PpuRenderBackgroundViewLine(ppu, &view, i);
        }
        benchmark::DoNotOptimize(surfaces);
    });
}

void render_scene(benchmark::State &state, Geometry g) {
    Scene scene(g.extra_x, g.top, g.bottom);
    QvSceneSurfaces out = first_render(scene);
    if (out.backdrop == nullptr || out.background_view == nullptr) {
        state.SkipWithError("the scene was not rendered completely");
        return;
    }
    measure_without_allocation(state, 1, [&] {
        qv_scene_renderer_render(s_renderer, &scene.frame, &out);
        benchmark::DoNotOptimize(out);
    });
}

void BM_Baseline_ClearAndTileCopies16x9(benchmark::State &state) {
    clear_and_copy_tiles(state, k16x9);
}
BENCHMARK(BM_Baseline_ClearAndTileCopies16x9);
void BM_Baseline_ClearAndTileCopiesWidest(benchmark::State &state) {
    clear_and_copy_tiles(state, kWidest);
}
BENCHMARK(BM_Baseline_ClearAndTileCopiesWidest);
void BM_Baseline_DirectRendererLoop16x9(benchmark::State &state) {
    direct_renderer_loop(state, k16x9);
}
BENCHMARK(BM_Baseline_DirectRendererLoop16x9);
void BM_Baseline_DirectRendererLoopWidest(benchmark::State &state) {
    direct_renderer_loop(state, kWidest);
}
BENCHMARK(BM_Baseline_DirectRendererLoopWidest);
void BM_Scene_Render16x9(benchmark::State &state) {
    render_scene(state, k16x9);
}
BENCHMARK(BM_Scene_Render16x9);
void BM_Scene_RenderWidest(benchmark::State &state) {
    render_scene(state, kWidest);
}
BENCHMARK(BM_Scene_RenderWidest);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(
        argc, argv,
        {{"BM_Scene_Render16x9", "BM_Baseline_ClearAndTileCopies16x9", "<= 1.3"},
         {"BM_Scene_RenderWidest", "BM_Baseline_ClearAndTileCopiesWidest", "<= 1.3"},
         {"BM_Scene_Render16x9", "BM_Baseline_DirectRendererLoop16x9", "<= 1.1"},
         {"BM_Scene_RenderWidest", "BM_Baseline_DirectRendererLoopWidest", "<= 1.1"}});
}

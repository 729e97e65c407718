// Rendering a scene frame: the surfaces' geometry and bytes (backdrop, the layers' overlays and priority
// bands under the widescreen row policies, the background view, the native pages), the order of lines and
// the registers each line is drawn with, the row bands handed over as runs, guards, the background packet,
// and two renderers side by side.
#include <algorithm>
#include <memory>

#include "scene_fixture.h"

namespace {

using Call = MinihostPpuCall;

constexpr uint32 kMarginFill = 0xFF00F000u;  // the stand-in's colour for margin fills 2..5

// Adds a pixel model of what the test PPU draws per layer, and a checker that compares every byte
// of a layer's surfaces with that model.
class SceneRender : public SceneTest {
  public:
    // What the stand-in draws for layer b at picture column c of frame row v: `band` -1 when it draws
    // nothing there, else the band surface of a pixel and its colour (0: transparent, which the overlay
    // receives as its transparent fill).
    struct Drawn {
        // -1 when nothing is drawn, else 0, 1 or 2, the band surface the pixel lands in.
        int band;
        uint32 colour;
    };
    // Capture-tile edits of layer 0, when set.
    std::function<bool(int32, int32, QvPpuCaptureTile *)> edit;
    // The fixture is the user pointer. The lookup answers 1 only when the test's edit accepts the
    // tile.
    static uint32 edit_lookup(void *user, int32 x, int32 y, QvPpuCaptureTile *tile) {
        return static_cast<SceneRender *>(user)->edit(x, y, tile) ? 1 : 0;
    }

    // Checks run in order: the layer is on neither screen; the row is beyond the layer's reach
    // into the margins; the row is outside its vertical clip; the column is outside the picture.
    // Then the row's policy decides between margin fill and tile lookup.
    Drawn expected(int b, int c, int v) const {
        const QvSceneBackground &bg = frame.backgrounds[b];
        const Drawn none{-1, 0};
        if ((((frame.main_screen | frame.sub_screen) >> b) & 1) == 0) return none;
        if (v < -(int)bg.top || v >= kLines + bg.bottom) return none;
        if (bg.clip_vertical && (v < -(int)bg.clip_top || v >= kLines + bg.clip_bottom)) return none;
        if (c < -(int)frame.extra_x || c >= 256 + frame.extra_x) return none;
        // Margin rows use the first or last picture row's policy and scroll: v = -5 reads row 0, v
        // = 230 reads row 223.
        const int r = v < 0 ? 0 : v >= kLines ? kLines - 1 : v;
        const QvSceneRowPolicy &p = rows[b][r];
        const int64_t hs = hscroll[b][r], vs = vscroll[b][r];
        // Outside the policy's extent the fill decides: transparent goes to band 0 with colour 0,
        // raw wrap reads VRAM, and any other fill is the fixed margin colour.
        if (c < -(int)p.left || c >= 256 + p.right) {
            if (p.fill == QV_PPU_BACKGROUND_FILL_TRANSPARENT) return {0, 0};
            if (p.fill != QV_PPU_BACKGROUND_FILL_RAW_WRAP) return {0, kMarginFill};
            // Raw wrap reads a 32 x 32 VRAM map at the scrolled tile, wrapped, with its band taken
            // from entry bit 13.
            const int32 tx = tile_of(c + hs) & 31, ty = tile_of(v + vs) & 31;
            const uint16 entry = vram[ty * 32 + tx];
            return {(entry >> 13) & 1, colour(entry)};
        }
        const QvPpuVirtualTilemapBinding &t = bg.tiles;
        const bool native = c >= 0 && c < 256;
        // Native columns always scroll. Margin columns scroll only under normal-scroll motion;
        // otherwise dx is 0 and the margins keep still.
        const int64_t dx =
            native || p.motion == QV_PPU_BACKGROUND_MOTION_NORMAL_SCROLL ? hs - t.hscroll_anchor : 0;
        int64_t vy = v;
        // Bit b of the row's mosaic byte turns mosaic on for layer b, and the high nibble plus one
        // is the block size. v snaps down to a block start, flooring for negatives: with size 16,
        // v = 20 gives 16 and v = -5 gives -16.
        if (((mosaic[r] >> b) & 1) != 0) {
            const int64_t size = (mosaic[r] >> 4) + 1;
            vy = v >= 0 ? v / size * size : -((-v + size - 1) / size) * size;
        }
        // tile_of floors, so negative world positions fall in the right tile: camera_x -300 with
        // hscroll 5 and anchor 3 at c = 0 gives world -298 and tile -38.
        const int32 tx = tile_of(t.camera_x + c + dx), ty = tile_of(t.camera_y + vy + vs - t.vscroll_anchor);
        uint16 entry = maps[b].entry(tx, ty);
        int band = (entry >> 13) & 1;
        uint8 chosen = 0;
        // The band lookup overrides the entry's band only when it answers true with a band of 2 or
        // less.
        if (t.band_lookup != nullptr && maps[b].band(tx, ty, entry, &chosen) && chosen <= 2) band = chosen;
        QvPpuCaptureTile tile{};
        // A capture-tile edit replaces both the entry and the band, after any band lookup.
        if (bg.edits.lookup != nullptr && edit(tx, ty, &tile)) {
            entry = tile.entry;
            band = tile.band;
        }
        return {band, colour(entry)};
    }

    // Compares every byte of layer b's three surfaces with what the stand-in draws; the first difference
    // fails the test.
    void expect_layer_surfaces(int b, uint32 transparent_fill) const {
        const size_t pitch = out.pitch_pixels;
        for (int k = 0; k < 3; ++k)
            for (uint32 row = 0; row < QV_SCENE_HEIGHT; ++row)
                for (size_t col = 0; col < pitch; ++col) {
                    uint32 want = 0;
                    const int c = (int)col - 64 - frame.extra_x, v = (int)row - frame.top;
                    // Only rows within out.height and columns of the picture past the 64-pixel
                    // left apron can hold pixels; everything else must be 0.
                    if (row < out.height && col >= 64 && col < 64 + out.width) {
                        const Drawn d = expected(b, c, v);
                        // A transparent pixel inside a drawn area takes the transparent fill, and
                        // only in band 0; a coloured pixel appears only in its own band.
                        if (d.band >= 0 && d.colour == 0 && k == 0) want = transparent_fill;
                        if (d.band == k && d.colour != 0) want = d.colour;
                    }
                    const uint32 got = out.bands[b][k][row * pitch + col];
                    ASSERT_EQ(got, want) << "layer " << b << " band " << k << " column " << c << " row " << v;
                }
    }
};

TEST_F(SceneRender, WidestFrameHasItsGeometryLineOrderAndPerLineRegisters) {
    // With extra_x 128 the picture is 256 + 2 x 128 = 512 wide, the pitch is 512 + 128 = 640, and
    // the height is 224 + 64 + 64 = 352.
    frame.extra_x = 128;
    frame.top = 64;
    frame.bottom = 64;
    for (int r = 0; r < kLines; ++r) {
        // Each row gets a distinct mosaic and scroll, so clamping the margin rows to rows 0 and
        // 223 shows in the line records.
        mosaic[r] = (uint8)(r | 0x80);
        hscroll[0][r] = (uint16)(1000 + r);
        vscroll[0][r] = (uint16)(2000 + r);
        hscroll[1][r] = (uint16)(3000 + r);
        vscroll[1][r] = (uint16)(4000 + r);
    }
    frame.main_screen = 0;  // the backdrop alone
    frame.cgwsel = 0x30;
    frame.cgadsub = 0x21;
    frame.fixed_color = 0x1234;
    ASSERT_TRUE(render());
    EXPECT_EQ(out.width, 512u);
    EXPECT_EQ(out.height, 352u);
    EXPECT_EQ(out.pitch_pixels, 640u);
    EXPECT_EQ(out.background_view, nullptr);
    EXPECT_FALSE(out.background_guards_ready);

    // Line 0 first, then every row from the top margin down, each with the registers of its row clamped
    // into the frame.
    std::vector<MinihostPpuCallRecord> lines;
    for (const MinihostPpuCallRecord &r : calls())
        if (r.kind == Call::RunLine || r.kind == Call::RunMarginLine) lines.push_back(r);
    ASSERT_EQ(lines.size(), 1u + 352u);
    EXPECT_EQ(lines[0].kind, Call::RunLine);
    EXPECT_EQ(lines[0].line, 0);
    for (int i = -64; i < 64 + kLines; ++i) {
        const MinihostPpuCallRecord &l = lines[1 + i + 64];
        const int r = i < 0 ? 0 : i >= kLines ? kLines - 1 : i;
        ASSERT_EQ(l.kind, i >= 0 && i < kLines ? Call::RunLine : Call::RunMarginLine) << i;
        ASSERT_EQ(l.line, i + 1);
        ASSERT_EQ(l.ppu, ppu);
        ASSERT_EQ(l.mosaic, r | 0x80) << i;
        ASSERT_EQ(l.hscroll[0], 1000 + r);
        ASSERT_EQ(l.vscroll[0], 2000 + r);
        ASSERT_EQ(l.hscroll[1], 3000 + r);
        ASSERT_EQ(l.vscroll[1], 4000 + r);
    }

    // Every backdrop row holds its line's picture across both margins, nothing in the aprons.
    for (int row = 0; row < 352; ++row)
        for (int col = 0; col < 640; ++col) {
            const int c = col - 64 - 128;
            // Picture columns 64..575 hold line row - 64 + 1's pixel at picture column c; the
            // 64-pixel aprons stay 0.
            const uint32 want = col >= 64 && col < 576 ? minihost_ppu_pixel(row - 64 + 1, c, 0) : 0;
            ASSERT_EQ(out.backdrop[row * 640 + col], want) << "row " << row << " column " << col;
        }

    // The registers the frame set, kept by the renderer's own PPU.
    EXPECT_EQ(memcmp(ppu->vram, vram.data(), sizeof ppu->vram), 0);
    EXPECT_EQ(memcmp(ppu->cgram, cgram, sizeof cgram), 0);
    EXPECT_EQ(ppu->inidisp, 15);
    EXPECT_EQ(ppu->bgmode, 1);
    EXPECT_EQ(ppu->screenEnabled[0], 0);
    EXPECT_EQ(ppu->cgwsel, 0x30);
    EXPECT_EQ(ppu->cgadsub, 0x21);
    EXPECT_EQ(ppu->fixedColor, 0x1234);
    EXPECT_EQ(ppu->extraLeftRight, 128);
    EXPECT_EQ(ppu->extraTopCur, 64);
    EXPECT_EQ(ppu->extraBottomCur, 64);
    EXPECT_EQ(minihost_ppu_unit(ppu).pad_budget, 3);
    // The drawing is begun with the pitch in bytes (4 x 640) and the 352 rows.
    EXPECT_EQ(last_call(Call::BeginDrawing).args[0], 4 * 640);
    EXPECT_EQ(last_call(Call::BeginDrawing).args[1], 352);
    EXPECT_EQ(last_call(Call::BeginDrawing).args[2], 0) << "the fast renderer";
}

TEST_F(SceneRender, RowPoliciesReachTheRendererAsRuns) {
    // Rows 100..223 of layer 0 take fill 3, motion 0 and extents 4 and 5; rows 0..99 keep the
    // default policy.
    for (int r = 100; r < kLines; ++r) rows[0][r] = QvSceneRowPolicy{3, 0, 4, 5};
    rows[1][223].right = 9;
    ASSERT_TRUE(render());
    // Consecutive rows with the same policy arrive as one half-open run [start, end) per layer.
    // Band calls carry fill and motion, and extent-band calls carry the left and right extents.
    struct Run {
        int64_t layer, start, end, first, second;
        bool operator==(const Run &) const = default;
    };
    std::vector<Run> bands, extents;
    for (const MinihostPpuCallRecord &r : calls(Call::SetWidescreenLayerBand))
        bands.push_back({r.args[0], r.args[1], r.args[2], r.args[3], r.args[4]});
    for (const MinihostPpuCallRecord &r : calls(Call::SetWidescreenLayerExtentBand))
        extents.push_back({r.args[0], r.args[1], r.args[2], r.args[3], r.args[4]});
    // The default policy arrives as fill 1 and motion 1. Layer 1 splits at row 223 because only
    // that row's right extent differs.
    EXPECT_EQ(bands, (std::vector<Run>{
                         {0, 0, 100, 1, 1}, {0, 100, 224, 3, 0}, {1, 0, 223, 1, 1}, {1, 223, 224, 1, 1}}));
    EXPECT_EQ(extents, (std::vector<Run>{
                           {0, 0, 100, 0, 0}, {0, 100, 224, 4, 5}, {1, 0, 223, 0, 0}, {1, 223, 224, 0, 9}}));
    const MinihostPpuCallRecord extent = last_call(Call::SetWidescreenLayerExtent);
    EXPECT_EQ(extent.args[1], 65535);
    EXPECT_EQ(extent.args[2], 65535);
}

TEST_F(SceneRender, WidescreenBandsDrawEachRowsExtentFillAndMotionInTheOverlay) {
    frame.extra_x = 32;
    frame.top = 16;
    frame.bottom = 8;
    for (int i = 0; i < 1024; ++i) vram[i] = (uint16)((i * 5) & 0x1C0F);  // the VRAM map raw wrap reads
    // Layer 0: three row blocks. Transparent beyond 16 pixels on the left with scrolling margins; fill 3
    // beyond 24 on the right with margins that keep still; raw wrap beyond 8 on each side.
    for (int r = 0; r < kLines; ++r) {
        rows[0][r] = r < 100   ? QvSceneRowPolicy{1, 1, 16, 0}
                     : r < 200 ? QvSceneRowPolicy{3, 0, 0, 24}
                               : QvSceneRowPolicy{6, 1, 8, 8};
        // hscroll steps every 50 rows and vscroll every 3, so the scroll used for each row,
        // including clamped margin rows, shows in the pixels.
        hscroll[0][r] = (uint16)(5 + r / 50);
        vscroll[0][r] = (uint16)(r / 3);
        mosaic[r] = r >= 120 && r < 180 ? 0xF1 : 0x00;  // 16-row mosaic on BG1 only
        vscroll[1][r] = (uint16)(r / 2);
    }
    frame.backgrounds[0].top = 8;  // reaches 8 rows into the top margin, none into the bottom one
    frame.backgrounds[0].tiles.camera_x = -300;
    frame.backgrounds[0].tiles.camera_y = 70;
    frame.backgrounds[0].tiles.hscroll_anchor = 3;
    frame.backgrounds[0].tiles.vscroll_anchor = 9;
    // Layer 1 reaches 16 rows up and 8 down, clipped to 4 and 2.
    frame.backgrounds[1].top = 16;
    frame.backgrounds[1].bottom = 8;
    frame.backgrounds[1].clip_vertical = true;
    frame.backgrounds[1].clip_top = 4;
    frame.backgrounds[1].clip_bottom = 2;
    ASSERT_TRUE(render());
    expect_layer_surfaces(0, 0);
    expect_layer_surfaces(1, 0);
    EXPECT_EQ(out.content[0], QV_SCENE_CONTENT_OVERLAY);
    // Row 10 has a left extent of 16, so column -20 lies outside it and takes the transparent
    // fill, which is 0 here.
    EXPECT_EQ(at(out.bands[0][0], -20, 10), 0u) << "left of the extent, transparent";
    // Row 150 has a right extent of 24, so column 284 lies past 256 + 24 = 280 but still inside
    // 256 + 32, where fill 3 draws the margin colour.
    EXPECT_EQ(at(out.bands[0][0], 284, 150), kMarginFill);
    // Layer 1 reaches 16 rows up but clips to 4. Its tile index (y & 7) + 8 is never 0, so row -4
    // is coloured and row -5 is empty.
    EXPECT_NE(at(out.bands[1][0], 0, -4), 0u);
    EXPECT_EQ(at(out.bands[1][0], 0, -5), 0u);

    // Only the layers on the main or sub screen are drawn.
    frame.main_screen = 0;
    frame.sub_screen = QV_SCENE_LAYER_BG2;
    ASSERT_TRUE(render());
    expect_layer_surfaces(0, 0);
    expect_layer_surfaces(1, 0);
    // Layer 0 is on neither screen, so its content flags are 0 and its surfaces stay empty.
    EXPECT_EQ(out.content[0], 0);
    EXPECT_EQ(out.content[1], QV_SCENE_CONTENT_OVERLAY);
}

TEST_F(SceneRender, OverlayCapturesEachPixelIntoItsBandAndFillsTransparentPixels) {
    frame.extra_x = 24;
    frame.top = 8;
    frame.bottom = 8;
    frame.backgrounds[0].top = 8;
    frame.backgrounds[0].bottom = 8;
    // Extents of 24 on each side match extra_x, so every picture column of layer 0 is inside its
    // extent.
    for (QvSceneRowPolicy &p : rows[0]) p = QvSceneRowPolicy{1, 1, 24, 24};
    // Every fourth tile transparent, every third in priority band 1; the band lookup sends tiles of column
    // 2 mod 3 to band 2, and an edit replaces tile (5, 3).
    maps[0].entry = [](int32 x, int32 y) {
        const uint16 index = (x & 3) == 0 ? 0 : (uint16)(((x + y) & 7) + 1);
        return (uint16)(index | (y & 3) << 10 | (((x % 3) + 3) % 3 == 1 ? 0x2000 : 0));
    };
    // Adding 3 before the second modulo keeps negative x in 0..2, so x = -1 counts as 2 and goes
    // to band 2.
    maps[0].band = [](int32 x, int32, uint16, uint8 *band) {
        *band = 2;
        return ((x % 3) + 3) % 3 == 2;
    };
    frame.backgrounds[0].tiles.band_lookup = SceneTileMap::band_lookup;
    edit = [](int32 x, int32 y, QvPpuCaptureTile *tile) {
        if (x != 5 || y != 3) return false;
        tile->entry = 0x1C0F;
        tile->band = 0;
        return true;
    };
    frame.backgrounds[0].edits.lookup = edit_lookup;
    frame.backgrounds[0].edits.user_data = this;
    frame.backgrounds[0].edits.apron = 64;
    frame.backgrounds[0].edits_stable = true;
    // The capture flags pass through to the layer unchanged.
    frame.backgrounds[0].capture_flags = 31;
    frame.backgrounds[0].fill_configured = true;
    frame.backgrounds[0].fill_mode = QV_SCENE_FILL_CGRAM;
    frame.backgrounds[0].fill_cgram = 200;
    frame.backgrounds[1].fill_configured = true;
    frame.backgrounds[1].fill_mode = QV_SCENE_FILL_BLACK;
    ASSERT_TRUE(render());

    // A CGRAM fill is that colour with the top byte set; a black fill is the top byte alone.
    const uint32 fill = 0xFF000000u | xrgb(cgram[200]);
    EXPECT_EQ(out.transparent_fill[0], fill);
    EXPECT_EQ(out.transparent_fill[1], 0xFF000000u);
    expect_layer_surfaces(0, fill);
    EXPECT_EQ(out.content[0], QV_SCENE_CONTENT_OVERLAY | QV_SCENE_CONTENT_BAND1 | QV_SCENE_CONTENT_BAND2);
    // Column 40, row 24 with no scroll or camera offset falls in tile (40 / 8, 24 / 8) = (5, 3),
    // the edited tile.
    EXPECT_EQ(at(out.bands[0][0], 40, 24), colour(0x1C0F)) << "the edited tile, in the overlay";
    for (int b = 0; b < 2; ++b) {
        // All surfaces sit in one block: backdrop first, then layer b's band k at surface index 1
        // + 3b + k.
        EXPECT_EQ(out.bands[b][0] + 0, out.backdrop + (1 + 3 * b) * QV_SCENE_WIDTH * QV_SCENE_HEIGHT);
        EXPECT_EQ(out.bands[b][1], out.bands[b][0] + QV_SCENE_WIDTH * QV_SCENE_HEIGHT);
        EXPECT_EQ(out.bands[b][2], out.bands[b][1] + QV_SCENE_WIDTH * QV_SCENE_HEIGHT);
    }
    const MinihostPpuUnit &unit = minihost_ppu_unit(ppu);
    // The capture rectangle spans the picture plus its margins: x -24 = -extra_x, y -8 = -top,
    // width 256 + 2 x 24 = 304, height 224 + 8 + 8 = 240.
    EXPECT_EQ(unit.layers[0].capture_x, -24);
    EXPECT_EQ(unit.layers[0].capture_y, -8);
    EXPECT_EQ(unit.layers[0].capture_width, 304);
    EXPECT_EQ(unit.layers[0].capture_height, 240);
    EXPECT_EQ(unit.layers[0].capture_flags, 31);
    EXPECT_EQ(ppu->captureTiles[0].apron, 64u);
    EXPECT_EQ(ppu->captureTiles[0].user_data, this);
    // Bit 0 is layer 0, the only layer with stable edits.
    EXPECT_EQ(ppu->captureTileStableMask, 1);
    EXPECT_EQ(ppu->virtualTilemap[0].flags, kPpuVirtualTilemapFlag_IncludeAuthentic);
    EXPECT_EQ(ppu->virtualTilemap[1].band_lookup, nullptr) << "layer 1 has no band lookup";

    frame.backgrounds[0].edits_stable = false;
    ASSERT_TRUE(render());
    EXPECT_EQ(ppu->captureTileStableMask, 0) << "the next frame's edits are not stable";
}

// The span callback the renderer hands the PPU renderer passes the caller's entries and stride back, and
// takes an answer of more entries than were offered as none at all.
TEST_F(SceneRender, SpanLookupPassesItsStrideBackAndAnOverlongAnswerCountsAsNone) {
    struct Span {
        uint16 row[128];
        uint32 answer_extra = 0;
        uint32 last_capacity = 0;
        // Returns capacity plus answer_extra entries starting at row[x & 31], with a stride of 2.
        static uint32 lookup(void *user, int32 x, int32, int32, uint32 capacity, const uint16 **entries,
                             int64_t *stride) {
            Span &s = *static_cast<Span *>(user);
            s.last_capacity = capacity;
            *entries = &s.row[x & 31];
            *stride = 2;
            return capacity + s.answer_extra;
        }
    } span;
    for (int i = 0; i < 128; ++i) span.row[i] = (uint16)(i + 1);
    frame.backgrounds[0].tiles.lookup_span = Span::lookup;
    frame.backgrounds[0].tiles.user_data = &span;
    // The single-tile lookup answers index 0, which is transparent, so any coloured content must
    // come from the span.
    maps[0].entry = [](int32, int32) { return (uint16)0; };
    frame.backgrounds[0].tiles.lookup = [](void *, int32, int32, uint16 *entry) -> uint32 {
        *entry = 0;
        return 1;
    };
    ASSERT_TRUE(render());
    EXPECT_EQ(span.last_capacity, 32u) << "the stand-in asks for a row's 32 native tiles at once";
    EXPECT_NE(out.content[0], 0) << "entries from the span were drawn";

    const PpuVirtualTilemapBinding &map = ppu->virtualTilemap[0];
    ASSERT_NE(map.lookup_span, nullptr);
    const uint16 *entries = nullptr;
    ptrdiff_t stride = -7;
    // At x = 3 the entries start at row[3]; with stride 2 the fourth entry is row[3 + 6] = 10.
    EXPECT_EQ(map.lookup_span(map.context, 3, 0, 1, 4, &entries, &stride), 4u);
    EXPECT_EQ(stride, 2);
    EXPECT_EQ(entries[2 * 3], 3 + 6 + 1);
    span.answer_extra = 1;
    stride = -7;
    // One entry more than offered makes the answer 0, and the stride is not written.
    EXPECT_EQ(map.lookup_span(map.context, 3, 0, 1, 4, &entries, &stride), 0u);
    EXPECT_EQ(stride, -7) << "left untouched";
    EXPECT_EQ(ppu->virtualTilemap[1].lookup_span, nullptr) << "layer 1 has no span lookup";
}

TEST_F(SceneRender, NativePagesShowEachLayersOwnMapBuiltFromItsLookupInVram) {
    frame.native_page_mask = QV_SCENE_LAYER_BG1 | QV_SCENE_LAYER_BG2;
    // Layer 0 maps only its first 32 x 32 tiles; every other tile is 0xFFFF.
    maps[0].entry = [](int32 x, int32 y) {
        return (uint16)((x < 32 && y < 32) ? ((x + 2 * y) & 15) | (y & 7) << 10 : 0xFFFF);
    };
    frame.backgrounds[1].tiles.band_lookup = [](void *, int32, int32, uint16, uint8 *) -> uint32 {
        return 0;
    };
    ASSERT_TRUE(render());
    ASSERT_NE(out.native_pages[0], nullptr);
    EXPECT_EQ(out.native_pages[1], nullptr) << "a layer with a band lookup has no native page";
    // Page pixel (x, y) is the colour of tile (x / 8, y / 8) in layer 0's map.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(out.native_pages[0][y * 256 + x], colour(maps[0].entry(x / 8, y / 8)))
                << x << ", " << y;
    // The map is written into VRAM from word 0x6000, 32 entries per row.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(ppu->vram[0x6000 + i], maps[0].entry(i % 32, i / 32));
    EXPECT_EQ(ppu->bgXsc[0], 0x60);
    // Layer 0 now draws from VRAM, so its tilemap lookup is removed; layer 1 keeps its lookup.
    EXPECT_EQ(ppu->virtualTilemap[0].lookup, nullptr);
    EXPECT_NE(ppu->virtualTilemap[1].lookup, nullptr);

    // An edited layer has none either, and a page the renderer fails is not answered.
    frame.backgrounds[1].tiles.band_lookup = nullptr;
    frame.backgrounds[1].edits.lookup = [](void *, int32, int32, QvPpuCaptureTile *) -> uint32 { return 0; };
    // One more than the calls made so far makes the very next NativeBackgroundView call fail.
    g_minihost.ppu.fail_on_call[(int)Call::NativeBackgroundView] =
        g_minihost.ppu.calls[(int)Call::NativeBackgroundView] + 1;
    ASSERT_TRUE(render());
    EXPECT_EQ(out.native_pages[0], nullptr);
    EXPECT_EQ(out.native_pages[1], nullptr);
}

TEST_F(SceneRender, BackgroundViewRowsFollowTheLinesAndAFailedRowEndsTheView) {
    frame.top = 4;
    frame.bottom = 2;
    frame.background_view = QvSceneBackgroundView{64, 128, 40, -8, 1};
    std::unique_ptr<QvPpuBgPacket> packet(new QvPpuBgPacket);
    // Filling with 0xA5 makes any word the renderer leaves alone recognisable.
    memset(packet.get(), 0xA5, sizeof *packet);
    packet->request_flags = 0x77;
    frame.background_packet = packet.get();
    ASSERT_TRUE(render());
    ASSERT_NE(out.background_view, nullptr);
    EXPECT_EQ(out.view_width, 64u);
    for (int row = 0; row < 230; ++row)
        for (int x = 0; x < 64; ++x) {
            // The view wraps at 128 columns and 40 rows, offset by -8 in x and by the 4 top rows:
            // row 0, x 0 reads world (120, 36).
            const int wx = ((-8 + x) % 128 + 128) % 128, wy = (row - 4) < 0 ? row - 4 + 40 : (row - 4) % 40;
            ASSERT_EQ(out.background_view[row * 64 + x], colour(maps[1].entry(wx / 8, wy / 8)))
                << x << ", " << row;
        }
    // Each view row right after its line.
    std::vector<std::pair<Call, int>> order;
    for (const MinihostPpuCallRecord &r : calls())
        if (r.kind == Call::RunLine || r.kind == Call::RunMarginLine || r.kind == Call::BackgroundViewLine)
            order.push_back({r.kind, r.line});
    ASSERT_EQ(order.size(), 1u + 2u * 230u);
    for (int i = -4; i < 226; ++i) {
        ASSERT_EQ(order[1 + 2 * (i + 4)].second, i + 1);
        ASSERT_EQ(order[2 + 2 * (i + 4)], std::make_pair(Call::BackgroundViewLine, i));
    }
    // The packet was begun for the surface, filled by the lines and detached; its request flags untouched.
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_WORD_WIDTH], 384u);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_WORD_HEIGHT], 230u);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_WORD_ARENA_BASE], QV_PPU_BG_PACKET_ARENA_BASE);
    EXPECT_EQ(packet->words[4], 0u);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_ARENA_BASE], 0xA5A5A5A5u) << "the arena is the renderer's";
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES | QV_PPU_BG_PACKET_FULL_ADD);
    EXPECT_EQ(packet->request_flags, 0x77u);
    EXPECT_EQ(ppu->backgroundPacket, nullptr);

    // A refused row ends the view: no further rows, no view answered, the packet's full add withdrawn.
    g_minihost.ppu.fail_on_call[(int)Call::BackgroundViewLine] =
        g_minihost.ppu.calls[(int)Call::BackgroundViewLine] + 5;
    const uint64 before = g_minihost.ppu.calls[(int)Call::BackgroundViewLine];
    ASSERT_TRUE(render());
    EXPECT_EQ(g_minihost.ppu.calls[(int)Call::BackgroundViewLine] - before, 5u);
    EXPECT_EQ(out.background_view, nullptr);
    // The width is still reported even though no view is answered.
    EXPECT_EQ(out.view_width, 64u);
    // The full add is withdrawn from both the owned sources and the packet's flags word, leaving
    // tiles alone.
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_WORD_FLAGS], QV_PPU_BG_PACKET_TILES);

    // No view at all: none answered and no full add either.
    frame.background_view.width = 0;
    ASSERT_TRUE(render());
    EXPECT_EQ(out.background_view, nullptr);
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES);
}

// Two 32 x 8 guards at x -16: one on layer 0 at y -16 above the picture, one on layer 1 at y 232
// below it (224 + 8).
class SceneGuards : public SceneRender {
  public:
    void SetUp() override {
        SceneRender::SetUp();
        frame.top = 8;
        frame.bottom = 8;
        for (int i = 0; i < 2; ++i)
            guards[i] = guard_request((uint32)i, -16, i == 0 ? -16 : 232, 32, pixels[i]);
        frame.background_guards = guards;
        frame.background_guard_count = 2;
    }

    alignas(8) QvPpuBackgroundGuardRequest guards[2] = {};
    uint32 pixels[2][32 * 8] = {};
};

TEST_F(SceneGuards, GuardsAboveComeAfterLineZeroAndThoseBelowAfterTheLastMarginLine) {
    ASSERT_TRUE(render());
    EXPECT_TRUE(out.background_guards_ready);
    std::vector<std::pair<Call, int>> order;
    for (const MinihostPpuCallRecord &r : calls())
        if (r.kind == Call::RunLine || r.kind == Call::RunMarginLine || r.kind == Call::GuardBands)
            order.push_back({r.kind, r.line});
    ASSERT_EQ(order.size(), 1u + 240u + 2u);
    EXPECT_EQ(order[0], std::make_pair(Call::RunLine, 0));
    EXPECT_EQ(order[1], std::make_pair(Call::GuardBands, -16));
    EXPECT_EQ(order[2], std::make_pair(Call::RunMarginLine, -7));
    EXPECT_EQ(order[241], std::make_pair(Call::RunMarginLine, 232));
    EXPECT_EQ(order[242], std::make_pair(Call::GuardBands, 232));
    EXPECT_NE(pixels[0][0] | pixels[1][0], 0u);
    // When every guard succeeds, none is cleared.
    EXPECT_TRUE(calls(Call::ClearGuard).empty());
}

TEST_F(SceneGuards, AFailedGuardStillLetsTheOthersDrawThenEveryGuardIsCleared) {
    guards[1].screen_y0 = -16;  // both above the picture, on their own layers
    // The first GuardBands call fails.
    g_minihost.ppu.fail_on_call[(int)Call::GuardBands] = 1;
    ASSERT_TRUE(render());
    EXPECT_FALSE(out.background_guards_ready);
    EXPECT_EQ(calls(Call::GuardBands).size(), 2u) << "the second guard is drawn all the same";
    const std::vector<MinihostPpuCallRecord> cleared = calls(Call::ClearGuard);
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0].object, &guards[0]);
    EXPECT_EQ(cleared[1].object, &guards[1]);
    // Clearing zeroes every pixel of both guards, including the one that drew successfully.
    for (const auto &p : pixels)
        for (uint32 v : p) ASSERT_EQ(v, 0u);
}

TEST_F(SceneRender, EachRenderStartsFromClearedSurfacesAndTwoRenderersStayApart) {
    ASSERT_TRUE(render());
    const QvSceneSurfaces first = out;
    ASSERT_NE(first.content[0], 0);
    const size_t surface = QV_SCENE_WIDTH * QV_SCENE_HEIGHT;
    // Seven surfaces: the backdrop plus three bands for each of the two layers.
    const std::vector<uint32> drawn(first.backdrop, first.backdrop + 7 * surface);

    QvSceneRenderer *other = qv_scene_renderer_create();
    ASSERT_NE(other, nullptr);
    // The second renderer's PPU is the object of the newest Init call.
    const Ppu *other_ppu = static_cast<const Ppu *>(last_call(Call::Init).object);
    EXPECT_NE(other_ppu, ppu);
    QvSceneFrame blank = frame;
    blank.main_screen = 0;
    QvSceneSurfaces other_out;
    ASSERT_TRUE(qv_scene_renderer_render(other, &blank, &other_out));
    EXPECT_NE(other_out.backdrop, first.backdrop);
    EXPECT_EQ(other_out.content[0], 0);
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), first.backdrop))
        << "the first renderer's surfaces keep their pixels";
    qv_scene_renderer_destroy(other);
    EXPECT_EQ(last_call(Call::Free).ppu, other_ppu);

    // The same renderer again, with no layer: everything it drew before is gone.
    frame.main_screen = 0;
    frame.reference_renderer = true;
    ASSERT_TRUE(render());
    // Starting after the backdrop, all six band surfaces must be zero again.
    for (size_t i = surface; i < 7 * surface; ++i) ASSERT_EQ(out.backdrop[i], 0u) << i;
    // Choosing the reference renderer sets this drawing flag in place of 0.
    EXPECT_EQ(last_call(Call::BeginDrawing).args[2], kPpuDrawingFlag_ReferenceRenderer);
}

TEST(SceneRenderer, CreationFailsWhenItsPpuCannotBeMadeAndDestroyingNullDoesNothing) {
    minihost_reset();
    // The first Init fails, so creation must give up and return null.
    g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::Init] = 1;
    EXPECT_EQ(qv_scene_renderer_create(), nullptr);
    qv_scene_renderer_destroy(nullptr);
    // Destroying null must not reach Free.
    EXPECT_EQ(g_minihost.ppu.calls[(int)MinihostPpuCall::Free], 0u);
}

}  // namespace

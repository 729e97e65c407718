// Validation of a scene frame: every refusal answers false before anything is drawn or written, including
// guards whose sums of origin and size, or whose memory ranges, would wrap; and the frames at the edges of
// the rules are accepted.
#include <stdint.h>

#include <algorithm>

#include "scene_fixture.h"

namespace {

using Call = MinihostPpuCall;

// Fixture on top of SceneTest that owns the guard requests, their pixels and the band sets that
// each case edits in place; the edits are undone by calling reset_guards before the next case.
class SceneValidation : public SceneTest {
  public:
    void SetUp() override {
        // The base SetUp runs first, so the frame and renderer exist before the guard storage is
        // rebuilt.
        SceneTest::SetUp();
        reset_guards();
    }

    // Guard 0 above the picture with one band, guard 1 below it, each 16 x 8.
    void reset_guards() {
        // Zeroing both arrays clears whatever a previous case left behind, including the third
        // guard slot and band_sets[1], which only some cases fill.
        memset(guards, 0, sizeof guards);
        memset(band_sets, 0, sizeof band_sets);
        // Guard 0 starts at row -8, so its 8 rows end at row -1 right above the picture. Guard 1
        // starts at row 224, just under the 224 rows of the picture.
        for (int i = 0; i < 2; ++i)
            guards[i] = guard_request((uint32)i, 0, i == 0 ? -8 : 224, 16, guard_pixels[i]);
        band_sets[0].struct_size = sizeof band_sets[0];
        // Only band 0 of the set is filled: a pitch of 64 bytes holds one row of 16 four-byte
        // pixels, and sizeof band_pixels gives 512 bytes, which is 8 rows.
        band_sets[0].bands[0] = {band_pixels, 16 * 4, sizeof band_pixels};
    }

    // Two guards, the first with bands.
    void use_guards() {
        frame.background_guards = guards;
        frame.background_guard_count = 2;
        // Only guard 0 gets a band set; slot 1 stays null, so guard 1 is drawn without bands.
        frame.background_guard_bands[0] = &band_sets[0];
    }

    // A refused frame changes nothing: the answer, the surfaces of the last render and the renderer's PPU
    // are as they were, and the renderer was asked about guard storage at most.
    void expect_refused(const char *what) {
        SCOPED_TRACE(what);
        // Copies the backdrop of the last accepted render (384 x 224 pixels) so that any write to
        // it during the refused call can be found.
        const std::vector<uint32> backdrop(last.backdrop, last.backdrop + 384 * 224);
        const uint16 first_vram_word = ppu->vram[0];
        // Clears the log so that calls() afterwards holds only what this one render asked of the
        // PPU.
        clear_log();
        // The answer is flooded with 0x5A so that any field the renderer writes stands out against
        // an equally flooded reference.
        memset(&out, 0x5A, sizeof out);
        // Changes the first VRAM word before rendering, so an upload into the renderer's PPU would
        // show as a change to ppu->vram[0]. The word is put back to 0 afterwards so later cases
        // see the old data.
        vram[0] = 0x7777;
        EXPECT_FALSE(render());
        vram[0] = 0;
        QvSceneSurfaces untouched;
        memset(&untouched, 0x5A, sizeof untouched);
        EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0) << "the answer was written";
        EXPECT_TRUE(std::equal(backdrop.begin(), backdrop.end(), last.backdrop)) << "a surface was touched";
        EXPECT_EQ(ppu->vram[0], first_vram_word);
        // A refused frame may still have asked whether guard storage is valid, whether guard
        // storages overlap, or where a guard goes; any other call kind means work began.
        for (const MinihostPpuCallRecord &r : calls())
            EXPECT_TRUE(r.kind == Call::GuardStorageValid || r.kind == Call::GuardsStorageOverlap ||
                        r.kind == Call::GuardOutput)
                << "call kind " << (int)r.kind;
    }

    // Three slots keep a guard count of 3 inside the array. The 8-byte alignment makes the +4
    // offset in the alignment case the only misaligned address.
    alignas(8) QvPpuBackgroundGuardRequest guards[3] = {};
    uint32 guard_pixels[2][16 * 8] = {};
    uint32 band_pixels[16 * 8] = {};
    // The second band set is only used to offer bands for a guard that the frame does not give.
    QvPpuBackgroundGuardBands band_sets[2] = {};
    // Surfaces of the last accepted render; cases aim guard and band pointers into them.
    QvSceneSurfaces last{};
    // 16 x 64 pixels, enough for the tallest guard and band that are allowed.
    uint32 tall_guard[16 * 64] = {};
    uint32 tall_band[16 * 64] = {};
};

TEST_F(SceneValidation, EveryBrokenRuleRefusesTheFrameBeforeAnythingChanges) {
    use_guards();
    // A first successful render fills last with real surface pointers, and expect_refused compares
    // against them.
    ASSERT_TRUE(render());
    last = out;
    const QvSceneFrame good = frame;
    const QvSceneRowPolicy good_row = rows[0][0];

    // Each case pairs a name for the trace with a captureless lambda, which converts to a plain
    // function pointer and breaks exactly one rule.
    struct Case {
        const char *what;
        void (*change)(SceneValidation &);
    };
    const Case cases[] = {
        {"struct_size 328", [](SceneValidation &t) { t.frame.struct_size = 328; }},
        {"struct_size 0", [](SceneValidation &t) { t.frame.struct_size = 0; }},
        {"no VRAM", [](SceneValidation &t) { t.frame.vram = nullptr; }},
        {"no CGRAM", [](SceneValidation &t) { t.frame.cgram = nullptr; }},
        {"no mosaic rows", [](SceneValidation &t) { t.frame.mosaic = nullptr; }},
        {"side margin 129", [](SceneValidation &t) { t.frame.extra_x = 129; }},
        {"top and bottom 129", [](SceneValidation &t) { t.frame.top = 65, t.frame.bottom = 64; }},
        {"top alone 65535", [](SceneValidation &t) { t.frame.top = 65535; }},
        {"main screen bit 2", [](SceneValidation &t) { t.frame.main_screen = 4; }},
        {"sub screen bit 7", [](SceneValidation &t) { t.frame.sub_screen = 0x80; }},
        {"native page bit 2", [](SceneValidation &t) { t.frame.native_page_mask = 4; }},
        {"cgwsel bit 0", [](SceneValidation &t) { t.frame.cgwsel = 0x31; }},
        {"view wider than 512", [](SceneValidation &t) { t.frame.background_view = {600, 640, 8, 0, 0}; }},
        {"view wider than its world", [](SceneValidation &t) { t.frame.background_view = {64, 63, 8, 0, 0}; }},
        {"view world without height", [](SceneValidation &t) { t.frame.background_view = {64, 64, 0, 0, 0}; }},
        {"view of layer 2", [](SceneValidation &t) { t.frame.background_view = {64, 64, 8, 0, 2}; }},
        {"three guards", [](SceneValidation &t) { t.frame.background_guard_count = 3; }},
        {"guard count without guards", [](SceneValidation &t) { t.frame.background_guards = nullptr; }},
        {"guards without a count",
         [](SceneValidation &t) {
             // Clearing the band slot as well means the only fault left is a guard pointer without
             // a count.
             t.frame.background_guard_count = 0;
             t.frame.background_guard_bands[0] = nullptr;
         }},
        {"guards not 8-byte aligned",
         [](SceneValidation &t) {
             // Four bytes past an 8-aligned array gives an address that is 4 mod 8.
             t.frame.background_guards = reinterpret_cast<const QvPpuBackgroundGuardRequest *>(
                 reinterpret_cast<const uint8 *>(t.guards) + 4);
         }},
        {"bands for a guard not given",
         [](SceneValidation &t) {
             // With a count of 1, guard 1 is not part of the frame, yet band slot 1 is filled for
             // it.
             t.frame.background_guard_count = 1;
             t.frame.background_guard_bands[1] = &t.band_sets[1];
         }},
        {"guard storage not valid", [](SceneValidation &t) { t.guards[1].pixels = nullptr; }},
        {"band storage not valid", [](SceneValidation &t) { t.band_sets[0].bands[0].pixel_byte_size = 4; }},
        {"guard source width 0", [](SceneValidation &t) { t.guards[0].source_width = 0; }},
        {"guard source height 65536", [](SceneValidation &t) { t.guards[1].source_height = 65536; }},
        // In 32 bits INT32_MAX + 1 wraps to the most negative value and would pass.
        {"guard source x beyond 2^31 - 1", [](SceneValidation &t) { t.guards[0].source_x0 = INT32_MAX; }},
        {"guard source y beyond 2^31 - 1",
         [](SceneValidation &t) { t.guards[0].source_y0 = INT32_MAX - 7, t.guards[0].source_height = 9; }},
        {"guard left of -640", [](SceneValidation &t) { t.guards[0].screen_x0 = -641; }},
        {"guard right of 896", [](SceneValidation &t) { t.guards[0].screen_x0 = 881; }},
        {"guard more than 64 rows above", [](SceneValidation &t) { t.guards[0].screen_y0 = -70; }},
        {"guard reaching into the picture", [](SceneValidation &t) { t.guards[0].screen_y0 = -4; }},
        {"guard above, top margin not left free",
         [](SceneValidation &t) { t.frame.top = 4; }},
        {"guard more than 64 rows below", [](SceneValidation &t) { t.guards[1].screen_y0 = 281; }},
        {"guard starting inside the bottom margin",
         [](SceneValidation &t) { t.frame.bottom = 1; }},
        {"guards of one layer sharing a pixel",
         [](SceneValidation &t) {
             // Guard 0 covers columns 0..15 and rows -8..-1. Moved to layer 0 at x 15 and y -15,
             // guard 1 covers columns 15..30 and rows -15..-8, so the two share exactly pixel (15,
             // -8).
             t.guards[1].layer = 0;
             t.guards[1].screen_y0 = -15;
             t.guards[1].screen_x0 = 15;
         }},
        {"guards sharing storage", [](SceneValidation &t) { t.guards[1].pixels = t.band_pixels; }},
        {"layer without lookup", [](SceneValidation &t) { t.frame.backgrounds[1].tiles.lookup = nullptr; }},
        {"tile flags 0", [](SceneValidation &t) { t.frame.backgrounds[0].tiles.flags = 0; }},
        {"tile flags 3", [](SceneValidation &t) { t.frame.backgrounds[0].tiles.flags = 3; }},
        {"tile reserved", [](SceneValidation &t) { t.frame.backgrounds[0].tiles.reserved = 1; }},
        {"camera x 65536", [](SceneValidation &t) { t.frame.backgrounds[0].tiles.camera_x = 65536; }},
        {"camera y -65536", [](SceneValidation &t) { t.frame.backgrounds[1].tiles.camera_y = -65536; }},
        {"hscroll anchor 1024", [](SceneValidation &t) { t.frame.backgrounds[0].tiles.hscroll_anchor = 1024; }},
        {"vscroll anchor 1024", [](SceneValidation &t) { t.frame.backgrounds[1].tiles.vscroll_anchor = 1024; }},
        {"edits apron 32", [](SceneValidation &t) { t.frame.backgrounds[0].edits.apron = 32; }},
        {"edits reserved", [](SceneValidation &t) { t.frame.backgrounds[1].edits.reserved = 1; }},
        {"no row policies", [](SceneValidation &t) { t.frame.backgrounds[0].rows = nullptr; }},
        {"no hscroll rows", [](SceneValidation &t) { t.frame.backgrounds[1].hscroll = nullptr; }},
        {"no vscroll rows", [](SceneValidation &t) { t.frame.backgrounds[0].vscroll = nullptr; }},
        {"clip top 129", [](SceneValidation &t) { t.frame.backgrounds[0].clip_top = 129; }},
        {"clip bottom 129", [](SceneValidation &t) { t.frame.backgrounds[1].clip_bottom = 129; }},
        {"capture flags 32", [](SceneValidation &t) { t.frame.backgrounds[0].capture_flags = 32; }},
        {"fill mode 3", [](SceneValidation &t) { t.frame.backgrounds[1].fill_mode = 3; }},
        {"row fill 0 in the last row", [](SceneValidation &t) { t.rows[0][223].fill = 0; }},
        {"row fill 7", [](SceneValidation &t) { t.rows[1][100].fill = 7; }},
        {"row motion 2 in the first row", [](SceneValidation &t) { t.rows[1][0].motion = 2; }},
        {"guard band over the renderer's own surfaces",
         [](SceneValidation &t) {
             // 100 pixels into the renderer's own band surface last.bands[1][2], 8 rows of 64
             // bytes.
             t.band_sets[0].bands[1] = {const_cast<uint32 *>(t.last.bands[1][2]) + 100, 16 * 4, 16 * 8 * 4};
         }},
        {"guard over the renderer's view",
         [](SceneValidation &t) {
             // Aims guard 1's pixels further into memory that the renderer holds, past one full
             // picture and 2 x 65536 more pixels from the same band surface.
             t.guards[1].pixels = const_cast<uint32 *>(t.last.bands[1][2]) + QV_SCENE_WIDTH * QV_SCENE_HEIGHT +
                                  2 * 65536 + 28;
         }},
    };
    // Every case starts from the accepted frame, rows and guards, so only its own change can be
    // the reason for the refusal.
    for (const Case &c : cases) {
        frame = good;
        // Rows are rebuilt as kLines copies of the first good row policy, which undoes the row
        // cases.
        for (auto &r : rows) r.assign(kLines, good_row);
        reset_guards();
        c.change(*this);
        expect_refused(c.what);
    }
}

// With a renderer whose storage rules accept any guard, the sums and ranges the scene renderer works out
// itself are all that stands between a guard and memory out of bounds, its own included.
TEST_F(SceneValidation, GuardSumsAndRangesThatWrapAreRefusedRatherThanDrawnOutOfBounds) {
    ASSERT_TRUE(render());
    last = out;
    const QvSceneFrame good = frame;
    g_minihost.ppu.trust_guard_storage = true;
    // An address sizeof(Ppu *) bytes below the backdrop surface; the wrapping cases aim their
    // ranges so that a truncated sum would land around it.
    uint8 *const object = const_cast<uint8 *>(reinterpret_cast<const uint8 *>(last.backdrop)) - sizeof(Ppu *);

    struct Case {
        const char *what;
        void (*change)(SceneValidation &, uint8 *object);
    };
    const Case cases[] = {
        // -640 + 0xFFFFFFFF is -641 in 32 bits: a guard that would seem to end left of its start.
        {"guard width wrapping to the left",
         [](SceneValidation &t, uint8 *) { t.guards[0].screen_x0 = -640, t.guards[0].width = 0xFFFFFFFFu; }},
        // -64 + 0xFFFFFFC0 is -128 in 32 bits: a guard that would seem to end above the picture.
        {"guard height wrapping upwards",
         [](SceneValidation &t, uint8 *) { t.guards[0].screen_y0 = -64, t.guards[0].height = 0xFFFFFFC0u; }},
        // 8 rows of 2^61 bytes make 2^64, which wraps to an empty range just before the renderer.
        {"rows x pitch overflowing 64 bits",
         [](SceneValidation &t, uint8 *object) {
             // Guard 0 has 8 rows from reset_guards. A byte size of UINT64_MAX leaves the
             // row-by-pitch product as the only way to see the overrun.
             t.band_sets[0].bands[2] = {reinterpret_cast<uint32 *>(object - 64), 1ull << 61, UINT64_MAX};
         }},
        // The range's end wraps past the top of the address space to 0x1C0, below the renderer.
        {"range ending past the address space",
         [](SceneValidation &t, uint8 *) {
             // The start is 2^64 - 64 and 8 rows of 64 bytes take 512 bytes, so the end is 2^64 +
             // 448, which wraps to 0x1C0.
             t.band_sets[0].bands[2] = {reinterpret_cast<uint32 *>(UINTPTR_MAX - 63), 64, UINT64_MAX};
         }},
    };
    for (const Case &c : cases) {
        frame = good;
        reset_guards();
        // Only guard 0 is given, together with band set 0, so each case tests a single guard with
        // its bands.
        frame.background_guards = guards;
        frame.background_guard_count = 1;
        frame.background_guard_bands[0] = &band_sets[0];
        c.change(*this, object);
        expect_refused(c.what);
    }
    // The same guard as it stands is drawn.
    frame = good;
    reset_guards();
    frame.background_guards = guards;
    frame.background_guard_count = 1;
    frame.background_guard_bands[0] = &band_sets[0];
    EXPECT_TRUE(render());
}

TEST_F(SceneValidation, NullRendererFrameOrAnswerIsRefused) {
    EXPECT_FALSE(qv_scene_renderer_render(nullptr, &frame, &out));
    EXPECT_FALSE(qv_scene_renderer_render(renderer, nullptr, &out));
    EXPECT_FALSE(qv_scene_renderer_render(renderer, &frame, nullptr));
    // The log holds as many records as Init calls, so none of the three null calls reached the
    // PPU.
    EXPECT_EQ(g_minihost.ppu.log_count, calls(Call::Init).size());
}

TEST_F(SceneValidation, FramesAtTheEdgesOfTheRulesAreAccepted) {
    const QvSceneFrame good = frame;
    struct Case {
        const char *what;
        void (*change)(SceneValidation &);
    };
    // Each case sits one step inside a refused value. For example, guard 1 at row 280 with 8 rows
    // ends at row 287, the 64th row below the picture, while 281 is refused.
    const Case cases[] = {
        {"widest surfaces",
         [](SceneValidation &t) { t.frame.extra_x = 128, t.frame.top = 64, t.frame.bottom = 64; }},
        {"struct_size 400", [](SceneValidation &t) { t.frame.struct_size = 400; }},
        {"guard 64 rows high right above the picture",
         [](SceneValidation &t) {
             t.use_guards();
             // Rows -64..-1: the most rows allowed above the picture, ending on the row just above
             // it.
             t.guards[0].screen_y0 = -64;
             t.guards[0].height = 64;
             t.guards[0].pixel_byte_size = 64 * 64;  // 64 rows of 16 pixels in the guard's own pixels
             t.guards[0].pixels = t.tall_guard;
             // The band's 64-byte pitch over 4096 bytes gives 64 rows, matching the guard.
             t.band_sets[0].bands[0] = {t.tall_band, 64, sizeof t.tall_band};
         }},
        {"guard touching the lowest allowed row",
         [](SceneValidation &t) { t.use_guards(), t.guards[1].screen_y0 = 280; }},
        {"guards of two layers sharing pixels",
         [](SceneValidation &t) { t.use_guards(), t.guards[1].screen_y0 = -8; }},
        {"guards of one layer side by side",
         [](SceneValidation &t) {
             t.use_guards();
             t.guards[1].layer = 0;
             t.guards[1].screen_y0 = -8;
             // Guard 0 covers columns 0..15 and guard 1 now covers 16..31 on the same layer and
             // rows, so they touch without sharing a pixel, unlike x 15 above.
             t.guards[1].screen_x0 = 16;
         }},
        {"guard at the widest screen columns",
         [](SceneValidation &t) {
             t.use_guards();
             // -640 is the leftmost start allowed. 880 plus a width of 16 ends at 896, while a
             // start of 881 is refused.
             t.guards[0].screen_x0 = -640;
             t.guards[1].screen_x0 = 880;
         }},
        {"guard source ending at 2^31 - 1",
         [](SceneValidation &t) { t.use_guards(), t.guards[0].source_x0 = INT32_MAX - 16; }},
        {"view as wide as allowed",
         [](SceneValidation &t) {
             // A width of 512 equal to its world, a world height of 1 and layer 1, against the
             // refused 600-wide view, zero height and layer 2.
             t.frame.background_view = {512, 512, 1, -32768, 1};
         }},
        {"layer settings at their limits",
         [](SceneValidation &t) {
             QvSceneBackground &bg = t.frame.backgrounds[1];
             // Each value sits just inside a refused one: camera ±65535 against ±65536, anchors
             // 1023 against 1024, clips 128 against 129 and capture flags 31 against 32. An apron
             // of 64 is accepted even though 32 is refused.
             bg.tiles.camera_x = -65535;
             bg.tiles.camera_y = 65535;
             bg.tiles.hscroll_anchor = 1023;
             bg.tiles.vscroll_anchor = 1023;
             bg.edits.apron = 64;
             bg.clip_top = 128;
             bg.clip_bottom = 128;
             bg.capture_flags = 31;
             bg.fill_mode = QV_SCENE_FILL_CGRAM;
             t.rows[1][0] = QvSceneRowPolicy{QV_PPU_BACKGROUND_FILL_RAW_WRAP, 0, 65535, 65535};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        frame = good;
        // Rows are reset from the first row policy of the accepted frame, because the previous
        // case may have rewritten row 0 of layer 1.
        for (auto &r : rows) r.assign(kLines, good.backgrounds[0].rows[0]);
        reset_guards();
        c.change(*this);
        EXPECT_TRUE(render());
    }
}

// A frame of 320 bytes ends before the band slots: whatever lies there is never read.
TEST_F(SceneValidation, AFrameWithoutBandSlotsDrawsItsGuardsWithoutBands) {
    use_guards();
    frame.struct_size = QV_SCENE_FRAME_SIZE_WITHOUT_BANDS;
    // Small addresses like these would fault if dereferenced, so a successful render shows the
    // band slots past 320 bytes were not read.
    frame.background_guard_bands[0] = reinterpret_cast<const QvPpuBackgroundGuardBands *>(uintptr_t{8});
    frame.background_guard_bands[1] = reinterpret_cast<const QvPpuBackgroundGuardBands *>(uintptr_t{16});
    ASSERT_TRUE(render());
    EXPECT_TRUE(out.background_guards_ready);
    const std::vector<MinihostPpuCallRecord> drawn = calls(Call::GuardBands);
    // One band draw per guard, and each receives no bands.
    ASSERT_EQ(drawn.size(), 2u);
    for (const MinihostPpuCallRecord &r : drawn) EXPECT_EQ(r.bands, nullptr);
    // The storage checks are also given no bands, so the slots were not read on that path either.
    for (const MinihostPpuCallRecord &r : calls(Call::GuardStorageValid)) EXPECT_EQ(r.bands, nullptr);
}

}  // namespace

// The PPU service binding and the three sprite providers, called as the runner core calls them: the
// refusals in their order, the output buffer rule at its edges, and what reaches the caller from the
// renderer's OAM.
#include <stdint.h>

#include <functional>
#include <vector>

#include "ppu_fixture.h"

namespace {

// Declared ahead because SpriteCase holds changes that take the fixture by reference.
class PpuSprites;

// One request change and the answer it must give; each case starts from a fresh machine and request.
struct SpriteCase {
    // Label shown through SCOPED_TRACE when a case fails.
    const char *what;
    // Applied after the fixture's prepare step, so it sees the prepared OAM and may alter the OAM,
    // the minihost failure flags or the request.
    std::function<void(PpuSprites &)> change;
    QvResult expected;
};

// Keeps one request per provider, each ready to succeed, and the shared output buffers; a test
// alters a field or two and calls the matching run method.
class PpuSprites : public PpuTest {
  public:
    void SetUp() override {
        PpuTest::SetUp();
        // The 0xDEADBEEF fill marks pixels no provider has written, so tests can tell cleared
        // pixels (0) from untouched ones; the fill is redone here because check calls SetUp again
        // for every case.
        pixels.assign(64 * 64, 0xDEADBEEF);
        // Zeroing first leaves flags, reserved fields and anything not set below at 0, the only
        // values the providers accept; a nonzero flags or reserved value is refused as
        // unsupported.
        raster = {};
        resolve = {};
        part_raster = {};
        raster.struct_size = sizeof raster;
        raster.first_sprite = 0;
        // First sprite 0 with count 128 spans the whole OAM; first_sprite plus sprite_count may
        // not pass 128, as the case of sprite 127 with count 2 shows.
        raster.sprite_count = 128;
        raster.priority = 2;
        into_pixels(raster);

        resolve.struct_size = sizeof resolve;
        resolve.sprite_count = 128;
        resolve.priority = 2;
        // Capacity equal to the sprite count passes; the resolve cases refuse 127, below the
        // count, and 129, above the limit of 128.
        resolve.part_capacity = 128;
        resolve.parts = parts;

        // Part 0 covers x -4..12, y 10..26 and part 1 covers x 20..28, y 2..10, so the rectangle
        // set below, (-4, 2) to (28, 26), 32 by 24 pixels, is exactly their joint box.
        given_parts[0] = QvPpuObjPart{-4, 10, 0x0123, 16, 0};
        given_parts[1] = QvPpuObjPart{20, 2, 0x0456, 8, 0};
        part_raster.struct_size = sizeof part_raster;
        part_raster.parts = given_parts;
        part_raster.part_count = 2;
        part_raster.x0 = -4;
        part_raster.y0 = 2;
        part_raster.x1 = 28;
        part_raster.y1 = 26;
        into_pixels(part_raster);

        // All 129 entries are valid parts (size 8, reserved 0), so a count of 129 is refused for
        // its count alone.
        for (QvPpuObjPart &p : many_parts) p = QvPpuObjPart{0, 0, 0x0789, 8, 0};
        // Copied from byte 1 of an 8-aligned array, these parts sit at an odd address yet hold
        // valid data, so only the alignment check can refuse them.
        memcpy(odd_parts_bytes + 1, given_parts, sizeof given_parts);
    }

    // Both rasterisers draw into `pixels`, 64 pixels a row.
    template <typename Request>
    void into_pixels(Request &r) {
        r.pixel_format = QV_PPU_PIXEL_FORMAT_XRGB8888;
        r.pixels = pixels.data();
        r.pitch_bytes = 4 * 64;
        // 64 by 64 pixels of 4 bytes each: 16384 bytes, with a 256-byte pitch.
        r.pixel_byte_size = pixels.size() * 4;
    }

    void sprite(int index, int16 x, int16 y, uint16 tile, uint8 size, uint8 priority) {
        // Writes straight into the minihost renderer's OAM, which the providers read through
        // machine->ppu.
        minihost_ppu_unit(machine->ppu).oam[index] = MinihostOamSprite{x, y, tile, size, priority};
    }

    // Each run method calls the provider pointer the binding installed in g_minihost, as the
    // runner core calls it; both rasterisers write raster_result.
    QvResult run_raster() { return g_minihost.obj_raster_provider(machine, &raster, &raster_result); }
    QvResult run_resolve() { return g_minihost.obj_resolve_provider(machine, &resolve, &resolve_result); }
    QvResult run_parts() {
        return g_minihost.obj_parts_raster_provider(machine, &part_raster, &raster_result);
    }

    // The expected colour of a drawn tile: the minihost pixel value for it with bit 0 forced on,
    // which also keeps it apart from 0, the value of cleared pixels.
    static uint32 colour_of(uint16 tile) { return minihost_ppu_pixel(0, tile, 0) | 1; }

    // Runs each case on a fresh fixture; `prepare` sets up the OAM first. A refused request never reaches
    // the drawing.
    template <size_t N>
    void check(const SpriteCase (&cases)[N], QvResult (PpuSprites::*run)(), void (*prepare)(PpuSprites &)) {
        for (const SpriteCase &c : cases) {
            SCOPED_TRACE(c.what);
            // TearDown and then SetUp reset the fixture and the minihost state, so no change or
            // failure flag from one case carries into the next.
            TearDown();
            SetUp();
            prepare(*this);
            // Saved after prepare because some changes clear machine->ppu; it is put back at the
            // end so the next TearDown finds the machine's PPU.
            Ppu *own = machine->ppu;
            c.change(*this);
            EXPECT_EQ((this->*run)(), c.expected);
            // A refused request must not have reached RasterizeParts; UNAVAILABLE is left out
            // because a drawing failure also returns it after the call was made.
            if (c.expected == QV_RESULT_INVALID_ARGUMENT || c.expected == QV_RESULT_UNSUPPORTED) {
                EXPECT_EQ(calls_of(MinihostPpuCall::RasterizeParts), 0u);
            }
            machine->ppu = own;
        }
    }

    std::vector<uint32> pixels = std::vector<uint32>(64 * 64, 0xDEADBEEF);
    // Output of the resolve provider; its 128 entries match part_capacity.
    QvPpuObjPart parts[128] = {};
    QvPpuObjPart given_parts[2] = {};
    QvPpuObjPart many_parts[129] = {};  // valid parts, one more than a request may give
    alignas(8) uint8 odd_parts_bytes[1 + sizeof given_parts] = {};  // the given parts from byte 1 on
    QvPpuObjRasterRequest raster{};
    QvPpuObjResolveRequest resolve{};
    QvPpuObjPartsRasterRequest part_raster{};
    // Shared by the range rasteriser and the parts rasteriser.
    QvPpuObjRasterResult raster_result{};
    QvPpuObjResolveResult resolve_result{};
};

// SetUp's binding shows as four provider calls in a fixed order, each for this machine with set
// true; unbinding repeats the same four kinds with set false and clears every pointer.
TEST_F(PpuSprites, BindingInstallsTheFourProvidersInOrderAndUnbindingRemovesThem) {
    ASSERT_EQ(g_minihost.provider_call_count, 4);
    const MinihostProvider order[4] = {MinihostProvider::ObjRaster, MinihostProvider::ObjResolve,
                                       MinihostProvider::ObjPartsRaster, MinihostProvider::Scanout};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_minihost.provider_calls[i].kind, order[i]);
        EXPECT_EQ(g_minihost.provider_calls[i].machine, machine);
        EXPECT_TRUE(g_minihost.provider_calls[i].set);
    }
    EXPECT_NE(g_minihost.scanout_provider, nullptr);

    qv_runner_bind_ppu_services(machine, false);
    ASSERT_EQ(g_minihost.provider_call_count, 8);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(g_minihost.provider_calls[i].kind, order[i - 4]);
        EXPECT_FALSE(g_minihost.provider_calls[i].set);
    }
    EXPECT_EQ(g_minihost.obj_raster_provider, nullptr);
    EXPECT_EQ(g_minihost.obj_resolve_provider, nullptr);
    EXPECT_EQ(g_minihost.obj_parts_raster_provider, nullptr);
    EXPECT_EQ(g_minihost.scanout_provider, nullptr);
    qv_runner_bind_ppu_services(machine, true);  // for the fixture's own unbinding
}

// Sprite 3 covers x 10..26, y 20..36 and sprite 5 covers x 22..30, y 30..38, so the box is (10,
// 20) to (30, 38), 20 by 18; box pixel (12, 10) is world (22, 30), inside both sprites.
TEST_F(PpuSprites, RangeRasterDrawsTheResolvedSpritesOfOnePriorityIntoTheirBox) {
    sprite(3, 10, 20, 0x0011, 16, 2);
    sprite(4, 40, 12, 0x0022, 8, 1);  // another priority: not drawn, not in the box
    sprite(5, 22, 30, 0x0033, 8, 2);
    ASSERT_EQ(run_raster(), QV_RESULT_OK);
    EXPECT_EQ(raster_result.x0, 10);
    EXPECT_EQ(raster_result.y0, 20);
    EXPECT_EQ(raster_result.x1, 30);
    EXPECT_EQ(raster_result.y1, 38);
    EXPECT_EQ(raster_result.width, 20u);
    EXPECT_EQ(raster_result.height, 18u);
    const size_t row = 64;  // the pitch in pixels
    EXPECT_EQ(pixels[0], colour_of(0x0011)) << "the box's top-left corner is pixel (0, 0)";
    EXPECT_EQ(pixels[10 * row + 12], colour_of(0x0011))
        << "where both overlap, the stand-in draws sprite 3 on top";
    // Box pixel (19, 17) is world (29, 37), covered only by sprite 5.
    EXPECT_EQ(pixels[17 * row + 19], colour_of(0x0033));
    // Box pixel (19, 0) is world (29, 20): inside the box but in neither sprite.
    EXPECT_EQ(pixels[0 * row + 19], 0u) << "the box's empty pixels are cleared";
    EXPECT_EQ(pixels[0 * row + 20], 0xDEADBEEFu) << "nothing right of the box";
    EXPECT_EQ(pixels[18 * row], 0xDEADBEEFu) << "nothing below the box";
    // The recorded call carries the number of parts drawn in its line field.
    EXPECT_EQ(ppu_calls(MinihostPpuCall::RasterizeParts).at(0).line, 2) << "two parts drawn";
}

TEST_F(PpuSprites, RangeRasterRefusalsComeInTheirOrder) {
    const SpriteCase cases[] = {
        {"flags with every other field wrong",
         [](PpuSprites &t) {
             // Every other field is wrong as well, yet the answer is UNSUPPORTED: flags are
             // checked before anything else.
             t.raster.flags = 1;
             t.raster.first_sprite = 200;
             t.raster.pixels = nullptr;
             t.machine->ppu = nullptr;
         },
         QV_RESULT_UNSUPPORTED},
        {"pixel format", [](PpuSprites &t) { t.raster.pixel_format = 2; }, QV_RESULT_UNSUPPORTED},
        {"no PPU before any field",
         [](PpuSprites &t) {
             // An out-of-range first sprite still gives UNAVAILABLE, so the PPU is looked for
             // before the request's ranges.
             t.machine->ppu = nullptr;
             t.raster.first_sprite = 200;
         },
         QV_RESULT_UNAVAILABLE},
        {"first sprite 128", [](PpuSprites &t) { t.raster.first_sprite = 128; }, QV_RESULT_INVALID_ARGUMENT},
        {"count 0", [](PpuSprites &t) { t.raster.sprite_count = 0; }, QV_RESULT_INVALID_ARGUMENT},
        {"sprite 127 and one more",
         [](PpuSprites &t) {
             // This asks for sprites 127 and 128, and 128 is past the OAM.
             t.raster.first_sprite = 127;
             t.raster.sprite_count = 2;
         },
         QV_RESULT_INVALID_ARGUMENT},
        {"sprite 127 alone",
         [](PpuSprites &t) {
             // The last OAM entry alone stays in range.
             t.raster.first_sprite = 127;
             t.raster.sprite_count = 1;
         },
         QV_RESULT_OK},
        {"priority 4", [](PpuSprites &t) { t.raster.priority = 4; }, QV_RESULT_INVALID_ARGUMENT},
        {"no pixels", [](PpuSprites &t) { t.raster.pixels = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
        {"no sprite of the priority", [](PpuSprites &t) { t.raster.priority = 1; }, QV_RESULT_UNAVAILABLE},
        {"pitch below the width", [](PpuSprites &t) { t.raster.pitch_bytes = 28; },
         QV_RESULT_INVALID_ARGUMENT},
        {"pitch not a multiple of 4", [](PpuSprites &t) { t.raster.pitch_bytes = 34; },
         QV_RESULT_INVALID_ARGUMENT},
        {"misaligned pixels",
         [](PpuSprites &t) { t.raster.pixels = (uint32 *)((uint8 *)t.pixels.data() + 2); },
         QV_RESULT_INVALID_ARGUMENT},
        {"buffer one byte short", [](PpuSprites &t) { t.raster.pixel_byte_size = 4 * 8 + 256 * 7 - 1; },
         QV_RESULT_INVALID_ARGUMENT},
        {"buffer exactly long enough", [](PpuSprites &t) { t.raster.pixel_byte_size = 4 * 8 + 256 * 7; },
         QV_RESULT_OK},
        {"resolve fails",
         [](PpuSprites &) { g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::ResolveObjSlots] = 1; },
         QV_RESULT_UNAVAILABLE},
        {"bounds fail",
         [](PpuSprites &) { g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::GetPartBounds] = 1; },
         QV_RESULT_UNAVAILABLE},
        {"drawing fails",
         [](PpuSprites &) { g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::RasterizeParts] = 1; },
         QV_RESULT_UNAVAILABLE},
    };
    // Prepare places one 8-by-8 sprite at (0, 0) with priority 2, so the box is 8 pixels each way:
    // the pitch must be a multiple of 4 and at least 32 bytes, and the buffer at least 32 + 256 *
    // 7 = 1824 bytes, seven pitches plus one row of pixels; priority 1 has no sprite, hence
    // UNAVAILABLE.
    check(cases, &PpuSprites::run_raster, [](PpuSprites &t) { t.sprite(127, 0, 0, 1, 8, 2); });
}

// With an empty OAM the bounds are still asked for once, yet nothing is drawn and the answer is
// UNAVAILABLE; resolve alone answers OK without asking.
TEST_F(PpuSprites, RangeRasterWithNoResolvedPartIsUnavailable) {
    EXPECT_EQ(run_raster(), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(calls_of(MinihostPpuCall::GetPartBounds), 1u);
    EXPECT_EQ(calls_of(MinihostPpuCall::RasterizeParts), 0u);
}

// Sprite 1 covers x -8..24, y 5..37 and sprite 2 covers x 40..48, y -3..5, giving the box (-8, -3)
// to (48, 37); sprite 3 has priority 0 and is left out.
TEST_F(PpuSprites, ResolveWritesThePartsTheirCountAndTheirBox) {
    sprite(1, -8, 5, 0x0101, 32, 2);
    sprite(2, 40, -3, 0x0202, 8, 2);
    sprite(3, 0, 0, 0x0303, 8, 0);
    ASSERT_EQ(run_resolve(), QV_RESULT_OK);
    ASSERT_EQ(resolve_result.part_count, 2u);
    EXPECT_EQ(parts[0].x, -8);
    EXPECT_EQ(parts[0].tile_attr, 0x0101);
    EXPECT_EQ(parts[0].size, 32);
    EXPECT_EQ(parts[1].y, -3);
    EXPECT_EQ(resolve_result.x0, -8);
    EXPECT_EQ(resolve_result.y0, -3);
    EXPECT_EQ(resolve_result.x1, 48);
    EXPECT_EQ(resolve_result.y1, 37);
}

// An empty resolve writes a count of 0 but leaves the box as the caller had it, so the caller must
// read the count before trusting the box.
TEST_F(PpuSprites, ResolveOfNoPartAnswersOkWithTheBoxUntouched) {
    resolve_result.x0 = resolve_result.y0 = resolve_result.x1 = resolve_result.y1 = 77;
    resolve_result.part_count = 99;
    ASSERT_EQ(run_resolve(), QV_RESULT_OK);
    EXPECT_EQ(resolve_result.part_count, 0u);
    EXPECT_EQ(resolve_result.x0, 77);
    EXPECT_EQ(resolve_result.y1, 77);
    EXPECT_EQ(calls_of(MinihostPpuCall::GetPartBounds), 0u);
}

// Each case breaks one rule; capacity 129 is refused although it exceeds the count, since 128 is
// the limit.
TEST_F(PpuSprites, ResolveRefusalsAndRendererFailures) {
    sprite(0, 0, 0, 1, 8, 2);
    const SpriteCase cases[] = {
        {"flags", [](PpuSprites &t) { t.resolve.flags = 4; }, QV_RESULT_UNSUPPORTED},
        {"no PPU", [](PpuSprites &t) { t.machine->ppu = nullptr; }, QV_RESULT_UNAVAILABLE},
        {"odd parts", [](PpuSprites &t) { t.resolve.parts = (QvPpuObjPart *)((uint8 *)t.parts + 1); },
         QV_RESULT_INVALID_ARGUMENT},
        {"no parts", [](PpuSprites &t) { t.resolve.parts = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
        {"capacity below the count", [](PpuSprites &t) { t.resolve.part_capacity = 127; },
         QV_RESULT_INVALID_ARGUMENT},
        {"capacity above 128", [](PpuSprites &t) { t.resolve.part_capacity = 129; },
         QV_RESULT_INVALID_ARGUMENT},
        {"priority 4", [](PpuSprites &t) { t.resolve.priority = 4; }, QV_RESULT_INVALID_ARGUMENT},
        {"resolve fails",
         [](PpuSprites &) { g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::ResolveObjSlots] = 1; },
         QV_RESULT_UNAVAILABLE},
    };
    check(cases, &PpuSprites::run_resolve, [](PpuSprites &t) { t.sprite(0, 0, 0, 1, 8, 2); });

    // Outside check, a fresh fixture with the bounds call failing shows the order of writes: the
    // count is already out when the failure comes.
    TearDown();
    SetUp();
    sprite(0, 0, 0, 1, 8, 2);
    g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::GetPartBounds] = 1;
    EXPECT_EQ(run_resolve(), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(resolve_result.part_count, 1u) << "the count is written before the box is asked for";
}

// Draws given_parts into the rectangle SetUp chose; box pixel (0, 8) is world (-4, 10), where part
// 0 starts, and box pixel (24, 0) is world (20, 2), where part 1 starts.
TEST_F(PpuSprites, PartsRasterDrawsTheCallersPartsIntoTheRectangle) {
    ASSERT_EQ(run_parts(), QV_RESULT_OK);
    EXPECT_EQ(raster_result.x0, -4);
    EXPECT_EQ(raster_result.y1, 26);
    EXPECT_EQ(raster_result.width, 32u);
    EXPECT_EQ(raster_result.height, 24u);
    EXPECT_EQ(pixels[8 * 64 + 0], colour_of(0x0123)) << "part 0 starts at (-4, 10): rectangle pixel (0, 8)";
    EXPECT_EQ(pixels[0 * 64 + 24], colour_of(0x0456)) << "part 1 starts at (20, 2): rectangle pixel (24, 0)";
    EXPECT_EQ(pixels[0], 0u) << "the rest of the rectangle is cleared";
    EXPECT_EQ(pixels[32], 0xDEADBEEFu) << "nothing right of the rectangle";
}

// A change that gives the parts rasteriser another destination rectangle.
std::function<void(PpuSprites &)> rectangle(int32 x0, int32 y0, int32 x1, int32 y1) {
    // Captures the four values by copy, since the returned change outlives this call.
    return [=](PpuSprites &t) {
        t.part_raster.x0 = x0;
        t.part_raster.y0 = y0;
        t.part_raster.x1 = x1;
        t.part_raster.y1 = y1;
    };
}

TEST_F(PpuSprites, PartsRasterChecksRectangleAndPartsBeforeDrawing) {
    // Each refusal below is the only fault of its request, and every other check of the request would let
    // it through: a check that went missing shows as a request drawn.
    const SpriteCase cases[] = {
        {"flags", [](PpuSprites &t) { t.part_raster.flags = 1; }, QV_RESULT_UNSUPPORTED},
        {"reserved field", [](PpuSprites &t) { t.part_raster.reserved = 1; }, QV_RESULT_UNSUPPORTED},
        {"pixel format 2", [](PpuSprites &t) { t.part_raster.pixel_format = 2; }, QV_RESULT_UNSUPPORTED},
        {"no PPU", [](PpuSprites &t) { t.machine->ppu = nullptr; }, QV_RESULT_UNAVAILABLE},
        {"no parts", [](PpuSprites &t) { t.part_raster.parts = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
        {"0 parts", [](PpuSprites &t) { t.part_raster.part_count = 0; }, QV_RESULT_INVALID_ARGUMENT},
        {"129 valid parts",
         [](PpuSprites &t) {
             // 129 valid parts are one over the limit, while the 128 of the next case pass.
             t.part_raster.parts = t.many_parts;
             t.part_raster.part_count = 129;
         },
         QV_RESULT_INVALID_ARGUMENT},
        {"128 valid parts",
         [](PpuSprites &t) {
             t.part_raster.parts = t.many_parts;
             t.part_raster.part_count = 128;
         },
         QV_RESULT_OK},
        {"parts at an odd address",
         [](PpuSprites &t) { t.part_raster.parts = (const QvPpuObjPart *)(t.odd_parts_bytes + 1); },
         QV_RESULT_INVALID_ARGUMENT},
        {"no pixels", [](PpuSprites &t) { t.part_raster.pixels = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
        {"misaligned pixels",
         [](PpuSprites &t) { t.part_raster.pixels = (uint32 *)((uint8 *)t.pixels.data() + 2); },
         QV_RESULT_INVALID_ARGUMENT},
        {"x0 = -32769", rectangle(-32769, 2, -32760, 26), QV_RESULT_INVALID_ARGUMENT},
        {"y0 = -32769", rectangle(-4, -32769, 28, -32760), QV_RESULT_INVALID_ARGUMENT},
        {"x1 = 32768", rectangle(32760, 2, 32768, 26), QV_RESULT_INVALID_ARGUMENT},
        {"y1 = 32768", rectangle(-4, 32760, 28, 32768), QV_RESULT_INVALID_ARGUMENT},
        {"no width", rectangle(-4, 2, -4, 26), QV_RESULT_INVALID_ARGUMENT},
        {"empty rectangle", [](PpuSprites &t) { t.part_raster.y1 = t.part_raster.y0; },
         QV_RESULT_INVALID_ARGUMENT},
        // y1 - y0 exceeds 32 bits here; the height is refused, not wrapped.
        {"y1 far beyond 16 bits",
         [](PpuSprites &t) {
             // y0 is the lowest accepted value and y1 is far past 32767; their difference,
             // 2147516415, does not fit in int32.
             t.part_raster.y0 = -32768;
             t.part_raster.y1 = INT32_MAX;
         },
         QV_RESULT_INVALID_ARGUMENT},
        {"reserved byte of a part", [](PpuSprites &t) { t.given_parts[1].reserved = 1; },
         QV_RESULT_INVALID_ARGUMENT},
        {"part of size 12", [](PpuSprites &t) { t.given_parts[1].size = 12; }, QV_RESULT_INVALID_ARGUMENT},
        {"part of size 72", [](PpuSprites &t) { t.given_parts[0].size = 72; }, QV_RESULT_INVALID_ARGUMENT},
        {"part of size 0", [](PpuSprites &t) { t.given_parts[0].size = 0; }, QV_RESULT_INVALID_ARGUMENT},
        {"exact buffer",
         [](PpuSprites &t) {
             // With the pitch equal to the 32-pixel row, 24 rows need 128 + 128 * 23 = 3072 bytes,
             // the last row counted by its width alone.
             t.part_raster.pitch_bytes = 4 * 32;
             t.part_raster.pixel_byte_size = 4 * 32 + 4 * 32 * 23;
         },
         QV_RESULT_OK},
        {"exact buffer less one byte",
         [](PpuSprites &t) {
             t.part_raster.pitch_bytes = 4 * 32;
             t.part_raster.pixel_byte_size = 4 * 32 + 4 * 32 * 23 - 1;
         },
         QV_RESULT_INVALID_ARGUMENT},
        // 4 * width + pitch * (height - 1) wraps past 2^64 to a small number that the size would cover.
        {"size sum beyond 64 bits",
         [](PpuSprites &t) {
             // With 17 rows the sum is 128 + 2^60 * 16 = 2^64 + 128, which wraps to 128 and would
             // fit within UINT64_MAX; the expected refusal shows the wrap is not taken for a fit.
             t.part_raster.pitch_bytes = 1ull << 60;
             t.part_raster.pixel_byte_size = UINT64_MAX;
             t.part_raster.y1 = t.part_raster.y0 + 17;
         },
         QV_RESULT_INVALID_ARGUMENT},
        {"drawing fails",
         [](PpuSprites &) { g_minihost.ppu.fail_on_call[(int)MinihostPpuCall::RasterizeParts] = 1; },
         QV_RESULT_UNAVAILABLE},
    };
    // The parts rasteriser takes its parts from the request, so the OAM needs no preparation.
    check(cases, &PpuSprites::run_parts, [](PpuSprites &) {});
}

// x from -32768 to 32767 gives the widest rectangle, 65535 pixels, drawn as one row into a buffer
// of exactly 65535 * 4 bytes; both 16-bit ends are accepted.
TEST_F(PpuSprites, PartsRasterAcceptsTheWholeSixteenBitRange) {
    std::vector<uint32> row(65535);
    part_raster.x0 = -32768;
    part_raster.x1 = 32767;
    part_raster.y1 = part_raster.y0 + 1;
    part_raster.pixels = row.data();
    part_raster.pitch_bytes = 4 * row.size();
    part_raster.pixel_byte_size = 4 * row.size();
    ASSERT_EQ(run_parts(), QV_RESULT_OK);
    EXPECT_EQ(raster_result.width, 65535u);
    EXPECT_EQ(raster_result.x0, -32768);
}

}  // namespace

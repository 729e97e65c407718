// The scanout of one frame through the installed provider: its two refusals, the order of lines, margin
// lines, view rows, guards and callbacks, the line context, the IRQ line, the background packet, the
// events around the frame and the result flags.
#include <memory>
#include <vector>

#include "ppu_fixture.h"

namespace {

using Call = MinihostPpuCall;

// One line callback as the recorder saw it, with a full copy of the context so later checks can
// read its surfaces and channels after the frame.
struct LineCall {
    uint32 line;
    uint32 flags;
    // Built from state bytes 0 and 1, low byte first, so it reads the 16-bit line the core's state
    // record reports.
    uint16 beam_line;  // from the runner core's state record
    QvPpuScanoutLineContext context;
};

// Shared user data for both callbacks: it logs what they were given and can change the machine
// mid-frame, driven by the fields below, to show what the scanout reads again.
struct Recorder {
    std::vector<LineCall> lines;
    std::vector<uint32> irqs;
    size_t lines_at_irq = 0;  // line callbacks made before the IRQ callback
    Snes *machine = nullptr;
    // -1 never matches a line, so no row is added unless a test sets it.
    int grow_bottom_at_line = -1;  // line whose after-callback adds a bottom margin row
    // Reset to -1 after its first use, so only the first IRQ moves the timer.
    int irq_moves_to = -1;         // vTimer the first IRQ callback sets
    bool irq_disables = false;
    QvPpuBgPacket *attached_packet = nullptr;
    uint32 packet_request_flags = 0;

    // Besides logging, it samples the machine's background packet pointer on every call, so the
    // last value shows what was attached while lines ran.
    static void on_line(void *user, const QvPpuScanoutLineContext *c) {
        Recorder &r = *static_cast<Recorder *>(user);
        r.lines.push_back({c->line, c->flags, (uint16)(c->state.state[0] | c->state.state[1] << 8), *c});
        r.attached_packet = r.machine->ppu->backgroundPacket;
        if (r.attached_packet != nullptr) r.packet_request_flags = r.attached_packet->request_flags;
        // Only the after-callback grows the margin, so the bottom margin goes up by one row per
        // frame, not two.
        if ((int)c->line == r.grow_bottom_at_line && c->flags == QV_PPU_SCANOUT_LINE_AFTER)
            ++r.machine->ppu->extraBottomCur;
    }
    // Records the IRQ line and how many line callbacks came before it, then optionally moves or
    // switches off the timer IRQ so tests can see the line worked out again.
    static void on_irq(void *user, uint32 line) {
        Recorder &r = *static_cast<Recorder *>(user);
        r.irqs.push_back(line);
        r.lines_at_irq = r.lines.size();
        if (r.irq_moves_to >= 0) {
            r.machine->vTimer = (uint16)r.irq_moves_to;
            r.irq_moves_to = -1;
        }
        if (r.irq_disables) r.machine->vIrqEnabled = false;
    }
};

class PpuScanout : public PpuTest {
  public:
    // The machine exists only after the base SetUp, so the recorder is wired to it here; user_data
    // goes to both callbacks.
    void SetUp() override {
        PpuTest::SetUp();
        recorder.machine = machine;
        request.user_data = &recorder;
    }

    // Tests that skip this get no line callbacks, so their recorder stays empty.
    void record_lines() { request.line_callback = Recorder::on_line; }

    // A fresh heap packet whose every word holds a marker, so that what a begin clears shows.
    static std::unique_ptr<QvPpuBgPacket> marked_packet() {
        // Every byte 0xA5 makes each 32-bit word read 0xA5A5A5A5, so a cleared word shows as a
        // change.
        std::unique_ptr<QvPpuBgPacket> p(new QvPpuBgPacket);
        memset(p.get(), 0xA5, sizeof *p);
        return p;
    }

    // A 64 by 352 view over view_pixels: pitch 64 * 4 = 256 bytes and pixel_byte_size 64 * 352 * 4
    // = 90112, the whole vector.
    QvPpuBackgroundViewRequest view_request(uint32 flags) {
        QvPpuBackgroundViewRequest v{};
        v.struct_size = sizeof v;
        v.width = 64;
        v.height = 352;
        v.pixels = view_pixels.data();
        v.pitch_bytes = 64 * 4;
        v.pixel_byte_size = view_pixels.size() * 4;
        v.flags = flags;
        return v;
    }

    // The drawing calls (frame lines, margin lines, view rows) in order, as (kind, line or row).
    static std::vector<std::pair<Call, int>> drawing() {
        std::vector<std::pair<Call, int>> out;
        for (const MinihostPpuCallRecord &r : ppu_calls())
            if (r.kind == Call::RunLine || r.kind == Call::RunMarginLine ||
                r.kind == Call::BackgroundViewLine || r.kind == Call::GuardBands ||
                r.kind == Call::PreclearObjOverlay)
                out.push_back({r.kind, r.line});
        return out;
    }

    Recorder recorder;
    std::vector<uint32> view_pixels = std::vector<uint32>(64 * 352);
};

// Each case removes one thing the scanout needs and expects a refusal that leaves the renderer,
// events, packet and result untouched.
TEST_F(PpuScanout, RefusesWithoutPpuDmaUnitRunnerTableOrItsStateEntryAndChangesNothing) {
    struct Case {
        const char *what;
        void (*change)(PpuScanout &);
    };
    const Case cases[] = {
        {"no PPU", [](PpuScanout &t) { t.machine->ppu = nullptr; }},
        {"no DMA unit", [](PpuScanout &t) { t.machine->dma = nullptr; }},
        {"no runner table", [](PpuScanout &) { g_minihost.runner_api_unavailable = true; }},
        {"table too short for query_ppu_state",
         [](PpuScanout &) {
             // The table ends 4 bytes into query_ppu_state, so with 8-byte pointers the field is
             // not wholly inside it.
             g_minihost.runner_api_struct_size = offsetof(SnesRunnerApi, query_ppu_state) + 4;
         }},
        {"query_ppu_state left null", [](PpuScanout &) { g_minihost.query_ppu_state_missing = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture per case, so one case's change cannot leak into the next.
        TearDown();
        SetUp();
        Ppu *own_ppu = machine->ppu;
        Dma *own_dma = machine->dma;
        auto packet = marked_packet();
        request.background_packet = packet.get();
        // Every event kind is enabled, so any event sent during a refusal would be counted.
        g_qv_runner_event_mask = ~0ull;
        // Any write to the result would break the 0x5A5A5A5A pattern checked below.
        memset(&result, 0x5A, sizeof result);
        c.change(*this);
        EXPECT_EQ(scanout(), QV_RESULT_UNAVAILABLE);
        // The units are put back before the checks, so the machine is whole again for the checks
        // and the next case.
        machine->ppu = own_ppu;
        machine->dma = own_dma;
        EXPECT_EQ(g_minihost.ppu.log_count, 0u) << "the renderer was not called";
        EXPECT_EQ(g_minihost.event_count, 0u);
        EXPECT_FALSE(machine->diagnosticScanoutObserved);
        EXPECT_EQ(g_minihost.begin_vblank_calls, 0);
        EXPECT_EQ(ppu->backgroundPacket, nullptr);
        EXPECT_EQ(packet->words[0], 0xA5A5A5A5u);
        EXPECT_EQ(result.flags, 0x5A5A5A5Au);
    }
}

// Top and bottom margins of 8 need 224 + 8 + 8 = 240 rows; 239 is refused after only the geometry
// call, and 240 is accepted.
TEST_F(PpuScanout, SurfacesThatCannotHoldTheFrameAreRefusedBeforeAnythingChanges) {
    margins(0, 0, 8, 8);
    bind_surfaces(kPitch, 224 + 15);
    auto packet = marked_packet();
    request.background_packet = packet.get();
    g_qv_runner_event_mask = ~0ull;
    EXPECT_EQ(scanout(), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(calls_of(Call::FitGeometry), 1u);
    EXPECT_EQ(g_minihost.ppu.log_count, 1u) << "only the geometry was asked";
    EXPECT_EQ(ppu->backgroundPacket, nullptr);
    EXPECT_EQ(packet->words[0], 0xA5A5A5A5u);
    EXPECT_EQ(g_minihost.event_count, 0u);
    EXPECT_FALSE(machine->diagnosticScanoutObserved);

    bind_surfaces(kPitch, 224 + 16);
    EXPECT_EQ(scanout(), QV_RESULT_OK);
}

// Top margin 2 and bottom margin 3 give a main view 224 + 2 + 3 = 229 rows high with origin_y 2.
TEST_F(PpuScanout, LinesMarginLinesAndCallbacksComeInOrderWithAFreshContextEach) {
    margins(4, 8, 2, 3);
    record_lines();
    machine->abiLifetimeGeneration = 0x1122334455ull;
    ASSERT_EQ(scanout(), QV_RESULT_OK);

    std::vector<std::pair<Call, int>> expected = {
        {Call::RunLine, 0}, {Call::RunMarginLine, -1}, {Call::RunMarginLine, 0}};
    for (int line = 1; line <= 224; ++line) expected.push_back({Call::RunLine, line});
    for (int line = 225; line <= 227; ++line) expected.push_back({Call::RunMarginLine, line});
    EXPECT_EQ(drawing(), expected);

    ASSERT_EQ(recorder.lines.size(), 450u);
    for (uint32 i = 0; i < 450; ++i) {
        const LineCall &c = recorder.lines[i];
        ASSERT_EQ(c.line, i / 2);
        ASSERT_EQ(c.flags, i % 2 == 0 ? QV_PPU_SCANOUT_LINE_BEFORE : QV_PPU_SCANOUT_LINE_AFTER);
        ASSERT_EQ(c.beam_line, c.line) << "the beam is on the line before its callbacks";
    }
    const QvPpuScanoutLineContext &c = recorder.lines[10].context;
    EXPECT_EQ(c.struct_size, 352u);
    EXPECT_EQ(c.lifetime_generation, 0x1122334455ull);
    EXPECT_EQ(c.channel_count, 8u);
    EXPECT_EQ(c.state.struct_size, 152u);
    EXPECT_EQ(c.state.lifetime_generation, 0x1122334455ull) << "filled by the runner core for this machine";
    const QvPpuSurfaceView &m = c.main_surface;
    EXPECT_EQ(m.flags, 3u);
    EXPECT_EQ(m.pixel_format, 1u);
    EXPECT_EQ(m.data, ppu->renderBuffer);
    EXPECT_EQ(m.pitch_bytes, kPitch);
    EXPECT_EQ(m.width_pixels, 640u);
    EXPECT_EQ(m.height_pixels, 229u);
    EXPECT_EQ(m.byte_size, 229u * kPitch);
    EXPECT_EQ(m.origin_x, 128 + 64) << "apron (640 - 128 - 256) / 2, then the side margin";
    EXPECT_EQ(m.origin_y, 2);
    EXPECT_EQ(m.scale, 1u);
    const QvPpuSurfaceView &a = c.authentic_surface;
    EXPECT_EQ(a.data, ppu->authenticRenderBuffer);
    EXPECT_EQ(a.width_pixels, 256u);
    EXPECT_EQ(a.height_pixels, 224u) << "never past the authentic surface's own rows";
    EXPECT_EQ(a.origin_x, 64) << "no apron in a row of 256 pixels";
    // No HDMA channel is flagged in this fixture's state.
    for (const QvPpuScanoutHdmaState &h : c.channels) EXPECT_EQ(h.flags, 0u);

    EXPECT_EQ(g_minihost.begin_vblank_calls, 1);
    EXPECT_TRUE(machine->inVblank);
    EXPECT_TRUE(machine->diagnosticScanoutObserved);
    EXPECT_EQ(result.final_state.struct_size, 152u);
    EXPECT_EQ(result.final_state.state[2], 1) << "the final state is asked after vertical blank began";
}

TEST_F(PpuScanout, SurfaceViewsNeverReachPastTheSurfacesRows) {
    margins(0, 0, 0, 4);
    bind_surfaces(kPitch, 224 + 4);
    // Sized to exactly the rows bound, so any view past them would reach beyond the vector.
    main_surface.resize(kPitch / 4 * (224 + 4));  // exactly the rows the surface says it has
    ppu->renderBuffer = reinterpret_cast<uint8 *>(main_surface.data());
    ppu->authenticRenderBuffer = nullptr;
    record_lines();
    recorder.grow_bottom_at_line = 100;
    request.flags = QV_PPU_SCANOUT_PRESENTATION_DIGEST;
    ASSERT_EQ(scanout(), QV_RESULT_OK);

    const QvPpuSurfaceView &before = recorder.lines[2 * 100].context.main_surface;
    EXPECT_EQ(before.height_pixels, 228u);
    const QvPpuSurfaceView &after = recorder.lines[2 * 101].context.main_surface;
    EXPECT_EQ(after.height_pixels, 228u) << "the rendered height grew to 229, the surface did not";
    EXPECT_EQ(after.byte_size, 228ull * kPitch);
    EXPECT_EQ(recorder.lines[0].context.authentic_surface.flags, 0u) << "no buffer: the view stays zero";
    // Four margin rows were set and one added mid-frame, so five bottom margin rows are drawn.
    EXPECT_EQ(ppu_calls(Call::RunMarginLine).size(), 5u) << "the bottom margin is read again on every pass";
    EXPECT_EQ(result.flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY, 0u) << "229 rows do not fit 228";
    EXPECT_EQ(result.presentation.struct_size, 72u);
}

TEST_F(PpuScanout, ViewRowsFollowTheirLinesThroughBothMargins) {
    margins(0, 0, 2, 2);
    const QvPpuBackgroundViewRequest view = view_request(0);
    auto packet = marked_packet();
    request.background_packet = packet.get();
    ASSERT_EQ(scanout(&view), QV_RESULT_OK);

    std::vector<std::pair<Call, int>> expected = {{Call::RunLine, 0},
                                                  {Call::RunMarginLine, -1},
                                                  {Call::BackgroundViewLine, -2},
                                                  {Call::RunMarginLine, 0},
                                                  {Call::BackgroundViewLine, -1}};
    for (int line = 1; line <= 224; ++line) {
        expected.push_back({Call::RunLine, line});
        expected.push_back({Call::BackgroundViewLine, line - 1});
    }
    for (int line = 225; line <= 226; ++line) {
        expected.push_back({Call::RunMarginLine, line});
        expected.push_back({Call::BackgroundViewLine, line - 1});
    }
    EXPECT_EQ(drawing(), expected);
    EXPECT_EQ(ppu_calls(Call::BackgroundViewLine).at(0).object, &view);
    EXPECT_NE(result.flags & QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE, 0u);
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES | QV_PPU_BG_PACKET_FULL_ADD)
        << "as the renderer left it";
    EXPECT_EQ(calls_of(Call::NativeBackgroundView), 0u);
}

// With a top margin of 2, view rows -2, -1, 0, 1 and 2 are asked; the fifth fails and no more view
// rows follow.
TEST_F(PpuScanout, AFailedViewRowEndsTheViewAndTakesTheFullAddFlagFromThePacket) {
    margins(0, 0, 2, 0);
    g_minihost.ppu.fail_on_call[(int)Call::BackgroundViewLine] = 5;
    const QvPpuBackgroundViewRequest view = view_request(0);
    auto packet = marked_packet();
    request.background_packet = packet.get();
    ASSERT_EQ(scanout(&view), QV_RESULT_OK);
    EXPECT_EQ(calls_of(Call::BackgroundViewLine), 5u);
    EXPECT_EQ(result.flags & QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE, 0u);
    // The renderer marked the packet fully added while it drew; only that mark is taken back.
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_WORD_FLAGS], QV_PPU_BG_PACKET_TILES);
}

// Runs twice, once with the native view succeeding and once with it failing, to show the call's
// answer alone sets the view flag.
TEST_F(PpuScanout, NativeViewIsRenderedOnceAfterTheBottomMarginAndDecidesTheViewFlag) {
    for (bool renders : {true, false}) {
        SCOPED_TRACE(renders);
        TearDown();
        SetUp();
        margins(0, 0, 0, 2);
        if (!renders) g_minihost.ppu.fail_on_call[(int)Call::NativeBackgroundView] = 1;
        const QvPpuBackgroundViewRequest view = view_request(QV_PPU_BACKGROUND_VIEW_NATIVE);
        ASSERT_EQ(scanout(&view), QV_RESULT_OK);
        EXPECT_EQ(calls_of(Call::BackgroundViewLine), 0u);
        ASSERT_EQ(calls_of(Call::NativeBackgroundView), 1u);
        const std::vector<MinihostPpuCallRecord> all = ppu_calls();
        // Both indices end at the last matching record, so the check compares the single native
        // call with the last margin row.
        size_t native = 0, last_margin = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind == Call::NativeBackgroundView) native = i;
            if (all[i].kind == Call::RunMarginLine) last_margin = i;
        }
        EXPECT_GT(native, last_margin);
        EXPECT_EQ((result.flags & QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE) != 0, renders);
    }
}

// Without a view the frame still runs, but the view flag stays clear and FULL_ADD is taken off the
// packet.
TEST_F(PpuScanout, WithoutAViewTheViewFlagIsClearAndThePacketLosesFullAdd) {
    auto packet = marked_packet();
    request.background_packet = packet.get();
    QvPpuBackgroundViewRequest short_view = view_request(QV_PPU_BACKGROUND_VIEW_NATIVE);
    short_view.struct_size = 60;  // too short for its flags: drawn row by row

    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(result.flags & QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE, 0u);
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_WORD_FLAGS], QV_PPU_BG_PACKET_TILES);

    // With struct_size 60 the native flag is not read, so the view is drawn row by row: one row
    // per frame line, 224 in all.
    ASSERT_EQ(scanout(&short_view), QV_RESULT_OK);
    EXPECT_EQ(calls_of(Call::BackgroundViewLine), 224u);
    EXPECT_EQ(calls_of(Call::NativeBackgroundView), 0u);
}

// Margins of 3 and 5 with extraLeftRight 48 make the begun packet's first two words 2 * 48 + 384 =
// 480 and 3 + 5 + 224 = 232.
TEST_F(PpuScanout, PacketIsBegunForTheFrameAndDetachedAfterIt) {
    margins(0, 0, 3, 5);
    ppu->extraLeftRight = 48;
    bind_surfaces(kPitch, kRows);
    auto packet = marked_packet();
    packet->request_flags = QV_PPU_BG_PACKET_TILES;
    request.background_packet = packet.get();
    request.flags = QV_PPU_SCANOUT_PRESENTATION_DIGEST;
    // A nonzero generation shows the scanout resets it to 0.
    ppu->objOverlayClearBindingGeneration = 9;
    record_lines();
    const QvPpuBackgroundViewRequest view = view_request(0);
    ASSERT_EQ(scanout(&view), QV_RESULT_OK);

    EXPECT_EQ(recorder.attached_packet, packet.get()) << "attached while the lines run";
    // While lines run, the packet's request flags also ask for tile validation; after the frame
    // they are put back as the caller set them.
    EXPECT_EQ(recorder.packet_request_flags, QV_PPU_BG_PACKET_TILES | QV_PPU_BG_PACKET_VALIDATE_TILES);
    EXPECT_EQ(packet->request_flags, QV_PPU_BG_PACKET_TILES) << "put back after the frame";
    // Cleared by the begin; the flags are what the renderer marked afterwards.
    EXPECT_EQ(packet->owned_sources, QV_PPU_BG_PACKET_TILES | QV_PPU_BG_PACKET_FULL_ADD);
    for (uint32 p : packet->last_palette) EXPECT_EQ(p, 0u);
    EXPECT_EQ(packet->words[0], 2u * 48 + 384);
    EXPECT_EQ(packet->words[1], 3u + 5 + 224);
    EXPECT_EQ(packet->words[2], QV_PPU_BG_PACKET_TILES | QV_PPU_BG_PACKET_FULL_ADD);
    EXPECT_EQ(packet->words[3], QV_PPU_BG_PACKET_ARENA_BASE);
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_ARENA_BASE - 1], 0u) << "the row table is cleared";
    EXPECT_EQ(packet->words[QV_PPU_BG_PACKET_ARENA_BASE], 0xA5A5A5A5u) << "the arena is not";
    EXPECT_EQ(ppu->backgroundPacket, nullptr);
    EXPECT_EQ(ppu->objOverlayClearBindingGeneration, 0u);

    // A request of 48 bytes has no packet field: none is attached, whatever lies beyond it. At 56 bytes the
    // field is the request's last.
    struct Case {
        uint32 struct_size;
        bool attached;
    };
    // The packet is attached to the PPU before each run, so the run must detach it even when the
    // request never names it.
    for (const Case &c : {Case{48, false}, Case{56, true}}) {
        SCOPED_TRACE(c.struct_size);
        request.struct_size = c.struct_size;
        ppu->backgroundPacket = packet.get();
        // A marker the begin would overwrite, so words[0] shows whether the packet was begun.
        packet->words[0] = 1;
        recorder.attached_packet = nullptr;
        ASSERT_EQ(scanout(&view), QV_RESULT_OK);
        EXPECT_EQ(recorder.attached_packet, c.attached ? packet.get() : nullptr);
        EXPECT_EQ(packet->words[0], c.attached ? 2u * 48 + 384 : 1u);
        EXPECT_EQ(ppu->backgroundPacket, nullptr);
    }
}

// Three guards with matching band records: 230 lies below the frame, -8 and -1 above; the request
// lists only the first two and fills both band slots.
class PpuScanoutGuards : public PpuScanout {
  public:
    void SetUp() override {
        PpuScanout::SetUp();
        for (int i = 0; i < 3; ++i) {
            guards[i].struct_size = sizeof guards[i];
            bands[i].struct_size = sizeof bands[i];
        }
        guards[0].screen_y0 = 230;  // below
        guards[1].screen_y0 = -8;   // above
        guards[2].screen_y0 = -1;   // above
        request.background_guards = guards;
        request.background_guard_count = 2;
        request.background_guard_bands[0] = &bands[0];
        request.background_guard_bands[1] = &bands[1];
    }

    QvPpuBackgroundGuardRequest guards[3] = {};
    QvPpuBackgroundGuardBands bands[3] = {};
};

TEST_F(PpuScanoutGuards, GuardsAboveRenderAtLineZeroAndTheRestAfterTheBottomMargin) {
    margins(0, 0, 1, 1);
    request.flags = QV_PPU_SCANOUT_PRECLEAR_OBJ_OVERLAY;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    const std::vector<std::pair<Call, int>> d = drawing();
    const std::vector<std::pair<Call, int>> head(d.begin(), d.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::pair<Call, int>>{{Call::RunLine, 0},
                                                       {Call::GuardBands, -8},
                                                       {Call::PreclearObjOverlay, 0},
                                                       {Call::RunMarginLine, 0}}));
    const std::vector<std::pair<Call, int>> tail(d.end() - 2, d.end());
    EXPECT_EQ(tail, (std::vector<std::pair<Call, int>>{{Call::RunMarginLine, 225}, {Call::GuardBands, 230}}));
    // Guards and bands are paired by list index: guard 1 with band slot 1, guard 0 with slot 0.
    const std::vector<MinihostPpuCallRecord> g = ppu_calls(Call::GuardBands);
    EXPECT_EQ(g[0].object, &guards[1]);
    EXPECT_EQ(g[0].bands, &bands[1]);
    EXPECT_EQ(g[1].object, &guards[0]);
    EXPECT_EQ(g[1].bands, &bands[0]);
    EXPECT_NE(result.flags & QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY, 0u);
    EXPECT_EQ(calls_of(Call::ClearGuard), 0u);
}

TEST_F(PpuScanoutGuards, RequestSizeDecidesWhetherGuardsAndBandsAreRead) {
    struct Case {
        uint32 struct_size;
        uint64 guard_calls;
        bool bands_passed;
    };
    // A 64-byte request reads no guards, 72 reads the guard list but no band slots, and 88 reads
    // both.
    for (const Case &c : {Case{64, 0, false}, Case{72, 2, false}, Case{88, 2, true}}) {
        SCOPED_TRACE(c.struct_size);
        // The PPU log is reset each case, so the counts are this run's only.
        g_minihost.ppu = MinihostPpu{};
        request.struct_size = c.struct_size;
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        const std::vector<MinihostPpuCallRecord> g = ppu_calls(Call::GuardBands);
        ASSERT_EQ(g.size(), c.guard_calls);
        for (const MinihostPpuCallRecord &r : g) EXPECT_EQ(r.bands != nullptr, c.bands_passed);
        EXPECT_EQ((result.flags & QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY) != 0, c.guard_calls != 0);
    }
}

// The pointer to bands[2] sits right after the request, so reading a third slot would find it;
// guard 2 still gets no bands.
TEST_F(PpuScanoutGuards, AGuardBeyondTheTwoBandSlotsIsDrawnWithoutBands) {
    // What lies right after the request's two slots would pass for a third one.
    struct {
        QvPpuScanoutRequest request;
        const QvPpuBackgroundGuardBands *after;
    } followed{request, &bands[2]};
    followed.request.background_guard_count = 3;
    // Called directly because the fixture's scanout helper passes its own request, not this copy.
    ASSERT_EQ(g_minihost.scanout_provider(machine, &followed.request, nullptr, &result), QV_RESULT_OK);
    const std::vector<MinihostPpuCallRecord> g = ppu_calls(Call::GuardBands);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].object, &guards[1]);
    EXPECT_EQ(g[1].object, &guards[2]);
    EXPECT_EQ(g[1].bands, nullptr) << "slot 2 does not exist";
    EXPECT_EQ(g[2].object, &guards[0]);
    EXPECT_NE(result.flags & QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY, 0u);
}

// The count of 2 is ignored when the list is null: nothing is drawn or cleared and the ready flag
// stays clear.
TEST_F(PpuScanoutGuards, ANullGuardListWithACountIsNoGuards) {
    request.background_guards = nullptr;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(calls_of(Call::GuardBands), 0u);
    EXPECT_EQ(calls_of(Call::ClearGuard), 0u);
    EXPECT_EQ(result.flags & QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY, 0u);
}

// A failed guard draw stops the guard loop, yet both listed guards are cleared in list order with
// their bands, and the ready flag stays clear.
TEST_F(PpuScanoutGuards, AFailedGuardStopsTheGuardsAndEveryGuardIsCleared) {
    struct Case {
        uint64 failing_call;
        uint64 guard_calls;
    };
    // Call 1 is the guard above (the loop stops there, the guard below is never drawn); call 2 the one below.
    for (const Case &c : {Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(c.failing_call);
        g_minihost.ppu = MinihostPpu{};
        g_minihost.ppu.fail_on_call[(int)Call::GuardBands] = c.failing_call;
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        EXPECT_EQ(calls_of(Call::GuardBands), c.guard_calls);
        const std::vector<MinihostPpuCallRecord> cleared = ppu_calls(Call::ClearGuard);
        ASSERT_EQ(cleared.size(), 2u);
        EXPECT_EQ(cleared[0].object, &guards[0]);
        EXPECT_EQ(cleared[0].bands, &bands[0]);
        EXPECT_EQ(cleared[1].object, &guards[1]);
        EXPECT_EQ(result.flags & QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY, 0u);
    }
}

TEST_F(PpuScanout, IrqCallbackRunsAtTheLineAfterTheTimerBetweenItsTwoEvents) {
    record_lines();
    request.irq_callback = Recorder::on_irq;
    machine->vIrqEnabled = true;
    machine->vTimer = 223;
    g_qv_runner_event_mask = QV_EVENT_MASK_INTERRUPT;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    ASSERT_EQ(recorder.irqs, std::vector<uint32>{224});
    EXPECT_TRUE(machine->inIrq);
    EXPECT_EQ(recorder.lines_at_irq, 450u) << "after line 224's after-line callback";
    ASSERT_EQ(g_minihost.event_count, 2u);
    for (uint64 i = 0; i < 2; ++i) {
        const QvRunnerEvent &e = minihost_event(i).event;
        EXPECT_EQ(e.type, (QvEventType)QV_EVENT_INTERRUPT);
        EXPECT_EQ(e.interrupt_kind, (QvInterruptKind)QV_INTERRUPT_IRQ);
        // The two events differ only in their flags.
        EXPECT_EQ(e.flags, i == 0 ? 9u : 10u);
        EXPECT_EQ(e.interrupt_scanline, 224);
        EXPECT_EQ(e.pc24, 0u);
        EXPECT_EQ(e.interrupt_vector, 0);
        EXPECT_STREQ(e.label, "scanout-irq-callback");
    }

    // Cleared so the second run shows whether it raises the IRQ again.
    machine->inIrq = false;
    machine->vTimer = 224;
    recorder.irqs.clear();
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_TRUE(recorder.irqs.empty());
    EXPECT_FALSE(machine->inIrq);
}

TEST_F(PpuScanout, IrqLineIsWorkedOutAgainAfterEachCallback) {
    request.irq_callback = Recorder::on_irq;
    machine->vIrqEnabled = true;
    machine->vTimer = 9;
    recorder.irq_moves_to = 19;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(recorder.irqs, (std::vector<uint32>{10, 20}));

    recorder.irqs.clear();
    recorder.irq_disables = true;
    machine->vIrqEnabled = true;
    machine->vTimer = 9;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(recorder.irqs, std::vector<uint32>{10});
}

TEST_F(PpuScanout, IrqLineWithoutCallbackStillSetsTheFlagAndSendsBothEvents) {
    machine->vIrqEnabled = true;
    machine->vTimer = 0;
    g_qv_runner_event_mask = QV_EVENT_MASK_INTERRUPT;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_TRUE(machine->inIrq);
    ASSERT_EQ(g_minihost.event_count, 2u);
    EXPECT_EQ(minihost_event(0).event.interrupt_scanline, 1);
}

// The begin and end events differ in their flags and labels, and the end event names the machine.
TEST_F(PpuScanout, FrameBoundaryEventsOpenAndCloseTheFrame) {
    g_qv_runner_event_mask = QV_EVENT_MASK_FRAME_BOUNDARY;
    machine->abiFrameCounter = 41;
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    ASSERT_EQ(g_minihost.event_count, 2u);
    EXPECT_EQ(minihost_event(0).event.type, (QvEventType)QV_EVENT_FRAME_BOUNDARY);
    EXPECT_EQ(minihost_event(0).event.flags, 33u);
    EXPECT_STREQ(minihost_event(0).event.label, "scanout-begin");
    EXPECT_EQ(minihost_event(1).event.flags, 38u);
    EXPECT_STREQ(minihost_event(1).event.label, "scanout-end");
    EXPECT_EQ(minihost_event(1).machine, machine);
}

// Authentic surface readiness sets 0x1, camera frame 1 sets 0x2 and camera frame 2 sets 0x4;
// presetting all ones shows the flags are replaced, not added to.
TEST_F(PpuScanout, ResultFlagsCarryTheRenderersReadinessAnswers) {
    struct Case {
        bool surface, bg1, bg2;
        uint32 flags;
    };
    for (const Case &c : {Case{true, false, false, 0x1}, Case{false, true, false, 0x2},
                          Case{false, false, true, 0x4}, Case{true, true, true, 0x7}}) {
        g_minihost.ppu.authentic_surface_ready = c.surface;
        g_minihost.ppu.camera_frame_ready[1] = c.bg1;
        g_minihost.ppu.camera_frame_ready[2] = c.bg2;
        result.flags = 0xFFFFFFFF;
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        EXPECT_EQ(result.flags, c.flags);
    }
    // Entries 0 and 1 come from the first case: camera frames 1 and 2 are asked in that order.
    const std::vector<MinihostPpuCallRecord> asked = ppu_calls(Call::AuthenticCameraFrameReady);
    EXPECT_EQ(asked.at(0).value, 1);
    EXPECT_EQ(asked.at(1).value, 2);
}

}  // namespace

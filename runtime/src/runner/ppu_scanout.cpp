// The PPU scanout provider: one whole picture, line by line through the 225 lines of the frame and the
// margin lines of the widescreen surface, with software HDMA between lines, the caller's line and IRQ
// callbacks, an optional background view, guard bands and background packet, vertical blank, the final PPU
// state and, on request, the presentation digest.
//
// Lines are numbered as the renderer numbers them: top margin 1 - top .. 0, frame 0 .. 224 (line 0 draws
// no row), bottom margin 225 .. 224 + bottom; background view row r belongs to line r + 1.
#include <string.h>

#include "quorvelind/runner/api.h"
#include "quorvelind/runner/events.h"
#include "runner/ppu_scanout_internal.h"
#include "runner/runner_internal.h"

namespace quorvelind {

namespace {

constexpr uint32 kRequestWithPacket = offsetof(QvPpuScanoutRequest, background_guards);
constexpr uint32 kRequestWithGuards = offsetof(QvPpuScanoutRequest, background_guard_bands);
constexpr uint32 kRequestWithBands = sizeof(QvPpuScanoutRequest);
constexpr int kFrameLines = 225;
constexpr int kNoIrqLine = -1;

constexpr uint32 kFrameBeginFlags = 33;
constexpr uint32 kFrameEndFlags = 38;
constexpr uint32 kIrqBeforeCallbackFlags = 9;
constexpr uint32 kIrqAfterCallbackFlags = 10;

// The runner core's PPU state entry, when its table is long enough to hold one and it is filled in.
bool has_query_ppu_state(const SnesRunnerApi *api) {
    return api->struct_size >= offsetof(SnesRunnerApi, query_ppu_state) + sizeof api->query_ppu_state &&
           api->query_ppu_state != nullptr;
}

int irq_line_of(const Snes *machine) {
    return machine->vIrqEnabled ? (int)machine->vTimer + 1 : kNoIrqLine;
}

// The guards of the request. Only two band slots exist: further guards are drawn without bands rather
// than from past the end of the slots.
struct Guards {
    const QvPpuBackgroundGuardRequest *list = nullptr;
    uint32 count = 0;
    const QvPpuBackgroundGuardBands *const *bands = nullptr;  // null before the bands group
    bool good = false;

    const QvPpuBackgroundGuardBands *bands_of(uint32 i) const {
        return bands != nullptr && i < 2 ? bands[i] : nullptr;
    }

    // Draws the guards above (negative screen_y0) or below the picture, in order, until one fails.
    void render(Ppu *ppu, bool above) {
        for (uint32 i = 0; i < count && good; ++i)
            if ((list[i].screen_y0 < 0) == above &&
                !PpuRenderBackgroundGuardBands(ppu, &list[i], bands_of(i)))
                good = false;
    }
};

// A null guard list with a count is taken as no guards.
Guards guards_of(const QvPpuScanoutRequest *request) {
    Guards g;
    if (request->struct_size < kRequestWithGuards || request->background_guard_count == 0 ||
        request->background_guards == nullptr)
        return g;
    g.list = request->background_guards;
    g.count = request->background_guard_count;
    g.bands = request->struct_size >= kRequestWithBands ? request->background_guard_bands : nullptr;
    g.good = true;
    return g;
}

// A surface as a line callback sees it. Its height is the rendered height, but never more rows than the
// surface has: the callback must not be told it may read past the renderer's buffer.
void surface_view_init(QvPpuSurfaceView *view, const Ppu *ppu, const uint8 *buffer, uint32 pitch,
                       uint32 height) {
    if (buffer == nullptr || pitch == 0 || pitch % 4 != 0) return;
    const int64_t rendered = PpuRenderedHeight(ppu);
    const uint32 rows = rendered < (int64_t)height ? (uint32)rendered : height;
    view->flags = QV_PPU_SURFACE_VIEW_FILLED;
    view->pixel_format = QV_PPU_PIXEL_FORMAT_XRGB8888;
    view->data = buffer;
    view->pitch_bytes = pitch;
    view->byte_size = (uint64)rows * pitch;
    view->width_pixels = pitch / 4;
    view->height_pixels = rows;
    view->origin_x = (int32)(PpuSurfaceApron(ppu, pitch) + ppu->extraLeftRight);
    view->origin_y = (int32)PpuVerticalOrigin(ppu);
    view->scale = 1;
}

// The state of one frame's run, with what the steps below share.
struct Frame {
    Snes *machine;
    Ppu *ppu;
    const SnesRunnerApi *api;
    const QvPpuScanoutRequest *request;
    const QvPpuBackgroundViewRequest *view;
    bool view_active;
    PpuScanoutHdma hdma[kScanoutHdmaChannels];

    void call_line(int line, uint32 flags) const {
        QvPpuScanoutLineContext context;
        memset(&context, 0, sizeof context);
        context.struct_size = sizeof context;
        context.flags = flags;
        context.lifetime_generation = machine->abiLifetimeGeneration;
        context.line = (uint32)line;
        context.channel_count = kScanoutHdmaChannels;
        context.state.struct_size = sizeof context.state;
        api->query_ppu_state(qv_runner_handle(machine), &context.state);
        surface_view_init(&context.main_surface, ppu, ppu->renderBuffer, ppu->renderPitch, ppu->renderHeight);
        surface_view_init(&context.authentic_surface, ppu, ppu->authenticRenderBuffer,
                          ppu->authenticRenderPitch, ppu->authenticRenderHeight);
        for (int n = 0; n < kScanoutHdmaChannels; ++n) {
            const PpuScanoutHdma &h = hdma[n];
            QvPpuScanoutHdmaState &s = context.channels[n];
            s.flags = (h.table != nullptr ? QV_PPU_SCANOUT_HDMA_RUNNING : 0u) |
                      ((h.mode & kScanoutHdmaIndirect) != 0 ? QV_PPU_SCANOUT_HDMA_INDIRECT : 0u);
            s.repeat_count = h.repeat_count;
            s.mode = h.mode & 7;
            s.b_address = h.b_address;
            s.indirect_bank = h.indirect_bank;
        }
        request->line_callback(request->user_data, &context);
    }

    // One view row; a refusal ends the view for the rest of the frame.
    void view_row(int row) {
        if (view_active && !PpuRenderBackgroundViewLine(ppu, view, row)) view_active = false;
    }

    void irq(int line) {
        machine->inIrq = true;
        const bool report = qv_runner_event_enabled(QV_EVENT_MASK_INTERRUPT);
        if (report)
            qv_runner_emit_interrupt(machine, QV_INTERRUPT_IRQ, kIrqBeforeCallbackFlags, 0, 0, line,
                                     "scanout-irq-callback");
        if (request->irq_callback != nullptr) request->irq_callback(request->user_data, (uint32)line);
        if (report)
            qv_runner_emit_interrupt(machine, QV_INTERRUPT_IRQ, kIrqAfterCallbackFlags, 0, 0, line,
                                     "scanout-irq-callback");
    }
};

}  // namespace

QvResult run_ppu_scanout(Snes *machine, const QvPpuScanoutRequest *request,
                         const QvPpuBackgroundViewRequest *view, QvPpuScanoutResult *result) {
    const SnesRunnerApi *api = qv_runner_get_api(QV_RUNNER_API_ABI_VERSION);
    if (machine == nullptr || machine->ppu == nullptr || machine->dma == nullptr || api == nullptr ||
        !has_query_ppu_state(api))
        return QV_RESULT_UNAVAILABLE;
    Ppu *ppu = machine->ppu;
    const bool native_view = (QvPpuBackgroundView_Flags(view) & QV_PPU_BACKGROUND_VIEW_NATIVE) != 0;
    Guards guards = guards_of(request);
    const bool guards_given = guards.good;
    if (!PpuOutputSurfacesFitGeometry(ppu, ppu->extraLeftRight, ppu->extraTopCur, ppu->extraBottomCur))
        return QV_RESULT_INVALID_ARGUMENT;

    QvPpuBgPacket *packet = request->struct_size >= kRequestWithPacket ? request->background_packet : nullptr;
    ppu->backgroundPacket = packet;
    uint32 packet_request_flags = 0;
    if (packet != nullptr) {
        packet_request_flags = packet->request_flags;
        if ((request->flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST) != 0)
            packet->request_flags |= QV_PPU_BG_PACKET_VALIDATE_TILES;
        QvPpuBgPacket_Begin(packet, 2u * ppu->extraLeftRight + 384u,
                            (uint32)ppu->extraTopCur + ppu->extraBottomCur + 224u);
    }
    if (qv_runner_event_enabled(QV_EVENT_MASK_FRAME_BOUNDARY))
        qv_runner_emit_frame_boundary(machine, kFrameBeginFlags, "scanout-begin");

    Frame frame{machine, ppu, api, request, view, view != nullptr && !native_view, {}};
    machine->diagnosticScanoutObserved = true;
    bool hdma_running = scanout_start_hdma(machine, request->hdma_suppress_mask & 0xFF, frame.hdma);
    int irq_line = irq_line_of(machine);

    for (int line = 0; line < kFrameLines; ++line) {
        snes_setBeamPosition(machine, 0, (uint16)line);
        if (request->line_callback != nullptr) frame.call_line(line, QV_PPU_SCANOUT_LINE_BEFORE);
        ppu_runLine(ppu, line);
        if (line >= 1) frame.view_row(line - 1);
        if (line == 0) {
            guards.render(ppu, true);
            if ((request->flags & QV_PPU_SCANOUT_PRECLEAR_OBJ_OVERLAY) != 0) PpuPreclearObjOverlay(ppu);
            for (int margin = 1 - ppu->extraTopCur; margin <= 0; ++margin) {
                ppu_runMarginLine(ppu, margin);
                frame.view_row(margin - 1);
            }
        }
        if (hdma_running) hdma_running = scanout_hdma_line(machine, frame.hdma);
        if (request->line_callback != nullptr) frame.call_line(line, QV_PPU_SCANOUT_LINE_AFTER);
        if (line == irq_line) {
            frame.irq(line);
            irq_line = irq_line_of(machine);  // the callback may have moved or disabled it
        }
    }
    // The bottom margin is read again on every pass: a callback may have changed it.
    for (int j = 0; j < ppu->extraBottomCur; ++j) {
        ppu_runMarginLine(ppu, kFrameLines + j);
        frame.view_row(kFrameLines - 1 + j);
    }
    guards.render(ppu, false);
    if (guards_given && !guards.good)
        for (uint32 i = 0; i < guards.count; ++i)
            PpuClearBackgroundGuard(&guards.list[i], guards.bands_of(i));

    bool view_complete = frame.view_active;
    if (view != nullptr && native_view) view_complete = PpuRenderNativeBackgroundView(ppu, view);
    if (!view_complete && packet != nullptr) {
        packet->owned_sources &= ~QV_PPU_BG_PACKET_FULL_ADD;
        packet->words[QV_PPU_BG_PACKET_WORD_FLAGS] &= ~QV_PPU_BG_PACKET_FULL_ADD;
    }
    snes_beginVblank(machine);

    result->final_state.struct_size = sizeof result->final_state;
    api->query_ppu_state(qv_runner_handle(machine), &result->final_state);
    uint32 flags = 0;
    if (PpuAuthenticSurfaceReady(ppu)) flags |= QV_PPU_SCANOUT_AUTHENTIC_SURFACE_READY;
    if (PpuAuthenticCameraFrameReady(ppu, 1)) flags |= QV_PPU_SCANOUT_BG1_CAMERA_FRAME_READY;
    if (PpuAuthenticCameraFrameReady(ppu, 2)) flags |= QV_PPU_SCANOUT_BG2_CAMERA_FRAME_READY;
    if (view_complete) flags |= QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE;
    if (guards_given && guards.good) flags |= QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY;
    result->flags = flags;
    if (qv_runner_event_enabled(QV_EVENT_MASK_FRAME_BOUNDARY))
        qv_runner_emit_frame_boundary(machine, kFrameEndFlags, "scanout-end");
    if ((request->flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST) != 0 && machine->ppu != nullptr &&
        capture_presentation_digest(machine, &result->presentation))
        result->flags |= QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY;

    if (packet != nullptr) packet->request_flags = packet_request_flags;
    ppu->backgroundPacket = nullptr;
    ppu->objOverlayClearBindingGeneration = 0;
    return QV_RESULT_OK;
}

}  // namespace quorvelind

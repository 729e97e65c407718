/* The runner's PPU services: the binding of the PPU providers to a machine, sprite rasterising and
 * resolving, and the scanout of a frame with scanline HDMA and its presentation digest. Multi-byte fields
 * are in host order (little-endian on the target); every record's size is part of the ABI. */
#ifndef QUORVELIND_RUNNER_PPU_H
#define QUORVELIND_RUNNER_PPU_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"
#include "quorvelind/runner/ppu_bg_packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs (enabled) or removes the runtime's PPU providers for the machine. */
void qv_runner_bind_ppu_services(struct Snes *machine, bool enabled);

/* ---- Sprites ---- */

/* The one pixel format of the services: 32-bit XRGB8888 words. */
#define QV_PPU_PIXEL_FORMAT_XRGB8888 1u

/* One square piece of a sprite, as the PPU renderer resolves and draws it. */
typedef struct QvPpuObjPart {
    int16 x; /* top-left position in sprite coordinates */
    int16 y;
    uint16 tile_attr; /* tile number and attribute bits, as the PPU renderer defines them */
    uint8 size;       /* side in pixels: 8, 16, 24 ... 64 */
    uint8 reserved;   /* 0 */
} QvPpuObjPart;

QV_STATIC_ASSERT(sizeof(QvPpuObjPart) == 8, "QvPpuObjPart size");
QV_STATIC_ASSERT(offsetof(QvPpuObjPart, y) == 2, "QvPpuObjPart.y");
QV_STATIC_ASSERT(offsetof(QvPpuObjPart, tile_attr) == 4, "QvPpuObjPart.tile_attr");
QV_STATIC_ASSERT(offsetof(QvPpuObjPart, size) == 6, "QvPpuObjPart.size");
QV_STATIC_ASSERT(offsetof(QvPpuObjPart, reserved) == 7, "QvPpuObjPart.reserved");

/* Rasterise a range of OAM sprites of one priority. The output buffer holds the bounding box: pixel (x, y)
 * of the box at byte y * pitch_bytes + 4 * x; pitch_bytes >= 4 * width and a multiple of 4, pixels 4-byte
 * aligned, pixel_byte_size >= 4 * width + pitch_bytes * (height - 1). */
typedef struct QvPpuObjRasterRequest {
    uint32 struct_size;
    uint32 flags; /* 0 */
    uint64 lifetime_generation;
    uint32 first_sprite; /* 0..127 */
    uint32 sprite_count; /* 1..128 - first_sprite */
    uint32 priority;     /* 0..3 */
    uint32 pixel_format; /* QV_PPU_PIXEL_FORMAT_XRGB8888 */
    uint32 *pixels;
    uint64 pixel_byte_size;
    uint64 pitch_bytes;
} QvPpuObjRasterRequest;

QV_STATIC_ASSERT(sizeof(QvPpuObjRasterRequest) == 56, "QvPpuObjRasterRequest size");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, lifetime_generation) == 8,
                 "QvPpuObjRasterRequest.lifetime_generation");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, first_sprite) == 16, "QvPpuObjRasterRequest.first_sprite");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, sprite_count) == 20, "QvPpuObjRasterRequest.sprite_count");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, priority) == 24, "QvPpuObjRasterRequest.priority");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, pixel_format) == 28, "QvPpuObjRasterRequest.pixel_format");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, pixels) == 32, "QvPpuObjRasterRequest.pixels");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, pixel_byte_size) == 40,
                 "QvPpuObjRasterRequest.pixel_byte_size");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterRequest, pitch_bytes) == 48, "QvPpuObjRasterRequest.pitch_bytes");

/* The box drawn, in sprite coordinates (x1, y1 exclusive); also the answer of the parts rasteriser. */
typedef struct QvPpuObjRasterResult {
    uint32 struct_size;
    uint32 flags;
    uint64 lifetime_generation;
    int32 x0;
    int32 y0;
    int32 x1;
    int32 y1;
    uint32 width;  /* x1 - x0 */
    uint32 height; /* y1 - y0 */
} QvPpuObjRasterResult;

QV_STATIC_ASSERT(sizeof(QvPpuObjRasterResult) == 40, "QvPpuObjRasterResult size");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterResult, x0) == 16, "QvPpuObjRasterResult.x0");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterResult, y1) == 28, "QvPpuObjRasterResult.y1");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterResult, width) == 32, "QvPpuObjRasterResult.width");
QV_STATIC_ASSERT(offsetof(QvPpuObjRasterResult, height) == 36, "QvPpuObjRasterResult.height");

/* Resolve a range of OAM sprites of one priority into the caller's parts. */
typedef struct QvPpuObjResolveRequest {
    uint32 struct_size;
    uint32 flags; /* 0 */
    uint64 lifetime_generation;
    uint32 first_sprite;
    uint32 sprite_count;
    uint32 priority;
    uint32 part_capacity; /* sprite_count..128 */
    QvPpuObjPart *parts;  /* part_capacity entries, 2-byte aligned */
} QvPpuObjResolveRequest;

QV_STATIC_ASSERT(sizeof(QvPpuObjResolveRequest) == 40, "QvPpuObjResolveRequest size");
QV_STATIC_ASSERT(offsetof(QvPpuObjResolveRequest, first_sprite) == 16, "QvPpuObjResolveRequest.first_sprite");
QV_STATIC_ASSERT(offsetof(QvPpuObjResolveRequest, part_capacity) == 28,
                 "QvPpuObjResolveRequest.part_capacity");
QV_STATIC_ASSERT(offsetof(QvPpuObjResolveRequest, parts) == 32, "QvPpuObjResolveRequest.parts");

typedef struct QvPpuObjResolveResult {
    uint32 struct_size;
    uint32 flags;
    uint64 lifetime_generation;
    uint32 part_count;
    uint32 reserved;
    int32 x0; /* the parts' bounding box; untouched when there are no parts */
    int32 y0;
    int32 x1;
    int32 y1;
} QvPpuObjResolveResult;

QV_STATIC_ASSERT(sizeof(QvPpuObjResolveResult) == 40, "QvPpuObjResolveResult size");
QV_STATIC_ASSERT(offsetof(QvPpuObjResolveResult, part_count) == 16, "QvPpuObjResolveResult.part_count");
QV_STATIC_ASSERT(offsetof(QvPpuObjResolveResult, x0) == 24, "QvPpuObjResolveResult.x0");
QV_STATIC_ASSERT(offsetof(QvPpuObjResolveResult, y1) == 36, "QvPpuObjResolveResult.y1");

/* Rasterise the caller's parts into the rectangle [x0, x1) x [y0, y1), each bound within -32768..32767;
 * the output buffer follows the rule of QvPpuObjRasterRequest. */
typedef struct QvPpuObjPartsRasterRequest {
    uint32 struct_size;
    uint32 flags; /* 0 */
    uint64 lifetime_generation;
    const QvPpuObjPart *parts; /* 2-byte aligned */
    uint64 part_count;         /* 1..128 */
    int32 x0;
    int32 y0;
    int32 x1;
    int32 y1;
    uint32 pixel_format; /* QV_PPU_PIXEL_FORMAT_XRGB8888 */
    uint32 reserved;     /* 0 */
    uint32 *pixels;
    uint64 pixel_byte_size;
    uint64 pitch_bytes;
} QvPpuObjPartsRasterRequest;

QV_STATIC_ASSERT(sizeof(QvPpuObjPartsRasterRequest) == 80, "QvPpuObjPartsRasterRequest size");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, parts) == 16, "QvPpuObjPartsRasterRequest.parts");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, part_count) == 24,
                 "QvPpuObjPartsRasterRequest.part_count");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, x0) == 32, "QvPpuObjPartsRasterRequest.x0");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, y1) == 44, "QvPpuObjPartsRasterRequest.y1");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, pixel_format) == 48,
                 "QvPpuObjPartsRasterRequest.pixel_format");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, reserved) == 52, "QvPpuObjPartsRasterRequest.reserved");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, pixels) == 56, "QvPpuObjPartsRasterRequest.pixels");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, pixel_byte_size) == 64,
                 "QvPpuObjPartsRasterRequest.pixel_byte_size");
QV_STATIC_ASSERT(offsetof(QvPpuObjPartsRasterRequest, pitch_bytes) == 72,
                 "QvPpuObjPartsRasterRequest.pitch_bytes");

/* ---- Scanout ---- */

/* The runner core's PPU state record; the runner core fills it (table entry query_ppu_state) and owns the
 * layout of `state`, everything after the three fields declared before it. */
typedef struct QvPpuStateSnapshot {
    uint32 struct_size; /* 152 */
    uint32 flags;
    uint64 lifetime_generation;
    uint8 state[136];
} QvPpuStateSnapshot;

QV_STATIC_ASSERT(sizeof(QvPpuStateSnapshot) == 152, "QvPpuStateSnapshot size");
QV_STATIC_ASSERT(offsetof(QvPpuStateSnapshot, lifetime_generation) == 8,
                 "QvPpuStateSnapshot.lifetime_generation");
QV_STATIC_ASSERT(offsetof(QvPpuStateSnapshot, state) == 16, "QvPpuStateSnapshot.state");

/* Background view: the scanout reads only struct_size and flags bit 0; the rest is the renderer's. */
#define QV_PPU_BACKGROUND_VIEW_NATIVE 0x1u /* render the whole view at once instead of row by row */

typedef struct QvPpuBackgroundViewRequest {
    uint32 struct_size; /* 64 */
    uint32 layer;
    uint32 world_width;
    uint32 world_height;
    int32 screen_x0;
    int32 screen_y0;
    uint32 width;
    uint32 height;
    uint32 *pixels;
    uint64 pitch_bytes;
    uint64 pixel_byte_size;
    uint32 flags; /* QV_PPU_BACKGROUND_VIEW_* */
    uint32 reserved;
} QvPpuBackgroundViewRequest;

QV_STATIC_ASSERT(sizeof(QvPpuBackgroundViewRequest) == 64, "QvPpuBackgroundViewRequest size");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundViewRequest, screen_x0) == 16,
                 "QvPpuBackgroundViewRequest.screen_x0");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundViewRequest, width) == 24, "QvPpuBackgroundViewRequest.width");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundViewRequest, pixels) == 32, "QvPpuBackgroundViewRequest.pixels");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundViewRequest, pitch_bytes) == 40,
                 "QvPpuBackgroundViewRequest.pitch_bytes");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundViewRequest, pixel_byte_size) == 48,
                 "QvPpuBackgroundViewRequest.pixel_byte_size");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundViewRequest, flags) == 56, "QvPpuBackgroundViewRequest.flags");

/* The view's flags, or 0 for a null view or one shorter than its record. */
static inline uint32 QvPpuBackgroundView_Flags(const QvPpuBackgroundViewRequest *view) {
    return view != NULL && view->struct_size >= sizeof(QvPpuBackgroundViewRequest) ? view->flags : 0u;
}

/* A guard band: background outside the picture, drawn into the caller's memory. The scanout reads only
 * screen_y0: a negative one lies above the picture, every other one below it. */
typedef struct QvPpuBackgroundGuardRequest {
    uint32 struct_size;
    uint32 layer;
    int32 screen_x0;
    int32 screen_y0;
    uint32 width;
    uint32 height;
    int32 source_x0;
    int32 source_y0;
    uint32 source_width;
    uint32 source_height;
    uint32 *pixels;
    uint64 pitch_bytes;
    uint64 pixel_byte_size;
} QvPpuBackgroundGuardRequest;

QV_STATIC_ASSERT(sizeof(QvPpuBackgroundGuardRequest) == 64, "QvPpuBackgroundGuardRequest size");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundGuardRequest, screen_y0) == 12,
                 "QvPpuBackgroundGuardRequest.screen_y0");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundGuardRequest, source_x0) == 24,
                 "QvPpuBackgroundGuardRequest.source_x0");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundGuardRequest, pixels) == 40, "QvPpuBackgroundGuardRequest.pixels");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundGuardRequest, pitch_bytes) == 48,
                 "QvPpuBackgroundGuardRequest.pitch_bytes");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundGuardRequest, pixel_byte_size) == 56,
                 "QvPpuBackgroundGuardRequest.pixel_byte_size");

typedef struct QvPpuBackgroundGuardBandOutput {
    uint32 *pixels;
    uint64 pitch_bytes;
    uint64 pixel_byte_size;
} QvPpuBackgroundGuardBandOutput;

QV_STATIC_ASSERT(sizeof(QvPpuBackgroundGuardBandOutput) == 24, "QvPpuBackgroundGuardBandOutput size");

typedef struct QvPpuBackgroundGuardBands {
    uint32 struct_size;
    uint32 flags;
    QvPpuBackgroundGuardBandOutput bands[3];
} QvPpuBackgroundGuardBands;

QV_STATIC_ASSERT(sizeof(QvPpuBackgroundGuardBands) == 80, "QvPpuBackgroundGuardBands size");
QV_STATIC_ASSERT(offsetof(QvPpuBackgroundGuardBands, bands) == 8, "QvPpuBackgroundGuardBands.bands");

/* A view of one output surface handed to a line callback; all zero when the surface is not usable. */
#define QV_PPU_SURFACE_VIEW_FILLED 0x3u

typedef struct QvPpuSurfaceView {
    uint32 flags;        /* QV_PPU_SURFACE_VIEW_FILLED when filled */
    uint32 pixel_format; /* QV_PPU_PIXEL_FORMAT_XRGB8888 */
    const uint8 *data;
    uint64 byte_size; /* height_pixels * pitch_bytes */
    uint64 pitch_bytes;
    uint32 width_pixels;
    uint32 height_pixels;
    int32 origin_x; /* column of the picture's first native pixel */
    int32 origin_y; /* row of the picture's first line */
    uint32 scale;   /* 1 */
    uint32 reserved;
} QvPpuSurfaceView;

QV_STATIC_ASSERT(sizeof(QvPpuSurfaceView) == 56, "QvPpuSurfaceView size");
QV_STATIC_ASSERT(offsetof(QvPpuSurfaceView, data) == 8, "QvPpuSurfaceView.data");
QV_STATIC_ASSERT(offsetof(QvPpuSurfaceView, byte_size) == 16, "QvPpuSurfaceView.byte_size");
QV_STATIC_ASSERT(offsetof(QvPpuSurfaceView, pitch_bytes) == 24, "QvPpuSurfaceView.pitch_bytes");
QV_STATIC_ASSERT(offsetof(QvPpuSurfaceView, width_pixels) == 32, "QvPpuSurfaceView.width_pixels");
QV_STATIC_ASSERT(offsetof(QvPpuSurfaceView, origin_x) == 40, "QvPpuSurfaceView.origin_x");
QV_STATIC_ASSERT(offsetof(QvPpuSurfaceView, scale) == 48, "QvPpuSurfaceView.scale");

/* One HDMA channel as a line callback sees it. */
#define QV_PPU_SCANOUT_HDMA_RUNNING 0x1u
#define QV_PPU_SCANOUT_HDMA_INDIRECT 0x2u

typedef struct QvPpuScanoutHdmaState {
    uint32 flags; /* QV_PPU_SCANOUT_HDMA_* */
    uint8 repeat_count;
    uint8 mode; /* transfer mode 0..7 */
    uint8 b_address;
    uint8 indirect_bank;
} QvPpuScanoutHdmaState;

QV_STATIC_ASSERT(sizeof(QvPpuScanoutHdmaState) == 8, "QvPpuScanoutHdmaState size");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutHdmaState, repeat_count) == 4, "QvPpuScanoutHdmaState.repeat_count");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutHdmaState, indirect_bank) == 7, "QvPpuScanoutHdmaState.indirect_bank");

/* Line callback context flags: called before the line is drawn, or after it and its HDMA. */
#define QV_PPU_SCANOUT_LINE_BEFORE 0x1u
#define QV_PPU_SCANOUT_LINE_AFTER 0x2u

typedef struct QvPpuScanoutLineContext {
    uint32 struct_size; /* 352 */
    uint32 flags;       /* QV_PPU_SCANOUT_LINE_BEFORE or QV_PPU_SCANOUT_LINE_AFTER */
    uint64 lifetime_generation;
    uint32 line;
    uint32 channel_count; /* 8 */
    QvPpuStateSnapshot state;
    QvPpuSurfaceView main_surface;
    QvPpuSurfaceView authentic_surface;
    QvPpuScanoutHdmaState channels[8];
} QvPpuScanoutLineContext;

QV_STATIC_ASSERT(sizeof(QvPpuScanoutLineContext) == 352, "QvPpuScanoutLineContext size");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutLineContext, line) == 16, "QvPpuScanoutLineContext.line");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutLineContext, channel_count) == 20,
                 "QvPpuScanoutLineContext.channel_count");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutLineContext, state) == 24, "QvPpuScanoutLineContext.state");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutLineContext, main_surface) == 176,
                 "QvPpuScanoutLineContext.main_surface");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutLineContext, authentic_surface) == 232,
                 "QvPpuScanoutLineContext.authentic_surface");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutLineContext, channels) == 288, "QvPpuScanoutLineContext.channels");

typedef void (*QvPpuScanoutLineCallback)(void *user_data, const QvPpuScanoutLineContext *context);
typedef void (*QvPpuScanoutIrqCallback)(void *user_data, uint32 line);

/* Request flags. */
#define QV_PPU_SCANOUT_PRESENTATION_DIGEST 0x1u  /* also asks the background packet to validate its tiles */
#define QV_PPU_SCANOUT_PRECLEAR_OBJ_OVERLAY 0x2u /* clear the OBJ overlay at the top of the frame */

/* The scanout request. struct_size decides which optional groups are read: background_packet from 56 bytes,
 * the guards from 72, the guard bands from 88. */
typedef struct QvPpuScanoutRequest {
    uint32 struct_size;
    uint32 flags; /* QV_PPU_SCANOUT_PRESENTATION_DIGEST, QV_PPU_SCANOUT_PRECLEAR_OBJ_OVERLAY */
    uint64 lifetime_generation;
    uint32 hdma_suppress_mask; /* bit n: HDMA channel n does not run this frame (bits 0..7) */
    uint32 reserved;
    QvPpuScanoutLineCallback line_callback; /* optional */
    QvPpuScanoutIrqCallback irq_callback;   /* optional */
    void *user_data;
    QvPpuBgPacket *background_packet; /* optional */
    const QvPpuBackgroundGuardRequest *background_guards;
    uint32 background_guard_count;
    uint32 background_guard_reserved;
    const QvPpuBackgroundGuardBands *background_guard_bands[2]; /* for guards 0 and 1; null allowed */
} QvPpuScanoutRequest;

QV_STATIC_ASSERT(sizeof(QvPpuScanoutRequest) == 88, "QvPpuScanoutRequest size");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, hdma_suppress_mask) == 16,
                 "QvPpuScanoutRequest.hdma_suppress_mask");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, line_callback) == 24, "QvPpuScanoutRequest.line_callback");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, irq_callback) == 32, "QvPpuScanoutRequest.irq_callback");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, user_data) == 40, "QvPpuScanoutRequest.user_data");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, background_packet) == 48,
                 "QvPpuScanoutRequest.background_packet");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, background_guards) == 56,
                 "QvPpuScanoutRequest.background_guards");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, background_guard_count) == 64,
                 "QvPpuScanoutRequest.background_guard_count");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutRequest, background_guard_bands) == 72,
                 "QvPpuScanoutRequest.background_guard_bands");

/* The presentation digest: SHA-256 over the visible frame, comparable between runs. */
typedef uint32 QvPpuPresentationPixelFormat;
enum { QV_PPU_PRESENTATION_PIXEL_XRGB8888_LE = 1 };
#define QV_PPU_PRESENTATION_SCHEMA_VERSION 1u

typedef struct QvPpuPresentationDigest {
    uint32 struct_size; /* 72 */
    uint32 schema_version;
    uint64 frame_counter;
    uint32 width_pixels;
    uint32 height_pixels;
    uint16 margin_left_pixels;
    uint16 margin_right_pixels;
    uint16 margin_top_pixels;
    uint16 margin_bottom_pixels;
    QvPpuPresentationPixelFormat pixel_format;
    uint32 reserved; /* not written */
    uint8 sha256[32];
} QvPpuPresentationDigest;

QV_STATIC_ASSERT(sizeof(QvPpuPresentationDigest) == 72, "QvPpuPresentationDigest size");
QV_STATIC_ASSERT(offsetof(QvPpuPresentationDigest, frame_counter) == 8,
                 "QvPpuPresentationDigest.frame_counter");
QV_STATIC_ASSERT(offsetof(QvPpuPresentationDigest, width_pixels) == 16,
                 "QvPpuPresentationDigest.width_pixels");
QV_STATIC_ASSERT(offsetof(QvPpuPresentationDigest, margin_left_pixels) == 24,
                 "QvPpuPresentationDigest.margin_left_pixels");
QV_STATIC_ASSERT(offsetof(QvPpuPresentationDigest, margin_bottom_pixels) == 30,
                 "QvPpuPresentationDigest.margin_bottom_pixels");
QV_STATIC_ASSERT(offsetof(QvPpuPresentationDigest, pixel_format) == 32,
                 "QvPpuPresentationDigest.pixel_format");
QV_STATIC_ASSERT(offsetof(QvPpuPresentationDigest, sha256) == 40, "QvPpuPresentationDigest.sha256");

/* Result flags. */
#define QV_PPU_SCANOUT_AUTHENTIC_SURFACE_READY 0x1u
#define QV_PPU_SCANOUT_BG1_CAMERA_FRAME_READY 0x2u
#define QV_PPU_SCANOUT_BG2_CAMERA_FRAME_READY 0x4u
#define QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY 0x8u
#define QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE 0x10u
#define QV_PPU_SCANOUT_BACKGROUND_GUARDS_READY 0x20u

typedef struct QvPpuScanoutResult {
    uint32 struct_size;
    uint32 flags; /* QV_PPU_SCANOUT_*_READY, QV_PPU_SCANOUT_BACKGROUND_VIEW_COMPLETE */
    uint64 lifetime_generation;
    QvPpuStateSnapshot final_state;
    QvPpuPresentationDigest presentation;
} QvPpuScanoutResult;

QV_STATIC_ASSERT(sizeof(QvPpuScanoutResult) == 240, "QvPpuScanoutResult size");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutResult, final_state) == 16, "QvPpuScanoutResult.final_state");
QV_STATIC_ASSERT(offsetof(QvPpuScanoutResult, presentation) == 168, "QvPpuScanoutResult.presentation");

#ifdef __cplusplus
}
#endif

#endif

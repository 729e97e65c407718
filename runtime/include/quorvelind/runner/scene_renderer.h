/* The widescreen scene renderer: an object the runner or a tool creates to render caller-described scene
 * frames into surfaces of its own, independent of any running machine. A frame is a copy of VRAM and CGRAM,
 * two background layers (BG1 and BG2 in background mode 1) whose tilemaps come from the caller's callbacks,
 * per-row widescreen policies, scroll and mosaic values, and optional capture-tile edits, background view,
 * guard bands, background packet and native 256 x 256 pages. Surfaces are XRGB8888. Multi-byte fields are
 * in host order (little-endian on the target); every record's size is part of the ABI. */
#ifndef QUORVELIND_RUNNER_SCENE_RENDERER_H
#define QUORVELIND_RUNNER_SCENE_RENDERER_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/ppu.h"
#include "quorvelind/runner/ppu_bg_packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest surface, and the picture's lines. */
#define QV_SCENE_WIDTH 640u
#define QV_SCENE_HEIGHT 352u
#define QV_SCENE_LINES 224u

/* ---- Tilemaps of any size, from the caller ---- */

/* Non-zero when the lookup found an entry for the tile. */
typedef uint32 QvPpuVirtualTileLookupResult;

/* The tilemap entry of tile (x, y) into *entry. */
typedef QvPpuVirtualTileLookupResult (*QvPpuVirtualTileLookup)(void *user_data, int32 x, int32 y,
                                                               uint16 *entry);
/* Up to `capacity` entries from tile (x, y) on, `step` tiles apart: *entries points at the first, and entry
 * i lies at (*entries)[i * *stride]. Answers how many it gives. */
typedef uint32 (*QvPpuVirtualTileSpanLookup)(void *user_data, int32 x, int32 y, int32 step, uint32 capacity,
                                             const uint16 **entries, int64_t *stride);
/* Non-zero when the tile's pixels go to a band of the caller's choosing, written to *band. */
typedef uint32 (*QvPpuVirtualTileBandLookup)(void *user_data, int32 x, int32 y, uint16 entry, uint8 *band);

#define QV_PPU_VIRTUAL_TILEMAP_INCLUDE_AUTHENTIC 0x1u

typedef struct QvPpuVirtualTilemapBinding {
    QvPpuVirtualTileLookup lookup;          /* required */
    QvPpuVirtualTileSpanLookup lookup_span; /* optional */
    QvPpuVirtualTileBandLookup band_lookup; /* optional */
    void *user_data;
    int32 camera_x; /* -65535..65535 */
    int32 camera_y;
    uint32 hscroll_anchor; /* 0..1023 */
    uint32 vscroll_anchor;
    uint32 flags;    /* QV_PPU_VIRTUAL_TILEMAP_INCLUDE_AUTHENTIC */
    uint32 reserved; /* 0 */
} QvPpuVirtualTilemapBinding;

QV_STATIC_ASSERT(sizeof(QvPpuVirtualTilemapBinding) == 56, "QvPpuVirtualTilemapBinding size");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, lookup_span) == 8,
                 "QvPpuVirtualTilemapBinding.lookup_span");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, band_lookup) == 16,
                 "QvPpuVirtualTilemapBinding.band_lookup");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, user_data) == 24,
                 "QvPpuVirtualTilemapBinding.user_data");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, camera_x) == 32, "QvPpuVirtualTilemapBinding.camera_x");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, camera_y) == 36, "QvPpuVirtualTilemapBinding.camera_y");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, hscroll_anchor) == 40,
                 "QvPpuVirtualTilemapBinding.hscroll_anchor");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, vscroll_anchor) == 44,
                 "QvPpuVirtualTilemapBinding.vscroll_anchor");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, flags) == 48, "QvPpuVirtualTilemapBinding.flags");
QV_STATIC_ASSERT(offsetof(QvPpuVirtualTilemapBinding, reserved) == 52, "QvPpuVirtualTilemapBinding.reserved");

/* ---- Capture-tile edits: tiles the caller draws itself ---- */

typedef struct QvPpuCaptureTile {
    uint16 entry;
    uint8 band;
    uint8 flags;
    uint8 black_rows[8];
    uint8 transparent_rows[8];
    uint8 character[32];
} QvPpuCaptureTile;

QV_STATIC_ASSERT(sizeof(QvPpuCaptureTile) == 52, "QvPpuCaptureTile size");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTile, band) == 2, "QvPpuCaptureTile.band");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTile, flags) == 3, "QvPpuCaptureTile.flags");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTile, black_rows) == 4, "QvPpuCaptureTile.black_rows");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTile, transparent_rows) == 12, "QvPpuCaptureTile.transparent_rows");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTile, character) == 20, "QvPpuCaptureTile.character");

/* Fills *tile for tile (x, y); non-zero when the tile is edited. */
typedef uint32 (*QvPpuCaptureTileLookup)(void *user_data, int32 x, int32 y, QvPpuCaptureTile *tile);

typedef struct QvPpuCaptureTileBinding {
    QvPpuCaptureTileLookup lookup; /* null: no edits */
    void *user_data;
    uint32 apron;    /* 0 or 64 */
    uint32 reserved; /* 0 */
} QvPpuCaptureTileBinding;

QV_STATIC_ASSERT(sizeof(QvPpuCaptureTileBinding) == 24, "QvPpuCaptureTileBinding size");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTileBinding, user_data) == 8, "QvPpuCaptureTileBinding.user_data");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTileBinding, apron) == 16, "QvPpuCaptureTileBinding.apron");
QV_STATIC_ASSERT(offsetof(QvPpuCaptureTileBinding, reserved) == 20, "QvPpuCaptureTileBinding.reserved");

/* ---- Per-row widescreen policies ---- */

/* One frame row's widescreen policy; fill and motion take the values of QvPpuBackgroundFill and
 * QvPpuBackgroundMotion (quorvelind/game.h). */
typedef struct QvSceneRowPolicy {
    uint8 fill;   /* QV_PPU_BACKGROUND_FILL_TRANSPARENT (1) .. QV_PPU_BACKGROUND_FILL_RAW_WRAP (6) */
    uint8 motion; /* QV_PPU_BACKGROUND_MOTION_FILL_RELATIVE (0) or _NORMAL_SCROLL (1) */
    uint16 left;  /* the row's widescreen extent in pixels */
    uint16 right;
} QvSceneRowPolicy;

QV_STATIC_ASSERT(sizeof(QvSceneRowPolicy) == 6, "QvSceneRowPolicy size");
QV_STATIC_ASSERT(offsetof(QvSceneRowPolicy, motion) == 1, "QvSceneRowPolicy.motion");
QV_STATIC_ASSERT(offsetof(QvSceneRowPolicy, left) == 2, "QvSceneRowPolicy.left");
QV_STATIC_ASSERT(offsetof(QvSceneRowPolicy, right) == 4, "QvSceneRowPolicy.right");

/* ---- The frame ---- */

/* Transparent fill of a layer's overlay. */
#define QV_SCENE_FILL_NONE 0u
#define QV_SCENE_FILL_BLACK 1u
#define QV_SCENE_FILL_CGRAM 2u

/* One background layer. */
typedef struct QvSceneBackground {
    QvPpuVirtualTilemapBinding tiles; /* lookup required; flags 1; reserved 0 */
    QvPpuCaptureTileBinding edits;
    const QvSceneRowPolicy *rows; /* QV_SCENE_LINES policies; required */
    const uint16 *hscroll;        /* QV_SCENE_LINES per-row values each; required */
    const uint16 *vscroll;
    uint16 top; /* the layer's widescreen extent above and below the picture */
    uint16 bottom;
    uint16 clip_top; /* <= 128 each */
    uint16 clip_bottom;
    bool clip_vertical;   /* apply the vertical margin clip */
    uint8 capture_flags;  /* <= 31, handed to the overlay capture */
    uint8 fill_mode;      /* QV_SCENE_FILL_*, applied when fill_configured */
    uint8 fill_cgram;     /* CGRAM index of the fill colour */
    bool fill_configured; /* apply fill_mode */
    bool edits_stable;    /* mark the layer's capture tiles stable */
} QvSceneBackground;

QV_STATIC_ASSERT(sizeof(QvSceneBackground) == 120, "QvSceneBackground size");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, edits) == 56, "QvSceneBackground.edits");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, rows) == 80, "QvSceneBackground.rows");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, hscroll) == 88, "QvSceneBackground.hscroll");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, vscroll) == 96, "QvSceneBackground.vscroll");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, top) == 104, "QvSceneBackground.top");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, bottom) == 106, "QvSceneBackground.bottom");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, clip_top) == 108, "QvSceneBackground.clip_top");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, clip_bottom) == 110, "QvSceneBackground.clip_bottom");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, clip_vertical) == 112, "QvSceneBackground.clip_vertical");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, capture_flags) == 113, "QvSceneBackground.capture_flags");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, fill_mode) == 114, "QvSceneBackground.fill_mode");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, fill_cgram) == 115, "QvSceneBackground.fill_cgram");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, fill_configured) == 116, "QvSceneBackground.fill_configured");
QV_STATIC_ASSERT(offsetof(QvSceneBackground, edits_stable) == 117, "QvSceneBackground.edits_stable");

/* A background view of one layer; width 0 = no view. */
typedef struct QvSceneBackgroundView {
    uint16 width; /* <= 512 and <= world_width */
    uint16 world_width;
    uint16 world_height; /* non-zero */
    int16 screen_x0;
    uint8 layer; /* 0 = BG1, 1 = BG2 */
} QvSceneBackgroundView;

QV_STATIC_ASSERT(sizeof(QvSceneBackgroundView) == 10, "QvSceneBackgroundView size");
QV_STATIC_ASSERT(offsetof(QvSceneBackgroundView, world_width) == 2, "QvSceneBackgroundView.world_width");
QV_STATIC_ASSERT(offsetof(QvSceneBackgroundView, world_height) == 4, "QvSceneBackgroundView.world_height");
QV_STATIC_ASSERT(offsetof(QvSceneBackgroundView, screen_x0) == 6, "QvSceneBackgroundView.screen_x0");
QV_STATIC_ASSERT(offsetof(QvSceneBackgroundView, layer) == 8, "QvSceneBackgroundView.layer");

/* Layer bits of main_screen, sub_screen and native_page_mask. */
#define QV_SCENE_LAYER_BG1 0x1u
#define QV_SCENE_LAYER_BG2 0x2u

/* The request. struct_size is 320 (no background_guard_bands) or at least 336. */
typedef struct QvSceneFrame {
    uint32 struct_size;
    const uint16 *vram;               /* 32,768 words; required */
    const uint16 *cgram;              /* 256 colours; required */
    const uint8 *mosaic;              /* QV_SCENE_LINES per-row mosaic register values; required */
    QvSceneBackground backgrounds[2]; /* BG1, BG2 */
    QvSceneBackgroundView background_view;
    uint16 extra_x; /* side margin in pixels, <= 128 */
    uint16 top;     /* margin rows; top + bottom <= 128 */
    uint16 bottom;
    uint8 main_screen; /* QV_SCENE_LAYER_* */
    uint8 sub_screen;
    uint8 cgwsel; /* bit 0 clear */
    uint8 cgadsub;
    uint16 fixed_color;
    uint8 native_page_mask;           /* bit b: produce the native page of layer b */
    bool reference_renderer;          /* draw with the PPU renderer's reference pixel renderer */
    QvPpuBgPacket *background_packet; /* optional */
    const QvPpuBackgroundGuardRequest *background_guards;       /* background_guard_count, 8-byte aligned */
    uint32 background_guard_count;                              /* 0..2 */
    const QvPpuBackgroundGuardBands *background_guard_bands[2]; /* only when struct_size >= 336 */
} QvSceneFrame;

#define QV_SCENE_FRAME_SIZE_WITHOUT_BANDS 320u

QV_STATIC_ASSERT(sizeof(QvSceneFrame) == 336, "QvSceneFrame size");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, vram) == 8, "QvSceneFrame.vram");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, cgram) == 16, "QvSceneFrame.cgram");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, mosaic) == 24, "QvSceneFrame.mosaic");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, backgrounds) == 32, "QvSceneFrame.backgrounds");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, background_view) == 272, "QvSceneFrame.background_view");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, extra_x) == 282, "QvSceneFrame.extra_x");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, top) == 284, "QvSceneFrame.top");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, bottom) == 286, "QvSceneFrame.bottom");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, main_screen) == 288, "QvSceneFrame.main_screen");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, sub_screen) == 289, "QvSceneFrame.sub_screen");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, cgwsel) == 290, "QvSceneFrame.cgwsel");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, cgadsub) == 291, "QvSceneFrame.cgadsub");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, fixed_color) == 292, "QvSceneFrame.fixed_color");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, native_page_mask) == 294, "QvSceneFrame.native_page_mask");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, reference_renderer) == 295, "QvSceneFrame.reference_renderer");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, background_packet) == 296, "QvSceneFrame.background_packet");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, background_guards) == 304, "QvSceneFrame.background_guards");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, background_guard_count) == 312,
                 "QvSceneFrame.background_guard_count");
QV_STATIC_ASSERT(offsetof(QvSceneFrame, background_guard_bands) == QV_SCENE_FRAME_SIZE_WITHOUT_BANDS,
                 "QvSceneFrame.background_guard_bands");

/* ---- The answer ---- */

/* content bits: the layer's overlay surface, priority band 1, priority band 2 has content. */
#define QV_SCENE_CONTENT_OVERLAY 0x1u
#define QV_SCENE_CONTENT_BAND1 0x2u
#define QV_SCENE_CONTENT_BAND2 0x4u

/* Pointers into the renderer's own surfaces, valid (and keeping their pixels) until its next render or its
 * destruction. Every surface row has pitch_pixels pixels; the picture's first native pixel lies at column
 * 64 + extra_x of row top. */
typedef struct QvSceneSurfaces {
    const uint32 *backdrop;        /* the main output */
    const uint32 *bands[2][3];     /* [layer]: overlay, priority band 1, priority band 2 */
    uint8 content[2];              /* [layer]: QV_SCENE_CONTENT_* */
    uint32 width;                  /* 2 x extra_x + 256 */
    uint32 height;                 /* top + bottom + 224 */
    uint32 pitch_pixels;           /* 2 x extra_x + 384 */
    uint32 transparent_fill[2];    /* [layer]: the colour transparent overlay pixels are filled with */
    const uint32 *background_view; /* null unless the view was rendered completely */
    uint32 view_width;
    const uint32 *native_pages[2]; /* [layer]: 256 x 256 pixels, pitch 256, or null */
    bool background_guards_ready;  /* guards were given and every guard band was rendered */
} QvSceneSurfaces;

QV_STATIC_ASSERT(sizeof(QvSceneSurfaces) == 120, "QvSceneSurfaces size");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, bands) == 8, "QvSceneSurfaces.bands");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, content) == 56, "QvSceneSurfaces.content");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, width) == 60, "QvSceneSurfaces.width");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, height) == 64, "QvSceneSurfaces.height");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, pitch_pixels) == 68, "QvSceneSurfaces.pitch_pixels");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, transparent_fill) == 72, "QvSceneSurfaces.transparent_fill");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, background_view) == 80, "QvSceneSurfaces.background_view");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, view_width) == 88, "QvSceneSurfaces.view_width");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, native_pages) == 96, "QvSceneSurfaces.native_pages");
QV_STATIC_ASSERT(offsetof(QvSceneSurfaces, background_guards_ready) == 112,
                 "QvSceneSurfaces.background_guards_ready");

/* ---- The renderer ---- */

/* One heap object holding its own PPU renderer instance and all its surfaces (about 7.4 MiB). */
typedef struct QvSceneRenderer QvSceneRenderer;

/* A new renderer, or null when it or its PPU cannot be created. */
QvSceneRenderer *qv_scene_renderer_create(void);
/* Releases the renderer and its PPU; null does nothing. */
void qv_scene_renderer_destroy(QvSceneRenderer *renderer);
/* Validates the whole frame, then renders it: true after a complete render with *out filled; false when the
 * frame is refused, with nothing drawn and nothing written. One renderer belongs to one thread at a time;
 * the frame's callbacks are called only during the render, on the calling thread. */
bool qv_scene_renderer_render(QvSceneRenderer *renderer, const QvSceneFrame *frame, QvSceneSurfaces *out);

#ifdef __cplusplus
}
#endif

#endif

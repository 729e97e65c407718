// What the two files of the PPU renderer stand-in share: the call log and the drawing of a PPU's layers
// and views.
#pragma once

#include "minihost.h"

// Logs a call for `ppu` (numbers and pointers are for the caller to fill in) and sets its answer: false when
// it is the call of its kind chosen to fail.
MinihostPpuCallRecord &minihost_ppu_log(MinihostPpuCall kind, const Ppu *ppu);
// Corrects the answer of the call just logged, for calls whose answer is worked out after it.
void minihost_ppu_set_answer(bool answer);

// Draws line `line` of each layer that has an overlay surface and a capture (ppu_renderer_layers.cpp).
void minihost_ppu_draw_layers(Ppu *ppu, int line);
// Reads CGRAM into the PPU's palette of XRGB colours, which layers and views draw with.
void minihost_ppu_refresh_palette(const Ppu *ppu);
// Draws surface row `pixel_row` of a background view, if its storage holds that row.
void minihost_ppu_draw_view_row(const Ppu *ppu, const QvPpuBackgroundViewRequest *view, uint64 pixel_row);
// Whether `rows` rows of `width` pixels at `pitch` fit in `byte_size` bytes, worked out without overflow.
bool minihost_ppu_storage_fits(const uint32 *pixels, uint64 pitch, uint64 byte_size, uint64 width,
                               uint64 rows);

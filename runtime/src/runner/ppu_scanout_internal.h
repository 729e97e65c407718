// The PPU scanout's pieces, shared between its files: the provider itself (installed by the PPU service
// binding), the software HDMA that runs between lines, and the presentation digest.
#pragma once

#include "quorvelind/runner/ppu.h"
#include "snes/snes.h"

namespace quorvelind {

// The scanout provider behind the runner's scanout entries; view is null for the entry without one.
QvResult run_ppu_scanout(Snes *machine, const QvPpuScanoutRequest *request,
                         const QvPpuBackgroundViewRequest *view, QvPpuScanoutResult *result);

// One HDMA channel for one frame. Positions point into host memory (work RAM or the ROM image) and advance
// linearly; a null table is a stopped channel.
struct PpuScanoutHdma {
    const uint8 *table;
    const uint8 *indirect;
    uint8 repeat_count;  // the line counter
    uint8 mode;          // transfer mode in bits 0..2, indirect flag in bit 6
    uint8 b_address;
    uint8 indirect_bank;
};

constexpr int kScanoutHdmaChannels = 8;
constexpr uint8 kScanoutHdmaIndirect = 0x40;

// The host position of a 24-bit HDMA table address: work RAM, else the cartridge ROM (wrapped to its size);
// null only without work RAM and ROM.
const uint8 *scanout_hdma_pointer(const Snes *machine, uint32 address24);
// Whether a position lies inside the machine's work RAM or its ROM image.
bool scanout_hdma_pointer_valid(const Snes *machine, const uint8 *position);
// Sets up the eight channels from the DMA unit at the top of the frame (with their HDMA-begin events);
// true when some channel runs.
bool scanout_start_hdma(Snes *machine, uint32 suppress_mask, PpuScanoutHdma channels[kScanoutHdmaChannels]);
// The transfers of one line: each running channel's table data written into the PPU's registers; true while
// some channel still runs. A stopped channel never starts again within the frame, so once this answers
// false the remaining lines need no call.
bool scanout_hdma_line(Snes *machine, PpuScanoutHdma channels[kScanoutHdmaChannels]);

// Computes the presentation digest of the main surface into `digest`; false (digest fields other than
// struct_size untouched) when the picture does not fit the surface.
bool capture_presentation_digest(const Snes *machine, QvPpuPresentationDigest *digest);

}  // namespace quorvelind

// The DMA unit: eight channels with the register image programmed at $43x0-$43xF, moving bytes between the
// A bus (any 24-bit address) and the B bus ($21xx). The runtime defines everything here (rt-dmaxfer); the
// emulation core creates the unit, routes $43xx and the start registers to it and calls the stepping entry
// points, and the per-line HDMA runs in the runner's PPU scanout, which reads the same channels.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct Snes;
struct SaveLoadInfo;

// Runtime: one channel's register image with its DMA and HDMA run state.
typedef struct DmaChannel {
    uint8 bAdr;  // $43x1: B-bus register (low byte of $21xx)
    uint16 aAdr;
    uint8 aBank;
    uint16 size;  // 0 means 65,536
    uint8 indBank;
    uint16 tableAdr;
    uint8 repCount;
    uint8 unusedByte;  // $43xB and $43xF
    bool dmaActive;
    bool hdmaActive;
    uint8 mode;  // transfer pattern 0-7
    bool fixed;
    bool decrement;
    bool indirect;
    bool fromB;
    bool unusedBit;   // $43x0 bit 5, stored and read back
    bool doTransfer;  // HDMA run state: only reset and snapshotted here
    bool terminated;  // HDMA run state: only reset and snapshotted here
    uint8 offIndex;   // position 0-3 within the transfer pattern
} DmaChannel;

// Runtime: the unit. dmaTimer counts master cycles still to wait and only ever grows by even amounts.
typedef struct Dma {
    struct Snes *snes;
    DmaChannel channel[8];
    uint32 dmaTimer;
    bool dmaBusy;
} Dma;

// Runtime: a trace slot called for each channel started as DMA when set; no runtime code fills it.
typedef void (*DmaStartTraceHook)(unsigned channel_index, const DmaChannel *channel);
extern DmaStartTraceHook g_dma_start_trace_hook;

// Runtime: creation (null when allocation fails), release, power-on values (null: nothing).
Dma *dma_init(struct Snes *snes);
void dma_free(Dma *dma);
void dma_reset(Dma *dma);
// Runtime: the register file; the address selects channel (bits 4-6) and register (bits 0-3).
uint8 dma_read(Dma *dma, uint16 address);
void dma_write(Dma *dma, uint16 address, uint8 value);
// Runtime: starts DMA, or arms HDMA, on the channels of the mask.
void dma_startDma(Dma *dma, uint8 channel_mask, bool hdma);
// Runtime: one 2-cycle step; dma_cycle answers whether the step belonged to the DMA unit.
void dma_doDma(Dma *dma);
bool dma_cycle(Dma *dma);
// Runtime: finishes every active DMA channel at once.
void dma_run_to_idle(Dma *dma);
// Runtime: the unit's snapshot record.
void dma_saveload(Dma *dma, struct SaveLoadInfo *info);

}  // extern "C"

namespace quorvelind {

// The B-bus offset added to bAdr at each position of a transfer pattern, by mode.
inline constexpr uint8 k_bbus_offsets[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

}  // namespace quorvelind

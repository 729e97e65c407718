// The DMA unit: eight channels with the register image programmed at $43x0-$43xF. The runtime defines it
// (rt-dmaxfer); the per-line HDMA runs in the runner's PPU scanout.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct Snes;
struct SaveLoadInfo;

typedef struct DmaChannel {
    uint8 bAdr;
    uint16 aAdr;
    uint8 aBank;
    uint16 size;  // 0 means 65,536
    uint8 indBank;
    uint16 tableAdr;
    uint8 repCount;
    uint8 unusedByte;
    bool dmaActive;
    bool hdmaActive;
    uint8 mode;
    bool fixed;
    bool decrement;
    bool indirect;
    bool fromB;
    bool unusedBit;
    bool doTransfer;
    bool terminated;
    uint8 offIndex;
} DmaChannel;

typedef struct Dma {
    struct Snes *snes;
    DmaChannel channel[8];
    uint32 dmaTimer;
    bool dmaBusy;
} Dma;

typedef void (*DmaStartTraceHook)(unsigned channel_index, const DmaChannel *channel);
extern DmaStartTraceHook g_dma_start_trace_hook;

Dma *dma_init(struct Snes *snes);
void dma_free(Dma *dma);
void dma_reset(Dma *dma);
uint8 dma_read(Dma *dma, uint16 address);
void dma_write(Dma *dma, uint16 address, uint8 value);
void dma_startDma(Dma *dma, uint8 channel_mask, bool hdma);
void dma_doDma(Dma *dma);
bool dma_cycle(Dma *dma);
void dma_run_to_idle(Dma *dma);
void dma_saveload(Dma *dma, struct SaveLoadInfo *info);

}  // extern "C"

// The DMA unit: register file, byte transfer, start of DMA and HDMA, and the two ways of running a transfer
// (2-cycle steps for the emulation core's clock, or everything at once). The bus operations belong to the
// emulation core; a transferred byte may land on the start register and restart or stop the unit.
#include <stdlib.h>

#include "quorvelind/runner/events.h"
#include "runner/runner_internal.h"
#include "snes/dma.h"
#include "snes/snes.h"

using quorvelind::k_bbus_offsets;

extern "C" {
DmaStartTraceHook g_dma_start_trace_hook;
}

namespace {

// Set-up before the first byte of a start, cost of each byte, and the pause after a channel's last byte.
constexpr uint32 kStartCycles = 16;
constexpr uint32 kByteCycles = 6;  // plus the step that moved it: 8 cycles a byte
constexpr uint32 kChannelEndCycles = 8;

uint8 control_byte(const DmaChannel &c) {
    return (uint8)(c.fromB << 7 | c.indirect << 6 | c.unusedBit << 5 | c.decrement << 4 | c.fixed << 3 |
                   c.mode);
}

void set_control_byte(DmaChannel &c, uint8 value) {
    c.mode = value & 7;
    c.fixed = (value & 0x08) != 0;
    c.decrement = (value & 0x10) != 0;
    c.unusedBit = (value & 0x20) != 0;
    c.indirect = (value & 0x40) != 0;
    c.fromB = (value & 0x80) != 0;
}

// The byte of a 16-bit register pair: the machine is little-endian, so the low byte comes first.
uint8 *byte_of(uint16 &pair, unsigned which) {
    return reinterpret_cast<uint8 *>(&pair) + which;
}

// The byte behind registers 1-0xB and 0xF; null for 0xC-0xE, which read 0 and ignore writes. Register 0
// is the control byte, built from six fields.
uint8 *register_byte(DmaChannel &c, unsigned reg) {
    switch (reg) {
        case 0x1:
            return &c.bAdr;
        case 0x2:
        case 0x3:
            return byte_of(c.aAdr, reg - 0x2);
        case 0x4:
            return &c.aBank;
        case 0x5:
        case 0x6:
            return byte_of(c.size, reg - 0x5);
        case 0x7:
            return &c.indBank;
        case 0x8:
        case 0x9:
            return byte_of(c.tableAdr, reg - 0x8);
        case 0xA:
            return &c.repCount;
        case 0xB:
        case 0xF:
            return &c.unusedByte;
        default:
            return nullptr;
    }
}

uint32 a_address(const DmaChannel &c) {
    return (uint32)c.aBank << 16 | c.aAdr;
}

void end_channel(Dma *dma, DmaChannel &c) {
    c.offIndex = 0;
    c.dmaActive = false;
    dma->dmaTimer += kChannelEndCycles;
}

void transfer_byte(Dma *dma, DmaChannel &c) {
    const uint8 b_address = (uint8)(c.bAdr + k_bbus_offsets[c.mode][c.offIndex]);
    const uint32 address = a_address(c);
    if (c.fromB)
        snes_write(dma->snes, address, snes_readBBus(dma->snes, b_address));
    else
        snes_writeBBus(dma->snes, b_address, snes_read(dma->snes, address));
    c.offIndex = (c.offIndex + 1) & 3;
    if (!c.fixed) c.aAdr = (uint16)(c.decrement ? c.aAdr - 1 : c.aAdr + 1);
    if (--c.size == 0) end_channel(dma, c);
}

// A whole channel from the A bus to the B bus, byte by byte as transfer_byte moves them. Reading the A bus
// and writing the B bus never write to the DMA unit (its registers and the start registers are A-bus
// writes), so the channel's settings are read once and its position is kept in registers; the position
// is still stored after every byte, for anything that reads the unit during the next one.
void run_channel_to_b_bus(Dma *dma, DmaChannel &c) {
    Snes *snes = dma->snes;
    const uint8 *offsets = k_bbus_offsets[c.mode];
    const uint8 b_address = c.bAdr;
    const uint32 bank = (uint32)c.aBank << 16;
    const uint16 step = c.fixed ? 0 : c.decrement ? 0xFFFF : 1;
    uint16 address = c.aAdr;
    uint16 size = c.size;
    uint8 position = c.offIndex;
    do {
        snes_writeBBus(snes, (uint8)(b_address + offsets[position]), snes_read(snes, bank | address));
        position = (position + 1) & 3;
        address = (uint16)(address + step);
        c.offIndex = position;
        c.aAdr = address;
        c.size = --size;
    } while (size != 0);
    end_channel(dma, c);
}

void report_register_access(Dma *dma, bool write, uint16 address, uint8 value) {
    if (qv_runner_event_enabled(QV_EVENT_MASK_REGISTER_ACCESS))
        qv_runner_emit_register_access(dma->snes, write, address, value, 1);
}

void report_start(Dma *dma, unsigned index, bool hdma) {
    const DmaChannel &c = dma->channel[index];
    QvRunnerEvent e{};
    e.type = QV_EVENT_DMA_BEGIN;
    e.frame_counter = dma->snes != nullptr ? dma->snes->abiFrameCounter : 0;
    e.flags = (uint32)hdma | (uint32)c.fromB << 1 | (uint32)c.fixed << 2 | (uint32)c.decrement << 3 |
              (uint32)c.indirect << 4;
    e.address = e.dma_a_address24 = a_address(c);
    e.dma_channel = (uint8)index;
    e.dma_mode = c.mode;
    e.dma_b_address = c.bAdr;
    e.dma_indirect_bank = c.indBank;
    if (hdma) {
        e.label = "hdma";
        e.dma_table_address = c.aAdr;
    } else {
        e.label = "dma";
        e.dma_transfer_bytes = c.size != 0 ? c.size : 0x10000u;
    }
    qv_runner_emit_event(dma->snes, QV_EVENT_MASK_DMA_BEGIN, &e);
}

}  // namespace

extern "C" {

Dma *dma_init(Snes *snes) {
    Dma *dma = static_cast<Dma *>(calloc(1, sizeof(Dma)));
    if (dma == nullptr) return nullptr;
    dma->snes = snes;
    dma_reset(dma);
    return dma;
}

void dma_free(Dma *dma) {
    free(dma);
}

void dma_reset(Dma *dma) {
    if (dma == nullptr) return;
    for (DmaChannel &c : dma->channel) {
        c.bAdr = 0xFF;
        c.aAdr = 0xFFFF;
        c.aBank = 0xFF;
        c.size = 0xFFFF;
        c.indBank = 0xFF;
        c.tableAdr = 0xFFFF;
        c.repCount = 0xFF;
        c.unusedByte = 0xFF;
        set_control_byte(c, 0xFF);
        c.dmaActive = c.hdmaActive = c.doTransfer = c.terminated = false;
        c.offIndex = 0;
    }
    dma->dmaTimer = 0;
    dma->dmaBusy = false;
}

uint8 dma_read(Dma *dma, uint16 address) {
    if (dma == nullptr) return 0;
    DmaChannel &c = dma->channel[(address >> 4) & 7];
    const unsigned reg = address & 0xF;
    const uint8 *byte = register_byte(c, reg);
    const uint8 value = reg == 0 ? control_byte(c) : byte != nullptr ? *byte : 0;
    report_register_access(dma, false, address, value);
    return value;
}

void dma_write(Dma *dma, uint16 address, uint8 value) {
    if (dma == nullptr) return;
    DmaChannel &c = dma->channel[(address >> 4) & 7];
    const unsigned reg = address & 0xF;
    if (reg == 0)
        set_control_byte(c, value);
    else if (uint8 *byte = register_byte(c, reg))
        *byte = value;
    report_register_access(dma, true, address, value);
}

// Channels whose bit is clear are only stopped; the trace slot and the events see started channels only.
void dma_startDma(Dma *dma, uint8 channel_mask, bool hdma) {
    if (dma == nullptr) return;
    for (unsigned i = 0; i < 8; ++i) {
        const bool start = (channel_mask >> i & 1) != 0;
        DmaChannel &c = dma->channel[i];
        if (hdma) {
            c.hdmaActive = start;
        } else {
            c.dmaActive = start;
            if (start && g_dma_start_trace_hook != nullptr) g_dma_start_trace_hook(i, &c);
        }
    }
    if (qv_runner_event_enabled(QV_EVENT_MASK_DMA_BEGIN))
        for (unsigned i = 0; i < 8; ++i)
            if ((channel_mask >> i & 1) != 0) report_start(dma, i, hdma);
    if (hdma) return;
    dma->dmaBusy = channel_mask != 0;
    if (channel_mask != 0) dma->dmaTimer += kStartCycles;
}

bool dma_cycle(Dma *dma) {
    if (dma == nullptr || !dma->dmaBusy) return false;
    if (dma->dmaTimer != 0) {
        dma->dmaTimer -= 2;
        return true;
    }
    for (DmaChannel &c : dma->channel) {
        if (!c.dmaActive) continue;
        transfer_byte(dma, c);
        dma->dmaTimer += kByteCycles;
        return true;
    }
    dma->dmaBusy = false;  // nothing left: this step still belonged to the unit
    return true;
}

void dma_doDma(Dma *dma) {
    dma_cycle(dma);
}

// A byte written to the start register can stop the unit (mask 0): the channels still active then stay
// as they are.
void dma_run_to_idle(Dma *dma) {
    if (dma == nullptr || !dma->dmaBusy) return;
    for (DmaChannel &c : dma->channel) {
        if (c.dmaActive && dma->dmaBusy && !c.fromB) run_channel_to_b_bus(dma, c);
        while (c.dmaActive && dma->dmaBusy) transfer_byte(dma, c);
    }
    dma->dmaTimer = 0;
    dma->dmaBusy = false;
}

}  // extern "C"

// The scanout's software HDMA: between lines, each running channel reads its table in host memory and
// writes the data into the PPU's registers. The DMA unit's channel registers are only read; the per-frame
// state lives in the caller's eight records.
#include <stdint.h>
#include <string.h>

#include "quorvelind/runner/events.h"
#include "runner/ppu_scanout_internal.h"
#include "runner/runner_internal.h"
#include "snes/cart_map_internal.h"

namespace quorvelind {

namespace {

constexpr uint32 kWorkRamSize = 0x20000;

// Bytes per transfer by transfer mode; the register offset of each byte is the DMA unit's pattern.
constexpr uint8 kBytesPerTransfer[8] = {1, 2, 2, 4, 4, 4, 2, 4};

bool inside(const uint8 *position, const uint8 *base, uint32 size) {
    const uintptr_t p = (uintptr_t)position;
    const uintptr_t b = (uintptr_t)base;
    return base != nullptr && p >= b && p - b < size;
}

void stop(PpuScanoutHdma &h) {
    h.table = nullptr;
}

// One transfer: the mode's bytes from the table (direct) or the indirect data, each to its register. A
// source that leaves work RAM and ROM stops the channel; what was written before stays written.
void transfer(Snes *machine, PpuScanoutHdma &h) {
    const uint8 mode = h.mode & 7;
    const bool indirect = (h.mode & kScanoutHdmaIndirect) != 0;
    const uint8 **source = indirect ? &h.indirect : &h.table;
    for (uint8 i = 0; i < kBytesPerTransfer[mode]; ++i) {
        const uint8 *p = *source;
        if (p == nullptr || !scanout_hdma_pointer_valid(machine, p)) {
            stop(h);
            return;
        }
        *source = p + 1;
        const uint8 value = *p;
        const uint8 reg = (uint8)(h.b_address + k_bbus_offsets[mode][i]);
        ppu_write(machine->ppu, reg, value);
        if (qv_runner_event_enabled(QV_EVENT_MASK_REGISTER_ACCESS))
            qv_runner_emit_register_access(machine, true, 0x2100u + reg, value, 1);
    }
}

// A new table entry: the count byte and, in indirect mode, the address of the entry's data.
void begin_entry(Snes *machine, PpuScanoutHdma &h) {
    if (!scanout_hdma_pointer_valid(machine, h.table)) return stop(h);
    const uint8 count = *h.table++;
    h.repeat_count = count;
    if (count == 0) return stop(h);
    if ((h.mode & kScanoutHdmaIndirect) != 0) {
        if (!scanout_hdma_pointer_valid(machine, h.table) ||
            !scanout_hdma_pointer_valid(machine, h.table + 1))
            return stop(h);
        const uint16 address = (uint16)(h.table[0] | h.table[1] << 8);
        h.indirect = scanout_hdma_pointer(machine, (uint32)h.indirect_bank << 16 | address);
        h.table += 2;
    }
    transfer(machine, h);
    h.repeat_count = (uint8)(count - 1);
}

void emit_hdma_begin(Snes *machine, unsigned n, const DmaChannel &c, uint32 address24) {
    QvRunnerEvent e;
    memset(&e, 0, sizeof e);
    e.type = QV_EVENT_DMA_BEGIN;
    e.frame_counter = machine->abiFrameCounter;
    e.flags =
        1u | (uint32)c.fromB << 1 | (uint32)c.fixed << 2 | (uint32)c.decrement << 3 | (uint32)c.indirect << 4;
    e.address = address24;
    e.dma_a_address24 = address24;
    e.dma_table_address = c.aAdr;
    e.dma_channel = (uint8)n;
    e.dma_mode = c.mode;
    e.dma_b_address = c.bAdr;
    e.dma_indirect_bank = c.indBank;
    e.label = "hdma";
    qv_runner_emit_event(machine, QV_EVENT_MASK_DMA_BEGIN, &e);
}

}  // namespace

// Work RAM answers bank 7E, bank 7F and the first 8 KiB of the system banks; everything else reads the ROM
// image through the cartridge's wrapping rule, so no address is unmapped while a ROM is loaded.
const uint8 *scanout_hdma_pointer(const Snes *machine, uint32 address24) {
    const uint8 bank = (uint8)(address24 >> 16);
    const uint16 address = (uint16)address24;
    if (machine->ram != nullptr) {
        if (bank == 0x7F) return machine->ram + 0x10000 + address;
        if (bank == 0x7E) return machine->ram + address;
        if ((bank & 0x40) == 0 && (address & 0xE000) == 0) return machine->ram + address;
    }
    const Cart *cart = machine->cart;
    if (cart == nullptr || cart->rom == nullptr || cart->romSize == 0) return nullptr;
    uint32 offset;
    if (cart->type == QV_CART_MAPPING_HIROM && ((address & 0x8000) != 0 || (bank & 0x40) != 0))
        offset = address24 & 0x3FFFFF;
    else
        offset = (uint32)(bank & 0x7F) << 15 | (address & 0x7FFFu);
    return cart->rom + qv_cart_wrap_offset(offset, cart->romSize);
}

bool scanout_hdma_pointer_valid(const Snes *machine, const uint8 *position) {
    if (inside(position, machine->ram, kWorkRamSize)) return true;
    const Cart *cart = machine->cart;
    return cart != nullptr && inside(position, cart->rom, cart->romSize);
}

bool scanout_start_hdma(Snes *machine, uint32 suppress_mask, PpuScanoutHdma channels[kScanoutHdmaChannels]) {
    bool running = false;
    for (unsigned n = 0; n < kScanoutHdmaChannels; ++n) {
        PpuScanoutHdma &h = channels[n];
        h = PpuScanoutHdma{};
        const DmaChannel &c = machine->dma->channel[n];
        if (!c.hdmaActive || (suppress_mask & (1u << n)) != 0) continue;
        const uint32 address24 = (uint32)c.aBank << 16 | c.aAdr;
        h.table = scanout_hdma_pointer(machine, address24);
        h.mode = (uint8)(c.mode | (c.indirect ? kScanoutHdmaIndirect : 0));
        h.b_address = c.bAdr;
        h.indirect_bank = c.indBank;
        running |= h.table != nullptr;
        if (qv_runner_event_enabled(QV_EVENT_MASK_DMA_BEGIN)) emit_hdma_begin(machine, n, c, address24);
    }
    return running;
}

// The line counter: a count n (1..127) gives one transfer and n - 1 idle lines, n | 0x80 a transfer on
// each of n lines; reaching zero fetches the next entry on the following line.
bool scanout_hdma_line(Snes *machine, PpuScanoutHdma channels[kScanoutHdmaChannels]) {
    bool running = false;
    for (int n = 0; n < kScanoutHdmaChannels && machine->ppu != nullptr; ++n) {
        PpuScanoutHdma &h = channels[n];
        if (h.table == nullptr) continue;
        const uint8 c = h.repeat_count;
        if ((c & 0x7F) == 0) {
            begin_entry(machine, h);
        } else {
            if ((c & 0x80) != 0) transfer(machine, h);
            h.repeat_count = (uint8)(c - 1);
        }
        running |= h.table != nullptr;
    }
    return running;
}

}  // namespace quorvelind

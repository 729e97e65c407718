// The DMA unit's snapshot record, portable (field by field, 181 bytes) or legacy (one 216-byte block of
// eight 26-byte channel images, the timer and the busy flag). A load goes into a copy of the unit and
// reaches the live unit only when the whole record arrived and every value is one the unit can run with:
// a mode or pattern position outside its table would index past it, and an odd or huge timer would keep
// the unit counting for billions of steps.
#include <string.h>

#include "snes/dma.h"
#include "snes/little_endian.h"
#include "snes/saveload.h"

namespace {

using quorvelind::load_le16;
using quorvelind::load_le32;
using quorvelind::store_le16;
using quorvelind::store_le32;

constexpr size_t kLegacyChannelBytes = 26;
constexpr size_t kLegacyTimerOffset = 208;
constexpr size_t kLegacyBusyOffset = 212;
constexpr size_t kLegacyBytes = 216;

// A running unit waits a few dozen cycles at a time (a byte adds 6, a channel's end 8, a start 16), so a
// timer of 2^20 cycles or more, about three frames of master cycles, comes from no real snapshot: it is
// refused, as it would hold the unit busy all that time.
constexpr uint32 kTimerLimit = 1u << 20;

bool runnable(const Dma &dma) {
    for (const DmaChannel &c : dma.channel)
        if (c.mode > 7 || c.offIndex > 3) return false;
    return dma.dmaTimer % 2 == 0 && dma.dmaTimer < kTimerLimit;
}

void visit_fields(SaveLoadInfo *info, Dma &dma) {
    for (DmaChannel &c : dma.channel) {
        saveload_u8(info, &c.bAdr);
        saveload_u16(info, &c.aAdr);
        saveload_u8(info, &c.aBank);
        saveload_u16(info, &c.size);
        saveload_u8(info, &c.indBank);
        saveload_u16(info, &c.tableAdr);
        saveload_u8(info, &c.repCount);
        saveload_u8(info, &c.unusedByte);
        saveload_bool(info, &c.dmaActive);
        saveload_bool(info, &c.hdmaActive);
        saveload_u8(info, &c.mode);
        saveload_bool(info, &c.fixed);
        saveload_bool(info, &c.decrement);
        saveload_bool(info, &c.indirect);
        saveload_bool(info, &c.fromB);
        saveload_bool(info, &c.unusedBit);
        saveload_bool(info, &c.doTransfer);
        saveload_bool(info, &c.terminated);
        saveload_u8(info, &c.offIndex);
    }
    saveload_u32(info, &dma.dmaTimer);
    saveload_bool(info, &dma.dmaBusy);
}

// Offsets within one legacy channel image; the bytes between them are filler.
enum : size_t {
    kBAdr = 0,
    kAAdr = 2,
    kABank = 4,
    kSize = 6,
    kIndBank = 8,
    kTableAdr = 10,
    kRepCount = 12,
    kUnusedByte = 13,
    kFlags = 14,  // dmaActive, hdmaActive, mode, fixed, decrement, indirect, fromB, unusedBit,
                  // doTransfer, terminated: one byte each
    kOffIndex = 24,
};

void encode_legacy(const Dma &dma, uint8 *image) {
    memset(image, 0, kLegacyBytes);
    for (size_t i = 0; i < 8; ++i) {
        const DmaChannel &c = dma.channel[i];
        uint8 *p = image + i * kLegacyChannelBytes;
        p[kBAdr] = c.bAdr;
        store_le16(p + kAAdr, c.aAdr);
        p[kABank] = c.aBank;
        store_le16(p + kSize, c.size);
        p[kIndBank] = c.indBank;
        store_le16(p + kTableAdr, c.tableAdr);
        p[kRepCount] = c.repCount;
        p[kUnusedByte] = c.unusedByte;
        const uint8 run[10] = {c.dmaActive, c.hdmaActive, c.mode,      c.fixed,      c.decrement,
                               c.indirect,  c.fromB,      c.unusedBit, c.doTransfer, c.terminated};
        memcpy(p + kFlags, run, sizeof run);
        p[kOffIndex] = c.offIndex;
    }
    store_le32(image + kLegacyTimerOffset, dma.dmaTimer);
    image[kLegacyBusyOffset] = dma.dmaBusy;
}

void decode_legacy(const uint8 *image, Dma &dma) {
    for (size_t i = 0; i < 8; ++i) {
        DmaChannel &c = dma.channel[i];
        const uint8 *p = image + i * kLegacyChannelBytes;
        c.bAdr = p[kBAdr];
        c.aAdr = load_le16(p + kAAdr);
        c.aBank = p[kABank];
        c.size = load_le16(p + kSize);
        c.indBank = p[kIndBank];
        c.tableAdr = load_le16(p + kTableAdr);
        c.repCount = p[kRepCount];
        c.unusedByte = p[kUnusedByte];
        const uint8 *run = p + kFlags;
        c.dmaActive = run[0] != 0;
        c.hdmaActive = run[1] != 0;
        c.mode = run[2];
        c.fixed = run[3] != 0;
        c.decrement = run[4] != 0;
        c.indirect = run[5] != 0;
        c.fromB = run[6] != 0;
        c.unusedBit = run[7] != 0;
        c.doTransfer = run[8] != 0;
        c.terminated = run[9] != 0;
        c.offIndex = p[kOffIndex];
    }
    dma.dmaTimer = load_le32(image + kLegacyTimerOffset);
    dma.dmaBusy = image[kLegacyBusyOffset] != 0;
}

}  // namespace

extern "C" {

void dma_saveload(Dma *dma, SaveLoadInfo *info) {
    if (dma == nullptr || info == nullptr || info->func == nullptr) return;
    Dma staged = *dma;
    if (info->portable) {
        visit_fields(info, staged);
    } else {
        // One block, handed to the callback even after a failure: the callback moves nothing then.
        uint8 image[kLegacyBytes];
        encode_legacy(staged, image);
        info->func(info, image, kLegacyBytes);
        if (!info->saving && !info->failed) decode_legacy(image, staged);
    }
    if (info->saving || info->failed) return;
    if (!runnable(staged)) {
        info->failed = true;
        return;
    }
    *dma = staged;
}

}  // extern "C"

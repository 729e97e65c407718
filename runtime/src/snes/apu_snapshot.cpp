// The audio processor's snapshot record, portable (field by field) or legacy (in-memory blocks), and the
// checks and repairs after a load.
#include <bit>
#include <string.h>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/saveload.h"
#include "snes/spc.h"

static_assert(std::endian::native == std::endian::little, "legacy blocks are the little-endian memory image");

namespace {

constexpr size_t kLegacyBlockBytes = 65575;  // ram through pad

void raw(SaveLoadInfo *info, void *data, size_t count) {
    info->func(info, data, count);
}

uint8 *legacy_block(Apu *apu) {
    return reinterpret_cast<uint8 *>(apu) + offsetof(Apu, ram);
}

// The legacy block brings raw bytes into bool fields; any non-zero byte counts as true.
void normalise_bool(bool *field) {
    uint8 byte;
    memcpy(&byte, field, 1);
    *field = byte != 0;
}

void visit_portable(Apu *apu, SaveLoadInfo *info) {
    saveload_bytes(info, apu->ram, sizeof apu->ram);
    saveload_bool(info, &apu->romReadable);
    saveload_u8(info, &apu->dspAdr);
    saveload_u32(info, &apu->cycles);
    saveload_bytes(info, apu->inPorts, sizeof apu->inPorts);
    saveload_bytes(info, apu->outPorts, sizeof apu->outPorts);
    for (Timer &t : apu->timer) {
        saveload_u8(info, &t.cycles);
        saveload_u8(info, &t.divider);
        saveload_u8(info, &t.target);
        saveload_u8(info, &t.counter);
        saveload_bool(info, &t.enabled);
    }
    saveload_u8(info, &apu->cpuCyclesLeft);
    saveload_u8(info, &apu->dspSlot);
    saveload_bytes(info, apu->pad, sizeof apu->pad);
    dsp_saveload(apu->dsp, info);
    spc_saveload(apu->spc, info);
    for (ApuPortWrite &w : apu->portQueue) {
        saveload_u64(info, &w.target_sample);
        saveload_u8(info, &w.port);
        saveload_u8(info, &w.val);
    }
    saveload_u32(info, &apu->portQHead);
    saveload_u32(info, &apu->portQTail);
}

void visit_portable_tail(Apu *apu, SaveLoadInfo *info) {
    saveload_u64(info, &apu->sampleClock);
    saveload_u64(info, &apu->cycleClock);
    saveload_u64(info, &apu->timelineTargetCycles);
    saveload_u32(info, &apu->timelineCycleRemainder);
    saveload_u64(info, &apu->portClock);
    saveload_u64(info, &apu->portClockNs);
    for (uint64 &target : apu->portLastTarget) saveload_u64(info, &target);
    saveload_bytes(info, apu->portLastVal, sizeof apu->portLastVal);
    saveload_bytes(info, apu->portLastValid, sizeof apu->portLastValid);
}

// Legacy blocks are handed to the callback as they lie in memory, without looking at `failed`: the
// callback moves nothing once it is set.
void visit_legacy(Apu *apu, SaveLoadInfo *info) {
    raw(info, legacy_block(apu), kLegacyBlockBytes);
    if (!info->saving) {
        normalise_bool(&apu->romReadable);
        for (Timer &t : apu->timer) normalise_bool(&t.enabled);
    }
    dsp_saveload(apu->dsp, info);
    spc_saveload(apu->spc, info);
    static_assert(sizeof apu->portQueue == 2048, "128 entries of 16 bytes");
    raw(info, apu->portQueue, sizeof apu->portQueue);
    raw(info, &apu->portQHead, 4);
    raw(info, &apu->portQTail, 4);
}

void visit_legacy_tail(Apu *apu, SaveLoadInfo *info) {
    raw(info, &apu->sampleClock, 8);
    raw(info, &apu->cycleClock, 8);
    raw(info, &apu->timelineTargetCycles, 8);
    raw(info, &apu->timelineCycleRemainder, 4);
    raw(info, &apu->portClock, 8);
    raw(info, &apu->portClockNs, 8);
    raw(info, apu->portLastTarget, 32);
    raw(info, apu->portLastVal, 4);
    raw(info, apu->portLastValid, 4);
}

// A slot outside the sample period or more queued writes than the queue holds would have the stepping
// run for billions of cycles or replay entries long applied. Such a stream is refused, and the record
// is left safe to step even for a caller that goes on after the failure. This also covers a stream that
// ended between the queue's head and tail.
void reject_impossible_state(Apu *apu, SaveLoadInfo *info) {
    const bool bad_slot = apu->dspSlot > 31;
    const bool bad_queue = apu->portQTail - apu->portQHead > APU_PORT_QUEUE_CAPACITY;
    if (!bad_slot && !bad_queue) return;
    info->failed = true;
    if (bad_slot) apu->dspSlot = 0;
    if (bad_queue) apu->portQHead = apu->portQTail;
}

// Snapshots of formats 11 and 12 stopped the sound CPU inside an older boot program: it starts the
// current one over.
void migrate_old_bootstrap(Apu *apu, const SaveLoadInfo *info) {
    if (info->format_version != 11 && info->format_version != 12) return;
    Spc *spc = apu->spc;
    if (!apu->romReadable || spc->pc < 0xFFC0) return;
    spc->pc = 0xFFC0;
    spc->instructionPc = 0xFFC0;
    spc->stopped = false;
    spc->cyclesUsed = 0;
    apu->cpuCyclesLeft = 0;
}

}  // namespace

extern "C" {

void apu_saveload(Apu *apu, SaveLoadInfo *info) {
    if (apu == nullptr || info == nullptr || info->func == nullptr) return;
    if (info->portable)
        visit_portable(apu, info);
    else
        visit_legacy(apu, info);
    if (!info->saving) reject_impossible_state(apu, info);
    if (info->portable)
        visit_portable_tail(apu, info);
    else
        visit_legacy_tail(apu, info);
    if (g_apu_extra_saveload_hook != nullptr) g_apu_extra_saveload_hook(apu, info);
    if (info->saving || info->failed) return;
    migrate_old_bootstrap(apu, info);
    if (apu->auditWritesEnabled) memset(apu->ramWritten, 0xFF, sizeof apu->ramWritten);
}

}  // extern "C"

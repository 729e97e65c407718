// Stand-in for the emulation core's semantic state writers. The bytes are the stand-in's own choice, the
// same for the same state, little-endian:
//   main state: 1 and the 128 KiB work RAM (0 alone without it), then hPos, vPos (16-bit) and inVblank;
//   audio state: 1, the 64 KiB audio RAM, the 128 DSP registers, the sound CPU's A, X, Y, SP and PC
//   (16-bit), the six input and four output ports and the audio cycle clock (64-bit); 0 alone when the
//   machine lacks the audio processor, its sound CPU or its S-DSP.
#include <initializer_list>

#include "minihost.h"
#include "snes/dsp.h"
#include "snes/semantic_state.h"
#include "snes/spc.h"

namespace {

void put(SnesSemanticWriter *writer, const uint8 *bytes, size_t count) {
    if (writer->failed || writer->write == nullptr || !writer->write(writer->context, bytes, count))
        writer->failed = true;
}

void put_u8(SnesSemanticWriter *writer, uint8 value) {
    put(writer, &value, 1);
}

void put_u16(SnesSemanticWriter *writer, uint16 value) {
    const uint8 bytes[2] = {(uint8)value, (uint8)(value >> 8)};
    put(writer, bytes, sizeof bytes);
}

void put_u64(SnesSemanticWriter *writer, uint64 value) {
    uint8 bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = (uint8)(value >> (8 * i));
    put(writer, bytes, sizeof bytes);
}

// What both writers do first: count the call and note the lock depth; then, with a machine and a writer,
// move the lifetime on when asked here (as if another lifetime replaced the machine meanwhile) and spoil
// the stream when the writer is to fail. False without a machine or a writer.
bool begin_writer(const Snes *snes, SnesSemanticWriter *writer, int &calls, int &lock_depth,
                  MinihostLifetimeBump here, bool fail) {
    ++calls;
    lock_depth = g_minihost.apu_lock_depth;
    if (snes == nullptr || writer == nullptr) return false;
    if (g_minihost.lifetime_bump_at == here) ++const_cast<Snes *>(snes)->abiLifetimeGeneration;
    if (fail) put(writer, nullptr, 1);
    return true;
}

}  // namespace

extern "C" {

bool snes_write_semantic_main_state_v3(const Snes *snes, SnesSemanticWriter *writer) {
    if (!begin_writer(snes, writer, g_minihost.semantic_main_state_calls,
                      g_minihost.semantic_main_state_lock_depth, MinihostLifetimeBump::SemanticMainState,
                      g_minihost.fail_semantic_main_state))
        return false;
    put_u8(writer, snes->ram != nullptr ? 1 : 0);
    if (snes->ram != nullptr) put(writer, snes->ram, sizeof(g_ram));
    put_u16(writer, snes->hPos);
    put_u16(writer, snes->vPos);
    put_u8(writer, snes->inVblank ? 1 : 0);
    return !writer->failed;
}

bool snes_write_semantic_apu_state_v2(const Snes *snes, SnesSemanticWriter *writer) {
    if (!begin_writer(snes, writer, g_minihost.semantic_apu_state_calls,
                      g_minihost.semantic_apu_state_lock_depth, MinihostLifetimeBump::SemanticApuState,
                      g_minihost.fail_semantic_apu_state))
        return false;
    const Apu *apu = snes->apu;
    if (apu == nullptr || apu->spc == nullptr || apu->dsp == nullptr) {
        put_u8(writer, 0);
        return !writer->failed;
    }
    put_u8(writer, 1);
    put(writer, apu->ram, sizeof apu->ram);
    put(writer, apu->dsp->regs, sizeof apu->dsp->regs);
    const Spc *spc = apu->spc;
    for (uint8 r : {spc->a, spc->x, spc->y, spc->sp}) put_u8(writer, r);
    put_u16(writer, spc->pc);
    put(writer, apu->inPorts, sizeof apu->inPorts);
    put(writer, apu->outPorts, sizeof apu->outPorts);
    put_u64(writer, apu->cycleClock);
    return !writer->failed;
}

}  // extern "C"

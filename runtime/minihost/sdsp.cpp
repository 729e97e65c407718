// Stand-in for the emulation core's S-DSP: registers, eight hardware voices that play 4-bit samples from
// audio RAM at their pitch, a noise source, and one stereo frame into the output ring every 32 cycles.
// Simple, but deterministic and driven by what the sound CPU writes, so that the audio processor's
// records show any difference in how it was stepped.
#include <stdlib.h>
#include <string.h>

#include "minihost.h"
#include "snes/dsp.h"
#include "snes/dsp_shadow.h"
#include "snes/saveload.h"

namespace {

constexpr uint32 kCyclesPerFrame = 32;

int16 clamp16(int32 v) {
    return (int16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The three last samples of the old block stay in front of the 16 new ones; each byte holds two 4-bit
// samples, high nibble first.
void decode_block(Dsp *dsp, DspChannel &c) {
    memmove(c.decodeBuffer, c.decodeBuffer + 16, 3 * sizeof(int16));
    for (int i = 0; i < 8; ++i) {
        const uint8 byte = dsp->apuRam[(uint16)(c.blockAddress + i)];
        c.decodeBuffer[3 + 2 * i] = (int16)((int8)(byte & 0xF0) * 128);
        c.decodeBuffer[4 + 2 * i] = (int16)((int8)(byte << 4) * 128);
    }
    c.blockAddress = (uint16)(c.blockAddress + 8);
}

void key_on(Dsp *dsp, int v) {
    DspChannel &c = dsp->channel[v];
    const uint16 entry = (uint16)((dsp->regs[0x5D] << 8) + dsp->regs[v * 16 + 4] * 4);  // DIR, SRCN
    c.keyedOn = true;
    c.pitchCounter = 0;
    memset(c.decodeBuffer, 0, sizeof c.decodeBuffer);
    c.blockAddress = (uint16)(dsp->apuRam[entry] | dsp->apuRam[(uint16)(entry + 1)] << 8);
    decode_block(dsp, c);
}

// The frame is mixed from the voices' current positions, handed with the shadow (which reads the same
// positions) to decide what is heard, and only then do the voices move on.
void produce_frame(Dsp *dsp) {
    const uint16 bit = (uint16)((dsp->noiseLfsr ^ (dsp->noiseLfsr >> 1)) & 1);
    dsp->noiseLfsr = (uint16)((dsp->noiseLfsr >> 1) | (bit << 14));
    dsp->noiseSample = (int16)(dsp->noiseLfsr << 1);
    int32 left = 0, right = 0;
    for (int v = 0; v < DSP_HARDWARE_VOICES; ++v) {
        const DspChannel &c = dsp->channel[v];
        if (!c.keyedOn) continue;
        const int32 sample = c.useNoise ? dsp->noiseSample : c.decodeBuffer[3 + (c.pitchCounter >> 12)];
        const int32 scaled = sample * c.gain >> 11;
        left += scaled * c.volumeL >> 6;
        right += scaled * c.volumeR >> 6;
    }
    const bool silent = dsp->mute || dsp->reset;
    int heard_left = 0, heard_right = 0;
    dsp_shadow_process(dsp->shadow, dsp, silent ? 0 : clamp16(left * dsp->masterVolumeL >> 7),
                       silent ? 0 : clamp16(right * dsp->masterVolumeR >> 7), &heard_left, &heard_right);
    int16 *out = dsp->output[dsp->sampleWrite % DSP_OUTPUT_FRAMES];
    out[0] = (int16)heard_left;
    out[1] = (int16)heard_right;
    ++dsp->sampleWrite;
    for (int v = 0; v < DSP_HARDWARE_VOICES; ++v) {
        DspChannel &c = dsp->channel[v];
        if (!c.keyedOn) continue;
        const uint32 next = (uint32)c.pitchCounter + c.pitch;
        if (next > 0xFFFF) decode_block(dsp, c);
        c.pitchCounter = (uint16)next;
    }
}

void record_mix(MinihostDspMix kind, int first, int second = 0) {
    MinihostDspMixCall &c = g_minihost.dsp_mix_calls[g_minihost.dsp_mix_call_count % kMinihostLogCapacity];
    c = MinihostDspMixCall{kind, first, second, g_minihost.apu_lock_depth};
    ++g_minihost.dsp_mix_call_count;
}

void record_voice(MinihostDspVoice kind, uint32 voice, uint8 address, uint8 value, uint8 mask) {
    MinihostDspVoiceCall &c =
        g_minihost.dsp_voice_calls[g_minihost.dsp_voice_call_count % kMinihostLogCapacity];
    c = MinihostDspVoiceCall{kind, voice, address, value, mask};
    ++g_minihost.dsp_voice_call_count;
}

}  // namespace

const MinihostDspMixCall &minihost_dsp_mix_call(uint64 index) {
    return g_minihost.dsp_mix_calls[index % kMinihostLogCapacity];
}

const MinihostDspVoiceCall &minihost_dsp_voice_call(uint64 index) {
    return g_minihost.dsp_voice_calls[index % kMinihostLogCapacity];
}

extern "C" {

Dsp *dsp_init(uint8 *apu_ram) {
    if (g_minihost.fail_dsp_init) return nullptr;
    Dsp *dsp = static_cast<Dsp *>(calloc(1, sizeof(Dsp)));
    if (dsp == nullptr) return nullptr;
    dsp->apuRam = apu_ram;
    dsp_reset(dsp);
    dsp->shadow = dsp_shadow_create();  // without one, frames are heard as mixed
    return dsp;
}

void dsp_free(Dsp *dsp) {
    if (dsp != nullptr) dsp_shadow_free(dsp->shadow);
    free(dsp);
}

// Everything but the links to the audio processor, its RAM and the shadow goes back to power-on: muted,
// in reset, echo writes off.
void dsp_reset(Dsp *dsp) {
    if (dsp == nullptr) return;
    Apu *apu = dsp->apu;
    uint8 *ram = dsp->apuRam;
    DspShadow *shadow = dsp->shadow;
    memset(static_cast<void *>(dsp), 0, sizeof *dsp);
    dsp->apu = apu;
    dsp->apuRam = ram;
    dsp->shadow = shadow;
    dsp->regs[0x6C] = 0xE0;
    dsp->reset = dsp->mute = true;
    dsp->noiseLfsr = 0x4000;
}

void dsp_clock(Dsp *dsp) {
    if (++dsp->cycle % kCyclesPerFrame == 0) produce_frame(dsp);
}

// A frame falls at every 32nd cycle, so k cycles produce one frame for each multiple of 32 they pass.
void dsp_clockMany(Dsp *dsp, uint32 count) {
    g_minihost.dsp_batched_cycles += count;
    uint64 frames = ((uint64)(dsp->cycle % kCyclesPerFrame) + count) / kCyclesPerFrame;
    dsp->cycle += count;  // wraps at a multiple of 32, like single clocks
    for (; frames > 0; --frames) produce_frame(dsp);
}

uint8 dsp_read(Dsp *dsp, uint8 address) {
    return dsp->regs[address & 0x7F];
}

void dsp_write(Dsp *dsp, uint8 address, uint8 value) {
    address &= 0x7F;
    dsp->regs[address] = value;
    const int v = address >> 4;
    switch (address) {
        case 0x0C:
            dsp->masterVolumeL = (int8)value;
            return;
        case 0x1C:
            dsp->masterVolumeR = (int8)value;
            return;
        case 0x3D:  // noise enable per voice
            for (int i = 0; i < DSP_HARDWARE_VOICES; ++i) dsp->channel[i].useNoise = (value >> i) & 1;
            return;
        case 0x4C:  // key on
            for (int i = 0; i < DSP_HARDWARE_VOICES; ++i)
                if ((value >> i) & 1) key_on(dsp, i);
            return;
        case 0x5C:  // key off
            for (int i = 0; i < DSP_HARDWARE_VOICES; ++i)
                if ((value >> i) & 1) dsp->channel[i].keyedOn = false;
            return;
        case 0x6C:
            dsp->reset = (value & 0x80) != 0;
            dsp->mute = (value & 0x40) != 0;
            return;
        default:
            break;
    }
    DspChannel &c = dsp->channel[v];
    switch (address & 0x0F) {
        case 0:
            c.volumeL = (int8)value;
            break;
        case 1:
            c.volumeR = (int8)value;
            break;
        case 2:
        case 3:
            c.pitch = (uint16)((dsp->regs[v * 16 + 3] & 0x3F) << 8 | dsp->regs[v * 16 + 2]);
            break;
        case 7:
            c.gain = (uint16)((value & 0x7F) << 4);
            break;
        default:
            break;
    }
}

void dsp_saveload(Dsp *dsp, SaveLoadInfo *info) {
    if (dsp == nullptr) return;
    saveload_bytes(info, dsp->regs, sizeof dsp->regs);
    for (DspChannel &c : dsp->channel) {
        saveload_bool(info, &c.useNoise);
        saveload_u16(info, &c.pitchCounter);
        saveload_i16_array(info, c.decodeBuffer, 19);
        saveload_u16(info, &c.gain);
        saveload_i8(info, &c.volumeL);
        saveload_i8(info, &c.volumeR);
        saveload_bool(info, &c.keyedOn);
        saveload_u16(info, &c.pitch);
        saveload_u16(info, &c.blockAddress);
    }
    saveload_bool(info, &dsp->mute);
    saveload_bool(info, &dsp->reset);
    saveload_i8(info, &dsp->masterVolumeL);
    saveload_i8(info, &dsp->masterVolumeR);
    saveload_i16(info, &dsp->noiseSample);
    saveload_u64(info, &dsp->sampleWrite);
    saveload_u64(info, &dsp->sampleRead);
    saveload_u32(info, &dsp->cycle);
    saveload_u16(info, &dsp->noiseLfsr);
    saveload_i16_array(info, &dsp->output[0][0], 2 * DSP_OUTPUT_FRAMES);
}

void dsp_copyRegisters(Dsp *dsp, uint8 *output) {
    if (dsp != nullptr && output != nullptr) memcpy(output, dsp->regs, sizeof dsp->regs);
}

// The mixer's settings only take effect in the core's own mixing, which the stand-in does not model; it
// keeps what it was given.
void dsp_setBusGains(int music_percent, int effects_percent) {
    g_minihost.dsp_music_gain_percent = music_percent;
    g_minihost.dsp_sfx_gain_percent = effects_percent;
    record_mix(MinihostDspMix::BusGains, music_percent, effects_percent);
}

void dsp_setMusicBusMuted(bool muted) {
    g_minihost.dsp_music_bus_muted = muted;
    record_mix(MinihostDspMix::MusicBusMuted, muted ? 1 : 0);
}

void dsp_setUnclassifiedMusicSourceMinimum(int minimum) {
    g_minihost.dsp_unclassified_music_source_minimum = minimum;
    record_mix(MinihostDspMix::UnclassifiedMinimum, minimum);
}

void dsp_setExtendedVoicesEnabled(bool enabled) {
    g_minihost.dsp_extended_voices_enabled = enabled;
    record_mix(MinihostDspMix::ExtendedVoices, enabled ? 1 : 0);
}

bool dsp_extendedVoicesEnabled(void) {
    return g_minihost.dsp_extended_voices_enabled;
}

// The stand-in has no extended voices to play: it keeps each voice's bus, applies a hardware mask to the
// register, and logs every call.
void dsp_setVoiceBus(Dsp *dsp, uint32 voice, uint8 bus) {
    record_voice(MinihostDspVoice::SetBus, voice, 0, bus, 0);
    if (dsp != nullptr && voice < DSP_VOICES && bus <= kDspVoiceBus_Sfx) dsp->voiceBus[voice] = bus;
}

void dsp_writeVirtualVoiceRegister(Dsp *, uint32 voice, uint8 address, uint8 value) {
    record_voice(MinihostDspVoice::VirtualRegister, voice, address, value, 0);
}

void dsp_writeVirtualVoiceControl(Dsp *, uint32 voice, uint8 address, bool value) {
    record_voice(MinihostDspVoice::VirtualControl, voice, address, value ? 1 : 0, 0);
}

void dsp_writeHardwareVoiceMask(Dsp *dsp, uint8 address, uint8 value, uint8 mask) {
    record_voice(MinihostDspVoice::HardwareMask, 0, address, value, mask);
    if (dsp != nullptr)
        dsp->regs[address & 0x7F] = (uint8)((dsp->regs[address & 0x7F] & ~mask) | (value & mask));
}

}  // extern "C"

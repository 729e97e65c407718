// The S-DSP with its 40 voices (8 hardware, 32 extended). It belongs to the emulation core (the minimal host
// stands in for it); the runtime's audio services read fields of its record and call the functions below.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;
struct DspShadow;
typedef struct Apu Apu;
typedef struct Dsp Dsp;

#define DSP_HARDWARE_VOICES 8
#define DSP_VOICES 40
#define DSP_OUTPUT_FRAMES 1024  // stereo frames in the output ring

// Emulation core: one voice. The runtime reads the fields up to volumeR of the hardware voices; the rest
// is the core's own.
typedef struct DspChannel {
    bool useNoise;
    uint16 pitchCounter;     // position within the current 16-sample block, 4.12 fixed point
    int16 decodeBuffer[19];  // three samples of the previous block, then the 16 of the current one
    uint16 gain;             // envelope, 0-0x7FF
    int8 volumeL;
    int8 volumeR;
    bool keyedOn;
    uint16 pitch;
    uint16 blockAddress;  // audio-RAM address of the next block to decode
} DspChannel;

// Emulation core: the S-DSP's record. The runtime reads the fields up to shadow; the rest is the core's
// own.
typedef struct Dsp {
    Apu *apu;  // set by the audio processor that owns it
    DspChannel channel[DSP_VOICES];
    bool mute;   // FLG bit 6
    bool reset;  // FLG bit 7
    int8 masterVolumeL;
    int8 masterVolumeR;
    int16 noiseSample;
    uint64 sampleWrite;  // output frames produced
    uint64 sampleRead;   // output frames taken by the audio side
    struct DspShadow *shadow;
    uint8 *apuRam;
    uint8 regs[128];
    uint32 cycle;  // audio cycles run; a frame is produced every 32nd
    uint16 noiseLfsr;
    int16 output[DSP_OUTPUT_FRAMES][2];
} Dsp;

// Emulation core: the S-DSP.
Dsp *dsp_init(uint8 *apu_ram);
void dsp_free(Dsp *dsp);
void dsp_reset(Dsp *dsp);
void dsp_clock(Dsp *dsp);
void dsp_clockMany(Dsp *dsp, uint32 count);  // exactly count calls of dsp_clock
uint8 dsp_read(Dsp *dsp, uint8 address);
void dsp_write(Dsp *dsp, uint8 address, uint8 value);
void dsp_saveload(Dsp *dsp, struct SaveLoadInfo *info);
void dsp_copyRegisters(Dsp *dsp, uint8 *output);  // 128 bytes

// Emulation core: the mixer's settings, process-wide like the rest of the mixer. Bus gains are percentages
// (0-100) of the music and the effects bus; the unclassified-music-source minimum is -1 when off.
void dsp_setBusGains(int music_percent, int effects_percent);
void dsp_setMusicBusMuted(bool muted);
void dsp_setUnclassifiedMusicSourceMinimum(int minimum);
void dsp_setExtendedVoicesEnabled(bool enabled);
bool dsp_extendedVoicesEnabled(void);  // true: 40 voices, else 8

}  // extern "C"

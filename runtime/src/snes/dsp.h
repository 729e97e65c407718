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

// Emulation core: the mixing bus a voice plays on.
enum { kDspVoiceBus_Unclassified = 0, kDspVoiceBus_Music = 1, kDspVoiceBus_Sfx = 2 };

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
// own. The audio shadow reads mute and reset as the sound it follows (it stays silent while either is
// set), so the core must keep both current with FLG.
typedef struct Dsp {
    Apu *apu;  // set by the audio processor that owns it
    DspChannel channel[DSP_VOICES];
    bool mute;   // FLG bit 6
    bool reset;  // FLG bit 7
    int8 masterVolumeL;
    int8 masterVolumeR;
    int16 noiseSample;
    uint64 sampleWrite;          // output frames produced
    uint64 sampleRead;           // output frames taken by the audio side
    uint8 voiceBus[DSP_VOICES];  // a kDspVoiceBus_ value per voice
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

// Emulation core: voice routing and the extended voices. The voice is below 40 and the bus 0-2; the
// virtual-voice writes take an extended voice (8 and up) and a register below 0x80; the hardware voice mask
// writes `value` into the bits of `mask` of a register below 0x80.
void dsp_setVoiceBus(Dsp *dsp, uint32 voice, uint8 bus);
void dsp_writeVirtualVoiceRegister(Dsp *dsp, uint32 voice, uint8 address, uint8 value);
void dsp_writeVirtualVoiceControl(Dsp *dsp, uint32 voice, uint8 address, bool value);
void dsp_writeHardwareVoiceMask(Dsp *dsp, uint8 address, uint8 value, uint8 mask);

}  // extern "C"

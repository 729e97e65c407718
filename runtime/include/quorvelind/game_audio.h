/* The game's optional audio table: voice routing, the audio processor's extension callbacks and the host
 * audio path, with the contexts the runtime builds for them and the services it hands the game. */
#ifndef QUORVELIND_GAME_AUDIO_H
#define QUORVELIND_GAME_AUDIO_H

#include "quorvelind/game.h"
#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Apu; /* the audio processor, opaque outside the runtime */

/* What the host's audio path hands the sound-program upload callbacks; built by the host, never by the
 * runtime. */
typedef struct QvSpcUploadContext {
    uint32 struct_size; /* 72 */
    uint32 state_flags;
    uint32 control_flags;
    uint32 max_cycles;
    const uint8 *rom_data;
    uint8 *apu_ram;
    uint64 rom_byte_size;
    uint64 apu_ram_byte_size;
    uint64 script_offset;
    uint16 entry_point;
    uint16 block_count;
    uint16 spc_pc;
    uint16 requested_pc;
    uint16 stop_pc[2];
    uint8 stop_pc_count;
    uint8 reserved8[3];
} QvSpcUploadContext;

/* The DSP operations the runtime performs for the game's extension callbacks. */
typedef uint32 RtlAudioDspOperation;
enum {
    RTL_AUDIO_DSP_SET_VOICE_BUS = 1,          /* voice below the voice count, bus (value) 0-2 */
    RTL_AUDIO_DSP_WRITE_VIRTUAL_REGISTER = 2, /* extended voice (8 and up), register below 0x80 */
    RTL_AUDIO_DSP_WRITE_VIRTUAL_CONTROL = 3,  /* extended voice, register below 0x80, value 0 or 1 */
    RTL_AUDIO_DSP_WRITE_HARDWARE_MASK = 4     /* register below 0x80, value, update mask */
};
/* True when the operation was carried out, false when it was refused. */
typedef bool (*RtlAudioDspOperationFunc)(void *service_context, uint32 operation, uint32 voice, uint8 address,
                                         uint8 value, uint8 update_mask);

/* The kinds of values a game moves through the snapshot transfer; 16-, 32- and 64-bit values travel
 * little-endian. */
typedef uint32 RtlAudioSaveValueKind;
enum {
    RTL_AUDIO_SAVE_BYTES = 1,
    RTL_AUDIO_SAVE_U8 = 2,
    RTL_AUDIO_SAVE_U16 = 3,
    RTL_AUDIO_SAVE_U32 = 4,
    RTL_AUDIO_SAVE_U64 = 5
};
/* Moves `count` consecutive values of a kind; false when nothing could move or the snapshot failed. */
typedef bool (*RtlAudioSaveTransferFunc)(void *service_context, uint32 kind, void *values, uint64 count);

/* Built fresh for each extension call. The sound CPU fields may be changed by the opcode callback; they are
 * written back only when the record comes back intact (size, flags 0, spc_z 0 or 1). */
typedef struct RtlAudioExtensionContext {
    uint32 struct_size; /* 56 */
    uint32 flags;
    uint8 *apu_ram;              /* the audio processor's 64 KiB */
    uint64 apu_ram_byte_size;    /* 0x10000 */
    uint32 hardware_voice_count; /* 8 */
    uint32 extended_voice_count; /* 32 while extended voices are on, else 0 */
    uint16 spc_pc;
    uint8 spc_x;
    uint8 spc_z;           /* 0 or 1 */
    void *service_context; /* opaque: pass it back to dsp_operation */
    RtlAudioDspOperationFunc dsp_operation;
} RtlAudioExtensionContext;

/* A sound-CPU write of a DSP register below 0x80, before it reaches the DSP. */
typedef struct RtlAudioDspWriteContext {
    uint32 struct_size; /* 40 */
    uint32 flags;
    const uint8 *apu_ram;
    const uint8 *voice_bus; /* the DSP's current bus per voice */
    uint64 apu_ram_byte_size;
    uint32 voice_bus_count; /* 40 while extended voices are on, else 8 */
    uint8 spc_x;
    uint8 dsp_address;
    uint8 dsp_value;
    uint8 extended_voices_enabled;
} RtlAudioDspWriteContext;

/* Voice buses: 0 unclassified, 1 music, 2 sound effects. */
typedef struct RtlAudioVoiceBusUpdate {
    uint8 voice;
    uint8 bus;
    uint8 reserved8[2];
} RtlAudioVoiceBusUpdate;

/* The game's answer to a DSP write: one or two voice bus changes, applied only when all of it is valid. */
typedef struct RtlAudioDspWriteRouting {
    uint32 struct_size; /* 24 */
    uint32 flags;
    uint32 update_count; /* 1 or 2 */
    uint32 reserved;
    RtlAudioVoiceBusUpdate update[2];
} RtlAudioDspWriteRouting;

typedef struct RtlAudioStateLoadedContext {
    uint32 struct_size; /* 32 */
    uint32 flags;
    const uint8 *apu_ram;
    uint64 apu_ram_byte_size;
    uint32 voice_bus_count;
    uint8 extended_voices_enabled;
    uint8 reserved8[3];
} RtlAudioStateLoadedContext;

/* The game's answer after audio state was loaded: the bus of voices 0 .. voice_bus_count - 1. */
typedef struct RtlAudioStateLoadedRouting {
    uint32 struct_size; /* 56 */
    uint32 flags;
    uint32 voice_bus_count;
    uint32 reserved;
    uint8 voice_bus[40];
} RtlAudioStateLoadedRouting;

/* The game's share of the audio processor's snapshot record. */
typedef struct RtlAudioSaveContext {
    uint32 struct_size; /* 32 */
    uint32 flags;
    uint8 saving;
    uint8 portable;
    uint8 reserved8[2];
    void *service_context; /* opaque: pass it back to transfer */
    RtlAudioSaveTransferFunc transfer;
} RtlAudioSaveContext;

typedef bool (*RtlGameSpcUploadSourceFunc)(CpuState *cpu, uint32 *source);
typedef bool (*RtlGameSpcUploadCustomizeFunc)(CpuState *cpu, const QvSpcUploadContext *context, uint32 value);
typedef void (*RtlGameSpcUploadCommitFunc)(QvSpcUploadContext *context);
typedef int (*RtlGameSpcUploadStackPopFunc)(const CpuState *cpu);
typedef bool (*RtlGameSpcUploadPrepareRawFunc)(CpuState *cpu, QvSpcUploadContext *context, uint32 value);
typedef void (*RtlGameAudioDspWriteRoutingFunc)(const RtlAudioDspWriteContext *context,
                                                RtlAudioDspWriteRouting *routing);
typedef void (*RtlGameAudioStateLoadedRoutingFunc)(const RtlAudioStateLoadedContext *context,
                                                   RtlAudioStateLoadedRouting *routing);
/* False refuses the write; the value may be changed. */
typedef bool (*RtlGameAudioExtensionDspWriteFunc)(RtlAudioExtensionContext *context, uint8 address,
                                                  uint8 *value);
typedef void (*RtlGameAudioExtensionSpcOpcodeFunc)(RtlAudioExtensionContext *context, uint16 opcode_address);
typedef bool (*RtlGameAudioExtensionSpcOpcodeFilterFunc)(uint16 opcode_address);
/* The cycles the instruction at the address takes. */
typedef int (*RtlGameAudioExtensionSpcCycleFunc)(uint16 opcode_address, int cycles);
typedef void (*RtlGameAudioExtensionSaveFunc)(RtlAudioSaveContext *context);
typedef void (*RtlGameAudioExtensionUploadFunc)(RtlAudioExtensionContext *context, uint32 source24);
typedef void (*RtlGameApuPortWriteFunc)(uint8 port, uint8 value);
typedef void (*RtlGameSpcUploadCompletedFunc)(uint32 value);
typedef void (*RtlGameAudioMixFunc)(int16 *samples, int frames);
typedef bool (*RtlGameApuPortHandshakeFunc)(uint8 port, uint8 value);

/* The game's audio table: 160 bytes, or 136, 144 or 152 (the fields past struct_size count as absent).
 * capabilities (1-15) says which groups are given; a group's bit is set exactly when one of its callbacks
 * is: bit 0 the sound-program upload (spc_upload_source required), bit 1 voice routing (both routing
 * callbacks required), bit 2 the audio processor extension, bit 3 the host audio path. The runtime calls
 * the groups of bits 1 and 2; the host calls those of bits 0 and 3. */
struct RtlGameAudioApi {
    uint32 struct_size;
    uint32 flags;
    uint64 capabilities;
    RtlGameSpcUploadSourceFunc spc_upload_source;
    RtlGameSpcUploadCustomizeFunc spc_upload_customize;
    RtlGameSpcUploadCommitFunc spc_upload_commit;
    RtlGameSpcUploadStackPopFunc spc_upload_stack_pop;
    RtlGameAudioDspWriteRoutingFunc dsp_write_routing;
    RtlGameAudioStateLoadedRoutingFunc state_loaded_routing;
    RtlGameAudioExtensionDspWriteFunc extension_dsp_write;
    RtlGameAudioExtensionSpcOpcodeFunc extension_spc_opcode;
    RtlGameAudioExtensionSpcCycleFunc extension_spc_cycle;
    RtlGameAudioExtensionSaveFunc extension_save;
    RtlGameAudioExtensionUploadFunc extension_upload;
    RtlGameApuPortWriteFunc apu_port_pace;
    RtlGameApuPortWriteFunc apu_port_write;
    RtlGameSpcUploadCompletedFunc spc_upload_completed;
    RtlGameAudioMixFunc mix_output;
    RtlGameSpcUploadPrepareRawFunc spc_upload_prepare_raw;                /* size 144 and up */
    RtlGameAudioExtensionSpcOpcodeFilterFunc extension_spc_opcode_filter; /* size 152 and up */
    RtlGameApuPortHandshakeFunc apu_port_write_is_handshaked;             /* size 160 */
};

QV_STATIC_ASSERT(sizeof(QvSpcUploadContext) == 72, "QvSpcUploadContext size");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, max_cycles) == 12, "QvSpcUploadContext.max_cycles");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, rom_data) == 16, "QvSpcUploadContext.rom_data");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, apu_ram) == 24, "QvSpcUploadContext.apu_ram");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, rom_byte_size) == 32, "QvSpcUploadContext.rom_byte_size");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, apu_ram_byte_size) == 40,
                 "QvSpcUploadContext.apu_ram_byte_size");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, script_offset) == 48, "QvSpcUploadContext.script_offset");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, entry_point) == 56, "QvSpcUploadContext.entry_point");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, block_count) == 58, "QvSpcUploadContext.block_count");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, spc_pc) == 60, "QvSpcUploadContext.spc_pc");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, requested_pc) == 62, "QvSpcUploadContext.requested_pc");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, stop_pc) == 64, "QvSpcUploadContext.stop_pc");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, stop_pc_count) == 68, "QvSpcUploadContext.stop_pc_count");
QV_STATIC_ASSERT(offsetof(QvSpcUploadContext, reserved8) == 69, "QvSpcUploadContext.reserved8");

QV_STATIC_ASSERT(sizeof(RtlAudioExtensionContext) == 56, "RtlAudioExtensionContext size");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, apu_ram) == 8, "RtlAudioExtensionContext.apu_ram");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, apu_ram_byte_size) == 16,
                 "RtlAudioExtensionContext.apu_ram_byte_size");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, hardware_voice_count) == 24,
                 "RtlAudioExtensionContext.hardware_voice_count");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, extended_voice_count) == 28,
                 "RtlAudioExtensionContext.extended_voice_count");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, spc_pc) == 32, "RtlAudioExtensionContext.spc_pc");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, spc_x) == 34, "RtlAudioExtensionContext.spc_x");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, spc_z) == 35, "RtlAudioExtensionContext.spc_z");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, service_context) == 40,
                 "RtlAudioExtensionContext.service_context");
QV_STATIC_ASSERT(offsetof(RtlAudioExtensionContext, dsp_operation) == 48,
                 "RtlAudioExtensionContext.dsp_operation");

QV_STATIC_ASSERT(sizeof(RtlAudioDspWriteContext) == 40, "RtlAudioDspWriteContext size");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, apu_ram) == 8, "RtlAudioDspWriteContext.apu_ram");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, voice_bus) == 16, "RtlAudioDspWriteContext.voice_bus");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, apu_ram_byte_size) == 24,
                 "RtlAudioDspWriteContext.apu_ram_byte_size");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, voice_bus_count) == 32,
                 "RtlAudioDspWriteContext.voice_bus_count");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, spc_x) == 36, "RtlAudioDspWriteContext.spc_x");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, dsp_address) == 37, "RtlAudioDspWriteContext.dsp_address");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, dsp_value) == 38, "RtlAudioDspWriteContext.dsp_value");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteContext, extended_voices_enabled) == 39,
                 "RtlAudioDspWriteContext.extended_voices_enabled");

QV_STATIC_ASSERT(sizeof(RtlAudioVoiceBusUpdate) == 4, "RtlAudioVoiceBusUpdate size");
QV_STATIC_ASSERT(sizeof(RtlAudioDspWriteRouting) == 24, "RtlAudioDspWriteRouting size");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteRouting, update_count) == 8,
                 "RtlAudioDspWriteRouting.update_count");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteRouting, reserved) == 12, "RtlAudioDspWriteRouting.reserved");
QV_STATIC_ASSERT(offsetof(RtlAudioDspWriteRouting, update) == 16, "RtlAudioDspWriteRouting.update");

QV_STATIC_ASSERT(sizeof(RtlAudioStateLoadedContext) == 32, "RtlAudioStateLoadedContext size");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedContext, apu_ram) == 8, "RtlAudioStateLoadedContext.apu_ram");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedContext, apu_ram_byte_size) == 16,
                 "RtlAudioStateLoadedContext.apu_ram_byte_size");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedContext, voice_bus_count) == 24,
                 "RtlAudioStateLoadedContext.voice_bus_count");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedContext, extended_voices_enabled) == 28,
                 "RtlAudioStateLoadedContext.extended_voices_enabled");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedContext, reserved8) == 29,
                 "RtlAudioStateLoadedContext.reserved8");

QV_STATIC_ASSERT(sizeof(RtlAudioStateLoadedRouting) == 56, "RtlAudioStateLoadedRouting size");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedRouting, voice_bus_count) == 8,
                 "RtlAudioStateLoadedRouting.voice_bus_count");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedRouting, reserved) == 12, "RtlAudioStateLoadedRouting.reserved");
QV_STATIC_ASSERT(offsetof(RtlAudioStateLoadedRouting, voice_bus) == 16,
                 "RtlAudioStateLoadedRouting.voice_bus");

QV_STATIC_ASSERT(sizeof(RtlAudioSaveContext) == 32, "RtlAudioSaveContext size");
QV_STATIC_ASSERT(offsetof(RtlAudioSaveContext, saving) == 8, "RtlAudioSaveContext.saving");
QV_STATIC_ASSERT(offsetof(RtlAudioSaveContext, portable) == 9, "RtlAudioSaveContext.portable");
QV_STATIC_ASSERT(offsetof(RtlAudioSaveContext, reserved8) == 10, "RtlAudioSaveContext.reserved8");
QV_STATIC_ASSERT(offsetof(RtlAudioSaveContext, service_context) == 16, "RtlAudioSaveContext.service_context");
QV_STATIC_ASSERT(offsetof(RtlAudioSaveContext, transfer) == 24, "RtlAudioSaveContext.transfer");

QV_STATIC_ASSERT(sizeof(RtlGameAudioApi) == 160, "RtlGameAudioApi size");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, capabilities) == 8, "RtlGameAudioApi.capabilities");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, spc_upload_source) == 16, "RtlGameAudioApi.spc_upload_source");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, spc_upload_customize) == 24,
                 "RtlGameAudioApi.spc_upload_customize");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, spc_upload_commit) == 32, "RtlGameAudioApi.spc_upload_commit");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, spc_upload_stack_pop) == 40,
                 "RtlGameAudioApi.spc_upload_stack_pop");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, dsp_write_routing) == 48, "RtlGameAudioApi.dsp_write_routing");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, state_loaded_routing) == 56,
                 "RtlGameAudioApi.state_loaded_routing");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, extension_dsp_write) == 64, "RtlGameAudioApi.extension_dsp_write");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, extension_spc_opcode) == 72,
                 "RtlGameAudioApi.extension_spc_opcode");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, extension_spc_cycle) == 80, "RtlGameAudioApi.extension_spc_cycle");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, extension_save) == 88, "RtlGameAudioApi.extension_save");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, extension_upload) == 96, "RtlGameAudioApi.extension_upload");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, apu_port_pace) == 104, "RtlGameAudioApi.apu_port_pace");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, apu_port_write) == 112, "RtlGameAudioApi.apu_port_write");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, spc_upload_completed) == 120,
                 "RtlGameAudioApi.spc_upload_completed");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, mix_output) == 128, "RtlGameAudioApi.mix_output");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, spc_upload_prepare_raw) == 136,
                 "RtlGameAudioApi.spc_upload_prepare_raw");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, extension_spc_opcode_filter) == 144,
                 "RtlGameAudioApi.extension_spc_opcode_filter");
QV_STATIC_ASSERT(offsetof(RtlGameAudioApi, apu_port_write_is_handshaked) == 152,
                 "RtlGameAudioApi.apu_port_write_is_handshaked");

/* Switches the audio extension (and the emulation core's extended voices) and re-installs the hooks. */
void RtlAudioExtensionConfigure(bool enabled);
/* Tells the game's extension about a sound-program upload; the caller holds the APU lock. */
void RtlAudioExtensionNotifyUploadLocked(uint32 source24);
/* Called by the host after audio state has been loaded. */
void rtl_game_audio_state_loaded(struct Apu *apu);

#ifdef __cplusplus
}
#endif

#endif

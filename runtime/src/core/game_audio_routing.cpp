// The game's audio callbacks routed into the audio processor's, the SPC700's and the emulation core's hook
// slots, the test of the audio table that registration applies, and the audio extension switch that
// decides which of the routers are live. Whatever the game answers is checked whole before any of it
// reaches the DSP or the sound CPU: a bad answer is dropped, never applied in part.
#include <string.h>

#include "core/execution_internal.h"
#include "core/game_internal.h"
#include "quorvelind/game_audio.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "snes/spc.h"

namespace {

// Every context hands the game this size together with the APU RAM pointer.
constexpr uint64 kApuRamBytes = 0x10000;
constexpr uint32 kHardwareVoices = DSP_HARDWARE_VOICES;
// This is the highest bus number taken from the game; any answer above it is rejected.
constexpr uint32 kMaximumBus = kDspVoiceBus_Sfx;

// The audio table's accepted sizes: each later one adds a callback at the end.
constexpr uint32 kAudioMinimum = offsetof(RtlGameAudioApi, spc_upload_prepare_raw);
// Each accepted size is the offset of the next callback. A table whose struct_size ends before a
// field never has that field read during validation.
constexpr uint32 kAudioWithPrepareRaw = offsetof(RtlGameAudioApi, extension_spc_opcode_filter);
constexpr uint32 kAudioWithOpcodeFilter = offsetof(RtlGameAudioApi, apu_port_write_is_handshaked);
constexpr uint32 kAudioWithHandshake = sizeof(RtlGameAudioApi);
// These are the four capability bits that game_audio_valid checks: 0x1 for upload, 0x2 for
// routing, 0x4 for extension and 0x8 for host audio. Any higher bit makes the table invalid.
constexpr uint64 kAudioKnownCapabilities = 0xF;

// Only RtlAudioExtensionConfigure sets this. Through extension_table it gates every extension
// router and the upload notification.
bool s_audio_extension_enabled;
// install_game_hooks caches this, and only from an extension table large enough to hold the field.
// It is null whenever the extension is off.
RtlGameAudioExtensionSpcOpcodeFilterFunc s_audio_opcode_filter;

// A record for the game: zero-filled, its size stamped.
template <typename Record>
Record sized_record() {
    // The memset zeroes padding and every field the caller leaves unset, so flags and reserved
    // fields reach the game as zero.
    Record record;
    memset(&record, 0, sizeof record);
    record.struct_size = sizeof record;
    return record;
}

// All voice-index checks in this file use this bound, so it must agree with the DSP's
// extended-voice switch.
uint32 voice_count() {
    return dsp_extendedVoicesEnabled() ? DSP_VOICES : kHardwareVoices;
}

// The registered audio table while the extension is on, else null.
const RtlGameAudioApi *extension_table() {
    return s_audio_extension_enabled ? g_rtl_game_audio : nullptr;
}

// service_context is the Apu that build_extension_context stored. A rejected argument answers
// false without touching the DSP. Bus changes accept any voice below voice_count, but the virtual
// register and control writes accept only extended voices, from the hardware count up to
// voice_count minus 1. With extended voices off those two operations always fail. Register
// addresses must be below 0x80.
bool audio_extension_dsp_operation(void *service_context, uint32 operation, uint32 voice, uint8 address,
                                   uint8 value, uint8 update_mask) {
    Apu *apu = static_cast<Apu *>(service_context);
    if (apu == nullptr || apu->dsp == nullptr) return false;
    const uint32 voices = voice_count();
    const bool extended_voice = voice >= kHardwareVoices && voice < voices;
    switch (operation) {
        case RTL_AUDIO_DSP_SET_VOICE_BUS:
            if (voice >= voices || value > kMaximumBus) return false;
            dsp_setVoiceBus(apu->dsp, voice, value);
            return true;
        case RTL_AUDIO_DSP_WRITE_VIRTUAL_REGISTER:
            if (!extended_voice || address >= 0x80) return false;
            dsp_writeVirtualVoiceRegister(apu->dsp, voice, address, value);
            return true;
        case RTL_AUDIO_DSP_WRITE_VIRTUAL_CONTROL:
            // The control value must be exactly 0 or 1, and it is handed on as a bool.
            if (!extended_voice || value > 1 || address >= 0x80) return false;
            dsp_writeVirtualVoiceControl(apu->dsp, voice, address, value == 1);
            return true;
        case RTL_AUDIO_DSP_WRITE_HARDWARE_MASK:
            if (address >= 0x80) return false;
            dsp_writeHardwareVoiceMask(apu->dsp, address, value, update_mask);
            return true;
        default:
            return false;
    }
}

// One value at a time through a local: the game's array need not be aligned for its kind.
template <typename T>
void transfer_each(SaveLoadInfo *info, uint8 *values, uint64 count, void (*field)(SaveLoadInfo *, T *)) {
    // The loop stops as soon as info->failed is set, so elements after a failure are left
    // untouched.
    for (uint64 i = 0; i < count && !info->failed; ++i) {
        T value;
        memcpy(&value, values + i * sizeof(T), sizeof(T));
        field(info, &value);
        memcpy(values + i * sizeof(T), &value, sizeof(T));
    }
}

// Bytes and U8 go as one raw block, and the wider kinds go element by element. An unknown kind
// marks the whole save or load as failed, not just this call. Because the result is !info->failed,
// a failure from any earlier transfer also makes this return false.
bool audio_save_transfer(void *service_context, uint32 kind, void *values, uint64 count) {
    SaveLoadInfo *info = static_cast<SaveLoadInfo *>(service_context);
    if (info == nullptr || values == nullptr || info->func == nullptr) return false;
    uint8 *bytes = static_cast<uint8 *>(values);
    switch (kind) {
        case RTL_AUDIO_SAVE_BYTES:
        case RTL_AUDIO_SAVE_U8:
            saveload_bytes(info, bytes, (size_t)count);
            break;
        case RTL_AUDIO_SAVE_U16:
            transfer_each<uint16>(info, bytes, count, saveload_u16);
            break;
        case RTL_AUDIO_SAVE_U32:
            transfer_each<uint32>(info, bytes, count, saveload_u32);
            break;
        case RTL_AUDIO_SAVE_U64:
            transfer_each<uint64>(info, bytes, count, saveload_u64);
            break;
        default:
            info->failed = true;
            return false;
    }
    return !info->failed;
}

// The context of every extension call; false when the audio processor lacks its SPC700 or DSP.
bool build_extension_context(Apu *apu, RtlAudioExtensionContext &context) {
    // Callers treat false as "no extension present" and keep their default behaviour. The SPC700's
    // pc, x and z are copied here; extended_voice_count is 0 when extended voices are off.
    if (apu == nullptr || apu->spc == nullptr || apu->dsp == nullptr) return false;
    context = sized_record<RtlAudioExtensionContext>();
    context.apu_ram = apu->ram;
    context.apu_ram_byte_size = kApuRamBytes;
    context.hardware_voice_count = kHardwareVoices;
    context.extended_voice_count = dsp_extendedVoicesEnabled() ? DSP_VOICES - kHardwareVoices : 0;
    context.spc_pc = apu->spc->pc;
    context.spc_x = apu->spc->x;
    context.spc_z = apu->spc->z ? 1 : 0;
    context.service_context = apu;
    context.dsp_operation = audio_extension_dsp_operation;
    return true;
}

// One bad field rejects the whole answer. Example: with update_count 2, if the second update's
// voice equals voices, neither update is applied, even though the first was valid. The game cannot
// shrink struct_size, and it must leave flags and reserved zero.
bool routing_answer_valid(const RtlAudioDspWriteRouting &routing, uint32 voices) {
    if (routing.struct_size < sizeof routing || routing.flags != 0 || routing.reserved != 0) return false;
    if (routing.update_count < 1 || routing.update_count > 2) return false;
    for (uint32 i = 0; i < routing.update_count; ++i) {
        const RtlAudioVoiceBusUpdate &u = routing.update[i];
        if (u.voice >= voices || u.bus > kMaximumBus || u.reserved8[0] != 0 || u.reserved8[1] != 0)
            return false;
    }
    return true;
}

// This router is not gated by the extension switch; it runs whenever dsp_write_routing exists. The
// game sees the DSP write together with the DSP's voiceBus, and its answer is fully validated
// before any bus changes.
void route_game_audio_dsp_write(Apu *apu, uint8 address, uint8 value) {
    const RtlGameAudioApi *audio = g_rtl_game_audio;
    if (apu == nullptr || apu->spc == nullptr || apu->dsp == nullptr || audio == nullptr ||
        audio->dsp_write_routing == nullptr)
        return;
    const uint32 voices = voice_count();
    RtlAudioDspWriteContext context = sized_record<RtlAudioDspWriteContext>();
    context.apu_ram = apu->ram;
    context.voice_bus = apu->dsp->voiceBus;
    context.apu_ram_byte_size = kApuRamBytes;
    context.voice_bus_count = voices;
    context.spc_x = apu->spc->x;
    context.dsp_address = address;
    context.dsp_value = value;
    context.extended_voices_enabled = voices > kHardwareVoices ? 1 : 0;
    RtlAudioDspWriteRouting routing = sized_record<RtlAudioDspWriteRouting>();
    audio->dsp_write_routing(&context, &routing);
    if (!routing_answer_valid(routing, voices)) return;
    // Updates are applied in order, so if both name the same voice, the second bus wins.
    for (uint32 i = 0; i < routing.update_count; ++i)
        dsp_setVoiceBus(apu->dsp, routing.update[i].voice, routing.update[i].bus);
}

// Lets the write through unchanged unless the game's extension is there to decide.
bool route_game_audio_extension_dsp_write(Apu *apu, uint8 address, uint8 *value) {
    // Answers true, letting the write through unchanged, when the extension is off, the callback
    // is missing or no context can be built. Otherwise the game's answer decides, and the game may
    // rewrite *value.
    const RtlGameAudioApi *audio = extension_table();
    if (audio == nullptr || value == nullptr || audio->extension_dsp_write == nullptr) return true;
    RtlAudioExtensionContext context;
    if (!build_extension_context(apu, context)) return true;
    return audio->extension_dsp_write(&context, address, value);
}

void route_game_audio_extension_spc_opcode(Spc *spc, uint16 opcode_address) {
    const RtlGameAudioApi *audio = extension_table();
    if (audio == nullptr || spc == nullptr || audio->extension_spc_opcode == nullptr) return;
    // The filter runs before the context is built, so a rejecting filter skips both the build and
    // the callback.
    if (s_audio_opcode_filter != nullptr && !s_audio_opcode_filter(opcode_address)) return;
    RtlAudioExtensionContext context;
    if (!build_extension_context(spc->apu, context)) return;
    audio->extension_spc_opcode(&context, opcode_address);
    // The game's edits take effect only if it left struct_size whole, flags zero and spc_z at 0 or
    // 1. Then pc, x and z are copied back together, never one alone.
    if (context.struct_size < sizeof context || context.flags != 0 || context.spc_z > 1) return;
    spc->pc = context.spc_pc;
    spc->x = context.spc_x;
    spc->z = context.spc_z != 0;
}

int route_game_audio_extension_spc_cycle(Spc *, uint16 opcode_address, int cycles) {
    const RtlGameAudioApi *audio = extension_table();
    // With the extension off or no callback, the cycle count passes through unchanged.
    if (audio == nullptr || audio->extension_spc_cycle == nullptr) return cycles;
    return audio->extension_spc_cycle(opcode_address, cycles);
}

// The game reads or writes its own state through audio_save_transfer, which works on this info.
// The saving flag tells it the direction.
void route_game_audio_extension_save(Apu *, SaveLoadInfo *info) {
    const RtlGameAudioApi *audio = extension_table();
    if (audio == nullptr || audio->extension_save == nullptr || info == nullptr || info->func == nullptr)
        return;
    RtlAudioSaveContext context = sized_record<RtlAudioSaveContext>();
    context.saving = info->saving ? 1 : 0;
    context.portable = info->portable ? 1 : 0;
    context.service_context = info;
    context.transfer = audio_save_transfer;
    audio->extension_save(&context);
}

// The router is installed only when the game's callback exists, so an empty hook slot means the
// game has no such callback.
template <typename Hook, typename Callback>
Hook router_if(Callback callback, Hook router) {
    return callback != nullptr ? router : nullptr;
}

}  // namespace

namespace quorvelind {

// audio must be non-null, because it is dereferenced at once. Each capability bit must match
// whether its callbacks are present, in both directions. A capabilities value of 0, or any value
// above 0xF, is rejected.
bool game_audio_valid(const RtlGameAudioApi *audio) {
    const uint32 size = audio->struct_size;
    if (size < kAudioMinimum || audio->flags != 0) return false;
    const uint64 capabilities = audio->capabilities;
    if (capabilities == 0 || capabilities > kAudioKnownCapabilities) return false;

    // Fields past the table's size count as absent.
    const bool prepare_raw = size >= kAudioWithPrepareRaw && audio->spc_upload_prepare_raw != nullptr;
    const bool opcode_filter =
        size >= kAudioWithOpcodeFilter && audio->extension_spc_opcode_filter != nullptr;
    const bool handshake = size >= kAudioWithHandshake && audio->apu_port_write_is_handshaked != nullptr;

    if (!bit_matches(capabilities, 0x1, audio->spc_upload_source != nullptr)) return false;
    // The other upload callbacks are allowed only together with spc_upload_source.
    if (audio->spc_upload_source == nullptr &&
        (audio->spc_upload_customize != nullptr || audio->spc_upload_commit != nullptr ||
         audio->spc_upload_stack_pop != nullptr || prepare_raw))
        return false;

    const bool dsp_routing = audio->dsp_write_routing != nullptr;
    const bool state_routing = audio->state_loaded_routing != nullptr;
    // Bit 0x2 needs both routing callbacks, and without it neither may be present, so a table with
    // only one of them is always rejected.
    if ((capabilities & 0x2) != 0 ? !(dsp_routing && state_routing) : (dsp_routing || state_routing))
        return false;

    const bool any_extension = audio->extension_dsp_write != nullptr ||
                               audio->extension_spc_opcode != nullptr ||
                               audio->extension_spc_cycle != nullptr || audio->extension_save != nullptr ||
                               audio->extension_upload != nullptr;
    if (!bit_matches(capabilities, 0x4, any_extension)) return false;
    // An opcode filter is accepted only with extension_spc_opcode, since it is consulted only
    // before that callback.
    if (opcode_filter && audio->extension_spc_opcode == nullptr) return false;

    // The handshake callback counts toward host audio only when struct_size covers it.
    const bool any_host_audio = audio->apu_port_pace != nullptr || audio->apu_port_write != nullptr ||
                                audio->spc_upload_completed != nullptr || audio->mix_output != nullptr ||
                                handshake;
    return bit_matches(capabilities, 0x8, any_host_audio);
}

// Every hook slot is rebuilt from the current tables, so RtlAudioExtensionConfigure can toggle the
// switch just by calling this again. The execution callbacks and the RDNMI hook are reinstalled
// each time as well. The DSP write routing hook does not depend on the extension.
void install_game_hooks() {
    const RtlGameAudioApi *audio = g_rtl_game_audio;
    const RtlGameAudioApi *extension = extension_table();
    s_audio_opcode_filter = extension != nullptr && extension->struct_size >= kAudioWithOpcodeFilter
                                ? extension->extension_spc_opcode_filter
                                : nullptr;

    const RtlGameExecutionApi *execution = g_rtl_game_execution;
    cpu_install_execution_callbacks(execution);
    g_snes_rdnmi_read_hook = execution != nullptr ? execution->read_rdnmi : nullptr;

    g_apu_spc_dsp_write_hook =
        audio != nullptr ? router_if<ApuSpcDspWriteHook>(audio->dsp_write_routing, route_game_audio_dsp_write)
                         : nullptr;
    // Clearing the four extension slots keeps routers from an earlier enabled state out of the
    // emulation core once the switch is off.
    if (extension == nullptr) {
        g_apu_spc_dsp_write_filter_hook = nullptr;
        g_spc_opcode_patch_hook = nullptr;
        g_spc_opcode_cycle_hook = nullptr;
        g_apu_extra_saveload_hook = nullptr;
        return;
    }
    g_apu_spc_dsp_write_filter_hook = router_if<ApuSpcDspWriteFilterHook>(
        extension->extension_dsp_write, route_game_audio_extension_dsp_write);
    g_spc_opcode_patch_hook =
        router_if<SpcOpcodePatchHook>(extension->extension_spc_opcode, route_game_audio_extension_spc_opcode);
    g_spc_opcode_cycle_hook =
        router_if<SpcOpcodeCycleHook>(extension->extension_spc_cycle, route_game_audio_extension_spc_cycle);
    g_apu_extra_saveload_hook =
        router_if<ApuExtraSaveLoadHook>(extension->extension_save, route_game_audio_extension_save);
}

}  // namespace quorvelind

extern "C" {

// The flag and the DSP's extended voices are set before the hooks are rebuilt. That way
// install_game_hooks sees the new switch, and voice_count matches it.
void RtlAudioExtensionConfigure(bool enabled) {
    s_audio_extension_enabled = enabled;
    dsp_setExtendedVoicesEnabled(enabled);
    quorvelind::install_game_hooks();
}

// This does nothing unless the extension is on, the game has an upload callback and a machine
// exists.
void RtlAudioExtensionNotifyUploadLocked(uint32 source24) {
    const RtlGameAudioApi *audio = extension_table();
    if (audio == nullptr || audio->extension_upload == nullptr || g_snes == nullptr) return;
    RtlAudioExtensionContext context;
    if (!build_extension_context(g_snes->apu, context)) return;
    audio->extension_upload(&context, source24);
}

// Not gated by the extension switch. The first loop checks every bus before the second applies
// any, so a bad entry leaves all buses as they were. Voices at or above voice_bus_count keep their
// current bus.
void rtl_game_audio_state_loaded(Apu *apu) {
    const RtlGameAudioApi *audio = g_rtl_game_audio;
    if (apu == nullptr || apu->dsp == nullptr || audio == nullptr || audio->state_loaded_routing == nullptr)
        return;
    const uint32 voices = voice_count();
    RtlAudioStateLoadedContext context = sized_record<RtlAudioStateLoadedContext>();
    context.apu_ram = apu->ram;
    context.apu_ram_byte_size = kApuRamBytes;
    context.voice_bus_count = voices;
    context.extended_voices_enabled = voices > kHardwareVoices ? 1 : 0;
    RtlAudioStateLoadedRouting routing = sized_record<RtlAudioStateLoadedRouting>();
    audio->state_loaded_routing(&context, &routing);
    if (routing.struct_size < sizeof routing || routing.flags != 0 || routing.reserved != 0 ||
        routing.voice_bus_count < 1 || routing.voice_bus_count > voices)
        return;
    for (uint32 i = 0; i < routing.voice_bus_count; ++i)
        if (routing.voice_bus[i] > kMaximumBus) return;
    for (uint32 i = 0; i < routing.voice_bus_count; ++i) dsp_setVoiceBus(apu->dsp, i, routing.voice_bus[i]);
}

}  // extern "C"

// Game registration: every table of the module is checked before anything changes, so a refused module
// leaves the earlier registration (or none) exactly as it was. The answer is the code alone.
#include "core/execution_internal.h"
#include "core/game_internal.h"
#include "quorvelind/game_audio.h"
#include "quorvelind/game_runtime.h"
#include "snes/msu1.h"
#include "snes/snes.h"

namespace {

constexpr uint32 kModuleAbiVersion = 2;
constexpr uint64 kKnownCapabilities = 0x1F;
constexpr uint64 kRequiredCapabilities = 0x3;  // identity and execution
constexpr uint64 kHasLifecycle = 0x4;
constexpr uint64 kHasStateProviders = 0x8;
constexpr uint64 kHasAudio = 0x10;

constexpr uint32 kIdentityMinimum = sizeof(RtlGameIdentity);
constexpr uint32 kExecutionMinimum = offsetof(RtlGameExecutionApi, execution_checkpoint);
constexpr uint32 kLifecycleMinimum = sizeof(RtlGameLifecycleApi);
constexpr uint32 kStateProvidersMinimum = sizeof(RtlGameStateProviderApi);

constexpr uint32 kAudioMinimum = offsetof(RtlGameAudioApi, spc_upload_prepare_raw);
constexpr uint32 kAudioWithPrepareRaw = offsetof(RtlGameAudioApi, extension_spc_opcode_filter);
constexpr uint32 kAudioWithOpcodeFilter = offsetof(RtlGameAudioApi, apu_port_write_is_handshaked);
constexpr uint32 kAudioWithHandshake = sizeof(RtlGameAudioApi);
constexpr uint64 kAudioKnownCapabilities = 0xF;

// A capability bit must be set exactly when its group is given.
bool bit_matches(uint64 capabilities, uint64 bit, bool given) {
    return ((capabilities & bit) != 0) == given;
}

bool identity_valid(const RtlGameIdentity *identity) {
    return identity->struct_size >= kIdentityMinimum && identity->flags == 0 &&
           identity->game_id != nullptr && identity->game_id[0] != '\0';
}

bool execution_valid(const RtlGameExecutionApi *execution) {
    return execution->struct_size >= kExecutionMinimum && execution->flags == 0 &&
           execution->run_frame != nullptr;
}

bool lifecycle_valid(const RtlGameLifecycleApi *lifecycle) {
    return lifecycle == nullptr || (lifecycle->struct_size >= kLifecycleMinimum && lifecycle->flags == 0);
}

// A CPU state query needs the component it describes; without one the execution query must be there.
bool state_providers_valid(const RtlGameStateProviderApi *providers) {
    if (providers == nullptr) return true;
    if (providers->struct_size < kStateProvidersMinimum || providers->flags != 0) return false;
    if (providers->query_cpu_state != nullptr) return providers->cpu_component_handle != nullptr;
    return providers->query_execution_state != nullptr;
}

QvResult check_module(const RtlGameModule *module) {
    if (g_snes != nullptr) return QV_RESULT_BUSY;
    if (module == nullptr || module->struct_size < sizeof(RtlGameModule)) return QV_RESULT_INVALID_ARGUMENT;
    if (module->abi_version != kModuleAbiVersion) return QV_RESULT_UNSUPPORTED;
    const uint64 capabilities = module->capabilities;
    if ((capabilities & ~kKnownCapabilities) != 0) return QV_RESULT_UNSUPPORTED;
    if ((capabilities & kRequiredCapabilities) != kRequiredCapabilities || module->identity == nullptr ||
        module->execution == nullptr ||
        !bit_matches(capabilities, kHasLifecycle, module->lifecycle != nullptr) ||
        !bit_matches(capabilities, kHasStateProviders, module->state_providers != nullptr) ||
        !bit_matches(capabilities, kHasAudio, module->audio != nullptr))
        return QV_RESULT_INVALID_ARGUMENT;
    if (!identity_valid(module->identity) || !execution_valid(module->execution) ||
        !lifecycle_valid(module->lifecycle) || !state_providers_valid(module->state_providers))
        return QV_RESULT_INVALID_ARGUMENT;
    if (module->audio != nullptr && !quorvelind::game_audio_valid(module->audio))
        return QV_RESULT_INVALID_ARGUMENT;
    return QV_RESULT_OK;
}

}  // namespace

namespace quorvelind {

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
    if (audio->spc_upload_source == nullptr &&
        (audio->spc_upload_customize != nullptr || audio->spc_upload_commit != nullptr ||
         audio->spc_upload_stack_pop != nullptr || prepare_raw))
        return false;

    const bool dsp_routing = audio->dsp_write_routing != nullptr;
    const bool state_routing = audio->state_loaded_routing != nullptr;
    if ((capabilities & 0x2) != 0 ? !(dsp_routing && state_routing) : (dsp_routing || state_routing))
        return false;

    const bool any_extension = audio->extension_dsp_write != nullptr ||
                               audio->extension_spc_opcode != nullptr ||
                               audio->extension_spc_cycle != nullptr || audio->extension_save != nullptr ||
                               audio->extension_upload != nullptr;
    if (!bit_matches(capabilities, 0x4, any_extension)) return false;
    if (opcode_filter && audio->extension_spc_opcode == nullptr) return false;

    const bool any_host_audio = audio->apu_port_pace != nullptr || audio->apu_port_write != nullptr ||
                                audio->spc_upload_completed != nullptr || audio->mix_output != nullptr ||
                                handshake;
    return bit_matches(capabilities, 0x8, any_host_audio);
}

}  // namespace quorvelind

extern "C" QvResult RtlRegisterGame(const RtlGameModule *module) {
    const QvResult checked = check_module(module);
    if (checked != QV_RESULT_OK) return checked;
    g_rtl_game_identity = module->identity;
    g_rtl_game_lifecycle = module->lifecycle;
    g_rtl_game_execution = module->execution;
    g_rtl_game_state_providers = module->state_providers;
    g_rtl_game_audio = module->audio;
    quorvelind::cpu_clear_execution_checkpoint_guard();
    quorvelind::install_game_hooks();
    msu1_init();
    return QV_RESULT_OK;
}

// Game registration: every table of the module is checked before anything changes, so a refused module
// leaves the earlier registration (or none) exactly as it was. The answer is the code alone.
#include "core/execution_internal.h"
#include "core/game_internal.h"
#include "quorvelind/game_audio.h"
#include "quorvelind/game_runtime.h"
#include "snes/msu1.h"
#include "snes/snes.h"

namespace {

using quorvelind::bit_matches;

// The version must match exactly: any other value, older or newer, gives QV_RESULT_UNSUPPORTED,
// not an invalid argument.
constexpr uint32 kModuleAbiVersion = 2;
// 0x1F is the five bits named below, so a module that sets any higher bit is refused as
// unsupported before its tables are looked at.
constexpr uint64 kKnownCapabilities = 0x1F;
constexpr uint64 kRequiredCapabilities = 0x3;  // identity and execution
constexpr uint64 kHasLifecycle = 0x4;
constexpr uint64 kHasStateProviders = 0x8;
constexpr uint64 kHasAudio = 0x10;

constexpr uint32 kIdentityMinimum = sizeof(RtlGameIdentity);
// The execution table only has to reach the start of execution_checkpoint, so a table that ends
// before that field still passes; the other tables must be at least their full size in this build.
constexpr uint32 kExecutionMinimum = offsetof(RtlGameExecutionApi, execution_checkpoint);
constexpr uint32 kLifecycleMinimum = sizeof(RtlGameLifecycleApi);
constexpr uint32 kStateProvidersMinimum = sizeof(RtlGameStateProviderApi);

// Identity needs zero flags and a non-empty game_id.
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

// The checks run in a fixed order. First comes QV_RESULT_BUSY while a machine exists, so a module
// can only change between machines. Next, a null or short module, then the version and unknown
// bits. After that each capability bit must agree with its pointer, and last the contents of each
// table. For example, capabilities 0x13 with a null audio table fail bit_matches(0x13, 0x10,
// false) and give QV_RESULT_INVALID_ARGUMENT.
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
    // The audio table uses the shared test, which also checks that each callback group is present
    // exactly when its bit is set.
    if (module->audio != nullptr && !quorvelind::game_audio_valid(module->audio))
        return QV_RESULT_INVALID_ARGUMENT;
    return QV_RESULT_OK;
}

}  // namespace

extern "C" QvResult RtlRegisterGame(const RtlGameModule *module) {
    const QvResult checked = check_module(module);
    if (checked != QV_RESULT_OK) return checked;
    // All five tables are replaced together, nulls included, so an optional group of the earlier
    // module does not survive into the new one.
    g_rtl_game_identity = module->identity;
    g_rtl_game_lifecycle = module->lifecycle;
    g_rtl_game_execution = module->execution;
    g_rtl_game_state_providers = module->state_providers;
    g_rtl_game_audio = module->audio;
    quorvelind::cpu_clear_execution_checkpoint_guard();
    // Hooks are filled from the tables just written, so this must come after the assignments
    // above.
    quorvelind::install_game_hooks();
    msu1_init();
    return QV_RESULT_OK;
}

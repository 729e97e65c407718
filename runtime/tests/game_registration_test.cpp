// Game registration: every refusal with its code, silently and with the earlier registration left whole,
// and what a successful registration publishes and installs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "game_module_fixture.h"
#include "quorvelind/game/runtime.h"
#include "snes/msu1.h"
#include "stderr_and_child.h"

namespace {

using namespace gametest;

using Breakage = std::function<void(GameTables &)>;

// One row per registration rule: the name becomes the test's suffix, the breakage is applied to a
// freshly built valid set of tables, and the code is the answer RtlRegisterGame must give for that
// breakage alone.
struct Refusal {
    const char *name;
    Breakage breakage;
    QvResult code;
};

// A read hook of its own, so the test can tell whether g_snes_rdnmi_read_hook still points at the
// earlier module's callback after a refusal.
int previous_rdnmi(const RtlRdnmiReadContext *) {
    return 0;
}

// Each breakage spoils one rule of an otherwise valid module. The full module's capabilities are
// 0x1F, so 0x4, 0x8 and 0x10 pair with the lifecycle, provider and audio tables, and 0x23 adds the
// unknown bit 0x20. Every mismatch between a bit and its table is refused, whichever side is
// missing.
const Refusal kRefusals[] = {
    {"ModuleTooShort", [](GameTables &t) { t.module.struct_size = 55; }, QV_RESULT_INVALID_ARGUMENT},
    {"AbiVersion3", [](GameTables &t) { t.module.abi_version = 3; }, QV_RESULT_UNSUPPORTED},
    {"AbiVersion1", [](GameTables &t) { t.module.abi_version = 1; }, QV_RESULT_UNSUPPORTED},
    {"UnknownCapabilityBit", [](GameTables &t) { t.module.capabilities = 0x23; }, QV_RESULT_UNSUPPORTED},
    {"HighCapabilityBit", [](GameTables &t) { t.module.capabilities |= 1ull << 63; }, QV_RESULT_UNSUPPORTED},
    // The version is tested before the tables: a null identity does not change the answer.
    {"AbiVersionBeforeTables",
     [](GameTables &t) {
         t.module.abi_version = 3;
         t.module.identity = nullptr;
     },
     QV_RESULT_UNSUPPORTED},
    {"ExecutionBitMissing",
     [](GameTables &t) {
         // minimal() leaves capabilities 0x3 with the execution table still set, so 0x1 drops only
         // the execution bit.
         t.minimal();
         t.module.capabilities = 0x1;
     },
     QV_RESULT_INVALID_ARGUMENT},
    {"IdentityNull", [](GameTables &t) { t.module.identity = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
    {"ExecutionNull", [](GameTables &t) { t.module.execution = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
    {"LifecycleBitWithoutTable", [](GameTables &t) { t.module.lifecycle = nullptr; },
     QV_RESULT_INVALID_ARGUMENT},
    {"LifecycleTableWithoutBit", [](GameTables &t) { t.module.capabilities &= ~0x4ull; },
     QV_RESULT_INVALID_ARGUMENT},
    {"ProvidersBitWithoutTable", [](GameTables &t) { t.module.state_providers = nullptr; },
     QV_RESULT_INVALID_ARGUMENT},
    {"ProvidersTableWithoutBit", [](GameTables &t) { t.module.capabilities &= ~0x8ull; },
     QV_RESULT_INVALID_ARGUMENT},
    {"AudioBitWithoutTable", [](GameTables &t) { t.module.audio = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
    {"AudioTableWithoutBit", [](GameTables &t) { t.module.capabilities &= ~0x10ull; },
     QV_RESULT_INVALID_ARGUMENT},
    {"IdentityTooShort", [](GameTables &t) { t.identity.struct_size = 31; }, QV_RESULT_INVALID_ARGUMENT},
    {"IdentityFlags", [](GameTables &t) { t.identity.flags = 1; }, QV_RESULT_INVALID_ARGUMENT},
    {"GameIdNull", [](GameTables &t) { t.identity.game_id = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
    {"GameIdEmpty", [](GameTables &t) { t.identity.game_id = ""; }, QV_RESULT_INVALID_ARGUMENT},
    {"ExecutionTooShort", [](GameTables &t) { t.execution.struct_size = 47; }, QV_RESULT_INVALID_ARGUMENT},
    {"ExecutionFlags", [](GameTables &t) { t.execution.flags = 1; }, QV_RESULT_INVALID_ARGUMENT},
    {"RunFrameNull", [](GameTables &t) { t.execution.run_frame = nullptr; }, QV_RESULT_INVALID_ARGUMENT},
    {"LifecycleTooShort", [](GameTables &t) { t.lifecycle.struct_size = 23; }, QV_RESULT_INVALID_ARGUMENT},
    {"LifecycleFlags", [](GameTables &t) { t.lifecycle.flags = 2; }, QV_RESULT_INVALID_ARGUMENT},
    {"ProvidersTooShort", [](GameTables &t) { t.providers.struct_size = 39; }, QV_RESULT_INVALID_ARGUMENT},
    {"ProvidersFlags", [](GameTables &t) { t.providers.flags = 1; }, QV_RESULT_INVALID_ARGUMENT},
    {"CpuQueryWithoutComponent", [](GameTables &t) { t.providers.cpu_component_handle = nullptr; },
     QV_RESULT_INVALID_ARGUMENT},
    {"NoQueryAtAll",
     [](GameTables &t) {
         // A provider table needs at least one query;
         // ProviderTableWithOnlyTheExecutionQueryIsAccepted shows that either one alone is enough.
         t.providers.query_cpu_state = nullptr;
         t.providers.query_execution_state = nullptr;
     },
     QV_RESULT_INVALID_ARGUMENT},
    {"AudioTableInvalid", [](GameTables &t) { t.audio.capabilities = 16; }, QV_RESULT_INVALID_ARGUMENT},
};

// GameTest's SetUp and TearDown give each parameterised case a clean host with no machine.
class Registration : public GameTest, public ::testing::WithParamInterface<Refusal> {};

// Whatever is refused, the earlier module stays registered with its hooks, and nothing is written.
TEST_P(Registration, RefusalAnswersItsCodeSilentlyAndKeepsTheEarlierModule) {
    // register_game asserts success and clears the step log, so the earlier module is known to be
    // in place before the bad one is tried.
    GameTables previous;
    previous.identity.game_id = "previous";
    previous.execution.read_rdnmi = previous_rdnmi;
    register_game(previous);

    GameTables tables;
    GetParam().breakage(tables);
    QvResult result = QV_RESULT_OK;
    // An empty capture means the refusal wrote nothing to stderr.
    const std::string err = qvtest::capture_stderr([&] { result = RtlRegisterGame(&tables.module); });
    EXPECT_EQ(result, GetParam().code);
    EXPECT_EQ(err, "");
    // Every published table and the rdnmi hook must still point into previous, not into the
    // refused tables.
    EXPECT_STREQ(RtlGameIdentifier(), "previous");
    EXPECT_EQ(g_rtl_game_identity, &previous.identity);
    EXPECT_EQ(g_rtl_game_lifecycle, &previous.lifecycle);
    EXPECT_EQ(g_rtl_game_execution, &previous.execution);
    EXPECT_EQ(g_rtl_game_state_providers, &previous.providers);
    EXPECT_EQ(g_rtl_game_audio, &previous.audio);
    EXPECT_EQ(g_snes_rdnmi_read_hook, previous_rdnmi);
}

INSTANTIATE_TEST_SUITE_P(EveryRule, Registration, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

// With no machine the null check decides, and the published execution table, the resting module's
// or an earlier one, stays as it was.
TEST_F(GameTest, NullModuleIsAnInvalidArgument) {
    const RtlGameExecutionApi *before = g_rtl_game_execution;
    EXPECT_EQ(RtlRegisterGame(nullptr), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(g_rtl_game_execution, before);
}

// While a machine exists, the answer is busy before the module is even looked at, so a null module
// gets busy rather than invalid argument.
TEST_F(GameTest, RegistrationIsBusyWhileAMachineExistsEvenForANullModule) {
    GameTables tables;
    register_game(tables);
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    GameTables other;
    other.identity.game_id = "other";
    EXPECT_EQ(RtlRegisterGame(nullptr), QV_RESULT_BUSY);
    EXPECT_EQ(RtlRegisterGame(&other.module), QV_RESULT_BUSY);
    EXPECT_STREQ(RtlGameIdentifier(), "test-game");
    SnesShutdown();
    // Shut-down keeps the module; without a machine a new one may replace it.
    EXPECT_STREQ(RtlGameIdentifier(), "test-game");
    EXPECT_EQ(RtlRegisterGame(&other.module), QV_RESULT_OK);
    EXPECT_STREQ(RtlGameIdentifier(), "other");
}

// Registering over a full module shows that absent tables are published as null, not left over
// from the earlier registration.
TEST_F(GameTest, MinimalModulePublishesAbsentTablesAsNull) {
    GameTables full;
    register_game(full);
    GameTables tables;
    tables.minimal();
    EXPECT_EQ(RtlRegisterGame(&tables.module), QV_RESULT_OK);
    EXPECT_EQ(g_rtl_game_identity, &tables.identity);
    EXPECT_EQ(g_rtl_game_execution, &tables.execution);
    EXPECT_EQ(g_rtl_game_lifecycle, nullptr);
    EXPECT_EQ(g_rtl_game_state_providers, nullptr);
    EXPECT_EQ(g_rtl_game_audio, nullptr);
}

// Without the CPU query a null component handle is allowed; CpuQueryWithoutComponent refuses the
// same handle when the query is present.
TEST_F(GameTest, ProviderTableWithOnlyTheExecutionQueryIsAccepted) {
    GameTables tables;
    tables.providers.query_cpu_state = nullptr;
    tables.providers.cpu_component_handle = nullptr;
    EXPECT_EQ(RtlRegisterGame(&tables.module), QV_RESULT_OK);
}

// The execution table's size decides which callbacks the runtime sees, whatever lies beyond it.
TEST_F(GameTest, ExecutionTableSizeDecidesTheInstalledCallbacks) {
    // Each case gives a declared execution table size and how often the checkpoint and poll-wait
    // callbacks must run. The tables always hold both callbacks, so only the size decides.
    struct Case {
        uint32 size;
        int checkpoints;
        int poll_waits;
    };
    // 48 is the smallest accepted size (47 is refused above), and it installs neither callback. 56
    // adds the checkpoint, and 64 adds poll-wait as well.
    for (const Case c : {Case{48, 0, 0}, Case{56, 1, 0}, Case{64, 1, 1}}) {
        GameTables tables;
        tables.execution.struct_size = c.size;
        register_game(tables);
        // register_game clears the step log but not seen(), so the counts are reset here to cover
        // only this case.
        seen() = Seen{};
        CpuState cpu;
        cpu_state_init(&cpu, g_ram);
        // The traced block must reach execution_checkpoint, and cpu_poll_wait must reach
        // poll_wait, whenever each is installed.
        cpu_trace_block(&cpu, 0x008000);
        cpu_poll_wait(&cpu, 0x008000, 0x7E0010, 1);
        EXPECT_EQ(seen().checkpoint_calls, c.checkpoints) << c.size;
        EXPECT_EQ(seen().poll_wait_calls, c.poll_waits) << c.size;
        // The rdnmi hook is installed at every accepted size.
        EXPECT_EQ(g_snes_rdnmi_read_hook, read_rdnmi) << c.size;
    }
}

// Registration from inside a host yield (the guard set) clears the guard, so a block traced right after
// reaches the new module's checkpoint.
TEST_F(GameTest, RegistrationStartsFromAClearCheckpointGuard) {
    GameTables tables;
    // cpu_yield_execution runs the lambda with the tables as context while the checkpoint guard is
    // set.
    cpu_yield_execution(
        [](void *context) {
            EXPECT_TRUE(quorvelind::cpu_execution_checkpoint_active());
            EXPECT_EQ(RtlRegisterGame(&static_cast<GameTables *>(context)->module), QV_RESULT_OK);
            EXPECT_FALSE(quorvelind::cpu_execution_checkpoint_active());
            CpuState cpu;
            cpu_state_init(&cpu, g_ram);
            cpu_trace_block(&cpu, 0x008000);
        },
        &tables);
    // Exactly one checkpoint: the block traced inside the yield, after registration cleared the
    // guard.
    EXPECT_EQ(seen().checkpoint_calls, 1);
}

// QUORVELIND_MSU1 is read when a module is registered.
TEST(RegistrationMsu, RegistrationArmsTheMsu1FromItsSwitch) {
    // A child process keeps the setenv call and the MSU-1 state out of later tests. Each failing
    // step returns its own status, and the child's stderr is shown on failure.
    auto outcome = qvtest::run_in_child([] {
        msu1_shutdown();
        setenv("QUORVELIND_MSU1", "/nonexistent/qv-msu/game", 1);
        // The variable is already set, yet the MSU-1 stays off until registration reads it. The
        // nonexistent path does not stop it from being armed.
        if (msu1_enabled()) return 2;
        GameTables tables;
        if (RtlRegisterGame(&tables.module) != QV_RESULT_OK) return 3;
        return msu1_enabled() ? 0 : 4;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

}  // namespace

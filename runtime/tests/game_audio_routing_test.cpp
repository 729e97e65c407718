// The game's audio table: its validity test, the hook slots it feeds with and without the audio extension,
// and the routers, which check everything the game answers before any of it reaches the DSP or the sound
// CPU. The routers run inside the runtime's own audio processor on the minimal host's SPC700 and S-DSP.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "game_module_fixture.h"
#include "snapshot_stream.h"
#include "snes/dsp.h"
#include "snes/spc.h"

namespace {

using namespace gametest;

// What the audio callbacks saw, and what they answer.
struct AudioSeen {
    // Counters of how often each callback ran, next to the last context it received and the answer
    // it gives back.
    int dsp_routing_calls = 0;
    RtlAudioDspWriteContext dsp_context{};
    RtlAudioDspWriteRouting dsp_answer{};
    int state_calls = 0;
    RtlAudioStateLoadedContext state_context{};
    RtlAudioStateLoadedRouting state_answer{};
    int extension_writes = 0;
    bool let_write_through = true;
    // Written into the value on every extension DSP write, even when let_write_through refuses the
    // write.
    uint8 replacement = 0;
    int opcode_calls = 0;
    // Gets the live context, so a test can change the sound CPU's registers through it and see
    // what the runtime takes back.
    std::function<void(RtlAudioExtensionContext *)> on_opcode;
    bool filter_answer = true;
    int cycle_calls = 0;
    int upload_calls = 0;
    uint32 upload_source = 0;
    RtlAudioExtensionContext context{};  // the last extension context handed over
    std::function<void(RtlAudioSaveContext *)> on_save;
};

// A function-local static, because the callbacks are bare function pointers with no user data.
// SetUp and TearDown reset it to defaults, so counts and answers never carry over between tests.
AudioSeen &audio_seen() {
    static AudioSeen s;
    return s;
}

// Records the context, then answers with the prepared routing record. A zeroed prepared answer has
// struct_size 0, and then the size the runtime passed in is kept.
void dsp_routing(const RtlAudioDspWriteContext *context, RtlAudioDspWriteRouting *routing) {
    AudioSeen &s = audio_seen();
    ++s.dsp_routing_calls;
    s.dsp_context = *context;
    // Saved first because the whole-struct copy below overwrites struct_size.
    const uint32 size = routing->struct_size;
    *routing = s.dsp_answer;
    if (routing->struct_size == 0) routing->struct_size = size;
}

// Copies the prepared answer whole, struct_size included, so a test must set the size itself for
// the answer to count.
void state_routing(const RtlAudioStateLoadedContext *context, RtlAudioStateLoadedRouting *routing) {
    AudioSeen &s = audio_seen();
    ++s.state_calls;
    s.state_context = *context;
    *routing = s.state_answer;
}

// The returned bool decides whether the write reaches the DSP. The replacement value takes effect
// only when true is returned, as the filter test shows.
bool extension_dsp_write(RtlAudioExtensionContext *context, uint8, uint8 *value) {
    AudioSeen &s = audio_seen();
    ++s.extension_writes;
    s.context = *context;
    *value = s.replacement;
    return s.let_write_through;
}

void extension_spc_opcode(RtlAudioExtensionContext *context, uint16) {
    ++audio_seen().opcode_calls;
    if (audio_seen().on_opcode) audio_seen().on_opcode(context);
}

bool extension_spc_opcode_filter(uint16) {
    return audio_seen().filter_answer;
}

// Adds 5 to the core's own count, so a 3-cycle step reports 8 while the hook is installed.
int extension_spc_cycle(uint16, int cycles) {
    ++audio_seen().cycle_calls;
    return cycles + 5;
}

void extension_save(RtlAudioSaveContext *context) {
    if (audio_seen().on_save) audio_seen().on_save(context);
}

void extension_upload(RtlAudioExtensionContext *context, uint32 source24) {
    AudioSeen &s = audio_seen();
    ++s.upload_calls;
    s.upload_source = source24;
    s.context = *context;
}

// A table with voice routing and every extension callback, at 160 bytes.
RtlGameAudioApi full_audio_table() {
    RtlGameAudioApi a{};
    a.struct_size = sizeof a;
    // 0x6 is the routing bit 0x2 together with the extension bit 0x4, as the validity cases use
    // them. It has neither the upload bit 0x1 nor the host-audio bit 0x8.
    a.capabilities = 0x6;
    a.dsp_write_routing = dsp_routing;
    a.state_loaded_routing = state_routing;
    a.extension_dsp_write = extension_dsp_write;
    a.extension_spc_opcode = extension_spc_opcode;
    a.extension_spc_cycle = extension_spc_cycle;
    a.extension_save = extension_save;
    a.extension_upload = extension_upload;
    a.extension_spc_opcode_filter = extension_spc_opcode_filter;
    return a;
}

// The stubs below matter only as non-null pointers for the validity cases; they are never called
// there.
bool spc_source(CpuState *, uint32 *) {
    return true;
}
void spc_commit(QvSpcUploadContext *) {}
bool spc_prepare_raw(CpuState *, QvSpcUploadContext *, uint32) {
    return true;
}
bool handshake(uint8, uint8) {
    return false;
}
void port_write(uint8, uint8) {}

// One registration case: how to fill a zeroed table, and whether RtlRegisterGame must accept it.
struct Validity {
    const char *name;
    std::function<void(RtlGameAudioApi &)> build;  // starts from a zeroed table
    bool valid;
};

// The smallest valid table: both routing callbacks behind bit 0x2. In the cases, 136 is the least
// size accepted, and 135 is refused.
void routing_only(RtlGameAudioApi &a, uint32 size) {
    a.struct_size = size;
    a.capabilities = 0x2;
    a.dsp_write_routing = dsp_routing;
    a.state_loaded_routing = state_routing;
}

// Read together, the cases say: flags must be zero, and unknown bits such as 16 are refused. Each
// capability bit needs its callbacks, and each callback needs its bit. Fields past struct_size are
// not read at all.
const Validity kValidity[] = {
    {"RoutingAt136", [](RtlGameAudioApi &a) { routing_only(a, 136); }, true},
    {"TooShort", [](RtlGameAudioApi &a) { routing_only(a, 135); }, false},
    {"Flags",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.flags = 1;
     },
     false},
    {"CapabilityBit4",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.capabilities = 16;
     },
     false},
    {"NoCapabilities",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.capabilities = 0;
         // With no bit set, the table must also carry no routing callbacks, or the
         // callbacks-without-bit rule would decide the case instead.
         a.dsp_write_routing = nullptr;
         a.state_loaded_routing = nullptr;
     },
     false},
    {"OneRoutingCallbackMissing",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.state_loaded_routing = nullptr;
     },
     false},
    {"RoutingWithoutItsBit",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.capabilities = 0x8;
         a.mix_output = [](int16 *, int) {};
     },
     false},
    {"UploadCommitWithoutSource",
     [](RtlGameAudioApi &a) {
         // An upload commit needs an upload source, but the source alone (next case) is enough for
         // bit 0x1.
         a.struct_size = 136;
         a.capabilities = 0x1;
         a.spc_upload_commit = spc_commit;
     },
     false},
    {"UploadSourceAlone",
     [](RtlGameAudioApi &a) {
         a.struct_size = 136;
         a.capabilities = 0x1;
         a.spc_upload_source = spc_source;
     },
     true},
    {"UploadCallbackWithoutItsBit",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.spc_upload_commit = spc_commit;
     },
     false},
    {"PrepareRawWithoutUploadBit",
     [](RtlGameAudioApi &a) {
         // At 144 bytes the raw-prepare slot is read, and it has no upload bit. At 136 (next case)
         // the same pointer lies past the size and is ignored, so that table is valid.
         routing_only(a, 144);
         a.spc_upload_prepare_raw = spc_prepare_raw;
     },
     false},
    {"PrepareRawBeyondTheSizeIsAbsent",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.spc_upload_prepare_raw = spc_prepare_raw;
     },
     true},
    {"OnlyExtensionUpload",
     [](RtlGameAudioApi &a) {
         a.struct_size = 136;
         a.capabilities = 0x4;
         a.extension_upload = extension_upload;
     },
     true},
    {"ExtensionBitWithoutCallbacks",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.capabilities = 0x6;
     },
     false},
    {"ExtensionCallbackWithoutItsBit",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.extension_save = extension_save;
     },
     false},
    {"FilterWithoutOpcodeCallback",
     [](RtlGameAudioApi &a) {
         // A filter is only valid next to an opcode callback; the upload callback alone does not
         // satisfy it.
         a.struct_size = 152;
         a.capabilities = 0x4;
         a.extension_upload = extension_upload;
         a.extension_spc_opcode_filter = extension_spc_opcode_filter;
     },
     false},
    {"FilterWithOpcodeCallback",
     [](RtlGameAudioApi &a) {
         a.struct_size = 152;
         a.capabilities = 0x4;
         a.extension_spc_opcode = extension_spc_opcode;
         a.extension_spc_opcode_filter = extension_spc_opcode_filter;
     },
     true},
    {"HostAudioHandshakeAlone",
     [](RtlGameAudioApi &a) {
         a.struct_size = 160;
         a.capabilities = 0x8;
         a.apu_port_write_is_handshaked = handshake;
     },
     true},
    {"HandshakeBeyondTheSizeIsAbsent",
     [](RtlGameAudioApi &a) {
         // At 152 bytes the handshake slot is not read, which leaves bit 0x8 with no callback. At
         // 160 the same table is valid.
         a.struct_size = 152;
         a.capabilities = 0x8;
         a.apu_port_write_is_handshaked = handshake;
     },
     false},
    {"HostAudioWithoutItsBit",
     [](RtlGameAudioApi &a) {
         routing_only(a, 136);
         a.apu_port_write = port_write;
     },
     false},
};

class AudioValidity : public GameTest, public ::testing::WithParamInterface<Validity> {};

TEST_P(AudioValidity, RegistrationAcceptsOnlyAConsistentAudioTable) {
    GameTables tables;
    // Zeroed again, so every field a case leaves untouched is null or 0.
    tables.audio = RtlGameAudioApi{};
    GetParam().build(tables.audio);
    EXPECT_EQ(RtlRegisterGame(&tables.module), GetParam().valid ? QV_RESULT_OK : QV_RESULT_INVALID_ARGUMENT);
}

// Each case's name becomes its test name, so names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, AudioValidity, ::testing::ValuesIn(kValidity),
                         [](const ::testing::TestParamInfo<Validity> &info) { return info.param.name; });

class AudioRouting : public GameTest {
  protected:
    // The prepared answers are reset before registering, and registration comes before SnesInit.
    // apu and dsp are cached from this machine and stop being valid after SnesShutdown. Tests that
    // build a new machine therefore go through g_snes again.
    void SetUp() override {
        GameTest::SetUp();
        audio_seen() = AudioSeen{};
        tables.audio = full_audio_table();
        register_game(tables);
        ASSERT_NE(SnesInit(nullptr, 0), nullptr);
        apu = g_snes->apu;
        dsp = apu->dsp;
    }
    void TearDown() override {
        // Also drops callbacks that capture a test's locals by reference, such as the one in the
        // round-trip test.
        audio_seen() = AudioSeen{};
        GameTest::TearDown();
    }

    // A sound-CPU write of a DSP register, through the audio processor's $F2/$F3.
    void spc_dsp_write(uint8 address, uint8 value) {
        // $F2 selects the DSP register, and the write to $F3 stores the value into it.
        apu_cpuWrite(apu, 0xF2, address);
        apu_cpuWrite(apu, 0xF3, value);
    }

    // The minihost's record of voice-bus changes, oldest first, so a test can check their order.
    std::vector<MinihostDspVoiceCall> voice_calls() const {
        std::vector<MinihostDspVoiceCall> calls;
        for (uint64 i = 0; i < g_minihost.dsp_voice_call_count; ++i)
            calls.push_back(minihost_dsp_voice_call(i));
        return calls;
    }

    GameTables tables;
    Apu *apu = nullptr;
    Dsp *dsp = nullptr;
};

// After SetUp the full table is registered with the extension off. Only the routing write hook is
// filled then, and every extension slot stays empty.
TEST_F(AudioRouting, ExtensionSwitchDecidesTheExtensionSlotsWhileRoutingStaysInstalled) {
    EXPECT_NE(g_apu_spc_dsp_write_hook, nullptr);
    EXPECT_EQ(g_apu_spc_dsp_write_filter_hook, nullptr);
    EXPECT_EQ(g_spc_opcode_patch_hook, nullptr);
    EXPECT_EQ(g_spc_opcode_cycle_hook, nullptr);
    EXPECT_EQ(g_apu_extra_saveload_hook, nullptr);

    RtlAudioExtensionConfigure(true);
    EXPECT_TRUE(g_minihost.dsp_extended_voices_enabled);
    EXPECT_NE(g_apu_spc_dsp_write_filter_hook, nullptr);
    EXPECT_NE(g_spc_opcode_patch_hook, nullptr);
    EXPECT_NE(g_spc_opcode_cycle_hook, nullptr);
    EXPECT_NE(g_apu_extra_saveload_hook, nullptr);

    // Each slot follows its own callback.
    SnesShutdown();
    // Only the extension bit is left, with the opcode, cycle, filter and upload callbacks.
    // Routing, DSP-write and save callbacks are removed, so their slots must stay empty.
    tables.audio.capabilities = 0x4;
    tables.audio.dsp_write_routing = nullptr;
    tables.audio.state_loaded_routing = nullptr;
    tables.audio.extension_dsp_write = nullptr;
    tables.audio.extension_save = nullptr;
    ASSERT_EQ(RtlRegisterGame(&tables.module), QV_RESULT_OK);
    EXPECT_EQ(g_apu_spc_dsp_write_hook, nullptr);
    EXPECT_EQ(g_apu_spc_dsp_write_filter_hook, nullptr);
    // No configure call comes between, so the extension switch set above still holds across the
    // new registration.
    EXPECT_NE(g_spc_opcode_patch_hook, nullptr);
    EXPECT_NE(g_spc_opcode_cycle_hook, nullptr);
    EXPECT_EQ(g_apu_extra_saveload_hook, nullptr);

    RtlAudioExtensionConfigure(false);
    EXPECT_FALSE(g_minihost.dsp_extended_voices_enabled);
    EXPECT_EQ(g_spc_opcode_patch_hook, nullptr);
    EXPECT_EQ(g_spc_opcode_cycle_hook, nullptr);
}

TEST_F(AudioRouting, DspWriteAsksTheGameAndAppliesAValidAnswerInOrder) {
    apu->spc->x = 0x34;
    // Size 24, flags 0, two updates, reserved 0. Voice 3 goes to bus 2 and then to bus 1. Applied
    // in order, voice 3 ends on bus 1, as checked below.
    audio_seen().dsp_answer = RtlAudioDspWriteRouting{24, 0, 2, 0, {{3, 2, {0, 0}}, {3, 1, {0, 0}}}};
    spc_dsp_write(0x34, 0x7F);
    ASSERT_EQ(audio_seen().dsp_routing_calls, 1);
    const RtlAudioDspWriteContext &c = audio_seen().dsp_context;
    EXPECT_EQ(c.struct_size, 40u);
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.apu_ram, apu->ram);
    EXPECT_EQ(c.voice_bus, dsp->voiceBus);
    EXPECT_EQ(c.apu_ram_byte_size, 0x10000u);
    // 8 with the extended voices off; the same field reads 40 once they are on.
    EXPECT_EQ(c.voice_bus_count, 8u);
    EXPECT_EQ(c.spc_x, 0x34);
    EXPECT_EQ(c.dsp_address, 0x34);
    EXPECT_EQ(c.dsp_value, 0x7F);
    EXPECT_EQ(c.extended_voices_enabled, 0);
    const auto calls = voice_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, 2);
    EXPECT_EQ(calls[1].value, 1);
    EXPECT_EQ(dsp->voiceBus[3], 1);
    EXPECT_EQ(dsp->regs[0x34], 0x7F);  // the write itself goes on
}

TEST_F(AudioRouting, AnyFaultInTheRoutingAnswerAppliesNothing) {
    struct Case {
        const char *name;
        RtlAudioDspWriteRouting answer;
    };
    // Each bad answer must apply nothing, not even its valid first update. The cases ask for one
    // or two updates, voices below the voice count, buses 0 to 2, and zero reserved fields and
    // flags. The size must be at least 24.
    const Case cases[] = {
        {"three updates", {24, 0, 3, 0, {{1, 1, {0, 0}}, {2, 1, {0, 0}}}}},
        {"no update", {24, 0, 0, 0, {}}},
        {"extended voice while off", {24, 0, 2, 0, {{1, 1, {0, 0}}, {8, 1, {0, 0}}}}},
        {"bus 3", {24, 0, 1, 0, {{1, 3, {0, 0}}}}},
        {"reserved set", {24, 0, 1, 1, {{1, 1, {0, 0}}}}},
        {"update reserved set", {24, 0, 1, 0, {{1, 1, {0, 1}}}}},
        {"flags set", {24, 4, 1, 0, {{1, 1, {0, 0}}}}},
        {"record shrunk", {20, 0, 1, 0, {{1, 1, {0, 0}}}}},
    };
    for (const Case &c : cases) {
        // Reset per case, so each expectation counts only that case's calls.
        g_minihost.dsp_voice_call_count = 0;
        audio_seen().dsp_answer = c.answer;
        spc_dsp_write(0x10, 0x01);
        EXPECT_EQ(g_minihost.dsp_voice_call_count, 0u) << c.name;
    }
    // With the extended voices on, voice 8 is a voice.
    RtlAudioExtensionConfigure(true);
    // Voice 39 is the last of the 40 buses: 8 hardware voices plus 32 extended ones.
    audio_seen().dsp_answer = RtlAudioDspWriteRouting{24, 0, 1, 0, {{39, 2, {0, 0}}}};
    spc_dsp_write(0x10, 0x01);
    EXPECT_EQ(audio_seen().dsp_context.voice_bus_count, 40u);
    EXPECT_EQ(dsp->voiceBus[39], 2);
}

TEST_F(AudioRouting, ExtensionFilterMayChangeOrRefuseTheWrite) {
    RtlAudioExtensionConfigure(true);
    audio_seen().replacement = 0x22;
    // The filter swaps the game's 0x11 for the replacement 0x22 before it reaches the register.
    spc_dsp_write(0x0C, 0x11);
    EXPECT_EQ(dsp->regs[0x0C], 0x22);
    const RtlAudioExtensionContext &c = audio_seen().context;
    EXPECT_EQ(c.struct_size, 56u);
    EXPECT_EQ(c.apu_ram, apu->ram);
    EXPECT_EQ(c.hardware_voice_count, 8u);
    EXPECT_EQ(c.extended_voice_count, 32u);
    EXPECT_EQ(c.service_context, apu);
    // A refused write leaves the register at its previous 0x22, and the replacement 0x33 is never
    // stored.
    audio_seen().let_write_through = false;
    audio_seen().replacement = 0x33;
    spc_dsp_write(0x0C, 0x44);
    EXPECT_EQ(dsp->regs[0x0C], 0x22);
    // Switched off, the slot is empty and writes pass unchanged.
    RtlAudioExtensionConfigure(false);
    spc_dsp_write(0x0C, 0x55);
    EXPECT_EQ(dsp->regs[0x0C], 0x55);
}

TEST_F(AudioRouting, OpcodeCallbackChangesTheSoundCpuOnlyThroughAnIntactContext) {
    RtlAudioExtensionConfigure(true);
    Spc *spc = apu->spc;
    struct Case {
        uint32 size;
        uint32 flags;
        uint8 z;
        bool written;
    };
    // Changes are taken back only from a 56-byte context with zero flags and spc_z of 0 or 1. The
    // other three cases keep every register as it was, so nothing is taken back in part.
    for (const Case c :
         {Case{56, 0, 1, true}, Case{56, 0, 2, false}, Case{48, 0, 1, false}, Case{56, 1, 1, false}}) {
        spc->pc = 0x0400;
        spc->x = 0x01;
        spc->z = false;
        // Captures the case by value, because the function outlives this loop pass in audio_seen.
        audio_seen().on_opcode = [c](RtlAudioExtensionContext *context) {
            EXPECT_EQ(context->spc_pc, 0x0400);
            EXPECT_EQ(context->spc_x, 0x01);
            context->struct_size = c.size;
            context->flags = c.flags;
            context->spc_pc = 0x1234;
            context->spc_x = 0x56;
            context->spc_z = c.z;
        };
        spc_runOpcode(spc);
        // The stand-in core steps its program counter once after the hook.
        EXPECT_EQ(spc->pc, c.written ? 0x1235 : 0x0401) << c.z << " " << c.size;
        EXPECT_EQ(spc->x, c.written ? 0x56 : 0x01);
        EXPECT_EQ(spc->z, c.written);
    }
    // The cycle hook runs once per opcode, whether or not the context was accepted: four cases,
    // four calls.
    EXPECT_EQ(audio_seen().cycle_calls, 4);
}

TEST_F(AudioRouting, OpcodeFilterGuardsTheOpcodeCallbackFrom152Bytes) {
    RtlAudioExtensionConfigure(true);
    // With the filter saying no, the opcode callback is skipped for this instruction.
    audio_seen().filter_answer = false;
    spc_runOpcode(apu->spc);
    EXPECT_EQ(audio_seen().opcode_calls, 0);
    // A 144-byte table has no filter: the callback is reached.
    SnesShutdown();
    // The filter slot lies past 144 bytes, so it is not read, and the callback runs despite
    // filter_answer still being false. The extension switch stays on across re-registration here
    // as well.
    tables.audio.struct_size = 144;
    ASSERT_EQ(RtlRegisterGame(&tables.module), QV_RESULT_OK);
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    // The new machine's sound CPU; the cached apu belongs to the machine that was shut down.
    spc_runOpcode(g_snes->apu->spc);
    EXPECT_EQ(audio_seen().opcode_calls, 1);
}

TEST_F(AudioRouting, CycleCallbackDecidesTheInstructionsCycles) {
    // One step costing 3 cycles and touching no memory; it is the only instruction the minihost
    // runs.
    static const SpcStep program[] = {{3, SpcAccess::None, 0, 0}};
    g_minihost.spc_program = program;
    g_minihost.spc_program_length = 1;
    EXPECT_EQ(spc_runOpcode(apu->spc), 3);
    RtlAudioExtensionConfigure(true);
    EXPECT_EQ(spc_runOpcode(apu->spc), 8);
}

TEST_F(AudioRouting, SaveTransferMovesTypedValuesLittleEndianAndMarksABadKindFailed) {
    RtlAudioExtensionConfigure(true);
    // Static, because the capture-less callbacks below cannot reach locals.
    static uint16 words[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    static uint8 saving_seen = 0xFF;
    audio_seen().on_save = [](RtlAudioSaveContext *context) {
        saving_seen = context->saving;
        EXPECT_EQ(context->struct_size, 32u);
        EXPECT_EQ(context->portable, 1);
        EXPECT_TRUE(context->transfer(context->service_context, RTL_AUDIO_SAVE_U16, words, 4));
    };
    SnapshotStream saved = SnapshotStream::saver(true);
    apu_saveload(apu, &saved.info);
    ASSERT_FALSE(saved.info.failed);
    EXPECT_EQ(saving_seen, 1);
    const std::vector<uint8> tail(saved.bytes.end() - 8, saved.bytes.end());
    // Each 16-bit value is stored low byte first: 0x0102 becomes 02 01, and so on.
    EXPECT_EQ(tail, (std::vector<uint8>{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));

    // Loading the record puts the values back.
    words[0] = words[1] = words[2] = words[3] = 0;
    SnapshotStream loaded = SnapshotStream::loader(saved.bytes, true);
    apu_saveload(apu, &loaded.info);
    EXPECT_FALSE(loaded.info.failed);
    // The same callback runs on load, now with saving set to 0, and refills the words from the
    // stream.
    EXPECT_EQ(saving_seen, 0);
    EXPECT_EQ(words[3], 0x0708);

    // Kind 6 matches none of the kinds, and a null buffer is refused too. Either failure marks the
    // whole stream failed.
    audio_seen().on_save = [](RtlAudioSaveContext *context) {
        EXPECT_FALSE(context->transfer(context->service_context, 6, words, 1));
        EXPECT_FALSE(context->transfer(context->service_context, RTL_AUDIO_SAVE_U8, nullptr, 1));
    };
    SnapshotStream bad = SnapshotStream::saver(true);
    apu_saveload(apu, &bad.info);
    EXPECT_TRUE(bad.info.failed);
}

// Every kind, three values from an odd address: the stream holds each value at its own width, little-endian
// (the host's order, so the values' bytes as they lie in memory), and a load puts every byte back and
// touches nothing around the values.
TEST_F(AudioRouting, SaveTransferRoundTripsEachKindFromAnOddAddress) {
    RtlAudioExtensionConfigure(true);
    struct Case {
        const char *what;
        uint32 kind;
        size_t width;
    };
    const Case cases[] = {
        {"bytes", RTL_AUDIO_SAVE_BYTES, 1}, {"8 bits", RTL_AUDIO_SAVE_U8, 1},
        {"16 bits", RTL_AUDIO_SAVE_U16, 2}, {"32 bits", RTL_AUDIO_SAVE_U32, 4},
        {"64 bits", RTL_AUDIO_SAVE_U64, 8},
    };
    constexpr uint64 kCount = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t size = kCount * c.width;
        // 26 bytes: one guard byte, the values at an odd offset, and room after them even for
        // three 64-bit values.
        alignas(8) uint8 memory[2 + kCount * 8];
        uint8 *values = memory + 1;
        // Byte i holds 0x11 + 0x1D*i modulo 256. The 32-bit case puts its 12 bytes at
        // memory[1..12], so the byte after them is memory[13] = 0x11 + 377 = 394, which wraps to
        // 0x8A.
        for (size_t i = 0; i < sizeof memory; ++i) memory[i] = (uint8)(0x11 + 0x1D * i);
        const std::vector<uint8> original(values, values + size);
        // The record without the game's values, then with them: they are its last bytes.
        audio_seen().on_save = nullptr;
        SnapshotStream before = SnapshotStream::saver(true);
        apu_saveload(apu, &before.info);
        bool answer = false;
        audio_seen().on_save = [&](RtlAudioSaveContext *context) {
            answer = context->transfer(context->service_context, c.kind, values, kCount);
        };
        SnapshotStream saved = SnapshotStream::saver(true);
        apu_saveload(apu, &saved.info);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(saved.info.failed);
        ASSERT_EQ(saved.bytes.size(), before.bytes.size() + size);
        EXPECT_EQ(std::vector<uint8>(saved.bytes.end() - (long)size, saved.bytes.end()), original);

        // Cleared so the load must restore every byte itself.
        memset(values, 0, size);
        answer = false;
        SnapshotStream loaded = SnapshotStream::loader(saved.bytes, true);
        apu_saveload(apu, &loaded.info);
        EXPECT_TRUE(answer);
        EXPECT_FALSE(loaded.info.failed);
        // The load reads exactly the record, without stopping short or reading past the end.
        EXPECT_EQ(loaded.position, saved.bytes.size());
        EXPECT_EQ(std::vector<uint8>(values, values + size), original);
        EXPECT_EQ(memory[0], 0x11) << "nothing before the values";
        EXPECT_EQ(values[size], (uint8)(0x11 + 0x1D * (size + 1))) << "nothing after them";
    }
}

TEST_F(AudioRouting, UploadNoticeNeedsTheExtensionAndAMachine) {
    // With the extension off, the notice reaches no callback.
    RtlAudioExtensionNotifyUploadLocked(0x123456);
    EXPECT_EQ(audio_seen().upload_calls, 0);
    RtlAudioExtensionConfigure(true);
    RtlAudioExtensionNotifyUploadLocked(0x123456);
    EXPECT_EQ(audio_seen().upload_calls, 1);
    EXPECT_EQ(audio_seen().upload_source, 0x123456u);
    EXPECT_EQ(audio_seen().context.apu_ram, apu->ram);
    // With no machine left, the notice is dropped even with the extension on.
    SnesShutdown();
    RtlAudioExtensionNotifyUploadLocked(0x123456);
    EXPECT_EQ(audio_seen().upload_calls, 1);
}

// The DSP operations the extension context offers, each accepted only inside its limits.
TEST_F(AudioRouting, DspOperationsRefuseWhatLiesOutsideTheirLimits) {
    RtlAudioExtensionConfigure(true);
    // Only used to capture a context that holds the dsp_operation service.
    RtlAudioExtensionNotifyUploadLocked(0);
    const RtlAudioExtensionContext c = audio_seen().context;
    ASSERT_NE(c.dsp_operation, nullptr);
    struct Case {
        uint32 operation;
        uint32 voice;
        uint8 address;
        uint8 value;
        bool accepted;
    };
    // Bus changes take voices below 40 and buses up to 2. Virtual registers take extended voices
    // (8 and up) and addresses below 0x80. The virtual-control case takes value 1 but not 2. The
    // hardware mask takes addresses below 0x80. Operations 0 and 5 are unknown.
    const Case cases[] = {
        {RTL_AUDIO_DSP_SET_VOICE_BUS, 39, 0, 2, true},
        {RTL_AUDIO_DSP_SET_VOICE_BUS, 40, 0, 1, false},
        {RTL_AUDIO_DSP_SET_VOICE_BUS, 0, 0, 3, false},
        {RTL_AUDIO_DSP_WRITE_VIRTUAL_REGISTER, 8, 0x7F, 9, true},
        {RTL_AUDIO_DSP_WRITE_VIRTUAL_REGISTER, 7, 0x10, 9, false},
        {RTL_AUDIO_DSP_WRITE_VIRTUAL_REGISTER, 8, 0x80, 9, false},
        {RTL_AUDIO_DSP_WRITE_VIRTUAL_CONTROL, 20, 0x4C, 1, true},
        {RTL_AUDIO_DSP_WRITE_VIRTUAL_CONTROL, 20, 0x4C, 2, false},
        {RTL_AUDIO_DSP_WRITE_HARDWARE_MASK, 0, 0x4C, 0xFF, true},
        {RTL_AUDIO_DSP_WRITE_HARDWARE_MASK, 0, 0x80, 0xFF, false},
        {0, 0, 0, 0, false},
        {5, 0, 0, 0, false},
    };
    for (const Case &k : cases) {
        const uint64 before = g_minihost.dsp_voice_call_count;
        EXPECT_EQ(c.dsp_operation(c.service_context, k.operation, k.voice, k.address, k.value, 0x0F),
                  k.accepted)
            << k.operation << " " << k.voice << " " << (int)k.address << " " << (int)k.value;
        // Each accepted operation records exactly one voice call, and a refused one records none.
        EXPECT_EQ(g_minihost.dsp_voice_call_count - before, k.accepted ? 1u : 0u);
    }
    EXPECT_EQ(dsp->voiceBus[39], 2);
    // Value 0xFF written under mask 0x0F leaves 0x0F in the register.
    EXPECT_EQ(dsp->regs[0x4C], 0x0F);  // only the masked bits
    EXPECT_TRUE(minihost_dsp_voice_call(g_minihost.dsp_voice_call_count - 1).kind ==
                MinihostDspVoice::HardwareMask);
    // With the extended voices off, voice 8 is outside the voices.
    RtlAudioExtensionConfigure(false);
    // A context taken while the extension was on now sees only 8 voices. A null service context is
    // refused outright.
    EXPECT_FALSE(c.dsp_operation(c.service_context, RTL_AUDIO_DSP_SET_VOICE_BUS, 8, 0, 1, 0));
    EXPECT_FALSE(c.dsp_operation(nullptr, RTL_AUDIO_DSP_SET_VOICE_BUS, 0, 0, 1, 0));
}

TEST_F(AudioRouting, StateLoadedRoutingAppliesOnlyAWholeValidAnswer) {
    struct Case {
        const char *name;
        uint32 size, flags, count, reserved;
        uint8 bad_entry;
        bool applied;
    };
    // Only size 56, zero flags, zero reserved, a count of 8 and every entry in 0 to 2 is applied.
    // Counts of 0 and of 40 (with the extension off) are refused, as is a single entry of 3.
    const Case cases[] = {
        {"eight buses", 56, 0, 8, 0, 0xFF, true}, {"forty while extended off", 56, 0, 40, 0, 0xFF, false},
        {"no bus", 56, 0, 0, 0, 0xFF, false},     {"one bus value 3", 56, 0, 8, 0, 5, false},
        {"flags", 56, 1, 8, 0, 0xFF, false},      {"reserved", 56, 0, 8, 1, 0xFF, false},
        {"shrunk", 52, 0, 8, 0, 0xFF, false},
    };
    for (const Case &c : cases) {
        g_minihost.dsp_voice_call_count = 0;
        RtlAudioStateLoadedRouting &answer = audio_seen().state_answer;
        answer = RtlAudioStateLoadedRouting{c.size, c.flags, c.count, c.reserved, {}};
        // Entries cycle through 0, 1 and 2, so every one is a valid bus until a case plants a 3.
        for (int i = 0; i < 40; ++i) answer.voice_bus[i] = (uint8)(i % 3);
        if (c.bad_entry != 0xFF) answer.voice_bus[c.bad_entry] = 3;
        rtl_game_audio_state_loaded(apu);
        // An applied answer records one voice call per bus, and a refused one records none.
        EXPECT_EQ(g_minihost.dsp_voice_call_count, c.applied ? c.count : 0u) << c.name;
    }
    const RtlAudioStateLoadedContext &context = audio_seen().state_context;
    EXPECT_EQ(context.struct_size, 32u);
    EXPECT_EQ(context.voice_bus_count, 8u);
    EXPECT_EQ(context.apu_ram, apu->ram);
    // 5 % 3 = 2 comes from the first case. The later refused cases, among them the one that set
    // entry 5 to 3, changed nothing.
    EXPECT_EQ(dsp->voiceBus[5], 2);
    rtl_game_audio_state_loaded(nullptr);  // nothing without an audio processor
}

}  // namespace

// The runner's reach into the audio processor: the APU state query, the sound CPU's program-counter
// exchange and the S-DSP mixer's settings, with their argument checks, the refusal inside the audio side's
// work, the machine parts they need and the APU lock they take.
#include <string.h>

#include <vector>

#include "audio_machine.h"
#include "quorvelind/runner/determinism.h"
#include "snes/dsp.h"
#include "snes/spc.h"

namespace {

struct QueryBuffers {
    std::vector<uint8> ram = std::vector<uint8>(0x10000, 0xEE);
    uint8 dsp[128];
    QvApuStateQuery query{};

    QueryBuffers() {
        memset(dsp, 0xEE, sizeof dsp);
        query.struct_size = sizeof query;
        query.apu_ram = ram.data();
        query.apu_ram_capacity = ram.size();
        query.dsp_registers = dsp;
        query.dsp_register_capacity = sizeof dsp;
    }
};

// A snapshot record with room behind it, filled with a marker, so that every byte written shows.
struct GuardedSnapshot {
    // 200 bytes leaves room past the 124 bytes the query writes, so any write beyond that extent
    // changes a 0xCC marker and shows up.
    static constexpr size_t kBytes = 200;
    alignas(8) uint8 bytes[kBytes];

    // Only the first four bytes take the caller's declared size. Tests can therefore claim a
    // record shorter or longer than the real one while the marker fills the rest.
    explicit GuardedSnapshot(uint32 struct_size) {
        memset(bytes, 0xCC, sizeof bytes);
        memcpy(bytes, &struct_size, 4);
    }
    QvApuStateSnapshot *record() { return reinterpret_cast<QvApuStateSnapshot *>(bytes); }
    bool untouched_from(size_t offset) const {
        for (size_t i = offset; i < kBytes; ++i)
            if (bytes[i] != 0xCC) return false;
        return true;
    }
    // This is the shape a refusal leaves once the output record has been accepted: bytes 4 up to
    // the extent are zero, the size field is rewritten to the extent, and every byte past the
    // extent still holds the marker.
    bool zeroed_and_stamped() const {
        for (size_t i = 4; i < QV_APU_STATE_SNAPSHOT_EXTENT; ++i)
            if (bytes[i] != 0) return false;
        uint32 size;
        memcpy(&size, bytes, 4);
        return size == QV_APU_STATE_SNAPSHOT_EXTENT && untouched_from(QV_APU_STATE_SNAPSHOT_EXTENT);
    }
};

// The request is zero-initialised, so flags, reserved bytes and the expected audio-RAM byte count
// all start at zero. With a count of zero, only the program-counter window is checked.
QvSpcPcControlRequest exchange_request(uint16 low, uint16 high, uint16 replacement) {
    QvSpcPcControlRequest r{};
    r.struct_size = sizeof r;
    r.expected_pc_low = low;
    r.expected_pc_high = high;
    r.replacement_pc = replacement;
    return r;
}

QvAudioMixControl mix(uint32 flags, uint32 music, uint32 sfx, uint32 minimum) {
    QvAudioMixControl c{};
    c.struct_size = sizeof c;
    c.flags = flags;
    c.music_gain_percent = music;
    c.sfx_gain_percent = sfx;
    c.unclassified_music_source_min = minimum;
    return c;
}

// Well-formed arguments for each of the three services: any program counter moves to 0x0200.
struct ServiceCalls {
    QueryBuffers b;
    GuardedSnapshot out{124};
    QvSpcPcControlRequest request = exchange_request(0, 0xFFFF, 0x0200);
    QvSpcPcControlResult result{16, 0, 0, 0, 0};
    QvAudioMixControl control = mix(0, 50, 50, 0);

    // Each wrapper reuses the same buffers across calls, so a later check can see what an earlier
    // refused call left behind.
    QvResult query(QvRunnerHandle *h) { return qv_runner_query_apu_state(h, &b.query, out.record()); }
    QvResult exchange(QvRunnerHandle *h) { return qv_runner_compare_exchange_spc_pc(h, &request, &result); }
    QvResult set_mix(QvRunnerHandle *h) { return qv_runner_configure_audio_mix(h, &control); }
};

class AudioControlTest : public AudioMachineTest {
  protected:
    // These accessors dereference the machine's parts without checks, so they must not be used
    // while a part is removed.
    Apu &apu() { return *machine->apu; }
    Spc &spc() { return *machine->apu->spc; }
    Dsp &dsp() { return *machine->apu->dsp; }
};

TEST_F(AudioControlTest, QueryCopiesAudioRamAndDspRegistersAndFillsTheSnapshot) {
    // The pattern mixes both the low and high address bytes, so a copy that is shifted, truncated
    // or wrapped fails the memcmp.
    for (uint32 i = 0; i < 0x10000; ++i) apu().ram[i] = (uint8)(i * 7 + (i >> 8));
    for (int i = 0; i < 128; ++i) dsp().regs[i] = (uint8)(0x80 + i);
    machine->abiLifetimeGeneration = 0x1111;
    machine->abiLoadGeneration = 0x2222;
    apu().cycleClock = 0x123456789;
    apu().sampleClock = 0x9876;
    dsp().sampleWrite = 0x100000005;  // the fill wraps in 32 bits: 5 - 0xFFFFFFFE
    dsp().sampleRead = 0xFFFFFFFE;
    apu().portQHead = 0xFFFFFFFF;  // free-running positions: three waiting across the wrap
    apu().portQTail = 2;
    spc().pc = 0x1234;
    spc().instructionPc = 0x1230;
    spc().a = 0xA1;
    spc().x = 0xB2;
    spc().y = 0xC3;
    spc().sp = 0xEF;
    spc().c = spc().z = spc().b = true;  // bits 0, 1, 4; reversed they would be 7, 6, 3
    spc().i = spc().h = spc().p = spc().v = spc().n = false;
    spc().stopped = true;
    // Five cycles used with two still owed gives spc_instruction_cycle 5 - 2 = 3 in the expected
    // record.
    spc().cyclesUsed = 5;
    apu().cpuCyclesLeft = 2;
    apu().dspSlot = 17;
    apu().dspAdr = 0x4C;
    // The first four input bytes are reported as cpu_to_apu_ports and the last two as
    // apu_aux_ports.
    memcpy(apu().inPorts, "\x01\x02\x03\x04\x05\x06", 6);
    memcpy(apu().outPorts, "\x11\x12\x13\x14", 4);
    for (int n = 0; n < 3; ++n) {
        apu().timer[n].target = (uint8)(0x10 * (n + 1));
        apu().timer[n].counter = (uint8)(n + 1);
        // Timers 0 and 2 are enabled and timer 1 is not, which gives timer_enabled_mask 0x5. The
        // counters 1, 2 and 3 are reported as timer_outputs.
        apu().timer[n].enabled = n != 1;
    }
    apu().romReadable = true;
    // With mute off and reset on, the expected flags include QV_APU_STATE_DSP_RESET but no mute
    // bit.
    dsp().mute = false;
    dsp().reset = true;
    dsp_setExtendedVoicesEnabled(true);

    QueryBuffers b;
    GuardedSnapshot out(sizeof(QvApuStateSnapshot));
    // The query must take the APU lock exactly once and leave it released, which is checked
    // through the lock-call count and a depth of zero.
    const uint64 locks = g_minihost.apu_lock_calls;
    ASSERT_EQ(qv_runner_query_apu_state(handle(), &b.query, out.record()), QV_RESULT_OK);
    EXPECT_EQ(g_minihost.apu_lock_calls, locks + 1);
    EXPECT_EQ(g_minihost.apu_lock_depth, 0);
    EXPECT_EQ(memcmp(b.ram.data(), apu().ram, 0x10000), 0);
    EXPECT_EQ(memcmp(b.dsp, dsp().regs, 128), 0);

    QvApuStateSnapshot expected;
    // Zeroing the whole struct first makes padding and unset fields compare equal in the byte-wise
    // memcmp.
    memset(&expected, 0, sizeof expected);
    // The stamp is 124, not the caller's declared size, so the query always reports the extent it
    // actually fills.
    expected.struct_size = 124;
    expected.flags = QV_APU_STATE_SPC_STOPPED | QV_APU_STATE_DSP_RESET | QV_APU_STATE_BOOT_ROM_READABLE |
                     QV_APU_STATE_EXTENDED_VOICES;
    expected.lifetime_generation = 0x1111;
    expected.load_generation = 0x2222;
    expected.apu_cycles = 0x123456789;
    expected.dsp_frames_completed = 0x9876;
    expected.pcm_write_cursor = 0x100000005;
    expected.pcm_read_cursor = 0xFFFFFFFE;
    // The byte counts equal the full audio RAM and register file. The buffers' capacities are
    // exactly these sizes, so nothing beyond them is written.
    expected.apu_ram_bytes_written = 65536;
    expected.dsp_register_bytes_written = 128;
    expected.pcm_ring_fill_frames = 7;
    expected.scheduled_port_write_count = 3;
    expected.spc_pc = 0x1234;
    expected.spc_instruction_pc = 0x1230;
    expected.spc_a = 0xA1;
    expected.spc_x = 0xB2;
    expected.spc_y = 0xC3;
    expected.spc_sp = 0xEF;
    // 0x13 is 0x01 | 0x02 | 0x10, the bits for c, z and b.
    expected.spc_psw = 0x13;
    expected.spc_instruction_cycle = 3;
    expected.dsp_slot = 17;
    expected.current_dsp_address = 0x4C;
    memcpy(expected.cpu_to_apu_ports, "\x01\x02\x03\x04", 4);
    memcpy(expected.apu_aux_ports, "\x05\x06", 2);
    memcpy(expected.apu_to_cpu_ports, "\x11\x12\x13\x14", 4);
    memcpy(expected.timer_targets, "\x10\x20\x30", 3);
    memcpy(expected.timer_outputs, "\x01\x02\x03", 3);
    expected.timer_enabled_mask = 0x5;
    // Hardware voices are reported as 8 whether or not extended voices are on. The extended count
    // is 32 only while they are enabled, as the second query shows.
    expected.hardware_voice_count = 8;
    expected.extended_voice_count = 32;
    EXPECT_EQ(memcmp(out.bytes, &expected, 124), 0);
    EXPECT_TRUE(out.untouched_from(124));  // a record of 200 bytes: only the extent is written

    // Without extended voices, and with the instruction owing more cycles than it used.
    dsp_setExtendedVoicesEnabled(false);
    // Nine cycles owed against five used would come out negative. The query reports 0 instead of a
    // wrapped or negative count.
    apu().cpuCyclesLeft = 9;
    ASSERT_EQ(qv_runner_query_apu_state(handle(), &b.query, out.record()), QV_RESULT_OK);
    EXPECT_EQ(out.record()->flags & QV_APU_STATE_EXTENDED_VOICES, 0u);
    EXPECT_EQ(out.record()->extended_voice_count, 0);
    EXPECT_EQ(out.record()->hardware_voice_count, 8);
    EXPECT_EQ(out.record()->spc_instruction_cycle, 0);
}

// The game's cycle hook may answer outside what the countdown carries; the instruction then runs the held
// count, and the query reports the cycles of it that have run.
TEST_F(AudioControlTest, QueryCountsTheRunCyclesOfAnInstructionWhoseHookAnswerWasHeld) {
    // The value is static so the captureless lambda can read it; a captureless lambda converts to
    // the plain function pointer the hook needs.
    static int answer;
    g_spc_opcode_cycle_hook = [](Spc *, uint16, int) { return answer; };
    struct Case {
        int answer;
        uint32 cycles_run;
    };
    // Whatever the hook answers, including 1000, 256 and -5, the reported cycle equals the number
    // of apu_cycle steps actually taken.
    for (const Case c : {Case{1000, 2}, Case{256, 1}, Case{-5, 1}, Case{3, 2}}) {
        answer = c.answer;
        // Clearing the countdown lets the first apu_cycle start a fresh instruction, so cycles_run
        // counts from zero.
        apu().cpuCyclesLeft = 0;
        for (uint32 n = 0; n < c.cycles_run; ++n) apu_cycle(&apu());
        QueryBuffers b;
        GuardedSnapshot out(sizeof(QvApuStateSnapshot));
        ASSERT_EQ(qv_runner_query_apu_state(handle(), &b.query, out.record()), QV_RESULT_OK);
        EXPECT_EQ(out.record()->spc_instruction_cycle, c.cycles_run) << c.answer;
    }
    // The hook is global, so it is cleared here to keep it out of later tests.
    g_spc_opcode_cycle_hook = nullptr;
}

TEST_F(AudioControlTest, QueryLeavesAShortOrMissingOutputUntouchedAndZeroesItForLaterRefusals) {
    QueryBuffers b;
    // Refused before the output is touched.
    for (uint32 size : {0u, 123u}) {
        GuardedSnapshot out(size);
        EXPECT_EQ(qv_runner_query_apu_state(handle(), &b.query, out.record()), QV_RESULT_INVALID_ARGUMENT);
        // The check starts at offset 4 because the constructor itself wrote the declared size
        // there.
        EXPECT_TRUE(out.untouched_from(4)) << size;
    }
    GuardedSnapshot out(124);
    QvApuStateQuery short_query = b.query;
    short_query.struct_size = 47;
    EXPECT_EQ(qv_runner_query_apu_state(handle(), &short_query, out.record()), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_query_apu_state(handle(), nullptr, out.record()), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_query_apu_state(nullptr, &b.query, out.record()), QV_RESULT_INVALID_ARGUMENT);
    // None of the three refusals above, for a short query, a null query and a null handle, touched
    // the output past its size field.
    EXPECT_TRUE(out.untouched_from(4));
    EXPECT_EQ(qv_runner_query_apu_state(handle(), &b.query, nullptr), QV_RESULT_INVALID_ARGUMENT);

    // Refused after the output is zeroed and stamped.
    struct Case {
        const char *what;
        void (*spoil)(QvApuStateQuery &);
    };
    const Case cases[] = {
        {"flags", [](QvApuStateQuery &q) { q.flags = 1; }},
        {"reserved", [](QvApuStateQuery &q) { q.reserved[1] = 1; }},
        {"no audio RAM buffer", [](QvApuStateQuery &q) { q.apu_ram = nullptr; }},
        {"audio RAM buffer one short", [](QvApuStateQuery &q) { q.apu_ram_capacity = 65535; }},
        {"no register buffer", [](QvApuStateQuery &q) { q.dsp_registers = nullptr; }},
        {"register buffer one short", [](QvApuStateQuery &q) { q.dsp_register_capacity = 127; }},
    };
    // Each case spoils a fresh, otherwise valid query, so exactly one thing is wrong in each
    // refusal.
    for (const Case &c : cases) {
        QueryBuffers spoilt;
        c.spoil(spoilt.query);
        GuardedSnapshot refused(124);
        EXPECT_EQ(qv_runner_query_apu_state(handle(), &spoilt.query, refused.record()),
                  QV_RESULT_INVALID_ARGUMENT)
            << c.what;
        EXPECT_TRUE(refused.zeroed_and_stamped()) << c.what;
        // The audio RAM buffer keeps its 0xEE marker, which shows the refusal happened before any
        // copy.
        EXPECT_EQ(spoilt.ram[0], 0xEE) << c.what;
    }
}

TEST_F(AudioControlTest, QueryIsBusyInsideTheAudioSidesWorkAndServedAfterIt) {
    // Both kinds of audio-side work must refuse the query in the same way.
    for (AudioSideWork work : {AudioSideWork::TraceCallback, AudioSideWork::Production}) {
        QueryBuffers b;
        GuardedSnapshot out(124);
        QvResult inside = QV_RESULT_OK;
        const uint64 locks = g_minihost.apu_lock_calls;
        run_inside(work, machine,
                   [&] { inside = qv_runner_query_apu_state(handle(), &b.query, out.record()); });
        EXPECT_EQ(inside, QV_RESULT_BUSY) << audio_side_work_name(work);
        EXPECT_TRUE(out.zeroed_and_stamped()) << audio_side_work_name(work);
        EXPECT_EQ(g_minihost.apu_lock_calls, locks) << audio_side_work_name(work);
        // The same arguments succeed once the work has finished, so BUSY depends only on where the
        // call is made from.
        EXPECT_EQ(qv_runner_query_apu_state(handle(), &b.query, out.record()), QV_RESULT_OK);
    }
}

TEST_F(AudioControlTest, ExchangeAndMixAreNotRefusedInsideTheAudioSidesWork) {
    // The window, the current counter and the replacement are all 0x0400. The exchange still
    // reports REPLACED even though the value does not change.
    spc().pc = 0x0400;
    for (AudioSideWork work : {AudioSideWork::TraceCallback, AudioSideWork::Production}) {
        QvSpcPcControlRequest request = exchange_request(0x0400, 0x0400, 0x0400);
        QvSpcPcControlResult result{};
        result.struct_size = sizeof result;
        QvAudioMixControl control = mix(0, 50, 50, 0);
        // Both results start as BUSY, so an OK can only come from the calls made inside the work.
        QvResult exchanged = QV_RESULT_BUSY, mixed = QV_RESULT_BUSY;
        run_inside(work, machine, [&] {
            exchanged = qv_runner_compare_exchange_spc_pc(handle(), &request, &result);
            mixed = qv_runner_configure_audio_mix(handle(), &control);
        });
        EXPECT_EQ(exchanged, QV_RESULT_OK) << audio_side_work_name(work);
        EXPECT_EQ(result.flags, QV_SPC_PC_CONTROL_REPLACED) << audio_side_work_name(work);
        EXPECT_EQ(mixed, QV_RESULT_OK) << audio_side_work_name(work);
    }
}

TEST_F(AudioControlTest, ExchangeReplacesTheProgramCounterOnlyInsideTheWindowWithMatchingBytes) {
    // These seeded bytes are what the "matching bytes" and "one byte differs" cases compare
    // against at address 0x2000.
    memcpy(apu().ram + 0x2000, "\x8F\x01\xF1\xCD", 4);
    struct Case {
        const char *what;
        uint16 pc;
        uint16 low, high;
        uint16 address;
        uint8 count;
        const char *bytes;
        bool replaced;
    };
    // Both window bounds are inclusive: 0x0400 matches the window 0x0400 to 0x0400, while 0x03FF
    // and 0x0401 fall outside. The top case ends exactly at 0xFFFC + 4 = 0x10000 and expects zeros
    // there.
    const Case cases[] = {
        {"one-address window, no bytes", 0x0400, 0x0400, 0x0400, 0, 0, "", true},
        {"just past the window", 0x0401, 0x0400, 0x0400, 0, 0, "", false},
        {"just below the window", 0x03FF, 0x0400, 0x0500, 0, 0, "", false},
        {"matching bytes", 0x0450, 0x0400, 0x0500, 0x2000, 4, "\x8F\x01\xF1\xCD", true},
        {"one byte differs", 0x0450, 0x0400, 0x0500, 0x2000, 4, "\x8F\x01\xF1\xCC", false},
        {"bytes at the top of audio RAM", 0xFFFF, 0x0000, 0xFFFF, 0xFFFC, 4, "\0\0\0\0", true},
    };
    for (const Case &c : cases) {
        spc().pc = c.pc;
        QvSpcPcControlRequest request = exchange_request(c.low, c.high, 0x0ABC);
        request.expected_aram_address = c.address;
        request.expected_aram_count = c.count;
        // A count of zero copies nothing, leaving the zero-initialised expected bytes unused.
        memcpy(request.expected_aram, c.bytes, c.count);
        QvSpcPcControlResult result{};
        result.struct_size = sizeof result;
        const int notes = g_minihost.note_mutation_calls;
        ASSERT_EQ(qv_runner_compare_exchange_spc_pc(handle(), &request, &result), QV_RESULT_OK) << c.what;
        EXPECT_EQ(result.struct_size, 16u) << c.what;
        // observed_pc is always the value from before the exchange. Flags are 3 on replacement and
        // 0 otherwise.
        EXPECT_EQ(result.observed_pc, c.pc) << c.what;
        EXPECT_EQ(result.flags, c.replaced ? 3u : 0u) << c.what;
        EXPECT_EQ(result.current_pc, c.replaced ? 0x0ABC : c.pc) << c.what;
        EXPECT_EQ(spc().pc, result.current_pc) << c.what;
        // A mutation is noted once for each replacement and never for a mismatch.
        EXPECT_EQ(g_minihost.note_mutation_calls, notes + (c.replaced ? 1 : 0)) << c.what;
        EXPECT_EQ(g_minihost.apu_lock_depth, 0) << c.what;
    }
}

// The expected bytes' range is summed in 32 bits: address + count past 65,536 is refused, never wrapped
// round to the bottom of audio RAM (0xFFFF + 8 would be 7 in 16 bits).
TEST_F(AudioControlTest, ExchangeRefusesMalformedRequestsAndBytesPastTheEndOfAudioRam) {
    spc().pc = 0x0400;
    struct Case {
        const char *what;
        void (*spoil)(QvSpcPcControlRequest &);
    };
    const Case cases[] = {
        {"flags", [](QvSpcPcControlRequest &r) { r.flags = 1; }},
        {"window upside down", [](QvSpcPcControlRequest &r) { r.expected_pc_low = 0x0401; }},
        {"nine expected bytes", [](QvSpcPcControlRequest &r) { r.expected_aram_count = 9; }},
        {"reserved byte", [](QvSpcPcControlRequest &r) { r.reserved8[2] = 1; }},
        {"0xFFFC + 5",
         [](QvSpcPcControlRequest &r) {
             r.expected_aram_address = 0xFFFC;
             r.expected_aram_count = 5;
         }},
        {"0xFFFF + 8, 7 when wrapped in 16 bits",
         [](QvSpcPcControlRequest &r) {
             r.expected_aram_address = 0xFFFF;
             r.expected_aram_count = 8;
         }},
        {"0xFFF9 + 8",
         [](QvSpcPcControlRequest &r) {
             r.expected_aram_address = 0xFFF9;
             r.expected_aram_count = 8;
         }},
    };
    for (const Case &c : cases) {
        QvSpcPcControlRequest request = exchange_request(0x0400, 0x0400, 0x0ABC);
        c.spoil(request);
        QvSpcPcControlResult result;
        // The marker fill shows that a refusal of a well-formed result record overwrites
        // everything except struct_size with zeros.
        memset(&result, 0xCC, sizeof result);
        result.struct_size = 16;
        EXPECT_EQ(qv_runner_compare_exchange_spc_pc(handle(), &request, &result), QV_RESULT_INVALID_ARGUMENT)
            << c.what;
        const QvSpcPcControlResult zeroed = {16, 0, 0, 0, 0};
        EXPECT_EQ(memcmp(&result, &zeroed, sizeof result), 0) << c.what;
        EXPECT_EQ(spc().pc, 0x0400) << c.what;
    }
    EXPECT_EQ(g_minihost.note_mutation_calls, 0);

    // Short or missing records are refused before the result is touched.
    QvSpcPcControlRequest request = exchange_request(0x0400, 0x0400, 0x0ABC);
    QvSpcPcControlResult result;
    memset(&result, 0xCC, sizeof result);
    // A result declaring 15 bytes and a request declaring 27 are each one byte short. The
    // request's 28 and the result's 16 are accepted sizes.
    result.struct_size = 15;
    EXPECT_EQ(qv_runner_compare_exchange_spc_pc(handle(), &request, &result), QV_RESULT_INVALID_ARGUMENT);
    result.struct_size = 16;
    request.struct_size = 27;
    EXPECT_EQ(qv_runner_compare_exchange_spc_pc(handle(), &request, &result), QV_RESULT_INVALID_ARGUMENT);
    request.struct_size = 28;
    EXPECT_EQ(qv_runner_compare_exchange_spc_pc(nullptr, &request, &result), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_compare_exchange_spc_pc(handle(), nullptr, &result), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_compare_exchange_spc_pc(handle(), &request, nullptr), QV_RESULT_INVALID_ARGUMENT);
    // The flags still hold the 0xCC marker, so none of these five refusals wrote to the result.
    EXPECT_EQ(result.flags, 0xCCCCCCCCu);
    EXPECT_EQ(spc().pc, 0x0400);
}

TEST_F(AudioControlTest, MixSetsGainsMuteAndMinimumInOrderUnderTheLock) {
    struct Case {
        const char *what;
        QvAudioMixControl control;
        bool muted;
        int minimum;
    };
    // A minimum of -1 means the minimum is turned off. Flags 3 set both mute and the minimum, and
    // a minimum of 0 then stays 0 rather than off.
    const Case cases[] = {
        {"no flags: the minimum goes off", mix(0, 100, 0, 0), false, -1},
        {"mute", mix(QV_AUDIO_MIX_MUTE_MUSIC, 0, 100, 0), true, -1},
        {"minimum 255", mix(QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM, 40, 60, 255), false, 255},
        {"both, minimum 0", mix(3, 1, 2, 0), true, 0},
    };
    for (const Case &c : cases) {
        const uint64 first = g_minihost.dsp_mix_call_count;
        ASSERT_EQ(qv_runner_configure_audio_mix(handle(), &c.control), QV_RESULT_OK) << c.what;
        // Every accepted call makes exactly three mixer calls, in the order gains, mute, minimum,
        // and each call records its own index.
        ASSERT_EQ(g_minihost.dsp_mix_call_count, first + 3) << c.what;
        const MinihostDspMixCall &gains = minihost_dsp_mix_call(first);
        const MinihostDspMixCall &mute = minihost_dsp_mix_call(first + 1);
        const MinihostDspMixCall &minimum = minihost_dsp_mix_call(first + 2);
        EXPECT_EQ(gains.kind, MinihostDspMix::BusGains) << c.what;
        EXPECT_EQ(gains.first, (int)c.control.music_gain_percent) << c.what;
        EXPECT_EQ(gains.second, (int)c.control.sfx_gain_percent) << c.what;
        EXPECT_EQ(mute.kind, MinihostDspMix::MusicBusMuted) << c.what;
        EXPECT_EQ(mute.first, c.muted ? 1 : 0) << c.what;
        EXPECT_EQ(minimum.kind, MinihostDspMix::UnclassifiedMinimum) << c.what;
        EXPECT_EQ(minimum.first, c.minimum) << c.what;
        // Depth 1 at each call means all three happen inside a single hold of the APU lock.
        for (const MinihostDspMixCall *call : {&gains, &mute, &minimum})
            EXPECT_EQ(call->apu_lock_depth, 1) << c.what;
    }
}

TEST_F(AudioControlTest, MixRefusesValuesOutOfRangeWithoutTouchingTheMixer) {
    struct Case {
        const char *what;
        QvAudioMixControl control;
    };
    QvAudioMixControl reserved = mix(0, 50, 50, 0);
    reserved.reserved = 1;
    QvAudioMixControl short_record = mix(0, 50, 50, 0);
    short_record.struct_size = 23;
    // Gains of 100 are accepted and 101 are refused. A minimum above zero needs its flag, the
    // minimum tops out at 255, and 23 bytes is too short a record.
    const Case cases[] = {
        {"unknown flag", mix(4, 50, 50, 0)},
        {"music gain 101", mix(0, 101, 50, 0)},
        {"effects gain 101", mix(0, 50, 101, 0)},
        {"minimum without its flag", mix(QV_AUDIO_MIX_MUTE_MUSIC, 50, 50, 3)},
        {"minimum 256", mix(QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM, 50, 50, 256)},
        {"reserved", reserved},
        {"short record", short_record},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qv_runner_configure_audio_mix(handle(), &c.control), QV_RESULT_INVALID_ARGUMENT) << c.what;
    const QvAudioMixControl fine = mix(0, 50, 50, 0);
    EXPECT_EQ(qv_runner_configure_audio_mix(nullptr, &fine), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_configure_audio_mix(handle(), nullptr), QV_RESULT_INVALID_ARGUMENT);
    // The count is still zero after every refusal, so none of them reached the mixer, even partly.
    EXPECT_EQ(g_minihost.dsp_mix_call_count, 0u);
}

TEST_F(AudioControlTest, EachServiceNeedsOnlyTheMachinePartsItReaches) {
    ServiceCalls calls;
    // Without the S-DSP the program counter can still be exchanged.
    Dsp *dsp_part = apu().dsp;
    // Without the S-DSP, the query still accepts its output record, zeroing and stamping it before
    // reporting UNAVAILABLE.
    apu().dsp = nullptr;
    EXPECT_EQ(calls.query(handle()), QV_RESULT_UNAVAILABLE);
    EXPECT_TRUE(calls.out.zeroed_and_stamped());
    EXPECT_EQ(calls.set_mix(handle()), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(calls.exchange(handle()), QV_RESULT_OK);
    // The request's window spans every address, so the exchange succeeds on whatever the current
    // counter is.
    EXPECT_EQ(calls.result.current_pc, 0x0200);
    apu().dsp = dsp_part;

    // Without the sound CPU the mixer can still be set.
    Spc *spc_part = apu().spc;
    apu().spc = nullptr;
    EXPECT_EQ(calls.query(handle()), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(calls.exchange(handle()), QV_RESULT_UNAVAILABLE);
    // The refusal leaves the result's size field as it was.
    EXPECT_EQ(calls.result.struct_size, 16u);
    EXPECT_EQ(calls.set_mix(handle()), QV_RESULT_OK);
    apu().spc = spc_part;

    Apu *apu_part = machine->apu;
    // With the whole APU gone, every service reports UNAVAILABLE.
    machine->apu = nullptr;
    EXPECT_EQ(calls.query(handle()), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(calls.exchange(handle()), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(calls.set_mix(handle()), QV_RESULT_UNAVAILABLE);
    machine->apu = apu_part;
    // The 0xEE marker shows that no refused query copied audio RAM.
    EXPECT_EQ(calls.b.ram[0], 0xEE);  // nothing was copied by the refused queries
}

// With the audio side running on a thread of its own and holding the APU lock, each service that touches
// audio state waits until the lock is released.
TEST_F(AudioControlTest, EveryAudioServiceWaitsForTheAudioSideToReleaseTheLock) {
    ServiceCalls calls;
    QvSemanticDigestRequest digest_request{};
    digest_request.struct_size = sizeof digest_request;
    // The digest request carries the machine's current lifetime generation, so the only reason it
    // could fail to answer is the held lock.
    digest_request.lifetime_generation = machine->abiLifetimeGeneration;
    QvSemanticDigestResult digest{};
    digest.struct_size = sizeof digest;

    struct Case {
        const char *what;
        std::function<QvResult()> call;
    };
    const Case cases[] = {
        {"APU state query", [&] { return calls.query(handle()); }},
        {"program-counter exchange", [&] { return calls.exchange(handle()); }},
        {"audio mix", [&] { return calls.set_mix(handle()); }},
        {"semantic digest",
         [&] { return qv_runner_query_semantic_digest(handle(), &digest_request, &digest); }},
    };
    for (const Case &c : cases) {
        QvResult answer = QV_RESULT_BUSY;
        // waits_for_the_audio_side must see the call block until the lock is released. Starting
        // the answer at BUSY proves the OK came from the completed call.
        EXPECT_TRUE(waits_for_the_audio_side([&] { answer = c.call(); })) << c.what;
        EXPECT_EQ(answer, QV_RESULT_OK) << c.what;
    }
}

}  // namespace

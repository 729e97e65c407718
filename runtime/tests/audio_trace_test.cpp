// Runner audio trace subscriptions: argument checks, the published mask, the record built from the audio
// processor, dispatch by machine and mask, and the per-thread depths that refuse audio queries.
#include <string.h>

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/runner_internal.h"
#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/spc.h"

namespace {

// One delivered event: the runner handle passed to the callback, a copy of the event record, and
// whether audio queries were refused at that moment.
struct Received {
    QvRunnerHandle *runner;
    QvAudioTraceEvent event;
    bool query_forbidden;
};

// Shared by every subscription that uses record and cleared by the fixture before each test, so
// its size counts deliveries across all machines of a test.
std::vector<Received> s_received;

// Copies the event so tests can inspect it after dispatch returns; a non-null user pointer is
// taken as an int counter, letting a test count deliveries to one subscription alone.
void record(void *user, QvRunnerHandle *runner, const QvAudioTraceEvent *event) {
    s_received.push_back(Received{runner, *event, qv_runner_audio_query_forbidden()});
    if (user != nullptr) *static_cast<int *>(user) += 1;
}

// A machine with an audio processor and a sound CPU whose fields the records copy.
struct Machine {
    Snes snes{};
    std::unique_ptr<Apu> apu = std::make_unique<Apu>();
    Spc spc{};

    // Links the parts the way the runner reads them: from machine to audio processor, and from
    // audio processor to sound CPU.
    Machine() {
        snes.apu = apu.get();
        apu->spc = &spc;
    }
    // Slots are shared by all machines, so each Machine clears its own when destroyed and its
    // subscriptions do not take slots from the next test.
    ~Machine() { qv_runner_clear_audio_trace_subscriptions(&snes); }
    // The handle is the Snes address reinterpreted; events emitted for this machine's apu reach
    // callbacks with exactly this handle, as the event test checks.
    QvRunnerHandle *handle() { return reinterpret_cast<QvRunnerHandle *>(&snes); }
};

// Builds a valid subscription that delivers to record; callers change single fields to probe the
// argument checks.
QvAudioTraceSubscription subscription(QvAudioTraceMask mask, void *user = nullptr) {
    QvAudioTraceSubscription s{};
    s.struct_size = sizeof s;
    s.callback = record;
    s.user_data = user;
    s.event_mask = mask;
    return s;
}

// EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; on failure the
// returned id stays 0.
uint64 subscribe(Machine &m, QvAudioTraceMask mask, void *user = nullptr) {
    QvAudioTraceSubscription s = subscription(mask, user);
    uint64 id = 0;
    EXPECT_EQ(qv_runner_subscribe_audio_trace(m.handle(), &s, &id), QV_RESULT_OK);
    return id;
}

class AudioTraceTest : public ::testing::Test {
  protected:
    void SetUp() override { s_received.clear(); }
};

TEST_F(AudioTraceTest, SubscribeChecksItsArgumentsInOrder) {
    Machine m;
    struct Case {
        const char *what;
        uint32 struct_size;
        bool callback;
        uint32 flags;
        QvAudioTraceMask mask;
        uint64 reserved;
        QvResult expected;
    };
    // A 40-byte record is the shortest accepted and 39 bytes is refused; flags with an empty mask
    // give UNSUPPORTED rather than the empty-mask error, so flags are checked first. Bits up to
    // 0x7F are known, 0x80 is not, and a longer record is accepted.
    const Case cases[] = {
        {"short record", 39, true, 0, 1, 0, QV_RESULT_INVALID_ARGUMENT},
        {"no callback", 40, false, 0, 1, 0, QV_RESULT_INVALID_ARGUMENT},
        {"flags before the mask", 40, true, 1, 0, 0, QV_RESULT_UNSUPPORTED},
        {"reserved", 40, true, 0, 1, 1, QV_RESULT_INVALID_ARGUMENT},
        {"empty mask", 40, true, 0, 0, 0, QV_RESULT_INVALID_ARGUMENT},
        {"unknown bit", 40, true, 0, 0x80, 0, QV_RESULT_UNSUPPORTED},
        {"longer record", 64, true, 0, 0x7F, 0, QV_RESULT_OK},
    };
    for (const Case &c : cases) {
        QvAudioTraceSubscription s[2] = {};  // room for a caller's longer record
        s[0] = subscription(c.mask);
        s[0].struct_size = c.struct_size;
        s[0].callback = c.callback ? record : nullptr;
        s[0].flags = c.flags;
        s[0].reserved = c.reserved;
        // 99 is a sentinel every call must overwrite: 0 on each refusal, a non-zero id on success.
        uint64 id = 99;
        EXPECT_EQ(qv_runner_subscribe_audio_trace(m.handle(), s, &id), c.expected) << c.what;
        EXPECT_EQ(id != 0, c.expected == QV_RESULT_OK) << c.what;
    }
    QvAudioTraceSubscription s = subscription(1);
    uint64 id = 99;
    // A null runner still writes 0 through the id pointer.
    EXPECT_EQ(qv_runner_subscribe_audio_trace(nullptr, &s, &id), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(qv_runner_subscribe_audio_trace(m.handle(), nullptr, &id), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_subscribe_audio_trace(m.handle(), &s, nullptr), QV_RESULT_INVALID_ARGUMENT);
}

// Two subscriptions each for a and b fill all four shared slots, so a fifth is refused whichever
// machine asks; ids rise across machines in subscription order.
TEST_F(AudioTraceTest, FourSlotsServeEveryMachineAndTheMaskIsTheirUnion) {
    Machine a, b;
    const uint64 a1 = subscribe(a, QV_AUDIO_TRACE_MASK_APU_PORT_APPLY);
    const uint64 a2 = subscribe(a, QV_AUDIO_TRACE_MASK_DSP_WRITE);
    const uint64 b1 = subscribe(b, QV_AUDIO_TRACE_MASK_SPC_PORT_READ);
    subscribe(b, QV_AUDIO_TRACE_MASK_DSP_WRITE);
    EXPECT_TRUE(a1 != 0 && a2 > a1 && b1 > a2);
    // The published mask is the OR of every live subscription's mask, whatever its machine;
    // removing a1 below takes it from 0xB to 0xA, so APU_PORT_APPLY is the 0x1 bit.
    EXPECT_EQ(qv_runner_audio_trace_mask(), 0xBu);

    QvAudioTraceSubscription s = subscription(QV_AUDIO_TRACE_MASK_DSP_KEY_ON);
    uint64 id = 99;
    EXPECT_EQ(qv_runner_subscribe_audio_trace(a.handle(), &s, &id), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(id, 0u);

    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(b.handle(), a1), QV_RESULT_UNAVAILABLE);  // another runner
    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(a.handle(), 0), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(nullptr, a1), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(a.handle(), a1), QV_RESULT_OK);
    // A second unsubscribe of the same id finds nothing and gives UNAVAILABLE, the same answer as
    // an id belonging to another runner.
    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(a.handle(), a1), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(qv_runner_audio_trace_mask(), 0xAu);

    qv_runner_clear_audio_trace_subscriptions(nullptr);  // changes nothing
    EXPECT_EQ(qv_runner_audio_trace_mask(), 0xAu);
    // Clearing one machine removes only its subscriptions and recomputes the mask from those left.
    qv_runner_clear_audio_trace_subscriptions(&b.snes);
    EXPECT_EQ(qv_runner_audio_trace_mask(), QV_AUDIO_TRACE_MASK_DSP_WRITE);  // a's second subscription
    const uint64 again = subscribe(b, QV_AUDIO_TRACE_MASK_DSP_KEY_ON);
    EXPECT_GT(again, b1);  // ids are not reused
    qv_runner_clear_audio_trace_subscriptions(&a.snes);
    qv_runner_clear_audio_trace_subscriptions(&b.snes);
    EXPECT_EQ(qv_runner_audio_trace_mask(), 0u);
}

TEST_F(AudioTraceTest, EventsCarryTheAudioProcessorStateAndGoOnlyToItsMachine) {
    Machine m, other;
    int calls = 0;
    // m's subscription counts its deliveries in calls, while other asks for every type; each event
    // must still reach only m's callback.
    subscribe(m, QV_AUDIO_TRACE_MASK_APU_PORT_APPLY | QV_AUDIO_TRACE_MASK_SPC_OPCODE, &calls);
    subscribe(other, QV_AUDIO_TRACE_MASK_ALL);
    m.apu->ram[0] = 0x5A;
    memcpy(m.apu->inPorts, "\x01\x02\x03\x04\x05\x06", 6);
    memcpy(m.apu->outPorts, "\x11\x12\x13\x14", 4);
    m.apu->dspSlot = 17;
    m.apu->cpuCyclesLeft = 2;
    m.spc.pc = 0x1234;
    m.spc.instructionPc = 0x1230;
    m.spc.cyclesUsed = 5;
    m.spc.a = 1;
    m.spc.x = 2;
    m.spc.y = 3;
    m.spc.sp = 0xEF;

    // After the type come the values checked below as port, dsp_address, value, cycle_count,
    // source_address, frame_counter and function_name; 0x9999 shows up in no field checked for a
    // port-apply event, whose program counters come from the sound CPU.
    qv_runner_emit_audio_trace(m.apu.get(), QV_AUDIO_TRACE_APU_PORT_APPLY, 0x9999, 2, 0x4C, 0xAB, 777,
                               0xC08000, 12, "fn");
    ASSERT_EQ(s_received.size(), 1u);
    const QvAudioTraceEvent &e = s_received[0].event;
    EXPECT_EQ(s_received[0].runner, m.handle());
    // The record is 92 bytes; RAM appears as a pointer to the processor's own RAM with its
    // 65536-byte size, and ports, slot and registers as they stood when the event was emitted.
    EXPECT_EQ(e.struct_size, 92u);
    EXPECT_EQ(e.type, QV_AUDIO_TRACE_APU_PORT_APPLY);
    EXPECT_EQ(e.cycle_count, 777u);
    EXPECT_EQ(e.apu_ram, m.apu->ram);
    EXPECT_EQ(e.apu_ram_byte_size, 65536u);
    EXPECT_EQ(memcmp(e.apu_input_ports, m.apu->inPorts, 6), 0);
    EXPECT_EQ(memcmp(e.apu_output_ports, m.apu->outPorts, 4), 0);
    EXPECT_EQ(e.dsp_slot, 17);
    EXPECT_EQ(e.spc_pc, 0x1234);
    EXPECT_EQ(e.spc_instruction_pc, 0x1230);
    // spc_instruction_cycle is cyclesUsed minus cpuCyclesLeft: 5 - 2 = 3.
    EXPECT_EQ(e.spc_instruction_cycle, 3);
    EXPECT_EQ(e.spc_a + e.spc_x + e.spc_y, 6);
    EXPECT_EQ(e.spc_sp, 0xEF);
    EXPECT_EQ(e.port, 2);
    EXPECT_EQ(e.dsp_address, 0x4C);
    EXPECT_EQ(e.value, 0xAB);
    EXPECT_EQ(e.source_address, 0xC08000u);
    EXPECT_EQ(e.frame_counter, 12u);
    EXPECT_STREQ(e.function_name, "fn");
    EXPECT_EQ(e.voice_pitch, 0);

    // The opcode event reports its address as both program counters; the instruction's cycle is 0.
    m.apu->cpuCyclesLeft = 9;  // more left than used: the cycle would be negative, 0 either way
    qv_runner_emit_audio_trace(m.apu.get(), QV_AUDIO_TRACE_SPC_OPCODE, 0x0400, 0, 0, 0, 1, 0, 0, nullptr);
    ASSERT_EQ(s_received.size(), 2u);
    EXPECT_EQ(s_received[1].event.spc_pc, 0x0400);
    EXPECT_EQ(s_received[1].event.spc_instruction_pc, 0x0400);
    EXPECT_EQ(s_received[1].event.spc_instruction_cycle, 0);

    // Types outside 1-7, and types no subscription of this machine wants, reach nobody here.
    for (uint32 type : {0u, 8u, (uint32)QV_AUDIO_TRACE_DSP_WRITE})
        qv_runner_emit_audio_trace(m.apu.get(), type, 0, 0, 0, 0, 0, 0, 0, nullptr);
    // Types 0 and 8 are out of range and DSP_WRITE is not in m's mask; other would accept all
    // three but belongs to another machine, so nothing more is recorded, and calls shows both
    // earlier deliveries went to m's subscription.
    EXPECT_EQ(s_received.size(), 2u);
    EXPECT_EQ(calls, 2);

    // Without an audio processor only the arguments are filled; no machine has a null one here.
    qv_runner_emit_audio_trace(nullptr, QV_AUDIO_TRACE_APU_PORT_APPLY, 0, 1, 0, 2, 3, 0, 0, nullptr);
    EXPECT_EQ(s_received.size(), 2u);
}

TEST_F(AudioTraceTest, KeyOnEventsCarryTheVoiceAndTheCycleClock) {
    Machine m;
    subscribe(m, QV_AUDIO_TRACE_MASK_DSP_KEY_ON);
    // Key-on events take cycle_count from the audio processor's cycleClock rather than from an
    // argument.
    m.apu->cycleClock = 123456;
    // After the processor come the voice index, source number, BRR address, left and right volumes
    // and pitch, as the checks below show; the volumes are signed.
    qv_runner_emit_audio_key_on(m.apu.get(), 7, 0x21, 0x3000, -5, 6, 0x1000);
    ASSERT_EQ(s_received.size(), 1u);
    const QvAudioTraceEvent &e = s_received[0].event;
    EXPECT_EQ(e.type, QV_AUDIO_TRACE_DSP_KEY_ON);
    EXPECT_EQ(e.cycle_count, 123456u);
    EXPECT_EQ(e.voice_index, 7);
    EXPECT_EQ(e.voice_source_number, 0x21);
    EXPECT_EQ(e.voice_brr_address, 0x3000);
    EXPECT_EQ(e.voice_volume_left, -5);
    EXPECT_EQ(e.voice_volume_right, 6);
    EXPECT_EQ(e.voice_pitch, 0x1000);
}

// A callback that subscribes a new observer and unsubscribes itself: dispatch reads each slot when it
// reaches it, so the new observer in a later slot hears the same event.
struct Resubscriber {
    Machine *machine;
    uint64 own_id;
    uint64 new_id;
};

// Subscribes before unsubscribing itself, so slots 0 to 2 are all taken at that moment and the new
// observer lands in slot 3, ahead of dispatch's current position.
void resubscribe(void *user, QvRunnerHandle *runner, const QvAudioTraceEvent *) {
    Resubscriber *r = static_cast<Resubscriber *>(user);
    r->new_id = subscribe(*r->machine, QV_AUDIO_TRACE_MASK_DSP_WRITE);
    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(runner, r->own_id), QV_RESULT_OK);
}

TEST_F(AudioTraceTest, CallbacksMayChangeTheSubscriptionsDuringDispatch) {
    Machine m;
    subscribe(m, QV_AUDIO_TRACE_MASK_ALL);  // slot 0
    Resubscriber r{&m, 0, 0};
    QvAudioTraceSubscription s = subscription(QV_AUDIO_TRACE_MASK_DSP_WRITE, &r);
    s.callback = resubscribe;
    ASSERT_EQ(qv_runner_subscribe_audio_trace(m.handle(), &s, &r.own_id), QV_RESULT_OK);  // slot 1
    subscribe(m, QV_AUDIO_TRACE_MASK_APU_PORT_APPLY);                                     // slot 2
    qv_runner_emit_audio_trace(m.apu.get(), QV_AUDIO_TRACE_DSP_WRITE, 0, 0, 0x2C, 1, 0, 0, 0, nullptr);
    EXPECT_NE(r.new_id, 0u);
    EXPECT_EQ(s_received.size(), 2u);  // slot 0, then the new observer in slot 3
    // The mask stays ALL because slot 0 still wants every type; dropping slot 1 takes nothing
    // away.
    EXPECT_EQ(qv_runner_audio_trace_mask(), QV_AUDIO_TRACE_MASK_ALL);
}

TEST_F(AudioTraceTest, QueriesAreRefusedInsideCallbacksAndAudioProductionOnThatThreadOnly) {
    Machine m;
    subscribe(m, QV_AUDIO_TRACE_MASK_DSP_WRITE);
    EXPECT_FALSE(qv_runner_audio_query_forbidden());
    qv_runner_emit_audio_trace(m.apu.get(), QV_AUDIO_TRACE_DSP_WRITE, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_EQ(s_received.size(), 1u);
    // Dispatch raises this thread's depth for the length of each callback, so the callback saw
    // queries refused and the thread is back to 0 afterwards.
    EXPECT_TRUE(s_received[0].query_forbidden);
    EXPECT_FALSE(qv_runner_audio_query_forbidden());

    // Production brackets nest by a per-thread depth: two begins need two ends, and a check on
    // another thread sees that thread's own depth of 0.
    qv_runner_audio_production_begin();
    qv_runner_audio_production_begin();
    EXPECT_TRUE(qv_runner_audio_query_forbidden());
    bool other_thread = true;
    std::thread([&] { other_thread = qv_runner_audio_query_forbidden(); }).join();
    EXPECT_FALSE(other_thread);
    qv_runner_audio_production_end();
    EXPECT_TRUE(qv_runner_audio_query_forbidden());
    qv_runner_audio_production_end();
    qv_runner_audio_production_end();  // at depth 0 it stays 0
    EXPECT_FALSE(qv_runner_audio_query_forbidden());
    qv_runner_audio_production_begin();
    EXPECT_TRUE(qv_runner_audio_query_forbidden());
    qv_runner_audio_production_end();
    EXPECT_FALSE(qv_runner_audio_query_forbidden());
}

}  // namespace

// The semantic state digest: SHA-256 over the byte stream built here by hand and hashed with OpenSSL, its
// argument checks, the lifetime it answers for (also when the machine is replaced during the query), the
// refusal inside the audio side's work, and the failures it passes on.
#include <openssl/sha.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio_machine.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/determinism.h"
#include "snes/dsp.h"
#include "snes/spc.h"

namespace {

// The CPU snapshot the runner core hands over; its lifetime generation and reserved byte are not state.
QvCpuStateSnapshot s_cpu;
// Number of snapshot requests in the current test; tests that expect a refusal before the CPU
// snapshot check that it stays 0.
int s_cpu_queries;
// Answer the provider returns. SetUp resets it to OK; one test sets PENDING to see that the error
// is passed on.
QvResult s_cpu_answer;

// Copies the prepared snapshot over the caller's record but puts back the struct_size the caller
// declared, so the runner's own size survives the copy. It counts the call and answers
// s_cpu_answer, which lets a test make the snapshot fail.
QvResult provide_cpu_state(void *, QvCpuStateSnapshot *snapshot) {
    ++s_cpu_queries;
    const uint32 size = snapshot->struct_size;
    *snapshot = s_cpu;
    snapshot->struct_size = size;
    return s_cpu_answer;
}

// Builds the byte stream the digest is expected to hash. text appends the characters without a
// terminator, and le appends the low `width` bytes of a value, least significant first.
class Stream {
  public:
    void text(const char *s) { bytes_.insert(bytes_.end(), s, s + strlen(s)); }
    // For example, le(0x1001, 8) appends 01 10 00 00 00 00 00 00. Bits above the width are
    // dropped.
    void le(uint64 value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back((uint8)(value >> (8 * i)));
    }
    void raw(const uint8 *p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    // Hashes everything appended so far with OpenSSL's one-shot SHA256 into a 32-byte vector.
    std::vector<uint8> sha256() const {
        std::vector<uint8> digest(32);
        SHA256(bytes_.data(), bytes_.size(), digest.data());
        return digest;
    }

  private:
    std::vector<uint8> bytes_;
};

// The stream as the digest must hash it: the domain and schema, the frame counter, the CPU block, both
// pads, then the minimal host's main and audio state (its own layout, documented with its writers).
std::vector<uint8> expected_digest(const Snes &m, const QvCpuStateSnapshot &cpu) {
    Stream s;
    // The domain string goes in without its NUL, then the schema number 4 as four bytes;
    // result.schema_version must report that same 4.
    s.text("quorvelind-semantic-state-v3");
    s.le(4, 4);
    s.le(m.abiFrameCounter, 8);
    // The CPU block starts with the tag "cpu2". The snapshot's lifetime_generation and reserved
    // fields are not written, which the two-lifetimes test relies on when it changes them.
    s.text("cpu2");
    s.le(cpu.flags, 4);
    s.le(cpu.frame_counter, 8);
    s.le(cpu.execution_pc24, 4);
    // The five 16-bit registers take two bytes each, in this order; the three 8-bit ones below
    // take one byte each.
    for (uint16 r : {cpu.a, cpu.x, cpu.y, cpu.s, cpu.d}) s.le(r, 2);
    for (uint8 r : {cpu.db, cpu.pb, cpu.p}) s.le(r, 1);
    // The two pads follow the CPU block. The two-lifetimes test shows that flipping one bit of pad
    // 2 changes the digest.
    s.le(m.input1_currentState, 2);
    s.le(m.input2_currentState, 2);

    // A single byte 1 comes before the main block, and another before the audio block.
    s.le(1, 1);
    // All 0x20000 bytes of main work RAM are hashed, then the beam position and the vblank flag.
    s.raw(m.ram, 0x20000);
    s.le(m.hPos, 2);
    s.le(m.vPos, 2);
    s.le(m.inVblank, 1);

    // The machine must have its APU, DSP and SPC attached; they are dereferenced without checks.
    const Apu &apu = *m.apu;
    s.le(1, 1);
    s.raw(apu.ram, 0x10000);
    s.raw(apu.dsp->regs, 128);
    // The SPC registers a, x, y and sp take one byte each, and pc takes two.
    for (uint8 r : {apu.spc->a, apu.spc->x, apu.spc->y, apu.spc->sp}) s.le(r, 1);
    s.le(apu.spc->pc, 2);
    s.raw(apu.inPorts, 6);
    s.raw(apu.outPorts, 4);
    // The 64-bit cycle clock closes the stream. set_state gives it bytes in its high half, so all
    // eight bytes matter.
    s.le(apu.cycleClock, 8);
    return s.sha256();
}

class SemanticDigestTest : public AudioMachineTest {
  protected:
    // Each CPU field gets a distinct, non-zero value, so a dropped, reordered or mis-sized field
    // changes the hash. The lifetime and reserved fields are set non-zero as well. SetUp then
    // installs the provider and gives the machine the seed-1 state.
    void SetUp() override {
        AudioMachineTest::SetUp();
        s_cpu = QvCpuStateSnapshot{};
        s_cpu.flags = 0x80000003;
        s_cpu.lifetime_generation = 0xDEAD;
        s_cpu.frame_counter = 0x0102030405060708;
        s_cpu.execution_pc24 = 0xC0FFEE;
        s_cpu.a = 0x1111;
        s_cpu.x = 0x2222;
        s_cpu.y = 0x3333;
        s_cpu.s = 0x01FF;
        s_cpu.d = 0x4400;
        s_cpu.db = 0x7E;
        s_cpu.pb = 0xC0;
        s_cpu.p = 0x34;
        s_cpu.reserved = 0x99;
        s_cpu_queries = 0;
        s_cpu_answer = QV_RESULT_OK;
        g_minihost.cpu_state_provider = provide_cpu_state;
        // With seed 1 the frame counter becomes 0x1001, the value the first test expects in
        // result.frame_counter.
        set_state(*machine, 1);
    }

    // A state of the machine that a seed distinguishes in every part the digest covers.
    static void set_state(Snes &m, uint8 seed) {
        // The i >> 9 term shifts the pattern for each 512-byte page, so main RAM does not repeat
        // every 256 bytes. For example, with seed 1, i = 0x200 gives 0x200 + 1, which stores 0x01
        // where i = 0 stored 0x00.
        for (uint32 i = 0; i < 0x20000; ++i) m.ram[i] = (uint8)(i * seed + (i >> 9));
        // Audio RAM and the DSP registers get their own seed-dependent formulas, so a mix-up
        // between blocks shows in the hash.
        for (uint32 i = 0; i < 0x10000; ++i) m.apu->ram[i] = (uint8)(i * 3 + seed);
        for (int i = 0; i < 128; ++i) m.apu->dsp->regs[i] = (uint8)(i ^ seed);
        m.abiFrameCounter = 0x1000 + seed;
        m.input1_currentState = 0x8001;
        m.input2_currentState = 0x0240;
        m.hPos = 0x0155;
        m.vPos = 0x00E1;
        m.inVblank = true;
        Spc &spc = *m.apu->spc;
        spc.a = 0xA0;
        spc.x = 0xB0;
        spc.y = 0xC0;
        spc.sp = 0xEF;
        spc.pc = 0x0812;
        memcpy(m.apu->inPorts, "\x01\x02\x03\x04\x05\x06", 6);
        memcpy(m.apu->outPorts, "\xAA\xBB\xCC\xDD", 4);
        m.apu->cycleClock = 0x0000123456789ABC;
    }

    // A well-formed request: zeroed, so flags and reserved are 0 (non-zero values are refused),
    // sized to the struct, and naming the machine's current lifetime.
    QvSemanticDigestRequest request() const {
        QvSemanticDigestRequest r{};
        r.struct_size = sizeof r;
        r.lifetime_generation = machine->abiLifetimeGeneration;
        return r;
    }

    // Resets the result before every query, so nothing from an earlier call can pass for an
    // answer, and declares the full record size.
    QvResult digest(QvSemanticDigestResult &result) {
        const QvSemanticDigestRequest r = request();
        result = QvSemanticDigestResult{};
        result.struct_size = sizeof result;
        return qv_runner_query_semantic_digest(handle(), &r, &result);
    }

    // The 32 digest bytes as a vector, so gtest can compare and print them.
    static std::vector<uint8> sha_of(const QvSemanticDigestResult &result) {
        return std::vector<uint8>(result.sha256, result.sha256 + 32);
    }

    // Refused after the checks: the machine's lifetime and frame, no digest.
    void expect_refusal_without_digest(const QvSemanticDigestResult &result, const char *what) {
        // Even a refused query writes back the record size 64, the live lifetime and the frame.
        // Schema 0 and an all-zero hash are what mark the record as holding no digest.
        EXPECT_EQ(result.struct_size, 64u) << what;
        EXPECT_EQ(result.lifetime_generation, machine->abiLifetimeGeneration) << what;
        EXPECT_EQ(result.frame_counter, machine->abiFrameCounter) << what;
        EXPECT_EQ(result.schema_version, 0u) << what;
        EXPECT_EQ(sha_of(result), std::vector<uint8>(32, 0)) << what;
    }
};

// The main check: the runner's digest must equal the hash of the hand-built stream over the same
// machine and snapshot.
TEST_F(SemanticDigestTest, DigestIsTheSha256OfTheStateStreamBuiltByHand) {
    QvSemanticDigestResult result;
    ASSERT_EQ(digest(result), QV_RESULT_OK);
    EXPECT_EQ(sha_of(result), expected_digest(*machine, s_cpu));
    EXPECT_EQ(result.struct_size, 64u);
    EXPECT_EQ(result.flags, 0u);
    EXPECT_EQ(result.lifetime_generation, machine->abiLifetimeGeneration);
    EXPECT_EQ(result.frame_counter, 0x1001u);
    EXPECT_EQ(result.schema_version, 4u);
    EXPECT_EQ(result.reserved, 0u);
    // The CPU snapshot is requested exactly once per digest.
    EXPECT_EQ(s_cpu_queries, 1);
    // The audio state is written under the APU lock, the main state without it.
    EXPECT_EQ(g_minihost.semantic_main_state_lock_depth, 0);
    EXPECT_EQ(g_minihost.semantic_apu_state_lock_depth, 1);
    // The APU lock depth is back to 0 afterwards, so the lock taken for the audio writer was
    // released.
    EXPECT_EQ(g_minihost.apu_lock_depth, 0);
}

// Two machines in equal states must digest alike, so the lifetime generation must be kept out of
// the hash.
TEST_F(SemanticDigestTest, EqualStatesOfTwoLifetimesDigestAlikeAndThePadsCount) {
    QvSemanticDigestResult first;
    ASSERT_EQ(digest(first), QV_RESULT_OK);

    Snes *other = snes_init(g_ram);  // a new lifetime over the same work RAM
    ASSERT_NE(other, nullptr);
    set_state(*other, 1);
    // The generations must differ, or equal digests would not show that the lifetime is left out.
    ASSERT_NE(other->abiLifetimeGeneration, machine->abiLifetimeGeneration);
    QvSemanticDigestRequest r = request();
    r.lifetime_generation = other->abiLifetimeGeneration;
    s_cpu.lifetime_generation = 0xBEEF;  // not state
    // reserved changes as well; like the lifetime it is not part of the stream.
    s_cpu.reserved = 0;
    QvSemanticDigestResult second{};
    second.struct_size = sizeof second;
    ASSERT_EQ(qv_runner_query_semantic_digest(qv_runner_handle(other), &r, &second), QV_RESULT_OK);
    EXPECT_EQ(sha_of(second), sha_of(first));

    // Only pad 2 changes between the two queries, so a different digest shows that this pad is
    // hashed.
    other->input2_currentState ^= 0x0001;
    ASSERT_EQ(qv_runner_query_semantic_digest(qv_runner_handle(other), &r, &second), QV_RESULT_OK);
    EXPECT_NE(sha_of(second), sha_of(first));
    snes_free(other);
}

// Each malformed request must be refused before anything is written to the result or the snapshot
// is taken.
TEST_F(SemanticDigestTest, MalformedRequestsLeaveTheResultUntouched) {
    struct Case {
        const char *what;
        uint32 request_size;
        uint32 result_size;
        uint32 flags;
        uint64 reserved;
    };
    // The cases show that 24 bytes is the smallest request and 64 the smallest result, and that
    // non-zero request flags or reserved bits are refused.
    const Case cases[] = {
        {"short request", 23, 64, 0, 0},
        {"short result", 24, 63, 0, 0},
        {"request flags", 24, 64, 1, 0},
        {"request reserved", 24, 64, 0, 1},
    };
    for (const Case &c : cases) {
        QvSemanticDigestRequest r = request();
        r.struct_size = c.request_size;
        r.flags = c.flags;
        r.reserved = c.reserved;
        // The result is an 80-byte buffer filled with 0xCC, with only its size set, so any write
        // to it shows up as a changed lifetime field.
        uint8 bytes[80];
        memset(bytes, 0xCC, sizeof bytes);
        memcpy(bytes, &c.result_size, 4);
        auto *result = reinterpret_cast<QvSemanticDigestResult *>(bytes);
        EXPECT_EQ(qv_runner_query_semantic_digest(handle(), &r, result), QV_RESULT_INVALID_ARGUMENT)
            << c.what;
        EXPECT_EQ(result->lifetime_generation, 0xCCCCCCCCCCCCCCCCu) << c.what;
    }
    const QvSemanticDigestRequest r = request();
    QvSemanticDigestResult result{};
    result.struct_size = sizeof result;
    // A null handle, request or result is each refused on its own.
    EXPECT_EQ(qv_runner_query_semantic_digest(nullptr, &r, &result), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_query_semantic_digest(handle(), nullptr, &result), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(qv_runner_query_semantic_digest(handle(), &r, nullptr), QV_RESULT_INVALID_ARGUMENT);
    // The zero-initialised result still reads 0, so none of the three null calls wrote to it.
    EXPECT_EQ(result.lifetime_generation, 0u);
    // The provider was never called: argument checks come before the CPU snapshot.
    EXPECT_EQ(s_cpu_queries, 0);
}

TEST_F(SemanticDigestTest, ALongerResultRecordIsWrittenOnlyInItsFirst64Bytes) {
    // The buffer is aligned to 8 so that reading it as the result struct, which has 64-bit fields,
    // is aligned.
    alignas(8) uint8 bytes[80];
    memset(bytes, 0xCC, sizeof bytes);
    const uint32 size = sizeof bytes;
    memcpy(bytes, &size, 4);
    const QvSemanticDigestRequest r = request();
    ASSERT_EQ(
        qv_runner_query_semantic_digest(handle(), &r, reinterpret_cast<QvSemanticDigestResult *>(bytes)),
        QV_RESULT_OK);
    // The declared size of 80 is rewritten to 64, the size of the record the runner knows.
    EXPECT_EQ(reinterpret_cast<QvSemanticDigestResult *>(bytes)->struct_size, 64u);
    // Bytes 64 to 79 keep their 0xCC fill.
    for (size_t i = 64; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xCC) << i;
}

TEST_F(SemanticDigestTest, ARequestForAnotherLifetimeIsStaleAndShowsTheMachinesOwn) {
    // The machine's generation is forced to 8 and the request names 7, so the two cannot match by
    // chance.
    machine->abiLifetimeGeneration = 8;
    QvSemanticDigestRequest r = request();
    r.lifetime_generation = 7;
    QvSemanticDigestResult result{};
    result.struct_size = sizeof result;
    EXPECT_EQ(qv_runner_query_semantic_digest(handle(), &r, &result), QV_RESULT_STALE_VIEW);
    expect_refusal_without_digest(result, "generation 7 at 8");
    // The result shows the machine's own generation 8, not the 7 that was asked for.
    EXPECT_EQ(result.lifetime_generation, 8u);
    EXPECT_EQ(s_cpu_queries, 0);
    // The lifetime check happens before the CPU snapshot and before any state writer runs.
    EXPECT_EQ(g_minihost.semantic_main_state_calls, 0);
}

// The machine may be replaced while the digest is taken: at the CPU snapshot, or while either state writer
// runs. A digest of two lifetimes must not be answered under the old one's name; the result shows the
// lifetime now running.
TEST_F(SemanticDigestTest, ALifetimeThatChangesDuringTheQueryIsStale) {
    // The bump is tried at each of the three points where the machine can be replaced during the
    // query.
    for (MinihostLifetimeBump at :
         {MinihostLifetimeBump::CpuStateSnapshot, MinihostLifetimeBump::SemanticMainState,
          MinihostLifetimeBump::SemanticApuState}) {
        g_minihost.cpu_state_provider = nullptr;  // the runner core's own snapshot, where the bump happens
        g_minihost.lifetime_bump_at = at;
        const uint64 before = machine->abiLifetimeGeneration;
        QvSemanticDigestResult result;
        EXPECT_EQ(digest(result), QV_RESULT_STALE_VIEW) << (int)at;
        // The lifetime moved on by exactly one, so the stale answer comes from the bump and not
        // from a mismatch already in the request.
        EXPECT_EQ(machine->abiLifetimeGeneration, before + 1) << (int)at;
        expect_refusal_without_digest(result, "bumped during the query");
        // The APU lock is released on the stale path too, including when the bump happens inside
        // the audio writer.
        EXPECT_EQ(g_minihost.apu_lock_depth, 0);
    }
}

TEST_F(SemanticDigestTest, DigestIsBusyInsideTheAudioSidesWork) {
    for (AudioSideWork work : {AudioSideWork::TraceCallback, AudioSideWork::Production}) {
        QvSemanticDigestResult result;
        QvResult inside = QV_RESULT_OK;
        // run_inside runs the query within the given audio-side work; the lambda captures the
        // answer and the result for checking outside.
        run_inside(work, machine, [&] { inside = digest(result); });
        EXPECT_EQ(inside, QV_RESULT_BUSY) << audio_side_work_name(work);
        expect_refusal_without_digest(result, audio_side_work_name(work));
    }
    // Neither refused query reached the CPU snapshot.
    EXPECT_EQ(s_cpu_queries, 0);
    QvSemanticDigestResult after;
    // Once the audio work has finished, a digest succeeds again, so the busy refusal does not
    // stick.
    EXPECT_EQ(digest(after), QV_RESULT_OK);
}

TEST_F(SemanticDigestTest, ACpuSnapshotErrorIsAnsweredUnchanged) {
    // The provider answers PENDING, and the query must return that same code rather than one of
    // its own.
    s_cpu_answer = QV_RESULT_PENDING;
    QvSemanticDigestResult result;
    EXPECT_EQ(digest(result), QV_RESULT_PENDING);
    expect_refusal_without_digest(result, "CPU snapshot pending");
    // After a failed CPU snapshot, the main-state writer is not called.
    EXPECT_EQ(g_minihost.semantic_main_state_calls, 0);
}

TEST_F(SemanticDigestTest, AFailingStateWriterMakesTheDigestUnavailable) {
    // Each pass makes one writer fail and clears the other flag, so the main writer's failure from
    // the first pass does not carry into the audio pass.
    for (bool audio : {false, true}) {
        g_minihost.fail_semantic_main_state = !audio;
        g_minihost.fail_semantic_apu_state = audio;
        QvSemanticDigestResult result;
        EXPECT_EQ(digest(result), QV_RESULT_UNAVAILABLE) << audio;
        expect_refusal_without_digest(result, audio ? "audio writer" : "main writer");
        // The APU lock is released even when the audio writer fails.
        EXPECT_EQ(g_minihost.apu_lock_depth, 0);
    }
}

}  // namespace

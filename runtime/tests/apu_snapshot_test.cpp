// The audio processor's snapshot record in both forms: its byte layout, round trips, the checks that refuse
// impossible loaded values, the boot-program repair for old formats and the extra record of the hook.
#include <string.h>

#include <vector>

#include "apu_fixture.h"

namespace {

// Bytes of the fixed block that opens the record: 65536 of RAM, then the fields up to pad, whose
// pad[5] sits at 65574, so the block ends at 65575 and the DSP and SPC records follow.
constexpr size_t kBlock = 65575;  // ram through pad

// Saves only the DSP and SPC records, in portable form, to measure them; the port queue starts at
// kBlock plus this size in both forms.
size_t core_record_bytes(Apu *apu) {
    SnapshotStream s = SnapshotStream::saver(true);
    dsp_saveload(apu->dsp, &s.info);
    spc_saveload(apu->spc, &s.info);
    return s.bytes.size();
}

// Reads width bytes little-endian, shifting in from the highest byte down: bytes 0x34 0x12 at
// width 2 give 0x1234.
uint64 le(const std::vector<uint8> &bytes, size_t at, int width) {
    uint64 v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | bytes[at + i];
    return v;
}

// Writes v low byte first, the inverse of le; the tests use it to plant an impossible value in a
// saved record.
void put_le(std::vector<uint8> &bytes, size_t at, int width, uint64 v) {
    for (int i = 0; i < width; ++i) bytes[at + i] = (uint8)(v >> (8 * i));
}

// Loads bytes into a fresh audio processor as a given format version; the visitor is returned as it ended.
SaveLoadInfo load(Apu *apu, std::vector<uint8> bytes, bool portable, uint32 version = 13,
                  size_t fail_after = SIZE_MAX) {
    SnapshotStream s = SnapshotStream::loader(std::move(bytes), portable);
    s.info.format_version = version;
    // With fail_after at head_at + 4, the cut case ends the stream right after the head field;
    // SIZE_MAX leaves the stream whole.
    s.fail_after = fail_after;
    apu_saveload(apu, &s.info);
    return s.info;
}

class ApuSnapshotTest : public ApuTest {
  protected:
    // Some history: a program that talks to the ports, the DSP and the timers, and queued writes.
    void run_some() {
        run_program({{3, SpcAccess::Read, 0xF4, 0},
                     {2, SpcAccess::WriteA, 0xF5, 0},
                     {4, SpcAccess::Write, 0xF1, 0x87},
                     {2, SpcAccess::Write, 0xF2, 0x4C},
                     {5, SpcAccess::Write, 0xF3, 0x03},
                     {7, SpcAccess::Read, 0xFD, 0}});
        // Twenty writes, each due one to three samples ahead and followed by 777 cycles of
        // running, then five more due 100 samples ahead, leave writes still queued in the saved
        // record.
        for (int i = 0; i < 20; ++i) {
            apu_schedulePortWrite(apu, (uint8)i, (uint8)(i * 7), apu->sampleClock + 1 + i % 3);
            apu_runCycles(apu, 777);
        }
        for (int i = 0; i < 5; ++i) apu_schedulePortWrite(apu, 1, (uint8)i, apu->sampleClock + 100);
        // These distinctive values let the layout test find the fields by offset.
        apu->timelineTargetCycles = 0x0102030405060708ull;
        apu->portLastVal[2] = 0x9A;
        apu->pad[5] = 0x5F;
    }
};

TEST_F(ApuSnapshotTest, PortableAndLegacyRecordsLayTheFieldsOutInOrder) {
    run_some();
    const size_t core = core_record_bytes(apu);
    const std::vector<uint8> portable = saved_record(apu, true);
    const std::vector<uint8> legacy = saved_record(apu, false);
    // After the fixed block and the core records come 128 queue entries, 10 bytes each in portable
    // form and 16 in legacy (1280 or 2048), then 92 bytes: head and tail (8), three 8-byte clocks
    // (24), 4 and 48 further bytes, and a final 8 where portLastVal begins.
    ASSERT_EQ(portable.size(), kBlock + core + 128 * 10 + 8 + 24 + 4 + 48 + 8);
    ASSERT_EQ(legacy.size(), kBlock + core + 2048 + 8 + 24 + 4 + 48 + 8);
    // The legacy block is byte for byte the portable fields up to pad.
    EXPECT_TRUE(std::equal(portable.begin(), portable.begin() + kBlock, legacy.begin()));
    EXPECT_EQ(memcmp(portable.data(), apu->ram, 0x10000), 0);
    EXPECT_EQ(portable[65536], 1);  // romReadable
    EXPECT_EQ(le(portable, 65538, 4), apu->cycles);
    EXPECT_EQ(portable[65542 + 10 + 4], 1);  // timer 0's enabled
    EXPECT_EQ(portable[65567], apu->cpuCyclesLeft);
    EXPECT_EQ(portable[65568], apu->dspSlot);
    EXPECT_EQ(portable[65574], 0x5F);

    const size_t queue = kBlock + core;
    // Index of the newest queue entry; the unsigned wrap keeps it in range, so a tail of 0 gives
    // 0xFFFFFFFF % 128 = 127. In both forms an entry holds target_sample in its first 8 bytes and
    // val at byte 9.
    const uint32 last = (apu->portQTail - 1) % 128;
    EXPECT_EQ(le(portable, queue + 10 * last, 8), apu->portQueue[last].target_sample);
    EXPECT_EQ(portable[queue + 10 * last + 9], apu->portQueue[last].val);
    EXPECT_EQ(le(legacy, queue + 16 * last, 8), apu->portQueue[last].target_sample);
    EXPECT_EQ(legacy[queue + 16 * last + 9], apu->portQueue[last].val);
    const size_t tail = queue + 1280, legacy_tail = queue + 2048;
    for (const std::vector<uint8> *record : {&portable, &legacy}) {
        const size_t at = record == &portable ? tail : legacy_tail;
        EXPECT_EQ(le(*record, at, 4), apu->portQHead);
        EXPECT_EQ(le(*record, at + 4, 4), apu->portQTail);
        EXPECT_EQ(le(*record, at + 8, 8), apu->sampleClock);
        EXPECT_EQ(le(*record, at + 16, 8), apu->cycleClock);
        EXPECT_EQ(le(*record, at + 24, 8), 0x0102030405060708ull);
        EXPECT_EQ((*record)[at + 36 + 48 + 2], 0x9A);  // portLastVal[2]
    }
}

TEST_F(ApuSnapshotTest, BothFormsRestoreAMachineThatRunsOnIdentically) {
    run_some();
    for (bool portable : {true, false}) {
        const std::vector<uint8> bytes = saved_record(apu, portable);
        Apu *copy = new_apu();
        EXPECT_FALSE(load(copy, bytes, portable).failed);
        EXPECT_EQ(saved_record(copy, portable), bytes);
        Apu *twin = new_apu();
        load(twin, bytes, portable);
        apu_runCycles(copy, 50000);
        for (int i = 0; i < 50000; ++i) apu_cycle(twin);
        EXPECT_EQ(saved_record(copy), saved_record(twin));
        apu_free(copy);
        apu_free(twin);
    }
}

TEST_F(ApuSnapshotTest, ImpossibleSlotOrQueueCountFailsTheLoadAndLeavesARecordSafeToStep) {
    run_some();
    apu->spc->pc = 0xFFE0;  // would be repaired after a good load of format 11
    apu->spc->instructionPc = 0x1234;
    const size_t core = core_record_bytes(apu);
    const std::vector<uint8> portable = saved_record(apu, true);
    const std::vector<uint8> legacy = saved_record(apu, false);
    // The queue head sits right after the 128 entries, at a different offset in each form.
    const size_t head_at = kBlock + core + 1280, legacy_head_at = kBlock + core + 2048;

    struct Case {
        const char *what;
        bool portable;
        size_t offset;  // SIZE_MAX: none
        int width;
        uint64 value;
        size_t fail_after;
    };
    // Each case breaks one bound that is checked below: a slot above 31, a head 129 behind the
    // tail, a head one past the tail so that tail minus head wraps to 0xFFFFFFFF, or a cut stream.
    const Case cases[] = {
        {"slot 32", true, 65568, 1, 32, SIZE_MAX},
        {"slot 255 in the legacy block", false, 65568, 1, 255, SIZE_MAX},
        {"129 queued", true, head_at, 4, apu->portQTail - 129, SIZE_MAX},
        {"tail far behind the head", false, legacy_head_at, 4, apu->portQTail + 1, SIZE_MAX},
        // The stream ends after a head that does not fit the tail still in the record.
        {"cut between head and tail", true, head_at, 4, 0xFFFF0000u, head_at + 4},
    };
    for (const Case &c : cases) {
        std::vector<uint8> bytes = c.portable ? portable : legacy;
        put_le(bytes, c.offset, c.width, c.value);
        // The audit switch is read at creation, so it is set only around new_apu; the target then
        // carries audit marks, which the check below inspects.
        setenv("QUORVELIND_APU_AUDIT_PREFIX", "/tmp/unused", 1);
        Apu *target = new_apu();
        unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
        const SaveLoadInfo info = load(target, bytes, c.portable, 11, c.fail_after);
        EXPECT_TRUE(info.failed) << c.what;
        EXPECT_LE(target->dspSlot, 31) << c.what;
        EXPECT_LE(target->portQTail - target->portQHead, 128u) << c.what;
        EXPECT_EQ(target->ramWritten[0], 0) << c.what << ": no audit marks after a failed load";
        EXPECT_NE(target->spc->instructionPc, 0xFFC0) << c.what << ": no repair after a failed load";
        // Stepping must still advance the cycle clock by exactly the cycles asked for, which shows
        // that the state left by a failed load still runs.
        const uint64 before = target->cycleClock;
        apu_runCycles(target, 5000);
        EXPECT_EQ(target->cycleClock, before + 5000) << c.what;
        apu_free(target);
    }
}

TEST_F(ApuSnapshotTest, OldFormatsRestartTheBootProgramWhenStoppedInsideIt) {
    struct Case {
        uint32 version;
        bool rom_readable;
        uint16 pc;
        bool repaired;
    };
    // Only formats 11 and 12 with the ROM readable and pc at 0xFFC0 or above expect the repair;
    // 0xFFBF just below, formats 10 and 13, and an unreadable ROM all expect the saved state back
    // unchanged.
    const Case cases[] = {{11, true, 0xFFD3, true},   {12, true, 0xFFC0, true},  {13, true, 0xFFD3, false},
                          {11, false, 0xFFD3, false}, {12, true, 0xFFBF, false}, {10, true, 0xFFD3, false}};
    for (const Case &c : cases) {
        // The stopped flag and the leftover cycles are set on the source, so a repair visibly
        // resets them: pc and instructionPc to 0xFFC0, stopped to false, and both cycle counts to
        // 0.
        apu->romReadable = c.rom_readable;
        apu->spc->pc = c.pc;
        apu->spc->instructionPc = 0x1234;
        apu->spc->stopped = true;
        apu->spc->cyclesUsed = 5;
        apu->cpuCyclesLeft = 3;
        for (bool portable : {true, false}) {
            Apu *target = new_apu();
            EXPECT_FALSE(load(target, saved_record(apu, portable), portable, c.version).failed);
            const Spc &spc = *target->spc;
            if (c.repaired) {
                EXPECT_EQ(spc.pc, 0xFFC0);
                EXPECT_EQ(spc.instructionPc, 0xFFC0);
                EXPECT_FALSE(spc.stopped);
                EXPECT_EQ(spc.cyclesUsed, 0);
                EXPECT_EQ(target->cpuCyclesLeft, 0);
            } else {
                EXPECT_EQ(spc.pc, c.pc) << c.version;
                EXPECT_EQ(spc.instructionPc, 0x1234);
                EXPECT_TRUE(spc.stopped);
                EXPECT_EQ(target->cpuCyclesLeft, 3);
            }
            apu_free(target);
        }
    }
}

TEST_F(ApuSnapshotTest, LoadedRamCountsAsWrittenWhenTheAuditIsOn) {
    apu->ram[0x4000] = 1;
    const std::vector<uint8> bytes = saved_record(apu);
    setenv("QUORVELIND_APU_AUDIT_PREFIX", "/tmp/unused", 1);
    Apu *target = new_apu();
    unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
    EXPECT_FALSE(load(target, bytes, true).failed);
    // Although only one RAM byte was set, the whole loaded RAM counts as written, so every
    // tracking byte reads 0xFF.
    for (uint8 byte : target->ramWritten) ASSERT_EQ(byte, 0xFF);
    apu_free(target);
}

TEST_F(ApuSnapshotTest, LegacyBoolBytesReadAsTrueForAnyNonZeroValue) {
    std::vector<uint8> bytes = saved_record(apu, false);
    // Values other than 1 show that the load tests for non-zero; saving again writes them back as
    // 1.
    bytes[65536] = 2;              // romReadable
    bytes[65542 + 10 + 4] = 0x80;  // timer 0 enabled
    Apu *target = new_apu();
    target->romReadable = false;
    EXPECT_FALSE(load(target, bytes, false).failed);
    EXPECT_TRUE(target->romReadable);
    EXPECT_TRUE(target->timer[0].enabled);
    const std::vector<uint8> again = saved_record(target, false);
    EXPECT_EQ(again[65536], 1);
    EXPECT_EQ(again[65542 + 10 + 4], 1);
    apu_free(target);
}

// Shared with the hook, which records how often it ran, where in the stream it was called and the
// value it moved.
struct HookLog {
    int calls;
    size_t position_at_call;
    uint32 value;
};
HookLog s_hook;

TEST_F(ApuSnapshotTest, ExtraHookAppendsItsRecordLast) {
    g_apu_extra_saveload_hook = [](Apu *, SaveLoadInfo *info) {
        ++s_hook.calls;
        // When saving, the stream's size is the write position, and when loading, its read
        // position; either way the hook's 4 bytes should be the last of the record.
        s_hook.position_at_call = reinterpret_cast<SnapshotStream *>(info)->info.saving
                                      ? reinterpret_cast<SnapshotStream *>(info)->bytes.size()
                                      : reinterpret_cast<SnapshotStream *>(info)->position;
        saveload_u32(info, &s_hook.value);
    };
    s_hook = HookLog{0, 0, 0xCAFEF00D};
    const std::vector<uint8> bytes = saved_record(apu);
    ASSERT_EQ(s_hook.calls, 1);
    EXPECT_EQ(s_hook.position_at_call, bytes.size() - 4);
    EXPECT_EQ(le(bytes, bytes.size() - 4, 4), 0xCAFEF00Du);
    // Cleared so that only the load can bring 0xCAFEF00D back from the record; that load is the
    // second call counted.
    s_hook.value = 0;
    Apu *target = new_apu();
    EXPECT_FALSE(load(target, bytes, true).failed);
    EXPECT_EQ(s_hook.calls, 2);
    EXPECT_EQ(s_hook.value, 0xCAFEF00Du);
    apu_free(target);
}

TEST_F(ApuSnapshotTest, NothingMovesWithoutAVisitorOrItsCallback) {
    apu->ram[7] = 7;
    SaveLoadInfo info{};
    // A visitor without a callback and a null visitor must both leave the RAM untouched.
    apu_saveload(apu, &info);  // no callback
    apu_saveload(apu, nullptr);
    EXPECT_EQ(apu->ram[7], 7);
}

}  // namespace

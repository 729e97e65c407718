/*
 * Checks the CPU register block's lifecycle, its flag byte and its snapshot record through the
 * cpu_* functions. CpuBlock pairs cpu_init with cpu_reset and cpu_free, so each test starts at
 * power-on values. set_distinct_values then gives every field its own value, so a swapped or
 * dropped field shows up in the flag byte or the record. save drives cpu_saveload through a
 * SnapshotStream saver and returns the bytes. Those bytes are compared against hand-written
 * records in a portable form and in a legacy form, which is the portable bytes plus one trailing
 * filler byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "snapshot_stream.h"
#include "snes/cpu.h"

namespace {

struct CpuBlock {
    // The member initializer runs before the constructor body, so cpu_reset acts on the block
    // cpu_init just returned.
    Cpu *cpu = cpu_init();
    CpuBlock() { cpu_reset(cpu); }
    ~CpuBlock() { cpu_free(cpu); }
};

// A block whose every field differs from the power-on values and from its neighbours.
void set_distinct_values(Cpu *cpu) {
    cpu->a = 0x1234;
    cpu->x = 0xABCD;
    cpu->y = 0x00FF;
    cpu->sp = 0x1FF0;
    cpu->pc = 0x8001;
    cpu->dp = 0x4300;
    cpu->k = 0x80;
    cpu->db = 0x7E;
    cpu->c = true;
    cpu->z = false;
    cpu->v = true;
    cpu->n = true;
    cpu->i = false;
    cpu->d = true;
    cpu->xf = false;
    cpu->mf = true;
    cpu->e = false;
}

// Written by hand from the record's layout: six little-endian words, two bank bytes, nine flag bytes
// (c z v n i d xf mf e); the legacy form adds one zero filler byte.
const std::vector<uint8> kResetRecord = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // a x y sp pc dp
    0x00, 0x00,                                                              // k db
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01,                    // c z v n i d xf mf e
};
// Each word is stored low byte first: a = 0x1234 becomes 0x34, 0x12, and pc = 0x8001 becomes 0x01,
// 0x80.
const std::vector<uint8> kDistinctRecord = {
    0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00, 0xF0, 0x1F, 0x01, 0x80, 0x00, 0x43,  // a x y sp pc dp
    0x80, 0x7E,                                                              // k db
    0x01, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,                    // c z v n i d xf mf e
};

// Takes the vector by value so the caller's record is left alone; the result is the portable
// record and a single zero byte, 12 + 2 + 9 = 23 bytes plus 1 = 24.
std::vector<uint8> legacy_of(std::vector<uint8> portable) {
    portable.push_back(0x00);
    return portable;
}

// The saver collects every byte cpu_saveload hands to its callback; portable selects the per-field
// form.
std::vector<uint8> save(Cpu *cpu, bool portable) {
    SnapshotStream s = SnapshotStream::saver(portable);
    cpu_saveload(cpu, &s.info);
    return s.bytes;
}

// Compares the 17 fields the record carries, one by one, rather than the whole struct.
bool same_registers(const Cpu &a, const Cpu &b) {
    return a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && a.pc == b.pc && a.dp == b.dp &&
           a.k == b.k && a.db == b.db && a.c == b.c && a.z == b.z && a.v == b.v && a.n == b.n && a.i == b.i &&
           a.d == b.d && a.xf == b.xf && a.mf == b.mf && a.e == b.e;
}

}  // namespace

TEST(CpuRegisters, InitGivesZeroedBlockAndResetGivesPowerOnValues) {
    Cpu *cpu = cpu_init();
    ASSERT_NE(cpu, nullptr);
    // cpu_init alone leaves sp at 0 and emulation off; only cpu_reset sets the power-on values.
    EXPECT_EQ(cpu->sp, 0);
    EXPECT_FALSE(cpu->e);
    set_distinct_values(cpu);
    cpu_reset(cpu);
    // OR-ing the seven registers gives zero only if each one is zero.
    EXPECT_EQ(cpu->a | cpu->x | cpu->y | cpu->pc | cpu->dp | cpu->k | cpu->db, 0);
    EXPECT_EQ(cpu->sp, 0x0100);
    EXPECT_TRUE(cpu->i && cpu->xf && cpu->mf && cpu->e);
    EXPECT_FALSE(cpu->c || cpu->z || cpu->v || cpu->n || cpu->d);
    // With i, xf and mf set and the rest clear, the flag byte is 0x04 | 0x10 | 0x20 = 0x34.
    EXPECT_EQ(cpu_getFlags(cpu), 0x34);
    cpu_free(cpu);
}

TEST(CpuRegisters, NullBlockIsAcceptedEverywhere) {
    // Every entry point takes a null block: getFlags answers 0 and saveload never reaches the
    // callback.
    cpu_free(nullptr);
    cpu_reset(nullptr);
    cpu_setFlags(nullptr, 0xFF);
    EXPECT_EQ(cpu_getFlags(nullptr), 0);
    SnapshotStream s = SnapshotStream::saver(true);
    cpu_saveload(nullptr, &s.info);
    EXPECT_EQ(s.calls, 0u);
}

TEST(CpuRegisters, NativeModeFlagsRoundTripForEveryByte) {
    CpuBlock b;
    // In native mode no bit is forced, so all 256 values read back unchanged.
    b.cpu->e = false;
    for (int value = 0; value < 256; ++value) {
        cpu_setFlags(b.cpu, (uint8)value);
        EXPECT_EQ(cpu_getFlags(b.cpu), value);
    }
    // Each bit lands on its own flag.
    cpu_setFlags(b.cpu, 0x80 | 0x08 | 0x01);
    // 0x80 is n, 0x08 is d and 0x01 is c; every other flag must stay clear.
    EXPECT_TRUE(b.cpu->n && b.cpu->d && b.cpu->c);
    EXPECT_FALSE(b.cpu->v || b.cpu->mf || b.cpu->xf || b.cpu->i || b.cpu->z);
}

TEST(CpuRegisters, EmulationModeForcesEightBitRegistersAndPageOneStack) {
    CpuBlock b;
    set_distinct_values(b.cpu);
    b.cpu->e = true;
    // Even with 0x00 written, emulation mode forces mf and xf on, moves the stack into page one
    // (0x1FF0 becomes 0x01F0) and keeps only the low bytes of x and y.
    cpu_setFlags(b.cpu, 0x00);
    EXPECT_TRUE(b.cpu->mf);
    EXPECT_TRUE(b.cpu->xf);
    EXPECT_EQ(b.cpu->sp, 0x01F0);
    EXPECT_EQ(b.cpu->x, 0x00CD);
    EXPECT_EQ(b.cpu->y, 0x00FF);
    EXPECT_EQ(b.cpu->a, 0x1234);  // the accumulator keeps its high byte
    // Only the forced bits remain: mf 0x20 | xf 0x10 = 0x30.
    EXPECT_EQ(cpu_getFlags(b.cpu), 0x30);
}

TEST(CpuRegisters, NativeIndexWidthTruncatesOnlyTheIndexRegisters) {
    CpuBlock b;
    set_distinct_values(b.cpu);
    cpu_setFlags(b.cpu, 0x20);  // 8-bit accumulator, 16-bit index
    EXPECT_EQ(b.cpu->a, 0x1234);
    EXPECT_EQ(b.cpu->x, 0xABCD);
    EXPECT_EQ(b.cpu->y, 0x00FF);
    EXPECT_EQ(b.cpu->sp, 0x1FF0);
    // 0x10 sets xf, which cuts x from 0xABCD to 0x00CD, while a and sp keep their high bytes.
    cpu_setFlags(b.cpu, 0x10);
    EXPECT_EQ(b.cpu->a, 0x1234);
    EXPECT_EQ(b.cpu->x, 0x00CD);
    EXPECT_EQ(b.cpu->y, 0x00FF);
    EXPECT_EQ(b.cpu->sp, 0x1FF0);
}

TEST(CpuRegisters, SnapshotRecordBytesAfterResetAndWithDistinctValues) {
    CpuBlock b;
    // After reset, sp 0x0100 is stored as 0x00, 0x01, and the set flags i, xf, mf and e are stored
    // as 0x01 bytes.
    EXPECT_EQ(save(b.cpu, true), kResetRecord);
    EXPECT_EQ(save(b.cpu, false), legacy_of(kResetRecord));
    set_distinct_values(b.cpu);
    EXPECT_EQ(save(b.cpu, true), kDistinctRecord);
    EXPECT_EQ(save(b.cpu, false), legacy_of(kDistinctRecord));

    // The legacy form is one callback call, the portable one a call per field.
    SnapshotStream legacy = SnapshotStream::saver(false);
    cpu_saveload(b.cpu, &legacy.info);
    EXPECT_EQ(legacy.calls, 1u);
    SnapshotStream portable = SnapshotStream::saver(true);
    cpu_saveload(b.cpu, &portable.info);
    // 6 words, 2 bank bytes and 9 flags make 17 calls.
    EXPECT_EQ(portable.calls, 17u);
}

TEST(CpuRegisters, BothFormsRoundTripAndReadAnyNonZeroFlagByteAsTrue) {
    for (bool portable : {true, false}) {
        SCOPED_TRACE(portable ? "portable" : "legacy");
        CpuBlock source;
        set_distinct_values(source.cpu);
        CpuBlock target;
        // The loader feeds the bytes just saved, in the same form, into a freshly reset block.
        SnapshotStream l = SnapshotStream::loader(save(source.cpu, portable), portable);
        cpu_saveload(target.cpu, &l.info);
        ASSERT_FALSE(l.info.failed);
        EXPECT_TRUE(same_registers(*target.cpu, *source.cpu));

        // Flag bytes start at index 14, after 12 word bytes and 2 bank bytes, so 14 is c, 18 is i
        // and 22 is e; the legacy filler sits at 23, so these indices are the same in both forms.
        std::vector<uint8> odd = portable ? kResetRecord : legacy_of(kResetRecord);
        odd[14] = 0x02;  // c
        odd[22] = 0x80;  // e
        odd[18] = 0x00;  // i
        SnapshotStream o = SnapshotStream::loader(odd, portable);
        cpu_saveload(target.cpu, &o.info);
        ASSERT_FALSE(o.info.failed);
        EXPECT_TRUE(target.cpu->c);
        EXPECT_TRUE(target.cpu->e);
        EXPECT_FALSE(target.cpu->i);
        // Any non-zero byte loads as true, and a true flag is written back as 0x01, not as the
        // 0x02 read in.
        EXPECT_EQ(save(target.cpu, portable)[14], 0x01);  // saved again as 1
    }
}

TEST(CpuRegisters, LoadThatFailsAfterAnyNumberOfBytesChangesNothing) {
    for (bool portable : {true, false}) {
        const std::vector<uint8> record = portable ? kDistinctRecord : legacy_of(kDistinctRecord);
        // n stops one short of the record size, so every run lacks at least the last byte; the
        // block must keep its reset values whether the stream fails at the first byte or at the
        // last.
        for (size_t n = 0; n < record.size(); ++n) {
            SCOPED_TRACE(testing::Message() << (portable ? "portable " : "legacy ") << n);
            CpuBlock b;
            const Cpu before = *b.cpu;
            SnapshotStream l = SnapshotStream::loader(record, portable);
            l.fail_after = n;
            cpu_saveload(b.cpu, &l.info);
            EXPECT_TRUE(l.info.failed);
            EXPECT_TRUE(same_registers(*b.cpu, before));
        }
    }
}

TEST(CpuRegisters, VisitorWithoutCallbackMovesNothing) {
    CpuBlock b;
    set_distinct_values(b.cpu);
    const Cpu before = *b.cpu;
    for (bool portable : {true, false}) {
        // A zeroed SaveLoadInfo carries no callback; neither it nor a null info may change a
        // register.
        SaveLoadInfo info{};
        info.portable = portable;
        cpu_saveload(b.cpu, &info);
        cpu_saveload(b.cpu, nullptr);
        EXPECT_TRUE(same_registers(*b.cpu, before));
    }
}

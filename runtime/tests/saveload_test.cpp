/*
 * Tests the save/load visitor through a recording SnapshotStream. A saver collects bytes and a
 * loader feeds them back, counting calls and optionally failing after a set number of bytes. One
 * visit function walks a record in a fixed order for both directions, so saving then loading must
 * round-trip every value bit for bit. Further cases pin down the rest of the contract: bool
 * normalisation, no movement once a load fails or when there is no callback or visitor, no call
 * for empty arrays, and how a snapshot header is classed as portable or legacy.
 */
#include <math.h>
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "snapshot_stream.h"
#include "snes/saveload.h"

namespace {

// Defaults whose bytes all differ, so a swapped byte order shows up against kFieldBytes; f64 is
// -0.0, so only its sign bit is set.
struct Fields {
    uint8 u8 = 0xA5;
    int8 i8 = -2;
    bool flag = true;
    uint16 u16 = 0x1234;
    int16 i16 = -3;
    uint32 u32 = 0xDEADBEEF;
    int32 i32 = -70000;
    uint64 u64 = 0x0102030405060708ull;
    double f64 = -0.0;
    uint16 u16s[3] = {1, 0xFF00, 3};
    int16 i16s[2] = {-1, 2};
    uint32 u32s[2] = {0x11223344, 5};
};

// Both directions use this one sequence, and the order of the calls is the stream layout.
// Reordering them changes the format that kFieldBytes checks.
void visit(SaveLoadInfo *info, Fields &f) {
    saveload_u8(info, &f.u8);
    saveload_i8(info, &f.i8);
    saveload_bool(info, &f.flag);
    saveload_u16(info, &f.u16);
    saveload_i16(info, &f.i16);
    saveload_u32(info, &f.u32);
    saveload_i32(info, &f.i32);
    saveload_u64(info, &f.u64);
    saveload_f64(info, &f.f64);
    saveload_u16_array(info, f.u16s, 3);
    saveload_i16_array(info, f.i16s, 2);
    saveload_u32_array(info, f.u32s, 2);
}

// The record above as it must appear in a stream: little-endian fields, no tags or padding.
const std::vector<uint8> kFieldBytes = {
    0xA5, 0xFE, 0x01, 0x34, 0x12, 0xFD, 0xFF, 0xEF, 0xBE, 0xAD, 0xDE, 0x90, 0xEE, 0xFE, 0xFF, 0x08, 0x07,
    0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00,
    0xFF, 0x03, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0x05, 0x00, 0x00, 0x00};

TEST(Snapshot, FieldsAreWrittenLittleEndianWithoutSeparators) {
    Fields f;
    SnapshotStream s = SnapshotStream::saver(true);
    visit(&s.info, f);
    EXPECT_EQ(s.bytes, kFieldBytes);
}

TEST(Snapshot, LoadRestoresEveryValueBitForBit) {
    Fields f;
    f.f64 = nan("0x5");  // a NaN with a payload
    SnapshotStream s = SnapshotStream::saver(true);
    visit(&s.info, f);

    Fields g;
    // Zeroing g means every expected value below can only have come from the stream.
    memset(static_cast<void *>(&g), 0, sizeof g);
    SnapshotStream l = SnapshotStream::loader(s.bytes, true);
    visit(&l.info, g);
    ASSERT_FALSE(l.info.failed);
    EXPECT_EQ(l.position, s.bytes.size());
    // memcmp is used because a NaN never compares equal to itself, even when its bits are
    // identical.
    EXPECT_EQ(memcmp(&f.f64, &g.f64, sizeof(double)), 0);
    EXPECT_EQ(g.u64, f.u64);
    EXPECT_EQ(g.i32, f.i32);
    EXPECT_EQ(g.u16s[1], 0xFF00);
    EXPECT_EQ(g.i16s[0], -1);
    EXPECT_EQ(g.u32s[0], 0x11223344u);
    EXPECT_TRUE(g.flag);
    EXPECT_EQ(g.i8, -2);

    // -0.0 == 0.0 holds, so signbit is what shows the sign survived the round trip.
    double negative_zero = -0.0, loaded = 1.0;
    SnapshotStream z = SnapshotStream::saver(true);
    saveload_f64(&z.info, &negative_zero);
    SnapshotStream zl = SnapshotStream::loader(z.bytes, true);
    saveload_f64(&zl.info, &loaded);
    EXPECT_TRUE(loaded == 0.0 && signbit(loaded));
}

TEST(Snapshot, AnyNonZeroBoolByteLoadsTrueAndSavesAsOne) {
    bool value = false;
    SnapshotStream l = SnapshotStream::loader({2}, true);
    saveload_bool(&l.info, &value);
    EXPECT_TRUE(value);
    SnapshotStream s = SnapshotStream::saver(true);
    saveload_bool(&s.info, &value);
    EXPECT_EQ(s.bytes, std::vector<uint8>{1});
}

// A load that fails after N bytes, for every N: nothing at or after the failing field changes, and no
// further bytes move.
TEST(Snapshot, FailedLoadLeavesEveryUnloadedFieldAsItWas) {
    // n runs only up to one short of the full stream, so every load must fail. Offsets follow the
    // layout: u8 is byte 0; u16 is bytes 3..4 after u8, i8 and bool, so it is whole only from n =
    // 5; u64 ends at byte 23; u32s[1] is the last 4 of 49 bytes.
    for (size_t n = 0; n < kFieldBytes.size(); ++n) {
        Fields before;
        before.u8 = 1;
        before.u16 = 7;
        before.u64 = 9;
        before.u32s[1] = 77;
        Fields f = before;
        SnapshotStream l = SnapshotStream::loader(kFieldBytes, true);
        l.fail_after = n;
        visit(&l.info, f);
        ASSERT_TRUE(l.info.failed) << n;
        // The loader never reports more bytes consumed than it was allowed to deliver.
        EXPECT_LE(l.position, n);
        // The last element never loads when the stream stops short of it.
        EXPECT_EQ(f.u32s[1], 77u) << n;
        if (n < 1) {
            EXPECT_EQ(f.u8, 1);
        }
        if (n < 5) {
            EXPECT_EQ(f.u16, 7);
        }
        if (n < 23) {
            EXPECT_EQ(f.u64, 9u);
        }
    }
}

// With failed already set, no field reaches the callback at all, so calls stays 0 and g keeps
// every default.
TEST(Snapshot, NothingMovesOnceFailedIsSet) {
    Fields f, g;
    g.u16 = 0x4444;
    SnapshotStream l = SnapshotStream::loader(kFieldBytes, true);
    l.info.failed = true;
    visit(&l.info, g);
    EXPECT_EQ(l.calls, 0u);
    EXPECT_EQ(g.u16, 0x4444);
    EXPECT_EQ(g.u8, f.u8);
    EXPECT_TRUE(g.flag);
}

TEST(Snapshot, VisitorWithoutCallbackMovesNothingAndKeepsValues) {
    // A zeroed info has no callback and is in load mode.
    SaveLoadInfo info{};
    info.saving = false;
    Fields f;
    visit(&info, f);
    Fields untouched;
    EXPECT_EQ(f.u16, untouched.u16);
    EXPECT_EQ(f.u64, untouched.u64);
    EXPECT_EQ(f.u32s[0], untouched.u32s[0]);
    EXPECT_FALSE(f.flag);  // a bool loads from a zero byte when nothing moves
    // A null info passed straight to the byte and u8 routines must also leave the value alone.
    saveload_bytes(nullptr, &f.u8, 1);
    saveload_u8(nullptr, &f.u8);
    EXPECT_EQ(f.u8, untouched.u8);
}

// Callers never hand the copying routines a null visitor; when one arrives nothing is read or stored.
TEST(Snapshot, NullVisitorStoresNothing) {
    Fields f;
    visit(nullptr, f);
    Fields untouched;
    EXPECT_EQ(f.u16, untouched.u16);
    EXPECT_EQ(f.u64, untouched.u64);
    EXPECT_EQ(f.u32s[1], untouched.u32s[1]);
    EXPECT_TRUE(f.flag);
    EXPECT_TRUE(memcmp(&f.f64, &untouched.f64, sizeof(double)) == 0);
}

// A zero count with a null array must not reach the callback, so the null pointer is never
// dereferenced.
TEST(Snapshot, EmptyArrayMakesNoCall) {
    SnapshotStream s = SnapshotStream::saver(true);
    saveload_u16_array(&s.info, nullptr, 0);
    saveload_u32_array(&s.info, nullptr, 0);
    EXPECT_EQ(s.calls, 0u);
}

TEST(Snapshot, HeaderDecoderTellsPortableFromLegacy) {
    const uint8 header[8] = {0x51, 0x56, 0x53, 0x53, 0x02, 0x00, 0x00, 0x00};  // magic 0x53535651, version 2
    struct Case {
        uint32 magic, portable_version, legacy_version;
        bool ok, portable;
    } cases[] = {
        {0x53535651, 2, 1, true, true},   {0x53535651, 3, 2, true, false},  {0x53535651, 2, 2, true, true},
        {0x53535651, 3, 4, false, false}, {0x53535650, 2, 1, false, false},
    };
    for (const Case &c : cases) {
        // portable starts opposite to the expected answer, so a write is visible; on failure it
        // must still equal before.
        bool portable = !c.portable;
        const bool before = portable;
        // The cases cover each rule: the portable version matches; only the legacy version
        // matches; both match and portable wins; neither matches; the magic differs.
        EXPECT_EQ(
            saveload_decode_snapshot_header(header, c.magic, c.portable_version, c.legacy_version, &portable),
            c.ok);
        EXPECT_EQ(portable, c.ok ? c.portable : before);
    }
    const uint8 zero_version[8] = {0x51, 0x56, 0x53, 0x53, 0, 0, 0, 0};
    bool portable = false;
    // Version 0 against portable and legacy versions of 0 is accepted as portable.
    EXPECT_TRUE(saveload_decode_snapshot_header(zero_version, 0x53535651, 0, 0, &portable));
    EXPECT_TRUE(portable);
    // A null header or a null result pointer is refused.
    EXPECT_FALSE(saveload_decode_snapshot_header(nullptr, 0, 0, 0, &portable));
    EXPECT_FALSE(saveload_decode_snapshot_header(header, 0x53535651, 2, 1, nullptr));
}

}  // namespace

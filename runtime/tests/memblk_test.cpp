/*
 * Checks FindIndexInMemblk on offset-table blobs and FindAddrInMemblk on address-range blobs whose
 * layout is known byte for byte. An offset-table blob ends in a little-endian 16-bit trailer: bit
 * 15 selects 16-bit offsets over 32-bit ones, bit 14 marks a remap table, and the low bits give k,
 * or the remap count minus one. Each offset is an item's end, counted from the end of the offset
 * table. An address-range blob holds a 2-byte count, 3-byte start addresses, 3-byte data offsets
 * from the blob's start, then the data. The tests expect a miss as a null pointer with size zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "memblk_blobs.h"
#include "quorvelind/game/generated_support.h"

namespace {

using qvtest::Blob;

MemBlk span_of(const Blob &blob) {
    return MemBlk{blob.data(), blob.size()};
}

// Where a found item lies in the blob, as [start, end); {-1, -1} for not found.
std::pair<long, long> item_range(const Blob &blob, size_t index) {
    const MemBlk item = FindIndexInMemblk(span_of(blob), index);
    if (item.ptr == nullptr) {
        EXPECT_EQ(item.size, 0u);
        return {-1, -1};
    }
    // Positions are counted from blob.data(), so expectations can name table and trailer bytes
    // directly: with an 8-byte table, the first item starts at 8.
    const long start = item.ptr - blob.data();
    return {start, start + static_cast<long>(item.size)};
}

// The bytes run first, first+1, and so on, wrapping past 0xFF, so a wrongly cut slice shows up as
// a content mismatch.
Blob filler(size_t size, uint8_t first = 0x40) {
    Blob bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST(PackedDataIndex, OffsetsAreItemEndsMeasuredFromTheEndOfTheTable) {
    // 32-bit offsets {4, 9}, trailer 0x0002: the table takes 8 bytes.
    Blob wide = {4, 0, 0, 0, 9, 0, 0, 0};
    const Blob data = filler(14);
    wide.insert(wide.end(), data.begin(), data.end());
    wide.insert(wide.end(), {0x02, 0x00});
    const long n = static_cast<long>(wide.size());
    EXPECT_EQ(item_range(wide, 0), std::make_pair(8L, 12L));
    EXPECT_EQ(item_range(wide, 1), std::make_pair(12L, 17L));
    // The last item has no offset of its own and ends where the trailer starts: 8 + 14 + 2 = 24
    // bytes, so it ends at 22.
    EXPECT_EQ(item_range(wide, 2), std::make_pair(17L, n - 2));
    EXPECT_EQ(item_range(wide, 3), std::make_pair(-1L, -1L));

    // The same offsets 16 bits wide (trailer 0x8002): the table is half as long.
    Blob narrow = {4, 0, 9, 0};
    narrow.insert(narrow.end(), data.begin(), data.end());
    narrow.insert(narrow.end(), {0x02, 0x80});
    EXPECT_EQ(item_range(narrow, 0), std::make_pair(4L, 8L));
    EXPECT_EQ(item_range(narrow, 1), std::make_pair(8L, 13L));
    EXPECT_EQ(item_range(narrow, 2), std::make_pair(13L, static_cast<long>(narrow.size()) - 2));
}

TEST(PackedDataIndex, BuiltBlobsGiveBackEveryItemInEveryLayout) {
    std::vector<Blob> few = {filler(3), Blob{}, filler(7, 0x10), filler(1, 0x99), filler(5, 0x20)};
    std::vector<Blob> many;  // 300 items: a remap table needs 16-bit entries
    for (size_t i = 0; i < 300; ++i) many.push_back(filler(i % 5, static_cast<uint8_t>(i)));
    const std::vector<uint16_t> few_remap = {4, 0, 0, 2, 1};
    const std::vector<uint16_t> many_remap = {299, 7, 256, 0};
    struct Layout {
        const char *name;
        const std::vector<Blob> *items;
        const std::vector<uint16_t> *remap;
    };
    const Layout layouts[] = {
        {"plain", &few, nullptr},
        {"one-byte remap", &few, &few_remap},
        {"two-byte remap", &many, &many_remap},
        {"300 plain", &many, nullptr},
    };
    for (const Layout &layout : layouts) {
        for (bool offsets_16bit : {false, true}) {
            const std::string name = std::string(layout.name) + (offsets_16bit ? ", 16-bit" : ", 32-bit");
            const Blob blob = qvtest::offset_table_blob(*layout.items, offsets_16bit, layout.remap);
            // With a remap table the valid indices are 0 to remap.size() - 1, and index i must
            // give item remap[i]; few_remap repeats item 0 and never names item 3.
            const size_t count = layout.remap ? layout.remap->size() : layout.items->size();
            for (size_t index = 0; index < count; ++index) {
                const Blob &expected = (*layout.items)[layout.remap ? (*layout.remap)[index] : index];
                const MemBlk item = FindIndexInMemblk(span_of(blob), index);
                ASSERT_NE(item.ptr, nullptr) << name << " index " << index;  // empty items too
                EXPECT_EQ(Blob(item.ptr, item.ptr + item.size), expected) << name << " index " << index;
            }
            EXPECT_EQ(FindIndexInMemblk(span_of(blob), count).ptr, nullptr) << name;
        }
    }
}

TEST(PackedDataIndex, MalformedBlobsAndIndicesAreNotFound) {
    const Blob good = qvtest::offset_table_blob({filler(4), filler(5), filler(6)}, false);
    auto with_trailer = [](Blob blob, uint16_t trailer) {
        blob.insert(blob.end(), {static_cast<uint8_t>(trailer), static_cast<uint8_t>(trailer >> 8)});
        return blob;
    };
    const std::vector<uint16_t> remap = {0, 5};  // entry 1 names an item past the count
    struct Case {
        const char *what;
        Blob blob;
        size_t index;
    };
    // Trailer 0x4FFF asks for 0x1000 remap entries and 0x0FFF asks for 4095 32-bit offsets, far
    // more than either blob holds. Under 0x0001, the single offset 0x40 points past the 2 data
    // bytes. Under 0x8002, the 16-bit offsets 9 then 4 would give item 1 the range [9, 4).
    const Case cases[] = {
        {"a one-byte blob", Blob{0x00}, 0},
        {"a remap bit with nothing before the trailer", Blob{0x00, 0x40}, 0},
        {"a remap bit with one byte before the trailer", Blob{0x01, 0x00, 0x40}, 0},
        {"a remap table longer than the blob", with_trailer({0x02, 0x00}, 0x4FFF), 3},
        {"an index above the highest remap index",
         qvtest::offset_table_blob({filler(2), filler(2)}, false, &remap), 2},
        {"a remap entry past the item count",
         qvtest::offset_table_blob({filler(2), filler(2)}, false, &remap), 1},
        {"an index above the count", good, 3},
        {"an index far above the count", good, SIZE_MAX},
        {"an offset table longer than the blob", with_trailer(filler(10), 0x0FFF), 0},
        {"an offset past the data end", with_trailer({0x40, 0, 0, 0, 1, 2}, 0x0001), 0},
        {"offsets that go backwards", with_trailer({9, 0, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x8002), 1},
    };
    for (const Case &c : cases) {
        const MemBlk item = FindIndexInMemblk(span_of(c.blob), c.index);
        EXPECT_EQ(item.ptr, nullptr) << c.what;
        EXPECT_EQ(item.size, 0u) << c.what;
    }
    // A null blob pointer must miss even though its size claims 64 bytes.
    EXPECT_EQ(FindIndexInMemblk(MemBlk{nullptr, 64}, 0).ptr, nullptr);
}

TEST(PackedDataAddress, TheLastRangeStartingAtOrBelowTheAddressAnswers) {
    const Blob blob = qvtest::address_range_blob({{0x8000, filler(0x10)}, {0xC000, filler(0x200)}});
    // The tables take 2 + 3 * 2 + 3 * 2 = 14 bytes, so range 0's data begins at 14 and range 1's
    // at 14 + 0x10 = 30.
    const long range0 = 2 + 6 * 2;
    const long range1 = range0 + 0x10;
    auto offset_of = [&](uint32_t addr) -> long {
        const uint8_t *p = FindAddrInMemblk(span_of(blob), addr);
        return p ? p - blob.data() : -1;
    };
    EXPECT_EQ(offset_of(0x7FFF), -1);
    EXPECT_EQ(offset_of(0x8000), range0);
    EXPECT_EQ(offset_of(0xC123), range1 + 0x123);
    // Ranges have no end: past its data range 0 runs on into range 1's bytes, the last one to the blob's end.
    EXPECT_EQ(offset_of(0x8010), range1);
    // 0xC1FF lands on 30 + 0x1FF = 541, the last of 542 bytes; 0xC200 would be 542, one past the
    // end.
    EXPECT_EQ(offset_of(0xC1FF), static_cast<long>(blob.size()) - 1);
    EXPECT_EQ(offset_of(0xC200), -1);
    EXPECT_EQ(offset_of(0xFFFFFFFF), -1);

    const Blob same_start =
        qvtest::address_range_blob({{0x10, filler(4)}, {0x10, filler(4)}, {0x10, filler(4)}});
    // All three ranges start at 0x10 and the last one answers: its data begins at 2 + 18 + 8 = 28,
    // so 0x11 lands on 29.
    EXPECT_EQ(FindAddrInMemblk(span_of(same_start), 0x11), same_start.data() + 2 + 18 + 8 + 1);
    // The offset is summed in 32 bits: from start 1, address 0xFFFFFFFF lands 2 bytes before the data.
    const Blob one = qvtest::address_range_blob({{1, filler(16)}});
    // The data begins at 8, and 8 + (0xFFFFFFFF - 1) wraps to 6.
    EXPECT_EQ(FindAddrInMemblk(span_of(one), 0xFFFFFFFF), one.data() + 6);
}

TEST(PackedDataAddress, MalformedBlobsAreNotFound) {
    const Blob good = qvtest::address_range_blob({{0x8000, filler(8)}, {0xC000, filler(8)}});
    // 0x01 is too short to hold the count, 0x00 0x00 gives a count of zero, and the cut copy is
    // one byte short of its 14 bytes of tables.
    const Blob cases[] = {
        Blob{0x01}, Blob{0x00, 0x00, 0x00, 0x80, 0x00},    // no ranges
        Blob(good.begin(), good.begin() + 2 + 6 * 2 - 1),  // the tables do not fit
    };
    for (const Blob &blob : cases) EXPECT_EQ(FindAddrInMemblk(span_of(blob), 0x8000), nullptr) << blob.size();
    EXPECT_EQ(FindAddrInMemblk(MemBlk{nullptr, good.size()}, 0x8000), nullptr);
}

}  // namespace

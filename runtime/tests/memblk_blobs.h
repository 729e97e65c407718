// Packed data blobs built the way a game's build lays them out, for the look-up tests and the fuzzer.
#ifndef QUORVELIND_TESTS_MEMBLK_BLOBS_H
#define QUORVELIND_TESTS_MEMBLK_BLOBS_H

#include <stdint.h>

#include <utility>
#include <vector>

namespace qvtest {

using Blob = std::vector<uint8_t>;

inline void put_le(Blob &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An offset-table blob of items.size() items (k = items.size() - 1 offsets). With a remap table its
// entries are one byte wide while k is below 256, else two.
inline Blob offset_table_blob(const std::vector<Blob> &items, bool offsets_16bit,
                              const std::vector<uint16_t> *remap = nullptr) {
    const uint32_t k = static_cast<uint32_t>(items.size() - 1);
    Blob blob;
    uint32_t end = 0;
    for (uint32_t i = 0; i < k; ++i) {
        end += static_cast<uint32_t>(items[i].size());
        put_le(blob, end, offsets_16bit ? 2 : 4);
    }
    for (const Blob &item : items) blob.insert(blob.end(), item.begin(), item.end());
    uint32_t trailer = offsets_16bit ? 0x8000 : 0;
    if (remap != nullptr) {
        for (uint16_t entry : *remap) put_le(blob, entry, k < 256 ? 1 : 2);
        put_le(blob, k, 2);
        trailer |= 0x4000 | static_cast<uint32_t>(remap->size() - 1);
    } else {
        trailer |= k;
    }
    put_le(blob, trailer, 2);
    return blob;
}

// An address-range blob: each range's start address and its data, laid out in order after the tables.
inline Blob address_range_blob(const std::vector<std::pair<uint32_t, Blob>> &ranges) {
    Blob blob;
    put_le(blob, static_cast<uint32_t>(ranges.size()), 2);
    for (const auto &range : ranges) put_le(blob, range.first, 3);
    uint32_t offset = static_cast<uint32_t>(2 + 6 * ranges.size());
    for (const auto &range : ranges) {
        put_le(blob, offset, 3);
        offset += static_cast<uint32_t>(range.second.size());
    }
    for (const auto &range : ranges) blob.insert(blob.end(), range.second.begin(), range.second.end());
    return blob;
}

}  // namespace qvtest

#endif

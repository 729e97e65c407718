// Look-ups into the packed data blobs that a game's build embeds. The blobs are read, never trusted: every
// table and every item boundary is checked against the blob before it is used, and an answer that would
// lie outside it is "not found". All sizes are summed in size_t from 16- and 32-bit fields, so no sum can
// wrap.
#include "quorvelind/game/generated_support.h"

namespace {

constexpr uint16 k_offsets_16bit = 0x8000;
constexpr uint16 k_has_remap = 0x4000;
constexpr uint16 k_count_mask = 0x0FFF;

uint32 read16(const uint8 *p) {
    return static_cast<uint32>(p[0] | p[1] << 8);
}

uint32 read24(const uint8 *p) {
    return static_cast<uint32>(p[0] | p[1] << 8 | p[2] << 16);
}

uint32 read32(const uint8 *p) {
    return read24(p) | static_cast<uint32>(p[3]) << 24;
}

constexpr MemBlk k_not_found = {nullptr, 0};

}  // namespace

extern "C" {

MemBlk FindIndexInMemblk(MemBlk data, size_t index) {
    const uint8 *blob = data.ptr;
    const size_t n = data.size;
    if (blob == nullptr || n < 2) return k_not_found;
    const uint32 trailer = read16(blob + n - 2);
    size_t count;
    size_t data_end;
    if (trailer & k_has_remap) {
        if (n < 4) return k_not_found;
        const size_t highest = trailer & k_count_mask;
        if (index > highest) return k_not_found;
        count = read16(blob + n - 4);
        const size_t entry_width = count < 256 ? 1 : 2;
        const size_t remap_bytes = (highest + 1) * entry_width;
        if (remap_bytes > n - 4) return k_not_found;
        data_end = n - 4 - remap_bytes;
        const uint8 *entry = blob + data_end + index * entry_width;
        index = entry_width == 1 ? *entry : read16(entry);
    } else {
        count = trailer & k_count_mask;
        data_end = n - 2;
    }
    const size_t width = (trailer & k_offsets_16bit) ? 2 : 4;
    const size_t table = count * width;
    if (index > count || table > data_end) return k_not_found;
    auto offset = [&](size_t i) -> size_t {
        return width == 2 ? read16(blob + i * 2) : read32(blob + i * 4);
    };
    const size_t start = index == 0 ? table : table + offset(index - 1);
    const size_t end = index == count ? data_end : table + offset(index);
    if (end < start || end > data_end) return k_not_found;
    return MemBlk{blob + start, end - start};
}

const uint8 *FindAddrInMemblk(MemBlk data, uint32 addr) {
    const uint8 *blob = data.ptr;
    const size_t n = data.size;
    if (blob == nullptr || n < 2) return nullptr;
    const size_t ranges = read16(blob);
    if (ranges == 0 || n < 2 + 6 * ranges) return nullptr;
    const uint8 *starts = blob + 2;
    const uint8 *offsets = starts + 3 * ranges;
    if (addr < read24(starts)) return nullptr;
    // The last range whose start is at or below addr; range 0 qualifies, so the answer is in [lo, hi).
    size_t lo = 0;
    size_t hi = ranges;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (read24(starts + 3 * mid) <= addr)
            lo = mid;
        else
            hi = mid;
    }
    // Ranges have no end: an address past a range's data runs on into whatever follows it in the blob, as
    // long as it stays inside. The sum wraps at 32 bits.
    const uint32 offset = read24(offsets + 3 * lo) + (addr - read24(starts + 3 * lo));
    return offset < n ? blob + offset : nullptr;
}

}  // extern "C"

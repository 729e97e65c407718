// CRC-32, reflected polynomial 0xEDB88320, four bits at a time through a sixteen-entry table: small enough
// to stay in cache beside whatever the caller is doing, which matters more here than raw speed.
#include "quorvelind/support/crc32.h"

namespace {

// Entry i: the nibble i shifted alone through four reflected steps of the polynomial.
constexpr uint32_t nibble_entry(uint32_t i) {
    for (int step = 0; step < 4; ++step) i = (i >> 1) ^ ((i & 1) ? 0xEDB88320u : 0);
    return i;
}

constexpr uint32_t k_crc32_nibble[16] = {
    nibble_entry(0),  nibble_entry(1),  nibble_entry(2),  nibble_entry(3), nibble_entry(4),  nibble_entry(5),
    nibble_entry(6),  nibble_entry(7),  nibble_entry(8),  nibble_entry(9), nibble_entry(10), nibble_entry(11),
    nibble_entry(12), nibble_entry(13), nibble_entry(14), nibble_entry(15)};
static_assert(k_crc32_nibble[1] == 0x1DB71064u && k_crc32_nibble[8] == 0xEDB88320u &&
              k_crc32_nibble[15] == 0xBDBDF21Cu);

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t state, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        state ^= data[i];
        state = (state >> 4) ^ k_crc32_nibble[state & 0xF];
        state = (state >> 4) ^ k_crc32_nibble[state & 0xF];
    }
    return state;
}

uint32_t crc32_compute(const uint8_t *data, size_t len) {
    if (len == 0) return 0;
    return ~crc32_update(0xFFFFFFFFu, data, len);
}

}  // extern "C"

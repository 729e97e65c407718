// CRC-32 from zlib, independent of the runtime's own, for the patch fixtures.
#ifndef QUORVELIND_TESTS_ZLIB_CRC_H
#define QUORVELIND_TESTS_ZLIB_CRC_H

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

namespace qvtest {

inline uint32_t zlib_crc(const uint8_t *data, size_t length) {
    return static_cast<uint32_t>(crc32_z(0, data, length));
}

}  // namespace qvtest

#endif

// Little-endian words in byte buffers (snapshot records, ROM headers, MSU-1 files), built and read byte by
// byte so that neither the host's byte order nor the buffer's alignment matters.
#pragma once

#include "quorvelind/game/types.h"

namespace quorvelind {

inline uint16 load_le16(const uint8 *p) {
    return (uint16)(p[0] | p[1] << 8);
}

inline uint32 load_le32(const uint8 *p) {
    return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

inline void store_le16(uint8 *p, uint16 value) {
    p[0] = (uint8)value;
    p[1] = (uint8)(value >> 8);
}

inline void store_le32(uint8 *p, uint32 value) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8)(value >> (8 * i));
}

}  // namespace quorvelind

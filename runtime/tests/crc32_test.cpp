/*
 * Checks crc32_compute against well-known CRC-32 check values and pins down crc32_update: it works
 * on the raw register, so a whole computation equals ~update(0xFFFFFFFF, …), and it chains over
 * input split at any point.
 */
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "quorvelind/support/crc32.h"

namespace {

TEST(Crc32, StandardCheckValues) {
    const char *check = "123456789";
    EXPECT_EQ(crc32_compute(reinterpret_cast<const uint8_t *>(check), 9), 0xCBF43926u);
    const uint8_t zeros[32] = {};
    EXPECT_EQ(crc32_compute(zeros, 32), 0x190A55ADu);
    const char *fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32_compute(reinterpret_cast<const uint8_t *>(fox), strlen(fox)), 0x414FA339u);
}

TEST(Crc32, EmptyInputReadsNothing) {
    // A zero length reads nothing, so a null pointer is accepted; compute over nothing gives 0 and
    // update returns the state it was given.
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_update(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, UpdateIsTheRawRegisterAndChains) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const uint32_t whole = crc32_compute(data, sizeof data);
    // split runs from 0 to 11 inclusive, so an empty first half and an empty second half are
    // covered too.
    for (size_t split = 0; split <= sizeof data; ++split) {
        uint32_t state = crc32_update(0xFFFFFFFFu, data, split);
        state = crc32_update(state, data + split, sizeof data - split);
        EXPECT_EQ(~state, whole) << split;
    }
}

}  // namespace

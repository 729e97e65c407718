/*
 * Tests the SHA-256 hasher against the standard digests of the empty input and of "abc", and tests
 * hex decoding.
 */
#include "internal/common/sha256.h"

#include <gtest/gtest.h>

namespace builder {
namespace {

TEST(Sha256, KnownDigestsAndContextReuse) {
    EXPECT_EQ(toHex(sha256Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Updating with "a" then "bc" must give the digest of "abc"; after reset() the same object
    // hashes "abc" again to the same result.
    Sha256 hash;
    hash.update("a", 1);
    hash.update("bc", 2);
    EXPECT_EQ(toHex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hash.reset();
    hash.update("abc", 3);
    EXPECT_EQ(toHex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hex, DecodesEitherCaseAndRefusesOddOrForeignCharacters) {
    EXPECT_EQ(decodeHex("00aFfF").value(), (std::vector<uint8_t>{0x00, 0xaf, 0xff}));
    EXPECT_FALSE(decodeHex("abc"));
    EXPECT_FALSE(decodeHex("zz"));
    // The empty string decodes to an empty vector; an odd length or a non-hex character is
    // refused.
    EXPECT_TRUE(decodeHex("").value().empty());
}

}  // namespace
}  // namespace builder

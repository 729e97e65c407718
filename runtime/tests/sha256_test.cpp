// SHA-256: the published example digests, agreement with OpenSSL over many lengths and random piecewise
// feeding through both compression paths, the null rules, the one- and two-block finish and the wipe.
#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorvelind/game/generated_support.h"
#include "support/sha256.h"
#include "runtime_peeks.h"
#include "support/sha256_compress.h"

namespace {

using quorvelind::Sha256Compress;

// Formats 32 bytes as 64 lowercase hex digits. The 3-byte pair buffer leaves room for snprintf's
// terminator.
std::string hex(const uint8_t *digest) {
    std::string text;
    char pair[3];
    for (int i = 0; i < 32; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::string digest_of(const std::string &message) {
    uint8_t digest[32];
    sha256_compute(reinterpret_cast<const uint8_t *>(message.data()), message.size(), digest);
    return hex(digest);
}

// OpenSSL's SHA-256 is the reference the tested implementation is compared against.
std::string openssl_digest(const uint8_t *data, size_t length) {
    uint8_t digest[32];
    SHA256(data, length, digest);
    return hex(digest);
}

// Keeps the low 8 bits of each draw. The fixed seeds in the tests make every message, and so every
// failure, reproducible.
std::vector<uint8_t> random_bytes(std::mt19937 &random, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Digest of the zero-length message. It is also the expected answer when null data is passed.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The name becomes the test-name suffix through the instantiation's name generator.
struct Path {
    const char *name;
    Sha256Compress compress;
};

// Each test runs with a path put in place and leaves the processor's choice behind.
class Sha256Paths : public ::testing::TestWithParam<Path> {
  protected:
    // On a processor without SHA instructions, the instruction path is skipped rather than
    // installed, so the test never runs code the processor cannot execute.
    void SetUp() override {
        if (GetParam().compress == quorvelind::sha256_compress_sha_instructions &&
            !quorvelind::sha256_sha_instructions_available())
            GTEST_SKIP() << "the processor has no SHA instructions";
        quorvelind::sha256_use_compress(GetParam().compress);
    }
    // Passing nullptr hands the choice back to the library's default.
    void TearDown() override { quorvelind::sha256_use_compress(nullptr); }
};

TEST_P(Sha256Paths, PublishedExampleDigests) {
    EXPECT_EQ(digest_of(""), kEmptyDigest);
    EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million-byte message runs many whole blocks through the chosen compression path in one
    // update.
    EXPECT_EQ(digest_of(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length from 0 to 300 covers each padding case over the first blocks.
TEST_P(Sha256Paths, ShortAndLongMessagesMatchOpenSsl) {
    std::mt19937 random(180);
    std::vector<uint8_t> message = random_bytes(random, 1 << 20);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // 65536 + 55 and 65536 + 56 sit on the one- and two-block finish boundary after whole blocks,
    // and 4095 to 4097 lie around 4096.
    for (size_t n : {1000u, 4095u, 4096u, 4097u, 65536u + 55, 65536u + 56, 1u << 20}) lengths.push_back(n);
    for (size_t n : lengths) {
        uint8_t digest[32];
        sha256_compute(message.data(), n, digest);
        ASSERT_EQ(hex(digest), openssl_digest(message.data(), n)) << n;
    }
}

TEST_P(Sha256Paths, RandomPiecesGiveTheWholeMessageDigest) {
    std::mt19937 random(1801);
    for (int round = 0; round < 400; ++round) {
        // The first 200 rounds use lengths below 300, the rest lengths below 5000.
        const size_t length = random() % (round < 200 ? 300 : 5000);
        std::vector<uint8_t> message = random_bytes(random, length);
        Sha256Context context;
        sha256_init(&context);
        size_t fed = 0;
        while (fed < length) {
            // Mostly small pieces, so that partial blocks meet every offset, sometimes a long run.
            size_t piece = random() % 4 == 0 ? random() % 300 : random() % 70;
            // The last piece is cut so it does not run past the message. A piece may be 0, which
            // also exercises empty updates.
            piece = std::min(piece, length - fed);
            sha256_update(&context, message.data() + fed, piece);
            fed += piece;
        }
        uint8_t digest[32];
        sha256_final(&context, digest);
        ASSERT_EQ(hex(digest), openssl_digest(message.data(), length)) << "length " << length;
    }
}

// The piece lists are 64 single bytes, 63 then 1 to complete a block exactly, two whole blocks,
// one block plus a byte, and a mix with empty pieces and 127- and 129-byte runs across block edges
// (321 bytes in all).
TEST_P(Sha256Paths, FixedPiecesAroundTheBlockSize) {
    std::mt19937 random(64);
    for (std::vector<size_t> pieces :
         std::vector<std::vector<size_t>>{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                          {63, 1},
                                          {64, 64},
                                          {65},
                                          {0, 63, 0, 2, 127, 0, 129}}) {
        size_t length = 0;
        for (size_t piece : pieces) length += piece;
        std::vector<uint8_t> message = random_bytes(random, length);
        Sha256Context context;
        sha256_init(&context);
        size_t fed = 0;
        for (size_t piece : pieces) {
            sha256_update(&context, message.data() + fed, piece);
            fed += piece;
        }
        uint8_t digest[32];
        sha256_final(&context, digest);
        EXPECT_EQ(hex(digest), openssl_digest(message.data(), length)) << "length " << length;
    }
}

// The empty prefix leaves the suite named Sha256Paths, with the cases suffixed Portable and
// ShaInstructions.
INSTANTIATE_TEST_SUITE_P(, Sha256Paths,
                         ::testing::Values(Path{"Portable", quorvelind::sha256_compress_portable},
                                           Path{"ShaInstructions",
                                                quorvelind::sha256_compress_sha_instructions}),
                         [](const ::testing::TestParamInfo<Path> &info) { return info.param.name; });

// The instructions must count as available exactly when /proc/cpuinfo lists sha_ni, sse4_1 and
// ssse3. Each name is searched with a space before it, so it cannot match as the tail of a longer
// flag name.
TEST(Sha256, ShaInstructionsAreFoundWhenTheProcessorListsThem) {
    FILE *cpuinfo = fopen("/proc/cpuinfo", "r");
    if (cpuinfo == nullptr) GTEST_SKIP() << "no /proc/cpuinfo";
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, cpuinfo)) > 0) text.append(buffer, got);
    fclose(cpuinfo);
    const bool listed = text.find(" sha_ni") != std::string::npos &&
                        text.find(" sse4_1") != std::string::npos && text.find(" ssse3") != std::string::npos;
    EXPECT_EQ(quorvelind::sha256_sha_instructions_available(), listed);
}

size_t s_blocks_compressed;
// Counts blocks, then compresses with the portable path, so digests stay correct while it is
// installed.
void counting_compress(uint32_t state[8], const uint8_t *blocks, size_t block_count) {
    s_blocks_compressed += block_count;
    quorvelind::sha256_compress_portable(state, blocks, block_count);
}

// The finish needs 9 bytes after the pending data: the 0x80 pad byte and the 8-byte bit length. 55
// + 9 = 64 fits one block and 56 + 9 = 65 does not. For example, length 120 is one whole block
// plus 56 pending, so 1 + 2 = 3 blocks.
TEST(Sha256, FinishUsesOneBlockUpTo55PendingBytesAndTwoFrom56) {
    quorvelind::sha256_use_compress(counting_compress);
    // 127 bytes cover the largest length tried, 64 + 56.
    std::vector<uint8_t> message(64 + 63, 0x5A);
    for (size_t length : {0u, 55u, 56u, 63u, 64u + 55, 64u + 56}) {
        s_blocks_compressed = 0;
        uint8_t digest[32];
        sha256_compute(message.data(), length, digest);
        EXPECT_EQ(s_blocks_compressed, length / 64 + (length % 64 <= 55 ? 1 : 2)) << length;
        EXPECT_EQ(hex(digest), openssl_digest(message.data(), length)) << length;
    }
    // Restores the default compression so later tests do not count through this function.
    quorvelind::sha256_use_compress(nullptr);
}

std::vector<std::pair<const uint8_t *, size_t>> s_compress_calls;
// Records where each compression call read from and how many blocks it took.
void recording_compress(uint32_t state[8], const uint8_t *blocks, size_t block_count) {
    s_compress_calls.emplace_back(blocks, block_count);
    quorvelind::sha256_compress_portable(state, blocks, block_count);
}

TEST(Sha256, WholeBlocksAreCompressedStraightFromTheCallersBuffer) {
    // After a 10-byte head, 224 more bytes: the head's block is topped up and compressed from the context,
    // the next two blocks straight from the data in one call, and the last 42 bytes stay behind.
    quorvelind::sha256_use_compress(recording_compress);
    s_compress_calls.clear();
    std::vector<uint8_t> message(10 + 224);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
    Sha256Context context;
    sha256_init(&context);
    sha256_update(&context, message.data(), 10);
    sha256_update(&context, message.data() + 10, 224);
    // The default is restored before the assertions, so a failing ASSERT cannot leave the recorder
    // installed.
    quorvelind::sha256_use_compress(nullptr);
    ASSERT_EQ(s_compress_calls.size(), 2u);
    // The 10 head bytes plus 54 of the second update fill the context's block, which is compressed
    // from there.
    EXPECT_EQ(s_compress_calls[0].first, context.block);
    EXPECT_EQ(s_compress_calls[0].second, 1u);
    // Data bytes 64 to 191 are compressed straight from the message in one two-block call, without
    // being copied.
    EXPECT_EQ(s_compress_calls[1].first, message.data() + 64);
    EXPECT_EQ(s_compress_calls[1].second, 2u);
    // 234 bytes in all; 234 - 192 = 42 bytes are left pending in the block.
    EXPECT_EQ(context.byte_count, 234u);
    EXPECT_EQ(context.block_used, 42u);
    EXPECT_EQ(memcmp(context.block, message.data() + 192, 42), 0);
}

TEST(Sha256, NullArgumentsChangeNothing) {
    // Calls with a null context must return without touching anything.
    sha256_init(nullptr);
    sha256_update(nullptr, reinterpret_cast<const uint8_t *>("abc"), 3);
    sha256_final(nullptr, nullptr);

    Sha256Context context;
    sha256_init(&context);
    sha256_update(&context, reinterpret_cast<const uint8_t *>("ab"), 2);
    Sha256Context before = context;
    // Null data with a non-zero length, and real data with length 0, both leave the context byte
    // for byte unchanged.
    sha256_update(&context, nullptr, 5);
    sha256_update(&context, reinterpret_cast<const uint8_t *>("zz"), 0);
    EXPECT_EQ(memcmp(&before, &context, sizeof context), 0);

    sha256_final(&context, nullptr);  // not finished, not wiped
    EXPECT_EQ(memcmp(&before, &context, sizeof context), 0);
    // Feeding "c" after "ab" gives the published "abc" digest, which proves the context stayed
    // intact through the null calls.
    sha256_update(&context, reinterpret_cast<const uint8_t *>("c"), 1);
    uint8_t digest[32];
    sha256_final(&context, digest);
    EXPECT_EQ(hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FinishWipesTheWholeContext) {
    Sha256Context context;
    // The 0xA5 fill marks bytes that sha256_init might not set, so the check below also covers
    // padding and unused block bytes.
    memset(&context, 0xA5, sizeof context);
    sha256_init(&context);
    sha256_update(&context, reinterpret_cast<const uint8_t *>("secret message bytes"), 20);
    uint8_t digest[32];
    sha256_final(&context, digest);
    Sha256Context zero;
    memset(&zero, 0, sizeof zero);
    // After the finish, every byte of the context is zero.
    EXPECT_EQ(memcmp(&context, &zero, sizeof context), 0);
}

TEST(Sha256, ComputeOfNullDataGivesTheEmptyDigestAndNullDigestWritesNothing) {
    uint8_t digest[32];
    // Null data with length 0 hashes as the empty message.
    sha256_compute(nullptr, 0, digest);
    EXPECT_EQ(hex(digest), kEmptyDigest);
    // The digest is cleared first, so the next check proves it was written again. Null data with a
    // length of 17 is still hashed as empty.
    memset(digest, 0, sizeof digest);
    sha256_compute(nullptr, 17, digest);
    EXPECT_EQ(hex(digest), kEmptyDigest);
    // A null digest pointer writes nothing and must not crash.
    sha256_compute(reinterpret_cast<const uint8_t *>("abc"), 3, nullptr);
}

// The game-side one-shot reports refusal through its return value and leaves the output untouched.
// Only null data with length 0 is accepted as the empty message.
TEST(Sha256, GameSideOneShotRefusesNullOutputAndNullDataWithALength) {
    uint8_t out[32];
    memset(out, 0xEE, sizeof out);
    const uint8_t untouched[32] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                   0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                   0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(qv_support_sha256(nullptr, 1, out));
    EXPECT_EQ(memcmp(out, untouched, 32), 0);
    EXPECT_FALSE(qv_support_sha256("abc", 3, nullptr));
    ASSERT_TRUE(qv_support_sha256(nullptr, 0, out));
    EXPECT_EQ(hex(out), kEmptyDigest);
    ASSERT_TRUE(qv_support_sha256("abc", 3, out));
    EXPECT_EQ(hex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

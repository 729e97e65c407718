// SHA-256 compression with plain integer operations. The message schedule lives in a rolling window of
// sixteen words: each of rounds 16 to 63 overwrites the word it no longer needs. The rounds are unrolled
// eight at a time with the working variables renamed instead of shifted, so they stay in registers, and
// each word is extended in its own round, which leaves the compiler room to overlap the two.
#include <string.h>

#include "support/sha256_compress.h"

namespace quorvelind {

namespace {

inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline uint32_t big_sigma0(uint32_t x) {
    return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
inline uint32_t big_sigma1(uint32_t x) {
    return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}
inline uint32_t small_sigma0(uint32_t x) {
    return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}
inline uint32_t small_sigma1(uint32_t x) {
    return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}
inline uint32_t choose(uint32_t e, uint32_t f, uint32_t g) {
    return g ^ (e & (f ^ g));
}
inline uint32_t majority(uint32_t a, uint32_t b, uint32_t c) {
    return (a & b) | (c & (a | b));
}
inline uint32_t load_be32(const uint8_t *p) {
    uint32_t word;
    memcpy(&word, p, 4);
    return __builtin_bswap32(word);
}

}  // namespace

// Round i takes its message word from the window: as loaded for rounds 0 to 15; for the later rounds the
// word of round i - 16 is overwritten by the word of round i, computed from the window's contents.
#define QV_SHA256_LOADED(i) w[(i)&15]
#define QV_SHA256_SCHEDULED(i) \
    (w[(i)&15] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))

#define QV_SHA256_ROUND(a, b, c, d, e, f, g, h, i, word)                                    \
    do {                                                                                    \
        uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + k_round_constants[i] + word(i); \
        d += t1;                                                                            \
        h = t1 + big_sigma0(a) + majority(a, b, c);                                         \
    } while (0)

#define QV_SHA256_EIGHT_ROUNDS(i, word)                       \
    do {                                                      \
        QV_SHA256_ROUND(a, b, c, d, e, f, g, h, i, word);     \
        QV_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1, word); \
        QV_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2, word); \
        QV_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3, word); \
        QV_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4, word); \
        QV_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5, word); \
        QV_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6, word); \
        QV_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7, word); \
    } while (0)

void sha256_compress_portable(uint32_t state[8], const uint8_t *blocks, size_t block_count) {
    uint32_t w[16];
    for (; block_count > 0; --block_count, blocks += 64) {
        for (int j = 0; j < 16; ++j) w[j] = load_be32(blocks + 4 * j);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        QV_SHA256_EIGHT_ROUNDS(0, QV_SHA256_LOADED);
        QV_SHA256_EIGHT_ROUNDS(8, QV_SHA256_LOADED);
        for (int i = 16; i < 64; i += 16) {
            QV_SHA256_EIGHT_ROUNDS(i, QV_SHA256_SCHEDULED);
            QV_SHA256_EIGHT_ROUNDS(i + 8, QV_SHA256_SCHEDULED);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef QV_SHA256_EIGHT_ROUNDS
#undef QV_SHA256_ROUND
#undef QV_SHA256_SCHEDULED
#undef QV_SHA256_LOADED

}  // namespace quorvelind

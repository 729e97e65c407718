// SHA-256 compression with the x86 SHA extension. Only this file's functions are compiled for the extension
// (through target attributes), so the rest of the runtime runs on any x86-64 processor; the caller asks
// sha256_sha_instructions_available first.
#include <cpuid.h>
#include <immintrin.h>

#include "support/sha256_compress.h"

namespace quorvelind {

bool sha256_sha_instructions_available() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

// sha256rnds2 runs two rounds on the working variables held as {A,B,E,F} and {C,D,G,H} (highest lane
// first), taking W+K of the two rounds from the low half of its third operand. sha256msg1 and sha256msg2
// extend the schedule four words at a time; group g's words come from the vectors of groups g-4 to g-1,
// so four vectors rotate through the sixteen groups of four rounds.
__attribute__((target("sha,ssse3,sse4.1"))) void sha256_compress_sha_instructions(uint32_t state[8],
                                                                                  const uint8_t *blocks,
                                                                                  size_t block_count) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Vector names list the lanes highest first.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; block_count > 0; --block_count, blocks += 64) {
        const __m128i abef_saved = abef;
        const __m128i cdgh_saved = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * g)),
                                        byte_swap);
            __m128i wk = _mm_add_epi32(
                m[g & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(&k_round_constants[4 * g])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            if (g >= 3 && g <= 14) {
                __m128i &next = m[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4));
                next = _mm_sha256msg2_epu32(next, m[g & 3]);
            }
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
        }
        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace quorvelind

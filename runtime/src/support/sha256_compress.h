// The two SHA-256 compression functions behind the streaming entry points, and the choice between them.
// Internal to the runtime: the streaming functions choose once, at their first use, the path the
// processor supports; tests and benchmarks may put a path in place to run each one on purpose.
#pragma once

#include <atomic>

#include <stddef.h>
#include <stdint.h>

namespace quorvelind {

// Compresses block_count whole 64-byte blocks, read straight from blocks, into the eight chaining words.
using Sha256Compress = void (*)(uint32_t state[8], const uint8_t *blocks, size_t block_count);

// The round constants of FIPS 180-4 (first 32 bits of the fractional parts of the cube roots of the first
// 64 primes); 16-byte aligned so that the SHA-instruction path loads four at a time.
alignas(16) inline constexpr uint32_t k_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The algorithm written out with plain integer operations; runs on any processor.
void sha256_compress_portable(uint32_t state[8], const uint8_t *blocks, size_t block_count);

// The x86 SHA extension (with SSSE3 and SSE4.1); only to be called when the processor has them.
void sha256_compress_sha_instructions(uint32_t state[8], const uint8_t *blocks, size_t block_count);
bool sha256_sha_instructions_available();

// The path the processor supports.
Sha256Compress sha256_processor_compress();

// The path every update and finish uses; it holds a chooser until the first block is compressed.
extern std::atomic<Sha256Compress> g_sha256_compress;

}  // namespace quorvelind

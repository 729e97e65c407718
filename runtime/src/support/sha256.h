// SHA-256 (FIPS 180-4), streaming and one-shot: the hash of the edge digest, the presentation and semantic
// digests and the launcher's ROM check. No state of its own; the caller owns the context.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct Sha256Context {
    uint32_t state[8];
    uint64_t byte_count;
    uint8_t block[64];
    size_t block_used;  // 0 to 63 between calls
} Sha256Context;

void sha256_init(Sha256Context *context);
void sha256_update(Sha256Context *context, const uint8_t *data, size_t length);
// Writes the digest, then zeroes every field of the context.
void sha256_final(Sha256Context *context, uint8_t *digest);
void sha256_compute(const uint8_t *data, size_t length, uint8_t *digest);

}  // extern "C"

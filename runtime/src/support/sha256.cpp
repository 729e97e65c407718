// Streaming and one-shot SHA-256 (FIPS 180-4) over whole bytes. Whole blocks are compressed straight from
// the caller's buffer; only a partial block is copied into the context. The compression path is chosen
// once, at the first block compressed in the process: the SHA instructions when the processor has them.
#include <atomic>

#include <string.h>

#include "quorvelind/game/generated_support.h"
#include "support/sha256.h"
#include "support/sha256_compress.h"

namespace quorvelind {

namespace {

void compress_after_choosing(uint32_t state[8], const uint8_t *blocks, size_t block_count) {
    Sha256Compress chosen = sha256_processor_compress();
    g_sha256_compress.store(chosen, std::memory_order_relaxed);
    chosen(state, blocks, block_count);
}

inline void compress(uint32_t state[8], const uint8_t *blocks, size_t block_count) {
    g_sha256_compress.load(std::memory_order_relaxed)(state, blocks, block_count);
}

}  // namespace

// Threads that race to the first choice store the same answer, so relaxed order is enough.
std::atomic<Sha256Compress> g_sha256_compress{compress_after_choosing};

Sha256Compress sha256_processor_compress() {
    return sha256_sha_instructions_available() ? sha256_compress_sha_instructions : sha256_compress_portable;
}

}  // namespace quorvelind

namespace {

using quorvelind::compress;

inline void store_be32(uint8_t *p, uint32_t value) {
    value = __builtin_bswap32(value);
    memcpy(p, &value, 4);
}

inline void store_be64(uint8_t *p, uint64_t value) {
    value = __builtin_bswap64(value);
    memcpy(p, &value, 8);
}

}  // namespace

extern "C" {

void sha256_init(Sha256Context *context) {
    if (context == nullptr) return;
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(context->state, kInitial, sizeof kInitial);
    context->byte_count = 0;
    context->block_used = 0;
}

void sha256_update(Sha256Context *context, const uint8_t *data, size_t length) {
    if (context == nullptr || data == nullptr || length == 0) return;
    context->byte_count += length;
    size_t used = context->block_used;
    if (used != 0) {
        size_t take = 64 - used < length ? 64 - used : length;
        memcpy(context->block + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used < 64) {
            context->block_used = used;
            return;
        }
        compress(context->state, context->block, 1);
    }
    if (length >= 64) {
        compress(context->state, data, length / 64);
        data += length & ~size_t{63};
        length &= 63;
    }
    memcpy(context->block, data, length);
    context->block_used = length;
}

void sha256_final(Sha256Context *context, uint8_t *digest) {
    if (context == nullptr || digest == nullptr) return;
    uint8_t scratch[128] = {};
    const size_t used = context->block_used;
    memcpy(scratch, context->block, used);
    scratch[used] = 0x80;
    // The length needs the last eight bytes of a block: one block holds it behind at most 55 bytes.
    const size_t blocks = used <= 55 ? 1 : 2;
    store_be64(scratch + 64 * blocks - 8, context->byte_count * 8);
    compress(context->state, scratch, blocks);
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, context->state[i]);
    memset(context, 0, sizeof *context);
}

void sha256_compute(const uint8_t *data, size_t length, uint8_t *digest) {
    if (digest == nullptr) return;
    Sha256Context context;
    sha256_init(&context);
    sha256_update(&context, data, length);
    sha256_final(&context, digest);
}

bool qv_support_sha256(const void *data, size_t length, uint8_t *out) {
    if (out == nullptr || (data == nullptr && length != 0)) return false;
    sha256_compute(static_cast<const uint8_t *>(data), length, out);
    return true;
}

}  // extern "C"

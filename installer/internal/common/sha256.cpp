/*
 * Runs SHA-256 through OpenSSL's EVP calls, in a Sha256 object whose context is made once and
 * started again by reset, and converts bytes to and from hexadecimal. Any OpenSSL failure aborts
 * the process instead of returning an error.
 */
#include "internal/common/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace builder {

namespace {

const EVP_MD *sha256Algorithm() {
    // Fetching resolves the provider's implementation once instead of on every digest.
    static EVP_MD *algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!algorithm) std::abort();
    return algorithm;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) std::abort();
    reset();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::reset() {
    if (EVP_DigestInit_ex2(ctx_, sha256Algorithm(), nullptr) != 1) std::abort();
}

void Sha256::update(const void *data, size_t size) {
    // A zero size skips OpenSSL, so data is not read at all.
    if (size && EVP_DigestUpdate(ctx_, data, size) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // After this the context needs reset before further updates; the constructor calls reset
    // itself.
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size()) std::abort();
    return digest;
}

Sha256Digest sha256Of(std::string_view data) {
    Sha256 hash;
    hash.update(data.data(), data.size());
    return hash.finish();
}

std::string toHex(const uint8_t *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // The high nibble comes first: byte 0xAB gives 'a' then 'b'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::vector<uint8_t>> decodeHex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Example: "aF" gives hi 10 and lo 15, that is 0xAF.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace builder

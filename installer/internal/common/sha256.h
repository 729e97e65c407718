// SHA-256 through OpenSSL's EVP interface, and hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace builder {

using Sha256Digest = std::array<uint8_t, 32>;

// One running digest. The algorithm is fetched once per process; the context is reused by `reset`.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void reset();
    void update(const void *data, size_t size);
    // Finishes the digest; `reset` starts the next one.
    Sha256Digest finish();

  private:
    ::evp_md_ctx_st *ctx_;
};

Sha256Digest sha256Of(std::string_view data);

// Lower-case hexadecimal digits.
std::string toHex(const uint8_t *bytes, size_t size);
inline std::string toHex(const Sha256Digest &digest) {
    return toHex(digest.data(), digest.size());
}

// Hexadecimal of either letter case; none for an odd length or any other character.
std::optional<std::vector<uint8_t>> decodeHex(std::string_view text);

}  // namespace builder

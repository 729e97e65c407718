// The checks a ROM path must pass: the CRC-32 or SHA-256 of the image without its copier header.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "quorvelind/support/crc32.h"
#include "support/launcher_internal.h"
#include "support/sha256.h"

namespace quorvelind {

namespace {

// Copier tools put a 512-byte header in front of the cartridge image, whose own size is a multiple of
// 1,024; the checksums a game expects are those of the bare image.
constexpr long kCopierHeader = 512;

// The bytes that are hashed. `data` may be null for an empty payload (a file of exactly 512 bytes).
class RomPayload {
  public:
    explicit RomPayload(const char *path) { load(path); }
    ~RomPayload() { free(buffer_); }
    RomPayload(const RomPayload &) = delete;
    RomPayload &operator=(const RomPayload &) = delete;
    bool present() const { return present_; }
    const uint8_t *data() const { return buffer_ == nullptr ? nullptr : buffer_ + offset_; }
    size_t size() const { return size_; }

  private:
    void load(const char *path) {
        FILE *file = fopen(path, "rbe");
        if (file == nullptr) return;
        // A folder opens as well, and seeking to its end reports a size near 2^63 on some file systems.
        struct stat status;
        long total = -1;
        if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && fseek(file, 0, SEEK_END) == 0)
            total = ftell(file);
        if (total > 0 && fseek(file, 0, SEEK_SET) == 0) {
            buffer_ = static_cast<uint8_t *>(malloc((size_t)total));
            if (buffer_ != nullptr && fread(buffer_, 1, (size_t)total, file) == (size_t)total) {
                offset_ = total % 1024 == kCopierHeader ? (size_t)kCopierHeader : 0;
                size_ = (size_t)total - offset_;
                present_ = true;
            }
        }
        fclose(file);
    }

    uint8_t *buffer_ = nullptr;
    size_t offset_ = 0;
    size_t size_ = 0;
    bool present_ = false;
};

}  // namespace

int crc_verifier(const char *path, const void *expected_crc) {
    uint32_t expected = *static_cast<const uint32_t *>(expected_crc);
    if (expected == 0) return 1;
    RomPayload payload(path);
    if (!payload.present()) return 0;
    uint32_t actual = crc32_compute(payload.data(), payload.size());
    if (actual == expected) return 1;
    fprintf(stderr, "[Launcher] ROM CRC32 mismatch: expected %08X, got %08X.\n", expected, actual);
    return 0;
}

int sha_verifier(const char *path, const void *expected_sha256) {
    if (expected_sha256 == nullptr) return 1;
    RomPayload payload(path);
    if (!payload.present()) return 0;
    uint8_t actual[32];
    sha256_compute(payload.data(), payload.size(), actual);
    if (memcmp(actual, expected_sha256, sizeof actual) == 0) return 1;
    fprintf(stderr, "[Launcher] ROM SHA-256 mismatch.\n");
    return 0;
}

int sha_list_match(const char *path, const void *list) {
    const Sha256List &accepted = *static_cast<const Sha256List *>(list);
    RomPayload payload(path);
    if (!payload.present()) return 0;
    uint8_t actual[32];
    sha256_compute(payload.data(), payload.size(), actual);
    for (size_t i = 0; i < accepted.count; ++i)
        if (memcmp(actual, accepted.hashes[i], sizeof actual) == 0) return 1;
    return 0;
}

}  // namespace quorvelind

// The ROM launcher's pieces, shared by its translation units: path buffers, the executable's directory,
// the ROM checks, the cache file and the desktop pickers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

namespace quorvelind {

// Every path buffer the launcher allocates for itself.
constexpr size_t kPathCapacity = 4096;

// A kPathCapacity heap buffer, released on every way out of the scope; null when allocation failed.
class PathBuffer {
  public:
    PathBuffer() : data_(static_cast<char *>(malloc(kPathCapacity))) {
        if (data_ != nullptr) data_[0] = '\0';
    }
    ~PathBuffer() { free(data_); }
    PathBuffer(const PathBuffer &) = delete;
    PathBuffer &operator=(const PathBuffer &) = delete;
    char *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    char *data_;
};

// Writes the executable's directory, ending in its separator, into `directory` (kPathCapacity bytes):
// APPIMAGE when it is set and non-empty, else the target of /proc/self/exe.
bool executable_directory(char *directory);

// A ROM check: non-zero accepts the path.
using RomVerifier = int (*)(const char *path, const void *expected);
int crc_verifier(const char *path, const void *expected_crc);
int sha_verifier(const char *path, const void *expected_sha256);

// The accepted digests of the multi-digest resolution.
struct Sha256List {
    const uint8_t (*hashes)[32];
    size_t count;
};
// Non-zero when the payload's SHA-256 is one of the list; no payload never matches.
int sha_list_match(const char *path, const void *list);

// The cache file's path: rom.cfg in the executable's directory, or in the current directory when that
// directory is unknown or the joined path would not fit. `path` holds kPathCapacity bytes.
void cache_file_path(char *path);
// The path named by the cache file's first line; false (and `output` empty) when there is none.
bool read_cached_rom(const char *cache_path, char *output, size_t capacity);
// Replaces the cache file with `rom_path` and a line feed. Failures are silent.
void cache_rom(const char *cache_path, const char *rom_path);

// Asks the player through the first desktop picker and then the second; false (and `output` empty) when
// neither yields a path.
bool pick_rom(char *output, size_t capacity);

}  // namespace quorvelind

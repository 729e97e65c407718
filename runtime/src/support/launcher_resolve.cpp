// Finding the player's ROM: the command-line argument, the remembered path, QUORVELIND_ROM, then the
// desktop pickers; the accepted path is remembered in rom.cfg for the next start.
#include <stdio.h>
#include <string.h>

#include "quorvelind/game/bootstrap.h"
#include "support/launcher_internal.h"

namespace quorvelind {

namespace {

enum class Source { kNone, kFound, kTooLong };

// Puts `given` into `output` as an absolute path, or exactly as given when it cannot be made absolute
// (no working directory, or too long joined to it); a path that does not fit at all is never cut.
Source take_path(const char *given, char *output, size_t capacity) {
    if (quorvelind_abspath(given, output, capacity)) return Source::kFound;
    size_t length = strlen(given);
    if (length >= capacity) return Source::kTooLong;
    memcpy(output, given, length + 1);
    return Source::kFound;
}

// argv[1] names the ROM unless it is missing, empty or an option.
Source argument_path(int argc, char **argv, char *output, size_t capacity) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr || argv[1][0] == '\0' || argv[1][0] == '-')
        return Source::kNone;
    return take_path(argv[1], output, capacity);
}

// QUORVELIND_ROM is made absolute like the argument: the accepted path is remembered, and a relative one
// would name another file once the working directory changes (as it does when anchored).
Source environment_path(char *output, size_t capacity) {
    const char *value = getenv("QUORVELIND_ROM");
    if (value == nullptr || value[0] == '\0') return Source::kNone;
    return take_path(value, output, capacity);
}

int remember(const char *cache_path, const char *rom_path) {
    cache_rom(cache_path, rom_path);
    return 1;
}

int resolve_strict(int argc, char **argv, char *output, size_t capacity, RomVerifier verify,
                   const void *expected, const char *kind) {
    if (output == nullptr || capacity == 0) return 0;
    output[0] = '\0';
    PathBuffer cache_path;
    if (!cache_path) return 0;
    cache_file_path(cache_path.get());

    Source argument = argument_path(argc, argv, output, capacity);
    if (argument == Source::kTooLong) return 0;
    if (argument == Source::kFound) {
        // The player named this file on purpose: a failed check is only a warning.
        if (!verify(output, expected))
            fprintf(stderr, "[Launcher] Warning: %s mismatch for '%s'; continuing.\n", kind, output);
        return remember(cache_path.get(), output);
    }

    if (read_cached_rom(cache_path.get(), output, capacity) && verify(output, expected))
        return remember(cache_path.get(), output);
    output[0] = '\0';

    // A rejected QUORVELIND_ROM is not offered again (it would be rejected for ever); the player is asked
    // through the pickers instead.
    Source environment = environment_path(output, capacity);
    if (environment == Source::kTooLong) return 0;
    if (environment == Source::kFound) {
        if (verify(output, expected)) return remember(cache_path.get(), output);
        output[0] = '\0';
    }

    // The player is asked again after every rejected pick, until a ROM passes or every picker is cancelled.
    while (pick_rom(output, capacity)) {
        if (verify(output, expected)) return remember(cache_path.get(), output);
        output[0] = '\0';
    }
    return 0;
}

}  // namespace

}  // namespace quorvelind

using namespace quorvelind;

extern "C" {

int quorvelind_launcher_resolve_rom(int argc, char **argv, char *output, size_t capacity,
                                    uint32_t expected_crc) {
    return resolve_strict(argc, argv, output, capacity, crc_verifier, &expected_crc, "CRC32");
}

int quorvelind_launcher_resolve_rom_sha256(int argc, char **argv, char *output, size_t capacity,
                                           const uint8_t *expected_sha256) {
    return resolve_strict(argc, argv, output, capacity, sha_verifier, expected_sha256, "SHA-256");
}

int quorvelind_launcher_resolve_rom_sha256_multi(int argc, char **argv, char *output, size_t capacity,
                                                 const uint8_t (*hashes)[32], size_t hash_count) {
    if (output == nullptr || capacity == 0 || (hash_count != 0 && hashes == nullptr)) return 0;
    output[0] = '\0';
    PathBuffer cache_path;
    if (!cache_path) return 0;
    cache_file_path(cache_path.get());

    Source found = argument_path(argc, argv, output, capacity);
    if (found == Source::kNone && read_cached_rom(cache_path.get(), output, capacity)) found = Source::kFound;
    if (found == Source::kNone) found = environment_path(output, capacity);
    if (found == Source::kNone && pick_rom(output, capacity)) found = Source::kFound;
    if (found != Source::kFound) {
        output[0] = '\0';
        return 0;
    }

    // Any found path is used; an unknown image only earns a warning.
    const Sha256List accepted = {hashes, hash_count};
    if (hash_count != 0 && !sha_list_match(output, &accepted))
        fprintf(stderr, "[Launcher] Warning: unrecognized ROM '%s'; continuing.\n", output);
    return remember(cache_path.get(), output);
}

}  // extern "C"

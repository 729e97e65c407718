// Finds the track set in a folder that the MSU-1 switch names: the base name shared by most files of the
// form <base>-<number>.pcm.
#include "snes/msu1_base_scan.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "quorvelind/game/types.h"

namespace quorvelind {
namespace {

constexpr size_t kNameCapacity = 1024;
// Folders with more distinct names than this are rare; names met later are simply not counted.
constexpr int kMaxCandidates = 16;

struct BaseCandidate {
    char name[kNameCapacity];
    uint32 tracks;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Counts one more track for `base` (its first `length` characters), adding the name while there is room.
void count_candidate(BaseCandidate *candidates, int *count, const char *base, size_t length) {
    for (int i = 0; i < *count; ++i) {
        if (strlen(candidates[i].name) == length && memcmp(candidates[i].name, base, length) == 0) {
            ++candidates[i].tracks;
            return;
        }
    }
    if (*count == kMaxCandidates || length >= kNameCapacity) return;
    BaseCandidate &added = candidates[(*count)++];
    memcpy(added.name, base, length);
    added.name[length] = '\0';
    added.tracks = 1;
}

}  // namespace

size_t msu1_track_filename_base(const char *name) {
    const size_t length = strlen(name);
    if (length < 7) return 0;
    const size_t dot = length - 4;
    if (name[dot] != '.' || tolower((unsigned char)name[dot + 1]) != 'p' ||
        tolower((unsigned char)name[dot + 2]) != 'c' || tolower((unsigned char)name[dot + 3]) != 'm')
        return 0;
    size_t i = dot;
    if (!is_digit(name[i - 1])) return 0;
    while (i > 0 && is_digit(name[i - 1])) --i;
    // i is the first digit; the '-' before it must leave a non-empty base.
    if (i < 2 || name[i - 1] != '-') return 0;
    return i - 1;
}

bool msu1_resolve_directory_base(const char *directory, char *out, size_t capacity) {
    char stripped[kNameCapacity];
    const int n = snprintf(stripped, sizeof stripped, "%s", directory);
    if (n < 0 || (size_t)n >= sizeof stripped) return false;
    size_t length = (size_t)n;
    while (length > 0 && (stripped[length - 1] == '/' || stripped[length - 1] == '\\'))
        stripped[--length] = 0;

    DIR *listing = opendir(directory);
    if (listing == nullptr) return false;
    BaseCandidate candidates[kMaxCandidates];
    int count = 0;
    while (const dirent *entry = readdir(listing)) {
        const size_t base_length = msu1_track_filename_base(entry->d_name);
        if (base_length != 0) count_candidate(candidates, &count, entry->d_name, base_length);
    }
    closedir(listing);

    const BaseCandidate *best = nullptr;
    for (int i = 0; i < count; ++i)
        if (best == nullptr || candidates[i].tracks > best->tracks) best = &candidates[i];
    if (best == nullptr) return false;
    // A path that does not fit is refused whole: a cut one would name some other file.
    char composed[kNameCapacity];
    const int written = snprintf(composed, sizeof composed, "%s/%s", stripped, best->name);
    if (written < 0 || (size_t)written >= sizeof composed || (size_t)written >= capacity) return false;
    memcpy(out, composed, (size_t)written + 1);
    return true;
}

}  // namespace quorvelind

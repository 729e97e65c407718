// The MSU-1's directory scan: which track set a folder holds (rt-msu, internal).
#pragma once

#include <stddef.h>

namespace quorvelind {

// Length of the track set's base name in a track file name ("my-game-12.pcm" gives 7, for "my-game"),
// or 0 when the name is not a track file.
size_t msu1_track_filename_base(const char *name);

// Writes "<directory>/<base>" for the base name with the most track files in `directory` (trailing
// separators stripped; the first met wins a tie) into `out`. False, with `out` untouched, when the folder
// cannot be listed, holds no track, or the composed path does not fit in `capacity` bytes.
bool msu1_resolve_directory_base(const char *directory, char *out, size_t capacity);

}  // namespace quorvelind

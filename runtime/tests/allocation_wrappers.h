// Wrappers around the C allocator for tests of the paths that must answer a failed allocation or must
// release a buffer they replace. The test program links with -Wl,--wrap=calloc,--wrap=free (see
// CMakeLists.txt); every call passes through to the allocator unchanged.
#pragma once

#include <stddef.h>

namespace qvtest {
// The next calloc of exactly `bytes` bytes (count times size) answers null; then the failure disarms.
void fail_next_calloc_of(size_t bytes);

// From now on, notes whether `buffer` is passed to free (the previous watch ends).
void watch_free_of(const void *buffer);
bool watched_buffer_freed();
}  // namespace qvtest

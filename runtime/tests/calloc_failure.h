// Makes one chosen allocation fail, for tests of the paths that must answer a failed allocation. The test
// program links with -Wl,--wrap=calloc (see CMakeLists.txt); every other call passes through unchanged.
#pragma once

#include <stddef.h>

namespace qvtest {
// The next calloc of exactly `bytes` bytes (count times size) answers null; then the failure disarms.
void fail_next_calloc_of(size_t bytes);
}  // namespace qvtest

// The calloc wrapper behind calloc_failure.h.
#include "calloc_failure.h"

extern "C" void *__real_calloc(size_t count, size_t size);

namespace {
// Zero means disarmed; a nonzero value arms a single failure.
size_t s_failing_bytes;
}

void qvtest::fail_next_calloc_of(size_t bytes) {
    s_failing_bytes = bytes;
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    if (s_failing_bytes != 0 && count * size == s_failing_bytes) {
        // Disarming before returning null lets only the first matching request fail.
        s_failing_bytes = 0;
        return nullptr;
    }
    return __real_calloc(count, size);
}

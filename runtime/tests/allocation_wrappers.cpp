// The calloc and free wrappers behind allocation_wrappers.h.
#include "allocation_wrappers.h"

#include <atomic>

// Reached through the linker's --wrap option, these names resolve to the C library's own calloc
// and free.
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *buffer);

namespace {
// Holds the armed size; zero means disarmed, so a zero-byte calloc can never be made to fail.
size_t s_failing_bytes;
// Any thread may free; only the watching test reads the answer.
std::atomic<const void *> s_watched{nullptr};
std::atomic<bool> s_watched_freed{false};
}  // namespace

void qvtest::fail_next_calloc_of(size_t bytes) {
    s_failing_bytes = bytes;
}

void qvtest::watch_free_of(const void *buffer) {
    s_watched_freed = false;
    s_watched = buffer;
}

bool qvtest::watched_buffer_freed() {
    return s_watched_freed;
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    // Matches on the product, so calloc(2, 8) and calloc(16, 1) both hit an armed 16, and one
    // failure disarms it.
    if (s_failing_bytes != 0 && count * size == s_failing_bytes) {
        s_failing_bytes = 0;
        return nullptr;
    }
    return __real_calloc(count, size);
}

extern "C" void __wrap_free(void *buffer) {
    if (buffer != nullptr && buffer == s_watched.load(std::memory_order_relaxed))
        s_watched_freed.store(true, std::memory_order_relaxed);
    __real_free(buffer);
}

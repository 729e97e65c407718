// Counts heap allocations of the statically linked code: the link wraps malloc, calloc, realloc and the
// global operator new (see CMakeLists.txt), so a runtime path that allocates shows up in the count.
#include <stddef.h>

extern "C" {
unsigned long long bench_heap_allocations;

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
void *__real__Znwm(size_t size);
void *__real__Znam(size_t size);

void *__wrap_malloc(size_t size) {
    ++bench_heap_allocations;
    return __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size) {
    ++bench_heap_allocations;
    return __real_calloc(count, size);
}
void *__wrap_realloc(void *pointer, size_t size) {
    ++bench_heap_allocations;
    return __real_realloc(pointer, size);
}
void *__wrap__Znwm(size_t size) {
    ++bench_heap_allocations;
    return __real__Znwm(size);
}
void *__wrap__Znam(size_t size) {
    ++bench_heap_allocations;
    return __real__Znam(size);
}
}

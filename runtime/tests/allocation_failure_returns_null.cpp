// Linked into the test programs whose code under test must answer a failed allocation (a folder's
// "size", a patch declaring an impossible target) with null. AddressSanitizer would otherwise stop the
// program at such a request instead of letting malloc fail as it does outside the sanitizer. Options given
// in ASAN_OPTIONS still apply on top of this default.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

// Under the sanitizers, a refused allocation returns null (as the system
// allocator does) instead of stopping the program: the core tests check that
// such failures are reported as results.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

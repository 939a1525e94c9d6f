// The allocation hook of this test program: every form of operator new and
// new[] (throwing, nothrow, aligned) and malloc, calloc, realloc, memalign,
// posix_memalign and aligned_alloc are replaced by forwarders that count the
// allocations made while armed and make exactly one of them fail: a throwing
// new throws std::bad_alloc, the other forms answer null. The malloc family
// fails only when the program's own code (the library) calls it, not the C
// library or a sanitizer runtime. (The ThreadSanitizer build and clang's
// sanitizer builds replace the operator new family only.)
#pragma once

#include <cstdint>
#include <string>

namespace failing {

// Counts allocations from now on and fails the n-th (n >= 1).
void arm(int64_t n);
// Stops counting and failing.
void disarm();
// Allocations counted since the last arm (the failed one included).
int64_t counted();
// Whether the armed failure has happened.
bool injected();
// Whether it happened on another thread than the one that armed it (a worker).
bool injectedElsewhere();
// Where the failed allocation was asked for: a symbol or the file, and the
// offset in it (for addr2line).
std::string injectedSite();
// Blocks not yet freed of the operator new family, and of the malloc family
// as the program itself calls it: what a leak leaves behind.
int64_t liveBlocks();

// Allocations of this thread are neither counted towards the n-th nor failed
// while one exists (the test's own bookkeeping inside an armed call, e.g. a
// log sink); they still count as live blocks until freed.
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

// Runs call with the n-th allocation failing; whether that failure happened.
template <class Call>
bool failNth(int64_t n, Call&& call) {
    arm(n);
    call();
    disarm();
    return injected();
}

}  // namespace failing

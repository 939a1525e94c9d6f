#include "rand_probe.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<long> count{0};
}  // namespace

long randprobe::calls() { return count.load(); }

// Stands in for the C library's rand in this program: counts, then answers
// with the real one.
extern "C" int rand(void) {
    count.fetch_add(1);
    using RandFn = int (*)(void);
    static RandFn real = reinterpret_cast<RandFn>(dlsym(RTLD_NEXT, "rand"));
    return real ? real() : 0;
}

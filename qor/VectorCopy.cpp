// The choice of the vector copy that the pixel kernels run.
#include "qor/Logger.h"
#include "qor/VectorTypes.h"

#include <cstdlib>
#include <cstring>

namespace qor {
namespace simd {

namespace {

// Decides at run time which vector copy the kernels execute, from what the build carries, what the
// processor supports and what the environment requests. chooseCopy tests candidates with
// copyRunnable, reads a requested name with parseCopy and publishes the result in the shared
// atomic chosenCopy; activeCopy comes back here only while that value is negative. The names are
// indexed by the numeric value of Copy, so their order must match the enum.
const char* const kNames[] = {"scalar", "portable", "avx2", "avx512"};
const char kVariable[] = "QUEL_VECTOR_COPY";

#if defined(__x86_64__)
// Whether the processor runs the instructions of the copy's target.
bool processorRuns(Copy copy) {
#if QOR_WIDTH_VERSIONS
    // Fills the data that __builtin_cpu_supports reads, which may not be ready when a kernel runs
    // during static initialisation.
    __builtin_cpu_init();
    if (copy == Copy::Avx2) return __builtin_cpu_supports("avx2");
    if (copy == Copy::Avx512)  // the x86-64-v4 level: AVX-512 F, BW, CD, DQ and VL over x86-64-v3
        return __builtin_cpu_supports("x86-64-v4");
#endif
    return true;
}
#endif

}  // namespace

const char* copyName(Copy copy) {
    const int c = int(copy);
    return c >= 0 && c < 4 ? kNames[c] : "unknown";
}

bool parseCopy(const char* name, Copy& copy) {
    if (!name) return false;
    for (int c = 0; c < 4; ++c) {
        // An exact, case-sensitive match: "AVX2" fails, and copy is then left unwritten.
        if (std::strcmp(name, kNames[c]) == 0) {
            copy = Copy(c);
            return true;
        }
    }
    return false;
}

bool copyRunnable(Copy copy, const char** whyNot) {
    const char* reason = nullptr;
    switch (copy) {
        case Copy::Scalar:
            break;
        case Copy::Portable:
            if (!QOR_HAVE_VECTORS) reason = "this build has no vector copies (QOR_SCALAR_ONLY)";
            break;
        case Copy::Avx2:
        case Copy::Avx512:
#if !defined(__x86_64__)
            reason = "the AVX copies exist in x86-64 builds only";
#else
            // Build limits are tested before the processor: without the AVX copies, processorRuns
            // answers true for every copy.
            if (!QOR_HAVE_VECTORS)
                reason = "this build has no vector copies (QOR_SCALAR_ONLY)";
            else if (!QOR_WIDTH_VERSIONS)
                reason = "this build has no AVX copies (QOR_NO_VECTOR_CLONES, or a compiler other than GCC)";
            else if (copy == Copy::Avx512 && !QOR_HAVE_AVX512_COPY)
                reason = "this build has no AVX-512 copy (QOR_NO_AVX512)";
            else if (!processorRuns(copy))
                reason = copy == Copy::Avx512 ? "this processor lacks AVX-512 (F, BW, CD, DQ, VL)"
                                              : "this processor lacks AVX2";
#endif
            break;
        default:
            reason = "no such copy";
    }
    if (whyNot) *whyNot = reason;
    return reason == nullptr;
}

int32_t fusedLanes() {
#if QOR_WIDTH_VERSIONS
    // Asked once and kept. FMA needs its own test because copyRunnable accepts an AVX2 processor
    // without it, whereas x86-64-v4 includes it.
    static const bool fma = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    switch (activeCopy()) {
        case Copy::Avx512: return 16;
        case Copy::Avx2: return fma ? 8 : 0;
        default: return 0;
    }
#else
    return 0;
#endif
}

namespace detail {

std::atomic<int> chosenCopy{-1};

Copy chooseCopy() {
    Copy widest = Copy::Scalar;
    // Widest first, so with AVX2 but no AVX-512, 3 fails and 2 is taken. Scalar needs no test,
    // being the fallback.
    for (int c = 3; c > 0; --c) {
        if (copyRunnable(Copy(c))) {
            widest = Copy(c);
            break;
        }
    }
    Copy copy = widest;
    const char* requested = std::getenv(kVariable);
    if (requested && *requested) {
        Copy named;
        const char* whyNot = nullptr;
        if (!parseCopy(requested, named)) {
            logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "chooseCopy",
                     "%s=%s names no vector copy (scalar, portable, avx2, avx512): running %s", kVariable,
                     requested, copyName(widest));
        } else if (!copyRunnable(named, &whyNot)) {
            logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "chooseCopy", "%s=%s cannot run: %s; running %s",
                     kVariable, requested, whyNot, copyName(widest));
        } else {
            copy = named;
        }
    }
    int expected = -1;
    // Racing first calls agree (same environment), so whichever store lands is right.
    chosenCopy.compare_exchange_strong(expected, int(copy), std::memory_order_relaxed);
    // Reloaded because a thread that lost the exchange must return the stored value, not its own.
    // Relaxed order suffices: the integer publishes no other data.
    return Copy(chosenCopy.load(std::memory_order_relaxed));
}

}  // namespace detail

}  // namespace simd
}  // namespace qor

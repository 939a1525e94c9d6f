// Generic vectors of the compiler for the pixel kernels. The same source
// becomes NEON code on ARM and SSE/AVX code on x86; every kernel that uses
// them keeps a scalar path with identical results for the remainder.
//
// Copies. x86 builds carry AVX-512, AVX2 and baseline copies of each vector
// kernel, other targets the portable (4-lane) copy only, and every kernel keeps
// its scalar code. The copy is chosen once, at the first kernel call: the
// widest the processor runs, or the one that the environment variable
// QUEL_VECTOR_COPY names ("avx512", "avx2", "portable", "scalar"), so that
// tests and benchmarks run each copy on one machine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// QOR_SCALAR_ONLY and QOR_NO_VECTOR_CLONES (compiler definitions) leave out
// every vector copy or the AVX ones; QOR_NO_AVX512 (below) the AVX-512 ones.
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(QOR_SCALAR_ONLY)
#define QOR_HAVE_VECTORS 1
#else
#define QOR_HAVE_VECTORS 0
#endif

#if QOR_HAVE_VECTORS && defined(__x86_64__) && !defined(__clang__) && !defined(QOR_NO_VECTOR_CLONES)
#define QOR_WIDTH_VERSIONS 1
#else
#define QOR_WIDTH_VERSIONS 0
#endif
#if QOR_WIDTH_VERSIONS && !defined(QOR_NO_AVX512)
#define QOR_HAVE_AVX512_COPY 1
#else
#define QOR_HAVE_AVX512_COPY 0
#endif

namespace qor {
namespace simd {

enum class Copy : int { Scalar = 0, Portable = 1, Avx2 = 2, Avx512 = 3 };

// "scalar", "portable", "avx2", "avx512".
const char* copyName(Copy copy);
// The copy of that name; false for any other text.
bool parseCopy(const char* name, Copy& copy);
// Whether this build carries the copy and this processor runs it; if not, why
// not (a sentence) in whyNot.
bool copyRunnable(Copy copy, const char** whyNot = nullptr);

// The lanes of the active copy when it multiplies and adds fused in
// hardware (16 AVX-512; 8 AVX2 on a processor with FMA), else 0.
int32_t fusedLanes();

namespace detail {
extern std::atomic<int> chosenCopy;  // -1 until the first call of activeCopy
Copy chooseCopy();
}  // namespace detail

// The copy the kernels run: the one QUEL_VECTOR_COPY names when it is
// runnable, else the widest runnable one (an unknown or unrunnable name is
// logged once).
inline Copy activeCopy() {
    const int c = detail::chosenCopy.load(std::memory_order_relaxed);
    return c >= 0 ? Copy(c) : detail::chooseCopy();
}

}  // namespace simd
}  // namespace qor

// Kernels are templates over the lane count N of a copy: N 32-bit lanes fill
// the copy's register (16 AVX-512, 8 AVX2, 4 the baseline and other targets),
// N = 0 is the scalar code. GCC turns generic vectors wider than the target's
// registers (and some conversions of narrower ones) into element-by-element
// code, so kernels that need the register width use N; others work on fixed
// 16-byte vectors whenever N > 0.
//
// QOR_BY_COPY(name, params, args, body) defines the function `void name
// params` that runs body<N> args for the active copy (scalar included);
// QOR_BY_WIDTH the same for a kernel without scalar code (body<0> is not
// instantiated, its callers take their scalar code when activeCopy() is Scalar).
#define QOR_INLINE inline __attribute__((always_inline))
#define QOR_INLINE_LAMBDA __attribute__((always_inline))  // after a lambda's parameters

#if QOR_HAVE_AVX512_COPY
#define QOR_COPY_AVX512_(name, isa, params, args, body) \
    __attribute__((target(isa), noinline)) static void name##Avx512 params { body<16> args; }
#define QOR_CALL_AVX512_(name, args) \
    case qor::simd::Copy::Avx512:    \
        name##Avx512 args;           \
        return;
#else
#define QOR_COPY_AVX512_(name, isa, params, args, body)
#define QOR_CALL_AVX512_(name, args)
#endif

#if QOR_WIDTH_VERSIONS
#define QOR_COPIES_(name, avx512, params, args, body, scalar)                          \
    QOR_COPY_AVX512_(name, avx512, params, args, body)                                 \
    __attribute__((target("avx2"), noinline)) static void name##Avx2 params { body<8> args; } \
    __attribute__((noinline)) static void name##Portable params { body<4> args; }      \
    static void name params {                                                          \
        switch (qor::simd::activeCopy()) {                                             \
            QOR_CALL_AVX512_(name, args)                                               \
            case qor::simd::Copy::Avx2:                                                \
                name##Avx2 args;                                                       \
                return;                                                                \
            case qor::simd::Copy::Scalar:                                              \
                scalar;                                                                \
                [[fallthrough]];                                                       \
            default:                                                                   \
                name##Portable args;                                                   \
        }                                                                              \
    }
#elif QOR_HAVE_VECTORS
#define QOR_COPIES_(name, avx512, params, args, body, scalar)                     \
    __attribute__((noinline)) static void name##Portable params { body<4> args; } \
    static void name params {                                                     \
        if (qor::simd::activeCopy() == qor::simd::Copy::Scalar) {                 \
            scalar;                                                               \
        }                                                                         \
        name##Portable args;                                                      \
    }
#endif

#if QOR_HAVE_VECTORS
#define QOR_BY_COPY(name, params, args, body) \
    QOR_COPIES_(name, "avx512f", params, args, body, body<0> args; return)
#define QOR_BY_WIDTH(name, params, args, body) QOR_COPIES_(name, "arch=x86-64-v4", params, args, body, (void)0)
#else
#define QOR_BY_COPY(name, params, args, body) \
    static void name params { body<0> args; }
#endif

#if QOR_HAVE_VECTORS && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>  // declares the builtins of every x86 extension
#define QOR_X86_BUILTINS 1
#else
#define QOR_X86_BUILTINS 0
#endif

#if QOR_HAVE_VECTORS
// Wide vectors only pass between inlined helpers of one kernel, so the note
// that they would change the calling convention does not apply; this header is
// included by kernel sources only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qor {
namespace simd {

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));
typedef uint16_t u16x16 __attribute__((vector_size(32)));
typedef int16_t i16x16 __attribute__((vector_size(32)));
typedef uint32_t u32x16 __attribute__((vector_size(64)));
typedef int32_t i32x16 __attribute__((vector_size(64)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

// Unaligned loads and stores.
template <class V>
QOR_INLINE V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
QOR_INLINE void store(void* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Bytes widened to 32-bit lanes in two steps, which every target turns into
// plain zero-extensions (the direct conversion is not always recognised).
inline u32x16 widen32(const u8x16& v) {
    return __builtin_convertvector(__builtin_convertvector(v, u16x16), u32x16);
}

// The low byte of each 32-bit lane, again in two steps.
inline u8x16 narrow8(const u32x16& v) {
    return __builtin_convertvector(__builtin_convertvector(v, u16x16), u8x16);
}

// ---- N-lane vectors of the width versions ----

template <int N>
struct Lanes {
    typedef uint8_t u8 __attribute__((vector_size(N)));
    typedef uint32_t u32 __attribute__((vector_size(4 * N)));
    typedef int32_t i32 __attribute__((vector_size(4 * N)));
    typedef float f32 __attribute__((vector_size(4 * N)));
    // 2N narrow lanes, again a register.
    typedef uint8_t u8Pairs __attribute__((vector_size(2 * N)));
    typedef uint16_t u16Pairs __attribute__((vector_size(4 * N)));
    typedef int16_t i16Pairs __attribute__((vector_size(4 * N)));
};

// Keeps v in a register at this point. GCC otherwise folds a conversion into
// the load before it, or a shuffle into the conversion before it, and then
// builds the result element by element (Clang needs no such help).
template <class V>
QOR_INLINE void inRegister(V& v) {
#if defined(__clang__)
    (void)v;
#elif defined(__x86_64__) || defined(__i386__)
    __asm__("" : "+v"(v));  // any vector register, the upper 16 of AVX-512 too
#elif defined(__aarch64__) || defined(__arm__)
    __asm__("" : "+w"(v));
#else
    (void)v;
#endif
}

// 2N bytes widened to 2N 16-bit lanes (GCC splits the generic conversion of
// the wider forms into halves).
template <int N>
QOR_INLINE typename Lanes<N>::u16Pairs widenBytePairs(const uint8_t* p) {
    typedef typename Lanes<N>::u16Pairs W;
#if QOR_X86_BUILTINS
    if constexpr (N == 4) {
        // Eight bytes into the low half, interleaved with zeros (GCC otherwise
        // shuffles the halves around the interleave).
        long long bits;
        std::memcpy(&bits, p, sizeof bits);
        const __v2di low = {bits, 0};
        return (W)__builtin_ia32_punpcklbw128((__v16qi)low, (__v16qi){});
    }
#endif
    typename Lanes<N>::u8Pairs b = load<typename Lanes<N>::u8Pairs>(p);
    inRegister(b);
    W v;
#if QOR_X86_BUILTINS
    if constexpr (N == 16) v = (W)__builtin_ia32_pmovzxbw512_mask((__v32qi)b, (__v32hi)W{}, 0xFFFFFFFFu);
    else if constexpr (N == 8) v = (W)__builtin_ia32_pmovzxbw256((__v16qi)b);
    else
#endif
    v = __builtin_convertvector(b, W);
    inRegister(v);
    return v;
}

// Lane i = lane index[i] of a and b taken as one vector of twice the lanes
// (indices below twice the lane count). Clang has no variable shuffle.
template <class V>
QOR_INLINE V permute(const V& a, const V& b, const V& index) {
#if defined(__clang__)
    constexpr int n = int(sizeof(V) / sizeof(a[0]));
    V r;
    for (int i = 0; i < n; ++i) r[i] = int(index[i]) < n ? a[int(index[i])] : b[int(index[i]) - n];
    return r;
#else
    return __builtin_shuffle(a, b, index);
#endif
}

// Lane k = a[2k] b[2k] + a[2k + 1] b[2k + 1], the products of signed 16-bit
// lanes summed in 32 bits (the multiply-add of x86 or its generic twin, which
// agree unless all four factors are -32768).
template <int N>
QOR_INLINE typename Lanes<N>::i32 multiplyAddPairs(const typename Lanes<N>::i16Pairs& a,
                                                   const typename Lanes<N>::i16Pairs& b) {
    typedef typename Lanes<N>::i32 I;
#if QOR_X86_BUILTINS
    // Builtins, not intrinsics: the intrinsics cannot be inlined into these
    // templates, which take their target from the width version they serve.
    if constexpr (N == 16) return (I)__builtin_ia32_pmaddwd512_mask(a, b, I{}, 0xFFFF);
    else if constexpr (N == 8) return (I)__builtin_ia32_pmaddwd256(a, b);
    else if constexpr (N == 4) return (I)__builtin_ia32_pmaddwd128(a, b);
    else
#endif
    {
        const I x = (I)a, y = (I)b;
        return ((x << 16) >> 16) * ((y << 16) >> 16) + (x >> 16) * (y >> 16);
    }
}

namespace detail {
template <int N, size_t... I>
QOR_INLINE typename Lanes<N>::u8 lowBytes(const typename Lanes<N>::u32& v, std::index_sequence<I...>) {
    typedef uint8_t Bytes __attribute__((vector_size(4 * N)));
    const Bytes b = (Bytes)v;
    return __builtin_shufflevector(b, b, (4 * I)...);
}
}  // namespace detail

// The low byte of each lane stored as N bytes. Lanes must hold at most 255
// (the 4-lane x86 form packs with saturation); GCC builds the generic narrowing
// element by element below AVX-512, and a byte shuffle without SSSE3.
template <int N>
QOR_INLINE void storeLowBytes(uint8_t* p, const typename Lanes<N>::u32& v) {
    typedef typename Lanes<N>::u8 B;
    B b;
    if constexpr (N == 16) {
        b = __builtin_convertvector(v, B);
#if QOR_X86_BUILTINS
    } else if constexpr (N == 4) {
        const __v8hi words = __builtin_ia32_packssdw128((__v4si)v, (__v4si)v);
        const __v16qi bytes = __builtin_ia32_packuswb128(words, words);
        b = __builtin_shufflevector((typename Lanes<16>::u8)bytes, (typename Lanes<16>::u8)bytes, 0, 1, 2, 3);
#endif
    } else {
        b = detail::lowBytes<N>(v, std::make_index_sequence<N>());
    }
    inRegister(b);  // a converting store to memory is slow on some x86 cores
    store(p, b);
}

#if QOR_X86_BUILTINS
// 2N 16-bit lanes of at most 255, in the order of the x86 packs (per 128-bit
// part: four of a vector a, then four of b), stored as 2N bytes in the order
// a0 .. a(N-1) b0 .. b(N-1). N = 4 or 8.
template <int N>
QOR_INLINE void storePackedWords(uint8_t* p, const typename Lanes<N>::i16Pairs& words) {
    if constexpr (N == 8) {
        const __v32qi bytes = __builtin_ia32_packuswb256((__v16hi)words, (__v16hi)words);
        // Dwords: a0-3 b0-3 a0-3 b0-3 | a4-7 b4-7 a4-7 b4-7 -> a0-3 a4-7 b0-3 b4-7.
        const __v8si order = {0, 4, 1, 5, 0, 4, 1, 5};
        const __v8si packed = __builtin_ia32_permvarsi256((__v8si)bytes, order);
        typedef uint8_t Half __attribute__((vector_size(16)));
        Half h = __builtin_shufflevector((Lanes<32>::u8)packed, (Lanes<32>::u8)packed, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                         10, 11, 12, 13, 14, 15);
        inRegister(h);
        store(p, h);
    } else {
        static_assert(N == 4, "4 or 8 lanes");
        const __v16qi bytes = __builtin_ia32_packuswb128((__v8hi)words, (__v8hi)words);
        typedef uint8_t Half __attribute__((vector_size(8)));
        Half h = __builtin_shufflevector((Lanes<16>::u8)bytes, (Lanes<16>::u8)bytes, 0, 1, 2, 3, 4, 5, 6, 7);
        inRegister(h);
        store(p, h);
    }
}
#endif

// The low bytes of two vectors, a's then b's, stored as 2N bytes (lanes at
// most 255). x86 packs both at once, with one cross-lane permute for AVX2.
template <int N>
QOR_INLINE void storeLowBytesPair(uint8_t* p, const typename Lanes<N>::u32& a, const typename Lanes<N>::u32& b) {
#if QOR_X86_BUILTINS
    if constexpr (N == 8) {
        storePackedWords<8>(p, (typename Lanes<8>::i16Pairs)__builtin_ia32_packusdw256((__v8si)a, (__v8si)b));
        return;
    } else if constexpr (N == 4) {
        storePackedWords<4>(p, (typename Lanes<4>::i16Pairs)__builtin_ia32_packssdw128((__v4si)a, (__v4si)b));
        return;
    }
#endif
    storeLowBytes<N>(p, a);
    storeLowBytes<N>(p + N, b);
}

namespace detail {
template <size_t K, class V, size_t... I>
QOR_INLINE V shiftUp(const V& v, std::index_sequence<I...>) {
    const V zero = {};
    return __builtin_shufflevector(zero, v, (I >= K ? sizeof...(I) + I - K : 0)...);
}
template <class V, size_t... I>
QOR_INLINE V broadcastLast(const V& v, std::index_sequence<I...>) {
    return __builtin_shufflevector(v, v, (I * 0 + sizeof...(I) - 1)...);
}
}  // namespace detail

// Lane i receives lane i - K, the first K lanes 0.
template <size_t K, int N>
QOR_INLINE typename Lanes<N>::u32 shiftUp(const typename Lanes<N>::u32& v) {
    return detail::shiftUp<K>(v, std::make_index_sequence<N>());
}

// Every lane receives the last one.
template <int N>
QOR_INLINE typename Lanes<N>::u32 broadcastLast(const typename Lanes<N>::u32& v) {
    return detail::broadcastLast(v, std::make_index_sequence<N>());
}

// Running sums across the lanes (lane i = v[0] + ... + v[i]), in log2 N steps.
template <int N, size_t K = 1>
QOR_INLINE typename Lanes<N>::u32 runningSum(typename Lanes<N>::u32 v) {
    if constexpr (K < size_t(N)) {
        v += shiftUp<K, N>(v);
        return runningSum<N, 2 * K>(v);
    } else {
        return v;
    }
}

}  // namespace simd
}  // namespace qor
#endif

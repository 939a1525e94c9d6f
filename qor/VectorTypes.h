// Generic vectors of the compiler for the pixel kernels. The same source
// becomes NEON code on ARM and SSE/AVX code on x86; every kernel that uses
// them keeps a scalar path with identical results for the remainder.
//
// QOR_VECTOR_CLONES makes x86 builds carry AVX-512 and AVX2 copies of a
// kernel beside the baseline one, chosen once at load time by the CPU.
#pragma once

#include <cstdint>
#include <cstring>

// QOR_SCALAR_ONLY and QOR_NO_VECTOR_CLONES (compiler definitions) select the
// scalar or the baseline paths, to check that every path gives the same bytes.
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(QOR_SCALAR_ONLY)
#define QOR_HAVE_VECTORS 1
#else
#define QOR_HAVE_VECTORS 0
#endif

#if QOR_HAVE_VECTORS && defined(__x86_64__) && !defined(__clang__) && !defined(QOR_NO_VECTOR_CLONES)
#define QOR_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QOR_VECTOR_CLONES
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
typedef double f64x8 __attribute__((vector_size(64)));

// Unaligned loads and stores.
template <class V>
inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
inline void store(void* p, const V& v) {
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

}  // namespace simd
}  // namespace qor
#endif

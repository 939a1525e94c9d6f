#include "qor/Binarize.h"

#include <cstring>
#include <memory>
#include <vector>

#include "qor/Logger.h"
#include "qor/memory.h"
#include "qor/VectorTypes.h"

namespace {

// Rows are stepped by the row stride; the elements of a row must be adjacent.
bool rowsReadable(const qor::matrix<uint8_t>& m) {
    return m.data && m.colStride == 1 && m.rowStride >= m.cols;
}

void clearOutput(qor::matrix<uint8_t>& output) {
    if (output.data && output.capacity > 0) std::memset(output.data, 0, size_t(output.capacity));
}

inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

#if QOR_HAVE_VECTORS
typedef uint8_t u8x32 __attribute__((vector_size(32)));
#endif

#if QOR_HAVE_VECTORS
// accumulateMinMax on whole vectors of type V from x on; returns where it stopped.
template <class V>
QOR_INLINE int32_t minMaxLanes(const uint8_t* p, uint8_t* lo, uint8_t* hi, int32_t x, int32_t n) {
    using qor::simd::load;
    using qor::simd::store;
    for (; x + int32_t(sizeof(V)) <= n; x += int32_t(sizeof(V))) {
        const V v = load<V>(p + x), a = load<V>(lo + x), b = load<V>(hi + x);
        store(lo + x, v < a ? v : a);
        store(hi + x, v > b ? v : b);
    }
    return x;
}
#endif

// Column-wise minimum and maximum of n bytes of a row into lo and hi; 32
// bytes a step on the AVX copies, 16 on the others.
template <int N>
QOR_INLINE void accumulateMinMaxCopy(const uint8_t* p, uint8_t* lo, uint8_t* hi, int32_t n) {
    int32_t x = 0;
#if QOR_HAVE_VECTORS
    if constexpr (N >= 8) x = minMaxLanes<u8x32>(p, lo, hi, x, n);
    if constexpr (N > 0) x = minMaxLanes<qor::simd::u8x16>(p, lo, hi, x, n);
#endif
    for (; x < n; ++x) {
        if (p[x] < lo[x]) lo[x] = p[x];
        if (p[x] > hi[x]) hi[x] = p[x];
    }
}

QOR_BY_COPY(accumulateMinMax, (const uint8_t* p, uint8_t* lo, uint8_t* hi, int32_t n), (p, lo, hi, n),
            accumulateMinMaxCopy)

// out[x] = 255 where in[x] > t[x], else 0, for x < n; 32 bytes a step on the
// AVX copies, 16 on the others.
template <int N>
QOR_INLINE void thresholdRowCopy(const uint8_t* in, const uint8_t* t, uint8_t* out, int32_t n) {
    int32_t x = 0;
#if QOR_HAVE_VECTORS
    using qor::simd::u8x16;
    using qor::simd::load;
    using qor::simd::store;
    if constexpr (N >= 8) {
        for (; x + 32 <= n; x += 32) store(out + x, u8x32(load<u8x32>(in + x) > load<u8x32>(t + x)));
    }
    if constexpr (N > 0) {
        for (; x + 16 <= n; x += 16) store(out + x, u8x16(load<u8x16>(in + x) > load<u8x16>(t + x)));
    }
#endif
    for (; x < n; ++x) out[x] = in[x] > t[x] ? 255 : 0;
}

QOR_BY_COPY(thresholdRow, (const uint8_t* in, const uint8_t* t, uint8_t* out, int32_t n), (in, t, out, n),
            thresholdRowCopy)

// lo[i] = min(lo[2i], lo[2i + 1]) and hi[i] = max(hi[2i], hi[2i + 1]) for
// i < n / 2, in place (each store lands below the bytes still to be read).
void halveMinMax(uint8_t* lo, uint8_t* hi, int32_t n) {
    const int32_t m = n / 2;
    int32_t i = 0;
#if QOR_X86_BUILTINS
    // The even bytes (masked) and the odd ones (shifted down) of each 16-bit
    // lane compared, and the low bytes packed back (SSE2).
    const __m128i even = _mm_set1_epi16(0x00FF);
    const auto pairs = [even](const uint8_t* p, bool isMax) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i ea = _mm_and_si128(a, even), oa = _mm_srli_epi16(a, 8);
        const __m128i eb = _mm_and_si128(b, even), ob = _mm_srli_epi16(b, 8);
        return isMax ? _mm_packus_epi16(_mm_max_epu8(ea, oa), _mm_max_epu8(eb, ob))
                     : _mm_packus_epi16(_mm_min_epu8(ea, oa), _mm_min_epu8(eb, ob));
    };
    for (; i + 16 <= m; i += 16) {
        const __m128i mn = pairs(lo + 2 * i, false), mx = pairs(hi + 2 * i, true);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + i), mn);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + i), mx);
    }
#endif
    for (; i < m; ++i) {
        const uint8_t a = lo[2 * i], b = lo[2 * i + 1], c = hi[2 * i], d = hi[2 * i + 1];
        lo[i] = a < b ? a : b;
        hi[i] = c > d ? c : d;
    }
}

// Flat blocks (pixel range below minContrast) take a threshold from their
// left, upper and upper-left neighbours as already adjusted. A block's range
// only grows with its pixels, so each block row first gathers the minimum and
// maximum of every block (column-wise over its rows, then across each block
// by halving the row s times), and the flat blocks are then adjusted in order.
void fillFlatBlocks(const qor::matrix<uint8_t>& image, uint8_t* T, int32_t R, int32_t C, int32_t s,
                    uint8_t minContrast, uint8_t globalMin) {
    const int32_t B = 1 << s;
    const int32_t n = (C - 1) * B;  // the pixels of blocks 1 .. C - 1
    std::vector<uint8_t> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
    for (int32_t r = 1; r < R; ++r) {
        // The block row's first pixel row starts both ranges.
        std::memcpy(lo.data(), image.row(r * B) + B, size_t(n));
        std::memcpy(hi.data(), image.row(r * B) + B, size_t(n));
        for (int32_t y = r * B + 1; y < r * B + B; ++y) accumulateMinMax(image.row(y) + B, lo.data(), hi.data(), n);
        for (int32_t k = 0, width = n; k < s; ++k, width /= 2) halveMinMax(lo.data(), hi.data(), width);
        // Block c (1 .. C - 1) now has its minimum at lo[c - 1] and maximum at hi[c - 1].
        const uint8_t* blockLo = lo.data();
        const uint8_t* blockHi = hi.data();
        uint8_t* row = T + size_t(r) * size_t(C);
        const uint8_t* above = row - C;
        const auto adjust = [&](int32_t c) {
            int32_t v = (2 * row[c - 1] + above[c] + above[c - 1]) >> 2;
            if (blockLo[c - 1] >= v) v = (row[c] + globalMin) >> 1;
            row[c] = uint8_t(v);
        };
        int32_t c = 1;
#if QOR_X86_BUILTINS
        // Sixteen blocks' ranges at a time; only the flat ones are visited.
        const __m128i limit = _mm_set1_epi8(char(minContrast));
        for (; c + 16 <= C; c += 16) {
            const __m128i range = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blockHi + c - 1)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blockLo + c - 1)));
            // range >= minContrast where max(range, minContrast) == range.
            const uint32_t flat = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(range, limit), range))) & 0xFFFFu;
            if (flat == 0) continue;
            // The sums of the upper neighbours and the values a block takes
            // when its minimum reaches the mean, for the sixteen blocks at
            // once (16-bit lanes); then in order, the left neighbour's final
            // value kept at hand.
            alignas(16) uint16_t upper[16], reset[16];
            {
                const __m128i zero = _mm_setzero_si128(), g = _mm_set1_epi16(int16_t(globalMin));
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + c));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + c - 1));
                const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
                _mm_store_si128(reinterpret_cast<__m128i*>(upper),
                                _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
                _mm_store_si128(reinterpret_cast<__m128i*>(upper + 8),
                                _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
                _mm_store_si128(reinterpret_cast<__m128i*>(reset),
                                _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(t, zero), g), 1));
                _mm_store_si128(reinterpret_cast<__m128i*>(reset + 8),
                                _mm_srli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(t, zero), g), 1));
            }
            const uint8_t* lows = blockLo + c - 1;
            int32_t left = row[c - 1];
            if (flat == 0xFFFFu) {
                // Unrolled: the chain through left is the whole cost here
                // (every block of the finest maps is flat).
#pragma GCC unroll 16
                for (int32_t j = 0; j < 16; ++j) {
                    int32_t v = (2 * left + upper[j]) >> 2;
                    if (lows[j] >= v) v = reset[j];
                    row[c + j] = uint8_t(v);
                    left = v;
                }
                continue;
            }
            for (int32_t j = 0; j < 16; ++j) {
                int32_t v = row[c + j];
                if ((flat >> j) & 1u) {
                    const int32_t w = (2 * left + upper[j]) >> 2;
                    v = lows[j] >= w ? reset[j] : w;
                    row[c + j] = uint8_t(v);
                }
                left = v;
            }
        }
#endif
        for (; c < C; ++c)
            if (uint8_t(blockHi[c - 1] - blockLo[c - 1]) < minContrast) adjust(c);
    }
}

// S = the 5 x 5 block mean of T, indices outside the map clamped to its edge:
// per block row the sums down the five clamped rows, padded by two copies of
// the edge sums on each side, then the sums of five neighbouring entries
// (at most 25 x 255, so 16 bits hold them, and the division by 25 is the
// product with 5243 shifted down by 17, exact below 69,999).
void smooth5x5(const uint8_t* T, uint8_t* S, int32_t R, int32_t C) {
    std::vector<uint16_t> padded(static_cast<size_t>(C) + 4);
    uint16_t* sums = padded.data() + 2;
    for (int32_t r = 0; r < R; ++r) {
        const uint8_t* rows[5];
        for (int32_t d = -2; d <= 2; ++d) rows[d + 2] = T + size_t(clampIndex(r + d, R)) * size_t(C);
        int32_t c = 0;
#if QOR_X86_BUILTINS
        const __m128i zero = _mm_setzero_si128();
        for (; c + 16 <= C; c += 16) {
            __m128i low = zero, high = zero;
            for (const uint8_t* row : rows) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
                low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
                high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c + 8), high);
        }
#endif
        for (; c < C; ++c)
            sums[c] = uint16_t(rows[0][c] + rows[1][c] + rows[2][c] + rows[3][c] + rows[4][c]);
        sums[-2] = sums[-1] = sums[0];
        sums[C] = sums[C + 1] = sums[C - 1];
        uint8_t* out = S + size_t(r) * size_t(C);
        c = 0;
#if QOR_X86_BUILTINS
        const __m128i divisor = _mm_set1_epi16(5243);
        const auto at = [sums](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)); };
        const auto mean = [&](int32_t i) {
            const __m128i total =
                _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(at(i - 2), at(i - 1)), _mm_add_epi16(at(i), at(i + 1))), at(i + 2));
            return _mm_srli_epi16(_mm_mulhi_epu16(total, divisor), 1);
        };
        for (; c + 16 <= C; c += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(mean(c), mean(c + 8)));
#endif
        for (; c < C; ++c)
            out[c] = uint8_t((sums[c - 2] + sums[c - 1] + sums[c] + sums[c + 1] + sums[c + 2]) / 25);
    }
}

// dst[2i] = dst[2i + 1] = src[i] for i < n (dst and src apart).
void doubleBytes(const uint8_t* src, uint8_t* dst, int32_t n) {
    int32_t i = 0;
#if QOR_X86_BUILTINS
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(v, v));
    }
#endif
    for (; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
}

#if QOR_HAVE_VECTORS
// The bytes of v each doubled: low from its first half, high from its second.
QOR_INLINE void doubled(u8x32 v, u8x32& low, u8x32& high) {
    low = __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
                                  13, 13, 14, 14, 15, 15);
    high = __builtin_shufflevector(v, v, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 23, 24, 24, 25, 25,
                                   26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31);
}
QOR_INLINE void doubled(qor::simd::u8x16 v, qor::simd::u8x16& low, qor::simd::u8x16& high) {
    low = __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    high = __builtin_shufflevector(v, v, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
}

// Whether any byte of v is not zero.
QOR_INLINE bool anyByte(u8x32 v) {
    typedef uint64_t u64x4 __attribute__((vector_size(32)));
    const u64x4 w = u64x4(v);
    return (w[0] | w[1] | w[2] | w[3]) != 0;
}
QOR_INLINE bool anyByte(qor::simd::u8x16 v) {
    typedef uint64_t u64x2 __attribute__((vector_size(16)));
    const u64x2 w = u64x2(v);
    return (w[0] | w[1]) != 0;
}

// doubleIntoRows, or (with compare) the test of rowsDouble, on whole vectors
// of type V from i on; returns where it stopped (at the first difference).
template <class V, bool compare>
QOR_INLINE int32_t doubledLanes(const uint8_t* src, uint8_t* a, uint8_t* b, int32_t i, int32_t n) {
    using qor::simd::load;
    using qor::simd::store;
    constexpr int32_t L = int32_t(sizeof(V));
    for (; i + L <= n; i += L) {
        V low, high;
        doubled(load<V>(src + i), low, high);
        if constexpr (compare) {
            if (anyByte((load<V>(a + 2 * i) ^ low) | (load<V>(a + 2 * i + L) ^ high) | (load<V>(b + 2 * i) ^ low) |
                        (load<V>(b + 2 * i + L) ^ high)))
                return i;
        } else {
            store(a + 2 * i, low);
            store(a + 2 * i + L, high);
            store(b + 2 * i, low);
            store(b + 2 * i + L, high);
        }
    }
    return i;
}
#endif

// a[2i] = a[2i + 1] = b[2i] = b[2i + 1] = src[i] for i < n (two rows of a
// doubled image); with compare, only whether the rows already hold that:
// same. 32 source bytes a step on the AVX copies, 16 on the others.
template <bool compare>
QOR_INLINE void doubledRows(const uint8_t* src, uint8_t* a, uint8_t* b, int32_t i, int32_t n, bool& same) {
    same = false;
    for (; i < n; ++i) {
        const uint8_t v = src[i];
        if constexpr (compare) {
            if (a[2 * i] != v || a[2 * i + 1] != v || b[2 * i] != v || b[2 * i + 1] != v) return;
        } else {
            a[2 * i] = a[2 * i + 1] = b[2 * i] = b[2 * i + 1] = v;
        }
    }
    same = true;
}

template <int N, bool compare>
QOR_INLINE void doubledRowsCopy(const uint8_t* src, uint8_t* a, uint8_t* b, int32_t n, bool& same) {
    int32_t i = 0;
#if QOR_HAVE_VECTORS
    if constexpr (N >= 8) i = doubledLanes<u8x32, compare>(src, a, b, i, n);
    if constexpr (N > 0) i = doubledLanes<qor::simd::u8x16, compare>(src, a, b, i, n);
#endif
    doubledRows<compare>(src, a, b, i, n, same);
}

template <int N>
QOR_INLINE void doubleIntoRowsCopy(const uint8_t* src, uint8_t* a, uint8_t* b, int32_t n) {
    bool same;
    doubledRowsCopy<N, false>(src, a, b, n, same);
}

template <int N>
QOR_INLINE void rowsDoubleCopy(const uint8_t* src, const uint8_t* a, const uint8_t* b, int32_t n, bool& same) {
    doubledRowsCopy<N, true>(src, const_cast<uint8_t*>(a), const_cast<uint8_t*>(b), n, same);
}

QOR_BY_COPY(doubleIntoRows, (const uint8_t* src, uint8_t* a, uint8_t* b, int32_t n), (src, a, b, n),
            doubleIntoRowsCopy)
// same = whether rows a and b both hold src doubled.
QOR_BY_COPY(rowsDouble, (const uint8_t* src, const uint8_t* a, const uint8_t* b, int32_t n, bool& same),
            (src, a, b, n, same), rowsDoubleCopy)

// The largest s with 2^s <= q (q >= 1).
int32_t exponentOf(int32_t q) {
    int32_t s = 0;
    for (; q > 1; q >>= 1) ++s;
    return s;
}

// The sizes fit blocks of 2^s pixels and every matrix is readable by rows.
bool fitsBlocks(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& blockMap,
                const qor::matrix<uint8_t>& output, int32_t s) {
    const int32_t rows = image.rows, cols = image.cols, B = 1 << s;
    return rows >= 1 && cols >= 1 && output.rows == rows && output.cols == cols && blockMap.cols == (cols >> s) &&
           blockMap.rows == (rows >> s) && rows >= B && cols >= B && rowsReadable(image) && rowsReadable(blockMap) &&
           rowsReadable(output);
}

// binarizeByBlockMap with blocks of 2^s pixels (s >= 0), the sizes checked.
void binarizeInBlocks(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& blockMap,
                      qor::matrix<uint8_t>& output, uint8_t minContrast, int32_t s) {
    const int32_t rows = image.rows, cols = image.cols;
    const int32_t R = blockMap.rows, C = blockMap.cols;
    // The thresholds' and the spread rows' storage kept per thread (every
    // byte read is written first).
    thread_local qor::vector<uint8_t> held;
    const int64_t thresholdBytes = int64_t(2) * R * C;
    uint8_t* scratch = thresholdBytes <= INT32_MAX && held.resize(int32_t(thresholdBytes)) ? held.begin() : nullptr;
    if (!scratch) {
        QLOG_ERROR("binarizeByBlockMap: cannot allocate %d threshold bytes\n", 2 * R * C);
        clearOutput(output);
        return;
    }
    uint8_t* T = scratch;
    uint8_t* S = scratch + size_t(R) * size_t(C);

    uint8_t globalMin = 255;
#if QOR_HAVE_VECTORS
    qor::simd::u8x16 lowest = qor::simd::u8x16{} + uint8_t(255);
#endif
    for (int32_t r = 0; r < R; ++r) {
        const uint8_t* m = blockMap.row(r);
        int32_t c = 0;
#if QOR_HAVE_VECTORS
        for (; c + 16 <= C; c += 16) {
            const qor::simd::u8x16 v = qor::simd::load<qor::simd::u8x16>(m + c);
            lowest = v < lowest ? v : lowest;
        }
#endif
        for (; c < C; ++c)
            if (m[c] < globalMin) globalMin = m[c];
        std::memcpy(T + size_t(r) * size_t(C), m, size_t(C));
    }
#if QOR_HAVE_VECTORS
    for (int k = 0; k < 16; ++k)
        if (lowest[k] < globalMin) globalMin = lowest[k];
#endif

    if (R >= 3 && C >= 3) fillFlatBlocks(image, T, R, C, s, minContrast, globalMin);
    if (R >= 5 && C >= 5)
        smooth5x5(T, S, R, C);
    else
        std::memcpy(S, T, size_t(R) * size_t(C));

    // Every pixel row of a block row compares against the same thresholds:
    // spread them once per block row to one per pixel, each doubled s times
    // (between two buffers, ending in the first).
    thread_local std::vector<uint8_t> spread;
    spread.resize(static_cast<size_t>(2) * static_cast<size_t>(cols));
    uint8_t* pixelThresholds = spread.data();
    uint8_t* other = spread.data() + cols;
    int32_t spreadRow = -1;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t blockRow = clampIndex(y >> s, R);
        if (blockRow != spreadRow) {
            spreadRow = blockRow;
            const uint8_t* thr = S + size_t(blockRow) * size_t(C);
            uint8_t* to = (s & 1) ? other : pixelThresholds;
            std::memcpy(to, thr, size_t(C));
            for (int32_t k = 0; k < s; ++k) {
                uint8_t* next = to == other ? pixelThresholds : other;
                doubleBytes(to, next, C << k);
                to = next;
            }
            for (int32_t x = C << s; x < cols; ++x) pixelThresholds[size_t(x)] = thr[C - 1];
        }
        thresholdRow(image.row(y), pixelThresholds, output.row(y), cols);
    }
}

}  // namespace

void binarizeByBlockMap(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& blockMap,
                        qor::matrix<uint8_t>& output, uint8_t minContrast) {
    const int32_t C = blockMap.cols;
    const int32_t s = C > 0 && image.cols / C >= 2 ? exponentOf(image.cols / C) : 1;
    if (!fitsBlocks(image, blockMap, output, s)) {
        clearOutput(output);
        return;
    }
    binarizeInBlocks(image, blockMap, output, minContrast, s);
}

bool isDuplicateOf(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& half) {
    const int32_t rows = half.rows, cols = half.cols;
    if (rows < 1 || cols < 1 || image.rows != 2 * rows || image.cols != 2 * cols || !rowsReadable(image) ||
        !rowsReadable(half))
        return false;
    for (int32_t y = 0; y < rows; ++y) {
        bool same = false;
        rowsDouble(half.row(y), image.row(2 * y), image.row(2 * y + 1), cols, same);
        if (!same) return false;
    }
    return true;
}

bool binarizeDuplicatedByBlockMap(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& half,
                                  const qor::matrix<uint8_t>& blockMap, qor::matrix<uint8_t>& output,
                                  uint8_t minContrast, bool duplicateChecked) {
    const int32_t rows = half.rows, cols = half.cols, C = blockMap.cols;
    if (rows < 1 || cols < 1 || image.rows != 2 * rows || image.cols != 2 * cols || C < 1 || cols < C) return false;
    // Blocks of 2^s pixels of half are the blocks of 2^(s + 1) pixels that
    // image's own width ratio gives (s = 0: a map of half's size).
    const int32_t s = exponentOf(cols / C);
    if (!fitsBlocks(image, blockMap, output, s + 1) || !rowsReadable(half)) return false;
    if (!duplicateChecked && !isDuplicateOf(image, half)) return false;
    thread_local std::vector<uint8_t> kept;
    kept.resize(size_t(rows) * size_t(cols));
    qor::matrix<uint8_t> small(rows, cols, kept.data());
    binarizeInBlocks(half, blockMap, small, minContrast, s);
    for (int32_t y = 0; y < rows; ++y) doubleIntoRows(small.row(y), output.row(2 * y), output.row(2 * y + 1), cols);
    return true;
}

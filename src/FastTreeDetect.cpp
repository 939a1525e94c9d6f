// The decision-tree family of FAST: the strict segment test of arc length
// 9..12, scored and suppressed.
//
// The test is evaluated on whole runs of a row at once: for 4N pixels (one
// register of bytes) the 16 circle comparisons of each polarity become byte
// masks, and an arc of n is the AND of n consecutive masks, found in log
// steps (runs of 2, 4, 8, then the rest). Blocks where no pixel passes the
// four cardinal pixels are rejected after 8 comparisons. A scalar twin with
// identical results handles the end of each row.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FastCornerList.h"
#include "FastCorners.h"
#include "qor/VectorTypes.h"

namespace {

// Circular run of at least N ones in a 16-bit mask.
template <int N>
inline bool maskHasArc(uint32_t m) {
    uint32_t r = m | (m << 16);
    const uint32_t r2 = r & (r >> 1);
    const uint32_t r4 = r2 & (r2 >> 2);
    const uint32_t r8 = r4 & (r4 >> 4);
    if constexpr (N == 9) r = r8 & (r >> 8);
    else if constexpr (N == 10) r = r8 & (r2 >> 8);
    else if constexpr (N == 11) r = r8 & (r2 >> 8) & (r >> 10);
    else r = r8 & (r4 >> 8);
    return (r & 0xFFFFu) != 0;
}

// 1 bright, 2 dark, 0 no corner (scalar form of the strict test).
template <int N>
inline uint8_t classifyScalar(const uint8_t* p, const int32_t* off, int32_t t) {
    const int32_t c = p[0], hi = c + t, lo = c - t;
    const int32_t v0 = p[off[0]], v4 = p[off[4]], v8 = p[off[8]], v12 = p[off[12]];
    const bool candBright = (v0 > hi || v8 > hi) && (v4 > hi || v12 > hi);
    const bool candDark = (v0 < lo || v8 < lo) && (v4 < lo || v12 < lo);
    if (!candBright && !candDark) return 0;
    uint32_t bm = 0, dm = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t v = p[off[i]];
        bm |= uint32_t(v > hi) << i;
        dm |= uint32_t(v < lo) << i;
    }
    if (candBright && maskHasArc<N>(bm)) return 1;
    if (candDark && maskHasArc<N>(dm)) return 2;
    return 0;
}

#if QOR_HAVE_VECTORS
using qor::simd::load;
using qor::simd::store;

// Byte vectors of B lanes (typedefs of a class template keep their vector
// attribute as template arguments).
template <int B>
struct ByteLanes {
    typedef uint8_t U __attribute__((vector_size(B)));
    typedef int8_t S __attribute__((vector_size(B)));
    typedef uint64_t Q __attribute__((vector_size(B)));
};

// Any-lane test of a byte mask vector.
template <int B>
QOR_INLINE bool anyLane(const typename ByteLanes<B>::S& v) {
    typedef typename ByteLanes<B>::Q Q;
    const Q q = (Q)v;
    uint64_t a = 0;
    for (int k = 0; k < B / 8; ++k) a |= q[k];
    return a != 0;
}

// Lanes holding an arc of N set masks among the 16 circle masks c.
template <int N, class S>
QOR_INLINE S arcLanes(const S* c) {
    S a[16], b[16], e[16];
    for (int i = 0; i < 16; ++i) a[i] = c[i] & c[(i + 1) & 15];
    for (int i = 0; i < 16; ++i) b[i] = a[i] & a[(i + 2) & 15];
    for (int i = 0; i < 16; ++i) e[i] = b[i] & b[(i + 4) & 15];
    S r = S{};
    for (int i = 0; i < 16; ++i) {
        if constexpr (N == 9) r |= e[i] & c[(i + 8) & 15];
        else if constexpr (N == 10) r |= e[i] & a[(i + 8) & 15];
        else if constexpr (N == 11) r |= e[i] & a[(i + 8) & 15] & c[(i + 10) & 15];
        else r |= e[i] & b[(i + 8) & 15];
    }
    return r;
}

// flags[i] = 1 bright, 2 dark, 0 none for the pixels centre[0 .. count - 1].
template <int W, int N>
QOR_INLINE void rowFlags(const uint8_t* centre, int32_t count, const int32_t* off, uint8_t t, uint8_t* flags) {
    constexpr int32_t L = 4 * W;
    typedef typename ByteLanes<L>::U U;
    typedef typename ByteLanes<L>::S S;
    int32_t i = 0;
    for (; i + L <= count; i += L) {
        const uint8_t* p = centre + i;
        const U c = load<U>(p);
        U hi = c + t;
        hi |= (U)(hi < c);  // saturate: nothing is brighter than 255
        U lo = c - t;
        lo &= ~(U)(lo > c);  // nothing is darker than 0
        const S his = (S)(hi ^ 0x80), los = (S)(lo ^ 0x80);
        auto pixel = [&](int k) QOR_INLINE_LAMBDA { return (S)(load<U>(p + off[k]) ^ 0x80); };
        S v[16];
        v[0] = pixel(0);
        v[4] = pixel(4);
        v[8] = pixel(8);
        v[12] = pixel(12);
        const S candBright = ((v[0] > his) | (v[8] > his)) & ((v[4] > his) | (v[12] > his));
        const S candDark = ((v[0] < los) | (v[8] < los)) & ((v[4] < los) | (v[12] < los));
        if (!anyLane<L>(candBright | candDark)) {
            store(flags + i, U{});
            continue;
        }
        for (int k = 1; k < 16; ++k)
            if (k & 3) v[k] = pixel(k);
        S m[16];
        U f = U{};
        if (anyLane<L>(candBright)) {
            for (int k = 0; k < 16; ++k) m[k] = v[k] > his;
            f |= (U)arcLanes<N>(m) & 1;
        }
        if (anyLane<L>(candDark)) {
            for (int k = 0; k < 16; ++k) m[k] = v[k] < los;
            f |= (U)arcLanes<N>(m) & 2;
        }
        store(flags + i, f);
    }
    for (; i < count; ++i) flags[i] = classifyScalar<N>(centre + i, off, t);
}

template <int W>
void rowFlags9(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f) { rowFlags<W, 9>(c, n, off, t, f); }
template <int W>
void rowFlags10(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f) { rowFlags<W, 10>(c, n, off, t, f); }
template <int W>
void rowFlags11(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f) { rowFlags<W, 11>(c, n, off, t, f); }
template <int W>
void rowFlags12(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f) { rowFlags<W, 12>(c, n, off, t, f); }

#define FAST_ROW_PARAMS (const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f)
QOR_BY_WIDTH(void fastRowFlags9, FAST_ROW_PARAMS, (c, n, off, t, f), rowFlags9)
QOR_BY_WIDTH(void fastRowFlags10, FAST_ROW_PARAMS, (c, n, off, t, f), rowFlags10)
QOR_BY_WIDTH(void fastRowFlags11, FAST_ROW_PARAMS, (c, n, off, t, f), rowFlags11)
QOR_BY_WIDTH(void fastRowFlags12, FAST_ROW_PARAMS, (c, n, off, t, f), rowFlags12)
#undef FAST_ROW_PARAMS

template <int N>
inline void classifyRow(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f) {
    if constexpr (N == 9) fastRowFlags9(c, n, off, t, f);
    else if constexpr (N == 10) fastRowFlags10(c, n, off, t, f);
    else if constexpr (N == 11) fastRowFlags11(c, n, off, t, f);
    else fastRowFlags12(c, n, off, t, f);
}
#else
template <int N>
inline void classifyRow(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f) {
    for (int32_t i = 0; i < n; ++i) f[i] = classifyScalar<N>(c + i, off, t);
}
#endif

template <int N>
FastCorner* treeDetect(const uint8_t* q, int16_t w, int16_t h, int16_t s, uint8_t t, int32_t* count) {
    *count = 0;
    if (w - 3 < 4 || h - 3 < 4) return nullptr;
    FastCornerList list;
    if (!list.start(w)) return nullptr;
    int32_t off[16];
    fastRingOffsets(s, off);
    const int32_t span = w - 6;
    uint8_t* flags = static_cast<uint8_t*>(std::malloc(size_t(span) + 8));
    if (!flags) {
        list.fail();
        return nullptr;
    }
    std::memset(flags + span, 0, 8);
    for (int32_t y = 3; y <= h - 4; ++y) {
        if (!list.reserveRow()) {
            std::free(flags);
            return nullptr;
        }
        classifyRow<N>(q + y * int32_t(s) + 3, span, off, t, flags);
        // Skip eight empty columns at a time.
        for (int32_t i = 0; i < span; i += 8) {
            uint64_t word;
            std::memcpy(&word, flags + i, 8);
            while (word) {
                const int32_t k = i + (__builtin_ctzll(word) >> 3);
                if (k < span) list.push(k + 3, y, 0, flags[k] == 1 ? 1 : 0);
                word &= ~(uint64_t(0xFF) << (__builtin_ctzll(word) & ~7));
            }
        }
    }
    std::free(flags);
    *count = list.count;
    if (list.count == 0) {
        list.fail();
        return nullptr;
    }
    return list.data;
}

// Minimum (Max = false) or maximum of every circular window of N of the 16 values.
template <int N, bool Max>
inline void windowExtremes(const int32_t* d, int32_t* out) {
    auto pick = [](int32_t a, int32_t b) { return Max ? std::max(a, b) : std::min(a, b); };
    int32_t m2[16], m4[16], m8[16];
    for (int i = 0; i < 16; ++i) m2[i] = pick(d[i], d[(i + 1) & 15]);
    for (int i = 0; i < 16; ++i) m4[i] = pick(m2[i], m2[(i + 2) & 15]);
    for (int i = 0; i < 16; ++i) m8[i] = pick(m4[i], m4[(i + 4) & 15]);
    for (int i = 0; i < 16; ++i) {
        if constexpr (N == 9) out[i] = pick(m8[i], d[(i + 8) & 15]);
        else if constexpr (N == 10) out[i] = pick(m8[i], m2[(i + 8) & 15]);
        else if constexpr (N == 11) out[i] = pick(pick(m8[i], m2[(i + 8) & 15]), d[(i + 10) & 15]);
        else out[i] = pick(m8[i], m4[(i + 8) & 15]);
    }
}

// The bisection of the strict test over [t, 254], in closed form: a bright arc
// holds at threshold u while u < its weakest difference, so the largest u is
// the best arc's weakest difference less one (likewise for dark arcs).
template <int N>
uint8_t treeScore(const uint8_t* p, const int32_t* off, uint8_t t) {
    if (t >= 254) return t;
    const int32_t c = p[0];
    int32_t d[16];
    for (int i = 0; i < 16; ++i) d[i] = int32_t(p[off[i]]) - c;
    int32_t lows[16], highs[16];
    windowExtremes<N, false>(d, lows);
    windowExtremes<N, true>(d, highs);
    int32_t best = -1000;
    for (int i = 0; i < 16; ++i) best = std::max(best, std::max(lows[i], -highs[i]));
    best -= 1;
    return uint8_t(std::min(std::max(best, int32_t(t)), 254));
}

template <int N, bool Cluster>
FastCorner* treeDetectAndScore(const uint8_t* q, int16_t w, int16_t h, int16_t s, uint8_t t, int32_t* count) {
    *count = 0;
    int32_t n = 0;
    FastCorner* list = treeDetect<N>(q, w, h, s, t, &n);
    if (!list) return nullptr;
    int32_t off[16];
    fastRingOffsets(s, off);
    for (int32_t i = 0; i < n; ++i) list[i].score = treeScore<N>(q + list[i].y * int32_t(s) + list[i].x, off, t);
    if (Cluster) suppressClusterNonMaxima(list, &n);
    else suppressNonMaxima(list, &n);
    *count = n;
    return list;
}

}  // namespace

FastCorner* fastTreeDetect(int32_t n, const uint8_t* first, int16_t width, int16_t height, int16_t stride,
                           uint8_t threshold, int32_t* count) {
    switch (n) {
        case 9: return treeDetect<9>(first, width, height, stride, threshold, count);
        case 10: return treeDetect<10>(first, width, height, stride, threshold, count);
        case 11: return treeDetect<11>(first, width, height, stride, threshold, count);
        case 12: return treeDetect<12>(first, width, height, stride, threshold, count);
        default: *count = 0; return nullptr;
    }
}

FastDetectFunction fastTreeDetectFunction(int32_t n, bool cluster) {
    switch (n) {
        case 9: return cluster ? &treeDetectAndScore<9, true> : &treeDetectAndScore<9, false>;
        case 10: return cluster ? &treeDetectAndScore<10, true> : &treeDetectAndScore<10, false>;
        case 11: return cluster ? &treeDetectAndScore<11, true> : &treeDetectAndScore<11, false>;
        case 12: return cluster ? &treeDetectAndScore<12, true> : &treeDetectAndScore<12, false>;
        default: return nullptr;
    }
}

FastScoreFunction fastTreeScoreFunction(int32_t n) {
    switch (n) {
        case 9: return &treeScore<9>;
        case 10: return &treeScore<10>;
        case 11: return &treeScore<11>;
        case 12: return &treeScore<12>;
        default: return nullptr;
    }
}

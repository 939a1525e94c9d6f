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
#include <utility>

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

// The bisection of the strict test over [t, 254], in closed form: a bright arc
// holds at threshold u while u < its weakest difference, so the largest u is
// the best arc's weakest difference less one (likewise for dark arcs).
#if QOR_HAVE_VECTORS
typedef int16_t Ring __attribute__((vector_size(32)));

namespace detail {
template <int K, size_t... I>
QOR_INLINE Ring rotate(const Ring& v, std::index_sequence<I...>) {
    return __builtin_shufflevector(v, v, int((I + K) & 15)...);
}
}  // namespace detail

// Lane i receives lane i + K (circularly).
template <int K>
QOR_INLINE Ring rotate(const Ring& v) {
    return detail::rotate<K>(v, std::make_index_sequence<16>());
}
QOR_INLINE Ring vmin(const Ring& a, const Ring& b) { return a < b ? a : b; }
QOR_INLINE Ring vmax(const Ring& a, const Ring& b) { return a > b ? a : b; }

// Lane i: the minimum (Max false) or maximum of the N values from lane i on.
template <int N, bool Max>
QOR_INLINE Ring windows(const Ring& d) {
    auto pick = [](const Ring& a, const Ring& b) QOR_INLINE_LAMBDA { return Max ? vmax(a, b) : vmin(a, b); };
    const Ring m2 = pick(d, rotate<1>(d));
    const Ring m4 = pick(m2, rotate<2>(m2));
    const Ring m8 = pick(m4, rotate<4>(m4));
    if constexpr (N == 9) return pick(m8, rotate<8>(d));
    else if constexpr (N == 10) return pick(m8, rotate<8>(m2));
    else if constexpr (N == 11) return pick(pick(m8, rotate<8>(m2)), rotate<10>(d));
    else return pick(m8, rotate<8>(m4));
}

template <int N>
QOR_INLINE uint8_t treeScoreBody(const uint8_t* p, const int32_t* off, uint8_t t) {
    if (t >= 254) return t;
    const int16_t c = p[0];
    int16_t values[16];
    for (int i = 0; i < 16; ++i) values[i] = int16_t(int16_t(p[off[i]]) - c);
    Ring d;
    std::memcpy(&d, values, sizeof d);
    // Best bright arc: the largest window minimum; best dark arc: minus the
    // smallest window maximum.
    Ring best = vmax(windows<N, false>(d), -windows<N, true>(d));
    best = vmax(best, rotate<8>(best));
    best = vmax(best, rotate<4>(best));
    best = vmax(best, rotate<2>(best));
    best = vmax(best, rotate<1>(best));
    const int32_t u = int32_t(best[0]) - 1;
    return uint8_t(std::min(std::max(u, int32_t(t)), 254));
}
#else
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

template <int N>
inline uint8_t treeScoreBody(const uint8_t* p, const int32_t* off, uint8_t t) {
    if (t >= 254) return t;
    const int32_t c = p[0];
    int32_t d[16];
    for (int i = 0; i < 16; ++i) d[i] = int32_t(p[off[i]]) - c;
    int32_t lows[16], highs[16];
    windowExtremes<N, false>(d, lows);
    windowExtremes<N, true>(d, highs);
    int32_t best = -1000;
    for (int i = 0; i < 16; ++i) best = std::max(best, std::max(lows[i], -highs[i]));
    return uint8_t(std::min(std::max(best - 1, int32_t(t)), 254));
}
#endif

QOR_VECTOR_CLONES uint8_t treeScore9(const uint8_t* p, const int32_t* off, uint8_t t) { return treeScoreBody<9>(p, off, t); }
QOR_VECTOR_CLONES uint8_t treeScore10(const uint8_t* p, const int32_t* off, uint8_t t) { return treeScoreBody<10>(p, off, t); }
QOR_VECTOR_CLONES uint8_t treeScore11(const uint8_t* p, const int32_t* off, uint8_t t) { return treeScoreBody<11>(p, off, t); }
QOR_VECTOR_CLONES uint8_t treeScore12(const uint8_t* p, const int32_t* off, uint8_t t) { return treeScoreBody<12>(p, off, t); }

template <int N>
inline uint8_t treeScore(const uint8_t* p, const int32_t* off, uint8_t t) {
    if constexpr (N == 9) return treeScore9(p, off, t);
    else if constexpr (N == 10) return treeScore10(p, off, t);
    else if constexpr (N == 11) return treeScore11(p, off, t);
    else return treeScore12(p, off, t);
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

template <class U>
QOR_INLINE U umin(const U& a, const U& b) { return a < b ? a : b; }
template <class U>
QOR_INLINE U umax(const U& a, const U& b) { return a > b ? a : b; }

// Per lane, the best arc of N among the 16 circle differences d: the largest
// over the 16 windows of N consecutive pixels of the window's smallest
// difference (runs of 2, 4 and 8 first).
template <int N, class U>
QOR_INLINE U bestArc(const U* d) {
    U m2[16], m4[16], m8[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) m2[i] = umin(d[i], d[(i + 1) & 15]);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) m4[i] = umin(m2[i], m2[(i + 2) & 15]);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) m8[i] = umin(m4[i], m4[(i + 4) & 15]);
    U r = U{};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        if constexpr (N == 9) r = umax(r, umin(m8[i], d[(i + 8) & 15]));
        else if constexpr (N == 10) r = umax(r, umin(m8[i], m2[(i + 8) & 15]));
        else if constexpr (N == 11) r = umax(r, umin(umin(m8[i], m2[(i + 8) & 15]), d[(i + 10) & 15]));
        else r = umax(r, umin(m8[i], m4[(i + 8) & 15]));
    }
    return r;
}

// Lanes where 4 consecutive of the 8 even circle pixels (0, 2, .., 14) pass:
// every arc of 9 or more holds 4 consecutive even pixels.
template <class S>
QOR_INLINE S evenRuns(const S* e) {
    S p[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) p[i] = e[i] & e[(i + 1) & 7];
    S r = S{};
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r |= p[i] & p[(i + 2) & 7];
    return r;
}

// For the pixels centre[0 .. count - 1]: flags[i] = 1 bright, 2 dark, 0 no
// corner; scores[i] the corner score where flags[i] is not 0. A bright arc of
// N holds at threshold u while u is below its smallest difference p - c, so
// with `best` the best arc's smallest (saturated) difference the pixel is a
// corner when best > t and its score is best - 1 (at most 254).
template <int W, int N>
QOR_INLINE void rowCorners(const uint8_t* centre, int32_t count, const int32_t* off, uint8_t t, uint8_t* flags,
                           uint8_t* scores) {
    constexpr int32_t L = 4 * W;
    typedef typename ByteLanes<L>::U U;
    typedef typename ByteLanes<L>::S S;
    int32_t i = 0;
    if (t == 255) {  // nothing is more than 255 brighter or darker
        std::memset(flags, 0, size_t(count));
        return;
    }
    const U above = U{} + uint8_t(t + 1);
    for (; i + L <= count; i += L) {
        const uint8_t* p = centre + i;
        const U c = load<U>(p);
        // The four cardinal pixels first: every arc of 9 or more holds two
        // neighbouring ones.
        U hi = c + t;
        hi |= (U)(hi < c);  // saturate: nothing is brighter than 255
        U lo = c - t;
        lo &= ~(U)(lo > c);  // nothing is darker than 0
        const S his = (S)(hi ^ 0x80), los = (S)(lo ^ 0x80);
        U v[16];
#pragma GCC unroll 4
        for (int k = 0; k < 16; k += 4) v[k] = load<U>(p + off[k]);
        auto bright = [&](int k) QOR_INLINE_LAMBDA { return (S)(v[k] ^ 0x80) > his; };
        auto dark = [&](int k) QOR_INLINE_LAMBDA { return (S)(v[k] ^ 0x80) < los; };
        S candBright = (bright(0) | bright(8)) & (bright(4) | bright(12));
        S candDark = (dark(0) | dark(8)) & (dark(4) | dark(12));
        bool anyBright = anyLane<L>(candBright), anyDark = anyLane<L>(candDark);
        if (!anyBright && !anyDark) {
            store(flags + i, U{});
            continue;
        }
        for (int k = 2; k < 16; k += 4) v[k] = load<U>(p + off[k]);
        S even[8];
        if (anyBright) {
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) even[k] = bright(2 * k);
            anyBright = anyLane<L>(candBright & evenRuns(even));
        }
        if (anyDark) {
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) even[k] = dark(2 * k);
            anyDark = anyLane<L>(candDark & evenRuns(even));
        }
        if (!anyBright && !anyDark) {
            store(flags + i, U{});
            continue;
        }
#pragma GCC unroll 8
        for (int k = 1; k < 16; k += 2) v[k] = load<U>(p + off[k]);
        U d[16];
        U bestBright = U{}, bestDark = U{};
        if (anyBright) {
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k) d[k] = umax(v[k], c) - c;
            bestBright = bestArc<N>(d);
        }
        if (anyDark) {
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k) d[k] = c - umin(v[k], c);
            bestDark = bestArc<N>(d);
        }
        const U best = umax(bestBright, bestDark);
        const U isCorner = (U)(umax(best, above) == best);
        const U isBright = (U)(umax(bestBright, above) == bestBright);
        store(flags + i, U((isCorner & 2) ^ (isBright & 3)));
        store(scores + i, umin(U(best - 1), U{} + uint8_t(254)));
    }
    for (; i < count; ++i) {
        flags[i] = classifyScalar<N>(centre + i, off, t);
        if (flags[i]) scores[i] = treeScoreBody<N>(centre + i, off, t);
    }
}

template <int W>
QOR_INLINE void rowCorners9(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s) {
    rowCorners<W, 9>(c, n, off, t, f, s);
}
template <int W>
QOR_INLINE void rowCorners10(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s) {
    rowCorners<W, 10>(c, n, off, t, f, s);
}
template <int W>
QOR_INLINE void rowCorners11(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s) {
    rowCorners<W, 11>(c, n, off, t, f, s);
}
template <int W>
QOR_INLINE void rowCorners12(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s) {
    rowCorners<W, 12>(c, n, off, t, f, s);
}

#define FAST_ROW_PARAMS (const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s)
QOR_BY_WIDTH(void fastRowCorners9, FAST_ROW_PARAMS, (c, n, off, t, f, s), rowCorners9)
QOR_BY_WIDTH(void fastRowCorners10, FAST_ROW_PARAMS, (c, n, off, t, f, s), rowCorners10)
QOR_BY_WIDTH(void fastRowCorners11, FAST_ROW_PARAMS, (c, n, off, t, f, s), rowCorners11)
QOR_BY_WIDTH(void fastRowCorners12, FAST_ROW_PARAMS, (c, n, off, t, f, s), rowCorners12)
#undef FAST_ROW_PARAMS

template <int N>
inline void classifyRow(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s) {
    if constexpr (N == 9) fastRowCorners9(c, n, off, t, f, s);
    else if constexpr (N == 10) fastRowCorners10(c, n, off, t, f, s);
    else if constexpr (N == 11) fastRowCorners11(c, n, off, t, f, s);
    else fastRowCorners12(c, n, off, t, f, s);
}
#else
template <int N>
inline void classifyRow(const uint8_t* c, int32_t n, const int32_t* off, uint8_t t, uint8_t* f, uint8_t* s) {
    for (int32_t i = 0; i < n; ++i) {
        f[i] = classifyScalar<N>(c + i, off, t);
        if (f[i]) s[i] = treeScoreBody<N>(c + i, off, t);
    }
}
#endif

// What a scan produces: corners with polarity only, scored corners, or
// scored corners after the 3 x 3 suppression.
enum ScanMode { kPositions, kScored, kSuppressed };

// Removes the corners of one row (list[from .. to - 1], all of row y) that
// have a neighbour scoring at least as much; maps hold score + 1 of the
// corners of rows y - 1, y, y + 1 (0: none). Survivors move to list[write..].
inline int32_t suppressRow(FastCorner* list, int32_t from, int32_t to, int32_t write, const uint8_t* above,
                           const uint8_t* row, const uint8_t* below) {
    for (int32_t i = from; i < to; ++i) {
        const int32_t x = list[i].x;
        const uint8_t s = uint8_t(list[i].score + 1);
        const bool removed = above[x - 1] >= s || above[x] >= s || above[x + 1] >= s || row[x - 1] >= s ||
                             row[x + 1] >= s || below[x - 1] >= s || below[x] >= s || below[x + 1] >= s;
        if (!removed) list[write++] = list[i];
    }
    return write;
}

template <int N, ScanMode Mode>
FastCorner* scanCorners(const uint8_t* q, int16_t w, int16_t h, int16_t s, uint8_t t, int32_t* count) {
    *count = 0;
    if (w - 3 < 4 || h - 3 < 4) return nullptr;
    FastCornerList list;
    if (!list.start(w)) return nullptr;
    int32_t off[16];
    fastRingOffsets(s, off);
    const int32_t span = w - 6;
    // Flags and scores of one row (8 spare bytes for the word scan), and
    // three rows of score maps for the suppression.
    uint8_t* work = static_cast<uint8_t*>(std::calloc(2 * (size_t(span) + 8) + 3 * size_t(w), 1));
    if (!work) {
        list.fail();
        return nullptr;
    }
    uint8_t* flags = work;
    uint8_t* scores = work + span + 8;
    uint8_t* maps = scores + span + 8;
    auto map = [&](int32_t y) { return maps + size_t(y % 3) * size_t(w); };
    int32_t previous = 0;  // first corner of the previous row
    for (int32_t y = 3; y <= h - 4; ++y) {
        if (!list.reserveRow()) {
            std::free(work);
            return nullptr;
        }
        classifyRow<N>(q + y * int32_t(s) + 3, span, off, t, flags, scores);
        const int32_t start = list.count;
        uint8_t* rowMap = map(y);
        if (Mode == kSuppressed) std::memset(rowMap, 0, size_t(w));
        // Skip eight empty columns at a time.
        for (int32_t i = 0; i < span; i += 8) {
            uint64_t word;
            std::memcpy(&word, flags + i, 8);
            while (word) {
                const int32_t bit = __builtin_ctzll(word);
                const int32_t k = i + (bit >> 3);
                word &= ~(uint64_t(0xFF) << (bit & ~7));
                if (k >= span) break;
                list.push(k + 3, y, Mode == kPositions ? 0 : scores[k], flags[k] == 1 ? 1 : 0);
                if (Mode == kSuppressed) rowMap[k + 3] = uint8_t(scores[k] + 1);
            }
        }
        if (Mode == kSuppressed && y > 3) {
            // The previous row now has both neighbour rows.
            const int32_t kept = suppressRow(list.data, previous, start, previous, map(y - 2), map(y - 1), rowMap);
            const int32_t current = list.count - start;
            std::memmove(list.data + kept, list.data + start, size_t(current) * sizeof(FastCorner));
            list.count = kept + current;
            previous = kept;
        } else {
            previous = start;
        }
    }
    if (Mode == kSuppressed) {
        // The last row, with an empty row below it.
        const int32_t last = h - 4;
        uint8_t* below = map(last + 1);
        std::memset(below, 0, size_t(w));
        list.count = suppressRow(list.data, previous, list.count, previous, map(last - 1), map(last), below);
    }
    std::free(work);
    *count = list.count;
    if (list.count == 0) {
        list.fail();
        return nullptr;
    }
    return list.data;
}

template <int N>
FastCorner* treeDetect(const uint8_t* q, int16_t w, int16_t h, int16_t s, uint8_t t, int32_t* count) {
    return scanCorners<N, kPositions>(q, w, h, s, t, count);
}

// Scores come with the scan; the 3 x 3 suppression runs row by row on score
// maps (the same rule as suppressNonMaxima on the list).
template <int N, bool Cluster>
FastCorner* treeDetectAndScore(const uint8_t* q, int16_t w, int16_t h, int16_t s, uint8_t t, int32_t* count) {
    if (!Cluster) return scanCorners<N, kSuppressed>(q, w, h, s, t, count);
    FastCorner* list = scanCorners<N, kScored>(q, w, h, s, t, count);
    if (list) suppressClusterNonMaxima(list, count);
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
        case 9: return &treeScore9;
        case 10: return &treeScore10;
        case 11: return &treeScore11;
        case 12: return &treeScore12;
        default: return nullptr;
    }
}

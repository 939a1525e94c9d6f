// The FAST circle, the pattern tables and the table-driven (inclusive)
// segment test, its scores and detection routines, and both suppressions.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "FastCornerList.h"
#include "FastCorners.h"

const int8_t kFastCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},   {3, -1},  {2, -2}, {1, -3},
                                   {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

void fastRingOffsets(int32_t stride, int32_t offsets[16]) {
    for (int i = 0; i < 16; ++i) offsets[i] = int32_t(kFastCircle[i][1]) * stride + kFastCircle[i][0];
}

void fastRingOffsetsDoubled(int32_t stride, int32_t offsets[32]) {
    fastRingOffsets(stride, offsets);
    std::memcpy(offsets + 16, offsets, 16 * sizeof(int32_t));
}

// ---- pattern tables ----

namespace {

uint8_t gPatternTables[4][65536];
std::once_flag gPatternOnce[4];

// Every circular run of L >= n ones, bounded by zeros, with every filling of
// the remaining 14 - L bits; then the full ring. Two runs of 9 or more cannot
// share the 16 bits, so each mask is reached from its one long run.
void fillTable(uint8_t* table, int32_t n) {
    std::memset(table, 0, 65536);
    for (int32_t length = n; length <= 15; ++length) {
        const uint32_t run = (1u << length) - 1u;
        const int32_t freeBits = length <= 14 ? 14 - length : 0;
        for (int32_t rot = 0; rot < 16; ++rot) {
            for (uint32_t fill = 0; fill < (1u << freeBits); ++fill) {
                // Bits 0..L-1 the run, bit L and bit 15 zero, bits L+1..14 the filling.
                uint32_t m = run | (fill << (length + 1));
                m &= 0xFFFFu;
                const uint32_t rotated = ((m << rot) | (m >> (16 - rot))) & 0xFFFFu;
                table[rotated] = 1;
            }
        }
    }
    table[0xFFFF] = 1;
}

inline bool hasArc(const uint8_t* table, uint32_t mask) { return table[mask & 0xFFFFu] != 0; }

// Inclusive masks of one polarity at a threshold.
inline uint32_t brightMaskAt(const uint8_t* p, const int32_t* off, int32_t level) {
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i) m |= uint32_t(int32_t(p[off[i]]) >= level) << i;
    return m;
}
inline uint32_t darkMaskAt(const uint8_t* p, const int32_t* off, int32_t level) {
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i) m |= uint32_t(int32_t(p[off[i]]) <= level) << i;
    return m;
}

// Bisection: the largest threshold in [t, 254] at which pass(threshold) holds, t
// when none above t does (pass is monotonic: true up to some threshold).
template <class Pass>
inline uint8_t bisect(uint8_t t, Pass pass) {
    int32_t lo = t, hi = 255, mid = (int32_t(t) + 255) >> 1;
    if (lo >= mid) return t;
    do {
        if (pass(mid)) lo = mid;
        else hi = mid;
        mid = (lo + hi) >> 1;
    } while (lo < mid);
    return uint8_t(lo);
}

}  // namespace

const uint8_t* buildSegmentTestTable(int32_t n) {
    if (n < 9 || n > 12) return nullptr;
    uint8_t* table = gPatternTables[n - 9];
    std::call_once(gPatternOnce[n - 9], [table, n] { fillTable(table, n); });
    return table;
}

int32_t fastTableSegmentTest(const uint8_t* p, const int32_t* off, uint8_t threshold, const uint8_t* table,
                             uint16_t* darkMask, uint16_t* brightMask) {
    const int32_t c = p[0];
    const int32_t hi = c + threshold, lo = c - threshold;
    uint32_t bm = 0, dm = 0;
    bool bright = true, dark = true;
    auto test = [&](int i) {
        const int32_t v = p[off[i]];
        bm |= uint32_t(v >= hi) << i;
        dm |= uint32_t(v <= lo) << i;
    };
    auto finish = [&](int32_t result) {
        *brightMask = bright ? uint16_t(bm) : 0;
        *darkMask = dark ? uint16_t(dm) : 0;
        return result;
    };
    // Every arc of 9 or more holds pixel 0 or pixel 8, and pixel 4 or 12.
    static const int kPairs[2][2] = {{0, 8}, {4, 12}};
    for (const auto& pair : kPairs) {
        test(pair[0]);
        test(pair[1]);
        const uint32_t both = (1u << pair[0]) | (1u << pair[1]);
        if (!(bm & both)) bright = false;
        if (!(dm & both)) dark = false;
        if (!bright && !dark) return finish(0);
    }
    test(2);
    test(6);
    test(10);
    test(14);
    // Untested (odd) pixels count as passing.
    if (bright && !hasArc(table, bm | 0xAAAAu)) bright = false;
    if (dark && !hasArc(table, dm | 0xAAAAu)) dark = false;
    if (!bright && !dark) return finish(0);
    for (int i = 1; i < 16; i += 2) test(i);
    if (bright && !hasArc(table, bm)) bright = false;
    if (dark && !hasArc(table, dm)) dark = false;
    return finish(bright || dark ? 1 : 0);
}

uint8_t fastBrightScore(const uint8_t* p, const int32_t* off, uint8_t threshold, const uint8_t* table) {
    const int32_t c = p[0];
    return bisect(threshold, [&](int32_t t) { return hasArc(table, brightMaskAt(p, off, c + t)); });
}

uint8_t fastDarkScore(const uint8_t* p, const int32_t* off, uint8_t threshold, const uint8_t* table) {
    const int32_t c = p[0];
    return bisect(threshold, [&](int32_t t) { return hasArc(table, darkMaskAt(p, off, c - t)); });
}

namespace {

// Whether n consecutive circle pixels are <= c - t: a skip search over the
// doubled offsets. The arc start .. start + n - 1 is checked from its far end
// down to the first pixel not yet known dark; a pixel k that is not dark moves
// the next candidate arc to k + 1.
bool hasDarkArc(const uint8_t* p, const int32_t* off32, uint8_t threshold, int32_t n) {
    const int32_t level = int32_t(p[0]) - threshold;
    int32_t start = 0, probe = n - 1, low = 0;
    for (;;) {
        int32_t k = probe;
        while (k >= low && int32_t(p[off32[k]]) <= level) --k;
        if (k < low) return true;
        low = probe + 1;
        start = k + 1;
        probe = k + n;
        if (start > 15) return false;
    }
}

template <int N>
uint8_t tableCornerScore(const uint8_t* p, const int32_t* off32, uint8_t threshold) {
    const uint8_t* table = buildSegmentTestTable(N);
    if (hasDarkArc(p, off32, threshold, N)) return fastDarkScore(p, off32, threshold, table);
    return fastBrightScore(p, off32, threshold, table);
}

template <int N, bool Cluster>
FastCorner* tableDetect(const uint8_t* q, int16_t w, int16_t h, int16_t s, uint8_t t, int32_t* count) {
    *count = 0;
    const uint8_t* table = buildSegmentTestTable(N);
    FastCornerList list;
    if (!list.start(w)) return nullptr;
    if (h >= 7 && w >= 7) {
        int32_t off[16];
        fastRingOffsets(s, off);
        for (int32_t y = 3; y <= h - 4; ++y) {
            if (!list.reserveRow()) return nullptr;
            const uint8_t* row = q + int32_t(y) * s;
            for (int32_t x = 3; x <= w - 4; ++x) {
                uint16_t dm, bm;
                const uint8_t* p = row + x;
                if (!fastTableSegmentTest(p, off, t, table, &dm, &bm)) continue;
                const bool bright = hasArc(table, bm);
                const uint8_t score =
                    bright ? fastBrightScore(p, off, t, table) : fastDarkScore(p, off, t, table);
                list.push(x, y, score, bright ? 1 : 0);
            }
        }
    }
    if (Cluster) suppressClusterNonMaxima(list.data, &list.count);
    else suppressNonMaxima(list.data, &list.count);
    *count = list.count;
    return list.data;
}

}  // namespace

FastDetectFunction fastTableDetectFunction(int32_t n, bool cluster) {
    switch (n) {
        case 9: return cluster ? &tableDetect<9, true> : &tableDetect<9, false>;
        case 10: return cluster ? &tableDetect<10, true> : &tableDetect<10, false>;
        case 11: return cluster ? &tableDetect<11, true> : &tableDetect<11, false>;
        case 12: return cluster ? &tableDetect<12, true> : &tableDetect<12, false>;
        default: return nullptr;
    }
}

FastScoreFunction fastTableScoreFunction(int32_t n) {
    switch (n) {
        case 9: return &tableCornerScore<9>;
        case 10: return &tableCornerScore<10>;
        case 11: return &tableCornerScore<11>;
        case 12: return &tableCornerScore<12>;
        default: return nullptr;
    }
}

// ---- suppression ----

void suppressNonMaxima(FastCorner* list, int32_t* count) {
    const int32_t n = list ? *count : 0;
    if (n <= 1) return;
    int32_t above = 0, below = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = list[i].x, y = list[i].y;
        const uint8_t s = list[i].score;
        bool removed = (i > 0 && list[i - 1].y == y && list[i - 1].x == x - 1 && list[i - 1].score >= s) ||
                       (i + 1 < n && list[i + 1].y == y && list[i + 1].x == x + 1 && list[i + 1].score >= s);
        // The row above: its corners from x - 1 on.
        while (above < i && (list[above].y < y - 1 || (list[above].y == y - 1 && list[above].x < x - 1))) ++above;
        for (int32_t j = above; !removed && j < i && list[j].y == y - 1 && list[j].x <= x + 1; ++j)
            removed = list[j].score >= s;
        // The row below.
        if (below <= i) below = i + 1;
        while (below < n && (list[below].y < y + 1 || (list[below].y == y + 1 && list[below].x < x - 1))) ++below;
        for (int32_t j = below; !removed && j < n && list[j].y == y + 1 && list[j].x <= x + 1; ++j)
            removed = list[j].score >= s;
        if (removed) list[i].flag = 255;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i)
        if (int8_t(list[i].flag) >= 0) list[kept++] = list[i];
    *count = kept;
}

void suppressClusterNonMaxima(FastCorner* list, int32_t* count) {
    const int32_t n = list ? *count : 0;
    if (n <= 1) return;
    // Parent links; -1 marks a root, which holds its cluster's best score.
    std::vector<int32_t> link;
    link.assign(size_t(n), -1);
    auto root = [&](int32_t j) {
        while (link[size_t(j)] != -1) {
            const int32_t up = link[size_t(j)];
            // Path halving: only links below the roots change, so the roots do not.
            if (link[size_t(up)] != -1) link[size_t(j)] = link[size_t(up)];
            j = up;
        }
        return j;
    };
    int32_t above = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = list[i].x, y = list[i].y;
        const uint8_t si = list[i].score;
        while (above < i && (list[above].y < y - 1 || (list[above].y == y - 1 && list[above].x < x))) ++above;
        if (above < i && list[above].y == y - 1 && list[above].x == x) {
            const int32_t r = root(above);
            if (si >= list[r].score) link[size_t(r)] = i;
            else link[size_t(i)] = r;
        }
        if (i > 0 && list[i - 1].y == y && list[i - 1].x == x - 1) {
            const int32_t r1 = root(i - 1);
            const int32_t r2 = link[size_t(i)];
            if (r2 == -1) {
                if (r1 != i) {
                    if (si >= list[r1].score) link[size_t(r1)] = i;
                    else link[size_t(i)] = r1;
                }
            } else if (r2 != r1) {
                if (list[r2].score >= list[r1].score) {
                    link[size_t(r1)] = r2;
                } else {
                    link[size_t(r2)] = r1;
                    link[size_t(i)] = r1;
                }
            }
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i)
        if (link[size_t(i)] == -1) list[kept++] = list[i];
    *count = kept;
}

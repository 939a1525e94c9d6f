#include "QRPatternsDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "QrFinderInternal.h"
#include "qor/VectorTypes.h"

// ---- records ----

void QrFinderCandidate::clear() {
    xSum = ySum = sizeSum = sizeA = sizeB = 0;
    hits = xWeight = yWeight = sizeCount = 1;
    for (Point2f& p : points) p = {-1.0f, -1.0f};
}

namespace {

// One bit per byte of word: set where the byte is not zero.
inline uint64_t nonZeroBytes(uint64_t word) {
    const uint64_t high = (((word & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | word) & 0x8080808080808080ull;
    return ((high >> 7) * 0x0102040810204080ull) >> 56;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The index of the lowest set bit of m (m != 0).
inline int32_t lowestBit(uint64_t m) {
#if defined(__GNUC__)
    return __builtin_ctzll(m);
#else
    int32_t n = 0;
    while (!(m & 1)) {
        m >>= 1;
        ++n;
    }
    return n;
#endif
}

// The mask of x in [b, min(b + 64, end)) with row[x] != row[x - 1] (b >= 1,
// bit x - b): a row's run ends 64 bytes at a time, so a run costs a bit scan
// rather than a loop that stops at its unknown end.
inline uint64_t transitionMask(const uint8_t* row, int32_t b, int32_t end) {
    if (b >= end) return 0;
    const int32_t n = end - b < 64 ? end - b : 64;
    const uint8_t* p = row + b;
    uint64_t mask = 0;
    if (n == 64) {
#if QOR_X86_BUILTINS
        // The same mask from byte compares, 16 at a time (SSE2 is part of
        // every x86-64 processor).
        for (int k = 0; k < 4; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k - 1));
            const uint32_t same = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, c)));
            mask |= uint64_t(~same & 0xFFFFu) << (16 * k);
        }
#else
        for (int k = 0; k < 8; ++k) mask |= nonZeroBytes(load64(p + 8 * k) ^ load64(p + 8 * k - 1)) << (8 * k);
#endif
        return mask;
    }
    // The tail of the row: its bytes copied, so nothing past end is read.
    uint8_t tail[73] = {};
    std::memcpy(tail, p - 1, size_t(n) + 1);
    for (int k = 0; k < 8; ++k) mask |= nonZeroBytes(load64(tail + 8 * k + 1) ^ load64(tail + 8 * k)) << (8 * k);
    return mask & ((uint64_t(1) << n) - 1);
}

#if QOR_X86_BUILTINS
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef int16_t i16x8 __attribute__((vector_size(16)));
typedef int16_t i16x16 __attribute__((vector_size(32)));

// All ones in the lanes whose five runs l0 .. l4 (total T) fail the finder
// ratio divided through by 5 (14 c >= 3 T and 35 c <= 27 T for the centre
// run, 14 x >= T and 35 x <= 9 T for each outer run), 0 where they pass.
template <class V>
QOR_INLINE V ratioFails(V l0, V l1, V l2, V l3, V l4, V T) {
    const V T3 = (T << 1) + T, T27 = (T << 5) - (T << 2) - T, T9 = (T << 3) + T;
    V bad = V(T3 > (l2 << 4) - (l2 << 1)) | V(((l2 << 5) + (l2 << 1)) + l2 > T27);
    for (const V l : {l0, l1, l3, l4}) bad |= V(T > (l << 4) - (l << 1)) | V(((l << 5) + (l << 1)) + l > T9);
    return bad;
}
#endif

#if QOR_X86_BUILTINS && QOR_WIDTH_VERSIONS
// The ratio test of RatioWindows::startRow on sixteen windows at a time in
// 16-bit lanes (AVX2), from window k on while sixteen are left: the windows
// whose sixteen totals are all at most 936 (the bound of the 16-bit test);
// the first group that is not stops it. Returns the window it stopped at.
__attribute__((target("avx2"), always_inline)) inline __m256i sixteenAt(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) int32_t passingSixteens(const int16_t* narrow, int32_t k, int32_t windows,
                                                        uint64_t* passing) {
    const __m256i zero = _mm256_setzero_si256(), limit = _mm256_set1_epi16(936);
    for (; k + 16 <= windows; k += 16) {
        const __m256i l0 = sixteenAt(narrow + k), l1 = sixteenAt(narrow + k + 1), l2 = sixteenAt(narrow + k + 2);
        const __m256i l3 = sixteenAt(narrow + k + 3), l4 = sixteenAt(narrow + k + 4);
        const __m256i T =
            _mm256_adds_epu16(_mm256_adds_epu16(_mm256_adds_epu16(l0, l1), _mm256_adds_epu16(l2, l3)), l4);
        if (uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_subs_epu16(T, limit), zero))) != 0xFFFFFFFFu)
            break;
        const __m256i bad =
            __m256i(ratioFails(i16x16(l0), i16x16(l1), i16x16(l2), i16x16(l3), i16x16(l4), i16x16(T)));
        // Packing works within each 128-bit half: the flags of windows 0-7
        // land in bytes 0-7, those of 8-15 in bytes 16-23.
        const uint32_t flags = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(bad, zero)));
        const uint64_t good = uint64_t(~((flags & 0xFFu) | ((flags >> 8) & 0xFF00u)) & 0xFFFFu);
        passing[size_t(k) >> 6] |= good << (k & 63);
    }
    return k;
}
#endif

#if QOR_X86_BUILTINS && QOR_WIDTH_VERSIONS
// The run starts of RatioWindows::startRow at the transitions of
// row[b, end), appended to S[m...], in whole steps of 64 bytes (the masks of
// transitionMask from two 32-byte compares, AVX2); a last part of fewer
// bytes from the 64 that end at end, when the row holds them. Returns the
// first b not listed.
__attribute__((target("avx2"))) inline uint64_t sameBytesAvx2(const uint8_t* row, int32_t b) {
    const __m256i* p = reinterpret_cast<const __m256i*>(row + b);
    const __m256i* q = reinterpret_cast<const __m256i*>(row + b - 1);
    const uint32_t low = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), _mm256_loadu_si256(q))));
    const uint32_t high =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), _mm256_loadu_si256(q + 1))));
    return uint64_t(low) | (uint64_t(high) << 32);
}

__attribute__((target("avx2"))) int32_t runStartsAvx2(const uint8_t* row, int32_t b, int32_t end, int32_t* S,
                                                       int32_t& m) {
    for (; b + 64 <= end; b += 64)
        for (uint64_t mask = ~sameBytesAvx2(row, b); mask != 0; mask &= mask - 1) S[m++] = b + lowestBit(mask);
    if (b < end && end >= 65) {
        // Bit i of the mask of row[end - 64, end) is pixel end - 64 + i.
        for (uint64_t mask = ~sameBytesAvx2(row, end - 64) >> (64 - (end - b)); mask != 0; mask &= mask - 1)
            S[m++] = b + lowestBit(mask);
        b = end;
    }
    return b;
}
#endif

// The five-run windows of a row that pass the finder ratio, left to right. A
// window's pass ends there and the next pass starts one pixel after the
// window's start, dropping its partial first run: the rest of the first run,
// or the whole second run when the first is one pixel long. The runs of the
// new pass up to the window's end are those already read, so the windows
// checked after a passing window k are the row's windows from k + 1 (k + 2
// when run k is one pixel long) on. So the row's runs are listed first and
// the ratio is tested on every window of the list, four at a time.
class RatioWindows {
public:
    // Lists the runs of row[start, end) (the first and last run count whole).
    void startRow(const uint8_t* row, int32_t start, int32_t end) {
        const size_t room = size_t(end - start) + 8;
        if (lengths.size() < room) {
            lengths.assign(room, 0);
            starts.assign(room, 0);
            passing.assign(room / 64 + 2, 0);
            narrow.assign(room, 0);
        }
        // The run starts (the row's start, then every run end before its
        // end), then the lengths as the differences of successive starts.
        int32_t* S = starts.data();
        int32_t m = 0;
        S[m++] = start;
        int32_t b = start + 1;
#if QOR_X86_BUILTINS && QOR_WIDTH_VERSIONS
        const qor::simd::Copy copy = qor::simd::activeCopy();
        const bool wide = copy == qor::simd::Copy::Avx2 || copy == qor::simd::Copy::Avx512;
        if (wide) b = runStartsAvx2(row, b, end, S, m);
#endif
        for (; b < end; b += 64)
            for (uint64_t mask = transitionMask(row, b, end); mask != 0; mask &= mask - 1) S[m++] = b + lowestBit(mask);
        S[m] = end;
        {
            int32_t* Ln = lengths.data();
            int32_t k = 0;
#if QOR_X86_BUILTINS
            for (; k + 4 <= m; k += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(Ln + k),
                                 _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + k + 1)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + k))));
#endif
            for (; k < m; ++k) Ln[k] = S[k + 1] - S[k];
        }
        runs = m;
        next_ = 0;
        const int32_t windows = m - 4;  // window k holds runs k .. k + 4
        if (windows <= 0) {
            runs = 0;
            return;
        }
        std::fill(passing.begin(), passing.begin() + (windows + 63) / 64, uint64_t(0));
        const int32_t* L = lengths.data();
        int32_t k = 0;
#if QOR_X86_BUILTINS
        // The ratio of finderRatio divided through by 5: 14 c >= 3 T and
        // 35 c <= 27 T for the centre run, 14 x >= T and 35 x <= 9 T for
        // each outer run (lengths are far below overflow).
        const auto at = [L](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(L + i)); };
        const auto four = [&](int32_t w) {
            const i32x4 l0 = i32x4(at(w)), l1 = i32x4(at(w + 1)), l2 = i32x4(at(w + 2)), l3 = i32x4(at(w + 3)),
                        l4 = i32x4(at(w + 4));
            const __m128i bad = __m128i(ratioFails(l0, l1, l2, l3, l4, l0 + l1 + l2 + l3 + l4));
            const uint64_t good = uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(bad)) & 0xF);
            passing[size_t(w) >> 6] |= good << (w & 63);
        };
        // Eight windows at a time in 16-bit lanes where every total of the
        // eight is at most 936, so that 35 T and 27 T stay below 2^15 and the
        // same inequalities hold exactly; other groups go four at a time. The
        // lengths saturated to 16 bits first (a length past 2^15 makes a
        // total past 936, as does a saturated sum).
        {
            int16_t* N = narrow.data();
            for (int32_t j = 0; j < m; j += 8)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(N + j), _mm_packs_epi32(at(j), at(j + 4)));
        }
        const int16_t* N = narrow.data();
        const auto at16 = [N](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(N + i)); };
        const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(936);
        for (; k + 8 <= windows; k += 8) {
#if QOR_WIDTH_VERSIONS
            // Sixteen at a time on the AVX copies while the totals allow.
            if (wide && (k & 15) == 0 && k + 16 <= windows) {
                k = passingSixteens(N, k, windows, passing.data());
                if (k + 8 > windows) break;
            }
#endif
            const __m128i l0 = at16(k), l1 = at16(k + 1), l2 = at16(k + 2), l3 = at16(k + 3), l4 = at16(k + 4);
            const __m128i T = _mm_adds_epu16(_mm_adds_epu16(_mm_adds_epu16(l0, l1), _mm_adds_epu16(l2, l3)), l4);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(T, limit), zero)) != 0xFFFF) {
                four(k);
                four(k + 4);
                continue;
            }
            const __m128i bad = __m128i(ratioFails(i16x8(l0), i16x8(l1), i16x8(l2), i16x8(l3), i16x8(l4), i16x8(T)));
            const uint64_t good = uint64_t(~_mm_movemask_epi8(_mm_packs_epi16(bad, zero)) & 0xFF);
            passing[size_t(k) >> 6] |= good << (k & 63);
        }
        for (; k + 4 <= windows; k += 4) four(k);
#endif
        for (; k < windows; ++k) {
            const int32_t T = L[k] + L[k + 1] + L[k + 2] + L[k + 3] + L[k + 4];
            const int32_t c = 70 * L[k + 2], lo = 5 * T, hi = 18 * T;
            const auto outer = [lo, hi](int32_t v) { return int(70 * v >= lo) & int(70 * v <= hi); };
            if (int(c >= 15 * T) & int(c <= 54 * T) & outer(L[k]) & outer(L[k + 1]) & outer(L[k + 3]) & outer(L[k + 4]))
                passing[size_t(k) >> 6] |= uint64_t(1) << (k & 63);
        }
    }

    // The windows of the row listed last again, from its first: for a row
    // whose bytes in [start, end) equal those of the row listed last (an
    // enlarged crop's rows come in equal pairs), whose runs are the same.
    void repeatRow() { next_ = 0; }

    // The next window passing the ratio: its start s and total T; false at
    // the end of the row.
    bool next(int32_t& s, int32_t& T) {
        const int32_t windows = runs - 4;
        while (next_ < windows) {
            const size_t word = size_t(next_) >> 6;
            const uint64_t bits = passing[word] & (~uint64_t(0) << (next_ & 63));
            if (bits == 0) {
                next_ = int32_t((word + 1) << 6);
                continue;
            }
            const int32_t k = int32_t(word << 6) + lowestBit(bits);
            if (k >= windows) break;
            const int32_t* L = lengths.data() + k;
            s = starts[size_t(k)];
            T = L[0] + L[1] + L[2] + L[3] + L[4];
            next_ = k + (L[0] == 1 ? 2 : 1);
            return true;
        }
        next_ = windows;
        return false;
    }

private:
    std::vector<int32_t> lengths, starts;
    std::vector<int16_t> narrow;    // the lengths saturated to 16 bits
    std::vector<uint64_t> passing;  // bit k: window k passes the ratio
    int32_t runs = 0, next_ = 0;
};

// sum + floor(offset * weight + 0.5), kept within 32 bits.
int32_t shiftedSum(int32_t sum, float offset, int32_t weight) {
    const double moved = double(sum) + std::floor(double(offset) * double(weight) + 0.5);
    if (!(moved == moved)) return sum;
    return int32_t(std::fmax(std::fmin(moved, double(INT32_MAX)), double(INT32_MIN)));
}

}  // namespace

void QrFinderCandidate::shift(Point2f offset) {
    xSum = shiftedSum(xSum, offset.x, xWeight);
    ySum = shiftedSum(ySum, offset.y, yWeight);
}

void QrFinderCandidate::absorb(const QrFinderCandidate& o) {
    xSum += o.xSum;
    ySum += o.ySum;
    sizeSum += o.sizeSum;
    hits += o.hits;
    xWeight += o.xWeight;
    yWeight += o.yWeight;
    sizeCount += o.sizeCount;
}

Point2f QrFinderCandidate::exactCentre() const {
    return {xWeight ? float(xSum) / float(xWeight) : 0.0f, yWeight ? float(ySum) / float(yWeight) : 0.0f};
}

void QrFinderCandidate::setCentre(Point2f runCentre, int32_t weight) {
    xSum = shiftedSum(0, runCentre.x, weight);
    ySum = shiftedSum(0, runCentre.y, weight);
    xWeight = yWeight = weight;
}

Point2f centreOf(const QrFinderCandidate& record) {
    const Point2f c = record.exactCentre();
    return {c.x - 0.5f, c.y - 0.5f};
}

// ---- detector ----

QRPatternsDetector::QRPatternsDetector()
    : contourAnalyzer(nullptr),
      patterns(nullptr),
      patternCount(0),
      meanPatternSize(0),
      patternLimit(3),
      patternBrightness(0),
      alignmentSteps{0, 0, 0, 0},
      geometry{} {
    // Both or no detector (it throws): without them it would find nothing.
    std::unique_ptr<ContourAnalyzer> analyzer(new ContourAnalyzer());
    patterns = new QrFinderCandidate[kPoolSize];
    contourAnalyzer = analyzer.release();
}

QRPatternsDetector::~QRPatternsDetector() {
    delete contourAnalyzer;
    delete[] patterns;
}

namespace {

using qrfinder::FiveRuns;

// The five-run ratio in units of T / 70: cLo T <= 70 c <= cHi T for the
// centre run and xLo T <= 70 x <= xHi T for each outer run.
inline bool runRatio(const FiveRuns& w, int32_t cLo, int32_t cHi, int32_t xLo, int32_t xHi) {
    const int32_t T = w.total;
    const int32_t c = 70 * w.length(2);
    if (c < cLo * T || c > cHi * T) return false;
    const int32_t lo = xLo * T, hi = xHi * T;
    const auto outer = [lo, hi](int32_t length) {
        const int32_t x = 70 * length;
        return x >= lo && x <= hi;
    };
    return outer(w.length(0)) && outer(w.length(1)) && outer(w.length(3)) && outer(w.length(4));
}

// 1:1:3:1:1 across and down; looser along the diagonals.
bool finderRatio(const FiveRuns& w) { return runRatio(w, 15, 54, 5, 18); }
bool diagonalRatio(const FiveRuns& w) { return runRatio(w, 12, 72, 4, 24); }

// The cross total t agrees with the row total T: 4t <= 10T <= 24t.
bool agreesWith(int32_t t, int32_t T) { return 4 * t <= 10 * T && 10 * T <= 24 * t; }

// Reads n pixels at(0) .. at(n - 1) as runs and returns the first five-run
// window that passes the test; false when the line ends first. The first and
// the last run of the line count as whole runs.
template <class At, class Test>
bool firstWindow(int32_t n, At at, Test test, FiveRuns& w) {
    w.reset();
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        const uint8_t v = at(i);
        while (i < n && at(i) == v) ++i;
        if (w.push(start, i - start) && test(w)) return true;
    }
    return false;
}

// firstWindow down a column: n pixels from row first on (col: the column's
// pixel in row 0, stride: the row stride), false at the first window that
// starts after lastStart (the caller refuses it and every later one, so the
// column is read only that far). With paired set, every odd row
// equals the row above it (an enlarged crop), so a run goes on through the
// second row of each pair unread and only even rows are compared.
template <class Test>
bool firstColumnWindow(const uint8_t* col, int64_t stride, int32_t first, int32_t n, bool paired, Test test,
                       FiveRuns& w, int32_t lastStart) {
    w.reset();
    const uint8_t* top = col + int64_t(first) * stride;
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        const uint8_t v = top[int64_t(i) * stride];
        ++i;
        if (paired) {
            // Past the second row of the start's pair, then a pair at a time.
            if (i < n && ((first + i) & 1)) ++i;
            while (i < n && top[int64_t(i) * stride] == v) i += 2;
            if (i > n) i = n;
        } else {
            while (i < n && top[int64_t(i) * stride] == v) ++i;
        }
        if (w.push(start, i - start)) {
            if (w.start(0) > lastStart) return false;
            if (test(w)) return true;
        }
    }
    return false;
}

// The hits of the n-th best-crossed record (ties counted), or of the least
// crossed one when there are fewer records.
int32_t leadingHits(const QrFinderCandidate* p, int32_t count, int32_t n) {
    int32_t hits[QRPatternsDetector::kPoolSize];
    for (int32_t i = 0; i < count; ++i) hits[i] = p[i].hits;
    const int32_t k = minInt(maxInt(n, 1), count) - 1;
    std::nth_element(hits, hits + k, hits + count, [](int32_t a, int32_t b) { return a > b; });
    return hits[k];
}

}  // namespace

int QRPatternsDetector::findPatterns(const qor::matrix<uint8_t>& image, const Point2f* region, int mode) {
    patternCount = 0;
    meanPatternSize = 0;
    if (!patterns || !region || !qrfinder::usableImage(image)) return 0;
    const int32_t H = image.rows, W = image.cols;

    const int32_t y0 = maxInt(qrfinder::toInt(region[1].y), 4);
    const int32_t y1 = minInt(qrfinder::toInt(region[3].y), H - 4);
    const int32_t x0 = maxInt(qrfinder::toInt(region[0].x), 0);
    const int32_t x1 = minInt(qrfinder::toInt(region[2].x), W);
    if (y1 <= y0 || x1 <= x0) return 0;

    const int32_t maxWidth = minInt(H, W) / patternLimit;
    int32_t bestHits = 1, bestCount = 0;
    QrFinderCandidate cand;
    bool scanEnded = false;
    // The row buffers kept per thread (a row writes the entries it uses).
    thread_local RatioWindows kept;
    RatioWindows& windows = kept;
    if (++diagonalScan == 0) {
        diagonalMemo.clear();
        diagonalScan = 1;
    }
    const uint32_t scan = diagonalScan;
    if (diagonalMemo.size() < size_t(W)) diagonalMemo.resize(size_t(W));

    // Rows 0 .. pairedEnd - 1 come in equal pairs over [x0, x1) (an enlarged
    // crop's rows do): an odd row before pairedEnd repeats the row above it,
    // and where every row is paired the column checks read even rows only.
    int32_t pairedEnd = 0;
    while (pairedEnd + 1 < H &&
           std::memcmp(image.row(pairedEnd + 1) + x0, image.row(pairedEnd) + x0, size_t(x1 - x0)) == 0)
        pairedEnd += 2;
    const bool paired = pairedEnd + 1 >= H;

    for (int32_t y = y0; y < y1 && !scanEnded; ++y) {
        const uint8_t* row = image.row(y);
        int32_t lastX = x0 - x1;
        int32_t passStart = x0;
        if (y > y0 && (((y & 1) && y < pairedEnd) ||
                       std::memcmp(row + x0, image.row(y - 1) + x0, size_t(x1 - x0)) == 0))
            windows.repeatRow();
        else
            windows.startRow(row, x0, x1);
        int32_t s = 0, T = 0;
        while (windows.next(s, T)) {
            const int32_t r = passStart;
            // Every outcome below ends this pass; the next one starts at s + 1.
            passStart = s + 1;
            if (T <= 13 || T > maxWidth + 1) continue;
            // The window repeats the pattern accepted just before in this row.
            if (absDiffInt(s + (s - r), lastX) < T / 2) continue;
            cand.setSize(T);
            cand.setXRun(s, T, 2);
            const int32_t xc = cand.roundedX();

            // Down the column through xc.
            const int32_t reach = (3 * T) / 4;
            const int32_t up = minInt(y, reach);
            const int32_t down = minInt(reach, H - 1 - y);
            FiveRuns v5;
            // A window starting less than three pixels above y is refused
            // below, and so is every later one.
            if (!firstColumnWindow(image.data + xc, image.rowStride, y - up, up + down + 1, paired,
                                   [&](const FiveRuns& t) { return finderRatio(t) && agreesWith(t.total, T); }, v5,
                                   up - 3))
                continue;
            const int32_t Tv = v5.total;
            const int32_t vStart = y - up + v5.start(0);
            if (vStart - y > -3 || vStart + Tv - y < -1) continue;
            cand.addSize(Tv);
            cand.setYRun(vStart, Tv, 2);
            const int32_t yc = cand.roundedY();
            if (yc >= H || yc < 0 || image.row(yc)[xc] != row[xc]) continue;

            // Both diagonals through (xc, yc).
            auto diagonalTest = [&](const FiveRuns& t) { return diagonalRatio(t) && agreesWith(t.total, T); };
            // The diagonal through (px, py) of direction (1, 1) or (-1, 1).
            auto diagonalPasses = [&](int32_t px, int32_t py, bool falling) {
                if (px < 0 || px >= W || py < 0 || py >= H) return false;
                if (falling) {
                    const int32_t back = minInt(minInt(reach, py), px);
                    const int32_t ahead = minInt(minInt(reach, H - 1 - py), W - 1 - px);
                    auto at = [&](int32_t i) { return image.row(py - back + i)[px - back + i]; };
                    return firstWindow(back + ahead + 1, at, diagonalTest, v5);
                }
                const int32_t back = minInt(minInt(reach, py), W - 1 - px);
                const int32_t ahead = minInt(minInt(reach, H - 1 - py), px);
                auto at = [&](int32_t i) { return image.row(py - back + i)[px + back - i]; };
                return firstWindow(back + ahead + 1, at, diagonalTest, v5);
            };
            // The line through the centre, else (when enabled) the parallel
            // ones through the pixels beside it.
            auto diagonalFound = [&](bool falling) {
                if (diagonalPasses(xc, yc, falling)) return true;
                if (!diagonalNeighbours) return false;
                return diagonalPasses(xc + 1, yc, falling) || diagonalPasses(xc - 1, yc, falling);
            };
            // The diagonals' outcome depends on xc, yc and T alone: rows that
            // give a centre and total measured before (an enlarged crop's
            // rows come in equal pairs; the rows across one finder share its
            // centre) take it from the memo of this scan.
            DiagonalMemo& memo = diagonalMemo[size_t(xc)];
            if (!(memo.scan == scan && memo.yc == yc && memo.total == T)) {
                memo.scan = scan;
                memo.yc = yc;
                memo.total = T;
                memo.passed = 0;
                if (diagonalFound(true)) {
                    memo.falling = v5.total;
                    memo.passed = 1;
                    if (diagonalFound(false)) {
                        memo.rising = v5.total;
                        memo.passed = 2;
                    }
                }
            }
            if (memo.passed < 1) continue;
            cand.addSize(memo.falling);
            if (memo.passed < 2) continue;
            cand.addSize(memo.rising);
            cand.hits = 1;

            // Merge into a record within one module of the same size, or append.
            const int32_t size = cand.roundedSize();
            bool merged = false;
            for (int32_t i = 0; i < patternCount; ++i) {
                QrFinderCandidate& p = patterns[i];
                const int64_t dx = qrfinder::centreDifferenceX(p, cand);
                const int64_t dy = qrfinder::centreDifferenceY(p, cand);
                const int32_t si = p.roundedSize();
                if (dx * dx + dy * dy > int64_t(size) * size / 49 || absDiffInt(si, size) > minInt(si, size)) continue;
                p.absorb(cand);
                if (p.hits > bestHits) {
                    bestHits = p.hits;
                    bestCount = 1;
                } else if (p.hits == bestHits) {
                    ++bestCount;
                }
                merged = true;
                break;
            }
            if (!merged && patternCount < kPoolSize) {
                patterns[patternCount++].assign(cand);
                if (bestHits == 1) ++bestCount;
                if (patternCount == kPoolSize && mode == 1) {
                    prunePatterns(bestHits, bestCount, W, 90);
                    if (patternCount >= 50) {
                        // Still crowded: keep the best-crossed records. The cut is
                        // at the hits of the patternLimit-th best record, so that
                        // a symbol's patterns survive when their hit counts differ
                        // (a cut at the single best count would keep one of them).
                        const int32_t keepHits = maxInt(leadingHits(patterns, patternCount, patternLimit), patternLimit);
                        int32_t kept = 0;
                        for (int32_t i = 0; i < patternCount; ++i)
                            if (patterns[i].hits >= keepHits) patterns[kept++].assign(patterns[i]);
                        patternCount = kept;
                    }
                    if (patternCount == kPoolSize) scanEnded = true;
                }
            }
            lastX = s;
            if (scanEnded) break;
        }
    }

    if (patternCount > patternLimit) {
        if (mode == 1) prunePatterns(bestHits, bestCount, W, patternCount);
        return patternCount;
    }
    if (bestHits == 1 || patternCount == 0) {
        patternCount = 0;
        return 0;
    }
    int32_t sum = 0;
    for (int32_t i = 0; i < patternCount; ++i) sum += patterns[i].roundedSize();
    meanPatternSize = sum / patternCount;
    return patternCount;
}

void QRPatternsDetector::prunePatterns(int32_t bestHits, int32_t bestCount, int32_t W, int32_t n) {
    int32_t h = bestHits, c = bestCount;
    while (c < patternLimit) {
        int32_t below = 0, k = 0;
        for (int32_t i = 0; i < patternCount; ++i) {
            const int32_t hi = patterns[i].hits;
            if (hi >= h) continue;
            if (hi > below) {
                below = hi;
                k = 1;
            } else if (hi == below) {
                ++k;
            }
        }
        // No smaller hit count left (or only single hits): keep the threshold.
        if (below <= 1) break;
        h = below;
        c += k;
    }
    if (h >= 3) h -= 1;
    if (h < 2) return;

    if (n > patternCount) n = patternCount;
    // Stable partition of the first n records: those with h or more hits first.
    QrFinderCandidate* moved = new (std::nothrow) QrFinderCandidate[kPoolSize];
    if (!moved) return;
    int32_t kept = 0, sum = 0, smallest = W, largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (patterns[i].hits < h) continue;
        moved[kept++].assign(patterns[i]);
        const int32_t s = patterns[i].roundedSize();
        sum += s;
        smallest = minInt(smallest, s);
        largest = maxInt(largest, s);
    }
    int32_t behind = kept;
    for (int32_t i = 0; i < n; ++i)
        if (patterns[i].hits < h) moved[behind++].assign(patterns[i]);
    for (int32_t i = 0; i < n; ++i) patterns[i].assign(moved[i]);
    delete[] moved;

    if (n < patternCount) {
        // The untested records follow the kept ones.
        for (int32_t i = n; i < patternCount; ++i) patterns[kept + (i - n)].assign(patterns[i]);
        patternCount = kept + (patternCount - n);
        if (c > 0) meanPatternSize = sum / c;
    } else if (kept < patternLimit) {
        if (c > 0) meanPatternSize = sum / c;
    } else {
        patternCount = kept;
        int32_t remaining = kept;
        if (smallest < W) {
            sum -= smallest;
            --remaining;
        }
        if (largest != 0) {
            sum -= largest;
            --remaining;
        }
        if (remaining > 0) meanPatternSize = sum / remaining;
    }
}

#include "QRPatternsDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "QrFinderInternal.h"

// ---- records ----

void QrFinderCandidate::clear() {
    xSum = ySum = sizeSum = sizeA = sizeB = 0;
    hits = xWeight = yWeight = sizeCount = 1;
    for (Point2f& p : points) p = {-1.0f, -1.0f};
}

namespace {

// The first x in [x, end) whose byte differs from value, or end: eight bytes
// at a time while they all match.
inline int32_t runEnd(const uint8_t* row, int32_t x, int32_t end, uint8_t value) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    while (x + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, row + x, sizeof word);
        const uint64_t diff = word ^ pattern;
        if (diff != 0) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return x + (__builtin_ctzll(diff) >> 3);
#else
            break;
#endif
        }
        x += 8;
    }
    while (x < end && row[x] == value) ++x;
    return x;
}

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
    : contourAnalyzer(new (std::nothrow) ContourAnalyzer()),
      patterns(new (std::nothrow) QrFinderCandidate[kPoolSize]),
      patternCount(0),
      meanPatternSize(0),
      patternLimit(3),
      patternBrightness(0),
      alignmentSteps{0, 0, 0, 0},
      geometry{} {}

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

    for (int32_t y = y0; y < y1 && !scanEnded; ++y) {
        const uint8_t* row = image.row(y);
        int32_t lastX = x0 - x1;
        int32_t passStart = x0;
        bool newPass = true;
        int32_t x = x0;
        FiveRuns w;
        for (;;) {
            if (newPass) {
                newPass = false;
                w.reset();
                x = passStart;
                if (passStart != x0) {
                    // A pass that begins inside the row drops its partial first run.
                    const uint8_t v = row[x];
                    x = runEnd(row, x, x1, v);
                }
            }
            if (x >= x1) break;
            const int32_t runStart = x;
            const uint8_t value = row[x];
            x = runEnd(row, x, x1, value);
            if (!w.push(runStart, x - runStart) || !finderRatio(w)) continue;

            const int32_t T = w.total;
            const int32_t s = w.start(0);
            const int32_t r = passStart;
            // Every outcome below ends this pass; the next one starts at s + 1.
            passStart = s + 1;
            newPass = true;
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
            const uint8_t* col = image.data + xc;
            const int32_t rs = image.rowStride;
            auto colAt = [&](int32_t i) { return col[int64_t(y - up + i) * rs]; };
            if (!firstWindow(up + down + 1, colAt, [&](const FiveRuns& t) { return finderRatio(t) && agreesWith(t.total, T); }, v5))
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
            const int32_t upLeft = minInt(minInt(reach, yc), xc);
            const int32_t downRight = minInt(minInt(reach, H - 1 - yc), W - 1 - xc);
            auto diag1 = [&](int32_t i) { return image.row(yc - upLeft + i)[xc - upLeft + i]; };
            if (!firstWindow(upLeft + downRight + 1, diag1, diagonalTest, v5)) continue;
            cand.addSize(v5.total);
            const int32_t upRight = minInt(minInt(reach, yc), W - 1 - xc);
            const int32_t downLeft = minInt(minInt(reach, H - 1 - yc), xc);
            auto diag2 = [&](int32_t i) { return image.row(yc - upRight + i)[xc + upRight - i]; };
            if (!firstWindow(upRight + downLeft + 1, diag2, diagonalTest, v5)) continue;
            cand.addSize(v5.total);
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

// Small helpers shared by the parts of the QR finder-pattern search.
#pragma once

#include <cmath>
#include <cstdint>

#include "QRPatternsDetector.h"
#include "qor/numeric.h"

namespace qrfinder {

// A byte matrix the search can read: storage, a positive size, contiguous
// columns and rows that do not overlap.
inline bool usableImage(const qor::matrix<uint8_t>& image) {
    return image.data && image.rows > 0 && image.cols > 0 && image.colStride == 1 && image.rowStride >= image.cols;
}

// trunc(v) as an int32; NaN gives 0 and values out of range saturate.
inline int32_t toInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// floor(v + 0.5) as an int32, saturating like toInt.
inline int32_t roundToInt(float v) { return toInt(std::floor(v + 0.5f)); }

inline bool inside(const qor::matrix<uint8_t>& image, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < image.cols && y < image.rows;
}

inline uint8_t pixel(const qor::matrix<uint8_t>& image, int32_t x, int32_t y) { return image.row(y)[x]; }

// The pixel nearest to a point in pixel-centre coordinates.
inline bool nearestPixel(const qor::matrix<uint8_t>& image, Point2f p, uint8_t& value) {
    const int32_t x = roundToInt(p.x), y = roundToInt(p.y);
    if (!inside(image, x, y)) return false;
    value = pixel(image, x, y);
    return true;
}

// The last five runs of a line: start and length of each, oldest first. A
// ring of five slots, so that a push stores one run instead of moving four.
class FiveRuns {
public:
    void reset() {
        n = 0;
        head = 0;
        total = 0;
    }
    // Appends a run (dropping the oldest of five); true once five are held.
    bool push(int32_t start, int32_t length) {
        int slot = head + n;
        if (n == 5) {
            total -= len[head];
            slot = head;
            head = head == 4 ? 0 : head + 1;
        } else {
            if (slot >= 5) slot -= 5;
            ++n;
        }
        st[slot] = start;
        len[slot] = length;
        total += length;
        return n == 5;
    }
    int32_t start(int i) const { return st[index(i)]; }
    int32_t length(int i) const { return len[index(i)]; }

    int32_t total = 0;

private:
    int index(int i) const {
        const int k = head + i;
        return k >= 5 ? k - 5 : k;
    }

    int32_t st[5] = {};
    int32_t len[5] = {};
    int n = 0;
    int head = 0;
};

// round(a.centre - b.centre) from the exact weighted centres, rounded like a
// weighted sum: (num + den / 2) / den truncated toward zero.
inline int64_t roundedDifference(int32_t sumA, int32_t weightA, int32_t sumB, int32_t weightB) {
    const int64_t den = int64_t(weightA) * weightB;
    if (den == 0) return 0;
    const int64_t num = int64_t(sumA) * weightB - int64_t(sumB) * weightA;
    return (num + den / 2) / den;
}
inline int64_t centreDifferenceX(const QrFinderCandidate& a, const QrFinderCandidate& b) {
    return roundedDifference(a.xSum, a.xWeight, b.xSum, b.xWeight);
}
inline int64_t centreDifferenceY(const QrFinderCandidate& a, const QrFinderCandidate& b) {
    return roundedDifference(a.ySum, a.yWeight, b.ySum, b.yWeight);
}

// Of three patterns given by pool indices, with the squared rounded centre
// differences q[0] = |01|^2, q[1] = |12|^2, q[2] = |20|^2 and rounded centres
// (x[e], y[e]): the indices in corner order (see cornerOrder).
void cornerOrderFrom(const int64_t q[3], const int64_t x[3], const int64_t y[3], int32_t idx[3]);

inline float length(Point2f v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }
inline float cross(Point2f a, Point2f b) { return a.x * b.y - a.y * b.x; }
inline bool finite(Point2f p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace qrfinder

// Independent truths for the FAST tests: a brute-force segment test, its
// bisection score and both suppressions written from their definitions, and
// small image makers.
#pragma once

#include <cstdint>
#include <vector>

#include "FastCorners.h"
#include "Image.h"

namespace featuretest {

struct Gray {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Gray() = default;
    Gray(int w, int h, uint8_t value = 0) : width(w), height(h), pixels(size_t(w) * h, value) {}
    uint8_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    ImagePtr image() const;
};

// Uniform noise.
Gray randomImage(int w, int h, uint32_t seed);
// Blobs, rectangles, wedges and lines of several contrasts on a ramp, with
// light noise: many corners of every arc length and polarity.
Gray structuredImage(int w, int h, uint32_t seed);
// Squares of `side` pixels alternating dark/light, starting at (x0, y0),
// inside a light margin.
Gray checkerboard(int w, int h, int side, int x0, int y0, int columns, int rows, uint8_t dark, uint8_t light);

// The segment test from its definition: the polarity (1 bright, 0 dark) of an
// arc of at least n circle pixels beyond the threshold, -1 when none (bright
// checked first). strict: > c + t / < c - t; else >= / <=.
int oracleCorner(const Gray& g, int x, int y, int t, int n, bool strict);
// Whether one polarity holds.
bool oracleArc(const Gray& g, int x, int y, int t, int n, bool strict, bool bright);
// Bisection over [t, 254] of a monotonic test: the largest threshold at which
// it holds, t when it holds at no larger one.
int oracleScore(const Gray& g, int x, int y, int t, int n, bool strict, int polarity /* -1: either */);

struct OracleCorner {
    int x, y, score, polarity;
};
// Every corner of the rectangle x, y in [3, w - 4] x [3, h - 4], row-major,
// with its score (strict: either polarity; inclusive: its polarity).
std::vector<OracleCorner> oracleCorners(const Gray& g, int t, int n, bool strict);
// 3 x 3 suppression: keep a corner only when every other corner among its 8
// neighbours scores strictly less.
std::vector<OracleCorner> oracleSuppress3x3(const std::vector<OracleCorner>& corners);
// Clusters of corners touching through an edge: the cluster index of each corner.
std::vector<int> oracleClusters(const std::vector<OracleCorner>& corners, int& clusterCount);

}  // namespace featuretest

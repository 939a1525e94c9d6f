/*
 * Draws antialiased test shapes into a grey raster and reads it back at fractional positions.
 * Coordinates are continuous: pixel (x, y) covers [x, x + 1), so its centre lies at x + 0.5.
 * fillPolygon and sample both keep to this, so vertices from rotatedSquare can be used with
 * either.
 */
#include "edges/edge_test_support.h"

#include <algorithm>
#include <cmath>

namespace edgetest {

namespace {

bool insidePolygon(const std::vector<Vertex>& poly, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vertex& a = poly[i];
        const Vertex& b = poly[j];
        // The half-open comparison counts a vertex shared by two edges once and skips horizontal
        // edges, so the division never sees a zero height.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

}  // namespace

void fillPolygon(Raster& r, const std::vector<Vertex>& polygon, uint8_t value) {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const Vertex& v : polygon) {
        minX = std::min(minX, v.x);
        minY = std::min(minY, v.y);
        maxX = std::max(maxX, v.x);
        maxY = std::max(maxY, v.y);
    }
    // Clipping the box lets polygons overhang the raster; an empty polygon leaves the minima above
    // the maxima and draws nothing.
    const int x0 = std::max(0, int(std::floor(minX))), y0 = std::max(0, int(std::floor(minY)));
    const int x1 = std::min(r.width - 1, int(std::ceil(maxX))), y1 = std::min(r.height - 1, int(std::ceil(maxY)));
    constexpr int kSamples = 8;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    hits += insidePolygon(polygon, x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
            if (!hits) continue;
            // With 32 of 64 samples inside, value 210 over a background of 40 gives 125.
            const double cover = double(hits) / (kSamples * kSamples);
            const double blended = r.at(x, y) * (1.0 - cover) + value * cover;
            r.at(x, y) = uint8_t(std::lround(blended));
        }
}

// With y pointing down, positive angles turn the square clockwise on screen.
std::vector<Vertex> rotatedSquare(double cx, double cy, double side, double degrees) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a), h = side / 2;
    const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    std::vector<Vertex> out;
    for (const auto& p : corners) out.push_back({cx + c * p[0] - s * p[1], cy + s * p[0] + c * p[1]});
    return out;
}

ImagePtr toImage(const Raster& r) {
    return createImage(r.pixels.data(), uint16_t(r.width), uint16_t(r.height), media::FORMAT_GRAY8);
}

double sample(const Raster& r, double x, double y) {
    x = std::min(std::max(x - 0.5, 0.0), r.width - 1.0);
    y = std::min(std::max(y - 0.5, 0.0), r.height - 1.0);
    // Stopping one short of the last column and row keeps ix + 1 and iy + 1 in range; at the right
    // border fx becomes 1. Both sides must be at least 2 pixels.
    const int ix = std::min(int(x), r.width - 2), iy = std::min(int(y), r.height - 2);
    const double fx = x - ix, fy = y - iy;
    return r.at(ix, iy) * (1 - fx) * (1 - fy) + r.at(ix + 1, iy) * fx * (1 - fy) + r.at(ix, iy + 1) * (1 - fx) * fy +
           r.at(ix + 1, iy + 1) * fx * fy;
}

}  // namespace edgetest

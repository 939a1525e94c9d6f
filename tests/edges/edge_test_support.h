// Shared helpers of the edge tests: gray images of filled polygons with
// anti-aliased borders, and their wrapping as library images.
#pragma once

#include <cstdint>
#include <vector>

#include "src/Image.h"

namespace edgetest {

struct Vertex {
    double x, y;
};

// A w x h GRAY8 raster; pixel (x, y) covers [x, x + 1) x [y, y + 1).
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Raster(int w, int h, uint8_t background) : width(w), height(h), pixels(size_t(w) * h, background) {}
    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    uint8_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// Paints the polygon (any winding) with the given gray, blending its border
// pixels by their coverage (8 x 8 samples per pixel).
void fillPolygon(Raster& r, const std::vector<Vertex>& polygon, uint8_t value);

// The vertices of a square of the given side, centred at (cx, cy) and turned
// by `degrees` (y pointing down, so positive angles turn clockwise on screen).
std::vector<Vertex> rotatedSquare(double cx, double cy, double side, double degrees);

// A GRAY8 image holding a copy of the raster.
ImagePtr toImage(const Raster& r);

// The gray value at a real position (bilinear, clamped to the raster).
double sample(const Raster& r, double x, double y);

}  // namespace edgetest

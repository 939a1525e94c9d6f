// Frames for the candidate region tests: symbols made by zint and qrencode,
// placed at known positions, sizes and rotations on a light background, with
// a mild blur and noise; and the readers that check a region by its crop.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CandidateRegion.h"
#include "CandidateRegionFinder.h"
#include "Image.h"
#include "qor/Rect16.h"

namespace regiontest {

// A module grid, 1 = dark, row-major.
struct Modules {
    int cols = 0;
    int rows = 0;
    std::vector<uint8_t> dark;
    bool at(int c, int r) const { return dark[size_t(r) * cols + c] != 0; }
};

// One row of a linear symbol of zint's symbology (repeated over barRows rows),
// or an empty grid when zint fails.
Modules zintLinear(int symbology, const std::string& data, int barRows);
// A QR symbol of qrencode (error correction level M); empty when it fails.
Modules qrencodeSymbol(const std::string& text);

struct Placement {
    float centreX = 0.0f, centreY = 0.0f;  // frame pixels
    float moduleSize = 3.0f;               // pixels per module
    float angleDegrees = 0.0f;             // rotation of the symbol's x axis, y down
    int quietModules = 10;                 // light zone around the symbol
};

// A gray frame under construction (float gray values).
class Frame {
public:
    Frame(int width, int height, float background = 170.0f);
    // Draws the symbol (dark 35, light 225) with 4 x 4 supersampling and
    // returns its outline (without the quiet zone): four corners x, y.
    std::vector<Point2f> place(const Modules& symbol, const Placement& where);
    // Blur of the given sigma and Gaussian noise, then an 8-bit image.
    ImagePtr finish(float blur, float noise, uint32_t seed) const;
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    std::vector<float> gray_;
};

// The bounding box of an outline, first corner inclusive, second exclusive.
Rect16 outlineBox(const std::vector<Point2f>& outline);
// True when region's bounding box holds the box (within `slack` pixels).
bool regionHolds(const CandidateRegion& region, const Rect16& box, int slack = 0);

struct LinearRead {
    bool ok = false;
    std::string text;
};
// Analyses the region (when not analysed yet), crops it and reads the crop with
// the landed linear reader, the whole crop as the reader's region and the
// region's direction as its hint.
LinearRead readLinear(CandidateRegion region, const Image& frame, const Rect16& searchRect);

// The whole frame as search rectangle.
inline Rect16 wholeFrame(const Image& image) { return Rect16(0, 0, image.width(), image.height()); }

// A gray image of one value.
ImagePtr uniformImage(int width, int height, uint8_t value);

}  // namespace regiontest

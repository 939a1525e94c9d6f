// Camera-like gray frames of barcode symbols for the detection pass tests:
// zint's module matrices drawn through a projective map with blur, noise and
// either polarity, and the true outline corners of the symbol; thin or
// spreading ink as light or dark grown afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace detsynth {

// A module matrix (1 = dark), row-major.
struct Symbol {
    int cols = 0, rows = 0;
    std::vector<uint8_t> dark;
    bool isDark(int r, int c) const { return dark[size_t(r) * cols + c] != 0; }
};

// zint --dump of the data for a symbology (58 QR, 97 Micro QR, 71 DataMatrix, 13 EAN-13, ...);
// a one-row (linear) symbol is cut to its first and last bar. False when zint fails.
bool zintSymbol(int symbology, const std::string& options, const std::string& data, Symbol& out);
// qrencode's QR symbol of the data (version, level L/M/Q/H); false when it fails.
bool qrencodeSymbol(const std::string& data, int version, char level, Symbol& out);
// dmtxwrite's DataMatrix symbol of the data (size: "s" square, "r" rectangular
// or ROWSxCOLS); false when it fails.
bool dmtxwriteSymbol(const std::string& data, const std::string& size, Symbol& out);

struct Placement {
    float centreX = 320.0f, centreY = 240.0f;
    float modulePixels = 4.0f;
    float angleDegrees = 0.0f;
    float perspective = 0.0f;     // random corner displacement as a fraction of the symbol's size
    float blurSigma = 0.8f;
    float noise = 4.0f;           // standard deviation of the added gray noise
    bool lightOnDark = false;
    float barHeight = 0.0f;       // linear symbols: bar height in modules (0: a third of the width)
    unsigned seed = 1;
    // A camera instead of the flat placement above: with fovDegrees > 0 the
    // symbol lies on a plane seen by a pinhole camera of that horizontal field
    // of view (principal point at the frame's centre pixel, the library's
    // convention), turned by angleDegrees about its normal, then tilted by
    // tiltDegrees about the in-image axis at tiltAxisDegrees; modulePixels is
    // the module size at the symbol's centre before the tilt foreshortens it,
    // and the symbol's centre is seen at (centreX, centreY). perspective is
    // not used then.
    float fovDegrees = 0.0f;
    float tiltDegrees = 0.0f;
    float tiltAxisDegrees = 0.0f;
};

// The focal length in pixels of a camera of the horizontal field of view
// (degrees) over a frame of the width.
double focalPixels(double fovDegrees, int width);

struct Frame8 {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Outer corners of the symbol in pixel-centre coordinates: module-grid
    // points (0, 0), (cols, 0), (cols, rows), (0, rows).
    double cornerX[4] = {}, cornerY[4] = {};
    double modulePixels = 0.0;  // mean module size in pixels
    // The pixel-centre point of the module-grid point (u, v).
    double h[9] = {};
    void project(double u, double v, double& x, double& y) const;
};

// Draws the symbol into a frame of the given size (gray 190 around it).
Frame8 renderFrame(const Symbol& s, const Placement& p, int width, int height);
// Draws several symbols into one frame, each over those before it; the blur,
// noise and seed of the first placement apply to the whole frame. placed, when
// given, gets each symbol's record (corners, module size, map) without pixels.
Frame8 renderScene(const std::vector<std::pair<Symbol, Placement>>& scene, int width, int height,
                   std::vector<Frame8>* placed = nullptr);

// The frame with its light (grownLight) or dark (grownDark) areas grown by
// radius pixels, each pixel the lightest or darkest of the (2 radius + 1)^2
// around it. On a dark code grown light is thin ink (every dark shape, the
// finder patterns too, measures narrower than its modules) and grown dark is
// spreading ink.
Frame8 grownLight(const Frame8& f, int radius);
Frame8 grownDark(const Frame8& f, int radius);

// The largest distance from corner k of the quad to the nearest of the four
// true corners, and whether the quad's corners are four different true corners.
double worstCornerDistance(const Frame8& f, const float qx[4], const float qy[4], bool* distinct = nullptr);
// The largest distance from corner k of a 2-D code's quad to the symbol corner
// of its place in the fixed order: bottom right, bottom left, top left (the
// finder), top right of the symbol as drawn.
double orderedCornerDistance(const Frame8& f, const float qx[4], const float qy[4]);

}  // namespace detsynth

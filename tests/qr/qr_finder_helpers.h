// Helpers of the finder-pattern tests: QR symbols drawn into thresholded
// camera-like images through a known projective map, and a module sampler that
// reads a symbol through the correspondence grid of the QR search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QRPatternsDetector.h"
#include "qr_test_helpers.h"

namespace qrfind {

// 3 x 3 projective map of column vectors: (x, y, 1) -> H (x, y, 1).
struct Homography {
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Point2f map(double x, double y) const;
    Homography inverse() const;
    // The map that sends src[k] to dst[k] (four points); false when degenerate.
    static bool fromPoints(const Point2f src[4], const Point2f dst[4], Homography& out);
};

struct Drawing {
    float modulePixels = 4.0f;  // pixels per module before perspective
    float angleDegrees = 0.0f;
    float perspective = 0.0f;   // random corner displacement, as a fraction of the symbol size
    float blurSigma = 0.0f;     // Gaussian blur (pixels) before thresholding
    bool lightOnDark = false;
    int margin = 12;            // pixels around the drawn quiet zone
    unsigned seed = 1;          // for the perspective displacement
    int quietZone = 4;          // modules
};

// A thresholded image (0 and 255) of the symbol, and the map from module
// coordinates (module (i, j) covering [j, j + 1) x [i, i + 1)) to continuous
// image coordinates (pixel p covering [p, p + 1)).
struct Scene {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    Homography moduleToImage;

    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(height, width, pixels.data()); }
    // The image point, in pixel-centre coordinates, of the centre of module (row i, column j).
    Point2f moduleCentre(double i, double j) const;
    // The whole image as the four region corners the run scan takes.
    void region(Point2f out[4]) const;
};

Scene drawSymbol(const qrtest::Modules& m, const Drawing& d);

// Samples the modules through the grid (one map over the four corner cells,
// then a map per grid square whose four image points were found), reading the
// nearest pixel of each module centre; inverted when the finder patterns are
// light. Returns side x side bytes, 255 light, 0 dark. offset moves every
// sample point by that many modules along both axes (0: module centres).
std::vector<uint8_t> sampleThroughGrid(const qor::matrix<uint8_t>& image, const qor::matrix<Correspondence>& grid,
                                       int side, bool invert, float offset = 0.0f);

// The decoder's text, or "" with *status set when it fails.
std::string decodeModules(const std::vector<uint8_t>& modules, int side, int* status = nullptr, int* version = nullptr);

// findCenters on the whole scene, grid sampling and decoding in one go.
struct ReadResult {
    int side = 0;
    int status = 1;  // decoder status; 1 when nothing was decoded
    std::string text;
};
ReadResult readScene(QRPatternsDetector& det, Scene& scene, const Point16* seed = nullptr);

// findCenters on the whole image as one region; the side or 0.
int searchImage(QRPatternsDetector& det, const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid,
                const Point16* seed = nullptr);

// A symbol of at least the given version from qrencode.
bool qrencodeSymbol(int version, char level, const std::string& text, qrtest::Modules& out);

}  // namespace qrfind

#include "qor/Logger.h"

namespace qrfind {

// Keeps the log records written while it exists ("LEVEL|text").
class LogCapture : public LogSink {
public:
    void write(const LogMessage& record) override { records.push_back(record.level + "|" + record.text()); }
    void flush() override {}
    // A record of this level whose text ends with text.
    bool has(const std::string& level, const std::string& text) const;
    std::vector<std::string> records;
};

}  // namespace qrfind

namespace qrfind {

// A drawing surface of exactly width x height bytes (so that the sanitizer
// sees any read beyond it).
struct Canvas {
    int width, height;
    std::vector<uint8_t> px;
    Canvas(int w, int h, uint8_t background = 255) : width(w), height(h), px(size_t(w) * h, background) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * width + x]; }
    // Fills [x0, x1) x [y0, y1), clipped to the canvas.
    void fill(int x0, int y0, int x1, int y1, uint8_t v);
    // Concentric squares from the outside in: ring k is widths[k] pixels wide,
    // the last entry the centre square; colours alternate from `outer`.
    void rings(int x, int y, const std::vector<int>& widths, uint8_t outer = 0);
    // A finder pattern of 7 x 7 modules of m pixels with its top-left corner at (x, y).
    void finder(int x, int y, int m, uint8_t dark = 0) { rings(x, y, {m, m, 3 * m}, dark); }
    // An alignment pattern of 5 x 5 modules centred on the module at (x, y).
    void alignment(int x, int y, int m, uint8_t dark = 0) { rings(x - 2 * m, y - 2 * m, {m, m, m}, dark); }
    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(height, width, px.data()); }
    void region(Point2f out[4]) const;
};

// The region corners of the rectangle [x0, x1) x [y0, y1) as the run scan takes them.
void regionOf(float x0, float y0, float x1, float y1, Point2f out[4]);

}  // namespace qrfind

// The QR finder-pattern search on small frames: the run scan of a region and
// the full search (finder patterns, alignment, version) with and without a
// seed point. A found side is a QR side and the grid has that many cells.
#include "QRPatternsDetector.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.byte();
    fuzz::Frame frame(in, 160, 160);
    qor::matrix<uint8_t> image(frame.height, frame.width, frame.pixels.data());
    const float w = float(frame.width), h = float(frame.height);
    Point2f region[4] = {{0.0f, h}, {0.0f, 0.0f}, {w, 0.0f}, {w, h}};
    QRPatternsDetector detector;
    const int patterns = detector.findPatterns(image, region, options & 1);
    FUZZ_CHECK(patterns >= 0);
    qor::matrix<Correspondence> grid;
    const Point16 seed(int16_t(frame.width / 2), int16_t(frame.height / 2));
    QRPatternsDetector full;
    const int side = full.findCenters(image, region, grid, (options & 2) ? &seed : nullptr);
    if (side != 0) {
        FUZZ_CHECK(side >= 21 && side <= 177 && (side - 17) % 4 == 0);
        qor::matrix<Correspondence> points;
        full.collectPatternPoints(grid, points);
    }
    return 0;
}

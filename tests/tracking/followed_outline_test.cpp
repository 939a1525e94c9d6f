// The corners of a followed QR or DataMatrix code from its own edges
// (qrCornersFromEdges, dataMatrixCornersFromEdges), on zint and dmtxwrite
// symbols drawn under a known placement: from corners near the true ones and
// from corners over a module off, and refused where something dark lies over
// an edge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CodeAlignment.h"
#include "detection/frame_synth.h"
#include "support/test_support.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Drawn {
    detsynth::Frame8 frame;
    std::vector<uint8_t> modules;  // row by row, 0 dark, 255 light
    int side = 0;
    bool dataMatrix = false;
    Point2f truth[4];  // bottom-right, bottom-left, top-left, top-right
};

// A QR symbol from zint (version 3, 29 modules) or a square DataMatrix symbol
// from dmtxwrite (18 modules), drawn tilted under a 60-degree camera.
bool draw(bool dataMatrix, float angle, Drawn& out) {
    detsynth::Symbol s;
    const bool made = dataMatrix ? detsynth::dmtxwriteSymbol("followed by its edges", "s", s)
                                 : detsynth::zintSymbol(58, "--vers=3", "followed by its edges", s);
    if (!made || s.cols != s.rows) return false;
    out.dataMatrix = dataMatrix;
    detsynth::Placement p;
    p.modulePixels = 5.0f;
    p.angleDegrees = angle;
    p.fovDegrees = 60.0f;
    p.tiltDegrees = 30.0f;
    p.tiltAxisDegrees = 20.0f;
    out.frame = detsynth::renderFrame(s, p, kWidth, kHeight);
    out.side = s.cols;
    out.modules.resize(size_t(s.cols) * s.rows);
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) out.modules[size_t(r) * s.cols + c] = s.isDark(r, c) ? 0 : 255;
    // The frame's corners run top-left, top-right, bottom-right, bottom-left.
    const int from[4] = {2, 3, 0, 1};
    for (int k = 0; k < 4; ++k)
        out.truth[k] = Point2f{float(out.frame.cornerX[from[k]]), float(out.frame.cornerY[from[k]])};
    return true;
}

bool cornersFromEdges(const Drawn& d, Point2f corners[4]) {
    const qor::matrix<uint8_t> gray(kHeight, kWidth, const_cast<uint8_t*>(d.frame.pixels.data()));
    return d.dataMatrix ? dataMatrixCornersFromEdges(gray, d.side, corners)
                        : qrCornersFromEdges(gray, d.side, d.modules.data(), corners);
}

float worstError(const Drawn& d, const Point2f corners[4]) {
    float worst = 0.0f;
    for (int k = 0; k < 4; ++k)
        worst = std::fmax(worst, std::hypot(corners[k].x - d.truth[k].x, corners[k].y - d.truth[k].y));
    return worst / float(d.frame.modulePixels);
}

// Corners moved by (dx, dy) modules and turned by the angle (degrees) about
// the outline's centre.
void startFrom(const Drawn& d, float dx, float dy, float angle, Point2f out[4]) {
    float cx = 0.0f, cy = 0.0f;
    for (const Point2f& p : d.truth) cx += 0.25f * p.x, cy += 0.25f * p.y;
    const float c = std::cos(angle * 3.14159265f / 180.0f), s = std::sin(angle * 3.14159265f / 180.0f);
    const float m = float(d.frame.modulePixels);
    for (int k = 0; k < 4; ++k) {
        const float x = d.truth[k].x - cx, y = d.truth[k].y - cy;
        out[k] = Point2f{cx + c * x - s * y + dx * m, cy + s * x + c * y + dy * m};
    }
}

TEST(FollowedOutline, CornersComeOntoTheCodesEdges) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    ASSERT_TRUE(testsupport::requireTool("dmtxwrite"));
    struct Case {
        float symbolAngle, dx, dy, turn;
    };
    // Near the true corners (a followed frame's usual start), and over a
    // module off (a tracker pulled away, which the wider search recovers).
    const Case cases[] = {{15.0f, 0.15f, -0.1f, 0.2f}, {-35.0f, -0.2f, 0.1f, -0.3f}, {15.0f, 0.9f, -0.6f, 0.8f},
                          {70.0f, -0.9f, 1.1f, -1.5f}};
    for (bool dataMatrix : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(dataMatrix ? "DataMatrix" : "QR") + " at " + std::to_string(c.symbolAngle) +
                         ", start " + std::to_string(c.dx) + ", " + std::to_string(c.dy));
            Drawn d;
            ASSERT_TRUE(draw(dataMatrix, c.symbolAngle, d));
            Point2f corners[4];
            startFrom(d, c.dx, c.dy, c.turn, corners);
            const float before = worstError(d, corners);
            ASSERT_TRUE(cornersFromEdges(d, corners));
            EXPECT_LT(worstError(d, corners), 0.08f) << "from " << before << " modules";
        }
}

// A dark shape over the code's left side (a DataMatrix's solid leg) and its
// quiet zone: that edge is not found, and the corners stay where they were.
TEST(FollowedOutline, AnEdgeUnderAFingerLeavesTheCornersAlone) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    ASSERT_TRUE(testsupport::requireTool("dmtxwrite"));
    for (bool dataMatrix : {false, true}) {
    SCOPED_TRACE(dataMatrix ? "DataMatrix" : "QR");
    Drawn d;
    ASSERT_TRUE(draw(dataMatrix, 0.0f, d));
    // The left side runs from the top-left to the bottom-left corner.
    const float left = std::fmax(d.truth[1].x, d.truth[2].x), m = float(d.frame.modulePixels);
    float top = 1e9f, bottom = -1e9f;
    for (const Point2f& p : d.truth) top = std::fmin(top, p.y), bottom = std::fmax(bottom, p.y);
    for (int y = int(top - 4 * m); y <= int(bottom + 4 * m); ++y)
        for (int x = int(left - 10 * m); x <= int(left + 3 * m); ++x)
            if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) d.frame.pixels[size_t(y) * kWidth + x] = 140;
    Point2f corners[4], start[4];
    startFrom(d, 0.3f, 0.2f, 0.5f, start);
    std::copy(start, start + 4, corners);
    EXPECT_FALSE(cornersFromEdges(d, corners));

    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(corners[k].x, start[k].x) << k;
        EXPECT_EQ(corners[k].y, start[k].y) << k;
    }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qor/ContourAnalyzer.h"

namespace {

struct Frame {
    int rows, cols;
    std::vector<uint8_t> px;
    Frame(int r, int c) : rows(r), cols(c), px(size_t(r) * c, 255) {}
    void set(int x, int y, uint8_t v) {
        if (x >= 0 && y >= 0 && x < cols && y < rows) px[size_t(y) * cols + x] = v;
    }
    // A finder pattern of 7 x 7 modules of mw x mh pixels with its top-left pixel at (x0, y0).
    void finder(int x0, int y0, int mw, int mh) {
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 7; ++i) {
                const bool dark = i == 0 || i == 6 || j == 0 || j == 6 || (i >= 2 && i <= 4 && j >= 2 && j <= 4);
                if (!dark) continue;
                for (int y = 0; y < mh; ++y)
                    for (int x = 0; x < mw; ++x) set(x0 + i * mw + x, y0 + j * mh + y, 0);
            }
    }
    void square(int x0, int y0, int side, uint8_t v) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) set(x0 + x, y0 + y, v);
    }
    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(rows, cols, px.data()); }
};

const float kTolerance = 0.21428572f;

}  // namespace

TEST(ContourAnalyzer, FinderPatternIsAcceptedAtItsSize) {
    Frame f(80, 80);
    f.finder(20, 25, 3, 3);
    ContourAnalyzer analyzer;
    analyzer.reset();
    const float area = analyzer.evaluateWindow(f.view(), 30.5f, 35.5f, 21.0f, kTolerance * 21.0f);
    ASSERT_GT(area, 1e-6f);
    ASSERT_EQ(analyzer.foundCount, 1);
    const Quad16& q = analyzer.found[0];
    const int16_t xs[4] = {40, 20, 20, 41}, ys[4] = {45, 44, 25, 25};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q.x[i], xs[i]) << i;
        EXPECT_EQ(q.y[i], ys[i]) << i;
    }
    EXPECT_EQ(q.cx, 30);
    EXPECT_EQ(q.cy, 34);
    EXPECT_EQ(q.meanCornerDistance, 13);
    EXPECT_EQ(area, q.area);
    // (40 - 20) * (44 - 25) - (45 - 25) * (20 - 41), halved.
    EXPECT_FLOAT_EQ(area, 0.5f * float(20 * 19 + 20 * 21));
    // The three nested boundaries were candidates with one centre.
    int sizes[3] = {0, 0, 0}, n = 0;
    for (int i = 0; i < ContourAnalyzer::kMaxQuads && n < 3; ++i)
        if (analyzer.candidates[i].area > 0 && analyzer.candidates[i].cx == 30 && analyzer.candidates[i].cy == 34)
            sizes[n++] = analyzer.candidates[i].meanCornerDistance;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], 13 + 9 + 5);
    // The outer contour was 84 pixels long.
    bool length84 = false;
    for (int i = 0; i < analyzer.storage.count; ++i) length84 |= analyzer.storage.contours[i].length == 84;
    EXPECT_TRUE(length84);
}

TEST(ContourAnalyzer, WrongSizeOrNoNestingIsRefused) {
    Frame f(80, 80);
    f.finder(20, 25, 3, 3);
    ContourAnalyzer analyzer;
    analyzer.reset();
    EXPECT_EQ(analyzer.evaluateWindow(f.view(), 30.5f, 35.5f, 14.0f, kTolerance * 14.0f), 0.0f);
    EXPECT_EQ(analyzer.foundCount, 0);
    // One square, and two nested squares: no candidate encloses two others.
    Frame one(80, 80);
    one.square(20, 20, 21, 0);
    analyzer.reset();
    EXPECT_EQ(analyzer.evaluateWindow(one.view(), 30.5f, 30.5f, 21.0f, kTolerance * 21.0f), 0.0f);
    Frame two(80, 80);
    two.square(20, 20, 21, 0);
    two.square(26, 26, 9, 255);
    analyzer.reset();
    EXPECT_EQ(analyzer.evaluateWindow(two.view(), 30.5f, 30.5f, 21.0f, kTolerance * 21.0f), 0.0f);
    // A pattern far from the window's centre is refused by the centre test.
    analyzer.reset();
    EXPECT_EQ(analyzer.evaluateWindow(f.view(), 37.0f, 40.0f, 21.0f, kTolerance * 21.0f), 0.0f);
}

TEST(ContourAnalyzer, StretchedPatternIsNotSquareEnough) {
    Frame f(80, 120);
    f.finder(10, 25, 9, 3);  // 63 x 21 pixels
    ContourAnalyzer analyzer;
    analyzer.reset();
    EXPECT_EQ(analyzer.evaluateWindow(f.view(), 41.5f, 35.5f, 34.0f, 20.0f), 0.0f);
    Frame g(80, 120);
    g.finder(10, 25, 4, 3);  // 28 x 21: within 2.5 : 1
    analyzer.reset();
    EXPECT_GT(analyzer.evaluateWindow(g.view(), 24.0f, 35.5f, 24.0f, 10.0f), 0.0f);
}

TEST(ContourAnalyzer, ManyPatternsPerFrameAndReset) {
    // 25 patterns; at most 20 are accepted per frame.
    Frame f(250, 250);
    for (int gy = 0; gy < 5; ++gy)
        for (int gx = 0; gx < 5; ++gx) f.finder(10 + gx * 48, 10 + gy * 48, 3, 3);
    ContourAnalyzer analyzer;
    for (int round = 0; round < 2; ++round) {
        analyzer.reset();
        int accepted = 0;
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                const float cx = 10 + gx * 48 + 10.5f, cy = 10 + gy * 48 + 10.5f;
                const float a = analyzer.evaluateWindow(f.view(), cx, cy, 21.0f, kTolerance * 21.0f);
                if (a > 1e-6f) ++accepted;
            }
        EXPECT_EQ(accepted, 20) << round;
        EXPECT_EQ(analyzer.foundCount, 20);
    }
}

TEST(ContourAnalyzer, EdgeWindowsAndEmptyFrames) {
    Frame f(80, 80);
    f.finder(20, 25, 3, 3);
    ContourAnalyzer analyzer;
    analyzer.reset();
    // A window larger than the frame is clipped to it (the whole plane).
    EXPECT_EQ(analyzer.evaluateWindow(f.view(), 40.0f, 40.0f, 100.0f, 3.0f), 0.0f);
    // Later windows of the same frame copy the frame in as the prepared plane.
    EXPECT_EQ(analyzer.evaluateWindow(f.view(), 40.0f, 40.0f, 100.0f, 3.0f), 0.0f);
    // Windows at and beyond the corners, NaN and huge coordinates: no crash, nothing found.
    const float odd[][3] = {{-50, -50, 10}, {500, 500, 30}, {1e30f, -1e30f, 1e30f}, {NAN, 3, 4}, {3, 3, NAN}};
    for (const auto& w : odd) EXPECT_EQ(analyzer.evaluateWindow(f.view(), w[0], w[1], w[2], 5.0f), 0.0f);
    qor::matrix<uint8_t> empty;
    analyzer.reset();
    EXPECT_EQ(analyzer.evaluateWindow(empty, 10, 10, 5, 1), 0.0f);
}

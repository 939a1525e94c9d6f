// The gradient structure tensor: eigen-decomposition identities against sums
// taken here pixel by pixel, the stripe cases, clipping and bad rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "StructureTensor.h"

namespace {

struct Gray {
    int w, h;
    std::vector<uint8_t> px;
    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(h, w, px.data()); }
};

template <class F>
Gray makeGray(int w, int h, F value) {
    Gray g{w, h, std::vector<uint8_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g.px[size_t(y) * w + x] = uint8_t(value(x, y));
    return g;
}

struct Sums {
    double xx = 0, yy = 0, xy = 0;
};

// Central-difference sums over x0..x1, y0..y1 inclusive (already inside).
Sums sumsOf(const Gray& g, int x0, int y0, int x1, int y1) {
    Sums s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double gx = double(g.px[size_t(y) * g.w + x + 1]) - g.px[size_t(y) * g.w + x - 1];
            const double gy = double(g.px[size_t(y + 1) * g.w + x]) - g.px[size_t(y - 1) * g.w + x];
            s.xx += gx * gx;
            s.yy += gy * gy;
            s.xy += gx * gy;
        }
    return s;
}

// |T v - lambda v| relative to the tensor's size.
double eigenResidual(const Sums& s, float lambda, Point2f v) {
    const double rx = s.xx * v.x + s.xy * v.y - lambda * v.x;
    const double ry = s.xy * v.x + s.yy * v.y - lambda * v.y;
    return std::sqrt(rx * rx + ry * ry) / std::max(1.0, s.xx + s.yy);
}

TEST(StructureTensor, EigenpairsOfRandomTexture) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    Gray g = makeGray(64, 48, [&](int, int) { return byte(rng); });
    qor::matrix<uint8_t> view = g.view();
    for (int trial = 0; trial < 20; ++trial) {
        const int x0 = 1 + trial, y0 = 1 + trial / 2, x1 = x0 + 10 + trial, y1 = y0 + 8 + trial / 3;
        float lambda[2];
        Point2f vMin, vMax;
        ASSERT_TRUE(computeStructureTensor(view, Rect16(x0, y0, x1, y1), lambda, &vMin, &vMax));
        const Sums s = sumsOf(g, x0, y0, x1, y1);
        EXPECT_LE(lambda[0], lambda[1]);
        EXPECT_NEAR(lambda[0] + lambda[1], s.xx + s.yy, 1e-4 * (s.xx + s.yy));
        EXPECT_NEAR(double(lambda[0]) * lambda[1], s.xx * s.yy - s.xy * s.xy, 1e-3 * (s.xx * s.yy));
        EXPECT_NEAR(std::hypot(vMin.x, vMin.y), 1.0, 1e-4);
        EXPECT_NEAR(std::hypot(vMax.x, vMax.y), 1.0, 1e-4);
        EXPECT_LT(eigenResidual(s, lambda[0], vMin), 1e-4);
        EXPECT_LT(eigenResidual(s, lambda[1], vMax), 1e-4);
    }
}

TEST(StructureTensor, VerticalStripes) {
    Gray g = makeGray(40, 30, [](int x, int) { return (x / 3) % 2 ? 220 : 30; });
    qor::matrix<uint8_t> view = g.view();
    float lambda[2];
    Point2f vMin, vMax;
    ASSERT_TRUE(computeStructureTensor(view, Rect16(5, 5, 30, 20), lambda, &vMin, &vMax));
    const Sums s = sumsOf(g, 5, 5, 30, 20);
    EXPECT_FLOAT_EQ(lambda[1], float(s.xx));
    EXPECT_FLOAT_EQ(lambda[0], 0.0f);
    EXPECT_NEAR(vMax.x, 1.0f, 1e-5);
    EXPECT_NEAR(vMax.y, 0.0f, 1e-5);
    EXPECT_NEAR(vMin.x, 0.0f, 1e-5);
    EXPECT_NEAR(vMin.y, 1.0f, 1e-5);
}

// Diagonal stripes make the usual difference form of the eigenvector vanish;
// the eigenvectors stay finite unit vectors across and along the stripes.
TEST(StructureTensor, DiagonalStripesGiveFiniteEigenvectors) {
    for (int sense : {1, -1}) {
        Gray g = makeGray(48, 48, [sense](int x, int y) { return ((x + sense * y + 96) / 4) % 2 ? 210 : 40; });
        qor::matrix<uint8_t> view = g.view();
        float lambda[2];
        Point2f vMin, vMax;
        ASSERT_TRUE(computeStructureTensor(view, Rect16(4, 4, 40, 40), lambda, &vMin, &vMax));
        ASSERT_TRUE(std::isfinite(vMax.x) && std::isfinite(vMax.y));
        ASSERT_TRUE(std::isfinite(vMin.x) && std::isfinite(vMin.y));
        const float r = std::sqrt(0.5f);
        EXPECT_NEAR(std::fabs(vMax.x), r, 1e-3);
        EXPECT_NEAR(vMax.x * vMax.y, sense * 0.5f, 1e-3);
        EXPECT_NEAR(vMin.x * vMax.x + vMin.y * vMax.y, 0.0f, 1e-3);
        EXPECT_LT(eigenResidual(sumsOf(g, 4, 4, 40, 40), lambda[1], vMax), 1e-4);
    }
}

TEST(StructureTensor, UniformGrayHasNoEnergy) {
    Gray g = makeGray(20, 20, [](int, int) { return 128; });
    qor::matrix<uint8_t> view = g.view();
    float lambda[2] = {-1, -1};
    Point2f vMin{9, 9}, vMax{9, 9};
    ASSERT_TRUE(computeStructureTensor(view, Rect16(2, 2, 15, 15), lambda, &vMin, &vMax));
    EXPECT_EQ(lambda[0], 0.0f);
    EXPECT_EQ(lambda[1], 0.0f);
    EXPECT_FALSE(std::isnan(vMax.x) || std::isnan(vMax.y) || std::isnan(vMin.x) || std::isnan(vMin.y));
}

TEST(StructureTensor, TheWidestRowsOfSteepestGradientsSumExactly) {
    // Every gradient is +-255 across and down on rows of 32,765 pixels, the
    // widest a rectangle spans, over ten rows: the sums are exact, so the eigenvalues are
    // those of the pixel-by-pixel sums (no partial sum overflows). Row
    // widths around the 16- and 8-pixel blocks of the sums agree as well.
    for (const int w : {32767, 19, 20, 25, 26, 33, 41}) {
        SCOPED_TRACE(w);
        const int h = w > 1000 ? 12 : 6;  // ten rows of the widest: more products than a 32-bit sum holds
        Gray g = makeGray(w, h, [](int x, int y) { return ((x / 2 + y / 2 + (x * 7 / 5) / 4) % 2) * 255; });
        qor::matrix<uint8_t> view = g.view();
        float lambda[2];
        Point2f vMin, vMax;
        ASSERT_TRUE(computeStructureTensor(view, Rect16(0, 0, w - 1, h - 1), lambda, &vMin, &vMax));
        const Sums s = sumsOf(g, 1, 1, w - 2, h - 2);
        const double m = 0.5 * (s.xx + s.yy);
        const double disc = m * m - s.xx * s.yy + s.xy * s.xy;
        const double d = disc > 0.0 ? std::sqrt(disc) : 0.0;
        EXPECT_EQ(lambda[0], float(m - d));
        EXPECT_EQ(lambda[1], float(m + d));
        EXPECT_GT(s.xx, 0.0);
    }
}

// Every width from 2 to 43 at every place in a random texture, in rows
// inside the image and in rows ending at its last: a row's last pixels go
// through a half block whose lanes past the rectangle are zeroed, or one by
// one where its read would leave the image. The sums are exact, so the
// eigenvalues equal those of the pixel-by-pixel sums to the bit.
TEST(StructureTensor, EveryRowWidthAndPlaceSumsExactly) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    const int w = 45, h = 9;
    Gray g = makeGray(w, h, [&](int, int) { return byte(rng); });
    qor::matrix<uint8_t> view = g.view();
    int checked = 0;
    for (const auto& rows : {std::make_pair(1, 3), std::make_pair(2, h - 2), std::make_pair(h - 3, h - 2)})
        for (int x0 = 1; x0 <= w - 2; ++x0)
            for (int x1 = x0 + 1; x1 <= w - 2; ++x1) {
                float lambda[2];
                Point2f vMin, vMax;
                ASSERT_TRUE(computeStructureTensor(view, Rect16(x0, rows.first, x1, rows.second), lambda, &vMin, &vMax));
                const Sums s = sumsOf(g, x0, rows.first, x1, rows.second);
                const double m = 0.5 * (s.xx + s.yy);
                const double disc = m * m - s.xx * s.yy + s.xy * s.xy;
                const double d = disc > 0.0 ? std::sqrt(disc) : 0.0;
                ASSERT_EQ(lambda[0], float(m - d)) << x0 << ".." << x1 << " rows " << rows.first << ".." << rows.second;
                ASSERT_EQ(lambda[1], float(m + d)) << x0 << ".." << x1 << " rows " << rows.first << ".." << rows.second;
                ++checked;
            }
    EXPECT_EQ(checked, 3 * 43 * 42 / 2);
}

TEST(StructureTensor, ClipsToTheBorderAndRejectsEmptyRectangles) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    Gray g = makeGray(30, 20, [&](int, int) { return byte(rng); });
    qor::matrix<uint8_t> view = g.view();
    float a[2], b[2];
    Point2f v0, v1, w0, w1;
    // Reaching over the border is the same as the rectangle one pixel inside it.
    ASSERT_TRUE(computeStructureTensor(view, Rect16(-5, -5, 40, 40), a, &v0, &v1));
    ASSERT_TRUE(computeStructureTensor(view, Rect16(1, 1, 28, 18), b, &w0, &w1));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);

    float untouched[2] = {7.0f, 7.0f};
    struct Case {
        Rect16 r;
        const char* what;
    } cases[] = {
        {Rect16(5, 5, 5, 15), "zero width"},
        {Rect16(5, 5, 15, 5), "zero height"},
        {Rect16(29, 2, 40, 10), "clipped to nothing at the right edge"},
        {Rect16(15, 15, 5, 5), "reversed: positive product but no pixel"},
        {Rect16(15, 5, 5, 15), "reversed in x"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(computeStructureTensor(view, c.r, untouched, &v0, &v1)) << c.what;
        EXPECT_EQ(untouched[0], 7.0f) << c.what;
    }
    EXPECT_FALSE(computeStructureTensor(view, Rect16(2, 2, 10, 10), nullptr, &v0, &v1));
    qor::matrix<uint8_t> empty;
    EXPECT_FALSE(computeStructureTensor(empty, Rect16(2, 2, 10, 10), a, &v0, &v1));
}

}  // namespace

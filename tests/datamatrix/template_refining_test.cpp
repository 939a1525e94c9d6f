// Template refining: rendering, correlation scores and the placement search,
// against patterns drawn through a known placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TemplateRefining2D.h"
#include "math/captured_log.h"

namespace {

qor::matrix<uint8_t> pattern(int rows, int cols, const char* cells) {
    qor::matrix<uint8_t> m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m(r, c) = uint8_t(cells[r * cols + c] - '0');
    return m;
}

// Module coordinates (from the pattern's centre) -> image pixels: a module of
// `size` pixels turned by `degrees` about the image point (cx, cy).
Matrix3x3 moduleToImage(float size, float degrees, float cx, float cy) {
    const float a = degrees * float(M_PI) / 180.0f;
    return Matrix3x3(size * std::cos(a), size * std::sin(a), 0.0f, -size * std::sin(a), size * std::cos(a), 0.0f, cx,
                     cy, 1.0f);
}

Point2f apply(const Matrix3x3& M, float x, float y) {
    const Vector3f v = transformPoint(Vector3f{x, y, 1.0f}, M);
    return {v.x / v.z, v.y / v.z};
}

// The pattern drawn (dark ink 40 on 210, 4 x 4 samples a pixel) where the
// placement puts it; background elsewhere.
std::vector<uint8_t> drawPattern(const qor::matrix<uint8_t>& p, const Matrix3x3& imageToModule, int w, int h) {
    std::vector<uint8_t> img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const Point2f u = apply(imageToModule, x + (j + 0.5f) / 4 - 0.5f, y + (i + 0.5f) / 4 - 0.5f);
                    const int c = int(std::floor(u.x + p.cols / 2.0f)), r = int(std::floor(u.y + p.rows / 2.0f));
                    const bool ink = r >= 0 && c >= 0 && r < p.rows && c < p.cols && p(r, c) == 0;
                    sum += ink ? 40.0f : 210.0f;
                }
            img[size_t(y) * w + x] = uint8_t(sum / 16.0f + 0.5f);
        }
    return img;
}

// Shifts of +-shift pixels only: one rotation, one scale.
TemplateSearchRange shiftsOnly(float shift) {
    TemplateSearchRange r;
    r.setShiftRangeX(9, shift);
    r.setShiftRangeY(9, shift);
    r.setRotationRange(1, 0.0f);
    r.setScaleRange(1, 1.0f);
    return r;
}

const char* kCorner = "111111"
                      "100101"
                      "101001"
                      "100011"
                      "110101"
                      "111111";

}  // namespace

// From a start off by 3 and 2 pixels, 4 degrees and 6 % in scale, the search
// over five rotations, three scales and the shifts finds the drawn placement:
// its centre and corners within a fraction of a module, and a high score.
TEST(TemplateRefining2D, SearchRecoversAKnownShiftRotationAndScale) {
    const qor::matrix<uint8_t> p = pattern(6, 6, kCorner);
    const Matrix3x3 truth = moduleToImage(9.0f, 20.0f, 110.0f, 95.0f);
    const int W = 220, H = 200;
    std::vector<uint8_t> pixels = drawPattern(p, inverse3x3(truth), W, H);
    const qor::matrix<uint8_t> image(H, W, pixels.data());

    TemplateRefining2D t(p, 0, 0, 0.5f / 9.0f);
    TemplateSearchRange range;
    range.reset();
    range.setShiftRangeX(9, 6.0f);
    range.setShiftRangeY(9, 6.0f);
    range.setRotationRange(5, 8.0f);
    range.setScaleRange(3, 1.06f);
    ASSERT_TRUE(range.ready);
    EXPECT_NEAR(range.angleStep, 4.0f, 1e-6f);

    Matrix3x3 placement = inverse3x3(moduleToImage(9.0f * 1.06f, 24.0f, 113.0f, 93.0f));
    const TemplateScore before = t.score(image, placement, 1, 0);
    TemplateScore best;
    ASSERT_TRUE(t.optimizeScoreDicrete(image, range, placement, best));
    ASSERT_TRUE(best.valid);
    EXPECT_GT(best.score, 0.9f);
    EXPECT_GT(best.score, before.score);
    // Predicted levels of the fit: ink near 40, background near 210.
    EXPECT_NEAR(best.lowLevel, 40, 25);
    EXPECT_NEAR(best.highLevel, 210, 25);
    const Matrix3x3 found = inverse3x3(placement);
    for (float u : {-3.0f, 0.0f, 3.0f})
        for (float v : {-3.0f, 0.0f, 3.0f}) {
            const Point2f a = apply(found, u, v), b = apply(truth, u, v);
            EXPECT_NEAR(a.x, b.x, 2.5f) << u << "," << v;
            EXPECT_NEAR(a.y, b.y, 2.5f) << u << "," << v;
        }
    // The refined placement scores as well when scored alone.
    EXPECT_NEAR(t.score(image, placement, 1, 0).score, best.score, 0.05f);
}

// Light ink on a dark ground is matched by the template of polarity 1.
TEST(TemplateRefining2D, PolarityOneMatchesLightInk) {
    const qor::matrix<uint8_t> p = pattern(6, 6, kCorner);
    const Matrix3x3 truth = moduleToImage(8.0f, -10.0f, 80.0f, 80.0f);
    std::vector<uint8_t> pixels = drawPattern(p, inverse3x3(truth), 160, 160);
    for (uint8_t& v : pixels) v = uint8_t(255 - v);
    const qor::matrix<uint8_t> image(160, 160, pixels.data());
    const TemplateRefining2D light(p, 0, 1, 0.06f), dark(p, 0, 0, 0.06f);
    const TemplateScore sl = light.score(image, inverse3x3(truth), 1, 0);
    const TemplateScore sd = dark.score(image, inverse3x3(truth), 1, 0);
    EXPECT_TRUE(sl.valid);
    EXPECT_GT(sl.score, 0.9f);
    EXPECT_LT(sd.score, -0.9f);
}

// A template of 48 x 48 modules scored against its own rendering at one
// image pixel per template pixel: 230,400 samples whose products pass 32 bits.
TEST(TemplateRefining2D, LargeTemplateScoresWithoutOverflow) {
    qor::matrix<uint8_t> p(48, 48);
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 48; ++c) p(r, c) = uint8_t(((r * 7 + c * 3) % 5) < 2 ? 0 : 1);
    const TemplateRefining2D t(p, 0, 1, 0.05f);
    ASSERT_EQ(t.templateImage.rows, 480);
    qor::matrix<uint8_t> image = t.templateImage;
    const TemplateScore s = t.score(image, Matrix3x3(), 0, 1);
    ASSERT_TRUE(s.valid);
    EXPECT_GT(s.score, 0.99f);
}

TEST(TemplateRefining2D, RenderingSizesBordersAndRefusals) {
    {
        mathtest::CapturedLog log;
        const TemplateRefining2D tiny(pattern(1, 5, "01010"), 0, 0, 0.1f);
        EXPECT_TRUE(log.contains("INFO", "Pattern size (1 by 5 modulus) is too smal to perform template matching"));
        EXPECT_TRUE(tiny.templateImage.empty());
        std::vector<uint8_t> pixels(100 * 100, 128);
        const qor::matrix<uint8_t> image(100, 100, pixels.data());
        Matrix3x3 H;
        TemplateScore best;
        EXPECT_TRUE(tiny.optimizeScoreDicrete(image, shiftsOnly(2.0f), H, best));
        EXPECT_EQ(best.valid, 0);
    }
    const TemplateRefining2D two(pattern(2, 2, "0110"), 0, 0, 0.05f);
    EXPECT_EQ(two.templateImage.rows, 20);
    EXPECT_EQ(two.templateImage.cols, 20);
    EXPECT_EQ(two.border, 0);
    // Sharp rendering: ink 10 and background 255 away from the module edges.
    EXPECT_NEAR(two.templateImage(5, 5), 10, 2);
    EXPECT_NEAR(two.templateImage(5, 15), 255, 2);
    const TemplateRefining2D blurred(pattern(2, 2, "0110"), 0, 0, 0.125f);
    EXPECT_EQ(blurred.border, 1);
    EXPECT_EQ(blurred.templateImage(0, 7), 0);   // the edge band takes no part
    EXPECT_NE(blurred.templateImage(1, 7), 0);
    // Round modules leave the corners of a module cell as background.
    const TemplateRefining2D round(pattern(2, 2, "0110"), 1, 0, 0.05f);
    EXPECT_GT(round.templateImage(1, 1), 200);
    EXPECT_LT(round.templateImage(5, 5), 20);
}

TEST(TemplateRefining2D, ScoresRefuseFlatImagesNegativeStepsAndDegeneratePlacements) {
    const qor::matrix<uint8_t> p = pattern(6, 6, kCorner);
    const TemplateRefining2D t(p, 0, 0, 0.06f);
    const Matrix3x3 placement = inverse3x3(moduleToImage(8.0f, 0.0f, 60.0f, 60.0f));
    std::vector<uint8_t> flat(120 * 120, 128);
    const qor::matrix<uint8_t> image(120, 120, flat.data());
    const TemplateScore s = t.score(image, placement, 1, 0);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.score, 0.0f);

    std::vector<uint8_t> drawn = drawPattern(p, placement, 120, 120);
    const qor::matrix<uint8_t> good(120, 120, drawn.data());
    EXPECT_GT(t.score(good, placement, 1, 0).score, 0.9f);
    const TemplateScore negative = t.score(good, placement, 1, -1);
    EXPECT_EQ(negative.valid, 0);
    EXPECT_EQ(negative.score, 0.0f);
    EXPECT_EQ(negative.lowLevel, 0);
    // A placement that takes every pixel to one template point: the automatic
    // step has no length to divide by; the score is simply invalid.
    const Matrix3x3 collapse(0, 0, 0, 0, 0, 0, 5, 5, 1);
    EXPECT_EQ(t.score(good, collapse, 0, 0).valid, 0);
    // A singular placement in module units cannot be re-based to template
    // pixels: no score, and the search leaves it as it was.
    const Matrix3x3 singular(1, 2, 0, 2, 4, 0, 0, 0, 1);
    EXPECT_EQ(t.score(good, singular, 1, 0).valid, 0);
    {
        Matrix3x3 kept = singular;
        TemplateScore none;
        EXPECT_TRUE(t.optimizeScoreDicrete(good, shiftsOnly(4.0f), kept, none));
        EXPECT_EQ(none.valid, 0);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(kept.m[i], singular.m[i]);
    }

    // Nothing to find on the flat image: the placement stays, the score is zero.
    Matrix3x3 H = placement;
    TemplateScore best;
    EXPECT_TRUE(t.optimizeScoreDicrete(image, shiftsOnly(4.0f), H, best));
    EXPECT_EQ(best.valid, 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(H.m[i], placement.m[i]);
}

TEST(TemplateSearchRange, StepsCountsAndReadiness) {
    TemplateSearchRange r;
    r.reset();
    EXPECT_EQ(r.ready, 0);
    r.setShiftRangeX(9, -4.0f);
    EXPECT_EQ(r.xRange, 4.0f);
    EXPECT_EQ(r.xStep, 1.0f);
    r.setShiftRangeY(1, 3.0f);
    EXPECT_EQ(r.yStep, 0.0f);
    r.setRotationRange(1, 0.0f);
    EXPECT_EQ(r.ready, 0);
    r.setScaleRange(1, 1.3f);
    EXPECT_EQ(r.scaleStep, 1.0f);
    EXPECT_EQ(r.scale, 1.3f);
    EXPECT_EQ(r.ready, 1);
    r.setScaleRange(3, 1.07f);
    EXPECT_NEAR(r.scaleStep, 1.07f, 1e-6f);  // (1.07^2)^(1/2)
}

// Templates searched together (one placement, one rendered size) give what
// each searched alone gives, bit for bit: the later ones take their
// correlation grids from the first's and their differing samples, so this
// holds for variants that differ in a module or two, in many, and on a
// drawn corner as on texture, over several module sizes and blurs.
TEST(TemplateRefining2D, GroupSearchMatchesEachTemplateAlone) {
    const char* kVariants[4] = {kCorner,
                                "111111"
                                "110101"
                                "101001"
                                "100011"
                                "110101"
                                "111111",
                                "111111"
                                "101101"
                                "101001"
                                "100011"
                                "110101"
                                "111111",
                                "000000"
                                "011010"
                                "010110"
                                "011100"
                                "001010"
                                "000000"};
    struct Case {
        float module, degrees, blur;
        int texture;  // 0 the drawn corner, 1 it under noise, 2 noise alone
    };
    const Case cases[] = {{9.0f, 20.0f, 0.5f, 0}, {5.0f, -12.0f, 0.3f, 0}, {3.0f, 33.0f, 0.8f, 0}, {7.0f, 5.0f, 0.5f, 1},
                          {4.0f, 45.0f, 0.2f, 1},  {6.0f, 10.0f, 0.4f, 2},  {8.0f, -30.0f, 0.6f, 2}};
    const int W = 160, H = 150;
    for (const Case& c : cases) {
        const Matrix3x3 truth = moduleToImage(c.module, c.degrees, 80.0f, 75.0f);
        std::vector<uint8_t> pixels = drawPattern(pattern(6, 6, kVariants[1]), inverse3x3(truth), W, H);
        if (c.texture) {
            uint32_t state = 12345u;
            for (uint8_t& v : pixels) {
                state = state * 1664525u + 1013904223u;
                v = c.texture == 2 ? uint8_t(state >> 24) : uint8_t((v + (state >> 24)) / 2);
            }
        }
        const qor::matrix<uint8_t> image(H, W, pixels.data());
        std::vector<TemplateRefining2D> made;
        for (const char* v : kVariants) made.emplace_back(pattern(6, 6, v), 0, 0, c.blur / c.module);
        const TemplateRefining2D* group[4] = {&made[0], &made[1], &made[2], &made[3]};
        const Matrix3x3 start = inverse3x3(moduleToImage(c.module * 1.04f, c.degrees + 3.0f, 82.0f, 74.0f));
        Matrix3x3 together[4];
        TemplateScore togetherBest[4];
        TemplateRefining2D::optimizeScoreDicrete(group, 4, image, shiftsOnly(c.module), start, together, togetherBest);
        for (int v = 0; v < 4; ++v) {
            Matrix3x3 alone = start;
            TemplateScore aloneBest;
            made[size_t(v)].optimizeScoreDicrete(image, shiftsOnly(c.module), alone, aloneBest);
            SCOPED_TRACE(testing::Message() << "module " << c.module << " variant " << v);
            EXPECT_EQ(0, std::memcmp(&alone, &together[v], sizeof(Matrix3x3)));
            EXPECT_EQ(aloneBest.score, togetherBest[v].score);
            EXPECT_EQ(aloneBest.valid, togetherBest[v].valid);
            EXPECT_EQ(aloneBest.lowLevel, togetherBest[v].lowLevel);
            EXPECT_EQ(aloneBest.highLevel, togetherBest[v].highLevel);
        }
    }
}

/*
 * Checks the Lucas-Kanade predictor: the pyramid levels and tracking grids that init builds, the
 * choice of an integer step, and the shift that predict recovers from pairs of synthetic images.
 * Each predictor is initialised with a size first, and predict then needs two images of that size
 * and at least one level. Levels are numbered from the finest, and a pixel of level 0 covers 2 to
 * the power of baseLevel image pixels per side. The image pairs come from one texture or one seed,
 * so the true shift is known.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "MotionPredictors.h"
#include "motion_images.h"

using motiontest::Texture;
using motiontest::textureWindow;

namespace {

// The base is the number of halvings: 640 >> 4 = 40 and 480 >> 4 = 30, while 1280 x 720 needs five
// and gives 40 x 22, the half row being cut off. In these cases it is the first halving that
// brings the width down to the constructor's first argument.
TEST(LucasKanade, InitBuildsTheLevelsOfTheExampleSizes) {
    struct Case {
        uint16_t w, h;
        int levels, base, levelW, levelH, columns, rows;
    };
    // 800 x 480, the default capture size, lands on a 25 x 15 level whose
    // grid is empty: no level, so that size never predicts.
    const Case cases[] = {
        {640, 480, 1, 4, 40, 30, 3, 2},
        {800, 480, 0, 5, 0, 0, 0, 0},
        {1280, 720, 1, 5, 40, 22, 3, 1},
        {1920, 1080, 0, 6, 0, 0, 0, 0},  // a 30 x 16 level: no grid row either
    };
    for (const Case& c : cases) {
        LucasKanadePredictor lk(40, 4, 3, 8);
        const Size16 size(c.w, c.h);
        EXPECT_EQ(lk.init(&size), c.levels > 0) << c.w << "x" << c.h;
        EXPECT_EQ(lk.levelCount(), c.levels) << c.w << "x" << c.h;
        // The base is set even when init fails for want of a grid, as with 5 for 800 x 480.
        EXPECT_EQ(lk.baseLevel(), c.base) << c.w << "x" << c.h;
        if (c.levels == 0) continue;
        EXPECT_EQ(lk.level(0)->width, c.levelW);
        EXPECT_EQ(lk.level(0)->height, c.levelH);
        EXPECT_EQ(lk.grid(0)->columns, c.columns);
        EXPECT_EQ(lk.grid(0)->rows, c.rows);
        // The value a level starts with before any prediction; a prediction on identical frames
        // brings it down to 0.
        EXPECT_EQ(lk.level(0)->meanError, 1000.0f);
    }
    // A larger minimum size leaves room for a second, coarser level.
    LucasKanadePredictor fine(80, 4, 3, 8);
    const Size16 size(640, 480);
    ASSERT_TRUE(fine.init(&size));
    EXPECT_EQ(fine.baseLevel(), 3);
    ASSERT_EQ(fine.levelCount(), 2);
    EXPECT_EQ(fine.level(0)->width, 80);
    EXPECT_EQ(fine.grid(0)->columns, 8);
    EXPECT_EQ(fine.grid(0)->rows, 6);
    EXPECT_EQ(fine.level(1)->width, 40);
    EXPECT_EQ(fine.grid(1)->rows, 2);
}

TEST(LucasKanade, NoLevelMeansNoPrediction) {
    LucasKanadePredictor lk(40, 4, 3, 8);
    const Size16 size(800, 480);
    EXPECT_FALSE(lk.init(&size));
    const Texture t(1024, 3.0f, 1);
    ImagePtr a = textureWindow(t, 800, 480, 0, 0, 0, 0);
    // Identical images would be the easiest case there is, so the refusal comes from the missing
    // level and not from the content.
    EXPECT_FALSE(lk.predict(a.get(), a.get()));
    EXPECT_FALSE(lk.valid);
    EXPECT_EQ(lk.quality(), 0.0f);
}

TEST(LucasKanade, IntegerStepFollowsTheDirection) {
    struct Case {
        float x, y;
        int32_t sx, sy;
    };
    // The results go by direction, not by distance. (-0.4, -0.45) is nearer to (-1, 0), 0.75 away,
    // than to (-1, -1), 0.81 away, yet it points almost along the diagonal and gets the diagonal
    // step. (0.5, 0.2) points 21.8 degrees off the x axis, just closer to the axis than to the
    // diagonal.
    const Case cases[] = {{0.5f, 0.2f, 1, 0}, {-0.05f, 0.3f, 0, 1}, {-0.4f, -0.45f, -1, -1},
                          {0.2f, -0.9f, 0, -1},
                          // The truncated point itself is no candidate.
                          {1.6f, 0.1f, 2, 0}, {-2.7f, 1.3f, -3, 1}};
    for (const Case& c : cases) {
        // 99 is no valid answer, so an output that is left unwritten shows up; a start value of 0
        // would hide it.
        int32_t sx = 99, sy = 99;
        lucasKanadeIntegerStep(c.x, c.y, sx, sy);
        EXPECT_EQ(sx, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(sy, c.sy) << c.x << "," << c.y;
    }
}

TEST(LucasKanade, IdenticalFramesGiveNoMotion) {
    LucasKanadePredictor lk(40, 4, 3, 8);
    const Size16 size(640, 480);
    ASSERT_TRUE(lk.init(&size));
    const Texture t(1024, 6.0f, 2);
    ImagePtr a = textureWindow(t, 640, 480, 50, 50, 0, 0);
    // No motion is a successful prediction here: predict answers true with a zero translation and
    // full quality.
    ASSERT_TRUE(lk.predict(a.get(), a.get()));
    EXPECT_TRUE(lk.found);
    EXPECT_EQ(lk.motion.translation(), (Vector3f{0, 0, 0}));
    EXPECT_EQ(lk.level(0)->meanError, 0.0f);
    EXPECT_EQ(lk.quality(), 1.0f);
}

// 16 pixels at 640 x 480 are one pixel of the 40 x 30 level.
TEST(LucasKanade, ShiftedTexturesIncludingHighContrast) {
    struct Case {
        float dx, dy;
        bool binary;
    };
    const Case cases[] = {{16, 0, false}, {-16, 0, false}, {0, 16, false}, {16, -16, false},
                          {16, 0, true},  {0, -16, true},  {-16, 16, true}};
    const Texture t(1024, 12.0f, 5);
    for (const Case& c : cases) {
        LucasKanadePredictor lk(40, 4, 3, 8);
        const Size16 size(640, 480);
        ASSERT_TRUE(lk.init(&size));
        // The offset of 150 keeps each sample inside the 1024 wide texture: x runs from 150 - 16 =
        // 134 to 789 + 16 = 805. Nearer to the border, clamped samples would repeat the edge and
        // not follow the shift.
        ImagePtr a = textureWindow(t, 640, 480, 150, 150, 0, 0, c.binary);
        ImagePtr b = textureWindow(t, 640, 480, 150, 150, c.dx, c.dy, c.binary);
        ASSERT_TRUE(lk.predict(a.get(), b.get())) << c.dx << "," << c.dy << (c.binary ? " binary" : "");
        EXPECT_TRUE(lk.valid);
        // A shift of 16 px is 0.025 of the width. The tolerance of 0.004 is about 2.6 px, or 0.16
        // of a pixel at the tracked level, so the whole level pixel must be found.
        EXPECT_NEAR(lk.motion.translation().x, c.dx / 640.0f, 0.004f) << c.dx << "," << c.dy;
        EXPECT_NEAR(lk.motion.translation().y, c.dy / 640.0f, 0.004f) << c.dx << "," << c.dy;
    }
}

TEST(LucasKanade, WrongSizesAreRefused) {
    LucasKanadePredictor lk(40, 4, 3, 8);
    const Size16 size(640, 480);
    ASSERT_TRUE(lk.init(&size));
    const Texture t(1024, 6.0f, 2);
    ImagePtr a = textureWindow(t, 640, 480, 0, 0, 0, 0);
    ImagePtr small = textureWindow(t, 320, 240, 0, 0, 0, 0);
    EXPECT_FALSE(lk.predict(a.get(), small.get()));
    EXPECT_FALSE(lk.predict(nullptr, a.get()));
    // A failed init also drops the levels of the earlier successful one, so the predictor cannot
    // go on with the old size.
    EXPECT_FALSE(lk.init(nullptr));
    EXPECT_EQ(lk.levelCount(), 0);
}

}  // namespace

namespace {

// Two levels: the coarse one hands its shift on to the fine one.
TEST(LucasKanade, CoarseToFineOverTwoLevels) {
    LucasKanadePredictor lk(80, 4, 3, 8);
    const Size16 size(640, 480);
    ASSERT_TRUE(lk.init(&size));
    const Texture t(1024, 10.0f, 8);
    ImagePtr a = textureWindow(t, 640, 480, 150, 150, 0, 0);
    // The shift is 3 and -2 pixels on the fine level, where a pixel covers 8, and 1.5 and -1 on
    // the coarse level.
    ImagePtr b = textureWindow(t, 640, 480, 150, 150, 24, -16);
    ASSERT_TRUE(lk.predict(a.get(), b.get()));
    EXPECT_NEAR(lk.motion.translation().x, 24.0f / 640.0f, 0.004f);
    EXPECT_NEAR(lk.motion.translation().y, -16.0f / 640.0f, 0.004f);
}

}  // namespace

namespace {

// Black and white blocks give gradients of 255 at the tracked level, whose
// squares do not fit 16 bits.
TEST(LucasKanade, FullContrastBlocks) {
    struct Case {
        int dx, dy;
    };
    for (const Case c : {Case{16, 0}, Case{0, 16}, Case{-16, 0}, Case{16, 16}, Case{-16, 16}, Case{32, 0}, Case{0, -32}}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            LucasKanadePredictor lk(40, 4, 3, 8);
            const Size16 size(640, 480);
            ASSERT_TRUE(lk.init(&size));
            // Block side and shifts are multiples of 16, so each 16 x 16 square that makes up a
            // level pixel has a single colour and the full step from 0 to 255 survives the
            // reduction.
            ImagePtr a = motiontest::blockPattern(640, 480, 32, 0, 0, seed);
            ImagePtr b = motiontest::blockPattern(640, 480, 32, c.dx, c.dy, seed);
            ASSERT_TRUE(lk.predict(a.get(), b.get())) << c.dx << "," << c.dy << " seed " << seed;
            EXPECT_NEAR(lk.motion.translation().x, c.dx / 640.0f, 0.004f) << c.dx << "," << c.dy << " seed " << seed;
            EXPECT_NEAR(lk.motion.translation().y, c.dy / 640.0f, 0.004f) << c.dx << "," << c.dy << " seed " << seed;
            // The level keeps the full products: a 0 -> 255 step squares to 65025.
            const LucasKanadeLevel* level = lk.level(0);
            // Squares cannot be negative. If 65025 were kept in a signed 16-bit value it would
            // turn into 65025 - 65536 = -511, which the check for a smallest value of 0 would
            // catch.
            int32_t largest = 0, smallest = 0;
            for (size_t i = 0; i < level->ixx.size(); ++i) {
                largest = std::max({largest, level->ixx[i], level->iyy[i]});
                smallest = std::min({smallest, level->ixx[i], level->iyy[i]});
            }
            EXPECT_EQ(largest, 255 * 255);
            EXPECT_EQ(smallest, 0);
            // These are products of a gradient and a difference in time, which can have either
            // sign, so their size is compared; neither factor exceeds 255.
            int32_t flowTerm = 0;
            for (size_t i = 0; i < level->itx.size(); ++i)
                flowTerm = std::max({flowTerm, std::abs(level->itx[i]), std::abs(level->ity[i])});
            EXPECT_LE(flowTerm, 255 * 255);
        }
    }
}

}  // namespace

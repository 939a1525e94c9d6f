/*
 * Checks line-based motion prediction stage by stage: the wrapped difference of two directions,
 * the detector that turns long edges into keypoints, the matching of those keypoints between two
 * frames, and the shift and in-plane turn estimated from matched pairs. The detector and predict
 * tests use drawn polygons whose true motion is known, while the matching tests build frames by
 * hand and the last test builds line pairs directly, so a failure points to its stage. Expected
 * translations are in units of the image width on both axes. Matching needs the image size, handed
 * over through init, before it gives any pair.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Frame.h"
#include "MotionPredictors.h"
#include "StableLineSegmentDetector.h"
#include "motion_images.h"

using motiontest::polygonDrawing;

namespace {

constexpr float kPi = 3.14159265f;

// Large shapes whose edges run in many directions, well inside 640 x 480.
const std::vector<std::vector<float>> kShapes = {
    {60, 60, 330, 90, 300, 300, 80, 280},
    {380, 50, 600, 120, 420, 330},
    {110, 340, 420, 360, 400, 460, 140, 450},};

// A frame with keypoints and no image, which is all the matching tests need.
FramePtr lineFrame(const std::vector<Keypoint>& keypoints) {
    FramePtr f = FramePtr::share(new Frame);
    f->keypoints = keypoints;
    return f;
}

// Angles are stored in ten-thousandths of a radian: 7854 is 45 degrees, and half a turn, 31416,
// still fits int16_t. Kind 3 is what the detector gives its own line keypoints.
Keypoint line(int16_t x, int16_t y, int16_t angle) {
    Keypoint k = Keypoint::fromPoint(Point16(x, y), 0);
    k.kind = 3;
    k.angle = angle;
    return k;
}

TEST(StableLines, DirectionDifferenceWrapsAtHalfTurn) {
    // The raw difference of 6.2 is more than half a turn, so the short way round is expected:
    // 6.2832 - 6.2 = 0.0832. Swapping the arguments must not change it.
    EXPECT_NEAR(directionDifference(3.1f, -3.1f), 2 * kPi - 6.2f, 1e-5f);
    EXPECT_NEAR(directionDifference(-3.1f, 3.1f), 2 * kPi - 6.2f, 1e-5f);
    EXPECT_NEAR(directionDifference(0.3f, -0.2f), 0.5f, 1e-6f);
    // Exactly half a turn stays as it is and must not wrap to zero.
    EXPECT_NEAR(directionDifference(kPi / 2, -kPi / 2), kPi, 1e-5f);
}

TEST(StableLines, FrameWithoutImageOrBudgetGetsNothing) {
    StableLineSegmentDetector d(1);
    EXPECT_STREQ(d.name(), "Stable line segment detector");
    Frame empty;
    EXPECT_EQ(d.detect(empty, 15), 0);
    EXPECT_TRUE(empty.keypoints.empty());
    Frame frame;
    frame.setImage(polygonDrawing(640, 480, kShapes, 0, 0, 0));
    EXPECT_EQ(d.detect(frame, 0), 0);
    EXPECT_TRUE(frame.keypoints.empty());
    // The return value is not the number of keypoints added: a budget of 3 fills the frame with
    // three keypoints and the call still answers 0.
    EXPECT_EQ(d.detect(frame, 3), 0);
    EXPECT_EQ(frame.keypoints.size(), 3u);
    // Images too small for the confirming windows give none.
    Frame tiny;
    // The bar has edges 160 px long, so edges are there to be found; the image width of 28 is what
    // rules them out.
    tiny.setImage(polygonDrawing(28, 200, {{5, 20, 20, 20, 20, 180, 5, 180}}, 0, 0, 0));
    EXPECT_EQ(d.detect(tiny, 15), 0);
    EXPECT_TRUE(tiny.keypoints.empty());
}

// A long edge in each direction, including those just either side of the
// half turn (dark above or below a near-horizontal edge).
TEST(StableLines, LongEdgesInEveryDirectionAreConfirmed) {
    for (float tilt : {-0.02f, 0.0f, 0.02f}) {
        for (bool darkBelow : {false, true}) {
            // The band is turned about the image centre. Its edge at y = 240 passes through that
            // centre and still does after the turn, so one position check serves all tilts.
            const float c = std::cos(tilt), s = std::sin(tilt);
            // A band 200 px high whose upper or lower edge crosses the image centre.
            const float y0 = darkBelow ? 240.0f : 40.0f, y1 = darkBelow ? 440.0f : 240.0f;
            std::vector<float> band;
            const float corners[4][2] = {{40, y0}, {600, y0}, {600, y1}, {40, y1}};
            for (const auto& p : corners) {
                const float x = p[0] - 320, y = p[1] - 240;
                band.push_back(320 + c * x - s * y);
                band.push_back(240 + s * x + c * y);
            }
            Frame frame;
            frame.setImage(polygonDrawing(640, 480, {band}, 0, 0, 0));
            StableLineSegmentDetector d(1);
            d.detect(frame, 15);
            // The edge through the centre.
            int found = 0;
            for (const Keypoint& k : frame.keypoints) {
                const float a = float(k.angle) / 10000.0f;
                // The sine is near zero for a difference of 0 and of half a turn alike, so a line
                // counts whichever way along the edge its angle points.
                if (std::fabs(std::sin(a - tilt)) > 0.01f) continue;
                if (std::abs(k.y - 240) > 2 || std::abs(k.x - 320) > 40) continue;
                EXPECT_EQ(k.kind, 3);
                EXPECT_EQ(k.level, 0);
                EXPECT_GT(k.scale, 400);
                ++found;
            }
            // Exactly one: a missed edge and an edge reported twice both fail.
            EXPECT_EQ(found, 1) << "tilt " << tilt << (darkBelow ? " dark below" : " dark above");
        }
    }
}

TEST(LinesPredictor, MatchingTakesOnlyClearWinners) {
    LinesPredictor lp;
    std::vector<LinePair> pairs;
    const Size16 size(640, 480);
    // Without a size nothing is matched.
    lp.matchLines(lineFrame({line(100, 100, 0)}).get(), lineFrame({line(100, 100, 0)}).get(), pairs);
    EXPECT_TRUE(pairs.empty());
    ASSERT_TRUE(lp.init(&size));
    struct Case {
        const char* name;
        std::vector<Keypoint> previous;
        Keypoint current;
        bool matched;
    };
    // The third case is 60 and 50 px off, a squared distance of 3600 + 2500 = 6100. In the fourth,
    // y = 110 lies 10 px from both candidates, so neither wins; in the last, y = 103 lies 3 px
    // from one and 37 px from the other.
    const Case cases[] = {
        {"same line", {line(100, 100, 5000)}, line(100, 100, 5000), true},
        // 31000 and -31000 differ by 62000, wrapped to 831: e = 4.
        {"angles across the half turn", {line(100, 100, 31000)}, line(100, 102, -31000), true},
        {"cost 6000 or more", {line(100, 100, 0)}, line(160, 150, 0), false},
        // Best 100, second 120: 100 >= 4 x 20.
        {"no clear winner", {line(100, 100, 0), line(100, 120, 0)}, line(100, 110, 0), false},
        {"clear winner", {line(100, 100, 0), line(100, 140, 0)}, line(100, 103, 0), true},
    };
    for (const Case& c : cases) {
        // Emptied for each case so that the count below belongs to that case alone.
        pairs.clear();
        lp.matchLines(lineFrame(c.previous).get(), lineFrame({c.current}).get(), pairs);
        EXPECT_EQ(pairs.size(), c.matched ? 1u : 0u) << c.name;
    }
    // Nothing is expected of the pairs here; the call only has to return when the previous frame
    // is null.
    lp.matchLines(nullptr, lineFrame({line(1, 1, 0)}).get(), pairs);
}

TEST(LinesPredictor, MatchedLinesRunThroughTheKeypoint) {
    LinesPredictor lp;
    const Size16 size(640, 480);
    lp.init(&size);
    std::vector<LinePair> pairs;
    lp.matchLines(lineFrame({line(480, 300, 7854)}).get(), lineFrame({line(480, 300, 7854)}).get(), pairs);
    ASSERT_EQ(pairs.size(), 1u);
    // (480, 300) in width units about the centre: (0.25, 0.09375); direction 45 degrees.
    const float* l = pairs[0].previous;
    // With the unit normal (-0.7071, 0.7071) the offset l[2] comes to about 0.1105, since 0.7071 x
    // (0.25 - 0.09375) = 0.1105. The sum is zero only if the line passes through the keypoint.
    EXPECT_NEAR(l[0] * 0.25f + l[1] * 0.09375f + l[2], 0.0f, 1e-5f);
    EXPECT_NEAR(l[0] + l[1], 0.0f, 1e-3f);  // normal (-sin, cos)
}

TEST(LinesPredictor, RecoversRotationAndShiftOfLineDrawings) {
    struct Case {
        float angle, sx, sy;  // shift in pixels
        bool translation;     // expected to be consistent
    };
    // The largest turn with a translation is 0.03 rad, about 1.7 degrees; 0.05 rad is about 2.9
    // degrees and lies beyond the two degree limit, so those cases expect a zero translation.
    const Case cases[] = {
        {0.0f, 19.2f, 12.8f, true},  {0.0f, -16.0f, 9.6f, true}, {0.02f, 19.2f, -12.8f, true},
        {-0.03f, 0.0f, 25.6f, true}, {0.05f, 0.0f, 0.0f, false},  {-0.06f, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        LinesPredictor lp;
        const Size16 size(640, 480);
        ASSERT_TRUE(lp.init(&size));
        ImagePtr a = polygonDrawing(640, 480, kShapes, 0, 0, 0);
        ImagePtr b = polygonDrawing(640, 480, kShapes, c.angle, c.sx, c.sy);
        ASSERT_TRUE(lp.predict(a.get(), b.get())) << c.angle << " " << c.sx << "," << c.sy;
        EXPECT_TRUE(lp.valid);
        EXPECT_EQ(lp.quality(), 1.0f);
        EXPECT_NEAR(lp.rotation, std::sin(c.angle), 0.006f) << c.angle;
        const Vector3f t = lp.motion.translation();
        if (c.translation) {
            // Both axes are divided by the width: 19.2 px gives 0.03 and 12.8 px gives 0.02. The
            // tolerance of 0.004 is about 2.6 px.
            EXPECT_NEAR(t.x, c.sx / 640.0f, 0.004f) << c.angle << " " << c.sx << "," << c.sy;
            EXPECT_NEAR(t.y, c.sy / 640.0f, 0.004f) << c.angle << " " << c.sx << "," << c.sy;
        } else {
            // A rotation above two degrees is reported without translation.
            EXPECT_EQ(t, (Vector3f{0, 0, 0}));
        }
        // The motion's rotation is the in-plane turn.
        const Matrix3x3& R = lp.motion.rotationMatrix();
        // The sign matters here: a transposed matrix would hold the negative sine in this element
        // and fail for the turned drawings.
        EXPECT_NEAR(R[1], std::sin(lp.rotation), 1e-4f);
        EXPECT_NEAR(R[8], 1.0f, 1e-5f);
    }
}

TEST(LinesPredictor, IdenticalImagesReportNoMotion) {
    LinesPredictor lp;
    const Size16 size(640, 480);
    ASSERT_TRUE(lp.init(&size));
    ImagePtr a = polygonDrawing(640, 480, kShapes, 0, 0, 0);
    // Lines that did not move are treated as no prediction: predict answers false, the quality is
    // 0 and predictedPose hands back the translation it was given. The Lucas-Kanade predictor
    // answers true for the same situation.
    EXPECT_FALSE(lp.predict(a.get(), a.get()));
    EXPECT_FALSE(lp.valid);
    EXPECT_EQ(lp.quality(), 0.0f);
    EXPECT_NEAR(lp.rotation, 0.0f, 1e-6f);
    const Pose p(Quaternion(), Vector3f{1, 2, 3});
    EXPECT_EQ(lp.predictedPose(p).translation(), (Vector3f{1, 2, 3}));
    EXPECT_FALSE(lp.predict(nullptr, a.get()));
}

TEST(LinesPredictor, LinesOfTheLastImageAreReused) {
    LinesPredictor lp;
    const Size16 size(640, 480);
    ASSERT_TRUE(lp.init(&size));
    ImagePtr a = polygonDrawing(640, 480, kShapes, 0, 0, 0);
    ImagePtr b = polygonDrawing(640, 480, kShapes, 0, 19.2f, 12.8f);
    ImagePtr c = polygonDrawing(640, 480, kShapes, 0, 38.4f, 25.6f);
    ASSERT_TRUE(lp.predict(a.get(), b.get()));
    // The second predict starts from image b, whose lines were just found as the current ones.
    // They must move over to previousLines as the same object, not as an equal copy.
    Frame* linesOfB = lp.currentLines.get();
    ASSERT_TRUE(lp.predict(b.get(), c.get()));
    EXPECT_EQ(lp.previousLines.get(), linesOfB);
    // Only the step from b to c counts, 38.4 - 19.2 = 19.2 px or 0.03, not the whole way from a.
    EXPECT_NEAR(lp.motion.translation().x, 0.03f, 0.004f);
    EXPECT_LE(lp.currentLines->keypoints.size(), 15u);
}

}  // namespace

// Lines shifted by (0.02, 0): c' = c - (a tx + b ty).
TEST(LinesPredictorTranslation, NearlyParallelLinesOnOppositeSidesGiveNoCandidate) {
    const float tx = 0.02f;
    auto pair = [&](float a, float b, float c) {
        // The shift has no y part, so b does not enter the second offset.
        LinePair p{{a, b, c}, {a, b, c - a * tx}};
        return p;
    };
    // Crossing at a right angle: the intersection moves by the shift.
    LinesPredictor crossing;
    // The lines are x = 0.1 and y = -0.1. The first offset becomes -0.12 and the second stays, so
    // the crossing moves from (0.1, -0.1) to (0.12, -0.1).
    EXPECT_TRUE(crossing.estimateTranslation({pair(1.0f, 0.0f, -0.1f), pair(0.0f, -1.0f, -0.1f)}));
    EXPECT_NEAR(crossing.tx, tx, 1e-5f);
    EXPECT_NEAR(crossing.ty, 0.0f, 1e-5f);
    // Normals 0.1 rad short of opposite: the lines meet far away, where
    // their intersection is poorly determined; the pair gives no candidate.
    LinesPredictor nearlyParallel;
    // These lines meet near (0.1, -2.0), two image widths from the centre, where a small error in
    // an angle moves the crossing a long way.
    EXPECT_FALSE(nearlyParallel.estimateTranslation(
        {pair(1.0f, 0.0f, -0.1f), pair(-std::cos(0.1f), -std::sin(0.1f), -0.1f)}));
    EXPECT_EQ(nearlyParallel.tx, 0.0f);
}

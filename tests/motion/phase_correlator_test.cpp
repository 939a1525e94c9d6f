/*
 * Checks PhaseCorrelator on synthetic textures whose true shift is known. After init has fixed a
 * level and a block size, spectrum attaches a transform to an image and correlate turns two of
 * them into a shift and a score. predict and predictRegion start from two images and leave their
 * outcome in the correlator (valid, tx, ty, motion, score), so a later prediction replaces what an
 * earlier one left. Some tests bound the error against the drawn shift; others demand identical
 * floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "MotionPredictors.h"
#include "motion_images.h"
#include "math/captured_log.h"
#include "qor/Settings.h"

using motiontest::Texture;
using motiontest::periodicTexture;
using motiontest::textureWindow;

namespace {

Settings settingsFrom(const std::string& ini) {
    Settings s;
    std::istringstream in(ini);
    EXPECT_TRUE(s.readStream(in)) << ini;
    return s;
}

TEST(PhaseCorrelator, InitChoosesTheLevelAndBlock) {
    struct Case {
        uint16_t w, h;
        uint32_t maxSize, level, fw, fh;
    };
    // The levels fit halving the shorter side while it still holds the block: 720 becomes 90 at
    // level 3 and would be 45 at level 4, so a block of 50 stops at 3; 240 becomes 120 at level 1
    // and would be 60 at level 2, too small for 64.
    const Case cases[] = {
        {640, 480, 50, 3, 50, 50}, {800, 480, 50, 3, 50, 50}, {1280, 720, 50, 3, 50, 50},
        {50, 50, 50, 0, 50, 50},   {320, 240, 64, 1, 64, 64}, {90, 60, 50, 0, 50, 50},
    };
    for (const Case& c : cases) {
        PhaseCorrelator pc(c.maxSize);
        const Size16 size(c.w, c.h);
        ASSERT_TRUE(pc.init(&size)) << c.w << "x" << c.h;
        EXPECT_EQ(pc.level(), c.level) << c.w << "x" << c.h;
        EXPECT_EQ(pc.blockWidth(), c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(pc.blockHeight(), c.fh) << c.w << "x" << c.h;
    }
    PhaseCorrelator none(0);
    const Size16 size(640, 480);
    EXPECT_FALSE(none.init(&size));
    EXPECT_FALSE(none.init(nullptr));
}

// Circular shifts of a periodic texture are exact, so the correlation peak
// must land on the shift, fractions included.
TEST(PhaseCorrelator, RecoversCircularShiftsToAFifthOfAPixel) {
    PhaseCorrelator pc(50);
    const Size16 size(50, 50);
    ASSERT_TRUE(pc.init(&size));
    // The shifts stay below half the 50-pixel period. Beyond 25 a circular shift cannot be told
    // from the opposite one: 30 to the right is the same as 20 to the left.
    const float shifts[][2] = {{0, 0},  {3, 0},     {0, -4},     {7, 5},      {-6, 9},     {12, -11},
                               {0.5f, 0}, {2.5f, -1.5f}, {-3.25f, 4.75f}, {1.4f, 0.6f}, {-0.3f, -8.7f}};
    for (const auto& s : shifts) {
        for (uint32_t seed : {1u, 2u}) {
            ImagePtr a = periodicTexture(50, 50, 0, 0, seed);
            ImagePtr b = periodicTexture(50, 50, s[0], s[1], seed);
            // The result is stored with the image, so this has to succeed before attachedImage is
            // read. 50 * 50 * 4 = 10000 is the byte count of one 4-byte float per block pixel.
            ASSERT_TRUE(pc.spectrum(a.get()));
            ASSERT_TRUE(pc.spectrum(b.get()));
            const float* sa = reinterpret_cast<const float*>(a->attachedImage(50 * 50 * 4)->data());
            const float* sb = reinterpret_cast<const float*>(b->attachedImage(50 * 50 * 4)->data());
            float dx = 0, dy = 0;
            // The shifted image's spectrum goes first; in this order the result has the sign of
            // the shift given to periodicTexture. The flags switch on sub-pixel refinement and
            // smoothing.
            const float score = pc.correlate(sb, sa, dx, dy, true, true);
            EXPECT_NEAR(dx, s[0], 0.2f) << s[0] << "," << s[1] << " seed " << seed;
            EXPECT_NEAR(dy, s[1], 0.2f) << s[0] << "," << s[1] << " seed " << seed;
            EXPECT_LT(score, 0.09f);
            // Without sub-pixel refinement the peak is the nearest whole shift.
            pc.correlate(sb, sa, dx, dy, false, false);
            EXPECT_NEAR(dx, s[0], 0.5f);
            EXPECT_NEAR(dy, s[1], 0.5f);
        }
    }
}

// At 640 x 480 the level is 3, where one block pixel covers 8 frame pixels. A shift of 3 is then
// 0.375 of a block pixel, which exercises the refinement too.
TEST(PhaseCorrelator, FrameShiftIsReportedInFrameUnits) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(1024, 2.5f, 7);
    struct Case {
        float dx, dy;
    };
    for (const Case c : {Case{8, 0}, Case{-8, 16}, Case{20, -12}, Case{3, 5}}) {
        ImagePtr a = textureWindow(t, 640, 480, 150, 200, 0, 0);
        ImagePtr b = textureWindow(t, 640, 480, 150, 200, c.dx, c.dy);
        ASSERT_TRUE(pc.predict(a.get(), b.get())) << c.dx << "," << c.dy;
        EXPECT_TRUE(pc.valid);
        // Both axes are divided by the frame width, so a unit has the same length in x and y: dy =
        // 16 gives 0.025. The tolerance is a fifth of a block pixel, 1.6 frame pixels or 0.0025.
        EXPECT_NEAR(pc.tx, c.dx / 640.0f, 0.2f * 8 / 640.0f);
        EXPECT_NEAR(pc.ty, c.dy / 640.0f, 0.2f * 8 / 640.0f);
        EXPECT_NEAR(pc.motion.translation().x, pc.tx, 1e-7f);
        EXPECT_NEAR(pc.motion.translation().y, pc.ty, 1e-7f);
        EXPECT_GT(pc.quality(), 0.0f);
        EXPECT_LE(pc.quality(), 1.0f);
    }
}

// The return value and valid say different things: true with valid false means that the frames
// matched but nothing moved. Reading valid alone would mistake this for a failure.
TEST(PhaseCorrelator, IdenticalFramesGiveAStillSuccess) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(1024, 2.5f, 3);
    ImagePtr a = textureWindow(t, 640, 480, 100, 100, 0, 0);
    ASSERT_TRUE(pc.predict(a.get(), a.get()));
    EXPECT_FALSE(pc.valid);
    EXPECT_NEAR(pc.tx, 0.0f, 1e-6f);
    EXPECT_GT(pc.quality(), 0.9f);
    // With valid false the pose is handed back unchanged.
    const Pose p(Quaternion(), Vector3f{0.1f, 0.2f, 1.0f});
    EXPECT_EQ(pc.predictedPose(p).translation(), (Vector3f{0.1f, 0.2f, 1.0f}));
}

// A good prediction has to come first, so that valid and motion hold something which the failed
// one could leave in use.
TEST(PhaseCorrelator, AFailedPredictionClearsValid) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(1024, 2.5f, 11), other(1024, 2.5f, 12);
    ImagePtr a = textureWindow(t, 640, 480, 100, 100, 0, 0);
    ImagePtr b = textureWindow(t, 640, 480, 100, 100, 16, 0);
    ASSERT_TRUE(pc.predict(a.get(), b.get()));
    ASSERT_TRUE(pc.valid);
    const Vector3f before = pc.motion.translation();
    // Unrelated frames: no sharp peak.
    ImagePtr c = textureWindow(other, 640, 480, 300, 300, 0, 0);
    EXPECT_FALSE(pc.predict(b.get(), c.get()));
    // A low score means a good match, so a failure is checked with a lower bound. quality runs the
    // other way and is exactly 0 here.
    EXPECT_GE(pc.score(), 0.01f);
    EXPECT_FALSE(pc.valid);
    EXPECT_EQ(pc.quality(), 0.0f);
    EXPECT_EQ(pc.motion.translation(), before);  // the motion pose is left alone
    // So a pose is no longer moved by the stale motion.
    const Pose p(Quaternion(), Vector3f{0, 0, 1});
    EXPECT_EQ(pc.predictedPose(p).translation(), (Vector3f{0, 0, 1}));
}

// The shift is scaled by depth before it is added to the position. For 8 pixels mx is about 8 /
// 640 = 0.0125, so x moves by about 0.025 and z stays.
TEST(PhaseCorrelator, PredictedPoseMovesByDepth) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(1024, 2.5f, 5);
    ImagePtr a = textureWindow(t, 640, 480, 100, 100, 0, 0);
    ImagePtr b = textureWindow(t, 640, 480, 100, 100, 8, 0);
    ASSERT_TRUE(pc.predict(a.get(), b.get()));
    // The measured motion is the reference, not the drawn 8 pixels: a matching error of up to 1.6
    // pixels would far exceed the 1e-6 allowed below.
    const float mx = pc.motion.translation().x;
    // Identity rotation and tz = 1: depth 2.
    const Pose p(Quaternion(), Vector3f{0.0f, 0.5f, 1.0f});
    const Pose q = pc.predictedPose(p);
    EXPECT_NEAR(q.translation().x, 2.0f * mx, 1e-6f);
    EXPECT_NEAR(q.translation().y, 0.5f + 2.0f * pc.motion.translation().y, 1e-6f);
    EXPECT_FLOAT_EQ(q.translation().z, 1.0f);
}

TEST(PhaseCorrelator, RegionPrediction) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(1024, 2.5f, 9);
    ImagePtr a = textureWindow(t, 640, 480, 100, 100, 0, 0);
    ImagePtr b = textureWindow(t, 640, 480, 100, 100, 6, -4);
    // A 200 x 150 region: level 1, the block taken around its centre.
    const Point16 p0(300, 200), p1(500, 350);
    ASSERT_TRUE(pc.predictRegion(a.get(), b.get(), &p0, &p1));
    EXPECT_TRUE(pc.valid);
    // The unit is still the frame width, not the 200-pixel region. At level 1 a fifth of a block
    // pixel is 0.4 frame pixels.
    EXPECT_NEAR(pc.tx, 6.0f / 640.0f, 0.4f / 640.0f);
    EXPECT_NEAR(pc.ty, -4.0f / 640.0f, 0.4f / 640.0f);
    // A region near the image corner: the block is moved inside.
    const Point16 c0(560, 400), c1(640, 480);
    EXPECT_TRUE(pc.predictRegion(a.get(), b.get(), &c0, &c1));
    // Too small for the block (30 < 2 * 50 / 3).
    const Point16 s0(10, 10), s1(40, 30);
    EXPECT_FALSE(pc.predictRegion(a.get(), b.get(), &s0, &s1));
    // Images of different sizes, null points.
    ImagePtr small = textureWindow(t, 320, 240, 0, 0, 0, 0);
    EXPECT_FALSE(pc.predictRegion(a.get(), small.get(), &p0, &p1));
    EXPECT_FALSE(pc.predictRegion(a.get(), b.get(), nullptr, &p1));
}

// The images are equal in size, and a 40-pixel region passes the two-thirds limit of about 33, so
// neither of those checks explains the refusal: the block has to fit inside the image as well.
TEST(PhaseCorrelator, RegionOfImagesSmallerThanTheBlockIsRefused) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(256, 2.5f, 9);
    // 40 x 40 images cannot hold a 50 x 50 block at any level.
    ImagePtr a = textureWindow(t, 40, 40, 0, 0, 0, 0);
    ImagePtr b = textureWindow(t, 40, 40, 0, 0, 2, 0);
    const Point16 p0(0, 0), p1(40, 40);
    EXPECT_FALSE(pc.predictRegion(a.get(), b.get(), &p0, &p1));
}

TEST(PhaseCorrelator, ImagesTooSmallForTheSpectrumAreLogged) {
    PhaseCorrelator pc(50);
    const Size16 size(640, 480);
    ASSERT_TRUE(pc.init(&size));
    const Texture t(256, 2.5f, 4);
    ImagePtr big = textureWindow(t, 640, 480, 0, 0, 0, 0);
    ImagePtr small = textureWindow(t, 40, 30, 0, 0, 0, 0);
    mathtest::CapturedLog log;
    EXPECT_FALSE(pc.spectrum(small.get()));
    // The expected text matches the logged one to the letter, final newline included, so a
    // reworded message needs the same change here.
    EXPECT_TRUE(log.contains("ERROR", "Image dimesions too small for spectrum calculation\n"));
    EXPECT_FALSE(pc.predict(big.get(), small.get()));
    EXPECT_FALSE(pc.predict(nullptr, big.get()));
    // An image of another size that is large enough works at its own level.
    ImagePtr other = textureWindow(t, 200, 150, 0, 0, 0, 0);
    EXPECT_TRUE(pc.spectrum(other.get()));
}

// createMotionPredictor hands over ownership, so the test deletes what it gets. Empty settings
// select the phase correlator.
TEST(PhaseCorrelator, ConfigurationBuildsThePredictors) {
    struct Case {
        const char* ini;
        const char* name;
    };
    const Case cases[] = {
        {"", "Phase Correlator"},
        {"[MotionPredictor]\nname = LinesPredictor\n", "Lines-based predictor"},
        {"[MotionPredictor]\nname = LucasKanade\n", "Lucas-Kanade predictor"},
        {"[MotionPredictor]\nname = PhaseCorrelator\nprocessingMaxSize = 64\n", "Phase Correlator"},
    };
    for (const Case& c : cases) {
        Settings s = settingsFrom(c.ini);
        MotionPredictor* p = createMotionPredictor(s);
        ASSERT_NE(p, nullptr) << c.ini;
        EXPECT_STREQ(p->name(), c.name);
        delete p;
    }
    Settings s = settingsFrom("[MotionPredictor]\nname = PhaseCorrelator\nprocessingMaxSize = 64\n");
    // The cast is unchecked and is right because the settings name PhaseCorrelator; with another
    // name the calls below would be undefined.
    auto* pc = static_cast<PhaseCorrelator*>(createMotionPredictor(s));
    const Size16 size(640, 480);
    ASSERT_TRUE(pc->init(&size));
    EXPECT_EQ(pc->blockWidth(), 64u);
    // 480 / 4 = 120 holds a block of 64 but 480 / 8 = 60 does not. A block of 50 would give level
    // 3, so this shows that the configured size arrived.
    EXPECT_EQ(pc->level(), 2u);
    delete pc;
    // A size that is not positive builds nothing.
    Settings bad = settingsFrom("[MotionPredictor]\nname = PhaseCorrelator\nprocessingMaxSize = 0\n");
    EXPECT_EQ(createMotionPredictor(bad), nullptr);
}

// The spectra the correlator keeps for blocks it saw before (the followed
// region's block of the key frame is often the one of the previous frame):
// every region prediction of a sequence is the one a new correlator makes of
// the same pair, also when a kept image's pixels are written anew.
TEST(PhaseCorrelator, KeptSpectraGiveTheFreshPredictions) {
    const Size16 size(640, 480);
    PhaseCorrelator warm(50);
    ASSERT_TRUE(warm.init(&size));
    const Texture t(1024, 2.5f, 5);
    std::vector<ImagePtr> frames;
    for (int k = 0; k < 5; ++k) frames.push_back(textureWindow(t, 640, 480, 100, 100, 2.5f * float(k), -1.5f * float(k)));
    // The same regions again and again, then one that moves; the central
    // block that predict also makes.
    const Point16 regions[][2] = {{Point16(300, 200), Point16(500, 350)}, {Point16(300, 200), Point16(500, 350)},
                                  {Point16(296, 204), Point16(496, 354)}, {Point16(220, 140), Point16(420, 340)},
                                  {Point16(120, 40), Point16(520, 440)}};
    // The floats are compared exactly on purpose: a kept spectrum has to give the same result as a
    // new one, not a close one.
    auto same = [](PhaseCorrelator& a, PhaseCorrelator& b) {
        EXPECT_EQ(a.valid, b.valid);
        EXPECT_EQ(a.tx, b.tx);
        EXPECT_EQ(a.ty, b.ty);
        EXPECT_EQ(a.score(), b.score());
    };
    // The first pass lets warm see the frames with their old pixels; without it the second could
    // not show whether an outdated spectrum is still in use.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // Frame 2's pixels replaced by another texture's in place.
            ImagePtr other = textureWindow(Texture(1024, 2.5f, 6), 640, 480, 40, 60, 0, 0);
            // The image object stays the same while its bytes change, one per pixel. A cache that
            // knew images by pointer alone would answer with the old spectrum.
            std::memcpy(frames[2]->mutableData(), other->data(), size_t(640) * 480);
        }
        for (int k = 0; k + 1 < 5; ++k)
            for (const auto& r : regions) {
                PhaseCorrelator fresh(50);
                ASSERT_TRUE(fresh.init(&size));
                const bool w = warm.predictRegion(frames[size_t(k)].get(), frames[size_t(k) + 1].get(), &r[0], &r[1]);
                const bool f = fresh.predictRegion(frames[size_t(k)].get(), frames[size_t(k) + 1].get(), &r[0], &r[1]);
                EXPECT_EQ(w, f) << pass << " " << k;
                // This has to come before warm.predict, which overwrites the values compared.
                same(warm, fresh);
                PhaseCorrelator freshWhole(50);
                ASSERT_TRUE(freshWhole.init(&size));
                EXPECT_EQ(warm.predict(frames[size_t(k)].get(), frames[size_t(k) + 1].get()),
                          freshWhole.predict(frames[size_t(k)].get(), frames[size_t(k) + 1].get()));
                same(warm, freshWhole);
            }
    }
}

// The predictions of fixed frame pairs, to the bit: a faster correlation or
// smoothing must not change a single prediction.
TEST(PhaseCorrelator, PredictionsOfFixedPairsArePinned) {
    struct Case {
        uint32_t maxSize;
        uint16_t w, h;
        uint32_t seed;
        float dx, dy;
        uint32_t otherSeed;  // non-zero: the second frame shows another texture
        float tx, ty, score;
    };
    // The pins can be checked against the drawn shifts: in the first row tx is about 0.0035, times
    // 640 about 2.2 pixels for a drawn 3; in the second about -0.0216, times 320 about -6.9 for a
    // drawn -7. The scores are about 0.016 and 0.021 for these pairs and 0.14 for the unrelated
    // textures.
    const Case cases[] = {
        {50, 640, 480, 7, 3, 5, 0, 0x1.cafc0ep-9f, 0x1.1f514ep-7f, 0x1.0d554ep-6f},
        {64, 320, 240, 5, -7, 2.5f, 0, -0x1.61b466p-6f, 0x1.ba168p-8f, 0x1.50341p-6f},
        {50, 640, 480, 11, 16, 0, 12, 0x1.fa0d1ep-4f, 0x1.c9191ep-4f, 0x1.1fe69cp-3f},
    };
    for (const Case& c : cases) {
        PhaseCorrelator pc(c.maxSize);
        const Size16 size(c.w, c.h);
        ASSERT_TRUE(pc.init(&size));
        const Texture t(1024, 2.5f, c.seed);
        ImagePtr a = textureWindow(t, c.w, c.h, 120, 90, 0, 0);
        ImagePtr b = c.otherSeed ? textureWindow(Texture(1024, 2.5f, c.otherSeed), c.w, c.h, 300, 300, 0, 0)
                                 : textureWindow(t, c.w, c.h, 120, 90, c.dx, c.dy);
        pc.predict(a.get(), b.get());
        EXPECT_EQ(pc.tx, c.tx) << c.seed;
        EXPECT_EQ(pc.ty, c.ty) << c.seed;
        EXPECT_EQ(pc.score(), c.score) << c.seed;
    }
    // The unsmoothed surface and its whole-pixel peak.
    PhaseCorrelator pc(50);
    const Size16 size(50, 50);
    ASSERT_TRUE(pc.init(&size));
    ImagePtr a = periodicTexture(50, 50, 0, 0, 3);
    ImagePtr b = periodicTexture(50, 50, 2.5f, -4.25f, 3);
    ASSERT_TRUE(pc.spectrum(a.get()));
    ASSERT_TRUE(pc.spectrum(b.get()));
    const float* sa = reinterpret_cast<const float*>(a->attachedImage(50 * 50 * 4)->data());
    const float* sb = reinterpret_cast<const float*>(b->attachedImage(50 * 50 * 4)->data());
    float dx = 0, dy = 0;
    // Smoothing is off but refinement is on, so the pinned shift has a fraction: about 2.4996 and
    // -4.265 for the drawn 2.5 and -4.25.
    const float score = pc.correlate(sb, sa, dx, dy, true, false);
    EXPECT_EQ(dx, 0x1.3ff314p+1f);
    EXPECT_EQ(dy, -0x1.10f48p+2f);
    EXPECT_EQ(score, 0x1.48b116p-7f);

    // Many smoothed surfaces: the bits of every shift and score, hashed
    // (FNV-1a), so that a single rounding changed anywhere near a peak shows.
    uint64_t hash = 1469598103934665603ull;
    // Shifts take the bytes lowest first, so the hash does not depend on the machine's byte order:
    // 1.0f has the bits 0x3F800000 and feeds 00, 00, 80, 3F. The unsigned product wraps modulo
    // 2^64.
    auto mix = [&hash](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i) hash = (hash ^ ((bits >> (8 * i)) & 0xFFu)) * 1099511628211ull;
    };
    for (uint32_t seed : {1u, 2u, 4u})
        for (int k = 0; k < 24; ++k) {
            // sx runs from -11 to about 10.4 and sy from 7 to about -7, with changing fractions;
            // three seeds make 72 surfaces.
            const float sx = -11.0f + 0.93f * float(k), sy = 7.0f - 0.61f * float(k);
            ImagePtr first = periodicTexture(50, 50, 0, 0, seed);
            ImagePtr second = periodicTexture(50, 50, sx, sy, seed);
            ASSERT_TRUE(pc.spectrum(first.get()));
            ASSERT_TRUE(pc.spectrum(second.get()));
            const float* f = reinterpret_cast<const float*>(first->attachedImage(50 * 50 * 4)->data());
            const float* g = reinterpret_cast<const float*>(second->attachedImage(50 * 50 * 4)->data());
            // correlate finishes before this mix starts, so dx and dy are new when their turn
            // comes. The hash depends on this order of the three values.
            mix(pc.correlate(g, f, dx, dy, true, true));
            mix(dx);
            mix(dy);
        }
    EXPECT_EQ(hash, 0x44ca3dc1a352120full);
}

}  // namespace

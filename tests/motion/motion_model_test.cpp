/*
 * Checks the predictive motion model, the pose smoother and the holder that runs the two together.
 * Timed, weighted poses go in through update, the model filters them with slow or fast gains, and
 * predict carries the result to a requested time; with a smoother set, a jump is spread over a
 * time window. Some tests work on the model or smoother directly to read their fields, others go
 * through createMotionModel and look inside with holderOf. The first update initialises a model,
 * and later ones move it only if their weight is large enough.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MotionModel.h"
#include "MotionModels.h"

namespace {

Pose at(float x, float y, float z) { return Pose(Quaternion(), Vector3f{x, y, z}); }

// A rotation by the angle (radians) about the z axis.
Quaternion aboutZ(float angle) { return Quaternion(0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)); }

// Compared exactly, since the gains must be one of the two named sets and not something in
// between.
bool sameGains(const PredictiveMotionModel::Gains& a, const PredictiveMotionModel::Gains& b) {
    return a.rotation == b.rotation && a.translation == b.translation && a.velocity == b.velocity;
}

// The cast is unchecked and holds only while createMotionModel and clone return a
// MotionModelHolder.
MotionModelHolder* holderOf(MotionModel* m) { return static_cast<MotionModelHolder*>(m); }

TEST(MotionModel, FactoryMakesAnUninitialisedPredictiveModel) {
    std::unique_ptr<MotionModel> m(createMotionModel());
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->isInitialized());
    EXPECT_EQ(holderOf(m.get())->smoother(), nullptr);
    // Not initialised: the model's identity pose.
    const Pose* p = m->predict(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->translation(), (Vector3f{0, 0, 0}));
    EXPECT_FLOAT_EQ(p->quaternion().w, 1.0f);
    EXPECT_EQ(m->confidence(0), 0.0f);
}

TEST(MotionModel, FirstUpdateClampsTheWeight) {
    struct Case {
        float weight, expected;
    };
    // NAN counts as 0. Even a weight of 0 initialises the model on the first update, while a later
    // update with that weight is ignored.
    for (const Case c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.4f, 0.4f}, Case{NAN, 0.0f}}) {
        std::unique_ptr<MotionModel> m(createMotionModel());
        m->update(at(1, 2, 3), 50, c.weight);
        EXPECT_TRUE(m->isInitialized()) << c.weight;
        EXPECT_FLOAT_EQ(m->confidence(50), c.expected) << c.weight;
        EXPECT_EQ(m->predict(50)->translation(), (Vector3f{1, 2, 3}));
    }
}

TEST(MotionModel, TinyAndNegativeWeightsOfAnInitialisedModelChangeNothing) {
    for (float w : {5e-7f, -0.5f, 0.0f, NAN}) {
        std::unique_ptr<MotionModel> m(createMotionModel());
        m->update(at(0, 0, 1), 0, 0.8f);
        m->update(at(0.5f, 0, 1), 10, w);
        auto* model = static_cast<PredictiveMotionModel*>(holderOf(m.get())->model());
        // The time must stay as well: if an ignored update moved lastTime, later predictions would
        // measure the elapsed time from the wrong moment.
        EXPECT_EQ(model->lastTime, 0) << w;
        EXPECT_EQ(model->pose.translation(), (Vector3f{0, 0, 1})) << w;
        EXPECT_FLOAT_EQ(model->weight, 0.8f) << w;
    }
}

TEST(MotionModel, ConfidenceDecaysToZeroAfterAThousandUnits) {
    PredictiveMotionModel m;
    m.init(at(0, 0, 1), 200, 0.6f);
    struct Case {
        int32_t time;
        float expected;
    };
    // k = 1: the weight up to s = 100, 0 beyond.
    for (const Case c : {Case{100, 0.6f}, Case{200, 0.6f}, Case{700, 0.6f}, Case{1200, 0.6f}, Case{1201, 0.0f}})
        EXPECT_FLOAT_EQ(m.confidence(c.time), c.expected) << c.time;
    // k < 1: linear decay, zero once 1 + (k - 1) s is negative.
    m.decay = 0.9f;
    // The weight is multiplied by 1 - 0.1 s: time 250 is s = 5 and gives half, 290 is s = 9 and
    // gives a tenth, and 310 would give -0.1 and is cut to 0.
    for (const Case c : {Case{200, 0.6f}, Case{250, 0.6f * 0.5f}, Case{290, 0.6f * 0.1f}, Case{310, 0.0f}})
        EXPECT_NEAR(m.confidence(c.time), c.expected, 1e-6f) << c.time;
}

TEST(MotionModel, GainsFollowTheKindOfMotion) {
    using G = PredictiveMotionModel;
    struct Case {
        const char* name;
        std::vector<Vector3f> steps;  // translation steps, one update each
        std::vector<float> turns;     // rotation about z per update (radians)
        bool fast;                    // gains after the last update
    };
    const Case cases[] = {
        {"jump of 0.06 after jitter", {{0.004f, 0, 0}, {-0.004f, 0, 0}, {-0.06f, 0, 0}}, {}, true},
        {"alternating 0.004", {{0.004f, 0, 0}, {-0.004f, 0, 0}, {0.004f, 0, 0}, {-0.004f, 0, 0}}, {}, false},
        {"steady 0.004", {{0.004f, 0, 0}, {0.004f, 0, 0}, {0.004f, 0, 0}}, {}, true},
        {"still", {{0, 0, 0}, {0, 0, 0}}, {}, true},  // no step at all: C1 = C2 = 1
        {"zig-zag 0.006 at right angles",
         {{0.006f, 0, 0}, {0, 0.006f, 0}, {-0.006f, 0, 0}, {0, -0.006f, 0}, {0.006f, 0, 0}},
         {},
         true},
        {"large turns twice", {{0.004f, 0, 0}, {-0.004f, 0, 0}, {0.004f, 0, 0}}, {0.0f, 0.5f, 1.0f}, true},
        {"one large turn", {{0.004f, 0, 0}, {-0.004f, 0, 0}, {0.004f, 0, 0}}, {0.0f, 0.0f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        PredictiveMotionModel m;
        Vector3f position{0, 0, 1};
        m.init(Pose(Quaternion(), position), 0, 1.0f);
        // A new model starts with the slow gains, so the fast cases below have to earn the change.
        EXPECT_TRUE(sameGains(m.gains, G::kSlowGains)) << c.name;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            position = position + c.steps[i];
            // The turn is the absolute orientation at this update, while the steps add up. {0,
            // 0.5, 1} is therefore two turns of 0.5 rad in a row and {0, 0, 0.5} a single one,
            // which is not enough to leave the slow gains. Updates without an entry have no turn.
            const float turn = i < c.turns.size() ? c.turns[i] : 0.0f;
            m.update(Pose(aboutZ(turn), position), int32_t(10 * (i + 1)), 1.0f);
        }
        EXPECT_TRUE(sameGains(m.gains, c.fast ? G::kFastGains : G::kSlowGains)) << c.name;
    }
}

TEST(MotionModel, SteadyMotionIsPredictedAhead) {
    std::unique_ptr<MotionModel> m(createMotionModel());
    // 0.01 per 10 units along x, turning 0.02 rad per 10 units.
    for (int i = 0; i <= 40; ++i)
        m->update(Pose(aboutZ(0.02f * float(i)), Vector3f{0.01f * float(i), 0, 1}), 10 * i, 1.0f);
    const Pose* p = m->predict(410);
    // The model follows the measurements closely with the fast gains and
    // moves beyond the last one.
    EXPECT_GT(p->translation().x, 0.4f);
    EXPECT_LT(p->translation().x, 0.42f);
    const Quaternion q = p->quaternion();
    // For a turn about z the quaternion holds the sine and cosine of half the angle, hence the
    // factor 2. The true angle at 410 is 0.82.
    const float angle = 2.0f * std::atan2(q.z, q.w);
    EXPECT_GT(angle, 0.8f);
    EXPECT_LT(angle, 0.84f);
    // Predicting the time of the last update answers the filtered pose.
    EXPECT_NEAR(m->predict(400)->translation().x, 0.4f, 0.005f);
}

TEST(MotionModel, SmootherBlendsAJumpInOverItsWindow) {
    PoseSmoother s(1000, 1.0f / 36.0f, 0.01f, 0.19634955f);
    s.init(at(0, 0, 1), 0, 1.0f);
    // The 0.01 passed to the constructor acts on the squared distance, so the limit for a jump is
    // 0.1.
    s.update(at(0.5f, 0, 1), 0, 1.0f);  // a jump of 0.5 > 0.1
    EXPECT_TRUE(s.active);
    struct Case {
        int32_t time;
        float x;
    };
    // The correction of -0.5 fades out linearly: half at 500, none from 1000 on.
    for (const Case c : {Case{0, 0.0f}, Case{250, 0.125f}, Case{500, 0.25f}, Case{999, 0.4995f}, Case{1000, 0.5f},
                         Case{1500, 0.5f}}) {
        // At time t the output is 0.5 - 0.5 (1 - t / 1000), so 250 gives 0.125. The times rise
        // from case to case because predict itself ends the window, as the last check shows.
        s.predict(c.time);
        EXPECT_NEAR(s.predicted.translation().x, c.x, 1e-5f) << c.time;
    }
    EXPECT_FALSE(s.active);
}

TEST(MotionModel, SmootherBlendsATurnAndIgnoresSmallChanges) {
    PoseSmoother s(1000, 1.0f / 36.0f, 0.01f, 0.19634955f);
    s.init(at(0, 0, 1), 0, 1.0f);
    // Below every threshold: no window.
    s.update(at(0.05f, 0, 1), 10, 1.0f);
    EXPECT_FALSE(s.active);
    s.predict(20);
    EXPECT_NEAR(s.predicted.translation().x, 0.05f, 1e-6f);
    // A turn of 0.6 rad (half-angle 0.3 > pi / 16).
    s.update(Pose(aboutZ(0.6f), Vector3f{0.05f, 0, 1}), 100, 1.0f);
    EXPECT_TRUE(s.active);
    // The window opened at 100, so 600 is its middle and half of the 0.6 rad turn is visible.
    s.predict(600);
    const Quaternion q = s.predicted.quaternion();
    EXPECT_NEAR(2.0f * std::atan2(q.z, q.w), 0.3f, 0.01f);
}

TEST(MotionModel, HolderRunsTheSmootherOnThePredictions) {
    std::unique_ptr<MotionModel> m(createMotionModel());
    m->setSmoother(1000, 1.0f / 36.0f, 0.01f, 0.19634955f);
    m->update(at(0, 0, 1), 0, 1.0f);
    m->update(at(0, 0, 1), 10, 1.0f);
    // A jump: the model follows it at once, the smoother's output moves over.
    m->update(at(0.6f, 0, 1), 20, 1.0f);
    const float modelX = holderOf(m.get())->model()->pose.translation().x;
    EXPECT_GT(modelX, 0.5f);
    // Time 20 is where the window opens, so almost the whole jump is still held back. At 520 half
    // of it is left and at 1030, past the end at 1020, none. The bounds are loose because the
    // filtered pose need not be exactly 0.6.
    const float early = m->predict(20)->translation().x;
    EXPECT_LT(early, 0.1f);
    const float later = m->predict(520)->translation().x;
    EXPECT_GT(later, early + 0.2f);
    EXPECT_GT(m->predict(1030)->translation().x, 0.5f);
}

TEST(MotionModel, CloneKeepsTheSettingsButNotTheState) {
    std::unique_ptr<MotionModel> m(createMotionModel());
    m->setSmoother(700, 0.5f, 0.25f, 0.125f);
    m->update(at(1, 1, 1), 0, 1.0f);
    ASSERT_TRUE(m->isInitialized());
    // The caller owns the clone and has to delete it, here through the unique_ptr.
    std::unique_ptr<MotionModel> c(m->clone());
    EXPECT_FALSE(c->isInitialized());
    EXPECT_EQ(c->predict(10)->translation(), (Vector3f{0, 0, 0}));
    auto* s = static_cast<PoseSmoother*>(holderOf(c.get())->smoother());
    ASSERT_NE(s, nullptr);
    // The clone's smoother has the four settings but waits for a first pose of its own.
    EXPECT_FALSE(s->initialised);
    EXPECT_EQ(s->windowLength, 700);
    EXPECT_EQ(s->imageShiftThreshold, 0.5f);
    EXPECT_EQ(s->translationThreshold, 0.25f);
    EXPECT_EQ(s->rotationThreshold, 0.125f);
    // Without a smoother the clone has none either.
    std::unique_ptr<MotionModel> plain(createMotionModel());
    std::unique_ptr<MotionModel> plainClone(plain->clone());
    EXPECT_EQ(holderOf(plainClone.get())->smoother(), nullptr);
}

TEST(MotionModel, SmootherSetOnAnInitialisedModelStartsFromItsPose) {
    std::unique_ptr<MotionModel> m(createMotionModel());
    m->update(at(0.3f, 0, 2), 0, 0.7f);
    m->setSmoother(1000, 1.0f / 36.0f, 0.01f, 0.19634955f);
    auto* s = holderOf(m.get())->smoother();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->initialised);
    // The smoother takes over weight and pose from the model, since no first update will come to
    // initialise it.
    EXPECT_FLOAT_EQ(s->weight, 0.7f);
    EXPECT_EQ(s->pose.translation(), (Vector3f{0.3f, 0, 2}));
    // Reset re-initialises both.
    EXPECT_TRUE(m->reset(at(-1, 0, 1), 50, 3.0f));
    EXPECT_FLOAT_EQ(m->confidence(50), 1.0f);
    EXPECT_EQ(m->predict(50)->translation(), (Vector3f{-1, 0, 1}));
}

}  // namespace

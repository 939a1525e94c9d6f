/*
 * Checks how a tracked target turns measurements into an accepted pose and score, and how a list
 * manages many targets. A measurement is staged first, then update either accepts it or lets the
 * old score decay, and passes the inverse of the accepted pose to the target's own motion model.
 * The fake model logs those calls, so the tests can read which operation ran, with what time and
 * weight. Further tests cover copying, plane geometry and the chain of descriptions a target owns.
 * The list tests cover slot reuse, deactivation and the gravity state that updateAll hands to
 * active targets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ObjectDescriptor.h"
#include "TrackedTarget.h"
#include "qor/Quaternion.h"
#include "qor/Surface.h"
#include "record_fakes.h"

using recordtest::FakeMotionModel;

namespace {

// The quaternion order is x, y, z, w, so this one means no rotation.
Pose translated(float x, float y, float z) { return Pose(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3f{x, y, z}); }

// A unit quaternion carries half the angle: a quarter turn gives z = w = sin(45 degrees), about
// 0.7071.
Pose rotatedZ(float angle, Vector3f t) {
    return Pose(Quaternion(0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)), t);
}

// A text parameter written the way the barcode description writes it: at most
// size - 1 characters and a NUL; answers length + 1.
class TextLink : public ImageDescriptor {
public:
    // Keeps only the pointer, so the text must outlive the link and its clones.
    explicit TextLink(const char* text) : text_(text) {}
    ObjectDescriptor* clone() const override { return new TextLink(text_); }
    uint32_t getParam(const char* name, void* out, int32_t size) const override {
        if (!name || std::strcmp(name, "BarcodeText") != 0) return 0;
        const uint32_t n = uint32_t(std::strlen(text_));
        // Size 0 must be kept out, because size - 1 would wrap to a huge unsigned number and the
        // copy would overrun the buffer.
        if (out && size != 0) {
            // A negative size means no limit. With 11 characters and size 6, five are copied and
            // the NUL goes to index 5.
            const uint32_t room = size < 0 ? n : std::min(n, uint32_t(size) - 1);
            std::memcpy(out, text_, room);
            static_cast<char*>(out)[room] = 0;
        }
        // The full need is reported even after a cut, so a caller can tell that its buffer was too
        // small.
        return n + 1;
    }
    const char* text_;
};

}  // namespace

TEST(TrackedTarget, Construction) {
    TrackedTarget t(12, nullptr);
    EXPECT_EQ(t.id, 12);
    EXPECT_EQ(t.correspondences, 0u);
    EXPECT_EQ(t.status, 0u);
    EXPECT_EQ(t.ownerIndex, -1);
    EXPECT_EQ(t.active, 1);
    EXPECT_EQ(t.score, 0.0f);
    EXPECT_EQ(t.measuredScore, 0.0f);
    EXPECT_EQ(t.motionModel, nullptr);
    EXPECT_EQ(t.gravityDirection()[2], 1.0f);
    EXPECT_EQ(t.counters[0], 200);
    EXPECT_EQ(t.counters[1], 200);
    EXPECT_EQ(t.descriptions, nullptr);
    EXPECT_EQ(t.figure(), nullptr);
    EXPECT_EQ(t.getDescriptionParam("BarcodeText", nullptr, -1), 0);
    EXPECT_EQ(t.acceptedPose.translation().z, 0.0f);
}

TEST(TrackedTarget, UpdateAcceptsAboveThePointThreeThreshold) {
    TrackedTarget t(0, nullptr);
    t.setPose(translated(1, 2, 3), 0.5f);
    // Exactly 0.3 is not accepted: the score decays and the accepted pose stays.
    t.setMeasurement(translated(9, 9, 9), 0.3f);
    t.update(10);
    // 0.5 * 0.9 = 0.45, and the same value goes into the measured score.
    EXPECT_FLOAT_EQ(t.score, 0.45f);
    EXPECT_FLOAT_EQ(t.measuredScore, 0.45f);
    EXPECT_EQ(t.acceptedPose.translation().x, 1.0f);
    EXPECT_EQ(t.measuredPose.translation().x, 1.0f);  // the measurement is reset to the accepted pose
    // Accepted although 0.31 is lower than the current 0.45: the measurement is held against the
    // threshold, not against the old score.
    t.setMeasurement(translated(4, 5, 6), 0.31f);
    t.update(20);
    EXPECT_FLOAT_EQ(t.score, 0.31f);
    EXPECT_EQ(t.acceptedPose.translation().x, 4.0f);
}

TEST(TrackedTarget, ScoreDecaysByNinetyPercent) {
    TrackedTarget t(0, nullptr);
    t.setPose(translated(0, 0, 1), 1.0f);
    double expected = 1.0;
    for (int n = 1; n <= 12; ++n) {
        // Needed in each round, because update writes the decayed score back as the measured one
        // and would take it for a new measurement next time.
        t.setMeasuredScore(0.0f);  // no measurement this frame
        t.update(n);
        expected *= 0.9;
        EXPECT_NEAR(t.score, expected, 1e-5) << n;
        EXPECT_EQ(t.measuredScore, t.score);
    }
    // 0.9^11 is still above 0.3, 0.9^12 below.
    TrackedTarget u(0, nullptr);
    u.setPose(translated(0, 0, 1), 1.0f);
    for (int n = 0; n < 11; ++n) {
        u.setMeasuredScore(0.0f);
        u.update(n);
    }
    EXPECT_GT(u.score, 0.3f);
    EXPECT_NEAR(u.score, 0.3138f, 1e-4f);
    u.setMeasuredScore(0.0f);
    // The twelfth step takes 0.3138 to about 0.2824, the first value under the threshold.
    u.update(11);
    EXPECT_LT(u.score, 0.3f);
    // Without a reset, the decayed measured score (0.9) is accepted next frame.
    TrackedTarget w(0, nullptr);
    w.setPose(translated(0, 0, 1), 1.0f);
    w.setMeasuredScore(0.0f);
    w.update(0);
    // The first update left 0.9 as the measured score. That is above 0.3, so it is accepted as it
    // stands and no second decay to 0.81 happens.
    w.update(1);
    EXPECT_FLOAT_EQ(w.score, 0.9f);
}

TEST(TrackedTarget, WithoutModelPoseAndReliabilityAreTheAcceptedOnes) {
    TrackedTarget t(0, nullptr);
    t.setPose(rotatedZ(0.3f, {1, 2, 3}), 0.7f);
    // Without a model the time has no influence, not even a negative one.
    for (int time : {-100, 0, 5, 100000}) {
        EXPECT_EQ(t.reliability(time), 0.7f);
        const Pose p = t.poseAt(time);
        EXPECT_EQ(p.translation().x, 1.0f);
        EXPECT_EQ(p.quaternion().z, t.acceptedPose.quaternion().z);
    }
}

TEST(TrackedTarget, MotionModelIsFedTheInverseAcceptedPose) {
    // Declared before the model and the target, so it is destroyed after both; the model and its
    // clones write through a pointer to it.
    std::vector<FakeMotionModel::Call> log;
    FakeMotionModel model(&log);
    TrackedTarget t(0, &model);
    ASSERT_NE(t.motionModel, nullptr);
    EXPECT_NE(t.motionModel, &model);  // a clone
    // Previous score 0: restarted.
    t.setMeasurement(translated(1, 0, 0), 0.9f);
    t.update(10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "reset");
    // With no rotation the inverse pose just negates the translation.
    EXPECT_EQ(log[0].translation.x, -1.0f);
    EXPECT_EQ(log[0].time, 10);
    EXPECT_FLOAT_EQ(log[0].weight, 0.9f);
    // Previous score 0.9: fed, with the new score (decayed here).
    t.setMeasuredScore(0.1f);
    t.update(20);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].op, "update");
    EXPECT_FLOAT_EQ(log[1].weight, 0.81f);
    // poseAt inverts the prediction back; reliability is the model's confidence.
    const Pose p = t.poseAt(7);
    // The fake predicts x = 7 for time 7, and inverting that gives -7.
    EXPECT_FLOAT_EQ(p.translation().x, -7.0f);
    // The fake's confidence at time 100 is 0.5 + 0.001 * 100 = 0.6.
    EXPECT_FLOAT_EQ(t.reliability(100), 0.6f);
}

TEST(TrackedTarget, ReplacedModelRestartsWhenTheOldOneWasInitialised) {
    std::vector<FakeMotionModel::Call> log;
    FakeMotionModel model(&log);
    TrackedTarget t(0, nullptr);
    t.setPose(translated(2, 0, 0), 0.8f);
    t.setMotionModel(&model);  // no model before: only cloned
    ASSERT_NE(t.motionModel, nullptr);
    EXPECT_TRUE(log.empty());
    t.setMotionModel(&model);  // the old clone was never initialised
    EXPECT_TRUE(log.empty());
    t.motionModel->reset(t.acceptedPose.inverse(), 5, 0.8f);  // the fake is initialised by a reset
    // Drops the entry made by the direct reset, so the log shows only what the replacement does.
    log.clear();
    t.setMotionModel(&model);  // initialised before: the clone restarts at time 0
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "reset");
    EXPECT_EQ(log[0].time, 0);
    EXPECT_EQ(log[0].translation.x, -2.0f);
    EXPECT_FLOAT_EQ(log[0].weight, t.score);
    t.setMotionModel(nullptr);
    EXPECT_EQ(t.motionModel, nullptr);
}

TEST(TrackedTarget, AssignmentCopiesAllButActiveAndGravity) {
    std::vector<FakeMotionModel::Call> log;
    FakeMotionModel model(&log);
    TrackedTarget a(3, &model);
    a.correspondences = 17;
    a.status = 1;
    a.ownerIndex = 2;
    a.setPose(rotatedZ(0.4f, {1, 2, 3}), 0.6f);
    // Gives the measured pair other values than the accepted pair, so a copy that mixed them up
    // would show.
    a.setMeasurement(translated(4, 5, 6), 0.2f);
    a.counters[0] = 7;
    ImageDescriptor* d = new ImageDescriptor;
    d->setAspect(0.5f);
    ASSERT_TRUE(a.addDescription(d));
    const float g[3] = {0.0f, 1.0f, 0.0f};
    // Moves the source's direction away from the default, so that finding (0, 0, 1) in b proves it
    // was not copied.
    a.updateGravityDirection(g);

    TrackedTarget b(9, nullptr);
    b.active = 0;
    b = a;
    EXPECT_EQ(b.id, 3);
    EXPECT_EQ(b.correspondences, 17u);
    EXPECT_EQ(b.status, 1u);
    EXPECT_EQ(b.ownerIndex, 2);
    EXPECT_EQ(b.active, 0);
    EXPECT_EQ(b.gravityDirection()[1], 0.0f);
    EXPECT_EQ(b.gravityDirection()[2], 1.0f);
    EXPECT_EQ(b.score, 0.6f);
    EXPECT_EQ(b.measuredScore, 0.2f);
    EXPECT_EQ(b.measuredPose.translation().y, 5.0f);
    // Bit-exact copies of every pose form.
    EXPECT_EQ(std::memcmp(b.acceptedPose.rotationMatrix().m, a.acceptedPose.rotationMatrix().m, 36), 0);
    EXPECT_EQ(b.counters[0], 7);
    ASSERT_NE(b.motionModel, nullptr);
    // Each target needs a model and a chain of its own; with shared pointers, a change or deletion
    // through one target would reach the other.
    EXPECT_NE(b.motionModel, a.motionModel);
    ASSERT_NE(b.descriptions, nullptr);
    EXPECT_NE(b.descriptions, a.descriptions);
    void* image = nullptr;
    ASSERT_TRUE(b.queryDescription("Image", &image));
    EXPECT_EQ(static_cast<ImageDescriptor*>(image)->aspect, 0.5f);
    // An assignment that cleared its target first would lose the very descriptions it is about to
    // clone.
    b = b;  // self-assignment changes nothing
    EXPECT_EQ(b.id, 3);
    ASSERT_NE(b.descriptions, nullptr);
    // Assigning a target without model and descriptions removes them.
    TrackedTarget plain(1, nullptr);
    b = plain;
    EXPECT_EQ(b.motionModel, nullptr);
    EXPECT_EQ(b.descriptions, nullptr);
}

TEST(TrackedTarget, GravityPlaneTransformAndNormal) {
    TrackedTarget t(0, nullptr);
    // 90 degrees about z.
    t.setPose(rotatedZ(float(M_PI / 2), {1, 2, 3}), 1.0f);
    const float g[3] = {1.0f, 0.0f, 0.0f};
    t.updateGravityDirection(g);
    const float* R = t.acceptedPose.rotationMatrix().m;
    // Elements 0, 3 and 6 are the dot products of the matrix columns with g = (1, 0, 0). Adding 1
    // to both sides gives a usable tolerance, since EXPECT_FLOAT_EQ allows almost no difference
    // near zero.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t.gravityDirection()[i] + 1.0f, R[3 * i] + 1.0f);
    const Matrix3x3 P = t.planeTransform();
    const float* M = t.measuredPose.rotationMatrix().m;
    // The first two columns are those of the rotation and the third has the translation added, so
    // a plane point (x, y, 1) goes straight to R * (x, y, 1) + t.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(P.m[i], M[i]);
    EXPECT_EQ(P.m[6], M[6] + 1.0f);
    EXPECT_EQ(P.m[7], M[7] + 2.0f);
    EXPECT_EQ(P.m[8], M[8] + 3.0f);
    const Vector3f n = t.normal();
    EXPECT_EQ(n.x, M[2]);
    EXPECT_EQ(n.y, M[5]);
    EXPECT_EQ(n.z, M[8]);
}

TEST(TrackedTarget, PredictPose) {
    TrackedTarget t(0, nullptr);
    t.setPose(translated(0.1f, -0.2f, 2.0f), 1.0f);
    // No rotation: the translation moves by (d dx, d dy) with d = 1 + t_z.
    const float shift[2] = {0.05f, 0.02f};
    const Pose p = t.predictPose(shift, Quaternion(0, 0, 0, 1));
    // d = 1 + 2 = 3, so x becomes 0.1 + 0.15 = 0.25 and y becomes -0.2 + 0.06 = -0.14.
    EXPECT_FLOAT_EQ(p.translation().x, 0.1f + 3.0f * 0.05f);
    EXPECT_FLOAT_EQ(p.translation().y, -0.2f + 3.0f * 0.02f);
    EXPECT_FLOAT_EQ(p.translation().z, 2.0f);
    // A rotation about z keeps the plane point (0, 0, 1) in place: a' = a, so
    // only the shift moves the translation; the rotation is q * r.
    const Quaternion r(0, 0, std::sin(0.1f), std::cos(0.1f));
    const Pose q = t.predictPose(shift, r);
    EXPECT_NEAR(q.translation().x, 0.25f, 1e-6f);
    // The quaternion r was built from sin(0.1), so it turns by 0.2; with an unrotated start, the
    // result is r itself.
    EXPECT_NEAR(q.quaternion().z, std::sin(0.1f), 1e-6f);
    // A rotation about x by a moves (0, 0, 1): a' = (0, -sin a, cos a).
    const float a = 0.2f;
    const Quaternion rx(std::sin(a / 2), 0, 0, std::cos(a / 2));
    const float none[2] = {0.0f, 0.0f};
    // The translation makes up for the turn, so the plane point (0, 0, 1) lands where it did
    // before: t' = t + (0, 0, 1) - a'. For 0.2 this gives y of about -0.0013 and z of about
    // 2.0199.
    const Pose s = t.predictPose(none, rx);
    EXPECT_NEAR(s.translation().x, 0.1f, 1e-6f);
    EXPECT_NEAR(s.translation().y, -0.2f + std::sin(a), 1e-6f);
    EXPECT_NEAR(s.translation().z, 2.0f + 1.0f - std::cos(a), 1e-6f);
}

TEST(TrackedTarget, Descriptions) {
    TrackedTarget t(0, nullptr);
    EXPECT_FALSE(t.addDescription(nullptr));
    EXPECT_FALSE(t.queryDescription("Image", nullptr));
    ImageDescriptor* image = new ImageDescriptor;
    image->setAspect(1.0f);
    TextLink* text = new TextLink("HELLO WORLD");
    ASSERT_TRUE(t.addDescription(image));
    ASSERT_TRUE(t.addDescription(text));
    EXPECT_FALSE(t.addDescription(text));  // already in the chain
    // Both links are image descriptions and could answer, but the first in the chain wins.
    EXPECT_EQ(t.figure(), static_cast<const Surface*>(&image->outline));
    // The text getter honours the buffer size.
    char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    // The answer counts the NUL: 11 characters need 12 bytes, although only 6 are written.
    EXPECT_EQ(t.getDescriptionParam("BarcodeText", buffer, 6), 12);
    EXPECT_STREQ(buffer, "HELLO");
    char full[32];
    EXPECT_EQ(t.getDescriptionParam("BarcodeText", full, int32_t(sizeof full)), 12);
    EXPECT_STREQ(full, "HELLO WORLD");
    EXPECT_EQ(t.getDescriptionParam("QRVersion", full, 32), 0);
    // Removing the head hands it back; the text link becomes the chain.
    t.removeDescription(image);
    EXPECT_EQ(t.descriptions, text);
    EXPECT_EQ(image->next, nullptr);
    const void* out = nullptr;
    EXPECT_TRUE(t.queryDescriptionConst("Image", &out));  // the text link is an image description too
    EXPECT_EQ(out, static_cast<const void*>(static_cast<const ImageDescriptor*>(text)));
    // A removed description is the caller's again. The text link stays with the target.
    delete image;
    t.removeDescription(nullptr);
    EXPECT_EQ(t.descriptions, text);
}

TEST(TrackedObjectList, AddReactivatesInactiveTargetsOfTheId) {
    TrackedObjectList list;
    EXPECT_EQ(list.add(7), 0u);
    list.targets[0]->status = 4;
    list.targets[0]->ownerIndex = 3;
    EXPECT_EQ(list.deactivate(0), list.targets[0]);
    EXPECT_EQ(list.targets[0]->active, 0);
    EXPECT_EQ(list.targets[0]->status, 0u);
    // The inactive slot is reused, so the index stays 0 and the list does not grow.
    EXPECT_EQ(list.add(7), 0u);
    EXPECT_EQ(list.targets[0]->active, 1);
    EXPECT_EQ(list.targets[0]->score, 1.0f);
    EXPECT_EQ(list.targets[0]->ownerIndex, 3);  // nothing else changes
    EXPECT_EQ(list.add(7), 1u);                 // an active one does not stop a second
    EXPECT_EQ(list.add(8), 2u);
    EXPECT_EQ(list.countActive(), 3u);
    // Three targets use the indices 0 to 2; past the end or below zero the answer is null and
    // nothing changes.
    EXPECT_EQ(list.deactivate(3), nullptr);
    EXPECT_EQ(list.deactivate(-1), nullptr);
    EXPECT_EQ(list.countActive(), 3u);
}

TEST(TrackedObjectList, DeactivationAndScores) {
    TrackedObjectList list;
    for (int i = 0; i < 4; ++i) list.add(i);
    const float scores[4] = {0.1f, 0.5f, 0.25f, 0.9f};
    // setPose fills the measured score too, which is what the maximum below reads.
    for (int i = 0; i < 4; ++i) list.targets[size_t(i)]->setPose(Pose(), scores[i]);
    EXPECT_FLOAT_EQ(list.maxMeasuredScore(), 0.9f);
    // 0.1 and 0.25 fall under the limit, so targets 0 and 2 go, and both of their scores are
    // zeroed.
    list.deactivateBelow(0.3f);
    EXPECT_EQ(list.countActive(), 2u);
    EXPECT_EQ(list.targets[0]->active, 0);
    EXPECT_EQ(list.targets[0]->score, 0.0f);
    EXPECT_EQ(list.targets[2]->measuredScore, 0.0f);
    list.resetMeasuredScores();
    EXPECT_EQ(list.targets[1]->measuredScore, 0.0f);
    EXPECT_EQ(list.targets[1]->score, 0.5f);
    EXPECT_EQ(list.maxMeasuredScore(), 0.0f);
    list.targets[1]->setMeasuredScore(-0.5f);
    list.targets[3]->setMeasuredScore(-0.1f);
    // The maximum starts from 0, so a list with only negative scores answers 0 and not -0.1.
    EXPECT_EQ(list.maxMeasuredScore(), 0.0f);  // negative scores never win
    list.targets[0]->status = 9;
    list.deactivateAllExcept(1);
    EXPECT_EQ(list.countActive(), 1u);
    EXPECT_EQ(list.targets[1]->active, 1);
    EXPECT_EQ(list.targets[0]->status, 0u);  // also the already inactive ones
}

TEST(TrackedObjectList, GravityAndOrientation) {
    TrackedObjectList list;
    EXPECT_EQ(list.gravity()[2], 1.0f);
    EXPECT_EQ(list.orientation()->w, 1.0f);
    EXPECT_FALSE(list.isGravityValid());
    const float a[3] = {0.0f, 0.0f, 1.0f}, b[3] = {0.0f, 1.0f, 0.0f}, c[3] = {1.0f, 0.0f, 0.0f};
    list.setGravity(b, false);
    EXPECT_EQ(list.gravity()[1], 1.0f);  // stored also when not valid
    // A turn is measured between two valid directions in a row. The one before was not valid, so
    // there is nothing to turn from, and the state does not count as valid yet.
    list.setGravity(a, true);            // valid after invalid: orientation unchanged
    EXPECT_EQ(list.orientation()->w, 1.0f);
    EXPECT_FALSE(list.isGravityValid());
    list.setGravity(c, true);  // (0, 0, 1) -> (1, 0, 0): 90 degrees about y
    EXPECT_TRUE(list.isGravityValid());
    const Quaternion& q = *list.orientation();
    // Half of 90 degrees: sin and cos of 45 degrees are both sqrt(0.5), about 0.7071, with y as
    // the axis.
    EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    list.setGravity(a, false);
    EXPECT_FALSE(list.isGravityValid());
}

TEST(TrackedObjectList, UpdateAllUpdatesActiveTargets) {
    TrackedObjectList list;
    list.add(0);
    list.add(1);
    list.targets[0]->setPose(rotatedZ(float(M_PI / 2), {0, 0, 1}), 1.0f);
    list.targets[1]->setPose(Pose(), 1.0f);
    // With no fresh measurement, an update must show as a decay from 1.0 to 0.9.
    list.targets[0]->setMeasuredScore(0.0f);
    list.deactivate(1);
    // Written after deactivate, so that the final check can only fail through updateAll touching
    // the target.
    list.targets[1]->score = 0.8f;
    const float g[3] = {1.0f, 0.0f, 0.0f};
    list.setGravity(g, true);
    list.updateAll(5);
    EXPECT_FLOAT_EQ(list.targets[0]->score, 0.9f);
    EXPECT_NEAR(list.targets[0]->gravityDirection()[0], 0.0f, 1e-6f);
    // The quarter turn moves the x direction onto the y axis; fabs leaves the sign open.
    EXPECT_NEAR(std::fabs(list.targets[0]->gravityDirection()[1]), 1.0f, 1e-6f);
    EXPECT_EQ(list.targets[1]->score, 0.8f);  // inactive: untouched
    EXPECT_EQ(list.targets[1]->gravityDirection()[2], 1.0f);
}

TEST(TrackedObjectList, NewTargetsCloneTheListsModel) {
    // Declared before the list, so it outlives the models that write to it.
    std::vector<FakeMotionModel::Call> log;
    TrackedObjectList list;
    list.setMotionModel(new FakeMotionModel(&log));
    list.add(1);
    ASSERT_NE(list.targets[0]->motionModel, nullptr);
    // A separate clone per target keeps one object's motion out of another's prediction.
    EXPECT_NE(list.targets[0]->motionModel, list.motionModel);
}

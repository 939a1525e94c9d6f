/*
 * Exercises Frame, which joins an image, a camera, keypoints and a table of object entries.
 * Setting an image or a size determines the camera and the border polygon; the table, closed by an
 * entry with index -1, is filled by hand, from tracked targets or with the frame itself, and
 * keypoints are then matched to the figures of its entries. Most tests use a 200 x 100 frame,
 * where pixel (x, y) maps to ((x - 100) / 200, (y - 50) / 200) on the plane z = 1, so expected
 * results can be worked out by hand. Entries hold plain pointers to their figures, so the surfaces
 * must outlive the queries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Frame.h"
#include "ObjectDescriptor.h"
#include "TrackedTarget.h"
#include "record_fakes.h"

using recordtest::FixedDetector;

namespace {

// A frame on the heap, held by the test.
FramePtr newFrame(int w = 200, int h = 100) {
    // A width of 0 or less skips setImageSize and leaves the camera empty.
    FramePtr f = FramePtr::share(new Frame);
    if (w > 0) f->setImageSize(w, h);
    return f;
}

// A rectangle of the plane z = 1 in normalised camera coordinates.
PolygonSurface rectangle(float x0, float y0, float x1, float y1) {
    // The corners go round the outline in order; swapping two of them would make the polygon cross
    // itself. In a 200 x 100 frame x from -0.5 to 0 covers pixels 0 to 100.
    PolygonSurface p;
    p.addVertex(x0, y0, 1);
    p.addVertex(x1, y0, 1);
    p.addVertex(x1, y1, 1);
    p.addVertex(x0, y1, 1);
    return p;
}

// The target id is 100 + index, so a test can tell that a whole entry moved and not just its
// index. Without a figure the entry has no outline to test points against.
FrameObjectEntry entryOf(int32_t index, float score, const Surface* figure = nullptr) {
    FrameObjectEntry e;
    e.index = index;
    e.targetId = 100 + index;
    e.score = score;
    e.figure = figure;
    return e;
}

// Writes the closing -1 after the last entry, since objectCount and the searches depend on it;
// older entries behind it no longer count. A full table of ten entries therefore needs an eleventh
// slot.
void fillTable(Frame& f, const std::vector<FrameObjectEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) f.objects[i] = entries[i];
    f.objects[entries.size()].index = -1;
}

// Keeps the table order, because the tests below check which entry fills a gap and not only which
// ones remain.
std::vector<int32_t> indexes(const Frame& f) {
    std::vector<int32_t> out;
    for (int i = 0; i < f.objectCount(); ++i) out.push_back(f.objects[i].index);
    return out;
}

}  // namespace

TEST(Frame, NewFrame) {
    FramePtr f = FramePtr::share(new Frame);
    EXPECT_EQ(f->refCount, 1u);
    EXPECT_FALSE(f->hasObjects());
    EXPECT_EQ(f->objectCount(), 0);
    // The terminator itself carries index -1, so a search for -1 must stop there instead of
    // returning it as an entry.
    EXPECT_EQ(f->findObject(-1), nullptr);
    EXPECT_EQ(f->matchedObject, -1);
    EXPECT_EQ(f->referenceObject, -1);
    EXPECT_EQ(f->gridCellSize(), 0);
    EXPECT_EQ(f->storedKeypointCount, 0u);
    EXPECT_EQ(f->motionAvailable, 0);
    EXPECT_STREQ(f->name(), "");
    EXPECT_FALSE(f->image);
    EXPECT_EQ(f->camera.width(), 0.0f);
    EXPECT_EQ(f->camera.focalFactor(), 1.0f);
    EXPECT_EQ(Frame::findObject(nullptr, 0), nullptr);
    f->setName("stored view");
    EXPECT_STREQ(f->name(), "stored view");
    // A null name clears the stored one; name() still returns an empty string and not null.
    f->setName(nullptr);
    EXPECT_STREQ(f->name(), "");
    f->setId(-4);
    EXPECT_EQ(f->id(), -4);
}

TEST(Frame, CountedReferences) {
    Frame* raw = new Frame;
    FramePtr a = FramePtr::share(raw);
    {
        FramePtr b = a;
        EXPECT_EQ(raw->refCount, 2u);
        // A move hands over the count that b held, so the total stays at 2.
        FramePtr c = std::move(b);
        EXPECT_EQ(raw->refCount, 2u);
        // Assigning a pointer to itself must leave the count unchanged.
        c = c;
        EXPECT_EQ(raw->refCount, 2u);
    }
    EXPECT_EQ(raw->refCount, 1u);
    // release gives up the pointer without lowering the count, and adopt takes it over without
    // raising it, so the count is still 1 and back frees the frame at the end.
    Frame* handed = a.release();
    EXPECT_EQ(handed, raw);
    FramePtr back = FramePtr::adopt(handed);
    EXPECT_EQ(raw->refCount, 1u);
}

TEST(Frame, ImageSetsTheCameraAndTheBorder) {
    FramePtr f = FramePtr::share(new Frame);
    ImagePtr image = createImage(nullptr, 64, 32, media::FORMAT_GRAY8);
    ASSERT_TRUE(image);
    f->setImage(image);
    EXPECT_EQ(f->image.get(), image.get());
    // One reference belongs to the test and one to the frame.
    EXPECT_EQ(image->refCount, 2u);
    EXPECT_EQ(f->camera.width(), 64.0f);
    EXPECT_EQ(f->camera.height(), 32.0f);
    // The border holds the rays of (0, 0), (w, 0), (w, h), (0, h): f = 64, centre (32, 16).
    const std::vector<Vector3f> v(f->border.vertices().begin(), f->border.vertices().end());
    ASSERT_EQ(v.size(), 4u);
    // Each ray is (pixel - centre) / focal length: (0 - 32) / 64 = -0.5 and (0 - 16) / 64 = -0.25.
    const float expected[4][2] = {{-0.5f, -0.25f}, {0.5f, -0.25f}, {0.5f, 0.25f}, {-0.5f, 0.25f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[size_t(i)].x, expected[i][0]);
        EXPECT_FLOAT_EQ(v[size_t(i)].y, expected[i][1]);
        EXPECT_FLOAT_EQ(v[size_t(i)].z, 1.0f);
    }
    // Detaching keeps the camera and the border.
    f->setImage(nullptr);
    EXPECT_FALSE(f->image);
    EXPECT_EQ(image->refCount, 1u);
    EXPECT_EQ(f->camera.width(), 64.0f);
    EXPECT_EQ(f->border.size(), 4u);
    // A new size replaces both camera and border: with focal length 100 and centre 50 the top edge
    // lies at (0 - 50) / 100 = -0.5.
    f->setImageSize(100, 100);
    EXPECT_EQ(f->camera.height(), 100.0f);
    EXPECT_FLOAT_EQ(f->border.vertices().front().y, -0.5f);
}

TEST(Frame, IsInside) {
    FramePtr f = newFrame(100, 50);
    EXPECT_TRUE(f->isInside(Point16(0, 0), 0));
    EXPECT_TRUE(f->isInside(Point16(99, 49), 0));
    EXPECT_FALSE(f->isInside(Point16(100, 10), 0));
    EXPECT_FALSE(f->isInside(Point16(10, 50), 0));
    EXPECT_FALSE(f->isInside(Point16(-1, 10), 0));
    // The second argument is a margin kept free on every side. With 24 in a 100 x 50 frame, x may
    // run from 24 to 75 and y from 24 to 25: the lower limit is inclusive, while 100 - 24 = 76 is
    // already outside.
    EXPECT_TRUE(f->isInside(Point16(24, 24), 24));
    EXPECT_FALSE(f->isInside(Point16(23, 24), 24));
    EXPECT_FALSE(f->isInside(Point16(76, 24), 24));
    EXPECT_TRUE(f->isInside(Point16(75, 25), 24));
}

TEST(Frame, SuggestedCellSize) {
    FramePtr f = newFrame(640, 480);
    EXPECT_EQ(f->suggestedCellSize(1), 640);  // no keypoints
    f->keypoints.assign(300, Keypoint());
    EXPECT_EQ(f->suggestedCellSize(1), 32);  // the root, 16, is raised to 32
    EXPECT_EQ(f->suggestedCellSize(5), 35);  // sqrt(307200 * 5 / 4 / 300) = 35.7
    f->keypoints.assign(1, Keypoint());
    EXPECT_EQ(f->suggestedCellSize(5), 619);  // sqrt(384000) = 619.7
    // The root, sqrt(307200 * 100 / 4) = 2771, is cut to 640, so a cell does not outgrow the
    // image.
    EXPECT_EQ(f->suggestedCellSize(100), 640);
    // A large camera: w * h * k does not fit 32 bits (4.5e9).
    FramePtr big = newFrame(30000, 30000);
    big->keypoints.assign(1, Keypoint());
    // The root of 4.5e9 / 4 is about 33541 and is cut to 30000; a product wrapped to 32 bits would
    // give a much smaller root.
    EXPECT_EQ(big->suggestedCellSize(5), 30000);
    big->keypoints.assign(100000, Keypoint());
    EXPECT_EQ(big->suggestedCellSize(5), 106);  // sqrt(4.5e9 / 4 / 1e5) = 106.07
}

TEST(Frame, OwnEntry) {
    FramePtr f = newFrame(200, 100);
    // The frame becomes its own object, with index 5 and target id 7. Its plane is the normalised
    // image plane, so the matrices are the camera's intrinsics and their inverse, and the border
    // serves as the figure.
    f->setFrameObject(5, 7);
    EXPECT_EQ(f->objectCount(), 1);
    const FrameObjectEntry* e = f->findObject(5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, f->objectEntriesConst());
    EXPECT_EQ(e->targetId, 7);
    // 36 bytes are the nine floats of the matrix; memcmp demands identical bits, so the matrices
    // must be copied and not recomputed.
    EXPECT_EQ(std::memcmp(e->planeToImage.m, f->camera.intrinsics().m, 36), 0);
    EXPECT_EQ(std::memcmp(e->imageToPlane.m, f->camera.inverseIntrinsics().m, 36), 0);
    EXPECT_EQ(e->normal[0], 0.0f);
    EXPECT_EQ(e->normal[1], 0.0f);
    EXPECT_EQ(e->normal[2], 1.0f);
    EXPECT_EQ(e->score, 1.0f);
    EXPECT_EQ(e->figure, static_cast<const Surface*>(&f->border));
    EXPECT_EQ(e->pose.translation().z, 0.0f);
    EXPECT_EQ(e->pose.quaternion().w, 1.0f);
    // The search goes by index, not by target id, so 7 is not found.
    EXPECT_EQ(f->findObject(7), nullptr);
    f->clearObjects();
    EXPECT_FALSE(f->hasObjects());
}

TEST(Frame, TableEdits) {
    FramePtr f = newFrame();
    fillTable(*f, {entryOf(3, 0.5f), entryOf(8, 0.6f), entryOf(1, 0.7f)});
    EXPECT_EQ(f->objectCount(), 3);
    EXPECT_FALSE(f->removeObject(4));
    // Removal fills the gap with the last entry and shortens the table by one, so the order is not
    // kept. Code that removes while walking the table has to look at the same slot again.
    EXPECT_TRUE(f->removeObject(3));  // the former third entry comes first
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{1, 8}));
    EXPECT_EQ(f->objects[0].targetId, 101);
    EXPECT_TRUE(f->removeObject(8));  // the last: nothing moves
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{1}));
    EXPECT_TRUE(f->removeObject(1));
    EXPECT_FALSE(f->hasObjects());

    fillTable(*f, {entryOf(3, 0.5f), entryOf(8, 0.6f), entryOf(1, 0.7f), entryOf(4, 0.1f)});
    FramePtr other = newFrame();
    fillTable(*other, {entryOf(1, 0.0f), entryOf(4, 0.0f), entryOf(9, 0.0f)});
    EXPECT_FALSE(f->containsObjectsOf(*other));
    // The resulting order shows a forward walk: 3 goes and 4 takes its place, giving {4, 8, 1};
    // slot 0 now holds 4, which stays; then 8 goes and 1 moves up, giving {4, 1}.
    f->removeObjectsNotIn(*other);
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{4, 1}));
    FramePtr empty = newFrame();
    // Every object of the argument must be in this frame, in any order. An empty argument is
    // contained everywhere, and an empty frame contains no other table.
    EXPECT_TRUE(f->containsObjectsOf(*empty));
    EXPECT_FALSE(empty->containsObjectsOf(*f));
    EXPECT_TRUE(other->containsObjectsOf(*f));

    FramePtr copy = newFrame();
    copy->setFrameObject(0, 0);
    // The copy replaces the table instead of adding to it: the former entry 0 is gone, and copying
    // an empty table clears it.
    copy->copyObjects(*other);
    EXPECT_EQ(indexes(*copy), (std::vector<int32_t>{1, 4, 9}));
    copy->copyObjects(*empty);
    EXPECT_FALSE(copy->hasObjects());

    // keepOnlyObject: -1 stands for matchedObject.
    f->matchedObject = 1;
    EXPECT_TRUE(f->keepOnlyObject(-1));
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{1}));
    // Object 4 was dropped by the call before, so there is nothing left to keep and the result is
    // false.
    EXPECT_FALSE(f->keepOnlyObject(4));
    f->matchedObject = 6;
    EXPECT_FALSE(f->keepOnlyObject(-1));
    EXPECT_TRUE(other->keepOnlyObject(9));
    EXPECT_EQ(indexes(*other), (std::vector<int32_t>{9}));
    // Entry 9 moved from the third slot to the first, and its target id 109 came along.
    EXPECT_EQ(other->objects[0].targetId, 109);
}

TEST(Frame, SetObjectsFromElevenTargets) {
    // Runs the full-table rule on both sides of a tie. Ten entries fit, so the eleventh target
    // competes with the weakest of the first ten, and the loser is also deactivated in the list.
    for (const bool strongLast : {false, true}) {
        FramePtr f = newFrame(200, 100);
        TrackedObjectList list;
        for (int i = 0; i < 11; ++i) {
            list.add(40 + i);
            list.targets[size_t(i)]->setPose(Pose(Quaternion(0, 0, 0, 1), {0.1f * i, 0, 2}), 0.5f + 0.04f * i);
        }
        // Target 4 is the weakest of the first ten.
        list.targets[4]->setMeasuredScore(0.45f);
        list.targets[10]->setMeasuredScore(strongLast ? 0.45f : 0.44f);  // equal is not weaker
        list.add(99);
        list.targets[11]->setMeasuredScore(0.1f);  // below the threshold
        list.add(98);
        // Target 12 is already inactive and must not take part at all.
        list.deactivate(12);
        f->setObjectsFromTargets(list, 0.3f);
        EXPECT_EQ(f->objectCount(), 10);
        if (strongLast) {
            // With equal scores the newcomer wins: it takes over slot 4 of the table, and its
            // predecessor goes inactive. With 0.44 the newcomer is the one to go.
            EXPECT_EQ(list.targets[4]->active, 0);
            EXPECT_EQ(list.targets[10]->active, 1);
            EXPECT_EQ(f->objects[4].index, 10);
            EXPECT_EQ(f->objects[4].targetId, 50);
        } else {
            EXPECT_EQ(list.targets[4]->active, 1);
            EXPECT_EQ(list.targets[10]->active, 0);
            EXPECT_EQ(f->objects[4].index, 4);
        }
        EXPECT_EQ(list.targets[11]->active, 1);  // skipped, not deactivated
        EXPECT_EQ(f->findObject(11), nullptr);
        // The entry of target 3: pose, score, matrices P K and inverse.
        const FrameObjectEntry* e = f->findObject(3);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->targetId, 43);
        // Target 3 was given 0.5 + 0.04 * 3 = 0.62.
        EXPECT_FLOAT_EQ(e->score, 0.62f);
        EXPECT_FLOAT_EQ(e->pose.translation().x, 0.3f);
        // Recomputes the product of plane transform and intrinsics element by element, so that the
        // order of the factors is checked as well.
        const Matrix3x3 P = list.targets[3]->planeTransform();
        const Matrix3x3& K = f->camera.intrinsics();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                float s = 0;
                for (int k = 0; k < 3; ++k) s += P.at(r, k) * K.at(k, c);
                EXPECT_FLOAT_EQ(e->planeToImage.at(r, c), s);
            }
        // The inverse is checked through the product, within 1e-4 because both matrices hold
        // rounded floats.
        const Matrix3x3 I = e->planeToImage * e->imageToPlane;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(I.at(r, c), r == c ? 1.0f : 0.0f, 1e-4f);
        EXPECT_EQ(e->normal[2], 1.0f);
        EXPECT_EQ(e->figure, nullptr);
    }
    FramePtr f = newFrame();
    f->setFrameObject(1, 1);
    TrackedObjectList none;
    // An empty list still clears the table, so no object of an earlier call remains.
    f->setObjectsFromTargets(none, 0.3f);
    EXPECT_FALSE(f->hasObjects());
}

TEST(Frame, UpdateObject) {
    FramePtr f = newFrame(200, 100);
    // The description added to strong below gives that target a figure; the entry must point to
    // the same surface.
    TrackedTarget weak(1, nullptr), strong(2, nullptr);
    weak.setPose(Pose(), 0.2f);
    strong.setPose(Pose(), 0.9f);
    ImageDescriptor* d = new ImageDescriptor;
    d->setAspect(0.5f);
    strong.addDescription(d);
    EXPECT_TRUE(f->updateObject(6, weak));
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{6}));
    EXPECT_TRUE(f->updateObject(6, strong));  // the same index: the same entry
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{6}));
    EXPECT_EQ(f->objects[0].targetId, 2);
    EXPECT_EQ(f->objects[0].figure, strong.figure());
    // An unknown index appends an entry as long as there is room, whatever the score.
    EXPECT_TRUE(f->updateObject(7, weak));
    EXPECT_EQ(indexes(*f), (std::vector<int32_t>{6, 7}));
    // A full table: the weakest entry goes to a target at least as strong.
    std::vector<FrameObjectEntry> full;
    // The scores rise from 0.3 to 0.75, so entry 0 is the weakest. The target with 0.2 is refused
    // and changes nothing; the one with 0.3 ties and takes the slot.
    for (int i = 0; i < 10; ++i) full.push_back(entryOf(i, 0.3f + 0.05f * i));
    fillTable(*f, full);
    EXPECT_FALSE(f->updateObject(20, weak));
    EXPECT_EQ(f->objects[0].index, 0);
    EXPECT_EQ(f->objectCount(), 10);
    TrackedTarget equal(3, nullptr);
    equal.setPose(Pose(), 0.3f);
    EXPECT_TRUE(f->updateObject(20, equal));
    EXPECT_EQ(f->objects[0].index, 20);
    EXPECT_EQ(f->objectCount(), 10);
}

// Keypoints against two figures: the left half and a square in the right part.
TEST(Frame, KeypointsAndObjects) {
    FramePtr f = newFrame(200, 100);  // f = 200, centre (100, 50)
    const PolygonSurface left = rectangle(-0.5f, -0.25f, 0.0f, 0.25f);
    const PolygonSurface square = rectangle(0.2f, -0.1f, 0.4f, 0.1f);
    fillTable(*f, {entryOf(4, 0.5f, &left), entryOf(9, 0.5f), entryOf(2, 0.5f, &square)});
    // On the plane these columns are -0.45, -0.4, -0.35, 0.25, 0.325, 0.475 and 0.1. The first
    // three lie in the left half, the next two in the square, and 195 and 120 fall to its right
    // and left.
    const int xs[] = {10, 20, 30, 150, 165, 195, 120};
    for (int x : xs) f->keypoints.push_back(Keypoint::fromPoint(Point16(x, 50), 0));
    EXPECT_EQ(f->objectAt(f->keypoints[0]), 4);
    EXPECT_EQ(f->objectAt(f->keypoints[3]), 2);
    EXPECT_EQ(f->objectAt(f->keypoints[5]), -1);
    EXPECT_TRUE(f->entryContains(f->objects[0], 10, 50));
    EXPECT_FALSE(f->entryContains(f->objects[1], 10, 50));  // no figure

    f->assignKeypointsToObjects();
    EXPECT_EQ(f->matchedObject, 4);  // three on 4, two on 2
    const int32_t labels[] = {4, 4, 4, 2, 2, -1, -1};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(f->keypoints[i].object, labels[i]) << i;

    // Ties go to the smaller index.
    FramePtr tie = newFrame(200, 100);
    // Object 4 stands first in the table, yet 2 wins with one keypoint each, so the index decides
    // and not the position.
    fillTable(*tie, {entryOf(4, 0.5f, &left), entryOf(2, 0.5f, &square)});
    tie->keypoints.push_back(Keypoint::fromPoint(Point16(10, 50), 0));
    tie->keypoints.push_back(Keypoint::fromPoint(Point16(150, 50), 0));
    tie->assignKeypointsToObjects();
    EXPECT_EQ(tie->matchedObject, 2);
    tie->keypoints.clear();
    // Without keypoints no object wins, and the result of the previous call is reset to -1.
    tie->assignKeypointsToObjects();
    EXPECT_EQ(tie->matchedObject, -1);

    // Selecting: the keypoints of object 2 only.
    EXPECT_FALSE(f->selectObjectKeypoints(2, 3));
    EXPECT_EQ(f->keypoints.size(), 7u);
    EXPECT_TRUE(f->selectObjectKeypoints(2, 2));
    ASSERT_EQ(f->keypoints.size(), 2u);
    EXPECT_EQ(f->keypoints[0].x, 150);
    EXPECT_EQ(f->keypoints[1].object, 2);

    // Off every object (-1): relabelled even when too few remain.
    FramePtr g = newFrame(200, 100);
    fillTable(*g, {entryOf(4, 0.5f, &left)});
    for (int x : xs) g->keypoints.push_back(Keypoint::fromPoint(Point16(x, 50), 0));
    // The label 77 belongs to no object, so it shows which keypoints the call has written. The
    // four outside the left half become -1 although the minimum of 5 fails.
    for (Keypoint& k : g->keypoints) k.object = 77;
    EXPECT_FALSE(g->selectObjectKeypoints(-1, 5));
    EXPECT_EQ(g->keypoints.size(), 7u);
    EXPECT_EQ(g->keypoints[4].object, -1);
    EXPECT_EQ(g->keypoints[0].object, 77);  // on object 4: left alone
    EXPECT_TRUE(g->selectObjectKeypoints(-1, 4));
    EXPECT_EQ(g->keypoints.size(), 4u);
}

TEST(Frame, SelectingKeypointsDropsTheStaleIndex) {
    FramePtr f = newFrame(200, 100);
    const PolygonSurface left = rectangle(-0.5f, -0.25f, 0.0f, 0.25f);
    fillTable(*f, {entryOf(4, 0.5f, &left)});
    for (int x = 0; x < 200; x += 10) f->keypoints.push_back(Keypoint::fromPoint(Point16(x, 50), 0));
    f->buildKeypointIndex(16);
    ASSERT_EQ(f->gridCellSize(), 16);
    EXPECT_TRUE(f->selectObjectKeypoints(4, 1));
    // The index refers to positions in the old keypoint list, so selection must drop it; cell size
    // 0 marks that none is built.
    EXPECT_EQ(f->gridCellSize(), 0);
    f->buildKeypointIndex(16);
    int32_t index, d;
    // The full list had a keypoint exactly at x = 150. The remaining ones end at about x = 100, 50
    // pixels away and out of reach with 16-pixel cells, so nothing may be found.
    f->index->nearest(Point16(150, 50), index, d);
    EXPECT_EQ(index, -1);
}

// A minimum beyond every keypoint is refused without reserving room for it.
TEST(Frame, SelectingWithAnUnreachableMinimumKeepsTheKeypoints) {
    FramePtr f = newFrame(200, 100);
    for (int x = 0; x < 200; x += 50) f->keypoints.push_back(Keypoint::fromPoint(Point16(x, 50), 0));
    // The table is empty, so all four keypoints count as off every object. The largest 32-bit
    // minimum has to be refused by comparison alone; a minimum of exactly 4 is met.
    EXPECT_FALSE(f->selectObjectKeypoints(-1, 0xFFFFFFFFu));
    EXPECT_EQ(f->keypoints.size(), 4u);
    EXPECT_TRUE(f->selectObjectKeypoints(-1, 4));
    EXPECT_EQ(f->keypoints.size(), 4u);
}

TEST(Frame, ObjectVisibility) {
    FramePtr f = newFrame(200, 100);
    const PolygonSurface left = rectangle(-0.5f, -0.25f, 0.0f, 0.25f);
    const PolygonSurface outside = rectangle(2.0f, 2.0f, 3.0f, 3.0f);
    fillTable(*f, {entryOf(4, 0.5f, &left), entryOf(9, 0.5f), entryOf(5, 0.5f, &outside)});
    // The value is the share of the frame that the figure covers, not the share of the figure in
    // view: left lies fully inside, but its area of 0.25 is half of the border's 0.5.
    EXPECT_NEAR(f->objectVisibility(4), 0.5f, 1e-5f);
    // An entry without a figure counts as fully visible, while an index missing from the table, as
    // 6 below, gives 0.
    EXPECT_EQ(f->objectVisibility(9), 1.0f);
    EXPECT_NEAR(f->objectVisibility(5), 0.0f, 1e-6f);
    EXPECT_EQ(f->objectVisibility(6), 0.0f);
    // A frame without image size has a border without area: 0, not a NaN.
    FramePtr bare = FramePtr::share(new Frame);
    fillTable(*bare, {entryOf(4, 0.5f, &left)});
    const float v = bare->objectVisibility(4);
    EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(v, 0.0f);
}

TEST(Frame, CreateFrameRunsTheDetector) {
    ImagePtr image = createImage(nullptr, 40, 30, media::FORMAT_GRAY8);
    FixedDetector ok(2);
    FramePtr a = createFrame(&ok, image, 1234, 5);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(a->id(), 1234);
    EXPECT_EQ(a->image.get(), image.get());
    EXPECT_EQ(a->camera.width(), 40.0f);
    EXPECT_TRUE(ok.sawImage);
    EXPECT_EQ(ok.lastBudget, 5);
    EXPECT_EQ(a->keypoints.size(), 3u);
    FixedDetector failing(-3);
    FramePtr b = createFrame(&failing, nullptr, 77, 1);
    ASSERT_TRUE(b);
    // A negative detector result replaces the requested id 77, so the failure is read from id()
    // while the frame itself is still returned. The detector also runs when there is no image.
    EXPECT_EQ(b->id(), -3);
    EXPECT_FALSE(failing.sawImage);
    // Without a detector the frame keeps the requested id and has no keypoints.
    FramePtr c = createFrame(nullptr, image, 9, 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id(), 9);
    EXPECT_TRUE(c->keypoints.empty());
}

// Entries are copied by assignment: every form of a pose stays bit-exact
// (a copy-constructed pose would re-derive its matrix from the quaternion).
TEST(Frame, CopiedPosesKeepTheirMatrix) {
    Matrix4x4 m;
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    // A rotation about z with a slightly non-orthogonal matrix, as an estimate gives it.
    m.m[0] = c;
    m.m[1] = s * 1.0001f;
    m.m[4] = -s;
    m.m[5] = c;
    m.m[12] = 0.25f;
    m.m[14] = 3.0f;
    const Pose pose(m);
    const Pose copied(pose);  // what a copy construction would keep
    // Guards the test itself: if a copy-constructed pose kept the same bits, the comparisons below
    // could not tell assignment from construction.
    ASSERT_NE(std::memcmp(copied.rotationMatrix().m, pose.rotationMatrix().m, 36), 0);
    FramePtr a = newFrame();
    FrameObjectEntry e = entryOf(2, 0.5f);
    e.pose = pose;
    a->objects[0] = e;
    a->objects[1].index = -1;
    FramePtr b = newFrame();
    b->copyObjects(*a);
    EXPECT_EQ(std::memcmp(b->objects[0].pose.rotationMatrix().m, pose.rotationMatrix().m, 36), 0);

    TrackedObjectList list;
    list.add(1);
    list.targets[0]->setPose(pose, 0.8f);
    FramePtr c2 = newFrame();
    // Checks the second route into a table, from the measured pose of a target to its entry.
    c2->setObjectsFromTargets(list, 0.3f);
    ASSERT_EQ(c2->objectCount(), 1);
    EXPECT_EQ(std::memcmp(c2->objects[0].pose.rotationMatrix().m, pose.rotationMatrix().m, 36), 0);
}

TEST(Frame, DestructionReleasesTheImagesArena) {
    ImagePtr image = createImage(nullptr, 8, 8, media::FORMAT_GRAY8);
    arenaCreate(image.get(), 64);
    ASSERT_NE(arenaAllocate(image.get(), 8), nullptr);
    {
        FramePtr f = newFrame();
        f->setImage(image);
        arenaCreate(f.get(), 64);
        ASSERT_NE(arenaAllocate(f.get(), 8), nullptr);
    }
    // The image is still alive through the test's reference, but its arena went with the frame.
    // Whoever shares an image cannot count on arena memory beyond the life of a frame that holds
    // it.
    EXPECT_EQ(arenaAllocate(image.get(), 8), nullptr);
    EXPECT_EQ(image->refCount, 1u);
}

// A frame without image size (an empty camera) answers every query without harm.
TEST(Frame, FrameWithoutImageSizeAnswersSafely) {
    FramePtr f = FramePtr::share(new Frame());
    // Attaches a real image of 0 x 0 pixels, which goes through setImage and leaves nothing to
    // divide by.
    f->setImage(createImage(nullptr, 0, 0, media::FORMAT_GRAY8));
    for (int i = 0; i < 5; ++i) f->keypoints.push_back(Keypoint::fromPoint(Point16(int16_t(i * 3), 1), 0));
    EXPECT_FALSE(f->isInside(Point16(0, 0), 0));
    EXPECT_EQ(f->suggestedCellSize(1), 0);
    f->buildKeypointIndex(16);
    int32_t index, d;
    f->index->nearest(Point16(3, 1), index, d);
    // The keypoints stand at x = 0, 3, 6, 9 and 12, so the search must hit the second one exactly.
    // The check for a negative index avoids reading the list out of range when nothing is found.
    EXPECT_EQ(index >= 0 ? f->keypoints[size_t(index)].x : -1, 3);
    EXPECT_EQ(f->index->countWithin(Point16(100, 100)), 0u);
    // All five keypoints fit into one 16-pixel cell, so the count at (3, 1) covers them all.
    EXPECT_EQ(f->index->countWithin(Point16(3, 1)), 5u);

    f->setFrameObject(2, 9);
    EXPECT_EQ(f->objectCount(), 1);
    EXPECT_EQ(f->objectVisibility(2), 0.0f);  // the border has no area
    f->assignKeypointsToObjects();
    // A border without area decides nothing about points on it, so either label is accepted; any
    // other value would be a stray write.
    for (const Keypoint& k : f->keypoints) EXPECT_TRUE(k.object == -1 || k.object == 2);
    EXPECT_TRUE(f->matchedObject == -1 || f->matchedObject == 2);
    f->selectObjectKeypoints(-1, 0);
    TrackedObjectList list;
    list.add(4);
    list.targets[0]->setMeasurement(Pose(), 0.9f);
    // The target's entry replaces the frame's own one, so the count stays at 1.
    f->setObjectsFromTargets(list, 0.3f);
    EXPECT_EQ(f->objectCount(), 1);
    EXPECT_EQ(f->objectAt(Keypoint::fromPoint(Point16(0, 0), 0)), -1);  // no figure
}

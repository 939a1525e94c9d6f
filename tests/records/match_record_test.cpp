#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <map>
#include <vector>

#include "FeatureDetector.h"
#include "MatchRecord.h"
#include "record_fakes.h"

using recordtest::FixedDetector;

namespace {

// A model frame with two objects whose plane maps are known scalings.
FramePtr modelFrame() {
    FramePtr f = FramePtr::share(new Frame);
    f->setImageSize(128, 128);
    FrameObjectEntry e;
    e.index = 3;
    e.imageToPlane = Matrix3x3(0.5f, 0, 0, 0, 0.25f, 0, 1, 2, 1);  // (x/2 + 1, y/4 + 2)
    f->objects[0] = e;
    FrameObjectEntry own;
    own.index = 0;
    own.imageToPlane = Matrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 2);  // (x/2, y/2)
    f->objects[1] = own;
    f->objects[2].index = -1;
    f->matchedObject = 0;
    Keypoint on = Keypoint::fromPoint(Point16(10, 20), 1);
    on.object = 3;
    Keypoint off = Keypoint::fromPoint(Point16(40, 60), 2);
    Keypoint stale = Keypoint::fromPoint(Point16(8, 8), 3);
    stale.object = 5;  // no entry of that index
    f->keypoints = {on, off, stale};
    return f;
}

MatchRecord active(int32_t number, int32_t object, int32_t cost, int32_t query) {
    MatchRecord r;
    r.number = number;
    r.object = object;
    r.cost = cost;
    r.queryIndex = query;
    return r;
}

void load(MatchRecordBuffer& buffer, const std::vector<MatchRecord>& records) {
    ASSERT_TRUE(buffer.resizeMatches(int32_t(records.size())));
    for (size_t i = 0; i < records.size(); ++i) buffer.record(uint32_t(i)) = records[i];
}

}  // namespace

TEST(MatchRecord, LayoutAndDefaults) {
    EXPECT_EQ(sizeof(MatchRecord), 80u);
    EXPECT_EQ(offsetof(MatchRecord, frame), 0u);
    EXPECT_EQ(offsetof(MatchRecord, number), 8u);
    EXPECT_EQ(offsetof(MatchRecord, queryIndex), 12u);
    EXPECT_EQ(offsetof(MatchRecord, cost), 16u);
    EXPECT_EQ(offsetof(MatchRecord, point), 20u);
    EXPECT_EQ(offsetof(MatchRecord, trackerWord), 32u);
    EXPECT_EQ(offsetof(MatchRecord, object), 40u);
    EXPECT_EQ(offsetof(MatchRecord, objectFixed), 44u);
    const MatchRecord r;
    EXPECT_FALSE(r.active());
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.object, -1);
    EXPECT_EQ(r.queryIndex, -1);
    EXPECT_EQ(r.cost, -1);
    EXPECT_EQ(r.frame, nullptr);
}

TEST(MatchRecord, SetFromKeypointOnAnObject) {
    FramePtr f = modelFrame();
    MatchRecord r;
    ASSERT_TRUE(r.setFromKeypoint(40, 1, f.get()));
    EXPECT_EQ(r.frame, f.get());
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.cost, 40);
    EXPECT_EQ(r.object, 3);
    EXPECT_FLOAT_EQ(r.point.x, 6.0f);
    EXPECT_FLOAT_EQ(r.point.y, 7.0f);
    EXPECT_FLOAT_EQ(r.point.z, 1.0f);
    // objectFixed keeps the object.
    MatchRecord fixed;
    fixed.object = 8;
    fixed.objectFixed = 1;
    ASSERT_TRUE(fixed.setFromKeypoint(40, 1, f.get()));
    EXPECT_EQ(fixed.object, 8);
}

TEST(MatchRecord, SetFromKeypointOffEveryObjectUsesTheMatchedObject) {
    FramePtr f = modelFrame();
    for (int32_t number : {2, 3}) {
        MatchRecord r;
        r.object = 8;
        r.objectFixed = 1;  // ignored here
        ASSERT_TRUE(r.setFromKeypoint(10, number, f.get()));
        EXPECT_EQ(r.cost, 2);
        EXPECT_EQ(r.object, 0);
        EXPECT_EQ(r.number, number);
    }
    MatchRecord r;
    ASSERT_TRUE(r.setFromKeypoint(10, 2, f.get()));
    EXPECT_FLOAT_EQ(r.point.x, 20.0f);
    EXPECT_FLOAT_EQ(r.point.y, 30.0f);
    ASSERT_TRUE(r.setFromKeypoint(-9, 2, f.get()));
    EXPECT_EQ(r.cost, -3);  // a quarter, rounded toward minus infinity
}

// Unchecked reads of the keypoint and the entry are refused: the record stays inactive.
TEST(MatchRecord, SetFromKeypointRefusesMissingKeypointsAndEntries) {
    FramePtr f = modelFrame();
    for (int32_t number : {0, -1, 4, 1000}) {
        MatchRecord r;
        EXPECT_FALSE(r.setFromKeypoint(10, number, f.get())) << number;
        EXPECT_FALSE(r.active());
    }
    MatchRecord r;
    EXPECT_FALSE(r.setFromKeypoint(10, 1, nullptr));
    f->matchedObject = 6;  // no entry for it
    EXPECT_FALSE(r.setFromKeypoint(10, 2, f.get()));
    EXPECT_FALSE(r.active());
    EXPECT_TRUE(r.setFromKeypoint(10, 1, f.get()));  // its own object entry still works
}

TEST(MatchRecordBuffer, ResizeGrowsAndKeepsRecords) {
    MatchRecordBuffer b;
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.owned, 1);
    EXPECT_EQ(b.stride, 1u);
    EXPECT_TRUE(b.resizeMatches(-5));
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.data, nullptr);
    ASSERT_TRUE(b.resizeMatches(3));
    EXPECT_EQ(b.capacity, 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 64, 0u);
    for (uint32_t i = 0; i < 3; ++i) b.record(i).number = int32_t(i + 1);
    ASSERT_TRUE(b.resizeMatches(10));
    EXPECT_EQ(b.count, 10u);
    EXPECT_EQ(b.capacity, 10);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(b.record(i).number, int32_t(i + 1));
    for (uint32_t i = 3; i < 10; ++i) EXPECT_EQ(b.record(i).object, -1);  // constructed
    MatchRecord* block = b.data;
    ASSERT_TRUE(b.resizeMatches(4));  // fits: nothing moves
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(b.capacity, 10);
    b.clearMatches();
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.data, block);  // the block is kept for the next frame
    // A stride of 2: match i is record 2i.
    b.stride = 2;
    ASSERT_TRUE(b.resizeMatches(6));
    EXPECT_EQ(b.capacity, 12);
    EXPECT_EQ(&b.record(5), b.data + 10);
}

TEST(MatchRecordBuffer, WrappedBlocksAreCopiedNotFreed) {
    std::vector<MatchRecord> external(4);
    for (int i = 0; i < 4; ++i) external[size_t(i)].number = 10 + i;
    MatchRecordBuffer b;
    b.wrap(external.data(), 4);
    EXPECT_EQ(b.capacity, -4);
    EXPECT_EQ(b.owned, 0);
    ASSERT_TRUE(b.resizeMatches(6));
    EXPECT_NE(b.data, external.data());
    EXPECT_EQ(b.owned, 1);
    EXPECT_EQ(b.capacity, 6);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(b.record(i).number, int32_t(10 + i));
    EXPECT_EQ(b.record(5).number, 0);

    MatchRecordBuffer c;
    c.wrap(external.data(), 4);
    c.clearMatches();  // forgets the wrapped block
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.capacity, 0);
    EXPECT_EQ(c.owned, 1);
    EXPECT_EQ(external[0].number, 10);
}

// A storage request that cannot be met leaves an empty buffer with no matches
// in use, not a count the storage does not hold.
TEST(MatchRecordBuffer, FailedResizeLeavesNoMatches) {
    MatchRecordBuffer b;
    ASSERT_TRUE(b.resizeMatches(4));
    b.stride = 4;
    EXPECT_FALSE(b.resizeMatches(INT_MAX));
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.data, nullptr);
    b.restoreMatches();  // nothing to touch
    std::map<int32_t, int32_t> votes;
    b.countVotes(votes);
    EXPECT_TRUE(votes.empty());
    b.stride = 1;
    EXPECT_TRUE(b.resizeMatches(2));
    EXPECT_EQ(b.count, 2u);
}

TEST(MatchRecordBuffer, CountBeyondTheStorageIsNotRead) {
    MatchRecordBuffer b;
    ASSERT_TRUE(b.resizeMatches(2));
    b.record(0) = active(1, 4, 0, 0);
    b.record(1) = active(2, 4, 0, 0);
    b.count = 50;  // set by hand past the block
    EXPECT_EQ(b.usableCount(), 2u);
    std::map<int32_t, int32_t> votes;
    b.countVotes(votes);
    EXPECT_EQ(votes[4], 2);
}

TEST(MatchRecordBuffer, VotesAndRestore) {
    MatchRecordBuffer b;
    load(b, {active(1, 4, 0, 0), active(2, 4, 0, 0), active(-3, 4, 0, 0), active(0, 4, 0, 0), active(5, -1, 0, 0),
             active(6, 2, 0, 0)});
    std::map<int32_t, int32_t> votes;
    votes[2] = 10;
    b.countVotes(votes);
    EXPECT_EQ(votes[4], 2);
    EXPECT_EQ(votes[-1], 1);
    EXPECT_EQ(votes[2], 11);
    b.restoreMatches();
    EXPECT_EQ(b.record(2).number, 3);
    EXPECT_EQ(b.record(3).number, 0);
}

// The table of the uniqueness filter: one match per model keypoint and
// object, the cheaper (the earlier on ties); kind-5 query keypoints exempt.
TEST(MatchRecordBuffer, UniqueMatchesTable) {
    std::vector<Keypoint> query(6);
    query[4].kind = 5;
    query[5].kind = 5;
    struct Case {
        std::vector<MatchRecord> in;
        bool drop;
        int32_t kept;
        std::vector<int32_t> numbers;
    };
    const Case cases[] = {
        {{active(7, 1, 40, 0), active(7, 1, 40, 1)}, false, 1, {7, -7}},
        {{active(7, 1, 40, 0), active(7, 1, 40, 1)}, true, 1, {7, 0}},
        {{active(7, 1, 50, 0), active(7, 1, 40, 1)}, false, 1, {-7, 7}},
        {{active(7, 1, 50, 0), active(7, 1, 40, 1)}, true, 1, {0, 7}},
        // Other object or other keypoint: distinct keys.
        {{active(7, 1, 50, 0), active(7, 2, 40, 1), active(8, 1, 40, 2)}, false, 3, {7, 7, 8}},
        // Three of one key: the cheapest survives whatever the order.
        {{active(7, 1, 50, 0), active(7, 1, 30, 1), active(7, 1, 40, 2)}, false, 1, {-7, 7, -7}},
        // Kind 5 matches all stay and all count.
        {{active(7, 1, 10, 4), active(7, 1, 10, 5), active(7, 1, 10, 0)}, false, 3, {7, 7, 7}},
        // Inactive matches are passed over.
        {{active(-7, 1, 10, 0), active(0, 1, 10, 1), active(7, 1, 60, 2)}, false, 1, {-7, 0, 7}},
        // No object: key number - 65536, still one per keypoint.
        {{active(3, -1, 5, 0), active(3, -1, 4, 1)}, true, 1, {0, 3}},
        // A query index outside the query keypoints is not exempt (and not read).
        {{active(7, 1, 10, 99), active(7, 1, 20, -1)}, false, 1, {7, -7}},
    };
    for (const Case& c : cases) {
        MatchRecordBuffer b;
        load(b, c.in);
        EXPECT_EQ(b.uniqueMatches(query, c.drop), c.kept);
        for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(b.record(uint32_t(i)).number, c.numbers[i]) << i;
        b.restoreMatches();
        for (size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(b.record(uint32_t(i)).number, c.numbers[i] < 0 ? -c.numbers[i] : c.numbers[i]);
    }
}

TEST(FeatureDetector, BaseRegionsAreNone) {
    FixedDetector d(0);
    EXPECT_EQ(d.regionOfInterest(), nullptr);
    EXPECT_EQ(d.activeRegion(), nullptr);
    EXPECT_STREQ(d.name(), "fixed");
}

TEST(FeatureDetector, AddCorrespondencePairsMatchPointAndRay) {
    FixedDetector d(0);
    FramePtr f = FramePtr::share(new Frame);
    f->setImageSize(200, 100);  // f = 200, centre (100, 50)
    f->keypoints = {Keypoint::fromPoint(Point16(100, 50), 0), Keypoint::fromPoint(Point16(300, 0), 0)};
    std::vector<Correspondence> pairs;
    std::vector<int32_t> costs;
    MatchRecord a;
    a.queryIndex = 1;
    a.point = {1.0f, 2.0f, 1.0f};
    a.cost = 11;
    MatchRecord b;
    b.queryIndex = 0;
    b.point = {3.0f, 4.0f, 1.0f};
    b.cost = 22;
    EXPECT_TRUE(d.addCorrespondence(a, *f, pairs, costs));
    EXPECT_TRUE(d.addCorrespondence(b, *f, pairs, costs));
    ASSERT_EQ(pairs.size(), 2u);
    ASSERT_EQ(costs.size(), 2u);
    EXPECT_EQ(pairs[0].model.x, 1.0f);
    EXPECT_FLOAT_EQ(pairs[0].image.x, 1.0f);
    EXPECT_FLOAT_EQ(pairs[0].image.y, -0.25f);
    EXPECT_FLOAT_EQ(pairs[0].image.z, 1.0f);
    EXPECT_EQ(costs[0], 11);
    EXPECT_EQ(pairs[1].model.y, 4.0f);
    EXPECT_FLOAT_EQ(pairs[1].image.x, 0.0f);
    EXPECT_EQ(costs[1], 22);
    // A query index outside the frame's keypoints appends nothing.
    for (int32_t q : {-1, 2, 1000}) {
        MatchRecord bad;
        bad.queryIndex = q;
        EXPECT_FALSE(d.addCorrespondence(bad, *f, pairs, costs));
    }
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(costs.size(), 2u);
}

/*
 * Exercises the shared behaviour of databases, feature descriptors and motion predictors through
 * small derived classes whose overrides give fixed answers, so what a test sees comes mostly from
 * the base class. Reference counts are checked at each handover: a test holds its own reference,
 * passes the object on, and expects the count to fall back once the other side lets go. The
 * descriptor tests depend on an order: a frame is set first, blocks are reserved for it in one
 * call, and then they are taken one by one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "FeatureDescriptor.h"
#include "MotionModel.h"
#include "MotionPredictor.h"
#include "ObjectDatabase.h"
#include "qor/Settings.h"
#include "record_fakes.h"

using recordtest::FakeDatabase;

namespace {

// A block of this descriptor begins with a pointer, followed by the nine descriptor bytes it
// points to. The two accessors at the end expose the references held by the base, so a test can
// see them become null.
class NineByteDescriptor : public FeatureDescriptor {
public:
    int32_t patchSize() const override { return 32; }
    int32_t descriptorLength() const override { return 9; }
    int32_t bitLength() const override { return 72; }
    uint32_t earlyAcceptDistance() const override { return 5; }
    uint32_t maxDistance() const override { return 40; }
    // Integer form of best / second < 3/4, strict: with second 40, best 29 passes (116 < 120) and
    // best 30 fails (120 < 120).
    bool ratioTest(uint32_t best, uint32_t second) const override { return best * 4 < second * 3; }
    DistanceKernel distanceKernel() const override { return nullptr; }
    int32_t firstConstant() const override { return 2; }
    int32_t secondConstant() const override { return 0; }
    const char* name() const override { return "nine"; }
    void describeKeypoint(void* block, const Keypoint& k) override {
        // The bytes start right after the 8-byte pointer, and readers reach them through that
        // pointer rather than by a fixed offset.
        uint8_t* bytes = static_cast<uint8_t*>(block) + 8;
        *static_cast<uint8_t**>(block) = bytes;
        // Every byte gets the low 8 bits of x, so a keypoint at x = 7 yields nine sevens and
        // checking the last byte proves the full length was written.
        std::memset(bytes, k.x & 0xFF, 9);
    }
    const Frame* currentFrame() const { return frame.get(); }
    const Image* currentImage() const { return image.get(); }
};

class Listener : public DatabaseListener {
public:
    void onFrameUnloaded(uint32_t) override {}
    void onObjectRemoved(uint32_t) override {}
    void onGroupRemoved(uint32_t) override {}
};

class StillPredictor : public MotionPredictor {
public:
    const char* name() const override { return "still"; }
    bool predict(const Image*, const Image*) override { return false; }
};

}  // namespace

TEST(Interfaces, FactoriesOfModulesNotBuiltInAnswerNull) {
    EXPECT_EQ(createMotionModel(), nullptr);
}

TEST(Interfaces, FrameDatabaseFactoryMakesAReferencedFrameDB) {
    ObjectDatabase* db = createFrameDB();
    ASSERT_NE(db, nullptr);
    // The factory hands over one reference, which the caller must release.
    EXPECT_EQ(db->refCount, 1u);
    EXPECT_STREQ(db->name(), "Frame DB");
    EXPECT_EQ(db->entryCount(), 0u);
    ObjectDatabase::release(db);
}

TEST(ObjectDatabaseBase, FindBestMatchTakesTheHighestScore) {
    FakeDatabase db;
    EXPECT_EQ(db.findBestMatch(nullptr, 10), -1);  // nothing scored
    // Heap order after the pushes: 0.1 (5), 0.2 (1), 0.5 (3), 0.9 (4), 0.9 (2);
    // of the equal best leaves the first in heap order wins.
    db.scores = {{0.2f, 1}, {0.9f, 2}, {0.5f, 3}, {0.9f, 4}, {0.1f, 5}};
    EXPECT_EQ(db.findBestMatch(nullptr, 10), 4);
    db.scores = {{0.7f, 1}, {0.2f, 2}, {0.95f, 3}, {0.4f, 4}};
    EXPECT_EQ(db.findBestMatch(nullptr, 10), 3);
    db.scores = {{0.3f, 8}};
    EXPECT_EQ(db.findBestMatch(nullptr, 10), 8);
}

TEST(ObjectDatabaseBase, ListenersAndFlags) {
    FakeDatabase db;
    Listener a, b;
    db.addListener(&a);
    // Repeated and null listeners are ignored: four calls leave two entries, in the order they
    // were added.
    db.addListener(&a);
    db.addListener(nullptr);
    db.addListener(&b);
    ASSERT_EQ(db.listeners.size(), 2u);
    EXPECT_EQ(db.listeners.front(), &a);
    db.removeListener(&b);
    // Removing a listener that is no longer registered changes nothing.
    db.removeListener(&b);
    EXPECT_EQ(db.listeners.size(), 1u);
    db.setFlags(std::vector<uint8_t>(11, 3));
    EXPECT_EQ(db.flags.size(), 11u);
    EXPECT_EQ(db.groupCount(), 0u);
    // With no groups or frames, index 0 is already out of range and must be answered with null or
    // false.
    EXPECT_EQ(db.groupName(0), nullptr);
    EXPECT_FALSE(db.isFrameValid(0));
    EXPECT_EQ(db.loadedCapacity(), 0u);
}

TEST(ObjectDatabaseBase, RemoveEntryThroughTheFrameDatabaseCall) {
    FakeDatabase* db = new FakeDatabase;
    // This is the reference that the release at the end gives back.
    db->retain();
    db->addFrame(new Frame);
    EXPECT_TRUE(frameDBRemoveEntry(db, 0));
    EXPECT_FALSE(frameDBRemoveEntry(db, 1));
    EXPECT_FALSE(frameDBRemoveEntry(db, -1));
    EXPECT_FALSE(frameDBRemoveEntry(nullptr, 0));
    // Index 1 reaches the database and fails there, while -1 is turned away before the call, so it
    // leaves no trace in this list.
    EXPECT_EQ(db->removed, (std::vector<uint32_t>{0, 1}));
    ObjectDatabase::release(db);
}

TEST(FeatureDescriptorBase, ReferencesBlocksAndSettings) {
    NineByteDescriptor d;
    EXPECT_EQ(d.descriptorForSlot(3), &d);
    EXPECT_EQ(d.lastConstant(), 0);
    EXPECT_EQ(d.allocateDescriptor(), nullptr);  // no frame yet

    Frame* raw = new Frame;
    FramePtr frame = FramePtr::share(raw);
    ImagePtr image = createImage(nullptr, 16, 16, media::FORMAT_GRAY8);
    d.setImage(image);
    d.setImage(image);  // the same image twice: one reference
    // One reference is the test's own and one is the descriptor's.
    EXPECT_EQ(image->refCount, 2u);
    d.setFrame(raw);
    EXPECT_EQ(raw->refCount, 2u);
    d.allocateDescriptors(4);
    void* blocks[4];
    for (void*& b : blocks) {
        b = d.allocateDescriptor();
        ASSERT_NE(b, nullptr);
        // The pointer is already in place before any keypoint is described.
        EXPECT_EQ(*static_cast<uint8_t**>(b), static_cast<uint8_t*>(b) + 8);
    }
    EXPECT_NE(blocks[0], blocks[1]);
    Keypoint k = Keypoint::fromPoint(Point16(7, 1), 0);
    d.describeKeypoint(blocks[2], k);
    k.setDescriptor(blocks[2]);
    EXPECT_EQ((*static_cast<uint8_t**>(k.descriptor))[8], 7);
    // Passing null drops the held references, leaving only those of the test's own smart pointers.
    d.setImage(nullptr);
    d.setFrame(nullptr);
    EXPECT_EQ(image->refCount, 1u);
    EXPECT_EQ(raw->refCount, 1u);
    EXPECT_EQ(d.currentFrame(), nullptr);
    EXPECT_EQ(d.currentImage(), nullptr);

    Settings settings;
    EXPECT_TRUE(d.saveSettings("BRIEF", settings));
    // Starts at a value the descriptor never reports, so a read that stores nothing would show.
    int32_t length = -1;
    ASSERT_TRUE(settings.getInt("BRIEF", "descriptorLength", length));
    EXPECT_EQ(length, 9);
}

TEST(MotionPredictorBase, DefaultsAndPredictedPose) {
    StillPredictor p;
    const Size16 size(320, 240);
    EXPECT_TRUE(p.init(&size));
    EXPECT_FALSE(p.predictRegion(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(p.quality(), 0.0f);
    EXPECT_EQ(p.valid, 0);
    const Pose pose(Quaternion(0, 0, 0, 1), Vector3f{1, 2, 3});
    Pose same = p.predictedPose(pose);
    EXPECT_EQ(same.translation().x, 1.0f);
    // Setting a motion is not enough: while valid is 0 the pose comes back unchanged.
    p.motion.setQuaternion(Quaternion(0, 0, 0, 1), Vector3f{0.5f, 0, 0});
    same = p.predictedPose(pose);
    EXPECT_EQ(same.translation().x, 1.0f);  // not valid: a copy
    p.valid = 1;
    const Pose moved = p.predictedPose(pose);
    // The rotation is the identity, so only the translation adds up: 1 + 0.5 in x, while z stays
    // 3.
    EXPECT_FLOAT_EQ(moved.translation().x, 1.5f);
    EXPECT_FLOAT_EQ(moved.translation().z, 3.0f);
}

// Blocks are handed out to several describing threads at once, each its own.
TEST(FeatureDescriptorBase, BlocksFromSeveralThreadsAreDistinct) {
    NineByteDescriptor d;
    FramePtr frame = FramePtr::share(new Frame);
    d.setFrame(frame.get());
    d.allocateDescriptors(400);
    // Each thread appends only to its own list and the outer vector keeps its size while they run,
    // so the block allocation is the only contended step.
    std::vector<std::vector<void*>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, &got, t] {
            for (int i = 0; i < 100; ++i) got[size_t(t)].push_back(d.allocateDescriptor());
        });
    for (std::thread& t : threads) t.join();
    std::set<uintptr_t> starts;
    for (const auto& list : got)
        for (void* b : list) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
            starts.insert(reinterpret_cast<uintptr_t>(b));
        }
    // Four threads take 100 blocks each, exactly the 400 reserved. The set merges equal addresses,
    // so a block handed out twice would make it smaller.
    ASSERT_EQ(starts.size(), 400u);
    // 25 bytes each, word-aligned: no two blocks overlap.
    uintptr_t previous = 0;
    // The set iterates in ascending order, so comparing direct neighbours is enough to rule out
    // any overlap.
    for (uintptr_t s : starts) {
        if (previous) {
            EXPECT_GE(s - previous, 25u);
        }
        previous = s;
    }
    d.setFrame(nullptr);
}

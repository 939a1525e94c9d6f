// The localizing-map base: frames, the database, the enough-features test,
// descriptor computation on the pool, figures, the destructor's time lines and
// the update step.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "Figures.h"
#include "ObjectDescriptor.h"
#include "math/captured_log.h"
#include "qor/ThreadPool.h"
#include "subproc_fakes.h"

using namespace subproctest;

namespace {

// Coordinates are 16-bit, so callers that compute them in int must narrow them explicitly. The
// kind is written after fromPoint and defaults to 0.
Keypoint keypointAt(int16_t x, int16_t y, uint8_t kind = 0) {
    Keypoint k = Keypoint::fromPoint(Point16{x, y}, 0);
    k.kind = kind;
    return k;
}

// A heap frame with the given keypoint kinds and one reference for the caller.
FramePtr frameWithKinds(const std::vector<uint8_t>& kinds, int32_t width = 64, int32_t height = 48) {
    FramePtr f = FramePtr::share(new Frame());
    f->setImageSize(width, height);
    // Keypoints run down a diagonal two pixels apart: (1, 2), (3, 4), (5, 6). Distinct positions
    // keep them tellable apart, and short kind lists stay inside the default 64 by 48 frame.
    int16_t x = 1;
    for (uint8_t kind : kinds) {
        f->keypoints.push_back(keypointAt(x, int16_t(x + 1), kind));
        x = int16_t(x + 2);
    }
    return f;
}

ImagePtr grayImage(int32_t width, int32_t height, uint32_t seed = 1) {
    ImagePtr image = createImage(nullptr, uint16_t(width), uint16_t(height), media::FORMAT_GRAY8);
    uint8_t* p = image->mutableData();
    // A linear congruential sequence fills the pixels, so equal seeds give equal images on every
    // run. The top byte is taken as the pixel: seed 1 steps to 1103527590, and shifting right by
    // 24 gives a first pixel of 65.
    uint32_t s = seed;
    for (int32_t i = 0; i < width * height; ++i) {
        s = s * 1103515245u + 12345u;
        p[i] = uint8_t(s >> 24);
    }
    return image;
}

// The thread pool is one shared instance, so its size outlives a test that changes it. The
// destructor puts the count back to 0 on every way out of the scope, including the early return of
// a failed ASSERT.
struct PoolSize {
    explicit PoolSize(int n) { ThreadPool::instance().setThreadCount(n); }
    ~PoolSize() { ThreadPool::instance().setThreadCount(0); }
};

}  // namespace

TEST(LocalizingMap, ConstructionState) {
    MatchingMap map;
    // No reference has been counted yet, so a map on the stack is never passed to release; a heap
    // map needs a retain first, as in ReleaseDeletesOnTheLastReference.
    EXPECT_EQ(map.refCount, 0u);
    EXPECT_EQ(map.minInliersToLocalize, 1);
    EXPECT_EQ(map.queryFrame, nullptr);
    EXPECT_EQ(map.database, nullptr);
    ASSERT_NE(map.poseCalculator, nullptr);
    EXPECT_EQ(map.poseCalculator->maxTranslation2(), 0.0f);
    EXPECT_FALSE(map.setScale(2.0f));
    EXPECT_FALSE(map.hasData());
    EXPECT_EQ(map.databaseSize(), 0);
    EXPECT_EQ(map.confidence(), 0.0f);
}

// Each keypoint adds a weight chosen by its kind, and the sum must reach 6 times
// minInliersToLocalize. Kind 0 weighs 2, kind 3 weighs 4 and kind 4 weighs 10, so {4, 3} gives 14
// and passes a minimum of 2, which asks for 12. With a minimum of 0 or below the threshold is not
// positive and even an empty frame passes.
TEST(LocalizingMap, EnoughFeaturesByKindWeights) {
    struct Case {
        int32_t minInliers;
        std::vector<uint8_t> kinds;
        bool enough;
    };
    const Case cases[] = {
        {1, {6, 6, 6, 6, 6, 6, 6, 6}, false},  // weight 0 never counts
        {1, {4}, true},                        // 10 >= 6
        {1, {0, 0, 0}, true},                  // 6 >= 6
        {1, {0, 0}, false},                    // 4 < 6
        {1, {5}, true},
        {1, {3}, false},
        {1, {255, 255, 255, 255, 255}, false},  // not counted
        {2, {4}, false},                        // 10 < 12
        {2, {4, 3}, true},                      // 14 >= 12
        {0, {}, true},
        {1, {}, false},
        {-3, {}, true},
    };
    for (const Case& c : cases) {
        MatchingMap map;
        map.minInliersToLocalize = c.minInliers;
        FramePtr f = frameWithKinds(c.kinds);
        EXPECT_EQ(map.hasEnoughFeatures(f.get()), c.enough) << "min " << c.minInliers << " kinds " << c.kinds.size();
    }
}

TEST(LocalizingMap, SetFrameNumbersOnceAndHoldsAReference) {
    MatchingMap map;
    FramePtr f = frameWithKinds({0, 0, 0});
    map.setFrame(f.get(), 0.5f);
    // One reference belongs to f and one to the map.
    EXPECT_EQ(f->refCount, 2u);
    // Numbers start at 1 in list order, so index 0 carries number 1.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(f->keypoints[i].number, i + 1);
    EXPECT_EQ(map.currentFrame(), f.get());
    EXPECT_TRUE(map.hasData());

    // The same frame again leaves the numbers alone.
    f->keypoints[1].number = 9;
    map.setFrame(f.get(), 0.1f);
    EXPECT_EQ(f->keypoints[1].number, 9);
    EXPECT_EQ(f->refCount, 2u);

    // Gives the map three matches, so the zero count after releaseFrame shows that matches are
    // dropped together with the frame they belong to.
    ASSERT_TRUE(map.resizeMatches(3));
    map.releaseFrame();
    EXPECT_EQ(map.currentFrame(), nullptr);
    EXPECT_EQ(map.matches.count, 0u);
    EXPECT_EQ(f->refCount, 1u);
}

TEST(LocalizingMap, AttachFrameKeepsNumbers) {
    MatchingMap map;
    FramePtr a = frameWithKinds({0, 0});
    FramePtr b = frameWithKinds({0});
    map.attachFrame(a.get());
    // Number 0 is the untouched value. Unlike setFrame, attachFrame swaps only the reference and
    // does not number the keypoints.
    EXPECT_EQ(a->keypoints[0].number, 0);
    map.attachFrame(b.get());
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(b->refCount, 2u);
    map.attachFrame(b.get());  // the same frame: reference taken before the old one is dropped
    EXPECT_EQ(b->refCount, 2u);
    map.attachFrame(nullptr);
    EXPECT_EQ(b->refCount, 1u);
}

TEST(LocalizingMap, InsertFrameNumbersAndLabelsKeptKeypoints) {
    MatchingMap map;
    FakeDatabase* db = new FakeDatabase();
    // The test takes its own reference before handing the database over. Once that one is released
    // below, the map's reference alone keeps the database alive, and the raw pointer db stays
    // usable only as long as the map holds it.
    db->retain();
    map.setDatabase(db);
    ObjectDatabase::release(db);

    // Kinds 0 and 4 alone add 2 + 10 = 12, above the 6 needed for the default minimum of 1, so the
    // frame is accepted. The two kinds to be dropped sit between kept ones, which makes gaps in
    // the numbering visible.
    FramePtr f = frameWithKinds({0, 200, 4, 128, 1});
    ASSERT_EQ(f->matchedObject, -1);
    EXPECT_EQ(map.insertFrame(f.get()), 0);
    EXPECT_EQ(f->matchedObject, 0);
    ASSERT_EQ(f->keypoints.size(), 3u);  // kinds 200 and 128 are not stored
    const uint8_t keptKinds[3] = {0, 4, 1};
    // Numbering follows the removal: the keypoint of kind 4 was third in the frame and ends up
    // with number 2. The object label is the id that insertFrame returned, here 0.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f->keypoints[i].kind, keptKinds[i]);
        EXPECT_EQ(f->keypoints[i].number, i + 1);
        EXPECT_EQ(f->keypoints[i].object, 0);
    }
    // The inserted frame also lists itself as an object, under its own id.
    const FrameObjectEntry* own = f->findObject(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->targetId, 0);
    EXPECT_EQ(f->objectCount(), 1);
    EXPECT_EQ(map.databaseSize(), 1);
    EXPECT_TRUE(map.hasData());

    // Its id is stored: refused, nothing changes.
    f->keypoints[0].number = 7;
    EXPECT_EQ(map.insertFrame(f.get()), -2);
    EXPECT_EQ(f->keypoints[0].number, 7);
    EXPECT_EQ(map.databaseSize(), 1);

    // A second frame takes the next id.
    FramePtr g = frameWithKinds({4});
    EXPECT_EQ(map.insertFrame(g.get()), 1);
    EXPECT_EQ(g->keypoints[0].object, 1);

    // Too few features.
    FramePtr weak = frameWithKinds({6, 0});
    EXPECT_EQ(map.insertFrame(weak.get()), -1);
    EXPECT_EQ(weak->matchedObject, -1);
    EXPECT_EQ(map.insertFrame(nullptr), -1);

    // The database's own failure comes back.
    db->refuse = true;
    FramePtr h = frameWithKinds({4});
    // The frame itself is good enough, so -7 can only be the result of the refusing database,
    // passed on unchanged.
    EXPECT_EQ(map.insertFrame(h.get()), -7);
}

TEST(LocalizingMap, InsertFrameWithoutDatabaseMakesAFrameDB) {
    MatchingMap map;
    FramePtr f = frameWithKinds({4, 4});
    EXPECT_EQ(map.insertFrame(f.get()), 0);
    ASSERT_NE(map.database, nullptr);
    EXPECT_STREQ(map.database->name(), "Frame DB");
    // The map made this database on demand and holds its only reference.
    EXPECT_EQ(map.database->refCount, 1u);
    EXPECT_EQ(map.databaseSize(), 1);
    // The stored entry is the caller's frame itself, not a copy, so later changes through f are
    // seen by the database too.
    EXPECT_EQ(map.database->frame(0).get(), f.get());
    EXPECT_EQ(f->keypoints.size(), 2u);
}

TEST(LocalizingMap, InsertFrameKeepsOnlyDescribedKeypointsWithADescriptor) {
    MatchingMap map;
    FakeDescriptor* descriptor = new FakeDescriptor();
    map.setDescriptor(descriptor);
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    map.setDatabase(db);
    ObjectDatabase::release(db);

    // Without an image nothing is described: only the keypoint that already
    // carries a descriptor stays.
    FramePtr f = frameWithKinds({4, 4, 4});
    // Any non-null descriptor pointer marks a keypoint as described. Only the address of this
    // block is compared, never its content.
    static uint64_t block = 0;
    f->keypoints[1].setDescriptor(&block);
    EXPECT_EQ(map.insertFrame(f.get()), 0);
    ASSERT_EQ(f->keypoints.size(), 1u);
    EXPECT_EQ(f->keypoints[0].descriptor, &block);
    // The survivor was second in the frame and is numbered 1, since numbering happens after the
    // undescribed keypoints are removed.
    EXPECT_EQ(f->keypoints[0].number, 1);
    EXPECT_EQ(descriptor->described.load(), 0);

    // With an image every keypoint is described and kept.
    FramePtr g = frameWithKinds({4, 4, 4});
    g->setImage(grayImage(64, 48));
    EXPECT_EQ(map.insertFrame(g.get()), 1);
    EXPECT_EQ(g->keypoints.size(), 3u);
    EXPECT_EQ(descriptor->described.load(), 3);
}

TEST(LocalizingMap, SetDatabaseHandsOneDescriptorBytePerSlot) {
    // The byte handed over is the low eight bits of the descriptor's bit count: 256 becomes 0, 300
    // becomes 44, 1 stays 1 and -1 becomes 255.
    for (int32_t bits : {256, 300, 1, -1}) {
        MatchingMap map;
        map.setDescriptor(new FakeDescriptor(bits));
        FramePtr f = frameWithKinds({0});
        map.setFrame(f.get(), 1.0f);
        FakeDatabase* db = new FakeDatabase();
        db->retain();
        map.setDatabase(db);
        EXPECT_EQ(map.currentFrame(), nullptr);  // the query frame is released
        ASSERT_EQ(db->flags.size(), 11u);
        for (uint8_t b : db->flags) EXPECT_EQ(b, uint8_t(bits & 0xff)) << bits;
        // The map holds a reference of its own besides the test's. Setting a null database gives
        // it back, which leaves 1.
        EXPECT_EQ(db->refCount, 2u);
        map.setDatabase(nullptr);
        EXPECT_EQ(db->refCount, 1u);
        ObjectDatabase::release(db);
    }
    // Without a descriptor module the database still gets all 11 slots, each of them zero.
    MatchingMap plain;
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    plain.setDatabase(db);
    EXPECT_EQ(db->flags, std::vector<uint8_t>(11, 0));
    ObjectDatabase::release(db);
}

TEST(LocalizingMap, DescriptorsAreTheSameForEveryPoolSize) {
    std::vector<std::vector<int32_t>> runs;
    // The size 8 appears twice in a row, so setting up the pool again at the same size is covered
    // as well. Five sizes with three repeats each give 15 runs to compare.
    for (int workers : {0, 1, 8, 8, 3}) {
        PoolSize pool(workers);
        for (int repeat = 0; repeat < 3; ++repeat) {
            MatchingMap map;
            FakeDescriptor* descriptor = new FakeDescriptor();
            map.setDescriptor(descriptor);
            FramePtr f = FramePtr::share(new Frame());
            f->setImage(grayImage(320, 240));
            // Keypoints fill the image row by row, 320 to a row, so each has its own position. The
            // last one, i = 2999, lies at x = 119, y = 9.
            for (int i = 0; i < 3000; ++i) f->keypoints.push_back(keypointAt(int16_t(i % 320), int16_t(i / 320)));
            static uint64_t preset = 0;
            f->keypoints[17].setDescriptor(&preset);  // already described: left alone
            map.computeDescriptors(f.get());
            // 3000 keypoints less the preset one. A higher count would mean that two workers took
            // the same keypoint, a lower one that some were skipped.
            EXPECT_EQ(descriptor->described.load(), 2999) << workers;
            // One call with an image and then one without: the module is given the image and the
            // frame once for the whole batch, not per keypoint, and both are cleared afterwards.
            EXPECT_EQ(descriptor->imageSets, (std::vector<bool>{true, false}));
            EXPECT_EQ(descriptor->frameSets, (std::vector<bool>{true, false}));
            std::vector<int32_t> words;
            for (const Keypoint& k : f->keypoints) {
                ASSERT_NE(k.descriptor, nullptr);
                // A descriptor made by the fake begins with a pointer to its data, which is
                // followed below. The preset block holds 0 there instead, so it must be skipped;
                // -1 keeps its place in the list.
                if (k.descriptor == &preset) {
                    words.push_back(-1);
                    continue;
                }
                int32_t w[2];
                std::memcpy(w, *static_cast<uint8_t* const*>(k.descriptor), sizeof(w));
                // The fake derives both words from the keypoint's position, so a descriptor
                // attached to the wrong keypoint shows up. For the keypoint at (119, 9) they are
                // 119 * 7 + 1 = 834 and 9 * 13 + 5 = 122.
                EXPECT_EQ(w[0], k.x * 7 + 1);
                EXPECT_EQ(w[1], k.y * 13 + 5);
                words.push_back(w[0]);
                words.push_back(w[1]);
            }
            runs.push_back(words);
        }
    }
    // The first run, made with the thread count set to 0, is the reference. Each run holds 2 *
    // 2999 + 1 = 5999 words in keypoint order, so the order in which workers finish must not show.
    for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
}

TEST(LocalizingMap, DescriptorsNeedAnImageAndAModule) {
    MatchingMap map;
    FramePtr f = frameWithKinds({0, 0});
    map.computeDescriptors(f.get());  // no module: nothing happens
    FakeDescriptor* descriptor = new FakeDescriptor();
    map.setDescriptor(descriptor);
    map.computeDescriptors(f.get());  // no image
    map.computeDescriptors(nullptr);
    EXPECT_EQ(descriptor->described.load(), 0);
    // The calls return before the module is touched at all, so it is not even handed a null image.
    EXPECT_TRUE(descriptor->imageSets.empty());
}

TEST(LocalizingMap, DescriptorWorkerDescribesTheKeypointsItTakes) {
    MatchingMap map;
    FakeDescriptor* descriptor = new FakeDescriptor();
    map.setDescriptor(descriptor);
    FramePtr f = frameWithKinds({0, 0, 0});
    f->setImage(grayImage(64, 48));
    // The worker is called directly here, so the test first does what it relies on: image and
    // frame set, and room allocated for as many descriptors as there are work items.
    descriptor->setImage(f->image);
    descriptor->setFrame(f.get());
    descriptor->allocateDescriptors(3);
    qor::WorkItems items(3);
    map.computeDescriptorsWorker(f.get(), items);
    EXPECT_EQ(descriptor->described.load(), 3);
    // The work items keep the count of what has been taken. Workers sharing one WorkItems
    // therefore split the keypoints between them, and a late worker finds nothing left.
    EXPECT_EQ(items.taken(), 3u);
    map.computeDescriptorsWorker(f.get(), items);  // the items are spent: nothing more
    EXPECT_EQ(descriptor->described.load(), 3);
}

TEST(LocalizingMap, DestructorLogsOnlyTheTimesSpent) {
    {
        // The capture must exist before the map and outlive it, because the lines are written by
        // the map's destructor. The inner braces in each case end the map's life before the
        // records are read.
        mathtest::CapturedLog log;
        { MatchingMap map; }
        EXPECT_TRUE(log.records.empty());
    }
    mathtest::CapturedLog log;
    {
        MatchingMap map;
        map.descriptorTime = 12;
        map.insertTime = 3;
    }
    // matchTime stayed at zero and gives no line, so the insert line moves up to index 1. With all
    // three times set, the order is descriptor, match, insert.
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_NE(log.records[0].find("Descriptor calculation time = 12"), std::string::npos);
    EXPECT_NE(log.records[1].find("Insert in DB time = 3"), std::string::npos);
    mathtest::CapturedLog all;
    {
        MatchingMap map;
        map.descriptorTime = 1;
        map.matchTime = 2;
        map.insertTime = 3;
    }
    ASSERT_EQ(all.records.size(), 3u);
    EXPECT_NE(all.records[1].find("Match with the most similar db image time = 2"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // record begins with INFO:.
    EXPECT_EQ(all.records[0].rfind("INFO:", 0), 0u);
}

TEST(LocalizingMap, ReleaseDeletesOnTheLastReference) {
    // Static because the destructor of a local class cannot use an automatic variable of the
    // enclosing function.
    static int deleted = 0;
    struct Counted : MatchingMap {
        ~Counted() override { ++deleted; }
    };
    Counted* map = new Counted();
    map->retain();
    map->retain();
    // Release goes through the base type, yet the derived destructor runs, since the base
    // destructor is virtual. Two retains need two releases, and a null pointer is accepted.
    LocalizingMap::release(map);
    EXPECT_EQ(deleted, 0);
    LocalizingMap::release(map);
    EXPECT_EQ(deleted, 1);
    LocalizingMap::release(nullptr);
}

TEST(LocalizingMap, ModulesAreOwnedAndReplaced) {
    MatchingMap map;
    FakeDetector* a = new FakeDetector();
    map.setDetector(a);
    // Deleting the old module without comparing pointers first would leave the map with a deleted
    // detector here.
    map.setDetector(a);  // the same: kept
    EXPECT_EQ(map.detector, a);
    map.setDetector(new FakeDetector());  // a is deleted (checked by the sanitizers)
    CameraPoseCalculator* calculator = map.poseCalculator;
    // A null pose calculator is refused and the current one stays, so the map keeps a calculator
    // at all times in this test. The descriptor is optional: setting it to null, below, removes
    // it.
    map.setPoseCalculator(nullptr);
    EXPECT_EQ(map.poseCalculator, calculator);
    ScriptedCalculator* scripted = new ScriptedCalculator();
    map.setPoseCalculator(scripted);
    EXPECT_EQ(map.poseCalculator, scripted);
    map.setDescriptor(new FakeDescriptor());
    map.setDescriptor(nullptr);
    EXPECT_EQ(map.descriptor, nullptr);
}

TEST(LocalizingMap, FrameByIdFallsBackToTheQueryFrame) {
    MatchingMap map;
    // With neither a database nor a query frame there is nothing to fall back to.
    EXPECT_EQ(map.frameById(0), nullptr);
    FramePtr q = frameWithKinds({0});
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    map.setDatabase(db);
    // This has to follow setDatabase, which releases the current query frame.
    map.setFrame(q.get(), 1.0f);
    EXPECT_EQ(map.frameById(0), q.get());  // nothing stored
    db->store(3);
    EXPECT_EQ(map.frameById(0), db->stored[0]);
    // The count of 1 is the database's own reference. The returned pointer is borrowed, and a
    // caller that wants to keep the frame must take a reference itself.
    EXPECT_EQ(db->stored[0]->refCount, 1u);  // no reference for the caller
    EXPECT_EQ(map.frameById(-1), q.get());
    EXPECT_EQ(map.frameById(5), q.get());
    ObjectDatabase::release(db);
}

TEST(LocalizingMap, AttachFigureMakesOrFillsTheDescription) {
    MatchingMap map;
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    map.setDatabase(db);
    ObjectDatabase::release(db);
    db->store(4, 80, 40);

    TrackedTarget target(4, nullptr);
    ObjectDescriptor* d = map.attachFigure(&target, 0, "Image");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(target.descriptions, d);
    ImageDescriptor* image = static_cast<ImageDescriptor*>(d);
    // The aspect is height over width of the stored frame: 40 / 80 = 0.5.
    EXPECT_FLOAT_EQ(image->aspect, 0.5f);
    EXPECT_EQ(image->outline.size(), 4u);
    // Asked again: the same description is filled again.
    EXPECT_EQ(map.attachFigure(&target, 0, "Image"), d);
    // A second description would be linked behind the first, so a null next shows that the
    // repeated call added none.
    EXPECT_EQ(d->next, nullptr);

    // No stored frame: a description made for the call is taken away.
    TrackedTarget fresh(5, nullptr);
    EXPECT_EQ(map.attachFigure(&fresh, 9, "Image"), nullptr);
    // Removing the new description leaves the target as it was before the failed call, with no
    // half-filled entry in its list.
    EXPECT_EQ(fresh.descriptions, nullptr);
    // A kind that cannot be made, and bad arguments.
    EXPECT_EQ(map.attachFigure(&fresh, 0, "NoSuchFigure"), nullptr);
    EXPECT_EQ(map.attachFigure(&fresh, 0, nullptr), nullptr);
    EXPECT_EQ(map.attachFigure(nullptr, 0, "Image"), nullptr);
}

TEST(LocalizingMap, AttachFigureKeepsADescriptionTheTargetAlreadyHad) {
    MatchingMap map;
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    map.setDatabase(db);
    ObjectDatabase::release(db);

    TrackedTarget target(1, nullptr);
    ImageDescriptor* own = new ImageDescriptor();
    // The aspect 0.25 and the four outline points are what the failing call must leave untouched.
    // Cleanup after a failure covers only a description created by that same call.
    ASSERT_TRUE(own->setAspect(0.25f));
    ASSERT_TRUE(target.addDescription(own));
    // The entry does not exist: the call fails, the target's description stays.
    EXPECT_EQ(map.attachFigure(&target, 3, "Image"), nullptr);
    ASSERT_EQ(target.descriptions, own);
    EXPECT_FLOAT_EQ(own->aspect, 0.25f);
    EXPECT_EQ(own->outline.size(), 4u);
}

TEST(LocalizingMap, UpdateObjectsRunsTheRegionStepFirst) {
    MatchingMap map;
    FakeDetector* detector = new FakeDetector(true);
    map.setDetector(detector);
    // The 13 returned here ends up in correspondenceCount, which tells whether the scripted
    // matching step had the last word or findNewObjects reset the count to 0.
    map.script = [](MatchingMap&, Frame*, TrackedObjectList*) { return 13; };
    TrackedObjectList list;
    list.add(2);
    // A score other than zero makes a reset visible: it must survive the second update and be gone
    // after the third.
    list.targets[0]->setMeasurement(Pose(), 0.9f);
    // A single keypoint of kind 0 weighs 2, less than the 6 that the default minimum asks for.
    FramePtr f = frameWithKinds({0});

    // Without region tracking the region is not looked at: findNewObjects runs.
    EXPECT_EQ(map.updateObjects(f.get(), &list), 0.0f);
    EXPECT_EQ(map.correspondenceCount, 0);  // findNewObjects starts over
    EXPECT_EQ(map.processed, 1);

    // Region tracking on and the region valid: its flag is cleared, then the search.
    detector->suggested->enableTracking(true);
    // Set by hand, and used up by one update. The third call depends on this: it finds tracking
    // still enabled but the region no longer valid.
    detector->suggested->valid = 1;
    map.updateObjects(f.get(), &list);
    EXPECT_EQ(detector->suggested->valid, 0);
    EXPECT_FLOAT_EQ(list.targets[0]->measuredScore, 0.9f);

    // Not valid and too few votes: the frame has nothing, scores are reset.
    f->matchedObject = 3;
    EXPECT_EQ(map.updateObjects(f.get(), &list), 0.0f);
    EXPECT_EQ(f->matchedObject, -1);
    EXPECT_EQ(map.inlierCount, 0);
    EXPECT_EQ(map.correspondenceCount, 13);
    EXPECT_FLOAT_EQ(list.targets[0]->measuredScore, 0.0f);
}

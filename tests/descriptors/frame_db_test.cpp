#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FrameDB.h"
#include "descriptor_test_helpers.h"
#include "qor/memory.h"

using descrtest::RecordingListener;
using descrtest::ReloadingProvider;

namespace {

// A frame with a name and n keypoints.
FramePtr namedFrame(const char* name, size_t n = 2) {
    FramePtr f = descrtest::makeFrame(ImagePtr());
    f->setImageSize(320, 240);
    if (name) f->setName(name);
    for (size_t i = 0; i < n; ++i) f->keypoints.push_back(Keypoint::fromPoint(Point16(int32_t(i), 1), uint16_t(i + 1)));
    return f;
}

// Frames whose keypoints are present (loaded), by entry index.
std::vector<uint32_t> framesWithKeypoints(FrameDB& db) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < db.entryCount(); ++i)
        if (db.entry(i)->hasKeypoints()) out.push_back(i);
    return out;
}

}  // namespace

TEST(FrameDatabase, AddFrameNumbersEntriesAndGivesThemTheirObjectEntry) {
    FrameDB db;
    EXPECT_STREQ(db.name(), "Frame DB");
    EXPECT_FALSE(db.firstQuery());
    EXPECT_FALSE(db.secondQuery());
    EXPECT_EQ(db.findBestMatch(nullptr, 5), 0);
    EXPECT_EQ(db.loadedCapacity(), 10u);

    FramePtr a = namedFrame("a", 3);
    EXPECT_EQ(db.addFrame(a.get()), 0);
    EXPECT_EQ(a->matchedObject, 0);
    EXPECT_EQ(a->storedKeypointCount, 3u);
    ASSERT_EQ(a->objectCount(), 1);
    EXPECT_EQ(a->objects[0].index, 0);
    EXPECT_EQ(a->objects[0].targetId, 0);
    EXPECT_EQ(a->refCount, 2u);

    // Entry id -2: the next index, stored removed.
    FramePtr b = namedFrame("b");
    b->matchedObject = -2;
    EXPECT_EQ(db.addFrame(b.get()), 1);
    EXPECT_EQ(b->matchedObject, 1);
    EXPECT_TRUE(db.entry(1)->removed);
    EXPECT_EQ(db.frame(1).get(), nullptr);

    // A preset entry id that is not the storage index is replaced by it, so
    // the frame is found under the id it carries.
    FramePtr c = namedFrame("c", 3);
    c->matchedObject = 7;
    c->keypoints[0].object = 7;
    c->keypoints[1].object = 4;
    EXPECT_EQ(db.addFrame(c.get()), 2);
    EXPECT_EQ(c->matchedObject, 2);
    EXPECT_EQ(c->objects[0].index, 2);
    EXPECT_EQ(db.frame(uint32_t(c->matchedObject)).get(), c.get());
    // Its keypoints of the preset object now name the stored one.
    EXPECT_EQ(c->keypoints[0].object, 2);
    EXPECT_EQ(c->keypoints[1].object, 4);
    EXPECT_EQ(c->keypoints[2].object, -1);

    // A frame without keypoints keeps its count and is stored unchanged.
    FramePtr d = namedFrame("d", 0);
    d->storedKeypointCount = 9;
    EXPECT_EQ(db.addFrame(d.get()), 3);
    EXPECT_EQ(d->storedKeypointCount, 9u);
    EXPECT_FALSE(db.entry(3)->changed);
    EXPECT_TRUE(db.entry(0)->changed);
    EXPECT_FALSE(db.entry(3)->hasKeypoints());

    EXPECT_EQ(db.addFrame(nullptr), -1);
    EXPECT_EQ(db.entryCount(), 4u);
    EXPECT_EQ(db.entry(4), nullptr);
    EXPECT_EQ(db.frame(4).get(), nullptr);
    EXPECT_EQ(db.groupOf(4), -1);

    EXPECT_TRUE(db.anyChanged());
    db.clearChanged();
    EXPECT_FALSE(db.anyChanged());

    db.clear();
    EXPECT_EQ(db.entryCount(), 0u);
    EXPECT_EQ(db.groupCount(), 0u);
    EXPECT_EQ(a->refCount, 1u);
}

TEST(FrameDatabase, GroupsByObjectDescription) {
    FrameDB db;
    FramePtr first = namedFrame("objectInfo:?name=Box&type=QR&object=1&view=front");
    FramePtr second = namedFrame("objectInfo:?object=1&view=back&name=Box&type=QR");
    FramePtr other = namedFrame("objectInfo:?name=Box&type=QR&object=2");
    FramePtr plain = namedFrame("just a label");
    FramePtr plainAgain = namedFrame("just a label");
    for (FramePtr* f : {&first, &second, &other, &plain, &plainAgain}) db.addFrame(f->get());

    EXPECT_EQ(first->referenceObject, 0);
    EXPECT_EQ(second->referenceObject, 0);
    EXPECT_EQ(other->referenceObject, 1);
    EXPECT_EQ(plain->referenceObject, 2);
    EXPECT_EQ(plainAgain->referenceObject, 2);
    EXPECT_EQ(db.groupCount(), 3u);
    EXPECT_STREQ(db.groupName(0), "objectInfo:?name=Box&type=QR&object=1");
    EXPECT_STREQ(db.groupName(2), "just a label");
    EXPECT_EQ(db.groupName(3), nullptr);
    EXPECT_EQ(db.groupOf(1), 0);

    std::vector<uint32_t> members = {99};
    db.groupMembers(0, members);
    EXPECT_EQ(members, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(db.groupSize(2), 2u);
    db.groupMembers(7, members);
    EXPECT_TRUE(members.empty());

    // Descriptions are looked up by their four key fields.
    EXPECT_EQ(db.groupOfObjectInfo("objectInfo:?type=QR&name=Box&object=2&extra=1"), 1);
    EXPECT_EQ(db.groupOfObjectInfo("objectInfo:?name=Cup&type=QR&object=2"), -1);
    EXPECT_EQ(db.groupOfObjectInfo("just a label"), -1);  // no "name" field
    EXPECT_EQ(db.groupOfObjectInfo(""), -1);
    EXPECT_EQ(db.groupOfObjectInfo(nullptr), -1);

    // An unnamed frame is named after the capture time and forms a group of its own.
    FramePtr unnamed = namedFrame(nullptr);
    db.addFrame(unnamed.get());
    const std::string name = unnamed->name();
    ASSERT_GT(name.size(), 8u);
    EXPECT_EQ(name.substr(0, 8), "Capture ");
    // "dd.mm.yyyy hh:mm:ss" and the milliseconds.
    EXPECT_EQ(name[10], '.');
    EXPECT_EQ(name[13], '.');
    EXPECT_EQ(name[18], ' ');
    EXPECT_EQ(name[21], ':');
    EXPECT_EQ(name[27], ' ');
    EXPECT_GT(std::stoll(name.substr(28)), 1600000000000LL);
    EXPECT_EQ(unnamed->referenceObject, 3);
    EXPECT_STREQ(db.groupName(3), name.c_str());
}

TEST(FrameDatabase, RemovalRestorationAndListeners) {
    FrameDB db;
    ReloadingProvider provider;
    RecordingListener listener;
    db.addListener(&listener);
    FramePtr frames[4] = {namedFrame("objectInfo:?name=A"), namedFrame("objectInfo:?name=B"),
                          namedFrame("objectInfo:?name=A"), namedFrame("objectInfo:?name=C")};
    for (FramePtr& f : frames) db.addFrame(f.get());

    // Without a provider nothing is restorable or valid.
    EXPECT_TRUE(db.removeEntry(3));
    EXPECT_FALSE(db.restoreEntry(3));
    EXPECT_FALSE(db.isFrameValid(0));

    db.setProvider(&provider);
    EXPECT_TRUE(db.isFrameValid(0));
    EXPECT_FALSE(db.isFrameValid(9));
    EXPECT_TRUE(db.removeEntry(1));
    EXPECT_FALSE(db.removeEntry(1));
    EXPECT_FALSE(db.removeEntry(4));
    EXPECT_EQ(provider.removed, (std::vector<uint32_t>{1}));
    EXPECT_EQ(db.frame(1).get(), nullptr);
    // The changed flag toggles on removal.
    db.clearChanged();
    EXPECT_TRUE(frameDBRemoveEntry(&db, 0));
    EXPECT_TRUE(db.entry(0)->changed);

    EXPECT_FALSE(db.restoreEntry(1));  // the provider refuses
    provider.restorable[1] = 1;
    EXPECT_TRUE(db.restoreEntry(1));
    EXPECT_FALSE(db.restoreEntry(1));  // live already
    EXPECT_NE(db.frame(1).get(), nullptr);

    // Group A is entries 0 (removed) and 2.
    EXPECT_TRUE(db.removeGroup(0));
    EXPECT_FALSE(db.removeGroup(0));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"removed 3", "removed 1", "removed 0", "removed 2",
                                                          "group 0", "group 0"}));
    db.removeListener(&listener);
}

TEST(FrameDatabase, KeepsTheLeastRecentlyUsedFramesUnloaded) {
    FrameDB db;
    ReloadingProvider provider;
    RecordingListener listener;
    db.setProvider(&provider);
    db.addListener(&listener);
    std::vector<FramePtr> frames;
    for (int i = 0; i < 12; ++i) {
        frames.push_back(namedFrame(("objectInfo:?name=F" + std::to_string(i)).c_str(), 4));
        frames.back()->setImage(descrtest::constantImage(16, 16, 9));
        db.addFrame(frames.back().get());
    }
    // Give frame 0 descriptor blocks in its arena.
    arenaCreate(frames[0].get(), 256);
    ASSERT_NE(arenaAllocate(frames[0].get(), 64), nullptr);

    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(db.frame(i).get(), frames[i].get());
    // Fetching the 12th unloaded the least recently used (0); 11 are loaded.
    EXPECT_EQ(db.loadedEntries().size(), 11u);
    EXPECT_EQ(framesWithKeypoints(db), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"unloaded 0"}));
    EXPECT_EQ(frames[0]->image.get(), nullptr);
    EXPECT_EQ(arenaAllocate(frames[0].get(), 8), nullptr);  // the arena went with the keypoints
    EXPECT_EQ(provider.loads.load(), 0);

    // The least recently used (1) fetched again stays; the next oldest (2) goes.
    EXPECT_NE(db.frame(1).get(), nullptr);
    EXPECT_EQ(framesWithKeypoints(db), (std::vector<uint32_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Frame 0 is reloaded through the provider on demand (10 were counted, so
    // none goes).
    FramePtr again = db.frame(0);
    EXPECT_EQ(provider.loads.load(), 1);
    EXPECT_EQ(again->keypoints.size(), provider.keypointCount);
    EXPECT_EQ(framesWithKeypoints(db), (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // The oldest (3) cannot be reloaded: it is dropped from the count but keeps
    // its keypoints.
    provider.invalid[frames[3].get()] = 1;
    EXPECT_NE(db.frame(2).get(), nullptr);
    EXPECT_EQ(provider.loads.load(), 2);
    EXPECT_TRUE(db.entry(3)->hasKeypoints());
    EXPECT_EQ(db.loadedEntries(), (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"unloaded 0", "unloaded 2"}));

    // A raised capacity keeps more loaded; loadAll loads every frame and unloads none.
    db.raiseLoadedCapacity(5);
    EXPECT_EQ(db.loadedCapacity(), 10u);
    db.raiseLoadedCapacity(20);
    EXPECT_EQ(db.loadedCapacity(), 20u);
    db.loadAll();
    EXPECT_EQ(framesWithKeypoints(db).size(), 12u);
    EXPECT_EQ(db.loadedEntries().size(), 11u);  // every frame but the unreloadable one

    // Removing an entry drops it from the count without unloading it.
    EXPECT_TRUE(db.removeEntry(5));
    EXPECT_EQ(db.loadedEntries().size(), 10u);
    EXPECT_TRUE(db.entry(5)->hasKeypoints());

    EXPECT_FALSE(db.unloadFrame(12));
    db.removeListener(&listener);
}

TEST(FrameDatabase, CompactRenumbersEntriesAndGroups) {
    FrameDB db;
    ReloadingProvider provider;
    RecordingListener listener;
    db.setProvider(&provider);
    db.addListener(&listener);
    const char* names[6] = {"objectInfo:?name=A", "objectInfo:?name=B", "objectInfo:?name=C",
                            "objectInfo:?name=B", "objectInfo:?name=D", "objectInfo:?name=C"};
    std::vector<FramePtr> frames;
    for (const char* n : names) {
        frames.push_back(namedFrame(n));
        db.addFrame(frames.back().get());
    }
    db.frame(2);
    db.frame(5);
    EXPECT_TRUE(db.removeGroup(1));  // B: entries 1 and 3
    EXPECT_TRUE(db.removeEntry(0));
    listener.events.clear();
    db.clearChanged();

    db.compact();
    // The loaded frames were unloaded, the live entries moved to the front.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"unloaded 2", "unloaded 5"}));
    EXPECT_TRUE(db.loadedEntries().empty());
    ASSERT_EQ(db.entryCount(), 3u);
    const Frame* kept[3] = {frames[2].get(), frames[4].get(), frames[5].get()};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(db.entry(i)->frame.get(), kept[i]) << i;
        EXPECT_EQ(kept[i]->matchedObject, int32_t(i));
        EXPECT_EQ(kept[i]->objects[0].index, int32_t(i));
        EXPECT_EQ(kept[i]->objects[0].targetId, int32_t(i));
        EXPECT_TRUE(db.entry(i)->changed);
    }
    // Groups numbered from 0 in entry order: C, D.
    EXPECT_EQ(frames[2]->referenceObject, 0);
    EXPECT_EQ(frames[4]->referenceObject, 1);
    EXPECT_EQ(frames[5]->referenceObject, 0);
    EXPECT_EQ(db.groupCount(), 2u);
    EXPECT_STREQ(db.groupName(1), "objectInfo:?name=D&type=&object=");
    // Removed frames were released with their entries.
    EXPECT_EQ(frames[0]->refCount, 1u);
    EXPECT_EQ(frames[2]->refCount, 2u);
    db.removeListener(&listener);
}

TEST(FrameDatabase, SetObjectInfoFieldRenamesTheGroupAndItsFrames) {
    FrameDB db;
    FramePtr a = namedFrame("objectInfo:?name=Box&type=QR&object=1&view=1");
    FramePtr b = namedFrame("objectInfo:?name=Box&type=QR&object=1&view=2");
    FramePtr c = namedFrame("objectInfo:?name=Cup&type=QR&object=1");
    for (FramePtr* f : {&a, &b, &c}) db.addFrame(f->get());
    EXPECT_FALSE(db.setObjectInfoField(0, nullptr, "x"));
    EXPECT_FALSE(db.setObjectInfoField(0, "name", nullptr));
    EXPECT_FALSE(db.setObjectInfoField(5, "name", "x"));

    ASSERT_TRUE(db.setObjectInfoField(0, "name", "Crate"));
    EXPECT_STREQ(a->name(), "objectInfo:?name=Crate&type=QR&object=1&view=1");
    EXPECT_STREQ(b->name(), "objectInfo:?name=Crate&type=QR&object=1&view=2");
    EXPECT_STREQ(c->name(), "objectInfo:?name=Cup&type=QR&object=1");
    EXPECT_STREQ(db.groupName(0), "objectInfo:?name=Crate&type=QR&object=1");
    EXPECT_EQ(db.groupOfObjectInfo("objectInfo:?name=Crate&type=QR&object=1"), 0);
    EXPECT_EQ(db.groupOfObjectInfo("objectInfo:?name=Box&type=QR&object=1"), -1);
    // A new field is appended.
    ASSERT_TRUE(db.setObjectInfoField(1, "colour", "red"));
    EXPECT_STREQ(c->name(), "objectInfo:?name=Cup&type=QR&object=1&colour=red");
}

TEST(FrameDatabase, ConcurrentFrameRequestsKeepTheLoadedSetConsistent) {
    FrameDB db;
    ReloadingProvider provider;
    db.setProvider(&provider);
    std::vector<FramePtr> frames;
    for (int i = 0; i < 40; ++i) {
        frames.push_back(namedFrame(("objectInfo:?name=G" + std::to_string(i % 7)).c_str(), 3));
        db.addFrame(frames.back().get());
    }
    std::vector<std::vector<const Frame*>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng{uint32_t(t)};
            std::uniform_int_distribution<uint32_t> pick(0, 39);
            for (int i = 0; i < 500; ++i) {
                const uint32_t index = i < 40 ? uint32_t(i) : pick(rng);
                FramePtr f = db.frame(index);
                got[size_t(t)].push_back(f.get());
                if (f.get() != frames[index].get()) got[size_t(t)].push_back(nullptr);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(std::count(g.begin(), g.end(), nullptr), 0);
    // At most capacity + 1 frames stay counted, and those are exactly the ones
    // that hold keypoints (every frame was fetched at least once).
    const std::vector<uint32_t> loaded = db.loadedEntries();
    EXPECT_LE(loaded.size(), 11u);
    EXPECT_GE(loaded.size(), 10u);
    EXPECT_EQ(framesWithKeypoints(db), loaded);
    for (const FramePtr& f : frames) EXPECT_EQ(f->refCount, 2u);
}

TEST(FrameDatabase, SharedHandlesCountTheirFrames) {
    SharedHandle none;
    EXPECT_TRUE(none.removed);
    EXPECT_TRUE(none.changed);
    EXPECT_FALSE(none.hasKeypoints());
    SharedHandle null(nullptr);
    EXPECT_TRUE(null.removed);

    FramePtr f = namedFrame("x", 0);
    {
        SharedHandle h(f.get());
        EXPECT_FALSE(h.removed);
        EXPECT_FALSE(h.hasKeypoints());  // an empty keypoint list
        EXPECT_EQ(f->refCount, 2u);
        h.changed = 0;
        SharedHandle copy(h);
        EXPECT_EQ(f->refCount, 3u);
        EXPECT_FALSE(copy.changed);
        copy = copy;
        EXPECT_EQ(f->refCount, 3u);
        copy = none;
        EXPECT_EQ(f->refCount, 2u);
        EXPECT_TRUE(copy.removed);
        f->keypoints.push_back(Keypoint());
        EXPECT_TRUE(h.hasKeypoints());
    }
    EXPECT_EQ(f->refCount, 1u);
}

// The object database: an indexed store of reference frames grouped by
// object, with listeners told when entries go away and a provider that can
// unload and reload frames. The Frame DB is its implementation.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "Frame.h"
#include "qor/memory.h"

// One entry of a frame database: a counted frame reference with a removed
// and a changed flag.
class SharedHandle {
public:
    // Removed, changed, no frame.
    SharedHandle() = default;
    // Removed when the frame is null; changed; takes a reference.
    explicit SharedHandle(Frame* frame);
    SharedHandle(const SharedHandle& other);
    SharedHandle& operator=(const SharedHandle& other);
    virtual ~SharedHandle() {}

    // The frame is set and has keypoints.
    bool hasKeypoints() const { return frame && !frame->keypoints.empty(); }

    uint8_t removed = 1;
    uint8_t changed = 1;
    FramePtr frame;
};

// Told by the database when frames are unloaded and entries removed.
class DatabaseListener {
public:
    virtual ~DatabaseListener() {}
    // The entry's frame lost its keypoints, image and arena.
    virtual void onFrameUnloaded(uint32_t index) = 0;
    // The entry was marked removed.
    virtual void onObjectRemoved(uint32_t index) = 0;
    // Every entry of the group was removed.
    virtual void onGroupRemoved(uint32_t group) = 0;
};

// Loads unloaded frames again for the database.
class FrameProvider {
public:
    virtual ~FrameProvider() {}
    // Fills an unloaded frame (keypoints, image).
    virtual bool loadFrame(Frame* frame) = 0;
    // Whether this frame can be loaded again.
    virtual bool isFrameValid(const Frame* frame) = 0;
    virtual void entryRemoved(uint32_t index) = 0;
    virtual bool allowRestore(uint32_t index) = 0;
};

// One (score, entry id) pair of a scoring pass.
struct ScoredEntry {
    float score;
    uint32_t id;
};

class ObjectDatabase : public ArenaOwner {
public:
    ObjectDatabase() = default;
    ~ObjectDatabase() override {}
    ObjectDatabase(const ObjectDatabase&) = delete;
    ObjectDatabase& operator=(const ObjectDatabase&) = delete;

    // Counted reference: the last release deletes the database.
    void retain();
    static void release(ObjectDatabase* database);

    // Two queries (false in the Frame DB).
    virtual bool firstQuery() = 0;
    virtual bool secondQuery() = 0;
    // Removes every entry.
    virtual void clear() {}
    virtual void setFlagA(uint8_t flag) = 0;
    // Adds an entry; its index, or a negative failure value.
    virtual int32_t addFrame(Frame* frame) = 0;
    virtual void compact() = 0;
    // Marks an entry removed and tells the listeners; false out of range or
    // already removed.
    virtual bool removeEntry(uint32_t index) = 0;
    virtual bool restoreEntry(uint32_t index) = 0;
    virtual bool isFrameValid(uint32_t index) {
        (void)index;
        return false;
    }
    virtual bool removeGroup(uint32_t group) = 0;
    virtual bool setObjectInfoField(uint32_t group, const char* key, const char* value) = 0;
    // The id of the best-scoring entry (scoreEntries), -1 when none scores.
    virtual int32_t findBestMatch(const Frame* query, uint32_t limit);
    virtual bool thirdQuery() { return false; }
    virtual void scoreEntries(const Frame* query, std::vector<ScoredEntry>& scores, uint32_t limit) = 0;
    virtual void setFlagB(uint8_t flag) = 0;
    // A counted reference to the frame of a live entry, or null.
    virtual FramePtr frame(uint32_t index) = 0;
    virtual SharedHandle* entry(uint32_t index) = 0;
    virtual uint32_t groupCount() { return entryCount(); }
    virtual const char* groupName(uint32_t group) {
        (void)group;
        return nullptr;
    }
    // Entries, removed ones included.
    virtual uint32_t entryCount() = 0;
    virtual uint32_t groupSize(uint32_t group) = 0;
    virtual int32_t groupOf(uint32_t index) = 0;
    virtual int32_t groupOfObjectInfo(const char* text) = 0;
    virtual void groupMembers(uint32_t group, std::vector<uint32_t>& out) = 0;
    virtual const char* name() const = 0;
    virtual bool fourthQuery() { return false; }
    virtual bool anyChanged() { return false; }
    virtual void clearChanged() {}
    virtual void raiseLoadedCapacity(uint32_t n) { (void)n; }
    virtual uint32_t loadedCapacity() { return 0; }
    // Replaces the per-slot byte list (the database does not interpret it).
    virtual void setFlags(const std::vector<uint8_t>& bytes) { flags = bytes; }

    // Appends unless null or already listed.
    void addListener(DatabaseListener* listener);
    // Removes every occurrence.
    void removeListener(DatabaseListener* listener);

    RefCount refCount{0};
    std::list<DatabaseListener*> listeners;
    std::vector<uint8_t> flags;
};

// A new Frame DB (FrameDB.h) referenced once for the caller.
ObjectDatabase* createFrameDB();
// Marks the entry of the id removed and notifies the listeners; false for a
// null database, a negative id, an id out of range or already removed.
bool frameDBRemoveEntry(ObjectDatabase* database, int32_t id);

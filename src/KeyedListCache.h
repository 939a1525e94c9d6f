// The keyframe cache of the feature trackers: at most 32 keyframe records,
// ordered from least to most useful (the back is the most recent or most
// often hit). It finds the keyframe that looks most like an untracked frame,
// the keyframe with the closest viewpoint on a tracked frame's objects, and,
// per keypoint, the frame (a keyframe or the object's database frame) to
// match the keypoint against.
#pragma once

#include <cstdint>
#include <list>

#include "Frame.h"
#include "KeyframeRecord.h"
#include "MatchRecord.h"
#include "qor/Matrix3x3.h"

class ObjectDatabase;

class KeyedListCache {
public:
    static constexpr size_t kMaxRecords = 32;

    KeyedListCache() = default;
    // Releases every record and the database reference.
    virtual ~KeyedListCache();
    KeyedListCache(const KeyedListCache&) = delete;
    KeyedListCache& operator=(const KeyedListCache&) = delete;

    // Releases every record (the database reference first when asked) and
    // resets the current record and the id counter.
    virtual void clear(bool releaseDatabase);
    // 0 when the frame was cached (its record becomes current and moves to the
    // back), 1 when a record was added (evicting the front one beyond 32).
    // A null frame adds nothing and answers 0.
    virtual int32_t touch(Frame* frame);

    // Replaces the counted database reference.
    void setDatabase(ObjectDatabase* database);
    ObjectDatabase* database() const { return database_; }

    // The frame of the keyframe whose reduced image differs least (RMS below
    // 0.1) from the frame's, or null. The frame stays the record's.
    Frame* findSimilarImage(const Frame* frame) const;
    // The frame of the keyframe with the closest viewpoint on every object of
    // the frame, accepted under the threshold; it becomes current and moves to
    // the back. Null when none qualifies.
    Frame* bestKeyframe(const Frame* frame, float threshold);
    // The frame to match the keypoint (of `frame`) against, with the
    // homography into it and the predicted point there; fills the match
    // record's database flag (and its object for the database frame). Null
    // when there is none. Safe from several threads while the cache is not
    // changed.
    Frame* keyframeForKeypoint(const Keypoint& keypoint, const Frame* frame, Matrix3x3& homography,
                               Point16& predicted, MatchRecord& record) const;

    size_t size() const { return records_.size(); }
    void resetHits();
    // Ascending hit counts, equal counts keeping their order.
    void sortByHits();
    // +1 on the record of every active match's frame.
    void countHits(const MatchRecordBuffer& matches);
    // Removes from every keyframe the objects the frame lacks; a keyframe left
    // without objects is released.
    void removeObjectsNotIn(const Frame& frame);

    // Front to back.
    const std::list<KeyframeRecord*>& records() const { return records_; }
    const KeyframeRecord* current() const { return current_; }
    uint32_t idCounter() const { return idCounter_; }

private:
    void releaseRecord(KeyframeRecord* record);

    std::list<KeyframeRecord*> records_;
    KeyframeRecord* current_ = nullptr;
    uint32_t idCounter_ = 0;
    ObjectDatabase* database_ = nullptr;  // counted
};

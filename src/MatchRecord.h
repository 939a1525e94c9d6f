// Keypoint matches between a query frame and a model frame, and the buffer in
// which a localizing map keeps the matches of the current frame.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Keypoint.h"
#include "qor/Matrix3x3.h"

class Frame;

// One match: 80 bytes, the model frame first. Plain data, copied field by field.
struct MatchRecord {
    // The model frame holding the matched keypoint (not counted).
    Frame* frame = nullptr;
    // 1-based position of the model keypoint in frame; active while >= 1,
    // negated when disabled, 0 when dropped.
    int32_t number = 0;
    // 0-based position of the matched keypoint in the query frame.
    int32_t queryIndex = -1;
    // Lower is better.
    int32_t cost = -1;
    // The model keypoint in its object's plane coordinates, (X, Y, 1).
    Vector3f point = {0.0f, 0.0f, 0.0f};
    // Tracker word (the 3-D scene overlay draws matches where it is set).
    uint64_t trackerWord = 0;
    // Index of the object (target list index) the match belongs to.
    int32_t object = -1;
    // When set, setFromKeypoint leaves object unchanged (a match against an
    // object's database frame).
    uint8_t objectFixed = 0;
    // Used by the tracker implementations.
    uint32_t trackerFlags = 0;
    float trackerValues[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t trackerExtra = 0;

    bool active() const { return number >= 1; }
    // Fills the record from model keypoint `number` (1-based) of the model
    // frame: its plane point through the object's imageToPlane matrix, the
    // cost, the object. False, leaving the record inactive (number 0), for a
    // null frame, a number outside its keypoints or a frame without the
    // object entry the keypoint needs.
    bool setFromKeypoint(int32_t newCost, int32_t keypointNumber, Frame* modelFrame);
};
static_assert(sizeof(MatchRecord) == 80, "match record size");

// The matches of a localizing map: logical match i is the record at i * stride.
// A block that the buffer wraps (capacity negative) is not its own.
class MatchRecordBuffer {
public:
    MatchRecordBuffer() = default;
    // Frees data when owned.
    virtual ~MatchRecordBuffer();
    MatchRecordBuffer(const MatchRecordBuffer&) = delete;
    MatchRecordBuffer& operator=(const MatchRecordBuffer&) = delete;

    // Wraps a caller's block of n records (not freed; capacity becomes -n). count 0.
    void wrap(MatchRecord* block, int32_t n);
    MatchRecord& record(uint32_t i) { return data[size_t(i) * stride]; }
    const MatchRecord& record(uint32_t i) const { return data[size_t(i) * stride]; }

    // count = 0; a wrapped block is forgotten (not freed).
    void clearMatches();
    // count = max(n, 0); grows the storage to count * stride records, keeping
    // the records. False, with an empty buffer and count 0, when the storage
    // cannot be allocated.
    bool resizeMatches(int32_t n);
    // Gives disabled matches their number back (dropped ones stay 0).
    void restoreMatches();
    // votes[object] += 1 for every active match.
    void countVotes(std::map<int32_t, int32_t>& votes) const;
    // Keeps at most one active match (the cheapest, the earlier on ties) per
    // model keypoint and object, disabling (drop false) or dropping the others;
    // matches on query keypoints of kind 5 are all kept. Answers the survivors.
    int32_t uniqueMatches(const std::vector<Keypoint>& queryKeypoints, bool drop);

    // The logical matches that lie in the block: count, or fewer when count
    // was set beyond the storage.
    uint32_t usableCount() const;

    MatchRecord* data = nullptr;  // 64-byte aligned
    int32_t capacity = 0;         // records; negative: a wrapped block
    uint8_t owned = 1;
    uint32_t stride = 1;
    uint32_t count = 0;
};

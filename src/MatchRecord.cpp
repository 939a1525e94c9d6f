/*
 * Fills match records from model keypoints, keeps them in storage that is either owned or
 * borrowed, and thins out duplicates. The sign of number carries a match's state: uniqueMatches
 * can negate it, active matches are then the survivors that countVotes sees, and restoreMatches
 * turns the sign back. The passes over the records take their bound from usableCount, so a count
 * set too high does not lead past the block.
 */
#include "MatchRecord.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "Frame.h"
#include "qor/Logger.h"
#include "qor/memory.h"

namespace {

// (x, y, 1) through the entry's imageToPlane matrix, divided by W.
Vector3f planePoint(const FrameObjectEntry& entry, int16_t x, int16_t y) {
    // The matrix is stored by columns: m[0] to m[2] belong to x, m[3] to m[5] to y. If W is 0, the
    // third component becomes NaN instead of 1.
    const float* m = entry.imageToPlane.m;
    const float X = float(x) * m[0] + float(y) * m[3] + m[6];
    const float Y = float(x) * m[1] + float(y) * m[4] + m[7];
    const float W = float(x) * m[2] + float(y) * m[5] + m[8];
    return {X / W, Y / W, W / W};
}

}  // namespace

// Tries the entry of the keypoint's own object first, then that of the frame's matched object.
// Fields are written only once an entry is found; a failure changes nothing but number.
bool MatchRecord::setFromKeypoint(int32_t newCost, int32_t keypointNumber, Frame* modelFrame) {
    if (!modelFrame || keypointNumber < 1 || size_t(keypointNumber) > modelFrame->keypoints.size()) {
        QLOG_ERROR("no model keypoint %d in frame %p\n", keypointNumber, static_cast<void*>(modelFrame));
        number = 0;
        return false;
    }
    const Keypoint& k = modelFrame->keypoints[size_t(keypointNumber - 1)];
    const FrameObjectEntry* entry = k.object != -1 ? modelFrame->findObject(k.object) : nullptr;
    if (entry) {
        frame = modelFrame;
        number = keypointNumber;
        cost = newCost;
        point = planePoint(*entry, k.x, k.y);
        if (!objectFixed) object = k.object;
        return true;
    }
    entry = modelFrame->findObject(modelFrame->matchedObject);
    if (!entry) {
        QLOG_ERROR("model frame has no entry for its matched object %d\n", modelFrame->matchedObject);
        number = 0;
        return false;
    }
    frame = modelFrame;
    number = keypointNumber;
    // The fallback route stores a quarter of the cost: 100 becomes 25.
    cost = newCost >> 2;
    point = planePoint(*entry, k.x, k.y);
    object = modelFrame->matchedObject;
    return true;
}

MatchRecordBuffer::~MatchRecordBuffer() {
    if (owned && data && capacity != 0) alignedFree(data);
}

void MatchRecordBuffer::wrap(MatchRecord* block, int32_t n) {
    // The own block is freed before the new one is taken, so block must not point into it.
    if (owned && data && capacity > 0) alignedFree(data);
    data = block;
    capacity = block && n > 0 ? -n : 0;
    owned = 0;
    count = 0;
}

void MatchRecordBuffer::clearMatches() {
    count = 0;
    if (capacity < 0) {
        data = nullptr;
        capacity = 0;
        owned = 1;
    }
}

bool MatchRecordBuffer::resizeMatches(int32_t n) {
    count = n > 0 ? uint32_t(n) : 0u;
    if (stride == 0) stride = 1;
    const uint64_t needed64 = uint64_t(count) * uint64_t(stride);
    // Nothing to hold, or room enough in an own block.
    if (needed64 == 0 || (capacity >= 0 && needed64 <= uint64_t(capacity))) return true;
    // capacity is a signed 32-bit count, hence the first limit. It also has to be tested first,
    // because it keeps the byte product on its right from overflowing.
    if (needed64 > uint64_t(INT32_MAX) || needed64 * sizeof(MatchRecord) > size_t(-1) / 2) {
        QLOG_ERROR("cannot hold %u matches of %u records\n", count, stride);
        if (owned && data && capacity > 0) alignedFree(data);
        data = nullptr;
        capacity = 0;
        owned = 1;
        count = 0;
        return false;
    }
    const size_t needed = size_t(needed64);
    const size_t old = size_t(capacity < 0 ? -int64_t(capacity) : int64_t(capacity));
    MatchRecord* block = nullptr;
    // Borrowed storage is never grown in place, even if it is large enough: its records are copied
    // to an own block and the caller's block stays untouched.
    if (!owned || capacity < 0) {
        block = static_cast<MatchRecord*>(alignedMalloc(needed * sizeof(MatchRecord), 64));
        if (block) {
            for (size_t i = 0; i < needed; ++i) new (block + i) MatchRecord();
            const size_t keep = old < needed ? old : needed;
            for (size_t i = 0; i < keep && data; ++i) block[i] = data[i];
        }
    } else {
        block = static_cast<MatchRecord*>(
            aligned_realloc(data, old * sizeof(MatchRecord), needed * sizeof(MatchRecord), 64));
        // Only the records past the old capacity need constructing. On failure the old block is
        // still held, so it is freed here before data is cleared.
        if (block)
            for (size_t i = old; i < needed; ++i) new (block + i) MatchRecord();
        else if (data)
            alignedFree(data);
    }
    if (!block) {
        QLOG_ERROR("cannot allocate %zu match records\n", needed);
        data = nullptr;
        capacity = 0;
        owned = 1;
        count = 0;
        return false;
    }
    data = block;
    capacity = int32_t(needed);
    owned = 1;
    return true;
}

uint32_t MatchRecordBuffer::usableCount() const {
    if (!data || stride == 0) return 0;
    const uint64_t records = uint64_t(capacity < 0 ? -int64_t(capacity) : int64_t(capacity));
    // Rounds up, because a logical match needs only the first record of its stride. Ten records at
    // stride 4 hold three matches, at 0, 4 and 8.
    const uint64_t fit = (records + stride - 1) / stride;
    return uint32_t(fit < count ? fit : count);
}

void MatchRecordBuffer::restoreMatches() {
    const uint32_t n = usableCount();
    for (uint32_t i = 0; i < n; ++i) {
        MatchRecord& r = record(i);
        if (r.number < 0) r.number = -r.number;
    }
}

void MatchRecordBuffer::countVotes(std::map<int32_t, int32_t>& votes) const {
    const uint32_t n = usableCount();
    for (uint32_t i = 0; i < n; ++i) {
        const MatchRecord& r = record(i);
        if (r.active()) ++votes[r.object];
    }
}

int32_t MatchRecordBuffer::uniqueMatches(const std::vector<Keypoint>& queryKeypoints, bool drop) {
    const uint32_t n = usableCount();
    int32_t kept = 0;
    // Keyed by the pair (object, model keypoint number): no keypoint count
    // makes the keys of two objects meet.
    std::map<std::pair<int32_t, int32_t>, MatchRecord*> stored;
    for (uint32_t i = 0; i < n; ++i) {
        MatchRecord& r = record(i);
        if (!r.active()) continue;
        if (r.queryIndex >= 0 && size_t(r.queryIndex) < queryKeypoints.size() &&
            queryKeypoints[size_t(r.queryIndex)].kind == 5) {
            ++kept;
            continue;
        }
        const std::pair<int32_t, int32_t> key(r.object, r.number);
        auto found = stored.find(key);
        if (found == stored.end()) {
            stored.emplace(key, &r);
            ++kept;
            continue;
        }
        MatchRecord* m = found->second;
        MatchRecord* loser = &r;
        // Costs of 40, 25 and 25 for one key: the second takes the place of the first, the third
        // loses the tie, and kept stays at 1.
        if (m->cost > r.cost) {
            loser = m;
            found->second = &r;
        }
        if (drop)
            loser->number = 0;
        else if (loser->number > 0)
            loser->number = -loser->number;
    }
    return kept;
}

/*
 * Keeps an owned list of keyframe records whose order decides eviction: touch and bestKeyframe
 * move a record to the back, sortByHits reorders by match counts, and touch drops the front record
 * when the list is too long. Lookups hand out borrowed frame pointers, valid while a record or the
 * database holds the frame. current_ is null or points at a listed record, so records are deleted
 * through releaseRecord. Hit counting runs as resetHits, countHits, then sortByHits.
 */
#include "KeyedListCache.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ObjectDatabase.h"
#include "qor/Homography.h"

namespace {

// The keypoint through H (row vectors), + 0.5 and truncated; points that do
// not map to a finite place land far outside every image.
Point16 projectTruncated(const Matrix3x3& H, const Keypoint& k) {
    const Vector3f q = transformPoint(Vector3f{float(k.x), float(k.y), 1.0f}, H);
    const float u = q.x / q.z + 0.5f, v = q.y / q.z + 0.5f;
    // A zero q.z gives infinity or NaN, and casting that or an out-of-range float to int32_t is
    // undefined, so the range is tested first. The cast cuts towards zero: 10.6 ends as 11, -1.2
    // as 0.
    auto narrow = [](float t) -> int32_t {
        if (!std::isfinite(t) || t <= -32768.0f || t >= 32767.0f) return -32768;
        return int32_t(t);
    };
    return Point16(narrow(u), narrow(v));
}

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Area scale of H at the keypoint folded to at most 1.
float foldedAreaScale(const Matrix3x3& H, float x, float y) {
    float a = homographyAreaScale(H, Vector3f{x, y, 1.0f});
    if (a > 1.0f) a = 1.0f / a;
    return a;
}

// The keypoint's viewpoint change between two entries of one object.
float viewScore(const FrameObjectEntry& e, const FrameObjectEntry& r, const Matrix3x3& H, const Keypoint& k) {
    // For unit normals this is 1 minus the cosine of their angle. With a tilt of 0.05 and a halved
    // area the score is max(0.05, 0.2 * 0.5) = 0.1.
    const float tilt = 1.0f - dot3(e.normal, r.normal);
    const float area = 0.2f * (1.0f - foldedAreaScale(H, float(k.x), float(k.y)));
    return tilt > area ? tilt : area;
}

}  // namespace

KeyedListCache::~KeyedListCache() { clear(true); }

void KeyedListCache::releaseRecord(KeyframeRecord* record) {
    if (!record) return;
    // Cleared before the delete so that current_ cannot dangle; the caller takes the record off
    // the list.
    if (record == current_) current_ = nullptr;
    record->release();
    delete record;
}

void KeyedListCache::clear(bool releaseDatabase) {
    if (releaseDatabase) setDatabase(nullptr);
    for (KeyframeRecord* r : records_) releaseRecord(r);
    records_.clear();
    current_ = nullptr;
    idCounter_ = 0;
}

void KeyedListCache::setDatabase(ObjectDatabase* database) {
    // Retained before the old one is released, so setting the same database again cannot drop its
    // last reference in between.
    if (database) database->retain();
    ObjectDatabase* old = database_;
    database_ = database;
    if (old) ObjectDatabase::release(old);
}

int32_t KeyedListCache::touch(Frame* frame) {
    if (!frame) return 0;
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if ((*it)->frame.get() != frame) continue;
        current_ = *it;
        records_.splice(records_.end(), records_, it);
        return 0;
    }
    std::unique_ptr<KeyframeRecord> made(new KeyframeRecord);  // freed if the list cannot take it
    // init detaches the frame's image, so findSimilarImage has to run before touch for the same
    // frame; afterwards there is nothing to reduce and it answers null.
    made->init(++idCounter_, frame);
    records_.push_back(made.get());
    KeyframeRecord* record = made.release();
    current_ = record;
    if (records_.size() > kMaxRecords) {
        KeyframeRecord* front = records_.front();
        records_.pop_front();
        releaseRecord(front);
    }
    return 1;
}

Frame* KeyedListCache::findSimilarImage(const Frame* frame) const {
    if (!frame) return nullptr;
    // Reduced exactly like the records' images, so that equal views compare
    // equal (the same zero-padded blur).
    ImagePtr query = reducedKeyframeImage(frame->image.get());
    if (!query) return nullptr;
    const KeyframeRecord* best = nullptr;
    // The start value doubles as the limit, and equal differences keep the record nearer the
    // front.
    float bestDifference = 0.1f;
    for (const KeyframeRecord* r : records_) {
        if (!r->image) continue;
        const float d = imageRmsDifference(query.get(), r->image.get());
        if (d < bestDifference) {
            bestDifference = d;
            best = r;
        }
    }
    return best ? best->frame.get() : nullptr;
}

// Each keyframe is scored by its worst object, the one with the largest total, and the lowest such
// score wins. A refusal leaves the order and current_ as they were.
Frame* KeyedListCache::bestKeyframe(const Frame* frame, float threshold) {
    if (records_.empty() || !frame || !frame->hasObjects()) return nullptr;
    const Matrix3x3& K = frame->camera.intrinsics();
    const int32_t n = frame->objectCount();

    std::list<KeyframeRecord*>::iterator chosen = records_.end();
    float bestScore = std::numeric_limits<float>::infinity();
    float chosenA = 0.0f, chosenN = 0.0f, chosenS = 0.0f;
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        const Frame* key = (*it)->frame.get();
        if (!key || !key->containsObjectsOf(*frame)) continue;
        const Matrix3x3& Kinv = key->camera.inverseIntrinsics();
        float score = -std::numeric_limits<float>::infinity();
        float A = 0.0f, N = 0.0f, S = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const FrameObjectEntry& e = frame->objects[i];
            const FrameObjectEntry* r = key->findObject(e.index);
            if (!r) continue;
            // Row vectors, read left to right: the frame's camera ray to its pixel, the object
            // plane, the keyframe's pixel, the keyframe's ray.
            const Matrix3x3 H = K * e.imageToPlane * r->planeToImage * Kinv;
            float a = homographyAreaScale(H, Vector3f{0.0f, 0.0f, 1.0f});
            if (a > 1.0f) a = 1.0f / a;
            const float termA = 1.0f - a;
            const float termN = 3.6f * (1.0f - dot3(e.normal, r->normal));
            // Where the frame's optical axis lands in the keyframe; landing at (0.1, 0.1) costs 6
            // * 0.02 = 0.12.
            const float u = H[6] / H[8], v = H[7] / H[8];
            const float termS = 6.0f * (u * u + v * v);
            const float total = termA + termN + termS;
            if (total > score) {
                score = total;
                A = termA;
                N = termN;
                S = termS;
            }
        }
        // A head start for the current keyframe, against flipping between similar views: at 0.9 it
        // counts as 0.7 and beats another at 0.75. The lowered score also enters the threshold
        // test.
        if (*it == current_) score -= 0.2f;
        if (score < bestScore) {
            bestScore = score;
            chosen = it;
            chosenA = A;
            chosenN = N;
            chosenS = S;
        }
    }
    if (chosen == records_.end()) return nullptr;
    // A low total is not enough: each term of the worst object must also stay below half the
    // threshold. With threshold 1, terms 0.6, 0.1 and 0.1 total 0.8 but are refused.
    if (!(threshold > bestScore && threshold > 2.0f * chosenA && threshold > 2.0f * chosenS &&
          threshold > 2.0f * chosenN))
        return nullptr;
    current_ = *chosen;
    records_.splice(records_.end(), records_, chosen);
    return current_->frame.get();
}

Frame* KeyedListCache::keyframeForKeypoint(const Keypoint& keypoint, const Frame* frame, Matrix3x3& homography,
                                           Point16& predicted, MatchRecord& record) const {
    if (!frame) return nullptr;
    const int32_t objectId = keypoint.object != -1 ? keypoint.object : frame->matchedObject;
    if (objectId == -1) return nullptr;
    const FrameObjectEntry* e = frame->findObject(objectId);
    if (!e) return nullptr;

    // Candidate 0: the object's frame in the database.
    FramePtr stored;
    if (database_ && e->targetId >= 0 && database_->entryCount() > uint32_t(e->targetId))
        stored = database_->frame(uint32_t(e->targetId));
    if (stored && (stored->keypoints.empty() || !stored->hasObjects())) stored.reset();
    Matrix3x3 H0;
    Point16 p0(keypoint.x, keypoint.y);
    float bestScore = std::numeric_limits<float>::infinity();
    bool bestFar = false;
    if (stored) {
        const FrameObjectEntry& own = stored->objects[0];
        H0 = e->imageToPlane * own.planeToImage;
        p0 = projectTruncated(H0, keypoint);
        if (stored->isInside(p0, 24)) {
            bestFar = stored->isInside(p0, 36);
            // The factor favours the database frame: 0.5 counts as 0.4, which a keyframe passing
            // the same inside test must undercut. If p0 fails the 24 test, bestScore stays
            // infinite.
            bestScore = 0.8f * viewScore(*e, own, H0, keypoint);
        }
    }

    const KeyframeRecord* taken = nullptr;
    Matrix3x3 takenH;
    Point16 takenP(0, 0);
    for (const KeyframeRecord* rec : records_) {
        const Frame* key = rec->frame.get();
        const FrameObjectEntry* r = key ? key->findObject(objectId) : nullptr;
        if (!r) continue;
        const Matrix3x3 H = e->imageToPlane * r->planeToImage;
        const Point16 p = projectTruncated(H, keypoint);
        const bool far = key->isInside(p, 36);
        // Passing the 36 test outranks passing just the 24 test, whatever the scores; scores
        // decide between candidates of the same rank.
        if (bestFar && !far) continue;
        if (!bestFar && !far && !key->isInside(p, 24)) continue;
        const float s = viewScore(*e, *r, H, keypoint);
        if ((far && !bestFar) || s < bestScore) {
            taken = rec;
            takenH = H;
            takenP = p;
            bestScore = s;
            bestFar = far;
        }
    }

    record.objectFixed = taken ? 0 : 1;
    if (taken) {
        homography = takenH;
        predicted = takenP;
        return taken->frame.get();
    }
    // The stored frame is the fallback even when p0 failed the 24 test. Without one, the result is
    // null and predicted is the keypoint's own position.
    record.object = objectId;
    homography = H0;
    predicted = p0;
    // The database keeps its own reference to the frame.
    return stored.get();
}

void KeyedListCache::resetHits() {
    for (KeyframeRecord* r : records_) r->hits = 0;
}

void KeyedListCache::sortByHits() {
    // The least hit record ends at the front, where touch evicts next.
    records_.sort([](const KeyframeRecord* a, const KeyframeRecord* b) { return a->hits < b->hits; });
}

void KeyedListCache::countHits(const MatchRecordBuffer& matches) {
    const uint32_t n = matches.usableCount();
    for (uint32_t i = 0; i < n; ++i) {
        const MatchRecord& m = matches.record(i);
        if (!m.active() || !m.frame) continue;
        for (KeyframeRecord* r : records_)
            if (r->frame.get() == m.frame) ++r->hits;
    }
}

void KeyedListCache::removeObjectsNotIn(const Frame& frame) {
    for (auto it = records_.begin(); it != records_.end();) {
        KeyframeRecord* r = *it;
        Frame* key = r->frame.get();
        // This edits the shared frame itself, so its other holders lose the objects too.
        if (key) key->removeObjectsNotIn(frame);
        if (!key || !key->hasObjects()) {
            it = records_.erase(it);
            releaseRecord(r);
            continue;
        }
        // The matched object may just have been removed; the hasObjects test above guarantees a
        // first one to replace it.
        if (!key->findObject(key->matchedObject)) key->matchedObject = key->objects[0].index;
        ++it;
    }
}

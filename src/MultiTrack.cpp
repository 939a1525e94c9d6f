/*
 * Matches the keypoints of a new frame with those of keyframes and lets a tracking strategy follow
 * objects from the matches. updateObjects drives one step: processFrame fills the shared match
 * list, trackObjects runs the strategy, and verifyObjects lowers scores the matches do not
 * support. A frame without objects is searched against one similar keyframe; otherwise a keyframe
 * is chosen per keypoint. setFrame holds a good frame back and commits it as a keyframe when
 * quality drops. The descriptor's image and the border tables are shared, and must be set for a
 * frame before its keypoints are described.
 */
#include "MultiTrack.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "FeatureDescriptor.h"
#include "FeatureDetector.h"
#include "KeyframeScores.h"
#include "TrackedTarget.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/Homography.h"
#include "qor/Mutex.h"
#include "qor/Surface.h"

namespace {

// The excluded kind: a keypoint of this kind (or any kind of 128 or more)
// takes no part in matching.
constexpr uint8_t kExcludedKind = 255;

bool excluded(const Keypoint& k) { return k.kind >= 128; }

// The distance of a coordinate to the nearer end of 0..size-1.
int32_t borderDistance(int32_t v, int32_t size) { return std::min(v, size - 1 - v); }

// Negative when the point lies outside the image: x = -3 gives -3, so callers can tell outside
// from on the border, which gives 0.
int32_t pointBorderDistance(Point16 p, int32_t width, int32_t height) {
    return std::min(borderDistance(p.x, width), borderDistance(p.y, height));
}

// The rotation in keypoint angle units, as the descriptor reads it.
int16_t angleUnits(float radians) { return int16_t(10000.0f * radians + 0.5f); }

// NaN fails the first comparison and infinity the second test, so a scale that passes can be
// divided by and passed to the logarithm.
bool usableScale(float s) { return s > 0.0f && std::isfinite(s); }

// (f, L) of 2^L for L (0 or more).
float levelFactor(int32_t level) { return float(1u << std::min(level, 30)); }

// The integer part of a non-negative span, saturated so that it converts.
int32_t spanCount(float t) {
    // Written as a negation so that NaN ends here as well and never reaches the integer
    // conversion.
    if (!(t > 0.0f)) return 0;
    return t >= 1e6f ? 1000000 : int32_t(t);
}

}  // namespace

// ---- free helpers ---------------------------------------------------------------------

int32_t trackerScaleIndex(float s) {
    // One doubling of the scale is 1024 steps and scale 1 sits at 6144: 0.5 gives 5120 and 2 gives
    // 7168. The extra 0.5 rounds to the nearest step when the result is truncated.
    static const float kOffset = 6.0f * 1024.0f + 0.5f;
    // The divisor is the natural logarithm of 2, which turns std::log(s) into a base 2 logarithm.
    static const float kFactor = 1024.0f / 0.6931472f;
    if (!usableScale(s)) return -1;
    const float index = kOffset + kFactor * std::log(s);
    // The index is stored in the 16-bit scale of a keypoint. Scales below about 1/64 would give a
    // negative index and are refused, not clamped, so callers have to check for -1.
    if (!(index >= 0.0f) || index >= 65536.0f) return -1;
    return int32_t(index);
}

// Picks the largest level whose factor 2^level still fits into n, up to level 3: n = 5 gives level
// 2 and factor 4. Zero and negative spans fall to level 0 with factor 1, so a caller that must
// refuse too small a patch needs its own test.
void levelForSpan(int32_t n, int32_t& level, float& factor) {
    if (n < 2) {
        level = 0;
        factor = 1.0f;
    } else if (n < 4) {
        level = 1;
        factor = 2.0f;
    } else if (n < 8) {
        level = 2;
        factor = 4.0f;
    } else {
        level = 3;
        factor = 8.0f;
    }
}

// Leaves one match, the cheapest, for each keypoint of each reference frame and returns how many
// remain. Three active matches to the same keypoint with costs 500, 300 and 400 end with the
// second: it displaces the first, and the third loses to it. Losers stay in the buffer, marked
// through their number, so the result can be smaller than the buffer's count.
int32_t uniqueMatchesPerFrame(MatchRecordBuffer& matches, bool drop) {
    std::map<const Frame*, uint32_t> frameNumbers;
    std::map<std::pair<uint32_t, int32_t>, MatchRecord*> kept;
    for (uint32_t i = 0, n = matches.usableCount(); i < n; ++i) {
        MatchRecord& r = matches.record(i);
        if (!r.active()) continue;
        // Frames are numbered in order of first appearance, so the map's order does not depend on
        // their addresses. A frame seen before keeps its number, because emplace changes nothing
        // for an existing key.
        const uint32_t frameNumber = frameNumbers.emplace(r.frame, uint32_t(frameNumbers.size())).first->second;
        const auto found = kept.emplace(std::make_pair(frameNumber, r.number), &r);
        if (found.second) continue;
        MatchRecord* loser = &r;
        // Strictly greater: of two equal costs the earlier record stays, which keeps the result
        // tied to the order of the buffer.
        if (found.first->second->cost > r.cost) {
            loser = found.first->second;
            found.first->second = &r;
        }
        // Zero marks a dropped record. Without drop the sign is flipped instead, so the keypoint
        // number can still be read from the magnitude; the test for a positive number keeps a
        // negative one from being flipped back.
        if (drop)
            loser->number = 0;
        else if (loser->number > 0)
            loser->number = -loser->number;
    }
    return int32_t(kept.size());
}

// ---- FeatureTracker -------------------------------------------------------------------

FeatureTracker::FeatureTracker(bool singleObject) {
    // Both or no tracker (it throws): the cache is held until the strategy is made.
    std::unique_ptr<KeyedListCache> cache(new KeyedListCache);
    keyframes = cache.get();
    strategy = singleObject ? static_cast<TrackingStrategy*>(new SingleObjectTracker(this))
                            : static_cast<TrackingStrategy*>(new MultipleObjectsTracker(this));
    // From here the destructor owns both objects. Had the strategy's constructor thrown, this
    // class's destructor would not have run, and the unique_ptr would have freed the cache.
    cache.release();
    poseCalculator->setMaxTrials(200);
    poseCalculator->setMaxTranslation(0.3f);
}

// Unregistering comes first so that the database no longer holds this listener while the cache and
// the strategy are deleted.
FeatureTracker::~FeatureTracker() {
    if (database) database->removeListener(this);
    delete keyframes;
    keyframes = nullptr;
    delete strategy;
    strategy = nullptr;
}

void FeatureTracker::setDatabase(ObjectDatabase* newDatabase) {
    // The new database is retained before the old one is released: if both are the same object,
    // releasing first could destroy it. Null is accepted and leaves the tracker without a
    // database.
    if (newDatabase) newDatabase->retain();
    releaseFrame();
    if (database) {
        database->removeListener(this);
        ObjectDatabase::release(database);
    }
    database = newDatabase;
    if (database) database->addListener(this);
}

void FeatureTracker::dropReferenceFrame() {
    if (queryFrame) Frame::release(queryFrame);
    queryFrame = nullptr;
}

Frame* FeatureTracker::selectReferenceFrame(Frame*) { return nullptr; }

bool FeatureTracker::hasData() {
    return queryFrame || (database && database->entryCount() > 0) || (keyframes && keyframes->size() > 0);
}

float FeatureTracker::confidence() { return trackerConfidence(correspondenceCount, inlierCount); }

// Targets whose ids were queued in removedIds are deactivated before the strategy runs, so that it
// does not go on following an object that has left the database. The stored inlier count also
// feeds confidence().
int32_t FeatureTracker::trackObjects(Frame* frame, TrackedObjectList* list) {
    if (list) {
        for (size_t i = 0; i < list->size(); ++i) {
            const TrackedTarget* t = list->targets[i];
            if (t && t->active && std::find(removedIds.begin(), removedIds.end(), t->id) != removedIds.end())
                list->deactivate(int32_t(i));
        }
    }
    removedIds.clear();
    // A frame left without objects has no main object to estimate.
    inlierCount = frame && list && frame->hasObjects() ? strategy->step(frame, list) : 0;
    return inlierCount;
}

void FeatureTracker::verifyObjects(Frame* frame, TrackedObjectList* list) {
    if (!frame || !list) return;
    for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e) {
        const int32_t object = frame->objects[e].index;
        TrackedTarget* target = list->at(object);
        if (!target) continue;
        // The support asked for shrinks with the visible part of the object: a visibility of 0.06
        // asks for 2 matches, 0.1 or more for the full 4. Below 0.025 the count is 0 and the score
        // is lowered without looking at the matches.
        const int32_t n = std::min(int32_t(40.0f * frame->objectVisibility(object)), 4);
        if (n > 0 && evaluateMatchRecords(matches, frame, object, n)) continue;
        // The score is damped, not cleared, so one badly supported frame does not end a track: 0.8
        // becomes 0.52, and only repeated failures bring it near zero.
        target->measuredScore *= 0.65f;
    }
}

// Returns the highest measured score among the active targets still entered in the frame, or 0
// without matches or without a list. correspondenceCount is set in either case, since confidence()
// reads it.
float FeatureTracker::updateObjects(Frame* frame, TrackedObjectList* list) {
    correspondenceCount = frame ? processFrame(frame, list) : 0;
    if (correspondenceCount <= 0) {
        // With no match there is nothing to estimate from, so the targets entered in this frame
        // lose their score at once instead of keeping the one of the step before.
        if (frame && list) {
            for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e)
                if (TrackedTarget* t = list->at(frame->objects[e].index)) t->setMeasuredScore(0.0f);
        }
        return 0.0f;
    }
    if (!list) return 0.0f;
    // Objects already measured with full confidence are not estimated again.
    for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1;) {
        const TrackedTarget* t = list->at(frame->objects[e].index);
        if (t && t->active && t->measuredScore >= 0.999f) {
            // The last entry moves into this place: look at it next.
            frame->removeObject(frame->objects[e].index);
            continue;
        }
        ++e;
    }
    // The order matters: verifyObjects judges the scores as the strategy leaves them, and the
    // maximum below is taken after its damping.
    trackObjects(frame, list);
    verifyObjects(frame, list);
    float best = 0.0f;
    for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e) {
        const TrackedTarget* t = list->at(frame->objects[e].index);
        if (t && t->active) best = std::max(best, t->measuredScore);
    }
    return best;
}

// Looks for the keypoint's partner near its predicted place in the reference frame. The nearest
// descriptor wins only if it passes the ratio test against the second nearest. The reference needs
// a keypoint index, and the keypoint a descriptor and the level it was described at.
bool FeatureTracker::matchKeypoint(const Keypoint& keypoint, const Frame* reference, MatchRecord& record,
                                   Point16 predicted) {
    if (!descriptor || !reference) return false;
    const FeatureDescriptor::DistanceKernel kernel = descriptor->distanceKernel();
    if (!kernel) return false;
    const uint32_t earlyAccept = descriptor->earlyAcceptDistance();
    const uint32_t maxDistance = descriptor->maxDistance();
    const int64_t radius = reference->gridCellSize();
    // Squared distances are compared in 64 bits, so large coordinate differences cannot overflow.
    const int64_t radius2 = radius * radius;
    const KeypointCellRange range = reference->keypointsInCell(predicted);
    // An index built over another keypoint array than the frame's names no
    // keypoint of it.
    if (!range.bucket || !range.base || range.base != reference->keypoints.data()) return false;

    // Both start at the limit, so a candidate has to be strictly nearer than maxDistance, and a
    // lone candidate is ratio tested against the limit itself.
    uint32_t best = maxDistance, second = maxDistance;
    const Keypoint* chosen = nullptr;
    for (uint32_t c = 0; c < range.columns; ++c) {
        // The offsets at one place and three places further enclose one contiguous run of
        // keypoints, so three successive cells are scanned in a single loop.
        const Keypoint* end = range.base + range.bucket[size_t(c) * range.stride + 3];
        for (const Keypoint* p = range.base + range.bucket[size_t(c) * range.stride]; p < end; ++p) {
            // A reference keypoint's level is the highest one it was described at. One with a
            // lower level holds no description for the wanted level: a keypoint at level 2 skips
            // candidates of level 0 and 1.
            if (p->kind != keypoint.kind || p->level < keypoint.level) continue;
            const int64_t dx = int64_t(p->x) - predicted.x, dy = int64_t(p->y) - predicted.y;
            // The cells cover more than the circle of one cell size around the prediction; what
            // lies outside that circle is dropped before the costlier descriptor comparison.
            if (dx * dx + dy * dy > radius2) continue;
            const uint32_t d = kernel(keypoint.descriptor, p->descriptor);
            if (d < best) {
                // The former best becomes the runner-up, which the ratio test needs. Distances 40,
                // 25, 30 in this order leave best 25 and second 30.
                second = best;
                best = d;
                chosen = p;
                // A very near and distinct candidate ends the whole search. Later candidates are
                // then not compared, so this result can depend on the order of the keypoints in
                // the index.
                if (d < earlyAccept && descriptor->ratioTest(d, second)) goto searched;
            } else if (d < second) {
                second = d;
            }
        }
    }
searched:
    if (!chosen || !descriptor->ratioTest(best, second) || maxDistance == 0) return false;
    // The matched keypoint's place in its frame (the index orders the array).
    const int32_t number = int32_t(chosen - range.base) + 1;
    // Costs are scaled to the range below 10000000 whatever the descriptor's limit: a distance of
    // 30 with a limit of 120 gives 2500000. The product needs 64 bits.
    const int32_t cost = int32_t(int64_t(best) * 10000000 / int64_t(maxDistance));
    return record.setFromKeypoint(cost, number, const_cast<Frame*>(reference));
}

// ---- PyramidFeatureTracker ------------------------------------------------------------

PyramidFeatureTracker::PyramidFeatureTracker(uint16_t layerCount, bool singleObject)
    : FeatureTracker(singleObject), layers(layerCount) {}

PyramidFeatureTracker::~PyramidFeatureTracker() {}

// Precomputes, for each column and row, the highest pyramid level whose patch stays inside the
// image and the border distance in half patches. Entries for x come first, those for y follow at
// offset tableWidth. It must run before the workers start, since they read the tables while it
// would replace them.
void PyramidFeatureTracker::updateBorderTables(const Frame& frame) {
    const float fw = frame.camera.width(), fh = frame.camera.height();
    // A size outside 1..65535, or NaN, becomes 0 and gives that axis no entries. The test comes
    // before the conversion because an out-of-range float has no defined integer value.
    const int32_t width = fw >= 1.0f && fw <= 65535.0f ? int32_t(fw) : 0;
    const int32_t height = fh >= 1.0f && fh <= 65535.0f ? int32_t(fh) : 0;
    const int32_t h = descriptor ? std::max(descriptor->patchSize(), 0) / 2 : 0;
    if (width == tableWidth && height == tableHeight && h == tableHalfPatch_) return;
    tableWidth = uint16_t(width);
    tableHeight = uint16_t(height);
    tableHalfPatch_ = h;
    // Level -1 means that not even the patch of level 0 fits at this coordinate.
    levelTable.assign(size_t(width) + size_t(height), int8_t(-1));
    scaleTable.assign(size_t(width) + size_t(height), 0.0f);
    // Levels beyond 127 cannot be stored (nor described).
    const int32_t top = std::min<int32_t>(layers, 127);
    // A descriptor without patch reads its keypoint's pixel only: its
    // distances are counted in pixels.
    const float half = float(std::max(h, 1));
    auto fill = [&](size_t offset, int32_t size) {
        int32_t level = 0;
        // d and size - 1 - d meet in the middle: every entry is written once
        // with its distance to the nearer border.
        for (int32_t d = 0; d <= (size - 1) / 2; ++d) {
            // The stored level L is the highest with h * 2^L < d. With h = 12 and enough layers, d
            // = 12 stores -1, d = 13 stores 0, d = 25 stores 1 and d = 49 stores 2. The level only
            // grows as d moves inward, so it is carried from one step to the next.
            if (level < top && (int64_t(h) << level) < d) ++level;
            levelTable[offset + size_t(d)] = levelTable[offset + size_t(size - 1 - d)] = int8_t(level - 1);
            scaleTable[offset + size_t(d)] = scaleTable[offset + size_t(size - 1 - d)] = float(d) / half;
        }
    };
    fill(0, width);
    fill(size_t(width), height);
}

int32_t PyramidFeatureTracker::tableLevel(int32_t x, int32_t y) const {
    // The nearer border decides, so the smaller of the two entries holds. The indices are not
    // checked here: callers test insideTables first.
    return std::min<int32_t>(levelTable[size_t(x)], levelTable[size_t(tableWidth) + size_t(y)]);
}

float PyramidFeatureTracker::tableScale(int32_t x, int32_t y) const {
    return std::min(scaleTable[size_t(x)], scaleTable[size_t(tableWidth) + size_t(y)]);
}

int32_t PyramidFeatureTracker::insertFrame(Frame* frame) {
    if (!frame) return -1;
    if (descriptor) descriptor->setImage(frame->image);
    updateBorderTables(*frame);
    const int32_t id = LocalizingMap::insertFrame(frame);
    if (id >= 0) {
        frame->buildKeypointIndex(uint32_t(frame->suggestedCellSize(int32_t(cellSizeFactor))));
        // Numbers start at 1 and are given after the index is built, because the index reorders
        // the array. They then agree with the position plus one that matchKeypoint reports.
        uint16_t n = 0;
        for (Keypoint& k : frame->keypoints) k.number = ++n;
    }
    return id;
}

void PyramidFeatureTracker::computeDescriptorsWorker(Frame* frame, qor::WorkItems& items) {
    if (!frame || !descriptor) return;
    // Scale 0.5 one level up: scale 1 at level 0, doubling per level.
    const int32_t base = trackerScaleIndex(0.5f) + 1024;
    const size_t count = frame->keypoints.size();
    for (size_t i; items.next(i);) {
        if (i >= count) break;
        Keypoint& k = frame->keypoints[i];
        // A keypoint without room for the smallest patch cannot be described. Marking its kind
        // keeps it out of matching and labelling.
        if (!insideTables(k.x, k.y) || tableLevel(k.x, k.y) < 0) {
            k.kind = kExcludedKind;
            continue;
        }
        const int32_t top = tableLevel(k.x, k.y);
        // A block the keypoint already has is written again, so describing a frame twice takes no
        // further blocks.
        void* block = k.descriptor ? k.descriptor : descriptor->allocateDescriptor();
        if (!block) continue;
        const int16_t angle = k.angle;
        // These descriptors are made at angle 0. The other side of a comparison is turned by the
        // predicted rotation instead, and the detected angle is put back after the loop.
        k.angle = 0;
        for (int32_t l = 0; l <= top; ++l) {
            // All levels go into the same block, and after the last pass the keypoint keeps the
            // highest level described, which matchKeypoint compares with.
            k.level = uint8_t(l);
            // Each level adds one doubling: level 2 gives 6144 + 2048 = 8192, the index of scale
            // 4.
            k.scale = uint16_t(std::min(base + 1024 * l, 65535));
            descriptor->describeKeypoint(block, k);
        }
        k.angle = angle;
        k.setDescriptor(block);
    }
}

// ---- MultiTrack -----------------------------------------------------------------------

MultiTrack::MultiTrack(uint16_t layerCount, bool singleObject) : PyramidFeatureTracker(layerCount, singleObject) {}

MultiTrack::~MultiTrack() { dropPending(); }

void MultiTrack::dropPending() {
    if (pending) Frame::release(pending);
    pending = nullptr;
    pendingQuality = kInitialPendingQuality;
}

const char* MultiTrack::name() const {
    // The text is kept in a member so that the returned pointer outlives the call; it holds until
    // name() is called again.
    name_ = std::string(strategy ? strategy->name() : "") + ", pyramid layers: " + std::to_string(layers) +
            ", And matching with features from different keyframes";
    return name_.c_str();
}

void MultiTrack::releaseFrame() {
    dropPending();
    LocalizingMap::releaseFrame();
    if (keyframes) keyframes->clear(true);
}

// Called by the database as its listener. No target list is at hand here, so the id is queued and
// trackObjects deactivates the target on its next run. A pending frame that shows the object is
// given up, so that it cannot become a keyframe later.
void MultiTrack::onObjectRemoved(uint32_t index) {
    if (keyframes) keyframes->clear(false);
    removedIds.push_back(int32_t(index));
    if (!pending) return;
    for (int32_t e = 0; e < Frame::kMaxObjects && pending->objects[e].index != -1; ++e) {
        if (pending->objects[e].targetId == int32_t(index)) {
            // pending is null after this, so the loop must not test its condition again.
            dropPending();
            return;
        }
    }
}

// Returns the number of distinct reference keypoints matched. Each keypoint has its own match slot
// while the workers run; the slots are compacted and freed of duplicates afterwards.
int32_t MultiTrack::processFrame(Frame* frame, TrackedObjectList*) {
    clearMatches();
    if (!frame || !descriptor || !strategy || !keyframes) return 0;
    descriptor->setImage(frame->image);
    updateBorderTables(*frame);
    // Later returns go through this, so the descriptor does not keep the frame or its image after
    // the step.
    auto finish = [this](int32_t result) {
        descriptor->setFrame(nullptr);
        descriptor->setImage(ImagePtr());
        return result;
    };

    Frame* reference = nullptr;
    strategy->searchFlag = frame->hasObjects() ? 0 : 1;
    if (strategy->searchFlag) {
        Frame* similar = keyframes->findSimilarImage(frame);
        if (!similar) return finish(0);
        frame->copyObjects(*similar);
        // The copied objects belong to another frame and are only a first guess for this one, so
        // their scores are capped: 0.8 becomes 0.5, while 0.3 stays.
        for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e)
            frame->objects[e].score = std::min(frame->objects[e].score, 0.5f);
        // Calls the base version by name: the override would treat the frame as a candidate for a
        // new keyframe.
        LocalizingMap::setFrame(similar, 1.0f);
        reference = similar;
    }
    if (!strategy->canTrack(frame)) return finish(0);

    if (database) {
        for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e) {
            const int32_t id = frame->objects[e].targetId;
            if (id < 0) continue;
            FramePtr stored = database->frame(uint32_t(id));
            // A cell size of 0 marks a stored frame without an index. It is built here, before the
            // workers start, because matchKeypoint finds nothing in a frame without one.
            if (!stored || stored->keypoints.empty() || stored->gridCellSize() != 0) continue;
            stored->buildKeypointIndex(uint32_t(stored->suggestedCellSize(int32_t(cellSizeFactor))));
            uint16_t n = 0;
            for (Keypoint& k : stored->keypoints) k.number = ++n;
        }
    }

    const int32_t count = int32_t(std::min<size_t>(frame->keypoints.size(), size_t(INT32_MAX - 10)));
    descriptor->setFrame(frame);
    // Each runner takes a new spare block after a match, so it can end up holding one block more
    // than its matches use; the ten extra leave room for that.
    descriptor->allocateDescriptors(count + 10);
    if (!resizeMatches(count)) return finish(0);
    // Slot i belongs to keypoint i: empty until its match is written.
    for (uint32_t i = 0; i < matches.usableCount(); ++i) matches.record(i) = MatchRecord();
    keyframes->sortByHits();
    keyframes->resetHits();

    // A frame's few hundred keypoints get few runners (keypointRunners: waking
    // every worker for them costs more than the work); the results do not
    // depend on how many run. parallelFor returns once every runner has left:
    // every keypoint has been matched. A search the strategy cannot prepare
    // matches nothing: the keyframe routine is for frames whose objects were
    // known before this step.
    auto overKeypoints = [frame](auto&& runner) {
        const size_t n = frame->keypoints.size();
        qor::parallelFor(n, keypointRunners(n, ThreadPool::instance().threadCount()), runner);
    };
    if (strategy->searchFlag) {
        if (strategy->prepareSearch(frame, reference))
            overKeypoints([&](qor::WorkItems& items) { matchWithReference(frame, reference, items); });
    } else {
        overKeypoints([&](qor::WorkItems& items) { matchWithKeyframes(frame, items); });
    }

    // Each match sits in the slot of its keypoint, so compacting in slot
    // order gives the same list whatever the number of workers and the order
    // in which they finished.
    uint32_t filled = 0;
    for (uint32_t i = 0, n = matches.usableCount(); i < n; ++i) {
        if (matches.record(i).number == 0) continue;
        // filled never passes i, so no slot is overwritten before it is read: matches in slots 0,
        // 3 and 4 move to 0, 1 and 2.
        if (filled != i) matches.record(filled) = matches.record(i);
        ++filled;
    }
    matches.count = filled;
    return finish(uniqueMatchesPerFrame(matches, true));
}

// Describes one keypoint as the reference should see it and matches it there. level and factor
// come in as what fits at the predicted place, and are lowered if the patch around the keypoint in
// its own frame has less room. spare belongs to the calling runner and passes to the keypoint only
// on a match.
bool MultiTrack::describeAndMatch(Frame* frame, uint32_t index, const Frame* reference, Point16 predicted,
                                  float rotation, float scale, int32_t level, float factor, MatchRecord& record,
                                  void*& spare) {
    Keypoint& k = frame->keypoints[index];
    float m = 0.0f, cap = 0.0f;
    if (insideTables(k.x, k.y)) {
        m = tableScale(k.x, k.y);
        cap = 5.0f * m;
    }
    // scale * m is the room around the keypoint, measured in the reference's scale. With scale 1,
    // m = 2.5 and factor 4 the span is 2, so level 1 and factor 2 replace the values given.
    if (scale * m <= factor) levelForSpan(spanCount(scale * m), level, factor);
    // Back to the frame's own pixels: factor 4 at scale 2 means a patch of scale 2 here.
    factor /= scale;
    k.level = uint8_t(level);
    // Outside the tables cap is 0, so such a keypoint is refused here. Near the border a patch up
    // to five times too large is still let through and shrunk below: at scale 1, m = 0.4 is
    // described at 0.4, while m = 0.1 is refused.
    if (cap < factor || factor < 0.3f) return false;
    const int32_t scaleIndex = trackerScaleIndex(std::min(factor, m));
    if (scaleIndex < 0) return false;
    k.scale = uint16_t(scaleIndex);
    if (!spare) spare = descriptor->allocateDescriptor();
    if (!spare) return false;
    const int16_t angle = k.angle;
    k.angle = angleUnits(rotation);
    descriptor->describeKeypoint(spare, k);
    k.setDescriptor(spare);
    k.angle = angle;
    if (!matchKeypoint(k, reference, record, predicted)) {
        k.setDescriptor(nullptr);  // the block stays the spare
        return false;
    }
    // The keypoint now owns the former block, so writing the next description into it would
    // destroy this one. A failed allocation is tried again on the next call.
    spare = descriptor->allocateDescriptor();
    record.queryIndex = int32_t(index);
    // Only the keypoint's own slot is written, which lets several runners store matches without a
    // lock.
    matches.record(index) = record;
    k.object = record.object;
    return true;
}

void MultiTrack::matchWithReference(Frame* frame, Frame* reference, qor::WorkItems& items) {
    if (!frame || !reference) return;
    const uint32_t count = std::min<uint32_t>(uint32_t(frame->keypoints.size()), matches.usableCount());
    void* spare = nullptr;
    for (size_t next; items.next(next);) {
        if (next >= count) break;
        const uint32_t i = uint32_t(next);
        Keypoint& k = frame->keypoints[i];
        if (excluded(k)) continue;
        Matrix3x3 H;
        if (!strategy->predict(k, H)) continue;
        // H maps frame pixels to reference pixels. Its local rotation and scale at the keypoint
        // tell how the patch has to be turned and sized to look like the reference.
        const Point16 p = applyHomography16(H, Point16(k.x, k.y));
        float r = 0.0f, s = 1.0f;
        homographyLocalRotation(H, Vector3f{float(k.x), float(k.y), 1.0f}, r, s);
        // A map that does not scale the neighbourhood finitely gives no level.
        if (!usableScale(s)) continue;
        // A predicted place too close to the border has level -1 and is tried at level 0, because
        // reference keypoints within the search radius may still have a description.
        const int32_t level = insideTables(p.x, p.y) ? std::max(tableLevel(p.x, p.y), 0) : 0;
        MatchRecord record;
        describeAndMatch(frame, i, reference, p, r, s, level, levelFactor(level), record, spare);
    }
}

void MultiTrack::matchWithKeyframes(Frame* frame, qor::WorkItems& items) {
    if (!frame) return;
    const uint32_t count = std::min<uint32_t>(uint32_t(frame->keypoints.size()), matches.usableCount());
    const int32_t h = descriptor->patchSize() / 2;
    void* spare = nullptr;
    for (size_t next; items.next(next);) {
        if (next >= count) break;
        const uint32_t i = uint32_t(next);
        Keypoint& k = frame->keypoints[i];
        if (excluded(k)) continue;
        MatchRecord record;
        Matrix3x3 H;
        Point16 p(0, 0);
        const Frame* chosen = keyframes->keyframeForKeypoint(k, frame, H, p, record);
        if (!chosen) continue;
        float r = 0.0f, s = 1.0f;
        homographyLocalRotation(H, Vector3f{float(k.x), float(k.y), 1.0f}, r, s);
        if (!usableScale(s)) continue;
        const int32_t cw = int32_t(chosen->camera.width()), ch = int32_t(chosen->camera.height());
        int32_t level = 0;
        float factor = 1.0f;
        // The tables hold only for images of this frame's size; a keyframe of another size needs
        // its border distance worked out directly.
        if (cw == int32_t(tableWidth) && ch == int32_t(tableHeight)) {
            level = insideTables(p.x, p.y) ? std::max(tableLevel(p.x, p.y), 0) : 0;
            factor = levelFactor(level);
        } else {
            const int32_t d = pointBorderDistance(p, cw, ch);
            // Subtracting 1 keeps the strict comparison of the tables. With h = 12, d = 40 gives
            // 39 / 12 = 3 and level 1, while d = 24 gives 1 and level 0.
            levelForSpan(h > 0 ? (d - 1) / h : 0, level, factor);
            // levelForSpan knows nothing of the number of layers and can return up to 3, so the
            // level is cut to the last existing layer and the factor follows it.
            if (level >= int32_t(layers)) {
                level = std::max(int32_t(layers) - 1, 0);
                factor = levelFactor(level);
            }
        }
        describeAndMatch(frame, i, chosen, p, r, s, level, factor, record, spare);
    }
}

// ---- keyframes ------------------------------------------------------------------------

void MultiTrack::setFrame(Frame* frame, float quality) {
    if (!frame || !strategy || !keyframes) return;
    float threshold = pendingQuality;
    const bool changed = strategy->objectChanged(frame);
    // The frame held back belongs to the object followed before. The threshold was copied from it
    // above and has to be reset too, or the new object's frame would compete with the old one's
    // quality.
    if (changed) {
        dropPending();
        threshold = kInitialPendingQuality;
    }
    // At 0.9 or more the newer frame wins even against a better one: 0.92 replaces a pending 0.95,
    // which keeps the candidate recent.
    if (quality >= threshold || quality >= 0.9f) {
        // Retained before the old one is released, since both can be the same frame.
        frame->retain();
        if (pending) Frame::release(pending);
        pending = frame;
        pendingQuality = quality;
    }
    // With several objects followed, a frame handed over for a newly located
    // one becomes a keyframe at once: the keyframes so far hold only the
    // objects followed before, and without one of its own the new object is
    // lost after a frame or two.
    float tested = changed && dynamic_cast<const MultipleObjectsTracker*>(strategy) ? 0.0f : quality;
    if (database) {
        keyframes->setDatabase(database);
        for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e) {
            const int32_t id = frame->objects[e].targetId;
            FramePtr stored = id >= 0 ? database->frame(uint32_t(id)) : FramePtr();
            // An object without a usable stored frame has nothing to be matched with, so a
            // keyframe is wanted now whatever the quality.
            if (!stored || stored->keypoints.empty()) tested = 0.0f;
        }
    } else if (keyframes->size() == 0) {
        tested = 0.0f;
    }
    // A keyframe is made when quality falls, from the good frame held back and not from the
    // current poor one: with 0.93 pending, a frame of 0.35 commits the pending one. At 0.4 or more
    // the candidate just waits.
    if (tested >= 0.4f || !pending) return;
    // The reference held by pending moves to candidate and is given up after the commit, whether
    // or not a keyframe was made.
    Frame* candidate = pending;
    const float candidateQuality = pendingQuality;
    pending = nullptr;
    pendingQuality = kInitialPendingQuality;
    commitKeyframe(candidate, candidateQuality);
    Frame::release(candidate);
}

void MultiTrack::commitKeyframe(Frame* frame, float quality) {
    // A candidate below 0.7 is not made a keyframe; as the caller has already cleared pending, it
    // is simply given up.
    if (!frame || quality < 0.7f || !descriptor || !strategy || !keyframes) return;
    descriptor->setImage(frame->image);
    updateBorderTables(*frame);
    // If the strategy already has a keyframe for this view, that one becomes the reference and
    // nothing is described again.
    if (Frame* cached = strategy->keyframeFor(frame)) {
        LocalizingMap::setFrame(cached, quality);
        descriptor->setImage(ImagePtr());
        return;
    }
    if (frame == queryFrame) {
        descriptor->setImage(ImagePtr());
        return;
    }
    FramePtr keyframe;
    if (frame->keypoints.empty()) {
        if (!frame->image) {
            descriptor->setImage(ImagePtr());
            return;
        }
        keyframe = createFrame(detector, frame->image, frame->id(), 200);
        // The object table's plane matrices are in the frame's pixels: the
        // new frame sees them through the same camera.
        keyframe->camera = frame->camera;
        keyframe->setImageSize(int32_t(frame->camera.width()), int32_t(frame->camera.height()));
        keyframe->copyObjects(*frame);
        keyframe->matchedObject = frame->matchedObject;
    } else {
        keyframe = FramePtr::share(frame);
    }
    // The index comes first because it reorders the keypoints. Labelling comes after the
    // descriptors, since it compares them with the stored views.
    keyframe->buildKeypointIndex(uint32_t(keyframe->suggestedCellSize(int32_t(cellSizeFactor))));
    LocalizingMap::setFrame(keyframe.get(), quality);
    computeDescriptors(keyframe.get());
    labelKeypoints(keyframe.get());
    // matchedObject is -1 when no object was found in the frame; such a frame is not handed to the
    // keyframe cache.
    if (keyframe->matchedObject != -1) keyframes->touch(keyframe.get());
    descriptor->setFrame(nullptr);
    descriptor->setImage(ImagePtr());
}

void MultiTrack::labelKeypoints(Frame* frame) {
    if (!frame || !strategy) return;
    if (!database) {
        strategy->canTrack(frame);
        return;
    }
    if (!descriptor) return;
    descriptor->setFrame(frame);
    const FeatureDescriptor::DistanceKernel kernel = descriptor->distanceKernel();
    const uint32_t maxDistance = descriptor->maxDistance();
    const int32_t patch = descriptor->patchSize();
    // One block serves all probes, as each is compared at once and then no longer needed. Without
    // a block, the labels rest on geometry alone.
    void* block = descriptor->allocateDescriptor();

    // The database frame of each object entry, fetched once.
    const int32_t entries = frame->objectCount();
    std::vector<FramePtr> stored(static_cast<size_t>(entries));
    for (int32_t e = 0; e < entries; ++e) {
        const int32_t id = frame->objects[e].targetId;
        if (id >= 0) stored[size_t(e)] = database->frame(uint32_t(id));
    }
    // Starts as null because the descriptor still holds the keyframe's image, not a view's.
    // Remembering the image avoids setting it again for each probe.
    const Image* described = nullptr;  // the image the descriptor holds

    std::map<int32_t, uint32_t> counts;
    for (Keypoint& k : frame->keypoints) {
        if (excluded(k)) continue;
        k.object = -1;
        const Vector3f ray = frame->camera.pixelToRay(Point16(k.x, k.y));
        const Point2f image = {ray.x / ray.z, ray.y / ray.z};
        bool conflict = false;
        for (int32_t e = 0; e < entries && k.object == -1; ++e) {
            const FrameObjectEntry& entry = frame->objects[e];
            if (!entry.figure) continue;
            Vector3f point;
            // Negated so that a NaN distance counts as a miss.
            if (!(entry.figure->hitPoint(image, entry.pose, point) < 0.001f)) continue;
            const Frame* view = stored[size_t(e)].get();
            if (!view || !view->image) {
                k.object = entry.index;
                break;
            }
            const int32_t w = view->image->width(), h = view->image->height();
            PinholeCamera camera(view->camera);
            camera.setImageSize(float(w), float(h));
            // The figure point in the view's camera coordinates.
            const Pose& viewPose = view->camera.pose;
            const Vector3f rotated = transformPoint(point, viewPose.rotationMatrix());
            const Vector3f& shift = viewPose.translation();
            const Vector3f X = {rotated.x + shift.x, rotated.y + shift.y, rotated.z + shift.z};
            const Point16 q0 = camera.projectToPixel(X);
            // The projection can fall just outside the view, so it is moved to the nearest pixel
            // before the border distance is taken.
            const Point16 q(std::min<int32_t>(std::max<int32_t>(q0.x, 0), w - 1),
                            std::min<int32_t>(std::max<int32_t>(q0.y, 0), h - 1));
            // The view's pixels into this frame's: through the object plane.
            const Matrix3x3 H = camera.inverseIntrinsics() * entry.planeToImage;
            float r = 0.0f, s = 1.0f;
            homographyLocalRotation(H, Vector3f{float(q.x), float(q.y), 1.0f}, r, s);
            if (!usableScale(s) || patch <= 0) {
                k.object = entry.index;
                break;
            }
            // The room around q in the view, in half patches: 60 pixels with a patch of 24 give 5.
            // Multiplied by s it becomes the room in this frame's scale.
            const float g = float(pointBorderDistance(q, w, h)) * 2.0f / float(patch);
            const float t = g * s;
            int32_t level = k.level;
            float f = levelFactor(level);
            // With g = 5, s = 0.5 and level 2, t is 2.5 and factor 4 does not fit, so level 1 and
            // factor 2 are taken. Divided by s that is 4 in the view, which still fits into 5.
            if (!(f < t)) levelForSpan(spanCount(t), level, f);
            f /= s;
            // Where the view cannot be described at a fitting scale there is no evidence against
            // the figure, so the hit alone gives the label.
            if (f < 0.5f || g < f || !kernel || !block) {
                k.object = entry.index;
                break;
            }
            Keypoint probe = Keypoint::fromPoint(q, 0);
            probe.level = uint8_t(level);
            const int32_t scaleIndex = trackerScaleIndex(f);
            probe.scale = uint16_t(scaleIndex < 0 ? 0 : scaleIndex);
            probe.angle = angleUnits(r);
            if (described != view->image.get()) {
                descriptor->setImage(view->image);
                described = view->image.get();
            }
            descriptor->describeKeypoint(block, probe);
            if (kernel(k.descriptor, block) <= maxDistance) {
                k.object = entry.index;
                break;
            }
            // The ray hits the figure but the view looks different there. The remaining entries
            // are still tried, since another object may cover the same place.
            conflict = true;
        }
        // Only a keypoint that contradicted a view and found no other object is excluded. One that
        // hits no figure stays unlabelled and keeps its kind.
        if (k.object == -1 && conflict) k.kind = kExcludedKind;
        if (k.object != -1) ++counts[k.object];
    }
    frame->matchedObject = -1;
    uint32_t most = 0;
    for (const auto& c : counts) {
        // The map runs in ascending object index, so with equal counts the lowest index becomes
        // the main object.
        if (c.second > most) {
            most = c.second;
            frame->matchedObject = c.first;
        }
    }
    descriptor->setFrame(nullptr);
    descriptor->setImage(ImagePtr());
}

/*
 * Turns feature matches between a query frame and stored frames into object poses, and keeps a
 * list of targets up to date with them. updateObjects() drives a frame: processFrame() runs first,
 * then an optional region of interest can end the frame early, then findNewObjects() votes for
 * objects and estimates their poses. The object estimates share estimateSet(), which disables
 * unsupported matches in the common match list, so each step sees what earlier ones left. It also
 * overwrites inlierCount and correspondenceCount, so confidence() must be read before the next
 * estimate. insertFrame() fills the database that the matches refer to.
 */
#include "LocalizingMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "FeatureDescriptor.h"
#include "FeatureDetector.h"
#include "Figures.h"
#include "ObjectDatabase.h"
#include "ObjectDescriptor.h"
#include "RegionOfInterest.h"
#include "TrackedTarget.h"
#include "qor/Logger.h"
#include "qor/Mutex.h"
#include "qor/SimilarityTransformation.h"
#include "qor/Time.h"

namespace {

const char kSource[] = "jni/../../src/LocalizingMap";

// Reference vector of a fresh search: the camera's viewing axis.
const Vector3f kViewAxis = {0.0f, 0.0f, 1.0f};

Vector3f toVector(const float v[3]) { return Vector3f{v[0], v[1], v[2]}; }

// R * v with R applied as stored (element (i, j) = element 3i + j).
Vector3f rotate(const Matrix3x3& R, const Vector3f& v) {
    return Vector3f{R[0] * v.x + R[1] * v.y + R[2] * v.z, R[3] * v.x + R[4] * v.y + R[5] * v.z,
                    R[6] * v.x + R[7] * v.y + R[8] * v.z};
}

// R^T * v.
Vector3f rotateTransposed(const Matrix3x3& R, const Vector3f& v) {
    return Vector3f{R[0] * v.x + R[3] * v.y + R[6] * v.z, R[1] * v.x + R[4] * v.y + R[7] * v.z,
                    R[2] * v.x + R[5] * v.y + R[8] * v.z};
}

// Model point p of a match on another object, carried into the object's model
// coordinates: R0 (R^T p + t - t0).
struct ObjectTransfer {
    Matrix3x3 R0;
    Vector3f t0;
};

// A rigid move of model points (R^T p + t), with an optional second step
// (R0 (q - t0)).
struct PointMove {
    bool present = false;
    Matrix3x3 R;
    Vector3f t = {0.0f, 0.0f, 0.0f};
    bool second = false;
    ObjectTransfer transfer;

    // With both rotations the identity, t = (1, 0, 0) and t0 = (0, 2, 0), the point (5, 5, 5) goes
    // to (6, 5, 5) and then to (6, 3, 5).
    Vector3f apply(const Vector3f& p) const {
        if (!present) return p;
        Vector3f q = rotateTransposed(R, p);
        q = Vector3f{q.x + t.x, q.y + t.y, q.z + t.z};
        if (!second) return q;
        const Vector3f d = {q.x - transfer.t0.x, q.y - transfer.t0.y, q.z - transfer.t0.z};
        return rotate(transfer.R0, d);
    }
};

// One member of an estimate's set: the match position and how its model
// point moves.
struct SetMember {
    uint32_t match;
    PointMove move;
};

// The estimate common to the three estimation slots: correspondences of the
// set's active matches (through the map's detector), a robust pose, then the
// matches of the set that support no inlier are disabled (all of them when
// the estimate found none).
int32_t estimateSet(LocalizingMap& map, Frame* frame, CameraPoseCalculator* calculator,
                    const std::vector<SetMember>& set) {
    std::vector<Correspondence> correspondences;
    std::vector<int32_t> costs;
    std::vector<size_t> ends;
    correspondences.reserve(set.size());
    costs.reserve(set.size());
    ends.reserve(set.size());
    for (const SetMember& member : set) {
        const MatchRecord& match = map.matches.record(member.match);
        // One match may add several correspondences or none, so the range it added is found by
        // comparing sizes.
        const size_t before = correspondences.size();
        if (map.detector && frame && map.detector->addCorrespondence(match, *frame, correspondences, costs)) {
            for (size_t c = before; c < correspondences.size(); ++c)
                correspondences[c].model = member.move.apply(correspondences[c].model);
        }
        // Recorded even when nothing was added, to keep ends parallel to the set. Ends of 2, 2, 5
        // mean that the first match owns entries 0 and 1, the second none and the third 2 to 4.
        ends.push_back(correspondences.size());
    }
    std::vector<bool> inliers(correspondences.size(), false);
    uint32_t found = 0;
    if (calculator && !correspondences.empty()) {
        // The calculator is handed a pointer to a local vector, so it is taken back right after
        // the estimate.
        calculator->setCorrespondences(&correspondences);
        found = calculator->estimate(inliers, costs, 5);
        calculator->setCorrespondences(nullptr);
    }
    map.inlierCount = int32_t(found);
    map.correspondenceCount = int32_t(correspondences.size());

    // Without a single correspondence (no detector) there was no estimate to
    // support: nothing is disabled.
    if (correspondences.empty()) return map.inlierCount;
    size_t start = 0;
    for (size_t k = 0; k < set.size(); ++k) {
        MatchRecord& match = map.matches.record(set[k].match);
        bool supported = false;
        if (map.inlierCount > 0) {
            for (size_t c = start; c < ends[k] && !supported; ++c) supported = inliers[c];
        }
        // Match numbers count from 1, which leaves the sign free as a switch: -7 is keypoint 7,
        // disabled. The test for 1 or more keeps an already disabled match from being switched on
        // again.
        if (!supported && match.number >= 1) match.number = -match.number;
        start = ends[k];
    }
    return map.inlierCount;
}

// Numbers start at 1 and the keypoint array at 0, hence the subtraction. A disabled match has a
// negative number and gives null.
const Keypoint* modelKeypoint(const MatchRecord& match) {
    if (!match.frame || match.number < 1 || size_t(match.number) > match.frame->keypoints.size()) return nullptr;
    return &match.frame->keypoints[size_t(match.number) - 1];
}

// Unlike the model side, queryIndex counts from 0 and has no disabled form, so this does not tell
// whether the match is active.
const Keypoint* queryKeypoint(const MatchRecord& match, const Frame* frame) {
    if (!frame || match.queryIndex < 0 || size_t(match.queryIndex) >= frame->keypoints.size()) return nullptr;
    return &frame->keypoints[size_t(match.queryIndex)];
}

// Converting a float outside the range of int16_t is undefined in C++, so large values are clamped
// first. NaN fails the comparison with itself and becomes 0.
int16_t saturate16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);  // toward zero
}

}  // namespace

// ---- construction and modules --------------------------------------------------------

LocalizingMap::LocalizingMap() : poseCalculator(new CameraPoseCalculator()) {
    poseCalculator->setMaxTrials(500);
    poseCalculator->setMaxTranslation(0.0f);
}

LocalizingMap::~LocalizingMap() {
    // The frame and the database are shared and only lose this map's reference, while the modules
    // below belong to the map and are deleted.
    if (queryFrame) Frame::release(queryFrame);
    queryFrame = nullptr;
    if (database) ObjectDatabase::release(database);
    database = nullptr;
    delete detector;
    detector = nullptr;
    delete descriptor;
    descriptor = nullptr;
    delete poseCalculator;
    poseCalculator = nullptr;
    if (descriptorTime > 0)
        logPrint("INFO", currentLogger(), kSource, 74, "~LocalizingMap", "Descriptor calculation time = %ld\n",
                 long(descriptorTime));
    if (matchTime > 0)
        logPrint("INFO", currentLogger(), kSource, 76, "~LocalizingMap",
                 "Match with the most similar db image time = %ld\n", long(matchTime));
    if (insertTime > 0)
        logPrint("INFO", currentLogger(), kSource, 78, "~LocalizingMap", "Insert in DB time = %ld\n",
                 long(insertTime));
}

void LocalizingMap::retain() { retainReference(refCount); }

void LocalizingMap::release(LocalizingMap* map) {
    if (map && releaseReference(map->refCount)) delete map;
}

void LocalizingMap::setDescriptor(FeatureDescriptor* module) {
    // The map owns the module. Without this test, setting the same one again would delete it and
    // keep the dangling pointer. Null is accepted and removes the module.
    if (module == descriptor) return;
    delete descriptor;
    descriptor = module;
}

void LocalizingMap::setDetector(FeatureDetector* module) {
    if (module == detector) return;
    delete detector;
    detector = module;
}

void LocalizingMap::setPoseCalculator(CameraPoseCalculator* calculator) {
    // Null is ignored here, unlike in the two setters above, so the map keeps the calculator it
    // has.
    if (!calculator || calculator == poseCalculator) return;
    delete poseCalculator;
    poseCalculator = calculator;
}

// ---- frames --------------------------------------------------------------------------

bool LocalizingMap::setScale(float) { return false; }

void LocalizingMap::setFrame(Frame* frame, float) {
    if (frame == queryFrame) return;
    // The new frame is retained before the old one is released. Its keypoints are then numbered
    // from 1 in array order; attachFrame() leaves the numbers as they are.
    if (frame) frame->retain();
    if (queryFrame) Frame::release(queryFrame);
    queryFrame = frame;
    if (!frame) return;
    uint16_t n = 0;
    for (Keypoint& k : frame->keypoints) k.number = ++n;
}

void LocalizingMap::attachFrame(Frame* frame) {
    // Retaining first matters when the same frame is attached again: releasing first could drop
    // its last reference.
    if (frame) frame->retain();
    if (queryFrame) Frame::release(queryFrame);
    queryFrame = frame;
}

Frame* LocalizingMap::currentFrame() { return queryFrame; }

void LocalizingMap::releaseFrame() {
    if (queryFrame) Frame::release(queryFrame);
    queryFrame = nullptr;
    // The matches hold indexes into the keypoints of the query frame, so they go with it.
    clearMatches();
}

// The returned pointer is borrowed and must not be released by the caller. An unknown or negative
// id falls back to the query frame, so a result that is not null does not prove that the id is
// stored.
Frame* LocalizingMap::frameById(int32_t id) {
    if (database && id >= 0) {
        FramePtr stored = database->frame(uint32_t(id));
        // The database keeps its own reference.
        if (stored) return stored.get();
    }
    return queryFrame;
}

// ---- database ------------------------------------------------------------------------

void LocalizingMap::setDatabase(ObjectDatabase* newDatabase) {
    // Retained before the old one is released, so that passing the database already in use does
    // not destroy it. The query frame and the matches are dropped in any case.
    if (newDatabase) newDatabase->retain();
    releaseFrame();
    if (database) ObjectDatabase::release(database);
    database = newDatabase;
    if (!database) return;
    // One byte per descriptor slot, holding the bit length of its descriptor or 0 for an empty
    // slot. The lengths are read only here, so the descriptor module should be set before the
    // database.
    std::vector<uint8_t> bytes(11, 0);
    if (descriptor) {
        for (int32_t slot = 0; slot < 11; ++slot) {
            FeatureDescriptor* d = descriptor->descriptorForSlot(slot);
            bytes[size_t(slot)] = d ? uint8_t(d->bitLength()) : 0;
        }
    }
    database->setFlags(bytes);
}

int32_t LocalizingMap::databaseSize() { return database ? int32_t(database->entryCount()) : 0; }

bool LocalizingMap::hasData() { return queryFrame || (database && database->entryCount() > 0); }

// ---- features and descriptors --------------------------------------------------------

bool LocalizingMap::hasEnoughFeatures(const Frame* frame) {
    // The keypoints' parameters must add up to at least six times minInliersToLocalize. With a
    // minimum of 8 that is 48, so 24 keypoints worth 2 each are just enough. Keypoints of kind 255
    // don't count, and a null frame passes only if the minimum is zero or less.
    int64_t s = 6 * int64_t(minInliersToLocalize);
    if (frame) {
        for (const Keypoint& k : frame->keypoints) {
            if (k.kind != 255) s -= k.kindParameter();
        }
    }
    return s < 1;
}

void LocalizingMap::computeDescriptors(Frame* frame) {
    if (!frame || !frame->image || !descriptor) return;
    // The image and frame are state of the one shared descriptor module and are cleared after the
    // run, so two frames must not be described at the same time.
    descriptor->setImage(frame->image);
    descriptor->setFrame(frame);
    descriptor->allocateDescriptors(int32_t(frame->keypoints.size()));
    // parallelFor returns once every runner has left, so every keypoint has
    // been described.
    const size_t count = frame->keypoints.size();
    qor::parallelFor(count, keypointRunners(count, ThreadPool::instance().threadCount()),
                     [this, frame](qor::WorkItems& items) { computeDescriptorsWorker(frame, items); });
    descriptor->setImage(ImagePtr());
    descriptor->setFrame(nullptr);
}

void LocalizingMap::computeDescriptorsWorker(Frame* frame, qor::WorkItems& items) {
    if (!frame || !descriptor) return;
    const size_t count = frame->keypoints.size();
    for (size_t i; items.next(i);) {
        if (i >= count) break;
        Keypoint& k = frame->keypoints[i];
        // Descriptors made earlier are kept. Where allocation fails the keypoint stays without
        // one, and insertFrame() later drops it.
        if (k.descriptor) continue;
        void* block = descriptor->allocateDescriptor();
        if (!block) continue;
        descriptor->describeKeypoint(block, k);
        k.setDescriptor(block);
    }
}

// Returns -1 for a null frame or too few features, -2 if the frame's own id is already stored and
// -3 if no database could be made; otherwise the result of addFrame(). Past these checks the
// caller's frame is changed: it gets ids and descriptors, and loses the keypoints that aren't
// stored.
int32_t LocalizingMap::insertFrame(Frame* frame) {
    if (!frame || !hasEnoughFeatures(frame)) return -1;
    if (!database) {
        ObjectDatabase* made = createFrameDB();
        // No database can be made: the frame cannot be stored.
        if (!made) return -3;
        setDatabase(made);
        // setDatabase() took its own reference, so the one from creation is given back.
        ObjectDatabase::release(made);
    }
    int32_t id = frame->matchedObject;
    if (id != -1) {
        if (id >= 0 && database->frame(uint32_t(id))) return -2;
    } else {
        // A frame without an id takes the entry count, so with three entries stored it becomes
        // object 3.
        id = int32_t(database->entryCount());
        frame->matchedObject = id;
    }
    frame->setFrameObject(id, id);

    Stopwatch describing;
    computeDescriptors(frame);
    descriptorTime += describing.elapsedMs();

    std::vector<Keypoint>& keypoints = frame->keypoints;
    size_t kept = 0;
    // Closes the gaps in place and renumbers in the same pass. If the second of three keypoints is
    // dropped, the third moves to index 1 and gets number 2. modelKeypoint() depends on this rule
    // that the number is the index plus one.
    for (size_t i = 0; i < keypoints.size(); ++i) {
        Keypoint& k = keypoints[i];
        if (k.kind >= 128 || (descriptor && !k.descriptor)) continue;
        k.object = id;
        k.number = uint16_t(kept + 1);
        if (kept != i) keypoints[kept] = k;
        ++kept;
    }
    keypoints.resize(kept);

    Stopwatch inserting;
    const int32_t result = database->addFrame(frame);
    insertTime += inserting.elapsedMs();
    return result;
}

// ---- objects -------------------------------------------------------------------------

void LocalizingMap::verifyObjects(Frame*, TrackedObjectList*) {}

void LocalizingMap::noOpHook(void*, void*, void*) {}

// Reuses the first description in the target's chain that answers to the type name, and makes one
// otherwise. The result is null if the description can't be filled from the database, which
// includes having no database.
ObjectDescriptor* LocalizingMap::attachFigure(TrackedTarget* target, int32_t id, const char* typeName) {
    if (!target || !typeName) return nullptr;
    ObjectDescriptor* description = nullptr;
    for (ObjectDescriptor* link = target->descriptions; link; link = link->next) {
        if (link->queryInterface(typeName, nullptr)) {
            description = link;
            break;
        }
    }
    bool made = false;
    if (!description) {
        description = createFigure(typeName);
        if (!description) return nullptr;
        if (!target->addDescription(description)) {
            delete description;
            return nullptr;
        }
        made = true;
    }
    if (database && ObjectDescriptor::initChainFromDatabase(description, id, database)) return description;
    // Only a description made here is taken away again; one the target
    // already had stays in its chain.
    if (made) {
        // Unlinked before it is deleted, since the chain would otherwise still point to it.
        target->removeDescription(description);
        delete description;
    }
    return nullptr;
}

float LocalizingMap::updateObjects(Frame* frame, TrackedObjectList* list) {
    correspondenceCount = processFrame(frame, list);
    RegionOfInterest* region = detector ? detector->regionOfInterest() : nullptr;
    // Only 0 ends the frame here. A result of -1 means that no region was tracked in this call,
    // and a positive one that it was found; both go on to the search, after a positive result
    // possibly with fewer active matches.
    if (region && trackRegionOfInterest(region, frame, this) == 0) {
        inlierCount = 0;
        if (frame) frame->matchedObject = -1;
        if (list) list->resetMeasuredScores();
        return 0.0f;
    }
    inlierCount = findNewObjects(frame, list);
    return confidence();
}

// ---- estimation ----------------------------------------------------------------------

float LocalizingMap::confidence() {
    // Fewer than 10 correspondences or 8 inliers count as no evidence, and more than 20 inliers as
    // full confidence whatever the ratio. In between, 12 inliers of 30 give 0.6, and 8 of 10 would
    // give 1.2 and are capped at 1.
    const int32_t a = correspondenceCount;
    const int32_t b = inlierCount;
    if (a <= 9 || b < 8) return 0.0f;
    if (b > 20) return 1.0f;
    return std::min(1.0f, 1.5f * float(b) / float(a));
}

int32_t LocalizingMap::estimateObjectRegion(Frame* frame, CameraPoseCalculator* calculator, int32_t object,
                                            Rect16* mapRect, Rect16* frameRect) {
    std::vector<SetMember> set;
    for (uint32_t i = 0, n = matches.usableCount(); i < n; ++i) {
        const MatchRecord& m = matches.record(i);
        if (m.active() && m.object == object) set.push_back(SetMember{i, PointMove()});
    }
    const int32_t inliers = estimateSet(*this, frame, calculator, set);
    // This comes after the estimate, so the matches it disabled are left out. The rectangles are
    // extended, not reset, so the caller provides their starting values.
    if (mapRect || frameRect) {
        for (const SetMember& member : set) {
            const MatchRecord& m = matches.record(member.match);
            if (!m.active()) continue;
            if (mapRect) {
                if (const Keypoint* k = modelKeypoint(m)) mapRect->extend(Point16{k->x, k->y});
            }
            if (frameRect) {
                if (const Keypoint* k = queryKeypoint(m, frame)) frameRect->extend(Point16{k->x, k->y});
            }
        }
    }
    return inliers;
}

// Estimates one pose from the active matches of all objects that have a target. Points of other
// objects are first carried into this object's model coordinates through the measured poses of
// both targets, which must therefore be up to date. Object numbers serve as indexes into the
// target list here.
int32_t LocalizingMap::estimateObjectPose(Frame* frame, CameraPoseCalculator* calculator, int32_t object,
                                          TrackedObjectList* list) {
    const TrackedTarget* own = list ? list->at(object) : nullptr;
    if (!own) {
        // No target of that index: nothing to carry the matches into.
        inlierCount = 0;
        correspondenceCount = 0;
        return 0;
    }
    ObjectTransfer transfer;
    transfer.R0 = own->measuredPose.rotationMatrix();
    transfer.t0 = own->measuredPose.translation();
    std::vector<SetMember> set;
    for (uint32_t i = 0, n = matches.usableCount(); i < n; ++i) {
        const MatchRecord& m = matches.record(i);
        if (!m.active()) continue;
        SetMember member{i, PointMove()};
        if (m.object != object) {
            const TrackedTarget* other = list->at(m.object);
            // A match of an object without a target cannot be carried over.
            if (!other) continue;
            member.move.present = true;
            member.move.R = other->measuredPose.rotationMatrix();
            member.move.t = other->measuredPose.translation();
            member.move.second = true;
            member.move.transfer = transfer;
        }
        set.push_back(member);
    }
    return estimateSet(*this, frame, calculator, set);
}

// Moves the model points by the given pose first, so the calculator only has to find the change
// that remains. That change is then combined with the given pose, and the calculator ends up
// holding the full pose for the unmoved points. Without inliers its pose is not combined.
int32_t LocalizingMap::refineObjectPose(Frame* frame, CameraPoseCalculator* calculator, int32_t object,
                                        const Pose& pose) {
    PointMove move;
    move.present = true;
    move.R = pose.rotationMatrix();
    move.t = pose.translation();
    std::vector<SetMember> set;
    for (uint32_t i = 0, n = matches.usableCount(); i < n; ++i) {
        const MatchRecord& m = matches.record(i);
        if (m.active() && m.object == object) set.push_back(SetMember{i, move});
    }
    const int32_t inliers = estimateSet(*this, frame, calculator, set);
    if (inlierCount > 0 && calculator) {
        // Element (r, c) of the product is the sum over k of G(r, k) P(k, c).
        const Matrix4x4 product = pose.toMatrix4x4() * *calculator->pose();
        calculator->setPose(product);
    }
    return inliers;
}

int32_t LocalizingMap::trackObjects(Frame* frame, TrackedObjectList* list) {
    if (frame) frame->matchedObject = -1;
    if (!list || !poseCalculator) return 0;
    int32_t total = 0;
    float bestConfidence = 0.0f;
    int32_t bestInliers = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        TrackedTarget* target = list->targets[i];
        if (!target || !target->active) continue;
        // The search starts from the target's last measured pose, which is why that pose is kept
        // when a frame fails and only the score is set to 0.
        poseCalculator->setPose(target->measuredPose.toMatrix4x4());
        poseCalculator->setReferenceVectors(toVector(target->gravityDirection()), toVector(list->gravity()));
        const int32_t n = estimateObjectRegion(frame, poseCalculator, int32_t(i), nullptr, nullptr);
        if (n < minInliersToLocalize) {
            target->setMeasuredScore(0.0f);
            continue;
        }
        const float c = confidence();
        target->setMeasurement(Pose(*poseCalculator->pose()), c);
        // A new best needs at least the same confidence and strictly more inliers. After a target
        // with 12 inliers at 0.6, one with 10 inliers at 0.9 does not take over.
        if (c >= bestConfidence && n > bestInliers) {
            if (frame) frame->matchedObject = int32_t(i);
            bestConfidence = c;
            bestInliers = n;
        }
        total += n;
    }
    return total;
}

int32_t LocalizingMap::findNewObjects(Frame* frame, TrackedObjectList* list) {
    inlierCount = 0;
    correspondenceCount = 0;
    // Candidates in the order in which they reached the vote threshold.
    const int32_t threshold = std::max(minInliersToLocalize, 1);
    std::map<int32_t, int32_t> votes;
    std::vector<int32_t> candidates;
    for (uint32_t i = 0, n = matches.usableCount(); i < n; ++i) {
        const MatchRecord& m = matches.record(i);
        if (!m.active() || m.object == -1) continue;
        // Testing for equality adds each object once, at the moment it reaches the threshold. With
        // a threshold of 3 and votes A, B, A, B, B, A the candidates are B, then A. The threshold
        // is at least 1 because a count is never 0 after the increment.
        if (++votes[m.object] == threshold) candidates.push_back(m.object);
    }
    if (frame) frame->matchedObject = -1;
    if (!list || !poseCalculator) return 0;
    poseCalculator->setReferenceVectors(kViewAxis, toVector(list->gravity()));
    int32_t total = 0;
    float bestConfidence = 0.0f;
    int32_t bestInliers = 0;
    for (int32_t o : candidates) {
        // Starts each candidate afresh, so that it does not inherit the pose found for the one
        // before.
        poseCalculator->setPose(Matrix4x4());
        const int32_t n = estimateObjectRegion(frame, poseCalculator, o, nullptr, nullptr);
        const float c = confidence();
        total += n;
        // With 20 inliers or fewer, 0.5 means that at least a third of the correspondences are
        // inliers.
        if (c < 0.5f) {
            inlierCount = 0;
            continue;
        }
        // The stored frame names the target; a candidate without one is skipped.
        int32_t targetId = -1;
        {
            FramePtr stored = database && o >= 0 ? database->frame(uint32_t(o)) : FramePtr();
            if (!stored) {
                logPrint("ERROR", currentLogger(), kSource, __LINE__, "findNewObjects",
                         "No stored frame for object %d\n", o);
                continue;
            }
            targetId = stored->referenceObject;
        }
        // From here on two numbers are in play: o is the id of the stored frame, k the index in
        // the target list. The frame's matchedObject receives k.
        const uint32_t k = list->add(targetId);
        TrackedTarget* target = list->at(int32_t(k));
        if (!target) continue;
        attachFigure(target, o, "Image");
        target->setMeasurement(Pose(*poseCalculator->pose()), c);
        target->correspondences = uint32_t(std::max(correspondenceCount, 0));
        target->status = 0;
        if (c >= bestConfidence && n > bestInliers) {
            if (frame) frame->matchedObject = int32_t(k);
            bestConfidence = c;
            bestInliers = n;
        }
    }
    return total;
}

// Finds where the object with the most votes lies in the frame and stores its bounding rectangle
// in the region. Returns -1 if no tracking was done, 0 if it found too little, and otherwise the
// number of inliers.
int32_t trackRegionOfInterest(RegionOfInterest* region, Frame* frame, LocalizingMap* map) {
    if (!region || !map || !region->tracker) return -1;
    // A region found by an earlier call is used up here: the flag is cleared and tracking is
    // skipped once, so the next call estimates again.
    if (region->valid) {
        region->valid = 0;
        return -1;
    }
    std::map<int32_t, int32_t> votes;
    map->countVotes(votes);
    int32_t best = -1;
    int32_t bestVotes = 0;
    // The map is ordered by id and only a higher count replaces the best, so a tie goes to the
    // lowest id.
    for (const auto& entry : votes) {
        if (entry.first == -1) continue;
        if (entry.second > bestVotes) {
            best = entry.first;
            bestVotes = entry.second;
        }
    }
    if (best == -1 || bestVotes < 6 || !frame) return 0;

    std::vector<Correspondence> correspondences;
    std::vector<int32_t> costs;
    std::vector<uint32_t> owners;  // the match of each correspondence
    for (uint32_t i = 0, n = map->matches.usableCount(); i < n; ++i) {
        const MatchRecord& m = map->matches.record(i);
        if (!m.active() || m.object != best) continue;
        const Keypoint* model = modelKeypoint(m);
        const Keypoint* query = queryKeypoint(m, frame);
        if (!model || !query) continue;
        Correspondence c;
        // Each side goes through its own frame's camera, so the similarity relates viewing rays
        // and not pixels, and the two cameras may differ.
        c.model = m.frame->camera.pixelToRay(Point16{model->x, model->y});
        c.image = frame->camera.pixelToRay(Point16{query->x, query->y});
        correspondences.push_back(c);
        costs.push_back(m.cost);
        // Matches without a usable keypoint are skipped above, so positions here differ from match
        // indexes; this list leads back to the match.
        owners.push_back(i);
    }
    SimilarityTransformation* tracker = region->tracker;
    std::vector<bool> inliers(correspondences.size(), false);
    uint32_t found = 0;
    if (!correspondences.empty()) {
        tracker->setCorrespondences(&correspondences);
        found = tracker->estimate(inliers, costs, 5);
        tracker->setCorrespondences(nullptr);
    }
    const int32_t inlierTotal = int32_t(found);
    // At least 4 inliers are needed before the similarity is used.
    if (inlierTotal <= 3) return 0;

    Frame* model = map->frameById(best);
    if (!model) return 0;
    const Matrix3x3& S = tracker->similarity();
    const int16_t w = int16_t(int32_t(model->camera.width()));
    const int16_t h = int16_t(int32_t(model->camera.height()));
    const Point16 corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    float x0 = std::numeric_limits<float>::max(), y0 = x0;
    float x1 = -std::numeric_limits<float>::max(), y1 = x1;
    // All four corners are carried over, since after a rotation any of them can be the outermost.
    // The similarity is applied transposed, as in rotateTransposed(), and divided by the third
    // component.
    for (const Point16& corner : corners) {
        const Vector3f r = model->camera.pixelToRay(corner);
        const float X = r.x * S[0] + r.y * S[3] + r.z * S[6];
        const float Y = r.x * S[1] + r.y * S[4] + r.z * S[7];
        const float W = r.x * S[2] + r.y * S[5] + r.z * S[8];
        const float px = X / W;
        const float py = Y / W;
        x0 = std::min(x0, px);
        y0 = std::min(y0, py);
        x1 = std::max(x1, px);
        y1 = std::max(y1, py);
    }
    // Stored in the camera's ray coordinates, before the intrinsics are applied; the pixel values
    // below serve only for the size test.
    region->normalizedRect.x0 = x0;
    region->normalizedRect.y0 = y0;
    region->normalizedRect.x1 = x1;
    region->normalizedRect.y1 = y1;

    const Matrix3x3& K = frame->camera.intrinsics();
    auto toPixel = [&K](float x, float y, int16_t& px, int16_t& py) {
        const float X = x * K[0] + y * K[3] + K[6];
        const float Y = x * K[1] + y * K[4] + K[7];
        const float Z = x * K[2] + y * K[5] + K[8];
        px = saturate16(X / Z);
        py = saturate16(Y / Z);
    };
    int16_t px0, py0, px1, py1;
    toPixel(x0, y0, px0, py0);
    toPixel(x1, y1, px1, py1);
    // Computed in 32 bits because saturated corners can be 65535 apart, more than int16_t holds.
    const int32_t pixelWidth = int32_t(px1) - px0;
    const int32_t pixelHeight = int32_t(py1) - py0;
    if (pixelWidth > 29 || pixelHeight > 29) {
        // One side of 30 pixels is enough. The region is marked before the inlier test, so even
        // when 0 is returned below, the next call finds it valid and skips tracking.
        region->valid = 1;
        if (inlierTotal < map->minInliersToLocalize) return 0;
        // Disables the outliers of the chosen object so that findNewObjects() no longer counts
        // them as votes. Matches of other objects stay as they are.
        for (size_t c = 0; c < owners.size(); ++c) {
            if (inliers[c]) continue;
            MatchRecord& m = map->matches.record(owners[c]);
            if (m.number >= 1) m.number = -m.number;
        }
        return inlierTotal;
    }
    // For a region that is too small, the flag stays clear and no match is disabled. The minimum
    // is compared with the number of correspondences here, not with the inliers.
    return int32_t(correspondences.size()) >= map->minInliersToLocalize ? inlierTotal : 0;
}

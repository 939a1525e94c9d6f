/*
 * Follows the targets of a list from one frame to the next by matching small patches of a stored
 * view. setDatabase gives each entry of the attached database an empty frame in the own database,
 * and loadFrame later fills such a frame with image, keypoints and patch records. For each target
 * trackAll hands the predicted pose to poseCalculator, and trackObject picks a view, runs the
 * coarse and fine passes and leaves the refined pose there for trackAll to read back. lastFrame_
 * and poses_ together describe the previous frame and are replaced or dropped together.
 */
#include "PatchTracker.h"

#include <algorithm>

#include "FAST.h"
#include "FeatureDescriptor.h"
#include "FrameDB.h"
#include "PatchFeatureInfoStorage.h"
#include "TrackedTarget.h"
#include "qor/CameraPoseCalculator.h"

namespace {

// A target's count must reach this for its pose to be taken.
constexpr int32_t kMinTrackedCount = 19;

Vector3f vectorOf(const float v[3]) { return Vector3f{v[0], v[1], v[2]}; }

}  // namespace

PatchTracker::PatchTracker(int32_t compareMethod, bool useAffineApproximation, int32_t frameToFrameMode)
    : compareMethod_(compareMethod),
      useAffine_(useAffineApproximation),
      frameToFrameMode_(frameToFrameMode),
      state_(new PatchTrackingState) {
    // The searches read these two settings from the state, so it gets its own copies;
    // compareMethod_ and useAffine_ serve the accessors and name().
    state_->compareMethod = compareMethod;
    state_->useAffineApproximation = useAffineApproximation;
    // Without them the tracker would follow nothing: they are made or it is not.
    setDetector(new PyramidFAST(12, 50, 1, 0, 0, 200, -1));
    setDescriptor(new PatchFeatureInfoStorage);
    database = createFrameDB();
    if (FrameDB* own = dynamic_cast<FrameDB*>(database)) own->setProvider(this);
}

// The listener is taken off before the counted reference is given back, because attached_ may not
// outlive the release.
PatchTracker::~PatchTracker() {
    state_->releasePyramids();
    lastFrame_.reset();
    poses_.clear();
    if (attached_ != nullptr) {
        attached_->removeListener(this);
        ObjectDatabase::release(attached_);
        attached_ = nullptr;
    }
    // The own database may still call back while the base releases it.
    if (FrameDB* own = dynamic_cast<FrameDB*>(database)) own->setProvider(nullptr);
}

// Has an effect for the NCC method alone. searchPatchNCC already refuses scores of 0.25 or more,
// so a limit above 0.25 changes nothing and a lower one is stricter.
void PatchTracker::setNccAccepted(double score) { state_->nccAccepted = score; }

// The text is rebuilt in name_ at each call, so the returned pointer holds only until the next
// call. A method outside 0..2 reads as NCC, as searchOne also treats any value but 0 and 1.
const char* PatchTracker::name() const {
    static const char* const methods[3] = {"SSD", "ZMSSD", "NCC"};
    name_ = std::string("Patch tracker") + ", compare method - " +
            methods[compareMethod_ >= 0 && compareMethod_ < 3 ? compareMethod_ : 2] + ", transform - " +
            (useAffine_ ? "affine" : "perspective");
    return name_.c_str();
}

// Sorts each cell by falling score, then deals the cells out in turns. Cells with scores {9, 5}
// and {7} give 9, 7, 5, so cutting the list at any length still leaves points spread over the
// image. Equal scores keep their source order.
void PatchTracker::distributeKeypoints(const Frame& source, Frame& destination) {
    const int32_t width = int32_t(source.camera.width()), height = int32_t(source.camera.height());
    // The cell size is rounded up so that five columns and four rows cover the image: 640 x 480
    // gives cells of 128 x 120, and x = 639 falls into column 4.
    const int32_t cellWidth = (width + 4) / 5, cellHeight = (height + 3) / 4;
    std::vector<std::vector<const Keypoint*>> cells(20);
    for (const Keypoint& k : source.keypoints) {
        int32_t cx = cellWidth > 0 ? k.x / cellWidth : 0, cy = cellHeight > 0 ? k.y / cellHeight : 0;
        // Keeps the index within the 20 cells even for a keypoint outside the camera's stated
        // size.
        cx = std::min(std::max(cx, 0), 4);
        cy = std::min(std::max(cy, 0), 3);
        cells[size_t(cx + 5 * cy)].push_back(&k);
    }
    size_t longest = 0;
    for (auto& cell : cells) {
        std::stable_sort(cell.begin(), cell.end(),
                         [](const Keypoint* a, const Keypoint* b) { return a->score > b->score; });
        longest = std::max(longest, cell.size());
    }
    // The result is built apart because the cells point into source.keypoints; the swap comes
    // after the last read through them.
    std::vector<Keypoint> out;
    out.reserve(source.keypoints.size());
    for (size_t turn = 0; turn < longest; ++turn)
        for (const auto& cell : cells)
            if (cell.size() > turn) out.push_back(*cell[turn]);
    destination.keypoints.swap(out);
}

void PatchTracker::detectInto(const ImagePtr& image, Frame& frame) {
    // One keypoint per 64 pixels, at most 250. An image of 100 x 100 may have 156; from 16000
    // pixels on the fixed limit decides.
    const int32_t budget = std::min((image->width() * image->height()) >> 6, 250);
    FramePtr found = createFrame(detector, image, 0, budget);
    // When no frame comes back, the keypoints of the given frame stay as they were.
    if (found) distributeKeypoints(*found, frame);
}

int32_t PatchTracker::insertFrame(Frame* frame) {
    if (frame == nullptr || !frame->image) return -1;
    const int32_t w = frame->image->width(), h = frame->image->height();
    // Both sides must be small for a refusal: 200 x 60 is still accepted.
    if (w <= 80 && h <= 80) return -1;
    detectInto(frame->image, *frame);
    return LocalizingMap::insertFrame(frame);
}

void PatchTracker::releaseFrame() {
    // The stored poses belong to lastFrame_ and mean nothing without it.
    if (lastFrame_) {
        lastFrame_.reset();
        poses_.clear();
    }
    LocalizingMap::releaseFrame();
}

void PatchTracker::setDatabase(ObjectDatabase* newDatabase) {
    if (database == nullptr) {
        database = createFrameDB();
        if (FrameDB* own = dynamic_cast<FrameDB*>(database)) own->setProvider(this);
    }
    if (database == nullptr) return;
    // The same database with an unchanged entry count needs no new mirror.
    if (newDatabase == attached_ && (attached_ == nullptr || attached_->entryCount() == database->entryCount()))
        return;
    releaseFrame();
    database->clear();
    // Retained before the old one is released: when the same database is passed again after its
    // count changed, its reference count cannot fall to zero in between.
    if (newDatabase != nullptr) newDatabase->retain();
    if (attached_ != nullptr) {
        attached_->removeListener(this);
        ObjectDatabase::release(attached_);
    }
    attached_ = newDatabase;
    if (attached_ == nullptr) return;
    // The mirror frames are added in entry order, because loadFrame and onObjectRemoved use one
    // index for both databases. They carry no image yet, which is what loadFrame requires.
    for (uint32_t i = 0; i < attached_->entryCount(); ++i) {
        FramePtr mirror = FramePtr::share(new Frame);
        database->addFrame(mirror.get());
        mirror->referenceObject = attached_->groupOf(i);
    }
    attached_->addListener(this);
}

// Fills an empty mirror frame from the attached entry with the index in matchedObject. False means
// there was nothing to load from or the frame already had an image, so a frame is not filled
// twice.
bool PatchTracker::loadFrame(Frame* frame) {
    if (attached_ == nullptr || frame == nullptr || frame->image) return false;
    const int32_t entry = frame->matchedObject;
    if (entry < 0) return false;
    FramePtr source = attached_->frame(uint32_t(entry));
    if (!source || !source->image) return false;
    frame->setImage(source->image);
    detectInto(source->image, *frame);
    frame->setFrameObject(entry, entry);
    frame->camera = source->camera;
    // The size is set to that of the image on which the keypoints were detected, so that
    // pixelToRay in trackObject works in the same pixels.
    frame->camera.setImageSize(float(source->image->width()), float(source->image->height()));
    if (descriptor == nullptr) return true;
    // The descriptor storage is bound to this frame while the records are allocated and unbound
    // afterwards. Numbers start at 1.
    descriptor->setFrame(frame);
    descriptor->allocateDescriptors(int32_t(frame->keypoints.size()));
    uint16_t number = 0;
    for (Keypoint& k : frame->keypoints) {
        k.object = entry;
        k.number = ++number;
        k.setDescriptor(descriptor->allocateDescriptor());
    }
    descriptor->setFrame(nullptr);
    return true;
}

bool PatchTracker::isFrameValid(const Frame* frame) {
    return attached_ != nullptr && frame != nullptr && frame->matchedObject >= 0 &&
           uint32_t(frame->matchedObject) < attached_->entryCount();
}

// Removes the same index from the mirror, which keeps the entries of the two databases paired.
void PatchTracker::onObjectRemoved(uint32_t index) {
    if (database != nullptr) database->removeEntry(index);
}

Frame* PatchTracker::frameById(int32_t id) {
    if (database == nullptr || id < 0) return nullptr;
    return database->frame(uint32_t(id)).get();  // the database keeps its reference
}

// Takes the predicted pose from poseCalculator and leaves the refined one there, also when the
// count is too low; the caller decides by the count whether to use it. Expects the target's list
// index in frame->matchedObject, under which the previous pose is stored.
int32_t PatchTracker::trackObject(Frame* frame, int32_t group) {
    const int32_t targetIndex = frame->matchedObject;
    const Pose P(*poseCalculator->pose());
    std::vector<uint32_t> members;
    database->groupMembers(uint32_t(group), members);
    FramePtr view;
    // The dot product is the cosine between the two viewing axes. Starting at 0 excludes views
    // turned by 90 degrees or more, and of 0.7 and 0.9 the view with 0.9 wins.
    float best = 0.0f;
    const Matrix3x3& rp = P.rotationMatrix();
    const Vector3f axis{rp.m[2], rp.m[5], rp.m[8]};
    for (uint32_t m : members) {
        FramePtr candidate = database->frame(m);
        if (!candidate) continue;
        const Matrix3x3& rv = candidate->camera.pose.rotationMatrix();
        const float dot = axis.x * rv.m[2] + axis.y * rv.m[5] + axis.z * rv.m[8];
        if (dot > best) {
            best = dot;
            view = candidate;
        }
    }
    if (!view || view->keypoints.empty() || !view->image || !frame->image) return 0;

    std::vector<PatchFeatureInfo*> records;
    records.reserve(view->keypoints.size());
    for (const Keypoint& k : view->keypoints) {
        PatchFeatureInfo* r = static_cast<PatchFeatureInfo*>(k.descriptor);
        if (r == nullptr) continue;
        // Clears the results of the last frame; otherwise sortRecords would judge the record by
        // them.
        r->reset(view->camera.pixelToRay(Point16(k.x, k.y)));
        records.push_back(r);
    }
    const Pose V = view->camera.pose;
    const Pose Vinverse = V.inverse();
    const PatchPassImage reference{view->image.get(), view->camera.focalFactor()};
    const PatchPassImage current{frame->image.get(), frame->camera.focalFactor()};
    const auto stored = poses_.find(targetIndex);
    // The previous frame helps only if this target's pose was stored with it.
    const bool havePrevious = lastFrame_ && lastFrame_->image && stored != poses_.end();
    const PatchPassImage previous{havePrevious ? lastFrame_->image.get() : nullptr,
                                  havePrevious ? lastFrame_->camera.focalFactor() : 1.0f};

    // The passes work on poses relative to the view, whose rays are the model
    // points; the frame-to-frame pass also takes the previous pose so.
    Matrix4x4 previousPose;
    if (havePrevious) previousPose = Pose::compose(Pose(stored->second), Vinverse).toMatrix4x4();
    // Composing with V at the end undoes this change of frame and gives a pose of the object
    // again.
    Matrix4x4 pose = Pose::compose(P, Vinverse).toMatrix4x4();
    int32_t count;
    if (frameToFrameMode_ == 1 && havePrevious)
        count = state_->trackPassFrameToFrame(records, reference, current, pose, previous, previousPose,
                                              coarse_);
    else
        count = state_->trackPass(records, reference, current, pose, coarse_);
    // Too few coarse points make the fine pass pointless, so the coarse pose is handed over as it
    // is.
    if (count < kMinCoarseCount) {
        poseCalculator->setPose(Pose::compose(Pose(pose), V).toMatrix4x4());
        return count;
    }
    if (frameToFrameMode_ != 0 && havePrevious) {
        count = state_->trackPassFrameToFrame(records, reference, current, pose, previous, previousPose,
                                              kFinePatchPass);
        poseCalculator->setPose(Pose::compose(Pose(pose), V).toMatrix4x4());
        return count;
    }
    // The same records go in again: inliers of the coarse pass join the refinement directly, and
    // those searched without success stay out.
    count = state_->trackPass(records, reference, current, pose, kFinePatchPass);
    poseCalculator->setPose(Pose::compose(Pose(pose), V).toMatrix4x4());
    return count;
}

void PatchTracker::trackAll(Frame* frame, TrackedObjectList* list, bool& processed, int32_t& minimum,
                            int32_t& sum) {
    // The outputs are set before any return because the callers pass uninitialised variables.
    processed = false;
    // Starts at the required count and can only fall, so a final value of 19 means that no count
    // fell short: 40 and 25 leave 19, 40 and 12 leave 12.
    minimum = kMinTrackedCount;
    sum = 0;
    if (database == nullptr || database->entryCount() == 0 || frame == nullptr || list == nullptr) return;
    for (size_t i = 0; i < list->size(); ++i) {
        TrackedTarget* target = list->at(int32_t(i));
        if (target == nullptr || !target->active || !(target->score > 0.25f)) continue;
        processed = true;
        // A target with status 0 is not searched, but it pulls the minimum to 0 and so fails the
        // whole frame.
        if (target->status < 1) {
            target->measuredScore = 0.0f;
            minimum = 0;
            continue;
        }
        frame->matchedObject = int32_t(i);
        poseCalculator->setPose(target->measuredPose.toMatrix4x4());
        poseCalculator->setReferenceVectors(vectorOf(target->gravityDirection()), vectorOf(list->gravity()));
        if (!database->frame(uint32_t(target->id))) {
            // No frame for the id: the target cannot be followed.
            list->deactivate(int32_t(i));
            continue;
        }
        const int32_t n = trackObject(frame, target->id);
        if (n >= kMinTrackedCount) {
            target->setMeasurement(Pose(*poseCalculator->pose()), 1.0f);
            // A count of 19 or more also lets the target pass the status test in the next frame.
            target->status = uint32_t(n);
        } else {
            target->measuredScore = 0.0f;
        }
        minimum = std::min(minimum, n);
        sum += n;
    }
    // The new reference is taken before the old one is dropped, in case both are the same frame.
    FramePtr keep = FramePtr::share(frame);
    lastFrame_.reset();
    poses_.clear();
    lastFrame_ = keep;
    for (size_t i = 0; i < list->size(); ++i) {
        const TrackedTarget* target = list->at(int32_t(i));
        // A target that failed above has score 0 and gets no pose, so its next search runs without
        // the previous frame.
        if (target != nullptr && target->active && target->measuredScore > 0.4f)
            poses_[int32_t(i)] = target->measuredPose.toMatrix4x4();
    }
    if (poses_.empty()) lastFrame_.reset();
}

int32_t PatchTracker::trackObjects(Frame* frame, TrackedObjectList* list) {
    bool processed;
    int32_t minimum, sum;
    trackAll(frame, list, processed, minimum, sum);
    // Counts of 40 and 25 return 65, while 40 and 12 return 0, as does a list without a processed
    // target.
    return processed && minimum >= kMinTrackedCount ? sum : 0;
}

float PatchTracker::updateObjects(Frame* frame, TrackedObjectList* list) {
    bool processed;
    int32_t minimum, sum;
    trackAll(frame, list, processed, minimum, sum);
    return processed && minimum >= kMinTrackedCount ? 1.0f : 0.0f;
}

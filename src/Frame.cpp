/*
 * Ties one camera image to its keypoints and to a table of the objects seen in it. The table is a
 * fixed array ended by an entry of index -1, so code that adds or removes entries must move that
 * mark, and a full table needs a slot beyond kMaxObjects for it. Setting the image or its size
 * updates the camera first and then the border polygon, which later serves as the outline for
 * visibility. Keypoints are assigned to objects by testing their viewing rays against the entries'
 * figures, and the optional grid index must be dropped whenever the keypoint array is replaced.
 */
#include "Frame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "FeatureDetector.h"
#include "TrackedTarget.h"
#include "qor/Logger.h"
#include "qor/Mutex.h"
#include "qor/Surface.h"

// The end mark in the first slot makes the table empty, so searches stop before reading unset
// entries.
Frame::Frame() { objects[0].index = -1; }

Frame::~Frame() {
    // Must run while the frame still holds its reference, as it takes the image's address.
    if (image) arenaRelease(image.get());
    image.reset();
    delete index;
    index = nullptr;
}

void Frame::retain() { retainReference(refCount); }

void Frame::release(Frame* frame) {
    if (frame && releaseReference(frame->refCount)) delete frame;
}

void Frame::setName(const char* text) { name_ = text ? text : ""; }

// Relies on the camera already having the new size. The corners run top left, top right, bottom
// right, bottom left: for 640 x 480 they are (0,0), (640,0), (640,480), (0,480), each turned into
// a ray.
void Frame::rebuildBorder() {
    border.clear();
    const int16_t w = int16_t(int32_t(camera.width())), h = int16_t(int32_t(camera.height()));
    const float xs[4] = {0.0f, float(w), float(w), 0.0f};
    const float ys[4] = {0.0f, 0.0f, float(h), float(h)};
    for (int i = 0; i < 4; ++i) border.addVertex(camera.homogeneousToRay(Vector3f{xs[i], ys[i], 1.0f}));
}

void Frame::setImage(const ImagePtr& newImage) {
    if (newImage) {
        ImagePtr incoming = newImage;
        camera.setImageSize(float(incoming->width()), float(incoming->height()));
        rebuildBorder();
        image = incoming;
    } else {
        // Without an image, the camera size and border stay as they were, so geometric tests keep
        // working.
        image.reset();
    }
}

void Frame::setImageSize(int32_t width, int32_t height) {
    camera.setImageSize(float(width), float(height));
    rebuildBorder();
}

// With margin 10 and width 640, x may run from 10 to 629.
bool Frame::isInside(Point16 p, int32_t margin) const {
    const int32_t w = int16_t(int32_t(camera.width())), h = int16_t(int32_t(camera.height()));
    return margin <= p.x && p.x < w - margin && margin <= p.y && p.y < h - margin;
}

int32_t Frame::suggestedCellSize(int32_t k) const {
    const int64_t w = int16_t(int32_t(camera.width())), h = int16_t(int32_t(camera.height()));
    const size_t n = keypoints.size();
    if (n == 0) return int32_t(w);
    // The product is formed in 64 bits: a large image times k overflows 32.
    const int64_t product = w * h * int64_t(k);
    // The cell's area is chosen to hold k / 4 keypoints on average, so a block of two by two cells
    // holds about k. For 640 x 480, k = 16 and 300 keypoints: 307200 * 16 / 4 / 300 = 4096, a side
    // of 64.
    const float v = float(product) * 0.25f / float(n);
    int32_t c = v > 0.0f ? int32_t(std::sqrt(v)) : 0;
    if (c < 32) c = 32;
    // The width limit comes after the minimum of 32, so an image narrower than 32 pixels gets its
    // own width.
    return c < w ? c : int32_t(w);
}

// A size of 0 just drops the index. The index refers to the keypoint array, so build it again
// after that array changes.
void Frame::buildKeypointIndex(uint32_t cellSize) {
    delete index;
    // Cleared before the new index is made: if that throws, the destructor must not delete the old
    // one a second time.
    index = nullptr;
    if (cellSize == 0) return;
    const uint32_t w = uint32_t(int32_t(camera.width())), h = uint32_t(int32_t(camera.height()));
    index = new KeypointGridIndex(keypoints, w, h, int32_t(cellSize > 0x7FFFu ? 0x7FFFu : cellSize));
}

int32_t Frame::gridCellSize() const { return index ? index->cellSize() : 0; }

KeypointCellRange Frame::keypointsInCell(Point16 p) const {
    if (!index) return KeypointCellRange{};
    return index->cellRange(p);
}

int32_t Frame::objectCount() const {
    int32_t n = 0;
    while (n < kMaxObjects && objects[n].index != -1) ++n;
    return n;
}

// The pointer leads into the table; a later removal may put another object's entry there.
const FrameObjectEntry* Frame::findObject(int32_t objectIndex) const {
    if (objectIndex == -1) return nullptr;
    for (int i = 0; i < kMaxObjects && objects[i].index != -1; ++i)
        if (objects[i].index == objectIndex) return &objects[i];
    return nullptr;
}

FrameObjectEntry* Frame::findObject(int32_t objectIndex) {
    return const_cast<FrameObjectEntry*>(static_cast<const Frame*>(this)->findObject(objectIndex));
}

const FrameObjectEntry* Frame::findObject(const Frame* frame, int32_t objectIndex) {
    return frame ? frame->findObject(objectIndex) : nullptr;
}

// True when the other frame has no objects.
bool Frame::containsObjectsOf(const Frame& other) const {
    const int32_t n = other.objectCount();
    for (int32_t i = 0; i < n; ++i)
        if (!findObject(other.objects[i].index)) return false;
    return true;
}

// Makes the whole image the frame's single object: identity pose, normal along z, and the frame's
// own border as figure. The figure pointer leads into this frame, so the entry depends on the
// frame's lifetime.
void Frame::setFrameObject(int32_t objectIndex, int32_t targetId) {
    FrameObjectEntry& e = objects[0];
    e.index = objectIndex;
    e.targetId = targetId;
    e.pose.setIdentity();
    e.planeToImage = camera.intrinsics();
    e.imageToPlane = camera.inverseIntrinsics();
    e.normal[0] = 0.0f;
    e.normal[1] = 0.0f;
    e.normal[2] = 1.0f;
    e.score = 1.0f;
    e.figure = &border;
    objects[1].index = -1;
}

// Figure pointers are copied as they are. An entry made by setFrameObject still points at the
// other frame's border, so that frame must outlive the copy.
void Frame::copyObjects(const Frame& other) {
    if (&other == this) return;
    const int32_t n = other.objectCount();
    for (int32_t i = 0; i < n; ++i) objects[i] = other.objects[i];
    objects[n].index = -1;
}

void Frame::writeTarget(FrameObjectEntry& entry, int32_t objectIndex, const TrackedTarget& target) const {
    entry.index = objectIndex;
    entry.targetId = target.id;
    entry.pose = target.measuredPose;
    entry.figure = target.figure();
    const Matrix3x3 P = target.planeTransform();
    const Matrix3x3& K = camera.intrinsics();
    Matrix3x3 M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float s = 0.0f;
            // For a row vector, the product P * K applies the target's plane transform first and
            // the camera intrinsics second.
            for (int k = 0; k < 3; ++k) s += P.m[3 * r + k] * K.m[3 * k + c];
            M.m[3 * r + c] = s;
        }
    entry.planeToImage = M;
    entry.imageToPlane = inverse3x3(M);
    const Vector3f n = target.normal();
    entry.normal[0] = n.x;
    entry.normal[1] = n.y;
    entry.normal[2] = n.z;
    entry.score = target.measuredScore;
}

// Looks at all kMaxObjects slots without stopping at the end mark, so call it only with a full
// table. Among equal scores the first entry is returned.
int32_t Frame::weakestEntry() const {
    int32_t weakest = 0;
    for (int32_t i = 1; i < kMaxObjects; ++i)
        if (objects[i].score < objects[weakest].score) weakest = i;
    return weakest;
}

// Rebuilds the table from the active targets that reach the threshold, each entry's index being
// the target's place in the list. Once the table is full, every further target costs one its
// activity: either the newcomer or the weakest entry's target.
void Frame::setObjectsFromTargets(TrackedObjectList& list, float threshold) {
    int32_t n = 0;
    for (size_t i = 0; i < list.targets.size(); ++i) {
        const TrackedTarget* t = list.targets[i];
        if (!t || !t->active || t->measuredScore < threshold) continue;
        if (n < kMaxObjects) {
            writeTarget(objects[n], int32_t(i), *t);
            ++n;
            continue;
        }
        const int32_t weakest = weakestEntry();
        // Only a strictly lower score loses. If the weakest entry has 0.5, a newcomer with 0.5
        // replaces it and one with 0.4 is deactivated.
        if (t->measuredScore < objects[weakest].score) {
            list.deactivate(int32_t(i));
            continue;
        }
        list.deactivate(objects[weakest].index);
        writeTarget(objects[weakest], int32_t(i), *t);
    }
    // Written last, after all entries; until then the table may have no valid end, which is why
    // the loop counts with n.
    objects[n].index = -1;
}

bool Frame::updateObject(int32_t objectIndex, const TrackedTarget& target) {
    FrameObjectEntry* entry = nullptr;
    if (!hasObjects()) {
        entry = &objects[0];
        // A known object, the empty branch below, is overwritten in place, so the end mark stays
        // where it is.
        objects[1].index = -1;
    } else if ((entry = findObject(objectIndex)) != nullptr) {
    } else {
        const int32_t n = objectCount();
        if (n < kMaxObjects) {
            entry = &objects[n];
            // The new entry overwrites the old end mark, so the mark moves one slot on. With the
            // last regular slot taken, it lands in the extra one.
            objects[n + 1].index = -1;
        } else {
            const int32_t weakest = weakestEntry();
            if (target.measuredScore < objects[weakest].score) return false;
            entry = &objects[weakest];
        }
    }
    writeTarget(*entry, objectIndex, target);
    return true;
}

// The last entry fills the gap, so order is not kept: removing 4 from 4, 7, 9 leaves 9, 7.
bool Frame::removeObject(int32_t objectIndex) {
    FrameObjectEntry* entry = findObject(objectIndex);
    if (!entry) return false;
    const int32_t last = objectCount() - 1;
    if (entry != &objects[last]) *entry = objects[last];
    objects[last].index = -1;
    return true;
}

void Frame::removeObjectsNotIn(const Frame& other) {
    int32_t n = objectCount();
    for (int32_t i = 0; i < n;) {
        if (other.findObject(objects[i].index)) {
            ++i;
            continue;
        }
        --n;
        // The entry moved in has not been checked yet, so i stays put. With 1, 2, 3 and only 3 in
        // the other frame, 3 moves to the front, passes, and then 2 is removed.
        if (i != n) objects[i] = objects[n];
        objects[n].index = -1;
    }
}

// An index of -1 stands for the matched object found by assignKeypointsToObjects. If there is none
// either, the result is false and the table is unchanged.
bool Frame::keepOnlyObject(int32_t objectIndex) {
    const FrameObjectEntry* entry = findObject(objectIndex == -1 ? matchedObject : objectIndex);
    if (!entry) return false;
    if (entry != &objects[0]) objects[0] = *entry;
    objects[1].index = -1;
    return true;
}

// The share of the image area that the figure covers under its pose: 0 for an object not in the
// table, 1 for an entry without a figure.
float Frame::objectVisibility(int32_t objectIndex) const {
    const FrameObjectEntry* entry = findObject(objectIndex);
    if (!entry) return 0.0f;
    if (!entry->figure) return 1.0f;
    const float area = border.signedArea();
    // A frame without image size has no border area to compare with.
    if (area == 0.0f || !std::isfinite(area)) return 0.0f;
    return entry->figure->visibleArea(entry->pose, border) / area;
}

bool Frame::entryContains(const FrameObjectEntry& entry, int16_t x, int16_t y) const {
    if (!entry.figure) return false;
    const Vector3f ray = camera.pixelToRay(Point16(x, y));
    // Dividing by z brings the ray onto the plane z = 1, where hitTest takes its point.
    const Point2f p = {ray.x / ray.z, ray.y / ray.z};
    return entry.figure->hitTest(p, entry.pose) < 0.001f;
}

// Where figures overlap, the earlier table entry gets the keypoint, so each keypoint counts for
// one object at most.
int32_t Frame::objectAt(const Keypoint& keypoint) const {
    for (int i = 0; i < kMaxObjects && objects[i].index != -1; ++i)
        if (entryContains(objects[i], keypoint.x, keypoint.y)) return objects[i].index;
    return -1;
}

// Keeps only the keypoints on the given object, or with -1 those on no object. With fewer than the
// minimum, array and index stay, but the matching keypoints have already had their object field
// set.
bool Frame::selectObjectKeypoints(int32_t objectIndex, uint32_t minimumCount) {
    std::vector<Keypoint> selected;
    // Room for the minimum, but never more than the keypoints there are.
    selected.reserve(std::min<size_t>(minimumCount, keypoints.size()));
    for (Keypoint& k : keypoints) {
        const int32_t on = objectAt(k);
        if (on != -1 && on == objectIndex) {
            k.object = objectIndex;
            selected.push_back(k);
        } else if (on == -1 && objectIndex == -1) {
            k.object = -1;
            selected.push_back(k);
        }
    }
    if (selected.size() < minimumCount) return false;
    // The index points into the old array: drop it with the array.
    delete index;
    index = nullptr;
    keypoints.swap(selected);
    return true;
}

void Frame::assignKeypointsToObjects() {
    std::map<int32_t, uint32_t> counts;
    for (Keypoint& k : keypoints) {
        k.object = objectAt(k);
        ++counts[k.object];
    }
    // Keypoints on no object must not compete, or the background could become the matched object.
    counts.erase(-1);
    matchedObject = -1;
    uint32_t best = 0;
    for (const auto& c : counts)
        if (c.second > best) {
            best = c.second;
            matchedObject = c.first;
        }
}

// A frame is returned even when detection fails, so callers must check the id: a negative detector
// result replaces it. Without a detector the given id stays. The image is set first because the
// detector works on the frame.
FramePtr createFrame(FeatureDetector* detector, const ImagePtr& image, int32_t id, int32_t budget) {
    FramePtr frame = FramePtr::share(new Frame);  // released if what follows throws
    Frame* raw = frame.get();
    raw->setImage(image);
    raw->setId(id);
    if (!detector) {
        QLOG_ERROR("no detector for frame %d\n", id);
        return frame;
    }
    const int32_t result = detector->detect(*frame, budget);
    if (result < 0) frame->setId(result);
    return frame;
}

// One processed camera frame as the engine sees it: the image, the camera,
// the keypoints with an optional grid index, and a table of up to ten objects
// located in it, each with its pose and the plane mapping between image and
// object. Frames live on the heap and are shared by counted reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"
#include "Keypoint.h"
#include "qor/Matrix3x3.h"
#include "qor/PinholeCamera.h"
#include "qor/PolygonSurface.h"
#include "qor/Pose.h"
#include "qor/memory.h"

class FeatureDetector;
class Surface;
class TrackedObjectList;
class TrackedTarget;

// An object seen in a frame. Entries are copied by assignment (which keeps
// every form of the pose bit-exact).
struct FrameObjectEntry {
    // Index in the TrackedObjectList the frame was filled from; -1 ends the table.
    int32_t index = -1;
    // The target's id, or the value given to setFrameObject.
    int32_t targetId = -1;
    Pose pose;
    // Object plane -> pixels in the row-vector convention ([x y 1] * M).
    Matrix3x3 planeToImage;
    // Pixels -> object plane: [X Y W] = x * row 0 + y * row 1 + row 2.
    Matrix3x3 imageToPlane;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    // The object's measured score when the entry was written.
    float score = 0.0f;
    // The object's outline (not owned), or null.
    const Surface* figure = nullptr;
};

// What a barcode detector read on the frame it searched, for the localizing
// map that makes the code's description of it.
struct FrameCodeRead {
    bool present = false;    // a barcode detector searched the frame
    bool decoding = false;   // the detector decodes: type, version, level and text are its symbol's
    uint32_t type = 0;
    uint8_t version = 0;
    uint8_t errorCorrection = 0;
    std::string text;
    // The scan line of the last linear code, centred on the frame and divided
    // by max(width, height).
    float scanline[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The found code's four measured corners in the same units, x and y of
    // the detector's corners 1 to 4; valid when hasCorners.
    bool hasCorners = false;
    float corners[8] = {};
};

class Frame : public ArenaOwner {
public:
    // Entries of the object table; the last can only be the terminator.
    static constexpr int kObjectSlots = 11;
    static constexpr int kMaxObjects = 10;

    Frame();
    ~Frame() override;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Counted reference: the last release deletes the frame.
    void retain();
    static void release(Frame* frame);

    const char* name() const { return name_.c_str(); }
    // Copies the text; null empties the name.
    void setName(const char* text);
    int32_t id() const { return id_; }
    void setId(int32_t value) { id_ = value; }

    // ---- image and camera ----
    // With an image: takes it, sets the camera's image size and rebuilds the
    // border. With none: drops the image only.
    void setImage(const ImagePtr& newImage);
    // Sets the camera's image size and rebuilds the border.
    void setImageSize(int32_t width, int32_t height);
    // margin <= x < w - margin and margin <= y < h - margin (camera size).
    bool isInside(Point16 p, int32_t margin) const;

    // ---- keypoint index ----
    // sqrt(w h k / 4 / n) raised to 32 and capped at w; w without keypoints.
    int32_t suggestedCellSize(int32_t k) const;
    // Replaces the index; 0 leaves the frame without one. Re-orders the keypoints.
    void buildKeypointIndex(uint32_t cellSize);
    int32_t gridCellSize() const;
    // The 3 x 3 cell neighbourhood of the point; an empty range without index.
    KeypointCellRange keypointsInCell(Point16 p) const;

    // ---- object table ----
    FrameObjectEntry* objectEntries() { return objects; }
    const FrameObjectEntry* objectEntriesConst() const { return objects; }
    bool hasObjects() const { return objects[0].index != -1; }
    int32_t objectCount() const;
    // The entry of that object index, null when absent (also for -1).
    const FrameObjectEntry* findObject(int32_t objectIndex) const;
    FrameObjectEntry* findObject(int32_t objectIndex);
    // The same for a frame that may be null.
    static const FrameObjectEntry* findObject(const Frame* frame, int32_t objectIndex);
    // Every object index of the other table is in this one.
    bool containsObjectsOf(const Frame& other) const;
    void clearObjects() { objects[0].index = -1; }
    // The table becomes the frame's own entry (the whole image) with these ids.
    void setFrameObject(int32_t objectIndex, int32_t targetId);
    void copyObjects(const Frame& other);
    // Rebuilds the table from the active targets whose measured score reaches
    // the threshold, deactivating the weakest when more than ten qualify.
    void setObjectsFromTargets(TrackedObjectList& list, float threshold);
    // Writes the target into the entry of the index (a new or the weakest
    // entry); false when the table is full of stronger objects.
    bool updateObject(int32_t objectIndex, const TrackedTarget& target);
    bool removeObject(int32_t objectIndex);
    void removeObjectsNotIn(const Frame& other);
    // Reduces the table to that entry (-1: matchedObject); false when absent.
    bool keepOnlyObject(int32_t objectIndex);
    // The visible share of the object's figure in the border; 0 when absent or
    // when the border has no area, 1 without figure.
    float objectVisibility(int32_t objectIndex) const;

    // ---- keypoints and objects ----
    // The first entry whose figure contains the keypoint's pixel, -1 when none.
    int32_t objectAt(const Keypoint& keypoint) const;
    // Keeps the keypoints on that object (-1: on none); false, keeping the
    // array, when fewer than minimumCount remain.
    bool selectObjectKeypoints(int32_t objectIndex, uint32_t minimumCount);
    // Labels every keypoint with its object and sets matchedObject.
    void assignKeypointsToObjects();
    // Whether the entry's figure contains the pixel.
    bool entryContains(const FrameObjectEntry& entry, int16_t x, int16_t y) const;

    RefCount refCount{0};
    std::vector<Keypoint> keypoints;
    // Keypoints when the frame database stored the frame.
    uint32_t storedKeypointCount = 0;
    // An image motion estimate exists for the frame.
    uint8_t motionAvailable = 0;
    // The object that holds most keypoints; -1 = none.
    int32_t matchedObject = -1;
    // The object id the frame stands for (frames of the database); -1 = none.
    int32_t referenceObject = -1;
    ImagePtr image;
    // Set by the barcode detector's search of the frame.
    FrameCodeRead codeRead;

private:
    std::string name_;
    int32_t id_ = 0;

public:
    // Its pose is the frame's camera pose (model to camera).
    PinholeCamera camera{0.0f, 0.0f, 1.0f};
    // The viewing rays of the four image corners.
    PolygonSurface border;
    FrameObjectEntry objects[kObjectSlots];
    // Owned; null until buildKeypointIndex.
    KeypointGridIndex* index = nullptr;

private:
    void rebuildBorder();
    // Writes a target into an entry.
    void writeTarget(FrameObjectEntry& entry, int32_t objectIndex, const TrackedTarget& target) const;
    // Position of the weakest of the first ten entries.
    int32_t weakestEntry() const;
};

// One counted reference to a Frame, or none.
class FramePtr {
public:
    FramePtr() = default;
    FramePtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static FramePtr adopt(Frame* frame) {
        FramePtr p;
        p.frame_ = frame;
        return p;
    }
    // Takes a new reference.
    static FramePtr share(Frame* frame) {
        if (frame) frame->retain();
        return adopt(frame);
    }
    FramePtr(const FramePtr& other) : frame_(other.frame_) {
        if (frame_) frame_->retain();
    }
    FramePtr(FramePtr&& other) noexcept : frame_(other.frame_) { other.frame_ = nullptr; }
    FramePtr& operator=(const FramePtr& other) {
        Frame* incoming = other.frame_;
        if (incoming) incoming->retain();
        reset();
        frame_ = incoming;
        return *this;
    }
    FramePtr& operator=(FramePtr&& other) noexcept {
        if (this != &other) {
            reset();
            frame_ = other.frame_;
            other.frame_ = nullptr;
        }
        return *this;
    }
    ~FramePtr() { reset(); }

    Frame* get() const { return frame_; }
    Frame* operator->() const { return frame_; }
    Frame& operator*() const { return *frame_; }
    explicit operator bool() const { return frame_ != nullptr; }
    // Hands the reference to the caller.
    Frame* release() {
        Frame* p = frame_;
        frame_ = nullptr;
        return p;
    }
    void reset() {
        Frame* p = frame_;
        frame_ = nullptr;
        if (p) Frame::release(p);
    }

private:
    Frame* frame_ = nullptr;
};

// A new frame holding the image and the id, referenced once for the caller,
// after the detector's detect (frame, budget) filled it; a negative detect
// result becomes the frame's id. A null detector leaves the frame without
// keypoints (logged).
FramePtr createFrame(FeatureDetector* detector, const ImagePtr& image, int32_t id, int32_t budget);

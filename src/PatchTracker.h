// A localizing map that follows already located planar objects from frame to
// frame by searching small image patches. For each tracked object it takes
// the stored view that faces the camera best, predicts where each of the
// view's keypoints lies in the new frame from the object's pose, searches an
// 8 x 8 patch around each prediction (coarse pass at half resolution, then a
// fine pass) and refines the pose from the found points.
//
// Its own database mirrors the attached one (the feature tracker's) entry by
// entry; its frames are filled on first use with the source frame's image,
// keypoints spread over the image and a patch record per keypoint.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LocalizingMap.h"
#include "ObjectDatabase.h"
#include "PatchTrackingPass.h"
#include "qor/Pose.h"

class PatchTracker : public LocalizingMap, public FrameProvider, public DatabaseListener {
public:
    // compareMethod: 0 SAD, 1 zero-mean SSD, 2 NCC. frameToFrameMode: 0 off,
    // 1 both passes against the previous frame, other values the fine pass
    // only. Installs its own PyramidFAST(12, 50, 1, 0, 0, 200, -1) detector
    // and the patch-record storage as descriptor.
    PatchTracker(int32_t compareMethod, bool useAffineApproximation, int32_t frameToFrameMode);
    ~PatchTracker() override;

    // Refused (-1) without an image or at most 80 x 80 pixels; else detects
    // at most min(width * height / 64, 250) keypoints, spreads them and
    // stores the frame.
    int32_t insertFrame(Frame* frame) override;
    void releaseFrame() override;
    int32_t processFrame(Frame*, TrackedObjectList*) override { return 0; }
    const char* name() const override;
    // Rebuilds the mirror of a new (or changed) database.
    void setDatabase(ObjectDatabase* newDatabase) override;
    // The sum of the targets' counts when every processed target reached 19.
    int32_t trackObjects(Frame* frame, TrackedObjectList* list) override;
    int32_t findNewObjects(Frame*, TrackedObjectList*) override { return 0; }
    void setFrame(Frame*, float) override {}
    // The frame of the own database only.
    Frame* frameById(int32_t id) override;
    float confidence() override { return 0.0f; }
    // 1.0 when every processed target reached 19, else 0.0.
    float updateObjects(Frame* frame, TrackedObjectList* list) override;

    // FrameProvider of the own database.
    bool loadFrame(Frame* frame) override;
    bool isFrameValid(const Frame* frame) override;
    void entryRemoved(uint32_t) override {}
    bool allowRestore(uint32_t) override { return false; }

    // DatabaseListener of the attached database.
    void onFrameUnloaded(uint32_t) override {}
    void onObjectRemoved(uint32_t index) override;
    void onGroupRemoved(uint32_t) override {}

    // Keypoints of source spread into destination: the best-scored keypoint
    // of each of 5 x 4 image cells first, then the second of each, and so on.
    static void distributeKeypoints(const Frame& source, Frame& destination);

    int32_t compareMethod() const { return compareMethod_; }
    // NCC: the score (1 - the correlation) a patch match must stay below.
    void setNccAccepted(double score);
    // The coarse pass's search radius (kCoarsePatchPass's by default).
    void setCoarseRadius(int32_t radius) { coarse_.radius = radius; }
    bool useAffineApproximation() const { return useAffine_; }
    int32_t frameToFrameMode() const { return frameToFrameMode_; }
    const std::map<int32_t, Matrix4x4>& poseMap() const { return poses_; }
    ObjectDatabase* attachedDatabase() const { return attached_; }

private:
    // The per-frame loop over the targets: the minimum and the sum of the
    // counts, and whether any target was processed.
    void trackAll(Frame* frame, TrackedObjectList* list, bool& processed, int32_t& minimum, int32_t& sum);
    // Both passes for one object: the count of the last pass run.
    int32_t trackObject(Frame* frame, int32_t target);
    // Detects keypoints on the image and spreads them into the frame.
    void detectInto(const ImagePtr& image, Frame& frame);

    ObjectDatabase* attached_ = nullptr;  // counted
    int32_t compareMethod_;
    bool useAffine_;
    int32_t frameToFrameMode_;
    PatchPassParameters coarse_ = kCoarsePatchPass;
    std::unique_ptr<PatchTrackingState> state_;
    std::map<int32_t, Matrix4x4> poses_;
    FramePtr lastFrame_;
    mutable std::string name_;
};

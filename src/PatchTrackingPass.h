// One tracking pass of the patch tracker: the keypoints of a reference image of
// a planar object are projected into the current frame with the current pose
// estimate, an 8 x 8 patch is searched around each projection at a suitable
// pyramid level and the pose is re-estimated from the found points by a robust
// least-squares step.
//
// Poses map points of the reference camera's plane Z = 1 into the current
// camera: a plane point (x, y, 1) becomes x * row0 + y * row1 + row2 + row3 of
// the Matrix4x4 (camera point = X * R + t).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Image.h"
#include "PatchKernels.h"
#include "qor/FrameRecords.h"
#include "qor/Matrix3x3.h"

namespace qor {
class WorkItems;
}

// The 112-byte record of a stored view's keypoint. The head is the
// correspondence that the pose refinement reads: byte 0 of its word is
// inView (a patch was prepared in this object's passes), byte 1 found, byte 2
// inlier; model the viewing ray in the reference camera; observed the
// measured position in normalised coordinates of the current frame; weight
// 1 / 2^level of the level where the patch was found.
struct PatchFeatureInfo {
    PatchCorrespondence head;
    float score = 1e10f;
    uint8_t patchValid = 0;
    uint8_t patch[64] = {};
    float cutPosition[3] = {0.0f, 0.0f, 1.0f};

    uint8_t inView() const { return reinterpret_cast<const uint8_t*>(&head.word)[0]; }
    uint8_t found() const { return reinterpret_cast<const uint8_t*>(&head.word)[1]; }
    uint8_t inlier() const { return head.inlierFlag(); }
    void setInView(uint8_t v) { reinterpret_cast<uint8_t*>(&head.word)[0] = v; }
    void setFound(uint8_t v) { reinterpret_cast<uint8_t*>(&head.word)[1] = v; }
    // Clears the three flags and sets the ray, weight 1 and score 1e10.
    void reset(const Vector3f& ray);
};
static_assert(sizeof(PatchFeatureInfo) == 112, "patch records fill the storage's 112-byte blocks");

struct PatchPassParameters {
    int32_t maxPatches;
    int32_t level;  // pyramid level of the pass
    int32_t radius; // search radius at level 0 of the pass base
    int32_t robustIterations;
    int32_t alignIterations;
};
constexpr PatchPassParameters kCoarsePatchPass = {40, 1, 12, 5, 5};
constexpr PatchPassParameters kFinePatchPass = {80, 0, 2, 7, 5};
// A fine pass follows only a coarse pass of at least this many inliers.
constexpr int32_t kMinCoarseCount = 12;

// A view of a camera image: pixels and the camera's focal factor (focal
// length over image width).
struct PatchPassImage {
    const Image* image = nullptr;
    float focalFactor = 1.0f;
};

// The state one pass works on; reused by the passes of every object.
class PatchTrackingState {
public:
    PatchTrackingState();
    ~PatchTrackingState();
    PatchTrackingState(const PatchTrackingState&) = delete;
    PatchTrackingState& operator=(const PatchTrackingState&) = delete;

    // Compare method: 0 SAD, 1 zero-mean SSD, 2 NCC.
    int32_t compareMethod = 2;
    bool useAffineApproximation = true;
    // NCC: a patch's best match is taken only below this score (1 - the
    // correlation); the search's own limit is kNccNotFound.
    double nccAccepted = kNccNotFound;

    // The stored-view pass: `pose` maps the reference camera's plane into the
    // current camera. Returns the inlier count (pose refined) or 0 (pose
    // unchanged).
    int32_t trackPass(std::vector<PatchFeatureInfo*>& records, const PatchPassImage& reference,
                      const PatchPassImage& current, Matrix4x4& pose, const PatchPassParameters& parameters);
    // The frame-to-frame pass: patches are cut from the previous frame, whose
    // pose is `previousPose`.
    int32_t trackPassFrameToFrame(std::vector<PatchFeatureInfo*>& records, const PatchPassImage& reference,
                                  const PatchPassImage& current, Matrix4x4& pose, const PatchPassImage& previous,
                                  const Matrix4x4& previousPose, const PatchPassParameters& parameters);

    // Counters of the last pass.
    int32_t attempted() const { return attemptedCount_; }
    int32_t found() const { return foundCount_; }
    int32_t inliers() const { return inliers_; }

    // Releases the images and tables a pass holds.
    void releasePyramids();

private:
    struct WorkItem {
        PatchFeatureInfo* record;
        PatchFeatureInfo result;  // written by the search, committed in order
        uint8_t outcome;          // 0 skipped, 1 attempted, 2 found
    };
    bool prepare(const PatchPassImage& reference, const Matrix4x4& M, const PatchPassImage& current,
                 const Matrix4x4& C, int32_t radius, int32_t level);
    void resetCounters(const PatchPassParameters& parameters);
    void sortRecords(std::vector<PatchFeatureInfo*>& records, std::vector<PatchCorrespondence*>& list);
    void runSearch(bool frameToFrame);
    // Searches the work items whose indices it takes from items (any number
    // of threads at once) until the limits are reached.
    void searchWorker(bool frameToFrame, qor::WorkItems& items);
    void searchOne(WorkItem& item);
    void searchOneFrameToFrame(WorkItem& item);
    bool warpAffine(const PatchFeatureInfo& record, float x, float y, uint8_t templ[64], uint32_t stats[2],
                    int32_t& currentLevel, float& lx, float& ly);
    bool warpPerspective(float x, float y, uint8_t templ[64], uint32_t stats[2], int32_t& currentLevel, float& lx,
                         float& ly);
    bool insideMargin(int32_t level, float x, float y) const;
    // Commits the results of the work items a sequential search would have
    // reached, appends the found ones to the list and counts them.
    void commit(std::vector<PatchCorrespondence*>& list);
    int32_t refine(std::vector<PatchCorrespondence*>& list, Matrix4x4& pose, const PatchPassParameters& parameters);

    std::atomic<int32_t> attempted_{0}, found_{0};
    int32_t attemptedCount_ = 0, foundCount_ = 0, inliers_ = 0;
    int32_t maxPatches_ = 0, referenceLevels_ = 0, currentLevels_ = 0, alignIterations_ = 0;
    ImagePtr current_[4], reference_[4];
    ImagePtr previous_;  // level 0 of the previous frame (frame-to-frame)
    int32_t currentWidth_[4] = {}, currentHeight_[4] = {}, referenceWidth_[4] = {}, referenceHeight_[4] = {};
    float currentInverseK_[4][9];
    float H1_[9], H2_[9], H3_[9], G_[9], Ginv_[9];
    int32_t searchReach_[4] = {}, margin_[4] = {};
    std::vector<int32_t> offsets_[4];
    float halfAspect_ = 0.5f, widthRatio_ = 1.0f;
    std::vector<WorkItem> work_;
};

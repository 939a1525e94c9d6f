// Camera motion with a known rotation: the translation alone.
//
// The calculator keeps the rotation of its selected candidate pose (given by
// setPose) and estimates the translation. Under a pure translation every
// image point moves along the line through its rotated projection and the
// focus of expansion, the image of the translation direction: two
// correspondences fix that direction, the sampling estimators choose it, a
// least-squares fit of the focus over the inliers refines it, and in mode 3D
// the length of the translation is estimated from the inliers too.
#pragma once

#include <string>
#include <vector>

#include "qor/CameraPoseCalculator.h"

class PureTranslationCalculator : public CameraPoseCalculator {
public:
    enum : int { kMode3D = 0, kMode2D = 1 };

    // Mode 0 ("3D") also estimates the length, mode 1 ("2D") only the direction.
    explicit PureTranslationCalculator(int mode);
    ~PureTranslationCalculator() override;

    int sampleSize() const override;
    // A fit leaves one hypothesis: always false.
    bool nextCandidate() override;
    // The translation direction from the first two listed correspondences;
    // refused (t unchanged) when either point does not move, the two lines
    // are degenerate or parallel-equal, a point moves across the focus, or one
    // moves towards it and the other away.
    bool fitSample(const std::vector<int>& indices) override;
    // How far correspondence i is from moving along its line through the
    // focus; the threshold itself for a point that does not move or crosses
    // the focus. The largest float for an index outside the list.
    float residual(int i) override;
    void saveBest() override;
    void restoreBest() override;
    // Replaces the selected candidate's translation; the number of inliers,
    // 0 on failure (the candidate then unchanged).
    uint32_t estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) override;
    // Candidate 0 becomes the pose, selected; t its translation scaled to
    // unit length ((0, 0, 0) for a translation shorter than 1e-3).
    void setPose(const Matrix4x4& pose) override;
    void setTwoPointMode(bool on) override;
    bool twoPointMode() const override;
    // The base text followed by ", PureTranslation, mode " and "2D" or "3D".
    void describe(std::string& out) const override;

    // The current hypothesis: a unit direction after a sample fit, the focus
    // (e.x, e.y, 1) after the least-squares refinement, scaled by the length
    // in mode 3D.
    const Vector3f& translation() const { return translation_; }
    int mode() const { return mode_; }

private:
    // P * R for correspondence i (R the selected candidate's rotation).
    Vector3f rotatedPoint(int i) const;
    // The focus minimising the squared distances to the inliers' lines;
    // false for a degenerate system.
    bool fitFocus(const std::vector<bool>& inliers);
    // Mode 3D: the length along t that brings the rotated points onto their
    // rays, with two trimming passes that clear the mask of inliers far from
    // the mean. The inliers kept, and the mean length.
    uint32_t estimateLength(std::vector<bool>& inliers, float& length) const;

    Vector3f translation_ = {0.0f, 0.0f, 0.0f};
    Vector3f savedTranslation_ = {0.0f, 0.0f, 0.0f};
    int mode_;
    std::vector<Vector3f> rotatedPoints_;
};

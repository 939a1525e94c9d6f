// Relative pose of two views of a general (not planar) scene from the
// essential matrix.
//
// Each correspondence pairs a ray of the reference view (its model point) with
// a ray of the current view; a pose maps a reference point X to X * R + t. The
// linear eight-point method fits E = R * skew(t / |t|), which every pair
// satisfies as p * E * q^T = 0; E splits into four (rotation, translation)
// pairs of which the one placing most points in front of both cameras is kept.
// Translations have unit length, unless a typical depth (averageDepth) is set:
// then the final pose's translation is scaled so that the triangulated inliers
// have that mean depth.
#pragma once

#include <string>
#include <vector>

#include "qor/CameraPoseCalculator.h"

class EssentialMatrix : public CameraPoseCalculator {
public:
    EssentialMatrix();
    ~EssentialMatrix() override;

    int sampleSize() const override;
    CameraPoseCalculator& setMaxReprojectionError2(float t) override;
    bool nextCandidate() override;
    // Eight or more listed correspondences: the linear fit, its nearest
    // essential matrix and the decomposition chosen by the votes of the listed
    // points. False (nothing selected) for fewer than eight, an index outside
    // the list, a failed or rank-deficient decomposition, unequal singular
    // values of the fit, or at most four votes for the best pose.
    bool fitSample(const std::vector<int>& indices) override;
    // The Sampson error of correspondence i under the selected hypothesis;
    // twice the threshold for a point behind either camera or a degenerate
    // epipolar line, the largest float for an index outside the list.
    float residual(int i) override;
    void saveBest() override;
    void restoreBest() override;
    // The prior pose and the essential matrix of its translation (of
    // (1, 1, 1) / sqrt(3) for the identity; a pose without translation is
    // replaced by the identity rotation with translation (0, 0, 1)); candidate
    // 0 becomes the prior, selected. Nothing is saved as best.
    void setPose(const Matrix4x4& pose) override;
    void setTwoPointMode(bool on) override;
    bool twoPointMode() const override;
    // The base text followed by ", EssentialMatrix".
    void describe(std::string& out) const override;
    // The rotation test; with averageDepth set also rescales the selected
    // translation to that mean depth of the masked correspondences.
    bool isValidRotation(const std::vector<bool>& inliers) override;

    // A value of at most 0.001 turns the rescaling off (the default, -1).
    void setAverageDepth(float depth) { averageDepth_ = depth; }
    float averageDepth() const { return averageDepth_; }
    const Matrix3x3& essentialMatrix() const { return essentialMatrix_; }

private:
    Matrix3x3 essentialMatrix_;
    Matrix3x3 bestEssentialMatrix_;
    float averageDepth_ = -1.0f;
};

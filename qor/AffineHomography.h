// Robust affine map of a planar target.
//
// AffineHomography models the map from model points to rays as an affine map
// of the plane (third column (0, 0, 1)): three correspondences give it
// exactly, more by least squares. It keeps the map's inverse, scale and
// rotation angle, can refuse fits whose image of the unit square overlaps the
// square too little, and estimates through the general CameraPoseCalculator
// estimate, decomposing the map into the pose like HomographyCalculator.
#pragma once

#include <string>
#include <vector>

#include "qor/HomographyCalculator.h"

class AffineHomography : public HomographyCalculator {
public:
    // minIntersection: the least overlap area a fit must keep; only a positive
    // value is tested.
    explicit AffineHomography(float minIntersection);
    ~AffineHomography() override;

    int sampleSize() const override;
    bool nextCandidate() override;
    // Three indices: the exact map of a consistent, non-degenerate triangle;
    // more: least squares. Refused: fewer than three, an index outside the
    // list, a singular system, a reflection or collapse (linear determinant
    // below 1e-6) and too little overlap. A refusal changes nothing.
    bool fitSample(const std::vector<int>& indices) override;
    // At scale 1 or more the error in the ray plane, below 1 the error in the
    // model plane. FLT_MAX for an index outside the list.
    float residual(int i) override;
    // Also refreshes the inverse and, for a map that is not a reflection or a
    // collapse, the scale and the angle.
    void restoreBest() override;
    // The general estimate of CameraPoseCalculator with this class's slots.
    uint32_t estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) override;
    // The affine map that agrees with the pose's plane homography to first
    // order at the model origin; identity maps (and the identity pose) when
    // the pose does not show the plane or the map is degenerate.
    void setPose(const Matrix4x4& pose) override;
    // The base text followed by ", AffineHomography".
    void describe(std::string& out) const override;

    float minIntersection() const { return minIntersection_; }
    const Matrix3x3& inverseHomography() const { return inverseHomography_; }
    float scale() const { return scale_; }
    // atan2(H[0][1] - H[1][0], H[0][0] + H[1][1]): +t for the counter-clockwise
    // rotation by t, where homographyLocalRotation reports -t.
    float angle() const { return angle_; }

protected:
    // Stores a map with its inverse, scale and angle.
    void storeMap(const Matrix3x3& H, float scale, float angle);

    float minIntersection_;
    Matrix3x3 inverseHomography_;
    float scale_ = 1.0f;
    float angle_ = 0.0f;
};

// Robust homography of a planar target, and the camera pose behind it.
//
// HomographyCalculator is the pose calculator whose hypothesis is the 3 x 3
// homography H that carries the model points of the correspondences onto
// their rays (p * H a multiple of q, row vectors). Four pairs give it exactly,
// more by the direct linear fit. estimateHomography fits it by random
// sampling, optionally on normalised copies of the correspondences; estimate
// also checks it on a square and splits it into rotation, translation and
// plane, which become the calculator's pose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/CameraPoseCalculator.h"
#include "qor/Homography.h"
#include "qor/Surface.h"

class HomographyCalculator : public CameraPoseCalculator {
public:
    explicit HomographyCalculator(bool normaliseData);
    ~HomographyCalculator() override;

    // 4, whatever the two-point flag says.
    int sampleSize() const override;
    // A fit leaves exactly one hypothesis.
    bool nextCandidate() override;
    // Fewer than 4 indices: false. Four: the exact homography when the four
    // form a consistent quadrangle (else false, the homography untouched).
    // More: the direct linear fit. An index outside the list: false.
    bool fitSample(const std::vector<int>& indices) override;
    // The squared transfer error in the model plane: the ray mapped back by
    // the inverse homography against the model point. FLT_MAX for an index
    // outside the list.
    float residual(int i) override;
    void saveBest() override;
    void restoreBest() override;
    // estimateHomography, then a test that the homography keeps the
    // orientation of every triangle of a square, then the decomposition into
    // the pose (isValidRotation). The inlier count, 0 on failure.
    uint32_t estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) override;
    // A pose that shows the model plane z = 1 from its front and before the
    // camera gives the homography of that plane and becomes the prior;
    // otherwise both are reset to the identity.
    void setPose(const Matrix4x4& pose) override;
    // The base text followed by ", Homography".
    void describe(std::string& out) const override;
    // Decomposes the homography into rotation, translation and plane and
    // selects that pose as candidate 0. False without correspondences, with
    // fewer than sampleSize of them, a mask of another length, or a
    // homography that cannot be decomposed.
    bool isValidRotation(const std::vector<bool>& inliers) override;

    // Fits the homography to all attached correspondences by random sampling
    // (method: an EstimationMethod code), refits it to its inliers while that
    // gains inliers, and marks them in the mask (resized to the list). The
    // inlier count when it exceeds the sample size, else 0. With normalisation
    // on, residuals and the threshold are measured in normalised coordinates.
    uint32_t estimateHomography(std::vector<bool>& inliers, const std::vector<int>& weights, int method);
    // The selected homography, nine floats row by row.
    const Matrix3x3* homography() const { return &currentHomography_; }

    bool normaliseData() const { return normaliseData_; }
    const Vector3f& planeNormal() const { return planeNormal_; }
    float planeDistance() const { return planeDistance_; }
    const PlaneSurface& plane() const { return plane_; }

protected:
    // The fields that the derived calculators share.
    bool normaliseData_;
    Matrix3x3 bestHomography_;
    Matrix3x3 currentHomography_;
    Vector3f planeNormal_ = {0.0f, 0.0f, 1.0f};
    float planeDistance_ = 1.0f;
    PlaneSurface plane_;

    // The model plane z = 1 seen under the pose as a homography (rotation with
    // the translation added to its third row); false unless the plane's
    // front (R[2][2] > 0) faces a camera in front of it (t . R[2] > -1).
    static bool planeHomographyOfPose(const Matrix4x4& pose, Matrix3x3& G);

private:
    // The inverse of currentHomography_ for residual(), and the matrix it
    // was taken of: the residuals of one model share one inversion.
    Matrix3x3 residualInverse_;
    Matrix3x3 residualInverseOf_;
    bool residualInverseSet_ = false;
};

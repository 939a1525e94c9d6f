// Robust camera pose from point correspondences.
//
// CameraPoseCalculator is the RansacModel of a camera pose: its hypotheses are
// 4 x 4 poses written by the minimal solvers (two or three correspondences)
// and the n-point solver, its residual is a squared reprojection error, and
// estimate runs one of the sampling estimators over the attached
// correspondences, refits the pose to the inliers and reports them. It is the
// base of the other pose calculators.
//
// Pose matrices map a model point (X, Y, Z) to
// (e0 X + e4 Y + e8 Z + e12, e1 X + e5 Y + e9 Z + e13, e2 X + e6 Y + e10 Z + e14).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"
#include "qor/PoseSolvers.h"
#include "qor/Ransac.h"

class CameraPoseCalculator : public RansacModel {
public:
    CameraPoseCalculator();
    ~CameraPoseCalculator() override;

    // 2 in two-point mode, else 3.
    int sampleSize() const override;
    float maxReprojectionError2() const override;
    // Stores the threshold as given.
    CameraPoseCalculator& setMaxReprojectionError2(float t) override;
    // Selects the next lower candidate of the last fit; from candidate 0 the
    // selection is cleared and false returned.
    bool nextCandidate() override;
    // Two indices: the two-point solver; three: the three-point solver; more:
    // the n-point solver started from the prior pose. Fewer than two, an index
    // outside the attached list, or no list: failure (nothing selected).
    bool fitSample(const std::vector<int>& indices) override;
    // Squared reprojection error of correspondence i under the selected pose
    // (the prior pose when nothing is selected). A model point at depth below
    // 1 is judged in the model frame, on its plane of constant Z. The largest
    // float for an index outside the list or a plane met behind the camera.
    float residual(int i) override;
    void saveBest() override;
    void restoreBest() override;

    // Estimates the pose from the attached correspondences: the prior pose is
    // the starting hypothesis, the method code (EstimationMethod) chooses the
    // estimator, weights go to the weighted and progressive ones. Returns the
    // inlier count, 0 on failure; inliers receives one flag per correspondence
    // (left alone when the estimator finds no support).
    virtual uint32_t estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method);
    // The pose becomes the prior, candidate 0, selected and saved as best.
    virtual void setPose(const Matrix4x4& pose);
    virtual void setTwoPointMode(bool on);
    virtual bool twoPointMode() const;
    // "CameraPoseCalculator, maxReprojectionError2 = ..., maxTranslation2 = ...,
    // maxTrials = ...".
    virtual void describe(std::string& out) const;
    // True when the rotation block of the selected pose (the prior when none
    // is selected) has a determinant of at least 0.999; the mask is for
    // derived calculators, which may derive and select the pose here.
    virtual bool isValidRotation(const std::vector<bool>& inliers);

    // The caller's list (not copied; it must stay alive and unchanged while
    // attached); null detaches it.
    void setCorrespondences(const std::vector<Correspondence>* correspondences);
    // The selected candidate, or the prior pose when nothing is selected.
    const Matrix4x4* pose() const;
    void setReferenceVectors(const Vector3f& reference, const Vector3f& gravity);
    // Stores the square of the maximum camera movement (0: no limit).
    void setMaxTranslation(float maxTranslation);

    float maxTranslation2() const { return maxTranslation2_; }
    const Matrix4x4& priorPose() const { return priorPose_; }
    const std::vector<Correspondence>* correspondences() const { return correspondences_; }

protected:
    // Selects candidate i (or nothing for -1) and refreshes the selection.
    void select(int i);
    // The selected candidate or the prior pose.
    const Matrix4x4& current() const { return selected_ ? *selected_ : priorPose_; }
    // Sets every mask entry from the residuals under the current pose and
    // returns the number of inliers.
    uint32_t markInliers(std::vector<bool>& inliers);

    float maxTranslation2_ = 0.0f;
    Matrix4x4 priorPose_;
    Matrix4x4 bestPose_;
    Matrix4x4 candidatePoses_[kMaxPoseCandidates];
    Matrix4x4* selected_ = nullptr;
    // Of the selected candidate e: row r is (e[r], e[4 + r], e[8 + r]).
    Matrix3x3 selectedRotation_;
    // Of the selected candidate: component c is e[4c] e12 + e[4c+1] e13 + e[4c+2] e14.
    Vector3f rotatedTranslation_ = {0.0f, 0.0f, 0.0f};
    Vector3f referenceDirection_ = {0.0f, 0.0f, 1.0f};
    Vector3f gravityDirection_ = {0.0f, 0.0f, 1.0f};
    bool twoPoint_ = false;
    float threshold_ = 0.0002f;
    const std::vector<Correspondence>* correspondences_ = nullptr;
};

/*
 * Estimates a camera pose from model-to-image correspondences by fitting small samples, scoring
 * each pose by its residuals and then refitting to the inliers. The solutions of a sample share
 * one candidate array, where fitSample selects a slot and nextCandidate walks down to slot 0. The
 * selected pose and the values select caches from it are what residual and markInliers score.
 * Correspondences must be set before estimate, which otherwise returns 0.
 */
#include "qor/CameraPoseCalculator.h"

#include <cfloat>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "qor/PoseOptimizer.h"

CameraPoseCalculator::CameraPoseCalculator() {}

CameraPoseCalculator::~CameraPoseCalculator() {}

int CameraPoseCalculator::sampleSize() const { return twoPoint_ ? 2 : 3; }

float CameraPoseCalculator::maxReprojectionError2() const { return threshold_; }

CameraPoseCalculator& CameraPoseCalculator::setMaxReprojectionError2(float t) {
    threshold_ = t;
    return *this;
}

// The methods here that write the selected slot call this afterwards, because residual uses the
// cached rotation and translation near the camera and would otherwise score the previous pose. The
// matrix is column-major, with the translation in elements 12 to 14. A negative index clears the
// selection.
void CameraPoseCalculator::select(int i) {
    selected_ = i >= 0 ? &candidatePoses_[i] : nullptr;
    const Matrix4x4& e = current();
    selectedRotation_ = Matrix3x3(e[0], e[4], e[8], e[1], e[5], e[9], e[2], e[6], e[10]);
    rotatedTranslation_ = transformPoint(e.translationPart(), selectedRotation_);
}

// Counts down, so three solutions are tried as slots 2, 1 and 0. The call after slot 0 clears the
// selection and returns false, as do further calls until something is selected again.
bool CameraPoseCalculator::nextCandidate() {
    if (!selected_) return false;
    const int i = int(selected_ - candidatePoses_);
    if (i == 0) {
        select(-1);
        return false;
    }
    select(i - 1);
    return true;
}

bool CameraPoseCalculator::fitSample(const std::vector<int>& indices) {
    candidatePoses_[0] = priorPose_;
    const size_t m = indices.size();
    bool usable = correspondences_ && m >= 2;
    for (size_t i = 0; usable && i < m; ++i)
        usable = indices[i] >= 0 && size_t(indices[i]) < correspondences_->size();
    if (!usable) {
        select(-1);
        return false;
    }
    const std::vector<Correspondence>& list = *correspondences_;
    auto at = [&](size_t i) -> const Correspondence& { return list[size_t(indices[i])]; };
    int chosen = -1;
    if (m == 2) {
        if (solveTwoPointPose(at(0), at(1), referenceDirection_, gravityDirection_, candidatePoses_[0])) chosen = 0;
    } else if (m == 3) {
        const int s = solveThreePointPose(at(0), at(1), at(2), candidatePoses_, maxTranslation2_);
        // In two-point mode only slot 0 is offered; otherwise starting at the last slot lets
        // nextCandidate reach all s solutions.
        if (s >= 1) chosen = twoPoint_ ? 0 : s - 1;
    } else {
        std::vector<Correspondence> sample;
        sample.reserve(m);
        for (size_t i = 0; i < m; ++i) sample.push_back(at(i));
        const int s = solveNPointPose(sample, candidatePoses_);
        if (s >= 1) chosen = s - 1;
    }
    select(chosen);
    return chosen >= 0;
}

float CameraPoseCalculator::residual(int i) {
    if (!correspondences_ || i < 0 || size_t(i) >= correspondences_->size()) return FLT_MAX;
    const Correspondence& c = (*correspondences_)[size_t(i)];
    const Matrix4x4& e = current();
    const float X = c.model.x, Y = c.model.y, Z = c.model.z;
    const float qx = e[0] * X + e[4] * Y + e[8] * Z + e[12];
    const float qy = e[1] * X + e[5] * Y + e[9] * Z + e[13];
    const float qz = e[2] * X + e[6] * Y + e[10] * Z + e[14];
    if (qz >= 1.0f) {
        const float dx = qx / qz - c.image.x, dy = qy / qz - c.image.y;
        return dx * dx + dy * dy;
    }
    // Near the camera: where the viewing ray meets the model's plane of
    // constant Z through the point, in the model frame.
    const Vector3f& v = rotatedTranslation_;
    const Vector3f d = transformPoint(c.image, selectedRotation_);
    // A model point on the ray is lambda * d - v, and this lambda makes its z equal to Z: with Z =
    // 0, v.z = 0.5 and d.z = 1 it is 0.5. A zero or negative value puts the meeting point at or
    // behind the camera and is refused.
    const float lambda = (Z + v.z) / d.z;
    if (lambda < 1e-6f) return FLT_MAX;
    const float dx = lambda * d.x - v.x - X, dy = lambda * d.y - v.y - Y;
    return dx * dx + dy * dy;
}

void CameraPoseCalculator::saveBest() {
    if (selected_) bestPose_ = *selected_;
}

void CameraPoseCalculator::restoreBest() {
    if (!selected_) selected_ = &candidatePoses_[0];
    *selected_ = bestPose_;
    select(int(selected_ - candidatePoses_));
}

uint32_t CameraPoseCalculator::markInliers(std::vector<bool>& inliers) {
    const float t = maxReprojectionError2();
    uint32_t count = 0;
    for (size_t i = 0; i < inliers.size(); ++i) {
        // NaN fails this comparison too, so an undefined residual counts as an outlier.
        const bool in = residual(int(i)) < t;
        inliers[i] = in;
        count += in ? 1 : 0;
    }
    return count;
}

uint32_t CameraPoseCalculator::estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) {
    select(-1);
    if (!correspondences_ || correspondences_->size() > size_t(INT32_MAX)) return 0;
    const int n = int(correspondences_->size());
    const int k = sampleSize();
    if (n < k) return 0;
    setPose(priorPose_);
    if (!runEstimator(*this, n, weights, method)) return 0;

    inliers.resize(size_t(n), false);
    const uint32_t c = markInliers(inliers);
    if (c < uint32_t(k)) return 0;

    // Refit to the inliers, to about 50 of them when there are more.
    std::vector<int> refit;
    // The constant is 50 times 2^31 - 1, so the cut is the fraction 50/c of that range: c = 200
    // gives 536870911, a quarter. The constant itself needs 64 bits.
    const int64_t keepBelow = int64_t(107374182350LL / int64_t(c));
    for (int i = 0; i < n; ++i)
        if (inliers[size_t(i)] && (c <= 50 || nextRandom() < keepBelow)) refit.push_back(i);
    // fitSample overwrites the candidate slots even when it refuses, so the estimator's pose must
    // be saved first.
    saveBest();
    uint32_t result = c;
    if (!fitSample(refit)) {
        restoreBest();
    } else {
        const uint32_t c2 = markInliers(inliers);
        if (c2 < c) {
            // The refit lost support: back to the estimator's pose.
            restoreBest();
            // Marking with the refit overwrote the flags, so they are computed again to match the
            // restored pose.
            markInliers(inliers);
        } else {
            result = c2;
        }
    }
    if (!isValidRotation(inliers)) return 0;
    return result;
}

void CameraPoseCalculator::setPose(const Matrix4x4& pose) {
    const Matrix4x4 copy = pose;  // pose may be priorPose_ itself
    candidatePoses_[0] = copy;
    priorPose_ = copy;
    select(0);
    saveBest();
}

void CameraPoseCalculator::setTwoPointMode(bool on) { twoPoint_ = on; }

bool CameraPoseCalculator::twoPointMode() const { return twoPoint_; }

void CameraPoseCalculator::describe(std::string& out) const {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << "CameraPoseCalculator, maxReprojectionError2 = " << threshold_
       << ", maxTranslation2 = " << maxTranslation2_ << ", maxTrials = " << maxTrials();
    out = os.str();
}

bool CameraPoseCalculator::isValidRotation(const std::vector<bool>&) {
    // A reflection has determinant -1 and fails. A uniform scale of 0.999 gives about 0.997 and
    // fails as well, while a determinant above 1 passes.
    return det3x3(current().rotationPart()) >= 0.999f;
}

// Keeps the pointer, not a copy, so the list must outlive the estimate and residual calls that
// read it.
void CameraPoseCalculator::setCorrespondences(const std::vector<Correspondence>* correspondences) {
    correspondences_ = correspondences;
}

const Matrix4x4* CameraPoseCalculator::pose() const { return &current(); }

void CameraPoseCalculator::setReferenceVectors(const Vector3f& reference, const Vector3f& gravity) {
    referenceDirection_ = reference;
    gravityDirection_ = gravity;
}

void CameraPoseCalculator::setMaxTranslation(float maxTranslation) { maxTranslation2_ = maxTranslation * maxTranslation; }

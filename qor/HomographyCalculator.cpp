/*
 * Fits a homography to the attached correspondences and turns it into the calculator's pose.
 * estimate runs estimateHomography, tests the result on a square and lets isValidRotation
 * decompose it. During a fit currentHomography_ is the working hypothesis: fitSample replaces it,
 * residual measures against it, and saveBest and restoreBest keep one spare copy. With
 * normalisation on, correspondences_ points at a scaled per-thread copy for the length of the fit,
 * and homography and list have to change coordinates together.
 */
#include "qor/HomographyCalculator.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "qor/PoseSampleChecks.h"

namespace {

// True for an empty list, so the caller tests the count itself.
bool indicesInRange(const std::vector<int>& indices, size_t n) {
    for (int i : indices)
        if (i < 0 || size_t(i) >= n) return false;
    return true;
}

// The normalising map of a point set: (x, y, 1) -> ((x - mx) s, (y - my) s, 1).
Matrix3x3 normalisingMatrix(float mx, float my, float s) {
    return Matrix3x3(s, 0.0f, 0.0f, 0.0f, s, 0.0f, -mx * s, -my * s, 1.0f);
}

}  // namespace

HomographyCalculator::HomographyCalculator(bool normaliseData) : normaliseData_(normaliseData) {
    threshold_ = 0.008f;
}

HomographyCalculator::~HomographyCalculator() {}

int HomographyCalculator::sampleSize() const { return 4; }

bool HomographyCalculator::nextCandidate() { return false; }

bool HomographyCalculator::fitSample(const std::vector<int>& indices) {
    const size_t m = indices.size();
    if (m < 4 || !correspondences_ || !indicesInRange(indices, correspondences_->size())) return false;
    const std::vector<Correspondence>& list = *correspondences_;
    if (m == 4) {
        const Correspondence& a = list[size_t(indices[0])];
        const Correspondence& b = list[size_t(indices[1])];
        const Correspondence& c = list[size_t(indices[2])];
        const Correspondence& d = list[size_t(indices[3])];
        // Tested before the assignment, so a refused sample leaves the previous homography in
        // place.
        if (!isConsistentQuadrangle(a, b, c, d)) return false;
        currentHomography_ = squareToQuadHomography(a, b, c, d);
        return true;
    }
    currentHomography_ = linearHomography(list, indices);
    return true;
}

float HomographyCalculator::residual(int i) {
    if (!correspondences_ || i < 0 || size_t(i) >= correspondences_->size()) return FLT_MAX;
    const Correspondence& c = (*correspondences_)[size_t(i)];
    // The inverse is cached by value, so code that changes currentHomography_ need not invalidate
    // anything. Comparing bytes also lets a matrix with NaN elements match itself, which an
    // elementwise comparison would not, and spares an inversion for each index.
    if (!residualInverseSet_ || std::memcmp(&residualInverseOf_, &currentHomography_, sizeof(Matrix3x3)) != 0) {
        residualInverse_ = inverse3x3(currentHomography_);
        residualInverseOf_ = currentHomography_;
        residualInverseSet_ = true;
    }
    // Suppose H shifts x by 0.1 and the model point is at x = 0.2. A ray seen at x = 0.31 maps
    // back to 0.21, and the residual is 0.01 squared, 0.0001.
    const Vector3f p = transformPoint(c.image, residualInverse_);
    const float dx = p.x / p.z - c.model.x, dy = p.y / p.z - c.model.y;
    return dx * dx + dy * dy;
}

void HomographyCalculator::saveBest() { bestHomography_ = currentHomography_; }

void HomographyCalculator::restoreBest() { currentHomography_ = bestHomography_; }

uint32_t HomographyCalculator::estimateHomography(std::vector<bool>& inliers, const std::vector<int>& weights,
                                                  int method) {
    if (!correspondences_ || correspondences_->size() > size_t(INT32_MAX)) return 0;
    const std::vector<Correspondence>* callers = correspondences_;
    const int n = int(callers->size());
    const int k = sampleSize();
    if (n < k) return 0;

    // Normalised copies: each point set centred on its mean and scaled to a
    // spread of sqrt(2); the starting homography re-expressed in them.
    // Scratch kept per thread (the estimate is not re-entered on a thread).
    thread_local std::vector<Correspondence> normalised;
    normalised.clear();
    // Declared outside the branch because finish below needs both matrices at every exit.
    Matrix3x3 Tp, Tq;
    if (normaliseData_) {
        PointStatistics st;
        if (!normalizationStatistics(*callers, st)) return 0;
        const float sp = 1.4142135f / st.modelSpread, sq = 1.4142135f / st.imageSpread;
        normalised.reserve(size_t(n));
        for (const Correspondence& c : *callers)
            normalised.push_back(Correspondence{
                Vector3f{(c.model.x - st.modelMeanX) * sp, (c.model.y - st.modelMeanY) * sp, 1.0f},
                Vector3f{(c.image.x - st.imageMeanX) * sq, (c.image.y - st.imageMeanY) * sq, 1.0f}});
        Tp = normalisingMatrix(st.modelMeanX, st.modelMeanY, sp);
        Tq = normalisingMatrix(st.imageMeanX, st.imageMeanY, sq);
        // With p' = p * Tp and q' = q * Tq, the map from p' to q' is inverse(Tp) * H * Tq. finish
        // applies the reverse, Tp * H' * inverse(Tq).
        currentHomography_ = inverse3x3(Tp) * currentHomography_ * Tq;
        correspondences_ = &normalised;
    }
    // Every exit from here re-attaches the caller's list and expresses the
    // homography in the caller's coordinates again.
    auto finish = [&](uint32_t result) {
        correspondences_ = callers;
        if (normaliseData_) currentHomography_ = Tp * currentHomography_ * inverse3x3(Tq);
        return result;
    };

    // From here on a plain return would leave correspondences_ pointing at the scratch list, so
    // each exit goes through finish.
    if (!runEstimator(*this, n, weights, method)) return finish(0);
    inliers.resize(size_t(n), false);
    uint32_t c = markInliers(inliers);
    // Also keeps c above zero for the division in the loop below.
    if (c < uint32_t(k)) return finish(0);

    // Refit to the inliers (about 50 of them when there are more) as long as
    // that gains support; a refit that loses support is undone.
    thread_local std::vector<int> refit;
    refit.reserve(size_t(n));
    for (;;) {
        refit.clear();
        // The constant is 50 * 2147483647, too large for 32 bits. For c = 200 the limit is
        // 536870911, about a quarter of 2147483647. With 50 inliers or fewer all are kept and no
        // random number is drawn.
        const int64_t keepBelow = int64_t(107374182350LL / int64_t(c));
        for (int i = 0; i < n; ++i)
            if (inliers[size_t(i)] && (c <= 50 || nextRandom() < keepBelow)) refit.push_back(i);
        saveBest();
        // A failed fit has not touched the mask, so restoring the homography is enough here.
        if (!fitSample(refit)) {
            restoreBest();
            break;
        }
        const uint32_t c2 = markInliers(inliers);
        // The count has to grow strictly for another round, and it cannot exceed n, so the loop
        // ends.
        if (c2 > c) {
            c = c2;
            continue;
        }
        // markInliers has already overwritten the mask for the worse model, so the mask is made
        // again from the restored one. On equal counts the refit stays, together with its own
        // mask.
        if (c2 < c) {
            restoreBest();
            markInliers(inliers);
        }
        break;
    }
    // Support by no more than a minimal sample is refused.
    return finish(c > uint32_t(k) ? c : 0);
}

uint32_t HomographyCalculator::estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) {
    const uint32_t r = estimateHomography(inliers, weights, method);
    if (r == 0) return 0;
    // The homography must keep the orientation of every triangle of a square.
    const Vector3f square[4] = {{-0.5f, -0.5f, 1.0f}, {-0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 1.0f}, {0.5f, -0.5f, 1.0f}};
    Correspondence test[4];
    for (int i = 0; i < 4; ++i) test[i] = Correspondence{square[i], transformPoint(square[i], currentHomography_)};
    if (!isConsistentQuadrangle(test[0], test[1], test[2], test[3])) return 0;
    if (!isValidRotation(inliers)) return 0;
    return r;
}

bool HomographyCalculator::planeHomographyOfPose(const Matrix4x4& pose, Matrix3x3& G) {
    const Matrix3x3 R = pose.rotationPart();
    const Vector3f t = pose.translationPart();
    const Vector3f r2 = {R.at(2, 0), R.at(2, 1), R.at(2, 2)};
    // The camera centre has z = -dot(t, r2) in the plane's frame, so the second test demands that
    // it lies before z = 1. With R the identity, t = (0, 0, -0.5) passes and t = (0, 0, -1), which
    // puts the camera on the plane, does not.
    if (!(r2.z > 0.0f && dot3(t, r2) > -1.0f)) return false;
    G = R;
    // A plane point (x, y, 1) goes to x * r0 + y * r1 + r2 + t, so the translation can be absorbed
    // into the third row.
    G.at(2, 0) = r2.x + t.x;
    G.at(2, 1) = r2.y + t.y;
    G.at(2, 2) = r2.z + t.z;
    return true;
}

void HomographyCalculator::setPose(const Matrix4x4& pose) {
    Matrix3x3 G;
    if (planeHomographyOfPose(pose, G)) {
        // Homography and base pose are set as a pair in both branches; the identity pose has the
        // identity as its plane homography.
        currentHomography_ = G;
        CameraPoseCalculator::setPose(pose);
    } else {
        currentHomography_ = Matrix3x3();
        CameraPoseCalculator::setPose(Matrix4x4());
    }
}

void HomographyCalculator::describe(std::string& out) const {
    CameraPoseCalculator::describe(out);
    out += ", Homography";
}

bool HomographyCalculator::isValidRotation(const std::vector<bool>& inliers) {
    if (!correspondences_ || correspondences_->size() < size_t(sampleSize()) ||
        inliers.size() != correspondences_->size())
        return false;
    Matrix3x3 R;
    Vector3f t, n;
    float d = 0.0f;
    // The stored normal settles which of the possible normals is taken, and the chosen one is
    // stored for the next call. The results go to locals first, so a failure leaves plane, normal
    // and pose as they were.
    if (!decomposeHomography(currentHomography_, *correspondences_, inliers, planeNormal_, R, t, n, d)) return false;
    planeDistance_ = d;
    planeNormal_ = n;
    // d * n is the point of the plane n . X = d nearest the origin.
    plane_.set(n, d * n);
    candidatePoses_[0].setRotationPart(R);
    candidatePoses_[0].setTranslationPart(t);
    select(0);
    return true;
}

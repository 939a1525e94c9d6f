/*
 * Fits, scores and rescales two-view poses, keeping essentialMatrix_ in step with the selected
 * pose. fitSample solves for the matrix and stores the best of its four poses as candidate 0;
 * setPose goes the other way, from a pose to its matrix. residual needs both, the pose for the
 * depth signs and the matrix for the error, so saveBest and restoreBest move the two together.
 */
#include "qor/EssentialMatrix.h"

#include <cfloat>
#include <cmath>

#include "qor/PoseSampleChecks.h"
#include "qor/SVD.h"
#include "qor/numeric.h"

namespace {

// E q^T as a vector: component r is sum_c E[r][c] q_c.
Vector3f timesColumn(const Matrix3x3& E, Vector3f q) { return transformPoint(q, transpose3x3(E)); }

Matrix3x3 negated(const Matrix3x3& m) {
    Matrix3x3 r;
    for (int i = 0; i < 9; ++i) r[i] = -m[i];
    return r;
}

Vector3f row(const Matrix3x3& m, int r) { return {m.at(r, 0), m.at(r, 1), m.at(r, 2)}; }

}  // namespace

EssentialMatrix::EssentialMatrix() { threshold_ = 0.001f; }

EssentialMatrix::~EssentialMatrix() {}

int EssentialMatrix::sampleSize() const { return 8; }

CameraPoseCalculator& EssentialMatrix::setMaxReprojectionError2(float t) {
    threshold_ = t;
    return *this;
}

// fitSample settles on one pose by votes, so there is no second candidate to try.
bool EssentialMatrix::nextCandidate() { return false; }

bool EssentialMatrix::fitSample(const std::vector<int>& indices) {
    select(-1);
    const size_t m = indices.size();
    if (m < 8 || !correspondences_) return false;
    const std::vector<Correspondence>& list = *correspondences_;
    for (const int i : indices)
        if (i < 0 || size_t(i) >= list.size()) return false;

    // One row per pair; with exactly eight the ninth row stays zero.
    qor::matrix<float> A(int32_t(m > 9 ? m : 9), 9);
    if (!A.data) return false;
    for (size_t k = 0; k < m; ++k) {
        const Correspondence& c = list[size_t(indices[k])];
        const float x = c.model.x, y = c.model.y, u = c.image.x, v = c.image.y;
        // The terms of p * E * q^T with both z values taken as 1, in column order of E: E[0][0],
        // E[1][0], E[2][0], E[0][1] and so on. V(3 * c + r, 8) below unpacks the solution in that
        // order.
        const float r[9] = {x * u, y * u, u, x * v, y * v, v, x, y, 1.0f};
        for (int j = 0; j < 9; ++j) A(int32_t(k), j) = r[j];
    }
    SVD solver(0, 6);
    if (!solver.decompose(A)) return false;
    const qor::vector<float>& sigma = solver.singularValues();
    if (sigma.size() < 9) return false;
    // Among eight indices, a repeated one leaves at most seven independent rows: sigma[7] falls to
    // about 0, the solution is no longer unique, and the sample ends here.
    if (sigma[0] * 1e-6f >= std::fabs(sigma[6] * sigma[7])) return false;
    const qor::matrix<float>& V = solver.matrixV();
    Matrix3x3 E;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) E.at(r, c) = V(3 * c + r, 8);

    Matrix3x3 Vt, Ut;
    float s[3];
    if (!svd(E, Vt, s, Ut)) return false;
    if (std::fabs(s[0] - s[1]) > 0.01f * s[0]) return false;
    // Negating a 3x3 matrix flips its determinant, so both factors, and with them Ra and Rb,
    // become proper rotations. The sign this may change in E does not matter, as E is only known
    // up to scale.
    if (det3x3(Vt) < 0.0f) Vt = negated(Vt);
    if (det3x3(Ut) < 0.0f) Ut = negated(Ut);
    const Matrix3x3 UtT = transpose3x3(Ut);
    essentialMatrix_ = UtT * Matrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 0) * Vt;

    const Matrix3x3 Z(0, 1, 0, -1, 0, 0, 0, 0, 1);
    const Matrix3x3 Ra = UtT * Z * Vt;
    const Matrix3x3 Rb = UtT * transpose3x3(Z) * Vt;
    const Vector3f t = row(Vt, 2);
    const Vector3f v = row(Ut, 2);

    // Votes for (Ra, t), (Ra, -t), (Rb, t), (Rb, -t): the signs of each
    // point's depths in both views.
    int votes[4] = {0, 0, 0, 0};
    const Matrix3x3& Ess = essentialMatrix_;
    for (size_t k = 0; k < m; ++k) {
        const Correspondence& corr = list[size_t(indices[k])];
        const Vector3f p = corr.model, q = corr.image;
        const Vector3f l = timesColumn(Ess, q);
        // c is p projected onto the plane perpendicular to l, times |l|^2, so c and q meet the
        // epipolar constraint even where p misses it slightly.
        const Vector3f c = cross3(l, cross3(p, l));
        const Vector3f b = cross3(q, transformPoint(p, Ess));
        const Vector3f cR = transformPoint(c, Ra);
        const float d = dot3(b, cR);
        const float f = dot3(b, t);
        // The point lies at -f / d times c. z1 and z2 are its depths in the two views times d * d,
        // which keeps their signs without a division; replacing t by -t flips both.
        const float z1 = -d * c.z * f;
        const float z2 = -d * (f * cR.z - d * t.z);
        // With Rb, the dot product of b and the rotated c is 2 * f * dot3(v, c) - d, so the third
        // test is the sign of z1 for (Rb, t). Whatever is left counts for (Rb, -t).
        if (z2 > 0.0f && z1 > 0.0f)
            ++votes[0];
        else if (z2 < 0.0f && z1 < 0.0f)
            ++votes[1];
        else if (c.z * f * (d - 2.0f * f * dot3(v, c)) > 0.0f)
            ++votes[2];
        else
            ++votes[3];
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (votes[i] > votes[best]) best = i;
    if (votes[best] <= 4) return false;

    Matrix4x4& pose = candidatePoses_[0];
    pose = Matrix4x4();
    pose.setRotationPart(best < 2 ? Ra : Rb);
    pose.setTranslationPart((best & 1) ? -t : t);
    select(0);
    return true;
}

float EssentialMatrix::residual(int i) {
    if (!correspondences_ || i < 0 || size_t(i) >= correspondences_->size()) return FLT_MAX;
    const Correspondence& c = (*correspondences_)[size_t(i)];
    const Matrix4x4& pose = current();
    const float behind = 2.0f * maxReprojectionError2();
    float X[4];
    triangulateCorrespondence(c, pose, X);
    const Vector3f point = {X[0], X[1], X[2]};
    const Vector3f seen = transformPoint(point, pose.rotationPart()) + pose.translationPart() * X[3];
    // Multiplying by X[3] gives the sign of each depth without a division; a point at infinity
    // (X[3] = 0) counts as behind.
    if (X[2] * X[3] <= 0.0f || X[3] * seen.z <= 0.0f) return behind;
    const Vector3f pE = transformPoint(c.model, essentialMatrix_);
    const Vector3f Eq = timesColumn(essentialMatrix_, c.image);
    const float g = dot3(pE, c.image);
    const float n = pE.x * pE.x + pE.y * pE.y + Eq.x * Eq.x + Eq.y * Eq.y;
    // Also false when g and n are both 0, so the division never sees a zero n.
    if (n > 1e-6f * g * g) return g * g / n;
    return behind;
}

void EssentialMatrix::saveBest() {
    CameraPoseCalculator::saveBest();
    bestEssentialMatrix_ = essentialMatrix_;
}

void EssentialMatrix::restoreBest() {
    CameraPoseCalculator::restoreBest();
    essentialMatrix_ = bestEssentialMatrix_;
}

void EssentialMatrix::setPose(const Matrix4x4& pose) {
    priorPose_ = pose;
    // The identity is tested first, as its zero translation would otherwise take the branch that
    // replaces the pose.
    if (equal4x4(pose, kIdentityMatrix4x4)) {
        const float k = 0.57735026f;
        essentialMatrix_ = skewMatrix({k, k, k});
    } else {
        const Vector3f t = pose.translationPart();
        const float q = dot3(t, t);
        if (q < 1e-6f) {
            priorPose_ = Matrix4x4();
            priorPose_.setTranslationPart({0.0f, 0.0f, 1.0f});
            essentialMatrix_ = skewMatrix({0.0f, 0.0f, 1.0f});
        } else {
            essentialMatrix_ = pose.rotationPart() * skewMatrix(t * fastInvSqrt(q));
        }
    }
    candidatePoses_[0] = priorPose_;
    select(0);
}

void EssentialMatrix::setTwoPointMode(bool) {}

bool EssentialMatrix::twoPointMode() const { return false; }

void EssentialMatrix::describe(std::string& out) const {
    CameraPoseCalculator::describe(out);
    out += ", EssentialMatrix";
}

bool EssentialMatrix::isValidRotation(const std::vector<bool>& inliers) {
    // A reference, so the rescaled translation lands in the selected candidate itself, or in the
    // prior when nothing is selected.
    Matrix4x4& pose = selected_ ? *selected_ : priorPose_;
    if (det3x3(pose.rotationPart()) < 0.999f) return false;
    const Vector3f t = pose.translationPart();
    if (averageDepth_ <= 0.001f || dot3(t, t) <= 1e-6f || !correspondences_) return true;
    double sum = 0.0;
    int count = 0;
    const size_t n = inliers.size() < correspondences_->size() ? inliers.size() : correspondences_->size();
    for (size_t i = 0; i < n; ++i) {
        if (!inliers[i]) continue;
        float X[4];
        triangulateCorrespondence((*correspondences_)[i], pose, X);
        // The first test limits depths to below 1000 and rules out X[3] = 0 before the division:
        // X[2] = 2 counts as depth 500 with X[3] = 0.004 and is skipped with 0.001.
        if (std::fabs(X[3]) * 1000.0f > std::fabs(X[2]) && X[2] / X[3] > 0.0f) {
            sum += X[2] / X[3];
            ++count;
        }
    }
    if (count >= 1) {
        const float mean = float(sum / count);
        // Triangulated depths grow in proportion to the translation: a mean of 4 with
        // averageDepth_ = 2 halves t.
        pose.setTranslationPart(t * (averageDepth_ / mean));
    } else {
        pose.setTranslationPart(t);
    }
    if (selected_) select(int(selected_ - candidatePoses_));
    return true;
}

/*
 * Fits an affine map from model points to image points and judges it, as the sample-fitting part
 * of an estimator whose loop is in the base classes. Points are row vectors (x, y, 1) multiplied
 * by the matrix from the left, so the translation is in the third row. fitSample solves and checks
 * a map and storeMap keeps it with its inverse, scale and angle, which residual then relies on.
 * restoreBest and setPose replace that state from the best map or from a pose.
 */
#include "qor/AffineHomography.h"
#include "qor/numeric.h"

#include <cfloat>
#include <cmath>

#include "qor/PoseSampleChecks.h"
#include "qor/PolygonSurface.h"

namespace {

// The determinant of the linear part of a row-vector affine map.
float linearDeterminant(const Matrix3x3& H) { return H.at(0, 0) * H.at(1, 1) - H.at(1, 0) * H.at(0, 1); }

// The rotation of the linear part: +t for the counter-clockwise rotation by t.
float linearAngle(const Matrix3x3& H) { return atan2Float(H.at(0, 1) - H.at(1, 0), H.at(0, 0) + H.at(1, 1)); }

// M^-1 * b, b a column.
Vector3f solveWith(const Matrix3x3& Minv, Vector3f b) {
    return Vector3f{Minv[0] * b.x + Minv[1] * b.y + Minv[2] * b.z, Minv[3] * b.x + Minv[4] * b.y + Minv[5] * b.z,
                    Minv[6] * b.x + Minv[7] * b.y + Minv[8] * b.z};
}

}  // namespace

AffineHomography::AffineHomography(float minIntersection)
    : HomographyCalculator(false), minIntersection_(minIntersection) {
    threshold_ = 0.002f;
}

AffineHomography::~AffineHomography() {}

// An affine map has six unknowns, and each correspondence gives two equations.
int AffineHomography::sampleSize() const { return 3; }

bool AffineHomography::nextCandidate() { return false; }

// Three indices give an exact solution, more a least-squares one. The map is stored only at the
// very end, so a refused sample leaves the previous one in place.
bool AffineHomography::fitSample(const std::vector<int>& indices) {
    const size_t m = indices.size();
    if (m <= 2 || !correspondences_) return false;
    const std::vector<Correspondence>& list = *correspondences_;
    for (int i : indices)
        if (i < 0 || size_t(i) >= list.size()) return false;
    auto at = [&](size_t k) -> const Correspondence& { return list[size_t(indices[k])]; };

    Vector3f a, b;
    if (m == 3) {
        if (!isConsistentTriangle(at(0), at(1), at(2))) return false;
        const Vector3f p0 = at(0).model, p1 = at(1).model, p2 = at(2).model;
        const Matrix3x3 M(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z);
        // With z = 1 the determinant is twice the signed triangle area, so nearly collinear points
        // are refused: (0, 0), (1, 0), (0, 0.0005) give 0.0005.
        if (std::fabs(det3x3(M)) < 0.001f) return false;
        const Matrix3x3 Minv = inverse3x3(M);
        // Each row of M times a is one image x, so a becomes the first column of H; b does the
        // same for y.
        a = solveWith(Minv, Vector3f{at(0).image.x, at(1).image.x, at(2).image.x});
        b = solveWith(Minv, Vector3f{at(0).image.y, at(1).image.y, at(2).image.y});
    } else {
        // Normal equations of the least-squares map.
        Matrix3x3 M = kZeroMatrix3x3;
        Vector3f bu = {0.0f, 0.0f, 0.0f}, bv = {0.0f, 0.0f, 0.0f};
        for (size_t k = 0; k < m; ++k) {
            const Vector3f p = at(k).model;
            const float pv[3] = {p.x, p.y, p.z};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) M.at(r, c) += pv[r] * pv[c];
            bu = bu + at(k).image.x * p;
            bv = bv + at(k).image.y * p;
        }
        // This determinant is the sum of the squared determinants of all point triples: the four
        // corners of a unit square give 4.
        if (std::fabs(det3x3(M)) < 0.001f) return false;
        const Matrix3x3 Minv = inverse3x3(M);
        a = solveWith(Minv, bu);
        b = solveWith(Minv, bv);
    }

    const Matrix3x3 H(a.x, b.x, 0.0f, a.y, b.y, 0.0f, a.z, b.z, 1.0f);
    const float D = linearDeterminant(H);
    // D is the factor by which the map changes areas. The negated test also refuses NaN, and the
    // square root below needs a positive D.
    if (!(D >= 1e-6f)) return false;  // a reflection or a collapse
    const float s = std::sqrt(D);
    const float theta = linearAngle(H);

    if (minIntersection_ > 0.0f) {
        // The unit square against its image (under the inverse for a map that
        // enlarges), which must overlap it enough. A least-squares refit is
        // judged by the scale of the map before it.
        const float reference = m == 3 ? s : scale_;
        const Matrix3x3 X = reference > 1.0f ? inverse3x3(H) : H;
        PolygonSurface square = PolygonSurface::fromHomography(Matrix3x3(), 0.5f);
        square.clip(PolygonSurface::fromHomography(X, 0.5f));
        // The unit square has area 1, so the clipped area is directly the overlapping share: a
        // pure shift by 0.4 along x leaves 0.6.
        if (square.signedArea() < minIntersection_) return false;
    }
    storeMap(H, s, theta);
    return true;
}

// The four fields change together because residual chooses its direction by the scale and then
// uses one of the two matrices.
void AffineHomography::storeMap(const Matrix3x3& H, float scale, float angle) {
    scale_ = scale;
    angle_ = angle;
    currentHomography_ = H;
    inverseHomography_ = inverse3x3(H);
}

float AffineHomography::residual(int i) {
    if (!correspondences_ || i < 0 || size_t(i) >= correspondences_->size()) return FLT_MAX;
    const Correspondence& c = (*correspondences_)[size_t(i)];
    // The error is measured on the side where the map makes it larger, so a shrinking map gains no
    // advantage. At a uniform scale of 0.5, an image error of 0.01 counts as 0.02 in the model,
    // squared 0.0004.
    if (scale_ >= 1.0f) {
        const Vector3f q = transformPoint(c.model, currentHomography_);
        const float dx = q.x / q.z - c.image.x, dy = q.y / q.z - c.image.y;
        return dx * dx + dy * dy;
    }
    const Vector3f p = transformPoint(c.image, inverseHomography_);
    const float dx = p.x / p.z - c.model.x, dy = p.y / p.z - c.model.y;
    return dx * dx + dy * dy;
}

void AffineHomography::restoreBest() {
    currentHomography_ = bestHomography_;
    inverseHomography_ = inverse3x3(currentHomography_);
    // Scale and angle still belong to the map fitted last, so they are derived again from the
    // restored one.
    const float D = linearDeterminant(currentHomography_);
    if (D >= 1e-6f) {
        scale_ = std::sqrt(D);
        angle_ = linearAngle(currentHomography_);
    }
}

uint32_t AffineHomography::estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) {
    // The qualified call goes straight to CameraPoseCalculator, past any override in
    // HomographyCalculator.
    return CameraPoseCalculator::estimate(inliers, weights, method);
}

void AffineHomography::setPose(const Matrix4x4& pose) {
    Matrix3x3 G, A;
    if (planeHomographyOfPose(pose, G)) {
        // A plane homography is generally not affine, so its local affine map at the model origin
        // is taken instead.
        homographyLocalAffine(G, Vector3f{0.0f, 0.0f, 1.0f}, A);
        const float D = linearDeterminant(A);
        if (D >= 1e-6f) {
            storeMap(A, std::sqrt(D), linearAngle(A));
            CameraPoseCalculator::setPose(pose);
            return;
        }
    }
    // Reached when the pose gives no homography or its local map has D below 1e-6. The given pose
    // is then dropped, and the base class receives a default matrix in its place.
    currentHomography_ = Matrix3x3();
    inverseHomography_ = Matrix3x3();
    CameraPoseCalculator::setPose(Matrix4x4());
}

void AffineHomography::describe(std::string& out) const {
    CameraPoseCalculator::describe(out);
    out += ", AffineHomography";
}

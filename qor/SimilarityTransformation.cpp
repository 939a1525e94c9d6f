/*
 * Fits a rotation, uniform scale and shift to matched points, scores single matches against the
 * fit and turns it into a camera pose. Fitting, restoring the best result and taking a prior pose
 * each hand their matrix to storeSimilarity, which renews the inverse and the scale with it.
 * Scoring and pose building read that shared state, so they answer for the matrix stored last. The
 * angle is kept separately and is renewed only on some of these paths.
 */
#include "qor/SimilarityTransformation.h"
#include "qor/numeric.h"

#include <cfloat>
#include <cmath>

namespace {

Matrix3x3 similarityMatrix(float a, float b, float tx, float ty) {
    return Matrix3x3(a, b, 0.0f, -b, a, 0.0f, tx, ty, 1.0f);
}

}  // namespace

SimilarityTransformation::SimilarityTransformation(int algorithm)
    : AffineHomography(-1.0f), algorithm_(algorithm) {
    threshold_ = 0.01f;
}

SimilarityTransformation::~SimilarityTransformation() {}

int SimilarityTransformation::sampleSize() const { return 2; }

bool SimilarityTransformation::nextCandidate() { return false; }

// Keeps matrix, inverse and scale in step, so similarity_ should change only through here. The
// scale is the length of the first row: a = 3, b = 4 gives 5. The angle is left to the caller.
void SimilarityTransformation::storeSimilarity(const Matrix3x3& S) {
    similarity_ = S;
    inverseSimilarity_ = inverse3x3(S);
    similarityScale_ = std::hypot(S.at(0, 0), S.at(0, 1));
}

bool SimilarityTransformation::fitSample(const std::vector<int>& indices) {
    const size_t m = indices.size();
    if (m < 2 || !correspondences_) return false;
    const std::vector<Correspondence>& list = *correspondences_;
    for (int i : indices)
        if (i < 0 || size_t(i) >= list.size()) return false;

    if (m == 2) {
        const Correspondence& c0 = list[size_t(indices[0])];
        const Correspondence& c1 = list[size_t(indices[1])];
        const float x = c0.model.x, y = c0.model.y, u = c0.image.x, v = c0.image.y;
        const float dx = x - c1.model.x, dy = y - c1.model.y;
        const float du = u - c1.image.x, dv = v - c1.image.y;
        const float len2 = dx * dx + dy * dy;
        if (len2 < 1e-6f) return false;
        // Equal rays would give a = b = 0, a similarity of scale 0 that has no inverse.
        if (std::fabs(du) < 1e-6f && std::fabs(dv) < 1e-6f) return false;
        // With both differences read as complex numbers, a + ib is the image difference divided by
        // the model difference. For (0, 0) -> (2, 3) and (1, 0) -> (2, 5), dx = -1 and dv = -2
        // give a = 0, b = 2, and the shift is then (2, 3).
        const float a = (dx * du + dy * dv) / len2, b = (dx * dv - dy * du) / len2;
        storeSimilarity(similarityMatrix(a, b, u - (a * x - b * y), v - (b * x + a * y)));
        return true;
    }

    // Normal equations of (a, b, tx, ty).
    Matrix4x4 N;
    for (float& e : N.m) e = 0.0f;
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i : indices) {
        const Correspondence& c = list[size_t(i)];
        const float x = c.model.x, y = c.model.y, u = c.image.x, v = c.image.y;
        const float q = x * x + y * y;
        // Each match adds two equations, with coefficient rows (x, -y, 1, 0) for u and (y, x, 0,
        // 1) for v. These 16 values are their summed outer products, and r collects the same rows
        // times u and v.
        const float rows[16] = {q, 0.0f, x, y, 0.0f, q, -y, x, x, -y, 1.0f, 0.0f, y, x, 0.0f, 1.0f};
        for (int k = 0; k < 16; ++k) N[k] += rows[k];
        r[0] += x * u + y * v;
        r[1] += x * v - y * u;
        r[2] += u;
        r[3] += v;
    }
    // The determinant shrinks to 0 as the model points draw together, for example when one index
    // is repeated throughout.
    if (det4x4(N) < 1e-6f) return false;
    const Matrix4x4 Ninv = inverse4x4(N);
    float p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = Ninv.at(k, 0) * r[0] + Ninv.at(k, 1) * r[1] + Ninv.at(k, 2) * r[2] + Ninv.at(k, 3) * r[3];
    storeSimilarity(similarityMatrix(p[0], p[1], p[2], p[3]));
    similarityAngle_ = atan2Float(p[1], p[0]);
    return true;
}

float SimilarityTransformation::residual(int i) {
    if (!correspondences_ || i < 0 || size_t(i) >= correspondences_->size()) return FLT_MAX;
    const Correspondence& c = (*correspondences_)[size_t(i)];
    // Both branches return a squared distance. The side is chosen by scale, so an error is
    // measured where the similarity does not magnify it.
    if (similarityScale_ > 1.0f) {
        const Vector3f p = transformPoint(Vector3f{c.image.x, c.image.y, 1.0f}, inverseSimilarity_);
        const float dx = p.x - c.model.x, dy = p.y - c.model.y;
        return dx * dx + dy * dy;
    }
    const Vector3f q = transformPoint(Vector3f{c.model.x, c.model.y, 1.0f}, similarity_);
    const float du = q.x - c.image.x, dv = q.y - c.image.y;
    return du * du + dv * dv;
}

void SimilarityTransformation::saveBest() { bestSimilarity_ = similarity_; }

// Only the matrix was saved, so everything derived from it is rebuilt here. That includes the
// angle, which a two-point fit leaves stale.
void SimilarityTransformation::restoreBest() {
    storeSimilarity(bestSimilarity_);
    similarityAngle_ = atan2Float(similarity_.at(0, 1), similarity_.at(0, 0));
}

void SimilarityTransformation::setPose(const Matrix4x4& pose) {
    const Matrix4x4& P = pose;
    Matrix4x4 level = P;
    // Turn the model about an axis in its plane so that its z axis looks
    // along the camera's.
    float x = P[0] * P[9] - P[1] * P[8], y = P[4] * P[9] - P[5] * P[8];
    // (x, y) is the turning axis in model coordinates, perpendicular to both z axes. Its length is
    // the sine of the tilt, so near 0 there is no usable axis and the pose is kept as given.
    const float h = std::hypot(x, y);
    if (h > 1e-6f) {
        x /= h;
        y /= h;
        float cp = P[4] * x - P[0] * y, sp = P[8];
        // A 30 degree tilt about the x axis has P[8] = 0 and a first cp of 0, while the third
        // column gives cp = 0.866 and sp = 0.5.
        if (std::fabs(sp) < 1e-3f) {
            // The model z axis has (almost) no x component in the camera: the
            // form above tends to 0 / 0 and its rounding decides the angle.
            // For a rotation the same cosine and sine come straight from the
            // third column.
            cp = P[10];
            sp = std::hypot(P[2], P[6]);
        }
        const float g = std::hypot(cp, sp);
        float c = cp / g, s = sp / g;
        // The first form yields cosine and sine up to a common sign. Taking the cosine as
        // non-negative limits the turn to 90 degrees.
        if (c < 0.0f) {
            c = -c;
            s = -s;
        }
        const float t = 1.0f - c;
        Matrix4x4 Q;
        Q.setRotationPart(Matrix3x3(x * x * t + c, x * y * t, -y * s,  //
                                    x * y * t, y * y * t + c, x * s,   //
                                    y * s, -x * s, c));
        level = Q * P;
    }
    Matrix3x3 S = level.rotationPart();
    // Model points have z = 1, so adding the translation to the third row makes (x, y, 1) * S
    // equal the full rotation plus translation.
    S.at(2, 0) += level[12];
    S.at(2, 1) += level[13];
    S.at(2, 2) += level[14];
    storeSimilarity(S);
    similarityAngle_ = atan2Float(S.at(0, 1), S.at(0, 0));
    CameraPoseCalculator::setPose(level);
}

void SimilarityTransformation::describe(std::string& out) const {
    CameraPoseCalculator::describe(out);
    out += "SimilarityTransformation, algo ";
    out += algorithm_ != SimilarityAlgorithm::OnePointAlgorithm ? "TwoPointsAlgorithm" : "OnePointAlgorithm";
}

bool SimilarityTransformation::isValidRotation(const std::vector<bool>&) {
    // A zero scale makes k infinite and a NaN scale makes it NaN; the next test refuses both.
    const float k = 1.0f / similarityScale_;
    if (!std::isfinite(k) || !(k > 0.0f)) return false;
    const Matrix3x3& S = similarity_;
    Matrix4x4& pose = candidatePoses_[0];
    pose.setRotationPart(Matrix3x3(k * S.at(0, 0), k * S.at(0, 1), k * S.at(0, 2), k * S.at(1, 0), k * S.at(1, 1),
                                   k * S.at(1, 2), 0.0f, 0.0f, 1.0f));
    // The rotation already carries the model's z = 1 into the depth, hence the - 1. Scale 2 with
    // S.at(2, 2) = 1 gives a z translation of -0.5, which puts the plane at depth 0.5.
    pose.setTranslationPart(Vector3f{k * S.at(2, 0), k * S.at(2, 1), k * S.at(2, 2) - 1.0f});
    select(0);
    return true;
}

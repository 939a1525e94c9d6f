/*
 * Fits plane homographies, splits one into a camera pose and measures one near a point, with
 * points as row vectors throughout. Four pairs are solved by cross products through the unit
 * square; longer lists go through an SVD of two equations per pair. decomposeHomography works in
 * the axes of a second SVD, picks one of four possible normals and then derives rotation and
 * translation from that choice, so the normal has to be settled first. The local measures share
 * one Jacobian helper. Apart from the per-thread solver storage in linearHomography, no state
 * outlives a call.
 */
#include "qor/Homography.h"
#include "qor/numeric.h"

#include <cmath>
#include <vector>

#include "qor/SVD.h"

namespace {

// The matrix whose columns are c0, c1, c2.
Matrix3x3 fromColumns(Vector3f c0, Vector3f c1, Vector3f c2) {
    return Matrix3x3(c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z);
}

Matrix3x3 fromRows(Vector3f r0, Vector3f r1, Vector3f r2) {
    return Matrix3x3(r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z);
}

Vector3f row(const Matrix3x3& M, int r) { return Vector3f{M.at(r, 0), M.at(r, 1), M.at(r, 2)}; }

Matrix3x3 scaled(const Matrix3x3& M, float s) {
    Matrix3x3 out;
    for (int i = 0; i < 9; ++i) out[i] = M[i] * s;
    return out;
}

}  // namespace

void squareToQuadHomography(const Vector3f& A, const Vector3f& B, const Vector3f& C, const Vector3f& D,
                            Matrix3x3& M) {
    // Each cross product is the line through two of the points, so its dot product with either of
    // them is zero. That makes the wanted zeros: A lies on a and c, which leaves A * M = (0, 0, k2
    // * dot(A, b)), a multiple of (0, 0, 1).
    const Vector3f a = cross3(A, B), b = cross3(B, C), c = cross3(D, A);
    // k1 makes the first two components of C * M equal, and k2 makes the last two components of D
    // * M equal. C then goes to dot(a, C) * (1, 1, 1) and D to dot(a, D) * (0, 1, 1).
    const float k1 = dot3(a, C) / dot3(c, C);
    const float k2 = dot3(a, D) / dot3(b, D);
    M = fromColumns(k1 * c, a, k2 * b + k1 * c);
}

Matrix3x3 squareToQuadHomography(const Correspondence& A, const Correspondence& B, const Correspondence& C,
                                 const Correspondence& D) {
    // Model points onto the unit square ...
    Matrix3x3 M1;
    squareToQuadHomography(A.model, B.model, C.model, D.model, M1);
    // ... and the unit square onto the rays.
    const Vector3f b = cross3(B.image, C.image), c = cross3(C.image, D.image);
    // The corners (0, 0, 1), (1, 0, 1) and (0, 1, 1) times N give A, kB * B and kD * D whatever
    // the factors are. The factors serve the corner (1, 1, 1): its image kB * B + kD * D - A must
    // be perpendicular to both B x C and C x D, which leaves a multiple of C.
    const float kD = dot3(b, A.image) / dot3(b, D.image);
    const float kB = dot3(c, A.image) / dot3(c, B.image);
    const Matrix3x3 N = fromRows(kB * B.image - A.image, kD * D.image - A.image, A.image);
    return M1 * N;
}

Matrix3x3 linearHomography(const std::vector<Correspondence>& correspondences, const std::vector<int>& indices) {
    const Matrix3x3 zero = kZeroMatrix3x3;
    const size_t m = indices.size();
    if (m < 5 || m > size_t(INT32_MAX / 2)) return zero;
    for (int i : indices)
        if (i < 0 || size_t(i) >= correspondences.size()) return zero;
    // The system's storage and the solver kept per thread (every element is
    // written; the solver keeps its storage for systems of nine columns).
    thread_local std::vector<float> storage;
    thread_local SVD solver(0);
    // Two rows of nine for each pair. The storage is handed to A below, so it must not be resized
    // again while A is in use.
    storage.resize(2 * m * 9);
    qor::matrix<float> A(int32_t(2 * m), 9, storage.data());
    if (A.rows != int32_t(2 * m) || !A.data) return zero;
    for (size_t k = 0; k < m; ++k) {
        const Correspondence& c = correspondences[size_t(indices[k])];
        const float x = c.model.x, y = c.model.y, u = c.image.x, v = c.image.y;
        const int32_t r = int32_t(2 * k);
        // The unknowns are ordered so that u = (h0 x + h1 y + h2) / (h6 x + h7 y + h8), and v
        // likewise with h3 to h5. Multiplying by the denominator gives these two linear rows.
        const float r0[9] = {x, y, 1.0f, 0.0f, 0.0f, 0.0f, -u * x, -u * y, -u};
        const float r1[9] = {0.0f, 0.0f, 0.0f, x, y, 1.0f, -v * x, -v * y, -v};
        for (int32_t j = 0; j < 9; ++j) {
            A(r, j) = r0[j];
            A(r + 1, j) = r1[j];
        }
    }
    solver.decompose(A);
    const qor::matrix<float>& V = solver.matrixV();
    if (V.rows != 9 || V.cols != 9) return zero;
    // The right singular vector of the smallest singular value.
    float h[9];
    for (int32_t i = 0; i < 9; ++i) h[i] = V(i, 8);
    Matrix3x3 H;
    // h is laid out for column vectors, so it is transposed here for the row-vector convention:
    // h[2], the x offset, lands in H.at(2, 0). Dividing by h[8] also removes the arbitrary sign of
    // the singular vector.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) H.at(r, c) = h[3 * c + r] / h[8];
    return H;
}

bool decomposeHomography(const Matrix3x3& H, const std::vector<Correspondence>& correspondences,
                         const std::vector<bool>& inliers, const Vector3f& previousNormal, Matrix3x3& rotation,
                         Vector3f& translation, Vector3f& normal, float& distance) {
    if (!std::isfinite(H[8]) || H[8] == 0.0f) return false;
    const Matrix3x3 Hn = scaled(H, 1.0f / H[8]);
    Matrix3x3 Vt, Ut;
    float S[3] = {0.0f, 0.0f, 0.0f};
    if (!svd(Hn, Vt, S, Ut)) return false;
    const float d1 = S[0], d2 = S[1], d3 = S[2];
    // Both determinants are 1 or -1 up to rounding, so s tells whether the two orthogonal factors
    // together contain a reflection. It selects the formulas below and finally the sign of the
    // rotation.
    const float s = det3x3(Vt) * det3x3(Ut);
    const Vector3f u0 = row(Ut, 0), u2 = row(Ut, 2);

    // x1 and x3 are the sizes of the normal's components along u0 and u2; the one along the middle
    // axis is zero. Singular values (2, 1, 0.5) give den = 3.75, x1 = sqrt(3 / 3.75) = 0.894 and
    // x3 = sqrt(0.75 / 3.75) = 0.447. Nearly equal values leave both at zero, which makes the
    // translation zero too.
    float x1 = 0.0f, x3 = 0.0f;
    if (!(d1 - d3 < 0.001f)) {
        const float den = d1 * d1 - d3 * d3;
        const float n1 = d1 * d1 - d2 * d2, n3 = d2 * d2 - d3 * d3;
        x1 = n1 > 0.0f ? std::sqrt(n1 / den) : 0.0f;
        x3 = n3 > 0.0f ? std::sqrt(n3 / den) : 0.0f;
    }

    Vector3f n = previousNormal;
    if (d1 - d3 > 0.001f) {
        // The candidates form two opposite pairs, so an inlier strictly in front of one normal
        // removes its opposite. A dot product of exactly zero removes neither.
        Vector3f candidates[4] = {x1 * u0 + x3 * u2, -x1 * u0 - x3 * u2, x1 * u0 - x3 * u2, -x1 * u0 + x3 * u2};
        bool alive[4] = {true, true, true, true};
        // Drop the normals that some inlier's model point lies behind.
        const size_t count = inliers.size() < correspondences.size() ? inliers.size() : correspondences.size();
        for (size_t i = 0; i < count; ++i) {
            if (!inliers[i]) continue;
            for (int k = 0; k < 4; ++k)
                if (alive[k] && dot3(candidates[k], correspondences[i].model) < 0.0f) alive[k] = false;
        }
        // Lies below any cosine, so the first surviving candidate is always accepted, even when it
        // points away from the previous normal.
        float best = -2.0f;
        for (int k = 0; k < 4; ++k) {
            if (!alive[k]) continue;
            const float score = dot3(candidates[k], previousNormal);
            if (score > best) {
                best = score;
                n = candidates[k];
            }
        }
        // Reads the signed components back from the chosen normal. Rotation and translation below
        // depend on these signs: the opposite normal gives the same rotation but the opposite
        // translation.
        x1 = dot3(n, u0);
        x3 = dot3(n, u2);
    }

    // Rotation and translation of the diagonal form diag(d1, d2, d3).
    Matrix3x3 Rb;
    Vector3f tb = {0.0f, 0.0f, 0.0f};
    const bool gap12 = d1 - d2 > 1e-6f, gap23 = d2 - d3 > 1e-6f, gap13 = d1 - d3 > 1e-6f;
    if (s > 0.0f) {
        if (gap12 && gap23) {
            // Continuing with (2, 1, 0.5): cs = 2 / 2.5 = 0.8 and sn = 1.5 * 0.4 = 0.6, a proper
            // rotation, and tb = (1.342, 0, -0.671). Then d2 * Rb plus the outer product of (x1,
            // 0, x3) and tb gives back diag(2, 1, 0.5).
            const float cs = (d2 * d2 + d1 * d3) / (d2 * (d1 + d3));
            const float sn = (d1 - d3) * x1 * x3 / d2;
            Rb = Matrix3x3(cs, 0.0f, sn, 0.0f, 1.0f, 0.0f, -sn, 0.0f, cs);
            tb = (d1 - d3) * Vector3f{x1, 0.0f, -x3};
        } else if (gap13) {
            tb = (d1 - d3) * Vector3f{x1, 0.0f, -x3};
        }
    } else {
        if (gap12 && gap23) {
            const float cs = (d1 * d3 - d2 * d2) / (d2 * (d1 - d3));
            const float sn = (d1 + d3) * x1 * x3 / d2;
            Rb = Matrix3x3(cs, 0.0f, sn, 0.0f, -1.0f, 0.0f, sn, 0.0f, -cs);
            tb = (d1 + d3) * Vector3f{x1, 0.0f, x3};
        } else if (gap13) {
            Rb = Matrix3x3(-1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
            tb = (d1 + d3) * Vector3f{x1, 0.0f, x3};
        } else {
            // -I + 2 m^T m with m = (x1, 0, x3).
            Rb = Matrix3x3(2.0f * x1 * x1 - 1.0f, 0.0f, 2.0f * x1 * x3, 0.0f, -1.0f, 0.0f, 2.0f * x1 * x3, 0.0f,
                           2.0f * x3 * x3 - 1.0f);
            tb = 2.0f * d2 * Vector3f{x1, 0.0f, x3};
        }
    }

    const float d = std::fabs(s) * d2;
    // Written as a negated comparison so that a NaN from the SVD is refused as well. The outputs
    // are assigned after this test, which keeps them untouched on failure.
    if (!(d > 0.0f) || !std::isfinite(d)) return false;
    // Returns from the diagonal axes to the frames of source (Ut) and target (Vt). The factor s
    // turns the product into determinant +1 when Ut and Vt have opposite determinants.
    rotation = scaled(transpose3x3(Ut) * Rb * Vt, s);
    translation = transformPoint(tb, Vt) * (1.0f / d);
    normal = n;
    distance = d;
    return true;
}

// ---- local measures ----

namespace {

// The image (X, Y, Z) of a point before the division, and the derivatives of X/Z and Y/Z by x and
// y.
struct LocalJacobian {
    float X, Y, Z;
    float J00, J01, J10, J11;
};

LocalJacobian localJacobian(const Matrix3x3& H, const Vector3f& p) {
    LocalJacobian j;
    j.X = p.x * H[0] + p.y * H[3] + p.z * H[6];
    j.Y = p.x * H[1] + p.y * H[4] + p.z * H[7];
    j.Z = p.x * H[2] + p.y * H[5] + p.z * H[8];
    // Quotient rule: the derivative of X/Z by x is H[0] / Z - X * H[2] / Z^2. For an affine H the
    // third column is (0, 0, 1), the second term vanishes and the Jacobian is the same at every
    // point.
    const float Z2 = j.Z * j.Z;
    j.J00 = H[0] / j.Z - (j.X / Z2) * H[2];
    j.J01 = H[3] / j.Z - (j.X / Z2) * H[5];
    j.J10 = H[1] / j.Z - (j.Y / Z2) * H[2];
    j.J11 = H[4] / j.Z - (j.Y / Z2) * H[5];
    return j;
}

}  // namespace

float homographyAreaScale(const Matrix3x3& H, const Vector3f& p) {
    const LocalJacobian j = localJacobian(H, p);
    // Negative where the map mirrors the plane; a uniform enlargement by 2 gives 4.
    return j.J00 * j.J11 - j.J01 * j.J10;
}

void homographyJacobian(const Matrix3x3& H, const Vector3f& p, float out[4]) {
    const LocalJacobian j = localJacobian(H, p);
    out[0] = j.J00;
    out[1] = j.J10;
    out[2] = j.J01;
    out[3] = j.J11;
}

void homographyLocalAffine(const Matrix3x3& H, const Vector3f& p, Matrix3x3& out) {
    const LocalJacobian j = localJacobian(H, p);
    // The last row is chosen so that p itself lands exactly on (X/Z, Y/Z).
    out = Matrix3x3(j.J00, j.J10, 0.0f, j.J01, j.J11, 0.0f, j.X / j.Z - j.J00 * p.x - j.J01 * p.y,
                    j.Y / j.Z - j.J10 * p.x - j.J11 * p.y, 1.0f);
}

void homographyLocalRotation(const Matrix3x3& H, const Vector3f& p, float& angle, float& scale) {
    const LocalJacobian j = localJacobian(H, p);
    // The difference and the sum cancel the stretching part of the Jacobian and keep the turn. A
    // quarter turn enlarged by 2, with J01 = -2 and J10 = 2, gives atan2(-4, 0), that is -90
    // degrees, and the scale sqrt(4) = 2.
    angle = atan2Float(j.J01 - j.J10, j.J00 + j.J11);
    const float det = j.J00 * j.J11 - j.J01 * j.J10;
    scale = det > 1e-6f ? std::sqrt(det) : 0.001f;
}

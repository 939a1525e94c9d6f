/*
 * Checks small fixed-size matrix code, Gram matrices, 2D and 3D vector geometry and Gaussian point
 * drawing against independent calculations. Random matrices go through the library in float and
 * through plain reference routines in double, and the two results are compared within a tolerance.
 * Other cases use small integers or special axes whose results can be worked out by hand. Vectors
 * are rows multiplied from the left, so in a product the left matrix acts first and translations
 * sit in the last row. The random tests share one generator with a fixed seed, so the values a
 * test sees depend on which draws were made before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>

#include "qor/Matrix3x3.h"
#include "qor/RandomDraws.h"

namespace {

// Returns a reference so that each draw advances the one static generator. Adding, removing or
// reordering draws changes the numbers that later trials and tests in the same process receive.
std::mt19937& rng() {
    static std::mt19937 g(12345);
    return g;
}

float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng()); }

// Determinant by Gaussian elimination with partial pivoting, in double.
double detReference(const float* m, int n) {
    // Room for 4 x 4, so n must not exceed 4. Elimination works on this copy and leaves the
    // caller's matrix alone.
    double a[16];
    for (int i = 0; i < n * n; ++i) a[i] = m[i];
    double det = 1.0;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        // The pivot is the largest magnitude left in the column, so zero here means the whole rest
        // of the column is zero and the determinant is exactly 0. Returning now also avoids the
        // division by zero below.
        if (a[p * n + k] == 0.0) return 0.0;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
            // Each row swap flips the sign of the determinant.
            det = -det;
        }
        // Subtracting multiples of the pivot row does not change the determinant, so it is the
        // product of the pivots, with the sign kept above.
        det *= a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double f = a[i * n + k] / a[k * n + k];
            for (int j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
        }
    }
    return det;
}

// Product of two n x n row-major matrices in double.
void productReference(const float* a, const float* b, double* out, int n) {
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double s = 0;
            // Widening one factor first makes the multiplication happen in double, where the
            // product of two floats is exact; only the additions round.
            for (int k = 0; k < n; ++k) s += double(a[r * n + k]) * b[k * n + c];
            out[r * n + c] = s;
        }
}

// The nine entries are independent, so the result may be close to singular. Callers that invert it
// check the determinant first.
Matrix3x3 random3x3() {
    Matrix3x3 m;
    for (float& v : m.m) v = uniform(-3.0f, 3.0f);
    return m;
}

Matrix4x4 random4x4() {
    Matrix4x4 m;
    for (float& v : m.m) v = uniform(-3.0f, 3.0f);
    return m;
}

// Row vector times matrix.
Vector3f times(Vector3f p, const Matrix3x3& m) { return transformPoint(p, m); }

// Compares each component separately, so a failure names the axis. A tolerance of 0 asks for equal
// values.
void expectNear3(Vector3f a, Vector3f b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST(Matrix3x3, DefaultsAndConstantsAreIdentityAndZero) {
    const Matrix2x2 m2;
    EXPECT_EQ(m2[0], 1.0f);
    EXPECT_EQ(m2[1], 0.0f);
    EXPECT_EQ(m2[3], 1.0f);
    const Matrix3x3 m3;
    EXPECT_EQ(m3, kIdentityMatrix3x3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(kZeroMatrix3x3[i], 0.0f);
    const Matrix4x4 m4;
    // In row-major 4 x 4 storage the diagonal is at 0, 5, 10 and 15, the multiples of 5. The same
    // idea gives i % 4 for 3 x 3 and i % 3 for 2 x 2 in the tests below.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m4[i], (i % 5 == 0) ? 1.0f : 0.0f);
    EXPECT_TRUE(equal4x4(m4, kIdentityMatrix4x4));
    const float nan = invalidFloat();
    uint32_t bits;
    // A NaN is unequal even to itself, so the value is checked through its bit pattern.
    std::memcpy(&bits, &nan, 4);
    EXPECT_EQ(bits, 0x7F810000u);
}

TEST(Matrix3x3, RandomInversesAndDeterminantsMatchDoubleReference) {
    for (int trial = 0; trial < 200; ++trial) {
        const Matrix3x3 m = random3x3();
        const double ref = detReference(m.m, 3);
        // The allowed error grows with the determinant: about 1e-4 near zero, but 0.0101 when the
        // reference is 100.
        EXPECT_NEAR(det3x3(m), ref, 1e-4 * (1.0 + std::fabs(ref)));
        // Inverse entries grow like 1 / det, so near-singular matrices would magnify float
        // rounding past the fixed tolerance below. The determinant itself has already been checked
        // for them.
        if (std::fabs(ref) < 0.05) continue;
        const Matrix3x3 inv = inverse3x3(m);
        double prod[9];
        productReference(m.m, inv.m, prod, 3);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], i % 4 == 0 ? 1.0 : 0.0, 2e-3) << trial;
        Matrix3x3 inPlace = m;
        // The determinant is at least 0.05 in magnitude here, far above the singular threshold, so
        // the in-place form has to succeed and agree with the returning form.
        ASSERT_TRUE(invert3x3InPlace(inPlace));
        EXPECT_EQ(inPlace, inv);
    }
    for (int trial = 0; trial < 200; ++trial) {
        const Matrix4x4 m = random4x4();
        const double ref = detReference(m.m, 4);
        EXPECT_NEAR(det4x4(m), ref, 1e-3 * (1.0 + std::fabs(ref)));
        if (std::fabs(ref) < 0.05) continue;
        const Matrix4x4 inv = inverse4x4(m);
        double prod[16];
        productReference(m.m, inv.m, prod, 4);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], i % 5 == 0 ? 1.0 : 0.0, 5e-3) << trial;
    }
    for (int trial = 0; trial < 100; ++trial) {
        const Matrix2x2 m(uniform(-3, 3), uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
        const double ref = double(m[0]) * m[3] - double(m[1]) * m[2];
        // A fixed tolerance is enough because entries within 3 keep the determinant within 18 in
        // magnitude.
        EXPECT_NEAR(det2x2(m), ref, 1e-5);
        if (std::fabs(ref) < 0.05) continue;
        const Matrix2x2 inv = inverse2x2(m);
        double prod[4];
        productReference(m.m, inv.m, prod, 2);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(prod[i], i % 3 == 0 ? 1.0 : 0.0, 1e-3);
    }
}

TEST(Matrix3x3, SingularInversesGiveTheFixedResults) {
    // The determinant is 1 * 4 - 2 * 2 = 0. The fallback differs by size: identity for 2 x 2 and 4
    // x 4, but all zeros for 3 x 3.
    const Matrix2x2 i2 = inverse2x2(Matrix2x2(1, 2, 2, 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(i2[i], Matrix2x2()[i]);
    // det = 5e-7: below the 3 x 3 threshold.
    const Matrix3x3 small(5e-7f, 0, 0, 0, 1, 0, 0, 0, 1);
    EXPECT_EQ(inverse3x3(small), kZeroMatrix3x3);
    Matrix3x3 kept = small;
    // The in-place form reports failure through its return value and keeps the input, whereas
    // inverse3x3 returns zeros for the same matrix.
    EXPECT_FALSE(invert3x3InPlace(kept));
    EXPECT_EQ(kept, small);
    // A NaN determinant fails the 2 x 2 and 3 x 3 tests.
    const float nan = invalidFloat();
    const Matrix2x2 n2 = inverse2x2(Matrix2x2(nan, 0, 0, 1));
    EXPECT_EQ(n2[0], 1.0f);
    EXPECT_EQ(inverse3x3(Matrix3x3(nan, 0, 0, 0, 1, 0, 0, 0, 1)), kZeroMatrix3x3);
    Matrix4x4 singular;
    // Clears the second diagonal entry of an identity matrix, which makes the determinant exactly
    // 0.
    singular[5] = 0.0f;
    EXPECT_EQ(det4x4(singular), 0.0f);
    EXPECT_TRUE(equal4x4(inverse4x4(singular), kIdentityMatrix4x4));
}

TEST(Matrix3x3, RotationsAreOrthonormalAndMatchRodrigues) {
    for (int trial = 0; trial < 100; ++trial) {
        Vector3f k{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        // A very short axis has a poorly determined direction, so it is skipped. The axes that
        // remain are passed without being normalised, which also tests that their length does not
        // matter.
        if (norm3(k) < 0.1f) continue;
        const float angle = uniform(-3.0f, 3.0f);
        // The default is the identity, and rotationMatrix multiplies its rotation into the matrix
        // it is given, so Q ends up as the bare rotation.
        Matrix3x3 Q;
        rotationMatrix(Q, k, angle);
        // Q times its transpose would also be the identity for a reflection; a determinant of +1
        // rules that out.
        EXPECT_NEAR(det3x3(Q), 1.0f, 1e-4f);
        double qqt[9];
        const Matrix3x3 Qt = transpose3x3(Q);
        productReference(Q.m, Qt.m, qqt, 3);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(qqt[i], i % 4 == 0 ? 1.0 : 0.0, 1e-4);
        // p * Q turns p about the unit axis (Rodrigues' formula).
        const Vector3f u = k * (1.0f / norm3(k));
        const Vector3f p{uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
        const float c = std::cos(angle), s = std::sin(angle);
        const Vector3f expected = p * c + cross3(u, p) * s + u * (dot3(u, p) * (1.0f - c));
        expectNear3(times(p, Q), expected, 2e-4f);
        // M <- Q * M
        const Matrix3x3 M = random3x3();
        Matrix3x3 R = M;
        rotationMatrix(R, k, angle);
        const Matrix3x3 QM = Q * M;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], QM[i], 1e-5f);
    }
}

TEST(Matrix3x3, RotationAxisSpecialCases) {
    // Counter-clockwise about +z seen from the viewer: x goes to y.
    const Matrix3x3 z90 = rotationMatrixDegrees(90.0f, 0, 0, 1);
    expectNear3(times({1, 0, 0}, z90), {0, 1, 0}, 1e-5f);
    const Matrix3x3 zNeg = rotationMatrixDegrees(30.0f, 0, 0, -1);
    const Matrix3x3 zPos = rotationMatrixDegrees(30.0f, 0, 0, 1);
    // Reversing the axis is the same as negating the angle: the cosine entries stay and the sine
    // entries change sign.
    EXPECT_FLOAT_EQ(zNeg[0], zPos[0]);
    EXPECT_FLOAT_EQ(zNeg[1], -zPos[1]);
    EXPECT_FLOAT_EQ(zNeg[3], -zPos[3]);
    EXPECT_EQ(rotationMatrixDegrees(30.0f, 0, 0, 5), zPos);
    // An all-zero axis rotates about +x.
    EXPECT_EQ(rotationMatrixDegrees(30.0f, 0, 0, 0), rotationMatrixDegrees(30.0f, 1, 0, 0));
    const Matrix3x3 x90 = rotationMatrixDegrees(90.0f, 1, 0, 0);
    // With the z and y cases this covers the right-handed cycle x to y, y to z, z to x, so a wrong
    // sign on one axis shows up.
    expectNear3(times({0, 1, 0}, x90), {0, 0, 1}, 1e-5f);
    const Matrix3x3 y90 = rotationMatrixDegrees(90.0f, 0, 1, 0);
    expectNear3(times({0, 0, 1}, y90), {1, 0, 0}, 1e-5f);
    // In place on a non-identity matrix: Q * M.
    Matrix3x3 M(1, 2, 3, 4, 5, 6, 7, 8, 10);
    rotationMatrixDegrees(M, 90.0f, 0, 0, 1);
    // The order matters. Q * M has first row (4, 5, 6) and second row (-1, -2, -3), while M * Q
    // would start with (-2, 1, 3).
    const Matrix3x3 expected = z90 * Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 10);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], expected[i], 1e-5f);
}

TEST(Matrix3x3, SkewMatrixGivesTheCrossProduct) {
    const Matrix3x3 S = skewMatrix({0, 0, 1});
    // Row 0 of the matrix is the image of x, and z cross x is y. The vector given to skewMatrix is
    // therefore the left operand of the cross product.
    expectNear3(times({1, 0, 0}, S), {0, 1, 0}, 0.0f);
    for (int trial = 0; trial < 50; ++trial) {
        const Vector3f v{uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
        const Vector3f w{uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
        const Matrix3x3 K = skewMatrix(v);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(K.at(i, i), 0.0f);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(K.at(r, c), -K.at(c, r));
        expectNear3(times(w, K), cross3(v, w), 1e-5f);
    }
}

TEST(Matrix3x3, MinorsPerspectiveAndTransformPoint) {
    const Matrix3x3 M(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The arguments are the column to delete, then the row. Deleting the last of each leaves 1, 2,
    // 4, 5; this case cannot show the argument order, but the next one can.
    const Matrix2x2 ul = minor2x2(M, 2, 2);
    EXPECT_EQ(ul[0], 1);
    EXPECT_EQ(ul[1], 2);
    EXPECT_EQ(ul[2], 4);
    EXPECT_EQ(ul[3], 5);
    const Matrix2x2 m01 = minor2x2(M, 0, 1);  // delete column 0 and row 1
    EXPECT_EQ(m01[0], 2);
    EXPECT_EQ(m01[1], 3);
    EXPECT_EQ(m01[2], 8);
    EXPECT_EQ(m01[3], 9);
    // Cofactor expansion along row 0 through the minors.
    const Matrix3x3 R = random3x3();
    // The signs along row 0 alternate +, -, +. The column varies as the first argument of minor2x2
    // while the row stays 0.
    const float viaMinors =
        R[0] * det2x2(minor2x2(R, 0, 0)) - R[1] * det2x2(minor2x2(R, 1, 0)) + R[2] * det2x2(minor2x2(R, 2, 0));
    EXPECT_NEAR(viaMinors, det3x3(R), 1e-4f);

    // The third argument is added to the 1 in the corner. For w = 1 this gives x = 7 + 2, y = 11 -
    // 3 and w = 1 + 0.5.
    const Matrix3x3 P = perspectiveMatrix3x3(2, -3, 0.5f);
    expectNear3(times({7, 11, 1}, P), {9, 8, 1.5f}, 0.0f);
    // transformPoint: out[i] = x m[i] + y m[3 + i] + w m[6 + i], both argument orders.
    const Vector3f v = transformPoint(Vector3f{1, 2, 3}, M);
    expectNear3(v, {1 + 8 + 21, 2 + 10 + 24, 3 + 12 + 27}, 0.0f);
    expectNear3(transformPoint(M, Vector3f{1, 2, 3}), v, 0.0f);
}

TEST(Matrix3x3, AdjustMatrixRebasesAHomography) {
    // Counts the comparisons really made, because the loop skips awkward cases and could otherwise
    // pass without testing anything.
    int compared = 0;
    for (int trial = 0; trial < 50; ++trial) {
        Matrix3x3 H = random3x3();
        // The matrix is normalised by its last entry, so that entry is drawn again from 1 to 3 to
        // start well away from zero.
        H[8] = uniform(1.0f, 3.0f);
        if (std::fabs(det3x3(H)) < 0.5f) continue;
        const Point2f p{uniform(-2, 2), uniform(-2, 2)}, q{uniform(-2, 2), uniform(-2, 2)};
        const float a = uniform(0.5f, 2.0f), b = uniform(0.5f, 10.0f);
        Matrix3x3 adjusted = H;
        if (!adjustMatrix3x3(adjusted, p, q, a, b)) continue;
        // Expected: proportional to P(p, a) * H * P(q, b)^-1.
        const Matrix3x3 expected =
            perspectiveMatrix3x3(p.x, p.y, a - 1) * H * inverse3x3(perspectiveMatrix3x3(q.x, q.y, b - 1));
        // Compare the maps on a few points after division.
        for (int k = 0; k < 5; ++k) {
            const Vector3f x{uniform(-1, 1), uniform(-1, 1), 1};
            const Vector3f u = times(x, adjusted), w = times(x, expected);
            // Homographies that differ by a scale give the same point after division, so only the
            // ratios are compared. A third component near zero would make those ratios unstable.
            if (std::fabs(u.z) < 1e-2f || std::fabs(w.z) < 1e-2f) continue;
            EXPECT_NEAR(u.x / u.z, w.x / w.z, 2e-3f * (1 + std::fabs(w.x / w.z)));
            EXPECT_NEAR(u.y / u.z, w.y / w.z, 2e-3f * (1 + std::fabs(w.y / w.z)));
            ++compared;
        }
    }
    // At most 50 * 5 = 250 comparisons are possible; more than 50 must have got through the skips.
    EXPECT_GT(compared, 50);
    // Identity with a = b = 1 and p = q: unchanged.
    Matrix3x3 I;
    ASSERT_TRUE(adjustMatrix3x3(I, {3, 4}, {3, 4}, 1, 1));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(I[i], kIdentityMatrix3x3[i], 1e-5f);
    // A singular H fails at the first inversion, left as P(p, a) * H normalised.
    Matrix3x3 S(1, 2, 0, 2, 4, 0, 0, 0, 1);
    EXPECT_FALSE(adjustMatrix3x3(S, {1, 1}, {0, 0}, 2, 1));
    // The bottom row of the product is (1 + 2, 2 + 4, 2) = (3, 6, 2). Dividing by 2 gives S[6] =
    // 1.5 and S[7] = 3, so S has changed even though the call returned false.
    const Matrix3x3 step1 = perspectiveMatrix3x3(1, 1, 1) * Matrix3x3(1, 2, 0, 2, 4, 0, 0, 0, 1);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(S[i], step1[i] / step1[8]);
}

TEST(Matrix3x3, FourByFourParts) {
    Matrix4x4 M;
    const Matrix3x3 R = rotationMatrixDegrees(40.0f, 1, 2, 3);
    M.setRotationPart(R);
    M.setTranslationPart({5, 6, 7});
    EXPECT_EQ(M.rotationPart(), R);
    EXPECT_EQ(M[12], 5.0f);
    EXPECT_EQ(M[13], 6.0f);
    EXPECT_EQ(M[14], 7.0f);
    // Setting the two parts leaves the last column at its default 0, 0, 0, 1, which the transform
    // needs to keep w at 1.
    EXPECT_EQ(M[3], 0.0f);
    EXPECT_EQ(M[15], 1.0f);
    // A rigid transform maps a row vector as p R + t, and its inverse undoes it.
    const Matrix4x4 inv = inverse4x4(M);
    // The fourth component is 1 so that the translation row is added once.
    const float p[4] = {1, -2, 3, 1};
    float q[4] = {0, 0, 0, 0}, back[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) q[c] += p[r] * M.at(r, c);
    const Vector3f pr = transformPoint(Vector3f{1, -2, 3}, R);
    EXPECT_NEAR(q[0], pr.x + 5, 1e-5f);
    EXPECT_NEAR(q[1], pr.y + 6, 1e-5f);
    EXPECT_NEAR(q[2], pr.z + 7, 1e-5f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) back[c] += q[r] * inv.at(r, c);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], p[i], 1e-4f);
    // translate4x4: M <- T * M.
    const Matrix4x4 A = random4x4();
    Matrix4x4 T;
    T.setTranslationPart({1.5f, -2, 0.25f});
    Matrix4x4 B = A;
    translate4x4(B, {1.5f, -2, 0.25f});
    // T acts first, so just the last row of A changes: 1.5 times row 0, -2 times row 1 and 0.25
    // times row 2 are added to it.
    const Matrix4x4 TA = T * A;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(B[i], TA[i], 1e-5f);
    const Matrix4x4 At = transpose4x4(A);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(At.at(r, c), A.at(c, r));
}

TEST(Matrix3x3, Equal4x4Tolerance) {
    Matrix4x4 zero;
    for (float& v : zero.m) v = 0;
    Matrix4x4 other = zero;
    other[7] = 1e-7f;
    EXPECT_TRUE(equal4x4(zero, other));
    // Together with the value above, this places the tolerance between 1e-7 and 2e-7.
    other[7] = 2e-7f;
    EXPECT_FALSE(equal4x4(zero, other));
    other[7] = invalidFloat();
    // Comparisons with NaN are false, so a test that merely looks for a difference above the
    // tolerance would wrongly accept this matrix.
    EXPECT_FALSE(equal4x4(zero, other));
}

TEST(Matrix3x3, GramMatrix) {
    qor::matrix<float> A(5, 3);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) A(r, c) = uniform(-2, 2);
    qor::matrix<float> G(4, 4);
    // G is one row and column larger than the 3 x 3 result. The fill value shows later whether
    // anything outside that block was written.
    G.fill(42.0f);
    EXPECT_EQ(&gramMatrix(A, G), &G);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 5; ++k) s += double(A(k, i)) * A(k, j);
            EXPECT_NEAR(G(i, j), s, 1e-5);
            // Symmetry is checked without a tolerance: both halves must hold the same value, not
            // two sums rounded differently.
            EXPECT_EQ(G(i, j), G(j, i));
        }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(G(3, i), 42.0f);
        EXPECT_EQ(G(i, 3), 42.0f);
    }
    // No rows: zeros.
    qor::matrix<float> empty(0, 2), G2(2, 2);
    // Filled with ones so that zeros afterwards prove the empty sum was written and not just left
    // over.
    G2.fill(1.0f);
    gramMatrix(empty, G2);
    EXPECT_EQ(G2(1, 0), 0.0f);
    // An output smaller than n x n is left alone instead of overrun.
    qor::matrix<float> tooSmall(2, 2);
    tooSmall.fill(7.0f);
    gramMatrix(A, tooSmall);
    EXPECT_EQ(tooSmall(1, 1), 7.0f);
}

// Column 0 of A is (1/3, 0.1, 0.7) and the other eight (3, 1, 47): every
// entry G(j, 0) is the chain that gives 34 when each step is fused and
// 33.9999962 when products and sums are rounded apart, on every copy (the
// homography fit's nine columns).
TEST(Matrix3x3, GramChainsAreFusedOnEveryCopy) {
    const float taps[3] = {1.0f / 3.0f, 0.1f, 0.7f}, values[3] = {3.0f, 1.0f, 47.0f};
    qor::matrix<float> A(3, 9), G(9, 9);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 9; ++c) A(r, c) = c == 0 ? taps[r] : values[r];
    gramMatrix(A, G);
    // volatile forces each product to be rounded to float before the addition and keeps the
    // compiler from fusing the two steps.
    volatile float product = 0.0f;
    float apart = 0.0f;
    for (int r = 0; r < 3; ++r) {
        product = taps[r] * values[r];
        apart = apart + product;
    }
    // If separate rounding also gave 34 here, the checks below could not tell fused sums from
    // unfused ones.
    ASSERT_NE(apart, 34.0f);
    for (int j = 1; j < 9; ++j) {
        EXPECT_EQ(G(j, 0), 34.0f) << j;
        EXPECT_EQ(G(0, j), 34.0f) << j;
        // Products of the integer columns are exact either way: 9 + 1 + 2209 = 2219.
        EXPECT_EQ(G(j, j), 2219.0f) << j;
    }
}

TEST(Matrix3x3, PointAndVectorGeometry) {
    EXPECT_FLOAT_EQ(hypot2({3, 4}), 5.0f);
    EXPECT_FLOAT_EQ(angle2({0, 2}), 1.5707964f);
    // Counter-clockwise side in a y-up frame is positive: twice the area.
    EXPECT_FLOAT_EQ(orientation2({0, 0}, {4, 0}, {0, 3}), 12.0f);
    EXPECT_FLOAT_EQ(orientation2({0, 0}, {4, 0}, {0, -3}), -12.0f);
    for (int trial = 0; trial < 20; ++trial) {
        const Point2f a{uniform(-5, 5), uniform(-5, 5)}, b{uniform(-5, 5), uniform(-5, 5)},
            p{uniform(-5, 5), uniform(-5, 5)};
        const Point2f u = b - a, v = p - a;
        EXPECT_NEAR(orientation2(a, b, p), u.x * v.y - u.y * v.x, 1e-4f);
        const Vector3f x{uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)}, y{uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
        const Vector3f c = cross3(x, y);
        EXPECT_NEAR(dot3(c, x), 0.0f, 1e-5f);
        EXPECT_NEAR(dot3(c, y), 0.0f, 1e-5f);
        // |x × y|² = |x|²|y|² − (x·y)²
        EXPECT_NEAR(dot3(c, c), dot3(x, x) * dot3(y, y) - dot3(x, y) * dot3(x, y), 1e-3f);
        EXPECT_NEAR(norm3(x) * norm3(x), dot3(x, x), 1e-5f);
    }
}

// Draws given in advance, in the place of a generator.
struct ScriptedDraws {
    // Values are handed out from the front. There must be enough for every call, since next() does
    // not check for an empty queue; what remains afterwards shows how many draws were used.
    std::deque<int> values;
    int next() {
        const int v = values.front();
        values.pop_front();
        return v;
    }
};

TEST(Matrix3x3, GaussianPointDrawsThePolarMethod) {
    // Draws map linearly to -1..1, so 0 gives -1, half gives 0 and half + half / 2 gives 0.5.
    const int half = 1 << 30;  // draw for a uniform 0
    // u = 0.5, v = 0: s = 0.25, f = sqrt(-2 ln s / s).
    ScriptedDraws script{{half + half / 2, half}};
    const Point2f p = gaussianPoint(2.0f, 10.0f, -1.0f, script);
    const double f = std::sqrt(-2.0 * std::log(0.25) / 0.25);
    // f is about 3.330, so x = 2 * 0.5 * 3.330 + 10 = 13.33. Since v is 0, y stays at its mean of
    // -1.
    EXPECT_NEAR(p.x, 2.0 * 0.5 * f + 10.0, 1e-4);
    EXPECT_NEAR(p.y, -1.0, 1e-6);
    // A pair outside the unit disc and a pair at the origin (s = 0) are both
    // drawn again; the result is finite and from the third pair.
    script.values = {0, 0, half, half, half, half + half / 2};
    const Point2f r = gaussianPoint(1.0f, 0.0f, 0.0f, script);
    EXPECT_TRUE(script.values.empty());
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
    EXPECT_NEAR(r.x, 0.0, 1e-6);
    EXPECT_NEAR(r.y, 0.5 * f, 1e-4);
    // Statistics of many draws from the library's generator.
    RandomDraws draws(7);
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const Point2f g = gaussianPoint(3.0f, 5.0f, -2.0f, draws);
        ASSERT_TRUE(std::isfinite(g.x) && std::isfinite(g.y));
        sx += g.x;
        sy += g.y;
        sxx += double(g.x) * g.x;
        syy += double(g.y) * g.y;
    }
    const double mx = sx / n, my = sy / n;
    // The standard error of the mean is 3 / sqrt(20000), about 0.021, so 0.1 leaves a wide margin
    // while still catching a wrong mean or spread.
    EXPECT_NEAR(mx, 5.0, 0.1);
    EXPECT_NEAR(my, -2.0, 0.1);
    EXPECT_NEAR(std::sqrt(sxx / n - mx * mx), 3.0, 0.1);
    EXPECT_NEAR(std::sqrt(syy / n - my * my), 3.0, 0.1);
}

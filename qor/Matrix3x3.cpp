/*
 * Implements the fixed-size matrix arithmetic, the Gram matrix for the linear solvers and a few
 * point and vector helpers. Determinants and inverses are built from 2 x 2 minors, mostly through
 * diffOfProducts, and sums are mostly chained with fma to save roundings. An inverse first tests
 * its determinant against an absolute threshold and falls back to a fixed matrix or a false
 * result. Functions that update a matrix in place finish reading the old values they need before
 * overwriting them, and the homography re-basing relies on this when it inverts in place.
 */
#include "qor/Matrix3x3.h"

#include <cmath>
#include <cstdlib>

#include "qor/VectorTypes.h"
#include "qor/numeric.h"

namespace {

// a * b - c * d with one rounding for the first product.
inline float diffOfProducts(float a, float b, float c, float d) { return std::fma(a, b, -(c * d)); }

}  // namespace

Matrix3x3 Matrix4x4::rotationPart() const {
    return Matrix3x3(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
}

// Indices 3, 7, 11 and the whole last row keep their values, so a translation already set
// survives.
void Matrix4x4::setRotationPart(const Matrix3x3& r) {
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) m[4 * row + c] = r.m[3 * row + c];
}

Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b) {
    // The product is built in a local, so an operand may also be the destination, as in M = Q * M.
    Matrix3x3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float s = a.m[3 * r] * b.m[c];
            s = std::fma(a.m[3 * r + 1], b.m[3 + c], s);
            out.m[3 * r + c] = std::fma(a.m[3 * r + 2], b.m[6 + c], s);
        }
    return out;
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = a.m[4 * r] * b.m[c];
            for (int k = 1; k < 4; ++k) s = std::fma(a.m[4 * r + k], b.m[4 * k + c], s);
            out.m[4 * r + c] = s;
        }
    return out;
}

// Exact comparison: a NaN element makes a matrix unequal even to itself, and 0 equals -0. equal4x4
// is the variant with a tolerance.
bool operator==(const Matrix3x3& a, const Matrix3x3& b) {
    for (int i = 0; i < 9; ++i)
        if (a.m[i] != b.m[i]) return false;
    return true;
}

// ---- 2 x 2 ----

float det2x2(const Matrix2x2& a) { return diffOfProducts(a.m[0], a.m[3], a.m[1], a.m[2]); }

Matrix2x2 inverse2x2(const Matrix2x2& a) {
    float det = det2x2(a);
    // Written as a negated test so that a NaN determinant also yields the identity.
    if (!(std::fabs(det) > 1e-10f)) return Matrix2x2();
    return Matrix2x2(a.m[3] / det, -a.m[1] / det, -a.m[2] / det, a.m[0] / det);
}

// ---- 3 x 3 ----

Matrix3x3 perspectiveMatrix3x3(float a, float b, float c) {
    return Matrix3x3(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, a, b, 1.0f + c);
}

void rotationMatrix(Matrix3x3& M, Vector3f axis, float radians) {
    const float s = fastSin(radians);
    const float c = fastCos(radians);
    float x = axis.x, y = axis.y, z = axis.z;
    // The axis need not have unit length. Along a coordinate axis only the sign of the component
    // matters, which avoids the square root and keeps the untouched row and column exact.
    const bool zx = std::fabs(x) <= 0.0f, zy = std::fabs(y) <= 0.0f, zz = std::fabs(z) <= 0.0f;
    Matrix3x3 Q;
    // A zero axis also lands here and turns about x, so the division by the length below never
    // sees zero.
    if (zy && zz) {
        const float sp = x < 0.0f ? -s : s;
        Q = Matrix3x3(1, 0, 0, 0, c, sp, 0, -sp, c);
    } else if (zx && zz) {
        const float sp = y < 0.0f ? -s : s;
        Q = Matrix3x3(c, 0, -sp, 0, 1, 0, sp, 0, c);
    } else if (zx && zy) {
        const float sp = z < 0.0f ? -s : s;
        // For axis (0, 0, 2) and 90 degrees the rows are about (0, 1, 0), (-1, 0, 0), (0, 0, 1):
        // the row vector (1, 0, 0) goes to (0, 1, 0).
        Q = Matrix3x3(c, sp, 0, -sp, c, 0, 0, 0, 1);
    } else {
        const float len = std::sqrt(x * x + y * y + z * z);
        x /= len;
        y /= len;
        z /= len;
        const float t = 1.0f - c;
        // The axis-angle formula laid out for row vectors, hence + s * z above the diagonal and -
        // s * z below it. Swapping these signs would reverse the turn and disagree with the three
        // branches above.
        Q = Matrix3x3(c + t * x * x, t * x * y + s * z, t * x * z - s * y,  //
                      t * x * y - s * z, c + t * y * y, t * y * z + s * x,  //
                      t * x * z + s * y, t * y * z - s * x, c + t * z * z);
    }
    // On the left, so that the rotation acts on a row vector before the transform M already held.
    M = Q * M;
}

void rotationMatrixDegrees(Matrix3x3& M, float degrees, float x, float y, float z) {
    rotationMatrix(M, Vector3f{x, y, z}, degrees * 3.1415927f / 180.0f);
}

Matrix3x3 rotationMatrixDegrees(float degrees, float x, float y, float z) {
    Matrix3x3 M;
    rotationMatrixDegrees(M, degrees, x, y, z);
    return M;
}

// For v = (0, 0, 1) and w = (1, 0, 0), w * S picks row 0, (0, 1, 0), which is v x w.
Matrix3x3 skewMatrix(Vector3f v) { return Matrix3x3(0, v.z, -v.y, -v.z, 0, v.x, v.y, -v.x, 0); }

// Expansion along row 0; the middle cofactor enters with a minus sign.
float det3x3(const Matrix3x3& a) {
    const float* m = a.m;
    const float c0 = diffOfProducts(m[4], m[8], m[5], m[7]);
    const float c1 = diffOfProducts(m[3], m[8], m[5], m[6]);
    const float c2 = diffOfProducts(m[3], m[7], m[4], m[6]);
    return std::fma(m[0], c0, std::fma(-m[1], c1, m[2] * c2));
}

namespace {

// Inverse into out when the determinant passes the 3 x 3 test.
bool inverse3x3Into(const Matrix3x3& a, Matrix3x3& out) {
    const float* m = a.m;
    const float det = det3x3(a);
    // Both comparisons are false for NaN, so that is rejected too. Returning before any write is
    // what leaves the matrix untouched in invert3x3InPlace.
    if (!(det > 1e-6f || det < -1e-6f)) return false;
    // The transposed cofactors, all computed before out is written because out may be the same
    // matrix as a.
    const float adj[9] = {
        diffOfProducts(m[4], m[8], m[5], m[7]), diffOfProducts(m[2], m[7], m[1], m[8]),
        diffOfProducts(m[1], m[5], m[2], m[4]), diffOfProducts(m[5], m[6], m[3], m[8]),
        diffOfProducts(m[0], m[8], m[2], m[6]), diffOfProducts(m[2], m[3], m[0], m[5]),
        diffOfProducts(m[3], m[7], m[4], m[6]), diffOfProducts(m[1], m[6], m[0], m[7]),
        diffOfProducts(m[0], m[4], m[1], m[3])};
    for (int i = 0; i < 9; ++i) out.m[i] = adj[i] / det;
    return true;
}

}  // namespace

Matrix3x3 inverse3x3(const Matrix3x3& a) {
    Matrix3x3 out;
    if (!inverse3x3Into(a, out)) return kZeroMatrix3x3;
    return out;
}

bool invert3x3InPlace(Matrix3x3& a) { return inverse3x3Into(a, a); }

// The column comes before the row in the arguments. For elements 1 to 9 in storage order, column 0
// and row 0 leave (5, 6, 8, 9).
Matrix2x2 minor2x2(const Matrix3x3& a, int column, int row) {
    float v[4];
    int n = 0;
    for (int r = 0; r < 3; ++r) {
        if (r == row) continue;
        for (int c = 0; c < 3; ++c) {
            if (c == column) continue;
            // An index outside 0..2 skips nothing, so 6 or 9 elements are visited; the bound
            // protects v while n keeps counting for the test below.
            if (n < 4) v[n] = a.m[3 * r + c];
            ++n;
        }
    }
    if (n != 4) return Matrix2x2();  // column or row outside 0..2
    return Matrix2x2(v[0], v[1], v[2], v[3]);
}

namespace {

// H <- P(u, v, w) * H, P the identity with row 2 = (u, v, w), then normalised by element 8.
void premultiplyPerspectiveAndNormalise(Matrix3x3& H, float u, float v, float w) {
    // perspectiveMatrix3x3 adds 1 to its third argument, so w - 1 puts w itself into element 8.
    H = perspectiveMatrix3x3(u, v, w - 1.0f) * H;
    const float e = H.m[8];
    for (int i = 0; i < 9; ++i) H.m[i] /= e;
}

}  // namespace

// Only left multiplications are used. Up to scale, the first step gives P(p, a) * H, its inverse
// is H^-1 * P(p, a)^-1, the second step puts P(q, b) in front, and the last inverse turns that
// into P(p, a) * H * P(q, b)^-1.
bool adjustMatrix3x3(Matrix3x3& H, Point2f p, Point2f q, float a, float b) {
    premultiplyPerspectiveAndNormalise(H, p.x, p.y, a);
    if (!invert3x3InPlace(H)) return false;
    premultiplyPerspectiveAndNormalise(H, q.x, q.y, b);
    return invert3x3InPlace(H);
}

Matrix3x3 transpose3x3(const Matrix3x3& a) {
    const float* m = a.m;
    return Matrix3x3(m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]);
}

// ---- 4 x 4 ----

void translate4x4(Matrix4x4& M, Vector3f t) {
    // Only row 3 is written and rows 0 to 2 are only read, so the update needs no copy. With
    // indices 3, 7 and 11 at 0, index 15 stays as it was.
    for (int i = 0; i < 4; ++i) {
        float s = std::fma(t.x, M.m[i], M.m[12 + i]);
        s = std::fma(t.y, M.m[4 + i], s);
        M.m[12 + i] = std::fma(t.z, M.m[8 + i], s);
    }
}

namespace {

// The twelve 2 x 2 minors of rows (0, 1) and rows (2, 3) of a 4 x 4 matrix;
// the determinant and the adjugate are formed from them.
struct Minors4x4 {
    // Both arrays follow the column pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3): s[i] from rows
    // 0 and 1, c[i] from rows 2 and 3. The pair complementary to entry i is therefore entry 5 - i.
    float s[6], c[6];
    explicit Minors4x4(const float* m) {
        s[0] = diffOfProducts(m[0], m[5], m[4], m[1]);
        s[1] = diffOfProducts(m[0], m[6], m[4], m[2]);
        s[2] = diffOfProducts(m[0], m[7], m[4], m[3]);
        s[3] = diffOfProducts(m[1], m[6], m[5], m[2]);
        s[4] = diffOfProducts(m[1], m[7], m[5], m[3]);
        s[5] = diffOfProducts(m[2], m[7], m[6], m[3]);
        c[5] = diffOfProducts(m[10], m[15], m[14], m[11]);
        c[4] = diffOfProducts(m[9], m[15], m[13], m[11]);
        c[3] = diffOfProducts(m[9], m[14], m[13], m[10]);
        c[2] = diffOfProducts(m[8], m[15], m[12], m[11]);
        c[1] = diffOfProducts(m[8], m[14], m[12], m[10]);
        c[0] = diffOfProducts(m[8], m[13], m[12], m[9]);
    }
    // Laplace expansion over the two row pairs: the sum of s[i] * c[5 - i] with signs +, -, +, +,
    // -, +.
    float det() const {
        float d = s[0] * c[5];
        d = std::fma(-s[1], c[4], d);
        d = std::fma(s[2], c[3], d);
        d = std::fma(s[3], c[2], d);
        d = std::fma(-s[4], c[1], d);
        return std::fma(s[5], c[0], d);
    }
};

}  // namespace

float det4x4(const Matrix4x4& a) { return Minors4x4(a.m).det(); }

Matrix4x4 inverse4x4(const Matrix4x4& a) {
    const float* m = a.m;
    const Minors4x4 k(m);
    const float det = k.det();
    // The limit is absolute: 0.001 times the identity has determinant 1e-12 and counts as
    // singular.
    if (std::fabs(det) < 1e-10f) return Matrix4x4();
    const float* s = k.s;
    const float* c = k.c;
    float adj[16];
    // In each row of the adjugate the first two entries leave out row 0 or 1 of the input, so they
    // combine the other of these rows with the minors c; the last two leave out row 2 or 3 and use
    // s.
    adj[0] = m[5] * c[5] - m[6] * c[4] + m[7] * c[3];
    adj[1] = -m[1] * c[5] + m[2] * c[4] - m[3] * c[3];
    adj[2] = m[13] * s[5] - m[14] * s[4] + m[15] * s[3];
    adj[3] = -m[9] * s[5] + m[10] * s[4] - m[11] * s[3];
    adj[4] = -m[4] * c[5] + m[6] * c[2] - m[7] * c[1];
    adj[5] = m[0] * c[5] - m[2] * c[2] + m[3] * c[1];
    adj[6] = -m[12] * s[5] + m[14] * s[2] - m[15] * s[1];
    adj[7] = m[8] * s[5] - m[10] * s[2] + m[11] * s[1];
    adj[8] = m[4] * c[4] - m[5] * c[2] + m[7] * c[0];
    adj[9] = -m[0] * c[4] + m[1] * c[2] - m[3] * c[0];
    adj[10] = m[12] * s[4] - m[13] * s[2] + m[15] * s[0];
    adj[11] = -m[8] * s[4] + m[9] * s[2] - m[11] * s[0];
    adj[12] = -m[4] * c[3] + m[5] * c[1] - m[6] * c[0];
    adj[13] = m[0] * c[3] - m[1] * c[1] + m[2] * c[0];
    adj[14] = -m[12] * s[3] + m[13] * s[1] - m[14] * s[0];
    adj[15] = m[8] * s[3] - m[9] * s[1] + m[10] * s[0];
    Matrix4x4 out;
    for (int i = 0; i < 16; ++i) out.m[i] = adj[i] / det;
    return out;
}

Matrix4x4 transpose4x4(const Matrix4x4& a) {
    Matrix4x4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[4 * c + r] = a.m[4 * r + c];
    return out;
}

bool equal4x4(const Matrix4x4& a, const Matrix4x4& b) {
    // The tolerance is absolute, whatever the size of the elements, and the negated test makes a
    // NaN difference count as unequal.
    for (int i = 0; i < 16; ++i)
        if (!(absDiff(a.m[i], b.m[i]) <= 1.1920929e-7f)) return false;
    return true;
}

// ---- shared by the linear solvers ----

#if QOR_WIDTH_VERSIONS && QOR_X86_BUILTINS
namespace {

// Two registers of eight floats hold one row, which sets this limit.
constexpr int32_t kFusedGramColumns = 16;

// The Gram matrix of at most kFusedGramColumns columns, each entry the chain
// fma(A(k, i), A(k, j), .) over k in order as gramMatrix takes it, in fused
// instructions: row k of A in two registers, each of its entries multiplied
// into the running sums of its row of G (the lanes beyond the columns and
// above the diagonal are not used).
__attribute__((target("avx2,fma"), noinline)) void gramByRowsFused(const qor::matrix<float>& A,
                                                                   qor::matrix<float>& G) {
    const int32_t n = A.cols;
    __m256 low[kFusedGramColumns], high[kFusedGramColumns];
    for (int32_t i = 0; i < n; ++i) low[i] = high[i] = _mm256_setzero_ps();
    alignas(32) float row[kFusedGramColumns] = {};
    for (int32_t k = 0; k < A.rows; ++k) {
        for (int32_t j = 0; j < n; ++j) row[j] = A(k, j);
        // The aligned loads need the 32-byte alignment of row; row + 8 lies exactly 32 bytes
        // further on.
        const __m256 r0 = _mm256_load_ps(row), r1 = _mm256_load_ps(row + 8);
        for (int32_t i = 0; i < n; ++i) {
            const __m256 a = _mm256_set1_ps(row[i]);
            low[i] = _mm256_fmadd_ps(a, r0, low[i]);
            // With eight columns or fewer the upper register holds no columns, so its sums stay
            // zero.
            if (n > 8) high[i] = _mm256_fmadd_ps(a, r1, high[i]);
        }
    }
    alignas(32) float sums[kFusedGramColumns];
    for (int32_t i = 0; i < n; ++i) {
        _mm256_store_ps(sums, low[i]);
        _mm256_store_ps(sums + 8, high[i]);
        // Mirroring the lower triangle makes G exactly symmetric.
        for (int32_t j = 0; j <= i; ++j) {
            G(i, j) = sums[j];
            G(j, i) = sums[j];
        }
    }
}

}  // namespace
#endif

qor::matrix<float>& gramMatrix(const qor::matrix<float>& A, qor::matrix<float>& G) {
    const int32_t n = A.cols;
    if (n < 1) return G;
    // A larger G is accepted; only its leading n x n block is written.
    if (G.rows < n || G.cols < n || !G.data) return G;
    if (A.rows > 0 && !A.data) return G;
#if QOR_WIDTH_VERSIONS && QOR_X86_BUILTINS
    // The callee is built for AVX2 and FMA instructions, so it must be entered only behind this
    // check. Wider matrices take the loop below.
    if (n <= kFusedGramColumns && qor::simd::fusedLanes() > 0) {
        gramByRowsFused(A, G);
        return G;
    }
#endif
    // The same fma chain over k, one entry at a time, so both paths round alike. Rows (1, 2) and
    // (3, 4) give 10, 14, 14, 20; an A without rows gives zeros.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j <= i; ++j) {
            float sum = 0.0f;
            for (int32_t k = 0; k < A.rows; ++k) sum = std::fma(A(k, i), A(k, j), sum);
            G(i, j) = sum;
            G(j, i) = sum;
        }
    return G;
}

// ---- point and vector geometry ----

float hypot2(Point2f v) { return hypotf(v.x, v.y); }

float angle2(Point2f v) { return atan2Float(v.y, v.x); }

// For a = (0, 0), b = (1, 0), p = (0, 1) the result is 1, twice the area 0.5. Exchanging a and b
// flips the sign, and collinear points give 0 up to rounding.
float orientation2(Point2f a, Point2f b, Point2f p) {
    return (a.y - b.y) * p.x - (a.x - b.x) * p.y + a.x * b.y - a.y * b.x;
}

Vector3f cross3(Vector3f a, Vector3f b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float norm3(Vector3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float dot3(Vector3f a, Vector3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

/*
 * Factors a symmetric positive definite matrix into a lower-triangular L and answers every later
 * request from that stored factor alone. A successful decompose has to come first, because solve,
 * determinant and the two inverse methods test the flag it clears and refuse while it is set.
 * invertFactor is the shared step behind inverseFactor and inverse, which multiplies its result by
 * its own transpose. The free function at the end unrolls the same arithmetic for order 3, using
 * locals instead of the member factor.
 */
#include "qor/Cholesky.h"

#include <cmath>

Cholesky::Cholesky(uint32_t variant) : variant_(variant) {}

Cholesky::~Cholesky() {}

bool Cholesky::decompose(const qor::matrix<float>& A) {
    // Set before any check, so a failed call also retires the previous factorisation even where L_
    // still holds its old numbers.
    notDecomposed_ = true;
    if (A.rows != A.cols) return false;
    const int32_t n = A.rows;
    if (n > 0 && !A.data) return false;
    // Storage of the right order is reused. It must be zeroed because neither variant writes above
    // the diagonal, and factor() exposes the whole matrix.
    if (L_.rows == n && L_.cols == n && L_.data) {
        L_.fill(0.0f);
    } else if (!L_.create(n, n)) {
        return false;
    }
    bool ok;
    if (variant_ == 0)
        ok = decomposeOuter(A, n);
    else if (variant_ == 1)
        ok = decomposeInner(A, n);
    else
        ok = false;
    if (ok) notDecomposed_ = false;
    return ok;
}

// Outer-product form: the trailing matrix of a working copy is updated after
// each column. Only the lower triangle of the copy is used. A pivot that is
// below 1e-6 (or not a number) means the matrix is not positive definite.
bool Cholesky::decomposeOuter(const qor::matrix<float>& A, int32_t n) {
    if (n == 0) return true;
    qor::matrix<float> W(n, n);
    if (!W.data) return false;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) W(i, j) = A(i, j);
    float p = W(0, 0);
    // Written as a negated comparison so that a NaN pivot fails too; p < 1e-6f would let it
    // through.
    if (!(p >= 1e-6f)) return false;
    // There is no loop condition: the exits are the last column and a rejected pivot. For A = (4
    // 2; 2 5), column 0 gives L(0,0) = 2 and L(1,0) = 1, the trailing entry becomes 5 - 2 * 2 / 4
    // = 4, and so L(1,1) = 2.
    for (int32_t k = 0;; ++k) {
        const float root = std::sqrt(p);
        L_(k, k) = root;
        const float r = 1.0f / root;
        if (k == n - 1) return true;
        for (int32_t i = k + 1; i < n; ++i) L_(i, k) = r * W(i, k);
        const float invP = 1.0f / p;
        // Column k of W stays unscaled, so the product of two of its entries is divided by the
        // pivot p, not by its root. Starting i at j keeps the update in the lower triangle.
        for (int32_t j = k + 1; j < n; ++j)
            for (int32_t i = j; i < n; ++i) W(i, j) = std::fma(-invP, W(j, k) * W(i, k), W(i, j));
        p = W(k + 1, k + 1);
        if (!(p >= 1e-6f)) return false;
    }
}

// Inner-product form, row by row from the lower triangle of A.
bool Cholesky::decomposeInner(const qor::matrix<float>& A, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        float d = A(j, j);
        // Subtracts the squares of the entries already found in row j, so columns to the left of j
        // must be complete. What remains is the square of the diagonal entry.
        for (int32_t k = 0; k < j; ++k) d = std::fma(-L_(j, k), L_(j, k), d);
        if (!(d > 0.0f)) return false;
        const float s = std::sqrt(d);
        if (s == 0.0f) return false;
        L_(j, j) = s;
        if (j == n - 1) break;
        const float r = 1.0f / s;
        for (int32_t i = j + 1; i < n; ++i) {
            float v = A(i, j);
            for (int32_t k = 0; k < j; ++k) v = std::fma(-L_(i, k), L_(j, k), v);
            L_(i, j) = v * r;
        }
    }
    return true;
}

// Solves L y = b downwards, then L^T x = y upwards. x must already have the right length. With L =
// (2 0; 1 2) and b = (8, 12), y is (4, 4) and x is (1, 2).
bool Cholesky::solve(const qor::vector<float>& b, qor::vector<float>& x) {
    if (notDecomposed_) return false;
    const int32_t n = L_.rows;
    if (b.size() != n || x.size() != n) return false;
    if (n == 0) return true;
    qor::vector<float> y(n);
    if (y.size() != n) return false;
    for (int32_t i = 0; i < n; ++i) {
        float sum = b[i];
        for (int32_t j = 0; j < i; ++j) sum = std::fma(-l(i, j), y[j], sum);
        y[i] = sum / l(i, i);
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        float sum = y[i];
        // l(j, i) with the indices swapped reads L^T out of the stored lower triangle.
        for (int32_t j = n - 1; j > i; --j) sum = std::fma(-l(j, i), x[j], sum);
        x[i] = sum / l(i, i);
    }
    return true;
}

float Cholesky::determinant() {
    if (notDecomposed_) return 0.0f;
    const int32_t n = L_.rows;
    if (n < 1) return 1.0f;
    float p = 1.0f;
    for (int32_t i = 0; i < n; ++i) p *= l(i, i);
    return p * p;
}

// T(i, i) = 1 / L(i, i); T(i, j) = -(sum_{k=i..j+1} T(i, k) L(k, j)) / L(j, j).
void Cholesky::invertFactor(qor::matrix<float>& T) const {
    const int32_t n = L_.rows;
    for (int32_t i = 0; i < n; ++i) {
        T(i, i) = 1.0f / l(i, i);
        // j runs downwards because T(i, j) needs the entries of row i to its right. L = (2 0; 1 2)
        // gives T(1,0) = -(0.5 * 1) / 2 = -0.25.
        for (int32_t j = i - 1; j >= 0; --j) {
            float sum = 0.0f;
            for (int32_t k = i; k > j; --k) sum = std::fma(T(i, k), l(k, j), sum);
            T(i, j) = -sum / l(j, j);
        }
    }
}

bool Cholesky::inverseFactor(qor::matrix<float>& out) {
    if (notDecomposed_) return false;
    const int32_t n = L_.rows;
    if (!out.ensure(n, n)) return false;
    invertFactor(out);
    return true;
}

bool Cholesky::inverse(qor::matrix<float>& out) {
    if (notDecomposed_) return false;
    const int32_t n = L_.rows;
    if (!out.ensure(n, n)) return false;
    if (n == 0) return true;
    qor::matrix<float> T(n, n);
    if (!T.data) return false;
    invertFactor(T);
    // A^-1 = T^T * T; T is lower triangular.
    for (int32_t i = 0; i < n; ++i) {
        float d = 0.0f;
        for (int32_t k = n - 1; k >= i; --k) d = std::fma(T(k, i), T(k, i), d);
        out(i, i) = d;
        for (int32_t j = i + 1; j < n; ++j) {
            float sum = 0.0f;
            // The sum stops at j because T(k, j) is zero above the diagonal; those entries of T
            // were never written and must not be read.
            for (int32_t k = n - 1; k >= j; --k) sum = std::fma(T(k, i), T(k, j), sum);
            out(i, j) = sum;
            out(j, i) = sum;
        }
    }
    return true;
}

// The input is read in full before out is written at the end, so out may be the same array as a.
bool choleskyInverse3(const float a[9], float out[9]) {
    // decomposeOuter on the lower triangle of a working copy.
    float w10 = a[3], w20 = a[6], w11 = a[4], w21 = a[7], w22 = a[8];
    float p = a[0];
    if (!(p >= 1e-6f)) return false;
    const float l00 = std::sqrt(p);
    float r = 1.0f / l00;
    const float l10 = r * w10, l20 = r * w20;
    float invP = 1.0f / p;
    w11 = std::fma(-invP, w10 * w10, w11);
    w21 = std::fma(-invP, w10 * w20, w21);
    w22 = std::fma(-invP, w20 * w20, w22);
    p = w11;
    if (!(p >= 1e-6f)) return false;
    const float l11 = std::sqrt(p);
    r = 1.0f / l11;
    const float l21 = r * w21;
    invP = 1.0f / p;
    // Second update of this entry: column 0 was taken out above, column 1 goes here, and only then
    // is it the last pivot.
    w22 = std::fma(-invP, w21 * w21, w22);
    p = w22;
    if (!(p >= 1e-6f)) return false;
    const float l22 = std::sqrt(p);
    // invertFactor: T = L^-1, lower triangle.
    const float t00 = 1.0f / l00;
    const float t11 = 1.0f / l11;
    // The 0.0f in these calls is the starting sum of the loops in invertFactor and inverse;
    // keeping it, and the nesting order, keeps the rounding identical.
    const float t10 = -std::fma(t11, l10, 0.0f) / l00;
    const float t22 = 1.0f / l22;
    const float t21 = -std::fma(t22, l21, 0.0f) / l11;
    const float t20 = -std::fma(t21, l10, std::fma(t22, l20, 0.0f)) / l00;
    // A^-1 = T^T T, each sum from the last row up.
    const float d0 = std::fma(t00, t00, std::fma(t10, t10, std::fma(t20, t20, 0.0f)));
    const float s01 = std::fma(t10, t11, std::fma(t20, t21, 0.0f));
    const float s02 = std::fma(t20, t22, 0.0f);
    const float d1 = std::fma(t11, t11, std::fma(t21, t21, 0.0f));
    const float s12 = std::fma(t21, t22, 0.0f);
    const float d2 = std::fma(t22, t22, 0.0f);
    const float m[9] = {d0, s01, s02, s01, d1, s12, s02, s12, d2};
    for (int32_t i = 0; i < 9; ++i) out[i] = m[i];
    return true;
}

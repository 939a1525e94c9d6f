// Small helpers shared by the solver tests: random matrices, products and
// double-precision references.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "qor/containers.h"

namespace solvertest {

// Draws row by row, one number per element, so the generator's state and the shape determine the
// matrix. Adding a call shifts the values of later ones.
inline qor::matrix<float> randomMatrix(std::mt19937& rng, int rows, int cols, float lo = -1.0f, float hi = 1.0f) {
    std::uniform_real_distribution<float> dist(lo, hi);
    qor::matrix<float> M(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) M(i, j) = dist(rng);
    return M;
}

// The list is read row by row and its length is not checked: it must hold at least rows * cols
// values.
inline qor::matrix<float> fromRows(int rows, int cols, std::initializer_list<float> values) {
    qor::matrix<float> M(rows, cols);
    auto it = values.begin();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) M(i, j) = *it++;
    return M;
}

inline qor::vector<float> vec(std::initializer_list<float> values) {
    qor::vector<float> v(int32_t(values.size()));
    int i = 0;
    for (float f : values) v[i++] = f;
    return v;
}

// A^T A + n I: symmetric positive definite and well conditioned.
inline qor::matrix<float> randomSpd(std::mt19937& rng, int n) {
    qor::matrix<float> B = randomMatrix(rng, n, n);
    qor::matrix<float> A(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Adding n on the diagonal keeps the smallest eigenvalue at n or more, since B^T B has
            // none below zero apart from rounding. The sums for (i, j) and (j, i) use the same
            // products in the same order, so the result is exactly symmetric.
            double s = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k) s += double(B(k, i)) * B(k, j);
            A(i, j) = float(s);
        }
    return A;
}

// Determinant by Gaussian elimination with partial pivoting in double.
inline double referenceDeterminant(const qor::matrix<float>& A) {
    const int n = A.rows;
    // Works on a copy in double, so the caller's matrix is untouched by the elimination.
    std::vector<double> a(size_t(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[size_t(i) * n + j] = A(i, j);
    double det = 1.0;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[size_t(i) * n + k]) > std::fabs(a[size_t(p) * n + k])) p = i;
        // The pivot is the largest entry left in the column, so zero here means the whole
        // remaining column is zero and the matrix is singular.
        if (a[size_t(p) * n + k] == 0.0) return 0.0;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(a[size_t(k) * n + j], a[size_t(p) * n + j]);
            // A row swap flips the sign. For rows (0, 1) and (1, 0), one swap gives pivots 1 and 1
            // and a determinant of -1.
            det = -det;
        }
        det *= a[size_t(k) * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double f = a[size_t(i) * n + k] / a[size_t(k) * n + k];
            for (int j = k; j < n; ++j) a[size_t(i) * n + j] -= f * a[size_t(k) * n + j];
        }
    }
    return det;
}

// max |A * B - C| over all elements (products in double).
inline double productError(const qor::matrix<float>& A, const qor::matrix<float>& B, const qor::matrix<float>& C) {
    // Sizes must agree: A.cols with B.rows, and C with the shape of the product. Nothing here
    // checks them.
    double worst = 0.0;
    for (int i = 0; i < A.rows; ++i)
        for (int j = 0; j < B.cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < A.cols; ++k) s += double(A(i, k)) * B(k, j);
            worst = std::max(worst, std::fabs(s - C(i, j)));
        }
    return worst;
}

inline qor::matrix<float> identity(int n) {
    qor::matrix<float> I(n, n);
    // Only the diagonal is written, so this relies on a new matrix starting out as zeros.
    for (int i = 0; i < n; ++i) I(i, i) = 1.0f;
    return I;
}

// max |A x - b|.
inline double residual(const qor::matrix<float>& A, const qor::vector<float>& x, const qor::vector<float>& b) {
    // Reports the largest error over the rows, not a norm, so the tolerance in a test applies to
    // each equation separately.
    double worst = 0.0;
    for (int i = 0; i < A.rows; ++i) {
        double s = 0.0;
        for (int j = 0; j < A.cols; ++j) s += double(A(i, j)) * x[j];
        worst = std::max(worst, std::fabs(s - b[i]));
    }
    return worst;
}

inline double maxAbs(const qor::matrix<float>& A) {
    double m = 0.0;
    for (int i = 0; i < A.rows; ++i)
        for (int j = 0; j < A.cols; ++j) m = std::max(m, double(std::fabs(A(i, j))));
    return m;
}

}  // namespace solvertest

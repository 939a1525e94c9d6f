#include "qor/Cholesky.h"

#include <cmath>

Cholesky::Cholesky(uint32_t variant) : variant_(variant) {}

Cholesky::~Cholesky() {}

bool Cholesky::decompose(const qor::matrix<float>& A) {
    notDecomposed_ = true;
    if (A.rows != A.cols) return false;
    const int32_t n = A.rows;
    if (n > 0 && !A.data) return false;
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
    if (!(p >= 1e-6f)) return false;
    for (int32_t k = 0;; ++k) {
        const float root = std::sqrt(p);
        L_(k, k) = root;
        const float r = 1.0f / root;
        if (k == n - 1) return true;
        for (int32_t i = k + 1; i < n; ++i) L_(i, k) = r * W(i, k);
        const float invP = 1.0f / p;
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
            for (int32_t k = n - 1; k >= j; --k) sum = std::fma(T(k, i), T(k, j), sum);
            out(i, j) = sum;
            out(j, i) = sum;
        }
    }
    return true;
}

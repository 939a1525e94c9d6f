// Jacobi methods: V and the squared singular values are the eigenvectors and
// eigenvalues of the Gram matrix A^T A, diagonalised by plane rotations. U is
// formed later from A * V.
#include <cmath>

#include "qor/Matrix3x3.h"
#include "qor/SVDImpl.h"
#include "qor/numeric.h"

namespace {

// V <- the identity (V is already n x n) and G <- A^T A.
void startJacobi(SVDImpl& d, qor::matrix<float>& G) {
    d.V.fill(0.0f);
    for (int32_t i = 0; i < d.V.rows && i < d.V.cols; ++i) d.V(i, i) = 1.0f;
    gramMatrix(d.A, G);
}

// s holds the eigenvalues; sorts them (stable, descending) with the columns
// of V and takes their square roots (0 for values that are not positive).
void sortSingularValues(SVDImpl& d) {
    const int32_t n = d.s.size();
    qor::vector<int32_t>& order = d.order;
    qor::vector<float>& values = d.values;
    if (!order.resize(n) || !values.resize(n)) return;
    for (int32_t j = 0; j < n; ++j) values[j] = d.s[j];
    svdutil::descendingOrder(values.begin(), n, order.begin());
    qor::matrix<float>& Vcopy = d.Vcopy;
    Vcopy.assign(d.V);
    svdutil::permuteColumns(d.V, Vcopy, order.begin(), n);
    for (int32_t j = 0; j < n; ++j) {
        const float v = values[order[j]];
        d.s[j] = v > 0.0f ? std::sqrt(v) : 0.0f;
    }
}

// (p, q) <- c * (p - t q, q + t p): a rotation with sine t * c.
inline void rotatePair(float& p, float& q, float c, float t) {
    const float pc = c * p, qc = c * q;
    p = pc - t * qc;
    q = qc + t * pc;
}

}  // namespace

SVDJacobiRowCyclic::SVDJacobiRowCyclic(const qor::matrix<float>& A) : SVDImpl(A), G(A.cols, A.cols) {}

// Cyclic sweeps over the upper triangle of G; the diagonal changes of a sweep
// are collected in z and added once per sweep. Reaching the sweep limit still
// counts as success.
void SVDJacobiRowCyclic::decompose() {
    decomposed = false;
    startJacobi(*this, G);
    const int32_t n = cols();
    const int32_t limit = (option >= 1 && option <= 19) ? option : 20;
    qor::vector<float>& d = s;
    for (int32_t i = 0; i < n; ++i) d[i] = G(i, i);
    qor::vector<float>& b = sums;
    qor::vector<float>& z = changes;
    if (!b.resize(n) || !z.resize(n)) return;
    for (int32_t i = 0; i < n; ++i) {
        b[i] = d[i];
        z[i] = 0.0f;
    }
    for (int32_t sweep = 0; sweep < limit; ++sweep) {
        float off = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) off = std::fma(G(i, j), G(i, j), off);
        const float tau = std::sqrt(off) / float(4 * n);
        if (tau <= 1.1754944e-38f) break;
        for (int32_t i = 0; i + 1 < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                const float g = G(i, j);
                if (std::fabs(g) < tau) continue;
                const float theta = (d[j] - d[i]) / (2.0f * g);
                float t = 1.0f / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
                if (theta < 0.0f) t = -t;
                const float c = fastInvSqrt(t * t + 1.0f);
                const float h = t * g;
                z[i] -= h;
                z[j] += h;
                d[i] -= h;
                d[j] += h;
                G(i, j) = 0.0f;
                for (int32_t k = 0; k < i; ++k) rotatePair(G(k, i), G(k, j), c, t);
                for (int32_t k = i + 1; k < j; ++k) rotatePair(G(i, k), G(k, j), c, t);
                for (int32_t k = j + 1; k < n; ++k) rotatePair(G(i, k), G(j, k), c, t);
                for (int32_t k = 0; k < V.rows; ++k) rotatePair(V(k, i), V(k, j), c, t);
            }
        for (int32_t i = 0; i < n; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0f;
        }
    }
    decomposed = true;
    sortSingularValues(*this);
}

SVDJacobiThreshold::SVDJacobiThreshold(const qor::matrix<float>& A) : SVDImpl(A), G(A.cols, A.cols) {}

// Full rotations of G with a threshold that falls tenfold per sweep; done
// when it reaches 1e-20. A threshold that is not a finite number (an input
// with NaN or overflowing entries) can never fall, and fails at once, as do
// eigenvalues that are not finite.
void SVDJacobiThreshold::decompose() {
    decomposed = false;
    startJacobi(*this, G);
    const int32_t n = cols();
    float off = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) off = std::fma(G(i, j), G(i, j), off);
    float tau = n > 0 ? std::sqrt(2.0f * off) / float(n) : 0.0f;
    if (!std::isfinite(tau)) return;
    int32_t w = 0;
    while (tau > 1e-20f) {
        for (int32_t i = 0; i + 1 < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                const float g = G(i, j);
                if (g >= -tau && g <= tau) continue;
                const float a = G(i, i), bb = G(j, j);
                const double theta = double((a - bb) / (2.0f * g));
                const double r = std::sqrt(theta * theta + 1.0);
                const double t = theta >= 0.0 ? r - theta : -r - theta;
                const float c2 = float(1.0 / (t * t + 1.0));
                const float c = std::sqrt(c2);
                const float sn = float(double(c) * t);
                for (int32_t k = 0; k < n; ++k) {
                    const float gi = G(k, i), gj = G(k, j);
                    const float ni = c * gi + sn * gj, nj = c * gj - sn * gi;
                    G(k, i) = ni;
                    G(k, j) = nj;
                    G(i, k) = ni;
                    G(j, k) = nj;
                }
                for (int32_t k = 0; k < V.rows; ++k) {
                    const float vi = V(k, i), vj = V(k, j);
                    V(k, i) = c * vi + sn * vj;
                    V(k, j) = c * vj - sn * vi;
                }
                G(i, j) = G(j, i) = 0.0f;
                G(i, i) = c2 * a + 2.0f * sn * c * g + (1.0f - c2) * bb;
                G(j, j) = c2 * bb + (1.0f - c2) * a - 2.0f * sn * c * g;
            }
        tau *= 0.1f;
        ++w;
        if (tau <= 1e-20f) break;
        if (option > 0 && w >= option) return;
    }
    for (int32_t i = 0; i < n; ++i) {
        s[i] = G(i, i);
        if (!std::isfinite(s[i])) return;
    }
    sortSingularValues(*this);
    decomposed = true;
}

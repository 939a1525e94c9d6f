// Jacobi methods: V and the squared singular values are the eigenvectors and
// eigenvalues of the Gram matrix A^T A, diagonalised by plane rotations. U is
// formed later from A * V.
#include <cmath>
#include <cstring>
#include <vector>

#include "qor/Matrix3x3.h"
#include "qor/SVDImpl.h"
#include "qor/VectorTypes.h"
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

// (p[k], q[k]) <- rotatePair of them for k < n (n a multiple of 4): four
// lanes at a time where the compiler has vectors, the same operations.
inline void rotateRows(float* p, float* q, int32_t n, float c, float t) {
    int32_t k = 0;
#if QOR_HAVE_VECTORS
    typedef float f32x4 __attribute__((vector_size(16)));
    for (; k + 4 <= n; k += 4) {
        f32x4 a, b;
        std::memcpy(&a, p + k, sizeof a);
        std::memcpy(&b, q + k, sizeof b);
        const f32x4 ac = c * a, bc = c * b;
        a = ac - t * bc;
        b = bc + t * ac;
        std::memcpy(p + k, &a, sizeof a);
        std::memcpy(q + k, &b, sizeof b);
    }
#endif
    for (; k < n; ++k) rotatePair(p[k], q[k], c, t);
}

}  // namespace

SVDJacobiRowCyclic::SVDJacobiRowCyclic(const qor::matrix<float>& A) : SVDImpl(A), G(A.cols, A.cols) {}

// Cyclic sweeps over the upper triangle of G; the diagonal changes of a sweep
// are collected in z and added once per sweep. Reaching the sweep limit still
// counts as success. G is worked on whole (both triangles, rows padded to a
// multiple of four) and V transposed, so that a rotation turns two rows of
// each: every element gets the operations the upper triangle's rotation
// gives it.
void SVDJacobiRowCyclic::decompose() {
    decomposed = false;
    startJacobi(*this, G);
    const int32_t n = cols();
    if (V.rows != n || V.cols != n) return;
    const int32_t limit = (option >= 1 && option <= 19) ? option : 20;
    qor::vector<float>& d = s;
    for (int32_t i = 0; i < n; ++i) d[i] = G(i, i);
    qor::vector<float>& b = sums;
    qor::vector<float>& z = changes;
    if (!b.resize(n) || !z.resize(n)) return;
    const int32_t P = (n + 3) & ~3;
    thread_local std::vector<float> work;
    work.assign(2 * size_t(P) * size_t(P), 0.0f);
    float* S = work.data();
    float* Vt = S + size_t(P) * size_t(P);
    for (int32_t i = 0; i < n; ++i) {
        b[i] = d[i];
        z[i] = 0.0f;
        for (int32_t j = 0; j < n; ++j) S[size_t(i) * P + j] = i < j ? G(i, j) : G(j, i);
        Vt[size_t(i) * P + i] = 1.0f;
    }
    for (int32_t sweep = 0; sweep < limit; ++sweep) {
        float off = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) off = std::fma(S[size_t(i) * P + j], S[size_t(i) * P + j], off);
        const float tau = std::sqrt(off) / float(4 * n);
        if (tau <= 1.1754944e-38f) break;
        for (int32_t i = 0; i + 1 < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                float* ri = S + size_t(i) * P;
                float* rj = S + size_t(j) * P;
                const float g = ri[j];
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
                // Rows i and j whole; their entries at columns i and j are
                // set below (the pair to 0, the diagonal is never read).
                rotateRows(ri, rj, P, c, t);
                for (int32_t k = 0; k < n; ++k) {
                    S[size_t(k) * P + i] = ri[k];
                    S[size_t(k) * P + j] = rj[k];
                }
                ri[j] = rj[i] = 0.0f;
                rotateRows(Vt + size_t(i) * P, Vt + size_t(j) * P, P, c, t);
            }
        for (int32_t i = 0; i < n; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0f;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) V(j, i) = Vt[size_t(i) * P + j];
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

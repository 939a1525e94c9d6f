// Householder method: A is reduced to upper bidiagonal form B by reflections,
// then shifted sweeps of plane rotations drive the superdiagonal of B to zero.
// Every reflection and rotation is formed as a full matrix and applied by a
// matrix product.
#include <cmath>

#include "qor/Matrix3x3.h"
#include "qor/SVD.h"
#include "qor/SVDImpl.h"

namespace {

using svdutil::setIdentity;
using svdutil::transposed;

// I - 2 w w^T on rows and columns from..from + len - 1 of the size x size identity.
qor::matrix<float> reflection(int32_t size, int32_t from, const float* w, int32_t len) {
    qor::matrix<float> H;
    if (!setIdentity(H, size)) return H;
    for (int32_t i = 0; i < len; ++i)
        for (int32_t j = 0; j < len; ++j) H(from + i, from + j) -= 2.0f * w[i] * w[j];
    return H;
}

// The reflection vector of x: x_0 shifted by sign * |x|, then normalised
// when its length exceeds 0.001.
void reflectionVector(float* x, int32_t len, float sign) {
    float norm2 = 0.0f;
    for (int32_t i = 0; i < len; ++i) norm2 += x[i] * x[i];
    x[0] += sign * std::sqrt(norm2);
    norm2 = 0.0f;
    for (int32_t i = 0; i < len; ++i) norm2 += x[i] * x[i];
    const float length = std::sqrt(norm2);
    if (length > 0.001f)
        for (int32_t i = 0; i < len; ++i) x[i] /= length;
}

// Cosine and sine that rotate (y, z) onto the first axis; a quarter turn
// when y is negligible against z.
void rotationAngle(float y, float z, float& c, float& sn) {
    c = std::sqrt(y * y / (y * y + z * z));
    if (std::fabs(z) * 1e-6f < std::fabs(y)) {
        sn = (z / y) * c;
    } else {
        c = 0.0f;
        sn = 1.0f;
    }
}

// Squared sum of the superdiagonal of B (double precision).
double superdiagonal2(const qor::matrix<float>& B, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i + 1 < n; ++i) sum += double(B(i, i + 1)) * double(B(i, i + 1));
    return sum;
}

// Squared sum of the diagonal and superdiagonal of B (double precision).
double bidiagonal2(const qor::matrix<float>& B, int32_t n) {
    double sum = superdiagonal2(B, n);
    for (int32_t i = 0; i < n; ++i) sum += double(B(i, i)) * double(B(i, i));
    return sum;
}

// The sweeps have converged when the superdiagonal's squared sum is at most
// 1e-6, or negligible against B itself (an absolute bound alone is out of
// reach in single precision for matrices with large entries).
bool superdiagonalConverged(const qor::matrix<float>& B, int32_t n) {
    const double off = superdiagonal2(B, n);
    return off <= 1e-6 || off <= 1e-12 * bidiagonal2(B, n);
}

}  // namespace

void SVDHouseholder::decompose() {
    decomposed = false;
    const int32_t m = rows(), n = cols();
    qor::matrix<float> Uw, Vw, B(A);
    if (!setIdentity(Uw, m) || !setIdentity(Vw, n) || (m * n > 0 && !B.data)) return;
    qor::vector<float> w(n > m ? n : m);
    if (w.size() != (n > m ? n : m)) return;

    // Bidiagonalisation.
    const int32_t steps = (m - 1 < n) ? m - 1 : n;
    for (int32_t k = 0; k < steps; ++k) {
        if (k >= 1 && k <= n - 2) {
            const int32_t len = n - k;
            for (int32_t i = 0; i < len; ++i) w[i] = B(k - 1, k + i);
            reflectionVector(w.begin(), len, -1.0f);
            qor::matrix<float> H = reflection(n, k, w.begin(), len);
            if (!H.data) return;
            Vw = qor::multiply(H, Vw);
            B = qor::multiply(B, H);
        }
        const int32_t len = m - k;
        for (int32_t i = 0; i < len; ++i) w[i] = B(k + i, k);
        reflectionVector(w.begin(), len, 1.0f);
        qor::matrix<float> H = reflection(m, k, w.begin(), len);
        if (!H.data) return;
        Uw = qor::multiply(H, Uw);
        B = qor::multiply(H, B);
    }
    U = transposed(Uw);
    V = transposed(Vw);
    if (U.rows != m || V.rows != n) return;

    // Shifted sweeps. Without a positive option they stop, failing, after a
    // bound that converging inputs never come near.
    if (n > 1 && !superdiagonalConverged(B, n)) {
        qor::matrix<float> Ua, Va, G(n, n);
        if (!setIdentity(Ua, m) || !setIdentity(Va, n) || !G.data) return;
        const int32_t maxSweeps = option > 0 ? option : 100 * n + 100;
        int32_t p = 1;
        for (int32_t sweep = 1;; ++sweep) {
            for (int32_t i = p; i < n; ++i) {
                float y, z;
                if (i == p) {
                    gramMatrix(B, G);
                    const int32_t q = p - 1;
                    const float a = G(q, q), d = G(q + 1, q + 1);
                    const float mu =
                        ((a + d) - std::sqrt((a - d) * (a - d) + 4.0f * G(q, q + 1) * G(q + 1, q))) * 0.5f;
                    for (int32_t j = 0; j < n; ++j) G(j, j) -= mu;
                    y = G(q, q);
                    z = G(q + 1, q);
                } else {
                    y = B(i - 2, i - 1);
                    z = B(i - 2, i);
                }
                float c, sn;
                rotationAngle(y, z, c, sn);
                if (B(i, i) < 0.0f) {
                    c = -c;
                    sn = -sn;
                }
                qor::matrix<float> Rm;
                if (!setIdentity(Rm, n)) return;
                Rm(i - 1, i - 1) = Rm(i, i) = c;
                Rm(i - 1, i) = -sn;
                Rm(i, i - 1) = sn;
                B = qor::multiply(B, Rm);
                Va = qor::multiply(Va, Rm);

                rotationAngle(B(i - 1, i - 1), B(i, i - 1), c, sn);
                qor::matrix<float> Lm;
                if (!setIdentity(Lm, m)) return;
                Lm(i - 1, i - 1) = Lm(i, i) = c;
                Lm(i - 1, i) = sn;
                Lm(i, i - 1) = -sn;
                B = qor::multiply(Lm, B);
                Ua = qor::multiply(Lm, Ua);
                if (!B.data || !Va.data || !Ua.data) return;
            }
            if (float(n) * std::fabs(B(p - 1, p)) < 0.001f) {
                ++p;
                if (p == n) p = 1;
            }
            if (superdiagonalConverged(B, n)) break;
            if (std::isnan(superdiagonal2(B, n)) || sweep >= maxSweeps) return;
        }
        U = qor::multiply(U, transposed(Ua));
        V = qor::multiply(V, Va);
    }

    const int32_t k = m < n ? m : n;
    for (int32_t i = 0; i < k; ++i) {
        if (!std::isfinite(B(i, i))) return;
        s[i] = B(i, i);
        if (B(i, i) < 0.0f) {
            s[i] = -B(i, i);
            for (int32_t r = 0; r < m; ++r) U(r, i) = -U(r, i);
        }
    }
    qor::vector<int32_t> order(k);
    qor::vector<float> values(s);
    if (order.size() != k || values.size() != k) return;
    svdutil::descendingOrder(values.begin(), k, order.begin());
    const qor::matrix<float> Vcopy(V), Ucopy(U);
    svdutil::permuteColumns(V, Vcopy, order.begin(), k);
    svdutil::permuteColumns(U, Ucopy, order.begin(), k);
    for (int32_t j = 0; j < k; ++j) s[j] = values[order[j]];
    decomposed = true;
}

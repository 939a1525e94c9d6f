// Iterative method: one singular pair at a time by alternating power
// iterations from random starting vectors, each pair removed from a working
// copy of A (deflation).
#include <cmath>

#include "qor/RandomDraws.h"
#include "qor/SVD.h"
#include "qor/SVDImpl.h"
#include "qor/numeric.h"

namespace {

// Without a positive option the work is bounded: after this many restarts a
// pair that misses its bound gets one long extension instead (close singular
// values converge slowly, and a new random start does not help them), and
// when that is used up too the decomposition fails. During the extension a
// residual that has stopped falling (it wanders at the rounding floor of
// single precision) also ends the pair.
constexpr int32_t kMaxRestarts = 4;
constexpr int32_t kPairIterations = 101;
constexpr int32_t kExtendedIterations = 100000;
constexpr int32_t kStagnantIterations = 200;

// Starting rows: integers 0 to 1023, each row scaled to unit length.
void randomRows(qor::matrix<float>& M, RandomDraws& draws) {
    for (int32_t r = 0; r < M.rows; ++r) {
        float sum = 0.0f;
        for (int32_t c = 0; c < M.cols; ++c) {
            const float v = float(draws.next() & 0x3FF);
            M(r, c) = v;
            sum += v * v;
        }
        const float f = fastInvSqrt(sum);
        for (int32_t c = 0; c < M.cols; ++c) M(r, c) *= f;
    }
}

}  // namespace

void SVDIterative::decompose() {
    decomposed = false;
    const int32_t m = rows(), n = cols();
    const int32_t K = m < n ? m : n;
    qor::matrix<float> R(A), Vw(n, n), Uw(m, m);
    if ((m > 0 && !Uw.data) || (n > 0 && !Vw.data) || (m * n > 0 && !R.data)) return;
    int32_t c = 0;
    int32_t restarts = 0;
    int32_t p = 0;
    bool restart = true;
    // Draws of this decomposition only, the same for every call on the same
    // matrix; a restart continues them, so it starts from new rows.
    RandomDraws draws;
    while (restart) {
        restart = false;
        randomRows(Vw, draws);
        p = 0;
        for (int32_t k = 0; k < K && !restart; ++k) {
            const float total = svdutil::sumOfSquares(R);
            if (total <= 1e-6f) break;
            if (!std::isfinite(total)) return;
            float* v = Vw.row(k);
            float* u = Uw.row(k);
            float vv = 1.0f, uu = 0.0f;
            float prev = 0.0f;
            int32_t bound = c + kPairIterations;
            bool extended = false;
            float best = 0.0f;
            int32_t stagnant = 0;
            for (;;) {
                if (option > 0 && c >= option) return;
                uu = 0.0f;
                for (int32_t r = 0; r < m; ++r) {
                    float sum = 0.0f;
                    for (int32_t j = 0; j < n; ++j) sum += R(r, j) * v[j];
                    u[r] = sum / vv;
                    uu += u[r] * u[r];
                }
                vv = 0.0f;
                for (int32_t j = 0; j < n; ++j) {
                    float sum = 0.0f;
                    for (int32_t r = 0; r < m; ++r) sum += R(r, j) * u[r];
                    v[j] = sum / uu;
                    vv += v[j] * v[j];
                }
                float res = 0.0f;
                for (int32_t r = 0; r < m; ++r)
                    for (int32_t j = 0; j < n; ++j) {
                        const float e = R(r, j) - u[r] * v[j];
                        res += e * e;
                    }
                // Converged when the residual no longer changes, which
                // includes a residual that stays exactly 0, or when it is
                // negligible against the matrix being deflated.
                const bool finite = std::isfinite(res);
                if (finite && (std::fabs(prev - res) <= prev * 1e-6f || res <= total * 1e-10f)) break;
                if (extended) {
                    if (res < best * (1.0f - 1e-6f)) {
                        best = res;
                        stagnant = 0;
                    } else if (++stagnant >= kStagnantIterations) {
                        break;
                    }
                }
                ++c;
                if (c >= bound || !finite) {
                    // A start vector without a component in the range of R
                    // (a zero u) leaves no finite residual: start again.
                    if (option > 0 || restarts < kMaxRestarts) {
                        ++restarts;
                        R.assign(A);
                        s.fill(0.0f);
                        restart = true;
                        break;
                    }
                    if (extended || !finite) return;
                    extended = true;
                    bound = c + kExtendedIterations;
                    best = res;
                }
                prev = res;
            }
            if (restart) break;
            for (int32_t r = 0; r < m; ++r)
                for (int32_t j = 0; j < n; ++j) R(r, j) -= u[r] * v[j];
            const float nv = std::sqrt(vv), nu = std::sqrt(uu);
            s[k] = nv * nu;
            for (int32_t j = 0; j < n; ++j) v[j] /= nv;
            for (int32_t r = 0; r < m; ++r) u[r] /= nu;
            p = k + 1;
        }
    }

    // The rows of Vw and Uw are the singular vectors; complete both bases.
    qor::matrix<float> Vt = svdutil::transposed(Vw);
    qor::matrix<float> Ut = svdutil::transposed(Uw);
    if (p < n) {
        qor::vector<uint8_t> flags(n);
        for (int32_t i = 0; i < p && i < flags.size(); ++i) flags[i] = 1;
        completeOrthonormalBasis(Vt, flags);
    }
    if (p < m) {
        qor::vector<uint8_t> flags(m);
        for (int32_t i = 0; i < p && i < flags.size(); ++i) flags[i] = 1;
        completeOrthonormalBasis(Ut, flags);
    }

    qor::vector<int32_t> order(K);
    qor::vector<float> values(s);
    if (order.size() != K || values.size() != K) return;
    svdutil::descendingOrder(values.begin(), K, order.begin());
    U.assign(Ut);
    if (U.rows != m || U.cols != m) return;
    svdutil::permuteColumns(V, Vt, order.begin(), K);
    svdutil::permuteColumns(U, Ut, order.begin(), K);
    for (int32_t j = 0; j < K; ++j) s[j] = values[order[j]];
    for (int32_t j = K; j < n; ++j)
        for (int32_t r = 0; r < n; ++r) V(r, j) = Vt(r, j);
    decomposed = true;
}

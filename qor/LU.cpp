/*
 * Factorises a square float matrix in place and uses the factors to solve linear systems, build
 * inverses and compute determinants. A successful decompose has to come first: it copies the input
 * into F_, and eliminateBelow then works through it column by column. LUP shares that storage and
 * elimination but also exchanges rows, recording the order in pivot_, and permutes the right-hand
 * side before passing it to LU::solve. The flags tell the later calls whether the factors are
 * usable. Solving writes to scratch vectors kept in the object, so one object cannot run two
 * solves at once.
 */
#include "qor/LU.h"

#include <cmath>

#include "qor/Logger.h"

LU::LU() {}

LU::~LU() {}

bool LU::copyInput(const qor::matrix<float>& A) {
    // A 0 x 0 matrix is accepted even with a null data pointer.
    if (A.rows != A.cols || (A.rows > 0 && !A.data)) {
        QLOG_ERROR("Matrix of %dx%d cannot be factorised\n", A.rows, A.cols);
        return false;
    }
    const int32_t n = A.rows;
    if (!F_.ensure(n, n)) return false;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) F_(i, j) = A(i, j);
    return true;
}

void LU::zero(qor::vector<float>& x) {
    for (int32_t i = 0; i < x.size(); ++i) x[i] = 0.0f;
}

// The multiplier is stored in the slot that elimination would turn to zero, so the inner loop
// starts at k + 1. For rows (2, 1) and (4, 5), f = 4 / 2 = 2 and the second row becomes (2, 5 - 2
// * 1) = (2, 3).
void LU::eliminateBelow(int32_t k, float pivot) {
    const int32_t n = F_.rows;
    const float r = 1.0f / pivot;
    for (int32_t i = k + 1; i < n; ++i) {
        const float f = r * F_(i, k);
        F_(i, k) = f;
        for (int32_t j = k + 1; j < n; ++j) F_(i, j) = std::fma(-F_(k, j), f, F_(i, j));
    }
}

bool LU::decompose(const qor::matrix<float>& A) {
    notDecomposed_ = true;
    if (!copyInput(A)) return false;
    notDecomposed_ = false;
    const int32_t n = F_.rows;
    for (int32_t k = 0; k < n; ++k) {
        const float p = F_(k, k);
        // The limit is absolute, so a well-conditioned matrix with tiny entries is refused too.
        // The last pivot is also tested, before the loop ends, because solve divides by it.
        if (std::fabs(p) < 0.001f) {
            notDecomposed_ = true;
            return false;
        }
        if (k == n - 1) break;
        eliminateBelow(k, p);
    }
    return true;
}

bool LU::solve(const qor::vector<float>& b, qor::vector<float>& x) {
    if (notDecomposed_ || b.size() != F_.cols) {
        zero(x);
        return false;
    }
    const int32_t n = F_.rows;
    qor::vector<float>& y = forward_;
    if (!y.resize(b.size()) || !x.resize(n)) {
        zero(x);
        return false;
    }
    const int32_t len = y.size();
    for (int32_t i = 0; i < len; ++i) y[i] = b[i];
    // Forward substitution; no division is needed because the lower factor has an implied unit
    // diagonal. With the factors (2, 1; 2, 3) and b = (3, 9), y becomes (3, 9 - 2 * 3) = (3, 3).
    for (int32_t j = 0; j + 1 < len; ++j)
        for (int32_t i = j + 1; i < len; ++i) y[i] = std::fma(-F_.get(i, j), y[j], y[i]);
    // Back substitution from the last row up, as each row needs the x values after it: x1 = 3 / 3
    // = 1, then x0 = (3 - 1 * 1) / 2 = 1.
    for (int32_t i = n - 1; i >= 0; --i) {
        float sum = y[i];
        for (int32_t j = n - 1; j > i; --j) sum = std::fma(-F_.get(i, j), x[j], sum);
        x[i] = sum / F_.get(i, i);
    }
    return true;
}

float LU::diagonalProduct() const {
    float p = 1.0f;
    for (int32_t i = 0; i < F_.rows; ++i) p *= F_.get(i, i);
    return p;
}

float LU::determinant() {
    if (notDecomposed_) return 0.0f;
    return diagonalProduct();
}

bool LU::inverse(qor::matrix<float>& out) {
    const int32_t n = F_.rows;
    if (n == 0) return true;
    if ((out.rows < n || out.cols < n || !out.data) && !out.create(n, n)) return false;
    qor::vector<float> e(n);
    qor::vector<float> x(n);
    if (e.size() != n || x.size() != n) return false;
    for (int32_t c = 0; c < n; ++c) {
        e.fill(0.0f);
        e[c] = 1.0f;
        if (!solve(e, x)) return false;
        for (int32_t r = 0; r < n; ++r) out(r, c) = x[r];
    }
    return true;
}

// The starting length does not limit the order, since decompose resizes the vector to n.
LUP::LUP() : pivot_(150) {}

LUP::~LUP() {}

bool LUP::decompose(const qor::matrix<float>& A) {
    // LU::solve tests this inherited flag, so it must be cleared here; failures of this class are
    // recorded in lupNotDecomposed_.
    notDecomposed_ = false;
    lupNotDecomposed_ = false;
    if (!copyInput(A)) {
        lupNotDecomposed_ = true;
        return false;
    }
    const int32_t n = F_.rows;
    if (!pivot_.resize(n)) {
        lupNotDecomposed_ = true;
        return false;
    }
    for (int32_t i = 0; i < n; ++i) pivot_[i] = i;
    for (int32_t k = 0; k < n; ++k) {
        // Largest absolute value in column k at or below row k; ties keep the
        // upper row, and a column of zeros (or NaNs) gives no candidate.
        float best = 0.0f;
        int32_t p = -1;
        for (int32_t i = k; i < n; ++i) {
            const float a = std::fabs(F_(i, k));
            if (a > best) {
                best = a;
                p = i;
            }
        }
        if (p < 0) {
            lupNotDecomposed_ = true;
            return false;
        }
        const int32_t t = pivot_[k];
        pivot_[k] = pivot_[p];
        pivot_[p] = t;
        // Whole rows are exchanged, including the multipliers left of column k, so that each
        // multiplier stays with its row.
        if (p != k)
            for (int32_t j = 0; j < n; ++j) {
                const float v = F_(k, j);
                F_(k, j) = F_(p, j);
                F_(p, j) = v;
            }
        if (k == n - 1) break;
        eliminateBelow(k, F_(k, k));
    }
    return true;
}

bool LUP::solve(const qor::vector<float>& b, qor::vector<float>& x) {
    if (notDecomposed_ || lupNotDecomposed_) return false;
    if (b.size() != F_.cols) {
        zero(x);
        return false;
    }
    const int32_t n = b.size();
    // Must not be forward_, which LU::solve overwrites while it reads this vector as its
    // right-hand side.
    qor::vector<float>& y = permuted_;
    if (!y.resize(n)) return false;
    for (int32_t i = 0; i < n; ++i) y[i] = b[pivot_[i]];
    return LU::solve(y, x);
}

float LUP::determinant() {
    if (lupNotDecomposed_) return 0.0f;
    const int32_t n = F_.rows;
    const float p = diagonalProduct();
    // The parity of the inversions is the parity of the row exchanges: pivots (2, 0, 1) have two
    // inversions, so the sign stays.
    int32_t inversions = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (pivot_[j] < pivot_[i]) ++inversions;
    return (inversions & 1) ? -p : p;
}

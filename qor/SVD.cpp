/*
 * Runs a decomposition through one of several method objects and turns the resulting factors into
 * solutions, determinants and inverses. decompose() copies the input into an SVDImpl, whose
 * decompose() leaves V, s and, depending on the method, U; ensureU() derives a missing U from A *
 * V on first demand. The solving members read only these shared factors, so a successful
 * decompose() must come first. completeOrthonormalBasis() supplies the columns of U that A * V
 * cannot give.
 */
#include "qor/SVD.h"

#include <cmath>

#include "qor/Logger.h"
#include "qor/SVDImpl.h"

namespace {

// A function-local static, so accessors can return a reference even when no decomposition object
// exists.
const qor::matrix<float>& emptyMatrix() {
    static const qor::matrix<float> empty;
    return empty;
}

const qor::vector<float>& emptyVector() {
    static const qor::vector<float> empty;
    return empty;
}

}  // namespace

// ---- shared helpers ----

namespace svdutil {

// Writes the diagonal only and relies on create() for the zeros elsewhere.
bool setIdentity(qor::matrix<float>& M, int32_t n) {
    if (!M.create(n, n)) return false;
    for (int32_t i = 0; i < n; ++i) M(i, i) = 1.0f;
    return true;
}

qor::matrix<float> transposed(const qor::matrix<float>& M) {
    qor::matrix<float> T(M.cols, M.rows);
    if (T.data)
        for (int32_t i = 0; i < M.rows; ++i)
            for (int32_t j = 0; j < M.cols; ++j) T(j, i) = M(i, j);
    return T;
}

// Insertion sort on indices; values itself is not moved. NaN counts as minus infinity and so sinks
// to the end, and the strict comparison keeps ties in index order: {2, 5, 2} gives {1, 0, 2}.
void descendingOrder(const float* values, int32_t n, int32_t* order) {
    auto key = [&](int32_t i) { return std::isnan(values[i]) ? -INFINITY : values[i]; };
    for (int32_t i = 0; i < n; ++i) {
        const float v = key(i);
        int32_t j = i;
        while (j > 0 && key(order[j - 1]) < v) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
}

// Column j of dst takes column order[j] of src. The two must not share storage, or a column could
// be overwritten before it is read; callers pass a copy as src.
void permuteColumns(qor::matrix<float>& dst, const qor::matrix<float>& src, const int32_t* order, int32_t count) {
    for (int32_t j = 0; j < count; ++j)
        for (int32_t r = 0; r < dst.rows && r < src.rows; ++r) dst(r, j) = src(r, order[j]);
}

float sumOfSquares(const qor::matrix<float>& M) {
    float sum = 0.0f;
    for (int32_t i = 0; i < M.rows; ++i)
        for (int32_t j = 0; j < M.cols; ++j) sum = std::fma(M(i, j), M(i, j), sum);
    return sum;
}

}  // namespace svdutil

SVDImpl::SVDImpl(const qor::matrix<float>& source) {
    const int32_t m = source.rows, n = source.cols;
    const int32_t k = m < n ? m : n;
    if (!A.create(m, n) || !V.create(n, n) || !s.resize(k)) return;
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < n; ++j) A(i, j) = source(i, j);
    // Set only once all the storage exists; after an early return SVD::decompose() sees ready()
    // false and does not run the method.
    ready_ = true;
}

// V is n x n and s has n entries whatever the row count, so with equal columns and at least n rows
// both still fit. A false return makes the caller build a new object.
bool SVDImpl::reload(const qor::matrix<float>& source) {
    if (!ready_ || source.cols != A.cols || source.rows < A.cols) return false;
    if (source.rows != A.rows) {
        // Another row count: A's storage is reused when it holds the rows.
        const int64_t n = int64_t(source.rows) * A.cols;
        // Only owned, contiguous storage can be reshaped by changing the row count. With a
        // capacity of 24 elements, a 5 x 4 source needs 20 and fits, while 7 x 4 needs 28 and goes
        // through create().
        if (A.owned && A.data && A.colStride == 1 && n <= int64_t(A.capacity)) {
            A.rows = source.rows;
            A.rowStride = A.cols;
        } else if (!A.create(source.rows, source.cols)) {
            ready_ = false;
            return false;
        }
    }
    for (int32_t i = 0; i < A.rows; ++i)
        for (int32_t j = 0; j < A.cols; ++j) A(i, j) = source(i, j);
    // ensureU() takes a non-empty U as already formed, so a U kept from the previous matrix would
    // be returned for the new one.
    U = qor::matrix<float>();
    V.fill(0.0f);
    s.fill(0.0f);
    decomposed = false;
    return true;
}

// ---- basis completion ----

void completeOrthonormalBasis(qor::matrix<float>& M, qor::vector<uint8_t>& flags) {
    const int32_t n = M.cols;
    if (M.rows < n || flags.size() < n || (n > 0 && !M.data)) return;
    qor::vector<float> e(n);
    if (e.size() != n) return;
    // j runs on across columns and never restarts: a candidate once used or rejected lies, nearly,
    // in the span of the flagged columns, and that span only grows.
    int32_t j = 0;
    for (int32_t i = 0; i < n && j < n; ++i) {
        if (flags[i]) continue;
        while (j < n) {
            e.fill(0.0f);
            e[j] = 1.0f;
            for (int32_t k = 0; k < n; ++k) {
                if (!flags[k]) continue;
                // The projection of e_j on column k is just that column's entry j. With (1, 0)
                // flagged, e_0 reduces to zero and is rejected, while e_1 stays whole and is
                // taken.
                const float f = M(j, k);
                for (int32_t r = 0; r < n; ++r) e[r] -= f * M(r, k);
            }
            ++j;
            float norm2 = 0.0f;
            for (int32_t r = 0; r < n; ++r) norm2 += e[r] * e[r];
            // The bound is on the squared length, so a remainder of 0.001 or shorter is dropped;
            // normalising it would mostly magnify rounding error.
            if (norm2 > 1e-6f) {
                const float inv = 1.0f / std::sqrt(norm2);
                for (int32_t r = 0; r < n; ++r) M(r, i) = e[r] * inv;
                flags[i] = 1;
                break;
            }
        }
    }
}

// ---- SVD ----

SVD::SVD(int32_t type, int32_t option) : type_(type), option_(option) {}

SVD::SVD(const qor::matrix<float>& A, int32_t type) : type_(type), option_(-1) { decompose(A); }

SVD::~SVD() { delete impl_; }

const char* SVD::name() {
    switch (type_) {
        case 0:
            return "SVD Jacobi_row_cyclic";
        case 1:
            return "SVD Jacobi_threshold";
        case 2:
            return "SVD Iterative";
        case 3:
            return "SVD Householder";
        default:
            return "SVD";
    }
}

bool SVD::decompose(const qor::matrix<float>& A) {
    if (A.rows < A.cols || (A.rows > 0 && A.cols > 0 && !A.data)) {
        // Dropping the old object keeps the accessors from showing factors of an earlier matrix
        // after a refusal.
        delete impl_;
        impl_ = nullptr;
        QLOG_ERROR("Matrix of %dx%d cannot be decomposed (needs at least as many rows as columns)\n", A.rows, A.cols);
        return false;
    }
    // The row-cyclic method keeps its working storage for a matrix of the
    // same column count (its Gram matrix is recomputed whole).
    if (type_ == 0 && impl_ && impl_->reload(A)) {
        impl_->option = option_;
        impl_->decompose();
        return impl_->decomposed;
    }
    delete impl_;
    impl_ = nullptr;
    switch (type_) {
        case 0:
            impl_ = new (std::nothrow) SVDJacobiRowCyclic(A);
            break;
        case 1:
            impl_ = new (std::nothrow) SVDJacobiThreshold(A);
            break;
        case 3:
            impl_ = new (std::nothrow) SVDHouseholder(A);
            break;
        default:
            impl_ = new (std::nothrow) SVDIterative(A);
            break;
    }
    if (!impl_ || !impl_->ready()) return false;
    impl_->option = option_;
    impl_->decompose();
    return impl_->decomposed;
}

bool SVD::decomposed() const { return impl_ && impl_->decomposed; }

// The reference points into impl_, so it must not be held across another decompose() or beyond the
// life of this object.
const qor::matrix<float>& SVD::matrixV() const { return impl_ ? impl_->V : emptyMatrix(); }

const qor::vector<float>& SVD::singularValues() const { return impl_ ? impl_->s : emptyVector(); }

const qor::matrix<float>& SVD::matrixU() {
    if (!impl_) return emptyMatrix();
    ensureU();
    return impl_->U;
}

// U from A * V: column j is A v_j / s_j for the singular values above 0.001,
// the rest completes an orthonormal basis.
void SVD::ensureU() {
    SVDImpl& d = *impl_;
    // Already there, either from the method itself or from an earlier call.
    if (d.U.cols > 0) return;
    const int32_t m = d.rows(), n = d.cols();
    const int32_t k = m < n ? m : n;
    if (!d.U.create(m, m)) return;
    qor::vector<uint8_t> flags(m);
    if (flags.size() != m) return;
    for (int32_t j = 0; j < k; ++j) {
        // Written as a negated comparison so that NaN is skipped too. Skipped columns stay
        // unflagged, as do columns k to m - 1, and are filled by the completion below.
        if (!(d.s[j] > 0.001f)) continue;
        const float inv = 1.0f / d.s[j];
        for (int32_t i = 0; i < m; ++i) {
            double w = 0.0;
            for (int32_t c = 0; c < n; ++c) w += double(d.A(i, c) * d.V(c, j));
            d.U(i, j) = float(w) * inv;
        }
        flags[j] = 1;
    }
    completeOrthonormalBasis(d.U, flags);
}

// Computes y = U^T b, divides by the singular values to get z, then x = V z.
int32_t SVD::solveStatus(const qor::vector<float>& b, qor::vector<float>& x) {
    if (!impl_ || !impl_->decomposed) return -1;
    ensureU();
    SVDImpl& d = *impl_;
    if (!d.U.data) return -2;
    const int32_t m = d.rows(), n = d.cols();
    if (b.size() != m) return -1;
    qor::vector<float> y(m), z(n);
    if (y.size() != m || z.size() != n) return -1;
    for (int32_t c = 0; c < m; ++c) {
        float sum = 0.0f;
        for (int32_t r = 0; r < m; ++r) sum += d.U(r, c) * b[r];
        y[c] = sum;
    }
    for (int32_t i = 0; i < n; ++i) {
        // A negligible singular value gives no equation for z_i: y_i must then be negligible too,
        // and z_i = 0 picks the solution of least norm.
        if (std::fabs(d.s[i]) > 0.001f)
            z[i] = y[i] / d.s[i];
        else if (std::fabs(y[i]) > 0.001f)
            return 1;
        else
            z[i] = 0.0f;
    }
    // The size of x decides how many entries are written; a vector shorter than n receives only
    // the leading ones.
    for (int32_t i = 0; i < x.size(); ++i) {
        if (i >= n) {
            x[i] = 0.0f;
            continue;
        }
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j) sum += d.V(i, j) * z[j];
        x[i] = sum;
    }
    if (m <= n) return 0;
    // These y_k measure the part of b outside the column space of A. For A = (1, 1)^T and b = (1,
    // 3), x is 2 and y_1 is about 1.41 in magnitude, hence status 2.
    for (int32_t k = n; k < m; ++k)
        if (std::fabs(y[k]) > 0.001f) return 2;
    return 0;
}

bool SVD::solve(const qor::vector<float>& b, qor::vector<float>& x) {
    const int32_t status = solveStatus(b, x);
    if (status == 0) return true;
    // Status 2 also ends here as false, although x then holds the least-squares solution.
    if (status != -2) return false;
    // A decomposed matrix without rows: every solution is zero.
    if (impl_->cols() >= 1) x.fill(0.0f);
    return true;
}

float SVD::determinant() {
    if (!impl_ || !impl_->decomposed || impl_->rows() != impl_->cols()) return 0.0f;
    const int32_t n = impl_->cols();
    if (n < 1) return 1.0f;
    float p = 1.0f;
    // Singular values carry no sign, so diag(2, -3) yields 6.
    for (int32_t i = 0; i < n; ++i) p *= impl_->s[i];
    return p;
}

bool SVD::inverse(qor::matrix<float>& out) {
    if (!impl_ || !impl_->decomposed) return false;
    ensureU();
    SVDImpl& d = *impl_;
    const int32_t n = d.cols();
    if (d.rows() != n) return false;
    if (n == 0) return true;
    // The negated test refuses NaN as well, before anything is divided by s.
    for (int32_t i = 0; i < n; ++i)
        if (!(d.s[i] >= 0.001f)) return false;
    if (d.U.rows != n || d.U.cols != n) return false;
    qor::matrix<float> P(n, n), Q(n, n);
    if (!P.data || !Q.data) return false;
    // Scales column j of V by 1 / s_j; the product with U^T follows, reading U(j, k) in place of a
    // transposed copy.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) P(i, j) = float(double(d.V(i, j) * (1.0f / d.s[j])));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int32_t k = 0; k < n; ++k) sum += double(P(i, k) * d.U(j, k));
            Q(i, j) = float(sum);
        }
    // An output of the right shape keeps its storage and strides, so a view is written in place.
    // Otherwise owned storage is reshaped if large enough: a capacity of 16 holds the 9 elements
    // of a 3 x 3 result.
    if (!(out.rows == n && out.cols == n && out.data)) {
        if (out.owned && out.data && out.capacity >= n * n) {
            out.rows = out.cols = out.rowStride = n;
            out.colStride = 1;
        } else if (!out.create(n, n)) {
            return false;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) out(i, j) = Q(i, j);
    return true;
}

// ---- 3 x 3 ----

bool svd(const Matrix3x3& M, Matrix3x3& Vt, float S[3], Matrix3x3& Ut) {
    // A view over M's nine floats, row stride 3. The const_cast only satisfies the constructor;
    // decompose() takes the view as const and copies its elements.
    qor::matrix<float> A(3, 3, const_cast<float*>(M.data()), 3, 1);
    SVD solver(0, -1);
    if (!solver.decompose(A)) {
        logPrint("INFO", currentLogger(), "Matrix3x3", __LINE__, "svd", "SVD decompose failed");
        return false;
    }
    const qor::matrix<float>& V = solver.matrixV();
    const qor::vector<float>& s = solver.singularValues();
    const qor::matrix<float>& U = solver.matrixU();
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            // Stores the transposes: V(2, 0) lands in Vt[2], so the first three elements of Vt are
            // column 0 of V.
            Vt[3 * j + i] = V(i, j);
            Ut[3 * j + i] = U(i, j);
        }
    // S may be null when the caller needs only the vectors.
    if (S)
        for (int32_t i = 0; i < 3; ++i) S[i] = s[i];
    return true;
}

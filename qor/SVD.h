// Singular value decomposition A = U * diag(s) * V^T of an m x n float matrix
// with m >= n, by one of four methods chosen by a type number:
//   0 "SVD Jacobi_row_cyclic", 1 "SVD Jacobi_threshold", 2 "SVD Iterative",
//   3 "SVD Householder"; any other type ("SVD") decomposes as 2.
// The singular values come out in descending order (equal values keep the
// order of their indices); column j of V and of U belongs to s_j.
#pragma once

#include <cstdint>

#include "qor/LinearSolver.h"
#include "qor/Matrix3x3.h"

class SVDImpl;

class SVD : public LinearSolver {
public:
    // The option limits sweeps or iterations (see decompose); -1: the default.
    explicit SVD(int32_t type = 0, int32_t option = -1);
    // Decomposes A at once (option -1); read the outcome from the factors.
    SVD(const qor::matrix<float>& A, int32_t type);
    ~SVD() override;
    SVD(const SVD&) = delete;
    SVD& operator=(const SVD&) = delete;

    // Replaces any previous decomposition. A matrix with fewer rows than
    // columns is refused. The option per type: 0 at most option sweeps when
    // 1 <= option <= 19, else 20 (never a failure); 1, 2 and 3 fail when a
    // positive option (sweeps, iterations in total, shifted sweeps) is used up.
    // Without a positive option the work is still bounded: methods 1 to 3
    // fail on input they cannot bring to convergence (NaN, say).
    bool decompose(const qor::matrix<float>& A) override;
    // True for status 0; status -2 (no rows) solves to zeros.
    bool solve(const qor::vector<float>& b, qor::vector<float>& x) override;
    // The product of the singular values (|det A|); 0 when not decomposed or
    // A is not square, 1 for order 0.
    float determinant() override;
    // A^-1 = V * diag(1 / s) * U^T; false when not decomposed, A is not
    // square or some singular value is below 0.001.
    bool inverse(qor::matrix<float>& out) override;
    const char* name() override;
    // 0: exact solution; 1: singular and inconsistent (x untouched); 2: the
    // least-squares solution of an inconsistent over-determined system; -1:
    // not decomposed, or b does not have m entries (x untouched); -2: A has no
    // rows. x is written but never resized: elements beyond n become 0.
    virtual int32_t solveStatus(const qor::vector<float>& b, qor::vector<float>& x);

    // The factors of the last decomposition (empty before the first one or
    // after a refused matrix; partial after a failed one).
    const qor::matrix<float>& matrixV() const;
    const qor::vector<float>& singularValues() const;
    // Forms U from A * V on first use after a Jacobi decomposition.
    const qor::matrix<float>& matrixU();

    bool decomposed() const;
    int32_t type() const { return type_; }
    int32_t option() const { return option_; }

private:
    void ensureU();

    int32_t type_;
    int32_t option_;
    SVDImpl* impl_ = nullptr;
};

// Fills the unflagged columns of the square matrix M (n = M.cols) with unit
// vectors orthogonal to the flagged (orthonormal) ones, trying the unit
// vectors e_0, e_1, ... in turn, and flags them. Columns for which the
// candidates run out keep their contents and their cleared flags.
void completeOrthonormalBasis(qor::matrix<float>& M, qor::vector<uint8_t>& flags);

// M = Ut^T * diag(S) * Vt with S descending: the rows of Vt are the right
// singular vectors, those of Ut the left ones. On failure (logged) the
// outputs are not written.
bool svd(const Matrix3x3& M, Matrix3x3& Vt, float S[3], Matrix3x3& Ut);

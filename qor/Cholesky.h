// Cholesky factorisation A = L * L^T of a symmetric positive definite matrix.
#pragma once

#include <cstdint>

#include "qor/LinearSolver.h"

class Cholesky : public virtual LinearSolver {
public:
    // Variant 0 builds L column by column by outer-product updates of a copy
    // of A; variant 1 row by row from inner products, reading only the lower
    // triangle of A. Any other variant makes every decompose fail.
    explicit Cholesky(uint32_t variant = 0);
    ~Cholesky() override;

    // False for a non-square matrix (L then keeps its content) or one that is
    // not positive definite: a pivot below 1e-6 (variant 0) or a diagonal
    // residual at or below 0 (variant 1).
    bool decompose(const qor::matrix<float>& A) override;
    // False (x untouched) unless decomposed and both lengths equal the order.
    bool solve(const qor::vector<float>& b, qor::vector<float>& x) override;
    // 0 when not decomposed, 1 for order 0, else (prod L(i, i))^2.
    float determinant() override;
    // A^-1 with both triangles; out becomes n x n unless it already is.
    bool inverse(qor::matrix<float>& out) override;
    const char* name() override { return "Cholesky"; }
    // L^-1 into the lower triangle and diagonal of out (the strict upper
    // triangle is left alone); out is reshaped as for inverse.
    virtual bool inverseFactor(qor::matrix<float>& out);

    uint32_t variant() const { return variant_; }
    bool decomposed() const { return !notDecomposed_; }
    // The lower-triangular factor (0 x 0 before the first decompose).
    const qor::matrix<float>& factor() const { return L_; }

private:
    bool decomposeOuter(const qor::matrix<float>& A, int32_t n);
    bool decomposeInner(const qor::matrix<float>& A, int32_t n);
    // T = L^-1 into the lower triangle of T (T is n x n).
    void invertFactor(qor::matrix<float>& T) const;
    float l(int32_t i, int32_t j) const { return L_.get(i, j); }

    uint32_t variant_;
    bool notDecomposed_ = true;
    qor::matrix<float> L_;
};

// The inverse of a symmetric 3 x 3 matrix (row by row, both triangles read as
// the lower one) through the outer-product factor: the same operations, in
// the same order, as Cholesky(0).decompose then inverse, without their
// allocations (for kernels that invert many small systems). False, out
// untouched, where decompose fails.
bool choleskyInverse3(const float a[9], float out[9]);

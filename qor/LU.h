// LU factorisation without row exchanges, and LUP with partial pivoting.
#pragma once

#include <cstdint>

#include "qor/LinearSolver.h"

class LU : public virtual LinearSolver {
public:
    LU();
    ~LU() override;

    // Gaussian elimination in place; false for a non-square matrix or a pivot
    // whose absolute value is below 0.001.
    bool decompose(const qor::matrix<float>& A) override;
    // x (resized to n) <- A^-1 * b. When not decomposed or b has the wrong
    // length, x is zeroed and false is returned.
    bool solve(const qor::vector<float>& b, qor::vector<float>& x) override;
    float determinant() override;
    // Column c of out <- A^-1 * e_c through the virtual solve. An output
    // smaller than n x n is first reshaped to n x n; a larger one keeps the
    // elements outside its upper-left n x n block.
    bool inverse(qor::matrix<float>& out) override;
    const char* name() override { return "LU"; }

    bool decomposed() const { return !notDecomposed_; }
    // The factors in place: unit lower multipliers below the diagonal, U on
    // and above it.
    const qor::matrix<float>& factors() const { return F_; }

protected:
    // F <- a contiguous copy of the square matrix A; false when A is not square.
    bool copyInput(const qor::matrix<float>& A);
    // Zeroes the first elements of x (as many as it has).
    static void zero(qor::vector<float>& x);
    // The product of the diagonal of F (1 for order 0).
    float diagonalProduct() const;
    // Row i -= F(i, k) / pivot * row k for the rows below k.
    void eliminateBelow(int32_t k, float pivot);

    bool notDecomposed_ = true;
    qor::matrix<float> F_;
    // Scratch of solve, kept from one solve to the next.
    qor::vector<float> forward_, permuted_;
};

class LUP : public LU {
public:
    LUP();
    ~LUP() override;

    // Partial pivoting: false only when a column has no non-zero candidate.
    bool decompose(const qor::matrix<float>& A) override;
    bool solve(const qor::vector<float>& b, qor::vector<float>& x) override;
    // The product of the pivots, negated for an odd permutation.
    float determinant() override;
    const char* name() override { return "LUP"; }

    bool decomposed() const { return !notDecomposed_ && !lupNotDecomposed_; }
    // Entry k: the row of A standing at position k of the factorisation.
    const qor::vector<int32_t>& pivots() const { return pivot_; }

private:
    bool lupNotDecomposed_ = true;
    qor::vector<int32_t> pivot_;
};

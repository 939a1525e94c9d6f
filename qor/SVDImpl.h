// The decomposition methods behind SVD (internal to the solver sources).
#pragma once

#include <cstdint>

#include "qor/containers.h"

class SVDImpl {
public:
    // Keeps its own copy of A: the factors never depend on the caller's matrix
    // staying alive. U starts empty, V as n x n zeros, s as min(m, n) zeros.
    explicit SVDImpl(const qor::matrix<float>& A);
    virtual ~SVDImpl() {}
    // Runs the method; sets decomposed on success.
    virtual void decompose() = 0;
    // False when the working storage could not be had.
    virtual bool ready() const { return ready_; }

    // Takes source, of the column count of the matrix this was made for and
    // at least as many rows as columns, as a new one made for it would (U
    // empty, V and s zeros); A's storage is reused when it holds source's
    // rows. False, changing nothing, for another column count, fewer rows,
    // or storage that was not had.
    bool reload(const qor::matrix<float>& source);

    int32_t rows() const { return A.rows; }
    int32_t cols() const { return A.cols; }

    qor::matrix<float> U;
    qor::matrix<float> V;
    qor::vector<float> s;
    bool decomposed = false;
    qor::matrix<float> A;
    int32_t option = -1;

    // Scratch of the Jacobi methods, kept from one decomposition to the next.
    qor::vector<int32_t> order;
    qor::vector<float> values, sums, changes;
    qor::matrix<float> Vcopy;

protected:
    bool ready_ = false;
};

class SVDJacobiRowCyclic : public SVDImpl {
public:
    explicit SVDJacobiRowCyclic(const qor::matrix<float>& A);
    void decompose() override;
    bool ready() const override { return ready_ && G.rows == cols(); }

private:
    qor::matrix<float> G;
};

class SVDJacobiThreshold : public SVDImpl {
public:
    explicit SVDJacobiThreshold(const qor::matrix<float>& A);
    void decompose() override;
    bool ready() const override { return ready_ && G.rows == cols(); }

private:
    qor::matrix<float> G;
};

class SVDIterative : public SVDImpl {
public:
    explicit SVDIterative(const qor::matrix<float>& A) : SVDImpl(A) {}
    void decompose() override;
};

class SVDHouseholder : public SVDImpl {
public:
    explicit SVDHouseholder(const qor::matrix<float>& A) : SVDImpl(A) {}
    void decompose() override;
};

namespace svdutil {

// M <- the n x n identity (fresh storage).
bool setIdentity(qor::matrix<float>& M, int32_t n);
// A fresh contiguous transpose of M.
qor::matrix<float> transposed(const qor::matrix<float>& M);
// order[0..n) <- the indices of values sorted by descending value; equal
// values (and NaNs, which stay behind every number) keep ascending index.
void descendingOrder(const float* values, int32_t n, int32_t* order);
// Column j of dst <- column order[j] of src, for j < count.
void permuteColumns(qor::matrix<float>& dst, const qor::matrix<float>& src, const int32_t* order, int32_t count);
// Sum of the squares of all elements.
float sumOfSquares(const qor::matrix<float>& M);

}  // namespace svdutil

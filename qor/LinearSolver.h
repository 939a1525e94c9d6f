// The common interface of the dense linear solvers (Cholesky, LU, LUP, SVD).
//
// A solver is told to decompose a float matrix and then answers solves,
// the determinant and the inverse from the factorisation it keeps. Every
// failure is a false result (a zero determinant); nothing is thrown.
#pragma once

#include "qor/containers.h"

class LinearSolver {
public:
    virtual ~LinearSolver() {}
    virtual bool decompose(const qor::matrix<float>& A) = 0;
    // x <- A^-1 * b (a least-squares solution for SVD).
    virtual bool solve(const qor::vector<float>& b, qor::vector<float>& x) = 0;
    virtual float determinant() = 0;
    virtual bool inverse(qor::matrix<float>& out) = 0;
    virtual const char* name() = 0;
};

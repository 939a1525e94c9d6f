/*
 * Exercises an SVD solver through its four method types on random, rank-deficient, degenerate and
 * non-finite matrices, then a separate 3 x 3 svd function. Most tests decompose a matrix and pass
 * the result to expectValidDecomposition, which rebuilds the input from the factors and checks
 * their shapes, order and orthonormality. Other tests pin down what solveStatus, solve,
 * determinant and inverse return after a successful, refused or failed decomposition. Random input
 * comes from generators with fixed seeds, so a failure repeats, but adding or reordering draws
 * changes the matrices that follow in that test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "qor/Logger.h"
#include "qor/Matrix3x3.h"
#include "qor/SVD.h"
#include "rand_probe.h"
#include "solver_test_util.h"

using namespace solvertest;

namespace {

// The values double as indices into the names array of NamesAndUnknownType: 0 is row-cyclic
// Jacobi, 1 threshold Jacobi, 2 the iterative method and 3 Householder.
const int kTypes[] = {0, 1, 2, 3};

// U * diag(s) * V^T.
qor::matrix<float> recompose(const qor::matrix<float>& U, const qor::vector<float>& s, const qor::matrix<float>& V,
                             int m, int n) {
    qor::matrix<float> A(m, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            // Summing in double keeps the checker's own rounding well below the float error being
            // measured.
            double sum = 0.0;
            // k runs over the n singular values only, so for a tall matrix the columns n to m - 1
            // of the square U add nothing here. V is read as V(j, k) because the product needs its
            // transpose.
            for (int k = 0; k < s.size(); ++k) sum += double(U(i, k)) * s[k] * V(j, k);
            A(i, j) = float(sum);
        }
    return A;
}

// max |M^T M - I|.
double orthonormalityError(const qor::matrix<float>& M) {
    double worst = 0.0;
    for (int i = 0; i < M.cols; ++i)
        for (int j = 0; j < M.cols; ++j) {
            // Entry (i, j) of the product is the dot product of columns i and j, which should be 1
            // on the diagonal and 0 elsewhere.
            double sum = 0.0;
            for (int k = 0; k < M.rows; ++k) sum += double(M(k, i)) * M(k, j);
            worst = std::max(worst, std::fabs(sum - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

// Walks the shape of A and reads B at the same indices, so B must be at least as large. A result
// of exactly 0.0 means that the elements compare equal, which several tests below rely on.
double maxDifference(const qor::matrix<float>& A, const qor::matrix<float>& B) {
    double worst = 0.0;
    for (int i = 0; i < A.rows; ++i)
        for (int j = 0; j < A.cols; ++j) worst = std::max(worst, double(std::fabs(A(i, j) - B(i, j))));
    return worst;
}

// Checks the decomposition contract; tol is relative to the largest element.
void expectValidDecomposition(SVD& svd, const qor::matrix<float>& A, double tol, const std::string& what) {
    const int m = A.rows, n = A.cols;
    // V and s are held by reference while matrixU() is called, and that call may still have to
    // form U, so it must leave both objects in place.
    const qor::matrix<float>& V = svd.matrixV();
    const qor::vector<float>& s = svd.singularValues();
    const qor::matrix<float>& U = svd.matrixU();
    // The shape checks must come first, because the loops below index by m and n. A failing ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(V.rows, n) << what;
    ASSERT_EQ(V.cols, n) << what;
    // U is the full m x m factor and not just its first n columns: a 12 x 7 input must give a 12 x
    // 12 U.
    ASSERT_EQ(U.rows, m) << what;
    ASSERT_EQ(U.cols, m) << what;
    ASSERT_EQ(s.size(), n) << what;
    // The floor of 1 turns the tolerance into an absolute one for small or zero matrices. Above it
    // the tolerance grows with the input: with a largest element of 1e5 and tol 1e-4, a rebuilt
    // element may be off by just under 10.
    const double scale = std::max(1.0, maxAbs(A));
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(s[i], 0.0f) << what;
        // Equal neighbours pass, so repeated singular values are allowed; only an increase fails.
        if (i > 0) {
            EXPECT_LE(s[i], s[i - 1]) << what;
        }
    }
    EXPECT_LT(maxDifference(recompose(U, s, V, m, n), A), tol * scale) << what;
    // Not multiplied by scale, since the columns of V and U have unit length whatever the size of
    // A. With tol 2e-3 the limit is 0.04.
    EXPECT_LT(orthonormalityError(V), 20 * tol) << what;
    EXPECT_LT(orthonormalityError(U), 20 * tol) << what;
}

// Rows x cols matrix of the given rank (a product of random factors).
qor::matrix<float> randomOfRank(std::mt19937& rng, int rows, int cols, int rank) {
    // P is drawn before Q, and that order is part of what makes a seed reproducible. The inner
    // dimension limits the rank of the product; rounding to float then leaves the surplus singular
    // values tiny rather than exactly 0.
    qor::matrix<float> P = randomMatrix(rng, rows, rank), Q = randomMatrix(rng, rank, cols);
    qor::matrix<float> A(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double sum = 0.0;
            for (int k = 0; k < rank; ++k) sum += double(P(i, k)) * Q(k, j);
            A(i, j) = float(sum);
        }
    return A;
}

// Accuracy of each method on random input with entries near 1: the
// Gram-matrix (Jacobi) methods lose half the digits, the iterative one stops
// at a relative residual change of 1e-6 and the Householder sweeps stop when
// the squared superdiagonal is at most 1e-6.
double toleranceOf(int type) { return type == 2 ? 2e-2 : 2e-3; }

}  // namespace

TEST(SVDSolver, RandomMatricesEveryType) {
    std::mt19937 rng(21);
    // No shape has more columns than rows, because decompose refuses such input, as
    // WideMatrixRefused checks.
    const int shapes[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 3}, {6, 6}, {9, 4}, {8, 8}, {12, 7}};
    // The generator is shared by the loops, so each type sees different matrices, not the same set
    // again.
    for (int type : kTypes)
        for (auto& shape : shapes)
            for (int rep = 0; rep < 3; ++rep) {
                qor::matrix<float> A = randomMatrix(rng, shape[0], shape[1]);
                SVD svd(type);
                ASSERT_TRUE(svd.decompose(A)) << type << " " << shape[0] << "x" << shape[1];
                expectValidDecomposition(svd, A, toleranceOf(type),
                                         std::string(svd.name()) + " " + std::to_string(shape[0]) + "x" +
                                             std::to_string(shape[1]));
            }
}

TEST(SVDSolver, RankDeficientMatricesEveryType) {
    std::mt19937 rng(22);
    // Rows, columns and rank, with the rank below the column count in each case, so at least one
    // singular value has to vanish.
    const int cases[][3] = {{3, 3, 1}, {4, 3, 2}, {6, 4, 2}, {7, 5, 3}, {5, 5, 4}};
    for (int type : kTypes)
        for (auto& c : cases) {
            qor::matrix<float> A = randomOfRank(rng, c[0], c[1], c[2]);
            SVD svd(type);
            ASSERT_TRUE(svd.decompose(A)) << type;
            const std::string what = std::string(svd.name()) + " rank " + std::to_string(c[2]);
            expectValidDecomposition(svd, A, toleranceOf(type), what);
            const qor::vector<float>& s = svd.singularValues();
            // The indices from the rank up to n - 1 are the ones that should vanish. For {6, 4, 2}
            // these are s[2] and s[3], judged relative to s[0].
            for (int i = c[2]; i < c[1]; ++i) EXPECT_LT(s[i], 2e-3f * s[0]) << what;
            // The last value that counts towards the rank must stay clearly above zero, so the
            // method has not dropped a real direction. The limit is absolute and depends on the
            // seeded matrices being well away from a lower rank.
            EXPECT_GT(s[c[2] - 1], 1e-2f) << what;
        }
}

TEST(SVDSolver, GoldenRatioMatrix) {
    for (int type : kTypes) {
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(fromRows(2, 2, {1, 1, 0, 1})));
        // For A = (1 1; 0 1), A^T A is (1 1; 1 2) with eigenvalues 2.618 and 0.382. Their square
        // roots are 1.618 and 0.618, and the product of those is 1, the determinant.
        EXPECT_NEAR(svd.singularValues()[0], 1.618034f, 2e-4f) << type;
        EXPECT_NEAR(svd.singularValues()[1], 0.618034f, 2e-4f) << type;
    }
}

TEST(SVDSolver, IdentityAndZeroMatrices) {
    for (int type : kTypes) {
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(identity(3))) << type;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(svd.singularValues()[i], 1.0f, 1e-5f);
        expectValidDecomposition(svd, identity(3), 1e-5, svd.name());

        qor::matrix<float> Z(3, 3);
        SVD zero(type);
        ASSERT_TRUE(zero.decompose(Z)) << type;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(zero.singularValues()[i], 0.0f);
        // Any orthonormal basis would reproduce a zero matrix, so the general check could not tell
        // them apart. The test fixes the choice: both factors must be exactly the identity.
        EXPECT_EQ(maxDifference(zero.matrixV(), identity(3)), 0.0) << type;
        EXPECT_EQ(maxDifference(zero.matrixU(), identity(3)), 0.0) << type;
    }
    // The Jacobi methods leave an identity V without a single rotation.
    for (int type : {0, 1}) {
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(identity(3)));
        EXPECT_EQ(maxDifference(svd.matrixV(), identity(3)), 0.0);
    }
}

TEST(SVDSolver, JacobiSortsColumnsOfV) {
    for (int type : {0, 1}) {
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(fromRows(2, 2, {3, 0, 0, 4})));
        EXPECT_FLOAT_EQ(svd.singularValues()[0], 4.0f);
        EXPECT_FLOAT_EQ(svd.singularValues()[1], 3.0f);
        // The larger value 4 belongs to the second axis, so the first column of V is (0, 1) and
        // the second (1, 0). The comparison is exact because a diagonal input needs a reordering
        // but no rotation.
        EXPECT_EQ(maxDifference(svd.matrixV(), fromRows(2, 2, {0, 1, 1, 0})), 0.0);
        // Equal values keep the order of their indices.
        SVD equal(type);
        ASSERT_TRUE(equal.decompose(fromRows(3, 3, {2, 0, 0, 0, 5, 0, 0, 0, 2})));
        // The sorted values 5, 2, 2 come from the columns 1, 0, 2. The two equal values keep
        // column 0 ahead of column 2, which gives exactly this permutation.
        EXPECT_EQ(maxDifference(equal.matrixV(), fromRows(3, 3, {0, 1, 0, 1, 0, 0, 0, 0, 1})), 0.0);
    }
}

TEST(SVDSolver, HouseholderNegativeDiagonalBecomesPositive) {
    // The first left reflection turns 3 into -3; the singular value stays 3
    // with the matching column of U negated.
    qor::matrix<float> A = fromRows(2, 2, {3, 0, 0, 2});
    SVD svd(3);
    ASSERT_TRUE(svd.decompose(A));
    EXPECT_FLOAT_EQ(svd.singularValues()[0], 3.0f);
    EXPECT_FLOAT_EQ(svd.singularValues()[1], 2.0f);
    expectValidDecomposition(svd, A, 1e-6, "householder diagonal");
}

TEST(SVDSolver, SolveStatusCodes) {
    for (int type : kTypes) {
        SVD svd(type);
        // A singular matrix of rank 1 whose columns reach only vectors of the form (t, 0). This
        // lets one decomposition show both a solvable and an unsolvable right-hand side.
        ASSERT_TRUE(svd.decompose(fromRows(2, 2, {3, 0, 0, 0})));
        qor::vector<float> x = vec({9, 9});
        // (3, 0) can be reached, so the status is 0. The second unknown is free, and the solver
        // must return 0 for it rather than an arbitrary value.
        EXPECT_EQ(svd.solveStatus(vec({3, 0}), x), 0) << type;
        EXPECT_NEAR(x[0], 1.0f, 1e-5f);
        EXPECT_NEAR(x[1], 0.0f, 1e-5f);
        qor::vector<float> y = vec({9, 9});
        // The second component 1 cannot be reached, so the status is 1 and the 9s placed in y
        // beforehand must survive.
        EXPECT_EQ(svd.solveStatus(vec({3, 1}), y), 1) << type;
        EXPECT_EQ(y[0], 9.0f);
        EXPECT_EQ(y[1], 9.0f);
        EXPECT_FALSE(svd.solve(vec({3, 1}), y));

        SVD tall(type);
        ASSERT_TRUE(tall.decompose(fromRows(3, 2, {1, 0, 0, 1, 0, 0})));
        qor::vector<float> z(2);
        // With full column rank and a right-hand side out of reach, status 2 still writes the
        // least-squares solution: (1, 2), leaving the residual 3 in the third row.
        EXPECT_EQ(tall.solveStatus(vec({1, 2, 3}), z), 2) << type;
        EXPECT_NEAR(z[0], 1.0f, 1e-5f);
        EXPECT_NEAR(z[1], 2.0f, 1e-5f);
        // solve() returns false for status 2 although z has been filled, so a caller who accepts a
        // least-squares answer has to use solveStatus().
        EXPECT_FALSE(tall.solve(vec({1, 2, 3}), z));
        EXPECT_EQ(tall.solveStatus(vec({1, 2, 0}), z), 0) << type;
        EXPECT_TRUE(tall.solve(vec({1, 2, 0}), z));
    }
}

TEST(SVDSolver, SolutionLengthIsNeverChanged) {
    SVD svd(0);
    ASSERT_TRUE(svd.decompose(fromRows(2, 2, {2, 0, 0, 4})));
    qor::vector<float> longX = vec({7, 7, 7, 7});
    // The true solution is (1, 1). The two surplus elements are overwritten with 0 and do not keep
    // their 7s.
    ASSERT_TRUE(svd.solve(vec({2, 4}), longX));
    ASSERT_EQ(longX.size(), 4);
    EXPECT_NEAR(longX[0], 1.0f, 1e-6f);
    EXPECT_NEAR(longX[1], 1.0f, 1e-6f);
    EXPECT_EQ(longX[2], 0.0f);
    EXPECT_EQ(longX[3], 0.0f);
    qor::vector<float> shortX = vec({7});
    // The full solution is (1, 2), but only its first element fits; the vector is not enlarged and
    // the call still succeeds.
    ASSERT_TRUE(svd.solve(vec({2, 8}), shortX));
    ASSERT_EQ(shortX.size(), 1);
    EXPECT_NEAR(shortX[0], 1.0f, 1e-6f);
}

TEST(SVDSolver, RightHandSideOfWrongLengthRefused) {
    SVD svd(0);
    ASSERT_TRUE(svd.decompose(fromRows(3, 2, {1, 0, 0, 1, 0, 0})));
    qor::vector<float> x = vec({5, 5});
    // The length must equal the 3 rows of the matrix. Both a shorter and a longer vector are
    // refused, and x keeps its contents.
    EXPECT_EQ(svd.solveStatus(vec({1, 2}), x), -1);
    EXPECT_EQ(svd.solveStatus(vec({1, 2, 3, 4}), x), -1);
    EXPECT_EQ(x[0], 5.0f);
    EXPECT_FALSE(svd.solve(vec({1, 2}), x));
}

TEST(SVDSolver, LeastSquaresMatchesNormalEquations) {
    std::mt19937 rng(23);
    for (int type : kTypes) {
        qor::matrix<float> A = randomMatrix(rng, 10, 4);
        qor::vector<float> b(10);
        // Cycles through -1, 0, 1. Ten such values are not expected to lie in the span of four
        // random columns, so a residual normally remains and the status is normally 2.
        for (int i = 0; i < 10; ++i) b[i] = float(i % 3) - 1.0f;
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(A));
        qor::vector<float> x(4);
        const int32_t status = svd.solveStatus(b, x);
        EXPECT_TRUE(status == 2 || status == 0);
        // The residual A x - b is orthogonal to the columns of A.
        for (int j = 0; j < 4; ++j) {
            // g is component j of A^T (A x - b), which is zero at a least-squares minimum. This
            // tests x without needing a second solver as reference.
            double g = 0.0;
            for (int i = 0; i < 10; ++i) {
                double r = -b[i];
                for (int k = 0; k < 4; ++k) r += double(A(i, k)) * x[k];
                g += double(A(i, j)) * r;
            }
            EXPECT_NEAR(g, 0.0, type == 2 ? 5e-2 : 2e-3) << svd.name();
        }
    }
}

TEST(SVDSolver, DeterminantAndInverse) {
    SVD swap(0);
    ASSERT_TRUE(swap.decompose(fromRows(2, 2, {0, 1, 1, 0})));
    // The true determinant is -1. The method returns the magnitude without the sign, which is why
    // the random cases below compare against fabs of the reference.
    EXPECT_NEAR(swap.determinant(), 1.0f, 1e-6f);
    SVD tall(0);
    ASSERT_TRUE(tall.decompose(qor::matrix<float>(3, 2)));
    EXPECT_EQ(tall.determinant(), 0.0f);
    qor::matrix<float> out;
    EXPECT_FALSE(tall.inverse(out));

    SVD nearSingular(0);
    ASSERT_TRUE(nearSingular.decompose(fromRows(2, 2, {2, 0, 0, 0.0005f})));
    // In exact arithmetic the inverse exists, with 0.5 and 2000 on its diagonal. The smaller
    // singular value 0.0005 is nevertheless treated as zero and the inversion refused.
    EXPECT_FALSE(nearSingular.inverse(out));

    SVD diag(0);
    ASSERT_TRUE(diag.decompose(fromRows(2, 2, {2, 0, 0, 4})));
    qor::matrix<float> inv;
    // inv starts empty, so inverse() has to give it its 2 x 2 shape.
    ASSERT_TRUE(diag.inverse(inv));
    ASSERT_EQ(inv.rows, 2);
    ASSERT_EQ(inv.cols, 2);
    EXPECT_LT(maxDifference(inv, fromRows(2, 2, {0.5f, 0, 0, 0.25f})), 1e-6);

    std::mt19937 rng(24);
    for (int type : kTypes) {
        qor::matrix<float> A = randomMatrix(rng, 5, 5);
        // Raising the diagonal is meant to keep the matrix away from singular; otherwise the
        // division by the determinant and the error of the inverse could blow up.
        for (int i = 0; i < 5; ++i) A(i, i) += 2.0f;
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(A));
        EXPECT_NEAR(svd.determinant() / std::fabs(referenceDeterminant(A)), 1.0, toleranceOf(type));
        qor::matrix<float> Ainv(5, 5);
        ASSERT_TRUE(svd.inverse(Ainv));
        EXPECT_LT(productError(A, Ainv, identity(5)), 5 * toleranceOf(type)) << svd.name();
    }
}

TEST(SVDSolver, NamesAndUnknownType) {
    const char* names[] = {"SVD Jacobi_row_cyclic", "SVD Jacobi_threshold", "SVD Iterative", "SVD Householder"};
    for (int type : kTypes) EXPECT_STREQ(SVD(type).name(), names[type]);
    SVD other(7);
    EXPECT_STREQ(other.name(), "SVD");
    // Type 7 decomposes as the iterative method, random starts included.
    ASSERT_TRUE(other.decompose(fromRows(2, 2, {1, 2, 3, 4})));
    SVD iterative(2);
    ASSERT_TRUE(iterative.decompose(fromRows(2, 2, {1, 2, 3, 4})));
    // The comparison is exact, so two separate objects must also draw the same starting vectors.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(other.singularValues()[i], iterative.singularValues()[i]);
}

TEST(SVDSolver, NothingBeforeDecompose) {
    SVD svd(0);
    // An object that has not decomposed anything gives 0, whereas a decomposed matrix without rows
    // gives 1; see MatrixWithoutRows.
    EXPECT_EQ(svd.determinant(), 0.0f);
    qor::vector<float> x = vec({1});
    EXPECT_EQ(svd.solveStatus(vec({1}), x), -1);
    qor::matrix<float> out;
    EXPECT_FALSE(svd.inverse(out));
    EXPECT_TRUE(svd.matrixV().empty());
    EXPECT_TRUE(svd.matrixU().empty());
    EXPECT_EQ(svd.singularValues().size(), 0);
}

TEST(SVDSolver, WideMatrixRefused) {
    for (int type : kTypes) {
        SVD svd(type);
        // A successful decomposition comes first so that the refusal below has old results to
        // discard. Without it, the empty factors would prove nothing.
        ASSERT_TRUE(svd.decompose(fromRows(2, 2, {1, 2, 3, 4})));
        EXPECT_FALSE(svd.decompose(fromRows(2, 3, {1, 2, 3, 4, 5, 6}))) << type;
        EXPECT_FALSE(svd.decomposed());
        EXPECT_EQ(svd.singularValues().size(), 0);
        EXPECT_TRUE(svd.matrixV().empty());
        EXPECT_TRUE(svd.matrixU().empty());
        qor::vector<float> x = vec({4, 4, 4});
        EXPECT_EQ(svd.solveStatus(vec({1, 2}), x), -1);
        EXPECT_EQ(x[0], 4.0f);
        EXPECT_EQ(svd.determinant(), 0.0f);
    }
}

TEST(SVDSolver, FactorsOutliveTheDecomposedMatrix) {
    for (int type : kTypes) {
        SVD svd(type);
        {
            qor::matrix<float> A = fromRows(3, 2, {1, 2, 3, 4, 5, 7});
            ASSERT_TRUE(svd.decompose(A));
            // Overwriting A before it is destroyed makes a solver that still reads the caller's
            // elements fail by a huge margin.
            A.fill(1e30f);
        }
        // U is formed (Jacobi types) and the solve runs after A is gone.
        qor::matrix<float> expected = fromRows(3, 2, {1, 2, 3, 4, 5, 7});
        expectValidDecomposition(svd, expected, toleranceOf(type), svd.name());
        qor::vector<float> x(2);
        // The right-hand side is the first column of the matrix, so x = (1, 0) solves it exactly
        // and the status is 0 even though the matrix is tall.
        EXPECT_EQ(svd.solveStatus(vec({1, 3, 5}), x), 0);
        // The singular values are about 10.2 and 0.37, so errors in the factors are amplified when
        // solving; hence the tenfold tolerance.
        EXPECT_NEAR(x[0], 1.0f, 10 * toleranceOf(type));
        EXPECT_NEAR(x[1], 0.0f, 10 * toleranceOf(type));
    }
}

TEST(SVDSolver, MatrixWithoutRows) {
    for (int type : kTypes) {
        SVD svd(type);
        ASSERT_TRUE(svd.decompose(qor::matrix<float>()));
        qor::vector<float> b, x;
        EXPECT_EQ(svd.solveStatus(b, x), -2);
        // solve() counts -2 as success: with no equations there is nothing to violate. The
        // determinant is then the empty product, 1.
        EXPECT_TRUE(svd.solve(b, x));
        EXPECT_EQ(svd.determinant(), 1.0f);
    }
}

TEST(SVDSolver, SweepAndIterationLimits) {
    qor::matrix<float> A = fromRows(3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 5});
    // Row-cyclic Jacobi reports success at its sweep limit, for every option.
    for (int option : {-1, 0, 1, 6, 25}) {
        SVD svd(0, option);
        EXPECT_TRUE(svd.decompose(A)) << option;
    }
    // Threshold Jacobi: each sweep lowers the threshold only tenfold.
    SVD fewSweeps(1, 5);
    EXPECT_FALSE(fewSweeps.decompose(A));
    // A decomposition that hits its limit leaves the object without a usable result, so the
    // determinant is 0 as before any decompose.
    EXPECT_EQ(fewSweeps.determinant(), 0.0f);
    SVD enoughSweeps(1, 25);
    EXPECT_TRUE(enoughSweeps.decompose(A));
    // The iterative method cannot converge in one iteration.
    SVD oneIteration(2, 1);
    EXPECT_FALSE(oneIteration.decompose(A));
    SVD iterations(2, 100000);
    EXPECT_TRUE(iterations.decompose(A));
    // Householder with a single shifted sweep does not converge here.
    SVD oneSweep(3, 1);
    EXPECT_FALSE(oneSweep.decompose(A));
    SVD sweeps(3, 1000);
    EXPECT_TRUE(sweeps.decompose(A));
}

TEST(SVDSolver, IterativeTerminatesOnExactRankOne) {
    // The residual of a rank-one matrix can stay exactly 0; the pair converges.
    const qor::matrix<float> cases[] = {fromRows(1, 1, {5}), fromRows(1, 1, {1e-3f}), fromRows(2, 2, {2, 0, 0, 0}),
                                        fromRows(3, 2, {1, 2, 2, 4, 3, 6})};
    // The last matrix has rows that are multiples of (1, 2), so its singular values are the square
    // root of 70, about 8.37, and 0.
    for (const auto& A : cases) {
        SVD svd(2);
        ASSERT_TRUE(svd.decompose(A));
        expectValidDecomposition(svd, A, 1e-3, "rank one");
    }
}

TEST(SVDSolver, IterativeCloseSingularValues) {
    // Singular values 1 and 1.001 need far more than one bound's worth of
    // power iterations; the decomposition still ends with valid factors.
    qor::matrix<float> A = fromRows(3, 3, {1.001f, 0, 0, 0, 1, 0, 0, 0, 0.5f});
    SVD svd(2);
    ASSERT_TRUE(svd.decompose(A));
    // The gap of 0.001 between the two values is smaller than the tolerance. Vectors mixed within
    // that pair therefore still rebuild A closely enough, and only their orthonormality matters.
    expectValidDecomposition(svd, A, 2e-2, "close values");
}

TEST(SVDSolver, LargeEntriesConvergeForHouseholder) {
    // The superdiagonal of a matrix with entries near 1e4 never falls to an
    // absolute 1e-6 in single precision; convergence is judged relatively.
    std::mt19937 rng(25);
    for (float scale : {1e3f, 1e5f}) {
        qor::matrix<float> A = randomMatrix(rng, 6, 5, -scale, scale);
        SVD svd(3);
        ASSERT_TRUE(svd.decompose(A)) << scale;
        expectValidDecomposition(svd, A, 1e-4, "scaled householder");
    }
}

TEST(SVDSolver, NonFiniteInputTerminates) {
    // The 3e38 case holds finite numbers only, but their squares and sums exceed the float range,
    // so infinities arise during the computation instead of in the input.
    const qor::matrix<float> cases[] = {fromRows(2, 2, {NAN, 1, 2, 3}), fromRows(2, 2, {INFINITY, 1, 2, 3}),
                                        fromRows(3, 2, {1, 2, -INFINITY, NAN, 0, 1}),
                                        fromRows(2, 2, {3e38f, 3e38f, -3e38f, 3e38f}), fromRows(1, 1, {NAN}),
                                        fromRows(2, 1, {1, INFINITY})};
    for (int type : kTypes)
        for (const auto& A : cases) {
            SVD svd(type);
            const bool ok = svd.decompose(A);
            // The row-cyclic method never reports failure; the others fail.
            EXPECT_EQ(ok, type == 0) << type;
            qor::vector<float> x(A.cols);
            qor::vector<float> b(A.rows);
            svd.solveStatus(b, x);  // must not crash
        }
}

TEST(SVDSolver, CompleteOrthonormalBasis) {
    qor::matrix<float> M(3, 3);
    M(0, 0) = 1.0f;
    qor::vector<uint8_t> flags(3);
    // A flag of 1 marks a column that is already valid. The function fills the others and sets
    // their flags, here with exactly the missing unit vectors.
    flags[0] = 1;
    completeOrthonormalBasis(M, flags);
    EXPECT_EQ(maxDifference(M, identity(3)), 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flags[i], 1);

    // Two random orthonormal columns of a 5 x 5 matrix complete to a basis.
    std::mt19937 rng(26);
    qor::matrix<float> A = randomMatrix(rng, 5, 2);
    SVD svd(3);
    ASSERT_TRUE(svd.decompose(A));
    qor::matrix<float> B(5, 5);
    qor::vector<uint8_t> f(5);
    // The two known columns go to positions 1 and 3, leaving gaps at 0, 2 and 4, so filling must
    // follow the flags and not assume that the known columns come first.
    for (int r = 0; r < 5; ++r) {
        B(r, 1) = svd.matrixU()(r, 0);
        B(r, 3) = svd.matrixU()(r, 1);
    }
    f[1] = f[3] = 1;
    completeOrthonormalBasis(B, f);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], 1);
    EXPECT_LT(orthonormalityError(B), 1e-5);
    EXPECT_EQ(B(0, 1), svd.matrixU()(0, 0));  // flagged columns are kept

    // Too few flags: nothing happens.
    qor::matrix<float> C(3, 3);
    // Two flags cannot describe three columns, so the matrix must stay zero.
    qor::vector<uint8_t> shortFlags(2);
    completeOrthonormalBasis(C, shortFlags);
    EXPECT_EQ(maxAbs(C), 0.0);
}

// ---- 3 x 3 ----

namespace {

// Ut^T * diag(S) * Vt.
Matrix3x3 recompose3(const Matrix3x3& Vt, const float S[3], const Matrix3x3& Ut) {
    Matrix3x3 M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            // The rows of Ut and Vt hold the singular vectors, unlike the SVD class, whose U and V
            // hold them in columns. The singular index k therefore comes first in both.
            for (int k = 0; k < 3; ++k) sum += double(Ut.at(k, r)) * S[k] * Vt.at(k, c);
            M.at(r, c) = float(sum);
        }
    return M;
}

}  // namespace

TEST(Svd3x3, DiagonalMatrix) {
    Matrix3x3 M(1, 0, 0, 0, 3, 0, 0, 0, 2);
    Matrix3x3 Vt, Ut;
    float S[3];
    ASSERT_TRUE(svd(M, Vt, S, Ut));
    EXPECT_FLOAT_EQ(S[0], 3.0f);
    EXPECT_FLOAT_EQ(S[1], 2.0f);
    EXPECT_FLOAT_EQ(S[2], 1.0f);
    // The vectors are not compared directly, since a pair may change sign together and still give
    // the same product.
    Matrix3x3 R = recompose3(Vt, S, Ut);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], M[i], 1e-6f);
}

TEST(Svd3x3, RandomMatricesReproduce) {
    std::mt19937 rng(27);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    for (int rep = 0; rep < 50; ++rep) {
        Matrix3x3 M;
        for (int i = 0; i < 9; ++i) M[i] = dist(rng);
        Matrix3x3 Vt, Ut;
        float S[3];
        ASSERT_TRUE(svd(M, Vt, S, Ut));
        EXPECT_GE(S[0], S[1]);
        EXPECT_GE(S[1], S[2]);
        EXPECT_GE(S[2], 0.0f);
        Matrix3x3 R = recompose3(Vt, S, Ut);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], M[i], 5e-3f) << rep;
        // The rows of Vt are orthonormal.
        Matrix3x3 VtVtT = Vt * transpose3x3(Vt);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(VtVtT.at(r, c), r == c ? 1.0f : 0.0f, 1e-4f);
        // Orthogonal factors have determinant 1 or -1, so the product of the singular values gives
        // the determinant of M only up to its sign.
        EXPECT_NEAR(std::fabs(det3x3(M)), S[0] * S[1] * S[2], 5e-3f);
    }
}

// The iterative method's starting rows come from a generator of each
// decomposition: the C library's rand is never called, and the result is the
// same to the bit whatever it was seeded with.
TEST(SVDSolver, IterativeStartsDoNotDependOnTheApplicationsRand) {
    std::mt19937 rng(23);
    const qor::matrix<float> A = randomMatrix(rng, 6, 4);
    // The probe sees a call of rand.
    const long start = randprobe::calls();
    std::srand(1);
    (void)std::rand();
    // Confirms that the probe really counts; otherwise the unchanged count after decompose would
    // mean nothing.
    EXPECT_EQ(randprobe::calls(), start + 1);
    SVD first(2);
    const long before = randprobe::calls();
    ASSERT_TRUE(first.decompose(A));
    EXPECT_EQ(randprobe::calls(), before);
    for (unsigned seed : {2u, 40503u}) {
        std::srand(seed);
        // Moves the library generator on by a different number of draws, 2 for seed 2 and 1 for
        // seed 40503, so its state differs as well as its seed.
        for (unsigned i = 0; i < seed % 11; ++i) (void)std::rand();
        SVD again(2);
        ASSERT_TRUE(again.decompose(A)) << seed;
        EXPECT_EQ(maxDifference(again.matrixV(), first.matrixV()), 0.0) << seed;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(again.singularValues()[i], first.singularValues()[i]) << seed;
    }
}

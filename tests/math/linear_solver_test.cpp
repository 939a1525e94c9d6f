/*
 * Tests the linear solvers, which share one pattern: decompose a matrix, then solve, invert or
 * take the determinant from the stored factors. Small hand-worked matrices fix the factors, the
 * pivot order and what a refused call leaves in its output, while random matrices are checked by
 * multiplying results back and by a reference determinant. A fixed-size 3x3 inverse is held to the
 * Cholesky solver bit for bit. The last test runs all the solver types through their common
 * interface on one symmetric positive definite system, the kind that Cholesky requires.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qor/Cholesky.h"
#include "qor/LU.h"
#include "qor/SVD.h"
#include "solver_test_util.h"

using namespace solvertest;

namespace {

const float kSqrt2 = std::sqrt(2.0f);

}  // namespace

// ---- Cholesky ----

TEST(Cholesky, FactorOfSmallMatrixBothVariants) {
    // Worked by hand for [[4, 2], [2, 3]]: L00 = sqrt(4) = 2, L10 = 2 / 2 = 1, L11 = sqrt(3 - 1 *
    // 1) = sqrt(2). The determinant is the squared product of the diagonal, (2 * sqrt(2))^2 = 8.
    for (uint32_t variant : {0u, 1u}) {
        Cholesky ch(variant);
        ASSERT_TRUE(ch.decompose(fromRows(2, 2, {4, 2, 2, 3}))) << variant;
        const qor::matrix<float>& L = ch.factor();
        EXPECT_FLOAT_EQ(L(0, 0), 2.0f);
        EXPECT_FLOAT_EQ(L(0, 1), 0.0f);
        EXPECT_FLOAT_EQ(L(1, 0), 1.0f);
        EXPECT_FLOAT_EQ(L(1, 1), kSqrt2);
        EXPECT_NEAR(ch.determinant(), 8.0f, 1e-5f);
        EXPECT_STREQ(ch.name(), "Cholesky");
    }
}

// The first pivot of [[1, 2], [2, 1]] is 1, but the second is 1 - 2 * 2 = -3, which has no real
// root. After the refusal the determinant reads 0 and solve and both inverses fail, with x keeping
// its 7.
TEST(Cholesky, IndefiniteMatrixRefusedBothVariants) {
    for (uint32_t variant : {0u, 1u}) {
        Cholesky ch(variant);
        EXPECT_FALSE(ch.decompose(fromRows(2, 2, {1, 2, 2, 1})));
        EXPECT_EQ(ch.determinant(), 0.0f);
        qor::vector<float> b = vec({1, 1}), x = vec({7, 7});
        EXPECT_FALSE(ch.solve(b, x));
        EXPECT_EQ(x[0], 7.0f);
        qor::matrix<float> inv;
        EXPECT_FALSE(ch.inverse(inv));
        EXPECT_FALSE(ch.inverseFactor(inv));
    }
}

// The pivot 1e-7 is too small for variant 0 but accepted by variant 1, so the two are not
// interchangeable on nearly singular matrices.
TEST(Cholesky, PivotThresholdDiffersBetweenVariants) {
    qor::matrix<float> tiny = fromRows(1, 1, {1e-7f});
    Cholesky outer(0), inner(1);
    EXPECT_FALSE(outer.decompose(tiny));
    EXPECT_TRUE(inner.decompose(tiny));
}

// The 1x1 matrix {4} is positive definite, so only the variant number can cause this refusal.
TEST(Cholesky, UnknownVariantAlwaysFails) {
    Cholesky ch(2);
    EXPECT_FALSE(ch.decompose(fromRows(1, 1, {4})));
    EXPECT_EQ(ch.determinant(), 0.0f);
}

TEST(Cholesky, NonSquareRefusedKeepingFactor) {
    Cholesky ch(0);
    ASSERT_TRUE(ch.decompose(fromRows(2, 2, {4, 2, 2, 3})));
    // A failed call clears the decomposed state but leaves the old factor readable. Callers must
    // therefore check decomposed() or the return value and not judge by factor().
    EXPECT_FALSE(ch.decompose(qor::matrix<float>(2, 3)));
    EXPECT_FALSE(ch.decomposed());
    EXPECT_FLOAT_EQ(ch.factor()(1, 1), kSqrt2);
    EXPECT_EQ(ch.determinant(), 0.0f);
}

// Comparisons with NaN are false, so a pivot check that merely rejects small values would let NaN
// through. In the second matrix the NaN lies off the diagonal and reaches the second pivot through
// the subtraction 3 - L10 * L10.
TEST(Cholesky, NotANumberIsNotPositiveDefinite) {
    for (uint32_t variant : {0u, 1u}) {
        Cholesky ch(variant);
        EXPECT_FALSE(ch.decompose(fromRows(2, 2, {NAN, 0, 0, 1}))) << variant;
        EXPECT_FALSE(ch.decompose(fromRows(2, 2, {4, NAN, NAN, 3}))) << variant;
    }
}

// Cholesky expects x to have the right length beforehand and does not resize it, unlike LUP, which
// sizes an empty x itself.
TEST(Cholesky, SolveRefusesWrongLengthsWithoutTouchingX) {
    Cholesky ch(0);
    ASSERT_TRUE(ch.decompose(fromRows(2, 2, {4, 2, 2, 3})));
    qor::vector<float> b = vec({1, 2}), x = vec({5, 5, 5});
    EXPECT_FALSE(ch.solve(b, x));
    EXPECT_EQ(x[0], 5.0f);
    EXPECT_EQ(x[2], 5.0f);
    qor::vector<float> shortB = vec({1}), x2 = vec({5, 5});
    EXPECT_FALSE(ch.solve(shortB, x2));
    EXPECT_EQ(x2[0], 5.0f);
}

TEST(Cholesky, InverseShapesOfOutput) {
    Cholesky ch(0);
    ASSERT_TRUE(ch.decompose(fromRows(2, 2, {4, 2, 2, 3})));
    qor::matrix<float> inv;
    ASSERT_TRUE(ch.inverse(inv));
    ASSERT_EQ(inv.rows, 2);
    ASSERT_EQ(inv.cols, 2);
    // [[4, 2], [2, 3]]^-1 = [[3, -2], [-2, 4]] / 8
    EXPECT_NEAR(inv(0, 0), 0.375f, 1e-6f);
    EXPECT_NEAR(inv(0, 1), -0.25f, 1e-6f);
    EXPECT_NEAR(inv(1, 0), -0.25f, 1e-6f);
    EXPECT_NEAR(inv(1, 1), 0.5f, 1e-6f);

    // L = [[2, 0], [1, sqrt(2)]] has the inverse [[1/2, 0], [-1 / (2 sqrt(2)), 1 / sqrt(2)]]. When
    // the output already has the right shape only the lower triangle is written, so a caller who
    // needs zeros above the diagonal must clear them or pass another shape.
    qor::matrix<float> factorInv = fromRows(2, 2, {9, 9, 9, 9});
    ASSERT_TRUE(ch.inverseFactor(factorInv));
    EXPECT_FLOAT_EQ(factorInv(0, 1), 9.0f);  // strict upper triangle kept
    EXPECT_FLOAT_EQ(factorInv(0, 0), 0.5f);
    EXPECT_NEAR(factorInv(1, 0), -0.5f / kSqrt2, 1e-6f);
    EXPECT_NEAR(factorInv(1, 1), 1.0f / kSqrt2, 1e-6f);

    qor::matrix<float> wrongShape(3, 1);
    ASSERT_TRUE(ch.inverseFactor(wrongShape));
    EXPECT_EQ(wrongShape.rows, 2);
    EXPECT_EQ(wrongShape(0, 1), 0.0f);  // fresh storage
}

// An empty matrix is accepted, and its determinant is 1, the value of an empty product.
TEST(Cholesky, OrderZero) {
    Cholesky ch(0);
    EXPECT_TRUE(ch.decompose(qor::matrix<float>()));
    EXPECT_EQ(ch.determinant(), 1.0f);
    qor::vector<float> b, x;
    EXPECT_TRUE(ch.solve(b, x));
}

TEST(Cholesky, RandomSystemsAgainstReference) {
    std::mt19937 rng(11);
    for (int n = 1; n <= 12; ++n)
        for (uint32_t variant : {0u, 1u}) {
            qor::matrix<float> A = randomSpd(rng, n);
            Cholesky ch(variant);
            ASSERT_TRUE(ch.decompose(A));
            const qor::matrix<float>& L = ch.factor();
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j) EXPECT_EQ(L(i, j), 0.0f);
            qor::matrix<float> Lt(n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) Lt(i, j) = L(j, i);
            EXPECT_LT(productError(L, Lt, A), 1e-4 * n * n);

            // Both vectors are given length n because solve refuses any other length.
            qor::matrix<float> bm = randomMatrix(rng, n, 1);
            qor::vector<float> b(n), x(n);
            for (int i = 0; i < n; ++i) b[i] = bm(i, 0);
            ASSERT_TRUE(ch.solve(b, x));
            EXPECT_LT(residual(A, x, b), 1e-4 * n);

            qor::matrix<float> inv;
            ASSERT_TRUE(ch.inverse(inv));
            EXPECT_LT(productError(A, inv, identity(n)), 1e-4 * n);
            // Exact equality is intended: the two triangles must hold identical floats, not merely
            // close ones.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) EXPECT_EQ(inv(i, j), inv(j, i));

            // T starts empty, so it receives zeroed storage. Stale values above the diagonal would
            // otherwise spoil the product with L.
            qor::matrix<float> T;
            ASSERT_TRUE(ch.inverseFactor(T));
            EXPECT_LT(productError(T, L, identity(n)), 1e-4 * n);

            // Determinants vary widely in size with n, so the ratio is checked in place of the
            // difference.
            const double ref = referenceDeterminant(A);
            EXPECT_NEAR(ch.determinant() / ref, 1.0, 1e-4 * n) << n;
        }
}

// The fixed-size inverse against the solver: the same bits, the same refusals
// (pivots below the threshold at each step, not a number), on well and badly
// conditioned matrices such as the patch alignment's normal equations.
TEST(Cholesky, ThreeByThreeInverseIsTheSolversBitForBit) {
    std::mt19937 rng(23);
    std::vector<qor::matrix<float>> cases;
    for (int k = 0; k < 300; ++k) cases.push_back(randomSpd(rng, 3));
    std::uniform_int_distribution<int> gradient(-255, 255);
    for (int k = 0; k < 300; ++k) {
        // Sums of gradient products over 36 pixels, as the alignment forms them.
        double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 36.0}};
        // The remainder keeps the sign of the gradient, so values lie strictly between -spread and
        // spread. A spread of 1 makes gx and gy all zero, and every third k makes gy zero. Either
        // way a pivot is exactly 0, so singular matrices are mixed in with the regular ones.
        const int spread = 1 + k % 40;
        for (int p = 0; p < 36; ++p) {
            const int gx = gradient(rng) % spread, gy = gradient(rng) % (k % 3 == 0 ? 1 : spread);
            m[0][0] += double(gx) * gx;
            m[0][1] += double(gx) * gy;
            m[1][1] += double(gy) * gy;
            m[0][2] += gx;
            m[1][2] += gy;
        }
        // The sums stay in double and are rounded to float once. Only the upper triangle was
        // summed, so each entry is copied to its mirror position to keep A exactly symmetric.
        qor::matrix<float> A(3, 3);
        for (int r = 0; r < 3; ++r)
            for (int c = r; c < 3; ++c) A(r, c) = A(c, r) = float(m[r][c]);
        cases.push_back(A);
    }
    // The first row fails at the first pivot, 5e-7. The second and fifth fail at the second pivot,
    // 1 - 1 = 0, the fifth with a first pivot of 4. The third fails only at the last pivot, 2 - 1
    // - 1 = 0, and the fourth starts with NaN.
    const float refused[][9] = {{5e-7f, 0, 0, 0, 1, 0, 0, 0, 1},
                                {1, 1, 0, 1, 1, 0, 0, 0, 1},
                                {1, 0, 1, 0, 1, 1, 1, 1, 2},
                                {NAN, 0, 0, 0, 1, 0, 0, 0, 1},
                                {4, 2, 2, 2, 1, 1, 2, 1, 1}};
    for (const float* r : refused) {
        qor::matrix<float> A(3, 3);
        for (int i = 0; i < 9; ++i) A(i / 3, i % 3) = r[i];
        cases.push_back(A);
    }
    int accepted = 0, declined = 0;
    for (const qor::matrix<float>& A : cases) {
        float a[9], out[9];
        for (int i = 0; i < 9; ++i) {
            a[i] = A(i / 3, i % 3);
            out[i] = -7.0f;
        }
        Cholesky ch(0);
        qor::matrix<float> inv;
        const bool expected = ch.decompose(A) && ch.inverse(inv);
        ASSERT_EQ(choleskyInverse3(a, out), expected);
        for (int i = 0; i < 9; ++i) {
            // Comparing bytes also tells 0 from -0, which == would treat as equal. On a refusal
            // all nine outputs must still hold the marker -7.
            if (expected)
                EXPECT_EQ(std::memcmp(&out[i], &inv(i / 3, i % 3), sizeof(float)), 0) << i;
            else
                EXPECT_EQ(out[i], -7.0f);
        }
        (expected ? accepted : declined)++;
    }
    // These bounds keep the comparison from passing on refusals alone. Of the 605 matrices, 5 are
    // listed refusals and 105 of the gradient ones are singular by construction (100 with gy zero,
    // 5 more with spread 1), which leaves at most 495 to accept.
    EXPECT_GT(accepted, 450);
    EXPECT_GE(declined, 5);
}

// ---- LU and LUP ----

TEST(LUSolver, PermutationMatrix) {
    LUP lup;
    // The zero in the upper left forces a row exchange. pivots() then reads {1, 0}, the resulting
    // row order; a list of successive swaps would read {1, 1}. The single exchange makes the
    // determinant -1, and x = (3, 2) is b with its entries swapped.
    ASSERT_TRUE(lup.decompose(fromRows(2, 2, {0, 1, 1, 0})));
    EXPECT_EQ(lup.pivots().size(), 2);
    EXPECT_EQ(lup.pivots()[0], 1);
    EXPECT_EQ(lup.pivots()[1], 0);
    EXPECT_FLOAT_EQ(lup.determinant(), -1.0f);
    qor::vector<float> b = vec({2, 3}), x;
    ASSERT_TRUE(lup.solve(b, x));
    ASSERT_EQ(x.size(), 2);
    EXPECT_FLOAT_EQ(x[0], 3.0f);
    EXPECT_FLOAT_EQ(x[1], 2.0f);
    EXPECT_STREQ(lup.name(), "LUP");
}

TEST(LUSolver, SingularColumnFails) {
    LUP lup;
    // The second row is twice the first. With 2 as pivot the remaining entry is 2 - 0.5 * 4 = 0,
    // so no usable second pivot exists.
    EXPECT_FALSE(lup.decompose(fromRows(2, 2, {1, 2, 2, 4})));
    EXPECT_EQ(lup.determinant(), 0.0f);
    qor::vector<float> b = vec({1, 1}), x = vec({4, 4});
    EXPECT_FALSE(lup.solve(b, x));
    EXPECT_EQ(x[0], 4.0f);
    qor::matrix<float> inv(2, 2);
    EXPECT_FALSE(lup.inverse(inv));
}

// 2 and -2 have equal magnitude, so a row moves up only for a strictly larger one. Without an
// exchange the determinant is 2 * 1 - 1 * (-2) = 4.
TEST(LUSolver, TieKeepsUpperRow) {
    LUP lup;
    ASSERT_TRUE(lup.decompose(fromRows(2, 2, {2, 1, -2, 1})));
    EXPECT_EQ(lup.pivots()[0], 0);
    EXPECT_EQ(lup.pivots()[1], 1);
    EXPECT_FLOAT_EQ(lup.determinant(), 4.0f);
}

// LU takes 0.0005 as its first pivot and refuses it, while LUP brings up the row starting with 1.
// After this refusal LU::solve zeroes all of x and keeps its length of 3, whereas LUP in the
// singular case above leaves x as it was.
TEST(LUSolver, SmallPivotNeedsPivoting) {
    qor::matrix<float> A = fromRows(2, 2, {0.0005f, 1, 1, 1});
    LU lu;
    EXPECT_FALSE(lu.decompose(A));
    EXPECT_EQ(lu.determinant(), 0.0f);
    qor::vector<float> b = vec({1, 2}), x = vec({3, 3, 3});
    EXPECT_FALSE(lu.solve(b, x));
    EXPECT_EQ(x.size(), 3);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[2], 0.0f);
    LUP lup;
    EXPECT_TRUE(lup.decompose(A));
    EXPECT_STREQ(lu.name(), "LU");
}

// Here the factors are valid and only b has the wrong length. x is then zeroed, so its old
// contents cannot serve as a fallback.
TEST(LUSolver, WrongRightHandSideZeroesX) {
    LUP lup;
    ASSERT_TRUE(lup.decompose(fromRows(2, 2, {2, 1, 1, 3})));
    qor::vector<float> b = vec({1, 2, 3}), x = vec({9, 9});
    EXPECT_FALSE(lup.solve(b, x));
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
}

TEST(LUSolver, NonSquareRefused) {
    LU lu;
    LUP lup;
    EXPECT_FALSE(lu.decompose(qor::matrix<float>(3, 2)));
    EXPECT_FALSE(lup.decompose(qor::matrix<float>(2, 3)));
    EXPECT_EQ(lup.determinant(), 0.0f);
    qor::vector<float> b = vec({1, 2}), x = vec({1, 1});
    EXPECT_FALSE(lup.solve(b, x));
}

TEST(LUSolver, InverseIntoLargerOutputWritesUpperLeftBlock) {
    qor::matrix<float> A = fromRows(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
    LUP lup;
    ASSERT_TRUE(lup.decompose(A));
    qor::matrix<float> out(4, 4);
    // The 7s mark the border outside the 3x3 result: an output that is large enough is neither
    // reshaped nor cleared.
    out.fill(7.0f);
    ASSERT_TRUE(lup.inverse(out));
    qor::matrix<float> block(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) block(i, j) = out(i, j);
    EXPECT_LT(productError(A, block, identity(3)), 1e-5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out(3, i), 7.0f);
        EXPECT_EQ(out(i, 3), 7.0f);
    }
}

TEST(LUSolver, InverseReshapesTooSmallOutput) {
    qor::matrix<float> A = fromRows(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<LU> solver(kind ? new LUP : new LU);
        ASSERT_TRUE(solver->decompose(A));
        // A shape is too small if either dimension is below 3, so 2x5 is reshaped despite its
        // spare columns. Both solver kinds go through the same base pointer.
        for (auto shape : {std::pair<int, int>{0, 0}, {2, 2}, {3, 2}, {2, 5}}) {
            qor::matrix<float> out(shape.first, shape.second);
            ASSERT_TRUE(solver->inverse(out));
            ASSERT_EQ(out.rows, 3);
            ASSERT_EQ(out.cols, 3);
            EXPECT_LT(productError(A, out, identity(3)), 1e-5);
        }
    }
}

TEST(LUSolver, LargeSystemGrowsPivotVector) {
    std::mt19937 rng(5);
    const int n = 200;
    qor::matrix<float> A = randomMatrix(rng, n, n);
    for (int i = 0; i < n; ++i) A(i, i) += 4.0f;
    LUP lup;
    ASSERT_TRUE(lup.decompose(A));
    EXPECT_EQ(lup.pivots().size(), n);
    // x starts empty, and solve has to give it all 200 entries.
    qor::vector<float> b(n), x;
    for (int i = 0; i < n; ++i) b[i] = float(i % 7) - 3.0f;
    ASSERT_TRUE(lup.solve(b, x));
    ASSERT_EQ(x.size(), n);
    EXPECT_LT(residual(A, x, b), 1e-3);
}

TEST(LUSolver, RandomSystemsAgainstReference) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 1 + trial % 10;
        qor::matrix<float> A = randomMatrix(rng, n, n);
        const double ref = referenceDeterminant(A);
        // Nearly singular matrices are skipped, because rounding errors there could exceed the
        // fixed tolerances without any mistake in the solver.
        if (std::fabs(ref) < 1e-3) continue;
        LUP lup;
        ASSERT_TRUE(lup.decompose(A));
        EXPECT_NEAR(lup.determinant() / ref, 1.0, 1e-3) << trial;
        qor::vector<float> b(n), x;
        for (int i = 0; i < n; ++i) b[i] = float(i) - 1.5f;
        ASSERT_TRUE(lup.solve(b, x));
        EXPECT_LT(residual(A, x, b), 1e-3 * n);
        qor::matrix<float> inv(n, n);
        ASSERT_TRUE(lup.inverse(inv));
        EXPECT_LT(productError(A, inv, identity(n)), 2e-3 * n);

        // Plain LU agrees where the pivots happen to be large enough.
        LU lu;
        // A refusal by LU is no failure here. When it does succeed, the tolerance is 50 times that
        // of LUP, since small pivots used without row exchanges magnify rounding errors.
        if (lu.decompose(A)) {
            EXPECT_NEAR(lu.determinant() / ref, 1.0, 5e-2) << trial;
        }
    }
}

TEST(LUSolver, OrderZero) {
    LUP lup;
    EXPECT_TRUE(lup.decompose(qor::matrix<float>()));
    EXPECT_EQ(lup.determinant(), 1.0f);
    qor::matrix<float> out;
    EXPECT_TRUE(lup.inverse(out));
}

// Every solver answers the same system through the common interface.
TEST(LinearSolverInterface, AllSolversAgreeOnSpdSystem) {
    // The matrix is positive definite so that both Cholesky variants accept it. In the loop below
    // x is sized in advance, because Cholesky does not resize it, while inv starts empty and is
    // shaped by each solver.
    std::mt19937 rng(17);
    const int n = 6;
    qor::matrix<float> A = randomSpd(rng, n);
    qor::vector<float> b(n);
    for (int i = 0; i < n; ++i) b[i] = float(i + 1);
    std::unique_ptr<LinearSolver> solvers[] = {
        std::unique_ptr<LinearSolver>(new Cholesky(0)), std::unique_ptr<LinearSolver>(new Cholesky(1)),
        std::unique_ptr<LinearSolver>(new LU),          std::unique_ptr<LinearSolver>(new LUP),
        std::unique_ptr<LinearSolver>(new SVD(0)),      std::unique_ptr<LinearSolver>(new SVD(1)),
        std::unique_ptr<LinearSolver>(new SVD(2)),      std::unique_ptr<LinearSolver>(new SVD(3))};
    const double ref = referenceDeterminant(A);
    for (auto& s : solvers) {
        // The iterative decomposition stops at a relative residual change of
        // 1e-6, which leaves its singular vectors accurate to about 1e-3.
        const double tol = std::string(s->name()) == "SVD Iterative" ? 2e-2 : 2e-3;
        ASSERT_TRUE(s->decompose(A)) << s->name();
        qor::vector<float> x(n);
        ASSERT_TRUE(s->solve(b, x)) << s->name();
        EXPECT_LT(residual(A, x, b), tol) << s->name();
        EXPECT_NEAR(s->determinant() / ref, 1.0, tol) << s->name();
        qor::matrix<float> inv;
        ASSERT_TRUE(s->inverse(inv)) << s->name();
        EXPECT_LT(productError(A, inv, identity(n)), tol) << s->name();
    }
}

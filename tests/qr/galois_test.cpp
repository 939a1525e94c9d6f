/*
 * Checks table-driven arithmetic in two 256-element fields, and the polynomials, generator tables
 * and linear solver built on it, against bit-by-bit calculations done here. slowMul and slowPow
 * are the reference: they take the polynomial as an argument and never touch the library's log and
 * exp tables, so a wrong table entry cannot cancel itself out. Field checks run once per
 * FieldCase, while the later tests name their field or polynomial directly. Random inputs come
 * from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "GaloisField256.h"

namespace {

// Carry-less product reduced by the primitive polynomial: an arithmetic that
// does not use the field's tables.
uint8_t slowMul(uint8_t a, uint8_t b, uint32_t poly) {
    // The unreduced product can reach bit 14, so both operands are widened to 32 bits before
    // shifting.
    uint32_t r = 0, x = a;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r ^= x << i;
    // Going from the top bit down matters: each XOR clears its own bit and changes only lower
    // ones, so nothing above bit 7 is left. For 0x80 * 2 with 0x11D, r is 0x100, and one XOR
    // leaves 0x1D.
    for (int bit = 15; bit >= 8; --bit)
        if (r & (1u << bit)) r ^= poly << (bit - 8);
    return uint8_t(r);
}

uint8_t slowPow(uint8_t a, int k, uint32_t poly) {
    // Starting from 1 makes k = 0 give 1 even when a is 0; the Horner test needs this for the
    // constant term at x = 0.
    uint8_t r = 1;
    for (int i = 0; i < k; ++i) r = slowMul(r, a, poly);
    return r;
}

// The polynomial is written out beside the field pointer rather than read from the field, so that
// comparing it with f.primitive means something.
struct FieldCase {
    const GaloisField256* field;
    uint32_t poly;
};

class GaloisFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(GaloisFieldTest, TablesFollowFromThePolynomial) {
    const GaloisField256& f = *GetParam().field;
    const uint32_t poly = GetParam().poly;
    EXPECT_EQ(f.primitive, poly);
    EXPECT_EQ(f.exp[255], 1);
    EXPECT_EQ(f.log[1], 0);
    // log[0] holds the same value as log[1], so the log table alone cannot tell 0 from 1;
    // operations with a zero operand are checked separately below.
    EXPECT_EQ(f.log[0], 0);
    std::vector<bool> seen(256, false);
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(f.exp[i], slowPow(2, i, poly)) << i;
        ASSERT_EQ(f.log[f.exp[i]], i);
        ASSERT_FALSE(seen[f.exp[i]]) << "2 is not primitive";
        seen[f.exp[i]] = true;
    }
}

TEST_P(GaloisFieldTest, OperationsMatchCarrylessArithmetic) {
    const GaloisField256& f = *GetParam().field;
    const uint32_t poly = GetParam().poly;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const uint8_t p = f.mul(uint8_t(a), uint8_t(b));
            ASSERT_EQ(p, slowMul(uint8_t(a), uint8_t(b), poly)) << a << "*" << b;
            ASSERT_EQ(f.add(uint8_t(a), uint8_t(b)), uint8_t(a ^ b));
            // Division can undo the product only when b is nonzero, since multiplying by 0 loses
            // a. Zero operands have their own loop below.
            if (b != 0 && a != 0) {
                ASSERT_EQ(f.div(p, uint8_t(b)), a);
            }
        }
    for (int a = 0; a < 256; ++a) {
        // Division by zero returns 0 and reports nothing, so a caller that must notice it has to
        // test the divisor first.
        EXPECT_EQ(f.div(uint8_t(a), 0), 0);
        EXPECT_EQ(f.div(0, uint8_t(a)), 0);
        EXPECT_EQ(f.mul(0, uint8_t(a)), 0);
        if (a) {
            EXPECT_EQ(f.pow(uint8_t(a), 7), slowPow(uint8_t(a), 7, poly));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, GaloisFieldTest,
                         ::testing::Values(FieldCase{&kQrField, 0x11D}, FieldCase{&kDataMatrixField, 0x12D}),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             return std::string(info.param.poly == 0x11D ? "QrField" : "DataMatrixField");
                         });

TEST(GfPolynomial, ConstructionCopiesAndClears) {
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    // The second argument is the degree, not the length: degree 4 takes five coefficients, highest
    // power first.
    QrPolynomial full(src, 4);
    ASSERT_TRUE(full.valid());
    EXPECT_EQ(full.degree, 4u);
    EXPECT_EQ(full.first[4], 5);
    // A third argument limits how many coefficients are copied; the rest up to the degree are
    // zero.
    QrPolynomial partial(src, 4, 2);
    EXPECT_EQ(partial.first[0], 1);
    EXPECT_EQ(partial.first[1], 2);
    EXPECT_EQ(partial.first[2], 0);
    QrPolynomial zero(nullptr, 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zero.first[i], 0);
    QrPolynomial copy(full);
    // Each copy has its own storage, so changing or destroying one leaves the other intact.
    EXPECT_NE(copy.storage, full.storage);
    EXPECT_EQ(copy.first[3], 4);
    QrPolynomial none;
    // Degree 0 also describes a constant, so only valid() tells an empty polynomial from one.
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.degree, 0u);
}

TEST(GfPolynomial, EvaluateIsHorner) {
    const uint8_t c = 0x57;
    QrPolynomial constant(&c, 0);
    DataMatrixPolynomial dmConstant(&c, 0);
    for (int x : {0, 1, 2, 200}) {
        EXPECT_EQ(constant.evaluate(uint8_t(x)), c);
        EXPECT_EQ(dmConstant.evaluate(uint8_t(x)), c);
    }
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        uint8_t coef[9];
        for (auto& v : coef) v = uint8_t(rng());
        QrPolynomial p(coef, 8);
        DataMatrixPolynomial q(coef, 8);
        const uint8_t x = uint8_t(rng());
        uint8_t expectQr = 0, expectDm = 0;
        for (int i = 0; i <= 8; ++i) {
            // coef[i] belongs to x^(8 - i). The same bytes are evaluated in both fields, which
            // would expose a mix-up of their tables.
            expectQr ^= slowMul(coef[i], slowPow(x, 8 - i, 0x11D), 0x11D);
            expectDm ^= slowMul(coef[i], slowPow(x, 8 - i, 0x12D), 0x12D);
        }
        EXPECT_EQ(p.evaluate(x), expectQr);
        EXPECT_EQ(q.evaluate(x), expectDm);
    }
}

TEST(GfPolynomial, RemainderSatisfiesTheDivisionIdentity) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        // The ranges overlap, so dividends shorter than the divisor occur as well and take the
        // early branch below.
        const int dd = 1 + int(rng() % 30), gd = 1 + int(rng() % 12);
        std::vector<uint8_t> a(size_t(dd) + 1), g(size_t(gd) + 1);
        for (auto& v : a) v = uint8_t(rng());
        for (auto& v : g) v = uint8_t(rng());
        g[0] = 1;  // monic
        QrPolynomial A(a.data(), uint32_t(dd)), G(g.data(), uint32_t(gd));
        QrPolynomial R = QrPolynomial::remainder(A, G);
        ASSERT_TRUE(R.valid());
        if (dd < gd) {
            ASSERT_EQ(R.degree, uint32_t(dd));
            for (int i = 0; i <= dd; ++i) EXPECT_EQ(R.first[i], a[i]);
            continue;
        }
        // The degree is fixed by the divisor and not trimmed, so leading coefficients of the
        // remainder may be zero.
        ASSERT_EQ(int(R.degree), gd - 1);
        // a(x) - r(x) vanishes wherever g does: test at every root of g found by search.
        for (int x = 0; x < 256; ++x) {
            if (G.evaluate(uint8_t(x)) != 0) continue;
            EXPECT_EQ(A.evaluate(uint8_t(x)), gd == 1 ? R.first[0] : R.evaluate(uint8_t(x)));
        }
        // And a = q g + r: rebuild by long division without the library.
        std::vector<uint8_t> w = a;
        for (int i = 0; i + gd <= dd; ++i) {
            // Because g[0] is 1, the leading coefficient is itself the quotient term and no
            // division is needed; the inner loop then cancels w[i].
            const uint8_t c = w[i];
            for (int j = 0; j <= gd; ++j) w[i + j] ^= slowMul(c, g[j], 0x11D);
        }
        // The remainder is left in the last gd entries: with dd = 5 and gd = 2 these are w[4] and
        // w[5].
        for (int i = 0; i < gd; ++i) EXPECT_EQ(R.first[i], w[dd - gd + 1 + i]);
    }
}

TEST(GfPolynomial, RemainderOfLowerDegreeDividendIsTheDividend) {
    const uint8_t a[3] = {5, 6, 7}, g[5] = {1, 2, 3, 4, 5};
    QrPolynomial A(a, 2), G(g, 4);
    QrPolynomial R = QrPolynomial::remainder(A, G);
    ASSERT_EQ(R.degree, 2u);
    EXPECT_EQ(R.first[0], 5);
    EXPECT_EQ(R.first[2], 7);
}

TEST(GeneratorPolynomials, EqualTheProductOfTheirFactors) {
    for (int k = 0; k < kQrGeneratorSlots; ++k) {
        const QrPolynomial* g = qrGeneratorPolynomial(k);
        // Slots for other degrees hold no polynomial and give null, so callers must check the
        // pointer.
        const bool used = k == 7 || k == 10 || k == 13 || (k >= 15 && k <= 18) || (k >= 20 && k <= 30 && k % 2 == 0);
        ASSERT_EQ(g != nullptr, used) << k;
        if (!g) continue;
        // Multiply out (x - a^0)...(x - a^(k-1)) with the carry-less arithmetic.
        std::vector<uint8_t> c(1, 1);
        // Before each pass c holds the product of the first i factors, highest power first.
        // Subtraction is XOR here, so for k = 2 the roots 1 and 2 take {1} to {1, 1} and then to
        // {1, 3, 2}.
        for (int i = 0; i < k; ++i) {
            const uint8_t root = slowPow(2, i, 0x11D);
            std::vector<uint8_t> next(c.size() + 1, 0);
            for (size_t j = 0; j < c.size(); ++j) {
                next[j] ^= c[j];
                next[j + 1] ^= slowMul(c[j], root, 0x11D);
            }
            c = next;
        }
        ASSERT_EQ(g->degree, uint32_t(k));
        for (int j = 0; j <= k; ++j) EXPECT_EQ(g->first[j], c[j]) << "g_" << k << " coefficient " << j;
    }
    // Literal coefficients catch a mistake that the table and the calculation above might share.
    const uint8_t g7[8] = {1, 127, 122, 154, 164, 11, 68, 117};
    const QrPolynomial* g = qrGeneratorPolynomial(7);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(g->first[j], g7[j]);
    EXPECT_EQ(qrGeneratorPolynomial(-1), nullptr);
    EXPECT_EQ(qrGeneratorPolynomial(177), nullptr);
}

TEST(FormatBch, GeneratorAndRemainder) {
    const BinaryPolynomial& g = formatBchGenerator();
    ASSERT_EQ(g.degree, 10u);
    uint32_t bits = 0;
    for (uint32_t i = 0; i <= 10; ++i) bits = bits << 1 | g.first[i];
    EXPECT_EQ(bits, 0x537u);
    // Data value 1: x^10 mod g = 0x137, so the code word is 0x537.
    uint8_t message[15] = {};
    // Index 4 of a degree-14 polynomial is the coefficient of x^10: the data value 1 moved above
    // the ten check bits.
    message[4] = 1;
    BinaryPolynomial m(message, 14);
    BinaryPolynomial r = BinaryPolynomial::remainder(m, g);
    ASSERT_EQ(r.degree, 9u);
    uint32_t rem = 0;
    for (uint32_t i = 0; i <= 9; ++i) rem = rem << 1 | r.first[i];
    EXPECT_EQ(rem, 0x137u);
}

// --- solver -------------------------------------------------------------

TEST(GfSolver, AllZeroMatrixGivesZero) {
    // The system is an n x (n + 1) matrix stored row by row, with the right-hand side as the last
    // column.
    uint8_t m[3 * 4] = {};
    uint8_t s[3];
    EXPECT_EQ(solveGfLinearSystem(m, 3, s), 0);
}

TEST(GfSolver, NonsingularSystemsAreSolvedExactly) {
    std::mt19937 rng(3);
    for (const GaloisField256* f : {&kQrField, &kDataMatrixField}) {
        for (int trial = 0; trial < 100; ++trial) {
            const int n = 1 + int(rng() % 12);
            std::vector<uint8_t> x(n), m(size_t(n) * (n + 1)), keep;
            for (auto& v : x) v = uint8_t(rng());
            for (int i = 0; i < n; ++i) {
                // Building the right-hand side from a chosen x guarantees that the system has a
                // solution, even if the matrix is singular.
                uint8_t rhs = 0;
                for (int j = 0; j < n; ++j) {
                    m[i * (n + 1) + j] = uint8_t(rng());
                    rhs ^= slowMul(m[i * (n + 1) + j], x[j], f->primitive);
                }
                m[i * (n + 1) + n] = rhs;
            }
            // The check below uses this copy, so it does not depend on what the solver leaves in
            // m.
            keep = m;
            std::vector<uint8_t> sol(n);
            const int r = solveGfLinearSystem(*f, m.data(), n, sol.data());
            if (r != n) continue;  // a random matrix may be singular
            // The solution satisfies the original equations.
            for (int i = 0; i < n; ++i) {
                // The equations are checked instead of comparing sol with x, because a result of n
                // does not prove that the solution is unique: the last pivot is not tested.
                uint8_t acc = 0;
                for (int j = 0; j < n; ++j) acc ^= slowMul(keep[i * (n + 1) + j], sol[j], f->primitive);
                ASSERT_EQ(acc, keep[i * (n + 1) + n]) << "row " << i << " of " << n;
            }
        }
    }
}

TEST(GfSolver, DependentColumnsAndTheUntestedLastPivot) {
    // Second column = 3 x first column: elimination stops at column 1.
    uint8_t m3[3 * 4];
    const uint8_t col0[3] = {1, 5, 9};
    for (int i = 0; i < 3; ++i) {
        m3[i * 4 + 0] = col0[i];
        m3[i * 4 + 1] = kQrField.mul(col0[i], 3);
        m3[i * 4 + 2] = uint8_t(7 + i);
        m3[i * 4 + 3] = uint8_t(1 + i);
    }
    uint8_t s3[3];
    // The result is the number of unknowns solved, here below n because column 1 offers no pivot
    // once column 0 is eliminated.
    EXPECT_EQ(solveGfLinearSystem(m3, 3, s3), 1);
    // 2 x 2 with dependent columns: the last row is taken as its pivot untested,
    // the second variable comes out as 0.
    uint8_t m2[2 * 3] = {2, 4, 6, 3, 6, 9};
    m2[3] = kQrField.mul(2, 7);
    m2[4] = kQrField.mul(4, 7);
    // The 0xAA filler shows that the 0 expected in s2[1] was written by the solver. With that
    // variable 0, the first row reduces to 2 * x0 = 6, so x0 is 3.
    uint8_t s2[2] = {0xAA, 0xAA};
    EXPECT_EQ(solveGfLinearSystem(m2, 2, s2), 2);
    EXPECT_EQ(s2[1], 0);
    EXPECT_EQ(s2[0], kQrField.div(6, 2));
}

TEST(GfSolver, AllZeroColumnsAreSkippedAndCompacted) {
    // x0 absent; x1 + x2 = 3, x2 = 5 (QR field): r = 2, solution (x1, x2).
    uint8_t m[3 * 4] = {0, 1, 1, 3, 0, 0, 1, 5, 0, 0, 0, 0};
    uint8_t s[3];
    EXPECT_EQ(solveGfLinearSystem(m, 3, s), 2);
    // Results are packed together, so s[0] is x1 and not x0: an index in s need not match the
    // column in the matrix. Back substitution gives 3 ^ 5 = 6.
    EXPECT_EQ(s[0], 3 ^ 5);
    EXPECT_EQ(s[1], 5);
}

TEST(GfSolver, RefusesBadArguments) {
    uint8_t m[2] = {1, 1};
    uint8_t s[1];
    EXPECT_EQ(solveGfLinearSystem(nullptr, 1, s), -1);
    EXPECT_EQ(solveGfLinearSystem(m, 1, nullptr), -1);
    // An empty system is not an error: it solves zero unknowns and returns 0, unlike the -1 for
    // null pointers.
    EXPECT_EQ(solveGfLinearSystem(m, 0, s), 0);
    // The buffer holds only two bytes, so the size must be refused before any coefficient is read.
    EXPECT_EQ(solveGfLinearSystem(m, kGfSolverMaxSize + 1, s), -1);
    EXPECT_EQ(solveGfLinearSystemDataMatrix(m, 1, s), 1);
    EXPECT_EQ(s[0], 1);
}

}  // namespace

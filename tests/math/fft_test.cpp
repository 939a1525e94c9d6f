// The mixed-radix kernel against a direct DFT in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "qor/Fourier.h"
#include "qor/memory.h"

namespace {

using cd = std::complex<double>;
const double kPi = 3.14159265358979323846;

// Every 2^a 3^b 5^c up to the limit.
std::vector<int> smoothLengths(int limit) {
    std::vector<int> out;
    // Starting b at a and c at b makes every c a product of the three prime powers, and unique
    // factorisation means no length appears twice. The result is not sorted: a limit of 10 gives
    // 1, 5, 3, 9, 2, 10, 6, 4, 8.
    for (int a = 1; a <= limit; a *= 2)
        for (int b = a; b <= limit; b *= 3)
            for (int c = b; c <= limit; c *= 5) out.push_back(c);
    return out;
}

// The O(n^2) reference sum. A sign of -1 is the forward transform and +1 the inverse, and neither
// divides by n, which is the convention the kernel is held to below.
std::vector<cd> directDft(const std::vector<cd>& x, double sign) {
    const size_t n = x.size();
    std::vector<cd> y(n);
    for (size_t k = 0; k < n; ++k) {
        cd s = 0;
        // exp is periodic, so reducing j * k modulo n leaves the factor unchanged while keeping
        // the angle within one turn, where the double rounding stays small.
        for (size_t j = 0; j < n; ++j) s += x[j] * std::polar(1.0, sign * 2 * kPi * double((j * k) % n) / double(n));
        y[k] = s;
    }
    return y;
}

// Everything the kernel needs for one length. It owns both tables and releases them with
// alignedFree. The factorisation has to run first, because buildPermutation takes the exponents it
// writes.
struct Plan {
    int n, p2, p3, p5;
    int32_t* perm;
    float* twiddles;
    explicit Plan(int len) : n(len) {
        EXPECT_TRUE(factorizeRadix235(n, p2, p3, p5));
        perm = buildPermutation(n, p2, p3, p5);
        twiddles = buildTwiddles(n);
    }
    ~Plan() {
        alignedFree(perm);
        alignedFree(twiddles);
    }
    // The permuted data as interleaved floats.
    std::vector<float> permuted(const std::vector<cd>& x) const {
        // Position i takes the input sample perm[i], not the other way round: for n = 6 position 1
        // receives x[2]. The kernel expects its input in this order.
        std::vector<float> d(2 * size_t(n));
        for (int i = 0; i < n; ++i) {
            d[2 * i] = float(x[size_t(perm[i])].real());
            d[2 * i + 1] = float(x[size_t(perm[i])].imag());
        }
        return d;
    }
};

// rms(|got - want|) / rms(|want|).
double relativeError(const std::vector<float>& got, const std::vector<cd>& want) {
    double err = 0, ref = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        err += std::norm(cd(got[2 * k], got[2 * k + 1]) - want[k]);
        ref += std::norm(want[k]);
    }
    // The floor on ref avoids dividing by zero when the reference is all zeros.
    return std::sqrt(err / std::max(ref, 1e-30));
}

std::vector<cd> randomSignal(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cd> x(static_cast<size_t>(n));
    for (cd& v : x) v = cd(u(rng), u(rng));
    return x;
}

}  // namespace

TEST(FftKernel, FactorizationOfLengths) {
    struct Case {
        int n;
        bool ok;
        int p2, p3, p5;
    } cases[] = {{1, true, 0, 0, 0},   {360, true, 3, 2, 1}, {1024, true, 10, 0, 0}, {4050, true, 1, 4, 2},
                 {7, false, 0, 0, 0},  {14, false, 1, 0, 0}, {0, false, 0, 0, 0},    {-8, false, 0, 0, 0}};
    // The -1 presets show that p2 is written even on failure: 14 = 2 * 7 is refused but still
    // reports one factor of two. The other two exponents are compared only for accepted lengths.
    for (const Case& c : cases) {
        int32_t p2 = -1, p3 = -1, p5 = -1;
        EXPECT_EQ(factorizeRadix235(c.n, p2, p3, p5), c.ok) << c.n;
        EXPECT_EQ(p2, c.p2) << c.n;
        if (c.ok) {
            EXPECT_EQ(p3, c.p3) << c.n;
            EXPECT_EQ(p5, c.p5) << c.n;
        }
    }
}

TEST(FftKernel, PermutationIsTheDigitReversal) {
    Plan eight(8);
    EXPECT_EQ(std::vector<int32_t>(eight.perm, eight.perm + 8), (std::vector<int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    Plan six(6);
    // The twos are split off before the threes: even samples 0, 2, 4 come first, then the odd ones
    // 1, 3, 5.
    EXPECT_EQ(std::vector<int32_t>(six.perm, six.perm + 6), (std::vector<int32_t>{0, 2, 4, 1, 3, 5}));
    Plan fifteen(15);  // threes outermost, then fives
    EXPECT_EQ(std::vector<int32_t>(fifteen.perm, fifteen.perm + 15),
              (std::vector<int32_t>{0, 3, 6, 9, 12, 1, 4, 7, 10, 13, 2, 5, 8, 11, 14}));
    // Exponents that do not describe the length give no table.
    EXPECT_EQ(buildPermutation(12, 1, 1, 0), nullptr);
    EXPECT_EQ(buildPermutation(0, 0, 0, 0), nullptr);
}

TEST(FftKernel, TwiddleTables) {
    // A multiple of 8 takes the octant points as exact constants.
    Plan eight(8);
    const float h = 0.70710677f;
    // Interleaved cosine and negative sine, entry k being exp(-2 pi i k / 8), so k = 1 is (h, -h).
    // The comparison is exact, so h has to be the float nearest to sqrt(1/2).
    const float want[16] = {1, 0, h, -h, 0, -1, -h, -h, -1, 0, -h, h, 0, 1, h, h};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(eight.twiddles[i], want[i]) << i;
    EXPECT_EQ(buildTwiddles(0), nullptr);
    // A mix of lengths that are multiples of 8 (40, 360, 1000) and lengths that are not (5, 12).
    for (int n : {5, 12, 40, 360, 1000}) {
        Plan p(n);
        double worst = 0;
        for (int k = 0; k < n; ++k) {
            const cd w = std::polar(1.0, -2 * kPi * k / n);
            worst = std::max(worst, std::abs(cd(p.twiddles[2 * k], p.twiddles[2 * k + 1]) - w));
        }
        EXPECT_LT(worst, 2e-5) << n;
    }
}

TEST(FftKernel, LengthOneIsUnchanged) {
    Plan p(1);
    float d[2] = {3.5f, -2.0f};
    fftForward(d, 1, p.twiddles, 0, 0, 0);
    EXPECT_EQ(d[0], 3.5f);
    EXPECT_EQ(d[1], -2.0f);
    fftInverse(d, 1, p.twiddles, 0, 0, 0);
    EXPECT_EQ(d[0], 3.5f);
    EXPECT_EQ(d[1], -2.0f);
}

TEST(FftKernel, SixPointExample) {
    Plan p(6);
    std::vector<cd> x = {0, 1, 2, 3, 4, 5};
    std::vector<float> d = p.permuted(x);
    fftForward(d.data(), 6, p.twiddles, p.p2, p.p3, p.p5);
    // Bin 0 is the sum 15 and bin 3 the alternating sum 0 - 1 + 2 - 3 + 4 - 5 = -3. The input is
    // real, so bins 5 and 4 are the conjugates of bins 1 and 2.
    const float want[12] = {15, 0, -3, 5.196152f, -3, 1.7320508f, -3, 0, -3, -1.7320508f, -3, -5.196152f};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(d[i], want[i], 1e-4) << i;
}

// Every length 2^a 3^b 5^c up to 1000, both directions, against the direct sum.
TEST(FftKernel, MatchesDirectTransformForEverySmoothLength) {
    std::mt19937 rng(17);
    const std::vector<int> lengths = smoothLengths(1000);
    // Guards the helper itself: a wrong list would otherwise quietly shrink the coverage.
    ASSERT_EQ(lengths.size(), 86u);
    for (int n : lengths) {
        Plan p(n);
        const std::vector<cd> x = randomSignal(rng, n);
        std::vector<float> fwd = p.permuted(x), inv = p.permuted(x);
        fftForward(fwd.data(), n, p.twiddles, p.p2, p.p3, p.p5);
        fftInverse(inv.data(), n, p.twiddles, p.p2, p.p3, p.p5);
        EXPECT_LT(relativeError(fwd, directDft(x, -1)), 3e-5) << "forward n = " << n;
        EXPECT_LT(relativeError(inv, directDft(x, +1)), 3e-5) << "inverse n = " << n;
    }
}

// Neither direction normalises, so a round trip returns n times the input and the reference is
// scaled to match.
TEST(FftKernel, ForwardThenInverseScalesByLength) {
    std::mt19937 rng(5);
    for (int n : {2, 3, 4, 5, 16, 30, 64, 81, 125, 480, 640, 900}) {
        Plan p(n);
        const std::vector<cd> x = randomSignal(rng, n);
        std::vector<float> d = p.permuted(x);
        fftForward(d.data(), n, p.twiddles, p.p2, p.p3, p.p5);
        // The inverse wants its input permuted too.
        std::vector<cd> spectrum(static_cast<size_t>(n));
        // The forward output is in natural frequency order, so it can be collected directly and
        // then permuted like any other input.
        for (int k = 0; k < n; ++k) spectrum[size_t(k)] = cd(d[2 * k], d[2 * k + 1]);
        std::vector<float> back = p.permuted(spectrum);
        fftInverse(back.data(), n, p.twiddles, p.p2, p.p3, p.p5);
        std::vector<cd> scaled(x);
        for (cd& v : scaled) v *= double(n);
        EXPECT_LT(relativeError(back, scaled), 3e-5) << n;
    }
}

// The product of the exponents must be checked before anything is written: 24 points would need 48
// floats, and d holds only 24.
TEST(FftKernel, WrongExponentsLeaveTheDataAlone) {
    Plan p(12);
    std::vector<float> d(24, 1.0f);
    fftForward(d.data(), 12, p.twiddles, 3, 1, 0);  // 24, not 12
    for (float v : d) EXPECT_EQ(v, 1.0f);
    fftInverse(nullptr, 12, p.twiddles, p.p2, p.p3, p.p5);  // no crash
}

// Four transforms side by side give each transform's values to the bit, for
// every smooth length and both directions.
TEST(FftKernel, FourAtOnceIsEachTransformToTheBit) {
    std::mt19937 rng(29);
    for (int n : smoothLengths(700)) {
        Plan p(n);
        std::vector<std::vector<float>> one(4);
        float* lanes = static_cast<float*>(alignedMalloc(size_t(n) * 8 * sizeof(float), 64));
        ASSERT_NE(lanes, nullptr);
        // The transforms work in place, so the lanes and the single copies are filled afresh for
        // each direction.
        for (bool inverse : {false, true}) {
            for (int l = 0; l < 4; ++l) {
                one[size_t(l)] = p.permuted(randomSignal(rng, n));
                for (int i = 0; i < n; ++i) {
                    // Each point takes eight floats, the four real parts and then the four
                    // imaginary parts. Point 2 of lane 1 has its real part at 17 and its imaginary
                    // part at 21.
                    lanes[8 * i + l] = one[size_t(l)][size_t(2 * i)];
                    lanes[8 * i + 4 + l] = one[size_t(l)][size_t(2 * i + 1)];
                }
                (inverse ? fftInverse : fftForward)(one[size_t(l)].data(), n, p.twiddles, p.p2, p.p3, p.p5);
            }
            (inverse ? fftInverse4 : fftForward4)(lanes, n, p.twiddles, p.p2, p.p3, p.p5);
            // memcmp is stricter than ==, since it tells 0.0 from -0.0. Counting the differences
            // gives one message per length instead of one per value.
            int differing = 0;
            for (int l = 0; l < 4; ++l)
                for (int i = 0; i < n; ++i)
                    differing += std::memcmp(&lanes[8 * i + l], &one[size_t(l)][size_t(2 * i)], sizeof(float)) != 0 ||
                                 std::memcmp(&lanes[8 * i + 4 + l], &one[size_t(l)][size_t(2 * i + 1)],
                                             sizeof(float)) != 0;
            EXPECT_EQ(differing, 0) << (inverse ? "inverse" : "forward") << " n = " << n;
        }
        alignedFree(lanes);
    }
}

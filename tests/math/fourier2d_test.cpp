// The packed two-dimensional real FFT against a direct 2-D DFT in double.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "captured_log.h"
#include "qor/Fourier.h"

namespace {

using cd = std::complex<double>;
const double kPi = 3.14159265358979323846;

// X[u][v] = sum x[r][c] exp(-2 pi i (u r / H + v c / W)), row-major H x W.
std::vector<cd> directDft2(const std::vector<float>& x, int H, int W) {
    // The sum separates, so each row is transformed first and then each column of the result. This
    // takes H * W * (H + W) steps instead of (H * W)^2: for 45 x 64 about 314 thousand instead of
    // 8.3 million.
    std::vector<cd> rows(size_t(H) * W), out(size_t(H) * W);
    for (int r = 0; r < H; ++r)
        for (int v = 0; v < W; ++v) {
            cd s = 0;
            for (int c = 0; c < W; ++c) s += double(x[size_t(r) * W + c]) * std::polar(1.0, -2 * kPi * ((v * c) % W) / W);
            rows[size_t(r) * W + v] = s;
        }
    for (int u = 0; u < H; ++u)
        for (int v = 0; v < W; ++v) {
            cd s = 0;
            for (int r = 0; r < H; ++r) s += rows[size_t(r) * W + v] * std::polar(1.0, -2 * kPi * ((u * r) % H) / H);
            out[size_t(u) * W + v] = s;
        }
    return out;
}

// Which spectrum value each float of the packed layout holds: (u, v) and
// whether the real or the imaginary part of X[u][v].
struct Slot {
    int u, v;
    bool imag;
};

// Decodes the layout: for every float position its slot.
std::vector<Slot> packedSlots(int H, int W, bool leadingRows) {
    // A real image has X[H-u][W-v] = conj(X[u][v]), indices taken cyclically, so H * W floats are
    // enough for the whole spectrum. The tables built here say which half is kept and where.
    std::vector<Slot> slots(size_t(H) * W);
    // index counts complex values, so it covers the floats 2 * index and 2 * index + 1.
    auto put = [&](size_t index, int u, int v) {
        slots[2 * index] = {u, v, false};
        slots[2 * index + 1] = {u, v, true};
    };
    if (leadingRows) {
        // Each row has N complex places. Columns 1 to N - 1 are stored directly, and place 0 of
        // the rows is shared by columns 0 and N. For 3 x 4 the floats hold X[0][0], X[0][2],
        // X[0][1], then X[1][0], X[1][1], then X[2][2], X[2][1], where the first two are single
        // reals and the others are pairs.
        const int N = W / 2;
        for (int u = 0; u < H; ++u)
            for (int k = 1; k < N; ++k) put(size_t(u) * N + k, u, k);
        slots[0] = {0, 0, false};
        slots[1] = {0, N, false};
        // Columns 0 and N are each conjugate symmetric in u, so half of each suffices: the upper
        // rows keep column 0 and the mirrored rows H - u keep column N. The loop stops short of H
        // / 2, which is its own mirror.
        for (int u = 1; u < H - u; ++u) {
            put(size_t(u) * N, u, 0);
            put(size_t(H - u) * N, H - u, N);
        }
        // For an even height the values at row H / 2 in both columns are real, so the two share
        // one complex place, as the pair in row 0 does.
        if (H % 2 == 0) {
            slots[2 * size_t(H / 2) * N] = {H / 2, 0, false};
            slots[2 * size_t(H / 2) * N + 1] = {H / 2, N, false};
        }
    } else {
        // The same scheme with the axes exchanged: M rows of W complex values, with rows 1 to M -
        // 1 stored directly and row 0 shared by spectrum rows 0 and M. For 4 x 3, place 1 holds
        // X[0][1] and place 2 holds X[2][2].
        const int M = H / 2;
        for (int u = 1; u < M; ++u)
            for (int v = 0; v < W; ++v) put(size_t(u) * W + v, u, v);
        slots[0] = {0, 0, false};
        slots[1] = {M, 0, false};
        for (int v = 1; v < W - v; ++v) {
            put(size_t(v), 0, v);
            put(size_t(W - v), M, W - v);
        }
        if (W % 2 == 0) {
            slots[2 * size_t(W / 2)] = {0, W / 2, false};
            slots[2 * size_t(W / 2) + 1] = {M, W / 2, false};
        }
    }
    return slots;
}

std::vector<float> randomImage(std::mt19937& rng, int H, int W) {
    std::uniform_real_distribution<float> u(0.0f, 255.0f);
    std::vector<float> x(size_t(H) * W);
    for (float& v : x) v = u(rng);
    return x;
}

struct SizeCase {
    int H, W;
};

// Sizes for both modes: leading rows need an even width, leading columns an even height.
const SizeCase kRowCases[] = {{1, 2},  {2, 2},   {3, 4},   {4, 8},   {5, 6},   {9, 12},  {6, 10},
                              {8, 16}, {15, 20}, {16, 18}, {25, 30}, {27, 50}, {32, 24}, {45, 64}};
// The row cases with height and width exchanged, so both modes meet the same pairs of lengths.
const SizeCase kColumnCases[] = {{2, 1},  {2, 2},   {4, 3},   {8, 4},   {6, 5},   {12, 9},  {10, 6},
                                 {16, 8}, {20, 15}, {18, 16}, {30, 25}, {50, 27}, {24, 32}, {64, 45}};

// A failing ASSERT returns only from this helper, so the caller's loop still goes on to the next
// size.
void checkAgainstDirect(const SizeCase& s, bool leadingRows, std::mt19937& rng) {
    Fourier f(s.H, s.W, leadingRows);
    // rowLength and rowCount count complex values, hence the factor 2 to reach the H * W floats of
    // the buffer.
    ASSERT_EQ(f.rowLength() * f.rowCount() * 2, s.H * s.W);
    const std::vector<float> image = randomImage(rng, s.H, s.W);
    std::vector<float> data = image;
    ASSERT_EQ(f.transform(data.data(), 1), 0);
    const std::vector<cd> X = directDft2(image, s.H, s.W);
    const std::vector<Slot> slots = packedSlots(s.H, s.W, leadingRows);
    // Errors are judged against the largest magnitude in the spectrum, because small coefficients
    // carry rounding from the large ones. With non-negative pixels that largest value is X[0][0],
    // their sum.
    double scale = 0;
    for (const cd& v : X) scale = std::max(scale, std::abs(v));
    double worst = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        const cd want = X[size_t(slots[i].u) * s.W + slots[i].v];
        worst = std::max(worst, std::fabs(data[i] - (slots[i].imag ? want.imag() : want.real())));
    }
    EXPECT_LT(worst / scale, 2e-5) << s.H << " x " << s.W << (leadingRows ? " rows" : " columns");
    // And back.
    ASSERT_EQ(f.transform(data.data(), -1), 0);
    double back = 0;
    for (size_t i = 0; i < image.size(); ++i) back = std::max(back, double(std::fabs(data[i] - image[i])));
    EXPECT_LT(back, 255 * 2e-5) << s.H << " x " << s.W << (leadingRows ? " rows" : " columns");
}

}  // namespace

TEST(Fourier2D, PackedSpectrumMatchesDirectTransformLeadingRows) {
    std::mt19937 rng(3);
    for (const SizeCase& s : kRowCases) checkAgainstDirect(s, true, rng);
}

TEST(Fourier2D, PackedSpectrumMatchesDirectTransformLeadingColumns) {
    std::mt19937 rng(4);
    for (const SizeCase& s : kColumnCases) checkAgainstDirect(s, false, rng);
}

TEST(Fourier2D, ConstantImage) {
    Fourier f(4, 8, true);
    std::vector<float> data(32, 1.0f);
    ASSERT_EQ(f.transform(data.data(), 1), 0);
    EXPECT_NEAR(data[0], 32.0f, 1e-4);
    for (size_t i = 1; i < data.size(); ++i) EXPECT_NEAR(data[i], 0.0f, 1e-4) << i;
    ASSERT_EQ(f.transform(data.data(), -1), 0);
    for (float v : data) EXPECT_NEAR(v, 1.0f, 1e-5);
}

TEST(Fourier2D, RampAlongTheRows) {
    Fourier f(3, 4, true);
    std::vector<float> data(12);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) data[size_t(r) * 4 + c] = float(c);
    // run reads from one buffer and writes to another. The temporary copy of the ramp lives until
    // the call has returned.
    ASSERT_EQ(f.run(std::vector<float>(data).data(), data.data(), 1), 0);
    // All rows are equal, so only u = 0 is non-zero. Each row 0, 1, 2, 3 gives 6, -2 + 2i and -2,
    // and three rows make 18, -6 + 6i and -6. The real X[0][2] sits in float 1, ahead of X[0][1].
    const float want[12] = {18, -6, -6, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(data[i], want[i], 1e-4) << i;
}

TEST(Fourier2D, ResizeReplansAndOddSizesAreRefused) {
    mathtest::CapturedLog log;
    Fourier f(4, 8, true);
    // The parity check comes before the old plan is dropped, so a refused size leaves the object
    // usable with its former 4 x 8 layout.
    EXPECT_FALSE(f.setSize(480, 641));
    EXPECT_TRUE(log.contains("ERROR", "In case of FFT with leading rows the width must be even"));
    // The previous plan stays.
    EXPECT_EQ(f.rowLength(), 4);
    EXPECT_EQ(f.rowCount(), 4);
    std::vector<float> data(32, 2.0f);
    EXPECT_EQ(f.transform(data.data(), 1), 0);

    Fourier g(4, 8, false);
    EXPECT_FALSE(g.setSize(481, 640));
    EXPECT_TRUE(log.contains("ERROR", "In case of FFT with leading columns the height must be even"));
    EXPECT_TRUE(g.setSize(480, 640));
    EXPECT_EQ(g.rowLength(), 640);
    EXPECT_EQ(g.rowCount(), 240);
}

// A re-plan that fails after the tables are gone leaves an object that refuses
// to transform, instead of using the freed tables with the old size.
TEST(Fourier2D, FailedReplanLeavesNoUsableSize) {
    Fourier f(480, 640, true);
    ASSERT_EQ(f.rowLength(), 320);
    // The width 14 is even and passes the parity check, so the failure comes later, at the half
    // length 7. By then the old plan is gone, and the sizes must read zero.
    EXPECT_FALSE(f.setSize(480, 14));  // 7 is not a factor the kernel has
    EXPECT_EQ(f.rowLength(), 0);
    EXPECT_EQ(f.rowCount(), 0);
    std::vector<float> data(480 * 640, 1.0f);
    EXPECT_EQ(f.transform(data.data(), 1), -1);
    EXPECT_EQ(f.run(data.data(), data.data(), -1), -1);
    // ASSERT stops at the first changed value instead of reporting up to 307200 of them.
    for (float v : data) ASSERT_EQ(v, 1.0f);
    // A later good size brings it back.
    EXPECT_TRUE(f.setSize(6, 10));
    EXPECT_EQ(f.transform(data.data(), 1), 0);
}

TEST(Fourier2D, BadSizesAndData) {
    mathtest::CapturedLog log;
    // x has only four floats, so each of these objects must refuse before touching the data. The
    // size 7 x 8 is positive with an even width but fails on the factor 7 of the height.
    for (const SizeCase& s : {SizeCase{0, 8}, SizeCase{4, 0}, SizeCase{-4, 8}, SizeCase{4, -8}, SizeCase{7, 8}}) {
        Fourier f(s.H, s.W, true);
        float x[4] = {1, 2, 3, 4};
        EXPECT_EQ(f.transform(x, 1), -1) << s.H << " x " << s.W;
        EXPECT_EQ(x[0], 1.0f);
    }
    Fourier f(2, 2, true);
    EXPECT_EQ(f.transform(nullptr, 1), -1);
    EXPECT_EQ(f.run(nullptr, nullptr, 1), -1);
    f.release();
    float x[4] = {1, 2, 3, 4};
    EXPECT_EQ(f.transform(x, 1), -1);
}

TEST(Fourier2D, FastSizes) {
    Fourier rows(480, 640, true), columns(480, 640, false);
    struct Case {
        int n, want;
    };
    // For the dimension that must be even, the plain rule is applied to half the value and the
    // result doubled: 641 gives 320 and so 640, while 7 gives 3, then 1, then 2. Halving 1 gives
    // 0, which falls back to 1024 and so to 2048.
    const Case evenRule[] = {{641, 640}, {1001, 1000}, {8, 8},       {7, 2},       {1, 2048},
                             {0, 2048},  {-5, 2048},   {8100, 8100}, {8102, 4096}, {9000, 8192}};
    // Above 4050 the expected sizes are powers of two, so 4051 drops to 2048 although 4050 is
    // kept. Zero and negative values give 1024.
    const Case plainRule[] = {{481, 480},   {7, 6},       {5, 4},       {2, 1},       {3, 1},      {0, 1024},
                              {-1, 1024},   {4050, 4050}, {4051, 2048}, {4096, 4096}, {5000, 4096}, {1, 1}};
    for (const Case& c : evenRule) {
        EXPECT_EQ(rows.fastWidth(c.n), c.want) << c.n;
        EXPECT_EQ(columns.fastHeight(c.n), c.want) << c.n;
    }
    for (const Case& c : plainRule) {
        EXPECT_EQ(rows.fastHeight(c.n), c.want) << c.n;
        EXPECT_EQ(columns.fastWidth(c.n), c.want) << c.n;
    }
    // Independently: the plain rule gives the largest 2^a 3^b 5^c not above n,
    // other than 2, 3 and 5, and every size it gives can be planned.
    auto smooth = [](int m) {
        // m must not be zero, since 0 % p stays 0 and the inner loop would not end. The caller
        // starts at 1.
        for (int p : {2, 3, 5})
            while (m % p == 0) m /= p;
        return m == 1;
    };
    int best = 1;
    // The scan ends at 4050, the last length for which the largest-smooth-number rule holds. The
    // odd argument 2 * n + 1 also shows that the even rule rounds down.
    for (int n = 1; n <= 4050; ++n) {
        if (smooth(n) && n != 2 && n != 3 && n != 5) best = n;
        ASSERT_EQ(rows.fastHeight(n), best) << n;
        ASSERT_EQ(rows.fastWidth(2 * n + 1), 2 * best) << n;
    }
}

TEST(Fourier2D, PhaseCorrelationFindsAShift) {
    // The use the transform is made for: the cross-power spectrum of an image
    // and its cyclic shift peaks at the shift.
    const int H = 24, W = 30, dy = 5, dx = 7;
    std::mt19937 rng(9);
    const std::vector<float> a = randomImage(rng, H, W);
    std::vector<float> b(a.size());
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) b[size_t((r + dy) % H) * W + (c + dx) % W] = a[size_t(r) * W + c];
    for (bool leadingRows : {true, false}) {
        Fourier f(H, W, leadingRows);
        std::vector<float> A = a, B = b;
        ASSERT_EQ(f.transform(A.data(), 1), 0);
        ASSERT_EQ(f.transform(B.data(), 1), 0);
        // B conj(A) / |B conj(A)| slot by slot; the packed real-only slots are
        // two real values each and keep their sign.
        const std::vector<Slot> slots = packedSlots(H, W, leadingRows);
        std::vector<float> R(A.size());
        for (size_t i = 0; i < A.size(); i += 2) {
            if (!slots[i + 1].imag) {
                // Dividing a real product by its magnitude leaves only its sign. A product of zero
                // counts as positive.
                for (size_t j = i; j < i + 2; ++j) R[j] = (A[j] * B[j] >= 0) ? 1.0f : -1.0f;
                continue;
            }
            // Conjugating A, not B, puts the peak at (dy, dx) = (5, 7). The other way round it
            // would appear at the cyclic negative, (19, 23).
            const std::complex<float> p = std::complex<float>(B[i], B[i + 1]) * std::conj(std::complex<float>(A[i], A[i + 1]));
            const float m = std::abs(p) > 1e-12f ? std::abs(p) : 1.0f;
            R[i] = p.real() / m;
            R[i + 1] = p.imag() / m;
        }
        // Every coefficient now has magnitude one and the phase of the shift, so the normalised
        // inverse is close to a single 1 at index 5 * 30 + 7 = 157 and near zero elsewhere.
        ASSERT_EQ(f.transform(R.data(), -1), 0);
        size_t peak = 0;
        for (size_t i = 1; i < R.size(); ++i)
            if (R[i] > R[peak]) peak = i;
        EXPECT_EQ(int(peak / W), dy) << leadingRows;
        EXPECT_EQ(int(peak % W), dx) << leadingRows;
        EXPECT_NEAR(R[peak], 1.0f, 1e-3);
    }
}

// Gradient operators, gradient images, convolution, kernel builders and the
// integral image against reference models written from the kernels.
#include <gtest/gtest.h>

#include <cmath>

#include "image_test_helpers.h"
#include "qor/Convolution.h"
#include "src/ImageFunctors.h"

using namespace media;
using imagetest::LogCapture;

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    imagetest::fillRandom(v.data(), n, seed);
    return v;
}

// Zero-padded 2-D correlation of an 8-bit plane with an integer kernel.
int32_t correlate(const std::vector<uint8_t>& src, int w, int h, const std::vector<int>& k, int side, int y, int x) {
    // Taps that fall outside the plane are skipped, which equals padding with zeros. The kernel is
    // not flipped, so k[0] meets the pixel up and to the left of (x, y). Note that y comes before
    // x in the parameters.
    int32_t sum = 0;
    const int c = side / 2;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const int yy = y - c + i, xx = x - c + j;
            if (yy >= 0 && yy < h && xx >= 0 && xx < w) sum += k[i * side + j] * src[yy * w + xx];
        }
    return sum;
}

// Turns a horizontal gradient kernel into the vertical one: element (i, j) is taken from (j, i),
// so the Sobel column -1 -2 -1 becomes its top row.
std::vector<int> transpose(const std::vector<int>& k, int side) {
    std::vector<int> t(k.size());
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) t[i * side + j] = k[j * side + i];
    return t;
}

// Quarter turn counter-clockwise: K'[i][j] = K[j][n - 1 - i].
std::vector<int> rotate(const std::vector<int>& k, int side) {
    // For side 7 the element at row 0, column 3 moves to row 3, column 0: K'[3][0] = K[0][7 - 1 -
    // 3]. The top of the kernel ends up on the left.
    std::vector<int> t(k.size());
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) t[i * side + j] = k[j * side + side - 1 - i];
    return t;
}

std::vector<int> kernelOf(uint32_t kind) {
    qor::matrix<int16_t> k;
    // EXPECT is used because the ASSERT macros need a function returning void. If the kind is
    // refused, k stays empty and so does the returned vector, so callers that index it should
    // check its size first.
    EXPECT_TRUE(gradientKernel(kind, k));
    std::vector<int> v;
    for (int r = 0; r < k.rows; ++r)
        for (int c = 0; c < k.cols; ++c) v.push_back(k(r, c));
    return v;
}

// Gradient image of a random GRAY8 plane through filterImage.
struct Gradient {
    // The input is kept beside the result so that the reference sums can be computed from the same
    // bytes.
    std::vector<uint8_t> src;
    ImagePtr out;
    bool ok;
    // Each GRAY32 pixel holds two 16-bit values, dx and then dy. In an image 10 wide, pixel (4, 1)
    // has dx at index 2 * 14 = 28 and dy at 29.
    int dx(int x, int y) const { return reinterpret_cast<const int16_t*>(out->data())[2 * (y * out->width() + x)]; }
    int dy(int x, int y) const { return reinterpret_cast<const int16_t*>(out->data())[2 * (y * out->width() + x) + 1]; }
};

Gradient gradientOf(const std::vector<uint8_t>& src, int w, int h, uint32_t kind) {
    // The braces fill src, out and ok in the order of declaration. The input image is local to
    // this function, while the output leaves it inside the Gradient.
    Gradient g{src, createImage(nullptr, uint16_t(w), uint16_t(h), FORMAT_GRAY32), false};
    ImagePtr in = createImage(src.data(), uint16_t(w), uint16_t(h), FORMAT_GRAY8);
    // The result is stored and not asserted, so the same helper serves tests that expect a
    // refusal.
    g.ok = filterImage(in.get(), g.out.get(), kind);
    return g;
}

// Columns left of `at` are 0 and the rest 100. All rows are equal, so the vertical gradient is
// zero away from the top and bottom borders.
std::vector<uint8_t> stepEdge(int w, int h, int at) {
    std::vector<uint8_t> v(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[y * w + x] = x < at ? 0 : 100;
    return v;
}

}  // namespace

TEST(GradientKernel, TablesShapesAndShifts) {
    EXPECT_EQ(kernelOf(1), std::vector<int>({-1, 0, 1, -2, 0, 2, -1, 0, 1}));
    EXPECT_EQ(kernelOf(4), std::vector<int>({-3, 0, 3, -10, 0, 10, -3, 0, 3}));
    const std::vector<int> k2 = kernelOf(2), k3 = kernelOf(3);
    ASSERT_EQ(k2.size(), 25u);
    ASSERT_EQ(k3.size(), 49u);
    // Binomial weights. Each of these kernels is such a column times a row that is -1 and 1 on
    // either side of the centre and 0 elsewhere.
    const int w5[5] = {1, 4, 6, 4, 1}, w7[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(k2[r * 5 + c], c == 1 ? -w5[r] : c == 3 ? w5[r] : 0);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(k3[r * 7 + c], c == 2 ? -w7[r] : c == 4 ? w7[r] : 0);
    // Indexed by kind; the loop reads entries 5 and 6, and the zeros before them just fill the
    // places.
    const int positives[7] = {0, 0, 0, 0, 0, 30, 56};
    for (uint32_t kind : {5u, 6u}) {
        const std::vector<int> k = kernelOf(kind);
        int sum = 0, pos = 0;
        for (int v : k) {
            sum += v;
            pos += v > 0 ? v : 0;
        }
        EXPECT_EQ(sum, 0);
        EXPECT_EQ(pos, positives[kind]);
        // Both tables are antisymmetric through the centre.
        for (int i = 0; i < 49; ++i) EXPECT_EQ(k[i], -k[48 - i]) << kind << " " << i;
    }
    // The checks above would also pass with every sign reversed, because negating an antisymmetric
    // kernel keeps its sum and its positive total. One known element for each kind settles the
    // sign.
    EXPECT_EQ(kernelOf(5)[0 * 7 + 3], 4);
    EXPECT_EQ(kernelOf(6)[6 * 7 + 0], 4);

    // A refused kind must leave the caller's matrix alone, which the marker 9 shows.
    qor::matrix<int16_t> keep(2, 2);
    keep(0, 0) = 9;
    EXPECT_FALSE(gradientKernel(0, keep));
    EXPECT_FALSE(gradientKernel(7, keep));
    EXPECT_EQ(keep(0, 0), 9);
    qor::matrix<float> f;
    ASSERT_TRUE(gradientKernelFloat(6, f));
    EXPECT_EQ(f(3, 4), -4.0f);

    // Each shift from 1 to 6 gives the smallest power of two not below the sum of the positive
    // taps: 4 gives 2, 16 gives 4, 64 gives 6, 30 gives 5 (32) and 56 gives 6 (64). Kinds outside
    // 1 to 6 give 0.
    const uint32_t shifts[8] = {0, 2, 4, 6, 4, 5, 6, 0};
    for (uint32_t kind = 0; kind < 8; ++kind) EXPECT_EQ(kernelSumShift(kind), shifts[kind]) << kind;
}

TEST(SeparateKernel, SobelSplitsTableKernelsDoNot) {
    qor::matrix<int16_t> k;
    ASSERT_TRUE(gradientKernel(1, k));
    qor::vector<float> u, v;
    // The kernel is split into a column u and a row v with k(r, c) = u[r] * v[c]. For Sobel the
    // middle row is 2 * (-1, 0, 1) = -2 0 2.
    ASSERT_TRUE(separateKernel(k, u, v, 0.01f));
    ASSERT_EQ(u.size(), 3);
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(std::vector<float>(u.begin(), u.end()), std::vector<float>({1, 2, 1}));
    EXPECT_EQ(std::vector<float>(v.begin(), v.end()), std::vector<float>({-1, 0, 1}));
    for (uint32_t kind : {2u, 3u, 4u}) {
        ASSERT_TRUE(gradientKernel(kind, k));
        EXPECT_TRUE(separateKernel(k, u, v, 0.01f)) << kind;
    }
    // These kernels are not the product of one column and one row, so they have to be refused and
    // not approximated.
    for (uint32_t kind : {5u, 6u}) {
        ASSERT_TRUE(gradientKernel(kind, k));
        EXPECT_FALSE(separateKernel(k, u, v, 0.01f)) << kind;
    }
    qor::matrix<int16_t> zero(3, 3), none;
    EXPECT_FALSE(separateKernel(zero, u, v, 0.01f));
    EXPECT_FALSE(separateKernel(none, u, v, 0.01f));
}

TEST(FilterImage, SobelAgainstTheKernel) {
    const std::vector<int> k = kernelOf(1);
    for (auto size : std::vector<std::pair<int, int>>{{3, 3}, {17, 9}, {64, 48}}) {
        const int w = size.first, h = size.second;
        const Gradient g = gradientOf(randomBytes(size_t(w) * h, uint32_t(w)), w, h, 1);
        ASSERT_TRUE(g.ok);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Sobel leaves a frame of zeros one pixel wide. The zero-padded sum would often be
                // nonzero there, so the reference must be replaced and not just computed.
                const bool inner = x > 0 && y > 0 && x < w - 1 && y < h - 1;
                ASSERT_EQ(g.dx(x, y), inner ? correlate(g.src, w, h, k, 3, y, x) : 0) << x << "," << y;
                ASSERT_EQ(g.dy(x, y), inner ? correlate(g.src, w, h, transpose(k, 3), 3, y, x) : 0) << x << "," << y;
            }
    }
    // Only the centre of a 3 x 3 image has a gradient.
    const Gradient small = gradientOf({0, 0, 50, 0, 0, 50, 0, 0, 50}, 3, 3, 1);
    ASSERT_TRUE(small.ok);
    // The right column is 50 and the left 0, so dx = 50 * (1 + 2 + 1) = 200.
    EXPECT_EQ(small.dx(1, 1), 200);
    EXPECT_EQ(small.dx(0, 0), 0);
    EXPECT_EQ(small.dx(2, 1), 0);
}

TEST(FilterImage, StepEdges) {
    // The step lies between columns 4 and 5. These are the two columns whose left and right
    // neighbours differ, by 100 each time.
    const std::vector<uint8_t> edge = stepEdge(10, 6, 5);
    const Gradient sobel = gradientOf(edge, 10, 6, 1);
    const Gradient scharr = gradientOf(edge, 10, 6, 4);
    ASSERT_TRUE(sobel.ok);
    ASSERT_TRUE(scharr.ok);
    for (int y = 1; y < 5; ++y) {
        for (int x : {4, 5}) {
            // Sobel gives 100 * (1 + 2 + 1) = 400. Scharr gives 100 * (3 + 10 + 3) = 1600 with the
            // sign turned round.
            EXPECT_EQ(sobel.dx(x, y), 400);
            EXPECT_EQ(scharr.dx(x, y), -1600);
        }
        for (int x = 1; x < 9; ++x) {
            EXPECT_EQ(sobel.dy(x, y), 0);
            EXPECT_EQ(scharr.dy(x, y), 0);
            // Farther from the step both neighbours are equal and cancel.
            if (x < 4 || x > 5) {
                EXPECT_EQ(sobel.dx(x, y), 0);
            }
        }
    }
}

TEST(FilterImage, ScharrHasTheOppositeSigns) {
    const int w = 23, h = 11;
    const std::vector<uint8_t> src = randomBytes(w * h, 5);
    const Gradient g = gradientOf(src, w, h, 4);
    ASSERT_TRUE(g.ok);
    const std::vector<int> k = kernelOf(4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inner = x > 0 && y > 0 && x < w - 1 && y < h - 1;
            // The filter returns the negative of the correlation with the table from
            // gradientKernel, in dx and dy alike. Code that compares kind 4 with the other kinds
            // has to allow for this.
            ASSERT_EQ(g.dx(x, y), inner ? -correlate(src, w, h, k, 3, y, x) : 0);
            ASSERT_EQ(g.dy(x, y), inner ? -correlate(src, w, h, transpose(k, 3), 3, y, x) : 0);
        }
    EXPECT_FALSE(gradientOf(randomBytes(9, 1), 3, 3, 4).ok);  // needs 4 x 4
}

TEST(FilterImage, BinomialGradients) {
    for (uint32_t kind : {2u, 3u}) {
        const int side = kind == 2 ? 5 : 7;
        const std::vector<int> k = kernelOf(kind);
        const int w = 19, h = 13;
        std::vector<uint8_t> src = randomBytes(w * h, kind);
        const Gradient g = gradientOf(src, w, h, kind);
        ASSERT_TRUE(g.ok);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // dx: the x kernel with rows zero-padded, columns 0 and w - 1 zero;
                // dy: the transposed kernel, rows 0 and h - 1 zero.
                const int dx = (x == 0 || x == w - 1) ? 0 : correlate(src, w, h, k, side, y, x);
                const int dy = (y == 0 || y == h - 1) ? 0 : correlate(src, w, h, transpose(k, side), side, y, x);
                // The positive taps sum to 16 for kind 2 and 64 for kind 3, so no value exceeds 64
                // * 255 = 16320. That fits 16 bits, and the 32-bit reference can be compared
                // without saturating it.
                ASSERT_EQ(g.dx(x, y), dx) << kind << " " << x << "," << y;
                ASSERT_EQ(g.dy(x, y), dy) << kind << " " << x << "," << y;
            }
        // Vertical edges give dx in row 0 too.
        const Gradient e = gradientOf(stepEdge(12, 8, 6), 12, 8, kind);
        // Row 0 keeps the rows of the kernel that lie inside the image. Kind 2 gives 100 * (6 + 4
        // + 1) = 1100 and kind 3 gives 100 * (20 + 15 + 6 + 1) = 4200, where Sobel would give 0.
        EXPECT_NE(e.dx(6, 0), 0);
        EXPECT_FALSE(gradientOf(randomBytes(3 * 12, 2), 12, 3, kind).ok);  // 3 rows
    }
}

TEST(FilterImage, TableKernels) {
    for (uint32_t kind : {5u, 6u}) {
        const std::vector<int> k = kernelOf(kind);
        const int w = 21, h = 14;
        const std::vector<uint8_t> src = randomBytes(w * h, 40 + kind);
        const Gradient g = gradientOf(src, w, h, kind);
        ASSERT_TRUE(g.ok);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // No border is zeroed here: the padded sum is expected at every pixel, corners
                // included.
                ASSERT_EQ(g.dx(x, y), correlate(src, w, h, k, 7, y, x)) << kind << " " << x << "," << y;
                // The vertical gradient uses the kernel turned by a quarter, not transposed as for
                // kinds 1 to 4.
                ASSERT_EQ(g.dy(x, y), correlate(src, w, h, rotate(k, 7), 7, y, x)) << kind << " " << x << "," << y;
            }
    }
}

TEST(FilterImage, Refusals) {
    ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, 8, 8, 1);
    ImagePtr out = createImage(nullptr, 8, 8, FORMAT_GRAY32);
    // Valid kinds run from 1 to 6, so 0 and 7 are the nearest values outside.
    EXPECT_FALSE(filterImage(gray.get(), out.get(), 0));
    EXPECT_FALSE(filterImage(gray.get(), out.get(), 7));
    // The unnamed image lives until the end of the full expression, so the pointer from get() is
    // valid during the call. The output must match the input in size and be GRAY32.
    EXPECT_FALSE(filterImage(gray.get(), createImage(nullptr, 8, 7, FORMAT_GRAY32).get(), 1));
    EXPECT_FALSE(filterImage(gray.get(), createImage(nullptr, 8, 8, FORMAT_GRAY8).get(), 1));
    EXPECT_FALSE(filterImage(nullptr, out.get(), 1));
    EXPECT_FALSE(filterImage(createImage(nullptr, 2, 2, FORMAT_GRAY8).get(), createImage(nullptr, 2, 2, FORMAT_GRAY32).get(), 5));
    // The leading plane of a YUV frame is its gray image.
    ImagePtr frame = imagetest::randomImage(FORMAT_YUV420SP, 8, 8, 1);
    // The first 8 * 8 = 64 bytes of the frame are its luma, so this image holds the same gray
    // picture without the chroma.
    ImagePtr plane = createImage(frame->data(), 8, 8, FORMAT_GRAY8);
    ImagePtr a = createImage(nullptr, 8, 8, FORMAT_GRAY32), b = createImage(nullptr, 8, 8, FORMAT_GRAY32);
    ASSERT_TRUE(filterImage(frame.get(), a.get(), 3));
    ASSERT_TRUE(filterImage(plane.get(), b.get(), 3));
    EXPECT_EQ(imagetest::bytesOf(a.get()), imagetest::bytesOf(b.get()));
}

TEST(ConvolveSimple, BorderTypesScaleAndSaturation) {
    const int w = 12, h = 10;
    const std::vector<uint8_t> bytes = randomBytes(w * h, 9);
    qor::matrix<int16_t> src(h, w);
    // Shifting to -128..127 brings in negative pixels. The taps of kind 5 have absolute values
    // adding up to 60, so sums stay within 60 * 128 = 7680 and fit 16 bits.
    for (int i = 0; i < w * h; ++i) src.data[i] = int16_t(bytes[i] - 128);
    qor::matrix<int16_t> k;
    ASSERT_TRUE(gradientKernel(5, k));
    const std::vector<int> kv = kernelOf(5);
    // Same sum as correlate, but over a matrix of signed 16-bit pixels.
    auto reference = [&](int y, int x) {
        int32_t s = 0;
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < 7; ++j) {
                const int yy = y - 3 + i, xx = x - 3 + j;
                if (yy >= 0 && yy < h && xx >= 0 && xx < w) s += kv[i * 7 + j] * src(yy, xx);
            }
        return s;
    };
    qor::matrix<int16_t> full;  // reshaped to the source's shape
    // Border type 1 pads with zeros and fills the whole output, which starts empty and takes its
    // shape from the source.
    convolve_simple(src, full, k, 1, 1.0f);
    ASSERT_EQ(full.rows, h);
    ASSERT_EQ(full.cols, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(full(y, x), reference(y, x));

    qor::matrix<int16_t> inner(h, w);
    // The marker is beyond the largest possible sum of 7680, so a pixel that was written cannot
    // pass for an untouched one.
    inner.fill(12345);
    convolve_simple(src, inner, k, 2, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Border type 2 writes just the pixels where the whole 7 x 7 kernel fits: rows 3 to 6
            // and columns 3 to 8 of this 10 x 12 matrix. The rest keeps its old contents.
            const bool written = y >= 3 && y <= h - 4 && x >= 3 && x <= w - 4;
            ASSERT_EQ(inner(y, x), written ? reference(y, x) : 12345) << x << "," << y;
        }

    qor::matrix<int16_t> halved(h, w);
    convolve_simple(src, halved, k, 1, 2.0f);
    // The scale is a divisor, and the quotient is cut towards zero: a sum of -7 becomes -3, not
    // -4.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(halved(y, x), int16_t(std::trunc(reference(y, x) * 0.5f)));

    // 16-bit results saturate, 32-bit ones do not.
    qor::matrix<int16_t> big(3, 3), bigOut;
    big.fill(30000);
    qor::matrix<int16_t> ones(3, 3);
    ones.fill(1);
    convolve_simple(big, bigOut, ones, 1, 1.0f);
    // Nine taps of 30000 make 270000, which is clamped to 32767 instead of wrapping round.
    EXPECT_EQ(bigOut(1, 1), 32767);
    qor::matrix<int32_t> big32(3, 3), ones32(3, 3), out32;
    big32.fill(30000);
    ones32.fill(1);
    convolve_simple(big32, out32, ones32, 1, 1.0f);
    EXPECT_EQ(out32(1, 1), 270000);
    // A corner sees 4 of the 9 pixels, so 4 * 30000 = 120000.
    EXPECT_EQ(out32(0, 0), 120000);

    LogCapture log;
    qor::matrix<int16_t> untouched(h, w);
    untouched.fill(7);
    // An unknown border type is logged and the output left as it is. The matrix already has the
    // source's shape, so a reshape alone would not disturb the check.
    convolve_simple(src, untouched, k, 3, 1.0f);
    EXPECT_TRUE(log.has("ERROR|", "convolve_simple: unsupported borderType 3\n"));
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(untouched.data[i], 7);
}

TEST(ConvolveSeparableInt16, MatchesTheTwoDimensionalForm) {
    const int w = 15, h = 9;
    const std::vector<uint8_t> bytes = randomBytes(w * h, 10);
    qor::matrix<int16_t> src(h, w);
    for (int i = 0; i < w * h; ++i) src.data[i] = bytes[i];
    for (uint32_t kind : {1u, 2u, 3u, 4u})
        for (int border : {1, 2}) {
            qor::matrix<int16_t> k;
            ASSERT_TRUE(gradientKernel(kind, k));
            qor::vector<float> u, v;
            ASSERT_TRUE(separateKernel(k, u, v, 0.01f));
            qor::matrix<int16_t> a(h, w), b(h, w);
            // Both outputs get the same filler because border type 2 leaves the outer pixels
            // unwritten. Those pixels then compare equal, and a form that wrote one of them would
            // stand out.
            a.fill(-5);
            b.fill(-5);
            convolve_simple(src, a, k, border, 0.0f);
            convolveSeparableInt16(src, b, u, v, border, 0.0f);  // a scale of 0 means none
            // Scharr splits into the column 1 10/3 1, which floats do not hold
            // exactly: its sums may land one below an integer.
            const int tolerance = kind == 4 ? 1 : 0;
            for (int i = 0; i < w * h; ++i)
                ASSERT_LE(std::abs(a.data[i] - b.data[i]), tolerance) << kind << " " << border << " " << i;
        }
}

TEST(ConvolveSeparable, RowExampleAndBorders) {
    uint8_t row[3] = {10, 20, 30};
    // The matrix works directly on this array, so the array must outlive it.
    qor::matrix<uint8_t> src(1, 3, row), dst;
    qor::vector<float> three, one;
    for (int i = 0; i < 3; ++i) three.push_back(1.0f);
    one.push_back(1.0f);
    // Border type 0 mirrors, and the two ends differ: index -1 reads 1, while index 3 reads 2 * 3
    // - 1 - 3 = 2. The sums are 20 + 10 + 20 = 50, 10 + 20 + 30 = 60 and 20 + 30 + 30 = 80.
    convolve_separable(src, dst, one, three, 0, 1.0f);
    ASSERT_EQ(dst.rows, 1);
    ASSERT_EQ(dst.cols, 3);
    EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + 3), std::vector<uint8_t>({50, 60, 80}));
    // With zero padding the ends lose a tap: 10 + 20 = 30 and 20 + 30 = 50.
    convolve_separable(src, dst, one, three, 1, 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + 3), std::vector<uint8_t>({30, 60, 50}));

    LogCapture log;
    qor::matrix<uint8_t> keep(1, 3);
    keep.fill(9);
    convolve_separable(src, keep, one, three, 5, 1.0f);
    EXPECT_TRUE(log.has("ERROR|",
                        "convolve_separable<float, qor::vector, unsigned char, qor::matrix>: unsupported borderType 5"));
    EXPECT_EQ(keep(0, 1), 9);
}

TEST(ConvolveSeparable, MirroredIndexStaysInsideWhenTheKernelIsAsLongAsTheImage) {
    // A 7-tap kernel (half length 3) on 3 columns: index -3 mirrors to 3, one
    // past the edge; it is kept at the last column.
    uint8_t row[3] = {10, 20, 30};
    // Three columns are just enough for 7 taps, because the plane must be no shorter than half the
    // kernel, 7 / 2 = 3.
    qor::matrix<uint8_t> src(1, 3, row), dst;
    qor::vector<float> seven, one;
    for (int i = 0; i < 7; ++i) seven.push_back(i == 0 ? 1.0f : 0.0f);  // reads x - 3 only
    one.push_back(1.0f);
    convolve_separable(src, dst, one, seven, 0, 1.0f);
    // x = 0 reads -3 -> 3 -> 2; x = 1 reads -2 -> 2; x = 2 reads -1 -> 1.
    EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + 3), std::vector<uint8_t>({30, 30, 20}));
    // Columns too: 3 rows, a 7-tap column kernel reading y + 3 only.
    uint8_t col[3] = {1, 2, 3};
    qor::matrix<uint8_t> tall(3, 1, col), out;
    qor::vector<float> below;
    for (int i = 0; i < 7; ++i) below.push_back(i == 6 ? 1.0f : 0.0f);
    convolve_separable(tall, out, below, one, 0, 1.0f);
    // y + 3 >= 3 mirrors to 2n - 1 - i: 3 -> 2, 4 -> 1, 5 -> 0.
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 3), std::vector<uint8_t>({3, 2, 1}));
}

// Every output is the fused multiply-add chain of its taps in tap order on
// every copy (the vector copies take 8 or 16 pixels a step): planes narrower
// than, as wide as and wider than a step, kernels longer than the plane, a
// scale, and a zero-padded row kernel with a non-finite tap.
TEST(ConvolveSeparable, GaussianBlurAgainstAReferenceModel) {
    struct Case {
        int w, h;
        float rowSigma, columnSigma, scale;
    };
    const Case cases[] = {{20, 13, 2.0f, 2.0f, 1.0f}, {37, 9, 3.0f, 1.0f, 1.0f}, {16, 16, 1.0f, 3.0f, 0.5f},
                          {3, 40, 4.0f, 2.0f, 1.0f},  {64, 5, 9.0f, 1.5f, 2.0f}, {1, 1, 1.0f, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        const int w = c.w, h = c.h;
        std::vector<uint8_t> bytes = randomBytes(size_t(w * h), uint32_t(11 + w));
        qor::vector<float> row, column;
        gaussianKernelForSigma(row, c.rowSigma);
        gaussianKernelForSigma(column, c.columnSigma);
        // A tap outside the plane has to be skipped, not multiplied by a padded 0, since INFINITY
        // * 0 is NaN and would spoil pixels whose remaining taps are finite.
        if (c.w == 37) row[0] = INFINITY;  // a non-finite tap (zero padding only)
        const int rw = row.size(), ch = column.size();
        for (int border : {0, 1})
            for (bool strided : {false, true}) {
                if (c.w == 37 && border == 0) continue;
                // A view with column step 2 over doubled bytes gives the same result.
                std::vector<uint8_t> doubled(size_t(2 * w * h));
                for (int i = 0; i < w * h; ++i) doubled[2 * i] = doubled[2 * i + 1] = bytes[i];
                // Rows of the strided view are 2 * w bytes apart, so pixel (y, x) is doubled[2 *
                // (y * w + x)]. Code that ignored the column step would see each pixel twice.
                qor::matrix<uint8_t> src = strided ? qor::matrix<uint8_t>(h, w, doubled.data(), 2 * w, 2)
                                                   : qor::matrix<uint8_t>(h, w, bytes.data());
                qor::matrix<uint8_t> dst;
                convolve_separable(src, dst, column, row, border, c.scale);
                // A plane shorter than half the kernel in either direction is refused. dst is new
                // in each pass, so it still has no data. A plane exactly as long as half the
                // kernel is accepted.
                if (src.cols < rw / 2 || src.rows < ch / 2) {
                    EXPECT_FALSE(dst.data) << w << "x" << h;
                    continue;
                }
                // Returns -1 for a tap to skip under zero padding. When mirroring, the steps run
                // in order: for n = 3, -3 first becomes 3 and then 2 * 3 - 1 - 3 = 2. The last
                // line keeps whatever remains inside the plane.
                auto index = [border](int i, int n) {
                    if (border == 1) return (i < 0 || i >= n) ? -1 : i;
                    if (i < 0) i = -i;
                    if (i >= n) i = 2 * n - 1 - i;
                    return i < 0 ? 0 : (i >= n ? n - 1 : i);
                };
                const bool unscaled = border == 1 && c.scale == 1.0f;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        float v = 0.0f;
                        for (int i = 0; i < ch; ++i) {
                            const int yy = index(y - ch / 2 + i, h);
                            if (yy < 0) continue;
                            // The row sum is finished before it enters the column sum. Float
                            // addition depends on order, so swapping the loops or summing all
                            // products in one chain could change the last bits, and with them the
                            // truncated byte.
                            float t = 0.0f;
                            for (int j = 0; j < rw; ++j) {
                                const int xx = index(x - rw / 2 + j, w);
                                if (xx >= 0) t = std::fma(row[j], float(bytes[yy * w + xx]), t);
                            }
                            v = std::fma(column[i], t, v);
                        }
                        // Scaling multiplies by the reciprocal once the chain is complete, so a
                        // scale of 2 halves the value and 0.5 doubles it.
                        if (!unscaled) v *= 1.0f / c.scale;
                        // Written as !(v > 0) so that NaN goes to 0 together with negative values.
                        // Infinity goes to 255, and other values are cut: 254.9 becomes 254.
                        const int want = !(v > 0) ? 0 : v > 255 ? 255 : int(v);
                        ASSERT_EQ(dst(y, x), want) << w << "x" << h << " " << border << " " << strided << " " << x
                                                   << "," << y;
                    }
            }
    }
}

// Taps and pixels whose chain gives 34 when each step is fused and 33.9999962
// when products and sums are rounded apart: every copy gives 34, the vector
// lanes (a row of 48 pixels, 16 triples) as the remainder.
TEST(ConvolveSeparable, ChainsAreFusedOnEveryCopy) {
    const int w = 48;
    std::vector<uint8_t> bytes(w);
    // The pixels repeat 3, 1, 47, so every third position has the same three neighbours under the
    // taps.
    for (int x = 0; x < w; ++x) bytes[size_t(x)] = uint8_t(x % 3 == 0 ? 3 : x % 3 == 1 ? 1 : 47);
    qor::matrix<uint8_t> src(1, w, bytes.data()), dst;
    qor::vector<float> row, one;
    for (float t : {1.0f / 3.0f, 0.1f, 0.7f}) row.push_back(t);
    one.push_back(1.0f);
    convolve_separable(src, dst, one, row, 1, 1.0f);
    ASSERT_EQ(dst.cols, w);
    // The sum is 3 / 3 + 0.1 * 1 + 0.7 * 47 = 34. The result is truncated, so a chain that ends
    // just below 34 would store 33, which turns a tiny rounding difference into a visible one.
    for (int x = 1; x < w; x += 3) EXPECT_EQ(dst(0, x), 34) << x;  // taps on 3, 1, 47
}

TEST(GaussianKernels, TapsAndWeights) {
    qor::vector<float> g;
    gaussianKernelForSigma(g, 2.0f);
    ASSERT_EQ(g.size(), 5);
    // The weights fall off as exp(-d * d / 8) for sigma 2 and are scaled to a sum of 1: 0.2514 *
    // 0.8825 = 0.2218 one step out and 0.2514 * 0.6065 = 0.1525 two steps out.
    EXPECT_NEAR(g[0], 0.1525f, 5e-5f);
    EXPECT_NEAR(g[1], 0.2218f, 5e-5f);
    EXPECT_NEAR(g[2], 0.2514f, 5e-5f);
    EXPECT_EQ(g[0], g[4]);
    EXPECT_EQ(g[1], g[3]);
    qor::vector<float> half;
    gaussianKernelForSigma(half, 0.5f);
    EXPECT_EQ(half.size(), 3);
    qor::vector<float> none;
    // A sigma of 0 gives a single tap of 1, which leaves an image unchanged.
    gaussianKernelForSigma(none, 0.0f);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0], 1.0f);

    for (int n : {0, 2, 3, 4, 7, 8}) {
        qor::vector<float> k;
        gaussianKernel(k, n, 2.0f);
        // Lengths up to 2 become 3, and even lengths go up to the next odd one so that there is a
        // centre tap: 4 gives 5 and 8 gives 9.
        const int taps = n <= 2 ? 3 : (n | 1);
        ASSERT_EQ(k.size(), taps) << n;
        float sum = 0;
        for (float v : k) sum += v;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        // The ends lie s = 2 standard deviations out: exp(-2) of the centre.
        EXPECT_NEAR(k[0] / k[taps / 2], std::exp(-2.0f), 1e-5f) << n;
    }
}

TEST(IntegralImage, RunningSumsWithMargins) {
    const uint8_t row[3] = {1, 2, 3};
    uint32_t t[3] = {};
    // The height comes before the width. A radius of -1 asks for a table without margins, the same
    // size as the image.
    buildIntegralImage(row, t, 1, 3, -1);
    EXPECT_EQ(std::vector<uint32_t>(t, t + 3), std::vector<uint32_t>({1, 3, 6}));

    for (int r : {-1, 0, 2}) {
        // A radius r >= 0 adds 2 * r + 1 rows and columns, r + 1 of them before the block and r
        // after it. For r = 2 the table is 22 x 16 and the sums start at row 3, column 3.
        const int w = 17, h = 11, p = r >= 0 ? 2 * r + 1 : 0;
        const std::vector<uint8_t> src = randomBytes(w * h, uint32_t(r + 5));
        // Only the h x w block is written; the margins stay as they were.
        std::vector<uint32_t> table(size_t(w + p) * (h + p), 0xDEADBEEF);
        buildIntegralImage(src.data(), table.data(), h, w, r);
        const int o = r >= 0 ? r + 1 : 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Each entry includes its own row and column. The largest sum is 17 * 11 * 255 =
                // 47685, far from the filler, so a cell of the block left unwritten would be
                // noticed.
                uint32_t sum = 0;
                for (int i = 0; i <= y; ++i)
                    for (int j = 0; j <= x; ++j) sum += src[i * w + j];
                ASSERT_EQ(table[size_t(y + o) * (w + p) + x + o], sum) << r << " " << x << "," << y;
            }
        for (int y = 0; y < h + p; ++y)
            for (int x = 0; x < w + p; ++x)
                if (y < o || y >= o + h || x < o || x >= o + w) {
                    ASSERT_EQ(table[size_t(y) * (w + p) + x], 0xDEADBEEF);
                }
    }
}

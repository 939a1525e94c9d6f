#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "qor/Binarize.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The binarisation written out plainly from its rules: block exponent from the
// width ratio, flat blocks filled from their left, upper and upper-left
// neighbours, a direct 25-term clamped block mean, and the per-pixel compare.
// False when the sizes do not fit.
bool reference(const Bytes& img, int rows, int cols, const Bytes& map, int R, int C, int minContrast, Bytes& out) {
    int s = 1;
    if (C > 0 && cols / C >= 2) {
        s = 0;
        while ((2 << s) <= cols / C) ++s;
    }
    const int B = 1 << s;
    if (rows < 1 || cols < 1 || C != (cols >> s) || R != (rows >> s) || rows < B || cols < B) return false;
    int gmin = 255;
    for (uint8_t v : map) gmin = std::min<int>(gmin, v);
    std::vector<int> T(map.begin(), map.end());
    if (R >= 3 && C >= 3)
        for (int r = 1; r < R; ++r)
            for (int c = 1; c < C; ++c) {
                int lo = 255, hi = 0;
                bool flat = true;
                for (int y = r * B; y < r * B + B && flat; ++y) {
                    for (int x = c * B; x < c * B + B; ++x) {
                        lo = std::min<int>(lo, img[size_t(y) * cols + x]);
                        hi = std::max<int>(hi, img[size_t(y) * cols + x]);
                    }
                    if (hi - lo >= minContrast) flat = false;
                }
                if (!flat) continue;
                int v = (2 * T[r * C + c - 1] + T[(r - 1) * C + c] + T[(r - 1) * C + c - 1]) >> 2;
                if (lo >= v) v = (T[r * C + c] + gmin) >> 1;
                T[r * C + c] = v;
            }
    std::vector<int> S = T;
    if (R >= 5 && C >= 5)
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                int sum = 0;
                for (int dr = -2; dr <= 2; ++dr)
                    for (int dc = -2; dc <= 2; ++dc)
                        sum += T[std::clamp(r + dr, 0, R - 1) * C + std::clamp(c + dc, 0, C - 1)];
                S[r * C + c] = sum / 25;
            }
    out.assign(size_t(rows) * cols, 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int t = S[std::min(y >> s, R - 1) * C + std::min(x >> s, C - 1)];
            out[size_t(y) * cols + x] = img[size_t(y) * cols + x] > t ? 255 : 0;
        }
    return true;
}

// Block means, as a pyramid level of the image would hold them.
Bytes blockMeans(const Bytes& img, int cols, int R, int C, int B) {
    Bytes map(size_t(R) * C);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            int sum = 0;
            for (int y = 0; y < B; ++y)
                for (int x = 0; x < B; ++x) sum += img[size_t(r * B + y) * cols + c * B + x];
            map[size_t(r) * C + c] = uint8_t(sum / (B * B));
        }
    return map;
}

// A gray scene: a gradient with dark blocks, flat areas and noise.
Bytes scene(int rows, int cols, std::mt19937& rng) {
    Bytes img(size_t(rows) * cols);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int v = 60 + (x * 120) / cols + (y * 40) / rows;
            if (((x / 13) + (y / 9)) % 5 == 0) v -= 50;
            if (x > cols / 2 && y > rows / 2) v = 140;  // a flat area
            else v += noise(rng);
            img[size_t(y) * cols + x] = uint8_t(std::clamp(v, 0, 255));
        }
    return img;
}

void run(const Bytes& img, int rows, int cols, const Bytes& map, int R, int C, int minContrast, Bytes& out) {
    qor::matrix<uint8_t> image(rows, cols, const_cast<uint8_t*>(img.data()));
    qor::matrix<uint8_t> blocks(R, C, const_cast<uint8_t*>(map.data()));
    qor::matrix<uint8_t> output(rows, cols);
    binarizeByBlockMap(image, blocks, output, uint8_t(minContrast));
    out.assign(output.data, output.data + size_t(rows) * cols);
}

}  // namespace

TEST(Binarize, MatchesThePlainReference) {
    std::mt19937 rng(4);
    struct Case {
        int rows, cols, B;
    } cases[] = {{1003, 1001, 8}, {16, 16, 8}, {32, 32, 8}, {40, 64, 16}, {8, 200, 8},
                 {37, 45, 4},     {96, 160, 32}, {33, 19, 2}, {2, 2, 2},   {64, 64, 8},
                 {61, 517, 2},    {45, 301, 4},  {130, 1030, 64}};
    for (const Case& k : cases) {
        const int R = k.rows / k.B, C = k.cols / k.B;
        const Bytes img = scene(k.rows, k.cols, rng);
        for (int variant = 0; variant < 2; ++variant) {
            Bytes map = blockMeans(img, k.cols, R, C, k.B);
            if (variant == 1)
                for (uint8_t& v : map) v = uint8_t(rng() % 256);
            for (int contrast : {0, 24, 255}) {
                Bytes want, got;
                ASSERT_TRUE(reference(img, k.rows, k.cols, map, R, C, contrast, want)) << k.rows << "x" << k.cols;
                run(img, k.rows, k.cols, map, R, C, contrast, got);
                ASSERT_EQ(got, want) << k.rows << "x" << k.cols << " B " << k.B << " contrast " << contrast;
            }
        }
    }
}

TEST(Binarize, UniformImageComesOutDark) {
    const int rows = 64, cols = 64;
    const Bytes img(size_t(rows) * cols, 100);
    const Bytes map(64, 100);  // 8 x 8 map of the same value
    Bytes got;
    run(img, rows, cols, map, 8, 8, 24, got);
    // Every threshold stays at or above 100: equal pixels are 0.
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), rows * cols);
}

TEST(Binarize, RemainderPixelsUseTheLastBlocks) {
    // 1003 x 1001 with 8-pixel blocks: a 125 x 125 map. A 2 x 2 map avoids
    // filling and smoothing, so the thresholds are the map's own values.
    const int rows = 19, cols = 17;  // B = 8: two whole blocks each way and a remainder
    Bytes img(size_t(rows) * cols, 120);
    const Bytes map = {10, 20, 130, 110};
    Bytes got;
    run(img, rows, cols, map, 2, 2, 24, got);
    EXPECT_EQ(got[size_t(0) * cols + 0], 255);    // 120 > 10
    EXPECT_EQ(got[size_t(18) * cols + 3], 0);     // bottom remainder: block (1, 0), 130
    EXPECT_EQ(got[size_t(18) * cols + 16], 255);  // bottom-right remainder: block (1, 1), 110
    EXPECT_EQ(got[size_t(5) * cols + 16], 255);   // right remainder: block (0, 1), 20
}

TEST(Binarize, MismatchedSizesClearTheWholeOutput) {
    const Bytes img(size_t(100) * 100, 200);
    const Bytes map(size_t(30) * 30, 10);
    qor::matrix<uint8_t> image(100, 100, const_cast<uint8_t*>(img.data()));
    qor::matrix<uint8_t> output(100, 100);
    output.fill(77);
    // cols 100 over 30 map columns: s = 1 and 100 >> 1 != 30.
    qor::matrix<uint8_t> wrongMap(30, 30, const_cast<uint8_t*>(map.data()));
    binarizeByBlockMap(image, wrongMap, output, 24);
    EXPECT_EQ(std::count(output.data, output.data + output.capacity, 0), output.capacity);
    // Output of the wrong size: its whole storage is cleared.
    qor::matrix<uint8_t> small(50, 50);
    small.fill(77);
    qor::matrix<uint8_t> goodMap(12, 12, const_cast<uint8_t*>(map.data()));
    binarizeByBlockMap(image, goodMap, small, 24);
    EXPECT_EQ(std::count(small.data, small.data + small.capacity, 0), small.capacity);
    // An empty image, and an image smaller than one block.
    qor::matrix<uint8_t> empty;
    output.fill(77);
    binarizeByBlockMap(empty, goodMap, output, 24);
    EXPECT_EQ(output(5, 5), 0);
    qor::matrix<uint8_t> one(1, 1, const_cast<uint8_t*>(img.data())), out1(1, 1), map1(0, 0);
    out1.fill(77);
    binarizeByBlockMap(one, map1, out1, 24);
    EXPECT_EQ(out1(0, 0), 0);
}

TEST(Binarize, RowStridesAreHonoured) {
    std::mt19937 rng(8);
    const int rows = 48, cols = 64, B = 8, R = 6, C = 8;
    const Bytes img = scene(rows, cols, rng);
    const Bytes map = blockMeans(img, cols, R, C, B);
    Bytes want;
    run(img, rows, cols, map, R, C, 24, want);
    // The same pixels inside wider buffers.
    const int is = cols + 13, ms = C + 5, os = cols + 7;
    Bytes ibuf(size_t(rows) * is, 0), mbuf(size_t(R) * ms, 0), obuf(size_t(rows) * os, 42);
    for (int y = 0; y < rows; ++y) std::copy_n(&img[size_t(y) * cols], cols, &ibuf[size_t(y) * is]);
    for (int r = 0; r < R; ++r) std::copy_n(&map[size_t(r) * C], C, &mbuf[size_t(r) * ms]);
    qor::matrix<uint8_t> image(rows, cols, ibuf.data(), is, 1), blocks(R, C, mbuf.data(), ms, 1),
        output(rows, cols, obuf.data(), os, 1);
    binarizeByBlockMap(image, blocks, output, 24);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) ASSERT_EQ(obuf[size_t(y) * os + x], want[size_t(y) * cols + x]);
        for (int x = cols; x < os; ++x) ASSERT_EQ(obuf[size_t(y) * os + x], 42);  // gaps untouched
    }
    // A column step other than 1 is refused.
    qor::matrix<uint8_t> columnStep(rows, cols / 2, ibuf.data(), is, 2), out2(rows, cols / 2);
    qor::matrix<uint8_t> halfMap(R, C / 2, mbuf.data(), ms, 1);
    out2.fill(9);
    binarizeByBlockMap(columnStep, halfMap, out2, 24);
    EXPECT_EQ(out2(3, 3), 0);
    // blockMinMax is the same operation.
    qor::matrix<uint8_t> out3(rows, cols);
    blockMinMax(image, blocks, out3, 24);
    EXPECT_TRUE(std::equal(out3.data, out3.data + rows * cols, want.begin()));
}

// An image of duplicated pixels binarised from its half gives exactly the
// direct binarisation (odd sizes, remainders, blocks of 2 to 64 pixels, map
// values from the image or arbitrary); an image that is not the duplication,
// or a map of the wrong size, is refused with the output untouched.
TEST(Binarize, DuplicatedImagesBinariseFromTheirHalf) {
    std::mt19937 rng(7);
    struct Case {
        int rows, cols, B;
    } cases[] = {{120, 160, 4}, {121, 163, 8}, {240, 320, 16}, {37, 45, 4}, {130, 517, 32}, {66, 300, 64}, {4, 4, 4}, {60, 80, 2}, {7, 9, 2}};
    for (const Case& k : cases) {
        const int rows = 2 * k.rows, cols = 2 * k.cols, R = rows / k.B, C = cols / k.B;
        const Bytes small = scene(k.rows, k.cols, rng);
        Bytes img(size_t(rows) * cols);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) img[size_t(y) * cols + x] = small[size_t(y / 2) * k.cols + x / 2];
        for (int variant = 0; variant < 2; ++variant) {
            Bytes map = blockMeans(img, cols, R, C, k.B);
            if (variant == 1)
                for (uint8_t& v : map) v = uint8_t(rng() % 256);
            for (int contrast : {0, 24, 255}) {
                Bytes want;
                run(img, rows, cols, map, R, C, contrast, want);
                qor::matrix<uint8_t> image(rows, cols, img.data()), half(k.rows, k.cols, const_cast<uint8_t*>(small.data()));
                qor::matrix<uint8_t> blocks(R, C, map.data()), output(rows, cols);
                ASSERT_TRUE(binarizeDuplicatedByBlockMap(image, half, blocks, output, uint8_t(contrast))) << rows << "x" << cols;
                ASSERT_EQ(Bytes(output.data, output.data + size_t(rows) * cols), want)
                    << rows << "x" << cols << " B " << k.B << " contrast " << contrast;
                // The caller's own check taken instead of the pixels compared again.
                qor::matrix<uint8_t> checked(rows, cols);
                ASSERT_TRUE(binarizeDuplicatedByBlockMap(image, half, blocks, checked, uint8_t(contrast), true));
                ASSERT_EQ(Bytes(checked.data, checked.data + size_t(rows) * cols), want);
            }
        }
        // One pixel off the duplication, or a map a row short: refused.
        const Bytes map = blockMeans(img, cols, R, C, k.B);
        qor::matrix<uint8_t> half(k.rows, k.cols, const_cast<uint8_t*>(small.data()));
        qor::matrix<uint8_t> blocks(R, C, const_cast<uint8_t*>(map.data())), output(rows, cols);
        std::fill(output.data, output.data + size_t(rows) * cols, uint8_t(7));
        Bytes changed = img;
        changed[size_t(rows - 1) * cols + cols - 1] ^= 1;
        qor::matrix<uint8_t> image(rows, cols, changed.data());
        EXPECT_FALSE(binarizeDuplicatedByBlockMap(image, half, blocks, output, 24));
        qor::matrix<uint8_t> same(rows, cols, img.data()), shortMap(R - 1, C, const_cast<uint8_t*>(map.data()));
        EXPECT_FALSE(binarizeDuplicatedByBlockMap(same, half, shortMap, output, 24));
        EXPECT_TRUE(std::all_of(output.data, output.data + size_t(rows) * cols, [](uint8_t v) { return v == 7; }));
        // The check alone: the duplication, a pixel off it in the last row or
        // in the second row or column of a pair, an image of another size.
        EXPECT_TRUE(isDuplicateOf(same, half));
        EXPECT_FALSE(isDuplicateOf(image, half));
        Bytes second = img;
        second[size_t(1) * cols + 1] ^= 1;
        EXPECT_FALSE(isDuplicateOf(qor::matrix<uint8_t>(rows, cols, second.data()), half));
        EXPECT_FALSE(isDuplicateOf(qor::matrix<uint8_t>(rows - 1, cols, img.data()), half));
    }
}

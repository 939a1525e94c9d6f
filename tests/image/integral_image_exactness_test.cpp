// buildIntegralImage (whichever vector version this machine runs, or the
// scalar build) against plain running sums, for widths around the vector runs
// of 16, 32 and 64 pixels, every margin form, and sums that wrap 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image_test_helpers.h"
#include "qor/Convolution.h"

namespace {

void expectRunningSums(int w, int h, int r, uint32_t seed) {
    std::vector<uint8_t> src(size_t(w) * h);
    imagetest::fillRandom(src.data(), src.size(), seed);
    const int p = r >= 0 ? 2 * r + 1 : 0, o = r >= 0 ? r + 1 : 0;
    const size_t pitch = size_t(w) + p;
    std::vector<uint32_t> table(pitch * (h + p), 0xDEADBEEFu);
    buildIntegralImage(src.data(), table.data(), h, w, r);
    std::vector<uint32_t> above(w, 0);
    for (int y = 0; y < h + p; ++y) {
        const bool inside = y >= o && y < o + h;
        uint32_t sum = 0;
        for (int x = 0; x < int(pitch); ++x) {
            const uint32_t got = table[size_t(y) * pitch + x];
            if (!inside || x < o || x >= o + w) {
                ASSERT_EQ(got, 0xDEADBEEFu) << w << "x" << h << " r " << r << " margin (" << x << ", " << y << ")";
                continue;
            }
            sum += src[size_t(y - o) * w + (x - o)];
            const uint32_t want = sum + above[x - o];
            ASSERT_EQ(got, want) << w << "x" << h << " r " << r << " at (" << x - o << ", " << y - o << ")";
            above[x - o] = want;
        }
    }
}

}  // namespace

TEST(IntegralImageExactness, WidthsAroundTheVectorRuns) {
    uint32_t seed = 1;
    for (int w = 1; w <= 70; ++w)
        for (int h : {1, 2, 5}) expectRunningSums(w, h, (w % 4) - 1, seed++);
    for (int w : {127, 128, 129, 191, 192, 193, 255, 256, 257, 1279, 1280, 1281})
        for (int r : {-1, 0, 1, 3}) expectRunningSums(w, 7, r, seed++);
}

TEST(IntegralImageExactness, RandomShapes) {
    std::mt19937 random(777);
    std::uniform_int_distribution<int> width(1, 400), height(1, 30), margin(-1, 4);
    for (int i = 0; i < 200; ++i) expectRunningSums(width(random), height(random), margin(random), uint32_t(i + 50));
}

TEST(IntegralImageExactness, SumsWrapAt32Bits) {
    // 4112 x 4100 bytes of 255 sum to more than 2^32; the table keeps the sums
    // modulo 2^32 like unsigned 32-bit arithmetic.
    const int w = 4112, h = 4100;
    const std::vector<uint8_t> src(size_t(w) * h, 255);
    std::vector<uint32_t> table(size_t(w) * h);
    buildIntegralImage(src.data(), table.data(), h, w, -1);
    for (int y : {0, 1, 2047, h - 1})
        for (int x : {0, 15, 16, 63, 64, 1000, w - 1})
            ASSERT_EQ(table[size_t(y) * w + x], uint32_t(uint64_t(x + 1) * uint64_t(y + 1) * 255u))
                << x << "," << y;
    EXPECT_GT(uint64_t(w) * h * 255u, uint64_t(UINT32_MAX));
}

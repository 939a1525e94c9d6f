// resizeBilinearGray (whichever vector version this machine runs, or the
// scalar build) against a plain scalar model of the corner-aligned integer
// rule, on random images of many sizes: odd sizes, sides of 1 and 2, sizes
// around the vector block widths, exact halvings, reductions on both sides of
// the window limit, enlargements and extreme ratios.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "image_test_helpers.h"
#include "qor/ExactQuotient.h"
#include "qor/Resampling.h"

namespace {

// One axis: destination index i reads source indices index - 1 and index with
// the weights weight and d - weight, d = max(destination - 1, 1), from the
// smallest multiple c of d, at least d, not below i (source - 1).
struct Tap {
    uint64_t index, weight;
};

Tap tap(uint64_t i, uint64_t source, uint64_t d) {
    const uint64_t pos = i * (source - 1);
    uint64_t c = (pos + d - 1) / d * d;
    if (c < d) c = d;
    return {c / d, c - pos};
}

std::vector<uint8_t> modelResize(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    const uint64_t dx = dw > 1 ? uint64_t(dw - 1) : 1, dy = dh > 1 ? uint64_t(dh - 1) : 1;
    // Index source - 1 + 1 only arises for a side of 1, which is replicated.
    auto at = [&](uint64_t y, uint64_t x) {
        return uint64_t(src[std::min<uint64_t>(y, sh - 1) * sw + std::min<uint64_t>(x, sw - 1)]);
    };
    std::vector<uint8_t> out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        const Tap r = tap(y, sh, dy);
        for (int x = 0; x < dw; ++x) {
            const Tap c = tap(x, sw, dx);
            const uint64_t lower = at(r.index, c.index) * (dx - c.weight) + at(r.index, c.index - 1) * c.weight;
            const uint64_t upper =
                at(r.index - 1, c.index) * (dx - c.weight) + at(r.index - 1, c.index - 1) * c.weight;
            out[size_t(y) * dw + x] = uint8_t((lower * (dy - r.weight) + upper * r.weight) / (dx * dy));
        }
    }
    return out;
}

struct Size4 {
    int sw, sh, dw, dh;
};

void expectLikeTheModel(const Size4& c, uint32_t seed) {
    std::vector<uint8_t> src(size_t(c.sw) * c.sh);
    imagetest::fillRandom(src.data(), src.size(), seed);
    // Nothing past the destination is written.
    const size_t n = size_t(c.dw) * c.dh;
    std::vector<uint8_t> dst(n + 64, 0xA5);
    resizeBilinearGray(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
    for (size_t i = n; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xA5) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    dst.resize(n);
    const std::vector<uint8_t> want = modelResize(src, c.sw, c.sh, c.dw, c.dh);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(int(dst[i]), int(want[i])) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at ("
                                             << i % c.dw << ", " << i / c.dw << ")";
}

}  // namespace

TEST(BilinearResizeExactness, ChosenSizes) {
    const Size4 cases[] = {
        // The benchmark sizes: an exact halving and its general neighbour.
        {1280, 720, 640, 360}, {1280, 720, 641, 361}, {1280, 720, 639, 359},
        // Halvings whose quotients are the third bytes of the products (divisor
        // above 65536), with 62, 65 and 69 blocks of 8 columns.
        {1000, 300, 500, 150}, {1046, 400, 523, 200}, {1112, 500, 556, 250},
        // Exact halvings with odd and tiny sides, and widths around the blocks.
        {2, 2, 1, 1}, {4, 3, 2, 1}, {34, 9, 17, 4}, {62, 5, 31, 3}, {64, 7, 32, 7}, {66, 2, 33, 1},
        {126, 3, 63, 2}, {128, 4, 64, 2}, {130, 5, 65, 5}, {258, 3, 129, 2},
        // Sides of 1 and 2 in every position.
        {1, 1, 1, 1}, {1, 1, 37, 5}, {1, 9, 40, 3}, {9, 1, 3, 40}, {2, 2, 65, 33}, {2, 7, 1, 2},
        {7, 2, 2, 1}, {300, 1, 77, 1}, {1, 300, 1, 77}, {300, 2, 1, 1}, {2, 300, 33, 2},
        // Widths around the blocks of 4, 8 and 16 lanes, mild and strong ratios.
        {17, 5, 15, 4}, {40, 6, 16, 3}, {40, 6, 17, 3}, {100, 9, 31, 5}, {100, 9, 32, 5}, {100, 9, 33, 5},
        {200, 4, 63, 3}, {200, 4, 64, 3}, {200, 4, 65, 3},
        // Around the window limit (a block of N columns spanning 4N source columns).
        {1270, 3, 320, 2}, {1276, 3, 320, 2}, {1280, 3, 320, 2}, {1290, 3, 320, 2}, {2000, 3, 320, 2},
        // Windows that end at the last source columns.
        {67, 3, 33, 2}, {131, 3, 65, 2}, {257, 3, 129, 2},
        // Enlargements and extreme ratios.
        {3, 3, 500, 7}, {17, 13, 40, 31}, {5, 4, 1000, 2}, {4000, 3, 3, 2}, {4000, 2, 1, 2}, {640, 480, 213, 97},
        // Column weights beyond 16 bits take the scalar rows.
        {3, 2, 40000, 2}, {2, 2, 32768, 2}, {2, 2, 32769, 2},
    };
    uint32_t seed = 1;
    for (const Size4& c : cases) expectLikeTheModel(c, seed++);
}

TEST(BilinearResizeExactness, HalvingsOfEveryShift) {
    // Exact halvings, which the baseline blends and divides by one multiply per
    // row value: runs of 16 columns with tails of 1 to 15, every shift from 32
    // to the last one its multipliers allow (2000 x 538: column and row units
    // 1999 and 537, 2^40) and the first size beyond it (2001 x 540, units 2000
    // and 539), tall and flat destinations.
    const Size4 cases[] = {
        {32, 2, 16, 1},     {32, 3, 16, 2},     {34, 5, 17, 3},     {62, 4, 31, 4},      {160, 3, 80, 2},
        {166, 9, 83, 5},    {248, 7, 124, 7},   {286, 11, 143, 6},  {64, 3000, 32, 1500}, {4000, 3, 2000, 2},
        {526, 402, 263, 201}, {512, 800, 256, 400}, {512, 1600, 256, 800}, {1024, 802, 512, 401},
        {1280, 720, 640, 360}, {2048, 800, 1024, 400}, {3002, 600, 1501, 300}, {4000, 1076, 2000, 538},
        {4002, 1080, 2001, 540},
    };
    // The shifts the cases cover (33 to 39 at 263 x 201 ... 1501 x 300).
    std::vector<uint32_t> shifts;
    for (const Size4& c : cases) {
        const qor::BlendQuotient q(uint32_t(c.dw - 1), uint32_t(c.dh - 1));
        if (q.usable()) shifts.push_back(q.shift());
    }
    for (uint32_t s = 32; s <= 40; ++s)
        EXPECT_NE(std::find(shifts.begin(), shifts.end(), s), shifts.end()) << "no halving at shift " << s;
    EXPECT_FALSE(qor::BlendQuotient(2000, 539).usable());
    uint32_t seed = 500;
    for (const Size4& c : cases) expectLikeTheModel(c, seed++);
}

TEST(BilinearResizeExactness, RandomSizes) {
    std::mt19937 random(12345);
    auto next = [&](int limit) { return std::uniform_int_distribution<int>(1, limit)(random); };
    for (int i = 0; i < 300; ++i) {
        Size4 c;
        switch (i % 3) {
            case 0:  // small on every side
                c = {next(40), next(12), next(70), next(12)};
                break;
            case 1:  // reductions of a wide source
                c.sw = next(900) + 100;
                c.dw = next(c.sw);
                c.sh = next(8);
                c.dh = next(8);
                break;
            default:  // exact halvings of random widths
                c.dw = next(300);
                c.sw = 2 * c.dw;
                c.sh = next(9);
                c.dh = next(c.sh);
                break;
        }
        expectLikeTheModel(c, uint32_t(i + 100));
    }
}

TEST(BilinearResizeExactness, FlatImagesStayFlat) {
    // Every numerator is then a whole multiple of the divisor: the boundary
    // case of the quotient.
    for (int v : {0, 1, 127, 254, 255}) {
        std::vector<uint8_t> src(1280 * 720, uint8_t(v)), dst(640 * 360);
        resizeBilinearGray(src.data(), dst.data(), 1280, 720, 640, 360);
        EXPECT_EQ(std::count(dst.begin(), dst.end(), uint8_t(v)), 640 * 360) << v;
        std::vector<uint8_t> odd(641 * 361);
        resizeBilinearGray(src.data(), odd.data(), 1280, 720, 641, 361);
        EXPECT_EQ(std::count(odd.begin(), odd.end(), uint8_t(v)), 641 * 361) << v;
    }
}

TEST(BilinearResizeExactness, RandomSizesAndRatios) {
    // Both sides random up to a few hundred pixels: enlargements and
    // reductions on each axis, mixed (one axis enlarged, the other reduced),
    // sides of 1, and ratios near 1, 2 and 4, so that every kind of column
    // block and the padded last source rows meet.
    std::mt19937 random(2024);
    auto next = [&](int limit) { return std::uniform_int_distribution<int>(1, limit)(random); };
    for (int i = 0; i < 240; ++i) {
        Size4 c;
        c.sw = next(i % 4 == 0 ? 3 : 320);
        c.sh = next(i % 5 == 0 ? 2 : 90);
        switch (i % 4) {
            case 0:  // enlargement on both axes
                c.dw = c.sw + next(300);
                c.dh = c.sh + next(60);
                break;
            case 1:  // reduction by a random ratio on both axes
                c.dw = next(c.sw);
                c.dh = next(c.sh);
                break;
            case 2:  // ratios near 2 and 4
                c.dw = std::max(1, c.sw / (i % 8 < 4 ? 2 : 4) + next(3) - 2);
                c.dh = std::max(1, c.sh / 2 + next(3) - 2);
                break;
            default:  // one axis enlarged, the other reduced
                c.dw = next(c.sw) + (i % 8 < 4 ? 0 : c.sw);
                c.dh = i % 8 < 4 ? c.sh + next(40) : next(c.sh);
                break;
        }
        expectLikeTheModel(c, uint32_t(i + 1000));
    }
    // Row weights beyond 16 bits take the scalar rows.
    expectLikeTheModel({2, 3, 1, 70000}, 7);
    expectLikeTheModel({40, 3, 20, 66000}, 8);
}

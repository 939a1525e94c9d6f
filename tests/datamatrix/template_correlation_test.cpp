// The template search's correlation grid: every copy of the vector kernels
// (these tests run once per QUEL_VECTOR_COPY) gives the sums of the plain
// product-by-product form, to the last bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "TemplateCorrelation.h"

namespace {

std::vector<int32_t> grid(const std::vector<int32_t>& patch, int py, int px, const std::vector<int32_t>& kernel, int ny,
                          int nx, bool plain) {
    std::vector<int32_t> out(size_t(py - ny + 1) * size_t(px - nx + 1), -7);
    if (plain)
        templateCorrelationsPlain(patch.data(), py, px, kernel.data(), ny, nx, out.data());
    else
        templateCorrelations(patch.data(), py, px, kernel.data(), ny, nx, out.data());
    return out;
}

TEST(TemplateCorrelation, SmallGridByHand) {
    // Kernel (1 -1; 2 0) over the patch (3 5 2; 1 4 0).
    const std::vector<int32_t> patch = {3, 5, 2, 1, 4, 0}, kernel = {1, -1, 2, 0};
    EXPECT_EQ(grid(patch, 2, 3, kernel, 2, 2, false), (std::vector<int32_t>{3 - 5 + 2, 5 - 2 + 8}));
    EXPECT_EQ(grid(patch, 2, 3, kernel, 2, 2, true), (std::vector<int32_t>{0, 11}));
}

// Odd and even kernel widths, one window or many (more than a register's
// lanes, not a multiple of them), the gray and sample range's extremes, and a
// window of nearly 33,000 extreme products.
TEST(TemplateCorrelation, EveryCopyGivesThePlainSums) {
    std::mt19937 rng(45);
    struct Shape {
        int ny, nx, oy, ox;
    };
    const Shape shapes[] = {{1, 1, 1, 1},   {1, 1, 5, 40},  {3, 1, 2, 17},  {1, 2, 1, 8},   {4, 7, 9, 9},
                            {12, 16, 9, 9}, {15, 20, 11, 11}, {6, 9, 3, 33}, {9, 5, 1, 16}, {2, 31, 4, 15},
                            {180, 180, 2, 3}};
    for (const Shape& s : shapes)
        for (int fill = 0; fill < 3; ++fill) {
            const int py = s.ny + s.oy - 1, px = s.nx + s.ox - 1;
            std::vector<int32_t> patch(size_t(py) * size_t(px)), kernel(size_t(s.ny) * size_t(s.nx));
            std::uniform_int_distribution<int> gray(0, 255), tap(-245, 245);
            for (int32_t& v : patch) v = fill == 2 ? 255 : gray(rng);
            for (size_t i = 0; i < kernel.size(); ++i)
                kernel[i] = fill == 2 ? 255 : fill == 1 && i % 3 == 0 ? 0 : tap(rng);
            const std::vector<int32_t> plain = grid(patch, py, px, kernel, s.ny, s.nx, true);
            EXPECT_EQ(grid(patch, py, px, kernel, s.ny, s.nx, false), plain)
                << s.ny << "x" << s.nx << " kernel, " << s.oy << "x" << s.ox << " windows, fill " << fill;
            if (fill == 2) {
                EXPECT_EQ(plain[0], s.ny * s.nx * 255 * 255);
            }
        }
}

}  // namespace

namespace {

std::vector<int64_t> values(const TemplateMoments& m) { return {m.n, m.t, m.tt, m.v, m.vv, m.tv}; }

// The score's moments: template samples of 0 take no part, the rest add to
// every sum.
TEST(TemplateCorrelation, MomentsLeaveOutTemplateZeros) {
    const std::vector<int32_t> t = {0, 10, 255}, v = {200, 3, 255};
    TemplateMoments m{1, 2, 3, 4, 5, 6};
    templateMoments(t.data(), v.data(), 3, m);
    EXPECT_EQ(values(m), (std::vector<int64_t>{3, 267, 3 + 100 + 65025, 262, 5 + 9 + 65025, 6 + 30 + 65025}));
}

}  // namespace

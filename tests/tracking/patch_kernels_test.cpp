// Patch kernels and the search tables of the patch passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "PatchKernels.h"

namespace {

// A smooth texture without flat areas or repeats within a few pixels.
struct Texture {
    int32_t width, height;
    std::vector<uint8_t> pixels;
    // Smooth (for the alignment) or random noise (for the searches, whose
    // early stops take the first candidate that is good enough).
    Texture(int32_t w, int32_t h, bool noise = false) : width(w), height(h), pixels(size_t(w) * size_t(h)) {
        uint32_t state = 12345u;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                state = state * 1664525u + 1013904223u;
                pixels[size_t(y) * w + x] = noise ? uint8_t(40 + (state >> 24) * 3 / 4) : uint8_t(std::lround(value(x, y)));
            }
    }
    static double value(double x, double y) {
        return 128.0 + 45.0 * std::sin(0.31 * x + 0.17 * y) + 35.0 * std::cos(0.23 * x - 0.37 * y) +
               20.0 * std::sin(0.11 * x * 0.7 + 0.53 * y);
    }
    PatchImageView view() const { return {pixels.data(), width, height, width}; }
    void block(int32_t cx, int32_t cy, uint8_t out[64]) const {
        for (int32_t j = 0; j < 8; ++j)
            for (int32_t i = 0; i < 8; ++i) out[j * 8 + i] = pixels[size_t(cy - 4 + j) * width + (cx - 4 + i)];
    }
};

PatchStatistics stats(const uint8_t t[64]) {
    PatchStatistics s;
    for (int32_t k = 0; k < 64; ++k) {
        s.sum += t[k];
        s.sumSquares += uint32_t(t[k]) * t[k];
    }
    return s;
}

// Reproducible uniform numbers in [lo, hi).
struct Uniform {
    uint32_t state;
    explicit Uniform(uint32_t seed) : state(seed) {}
    float operator()(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    }
};

std::vector<int32_t> offsets(int32_t reach, int32_t width) {
    std::vector<int32_t> table;
    buildSearchOffsets(reach, width, table);
    return table;
}

}  // namespace

TEST(PatchTables, LevelRadiiReachesAndMarginsOfTheCoarsePass) {
    // Radius 12 at pass level 1 with no level above the processing width.
    // Level radii 6, 3, 1, 0; stored reaches (radius + 1) 7, 4, 2, 1;
    // margins (radius + 6) 12, 9, 7, 6.
    const int32_t radii[4] = {6, 3, 1, 0}, margins[4] = {12, 9, 7, 6};
    for (int32_t level = 0; level < 4; ++level) {
        const int32_t r = patchLevelRadius(12, 1, 0, level);
        EXPECT_EQ(r, radii[level]);
        EXPECT_EQ(r + 6, margins[level]);
        // The margin keeps every candidate block of the level inside: the
        // farthest block centre is reach away, its far edge 4 more.
        EXPECT_GE(r + 6, (r + 1) + 4);
    }
    // A base level above the processing width keeps the radius in pass pixels.
    EXPECT_EQ(patchLevelRadius(12, 1, 1, 0), 6);
    EXPECT_EQ(patchLevelRadius(2, 0, 0, 0), 2);
}

TEST(PatchTables, ReachOneVisitsTheFourNeighboursClockwiseFromTop) {
    const int32_t w = 640;
    EXPECT_EQ(offsets(1, w), (std::vector<int32_t>{0, -w, 1, w, -1}));
}

TEST(PatchTables, OffsetTablesHoldTheDiscOnceRingByRing) {
    const int32_t w = 1000;  // wide enough that an offset names one (dx, dy)
    for (int32_t reach : {0, 2, 3, 7, 13}) {
        const std::vector<int32_t> table = offsets(reach, w);
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0], 0);
        int32_t inDisc = 0;
        for (int32_t dy = -reach; dy <= reach; ++dy)
            for (int32_t dx = -reach; dx <= reach; ++dx) inDisc += dx * dx + dy * dy <= reach * reach;
        EXPECT_EQ(int32_t(table.size()), inDisc) << reach;
        EXPECT_LE(table.size(), size_t(2 * reach + 1) * size_t(2 * reach + 1));
        EXPECT_EQ(std::set<int32_t>(table.begin(), table.end()).size(), table.size());
        int32_t ring = 0;
        for (int32_t off : table) {
            const int32_t dy = int32_t(std::lround(double(off) / w)), dx = off - dy * w;
            EXPECT_LE(dx * dx + dy * dy, reach * reach);
            const int32_t k = std::max(std::abs(dx), std::abs(dy));
            EXPECT_GE(k, ring) << "rings in order, reach " << reach;
            ring = k;
        }
    }
}

TEST(PatchTables, PyramidLevelsFollowTheAreaScale) {
    struct Case {
        float area;
        int32_t extent;
        bool ok;
        int32_t reference, current;
    } cases[] = {
        {20.0f, 100, true, 2, 0},   // 20 -> 5 -> 1.25
        {80.0f, 100, true, 3, 0},   // 80 -> 20 -> 5 -> 1.25
        {300.0f, 100, false, 3, 0}, // 4.6875 after three quarterings
        {1.0f, 100, true, 0, 0},
        {0.1f, 100, true, 0, 2},    // 0.1 -> 0.4 -> 1.6
        {0.1f, 10, true, 0, 1},     // extent 10 < 16 stops at level 1
        {0.01f, 1000, true, 0, 3},  // capped at the last current level
    };
    for (const Case& c : cases) {
        int32_t rho = -1, ell = -1;
        EXPECT_EQ(choosePatchLevels(c.area, c.extent, 4, 4, rho, ell), c.ok) << c.area;
        EXPECT_EQ(rho, c.reference) << c.area;
        EXPECT_EQ(ell, c.current) << c.area;
    }
}

TEST(PatchSearch, ExactTemplateIsFoundByEachSearchAtItsPlace) {
    const Texture tex(96, 80, true);
    const std::vector<int32_t> table = offsets(5, tex.width);
    uint8_t t[64];
    tex.block(40, 30, t);
    const PatchStatistics s = stats(t);
    // Predictions off by up to three pixels still land on the block.
    for (auto shift : {std::pair<int, int>{0, 0}, {2, -1}, {-3, 2}}) {
        float x = 40.0f + shift.first, y = 30.0f + shift.second;
        uint32_t sad = 0;
        EXPECT_TRUE(searchPatchSAD(tex.view(), x, y, t, sad, table.data(), int32_t(table.size())));
        EXPECT_EQ(sad, 0u);
        EXPECT_EQ(x, 40.0f);
        EXPECT_EQ(y, 30.0f);

        x = 40.0f + shift.first, y = 30.0f + shift.second;
        double ncc = 1.0;
        EXPECT_TRUE(searchPatchNCC(tex.view(), x, y, t, s, ncc, table.data(), int32_t(table.size())));
        EXPECT_NEAR(ncc, 0.0, 1e-9);
        EXPECT_EQ(x, 40.0f);
        EXPECT_EQ(y, 30.0f);

        x = 40.0f + shift.first, y = 30.0f + shift.second;
        int64_t zm = -1;
        EXPECT_TRUE(searchPatchZMSSD(tex.view(), x, y, t, s, 5, zm));
        EXPECT_EQ(zm, 0);
        EXPECT_EQ(x, 40.0f);
        EXPECT_EQ(y, 30.0f);
    }
}

TEST(PatchSearch, NccIgnoresGainAndOffsetZmssdIgnoresOffset) {
    const Texture tex(96, 80, true);
    const std::vector<int32_t> table = offsets(4, tex.width);
    uint8_t block[64], gained[64], shifted[64];
    tex.block(50, 40, block);
    const uint8_t lo = *std::min_element(block, block + 64), hi = *std::max_element(block, block + 64);
    ASSERT_GT(hi - lo, 40);
    for (int32_t k = 0; k < 64; ++k) {
        gained[k] = uint8_t((block[k] - lo) / 2 + 30);  // gain 0.5, offset
        shifted[k] = uint8_t(block[k] - lo + 3);        // pure offset
    }
    float x = 51.0f, y = 38.0f;
    double ncc = 1.0;
    EXPECT_TRUE(searchPatchNCC(tex.view(), x, y, gained, stats(gained), ncc, table.data(), int32_t(table.size())));
    EXPECT_LT(ncc, 0.001);  // only the halving's rounding differs
    EXPECT_EQ(x, 50.0f);
    EXPECT_EQ(y, 40.0f);

    x = 49.0f, y = 41.0f;
    int64_t zm = -1;
    EXPECT_TRUE(searchPatchZMSSD(tex.view(), x, y, shifted, stats(shifted), 4, zm));
    EXPECT_EQ(zm, 0);
    EXPECT_EQ(x, 50.0f);
    EXPECT_EQ(y, 40.0f);

    // SAD sees the offset: the shifted template is far from every block.
    x = 50.0f, y = 40.0f;
    uint32_t sad = 0;
    searchPatchSAD(tex.view(), x, y, shifted, sad, table.data(), int32_t(table.size()));
    EXPECT_GT(sad, 128u);
}

TEST(PatchSearch, ThresholdsAreStrict) {
    std::vector<uint8_t> flat(32 * 32, 100);
    const PatchImageView view{flat.data(), 32, 32, 32};
    const int32_t zero = 0;
    uint8_t t[64];
    std::memset(t, 115, 64);  // SAD 64 x 15 = 960 exactly
    float x = 16.0f, y = 16.0f;
    uint32_t sad = 0;
    EXPECT_FALSE(searchPatchSAD(view, x, y, t, sad, &zero, 1));
    EXPECT_EQ(sad, 960u);
    t[0] = 114;  // 959
    EXPECT_TRUE(searchPatchSAD(view, x, y, t, sad, &zero, 1));
    EXPECT_EQ(sad, 959u);
    // An empty table finds nothing and answers the base's centre.
    x = 16.4f, y = 15.6f;
    EXPECT_FALSE(searchPatchSAD(view, x, y, t, sad, nullptr, 0));
    EXPECT_EQ(sad, 960u);
    EXPECT_EQ(x, 16.0f);
    EXPECT_EQ(y, 16.0f);

    // A flat block has no correlation: never found.
    const Texture tex(32, 32);
    uint8_t textured[64];
    tex.block(16, 16, textured);
    double ncc = 0.0;
    EXPECT_FALSE(searchPatchNCC(view, x, y, textured, stats(textured), ncc, &zero, 1));
    EXPECT_EQ(ncc, 0.25);
}

TEST(PatchSearch, CandidatesOutsideTheImageAreLeftOut) {
    const Texture tex(40, 40, true);
    const std::vector<int32_t> table = offsets(6, tex.width);
    uint8_t t[64];
    tex.block(5, 5, t);  // the corner block
    const PatchStatistics s = stats(t);
    // Predicted at the very corner: most candidates would read outside.
    float x = 1.0f, y = 1.0f;
    uint32_t sad = 0;
    EXPECT_TRUE(searchPatchSAD(tex.view(), x, y, t, sad, table.data(), int32_t(table.size())));
    EXPECT_EQ(sad, 0u);
    EXPECT_EQ(x, 5.0f);
    x = 1.0f, y = 1.0f;
    double ncc = 1.0;
    EXPECT_TRUE(searchPatchNCC(tex.view(), x, y, t, s, ncc, table.data(), int32_t(table.size())));
    x = 38.0f, y = 38.0f;
    int64_t zm = 0;
    searchPatchZMSSD(tex.view(), x, y, t, s, 6, zm);  // only in-image blocks are read
    float offset = 0.0f;
    float gx[64] = {}, gy[64] = {}, inv[9] = {};
    x = 2.0f, y = 20.0f;
    EXPECT_EQ(alignPatchStep(tex.view(), t, gx, gy, inv, offset, x, y), -1.0f);
    EXPECT_EQ(x, 2.0f);
    const float identity[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    PatchStatistics out;
    EXPECT_FALSE(warpPatchAffine(tex.view(), identity, 3.5f, 20.0f, t, out));
    EXPECT_FALSE(warpPatchAffine(tex.view(), identity, 20.0f, 36.2f, t, out));
    EXPECT_TRUE(warpPatchAffine(tex.view(), identity, 4.0f, 35.0f, t, out));
}

TEST(PatchWarp, SamplersReproduceAPlaneOfIntensity) {
    // Bilinear sampling is exact on a linear ramp, up to the truncation.
    std::vector<uint8_t> ramp(64 * 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) ramp[size_t(y) * 64 + x] = uint8_t(x + 2 * y);
    const PatchImageView view{ramp.data(), 64, 64, 64};
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    const float jacobians[][4] = {{1, 0, 0, 1}, {0.75f, 0, 0, 1.5f}, {c, s, -s, c}};
    for (const auto& j : jacobians) {
        uint8_t t[64];
        PatchStatistics st;
        const float x = 20.5f, y = 24.25f;
        ASSERT_TRUE(warpPatchAffine(view, j, x, y, t, st));
        uint32_t sum = 0;
        for (int32_t b = 0; b < 8; ++b)
            for (int32_t a = 0; a < 8; ++a) {
                const float u = x + (a - 4) * j[0] + (b - 4) * j[2], v = y + (a - 4) * j[1] + (b - 4) * j[3];
                EXPECT_NEAR(t[b * 8 + a], u + 2.0f * v, 2.01f);
                sum += t[b * 8 + a];
            }
        EXPECT_EQ(st.sum, sum);
    }
    // The identity homography samples the block at integer positions exactly.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint8_t t[64];
    PatchStatistics st;
    warpPatchHomography(view, identity, 30.0f, 31.0f, t, st);
    for (int32_t b = 0; b < 8; ++b)
        for (int32_t a = 0; a < 8; ++a) EXPECT_EQ(t[b * 8 + a], ramp[size_t(27 + b) * 64 + 26 + a]);
    // A pixel whose right neighbour is outside reads 255.
    warpPatchHomography(view, identity, 59.0f, 31.0f, t, st);
    EXPECT_EQ(t[3 * 8 + 7], 62 + 2 * 30);  // u = 62: inside
    warpPatchHomography(view, identity, 60.0f, 31.0f, t, st);
    EXPECT_EQ(t[3 * 8 + 7], 255);  // u = 63 = width - 1
    EXPECT_EQ(st.sumSquares >= 8u * 65025u, true);
}

TEST(PatchAlignment, ConvergesOnTheSubPixelPositionAndBrightness) {
    const Texture tex(96, 96);
    float gx[64], gy[64], inv[9];
    uint8_t flat[64];
    std::memset(flat, 77, 64);
    EXPECT_FALSE(preparePatchAlignment(flat, gx, gy, inv));

    // The template of the true position (48.3, 47.6), brighter by 12.
    const float identity[4] = {1, 0, 0, 1};
    uint8_t t[64];
    PatchStatistics st;
    ASSERT_TRUE(warpPatchAffine(tex.view(), identity, 48.3f, 47.6f, t, st));
    for (uint8_t& v : t) v = uint8_t(std::min(255, v + 12));
    ASSERT_TRUE(preparePatchAlignment(t, gx, gy, inv));
    float x = 48.0f, y = 48.0f, offset = 0.0f, update = 1.0f;
    for (int32_t step = 0; step < 10 && update >= 0.0009f; ++step)
        update = alignPatchStep(tex.view(), t, gx, gy, inv, offset, x, y);
    EXPECT_LT(update, 0.0009f);
    EXPECT_NEAR(x, 48.3f, 0.1f);
    EXPECT_NEAR(y, 47.6f, 0.1f);
    EXPECT_NEAR(offset, 12.0f, 1.5f);
}

// The NCC search told its offsets' reach skips the per-candidate border test
// where the whole disc lies inside the view: at every place of the view,
// borders included, its results are those of the search without it.
TEST(PatchSearch, NccSearchGivenItsReachFindsWhatTheFullTestFinds) {
    for (bool noise : {true, false}) {
        const Texture tex(64, 48, noise);
        for (int32_t reach : {1, 3, 7}) {
            const std::vector<int32_t> table = offsets(reach, tex.width);
            uint8_t t[64];
            tex.block(30, 20, t);
            // A changed template: the searches run past the early stop.
            for (int32_t k = 0; k < 64; k += 5) t[k] = uint8_t(std::min(255, t[k] + 30));
            const PatchStatistics s = stats(t);
            int32_t inside = 0;
            for (float y = -2.0f; y < float(tex.height) + 2.0f; y += 1.25f)
                for (float x = -2.0f; x < float(tex.width) + 2.0f; x += 1.5f) {
                    float x0 = x, y0 = y, x1 = x, y1 = y;
                    double n0 = -1.0, n1 = -2.0;
                    const bool f0 = searchPatchNCC(tex.view(), x0, y0, t, s, n0, table.data(), int32_t(table.size()));
                    const bool f1 =
                        searchPatchNCC(tex.view(), x1, y1, t, s, n1, table.data(), int32_t(table.size()), reach);
                    ASSERT_EQ(f0, f1) << x << " " << y;
                    EXPECT_EQ(x0, x1);
                    EXPECT_EQ(y0, y1);
                    EXPECT_EQ(std::memcmp(&n0, &n1, sizeof n0), 0);
                    inside += f0;
                }
            EXPECT_GT(inside, 0) << reach;
        }
    }
}

// The homography warp, four samples at a time where the processor allows,
// against the sampling its header describes, one pixel at a time: the same
// bytes for turned, tilted and scaled views, samples off the view included.
TEST(PatchWarp, HomographyTemplateIsTheBilinearSampleOfEveryPixel) {
    const Texture tex(72, 56, true);
    const PatchImageView view = tex.view();
    Uniform uniform(99u);
    int32_t outside = 0;
    for (int32_t k = 0; k < 400; ++k) {
        const float a = uniform(-3.1f, 3.1f), s = uniform(0.4f, 2.5f);
        const float h[9] = {s * std::cos(a), s * std::sin(a),  uniform(-0.004f, 0.004f),
                            -s * std::sin(a), s * std::cos(a), uniform(-0.004f, 0.004f),
                            uniform(-10.0f, 80.0f), uniform(-10.0f, 60.0f), uniform(0.8f, 1.2f)};
        const float x = uniform(-5.0f, 40.0f), y = uniform(-5.0f, 40.0f);
        uint8_t t[64];
        PatchStatistics st;
        warpPatchHomography(view, h, x, y, t, st);
        for (int32_t j = 0; j < 8; ++j) {
            const float py = y - 4.0f + float(j);
            float nu = h[0] * (x - 4.0f) + h[3] * py + h[6];
            float nv = h[1] * (x - 4.0f) + h[4] * py + h[7];
            float nw = h[2] * (x - 4.0f) + h[5] * py + h[8];
            for (int32_t i = 0; i < 8; ++i, nu += h[0], nv += h[1], nw += h[2]) {
                const float u = nu / nw, v = nv / nw;
                uint32_t expected = 255;
                if (u >= 0.0f && v >= 0.0f && u + 1.0f < float(view.width) && v + 1.0f < float(view.height)) {
                    const int32_t iu = int32_t(u), iv = int32_t(v);
                    const int32_t wx = int32_t((u - float(iu)) * 256.0f + 0.5f);
                    const int32_t wy = int32_t((v - float(iv)) * 256.0f + 0.5f);
                    const uint8_t* p = view.pixels + int64_t(iv) * view.stride + iu;
                    const uint32_t top = uint32_t((256 - wx) * p[0] + wx * p[1]);
                    const uint32_t bottom = uint32_t((256 - wx) * p[view.stride] + wx * p[view.stride + 1]);
                    expected = ((uint32_t(wy) * bottom + uint32_t(256 - wy) * top) >> 16) & 255u;
                } else {
                    ++outside;
                }
                ASSERT_EQ(uint32_t(t[j * 8 + i]), expected) << k << " " << i << " " << j;
            }
        }
        EXPECT_EQ(st.sum, stats(t).sum);
        EXPECT_EQ(st.sumSquares, stats(t).sumSquares);
    }
    EXPECT_GT(outside, 1000);
}

// One alignment step, eight columns at a time where the processor allows,
// against the step written pixel by pixel: the same update, offset and
// position to the bit at whole, half and odd sub-pixel places.
TEST(PatchAlignment, StepIsTheBilinearGaussNewtonStepOfEveryPixel) {
    const Texture tex(64, 64);
    const PatchImageView view = tex.view();
    Uniform uniform(7u);
    int32_t steps = 0;
    for (int32_t k = 0; k < 300; ++k) {
        uint8_t t[64];
        PatchStatistics st;
        const float identity[4] = {1, 0, 0, 1};
        ASSERT_TRUE(warpPatchAffine(view, identity, uniform(10.0f, 50.0f), uniform(10.0f, 50.0f), t, st));
        float gx[64], gy[64], inv[9];
        if (!preparePatchAlignment(t, gx, gy, inv)) continue;
        float x = k % 5 == 0 ? float(8 + k % 47) : uniform(3.0f, 61.0f), y = k % 7 == 0 ? 20.5f : uniform(3.0f, 61.0f);
        float offset = uniform(-20.0f, 20.0f);
        // The step written out pixel by pixel.
        const int32_t fixedX = int32_t(256.0f * x), fixedY = int32_t(256.0f * y);
        const int32_t fx = fixedX & 255, fy = fixedY & 255, left = (fixedX >> 8) - 4, top = (fixedY >> 8) - 4;
        const bool inside = left >= 0 && top >= 0 && left + 8 <= view.width && top + 8 <= view.height;
        float ex = x, ey = y, eo = offset, expected = -1.0f;
        if (inside) {
            float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
            for (int32_t j = 1; j <= 6; ++j)
                for (int32_t i = 1; i <= 6; ++i) {
                    const uint8_t* p = view.pixels + int64_t(top + j) * view.stride + left + i;
                    const int32_t value = ((256 - fx) * (256 - fy) * p[0] + fx * (256 - fy) * p[1] +
                                           (256 - fx) * fy * p[view.stride] + fx * fy * p[view.stride + 1]) >>
                                          16;
                    const float e = float(value - int32_t(t[j * 8 + i])) + offset;
                    const float px = gx[j * 8 + i] * e, py = gy[j * 8 + i] * e;
                    b0 += px;
                    b1 += py;
                    b2 += e;
                }
            const float dx = inv[0] * b0 + inv[3] * b1 + inv[6] * b2;
            const float dy = inv[1] * b0 + inv[4] * b1 + inv[7] * b2;
            const float doff = inv[2] * b0 + inv[5] * b1 + inv[8] * b2;
            ex -= dx;
            ey -= dy;
            eo -= doff;
            expected = dx * dx + dy * dy;
            ++steps;
        }
        const float update = alignPatchStep(view, t, gx, gy, inv, offset, x, y);
        EXPECT_EQ(std::memcmp(&update, &expected, sizeof update), 0) << k;
        EXPECT_EQ(std::memcmp(&x, &ex, sizeof x), 0) << k;
        EXPECT_EQ(std::memcmp(&y, &ey, sizeof y), 0) << k;
        EXPECT_EQ(std::memcmp(&offset, &eo, sizeof offset), 0) << k;
    }
    EXPECT_GT(steps, 200);
}

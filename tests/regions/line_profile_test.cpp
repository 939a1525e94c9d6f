// Line texture profiles, their segmentation into runs and the typical run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "LineTextureProfile.h"
#include "RunGrouping.h"

namespace {

// The entries of one segmented line: its runs and the closing entry.
struct Segmented {
    int32_t count;
    std::vector<LineRun> entries;
};

Segmented segment(float threshold, const std::vector<float>& p, int32_t minRun) {
    LineRunList runs;
    runs.push_back(LineRun{7, 7});  // an earlier line's entry stays untouched
    Segmented s;
    s.count = segmentProfile(threshold, p.data(), int32_t(p.size()), minRun, runs);
    EXPECT_EQ(runs[0].label, 7);
    for (int32_t k = 1; k < runs.size(); ++k) s.entries.push_back(runs[k]);
    return s;
}

bool isFlat(const Segmented& s) {
    return s.count == 0 && s.entries.size() == 1 && s.entries[0].label == -1 && s.entries[0].length == 0;
}

TEST(LineProfile, UniformLineIsFlat) {
    const int n = 200;
    std::vector<uint8_t> rows(size_t(3) * n, 117);
    std::vector<float> profile(n, -1.0f);
    int32_t shortest = -1;
    const float t = rowTextureProfile(rows.data() + n, n, n, 16, profile.data(), &shortest);
    EXPECT_EQ(t, 0.0f);
    for (float v : profile) EXPECT_EQ(v, 0.0f);
    EXPECT_GE(shortest, 1);
    EXPECT_TRUE(isFlat(segment(t, profile, 8)));
}

TEST(LineProfile, ThresholdAtMostFiveIsFlat) {
    std::vector<float> p(100, 50.0f);
    for (int i = 30; i < 60; ++i) p[size_t(i)] = 0.0f;
    EXPECT_TRUE(isFlat(segment(5.0f, p, 4)));
    EXPECT_TRUE(isFlat(segment(0.0f, p, 4)));
    EXPECT_FALSE(isFlat(segment(5.5f, p, 4)));
}

TEST(LineProfile, TexturedEndToEndIsOneRun) {
    const int n = 150;
    std::vector<float> p(n, 40.0f);
    const Segmented s = segment(20.0f, p, 10);
    ASSERT_EQ(s.count, 1);
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].label, 1);
    EXPECT_EQ(s.entries[0].length, n - 1);
    EXPECT_EQ(s.entries[1].label, 1 - n);
    EXPECT_EQ(s.entries[1].length, 200);
}

TEST(LineProfile, UntexturedLineIsFlat) {
    std::vector<float> p(120, 1.0f);
    p[0] = 30.0f;  // sets a threshold above 5 but leaves one low run
    EXPECT_TRUE(isFlat(segment(10.0f, p, 10)));
}

TEST(LineProfile, TexturedBandBetweenFlatStretches) {
    const int n = 300;
    std::vector<float> p(n, 2.0f);
    for (int i = 100; i < 180; ++i) p[size_t(i)] = 60.0f;
    const Segmented s = segment(30.0f, p, 10);
    ASSERT_EQ(s.count, 3);
    ASSERT_EQ(s.entries.size(), 4u);
    EXPECT_EQ(s.entries[0].label, 0);
    EXPECT_EQ(s.entries[1].label, 1);
    EXPECT_EQ(s.entries[2].label, 0);
    // The textured run covers positions 100 .. 180 (runs share their ends).
    EXPECT_EQ(s.entries[0].length, 100);
    EXPECT_EQ(s.entries[1].length, 80);
    EXPECT_EQ(s.entries[0].length + s.entries[1].length + s.entries[2].length, n - 1);
}

TEST(LineProfile, ShortGapIsAbsorbed) {
    const int n = 300;
    std::vector<float> p(n, 2.0f);
    for (int i = 60; i < 240; ++i) p[size_t(i)] = 60.0f;
    for (int i = 140; i < 144; ++i) p[size_t(i)] = 2.0f;  // shorter than the minimum run
    const Segmented s = segment(30.0f, p, 10);
    ASSERT_EQ(s.count, 3);
    EXPECT_EQ(s.entries[1].label, 1);
    EXPECT_NEAR(s.entries[1].length, 180, 1);
}

// On random profiles every segmented line's lengths add up to n - 1 and its
// labels alternate between 0 and 1.
TEST(LineProfile, RunLengthsAddUpOnRandomProfiles) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = 20 + int(rng() % 700);
        const int minRun = 1 + int(rng() % 40);
        std::vector<float> p(static_cast<size_t>(n));
        // Piecewise-constant stretches of random levels, some in the band.
        float level = 0.0f;
        for (int i = 0; i < n; ++i) {
            if (rng() % 12 == 0) level = float(rng() % 80);
            p[size_t(i)] = level + float(rng() % 3);
        }
        const float threshold = 6.0f + float(rng() % 50);
        const Segmented s = segment(threshold, p, minRun);
        if (s.count == 0) {
            EXPECT_TRUE(isFlat(s));
            continue;
        }
        ASSERT_EQ(int(s.entries.size()), s.count + 1);
        int32_t sum = 0;
        for (int k = 0; k < s.count; ++k) {
            EXPECT_TRUE(s.entries[size_t(k)].label == 0 || s.entries[size_t(k)].label == 1);
            EXPECT_GE(s.entries[size_t(k)].length, 0);
            sum += s.entries[size_t(k)].length;
        }
        EXPECT_EQ(sum, n - 1) << "trial " << trial << " n " << n << " minRun " << minRun;
        EXPECT_EQ(s.entries.back().label, 1 - n);
        EXPECT_EQ(s.entries.back().length, int(10.0f * threshold));
    }
}

TEST(LineProfile, TypicalRunLength) {
    auto typical = [](std::vector<int32_t> v, int32_t n) {
        qor::vector<int32_t> q;
        for (int32_t x : v) q.push_back(x);
        return typicalRunLength(q, n);
    };
    EXPECT_EQ(typical({}, 640), 1);
    // 10 of 12 share the mode: 9.36 < 10 < 10.8.
    EXPECT_EQ(typical({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 40, 9}, 640), 3);
    // 11 of 12 is above 90 %: the size-based pick, the smallest value above 4.
    EXPECT_EQ(typical({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9}, 640), 10);
    // 640 samples: the smallest distinct value above 4, times 1.2.
    EXPECT_EQ(typical({2, 4, 6, 9, 30}, 640), 7);
    // No value above 4: the largest one.
    EXPECT_EQ(typical({1, 2, 4, 3}, 640), 4);
    // Never more than the line.
    EXPECT_EQ(typical({700, 900}, 640), 640);
    // Short lines take small values: 200 samples accept 2.
    EXPECT_EQ(typical({1, 2, 9}, 200), 2);
}

TEST(LineProfile, ColumnProfileMatchesTheRowProfileOfTheTransposedLines) {
    std::mt19937 rng(5);
    const int w = 9, h = 180;
    std::vector<uint8_t> img(size_t(w) * h);
    for (uint8_t& v : img) v = uint8_t(rng() % 256);
    // Columns 2, 4, 6 of the image are the three rows of rows[].
    std::vector<uint8_t> rows(size_t(3) * h);
    for (int l = 0; l < 3; ++l)
        for (int y = 0; y < h; ++y) rows[size_t(l) * h + y] = img[size_t(y) * w + 2 + 2 * l];
    std::vector<float> pc(h), pr(h);
    int32_t sc = 0, sr = 0;
    const float tc = columnTextureProfile(img.data() + 4, 2, h, w, 20, pc.data(), &sc);
    const float tr = rowTextureProfile(rows.data() + h, h, h, 20, pr.data(), &sr);
    EXPECT_EQ(tc, tr);
    EXPECT_EQ(sc, sr);
    EXPECT_EQ(pc, pr);
}

TEST(LineProfile, RawProfileIsTheMeanDifferenceOfItsWindow) {
    // profile[j] is the mean |difference| over the window of differences
    // [max(1, j + h - window + 1), min(n - 1, j + h)], h = window / 2, taken
    // here difference by difference; the profile is computed in blocks, so
    // lengths and windows around the block size are covered.
    std::mt19937 rng(31);
    for (const int n : {1, 2, 3, 5, 8, 17, 64, 333})
        for (const int window : {1, 2, 3, 7, 16, 31, 400}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", window " << window);
            std::vector<uint8_t> x(size_t(n) + 1);
            for (uint8_t& v : x) v = uint8_t(rng() % 256);
            std::vector<float> profile(size_t(n) + 1, -1.0f);
            rawTextureThreshold(x.data(), n, window, profile.data());
            const int h = window / 2;
            for (int j = 0; j < n; ++j) {
                const int lo = std::max(1, j + h - window + 1), hi = std::min(n - 1, j + h);
                int sum = 0;
                for (int k = lo; k <= hi; ++k) sum += std::abs(int(x[k]) - x[k - 1]);
                const float expected = hi >= lo ? float(sum) / float(hi - lo + 1) : 0.0f;
                ASSERT_EQ(profile[j], expected) << j;
            }
            EXPECT_EQ(profile[n], -1.0f);  // nothing written past the line
        }
}

TEST(LineProfile, BarsGiveATexturedRunWhereTheyAre) {
    const int n = 400;
    std::vector<uint8_t> rows(size_t(3) * n, 200);
    for (int l = 0; l < 3; ++l)
        for (int x = 150; x < 260; ++x) rows[size_t(l) * n + x] = ((x - 150) / 3) % 2 ? 200 : 40;
    std::vector<float> profile(n);
    int32_t shortest = 0;
    const float t = rowTextureProfile(rows.data() + n, n, n, 16, profile.data(), &shortest);
    EXPECT_GT(t, 5.0f);
    LineRunList runs;
    ASSERT_GT(segmentProfile(t, profile.data(), n, 8, runs), 0);
    const std::vector<ScanLine> lines = parseLineRuns(runs);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_FALSE(lines[0].segments.empty());
    // One textured segment around the bars.
    const RunSegment& seg = lines[0].segments[0];
    EXPECT_EQ(lines[0].segments.size(), 1u);
    EXPECT_LT(seg.start, 160);
    EXPECT_GT(seg.end, 250);
    EXPECT_GT(seg.start, 120);
    EXPECT_LT(seg.end, 290);
}

}  // namespace

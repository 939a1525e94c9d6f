// The scanline record operations of the template reader: copying, bilinear
// sampling, candidate spans, the span contrast and image points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LinearCodeDetector.h"
#include "ean_profile_synth.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

namespace {

qor::vector<uint8_t> profileOf(const std::vector<int>& values) {
    qor::vector<uint8_t> p(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) p[int32_t(i)] = uint8_t(values[i]);
    return p;
}

// ---- copying ---------------------------------------------------------------------

TEST(ScanlineRecordCopy, CopiesEverythingButRunsAndTheWidthPointer) {
    ScanlineRecord a;
    a.widths = a.widthSets[2];
    for (int s = 0; s < 4; ++s) a.widthSets[s][7] = float(s + 1);
    a.colours[3] = 255;
    a.elementCount = 9;
    a.hasAlternatives = 1;
    a.setEndpoints(3, 4, 50, 20);
    a.threshold = 17;
    a.passFactor = 1.3f;
    a.regionContrast = 0.4f;
    a.candidateSpans.push_back(CandidateSpan{10, 120});
    a.candidateSpans.push_back(CandidateSpan{12, 140});
    a.runs.push_back(ProfileRun{9, 3});

    ScanlineRecord b;
    b.widths = b.widthSets[1];
    b = a;
    EXPECT_EQ(b.widths, b.widthSets[1]);  // not copied
    EXPECT_EQ(b.widthSets[3][7], 4.0f);
    EXPECT_EQ(b.colours[3], 255);
    EXPECT_EQ(b.elementCount, 9);
    EXPECT_EQ(b.hasAlternatives, 1);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.step.y, a.step.y);
    EXPECT_EQ(b.sampleCount, a.sampleCount);
    EXPECT_EQ(b.threshold, 17);
    EXPECT_EQ(b.passFactor, 1.3f);
    EXPECT_EQ(b.regionContrast, 0.4f);
    EXPECT_TRUE(b.runs.empty());
    ASSERT_EQ(b.candidateSpans.size(), 2);
    EXPECT_EQ(b.candidateSpans[1].last, 140);
    // The spans are a copy of their own.
    b.candidateSpans[0].first = 99;
    EXPECT_EQ(a.candidateSpans[0].first, 10);

    // Self-assignment changes nothing.
    a = *&a;
    EXPECT_EQ(a.candidateSpans.size(), 2);
    EXPECT_EQ(a.threshold, 17);

    // A copy constructed from a record reads the width set of the same index.
    const ScanlineRecord c(a);
    EXPECT_EQ(c.widths, c.widthSets[2]);
    EXPECT_EQ(c.candidateSpans.size(), 2);
}

TEST(ScanlineRecordCopy, FewerSpansLeaveNoStaleOnesInTheStorage) {
    ScanlineRecord a, b;
    for (int i = 0; i < 8; ++i) b.candidateSpans.push_back(CandidateSpan{int16_t(i), int16_t(100 + i)});
    a.candidateSpans.push_back(CandidateSpan{5, 6});
    b = a;
    ASSERT_EQ(b.candidateSpans.size(), 1);
    EXPECT_EQ(b.candidateSpans[0].last, 6);
    for (int32_t i = 1; i < b.candidateSpans.capacity; ++i) {
        EXPECT_EQ(b.candidateSpans.data[i].first, 0) << i;
        EXPECT_EQ(b.candidateSpans.data[i].last, 0) << i;
    }
}

// ---- bilinear sampling -------------------------------------------------------------

// Bilinear interpolation reproduces a linear ramp exactly.
TEST(ScanlineRecordSampling, BilinearSamplesOfALinearRamp) {
    qor::matrix<uint8_t> image(40, 60);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) image(y, x) = uint8_t(2 * x + 3 * y);
    ScanlineRecord r;
    r.setEndpoints(2, 3, 41, 25);
    qor::vector<uint8_t> p;
    r.sampleBilinear(image, p);
    const double dx = 39, dy = 22, L = std::sqrt(dx * dx + dy * dy);
    ASSERT_EQ(r.sampleCount, int(L));
    ASSERT_EQ(p.size(), int(L));
    for (int k = 0; k < p.size(); ++k) {
        const double x = 2 + k * dx / L, y = 3 + k * dy / L;
        EXPECT_NEAR(p[k], 2 * x + 3 * y, 0.51) << k;
    }
}

TEST(ScanlineRecordSampling, OutsideTheImageReadsLight) {
    qor::matrix<uint8_t> image(10, 10);
    image.fill(20);
    ScanlineRecord r;
    r.setEndpoints(2, 5, 30, 5);  // leaves the image at x = 10
    qor::vector<uint8_t> p;
    r.sampleBilinear(image, p);
    ASSERT_EQ(p.size(), 28);
    // Up to x = 9 (whose right neighbour outside has weight 0), then light.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p[k], 20) << k;
    for (int k = 8; k < 28; ++k) EXPECT_EQ(p[k], 255) << k;

    // Starting outside, on a diagonal: light until the line is inside.
    ScanlineRecord d;
    d.setEndpoints(-6, -6, 6, 6);
    d.sampleBilinear(image, p);
    ASSERT_EQ(p.size(), 16);
    for (int k = 0; k < 8; ++k) EXPECT_GT(p[k], 20) << k;
    for (int k = 9; k < 16; ++k) EXPECT_EQ(p[k], 20) << k;

    // A segment of no length samples nothing.
    ScanlineRecord z;
    z.setEndpoints(4, 4, 4, 4);
    z.sampleBilinear(image, p);
    EXPECT_EQ(p.size(), 0);
    EXPECT_EQ(z.sampleCount, 0);
}

// The samples worked out plainly: points one step along the segment after the
// other, std::floor, the four pixels (255 outside), rounding half up.
std::vector<uint8_t> plainSamples(const qor::matrix<uint8_t>& image, Point16 a, Point16 b) {
    float dx = float(b.x) - float(a.x), dy = float(b.y) - float(a.y);
    const float L = std::sqrt(dx * dx + dy * dy);
    if (L > 1e-5f) dx /= L, dy /= L;
    std::vector<uint8_t> out;
    float x = a.x, y = a.y;
    auto pixel = [&](int32_t px, int32_t py) { return image.inside(py, px) ? float(image(py, px)) : 255.0f; };
    for (int32_t k = 0; k < int32_t(L); ++k, x += dx, y += dy) {
        const float fx0 = std::floor(x), fy0 = std::floor(y), fx = x - fx0, fy = y - fy0;
        const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
        const float top = (1.0f - fx) * pixel(x0, y0) + fx * pixel(x0 + 1, y0);
        const float bottom = (1.0f - fx) * pixel(x0, y0 + 1) + fx * pixel(x0 + 1, y0 + 1);
        out.push_back(uint8_t(std::clamp(std::floor(top + fy * (bottom - top) + 0.5f), 0.0f, 255.0f)));
    }
    return out;
}

// Sample for sample the plain interpolation on each copy of the kernels:
// segments inside the image (whole blocks of 8 and a rest), along its last
// row and column, crossing its edges and lying outside it, every direction.
TEST(ScanlineRecordSampling, EveryCopyGivesThePlainSamples) {
    std::mt19937 rng(45);
    qor::matrix<uint8_t> image(97, 131);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) image(y, x) = uint8_t(rng() % 256);
    std::uniform_int_distribution<int> inX(0, 130), inY(0, 96), far(-60, 190);
    const Point16 edges[][2] = {{Point16(0, 96), Point16(130, 96)}, {Point16(130, 0), Point16(130, 96)},
                                {Point16(0, 0), Point16(130, 96)},  {Point16(129, 95), Point16(0, 0)},
                                {Point16(5, 5), Point16(5, 5)},     {Point16(-40, -30), Point16(-1, -90)}};
    int32_t samples = 0;
    for (int32_t round = 0; round < 400; ++round) {
        Point16 a, b;
        if (round < 6) {
            a = edges[round][0], b = edges[round][1];
        } else if (round % 2 == 0) {
            a = Point16(int16_t(inX(rng)), int16_t(inY(rng))), b = Point16(int16_t(inX(rng)), int16_t(inY(rng)));
        } else {
            a = Point16(int16_t(far(rng)), int16_t(far(rng))), b = Point16(int16_t(far(rng)), int16_t(far(rng)));
        }
        ScanlineRecord r;
        r.setEndpoints(a.x, a.y, b.x, b.y);
        qor::vector<uint8_t> p;
        r.sampleBilinear(image, p);
        const std::vector<uint8_t> plain = plainSamples(image, a, b);
        ASSERT_EQ(p.size(), int32_t(plain.size())) << round;
        for (int32_t k = 0; k < p.size(); ++k) ASSERT_EQ(p[k], plain[size_t(k)]) << "round " << round << ", sample " << k;
        samples += p.size();
    }
    EXPECT_GT(samples, 20000);
}

// ---- image points --------------------------------------------------------------------

TEST(ScanlineRecordPoints, PointsAlongTheLine) {
    ScanlineRecord r;
    r.start = Point16(10, 20);
    r.end = Point16(110, 70);
    r.sampleCount = 101;
    EXPECT_EQ(r.pointAt(0.0f), Point16(10, 20));
    EXPECT_EQ(r.pointAt(100.0f), Point16(110, 70));
    EXPECT_EQ(r.pointAt(50.0f), Point16(60, 45));
    EXPECT_EQ(r.pointAt(25.4f), Point16(35, 33));  // 35.4, 32.7
    r.sampleCount = 1;
    EXPECT_EQ(r.pointAt(0.0f), Point16(0, 0));
}

// ---- span contrast ----------------------------------------------------------------------

TEST(ScanlineRecordContrast, MeansOfPartsAgainstSpreadInsideThem) {
    ScanlineRecord r;
    std::vector<int> flat(60, 120), steps, bars;
    for (int i = 0; i < 60; ++i) {
        steps.push_back((i / 10) % 2 ? 150 : 50);  // parts of 10 at alternating levels
        bars.push_back(i % 2 ? 150 : 50);          // alternating inside every part
    }
    EXPECT_EQ(r.spanContrast(profileOf(flat), 4), 0.0f);  // no span yet
    r.candidateSpans.push_back(CandidateSpan{0, 40});
    EXPECT_EQ(r.spanContrast(profileOf(flat), 4), 0.0f);
    EXPECT_EQ(r.spanContrast(profileOf(steps), 0), 0.0f);
    // Part means 50, 150, 50, 150: spread 2500, nothing inside.
    EXPECT_EQ(r.spanContrast(profileOf(steps), 4), 2500.0f);
    // Every part has mean 100 and spread 2500.
    EXPECT_EQ(r.spanContrast(profileOf(bars), 4), -2500.0f);
    // Only the first span counts.
    r.candidateSpans.push_back(CandidateSpan{10, 20});
    EXPECT_EQ(r.spanContrast(profileOf(steps), 4), 2500.0f);
}

// ---- candidate spans ----------------------------------------------------------------------

TEST(ScanlineRecordSpans, ShortProfilesAndFewEdgesGiveNoSpan) {
    ScanlineRecord r;
    r.findCandidateSpans(profileOf({0, 255, 0}));
    EXPECT_TRUE(r.candidateSpans.empty());
    // Ten bars (21 edges with the ends) between wide quiet zones.
    std::vector<int> runs(19, 1);
    eanprofile::ProfileOptions o;
    o.scale = 3.0f;
    o.blur = 0.6f;
    r.findCandidateSpans(eanprofile::renderProfile(runs, o).samples);
    EXPECT_TRUE(r.candidateSpans.empty());
}

// The span of a symbol: from the start of its first bar to the end of its
// last, within two samples; a quiet zone too narrow for three of the smallest
// elements gives none.
TEST(ScanlineRecordSpans, SymbolsBetweenQuietZones) {
    std::mt19937 rng(115);
    for (int trial = 0; trial < 24; ++trial) {
        std::string d = lineartest::randomDigits(rng, 12);
        d += eanprofile::checkDigit(d);
        eanprofile::ProfileOptions o;
        o.scale = 1.6f + 0.1f * trial;
        o.blur = 0.3f * o.scale;
        o.noise = 2.0f;
        o.seed = uint32_t(trial + 1);
        const eanprofile::Profile p = eanprofile::renderProfile(eanprofile::ean13Runs(d), o);
        ScanlineRecord r;
        r.candidateSpans.push_back(CandidateSpan{1, 2});  // spans are appended
        r.findCandidateSpans(p.samples);
        bool found = false;
        for (int32_t i = 1; i < r.candidateSpans.size(); ++i)
            found |= std::fabs(r.candidateSpans[i].first - p.first) <= 2.0f &&
                     std::fabs(r.candidateSpans[i].last - p.last) <= 2.0f;
        EXPECT_TRUE(found) << d << " at " << o.scale << " samples a module: " << r.candidateSpans.size() - 1
                           << " spans, none at " << p.first << "-" << p.last;
        EXPECT_EQ(r.candidateSpans[0].last, 2);
    }
    // About 30 bars: spans need quiet zones of three smallest elements.
    std::vector<int> runs(61, 1);
    for (int q : {5, 2}) {
        eanprofile::ProfileOptions o;
        o.scale = 3.0f;
        o.quietModules = q;
        o.blur = 0.5f;
        ScanlineRecord r;
        r.findCandidateSpans(eanprofile::renderProfile(runs, o).samples);
        EXPECT_EQ(r.candidateSpans.empty(), q == 2) << "quiet zone of " << q << " modules";
    }
}

}  // namespace

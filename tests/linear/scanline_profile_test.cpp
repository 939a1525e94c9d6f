// ScanlineRecord: end points, the sampled profile and its contrast threshold,
// the run profile and the element widths, down to the codecs reading zint's
// symbols from blurred, noisy scanlines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Code128Codec.h"
#include "Code39Codec.h"
#include "Code93Codec.h"
#include "Interleaved2of5Codec.h"
#include "LinearCodeDetector.h"
#include "LinearEAN.h"
#include "linear_region_synth.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

namespace {

// A three-row image whose rows all hold the given values.
qor::matrix<uint8_t> rowImage(const std::vector<uint8_t>& row) {
    qor::matrix<uint8_t> m(3, int32_t(row.size()));
    for (int32_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < row.size(); ++x) m(y, int32_t(x)) = row[x];
    return m;
}

TEST(ScanlineRecord, EndpointsStepOneSampleAlongTheLongerAxis) {
    struct Case {
        int16_t x0, y0, x1, y1;
        int32_t n;
        float sx, sy;
    };
    const Case cases[] = {
        {0, 0, 10, 10, 11, 10.0f / 11.0f, 1.0f},   // 45 degrees: y is the longer axis on a tie
        {10, 10, 0, 0, 11, -10.0f / 11.0f, -1.0f},
        {0, 0, 20, 5, 21, 1.0f, 5.0f / 21.0f},
        {20, 5, 0, 0, 21, -1.0f, -5.0f / 21.0f},
        {3, 9, 3, 0, 10, 0.0f, -1.0f},
        {4, 4, 4, 4, 1, 0.0f, -1.0f},
    };
    for (const Case& c : cases) {
        ScanlineRecord r;
        r.setEndpoints(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r.start, Point16(c.x0, c.y0));
        EXPECT_EQ(r.end, Point16(c.x1, c.y1));
        EXPECT_EQ(r.sampleCount, c.n);
        EXPECT_FLOAT_EQ(r.step.x, c.sx) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
        EXPECT_FLOAT_EQ(r.step.y, c.sy);
    }
}

// The threshold: k x 0.7 x V x (s + 2.1) / n + 0.3, k = max(1.2 - 0.045 V / (s n), 0.5)
// (0.5 without contrast), at most 80, times the pass factor.
TEST(ScanlineRecord, ThresholdFollowsTheMeanGradient) {
    std::vector<uint8_t> row(40);
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(100 + (i / 5 % 2) * 30);  // steps of 30 every 5
    const qor::matrix<uint8_t> image = rowImage(row);
    struct Case {
        float contrast, factor;
    };
    const Case cases[] = {{0.0f, 1.0f}, {0.0005f, 1.56f}, {0.5f, 1.56f}, {1.0f, 0.84f}};
    for (const Case& c : cases) {
        ScanlineRecord r;
        r.regionContrast = c.contrast;
        r.passFactor = c.factor;
        r.setEndpoints(0, 1, 39, 1);
        qor::vector<uint8_t> profile;
        const float t = r.sampleProfile(image, profile);
        ASSERT_EQ(profile.size(), 40);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(profile[i], row[size_t(i)]);
        const float V = 7 * 30.0f, n = 40.0f, s = c.contrast;
        const float k = s > 0.001f ? std::fmax(1.2f - 0.045f * V / (s * n), 0.5f) : 0.5f;
        EXPECT_NEAR(t, (k * 0.7f * V * (s + 2.1f) / n + 0.3f) * c.factor, 1e-4f) << s;
    }

    // A flat profile gives 0.3 times the factor; a steep one is capped at 80.
    ScanlineRecord flat;
    flat.passFactor = 1.56f;
    flat.regionContrast = 0.5f;
    flat.setEndpoints(0, 1, 39, 1);
    qor::vector<uint8_t> profile;
    EXPECT_FLOAT_EQ(flat.sampleProfile(rowImage(std::vector<uint8_t>(40, 77)), profile), 0.3f * 1.56f);
    std::vector<uint8_t> steep(40);
    for (size_t i = 0; i < steep.size(); ++i) steep[i] = i % 2 ? 255 : 0;
    ScanlineRecord capped;
    capped.passFactor = 0.84f;
    capped.regionContrast = 0.0f;
    capped.setEndpoints(0, 1, 39, 1);
    EXPECT_FLOAT_EQ(capped.sampleProfile(rowImage(steep), profile), 80.0f * 0.84f);

    // Fewer than two samples: no profile.
    ScanlineRecord dot;
    dot.passFactor = 1.0f;
    dot.setEndpoints(3, 1, 3, 1);
    EXPECT_EQ(dot.sampleProfile(rowImage(steep), profile), 0.0f);
    EXPECT_EQ(profile.size(), 0);
}

// A line that leaves the image gives a profile of the samples inside it only;
// a start outside the image reads 0.
TEST(ScanlineRecord, ProfileEndsAtTheImageEdge) {
    std::vector<uint8_t> row(20);
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(10 * i + 5);
    const qor::matrix<uint8_t> image = rowImage(row);
    ScanlineRecord r;
    r.passFactor = 1.0f;
    r.setEndpoints(5, 1, 45, 1);
    qor::vector<uint8_t> profile;
    profile.resize(64);
    profile.fill(0xEE);  // a reused buffer
    r.sampleProfile(image, profile);
    ASSERT_EQ(profile.size(), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(profile[i], row[size_t(5 + i)]);

    // Leaving through the bottom of a taller image.
    qor::matrix<uint8_t> tall(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) tall(y, x) = uint8_t(y * 10 + x);
    r.setEndpoints(2, 6, 4, 20);
    r.sampleProfile(tall, profile);
    ASSERT_EQ(profile.size(), 4);
    EXPECT_EQ(profile[3], tall(9, 2));

    r.setEndpoints(-1, 1, 5, 1);
    r.sampleProfile(image, profile);
    ASSERT_EQ(profile.size(), 7);
    EXPECT_EQ(profile[0], 0);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(profile[i], row[size_t(i - 1)]);
}

qor::vector<uint8_t> profileOf(const std::vector<uint8_t>& values) {
    qor::vector<uint8_t> p(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) p[int32_t(i)] = values[i];
    return p;
}

TEST(ScanlineRecord, RunsKeepTheSampleBeforeEachSteepStep) {
    ScanlineRecord r;
    r.threshold = 50;
    ASSERT_EQ(r.buildRuns(profileOf({10, 10, 10, 200, 200, 200})), 3);
    EXPECT_EQ(r.runs[0].level, 10);
    EXPECT_EQ(r.runs[0].count, 3u);
    EXPECT_EQ(r.runs[1].level, 10);
    EXPECT_EQ(r.runs[1].count, 1u);
    EXPECT_EQ(r.runs[2].level, 200);
    EXPECT_EQ(r.runs[2].count, 2u);

    // No step of the threshold or more: one run over everything.
    ASSERT_EQ(r.buildRuns(profileOf({10, 30, 50, 70, 90, 110, 130})), 1);
    EXPECT_EQ(r.runs[0].count, 7u);
    EXPECT_EQ(r.buildRuns(profileOf({0, 255})), 0);

    // Any profile: at most n - 1 runs whose counts add up to n.
    std::mt19937 rng(1121);
    std::uniform_int_distribution<int> level(0, 255), length(3, 300), thr(1, 90);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> v(size_t(length(rng)));
        for (auto& x : v) x = uint8_t(trial % 2 ? level(rng) : 100 + level(rng) / 8);
        r.threshold = thr(rng);
        const int32_t m = r.buildRuns(profileOf(v));
        ASSERT_GE(m, 1);
        ASSERT_LE(m, int32_t(v.size()) - 1);
        uint64_t total = 0;
        for (int32_t k = 0; k < m; ++k) total += r.runs[k].count;
        EXPECT_EQ(total, v.size());
    }
}

// Bars of 30 and quiet zones of 220, three samples a module, blurred with
// 1-2-1; threshold 40 for the runs and the elements.
TEST(ScanlineRecord, ElementsOfABlurredProfile) {
    const int modules[7] = {1, 1, 2, 3, 1, 1, 4};  // bar first
    std::vector<uint8_t> sharp(30, 220);
    for (int e = 0; e < 7; ++e) sharp.insert(sharp.end(), size_t(3 * modules[e]), e % 2 ? 220 : 30);
    sharp.insert(sharp.end(), 30, 220);
    std::vector<uint8_t> blurred(sharp);
    for (size_t i = 1; i + 1 < sharp.size(); ++i)
        blurred[i] = uint8_t((sharp[i - 1] + 2 * sharp[i] + sharp[i + 1] + 2) / 4);
    ScanlineRecord r;
    r.threshold = 40;
    r.buildRuns(profileOf(blurred));
    const int32_t n = r.extractElements();
    ASSERT_EQ(n, 9);
    EXPECT_EQ(r.colours[0], 255);
    for (int e = 0; e < 7; ++e) {
        EXPECT_NEAR(r.widthSets[0][e + 1], 3.0f * modules[e], 1.0f) << e;
        EXPECT_EQ(r.colours[e + 1], e % 2 ? 255 : 0) << e;
    }
    EXPECT_EQ(r.colours[8], 255);
    float total = 0;
    for (int e = 0; e < n; ++e) total += r.widthSets[0][e];
    EXPECT_FLOAT_EQ(total, float(blurred.size()));

    // Too few runs: no elements.
    r.threshold = 40;
    r.buildRuns(profileOf(std::vector<uint8_t>(50, 128)));
    EXPECT_EQ(r.extractElements(), 0);
    EXPECT_EQ(r.hasAlternatives, 0);
}

// However the transitions are shared out, every width set covers the whole
// profile.
TEST(ScanlineRecord, EveryWidthSetCoversTheProfile) {
    std::mt19937 rng(1122);
    std::uniform_int_distribution<int> width(1, 12), level(0, 60), noise(-6, 6);
    int alternatives = 0;
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<uint8_t> v(20, 200);
        for (int e = 0; e < 30; ++e) v.insert(v.end(), size_t(width(rng)), uint8_t(e % 2 ? 200 - level(rng) : level(rng)));
        v.insert(v.end(), 20, 200);
        for (size_t i = 1; i + 1 < v.size(); ++i) v[i] = uint8_t(std::clamp((v[i - 1] + 2 * v[i] + v[i + 1]) / 4 + noise(rng), 0, 255));
        ScanlineRecord r;
        r.threshold = 25 + trial % 20;
        r.buildRuns(profileOf(v));
        const int32_t n = r.extractElements();
        ASSERT_GT(n, 0);
        alternatives += r.hasAlternatives;
        for (int s = 0; s < 4; ++s) {
            float total = 0;
            for (int32_t e = 0; e < n; ++e) total += r.widthSets[s][e];
            EXPECT_NEAR(total, float(v.size()), 1e-2f) << "set " << s << ", trial " << trial;
        }
    }
    EXPECT_GT(alternatives, 0);
}

// zint's symbols of every family, drawn along a scanline at 1.5 to 5 samples a
// module with blur and noise, come out of the element search readable by
// their codec (in the width set the detector tries).
TEST(ScanlineRecord, ZintSymbolsSurviveTheElementSearch) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1123);
    std::uniform_real_distribution<float> scale(1.5f, 5.0f), unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    Code128Codec code128;
    LinearEAN ean;
    Code93Codec code93;
    Code39Codec code39;
    Interleaved2of5Codec itf;
    const LinearCodec* codecs[5] = {&code128, &ean, &code93, &code39, &itf};
    int read = 0, trials = 0;
    for (int trial = 0; trial < 100; ++trial) {
        const int f = trial % 5;
        const lindettest::SynthSymbol sym = lindettest::zintSymbol(lindettest::kFamilies[f], rng, 10);
        ASSERT_FALSE(sym.runs.empty()) << sym.label;
        lindettest::RegionOptions o;
        o.moduleSize = scale(rng);
        o.angle = 0.0f;
        o.blur = 0.35f * unit(rng) * o.moduleSize;
        o.noise = 4.0f * unit(rng);
        o.barHeight = 3.0f;
        o.surround = 0.0f;
        o.seed = uint32_t(trial);
        const lindettest::SynthRegion region = lindettest::renderRegion(sym.runs, o);
        ScanlineRecord r;
        r.passFactor = 1.56f;
        r.regionContrast = 0.9f;
        const int16_t y = int16_t(region.image.rows / 2);
        r.setEndpoints(0, y, int16_t(region.image.cols - 1), y);
        bool ok = false;
        for (float factor : {1.56f, 0.84f}) {
            r.passFactor = factor;
            qor::vector<uint8_t> profile;
            r.threshold = int32_t(r.sampleProfile(region.image, profile));
            r.buildRuns(profile);
            r.threshold = int32_t(float(r.threshold) * (2.0f - r.regionContrast) + 0.5f);
            const int32_t n = r.extractElements();
            for (int s = 0; s < (r.hasAlternatives ? 4 : 2) && !ok; ++s) {
                std::vector<float> w(r.widthSets[s], r.widthSets[s] + n);
                DecodedText text;
                ok = lineartest::decodeEitherWay(*codecs[f], w, text) && lineartest::textOf(text) == sym.expected &&
                     text.type == sym.type;
            }
            if (ok) break;
        }
        ++trials;
        read += ok;
        EXPECT_TRUE(ok || o.moduleSize < 2.0f) << sym.label << " at " << o.moduleSize << " samples a module, blur "
                                                << o.blur << ", noise " << o.noise;
    }
    std::printf("%d of %d scanlines read\n", read, trials);
    EXPECT_GE(read, trials * 95 / 100);
}

}  // namespace

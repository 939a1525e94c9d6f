// Blurred element models and their fit to a profile: the model's shape, the
// recovery of width, blur, position and levels of known profiles, and the
// fits that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "EanTemplates.h"
#include "LinearCodeRecognizer.h"

namespace {

ElementTemplate templateOf(uint8_t kind, uint8_t digit, uint8_t margin = 1) {
    qor::matrix<uint8_t> column(1, 1);
    uint16_t range[2];
    EXPECT_TRUE(eanDigitTemplates(kind, digit, margin, column, range));
    ElementTemplate t;
    setTemplateRows(t, column, range);
    t.kernel = 1;
    return t;
}

ElementTemplate rowsOf(const std::string& rows) {
    ElementTemplate t;
    t.rowCount = uint8_t(rows.size());
    for (size_t j = 0; j < rows.size(); ++j) t.rows[j] = uint8_t(rows[j] - '0');
    t.patternStart = 0;
    t.patternEnd = t.rowCount;
    t.kernel = 1;
    return t;
}

TemplateSearch singleSearch(float width, float blur, int32_t from, int32_t to) {
    TemplateSearch s;
    s.setWidths(width, width, 1);
    s.setBlurs(blur, blur, 1);
    s.setPositions(from, to);
    return s;
}

// The profile that the model drawn at n samples a pixel shows at whole
// pixels when its row 0 starts at x - u / n, with the levels imin and imax.
qor::vector<uint8_t> modelProfile(const ElementTemplate& t, int32_t n, float width, float blur, int32_t x, int32_t u,
                                  float imin, float imax, int32_t length) {
    qor::vector<float> model;
    renderBlurredTemplate(t, n, width, blur, model);
    qor::vector<uint8_t> p(length);
    for (int32_t i = 0; i < length; ++i) {
        const int32_t k = (i - x) * n + u;
        const float value = k >= 0 && k < model.size() ? model[k] : (k < 0 ? float(t.rows[0]) : float(t.rows[t.rowCount - 1]));
        p[i] = uint8_t(std::min(255L, std::max(0L, std::lround(imin + (imax - imin) * value))));
    }
    return p;
}

// ---- the model --------------------------------------------------------------------

TEST(BlurredTemplate, LengthKernelAndLevels) {
    const ElementTemplate light = rowsOf("1111111");
    qor::vector<float> out;
    renderBlurredTemplate(light, 4, 2.5f, 0.5f, out);
    ASSERT_EQ(out.size(), 7 * 4 * 5 / 2 - 1);  // trunc(rows x n x width) - 1
    // The kernel (radius trunc(4 x 0.5 x 2.5) + 1 = 6 samples) sums to 1: the
    // interior of an all-light model is 1.
    for (int32_t i = 6; i + 6 < out.size(); ++i) EXPECT_NEAR(out[i], 1.0f, 1e-5f) << i;
    EXPECT_LT(out[0], 1.0f);  // the kernel is cut at the ends
    renderBlurredTemplate(rowsOf("0000000"), 4, 2.5f, 0.5f, out);
    for (int32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
    renderBlurredTemplate(light, 0, 2.5f, 0.5f, out);
    EXPECT_EQ(out.size(), 0);
}

// A light module between dark ones: symmetric about its centre, its mass
// that of the light samples, and wider spread for more blur.
TEST(BlurredTemplate, SpreadOfOneLightModule) {
    const ElementTemplate t = rowsOf("0001000");
    float previousPeak = 2.0f;
    for (float blur : {0.2f, 0.6f, 1.2f}) {
        qor::vector<float> out;
        renderBlurredTemplate(t, 10, 2.0f, blur, out);
        ASSERT_EQ(out.size(), 139);
        float mass = 0.0f, peak = 0.0f;
        int lightSamples = 0;
        for (int32_t i = 0; i < out.size(); ++i) {
            mass += out[i];
            peak = std::fmax(peak, out[i]);
            lightSamples += int((i + 1) / 20) == 3;
        }
        EXPECT_NEAR(mass, float(lightSamples), 1e-3f) << blur;
        EXPECT_LT(peak, previousPeak) << blur;
        previousPeak = peak;
        // Light samples i with trunc((i + 1) / 20) = 3 are 59 .. 78: centre 68.5.
        for (int32_t d = 0; d < 40; ++d) EXPECT_NEAR(out[68 - d], out[69 + d], 1e-5f) << blur << " " << d;
    }
}

// ---- fits ------------------------------------------------------------------------

// The model itself, placed at a sub-pixel position with levels, is found
// again exactly: the phase step is 1 / n with n = 10 below 1.25 pixels a
// module, else trunc(8 / width).
TEST(TemplateFit, RecoversWidthBlurPositionAndLevelsOfTheModel) {
    const struct {
        float width;
        int32_t n, phase;
    } cases[] = {{1.1f, 10, 7}, {1.25f, 6, 5}, {2.0f, 4, 1}, {4.0f, 2, 1}, {6.25f, 1, 0}};
    const ElementTemplate t = templateOf(kEanElementL, 5);
    for (const auto& c : cases) {
        for (float blur : {0.4f, 0.7f}) {
            if (blur >= 0.7f * c.width) continue;
            const int32_t x = 23;
            const qor::vector<uint8_t> profile = modelProfile(t, c.n, c.width, blur, x, c.phase, 45.0f, 205.0f, 120);
            // The true width and blur open their grids (exact values there).
            TemplateSearch search;
            search.setWidths(c.width, 1.3f * c.width, 4);
            search.setBlurs(blur, 1.5f * blur, 3);
            search.setPositions(x - 3, x + 3);
            ElementTemplate fit = t;
            fitTemplate(fit, profile, search);
            EXPECT_EQ(fit.fitted, 1);
            EXPECT_GT(fit.score, 0.999f) << c.width;
            EXPECT_NEAR(fit.barWidth, c.width, 1e-4f) << c.width;
            EXPECT_NEAR(fit.blurSigma, blur, 1e-4f) << c.width;
            EXPECT_NEAR(fit.position, float(x) - float(c.phase) / float(c.n), 1e-4f) << c.width << " " << blur;
            EXPECT_NEAR(fit.imin, 45, 2) << c.width;
            EXPECT_NEAR(fit.imax, 205, 2) << c.width;
            EXPECT_LT(fit.approximationError, 1.0f) << c.width;
        }
    }
}

// A Gaussian-blurred rendering of the modules (not the fit's own model): the
// fit finds the width within 4 %, the element's start within a quarter
// module, the levels within 10 and a blur that grows with the true one.
TEST(TemplateFit, RecoversAnIndependentlyBlurredDigit) {
    const ElementTemplate t = templateOf(kEanElementG, 2);  // light 0011011 dark modules, margins
    const float width = 2.3f, start = 31.4f;                // row 0 of the template at 31.4
    float previousBlur = 0.0f;
    for (float sigma : {0.5f, 0.9f, 1.3f}) {
        qor::vector<uint8_t> profile(110);
        for (int32_t i = 0; i < profile.size(); ++i) {
            const double c = i + 0.5;
            double lightness = 0.0;
            for (int j = -20; j < t.rowCount + 20; ++j) {
                const int row = j < 0 ? 0 : (j >= t.rowCount ? t.rowCount - 1 : j);
                if (!t.rows[row]) continue;
                const double a = start + j * width, b = a + width;
                lightness += 0.5 * (std::erf((b - c) / (sigma * std::sqrt(2.0))) -
                                    std::erf((a - c) / (sigma * std::sqrt(2.0))));
            }
            profile[i] = uint8_t(std::lround(50 + 160 * lightness));
        }
        TemplateSearch search;
        search.setWidths(1.6f, 3.2f, 17);
        search.setBlurs(0.35f, 4.375f, 12);
        search.setPositions(27, 35);
        ElementTemplate fit = t;
        fitTemplate(fit, profile, search);
        EXPECT_GT(fit.score, 0.97f) << sigma;
        EXPECT_NEAR(fit.barWidth, width, 0.04f * width) << sigma;
        EXPECT_NEAR(fit.patternStartPosition(), start + width, 0.25f * width) << sigma;
        EXPECT_NEAR(fit.imin, 50, 10) << sigma;
        EXPECT_NEAR(fit.imax, 210, 10) << sigma;
        EXPECT_GT(fit.blurSigma, previousBlur) << sigma;
        previousBlur = fit.blurSigma;
    }
}

// Models are kept from fit to fit: each of ten digits drawn at one width and
// blur is found on its own profile, and again bit for bit after thousands of
// other models have been made (enough to empty the kept ones several times).
TEST(TemplateFit, KeptModelsGiveTheFitsOfNewOnes) {
    const float width = 1.7f, blur = 0.6f;
    const int32_t n = 4, x = 12;
    ElementTemplate digits[10], first[10];
    qor::vector<uint8_t> profiles[10];
    const TemplateSearch search = singleSearch(width, blur, x - 2, x + 2);
    for (int round = 0; round < 2; ++round) {
        for (uint8_t d = 0; d < 10; ++d) {
            digits[d] = templateOf(d % 2 ? kEanElementL : kEanElementR, d);
            if (round == 0) profiles[d] = modelProfile(digits[d], n, width, blur, x, 1, 40.0f, 210.0f, 60);
            ElementTemplate fit = digits[d];
            fitTemplate(fit, profiles[d], search);
            EXPECT_GT(fit.score, 0.999f) << int(d);
            EXPECT_NEAR(fit.position, float(x) - 1.0f / float(n), 1e-4f) << int(d);
            if (round == 0) {
                first[d] = fit;
                continue;
            }
            EXPECT_EQ(fit.score, first[d].score) << int(d);
            EXPECT_EQ(fit.position, first[d].position) << int(d);
            EXPECT_EQ(fit.barWidth, first[d].barWidth) << int(d);
            EXPECT_EQ(fit.approximationError, first[d].approximationError) << int(d);
        }
        // Other widths and blurs of the same digits in between.
        for (int32_t k = 0; round == 0 && k < 40; ++k) {
            TemplateSearch other;
            other.setWidths(1.3f + 0.011f * float(k), 3.9f + 0.013f * float(k), 200);
            other.setBlurs(0.35f, 0.9f, 3);
            other.setPositions(x, x);
            ElementTemplate fit = digits[k % 10];
            fitTemplate(fit, profiles[k % 10], other);
        }
    }
}

// The fit worked out plainly: for every width, blur, position and phase in
// the search's order, the least-squares line through (model phase, profile)
// over the window, the model's and window's sums added one sample after the
// other, the normalised correlation through fastInvSqrt's three steps.
ElementTemplate plainFit(ElementTemplate element, const qor::vector<uint8_t>& profile, uint8_t anchor,
                         const TemplateSearch& search) {
    struct Best {
        float score, width, blur, dark, light, error, position;
    } best = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const int32_t size = profile.size();
    for (int32_t wk = 0; wk < search.widthSteps; ++wk) {
        const float w = search.widthStart * std::pow(search.widthRatio, float(wk));
        if (!(w > 0.0f) || !(w < 1e4f)) continue;
        const int32_t n = w < 1.25f ? 10 : std::max(1, int32_t(8.0f / w));
        for (int32_t bk = 0; bk < search.blurSteps; ++bk) {
            const float sigma = search.blurStart * std::pow(search.blurRatio, float(bk));
            if (!(sigma < 0.7f * w)) continue;
            qor::vector<float> model;
            renderBlurredTemplate(element, n, w, sigma, model);
            const int32_t mg = int32_t(1.3f * sigma);
            const int32_t minLength = int32_t((float(element.rowCount) * w - float(2 * mg)) * 0.9f);
            const int32_t maxM = (model.size() - 2 * mg * n) / n;
            for (int32_t q = 0; q < search.positionCount; ++q) {
                const int32_t x = int32_t(float(search.positionStart + q) - w * float(anchor));
                const int32_t first = x + mg, m = std::min(maxM, size - first);
                if (first < 0 || m < minLength || m < 1) continue;
                int64_t sum = 0, squares = 0;
                for (int32_t j = 0; j < m; ++j) {
                    const int32_t v = profile[first + j];
                    sum += v, squares += v * v;
                }
                const float fm = float(m), meanP = float(sum) / fm, varP = float(squares) / fm - meanP * meanP;
                if (!(varP >= 25.0f)) continue;
                for (int32_t u = 0; u < n; ++u) {
                    float sT = 0.0f, sTT = 0.0f, sPT = 0.0f;
                    for (int32_t j = 0; j < m; ++j) {
                        const float t = model[(mg + j) * n + u];
                        sT += t;
                        sTT += t * t;
                        sPT += float(profile[first + j]) * t;
                    }
                    const float meanT = sT / fm, varT = sTT / fm - meanT * meanT;
                    if (!(varT > 0.0f)) continue;
                    const float cov = sPT / fm - meanP * meanT, slope = cov / varT, offset = meanP - slope * meanT;
                    if (!(std::fabs(slope) >= 25.0f) || !(slope + offset < 285.0f) || !(offset > -25.0f)) continue;
                    const float v = varT * varP;
                    uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    bits = 0x5F3759DFu - ((bits >> 1) | (bits & 0x80000000u));
                    float y;
                    std::memcpy(&y, &bits, 4);
                    for (int r = 0; r < 3; ++r) y = y * (1.5f + y * ((-0.5f * v) * y));
                    const float score = cov * y;
                    // The best fit: the first of the highest score in the search's order.
                    if (score > best.score)
                        best = Best{score, w, sigma, offset, slope + offset, varP - cov * slope,
                                    float(x) - float(u) / float(n)};
                }
            }
        }
    }
    element.fitted = 1;
    element.score = best.score;
    if (best.score > 0.0f) {
        element.barWidth = best.width, element.blurSigma = best.blur, element.position = best.position;
        element.imin = int32_t(best.dark), element.imax = int32_t(best.light);
        element.approximationError = best.error;
    }
    return element;
}

// Bit for bit the plain fit, on each copy of the kernels: models of 1 to 10
// samples a pixel (positions in shared lane blocks and one at a time),
// windows cut short by the profile's end, flat stretches that no window fits,
// anchored searches, noisy and blurred profiles.
TEST(TemplateFit, EveryCopyGivesThePlainFits) {
    std::mt19937 rng(16);
    const ElementTemplate elements[] = {templateOf(kEanElementL, 3), templateOf(kEanElementG, 7),
                                        templateOf(kEanElementR, 0), templateOf(kEanElementStartGuard, 0),
                                        templateOf(kEanElementEndGuard, 0)};
    int32_t fits = 0, read = 0;
    for (int32_t round = 0; round < 60; ++round) {
        const ElementTemplate& e = elements[round % 5];
        std::uniform_real_distribution<float> width(0.9f, 7.0f), blur(0.3f, 2.5f), level(0.0f, 80.0f);
        const float w = width(rng), b = blur(rng);
        const int32_t length = 30 + int32_t(float(e.rowCount) * w * 1.5f), x = int32_t(rng() % 12);
        qor::vector<uint8_t> p = modelProfile(e, 8, w, std::min(b, 0.6f * w), x, int32_t(rng() % 8), level(rng),
                                              170.0f + level(rng), length);
        std::normal_distribution<float> noise(0.0f, round % 3 == 0 ? 0.0f : 6.0f);
        for (int32_t i = 0; i < length; ++i)
            p[i] = uint8_t(std::clamp(int32_t(std::lround(float(p[i]) + noise(rng))), 0, 255));
        if (round % 7 == 3)
            for (int32_t i = length / 3; i < length / 2; ++i) p[i] = 128;  // a flat stretch
        TemplateSearch search;
        search.setWidths(0.8f * w, 1.25f * w, 3 + round % 13);
        search.setBlurs(0.35f, std::max(0.36f, 1.4f * b), 1 + round % 4);
        search.setPositions(x - 9, x + 4 + round % 19);  // past the end too: windows cut short
        const uint8_t anchor = round % 4 == 1 ? e.patternStart : 0;
        ElementTemplate fit = e;
        fitTemplateAnchored(fit, p, anchor, search);
        const ElementTemplate plain = plainFit(e, p, anchor, search);
        const std::string at = "round " + std::to_string(round);
        EXPECT_EQ(fit.score, plain.score) << at;
        EXPECT_EQ(fit.barWidth, plain.barWidth) << at;
        EXPECT_EQ(fit.blurSigma, plain.blurSigma) << at;
        EXPECT_EQ(fit.position, plain.position) << at;
        EXPECT_EQ(fit.imin, plain.imin) << at;
        EXPECT_EQ(fit.imax, plain.imax) << at;
        EXPECT_EQ(fit.approximationError, plain.approximationError) << at;
        ++fits;
        read += plain.score > 0.9f ? 1 : 0;
    }
    EXPECT_GT(read, fits / 2);  // most profiles are fitted well
}

TEST(TemplateFit, AnchoredPositionsNameTheAnchorRow) {
    const ElementTemplate t = templateOf(kEanElementStartGuard, 0);  // guard rows 6 .. 8
    const qor::vector<uint8_t> profile = modelProfile(t, 4, 2.0f, 0.5f, 10, 0, 40, 200, 80);
    ElementTemplate fit = t;
    fitTemplateAnchored(fit, profile, t.patternStart, singleSearch(2.0f, 0.5f, 20, 24));  // row 6 at 10 + 12
    EXPECT_GT(fit.score, 0.999f);
    EXPECT_NEAR(fit.position, 10.0f, 1e-4f);
    EXPECT_NEAR(fit.patternStartPosition(), 22.0f, 1e-4f);
}

TEST(TemplateFit, FlatAndInvertedProfilesGiveNoFit) {
    const ElementTemplate t = templateOf(kEanElementL, 3);
    const TemplateSearch search = singleSearch(2.0f, 0.5f, 0, 20);
    qor::vector<uint8_t> flat(60);
    flat.fill(128);
    flat[30] = 131;  // variance below 25
    ElementTemplate fit = t;
    fit.score = 5.0f;
    fitTemplate(fit, flat, search);
    EXPECT_EQ(fit.score, 0.0f);
    EXPECT_EQ(fit.fitted, 1);

    // The model's negative correlates negatively everywhere it matches.
    qor::vector<uint8_t> profile = modelProfile(t, 4, 2.0f, 0.5f, 10, 0, 40, 200, 60), inverted(60);
    for (int32_t i = 0; i < 60; ++i) inverted[i] = uint8_t(255 - profile[i]);
    fit = t;
    fitTemplate(fit, profile, singleSearch(2.0f, 0.5f, 10, 10));
    EXPECT_GT(fit.score, 0.99f);
    fit = t;
    fitTemplate(fit, inverted, singleSearch(2.0f, 0.5f, 10, 10));
    EXPECT_EQ(fit.score, 0.0f);

    // An empty search fits nothing but still counts as a fit.
    fit = t;
    TemplateSearch none;
    fitTemplate(fit, profile, none);
    EXPECT_EQ(fit.score, 0.0f);
    EXPECT_EQ(fit.fitted, 1);
    // Blurs of 0.7 module and more are not tried.
    fit = t;
    fitTemplate(fit, profile, singleSearch(2.0f, 1.4f, 10, 10));
    EXPECT_EQ(fit.score, 0.0f);
    // Positions whose model leaves the profile are not tried.
    fit = t;
    fitTemplate(fit, profile, singleSearch(2.0f, 0.5f, -3, -1));
    EXPECT_EQ(fit.score, 0.0f);
    fitTemplate(fit, profile, singleSearch(2.0f, 0.5f, 50, 55));
    EXPECT_EQ(fit.score, 0.0f);
}

// Light modules implied at 285 or more, or dark ones at -25 or less, are
// refused: a highly blurred model whose samples stay between its levels.
TEST(TemplateFit, ImpliedLevelsOutsideTheGrayScaleAreRefused) {
    const ElementTemplate t = rowsOf("0101010101");
    const float width = 8.0f, blur = 5.5f;  // n = 1: a single phase
    qor::vector<float> model;
    renderBlurredTemplate(t, 1, width, blur, model);
    // The compared stretch leaves trunc(1.3 x blur) = 7 pixels out at each end.
    float low = 1.0f, high = 0.0f;
    for (int32_t i = 7; i + 7 < model.size(); ++i) {
        low = std::fmin(low, model[i]);
        high = std::fmax(high, model[i]);
    }
    // So all compared samples stay gray levels.
    ASSERT_GT(low, 0.25f);
    ASSERT_LT(high, 0.8f);
    const struct {
        float imin, imax;
        bool taken;
    } cases[] = {{100.0f, 281.0f, true}, {100.0f, 290.0f, false}, {-20.0f, 100.0f, true}, {-30.0f, 100.0f, false}};
    for (const auto& c : cases) {
        const qor::vector<uint8_t> profile = modelProfile(t, 1, width, blur, 0, 0, c.imin, c.imax, 79);
        ElementTemplate fit = t;
        fitTemplate(fit, profile, singleSearch(width, blur, 0, 0));
        EXPECT_EQ(fit.score > 0.99f, c.taken) << c.imin << " " << c.imax << ": score " << fit.score;
    }
}

TEST(DigitCodeTemplate, CodesOfTheThreeSetsAndNothingForGuards) {
    for (uint8_t code = 0; code < 30; ++code) {
        qor::matrix<uint8_t> a(1, 1), b(1, 1);
        uint16_t ra[2], rb[2];
        ASSERT_TRUE(digitCodeTemplate(code, a, ra));
        ASSERT_TRUE(eanDigitTemplates(uint8_t(code / 10), uint8_t(code % 10), 1, b, rb));
        ASSERT_EQ(a.rows, 9);
        EXPECT_EQ(std::string(a.data, a.data + 9), std::string(b.data, b.data + 9)) << int(code);
        EXPECT_EQ(ra[0], 1);
        EXPECT_EQ(ra[1], 8);
    }
    for (int code : {30, 31, 32, 100, 255}) {
        qor::matrix<uint8_t> m(2, 1);
        m.data[0] = 9;
        uint16_t range[2] = {5, 6};
        EXPECT_FALSE(digitCodeTemplate(uint8_t(code), m, range));
        EXPECT_EQ(m.rows, 2);
        EXPECT_EQ(m.data[0], 9);
        EXPECT_EQ(range[0], 5);
    }
}

TEST(ElementTemplateRecord, EmptyTemplatesAndLongColumns) {
    const ElementTemplate empty;
    EXPECT_EQ(empty.code, kCodeNone);
    EXPECT_EQ(empty.score, 0.0f);
    EXPECT_EQ(empty.rowCount, 0);
    EXPECT_EQ(empty.fitted, 0);
    // A column of 16 rows or more keeps no rows.
    qor::matrix<uint8_t> column(1, 1);
    uint16_t range[2];
    ASSERT_TRUE(eanDigitTemplates(kEanElementL, 1, 5, column, range));  // 17 rows
    ElementTemplate t = templateOf(kEanElementL, 1);
    setTemplateRows(t, column, range);
    EXPECT_EQ(t.rowCount, 0);
}

}  // namespace

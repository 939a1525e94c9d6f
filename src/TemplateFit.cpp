// Blurred element models of the template reader and their fit to a profile.
#include <cmath>

#include "EanTemplates.h"
#include "LinearCodeRecognizer.h"
#include "qor/numeric.h"

namespace {

constexpr float kFineWidth = 1.25f;       // below it: 10 samples a pixel
constexpr int32_t kFineSamples = 10;
constexpr float kSamplesPerModule = 8.0f;  // above it: n = trunc(8 / width)
constexpr float kKernelReach = 2.5f;       // kernel radius in blur units
constexpr float kMaxBlurPerWidth = 0.7f;   // blurs of 0.7 module and more are not tried
constexpr float kMarginPerBlur = 1.3f;     // pixels left out at each end, per blur unit
constexpr float kMinCoverage = 0.9f;       // of the model that must lie on the profile
constexpr float kMinProfileVariance = 25.0f;
constexpr float kMinSlope = 25.0f;         // gray levels between dark and light
constexpr float kMaxLight = 285.0f, kMinDark = -25.0f;

// The search axis values start * ratio^k.
float axisValue(float start, float ratio, int32_t k) { return start * std::pow(ratio, float(k)); }

}  // namespace

void TemplateSearch::setWidths(float start, float end, int32_t steps) {
    widthStart = start;
    widthEnd = end;
    widthSteps = steps;
    widthRatio = steps > 1 ? std::pow(end / start, 1.0f / float(steps - 1)) : 1.0f;
}

void TemplateSearch::setBlurs(float start, float end, int32_t steps) {
    blurStart = start;
    blurEnd = end;
    blurSteps = steps;
    blurRatio = steps > 1 ? std::pow(end / start, 1.0f / float(steps - 1)) : 1.0f;
}

void TemplateSearch::setPositions(int32_t start, int32_t end) {
    positionStart = start;
    positionEnd = end;
    positionStep = 1;
    positionCount = end >= start ? end - start + 1 : 0;
}

void renderBlurredTemplate(const ElementTemplate& element, int32_t n, float barWidth, float blurSigma,
                           qor::vector<float>& out) {
    out.resize(0);
    if (n < 1 || !(barWidth > 0.0f) || !(blurSigma >= 0.0f)) return;
    const float h0 = float(n) * blurSigma * kKernelReach;
    if (!(h0 < 32767.0f)) return;
    const int32_t h = int32_t(h0);
    const int32_t radius = h + 1;
    qor::vector<float> kernel(2 * radius + 1);
    if (kernel.size() != 2 * radius + 1) return;
    float sum = 0.0f;
    for (int32_t i = -radius; i <= radius; ++i) {
        const float r = float(i) / float(radius);
        sum += kernel[i + radius] = std::sqrt(std::fmax(0.0f, 1.0f - r * r));
    }
    for (int32_t i = 0; i < kernel.size(); ++i) kernel[i] /= sum;

    const int32_t rows = minInt(element.rowCount, ElementTemplate::kMaxRows);
    const float samplesPerRow = float(n) * barWidth;
    const float total = float(rows) * samplesPerRow;
    if (!(total < 1e6f)) return;
    const int32_t L = maxInt(int32_t(total) - 1, 0);
    if (!out.resize(L)) return;
    out.fill(0.0f);
    for (int32_t i = 0; i < L; ++i) {
        const int32_t row = int32_t(float(i + 1) / samplesPerRow);
        if (row >= rows || element.rows[row] == 0) continue;
        const int32_t from = maxInt(-radius, -i), to = minInt(radius, L - 1 - i);
        for (int32_t k = from; k <= to; ++k) out[i + k] += kernel[k + radius];
    }
}

void fitTemplateAnchored(ElementTemplate& element, const qor::vector<uint8_t>& profile, uint8_t anchor,
                         const TemplateSearch& search) {
    element.score = 0.0f;
    element.fitted = 1;
    const int32_t size = profile.size();
    qor::vector<float> model;
    const int32_t widthSteps = minInt(search.widthSteps, 255), blurSteps = minInt(search.blurSteps, 255);
    for (int32_t wk = 0; wk < widthSteps; ++wk) {
        const float w = axisValue(search.widthStart, search.widthRatio, wk);
        if (!(w > 0.0f) || !(w < 1e4f)) continue;
        const int32_t n = w < kFineWidth ? kFineSamples : maxInt(1, int32_t(kSamplesPerModule / w));
        for (int32_t bk = 0; bk < blurSteps; ++bk) {
            const float sigma = axisValue(search.blurStart, search.blurRatio, bk);
            if (!(sigma < kMaxBlurPerWidth * w)) continue;
            renderBlurredTemplate(element, n, w, sigma, model);
            const float* T = model.begin();
            const int32_t len = model.size();
            const int32_t mg = int32_t(kMarginPerBlur * sigma);
            const int32_t minLength = int32_t((float(element.rowCount) * w - float(2 * mg)) * kMinCoverage);
            for (int32_t q = 0; q < search.positionCount; ++q) {
                const float p = float(search.positionStart + q * search.positionStep);
                const int32_t x = int32_t(p - w * float(anchor));
                const int32_t first = x + mg;
                const int32_t m = minInt((len - 2 * mg * n) / n, size - first);
                if (first < 0 || m < minLength || m < 1) continue;

                int64_t sumP = 0, sumPP = 0;
                for (int32_t j = 0; j < m; ++j) {
                    const int32_t v = profile[first + j];
                    sumP += v;
                    sumPP += v * v;
                }
                const float meanP = float(sumP) / float(m);
                const float varP = float(sumPP) / float(m) - meanP * meanP;
                if (!(varP >= kMinProfileVariance)) continue;

                for (int32_t u = 0; u < n; ++u) {
                    const float* t = T + u + mg * n;
                    float sumT = 0.0f, sumTT = 0.0f, sumPT = 0.0f;
                    for (int32_t j = 0; j < m; ++j) {
                        const float tj = t[j * n];
                        sumT += tj;
                        sumTT += tj * tj;
                        sumPT += float(profile[first + j]) * tj;
                    }
                    const float meanT = sumT / float(m);
                    const float varT = sumTT / float(m) - meanT * meanT;
                    if (!(varT > 0.0f)) continue;
                    const float cov = sumPT / float(m) - meanP * meanT;
                    const float slope = cov / varT;
                    if (!(std::fabs(slope) >= kMinSlope)) continue;
                    const float offset = meanP - slope * meanT;
                    // The dark and light levels the fit implies must be plausible gray levels.
                    if (!(slope + offset < kMaxLight) || !(offset > kMinDark)) continue;
                    const float score = cov * fastInvSqrt(varT * varP);
                    if (score > element.score) {
                        element.score = score;
                        element.barWidth = w;
                        element.blurSigma = sigma;
                        element.imin = int32_t(offset);
                        element.imax = int32_t(slope + offset);
                        element.approximationError = varP - cov * slope;
                        element.position = float(x) - float(u) / float(n);
                    }
                }
            }
        }
    }
}

void fitTemplate(ElementTemplate& element, const qor::vector<uint8_t>& profile, const TemplateSearch& search) {
    fitTemplateAnchored(element, profile, 0, search);
}

bool digitCodeTemplate(uint8_t code, qor::matrix<uint8_t>& rows, uint16_t range[2]) {
    if (code >= kCodeStartGuard) return false;
    const uint8_t kind = code < 10 ? kEanElementL : (code < 20 ? kEanElementG : kEanElementR);
    return eanDigitTemplates(kind, uint8_t(code % 10), 1, rows, range);
}

void setTemplateRows(ElementTemplate& element, const qor::matrix<uint8_t>& rows, const uint16_t range[2]) {
    if (rows.rows > ElementTemplate::kMaxRows || rows.cols < 1 || !rows.data) {
        element.rowCount = 0;
        element.patternStart = element.patternEnd = 0;
        return;
    }
    element.rowCount = uint8_t(rows.rows);
    for (int32_t j = 0; j < rows.rows; ++j) element.rows[j] = rows.data[j * rows.cols];
    element.patternStart = uint8_t(range[0]);
    element.patternEnd = uint8_t(range[1]);
}

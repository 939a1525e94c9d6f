// Third stage of the DataMatrix detection: a sliding template walks the top
// clock row from the left and the right clock column from the bottom, one
// module a step. Every matched module adds a point pair and the transform is
// re-estimated after each step; a poor fit of a square symbol tries the
// neighbouring square sizes.
#include <algorithm>
#include <cmath>

#include "DataMatrixDetector.h"
#include "DataMatrixGeometry.h"
#include "DataMatrixSymbolAttributes.h"
#include "qor/Logger.h"

namespace {

struct StepMatch {
    bool found = false;
    TemplateScore score;
    Matrix3x3 placement;
    int32_t variant = 0;
};

StepMatch matchStep(const qor::matrix<uint8_t>& image, const TemplateSearchRange& range, TemplateRefining2D* variants,
                    int32_t count, const Matrix3x3& start) {
    StepMatch best;
    const TemplateRefining2D* searched[2] = {nullptr, nullptr};
    Matrix3x3 placements[2];
    TemplateScore scores[2];
    count = std::min(count, int32_t(2));
    for (int32_t v = 0; v < count; ++v) searched[v] = &variants[v];
    TemplateRefining2D::optimizeScoreDicrete(searched, count, image, range, start, placements, scores);
    for (int32_t v = 0; v < count; ++v) {
        const TemplateScore& s = scores[v];
        if (s.valid && s.score > best.score.score) {
            best.found = true;
            best.score = s;
            best.placement = placements[v];
            best.variant = v;
        }
    }
    return best;
}

// The value (1 background, 0 ink) of the module at template cell (row, column)
// under the match; false when its pixel lies outside the image.
bool sampleModule(const qor::matrix<uint8_t>& image, const StepMatch& match, const qor::matrix<uint8_t>& pattern,
                  float row, float column, uint8_t lightOnDark, uint8_t& value) {
    float x, y;
    if (!dmgeom::cellCentre(match.placement, pattern, row, column, x, y)) return false;
    const int32_t px = int32_t(std::floor(x + 0.5f)), py = int32_t(std::floor(y + 0.5f));
    if (px < 0 || py < 0 || px >= image.cols || py >= image.rows) return false;
    const int32_t middle = (int32_t(match.score.lowLevel) + int32_t(match.score.highLevel)) / 2;
    value = int32_t(image(py, px)) >= middle ? 1 : 0;
    if (lightOnDark == 1) value = uint8_t(1 - value);
    return true;
}

}  // namespace

bool DataMatrixDetector::trackNavigationPattern(int32_t version, int32_t& resultIndex) {
    if (!image || !image->data || !isValidDataMatrixVersion(uint32_t(version))) return false;
    const qor::matrix<uint8_t>& img = *image;
    const float skewed = skewedModuleSize(frame);
    const float s = obliqueSearch ? skewed : moduleSize(frame);
    // A grid whose diagonals differ by more than a tenth is walked again by
    // the oblique search, with the longer one.
    if (!obliqueSearch && skewed > 1.1f * s) obliqueMayFind = true;
    // The oblique search walks the same grid alike only with the same module size.
    if (!obliqueSearch && skewed != s) obliqueDiffers = true;
    if (!(s >= 2.0f)) {
        QLOG_INFO("Module size %f pixels is too small. Dotted pattern tracking failed.\n", double(s));
        return false;
    }
    if (frame.blur < 0.0f) {
        QLOG_INFO("Image blur (%f pixels) shold be positive. Dotted pattern tracking failed.\n", double(frame.blur));
        return false;
    }
    TemplateSearchRange range;
    range.reset();
    range.setShiftRangeX(7, s * 0.5f);
    range.setShiftRangeY(7, s * 0.5f);
    range.setRotationRange(1, 0.0f);
    range.setScaleRange(3, 1.07f);

    const uint8_t polarity = frame.lightOnDark;
    const float blur = frame.blur / s;
    // The walk's patterns and templates kept per thread, set alike for every walk.
    thread_local qor::matrix<uint8_t> topPattern = dmgeom::patternFrom(3, 4, "111101010000");
    thread_local qor::matrix<uint8_t> rightPattern = dmgeom::patternFrom(4, 3, "011001011001");
    thread_local qor::matrix<uint8_t> topOther, rightOther;
    topPattern(2, 1) = templateBits[0];
    topPattern(2, 2) = templateBits[1];
    rightPattern(1, 0) = templateBits[2];
    rightPattern(2, 0) = templateBits[3];
    topOther.assign(topPattern);
    rightOther.assign(rightPattern);
    topOther(2, 3) = 1;
    rightOther(0, 0) = 1;
    thread_local TemplateRefining2D top[2] = {TemplateRefining2D(topPattern, 0, polarity, blur),
                                              TemplateRefining2D(topOther, 0, polarity, blur)};
    thread_local TemplateRefining2D right[2] = {TemplateRefining2D(rightPattern, 0, polarity, blur),
                                                TemplateRefining2D(rightOther, 0, polarity, blur)};
    top[0].setPattern(topPattern, 0, polarity, blur);
    top[1].setPattern(topOther, 0, polarity, blur);
    right[0].setPattern(rightPattern, 0, polarity, blur);
    right[1].setPattern(rightOther, 0, polarity, blur);

    resultIndex = version;
    int32_t C = DataMatrixSymbolAttributes[version].columns, R = DataMatrixSymbolAttributes[version].rows;
    qor::matrix<uint8_t> slid, down;  // the next steps' patterns, their storage reused
    for (int32_t k = 0; C > 4 && k < C - 4; ++k) {
        const int32_t variants = k == 0 ? 2 : 1;
        // Top row: the template's cell (1, 1) on top-row column k + 1.
        const StepMatch t = matchStep(img, range, top, variants,
                                      dmgeom::placement(frame.transform, float(k) + 2.0f, 0.5f - float(R)));
        if (!t.found || t.score.score < 0.65f) return false;
        const qor::matrix<uint8_t>& tp = top[t.variant].pattern;
        uint8_t next;
        if (!sampleModule(img, t, tp, 2, 4, polarity, next)) return false;
        float x, y;
        if (!dmgeom::cellCentre(t.placement, tp, 1, 3, x, y)) return false;
        frame.topPoints.push_back({x, y, float(k) + 3.5f, -0.5f});
        slid.assign(top[0].pattern);
        for (int32_t r = 1; r <= 2; ++r)
            for (int32_t c = 0; c < 3; ++c) slid(r, c) = top[0].pattern(r, c + 1);
        slid(2, 2) = tp(2, 3);
        slid(1, 3) = uint8_t(slid(1, 2) ? 0 : 1);
        slid(2, 3) = next;
        top[0].setPattern(slid, 0, polarity, blur);

        if (k < R - 4) {
            // Right column: the template's cell (2, 1) on the module k + 1
            // above the bottom-right one.
            const StepMatch q = matchStep(img, range, right, variants,
                                          dmgeom::placement(frame.transform, float(C) - 0.5f, -float(k) - 2.0f));
            if (!q.found || q.score.score < 0.65f) return false;
            const qor::matrix<uint8_t>& rp = right[q.variant].pattern;
            if (!sampleModule(img, q, rp, -1, 0, polarity, next)) return false;
            if (!dmgeom::cellCentre(q.placement, rp, 0, 1, x, y)) return false;
            frame.rightPoints.push_back({x, y, -0.5f, float(k) + 3.5f});
            down.assign(right[0].pattern);
            for (int32_t r = 3; r >= 1; --r)
                for (int32_t c = 0; c < 2; ++c) down(r, c) = right[0].pattern(r - 1, c);
            down(1, 0) = rp(0, 0);
            down(0, 1) = uint8_t(down(1, 1) ? 0 : 1);
            down(0, 0) = next;
            right[0].setPattern(down, 0, polarity, blur);
        }

        const float s2 = s * s;
        // The fits of this step's points, one per symbol size tried: a size
        // fitted again (the current one in the neighbour search, the chosen
        // one after it) takes its transform and error from here, as the same
        // points and size give the same estimate.
        struct SizeFit {
            int32_t columns, rows;
            Matrix3x3 transform;
            float error;
        };
        SizeFit fits[4];
        int32_t fitted = 0;
        auto fitSize = [&]() {
            for (int32_t i = 0; i < fitted; ++i)
                if (fits[i].columns == frame.columns && fits[i].rows == frame.rows) {
                    frame.transform = fits[i].transform;
                    return fits[i].error;
                }
            const float error = calcTansform(frame);
            if (fitted < 4) fits[fitted++] = SizeFit{frame.columns, frame.rows, frame.transform, error};
            return error;
        };
        float fit = fitSize();
        if (fit < 0.0f) return false;
        float e = fit / s2;
        if (e > 0.02f && R == C) {
            const int32_t current = resultIndex;
            int32_t best = current;
            const int32_t last = std::min(int32_t(kDataMatrixVersionCount) - 1, current + 1);
            for (int32_t j = std::max(0, current - 1); j <= last; ++j) {
                const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[j];
                if (a.columns != a.rows) continue;
                frame.columns = a.columns;
                frame.rows = a.rows;
                const float fj = fitSize();
                if (fj >= 0.0f && fj / s2 < e) {
                    best = j;
                    e = fj / s2;
                }
            }
            frame.columns = DataMatrixSymbolAttributes[best].columns;
            frame.rows = DataMatrixSymbolAttributes[best].rows;
            fit = fitSize();
            if (fit < 0.0f) return false;
            e = fit / s2;
            C = frame.columns;
            R = frame.rows;
            if (best != current) {
                QLOG_INFO("DM code version changed to (%i by %i ) modulus \n", C, R);
                resultIndex = best;
            }
        }
        if (e > 0.2f) return false;
    }
    return true;
}

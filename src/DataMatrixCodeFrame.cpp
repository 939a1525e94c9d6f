// Second stage of the DataMatrix detection: for one L candidate, the symbol
// size whose top-left and bottom-right corners match their templates best,
// the blur of the code, the L corner module and a first transform.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "DataMatrixDetector.h"
#include "DataMatrixGeometry.h"
#include "DataMatrixSymbolAttributes.h"
#include "SubpixelEdges.h"
#include "qor/Logger.h"

namespace {

struct SizeCandidate {
    int32_t index;
    float moduleSize;
};

// The corner patterns are made once (for every variant) and handed out as made.

// The four variants of a corner pattern: its cells a and b set to p and q (0
// or 1), the two data modules beside the corner.
struct CornerVariants {
    qor::matrix<uint8_t> m[4];
    CornerVariants(int32_t rows, int32_t cols, const char* cells, Point16 a, Point16 b) {
        for (uint8_t v = 0; v < 4; ++v) {
            m[v] = dmgeom::patternFrom(rows, cols, cells);
            m[v](a.y, a.x) = v & 1;
            m[v](b.y, b.x) = v >> 1;
        }
    }
    const qor::matrix<uint8_t>& operator()(uint8_t p, uint8_t q) const { return m[(p & 1) | ((q & 1) << 1)]; }
};

// Top-left corner: rows above and left of the symbol are background.
const qor::matrix<uint8_t>& topLeftPattern(uint8_t p, uint8_t q) {
    static const CornerVariants made(3, 4, "111110101000", Point16(2, 2), Point16(3, 2));
    return made(p, q);
}

// Bottom-right corner: the column right of and the row below the symbol are
// background.
const qor::matrix<uint8_t>& bottomRightPattern(uint8_t p, uint8_t q) {
    static const CornerVariants made(4, 3, "001011001111", Point16(0, 0), Point16(0, 1));
    return made(p, q);
}

const qor::matrix<uint8_t>& lCornerPattern(uint8_t k) {
    static const struct Made {
        qor::matrix<uint8_t> m[2];
        Made() {
            for (uint8_t v = 0; v < 2; ++v) {
                m[v] = dmgeom::patternFrom(3, 3, "100100111");
                m[v](0, 2) = v;
            }
        }
    } made;
    return made.m[k & 1];
}

constexpr uint8_t kVariantP[4] = {0, 1, 0, 1};
constexpr uint8_t kVariantQ[4] = {0, 0, 1, 1};

int32_t roundHalfUp(float v) { return int32_t(std::floor(v + 0.5f)); }

// The largest ratio of the module sizes along the two legs of a symbol seen
// obliquely (foreshortened along one leg); 1.25 for the square search.
constexpr float kObliqueLegRatio = 1.4f;

struct CornerMatch {
    bool found = false;
    float score = 0.0f;
    Matrix3x3 placement;
    int32_t variant = 0;
};

// The best of the four variants of one corner, each matched from `start`.
CornerMatch matchCorner(const qor::matrix<uint8_t>& image, const TemplateSearchRange& range,
                        const TemplateRefining2D* const variants[4], const Matrix3x3& start) {
    CornerMatch best;
    Matrix3x3 placements[4];
    TemplateScore scores[4];
    TemplateRefining2D::optimizeScoreDicrete(variants, 4, image, range, start, placements, scores);
    for (int32_t v = 0; v < 4; ++v) {
        const TemplateScore& s = scores[v];
        if (s.valid && s.score > best.score) {
            best.found = true;
            best.score = s.score;
            best.placement = placements[v];
            best.variant = v;
        }
    }
    return best;
}

}  // namespace

bool dataMatrixCornerOnQrFinder(const qor::matrix<uint8_t>& img, const L_shape& candidate, float finderWidth) {
    const float cx = candidate.corner.x, cy = candidate.corner.y;
    float d[2][2];
    for (int32_t k = 0; k < 2; ++k) {
        const float dx = candidate.legs[k].x1 - cx, dy = candidate.legs[k].y1 - cy;
        const float n = std::hypot(dx, dy);
        if (!(n > 0.0f)) return false;
        d[k][0] = dx / n;
        d[k][1] = dy / n;
    }
    const float sx = d[0][0] + d[1][0], sy = d[0][1] + d[1][1];
    const float diagonal = std::hypot(sx, sy);
    if (!(diagonal > 0.5f)) return false;
    const float bx = sx / diagonal, by = sy / diagonal;
    auto pixel = [&](float x, float y, int32_t& v) {
        const int32_t ix = int32_t(std::floor(x + 0.5f)), iy = int32_t(std::floor(y + 0.5f));
        if (ix < 0 || iy < 0 || ix >= img.cols || iy >= img.rows) return false;
        v = img(iy, ix);
        return true;
    };
    // The diagonal sampled a pixel apart, as far as ten finder widths on
    // either side of the corner (a finder width is one module or three).
    const int32_t reach = std::min(int32_t(10.0f * 3.0f * finderWidth * diagonal) + 2, 400);
    thread_local std::vector<int32_t> values;
    values.clear();
    values.reserve(size_t(2 * reach + 1));
    int32_t first = -reach;
    for (int32_t t = -reach; t <= reach; ++t) {
        int32_t v;
        if (!pixel(cx + float(t) * bx, cy + float(t) * by, v)) {
            if (values.empty()) {
                first = t + 1;
                continue;
            }
            break;
        }
        values.push_back(v);
    }
    if (values.size() < 14) return false;
    const auto range = std::minmax_element(values.begin(), values.end());
    if (*range.second - *range.first < 40) return false;
    const int32_t threshold = (*range.first + *range.second) / 2;
    struct Run {
        int32_t start, length;
        bool dark;
    };
    thread_local std::vector<Run> runs;
    runs.clear();
    for (size_t i = 0; i < values.size(); ++i) {
        const bool dark = values[i] < threshold;
        if (runs.empty() || runs.back().dark != dark)
            runs.push_back({first + int32_t(i), 1, dark});
        else
            ++runs.back().length;
    }
    for (size_t r = 1; r + 5 < runs.size(); ++r) {
        const Run* q = &runs[r];
        const float total = float(q[0].length + q[1].length + q[2].length + q[3].length + q[4].length);
        const float m = total / 7.0f;
        const float begin = float(q[0].start) - 0.5f * m, end = float(q[4].start + q[4].length) + 0.5f * m;
        if (begin > 0.0f || end < 0.0f) continue;
        bool ratio = true;
        for (int32_t k : {0, 1, 3, 4}) ratio = ratio && std::fabs(float(q[k].length) - m) <= 0.5f * m;
        ratio = ratio && std::fabs(float(q[2].length) - 3.0f * m) <= 0.6f * m;
        if (!ratio) continue;
        // The centre between the inner runs' outer edges and the module along
        // the legs' directions; the runs, quantised by the pixels, measure the
        // module only to a pixel or so, so that a few scales about it are tried.
        const float centre = 0.5f * (float(q[1].start) + float(q[3].start + q[3].length - 1));
        const float px = cx + centre * bx, py = cy + centre * by;
        const float module = float(q[3].start + q[3].length - q[1].start) / 5.0f / diagonal;
        if (!(module >= 1.5f)) continue;
        for (const float scale : {1.0f, 0.92f, 1.08f, 0.85f, 1.15f}) {
            const float step = scale * module;
            int32_t misses = 0;
            for (int32_t i = -3; i <= 3 && misses <= 2; ++i)
                for (int32_t j = -3; j <= 3 && misses <= 2; ++j) {
                    const int32_t ring = std::max(std::abs(i), std::abs(j));
                    const bool dark = ring == 2 ? !q[2].dark : q[2].dark;
                    int32_t v;
                    if (!pixel(px + step * (float(i) * d[1][0] + float(j) * d[0][0]),
                               py + step * (float(i) * d[1][1] + float(j) * d[0][1]), v) ||
                        (v < threshold) != dark)
                        ++misses;
                }
            if (misses <= 2) return true;
        }
    }
    return false;
}

namespace {

// The turns of the profile along p + t * u, t from 0 to length in steps of
// `step`: a turn is counted where the profile, having risen (fallen) to an
// extreme, falls (rises) from it by more than `swing`. Samples outside the
// image are passed over.
int32_t profileTurns(const qor::matrix<uint8_t>& img, Point2f p, Point2f u, float length, float step, float swing) {
    int32_t turns = 0, direction = 0;
    bool first = true;
    float low = 0.0f, high = 0.0f, extreme = 0.0f;
    const int32_t n = int32_t(length / step) + 1;
    for (int32_t i = 0; i < n; ++i) {
        const float t = float(i) * step;
        const float v = subpixel::sampleAt(img, p.x + t * u.x, p.y + t * u.y);
        if (v < 0.0f) continue;
        if (first) {
            low = high = extreme = v;
            first = false;
            continue;
        }
        if (direction == 0) {
            low = std::min(low, v);
            high = std::max(high, v);
            if (v > low + swing || v < high - swing) {
                direction = v > low + swing ? 1 : -1;
                extreme = v;
            }
        } else if ((v - extreme) * float(direction) > 0.0f) {
            extreme = v;
        } else if ((extreme - v) * float(direction) > swing) {
            ++turns;
            direction = -direction;
            extreme = v;
        }
    }
    return turns;
}

// The median of the image along p + t * u, t from `from` to `to`, at most 64
// samples evenly spread; -1 without a sample inside the image.
float medianAlong(const qor::matrix<uint8_t>& img, Point2f p, Point2f u, float from, float to, std::vector<float>& scratch) {
    scratch.clear();
    constexpr int32_t kSamples = 64;
    const float step = std::max(1.0f, (to - from) / float(kSamples));
    for (float t = from; t <= to; t += step) {
        const float v = subpixel::sampleAt(img, p.x + t * u.x, p.y + t * u.y);
        if (v >= 0.0f) scratch.push_back(v);
    }
    if (scratch.empty()) return -1.0f;
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(scratch.size() / 2), scratch.end());
    return scratch[scratch.size() / 2];
}

}  // namespace

bool dataMatrixSidesWithoutClock(const qor::matrix<uint8_t>& img, const L_shape& candidate, float finderWidth) {
    const float w = finderWidth;
    if (!(w >= 1.0f)) return false;
    const Point2f c{float(candidate.corner.x), float(candidate.corner.y)};
    const Point2f ends[2] = {{candidate.legs[0].x1, candidate.legs[0].y1}, {candidate.legs[1].x1, candidate.legs[1].y1}};
    float length[2];
    Point2f u[2];
    for (int32_t k = 0; k < 2; ++k) {
        const float dx = ends[k].x - c.x, dy = ends[k].y - c.y;
        length[k] = std::hypot(dx, dy);
        if (!(length[k] > w)) return false;
        u[k] = Point2f{dx / length[k], dy / length[k]};
    }
    // The finder's contrast: along each leg half a finder width inside (the
    // finder) against a finder width outside (the quiet zone).
    thread_local std::vector<float> scratch;
    float finder[2], ground[2];
    for (int32_t k = 0; k < 2; ++k) {
        const Point2f& inward = u[1 - k];
        finder[k] = medianAlong(img, Point2f{c.x + 0.5f * w * inward.x, c.y + 0.5f * w * inward.y}, u[k], w,
                                length[k] - w, scratch);
        ground[k] = medianAlong(img, Point2f{c.x - w * inward.x, c.y - w * inward.y}, u[k], w, length[k] - w, scratch);
        if (finder[k] < 0.0f || ground[k] < 0.0f) return false;
    }
    const float contrast = std::fabs(0.5f * (ground[0] + ground[1]) - 0.5f * (finder[0] + finder[1]));
    const float swing = kClockSwing * contrast;
    const float step = std::max(0.5f, std::min(1.0f, 0.25f * w));
    // Each side opposite the L, from the leg's end: the top side runs from
    // leg 0's end along leg 1, the right side from leg 1's end along leg 0.
    // A leg traced a pixel or two past the symbol's edge puts the clock of
    // small modules a finder width or more inside its end: for those the
    // profile one and a half finder widths inside is read too (for larger
    // ones it would reach past a card's quiet zone into the code it holds).
    for (int32_t side = 0; side < 2; ++side) {
        const Point2f& start = ends[side];
        const Point2f& along = u[1 - side];
        const Point2f& back = u[side];
        const float reach = std::min(length[1 - side], kClockModules * w);
        bool turning = false;
        for (const float depth : {0.5f, 1.0f, 1.5f}) {
            if (depth > 1.0f && w > kClockSmallFinder) break;
            const Point2f p{start.x - depth * w * back.x, start.y - depth * w * back.y};
            if (profileTurns(img, p, along, reach, step, swing) >= kClockTurns) {
                turning = true;
                break;
            }
        }
        if (!turning) return true;
    }
    return false;
}

std::vector<float> dataMatrixBlurSteps(float moduleSize) {
    std::vector<float> steps;
    steps.reserve(5);  // 0.1 to 1.1 at most
    const float bmax = std::min(1.2f, 0.3f * moduleSize);
    if (!(bmax > 0.1f)) return steps;
    for (int32_t i = 0;; ++i) {
        const float b = 0.1f + 0.25f * float(i);
        if (!(b < bmax)) break;
        steps.push_back(b);
    }
    return steps;
}

bool DataMatrixDetector::refineCodeFrame(const L_shape& candidate, int32_t& version, int32_t finderWidth) {
    if (!image || !image->data) return false;
    const qor::matrix<uint8_t>& img = *image;
    const int32_t w = finderWidth >= 0 ? finderWidth : measureFinderWidth(candidate);
    if (w < 1) return false;
    const float wf = float(w);
    if (dataMatrixCornerOnQrFinder(img, candidate, wf)) return false;
    if (dataMatrixSidesWithoutClock(img, candidate, wf)) return false;
    const uint8_t polarity = candidate.colour == L_shape::kWhite ? 1 : 0;

    // The corner templates depend on the finder width and the colour only:
    // made once for every candidate of that width and colour.
    templates.trim();
    const TemplateRefining2D* topLeft[4];
    const TemplateRefining2D* bottomRight[4];
    for (int32_t v = 0; v < 4; ++v)
        topLeft[v] = &templates.get(topLeftPattern(kVariantP[v], kVariantQ[v]), polarity, 0.5f / wf);
    for (int32_t v = 0; v < 4; ++v)
        bottomRight[v] = &templates.get(bottomRightPattern(kVariantP[v], kVariantQ[v]), polarity, 0.5f / wf);

    // Affine module-to-image map of a size C x R from the two legs: leg 0's end
    // is the top-left corner (0, -R), leg 1's end the bottom-right (C, 0).
    const float cx = candidate.corner.x, cy = candidate.corner.y;
    const float e0x = float(roundHalfUp(candidate.legs[0].x1)) - cx, e0y = float(roundHalfUp(candidate.legs[0].y1)) - cy;
    const float e1x = float(roundHalfUp(candidate.legs[1].x1)) - cx, e1y = float(roundHalfUp(candidate.legs[1].y1)) - cy;
    auto affine = [&](float C, float R) {
        return Matrix3x3(e1x / C, e1y / C, 0.0f, -e0x / R, -e0y / R, 0.0f, cx, cy, 1.0f);
    };

    TemplateSearchRange range;
    range.reset();
    range.setRotationRange(1, 0.0f);
    range.setScaleRange(1, 1.0f);

    // Sizes whose module sizes along both legs agree with the finder width.
    const float len0 = candidate.legs[0].length, len1 = candidate.legs[1].length;
    // Kept per thread, as is the order below: sizes are listed for every candidate.
    thread_local std::vector<SizeCandidate> sizes;
    sizes.clear();
    for (int32_t i = int32_t(kDataMatrixVersionCount) - 1; i >= 0; --i) {
        const float C = DataMatrixSymbolAttributes[i].columns, R = DataMatrixSymbolAttributes[i].rows;
        const float m1 = len1 / C, m0 = len0 / R;
        if (m1 < 2.0f || m0 < 2.0f) continue;
        if (m1 < wf - 2.0f || m1 > wf + 2.0f || m0 < wf - 2.0f || m0 > wf + 2.0f) continue;
        const float ratio = std::max(m1 / m0, m0 / m1);
        if (ratio > 1.25f && !obliqueSearch && ratio <= kObliqueLegRatio) obliqueMayFind = obliqueDiffers = true;
        if (ratio > (obliqueSearch ? kObliqueLegRatio : 1.25f)) continue;
        sizes.push_back({i, 0.5f * (m1 + m0)});
    }
    if (sizes.empty()) return false;
    size_t start = 0;
    float bestDeviation = wf;
    bool below = false;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const float C = DataMatrixSymbolAttributes[sizes[i].index].columns;
        const float R = DataMatrixSymbolAttributes[sizes[i].index].rows;
        const float deviation = std::fabs(len1 / C - wf) + std::fabs(len0 / R - wf);
        if (deviation < bestDeviation) {
            bestDeviation = deviation;
            start = i;
            below = true;
        }
    }
    if (!below) start = 0;
    thread_local std::vector<SizeCandidate> order;
    order.assign(1, sizes[start]);
    const float m = sizes[start].moduleSize;
    float t = 1.05f;
    for (size_t i = start + 1; i < sizes.size(); ++i)
        if (sizes[i].moduleSize / m > t) {
            order.push_back(sizes[i]);
            t += 0.05f;
        }
    t = 0.95f;
    for (size_t i = start; i-- > 0;)
        if (sizes[i].moduleSize / m < t) {
            order.push_back(sizes[i]);
            t -= 0.05f;
        }

    // The crop's memo: the oblique search takes the corners the search
    // without it matched from the same start (the same pixels, templates and
    // range give the same match).
    DataMatrixCropMemo* const memo = cropMemo();
    auto memoCorner = [this](DataMatrixCropMemo* kept, int32_t width, uint8_t colour, float moduleSize,
                             const Matrix3x3& start, auto match) {
        auto same = [&](const DataMatrixCropMemo::Corner& c) {
            return c.finderWidth == width && c.polarity == colour && std::memcmp(&c.moduleSize, &moduleSize, sizeof(float)) == 0 &&
                   std::memcmp(&c.start, &start, sizeof(Matrix3x3)) == 0;
        };
        if (kept && obliqueSearch)
            for (const DataMatrixCropMemo::Corner& c : kept->corners)
                if (same(c)) {
                    CornerMatch known;
                    known.found = c.found;
                    known.score = c.score;
                    known.placement = c.placement;
                    known.variant = c.variant;
                    return known;
                }
        const CornerMatch made = match(start);
        if (kept && !obliqueSearch)
            kept->corners.push_back(
                {width, colour, moduleSize, start, made.found, made.score, made.placement, made.variant});
        return made;
    };
    // Both corners matched for every size in turn; the best sum wins.
    float bestSum = 0.0f;
    int32_t chosen = -1;
    float chosenModule = 0.0f;
    CornerMatch chosenTop, chosenBottom;
    for (const SizeCandidate& sc : order) {
        const float C = DataMatrixSymbolAttributes[sc.index].columns, R = DataMatrixSymbolAttributes[sc.index].rows;
        range.setShiftRangeX(9, sc.moduleSize);
        range.setShiftRangeY(9, sc.moduleSize);
        const Matrix3x3 A = affine(C, R);
        const CornerMatch top = memoCorner(memo, w, polarity, sc.moduleSize, dmgeom::placement(A, 1.0f, 0.5f - R),
                                           [&](const Matrix3x3& start) { return matchCorner(img, range, topLeft, start); });
        // A size whose top-left corner matches nothing cannot be chosen.
        if (!top.found) continue;
        const CornerMatch bottom =
            memoCorner(memo, w, polarity, sc.moduleSize, dmgeom::placement(A, C - 0.5f, -1.0f),
                       [&](const Matrix3x3& start) { return matchCorner(img, range, bottomRight, start); });
        if (top.found && bottom.found && top.score + bottom.score > bestSum) {
            bestSum = top.score + bottom.score;
            chosen = sc.index;
            chosenModule = sc.moduleSize;
            chosenTop = top;
            chosenBottom = bottom;
        }
    }
    if (!(bestSum > 1.3f) || !isValidDataMatrixVersion(uint32_t(chosen))) return false;

    // Blur: both chosen corners re-rendered at a few blurs (in pixels).
    frame.lightOnDark = candidate.colour == L_shape::kWhite ? 1 : 0;
    range.setShiftRangeX(9, chosenModule * 0.5f);
    range.setShiftRangeY(9, chosenModule * 0.5f);
    float bestBlur = -1.0f, bestValue = 0.0f;
    // The oblique search takes the blur the search without it chose from the
    // same corners (the same matches and scores follow from them).
    auto sameBlur = [&](const DataMatrixCropMemo::Blur& k) {
        return k.polarity == polarity && std::memcmp(&k.moduleSize, &chosenModule, sizeof(float)) == 0 &&
               k.topVariant == chosenTop.variant && k.bottomVariant == chosenBottom.variant &&
               std::memcmp(&k.top, &chosenTop.placement, sizeof(Matrix3x3)) == 0 &&
               std::memcmp(&k.bottom, &chosenBottom.placement, sizeof(Matrix3x3)) == 0;
    };
    const DataMatrixCropMemo::Blur* knownBlur = nullptr;
    if (memo && obliqueSearch)
        for (const DataMatrixCropMemo::Blur& k : memo->blurs)
            if (sameBlur(k)) {
                knownBlur = &k;
                break;
            }
    // The kept templates stay where they are while this candidate is read.
    const qor::matrix<uint8_t>& topPattern = topLeft[chosenTop.variant]->pattern;
    const qor::matrix<uint8_t>& bottomPattern = bottomRight[chosenBottom.variant]->pattern;
    // Copies of the chosen corners' templates, their storage kept per thread.
    thread_local TemplateRefining2D top = *topLeft[chosenTop.variant], bottom = *bottomRight[chosenBottom.variant];
    top = *topLeft[chosenTop.variant];
    bottom = *bottomRight[chosenBottom.variant];
    if (knownBlur) bestBlur = knownBlur->blur;
    for (const float b : knownBlur ? std::vector<float>() : dataMatrixBlurSteps(chosenModule)) {
        top.setPattern(topPattern, 0, polarity, b / chosenModule);
        bottom.setPattern(bottomPattern, 0, polarity, b / chosenModule);
        Matrix3x3 Ht = chosenTop.placement, Hb = chosenBottom.placement;
        TemplateScore st, sb;
        top.optimizeScoreDicrete(img, range, Ht, st);
        bottom.optimizeScoreDicrete(img, range, Hb, sb);
        st = top.score(img, Ht, 1, 0);
        sb = bottom.score(img, Hb, 1, 0);
        if (!st.valid || !sb.valid) continue;
        const float value = (st.score + sb.score) / (1.0f + 0.02f * b);
        if (value > bestValue) {
            bestValue = value;
            bestBlur = b;
        }
    }
    if (memo && !obliqueSearch)
        memo->blurs.push_back({polarity, chosenModule, chosenTop.variant, chosenBottom.variant, chosenTop.placement,
                               chosenBottom.placement, bestBlur});
    frame.blur = bestBlur >= 0.0f ? bestBlur : 0.5f;

    version = chosen;
    templateBits[0] = kVariantP[chosenTop.variant];
    templateBits[1] = kVariantQ[chosenTop.variant];
    templateBits[2] = kVariantP[chosenBottom.variant];
    templateBits[3] = kVariantQ[chosenBottom.variant];
    const int32_t C = DataMatrixSymbolAttributes[chosen].columns, R = DataMatrixSymbolAttributes[chosen].rows;
    frame.columns = C;
    frame.rows = R;

    float x, y;
    if (dmgeom::cellCentre(chosenTop.placement, topPattern, 1, 1, x, y)) frame.topPoints.push_back({x, y, 0.5f, -0.5f});
    if (dmgeom::cellCentre(chosenTop.placement, topPattern, 1, 3, x, y)) frame.topPoints.push_back({x, y, 2.5f, -0.5f});
    if (dmgeom::cellCentre(chosenBottom.placement, bottomPattern, 2, 1, x, y))
        frame.rightPoints.push_back({x, y, -0.5f, 0.5f});
    if (dmgeom::cellCentre(chosenBottom.placement, bottomPattern, 0, 1, x, y))
        frame.rightPoints.push_back({x, y, -0.5f, 2.5f});

    // The L corner module, matched from the legs' affine map.
    const Matrix3x3 A = affine(float(C), float(R));
    CornerMatch corner;
    for (uint8_t k = 0; k < 2; ++k) {
        const TemplateRefining2D& lTemplate = templates.get(lCornerPattern(k), polarity, frame.blur / wf);
        Matrix3x3 H = dmgeom::placement(A, 0.5f, -0.5f);
        TemplateScore s;
        lTemplate.optimizeScoreDicrete(img, range, H, s);
        if (s.valid && s.score > corner.score) {
            corner.found = true;
            corner.score = s.score;
            corner.placement = H;
        }
    }
    if (!corner.found || corner.score < 0.65f) return false;
    const qor::matrix<uint8_t>& lPattern = lCornerPattern(0);
    if (!dmgeom::cellCentre(corner.placement, lPattern, 1, 1, x, y)) return false;
    frame.cornerPoints.push_back({x, y, 0.5f, 0.5f});

    // A failed estimate is refused here, not carried on as a perfect fit.
    const float e = calcTansform(frame);
    return e >= 0.0f && e <= 0.1f;
}

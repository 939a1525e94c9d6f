// First stage of the DataMatrix detection: pairs of straight segments at
// right angles whose ends meet become L-shaped finder candidates, re-traced
// on the gradient; the finder's width gives the first module size.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "DataMatrixDetector.h"
#include "Frame.h"
#include "LineDetector.h"
#include "src/PathGradient.h"
#include "qor/Line2D.h"
#include "qor/Logger.h"

namespace {

constexpr float kAngleUnit = 1e-4f;
constexpr int32_t kHalfPi = 15707, kPi = 31415, kRightAngleTolerance = 1745;
// The widest angle off square of a finder in the oblique search (40 degrees):
// a symbol seen obliquely shows its right angle as 50 to 130 degrees.
constexpr int32_t kObliqueAngleTolerance = 6981;

struct Segment {
    int16_t cx, cy, angle;
    uint16_t length;
    Point16 p0, p1;
    bool repeat;
};

int32_t roundHalfUp(float v) { return int32_t(std::floor(v + 0.5f)); }

int32_t squared(Point16 a, Point16 b) {
    const int32_t dx = int32_t(a.x) - b.x, dy = int32_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

bool insideImage(const qor::matrix<uint8_t>& img, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < img.cols && y < img.rows;
}

bool insideImage(const qor::matrix<uint8_t>& img, Point16 p) { return insideImage(img, p.x, p.y); }

// The exchange ordering of the detector: i and j change places whenever the
// later one is larger.
template <class T, class Key>
void exchangeOrder(std::vector<T>& v, Key key) {
    const size_t n = v.size();
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (key(v[i]) < key(v[j])) std::swap(v[i], v[j]);
}

bool sameRounded(const LegSegment& a, const LegSegment& b) {
    return roundHalfUp(a.x0) == roundHalfUp(b.x0) && roundHalfUp(a.y0) == roundHalfUp(b.y0) &&
           roundHalfUp(a.x1) == roundHalfUp(b.x1) && roundHalfUp(a.y1) == roundHalfUp(b.y1);
}

}  // namespace

bool DataMatrixDetector::findLshapeCandidates() {
    dropCandidates();
    if (!image || !image->data || image->empty()) {
        QLOG_ERROR("input image is not set correctly");
        return false;
    }
    const qor::matrix<uint8_t>& img = *image;
    if (img.cols > 65535 || img.rows > 65535) {
        QLOG_ERROR("input image is not set correctly");
        return false;
    }
    // The line detector and the L shapes read a contiguous GRAY8 image.
    const bool contiguous = img.rowStride == img.cols && img.colStride == 1;
    ImagePtr pixels;
    if (contiguous) {
        pixels = wrapImage(img.data, uint16_t(img.cols), uint16_t(img.rows), media::FORMAT_GRAY8);
    } else {
        std::vector<uint8_t> copy(size_t(img.rows) * size_t(img.cols));
        for (int32_t r = 0; r < img.rows; ++r)
            for (int32_t c = 0; c < img.cols; ++c) copy[size_t(r) * img.cols + c] = img(r, c);
        pixels = createImage(copy.data(), uint16_t(img.cols), uint16_t(img.rows), media::FORMAT_GRAY8);
    }
    if (!pixels) {
        QLOG_ERROR("Failed, no frame created.\n");
        return false;
    }
    // One image object from crop to crop: its cached gradient (the line
    // detector's and the leg tracer's) is recomputed in its own buffer for
    // the new pixels instead of a new frame-sized buffer for every crop.
    if (wrapped)
        wrapped->adoptBuffer(pixels.get());
    else
        wrapped = pixels;
    DataMatrixCropMemo* m = cropMemo();
    std::vector<Segment> segments;
    auto add = [&segments](int16_t cx, int16_t cy, int16_t angle, uint16_t length) {
        segments.push_back(Segment{cx, cy, angle, length, Point16(0, 0), Point16(0, 0), false});
    };
    if (m && m->lined) {
        for (size_t k = 0; k + 3 < m->segments.size(); k += 4)
            add(m->segments[k], m->segments[k + 1], m->segments[k + 2], uint16_t(m->segments[k + 3]));
    } else {
        FramePtr f = createFrame(&lines, wrapped, 0, 100);
        if (!f) {
            QLOG_ERROR("Failed, no frame created.\n");
            return false;
        }
        for (const Keypoint& k : f->keypoints) {
            add(k.x, k.y, k.angle, k.scale);
            if (m) m->segments.insert(m->segments.end(), {k.x, k.y, k.angle, int16_t(k.scale)});
        }
        if (m) m->lined = true;
    }
    exchangeOrder(segments, [](const Segment& s) { return int32_t(s.length); });
    const uint16_t shortest = uint16_t(kMinModules - kCornerConstant);
    while (!segments.empty() && segments.back().length < shortest) segments.pop_back();

    for (size_t i = 0; i < segments.size(); ++i) {
        Segment& s = segments[i];
        const float a = float(s.angle) * kAngleUnit;
        const int16_t dx = int16_t(std::cos(a) * float(s.length) * 0.5f);
        const int16_t dy = int16_t(std::sin(a) * float(s.length) * 0.5f);
        s.p0 = Point16(s.cx - dx, s.cy - dy);
        s.p1 = Point16(s.cx + dx, s.cy + dy);
        for (size_t j = 0; j < i && !s.repeat; ++j)
            s.repeat = segments[j].p0 == s.p0 && segments[j].p1 == s.p1;
    }

    // Each segment's leg (its line and length) and whether its ends lie in
    // the image, once: a pair is built into an L shape only once its corner
    // passes (the shape's constructor makes the same legs and corner).
    thread_local std::vector<LegSegment> segmentLegs;
    thread_local std::vector<uint8_t> segmentEndsInside;
    segmentLegs.clear();
    segmentEndsInside.clear();
    for (const Segment& s : segments) {
        segmentLegs.emplace_back(s.p0, s.p1);
        segmentEndsInside.push_back(insideImage(img, s.p0) && insideImage(img, s.p1));
    }
    // Plain pointers in the pair loop (each use of a thread-local variable
    // of the shared library is a lookup call).
    const LegSegment* const legs = segmentLegs.data();
    const uint8_t* const endsInside = segmentEndsInside.data();
    // The pairs with their segments' ids (the walks of each segment's leg
    // are kept from pair to pair).
    struct Pair {
        L_shape shape;
        int32_t segment[2];
    };
    std::vector<Pair> found;
    const int32_t n = int32_t(segments.size());
    for (int32_t i = 0; i + 1 < n; ++i) {
        const Segment& si = segments[size_t(i)];
        if (si.repeat) continue;
        for (int32_t j = i + 1; j < n; ++j) {
            const Segment& sj = segments[size_t(j)];
            const int32_t D = std::abs(int32_t(si.angle) - sj.angle);
            const int32_t E1 = std::abs(D - kHalfPi), E2 = std::abs(E1 - kPi);
            const int32_t offSquare = std::min(E1, E2);
            if (offSquare > kObliqueAngleTolerance) continue;
            // A pair only the oblique search takes is noted by the search
            // without it, not kept.
            const bool onlyOblique = offSquare > kRightAngleTolerance && !obliqueSearch;
            if (onlyOblique && obliqueMayFind) continue;
            const int32_t shorter = std::min(si.length, sj.length), longer = std::max(si.length, sj.length);
            if (float(longer) > 2.0f * (kLengthRatio * float(shorter))) continue;
            Point16 c(-1, -1);
            const bool crossing = legIntersection(legs[i], legs[j], c);
            const float r = float(shorter) * float(kCornerConstant) / float(kMinModules);
            const int32_t limit = int32_t(r * r);
            const bool kept = crossing && insideImage(img, c) &&
                              std::min(squared(si.p0, c), squared(si.p1, c)) <= limit &&
                              std::min(squared(sj.p0, c), squared(sj.p1, c)) <= limit;
            if (!kept || onlyOblique) {
                // What the shape's constructor logs of a pair.
                if (!endsInside[i] || !endsInside[j]) QLOG_ERROR("Line end out of image. \n");
                if (!crossing) QLOG_ERROR("Legs do not cross, no corner. \n");
                if (kept) obliqueMayFind = true;
                continue;
            }
            found.push_back(Pair{L_shape(wrapped, si.p0, si.p1, sj.p0, sj.p1), {i, j}});
        }
    }
    exchangeOrder(found, [](const Pair& p) { return p.shape.legs[0].length + p.shape.legs[1].length; });
    thread_local LegWalks walks;
    walks.reset(segments.size());

    // The traced pairs of a decided colour are kept. The oblique search (its
    // pairs up to 40 degrees off square) keeps after them the pairs whose
    // traced legs have sections of both contrasts (a bent leg runs off the
    // thin finder in its middle, where the contrast changes sign), once as a
    // dark and once as a light finder: the templates of the wrong one do not
    // match.
    std::vector<L_shape> kept, bent;
    // measureFinderWidth of each (scratch kept per thread)
    thread_local std::vector<int32_t> keptWidths, bentWidths;
    keptWidths.clear();
    bentWidths.clear();
    for (Pair& pair : found) {
        L_shape& shape = pair.shape;
        // A pair traced before on the same pixels is taken as traced then.
        const LegSegment* legs = shape.legs;
        const Point16 ends[4] = {Point16(int32_t(legs[0].x0), int32_t(legs[0].y0)),
                                 Point16(int32_t(legs[0].x1), int32_t(legs[0].y1)),
                                 Point16(int32_t(legs[1].x0), int32_t(legs[1].y0)),
                                 Point16(int32_t(legs[1].x1), int32_t(legs[1].y1))};
        const DataMatrixCropMemo::Traced* known = nullptr;
        if (m)
            for (const DataMatrixCropMemo::Traced& t : m->traced)
                if (std::equal(ends, ends + 4, t.ends)) {
                    known = &t;
                    break;
                }
        bool traced = false;
        int32_t width = -1;
        if (known) {
            shape = known->shape;
            shape.image = wrapped;
            traced = known->traced;
            width = known->finderWidth;
        } else {
            traced = shape.correctLinesPosition(0.25f, &walks, pair.segment[0], pair.segment[1]);
            if (traced) width = measureFinderWidth(shape);
            if (m) {
                DataMatrixCropMemo::Traced t;
                std::copy(ends, ends + 4, t.ends);
                t.shape = shape;
                t.shape.image = ImagePtr();
                t.traced = traced;
                t.finderWidth = width;
                m->traced.push_back(std::move(t));
            }
        }
        if (traced) {
            if (width != -1) {
                kept.push_back(shape);
                keptWidths.push_back(width);
            }
            continue;
        }
        // A contradicted colour leaves the traced legs in place.
        if (!shape.colourContradicted) continue;
        if (!obliqueSearch) {
            obliqueMayFind = true;
            continue;
        }
        for (const int32_t colour : {int32_t(L_shape::kBlack), int32_t(L_shape::kWhite)}) {
            L_shape b = shape;
            b.colour = colour;
            const int32_t w = measureFinderWidth(b);
            if (w != -1) {
                bent.push_back(b);
                bentWidths.push_back(w);
            }
        }
    }
    kept.insert(kept.end(), bent.begin(), bent.end());
    keptWidths.insert(keptWidths.end(), bentWidths.begin(), bentWidths.end());
    for (size_t i = kept.size(); i-- > 1;) {
        bool repeat = false;
        for (size_t j = 0; j < i && !repeat; ++j)
            repeat = (!obliqueSearch || kept[j].colour == kept[i].colour) &&
                     sameRounded(kept[j].legs[0], kept[i].legs[0]) && sameRounded(kept[j].legs[1], kept[i].legs[1]);
        if (repeat) {
            kept.erase(kept.begin() + std::ptrdiff_t(i));
            keptWidths.erase(keptWidths.begin() + std::ptrdiff_t(i));
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        candidates.push_back(kept[i]);
        candidateWidths.push_back(keptWidths[i]);
    }
    return candidates.size() > 0;
}

int32_t DataMatrixDetector::measureFinderWidth(const L_shape& candidate) const {
    if (candidate.colour == L_shape::kUndefined || !image || !image->data) return -1;
    const qor::matrix<uint8_t>& img = *image;
    const LegSegment& leg0 = candidate.legs[0];
    const LegSegment& leg1 = candidate.legs[1];
    const Point16 a(roundHalfUp(leg0.x0), roundHalfUp(leg0.y0)), b(roundHalfUp(leg0.x1), roundHalfUp(leg0.y1));
    const int32_t n = std::max(std::abs(int32_t(a.x) - b.x), std::abs(int32_t(a.y) - b.y));
    const float sideSteps = float(kMinModules - 1);
    const int32_t K = int32_t(leg1.length * 1.5f / sideSteps + 2.0f);
    const Point16 s0(roundHalfUp(leg1.x0), roundHalfUp(leg1.y0)), s1(roundHalfUp(leg1.x1), roundHalfUp(leg1.y1));
    const Point16 along = s1 - s0;
    const float norm = hypot16(along);
    if (!(norm > 0.0f)) return -1;
    const float ux = float(along.x) / norm, uy = float(along.y) / norm;
    const Point16 a2(int32_t(float(a.x) - 2.0f * ux + 0.5f), int32_t(float(a.y) - 2.0f * uy + 0.5f));
    const Point16 b2(int32_t(float(b.x) - 2.0f * ux + 0.5f), int32_t(float(b.y) - 2.0f * uy + 0.5f));
    if (!insideImage(img, a2) || !insideImage(img, b2)) return -1;
    // Scratch kept per thread: the measure runs for every traced pair.
    thread_local qor::vector<Point16> previous, current;
    thread_local std::vector<int32_t> g;
    g.clear();
    if (K < 2 || !sampleSegmentPoints(a2.x, a2.y, b2.x, b2.y, n, previous)) return -1;

    // The profile across the leg is read step by step and its peak followed
    // as it comes: the steps after the end of the search are not read, and a
    // peak already wider than the legs allow ends it (its width only grows).
    const float widest = leg1.length * 1.2f / sideSteps;
    const Point16 span = b2 - a2;
    // A line's gray sum, and whether all its points lie in the image: the
    // difference of two such lines is the sum of their points' differences.
    auto lineSum = [&img, n](const qor::vector<Point16>& line, int32_t& total) {
        int32_t t = 0;
        for (int32_t p = 0; p < n; ++p) {
            const Point16 u = line[p];
            if (!insideImage(img, u)) return false;
            t += int32_t(img(u.y, u.x));
        }
        total = t;
        return true;
    };
    int32_t previousSum = 0, currentSum = 0;
    bool previousInside = lineSum(previous, previousSum);
    int32_t start = 0, end = 0;
    bool peak = false;
    for (int32_t s = 1; s < K; ++s) {
        const Point16 as(int32_t(float(a2.x) + float(s) * ux + 0.5f), int32_t(float(a2.y) + float(s) * uy + 0.5f));
        const Point16 bs = as + span;
        if (!sampleSegmentPoints(as.x, as.y, bs.x, bs.y, n, current)) return -1;
        const bool currentInside = lineSum(current, currentSum);
        int32_t sum = 0;
        if (previousInside && currentInside) {
            sum = previousSum - currentSum;
        } else {
            // Only the pairs of points both in the image count.
            for (int32_t p = 0; p < n; ++p) {
                const Point16 u = previous[p], v = current[p];
                if (!insideImage(img, u) || !insideImage(img, v)) continue;
                sum += int32_t(img(u.y, u.x)) - int32_t(img(v.y, v.x));
            }
        }
        previousSum = currentSum;
        previousInside = currentInside;
        if (candidate.colour == L_shape::kWhite) sum = -sum;
        g.push_back(sum / n);
        std::swap(previous, current);
        const size_t j = g.size() - 1;
        if (j == 0) continue;
        const int32_t prev = g[j - 1], cur = g[j];
        if (!peak) {
            if (prev >= 0) {
                if (cur < prev) {
                    peak = true;
                    end = start + 1;
                } else {
                    start = int32_t(j);
                }
            }
        } else if (g[size_t(end)] > cur) {
            end = int32_t(j);
        } else if (g[size_t(end)] < -10) {
            break;
        }
        if (peak && float(end - start) > widest) return -1;
    }
    const int32_t w = end - start;
    if (w > 0 && float(w) <= widest &&
        std::max(leg0.length, leg1.length) / float(w + 1) <= float(kMaxModules))
        return w;
    return -1;
}

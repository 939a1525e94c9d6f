/*
 * Turns the extractor's line segments into line keypoints and, for interrupted lines, joins their
 * fragments. Both detect methods get an 8-bit image from grayImage and pass it to detectSegments,
 * which scales each segment to full-image coordinates. The base class stops there;
 * DisruptLineSegmentDetector then runs joinFragments, which groups the pairs accepted by arePieces
 * and fits one line per group, and finally keepStrongest. Joining comes first so that a broken
 * line competes with the summed support of its pieces. Every detection reuses the extractor and
 * rewrites lastLengthLimit, so one detector must not run on two threads at once.
 */
#include "src/LineDetector.h"
#include "qor/numeric.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "qor/DisjointSets.h"
#include "qor/ImageFormat.h"
#include "qor/Line2D.h"
#include "qor/Logger.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kAngleUnit = 10000.0f;   // keypoint angles in 1/10000 rad
constexpr int32_t kFullTurn = 62831;     // trunc(10000 * 2 pi)
constexpr float kHalfTurnUnits = 31415.927f;

// atan2 stays within +-pi, so the result lies in -31416..31416 and fits 16 bits.
int16_t angleUnits(float dx, float dy) { return int16_t(std::floor(atan2Float(dy, dx) * kAngleUnit + 0.5f)); }

float radians(const Keypoint& k) { return float(k.angle) / kAngleUnit; }

// The angle tolerance of a line keypoint: longer lines are held to tighter angles.
float tolerance(const Keypoint& k) { return 1.0f / (float(k.scale) + 10.0f) + 0.02f; }

// Whether the direction `a` lies within tol of the line direction theta,
// either way along the line (the difference taken modulo pi).
bool alongLine(float a, float theta, float tol) {
    // The remainder lies in [0, pi), so nearly parallel directions can land at either end: 3.13
    // against 0 gives d = 3.13, but pi - d is about 0.012.
    const float d = std::fmod(std::fabs(a - theta), kPi);
    return d <= tol || kPi - d <= tol;
}

// Stops at 65534 because a score of 65535 means none.
uint16_t supportSum(uint32_t total) { return uint16_t(std::min<uint32_t>(total, 65534u)); }

}  // namespace

LineDetector::LineDetector(uint32_t gradientKind, float gap) : gapFactor(gap) {
    extractor.minLength = 5;
    extractor.scanStep = 8;
    extractor.anchorLimit = 4;
    extractor.maxFitError = 0.25f;
    extractor.maxDistance = 1.5f;
    extractor.magnitudeLimit = 9;
    extractor.gradientKind = gradientKind;
}

LineDetector::~LineDetector() = default;

ImagePtr LineDetector::grayImage(const Frame& frame) {
    if (!frame.image || !frame.image->data()) return ImagePtr();
    if (formatHasClass(media::CLASS_GRAY_PLANE, frame.image->format())) return frame.image;
    return frame.image->converted(media::FORMAT_GRAY8);
}

uint32_t LineDetector::detectSegments(const Image* image, std::vector<Keypoint>& keypoints, uint32_t n,
                                      int16_t level) {
    if (!extractor.process(image)) return 0;
    lastLengthLimit = int16_t(extractor.lengthThreshold(n));
    // Two half octaves double the size: level 4 gives s = 4, level 3 gives 2 * 1.414 = 2.83.
    float s = std::ldexp(1.0f, level / 2);
    if (level % 2 != 0) s *= 1.4142135f;
    const std::vector<LineSegment>& segments = extractor.segments();
    for (const LineSegment& seg : segments) {
        // The limit applies to chain points, not to pixel length, and a segment exactly at the
        // limit is dropped.
        if (seg.count <= lastLengthLimit) continue;
        const Point16 mid(int32_t(std::floor(s * (seg.x0 + seg.x1) * 0.5f + 0.5f)),
                          int32_t(std::floor(s * (seg.y0 + seg.y1) * 0.5f + 0.5f)));
        const float dx = s * (seg.x1 - seg.x0), dy = s * (seg.y1 - seg.y0);
        Keypoint k = Keypoint::fromPoint(mid, 0);
        k.kind = kLineKind;
        k.angle = angleUnits(dx, dy);
        k.scale = uint16_t(hypotf(dx, dy));
        // Support stays in points of the image that was searched; unlike the position and length
        // it is not multiplied by s.
        k.score = supportSum(uint32_t(seg.count));
        k.level = uint8_t(level);
        keypoints.push_back(k);
    }
    // Counts the segments before the length limit, so a nonzero result does not promise that a
    // keypoint was appended.
    return uint32_t(segments.size());
}

int32_t LineDetector::detect(Frame& frame, int32_t n) {
    const ImagePtr image = grayImage(frame);
    if (!image) return -1;
    const int32_t k = image->pyramidLevelCount(int32_t(maxImageSize), int32_t(maxImageSize));
    const ImagePtr reduced = image->pyramidLevel(k);
    if (!reduced) return -1;
    const uint32_t wanted = n > 0 ? uint32_t(n) : 0u;
    frame.keypoints.reserve(frame.keypoints.size() + wanted);
    // Level k halves the image k times, which is 2 * k half octaves. New keypoints are added after
    // those already in the frame.
    return detectSegments(reduced.get(), frame.keypoints, wanted, int16_t(2 * k)) == 0 ? -1 : 0;
}

bool DisruptLineSegmentDetector::arePieces(const Keypoint& a, const Keypoint& b) const {
    const float tolA = tolerance(a), tolB = tolerance(b);
    // 1. Directions agree (across the wrap at +-pi).
    int32_t diff = std::abs(int32_t(a.angle) - int32_t(b.angle));
    // Takes the short way round: 31000 and -31000 differ by 62000, which becomes 831.
    diff = std::min(diff, kFullTurn - diff);
    if (diff > int32_t(kAngleUnit * (tolA + tolB))) return false;
    // 2. The gap between them is small against the shorter one.
    const float lenA = float(a.scale), lenB = float(b.scale);
    const float mx = float(int32_t(b.x) - a.x), my = float(int32_t(b.y) - a.y);
    // Half of each length is taken off the midpoint distance. Lengths 40 and 20 with midpoints 35
    // apart leave a gap of 5; a gapFactor of 0.5 would allow 10. Overlapping pieces give a
    // negative gap and pass here.
    if (hypotf(mx, my) - (lenA + lenB) / 2.0f > std::min(lenA, lenB) * gapFactor) return false;
    // 3. Each lies along the line joining the midpoints (not side by side).
    const float theta = atan2Float(my, mx);
    if (!alongLine(radians(a), theta, tolA) || !alongLine(radians(b), theta, tolB)) return false;
    // 4. The shorter is not inside the span of the longer.
    const Keypoint& p = b.scale > a.scale ? b : a;
    const Keypoint& q = b.scale > a.scale ? a : b;
    const float pa = radians(p), half = float(p.scale) * 0.5f;
    const float ex = float(int32_t(std::cos(pa) * half)), ey = float(int32_t(std::sin(pa) * half));
    const Line2D line = Line2D::fromPoints(Point2f{float(p.x) + ex, float(p.y) + ey},
                                           Point2f{float(p.x) - ex, float(p.y) - ey});
    const Point2f foot = line.project(Point2f{float(q.x), float(q.y)});
    const float fx = foot.x - float(p.x), fy = foot.y - float(p.y);
    const float spare = float(p.scale) - float(q.scale);
    // Compares twice the distance from p's midpoint to the foot with the length difference,
    // squared to avoid a root. For lengths 40 and 20 the foot must be more than 10 away; at 10 or
    // less the shorter still fits inside the longer.
    return 4.0f * (fx * fx + fy * fy) > spare * spare;
}

namespace {

// The line through the end points of the members, least squares in the
// coordinate that varies most along it, spanning the members' extent.
Keypoint mergeMembers(const std::vector<Keypoint>& c, const std::vector<int32_t>& members) {
    const Keypoint& f = c[size_t(members[0])];
    Keypoint result = f;
    const float af = radians(f);
    // Near horizontal: y as a function of x; otherwise x as a function of y.
    const bool flat = std::fabs(std::sin(af)) < 0.70710677f;
    double su = 0, sv = 0, suu = 0, suv = 0;
    int32_t lo = flat ? f.x : f.y, hi = lo;
    uint32_t support = 0;
    for (int32_t m : members) {
        const Keypoint& k = c[size_t(m)];
        const float a = radians(k);
        const double ca = std::cos(a), sa = std::sin(a);
        const int32_t len = k.scale;
        const double u = flat ? k.x : k.y, v = flat ? k.y : k.x;
        const double along = flat ? ca : sa;
        const double quarter = flat ? double(len * len / 4) : 0.25 * double(len) * double(len);
        // Each member adds the mean over its two end points. With u = 10 and a half extent of 4,
        // the ends 6 and 14 give (36 + 196) / 2 = 116, which is 10 * 10 + 4 * 4.
        su += u;
        sv += v;
        suu += u * u + (0.5 * len * along) * (0.5 * len * along);
        suv += u * v + quarter * ca * sa;
        const int32_t e = int32_t(std::floor(std::fabs(float(len) * float(along) * 0.5f) + 0.5f));
        lo = std::min(lo, int32_t(u) - e);
        hi = std::max(hi, int32_t(u) + e);
        support += k.score;
    }
    const double k = double(members.size());
    const double d = k * suu - su * su;
    // Without spread in u the slope is undefined, so the first member is returned unchanged.
    if (std::fabs(d) < 1e-6) return result;
    const double slope = (k * suv - su * sv) / d;
    const double intercept = (suu * sv - su * suv) / d;
    const int32_t u = (lo + hi) / 2;
    const int32_t v = int32_t(std::floor(slope * u + intercept + 0.5));
    float dx = flat ? 1.0f : float(slope), dy = flat ? float(slope) : 1.0f;
    // (1, slope) points towards growing u. It is reversed when the first member points left (flat)
    // or towards smaller y, so the merged line keeps that member's direction.
    if (flat ? std::abs(int32_t(f.angle)) > 15707.963f : f.angle < 0) {
        dx = -dx;
        dy = -dy;
    }
    result.x = int16_t(flat ? u : v);
    result.y = int16_t(flat ? v : u);
    result.angle = angleUnits(dx, dy);
    // Converts the extent in u to length along the line: slope 0.75 over 40 pixels gives 1.25 * 40
    // = 50.
    result.scale = uint16_t(hypotf(dx, dy) * float(hi - lo));
    result.score = supportSum(support);
    return result;
}

}  // namespace

void DisruptLineSegmentDetector::joinFragments(std::vector<Keypoint>& candidates) const {
    const int32_t count = int32_t(candidates.size());
    if (count < 2) return;
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // The angle order lets the scans below stop early; the index breaks ties so that the order is
    // fully determined.
    std::sort(order.begin(), order.end(), [&](int32_t i, int32_t j) {
        const int16_t ai = candidates[size_t(i)].angle, aj = candidates[size_t(j)].angle;
        return ai != aj ? ai < aj : i < j;
    });
    // Joining is transitive: if A pairs with B and B with C, all three become one line even when A
    // and C fail the test.
    DisjointSets sets(count);
    for (int32_t p = 0; p < count; ++p) {
        const int32_t ia = order[size_t(p)];
        const Keypoint& a = candidates[size_t(ia)];
        const float bound = float(a.angle) + kAngleUnit * tolerance(a);
        for (int32_t q = p + 1; q < count && float(candidates[size_t(order[size_t(q)])].angle) < bound; ++q)
            if (arePieces(a, candidates[size_t(order[size_t(q)])])) sets.unite(ia, order[size_t(q)]);
        if (bound > kHalfTurnUnits) {
            // The tolerance reaches past +pi: continue from -pi.
            const float wrapped = bound - kAngleUnit * 2.0f * kPi;
            // For example, a bound of 31700 wraps to about -31132, so entries from the start of
            // the order up to there are tested. Entries after p were covered by the first scan.
            for (int32_t q = 0; q < p && float(candidates[size_t(order[size_t(q)])].angle) < wrapped; ++q)
                if (arePieces(a, candidates[size_t(order[size_t(q)])])) sets.unite(ia, order[size_t(q)]);
        }
    }

    // Entry i of next: the next larger member of i's set (the largest maps to itself).
    const std::vector<int32_t> next = sets.labels();
    std::vector<uint8_t> removed(static_cast<size_t>(count), 0);
    std::vector<uint8_t> visited(static_cast<size_t>(count), 0);
    // Results go into a copy, so each fit reads the original fragments.
    std::vector<Keypoint> merged = candidates;
    std::vector<int32_t> members;
    for (int32_t i = 0; i < count; ++i) {
        if (visited[size_t(i)]) continue;
        members.clear();
        // As i rises, the first unvisited index is the smallest of its set. For the set 1, 4, 6
        // the walk starts at 1 and ends at 6; entry 1 takes the merged line, 4 and 6 are removed.
        for (int32_t m = i;; m = next[size_t(m)]) {
            members.push_back(m);
            visited[size_t(m)] = 1;
            if (next[size_t(m)] == m) break;
        }
        if (members.size() < 2) continue;
        merged[size_t(i)] = mergeMembers(candidates, members);
        for (size_t m = 1; m < members.size(); ++m) removed[size_t(members[m])] = 1;
    }
    candidates.clear();
    for (int32_t i = 0; i < count; ++i)
        if (!removed[size_t(i)]) candidates.push_back(merged[size_t(i)]);
}

void DisruptLineSegmentDetector::keepStrongest(std::vector<Keypoint>& candidates, uint32_t n) {
    if (candidates.size() <= n) return;
    uint32_t histogram[100] = {};
    // Scores of 99 and above share the last bin.
    for (const Keypoint& k : candidates) histogram[std::min<uint32_t>(k.score, 99u)]++;
    uint32_t sum = 0, threshold = 0;
    for (int32_t bin = 99; bin >= 0; --bin) {
        sum += histogram[bin];
        if (sum >= n) {
            threshold = uint32_t(bin);
            break;
        }
    }
    std::vector<Keypoint> kept;
    // The threshold bin itself is dropped, so fewer than n may remain: scores 120, 80, 50, 50, 30
    // with n = 3 give threshold 50 and keep two. If the last bin alone reaches n, all scores above
    // 99 stay, however many.
    for (const Keypoint& k : candidates)
        if (k.score > threshold) kept.push_back(k);
    candidates.swap(kept);
}

int32_t DisruptLineSegmentDetector::detect(Frame& frame, int32_t n) {
    const ImagePtr image = grayImage(frame);
    if (!image) return -1;
    const uint32_t wanted = n > 0 ? uint32_t(n) : 0u;
    const uint32_t pixels = uint32_t(image->width()) * uint32_t(image->height());
    // Asks for twice the wanted number because joining reduces it, but for no more than one
    // segment per 20 pixels.
    const uint32_t m = std::min(2u * wanted, pixels / 20u);
    std::vector<Keypoint> candidates;
    detectSegments(image.get(), candidates, m, 0);
    joinFragments(candidates);
    keepStrongest(candidates, wanted);
    // Replaces the frame's keypoints, unlike the base class. A failed extraction therefore leaves
    // the list empty and still returns 0.
    frame.keypoints = std::move(candidates);
    return 0;
}

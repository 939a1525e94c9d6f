/*
 * Estimates the rotation and shift of the image between two frames from the straight lines found
 * in both. predict() detects lines in each image, reusing the previous call's frames where it can,
 * and matchLines() pairs them by position and direction. The pairs then give a rotation, and
 * estimateTranslation() uses that rotation to find the shift, so the rotation must be set first.
 * Coordinates are centred on the frame and divided by its width, so init() has to supply the frame
 * size before any line can be paired.
 */
#include <cmath>
#include <cstdlib>

#include "MotionPredictors.h"
#include "qor/Line2D.h"
#include "qor/numeric.h"
#include "src/StableLineSegmentDetector.h"

namespace {

constexpr int32_t kMaxLines = 15;
// Keypoint angles are integers in units of 1/10000 radian. A difference of 62000 is past the half
// turn and becomes 62831 - 62000 = 831.
constexpr int32_t kHalfTurn = 31415;  // 10000 pi, truncated
constexpr int32_t kFullTurn = 62831;  // 10000 2 pi, truncated
constexpr int32_t kNoMatchCost = 6000;
// Limit on the mean absolute deviation of the sines in predict(), about 3.6 degrees.
constexpr float kMaxSpread = 0.06283186f;
constexpr float kReportedRotation = 0.034906585f;  // 2 degrees
constexpr float kMinCrossingAngle = 0.3926991f;    // pi / 8
constexpr float kPi = 3.14159265f;

Line2D asLine(const float l[3]) {
    Line2D line;
    line.set(l[0], l[1], l[2]);
    return line;
}

// The signed angle from line j to line i.
float crossingAngle(const float i[3], const float j[3]) {
    return std::atan2(j[0] * i[1] - i[0] * j[1], j[0] * i[0] + j[1] * i[1]);
}

// The third component nears zero as the lines become parallel, so the caller must sort out
// parallel and nearly parallel pairs before dividing here.
Point2f intersection(const float i[3], const float j[3]) {
    const Vector3f x = homogeneousCross(asLine(i), asLine(j));
    return Point2f{x.x / x.z, x.y / x.z};
}

// Scales the line to a unit normal and turns it so that l[2] is zero or negative. Then -l[2] is
// the distance from the origin and -l[2] times the normal is the nearest point of the line, which
// the parallel case of estimateTranslation() relies on.
void normalise(float l[3]) {
    const float f = fastInvSqrt(l[0] * l[0] + l[1] * l[1]);
    for (int k = 0; k < 3; ++k) l[k] *= f;
    if (std::fabs(l[2]) < 1e-6f) {
        l[2] = 0.0f;
    } else if (l[2] > 0.0f) {
        for (int k = 0; k < 3; ++k) l[k] = -l[k];
    }
}

}  // namespace

LinesPredictor::LinesPredictor() : detector(new StableLineSegmentDetector(1)) {}

LinesPredictor::~LinesPredictor() {
    delete detector;
    previousLines.reset();
    currentLines.reset();
}

bool LinesPredictor::init(const Size16* frameSize) {
    // A null size keeps the present one and still succeeds. While either dimension is zero,
    // matchLines() pairs nothing and predict() returns false.
    if (frameSize) {
        width = frameSize->width;
        height = frameSize->height;
    }
    return true;
}

void LinesPredictor::matchLines(const Frame* previous, const Frame* current, std::vector<LinePair>& pairs) const {
    if (width == 0 || height == 0 || !previous || !current) return;
    const float W = float(width), halfH = float(height) / 2.0f;
    // The line through the keypoint along its direction, in coordinates
    // centred on the frame and scaled by its width.
    auto lineOf = [&](const Keypoint& k, float out[3]) {
        // Both coordinates are divided by the width, not each by its own dimension, so that angles
        // survive the scaling.
        const float u = float(k.x) / W - 0.5f, v = (float(k.y) - halfH) / W;
        const float theta = float(k.angle) * 0.0001f;
        const float u2 = u + std::cos(theta), v2 = v + std::sin(theta);
        out[0] = v - v2;
        out[1] = u2 - u;
        out[2] = v2 * u - u2 * v;
    };
    for (const Keypoint& b : current->keypoints) {
        // Starting both at the cap makes a lone candidate compete with a cost of 6000, so it must
        // cost less than 4800. Otherwise the best must be under 0.8 of the second: 100 against 130
        // passes, 100 against 120 does not.
        int32_t best = kNoMatchCost, second = kNoMatchCost;
        const Keypoint* match = nullptr;
        for (const Keypoint& a : previous->keypoints) {
            const int32_t dx = int16_t(b.x - a.x), dy = int16_t(b.y - a.y);
            int32_t dTheta = std::abs(int32_t(a.angle) - int32_t(b.angle));
            if (dTheta >= kHalfTurn) dTheta = kFullTurn - dTheta;
            // One radian weighs as much as 60 pixels. An angle difference of 831 gives 4.986, cut
            // to 4, and adds 16 to the cost.
            const int32_t e = int16_t(float(dTheta) * 0.0001f * 60.0f);
            const int32_t cost = dx * dx + dy * dy + e * e;
            if (cost < best) {
                second = best;
                best = cost;
                match = &a;
            } else if (cost < second) {
                second = cost;
            }
        }
        // Only a clear winner counts.
        if (!match || best >= 4 * (second - best)) continue;
        LinePair pair;
        lineOf(*match, pair.previous);
        lineOf(b, pair.current);
        pairs.push_back(pair);
    }
}

bool LinesPredictor::estimateTranslation(const std::vector<LinePair>& pairs) {
    const float c = std::cos(rotation), s = std::sin(rotation);
    auto rotate = [&](Point2f p) { return Point2f{c * p.x - s * p.y, s * p.x + c * p.y}; };
    std::vector<Point2f> candidates;
    for (size_t i = 0; i < pairs.size(); ++i) {
        for (size_t j = i + 1; j < pairs.size(); ++j) {
            const LinePair& pi = pairs[i];
            const LinePair& pj = pairs[j];
            // A line shows no movement along itself, so this candidate holds only the shift across
            // line i.
            if (asLine(pi.previous).isParallel(asLine(pj.previous))) {
                // Parallel lines: the feet of the perpendiculars from the origin.
                const Point2f p1{-pi.previous[2] * pi.previous[0], -pi.previous[2] * pi.previous[1]};
                const Point2f p2{-pi.current[2] * pi.current[0], -pi.current[2] * pi.current[1]};
                candidates.push_back(p2 - rotate(p1));
                continue;
            }
            // Lines that cross at a small angle meet far away, where their
            // intersection is poorly determined. Normals pointing opposite
            // ways (angles near pi) are such lines too.
            const float before = crossingAngle(pi.previous, pj.previous);
            const float after = crossingAngle(pi.current, pj.current);
            if (before < kMinCrossingAngle || after < kMinCrossingAngle || before > kPi - kMinCrossingAngle ||
                after > kPi - kMinCrossingAngle)
                continue;
            const Point2f p1 = intersection(pi.previous, pj.previous);
            const Point2f p2 = intersection(pi.current, pj.current);
            candidates.push_back(p2 - rotate(p1));
        }
    }
    if (candidates.empty()) return false;
    float sx = 0.0f, sy = 0.0f;
    for (const Point2f& p : candidates) {
        sx += p.x;
        sy += p.y;
    }
    const float n = float(candidates.size());
    tx = sx / n;
    ty = sy / n;
    // The tolerance grows with the shift itself. A squared length above 0.0005 is a shift of more
    // than about 2.2 percent of the width, and needs 80 percent of the candidates to agree;
    // smaller shifts need 90 percent.
    const float m2 = tx * tx + ty * ty;
    int32_t inliers = 0;
    for (const Point2f& p : candidates) {
        const float ex = p.x - tx, ey = p.y - ty;
        if (ex * ex + ey * ey < 0.8f * m2) ++inliers;
    }
    if (m2 > 0.0005f) return float(inliers) >= 0.8f * n;
    return float(inliers) >= 0.9f * n;
}

bool LinesPredictor::predict(const Image* previous, const Image* current) {
    // Cleared first, so that each early return leaves an identity motion marked as not valid.
    valid = 0;
    quality_ = 0.0f;
    motion.setIdentity();
    if (!previous || !current) return false;

    // Detect lines once per image: the last current image is usually the
    // new previous one.
    if (currentLines && currentLines->image.get() == previous) {
        // Images are recognised by address, not by content.
        previousLines = currentLines;
    } else if (!previousLines || previousLines->image.get() != previous) {
        previousLines.reset();
        previousLines = createFrame(detector, ImagePtr::share(const_cast<Image*>(previous)), 0, kMaxLines);
    }
    currentLines.reset();
    currentLines = createFrame(detector, ImagePtr::share(const_cast<Image*>(current)), 0, kMaxLines);

    std::vector<LinePair> pairs;
    matchLines(previousLines.get(), currentLines.get(), pairs);
    if (pairs.size() < 2) return false;
    for (LinePair& p : pairs) {
        normalise(p.previous);
        normalise(p.current);
    }

    // The sine of the angle from each previous line to its current one.
    std::vector<float> sines;
    sines.reserve(pairs.size());
    float sum = 0.0f;
    for (const LinePair& p : pairs) {
        sines.push_back(p.previous[0] * p.current[1] - p.current[0] * p.previous[1]);
        sum += sines.back();
    }
    const float n = float(pairs.size());
    // The mean sine stands in for the angle in radians, which is close for small turns.
    rotation = sum / n;
    float spread = 0.0f;
    for (float si : sines) spread += std::fabs(rotation - si);
    spread /= n;
    if (spread >= kMaxSpread) return false;

    const bool translationOk = estimateTranslation(pairs);
    // A rotation above 2 degrees is reported even without a usable shift, with zero translation.
    // tx and ty may hold a refused mean at this point and are not used then.
    if (!translationOk && std::fabs(rotation) <= kReportedRotation) return false;
    const float c = std::cos(rotation), s = std::sin(rotation);
    const Matrix3x3 R(c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f);
    motion.setRotationMatrix(R, translationOk ? Vector3f{tx, ty, 0.0f} : Vector3f{0.0f, 0.0f, 0.0f});
    valid = 1;
    quality_ = 1.0f;
    return true;
}

/*
 * Turns a pair of line segments into an ordered L with a colour. Construction places the corner
 * where the two lines cross; correctLinesPosition then widens each leg's search box, has
 * PathGradient trace both legs, and takes the crossing of the traced chords as the new corner. The
 * legs are replaced only once both traces have passed their checks. calculateColor runs last,
 * because it reads each leg's direction as leading from the corner into the symbol. The work
 * vectors are shared by the shapes handled on one thread and carry nothing from one call to the
 * next.
 */
#include "src/LshapeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qor/Convolution.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "src/PathGradient.h"

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where a plain cast would
// truncate towards zero.
int32_t roundHalfUp(float v) { return int32_t(std::floor(v + 0.5f)); }

Point16 roundedPoint(float x, float y) { return Point16(roundHalfUp(x), roundHalfUp(y)); }

bool insideImage(const Image* image, int32_t x, int32_t y) {
    return image && x >= 0 && y >= 0 && x < image->width() && y < image->height();
}

int32_t squaredDistance(Point16 a, Point16 b) {
    const int32_t dx = int32_t(a.x) - b.x, dy = int32_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

LegSegment::LegSegment(Point16 a, Point16 b)
    : x0(a.x), y0(a.y), x1(b.x), y1(b.y),
      length(hypotf(float(int32_t(b.x) - a.x), float(int32_t(b.y) - a.y))),
      line(Line2D::fromPoints16(a, b)),
      boundingBox(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)) {}

// Crosses the infinite lines, not the segments, so the point may lie beyond the ends of both legs.
// out is written only on success.
bool legIntersection(const LegSegment& a, const LegSegment& b, Point16& out) {
    const Vector3f v = homogeneousCross(a.line, b.line);
    if (v.z == 0.0f || !std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    const float x = std::floor(v.x / v.z + 0.5f), y = std::floor(v.y / v.z + 0.5f);
    // A tiny v.z can still push the quotient past the 16-bit range. Testing before the conversion
    // matters, since casting an out-of-range float is undefined; the negated form also rejects
    // NaN.
    if (!(x >= -32768.0f && x <= 32767.0f && y >= -32768.0f && y <= 32767.0f)) return false;
    out = Point16(int32_t(x), int32_t(y));
    return true;
}

L_shape::L_shape() : corner(0, 0) {}

L_shape::L_shape(ImagePtr source, Point16 a0, Point16 a1, Point16 b0, Point16 b1)
    : corner(0, 0), image(std::move(source)) {
    const Point16 ends[4] = {a0, a1, b0, b1};
    // Stops at the first bad end, so one message is logged at most; the legs are built from the
    // ends as given.
    for (const Point16& p : ends)
        if (!insideImage(image.get(), p.x, p.y)) {
            QLOG_ERROR("Line end out of image. \n");
            break;
        }
    legs[0] = LegSegment(a0, a1);
    legs[1] = LegSegment(b0, b1);
    if (!legIntersection(legs[0], legs[1], corner)) {
        // Parallel or zero-length legs have no corner.
        QLOG_ERROR("Legs do not cross, no corner. \n");
        corner = Point16(-1, -1);
        cornerFound = 0;
    }
}

bool L_shape::setBoundingBox(uint32_t index, const Rect16& box) {
    if (!image) return false;
    const Point16 corners[4] = {Point16(box.x0, box.y0), Point16(box.x1, box.y0), Point16(box.x0, box.y1),
                                Point16(box.x1, box.y1)};
    for (const Point16& c : corners)
        if (!insideImage(image.get(), c.x, c.y)) {
            QLOG_ERROR("Bounding box out of image. Bounding box setting failed.\n");
            return false;
        }
    if (index > 1) {
        QLOG_ERROR("Incorrect index = %d. Index can be 0 or 1 only.\n", int(index));
        return false;
    }
    LegSegment& leg = legs[index];
    // The box has to enclose both ends of the leg. Failing this is not logged, and the old box
    // stays.
    if (float(box.x0) > std::min(leg.x0, leg.x1) || float(box.x1) < std::max(leg.x0, leg.x1) ||
        float(box.y0) > std::min(leg.y0, leg.y1) || float(box.y1) < std::max(leg.y0, leg.y1))
        return false;
    leg.boundingBox = box;
    return true;
}

// Every check up to the crossing of the traced chords returns before legs and corner are written.
// Once they are, a false comes from calculateColor and the new geometry stays in place.
bool L_shape::correctLinesPosition(float acceptance, LegWalks* walks, int32_t segment0, int32_t segment1) {
    // Marks the colour as stale first, so that after an early return color() logs instead of
    // silently handing out the value of an earlier run.
    colourNotCalculated = 1;
    colourContradicted = 0;
    if (!image || !image->data() || !formatHasClass(media::CLASS_GRAY_PLANE, image->format())) {
        QLOG_ERROR("No gray image. Correcting lines position failed.\n");
        return false;
    }
    if (!cornerFound) {
        QLOG_ERROR("Legs do not cross. Correcting lines position failed.\n");
        return false;
    }
    const int32_t width = image->width(), height = image->height();
    const qor::matrix<uint8_t> pixels(height, width, const_cast<uint8_t*>(image->data()));

    for (uint32_t k = 0; k < 2; ++k) {
        const LegSegment& leg = legs[k];
        const int32_t xa = roundHalfUp(leg.x0), ya = roundHalfUp(leg.y0);
        const int32_t xb = roundHalfUp(leg.x1), yb = roundHalfUp(leg.y1);
        int32_t bx0 = std::min({int32_t(corner.x), xa, xb}), by0 = std::min({int32_t(corner.y), ya, yb});
        int32_t bx1 = std::max({int32_t(corner.x), xa, xb}), by1 = std::max({int32_t(corner.y), ya, yb});
        // The box around corner and leg grows by 5/8 of the leg's extent per axis plus 4 pixels. A
        // leg from (100, 50) to (100, 130) with its corner at (100, 130) gets x 96 to 104 and y 0
        // to 184 before the clamp to the image's far edge. A leg end at x = -3 falls outside the
        // clamped box, so setBoundingBox refuses it.
        const int32_t gx = int32_t(0.625f * float(std::abs(xb - xa)));
        const int32_t gy = int32_t(0.625f * float(std::abs(yb - ya)));
        bx0 = std::max(bx0 - gx - 4, 0);
        by0 = std::max(by0 - gy - 4, 0);
        bx1 = std::min(bx1 + gx + 4, width - 1);
        by1 = std::min(by1 + gy + 4, height - 1);
        if (!setBoundingBox(k, Rect16(bx0, by0, bx1, by1))) {
            QLOG_ERROR("Setting bounding box failed.\n");
            return false;
        }
    }

    // The image's gradient, normalised as the tracer reads it (the shift of
    // Image::filteredNormalized(1)): the line detector has made it already.
    ImagePtr gradientImage = image->filtered(1);
    const uint32_t gradientShift = 1 + kernelSumShift(1);
    qor::matrix<int16_t> gradient;
    // Each row holds two int16 values per pixel. When the filtered image is absent or of another
    // size, the matrix stays empty and the tracer is handed it that way.
    if (gradientImage && gradientImage->data() && gradientImage->width() == width &&
        gradientImage->height() == height)
        gradient = qor::matrix<int16_t>(height, 2 * width,
                                        reinterpret_cast<int16_t*>(const_cast<uint8_t*>(gradientImage->data())));
    PathGradient tracer(pixels);

    // Kept per thread: legs are traced for every pair of segments.
    thread_local qor::vector<Point16> traces[2];
    for (int32_t k = 0; k < 2; ++k) {
        if (!tracer.traceLine(legs[k], gradient, traces[k], acceptance, gradientShift, walks,
                              k == 0 ? segment0 : segment1))
            return false;
        const Point16 first = traces[k][0], last = traces[k].back();
        if (!insideImage(image.get(), first.x, first.y) || !insideImage(image.get(), last.x, last.y)) return false;
    }

    const Point16 f0 = traces[0][0], l0 = traces[0].back(), f1 = traces[1][0], l1 = traces[1].back();
    // The gap between the closest trace ends may be at most an eighth of the shorter chord,
    // compared in squares. For a chord of 80 pixels a gap of 10 passes (100 * 64 = 6400) and one
    // of 11 fails (7744). The cap of 1000 means a squared chord of 64000 or more passes whatever
    // the gap.
    const int32_t nearest = std::min({1000, squaredDistance(f0, f1), squaredDistance(f0, l1), squaredDistance(l0, f1),
                                      squaredDistance(l0, l1)});
    const int32_t shorter = std::min(squaredDistance(f0, l0), squaredDistance(f1, l1));
    if (nearest * 64 > shorter) return false;

    Point16 c;
    if (!legIntersection(LegSegment(f0, l0), LegSegment(f1, l1), c)) return false;

    Point16 far[2];
    for (int32_t k = 0; k < 2; ++k) {
        qor::vector<Point16>& t = traces[k];
        // The end farther from the crossing becomes the last point and the crossing the first; the
        // points between are not used again.
        if (squaredDistance(t[0], c) > squaredDistance(t.back(), c)) t.back() = t[0];
        t[0] = c;
        far[k] = t.back();
    }
    // The sign tells which leg is the column, with y growing downwards. For a corner at (10, 90),
    // a column end at (10, 10) and a row end at (90, 90), the product is 0 * 0 - (-80) * 80 =
    // 6400, and the order stays. Zero or less swaps the legs, after which leg 0 is the one traced
    // under segment1.
    const int32_t cross = (int32_t(far[0].x) - c.x) * (int32_t(far[1].y) - c.y) -
                          (int32_t(far[0].y) - c.y) * (int32_t(far[1].x) - c.x);
    if (cross <= 0) {
        legs[0] = LegSegment(c, far[1]);
        legs[1] = LegSegment(c, far[0]);
    } else {
        legs[0] = LegSegment(c, far[0]);
        legs[1] = LegSegment(c, far[1]);
    }
    corner = c;
    return calculateColor();
}

// A false return leaves the colour undefined, yet it counts as calculated, so color() no longer
// logs. True can also come with an undefined colour, when no section shows contrast.
bool L_shape::calculateColor() {
    colourNotCalculated = 0;
    colourContradicted = 0;
    colour = kUndefined;
    if (!image || !image->data()) return false;
    const Image* img = image.get();
    for (const LegSegment& leg : legs)
        if (!insideImage(img, roundHalfUp(leg.x0), roundHalfUp(leg.y0)) ||
            !insideImage(img, roundHalfUp(leg.x1), roundHalfUp(leg.y1))) {
            QLOG_ERROR("L-shape ends out of image, calculation color failed.\n");
            return false;
        }
    const uint8_t* pixels = img->data();
    const int32_t width = img->width();
    // Does no bounds check; points must pass inside() first.
    auto intensity = [&](Point16 p) { return int32_t(pixels[size_t(p.y) * size_t(width) + size_t(p.x)]); };
    // insideImage with the size read once.
    const int32_t height = img->height();
    auto inside = [width, height](Point16 p) { return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height; };

    // Running strength and decided colour carry over from leg 0 to leg 1, so both legs have to
    // agree.
    int32_t running = 0;
    int32_t decided = -1;
    // Kept per thread (every point is written before it is read).
    thread_local qor::vector<Point16> lines[4];
    for (int32_t i = 0; i < 2; ++i) {
        const LegSegment& leg = legs[i];
        const LegSegment& other = legs[1 - i];
        // Points into the symbol only if the other leg starts at the corner, as
        // correctLinesPosition leaves it.
        const Point16 d = roundedPoint(other.x1, other.y1) - roundedPoint(other.x0, other.y0);
        const float norm = hypot16(d);
        if (!(norm > 0.0f)) return false;  // the other leg has no direction to move along
        const float ux = float(d.x) / norm, uy = float(d.y) / norm;
        // The leg moved two pixels outwards, away from the code.
        const Point16 ps = roundedPoint(leg.x0, leg.y0), pe = roundedPoint(leg.x1, leg.y1);
        const float sx = float(int32_t(float(ps.x) - 2.0f * ux + 0.5f)), sy = float(int32_t(float(ps.y) - 2.0f * uy + 0.5f));
        const float ex = float(int32_t(float(pe.x) - 2.0f * ux + 0.5f)), ey = float(int32_t(float(pe.y) - 2.0f * uy + 0.5f));
        if (!insideImage(img, int32_t(sx), int32_t(sy)) || !insideImage(img, int32_t(ex), int32_t(ey))) return false;

        for (int32_t k = 0; k < 8; ++k) {
            const float t0 = float(k) / 8.0f, t1 = float(k + 1) / 8.0f;
            const int32_t ax = int32_t(sx * (1.0f - t0) + ex * t0), ay = int32_t(sy * (1.0f - t0) + ey * t0);
            const int32_t bx = int32_t(sx * (1.0f - t1) + ex * t1), by = int32_t(sy * (1.0f - t1) + ey * t1);
            const int32_t n = std::max(std::abs(bx - ax), std::abs(by - ay));
            // Sections need at least two pixels along their longer axis: a vertical leg of 12
            // pixels splits into steps of 1 and 2 and fails here.
            if (n < 2 || !sampleSegmentPoints(float(ax), float(ay), float(bx), float(by), n, lines[0])) return false;
            int32_t strongest = 0;
            // Compares four parallel lines, one pixel apart, pairwise from outside to inside. With
            // the leg's edge at x = 10 they lie at 8, 9, 10 and 11; a background of 200, a leg of
            // 40 and 10 points give sums of 0, 1600 and 0. The positive 1600 means brighter
            // outside, hence kBlack.
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t ajx = int32_t(float(ax) + float(j) * ux + 0.5f);
                const int32_t ajy = int32_t(float(ay) + float(j) * uy + 0.5f);
                if (!sampleSegmentPoints(float(ajx), float(ajy), float(ajx + bx - ax), float(ajy + by - ay), n,
                                         lines[j]))
                    return false;
                int32_t sum = 0;
                for (int32_t p = 0; p < n; ++p) {
                    const Point16 outer = lines[j - 1][p], inner = lines[j][p];
                    if (inside(outer) && inside(inner))
                        sum += intensity(outer) - intensity(inner);
                }
                if (std::abs(sum) > std::abs(strongest)) strongest = sum;
            }
            // A section without contrast across the leg has no sign: it
            // neither decides the colour nor contradicts it.
            if (strongest == 0) continue;
            // A section weaker than a third of the strongest so far has no say. After 1600, a
            // section of -500 is skipped (1600 > 1500), while -600 counts and contradicts a black
            // decision.
            if (std::abs(running) >= std::abs(strongest) && std::abs(running) > 3 * std::abs(strongest)) continue;
            if (decided < 0)
                decided = strongest > 0 ? kBlack : kWhite;
            else if ((strongest > 0 && decided == kWhite) || (strongest < 0 && decided == kBlack)) {
                colourContradicted = 1;
                return false;
            }
            if (std::abs(strongest) > std::abs(running)) running = strongest;
        }
    }
    colour = decided < 0 ? int32_t(kUndefined) : decided;
    return true;
}

// The reference follows the member, so a later calculation changes what the caller sees through
// it.
const int32_t& L_shape::color() const {
    if (colourNotCalculated) QLOG_ERROR("Color is not calculated. Getting color failed.\n");
    return colour;
}

const LegSegment& L_shape::lineSegment(uint32_t index) const {
    if (index > 1) {
        QLOG_ERROR("Incorrect index = %d. Index can be 0 or 1 only.\n", int(index));
        return legs[0];
    }
    return legs[index];
}

/*
 * Keeps a search rectangle in image pixels and in normalized camera-plane coordinates, and turns
 * the second into the first. The setters store one form and raise valid; shift then moves the
 * normalized form, and projectToCamera recomputes the pixels from it. Without a tracker or
 * normalizedValid, the pixels are the only form and are merely clipped. Once a followed region
 * loses valid, shifting and projecting leave it alone until a setter accepts a new rectangle.
 */
#include "RegionOfInterest.h"

#include <algorithm>

#include "qor/PinholeCamera.h"
#include "qor/SimilarityTransformation.h"

namespace {

// x1 > x0 and y1 > y0, or a single point.
bool keepsArea(const Rect16& r) { return (r.x1 > r.x0 && r.y1 > r.y0) || (r.x1 == r.x0 && r.y1 == r.y0); }

// Truncates toward zero into 16 bits, saturating values outside the range.
int16_t saturate16(float v) {
    // The negated test also catches NaN, which becomes 0. Both range ends are handled before the
    // cast, because converting an out-of-range float to an integer is undefined.
    if (!(v > -32768.0f)) return v != v ? int16_t(0) : int16_t(-32768);
    if (v >= 32767.0f) return int16_t(32767);
    return int16_t(v);
}

}  // namespace

RegionOfInterest::~RegionOfInterest() { delete tracker; }

void RegionOfInterest::setFromCorners(Point16 p0, Point16 p1) {
    const bool accepted = (p1.x > p0.x && p1.y > p0.y) || (p1.x == p0.x && p1.y == p0.y);
    if (!accepted) {
        valid = 0;
        return;
    }
    pixelRect = Rect16(p0.x, p0.y, p1.x, p1.y);
    valid = 1;
}

void RegionOfInterest::setNormalized(Point2f p0, Point2f p1) {
    if (!(p1.x > p0.x) || !(p1.y > p0.y)) {
        valid = 0;
        normalizedValid = 0;
        return;
    }
    valid = 1;
    normalizedValid = 1;
    normalizedRect.x0 = p0.x;
    normalizedRect.y0 = p0.y;
    normalizedRect.x1 = p1.x;
    normalizedRect.y1 = p1.y;
}

void RegionOfInterest::clipToImage(int16_t width, int16_t height) {
    if (pixelRect.x0 < 0) pixelRect.x0 = 0;
    if (pixelRect.x1 > width) pixelRect.x1 = width;
    if (pixelRect.y0 < 0) pixelRect.y0 = 0;
    if (pixelRect.y1 > height) pixelRect.y1 = height;
    // A rectangle wholly outside ends up inverted and fails here: x0 = 700, x1 = 720 at width 640
    // gives x1 = 640 < x0.
    if (!keepsArea(pixelRect)) valid = 0;
}

void RegionOfInterest::enableTracking(bool on) {
    // Cleared when switching either way, so a region must be set again afterwards.
    valid = 0;
    if (on) {
        if (!tracker) tracker = new SimilarityTransformation(SimilarityAlgorithm::OnePointAlgorithm);
    } else {
        delete tracker;
        tracker = nullptr;
    }
}

void RegionOfInterest::shift(float dx, float dy) {
    if (!valid || (!tracker && !normalizedValid)) return;
    normalizedRect.x0 += dx;
    normalizedRect.x1 += dx;
    normalizedRect.y0 += dy;
    normalizedRect.y1 += dy;
}

void RegionOfInterest::projectToCamera(const PinholeCamera& camera) {
    const int16_t W = int16_t(int32_t(camera.width()));
    const int16_t H = int16_t(int32_t(camera.height()));
    if (!tracker && !normalizedValid) {
        clipToImage(W, H);
        return;
    }
    if (!valid) return;
    const Matrix3x3& K = camera.intrinsics();
    const float* k = K.m;
    const float xs[2] = {normalizedRect.x0, normalizedRect.x1};
    const float ys[2] = {normalizedRect.y0, normalizedRect.y1};
    int16_t px[2], py[2];
    for (int i = 0; i < 2; ++i) {
        // The matrix is read column by column, so k[6] and k[7] are the offsets added to X and Y.
        const float X = xs[i] * k[0] + ys[i] * k[3] + k[6];
        const float Y = xs[i] * k[1] + ys[i] * k[4] + k[7];
        const float Z = xs[i] * k[2] + ys[i] * k[5] + k[8];
        // A corner on or behind the camera plane has no pixel.
        if (!(Z > 0.0f)) {
            valid = 0;
            return;
        }
        px[i] = saturate16(X / Z);
        py[i] = saturate16(Y / Z);
    }
    pixelRect = Rect16(px[0], py[0], px[1], py[1]);
    if (pixelRect.x0 < 0) pixelRect.x0 = 0;
    if (pixelRect.y0 < 0) pixelRect.y0 = 0;
    if (pixelRect.x1 > W) pixelRect.x1 = W;
    if (pixelRect.y1 > H) pixelRect.y1 = H;
    const int16_t w = int16_t(pixelRect.x1 - pixelRect.x0);
    const int16_t h = int16_t(pixelRect.y1 - pixelRect.y0);
    // The width bounds both sides: at 640 x 480 the limit is 320, so 319 passes and 320 does not.
    const int32_t limit = std::min<int32_t>(W / 2, 400);
    if (!(w >= 30 && w < limit && h >= 30 && h < limit)) valid = 0;
}

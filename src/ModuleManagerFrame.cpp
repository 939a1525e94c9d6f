// Frame pre-processing of the module manager: with a motion predictor, the
// image motion since the key frame is estimated, the frame's sharpness
// measured, the targets' poses moved ahead and the sub-processors told how
// good the frame is and how far the image moved.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ModuleManager.h"
#include "MotionPredictor.h"
#include "SubProcessor.h"
#include "ObjectDescriptor.h"
#include "TrackedTarget.h"
#include "qor/numeric.h"

namespace {

// Converts to int32 by truncation, saturating far outside the image.
int32_t truncClamped(double v) {
    // NaN fails the comparison and lands here as well. Converting a double outside the int32 range
    // is undefined, so the limits are tested before the cast.
    if (!(v > -1.0e9)) return -1000000000;
    if (v > 1.0e9) return 1000000000;
    // The cast cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
    return int32_t(v);
}

// Truncates to a 16-bit corner coordinate, saturating instead of wrapping.
int16_t toInt16(double v) { return int16_t(std::min(32767, std::max(-32768, truncClamped(v)))); }

// A sub-processor that does not answer the parameter counts as not using patch tracking.
bool usesPatchTracking(SubProcessor* sp) {
    int32_t value = 0;
    if (!sp->getParam("UsePatchTracking", &value)) return false;
    return value != 0;
}

}  // namespace

void ModuleManager::takeKeyFrame(Image* image) {
    // The image is shared, not copied. The extra reference is what keeps setImage from reusing its
    // buffer while it is the key frame.
    previousImage = ImagePtr::share(image);
    // Key frame and accumulated shift must change together, as the shift is measured from that
    // frame.
    accumulatedShift = {0.0f, 0.0f};
}

// Moves a target by prediction alone. The score is passed on unchanged, while the measured score
// is set 5 % below it: a score of 0.8 gives 0.76.
void ModuleManager::moveTarget(TrackedTarget* target, const Point2f& shift) {
    const float s[2] = {shift.x, shift.y};
    const Pose p = target->predictPose(s, *objects->orientation());
    target->setPose(p, target->score);
    target->setMeasuredScore(target->score * 0.95f);
}

void ModuleManager::preprocessFrame(Image* image) {
    if (!motionPredictor || !image) return;
    // The first frame has nothing to be compared with: it becomes the key frame and no
    // sub-processor is told of any motion.
    if (!previousImage) {
        takeKeyFrame(image);
        return;
    }

    // The motion is estimated against the key frame, which may be several frames old, not against
    // the frame before.
    viewShiftValid = motionPredictor->predict(previousImage.get(), image) ? 1 : 0;
    const int16_t w = int16_t(image->width()), h = int16_t(image->height());
    // A square of 128 pixels in the middle of the image: for 640 x 480 it runs from 256 to 384
    // across and from 176 to 304 down.
    Rect16 centre;
    centre.x0 = int16_t((w - 128) / 2);
    centre.y0 = int16_t((h - 128) / 2);
    centre.x1 = int16_t((w + 128) / 2);
    centre.y1 = int16_t((h + 128) / 2);
    sharpness = measureSharpness(image, centre);

    // Without a motion of the whole view, targets under patch tracking may still be followed by
    // their own regions; the others keep their poses. The null shift tells the sub-processors that
    // none is known.
    if (!viewShiftValid) {
        for (SubProcessorEntry& e : subProcessors) {
            if (!e.active || !e.processor) continue;
            if (usesPatchTracking(e.processor)) predictTargetRegions(image, e.processor->ownerIndex);
            e.processor->setFrameMotion(1, nullptr);
        }
        // Comes after the loop because predictTargetRegions still compares with the old key frame.
        // The new one gives the next frame a fresh start.
        takeKeyFrame(image);
        return;
    }

    const Vector3f& t = motionPredictor->motion.translation();
    // Subtracting what earlier frames already moved leaves this frame's own part: a motion of 0.13
    // since the key frame with 0.10 accumulated gives 0.03. It is stored before the loop because
    // region estimates are read from the same motion member.
    viewShift_ = {t.x - accumulatedShift.x, t.y - accumulatedShift.y};
    // A frame less sharp than the threshold is still used for its shift but does not become the
    // reference for later frames.
    const bool keyFrame = motionPredictor->valid && sharpness >= blurThreshold;
    const float shift[2] = {viewShift_.x, viewShift_.y};
    for (SubProcessorEntry& e : subProcessors) {
        if (!e.active || !e.processor) continue;
        if (usesPatchTracking(e.processor)) {
            predictTargetRegions(image, e.processor->ownerIndex);
        } else {
            for (TrackedTarget* target : objects->targets) {
                // Only active targets of this sub-processor are moved, so that a target is not
                // moved once for each entry.
                if (!target || !target->active || target->ownerIndex != e.processor->ownerIndex) continue;
                const Pose p = motionPredictor->predictedPose(target->acceptedPose);
                target->setPose(p, target->score);
                target->setMeasuredScore(target->score * 0.95f);
            }
        }
        e.processor->setFrameMotion(keyFrame ? 1 : 0, shift);
    }
    // Both branches come after the loop, which needs the old key frame and shift. When the key
    // frame stays, 0.10 + 0.03 is kept as 0.13, ready to be subtracted from the next estimate.
    if (keyFrame)
        takeKeyFrame(image);
    else
        accumulatedShift = accumulatedShift + viewShift_;
}

namespace {

// Mean squared difference between the current level image and the key frame
// level moved by (sx, sy), over the rows and spans inside the outline's
// edges; answers the pixel count (0 when the outline covers no pixel).
int64_t outlineDifference(const Image& current, const Image& key, const std::vector<Vector3f>& vertices, int32_t sx,
                          int32_t sy, int64_t& sum) {
    // sum receives the total of the squared differences, not their mean; the caller divides it by
    // the returned count. It is cleared first so that each early return leaves it defined.
    sum = 0;
    const int32_t Wl = key.width(), Hl = key.height();
    // One width serves as the row stride of both images below, so levels of different size cannot
    // be compared.
    if (current.width() != Wl || current.height() != Hl || Wl <= 0 || Hl <= 0 || vertices.empty()) return 0;
    const uint8_t* c = current.data();
    const uint8_t* k = key.data();
    if (!c || !k) return 0;

    // The line a x + b y + c = 0 through two successive vertices, taken as their cross product.
    struct Line {
        double a, b, c;
    };
    // For vertices running clockwise on the screen, edges going up bound the area on the left and
    // edges going down on the right. The area is what lies inside all these bounds at once, which
    // suits convex outlines.
    std::vector<Line> leftLines, rightLines;
    // Limits the rows to those whose counterpart y - sy exists in the key level: with 90 rows and
    // sy = -3, bottom is 87 and the last row, 86, reads key row 89.
    int32_t top = std::max(sy, 0), bottom = Hl + std::min(sy, 0);
    const size_t n = vertices.size();
    for (size_t i = 0; i < n; ++i) {
        const Vector3f& u = vertices[(i + n - 1) % n];
        const Vector3f& v = vertices[i];
        const Line l = {double(u.y) * v.z - double(u.z) * v.y, double(u.z) * v.x - double(u.x) * v.z,
                        double(u.x) * v.y - double(u.y) * v.x};
        if (l.a >= 0.001) {
            leftLines.push_back(l);
        } else if (l.a <= -0.001) {
            rightLines.push_back(l);
        } else {
            // For a nearly level edge the division by a below would blow up, so it bounds the rows
            // instead. The sign of b tells a top edge from a bottom edge.
            const int32_t yE = truncClamped(u.y) + 1;
            if (l.b > 0)
                top = std::max(top, yE);
            else
                bottom = std::min(bottom, yE);
        }
    }

    int64_t count = 0;
    for (int32_t y = top; y < bottom; ++y) {
        int32_t left = std::max(sx, 0), right = Wl + std::min(sx, 0);
        // Example with z = 1: corners (10,10), (20,10), (20,30), (10,30) give a left edge of a =
        // 20, c = -200, hence left = 11, and a right edge of a = -20, c = 400, hence right = 21,
        // which is exclusive. Columns 11 to 20 are compared.
        for (const Line& l : leftLines) left = std::max(left, truncClamped(-(l.c + l.b * y) / l.a) + 1);
        for (const Line& l : rightLines) right = std::min(right, truncClamped(-(l.c + l.b * y) / l.a) + 1);
        // Where the bounds cross, the row holds no pixel of the outline, and a negative length
        // must not reach the sum.
        if (left >= right) continue;
        const uint8_t* cRow = c + size_t(y) * size_t(Wl);
        const uint8_t* kRow = k + size_t(y - sy) * size_t(Wl);
        // Pixel (x, y) of the frame is compared with (x - sx, y - sy) of the key frame.
        sum += sumSquaredDiff(cRow + left, kRow + left - sx, right - left);
        count += right - left;
    }
    return count;
}

}  // namespace

// Tries the cheap answer first: if the whole view's shift explains the target's pixels, it is
// used; otherwise the target's own region is estimated. Must run before the key frame is replaced.
void ModuleManager::predictTargetRegions(Image* image, int64_t owner) {
    if (!motionPredictor || !image || objects->targets.empty()) return;
    const int16_t W = int16_t(image->width()), H = int16_t(image->height());
    if (W <= 0) return;
    // Coordinates are in units of the image width on both axes, with the origin in the middle: for
    // 640 x 480, x runs from -0.5 to 0.5 and y from -0.375 to 0.375.
    const float a = (float(H) * 0.5f) / float(W);
    const int32_t hH = H / 2;

    for (TrackedTarget* target : objects->targets) {
        if (!target || target->ownerIndex != owner || !target->active || !(target->measuredScore > 0.3f)) continue;
        const ImageDescriptor* description = nullptr;
        // Without an image outline there are no pixels to check, so the target just follows the
        // view.
        if (!target->queryDescriptionConst("Image", reinterpret_cast<const void**>(&description)) || !description) {
            moveTarget(target, viewShift_);
            continue;
        }

        const Matrix3x3& R = target->acceptedPose.rotationMatrix();
        const Vector3f& T = target->acceptedPose.translation();
        std::vector<Vector3f> points;
        for (const Vector3f& q : description->outline.vertices())
            points.push_back({R.m[0] * q.x + R.m[1] * q.y + R.m[2] * q.z + T.x,
                              R.m[3] * q.x + R.m[4] * q.y + R.m[5] * q.z + T.y,
                              R.m[6] * q.x + R.m[7] * q.y + R.m[8] * q.z + T.z});
        // The bounds start at the opposite image edges, so a target wholly outside gets an empty
        // box: at x = 0.7 and beyond in a 640 wide image, both corners end at column 640.
        float xmin = 0.5f, xmax = -0.5f, ymin = a, ymax = -a;
        for (const Vector3f& p : points) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
        // For 640 x 480, xmin = -0.25 gives column 160 and ymin = -0.125 gives row 240 - 80 = 160.
        Point16 c0{int16_t(std::max<int32_t>(0, toInt16(float(W) * (xmin + 0.5f)))),
                   int16_t(std::max<int32_t>(0, toInt16(float(hH) + float(W) * ymin)))};
        Point16 c1{int16_t(std::min<int32_t>(W, toInt16(float(W) * (xmax + 0.5f)))),
                   int16_t(std::min<int32_t>(H, toInt16(float(hH) + float(W) * ymax)))};

        // A region estimate moves the target by its translation since the key
        // frame; answers false when the predictor has none.
        auto moveByRegionEstimate = [&]() {
            if (!motionPredictor->predictRegion(previousImage.get(), image, &c0, &c1)) return false;
            const Vector3f& t = motionPredictor->motion.translation();
            moveTarget(target, {t.x - accumulatedShift.x, t.y - accumulatedShift.y});
            return true;
        };

        if (!viewShiftValid) {
            // With no view shift to fall back on, a failed region estimate leaves the pose as it
            // is, so the result is not looked at.
            moveByRegionEstimate();
            continue;
        }
        // A box of at most 32 columns or 24 rows is not compared and takes the view's shift.
        if (c1.x - c0.x <= 32 || c1.y - c0.y <= 24) {
            moveTarget(target, viewShift_);
            continue;
        }

        for (Vector3f& p : points) {
            p.x += viewShift_.x;
            p.y += viewShift_.y;
            p.z += 1.0f;
        }
        const int32_t level = levelCountForSize(c1.x - c0.x, c1.y - c0.y, 87, 87);
        // A missing level leaves count at 0, which leads on to the region estimate.
        ImagePtr K = previousImage ? previousImage->pyramidLevel(level) : ImagePtr();
        ImagePtr C = image->pyramidLevel(level);
        int64_t sum = 0, count = 0;
        if (K && C) {
            const int32_t Wl = K->width(), Hl = K->height();
            // The key frame lies the accumulated shift plus this frame's shift away. Both axes
            // scale by the width. Adding 0.5 before floor rounds to the nearest pixel for either
            // sign: at a width of 160, 0.13 gives 20.8 and so 21, and -0.13 gives -21.
            const int32_t sx = truncClamped(std::floor(double(Wl) * (accumulatedShift.x + viewShift_.x) + 0.5));
            const int32_t sy = truncClamped(std::floor(double(Wl) * (accumulatedShift.y + viewShift_.y) + 0.5));
            std::vector<Vector3f> vertices;
            for (const Vector3f& p : points)
                vertices.push_back({float(Wl) * p.x + float(Wl / 2), float(Wl) * p.y + float(Hl / 2),
                                    float(Wl) * p.z + 1.0f});
            count = outlineDifference(*C, *K, vertices, sx, sy, sum);
        }
        // A mean of 400 is a difference of 20 grey levels in the root mean square. A sum of 300000
        // over 1000 pixels gives 300, and the view's shift is accepted.
        if (count > 0 && float(sum) / float(count) < 400.0f) {
            moveTarget(target, viewShift_);
            continue;
        }
        // The view's shift remains the last resort, so the target is moved even when its region
        // gives no estimate.
        if (!moveByRegionEstimate()) moveTarget(target, viewShift_);
    }
}

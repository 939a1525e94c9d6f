#include "KeyframeScores.h"

#include <cmath>
#include <utility>

#include "qor/Homography.h"
#include "qor/Surface.h"

namespace {

Vector3f matrixRow(const Matrix3x3& m, int r) { return {m.at(r, 0), m.at(r, 1), m.at(r, 2)}; }

// The pyramid level whose width is about minSize (the smallest number of
// halvings that brings the width below minSize + 1); empty when it cannot be made.
ImagePtr correlationLevel(const Image& image, int32_t minSize) {
    const int16_t level = int16_t(image.pyramidLevelCount(minSize, -1));
    return image.pyramidLevel(level);
}

// Sums of the correlation; 64-bit, so that no image size can overflow them.
struct CorrelationSums {
    uint64_t k = 0, a = 0, aa = 0, b = 0, bb = 0, ab = 0;
};

}  // namespace

float frameCorrelation(const Frame& keyframe, const Frame& current, int32_t minSize) {
    if (!keyframe.image || !current.image) return 0.0f;
    const Pose& keyPose = keyframe.camera.pose;
    const Matrix3x3& Rk = keyPose.rotationMatrix();
    // The model plane Z = 1 is n . Y = delta in keyframe camera coordinates.
    const Vector3f n = matrixRow(Rk, 2);
    const float delta = 1.0f + dot3(n, keyPose.translation());
    const Pose Q = Pose::relativeTo(current.camera.pose, keyPose);
    const Matrix3x3& Rq = Q.rotationMatrix();
    const Vector3f tq = Q.translation();
    Matrix3x3 H;
    const float nk[3] = {n.x, n.y, n.z};
    for (int r = 0; r < 3; ++r) {
        const float f = nk[r] / delta;
        H.at(r, 0) = Rq.at(r, 0) + f * tq.x;
        H.at(r, 1) = Rq.at(r, 1) + f * tq.y;
        H.at(r, 2) = Rq.at(r, 2) + f * tq.z;
    }
    float angle = 0.0f, scale = 0.0f;
    homographyLocalRotation(H, {0.0f, 0.0f, 1.0f}, angle, scale);

    ImagePtr levelA = correlationLevel(*keyframe.image, minSize);
    ImagePtr levelB = correlationLevel(*current.image, minSize);
    if (!levelA || !levelB) return 0.0f;
    PinholeCamera cameraA(keyframe.camera), cameraB(current.camera);
    // Run over the image in which the plane appears larger.
    if (scale > 1.0f) {
        std::swap(levelA, levelB);
        std::swap(cameraA, cameraB);
        H = inverse3x3(H);
    }
    const ImagePtr blurA = levelA->blurred(0, 2.0f);
    const ImagePtr blurB = levelB->blurred(0, 2.0f);
    if (!blurA || !blurB || !blurA->data() || !blurB->data()) return 0.0f;
    const int32_t wA = blurA->width(), hA = blurA->height(), wB = blurB->width(), hB = blurB->height();
    cameraA.setImageSize(float(wA), float(hA));
    cameraA.setFocalFactor(1.0f);
    cameraB.setImageSize(float(wB), float(hB));
    cameraB.setFocalFactor(1.0f);

    // Pixel of A' (row vector) -> homogeneous pixel of B'.
    const Matrix3x3 M = cameraA.inverseIntrinsics() * H * cameraB.intrinsics();
    const Vector3f stepX = matrixRow(M, 0), stepY = matrixRow(M, 1);
    const uint8_t* pa = blurA->data();
    const uint8_t* pb = blurB->data();
    CorrelationSums s;
    Vector3f rowStart = matrixRow(M, 2);
    for (int32_t y = 0; y < hA; ++y, rowStart = rowStart + stepY) {
        Vector3f p = rowStart;
        for (int32_t x = 0; x < wA; ++x, p = p + stepX) {
            const float u = p.x / p.z, v = p.y / p.z;
            if (!(u > 0.0f && u < float(wB - 1) && v > 0.0f && v < float(hB - 1))) continue;
            const int32_t x0 = int32_t(std::floor(u)), y0 = int32_t(std::floor(v));
            const float fx = u - float(x0), fy = v - float(y0);
            const uint8_t* q = pb + size_t(y0) * size_t(wB) + size_t(x0);
            const float top = float(q[0]) * (1.0f - fx) + float(q[1]) * fx;
            const float bottom = float(q[wB]) * (1.0f - fx) + float(q[wB + 1]) * fx;
            const uint32_t b = uint32_t(uint8_t(std::floor(top + fy * (bottom - top) + 0.5f)));
            const uint32_t a = pa[size_t(y) * size_t(wA) + size_t(x)];
            ++s.k;
            s.a += a;
            s.aa += a * a;
            s.b += b;
            s.bb += b * b;
            s.ab += a * b;
        }
    }
    // No overlap at all is no evidence either, whatever minSize asks.
    if (s.k == 0 || s.k < uint64_t(int64_t(minSize) > 0 ? minSize : 0)) return 0.0f;
    const float k = float(s.k), sa = float(s.a), sb = float(s.b);
    return (float(s.ab) - sa * sb / k) / std::sqrt((float(s.aa) - sa * sa / k) * (float(s.bb) - sb * sb / k));
}

bool evaluateMatchRecords(const MatchRecordBuffer& buffer, const Frame* frame, int32_t objectId, int32_t required) {
    const FrameObjectEntry* entry = Frame::findObject(frame, objectId);
    if (!entry || !entry->figure) return false;
    // Logical match i is the record at i * stride, as far as the block holds them.
    const uint32_t n = buffer.usableCount();
    if (n == 0) return false;
    const Matrix3x3& Kinv = frame->camera.inverseIntrinsics();
    for (uint32_t i = 0; i < n; ++i) {
        const MatchRecord& record = buffer.record(i);
        if (record.number <= 0) continue;
        // An index outside the frame's keypoints names no point: skip it.
        if (record.queryIndex < 0 || size_t(record.queryIndex) >= frame->keypoints.size()) continue;
        const Keypoint& kp = frame->keypoints[size_t(record.queryIndex)];
        const Vector3f ray = transformPoint(Vector3f{float(kp.x), float(kp.y), 1.0f}, Kinv);
        const Point2f image = {ray.x / ray.z, ray.y / ray.z};
        if (entry->figure->hitTest(image, entry->pose) < 0.01f) {
            if (--required <= 0) return true;
        }
    }
    return false;
}

namespace {

// n = row0 x row1; g = |row2 - n|^2 and f = |M02 d.x + M12 d.y + (M22 - n.z) d.z|.
void planeViewMeasures(const Matrix3x3& M, const Vector3f& d, float& f, float& g) {
    const Vector3f n = cross3(matrixRow(M, 0), matrixRow(M, 1));
    const Vector3f e = matrixRow(M, 2) - n;
    g = dot3(e, e);
    f = std::fabs(M.at(0, 2) * d.x + M.at(1, 2) * d.y + (M.at(2, 2) - n.z) * d.z);
}

}  // namespace

bool isBetterPlaneView(const Matrix3x3& a, const Matrix3x3& b, const Vector3f& d) {
    float fa, ga, fb, gb;
    planeViewMeasures(a, d, fa, ga);
    planeViewMeasures(b, d, fb, gb);
    if (fa > 0.9f && ga < 0.04f) return false;
    return fa < fb && ga >= gb;
}

#include "FollowedOutlineFit.h"

#include <algorithm>
#include <cmath>

#include "BarcodeDescriptor.h"
#include "BarcodeLocalizingMap.h"
#include "BarcodeSymbol.h"
#include "CodeAlignment.h"
#include "Image.h"
#include "SubpixelEdges.h"
#include "TrackedTarget.h"
#include "qor/ImageFormat.h"
#include "qor/PinholeCamera.h"

namespace {

// The model-corner fit must reproduce every edge corner within this many modules.
constexpr float kCornerAgreement = 0.2f;
// How much lower the modules' correlation through the edges' outline may be
// than through the tracked one (sampling noise at module centres).
constexpr float kWorseFit = 0.02f;
// The kept tilt limit of a fitted pose (BarcodeLocalizingMap's edge-on refusal).
constexpr float kEdgeOn = 0.4f;

// How well the image follows the symbol's modules through the outline
// corners (bottom-right, bottom-left, top-left, top-right): the correlation
// of the gray values at the module centres with the modules (0 dark, 255
// light, 128 not known and left out); -1 when fewer than half the known
// centres lie in the image.
float moduleCorrelation(const qor::matrix<uint8_t>& gray, const uint8_t* modules, int32_t side,
                        const Point2f corners[4]) {
    const Matrix3x3 map = outlineModuleMap(side, corners);
    double known = 0, n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t r = 0; r < side; ++r)
        for (int32_t col = 0; col < side; ++col) {
            if (modules[r * side + col] == 128) continue;  // not known
            known += 1;
            const Vector3f p = transformPoint(Vector3f{float(col), float(r), 1.0f}, map);
            if (!(p.z != 0.0f)) continue;
            const float v = subpixel::sampleAt(gray, p.x / p.z, p.y / p.z);
            if (v < 0.0f) continue;
            const double m = modules[r * side + col];
            n += 1, sx += v, sy += m, sxx += double(v) * v, syy += m * m, sxy += double(v) * m;
        }
    if (2 * n < known) return -1.0f;
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    return vx > 0.0 && vy > 0.0 ? float((sxy - sx * sy / n) / std::sqrt(vx * vy)) : -1.0f;
}

}  // namespace

bool fitMeasuredPoseToCodeEdges(TrackedTarget& target, const Image& frame, const PinholeCamera& camera) {
    void* found = nullptr;
    if (!target.queryDescription("Barcode", &found) || !found) return false;
    BarcodeDescriptor& code = *static_cast<BarcodeDescriptor*>(found);
    const bool dataMatrix = code.type == kBarcodeDataMatrix;
    if (!dataMatrix && (code.type != kBarcodeQR || code.version < 1 || code.version > 40)) return false;
    const int32_t side = dataMatrix ? int32_t(std::lround(std::sqrt(double(code.modules.size()))))
                                    : 4 * int32_t(code.version) + 17;
    if (side < 1 || code.modules.size() != size_t(side) * size_t(side)) return false;
    const uint8_t* modules = code.modules.data();
    const int32_t w = frame.width(), h = frame.height();
    const uint8_t* pixels = frame.data();
    if (!pixels || w < 1 || h < 1 || !formatHasClass(media::CLASS_GRAY_PLANE, frame.format())) return false;
    // Camera plane to pixels, as the detector measures corners.
    const float scale = float(std::max(w, h)) * camera.focalFactor();
    if (!(scale > 0.0f)) return false;
    const float cx = 0.5f * float(w), cy = 0.5f * float(h);
    auto toPixels = [&](const float plane[8], Point2f out[4]) {
        for (int k = 0; k < 4; ++k) out[k] = Point2f{plane[2 * k] * scale + cx, plane[2 * k + 1] * scale + cy};
    };

    // The outline the caller is shown: the pose's square, or the plane points
    // kept from the read (a default focal length).
    const Matrix4x4 pose = target.measuredPose.toMatrix4x4();
    const float* kept = code.hasOutlineCorners ? code.outlineCorners : nullptr;
    float plane[8];
    if (!poseCorners(pose, 1.0f, kept, plane)) return false;
    Point2f tracked[4], edges[4];
    toPixels(plane, tracked);
    // The edge search and the module maps take the QR outline's order
    // (bottom-right, bottom-left, top-left, top-right); a DataMatrix outline
    // starts at the solid legs' corner (bottom-left) and runs up its left leg.
    const int order[4] = {dataMatrix ? 3 : 0, dataMatrix ? 0 : 1, dataMatrix ? 1 : 2, dataMatrix ? 2 : 3};
    Point2f reordered[4];
    for (int k = 0; k < 4; ++k) reordered[k] = tracked[order[k]];
    std::copy(reordered, reordered + 4, tracked);
    std::copy(tracked, tracked + 4, edges);
    const qor::matrix<uint8_t> gray(h, w, const_cast<uint8_t*>(pixels));
    if (dataMatrix ? !dataMatrixCornersFromEdges(gray, side, edges) : !qrCornersFromEdges(gray, side, modules, edges))
        return false;

    float measured[8];
    for (int k = 0; k < 4; ++k) {
        measured[2 * order[k]] = (edges[k].x - cx) / scale;
        measured[2 * order[k] + 1] = (edges[k].y - cy) / scale;
    }
    Matrix4x4 fitted = pose;
    float aspect = 1.0f;
    if (!fitToCorners(fitted, aspect, true, measured) || fitted.m[10] < kEdgeOn) return false;
    float refitted[8], keptAgain[8];
    if (kept ? !planeCorners(fitted, measured, keptAgain) : !poseCorners(fitted, 1.0f, nullptr, refitted)) return false;
    Point2f moved[4];
    if (kept) {
        // The plane points carry the edges' corners exactly.
        std::copy(edges, edges + 4, moved);
    } else {
        // The square's pose must meet every corner of the edges.
        float perimeter = 0.0f;
        for (int k = 0; k < 4; ++k)
            perimeter += std::hypot(tracked[(k + 1) % 4].x - tracked[k].x, tracked[(k + 1) % 4].y - tracked[k].y);
        const float module = perimeter / (4.0f * float(side));
        toPixels(refitted, reordered);
        for (int k = 0; k < 4; ++k) moved[k] = reordered[order[k]];
        for (int k = 0; k < 4; ++k)
            if (!(std::hypot(moved[k].x - edges[k].x, moved[k].y - edges[k].y) <= kCornerAgreement * module))
                return false;
    }
    // The edges may be those of something over the code (a finger): the
    // modules must not follow the new outline worse than the tracked one.
    if (moduleCorrelation(gray, modules, side, moved) < moduleCorrelation(gray, modules, side, tracked) - kWorseFit)
        return false;
    target.measuredPose = Pose(fitted);
    if (kept) std::copy(keptAgain, keptAgain + 8, code.outlineCorners);
    return true;
}

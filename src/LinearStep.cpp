#include "LinearStep.h"

#include <algorithm>
#include <cmath>

#include "LinearCodeDetector.h"
#include "OscillationRegion.h"

namespace {

// The cosine of the hinted fan's half angle (8 degrees).
const float kFanCosine = std::cos(0.13962634f);

bool samePoint(const Point2f& a, const Point2f& b) { return a.x == b.x && a.y == b.y; }

// Reads the linear code of the crop inside the corners (updated to the code's
// outline on success). Scanlines across the bars of a strip whose bars lean
// are cut short by the strip's sides, so when the hint leans more than the
// hinted fan (8 degrees) away from the long axis of a strip at least three
// times as long as wide and nothing is read, the long axis is tried as well:
// it crosses every bar.
bool readLinear(LinearCodeDetector& detector, const qor::matrix<uint8_t>& cropView, Point2f hint,
                Point2f corners[4], const Point16* focus, float contrast) {
    Point2f start[4];
    std::copy(corners, corners + 4, start);
    if (detector.process(cropView, hint, &corners[0].x, focus, contrast)) return true;
    const float w = std::fabs(start[3].x - start[1].x), h = std::fabs(start[3].y - start[1].y);
    const float length = std::hypot(hint.x, hint.y);
    if (!(length > 0.0f) || std::max(w, h) < 3.0f * std::min(w, h)) return false;
    const Point2f axis = w >= h ? Point2f{1.0f, 0.0f} : Point2f{0.0f, 1.0f};
    const float cosine = std::fabs(hint.x * axis.x + hint.y * axis.y) / length;
    if (cosine > kFanCosine) return false;
    std::copy(start, start + 4, corners);
    if (detector.process(cropView, axis, &corners[0].x, focus, contrast)) return true;
    std::copy(start, start + 4, corners);
    return false;
}

// The read inside the bars' box (placed, updated in corners on success): the
// region's hint first, then, when it leans more than the hinted fan away
// from the bars' long axis, that axis.
bool readNarrowed(LinearCodeDetector& detector, const RegionContext& ctx, const Point2f placed[4], Point2f axis,
                  Point2f corners[4]) {
    const CandidateRegion& r = ctx.region;
    if (readLinear(detector, ctx.view, r.direction, corners, ctx.focus, r.contrast)) return true;
    // Bars leaning under perspective: scanlines across them leave the code
    // through its top or bottom, while the code's long axis crosses every bar.
    const float length = std::hypot(r.direction.x, r.direction.y);
    if (!(length > 0.0f) || (axis.x == 0.0f && axis.y == 0.0f) ||
        std::fabs(axis.x * r.direction.x + axis.y * r.direction.y) > kFanCosine * length)
        return false;
    std::copy(placed, placed + 4, corners);
    return detector.process(ctx.view, axis, &corners[0].x, ctx.focus, r.contrast);
}

}  // namespace

LinearStep::LinearStep(LinearCodeDetector& detector) : detector(detector) {}

LinearOutcome LinearStep::read(RegionContext& ctx, CodeRead& read) {
    const CandidateRegion& r = ctx.region;
    places.clear();
    Point2f corners[4];
    ctx.cropCorners(corners);
    if (!OscillationRegion::detectLinearRegionPosition(r.kind, ctx.view, corners, ctx.focus))
        return LinearOutcome::NotFound;
    Point2f placed[4];
    std::copy(corners, corners + 4, placed);
    const bool found = readLinear(detector, ctx.view, r.direction, corners, ctx.focus, r.contrast);
    detector.plainReadPlaces(places, kPlainPlaces);
    for (Point2f& p : places) p = ctx.toFrame(p.x, p.y);
    if (!found) {
        // A frame with one small code is one linear region as a whole: its
        // band's scanlines lie too far apart for enough of them to cross the
        // bars. Read again inside the bars' box of the direction field.
        Point2f whole[4];
        ctx.cropCorners(whole);
        if (!std::equal(whole, whole + 4, placed, samePoint)) return LinearOutcome::NotFound;
        std::copy(whole, whole + 4, corners);
        Point2f axis;
        if (!OscillationRegion::narrowToBars(ctx.view, corners, ctx.focus, &axis) ||
            std::equal(whole, whole + 4, corners, samePoint))
            return LinearOutcome::NotFound;
        std::copy(corners, corners + 4, placed);
        // Codes this small and blurred read only where Code 128 characters
        // are also read from their edge distances.
        detector.readCode128ByEdges(true);
        const bool again = readNarrowed(detector, ctx, placed, axis, corners);
        detector.readCode128ByEdges(false);
        if (!again) return LinearOutcome::NotFound;
    }
    if (ctx.dumps()) dumpScan(ctx, corners);
    ctx.setOutline(read, corners);
    const int32_t best = detector.bestIndex;
    if (best < 0 || best >= LinearCodeDetector::kResultSlots) return LinearOutcome::NoResult;
    const ImageSize size = ctx.frame.size();
    const int32_t W = size.width, H = size.height;
    const float M = float(std::max(W, H));
    float line[4];
    for (int e = 0; e < 2; ++e) {
        const Point2f p = ctx.toFrame(float(detector.bestLine[e].x), float(detector.bestLine[e].y));
        line[2 * e] = (p.x - float(W / 2)) / M;
        line[2 * e + 1] = (p.y - float(H / 2)) / M;
    }
    std::copy(line, line + 4, read.scanline);
    if (!(std::hypot(line[0] - line[2], line[1] - line[3]) * M > ctx.settings.minSpan)) return LinearOutcome::TooShort;
    const LinearResult& result = detector.results[best];
    read.setContent(result.text.c_str(), result.type);
    read.status = 0;
    return LinearOutcome::Read;
}

void LinearStep::dumpScan(const RegionContext& ctx, const Point2f corners[4]) const {
    ImagePtr scan = ctx.crop.converted(media::FORMAT_RGBA32);
    if (!scan) return;
    for (int k = 0; k < 4; ++k) {
        const Point2f a = corners[k], b = corners[(k + 1) % 4];
        scan->drawLine(Point16(int32_t(a.x), int32_t(a.y)), Point16(int32_t(b.x), int32_t(b.y)), 0xFFFF0000u, 1);
    }
    detector.drawTrackedBars(*scan);
    scan->writeToFile(ctx.debugName("%s_barcode_scan_%d.png").c_str(), 10);
}

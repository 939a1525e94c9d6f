/*
 * Turns straight edges into line keypoints by searching coarsely and then checking each find at
 * full resolution. detect brings the frame's image to a gray format and hands it to detectStable,
 * which runs one extractor over the reduced image and the other over two small windows per coarse
 * segment. A segment is dropped unless both windows and the line joining their results agree with
 * its direction. Both extractors belong to the detector and are set up and overwritten by each
 * detectStable call, so calls on one detector must not overlap.
 */
#include "src/StableLineSegmentDetector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "qor/ImageFormat.h"
#include "src/Frame.h"
#include "src/LineDetector.h"

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;
// Also fixes the factor 1 << 3 = 8 that takes coarse coordinates back to full resolution.
constexpr int32_t kCoarseLevel = 3;
constexpr float kFineTolerance = 0.13f;   // fine segment against the coarse direction
constexpr float kSpanTolerance = 0.065f;  // confirmed span against the coarse direction

struct Vec {
    float x, y;
};

float angleOf(Vec v) { return std::atan2(v.y, v.x); }

// The 29-pixel span around c, pushed inside 0 .. size - 1.
int32_t windowStart(int32_t c, int32_t size) {
    // Half is 14. With size 100, c = 50 gives 36, c = 10 gives 0 and c = 90 gives 71, whose window
    // ends exactly at 100. Needs size >= kWindow, or the result turns negative.
    const int32_t half = StableLineSegmentDetector::kWindow / 2;
    if (c < half) return 0;
    if (c + half >= size) return size - StableLineSegmentDetector::kWindow;
    return c - half;
}

}  // namespace

float directionDifference(float a, float b) {
    // For 3.1 and -3.1 the plain difference is 6.2, which becomes about 0.083.
    float d = std::fmod(std::fabs(a - b), kTwoPi);
    // Directions just either side of +-pi are close, not 2 pi apart.
    if (d > kPi) d = kTwoPi - d;
    return d;
}

StableLineSegmentDetector::StableLineSegmentDetector(uint32_t kind)
    : gradientKind(kind), coarseExtractor(nullptr), fineExtractor(nullptr) {
    // Both extractors or no detector: the first is held while the second is made.
    std::unique_ptr<EdgeLineExtractor> coarse(new EdgeLineExtractor);
    fineExtractor = new EdgeLineExtractor;
    coarseExtractor = coarse.release();
}

StableLineSegmentDetector::~StableLineSegmentDetector() {
    delete coarseExtractor;
    delete fineExtractor;
}

int32_t StableLineSegmentDetector::detect(Frame& frame, int32_t n) {
    if (n <= 0 || !frame.image || !frame.image->data()) return 0;
    ImagePtr gray = frame.image;
    // A converted image replaces only the local pointer, which keeps it alive during detection;
    // the frame keeps its own image.
    if (!formatHasClass(media::CLASS_GRAY_PLANE, gray->format())) gray = gray->converted(media::FORMAT_GRAY8);
    if (!gray) return 0;
    frame.keypoints.reserve(frame.keypoints.size() + size_t(n));
    detectStable(gray.get(), frame.keypoints, uint32_t(n));
    return 0;
}

uint32_t StableLineSegmentDetector::detectStable(const Image* image, std::vector<Keypoint>& keypoints, uint32_t n) {
    if (n == 0 || !image) return 0;
    const int32_t width = image->width(), height = image->height();
    // The confirming windows must fit inside the image.
    if (width < kWindow || height < kWindow) return 0;
    ImagePtr coarse = image->pyramidLevel(kCoarseLevel);
    if (!coarse) return 0;

    EdgeLineExtractor& ce = *coarseExtractor;
    // Set on each call, so changes to the public coarse settings take effect at the next one.
    ce.minLength = int16_t(coarseMinLength);
    ce.scanStep = coarseScanStep;
    ce.anchorLimit = 4;
    ce.maxFitError = 0.1f;
    ce.maxDistance = 1.25f;
    ce.magnitudeLimit = 9;
    ce.gradientKind = gradientKind;
    if (!ce.process(coarse.get())) return 0;
    const std::vector<LineSegment> segments = ce.segments();
    coarse.reset();

    EdgeLineExtractor& fe = *fineExtractor;
    fe.minLength = 7;
    fe.scanStep = 4;
    fe.anchorLimit = 2;
    fe.maxFitError = 0.25f;
    fe.maxDistance = 1.5f;
    fe.magnitudeLimit = 3;
    fe.gradientKind = gradientKind;

    // Indices are sorted by falling support, ties in extractor order, so the limit n keeps the
    // best supported segments.
    std::vector<size_t> order(segments.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return segments[a].count > segments[b].count; });

    // The window's top-left corner and the fine segment that runs along d, or
    // false when the window holds none.
    auto confirm = [&](Vec centre, Vec d, bool useStart, Vec& point) {
        const int32_t x0 = windowStart(int32_t(std::floor(centre.x + 0.5f)), width);
        const int32_t y0 = windowStart(int32_t(std::floor(centre.y + 0.5f)), height);
        ImagePtr window = image->subImage(Rect16(x0, y0, x0 + kWindow, y0 + kWindow), 0);
        if (!window) return false;
        window->markDirty();
        if (!fe.process(window.get())) return false;
        const float wanted = angleOf(d);
        // The first segment within tolerance wins, not the closest. Directions are signed: one
        // running the opposite way differs by about pi and is refused.
        for (const LineSegment& s : fe.segments()) {
            if (directionDifference(wanted, angleOf(Vec{s.x1 - s.x0, s.y1 - s.y0})) >= kFineTolerance) continue;
            // Window coordinates plus the window's corner give image coordinates.
            point = useStart ? Vec{float(x0) + s.x0, float(y0) + s.y0} : Vec{float(x0) + s.x1, float(y0) + s.y1};
            return true;
        }
        return false;
    };

    uint32_t added = 0;
    for (size_t index : order) {
        if (added >= n) break;
        const LineSegment& seg = segments[index];
        const float scale = float(1 << kCoarseLevel);
        const Vec p0{scale * seg.x0, scale * seg.y0}, p1{scale * seg.x1, scale * seg.y1};
        // Quarter points: ends at x = 80 and 240 give 120 and 200.
        const Vec a{0.75f * p0.x + 0.25f * p1.x, 0.75f * p0.y + 0.25f * p1.y};
        const Vec b{0.25f * p0.x + 0.75f * p1.x, 0.25f * p0.y + 0.75f * p1.y};
        const Vec d{b.x - a.x, b.y - a.y};

        Vec a2{}, b2{};
        if (!confirm(a, d, true, a2) || !confirm(b, d, false, b2)) continue;
        const Vec e{b2.x - a2.x, b2.y - a2.y};
        const float e2 = e.x * e.x + e.y * e.y;
        // A zero e2 must be refused here because project divides by it.
        if (e2 <= 0.0f || directionDifference(angleOf(d), angleOf(e)) >= kSpanTolerance) continue;

        // The coarse ends projected onto the confirmed line.
        auto project = [&](Vec p) {
            // t is 0 at a2 and 1 at b2, and may lie outside that range. With a2 = (120, 40) and b2
            // = (200, 40), the end (80, 43) gives t = -0.5 and lands on (80, 40).
            const float t = ((p.x - a2.x) * e.x + (p.y - a2.y) * e.y) / e2;
            return Vec{a2.x + t * e.x, a2.y + t * e.y};
        };
        const Vec q0 = project(p0), q1 = project(p1);
        const Vec span{q1.x - q0.x, q1.y - q0.y};
        Keypoint k = Keypoint::fromPoint(Point16(int32_t(std::floor((q0.x + q1.x) * 0.5f + 0.5f)),
                                                 int32_t(std::floor((q0.y + q1.y) * 0.5f + 0.5f))),
                                         0);
        k.kind = LineDetector::kLineKind;
        // Units of 1/10000 radian: pi becomes 31416, which still fits 16 bits.
        k.angle = int16_t(std::floor(angleOf(span) * 10000.0f + 0.5f));
        k.scale = uint16_t(std::min(std::hypot(span.x, span.y), 65535.0f));
        k.score = uint16_t(std::min<int32_t>(std::max<int32_t>(seg.count, 0), 65534));
        k.level = 0;
        keypoints.push_back(k);
        // Only confirmed segments count towards n.
        ++added;
    }
    return added;
}

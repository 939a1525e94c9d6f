/*
 * Fits straight segments to edge chains and lists them. process borrows the gradient image's
 * pixels for one call, has detect build the edge map, then hands each chain from nextChain to
 * fitLineSegments, which grows runs with fitRun and passes each finished segment to orient. orient
 * reads the borrowed pixels, so it works only inside process. lengthThreshold reads the finished
 * list.
 */
#include "src/EdgeLineExtractor.h"

#include <cmath>
#include <utility>

#include "qor/ImageFormat.h"
#include "qor/Logger.h"

namespace {

// Total-least-squares line of a run of points: unit normal (nx, ny), offset c
// (nx x + ny y + c = 0) and the sum of squared perpendicular distances.
struct RunFit {
    double nx = 1.0, ny = 0.0, c = 0.0;
    double residual = 0.0;

    double distance(Point16 p) const { return std::fabs(nx * p.x + ny * p.y + c); }
    void project(Point16 p, float& x, float& y) const {
        const double d = nx * p.x + ny * p.y + c;
        x = float(p.x - d * nx);
        y = float(p.y - d * ny);
    }
};

// Takes the centroid first, then the scatter about it; n must be positive because the sums are
// divided by it.
RunFit fitRun(const Point16* p, int32_t n) {
    double sx = 0.0, sy = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sx += p[i].x;
        sy += p[i].y;
    }
    const double mx = sx / n, my = sy / n;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double dx = p[i].x - mx, dy = p[i].y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    RunFit f;
    // The smaller eigenvalue of the 2 x 2 scatter matrix equals the sum of squared distances from
    // the best line. Points (0,0), (1,0), (2,0) give sxx = 2, lambda = 0 and the normal (0, 1).
    const double lambda = (sxx + syy - std::sqrt((syy - sxx) * (syy - sxx) + 4.0 * sxy * sxy)) * 0.5;
    f.residual = lambda;
    // The eigenvector of the smaller eigenvalue from the better conditioned row.
    double nx, ny;
    // For a vertical run sxx and lambda are 0, so the first row would give a null vector; the
    // second gives (syy, 0).
    if (std::fabs(sxx) >= std::fabs(syy)) {
        nx = -sxy;
        ny = sxx - lambda;
    } else {
        nx = syy - lambda;
        ny = -sxy;
    }
    const double norm = std::sqrt(nx * nx + ny * ny);
    if (norm > 1e-12) {
        f.nx = nx / norm;
        f.ny = ny / norm;
    }  // an isotropic spread: any normal serves, (1, 0) is kept
    f.c = -(f.nx * mx + f.ny * my);
    return f;
}

}  // namespace

EdgeLineExtractor::EdgeLineExtractor() = default;

EdgeLineExtractor::~EdgeLineExtractor() = default;

bool EdgeLineExtractor::process(const Image* image) {
    if (!image || image->width() == 0 || image->height() == 0) return false;
    if (minLength < 2) {
        QLOG_ERROR("EdgeLineExtractor::process: minimum segment length %d below 2 refused.\n", int(minLength));
        return false;
    }
    ImagePtr gradient = image->filtered(gradientKind);
    if (!gradient || gradient->format() != media::FORMAT_GRAY32 || !gradient->data() ||
        gradient->width() != image->width() || gradient->height() != image->height())
        return false;
    // The raw pointer stays valid because the local gradient reference lives until process
    // returns. Each 32-bit pixel is read as a (dx, dy) pair.
    gradientPixels = reinterpret_cast<const int16_t*>(gradient->data());
    gradientWidth = uint32_t(gradient->width());
    gradientHeight = uint32_t(gradient->height());
    // Refusals above this point leave the previous segments in place; a failing detect below
    // leaves an empty list.
    segmentList.clear();

    const bool detected = detect(image, scanStep, magnitudeLimit, anchorLimit, gradientKind);
    // The chain buffer is valid until the next nextChain call, so each chain is fitted before
    // another is requested.
    if (detected)
        while (const EdgeChainBuffer* c = nextChain()) fitLineSegments(c->points(), c->count());

    gradientPixels = nullptr;
    gradientWidth = gradientHeight = 0;
    return detected;
}

// Sums the gradient at a quarter, half and three quarters of the segment, then swaps the ends
// unless direction cross gradient is positive. From (0,0) to (8,0), a summed gradient of (0,30)
// gives 240 and keeps the order.
void EdgeLineExtractor::orient(LineSegment& s) const {
    int32_t gx = 0, gy = 0;
    for (int32_t q = 1; q <= 3; ++q) {
        const float t = 0.25f * float(q);
        const int32_t x = int32_t(std::floor(s.x0 + (s.x1 - s.x0) * t + 0.5f));
        const int32_t y = int32_t(std::floor(s.y0 + (s.y1 - s.y0) * t + 0.5f));
        if (x < 0 || y < 0 || uint32_t(x) >= gradientWidth || uint32_t(y) >= gradientHeight) continue;
        const int16_t* g = gradientPixels + 2 * (size_t(y) * gradientWidth + size_t(x));
        gx += g[0];
        gy += g[1];
    }
    if ((s.x1 - s.x0) * float(gy) - (s.y1 - s.y0) * float(gx) <= 0.0f) {
        std::swap(s.x0, s.x1);
        std::swap(s.y0, s.y1);
    }
}

void EdgeLineExtractor::fitLineSegments(const Point16* p, int32_t n) {
    const int32_t minimum = minLength;
    const double maxError = maxFitError, maxGap = maxDistance;
    // One segment per pass over the rest of the chain.
    while (n >= minimum) {
        RunFit fit;
        bool accepted = false;
        while (n >= minimum) {
            fit = fitRun(p, minimum);
            // The residual is a sum, so the mean limit is scaled by the count: 0.25 * 5 points =
            // 1.25.
            if (fit.residual <= maxError * minimum) {
                accepted = true;
                break;
            }
            ++p;
            --n;
        }
        if (!accepted) return;

        int32_t k = minimum;
        LineSegment s;
        fit.project(p[0], s.x0, s.y0);
        fit.project(p[k - 1], s.x1, s.y1);
        while (k < n) {
            // Takes all consecutive points near the current line before refitting once. The batch
            // stays in the segment even when its refit exceeds the error limit and ends the
            // growth.
            int32_t j = k;
            while (j < n && fit.distance(p[j]) <= maxGap) ++j;
            if (j == k) break;
            k = j;
            fit = fitRun(p, k);
            fit.project(p[0], s.x0, s.y0);
            fit.project(p[k - 1], s.x1, s.y1);
            if (fit.residual > maxError * k) break;
        }

        // A closed contour: the tail of the chain continues the first run.
        int32_t tail = 0;
        const int32_t ex = p[0].x - p[n - 1].x, ey = p[0].y - p[n - 1].y;
        if (n - 1 >= k && ex * ex + ey * ey < 3 && fit.distance(p[n - 1]) <= 0.75) {
            int32_t i = n - 1;
            // The tail precedes p[0] around the contour, so only the start moves, to the farthest
            // tail point; the line is not refitted.
            while (i >= k && fit.distance(p[i]) <= 0.75) {
                ++tail;
                --i;
            }
            fit.project(p[i + 1], s.x0, s.y0);
        }

        orient(s);
        s.count = k + tail;
        segmentList.push_back(s);
        // The run leaves the front and the tail leaves the back: n = 20, k = 8, tail = 3 leaves
        // points 8 to 16.
        p += k;
        n -= k + tail;
    }
}

uint32_t EdgeLineExtractor::lengthThreshold(uint32_t n) const {
    if (segmentList.size() <= n) return 0;
    if (n == 0) return 32;
    uint32_t histogram[32] = {};
    for (const LineSegment& s : segmentList) histogram[s.count < 31 ? (s.count < 0 ? 0 : s.count) : 31]++;
    uint32_t sum = 0;
    // Counts 40, 35, 12 and 9 with n = 3 reach a sum of 3 at bin 12, which is returned.
    for (uint32_t bin = 31; bin >= 8; --bin) {
        sum += histogram[bin];
        if (sum >= n) return bin;
    }
    return 8;
}

// The structure-tensor corner score and the two feature distributors.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "ChessNodesFeatureDistributor.h"
#include "FeatureSelection.h"
#include "UniformFeatureDistributor.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"

namespace {

// The image with its 8-bit plane first, or none.
ImagePtr grayOf(const Image* image) {
    if (!image || !image->data()) return ImagePtr();
    // An image that already has the plane is shared, not converted. The const_cast is there only
    // because ImagePtr counts a non-const Image; findScores just reads the pixels.
    if (formatHasClass(media::CLASS_GRAY_PLANE, image->format())) return ImagePtr::share(const_cast<Image*>(image));
    return image->converted(media::FORMAT_GRAY8);
}

}  // namespace

// Sums products of central differences over up to 8 x 8 pixels around the point and derives the
// smaller eigenvalue of the 2 x 2 gradient matrix. A straight edge has gradients in one direction
// only and scores 0; a corner has them in two and scores high. Rows are taken to be exactly width
// bytes apart, with one byte per pixel.
uint32_t structureTensorScore(const Image* image, Point16 point) {
    if (!image || !image->data()) return 0;
    const int32_t w = image->width(), h = image->height();
    const uint8_t* p = image->data();
    // The limits stay one pixel inside the image because each difference reads the neighbours on
    // both sides. The upper limits are exclusive.
    const int32_t c0 = std::max(int32_t(point.x) - 4, 1), c1 = std::min(int32_t(point.x) + 4, w - 1);
    const int32_t r0 = std::max(int32_t(point.y) - 4, 1), r1 = std::min(int32_t(point.y) + 4, h - 1);
    if (r0 >= r1) return 0;
    int32_t sxx = 0, syy = 0, sxy = 0;
    for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* row = p + int64_t(r) * w;
        for (int32_t c = c0; c < c1; ++c) {
            const int32_t gx = int32_t(row[c + 1]) - row[c - 1];
            const int32_t gy = int32_t(row[c + w]) - row[c - w];
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    const double t = double(sxx) + double(syy);
    const double d = t * t - 4.0 * (double(sxx) * double(syy) - double(sxy) * double(sxy));
    // t - sqrt(d) is twice the smaller eigenvalue. With sxx = syy = 64800 and sxy = 0, t is
    // 129600, d is 0 and the score is 200.
    const double score = std::fabs(t - std::sqrt(d)) / 648.0;
    // The square root of a negative d is NaN, which fails >=, so the negated test catches it where
    // score < 0.0 would not.
    if (!(score >= 0.0)) return 0;  // a negative d from rounding
    return uint32_t(score);
}

// ---- ChessNodesFeatureDistributor ----

ChessNodesFeatureDistributor::ChessNodesFeatureDistributor(int32_t step) : settings_(new Settings) {
    settings_->step = int16_t(step);
}

ChessNodesFeatureDistributor::~ChessNodesFeatureDistributor() {
    // The nodes come from malloc and realloc, so they go back through free, before the struct that
    // points to them.
    std::free(settings_->nodes);
    delete settings_;
}

// Tests the pixels around each node of a grid with the given step, scores those that look like a
// chessboard crossing, and appends the count highest to frame.keypoints. The node buffer is kept
// between calls and only grows. The return value is 0 on every path, so the outcome shows only in
// the keypoints.
int32_t ChessNodesFeatureDistributor::findScores(Frame& frame, int32_t count) {
    Settings& s = *settings_;
    const ImagePtr image = grayOf(frame.image.get());
    if (!image || s.step < 1) return 0;
    if (!s.nodes || s.capacity == 0) {
        s.nodes = static_cast<Node*>(std::malloc(512 * sizeof(Node)));
        if (!s.nodes) return 0;
        s.capacity = 512;
    }
    const int32_t w = image->width(), h = image->height(), step = s.step;
    const uint8_t* p = image->data();
    uint32_t nodes = 0;
    int32_t best = 1;
    for (int32_t y = 2 * step; y < h - step; y += step) {
        const uint8_t* above = p + int64_t(y - 1) * w;
        const uint8_t* row = p + int64_t(y) * w;
        for (int32_t x = 2 * step; x < w - step; x += step) {
            // The 2 x 2 pixels that meet at the node, a b over c d. Equal diagonals with different
            // neighbours, such as 0 255 over 255 0, are kind 0. Exactly one uniform row, such as
            // 255 255 over 0 255, is kind 1. Flat areas and straight horizontal or vertical edges
            // are skipped.
            const uint8_t a = above[x - 1], b = above[x], c = row[x - 1], d = row[x];
            int8_t kind;
            if (a == d && b == c && c != d) kind = 0;
            else if ((c == d) != (a == b)) kind = 1;
            else continue;
            if (nodes == s.capacity) {
                const uint32_t grown = s.capacity * 2;
                // A capacityLimit_ of 0 means no limit; growth beyond a set limit takes the same
                // path as a failed realloc. The old block then stays in s.nodes with its capacity,
                // ready for the next call.
                void* bigger = (capacityLimit_ && grown > capacityLimit_)
                                   ? nullptr
                                   : std::realloc(s.nodes, size_t(grown) * sizeof(Node));
                if (!bigger) {
                    QLOG_ERROR("Cannot allocate %i  bytes\n", int32_t(grown * sizeof(Node)));
                    return 0;
                }
                s.nodes = static_cast<Node*>(bigger);
                s.capacity = grown;
            }
            Node& n = s.nodes[nodes++];
            n.x = int16_t(x);
            n.y = int16_t(y);
            n.kind = kind;
            // 64 gradient pairs of at most 255 keep t within 8323200 and the score within 12844,
            // so it fits int16_t.
            n.score = int16_t(structureTensorScore(image.get(), Point16(x, y)));
            best = std::max(best, int32_t(n.score));
        }
    }
    if (best > 99) {
        // Brings the scores down to 99 at most: with a best of 200, a score of 100 becomes 49.
        // Lists whose best is 99 or less stay unscaled.
        const float f = 99.0f / float(best);
        for (uint32_t i = 0; i < nodes; ++i) s.nodes[i].score = int16_t(std::trunc(float(s.nodes[i].score) * f));
    }
    const int16_t wanted = int16_t(count);
    // All or nothing: with fewer nodes than wanted, no keypoint is added. A negative wanted turns
    // into a huge unsigned value and ends here too.
    if (wanted == 0 || uint32_t(int32_t(wanted)) > nodes) return 0;
    // The keypoints are read from the tail of the array: 500 nodes with 100 wanted give first =
    // 400, and entries 400 to 499 are appended.
    const int32_t first = int32_t(nodes) - wanted;
    selectHighest(s.nodes, int32_t(nodes), first, [](const Node& n) { return int32_t(n.score); });
    frame.keypoints.reserve(frame.keypoints.size() + size_t(wanted));
    for (uint32_t i = uint32_t(first); i < nodes; ++i) {
        Keypoint k;
        k.x = s.nodes[i].x;
        k.y = s.nodes[i].y;
        k.score = uint16_t(s.nodes[i].score);
        k.kind = uint8_t(s.nodes[i].kind);
        frame.keypoints.push_back(k);
    }
    return 0;
}

// ---- UniformFeatureDistributor ----

UniformFeatureDistributor::UniformFeatureDistributor(uint16_t margin)
    : margin_(margin), region_(new RegionOfInterest) {}

UniformFeatureDistributor::~UniformFeatureDistributor() { delete region_; }

int32_t UniformFeatureDistributor::detect(Frame& frame, int32_t count) {
    if (!frame.image) return 0;
    if (count < 1) {
        QLOG_ERROR("Keypoint count %d is below 1\n", count);
        return -1;
    }
    const int32_t w = frame.image->width(), h = frame.image->height();
    if (region_->valid) {
        region_->clipToImage(int16_t(w), int16_t(h));
        // Tested again because clipping can leave the region invalid; the whole image less its
        // margin is then used instead.
        if (region_->valid) {
            const Rect16& r = region_->pixelRect;
            distribute(frame.keypoints, Point16(r.x0, r.y0), Point16(r.x1, r.y1), count);
            return 0;
        }
    }
    distribute(frame.keypoints, Point16(margin_, margin_), Point16(w - margin_, h - margin_), count);
    return 0;
}

// Appends an evenly spaced grid of at most min(n, kMaxKeypoints) points from the rectangle, with
// p1 exclusive. It first estimates columns and rows from the aspect ratio, then uses up what is
// left of the count along one axis.
void UniformFeatureDistributor::distribute(std::vector<Keypoint>& out, Point16 p0, Point16 p1, int32_t n) {
    const int32_t w = int16_t(p1.x - p0.x), h = int16_t(p1.y - p0.y);
    // A margin too large for the image ends here: width 20 with margin 16 gives 4 - 16 = -12.
    if (w < 1 || h < 1 || n < 1) return;
    const int32_t wanted = std::min(n, kMaxKeypoints);
    const int64_t area = int64_t(w) * h;
    if (area <= wanted) {
        out.reserve(out.size() + size_t(area));
        for (int32_t y = p0.y; y < p1.y; ++y) {
            for (int32_t x = p0.x; x < p1.x; ++x) {
                Keypoint k;
                k.x = int16_t(x);
                k.y = int16_t(y);
                out.push_back(k);
            }
        }
        return;
    }
    int32_t c0 = 1, r0 = 1;
    const int64_t s = int64_t(w - 1) + (h - 1), q = int64_t(w - 1) * (h - 1);
    // q is 0 for a rectangle one pixel wide or high, where the formula would divide by zero. The
    // grid then starts at 1 x 1 and the loops below lengthen it along the other axis.
    if (q != 0) {
        // Density t: (w - 1) t + 1 columns and (h - 1) t + 1 rows hold `wanted` points.
        const double disc = 4.0 * double(wanted - 1) * double(q) + double(s) * double(s);
        // The positive root of q t^2 + s t + 1 = wanted. For 101 x 51 pixels and 60 points, t is
        // about 0.0947, which gives 10 columns and 5 rows.
        const float t = (std::sqrt(float(disc)) - float(s)) / (2.0f * float(q));
        c0 = int32_t(float(w - 1) * t) + 1;
        r0 = int32_t(float(h - 1) * t) + 1;
        c0 = std::min(std::max(c0, 1), w);
        r0 = std::min(std::max(r0, 1), h);
        // Rounding of t must not give more than `wanted` points.
        while (int64_t(c0) * r0 > wanted) {
            if (c0 >= r0) --c0;
            else --r0;
        }
    }
    // A: more columns at r0 rows; B: more rows at c0 columns.
    int32_t columnsA = c0, rowsB = r0;
    while (columnsA < w && int64_t(r0) * (columnsA + 1) <= wanted) ++columnsA;
    while (rowsB < h && int64_t(rowsB + 1) * c0 <= wanted) ++rowsB;
    // Takes the variant that holds more points, columns on a tie. In the 10 x 5 example both reach
    // 60 (12 x 5 and 10 x 6), so 12 columns and 5 rows are used.
    int32_t columns = c0, rows = r0;
    if (int64_t(r0) * columnsA >= int64_t(rowsB) * c0) columns = columnsA;
    else rows = rowsB;

    std::vector<int16_t> xs(static_cast<size_t>(columns)), ys(static_cast<size_t>(rows));
    // Dividing by columns - 1 puts the first and last columns on the rectangle's edges; a single
    // column would divide by zero and stays at p0.x. Since columns never exceeds w, the step is at
    // least one pixel.
    const float stepX = columns > 1 ? float(w - 1) / float(columns - 1) : 0.0f;
    const float stepY = rows > 1 ? float(h - 1) / float(rows - 1) : 0.0f;
    // Starting at 0.5 makes the truncation round to nearest: 5 rows over 51 pixels have a step of
    // 12.5 and land on 0, 13, 25, 38 and 50.
    float v = 0.5f;
    for (int32_t i = 0; i < columns; ++i, v += stepX) xs[size_t(i)] = int16_t(p0.x + int32_t(v));
    v = 0.5f;
    for (int32_t i = 0; i < rows; ++i, v += stepY) ys[size_t(i)] = int16_t(p0.y + int32_t(v));
    out.reserve(out.size() + size_t(columns) * size_t(rows));
    for (int16_t y : ys) {
        for (int16_t x : xs) {
            Keypoint k;
            k.x = x;
            k.y = y;
            out.push_back(k);
        }
    }
}

#include "CandidateRegion.h"

#include <algorithm>
#include <cmath>

#include "StructureTensor.h"
#include "qor/Logger.h"

namespace {

// Corner coordinate truncated toward zero to 16 bits.
int16_t pixelOf(float v) { return int16_t(int32_t(v)); }

void setSides(CandidateRegion& r) {
    const Rect16 box = r.boundingBox();
    const int32_t w = box.width(), h = box.height();
    r.maxSide = std::max(w, h);
    r.minSide = std::min(w, h);
}

// Tensor thresholds of the classification: above 0.81 the gradients point
// every way (a 2-D code), below 0.38 mostly one way (a linear code).
constexpr float kTwoDimensionalRatio = 0.81f;
constexpr float kLinearRatio = 0.38f;

}  // namespace

CandidateRegion::CandidateRegion(const Quad& quad, Point2f dir, int32_t module)
    : corners(quad), direction(dir), moduleSize(module) {
    setSides(*this);
}

void CandidateRegion::setFromRect(const Rect16& rect, Point2f dir, int32_t module) {
    const float xs[4] = {float(rect.x0), float(rect.x1), float(rect.x1), float(rect.x0)};
    const float ys[4] = {float(rect.y0), float(rect.y0), float(rect.y1), float(rect.y1)};
    for (int k = 0; k < 4; ++k) {
        corners.x[k] = xs[k];
        corners.y[k] = ys[k];
    }
    corners.computeCentroidAndSize();
    corners.computeArea();
    setSides(*this);
    direction = dir;
    moduleSize = module;
}

Rect16 CandidateRegion::boundingBox() const {
    int16_t minX = pixelOf(corners.x[0]), maxX = minX;
    int16_t minY = pixelOf(corners.y[0]), maxY = minY;
    for (int k = 1; k < 4; ++k) {
        const int16_t x = pixelOf(corners.x[k]), y = pixelOf(corners.y[k]);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return Rect16(minX, minY, maxX, maxY);
}

Point2f CandidateRegion::topLeft() const {
    const Rect16 box = boundingBox();
    return Point2f{float(box.x0), float(box.y0)};
}

void CandidateRegion::transpose() {
    for (int k = 0; k < 4; ++k) std::swap(corners.x[k], corners.y[k]);
    std::swap(corners.cx, corners.cy);
    std::swap(direction.x, direction.y);
}

bool CandidateRegion::analyse(const Image& image, const Rect16& searchRect) {
    kind = kRegionUndecided;
    contrast = 0.0f;
    const uint8_t* pixels = image.data();
    const int32_t width = image.width(), height = image.height();
    if (!pixels || width <= 0 || height <= 0) {
        QLOG_ERROR("Cannot analyse a region of an image without pixels\n");
        return false;
    }

    // The tensor is taken over the inner part of the box only (around the
    // focus point when there is one).
    Rect16 box = boundingBox();
    const int16_t w = box.width(), h = box.height();
    if (searchRect.area() == 0) {
        box.inflate(int16_t(-(w / 3)), int16_t(-(h / 3)));
        const Point16 centre = box.center();
        box.translate(Point16(searchRect.x0 - centre.x, searchRect.y0 - centre.y));
        box.intersect(Rect16(0, 0, width, height));
    } else {
        box.inflate(int16_t(-(w / 4)), int16_t(-(h / 4)));
    }

    const qor::matrix<uint8_t> frame(height, width, const_cast<uint8_t*>(pixels));
    float lambda[2];
    Point2f vMin, vMax;
    if (!computeStructureTensor(frame, box, lambda, &vMin, &vMax)) return false;
    const Rect16 whole = Rect16::intersection(boundingBox(), Rect16(0, 0, width, height));
    if (!(lambda[1] >= kRegionMinEnergy) && sparse && searchRect.area() != 0 && whole.x0 <= searchRect.x0 &&
        whole.y0 <= searchRect.y0 && whole.x1 >= searchRect.x1 && whole.y1 >= searchRect.y1) {
        // A sparse region, the whole searched rectangle, has its code on its
        // few textured lines, which in a large frame may lie all outside the
        // inner part: the whole region is taken before it is given up. (A
        // whole rectangle given for other reasons stays dropped: in a small
        // frame without a code it is the usual answer.)
        box = whole;
        if (!computeStructureTensor(frame, box, lambda, &vMin, &vMax)) return false;
    }
    const float lambdaMin = lambda[0], lambdaMax = lambda[1];
    if (!(lambdaMax >= kRegionMinEnergy)) return false;

    if (lambdaMin > kTwoDimensionalRatio * lambdaMax) {
        kind = kRegionTwoDimensional;
        direction = Point2f{0.0f, 0.0f};
    } else if (lambdaMin < kLinearRatio * lambdaMax) {
        kind = kRegionLinear;
        direction = vMax;
    } else {
        kind = kRegionUndecided;
        direction = Point2f{0.0f, 0.0f};
    }

    const double area = double(box.area());
    const double energy = double(lambdaMax) * lambdaMax + double(lambdaMin) * lambdaMin;
    const double reference = area * area * area * 46000.0 / 2304.0;
    contrast = energy < reference ? float(energy / reference) : 1.0f;

    // Reading scale: coarser levels for big, coarse codes, finer ones for
    // small or fine ones.
    level = 0;
    scale = 1.0f;
    const int32_t M = moduleSize, L = maxSide, S = minSide, K = kind;
    const int32_t q = M != 0 ? L / M : 0;
    auto doubleScale = [this]() {
        scale *= 2.0f;
        level += 1;
    };
    enum Step { kW, kX, kY, kZ, kV, kFinal };
    Step next;
    if (q <= 25 && M < 2) {
        if ((L < 192 || S < 9) && (K == kRegionTwoDimensional || K == kRegionUndecided)) {
            scale = 0.25f;
            level = -2;
            next = kX;
        } else if (L <= 1200) {
            next = S < 90 ? kY : kZ;
        } else {
            do doubleScale();
            while (float(L) / scale > 1200.0f);
            next = kX;
        }
    } else if (q <= 25) {
        if (L > 1200) {
            do doubleScale();
            while (float(L) / scale > 1200.0f);
        }
        next = kZ;
    } else if (K == kRegionTwoDimensional && L < 2 * S) {
        if (M > 4 && S > 1250) {
            do doubleScale();
            while (float(M) / scale > 4.0f && float(S) / scale > 1250.0f);
            next = kW;
        } else {
            next = M > 1 ? kZ : kX;
        }
    } else if (K == kRegionLinear) {
        if (M > 3 && L > 700) {
            do doubleScale();
            while (float(M) / scale > 3.0f && float(L) / scale > 700.0f);
            next = kW;
        } else {
            next = M > 1 ? kV : kX;
        }
    } else {
        const int32_t mean = (L + S) / 2;
        if (M > 3 && mean > 880) {
            do doubleScale();
            while (float(M) / scale > 3.0f && float(mean) / scale > 880.0f);
        }
        next = kW;
    }
    while (next != kFinal) {
        switch (next) {
            case kW:
                next = M > 1 ? kZ : kX;
                break;
            case kX:
                if (S < 90)
                    next = (level >= 0 || K == kRegionTwoDimensional) ? kY : kV;
                else
                    next = kZ;
                break;
            case kZ:
                next = K == kRegionTwoDimensional ? (S > 249 ? kV : kY) : kV;
                break;
            case kY:
                level -= 1;
                scale *= 0.5f;
                next = kFinal;
                break;
            case kV: {
                int32_t k = int32_t(float(M) / scale);
                if (M > 10 && S > 1000 && contrast < 0.35f && k > 7) {
                    while (k > 7) {
                        level += 1;
                        k >>= 1;
                        scale *= 2.0f;
                    }
                }
                next = kFinal;
                break;
            }
            case kFinal:
                break;
        }
    }

    // A coarser level chosen from a sparse region's module size and sides
    // would shrink a code of a few pixels a module past reading in a large
    // frame that a smaller one reads: such a region is read at full
    // resolution (a finer level stays).
    if (sparse && level > 0) {
        level = 0;
        scale = 1.0f;
    }

    if (float(S) < 5.0f * scale) return false;
    if (K == kRegionTwoDimensional) return 25.0f * scale <= float(S);
    if (K == kRegionUndecided && float(S) < 25.0f * scale) kind = kRegionLinear;
    return true;
}

ImagePtr CandidateRegion::crop(const Image& image) const {
    Rect16 box = boundingBox();
    box.intersect(Rect16(0, 0, image.width(), image.height()));
    if (box.area() <= 0 || box.width() <= 0 || box.height() <= 0) return ImagePtr();
    return image.subImage(box, level);
}

const Point16* CandidateRegion::focusOffset(const Rect16& searchRect) {
    if (searchRect.area() != 0 || !(scale >= 0.001f)) return nullptr;
    const Point2f t = topLeft();
    focusPoint = Point16(int32_t((float(searchRect.x0) - t.x) / scale), int32_t((float(searchRect.y0) - t.y) / scale));
    return &focusPoint;
}

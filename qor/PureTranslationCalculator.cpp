/*
 * Estimates the camera translation when the rotation is already known. Once the model points are
 * rotated by the current pose, each one and its observed image point span a line through the focus
 * of expansion, the image of the translation direction. estimate caches the rotated points, has
 * runEstimator search for a translation, refits the focus to the inliers and, in 3D mode, finds
 * the length before writing the result into the selected candidate pose. translation_ carries the
 * hypothesis between these steps, and the cache is valid only while estimate runs.
 */
#include "qor/PureTranslationCalculator.h"

#include <cfloat>
#include <cmath>

#include "qor/Ransac.h"
#include "qor/numeric.h"

namespace {

// v scaled to unit length with fastInvSqrt, unless the factor is 1e7 or more.
Vector3f unitLength(Vector3f v) {
    const float f = fastInvSqrt(dot3(v, v));
    return f < 1e7f ? v * f : v;
}

Point2f unitLength(Point2f v) {
    const float f = fastInvSqrt(v.x * v.x + v.y * v.y);
    return f < 1e7f ? v * f : v;
}

inline float dot2(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }
inline Vector3f homogeneous(Point2f p) { return {p.x, p.y, 1.0f}; }

// The row vector P times the rotation block of the pose.
Vector3f rotateByPose(const Vector3f& P, const Matrix4x4& e) {
    return {P.x * e[0] + P.y * e[4] + P.z * e[8], P.x * e[1] + P.y * e[5] + P.z * e[9],
            P.x * e[2] + P.y * e[6] + P.z * e[10]};
}

}  // namespace

PureTranslationCalculator::PureTranslationCalculator(int mode) : mode_(mode) { select(0); }

PureTranslationCalculator::~PureTranslationCalculator() {}

// Each correspondence gives one line, and two lines fix the focus where they cross.
int PureTranslationCalculator::sampleSize() const { return 2; }

bool PureTranslationCalculator::nextCandidate() { return false; }

// Outside estimate the cache is empty and the point is rotated by the current pose on demand. That
// path needs a correspondence list and an index within it.
Vector3f PureTranslationCalculator::rotatedPoint(int i) const {
    if (size_t(i) < rotatedPoints_.size()) return rotatedPoints_[size_t(i)];
    return rotateByPose((*correspondences_)[size_t(i)].model, current());
}

bool PureTranslationCalculator::fitSample(const std::vector<int>& indices) {
    if (!correspondences_ || indices.size() < 2) return false;
    const std::vector<Correspondence>& list = *correspondences_;
    Point2f a[2], m[2], d[2];
    Vector3f l[2];
    for (int j = 0; j < 2; ++j) {
        const int i = indices[size_t(j)];
        if (i < 0 || size_t(i) >= list.size()) return false;
        const Vector3f& ray = list[size_t(i)].image;
        const Vector3f P = rotatedPoint(i);
        a[j] = {ray.x / ray.z, ray.y / ray.z};
        m[j] = {P.x / P.z, P.y / P.z};
        d[j] = m[j] - a[j];
        // A point that moved less than 0.001 gives no usable line direction.
        if (dot2(d[j], d[j]) < 1e-6f) return false;
        l[j] = cross3(homogeneous(m[j]), homogeneous(a[j]));
        if (dot3(l[j], l[j]) < 1e-6f) return false;
        l[j] = unitLength(l[j]);
    }
    // Two lines in homogeneous form meet at their cross product. As both are unit vectors, its
    // length is the sine of the angle between them, so the test below rejects lines that nearly
    // coincide.
    Vector3f t = cross3(l[0], l[1]);
    if (dot3(t, t) < 1e-6f) return false;
    t = unitLength(t);
    if (std::fabs(t.z) < 0.001f) {
        // The focus of expansion is at infinity: motion parallel to the image.
        const Point2f xy = unitLength(Point2f{t.x, t.y});
        // With parallel motion both points have to shift the same way.
        if (dot2(d[0], d[1]) < 0.0f) return false;
        translation_ = {xy.x, xy.y, 0.0f};
        return true;
    }
    const Point2f e = {t.x / t.z, t.y / t.z};
    // The rotated and the observed point must lie on the same side of the focus, since moving
    // along the translation does not carry a point through it.
    if (dot2(m[0] - e, a[0] - e) < 0.0f || dot2(m[1] - e, a[1] - e) < 0.0f) return false;
    // True when the observed point is farther from the focus than the rotated one: with the focus
    // at (0,0), m = (0.1,0) and a = (0.2,0) it is. Both points must agree, either expanding or
    // contracting. The sign of t stays as the cross product left it; in 3D mode a negative length
    // can reverse it.
    const bool outward0 = dot2(m[0] - e, m[0] - e) < dot2(a[0] - e, a[0] - e);
    const bool outward1 = dot2(m[1] - e, m[1] - e) < dot2(a[1] - e, a[1] - e);
    if (outward0 != outward1) return false;
    translation_ = t;
    return true;
}

float PureTranslationCalculator::residual(int i) {
    if (!correspondences_ || i < 0 || size_t(i) >= correspondences_->size()) return FLT_MAX;
    const float tau = maxReprojectionError2();
    const Vector3f& ray = (*correspondences_)[size_t(i)].image;
    const Vector3f P = rotatedPoint(i);
    const Point2f a = {ray.x / ray.z, ray.y / ray.z};
    const Point2f m = {P.x / P.z, P.y / P.z};
    const Point2f diff = m - a;
    const float D2 = dot2(diff, diff);
    const Vector3f& t = translation_;
    // Under a zero translation any motion counts as error, reaching tau at D2 = 1e-4, a shift of
    // 0.01. A shift with D2 = 1e-5 costs a tenth of tau.
    if (dot3(t, t) < 1e-6f) return tau * D2 * 10000.0f;
    // A nearly still point says nothing about the direction of a nonzero translation, so it gets
    // the threshold itself instead of a small error.
    if (D2 < 1e-5f) return tau;
    const bool finiteFocus = std::fabs(t.z) >= 0.001f;
    const Point2f e = finiteFocus ? Point2f{t.x / t.z, t.y / t.z} : Point2f{0.0f, 0.0f};
    if (std::fabs(t.z) > 0.001f && dot2(m - e, a - e) < 0.0f) return tau;  // crossed the focus
    Vector3f l = cross3(homogeneous(m), homogeneous(a));
    // Scaling the line's normal to unit length makes h the distance from the focus to the line,
    // times t.z.
    l = l * fastInvSqrt(l.x * l.x + l.y * l.y);
    const float h = dot3(l, t);
    const float length = std::sqrt(D2);
    const Point2f direction = length > 1e-5f ? diff * (1.0f / length) : diff;
    // The expected direction runs from the midpoint of the motion to the focus, or along t when
    // the focus is at infinity. Its sign does not matter because c is squared below.
    Point2f f = finiteFocus ? e - (m + a) * 0.5f : Point2f{t.x, t.y};
    const float fl = std::sqrt(dot2(f, f));
    if (fl > 1e-5f) f = f * (1.0f / fl);
    const float c = dot2(f, direction);
    // The second term is the squared part of the motion across the expected direction: c = 0.8 and
    // D2 = 0.01 give 0.36 * 0.01 = 0.0036. The smaller of the two measures counts.
    return minFloat(h * h, (1.0f - c * c) * D2);
}

// There is one slot, and estimate reuses it to undo a focus refit that gains nothing.
void PureTranslationCalculator::saveBest() { savedTranslation_ = translation_; }

void PureTranslationCalculator::restoreBest() { translation_ = savedTranslation_; }

// Least squares for the point with the smallest sum of squared distances to the inliers' lines.
// Lines x = 0.2 and y = 0.1, as (1, 0, -0.2) and (0, 1, -0.1), make the 2x2 block the identity and
// the focus (0.2, 0.1).
bool PureTranslationCalculator::fitFocus(const std::vector<bool>& inliers) {
    const std::vector<Correspondence>& list = *correspondences_;
    Matrix3x3 S = kZeroMatrix3x3;
    for (size_t i = 0; i < inliers.size(); ++i) {
        if (!inliers[i]) continue;
        const Vector3f l = cross3(rotatedPoint(int(i)), list[i].image);
        // Neither vector is divided by its third component; the division by q below cancels the
        // scale of the line.
        const float q = l.x * l.x + l.y * l.y;
        if (!(q > 1e-6f)) continue;
        const float v[3] = {l.x, l.y, l.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S.at(r, c) += v[r] * v[c] / q;
    }
    const Matrix2x2 block = minor2x2(S, 2, 2);
    // The block is singular when the lines are all parallel or none was usable; translation_ is
    // then unchanged.
    if (!(std::fabs(det2x2(block)) > 1e-6f)) return false;
    const Matrix2x2 inv = inverse2x2(block);
    const float bx = -S.at(0, 2), by = -S.at(1, 2);
    // The third component is 1, so this translation is not unit length, unlike that of fitSample.
    translation_ = {inv[0] * bx + inv[1] * by, inv[2] * bx + inv[3] * by, 1.0f};
    return true;
}

uint32_t PureTranslationCalculator::estimateLength(std::vector<bool>& inliers, float& length) const {
    const std::vector<Correspondence>& list = *correspondences_;
    const Vector3f& t = translation_;
    const float A = dot3(t, t);
    std::vector<float> lambda(inliers.size(), 0.0f);
    double sum = 0.0;
    uint32_t found = 0;
    for (size_t i = 0; i < inliers.size(); ++i) {
        if (!inliers[i]) continue;
        const Vector3f p = rotatedPoint(int(i));
        const Vector3f& r = list[i].image;
        const float B = dot3(r, t), C = dot3(r, r);
        const float delta = C * A - B * B;
        // delta vanishes when the translation is parallel to the ray and the depth along it is
        // undetermined. Such a point keeps lambda 0 and normally falls outside the window below.
        if (std::fabs(delta) > 1e-6f) {
            // The point p + lambda t closest to the ray.
            lambda[i] = (B * dot3(r, p) - C * dot3(t, p)) / delta;
            sum += lambda[i];
            ++found;
        }
    }
    if (found == 0) return 0;
    float mean = float(sum / found);
    uint32_t kept = 0;
    // A loose pass, then a tighter one around the updated mean; a point dropped in the first does
    // not return. For a mean of 1 the first window is 0.49 to 2.01. A negative mean swaps the two
    // bounds, so -1 gives -2.01 to -0.49.
    for (const float f : {2.0f, 1.4f}) {
        const float lo = mean > 0.0f ? mean / f - 0.01f : f * mean - 0.01f;
        const float hi = mean > 0.0f ? f * mean + 0.01f : mean / f + 0.01f;
        double keptSum = 0.0;
        kept = 0;
        for (size_t i = 0; i < inliers.size(); ++i) {
            if (!inliers[i]) continue;
            if (lambda[i] > lo && lambda[i] < hi) {
                keptSum += lambda[i];
                ++kept;
            } else {
                inliers[i] = false;
            }
        }
        if (kept > 0) mean = float(keptSum / kept);
    }
    length = mean;
    return kept;
}

uint32_t PureTranslationCalculator::estimate(std::vector<bool>& inliers, const std::vector<int>& weights,
                                             int method) {
    if (!correspondences_ || correspondences_->size() < 2 || correspondences_->size() > size_t(INT32_MAX)) return 0;
    if (!selected_) select(0);
    const int n = int(correspondences_->size());
    // Rebuilt from the current rotation and cleared on each way out from here on, as rotatedPoint
    // would otherwise return points of an old pose.
    rotatedPoints_.clear();
    rotatedPoints_.reserve(size_t(n));
    for (const Correspondence& c : *correspondences_) rotatedPoints_.push_back(rotateByPose(c.model, current()));
    translation_ = {0.0f, 0.0f, 0.0f};
    if (!runEstimator(*this, n, weights, method)) {
        rotatedPoints_.clear();
        return 0;
    }
    inliers.resize(size_t(n), false);
    uint32_t count = markInliers(inliers);
    // fitFocus can express only a finite focus, so motion parallel to the image skips the refit.
    if (std::fabs(translation_.z) > 0.001f) {
        saveBest();
        if (fitFocus(inliers)) {
            const uint32_t refined = markInliers(inliers);
            if (refined > count) {
                count = refined;
            } else {
                restoreBest();
                // The flags still describe the rejected refit, so they are marked again for the
                // restored translation.
                markInliers(inliers);
            }
        }
    }
    if (mode_ == kMode3D) {
        float length = 1.0f;
        count = estimateLength(inliers, length);
        // No length found: a failure, and the candidate keeps its translation.
        if (count == 0) {
            rotatedPoints_.clear();
            return 0;
        }
        // With two points or fewer the length is not applied and the translation keeps its
        // previous scale.
        if (count > 2) translation_ = translation_ * length;
    }
    selected_->setTranslationPart(translation_);
    select(int(selected_ - candidatePoses_));
    rotatedPoints_.clear();
    return count;
}

// translation_ keeps only the direction, while the candidate pose holds the full vector: (0, 0, 2)
// is stored as (0, 0, 1). A length of 0.001 or less becomes exactly zero, which residual treats as
// no motion.
void PureTranslationCalculator::setPose(const Matrix4x4& pose) {
    candidatePoses_[0] = pose;
    select(0);
    const Vector3f t = pose.translationPart();
    const float q = dot3(t, t);
    if (q <= 1e-6f) {
        translation_ = {0.0f, 0.0f, 0.0f};
    } else {
        translation_ = unitLength(t);
    }
}

void PureTranslationCalculator::setTwoPointMode(bool) {}

bool PureTranslationCalculator::twoPointMode() const { return false; }

void PureTranslationCalculator::describe(std::string& out) const {
    CameraPoseCalculator::describe(out);
    out += ", PureTranslation, mode ";
    out += mode_ == kMode2D ? "2D" : "3D";
}

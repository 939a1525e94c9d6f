#include "qor/PoseSampleChecks.h"

#include <cmath>

#include "qor/PoseSolvers.h"

namespace {

struct Flat {
    float x, y;
};

Flat modelPoint(const Correspondence& c) { return {c.model.x / c.model.z, c.model.y / c.model.z}; }
Flat imagePoint(const Correspondence& c) { return {c.image.x / c.image.z, c.image.y / c.image.z}; }

// (a - o) x (b - o).
float crossAbout(Flat o, Flat a, Flat b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Accumulates the sums of one point set.
struct Moments {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    void add(double x, double y) {
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    // Means and spread; returns whether the set is spread in two dimensions.
    bool finish(double n, float& meanX, float& meanY, float& spread) const {
        const double mx = sx / n, my = sy / n;
        meanX = float(mx);
        meanY = float(my);
        spread = float(std::sqrt((sxx + syy) / n - (mx * mx + my * my)));
        const double vx = sxx / n - mx * mx, vy = syy / n - my * my, c = sxy / n - mx * my;
        const double T = vx + vy, D = vx * vy - c * c;
        return T - std::sqrt(T * T - 4.0 * D) > 0.001;
    }
};

}  // namespace

bool isConsistentTriangle(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2) {
    return triangleAreaProduct(c0, c1, c2) > 1e-6f;
}

bool isConsistentQuadrangle(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                            const Correspondence& c3) {
    const Flat m[4] = {modelPoint(c0), modelPoint(c1), modelPoint(c2), modelPoint(c3)};
    const Flat h[4] = {imagePoint(c0), imagePoint(c1), imagePoint(c2), imagePoint(c3)};
    // (first, centre, second) of each triangle.
    static const int kTriangles[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (const auto& tri : kTriangles) {
        const float model = crossAbout(m[tri[1]], m[tri[0]], m[tri[2]]);
        const float image = crossAbout(h[tri[1]], h[tri[0]], h[tri[2]]);
        if (!(model * image > 0.001f)) return false;
    }
    return true;
}

bool normalizationStatistics(const std::vector<Correspondence>& correspondences, PointStatistics& out) {
    const size_t n = correspondences.size();
    if (n == 0) return false;
    if (n == 1) {
        const Correspondence& c = correspondences[0];
        out = {c.model.x, c.model.y, 0.0f, c.image.x, c.image.y, 0.0f};
        return false;
    }
    Moments model, image;
    for (const Correspondence& c : correspondences) {
        model.add(c.model.x, c.model.y);
        image.add(c.image.x, c.image.y);
    }
    const bool modelSpread = model.finish(double(n), out.modelMeanX, out.modelMeanY, out.modelSpread);
    const bool imageSpread = image.finish(double(n), out.imageMeanX, out.imageMeanY, out.imageSpread);
    return modelSpread && imageSpread;
}

bool triangulateCorrespondence(const Correspondence& c, const Matrix4x4& pose, float out[4]) {
    const Matrix3x3 R = pose.rotationPart();
    const Vector3f t = pose.translationPart();
    const Vector3f P = c.model, r = c.image;
    // p * E = t x (p * R).
    const Matrix3x3 E = R * skewMatrix(t);
    // The epipolar line of P in the current image, and that of r in the
    // reference view (E r as a column).
    const Vector3f l2 = transformPoint(P, E);
    const Vector3f l1 = transformPoint(r, transpose3x3(E));
    // P moved onto l1, and the normal of the plane through r and the normal of
    // its epipolar plane.
    const Vector3f q = cross3(l1, cross3(P, l1));
    const Vector3f w = cross3(r, l2);
    const float tw = dot3(t, w);
    out[0] = tw * q.x;
    out[1] = tw * q.y;
    out[2] = tw * q.z;
    out[3] = -dot3(q, transformPoint(w, transpose3x3(R)));
    return true;
}

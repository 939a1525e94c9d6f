/*
 * Answers ray, distance, area and normal queries for polygons lying in the plane z = 1, first for
 * a single polygon and then for a set of them placed by poses. A ray query meets the viewing ray
 * with the plane and tests the hit against the outline. Visible area instead projects a copy into
 * the camera, clips it to the image polygon and takes its signed area, so winding matters there.
 * Each pose in the set leads from the set's frame into the polygon's own: hits go through it
 * before the outline test, and vertices go through its inverse on export.
 */
#include "qor/PolygonSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qor/Line2D.h"

namespace {

Point2f dehomogenised(const Vector3f& v) { return Point2f{v.x / v.z, v.y / v.z}; }

float cross2(Point2f a, Point2f b) { return a.x * b.y - a.y * b.x; }

float dot2(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }

// A float coordinate truncated toward zero into 16 bits (NaN as 0).
int16_t truncated16(float v) {
    if (!(v == v)) return 0;
    // The limits are tested before the cast because converting a float outside int16_t is
    // undefined. In range, -3.9 becomes -3.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);
}

// The point X * R + t divided by its third coordinate (+-1e-6 when that is
// nearly 0).
Vector3f projected(const Vector3f& X, const Matrix3x3& R, const Vector3f& t) {
    const Vector3f Y = transformPoint(X, R) + t;
    float w = Y.z;
    // Keeps the division finite for points near the camera plane. The returned z is then Y.z / w
    // instead of 1: Y.z = 5e-7 gives 0.5.
    if (std::fabs(w) <= 1e-6f) w = Y.z > 0.0f ? 1e-6f : -1e-6f;
    return Vector3f{Y.x / w, Y.y / w, Y.z / w};
}

// Where the viewing ray meets the plane z = 1 in front of the camera.
bool rayHitsUnitPlane(const Point2f& image, const Pose& camera, Vector3f& X) {
    Vector3f C, D;
    viewingRay(image, camera, C, D);
    // A ray parallel to the plane has no single meeting point; the negated comparison turns NaN
    // away too.
    if (!(std::fabs(D.z) > 1e-6f)) return false;
    const float s = (1.0f - C.z) / D.z;
    // s * |D|^2 has the sign of s, so hits behind the ray's start are refused, with a little slack
    // for a start on the plane itself.
    if (!(s * dot3(D, D) > -1e-6f)) return false;
    X = C + s * D;
    return true;
}

Vector3f applyPose(const Pose& pose, const Vector3f& X) {
    return transformPoint(X, pose.rotationMatrix()) + pose.translation();
}

// E applied to X and divided by its third coordinate, as a plane point.
Point2f inEntryPlane(const Pose& E, const Vector3f& X) { return dehomogenised(applyPose(E, X)); }

}  // namespace

// ---- PolygonSurface ----

PolygonSurface PolygonSurface::fromHomography(const Matrix3x3& H, float h) {
    PolygonSurface p;
    // A frame of width 1 and height 2h around the origin, counter-clockwise with y up. H may
    // reverse that order.
    const float corners[4][2] = {{-0.5f, -h}, {0.5f, -h}, {0.5f, h}, {-0.5f, h}};
    for (const auto& c : corners) {
        const Vector3f v = transformPoint(Vector3f{c[0], c[1], 1.0f}, H);
        p.addVertex(v.x / v.z, v.y / v.z, v.z / v.z);
    }
    return p;
}

// Shoelace sum over the edges, starting with the closing one; positive for counter-clockwise
// order. The unit square (0,0), (1,0), (1,1), (0,1) sums to 2 and gives 1. It reads x and y
// without dividing by z, so it expects vertices with z = 1.
float PolygonSurface::signedArea() const {
    if (vertices_.size() < 3) return 0.0f;
    float sum = 0.0f;
    const Vector3f* prev = &vertices_.back();
    for (const Vector3f& cur : vertices_) {
        sum += prev->x * cur.y - prev->y * cur.x;
        prev = &cur;
    }
    return 0.5f * sum;
}

void PolygonSurface::makeCounterClockwise() {
    if (vertices_.size() >= 3 && signedArea() < 0.0f) vertices_.reverse();
}

bool PolygonSurface::contains(const Point2f& q) const {
    if (vertices_.empty()) return false;
    bool inside = false;
    const Vector3f* prev = &vertices_.back();
    for (const Vector3f& cur : vertices_) {
        const Point2f a = dehomogenised(*prev), b = dehomogenised(cur);
        prev = &cur;
        // On the edge (within 0.001 of its line and inside its extent). A
        // zero-length edge has no line: only its own point lies on it.
        const Line2D L = Line2D::fromPoints(a, b);
        if (L.a == 0.0f && L.b == 0.0f) {
            if (q == a) return true;
        } else if (std::fabs(L.a * q.x + L.b * q.y + L.c) <= 0.001f * std::sqrt(L.a * L.a + L.b * L.b)) {
            // The extent is compared along the edge's longer axis. On a vertical edge the x range
            // is a single value, and points within the line tolerance would fail it.
            const bool alongY = std::fabs(a.y - b.y) >= std::fabs(a.x - b.x);
            const float v = alongY ? q.y : q.x;
            const float lo = alongY ? std::min(a.y, b.y) : std::min(a.x, b.x);
            const float hi = alongY ? std::max(a.y, b.y) : std::max(a.x, b.x);
            if (lo <= v && v <= hi) return true;
        }
        // The edge crosses the horizontal through q at or left of q.
        const float lhs = (q.x - b.x) * (a.y - b.y), rhs = (a.x - b.x) * (q.y - b.y);
        // Even-odd rule. The half-open y range counts a vertex shared by two edges once and skips
        // horizontal edges. Comparing products avoids a division; the comparison flips with the
        // edge's direction because a.y - b.y changes sign.
        if ((b.y <= q.y && q.y < a.y && lhs >= rhs) || (a.y <= q.y && q.y < b.y && lhs <= rhs)) inside = !inside;
    }
    return inside;
}

float PolygonSurface::signedDistance(const Vector3f& p) const {
    if (vertices_.empty()) return FLT_MAX;
    const Point2f q = dehomogenised(p);
    const Point2f first = dehomogenised(vertices_.front());
    if (vertices_.size() == 1) return hypot2(q - first);
    const float area = signedArea();
    bool found = false;
    float best = 0.0f, bestSign = 1.0f;
    const Vector3f* prev = &vertices_.back();
    for (const Vector3f& cur : vertices_) {
        const Point2f a = dehomogenised(*prev), b = dehomogenised(cur);
        prev = &cur;
        const Point2f e = b - a;
        const float len2 = dot2(e, e);
        // Very short edges are skipped, which keeps the division by len2 well-conditioned. When no
        // edge is left, the distance to the first vertex is returned.
        if (!(len2 >= 0.001f)) continue;
        const float t = std::max(0.0f, std::min(1.0f, dot2(q - a, e) / len2));
        const float dist = hypot2(q - (a + t * e));
        if (!found || dist < best) {
            found = true;
            best = dist;
            // Negative means inside, and multiplying by the area makes that hold for both
            // windings. In the unit square, q = (0.5, 0.25) is nearest the bottom edge: cross2 is
            // 0.25 and the area 1, so the result is -0.25.
            bestSign = -cross2(e, q - a) * area < 0.0f ? -1.0f : 1.0f;
        }
    }
    if (!found) return hypot2(q - first);
    return bestSign * best;
}

// Cuts the polygon by one clipper edge after another, each pass working on the result of the last.
// Only what lies inside every edge line survives, so the clipper has to be convex; its winding may
// be either. Nothing changes when either polygon has fewer than three vertices.
void PolygonSurface::clip(const PolygonSurface& clipper) {
    if (vertices_.size() < 3 || clipper.vertices_.size() < 3) return;
    const bool ccw = clipper.signedArea() > 0.0f;
    const Vector3f* prev = &clipper.vertices_.back();
    std::vector<float> side;
    for (const Vector3f& cur : clipper.vertices_) {
        // The clipper's interior is where e . v > 0.
        const Vector3f e = ccw ? cross3(*prev, cur) : cross3(cur, *prev);
        prev = &cur;
        side.clear();
        size_t start = SIZE_MAX;
        bool anyOutside = false;
        for (const Vector3f& v : vertices_) {
            // The cross product of two homogeneous points is the line through them, and its dot
            // product with a vertex tells the side. For the edge (0,0) to (1,0), e is (0, 1, 0)
            // and s is simply y.
            const float s = dot3(e, v);
            if (s > 0.0f && start == SIZE_MAX) start = side.size();
            anyOutside = anyOutside || s < 0.0f;
            side.push_back(s);
        }
        // With no vertex strictly inside this edge, at most boundary points remain, so no area is
        // left and later edges need no test.
        if (start == SIZE_MAX) {
            vertices_.clear();
            return;
        }
        if (!anyOutside) continue;
        // Walk once around from the first vertex inside, keeping the vertices
        // not outside and adding the crossings of the edges that change side.
        std::vector<Vector3f> ring(vertices_.begin(), vertices_.end());
        const size_t n = ring.size();
        VertexList out;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (start + k) % n, j = (i + 1) % n;
            if (side[i] >= 0.0f) out.push_back(ring[i]);
            // Both signs must be strict: a vertex exactly on the line was already kept above and
            // would otherwise be added twice.
            if ((side[i] > 0.0f && side[j] < 0.0f) || (side[i] < 0.0f && side[j] > 0.0f)) {
                // The cross product of two lines is their common point. Since the sides differ
                // strictly, the edge really crosses the line.
                const Vector3f I = cross3(cross3(ring[i], ring[j]), e);
                out.push_back(Vector3f{I.x / I.z, I.y / I.z, 1.0f});
            }
        }
        vertices_.swap(out);
    }
}

// Overwrites the vertices with their projections, so callers that still need the original polygon
// project a copy.
void PolygonSurface::project(const Pose& pose) {
    const Matrix3x3& R = pose.rotationMatrix();
    const Vector3f t = pose.translation();
    for (Vector3f& v : vertices_) v = projected(v, R, t);
}

namespace {

template <class Iterator>
Rect16 boundingRectOfRange(Iterator first, Iterator last) {
    Rect16 r(0, 0, 0, 0);
    if (first == last) return r;
    for (Iterator v = first; v != last; ++v) r.extend(Point16(truncated16(v->x), truncated16(v->y)));
    // The origin as first point is lost to the unset rule of extend: add it again.
    if (truncated16(first->x) == 0 && truncated16(first->y) == 0) r.extend(kZeroPoint16);
    return r;
}

}  // namespace

Rect16 PolygonSurface::boundingRect() const { return boundingRectOfRange(vertices_.begin(), vertices_.end()); }

Rect16 PolygonSurface::boundingRectOf(const Vector3f* vertices, size_t count) {
    return boundingRectOfRange(vertices, vertices + count);
}

// Appends one edge per vertex, the closing edge first, without clearing out.
// PolygonSetSurface::edges relies on that number when it counts by polygon size.
void PolygonSurface::edgeList(std::vector<Edge>& out) const {
    if (vertices_.empty()) return;
    const Vector3f* prev = &vertices_.back();
    for (const Vector3f& cur : vertices_) {
        out.emplace_back(*prev, cur);
        prev = &cur;
    }
}

bool PolygonSurface::intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const {
    Vector3f X;
    if (!rayHitsUnitPlane(image, camera, X) || !contains(dehomogenised(X))) return false;
    const Matrix3x3& R = camera.rotationMatrix();
    // Depth is the hit's z in the camera frame, not the length along the ray. Both outputs stay
    // untouched when the function returns false.
    depth = (transformPoint(X, R) + camera.translation()).z;
    normal = -transformPoint(Vector3f{0.0f, 0.0f, 1.0f}, R);
    return true;
}

float PolygonSurface::hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const {
    Vector3f X;
    if (!rayHitsUnitPlane(image, camera, X)) return FLT_MAX;
    // The point is stored even when it lies outside the outline; the sign of the returned distance
    // tells which. A ray that misses the plane leaves it unset.
    point = X;
    if (vertices_.empty()) return FLT_MAX;
    return signedDistance(X);
}

float PolygonSurface::visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const {
    PolygonSurface copy(*this);
    copy.project(camera);
    if (copy.size() < 3) return 0.0f;
    // Clipping must follow projection, since the image polygon is compared with camera-plane
    // coordinates. The area keeps its sign here, whereas the set drops negative ones.
    if (imagePolygon.size() >= 3) copy.clip(imagePolygon);
    return copy.signedArea();
}

bool PolygonSurface::surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const {
    return imagePlaneSurface().surfacePoint(coordinates, point, pose);
}

bool PolygonSurface::normalAt(const Vector3f& point, Vector3f& normal) const {
    if (!(std::fabs(point.z - 1.0f) < 0.001f)) return false;
    if (!contains(dehomogenised(point))) return false;
    normal = Vector3f{0.0f, 0.0f, 1.0f};
    return true;
}

// ---- PolygonSetSurface ----

PlaneSurface PolygonSetSurface::entryPlane(const Pose& pose) {
    const Pose inv = pose.inverse();
    const Vector3f z = {0.0f, 0.0f, 1.0f};
    PlaneSurface plane;
    plane.set(-transformPoint(z, inv.rotationMatrix()), applyPose(inv, z));
    return plane;
}

void PolygonSetSurface::addPolygon(const Pose& pose, const PolygonSurface& polygon) {
    if (polygon.empty()) return;
    entries_.push_back(Entry{pose, polygon});
    // Only the stored copy is turned. visibleArea depends on this common winding to tell front
    // from back.
    entries_.back().polygon.makeCounterClockwise();
}

// The return value is the full edge count even when out is null or too small, so a first call with
// null gives the size needed. Capacity counts floats, six per edge: with room for 10, one edge is
// written.
uint32_t PolygonSetSurface::edges(float* out, size_t capacity) const {
    uint32_t count = 0;
    for (const Entry& e : entries_) count += uint32_t(e.polygon.size());
    if (!out) return count;
    std::vector<PolygonSurface::Edge> list;
    for (const Entry& e : entries_) {
        const Pose inv = e.pose.inverse();
        list.clear();
        e.polygon.edgeList(list);
        for (const PolygonSurface::Edge& edge : list) {
            if (capacity < 6) return count;
            const Vector3f a = applyPose(inv, edge.first), b = applyPose(inv, edge.second);
            const float v[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
            out = std::copy(v, v + 6, out);
            capacity -= 6;
        }
    }
    return count;
}

uint32_t PolygonSetSurface::triangles(float* out, size_t capacity) const {
    uint32_t count = 0;
    for (const Entry& e : entries_)
        if (e.polygon.size() > 2) count += uint32_t(e.polygon.size() - 2);
    if (!out) return count;
    std::vector<Vector3f> mapped;
    for (const Entry& e : entries_) {
        if (e.polygon.size() <= 2) continue;
        const Pose inv = e.pose.inverse();
        mapped.clear();
        for (const Vector3f& v : e.polygon.vertices()) mapped.push_back(applyPose(inv, v));
        // A fan from vertex 0: a quad yields (0, 1, 2) and (0, 2, 3), matching the size - 2
        // counted above. The fan covers the polygon exactly when it is convex.
        for (size_t i = 1; i + 1 < mapped.size(); ++i) {
            if (capacity < 9) return count;
            const Vector3f* t[3] = {&mapped[0], &mapped[i], &mapped[i + 1]};
            for (const Vector3f* v : t) {
                *out++ = v->x;
                *out++ = v->y;
                *out++ = v->z;
            }
            capacity -= 9;
        }
    }
    return count;
}

// Reports the first polygon hit in the order of adding, which need not be the nearest to the
// camera.
bool PolygonSetSurface::intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const {
    for (const Entry& e : entries_) {
        const PlaneSurface plane = entryPlane(e.pose);
        Vector3f X;
        if (!(plane.hitPoint(image, camera, X) < 0.001f)) continue;
        if (!e.polygon.contains(inEntryPlane(e.pose, X))) continue;
        const Matrix3x3& R = camera.rotationMatrix();
        depth = (transformPoint(X, R) + camera.translation()).z;
        normal = transformPoint(plane.normal(), R);
        return true;
    }
    return false;
}

float PolygonSetSurface::hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const {
    float best = FLT_MAX;
    for (const Entry& e : entries_) {
        const PlaneSurface plane = entryPlane(e.pose);
        Vector3f X;
        if (!(plane.hitPoint(image, camera, X) < 0.001f)) continue;
        const Point2f q = inEntryPlane(e.pose, X);
        const float d = e.polygon.signedDistance(Vector3f{q.x, q.y, 1.0f});
        // Inside beats outside; inside, nearer the edge; outside, nearer.
        if ((d < 0.0f && best < 0.0f && d > best) || (best > 0.0f && d < 0.0f) || (d > 0.0f && d < best)) {
            best = d;
            point = X;
        }
    }
    return best;
}

float PolygonSetSurface::visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const {
    float sum = 0.0f;
    for (const Entry& e : entries_) {
        // Polygon frame -> set frame -> camera.
        PolygonSurface copy(e.polygon);
        copy.project(Pose::relativeTo(camera, e.pose));
        copy.clip(imagePolygon);
        const float area = copy.signedArea();
        // Entries are stored counter-clockwise, so a negative area means the projection reversed
        // the winding, as for a polygon seen from behind. Adding it would cancel area that is
        // visible.
        if (area > 0.0f) sum += area;
    }
    return sum;
}

bool PolygonSetSurface::surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const {
    return imagePlaneSurface().surfacePoint(coordinates, point, pose);
}

bool PolygonSetSurface::normalAt(const Vector3f& point, Vector3f& normal) const {
    for (const Entry& e : entries_) {
        const PlaneSurface plane = entryPlane(e.pose);
        // The plane test receives normal before the outline is checked, so its value counts only
        // when true is returned.
        if (plane.normalAt(point, normal) && e.polygon.contains(inEntryPlane(e.pose, point))) return true;
    }
    return false;
}

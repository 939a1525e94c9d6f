// Planar polygons and sets of them.
//
// PolygonSurface is a closed polygon of homogeneous plane points (x, y, z),
// normally stored with z = 1: containment, distances and clipping use
// (x / z, y / z), area and orientation use x and y as stored. As a Surface it
// lies on the plane z = 1 of its own frame.
//
// PolygonSetSurface is a set of polygons, each placed by its own pose, that
// together form one surface (the faces of a polyhedron). An entry's pose maps
// points of the set's frame into the polygon's frame, where the polygon lies
// on z = 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "qor/Matrix3x3.h"
#include "qor/Pose.h"
#include "qor/Rect16.h"
#include "qor/Surface.h"

class PolygonSurface : public Surface {
public:
    using VertexList = std::list<Vector3f>;
    using Edge = std::pair<Vector3f, Vector3f>;

    PolygonSurface() = default;
    PolygonSurface(const PolygonSurface&) = default;
    // Reuses the destination's nodes and adds or drops the difference.
    PolygonSurface& operator=(const PolygonSurface&) = default;
    ~PolygonSurface() override {}

    // The corners (-0.5, -h), (0.5, -h), (0.5, h), (-0.5, h), each mapped as
    // (x, y, 1) * H = (x', y', w) and stored as (x' / w, y' / w, 1): the image
    // of a rectangle of width 1 and height 2h centred at the origin.
    static PolygonSurface fromHomography(const Matrix3x3& H, float h);

    void addVertex(const Vector3f& v) { vertices_.push_back(v); }
    void addVertex(float x, float y, float z) { vertices_.push_back(Vector3f{x, y, z}); }
    void clear() { vertices_.clear(); }
    size_t size() const { return vertices_.size(); }
    bool empty() const { return vertices_.empty(); }
    const VertexList& vertices() const { return vertices_; }

    // Half the shoelace sum of x and y as stored: positive for counter-clockwise
    // order in a y-up frame; 0 for fewer than 3 vertices.
    float signedArea() const;
    // Reverses the order of a polygon of 3 or more vertices with negative area.
    void makeCounterClockwise();
    // Inside or on the boundary (within 0.001 of an edge).
    bool contains(const Point2f& q) const;
    // Distance of (p.x / p.z, p.y / p.z) from the nearest edge, negative on the
    // interior side; FLT_MAX for an empty polygon.
    float signedDistance(const Vector3f& p) const;
    // Cuts this polygon down to its part inside the (convex) clipper; nothing
    // happens when either has fewer than 3 vertices. The polygon may become empty.
    void clip(const PolygonSurface& clipper);
    // Every vertex X becomes Y = X * R + t divided by Y.z (by +-1e-6 when
    // |Y.z| <= 1e-6).
    void project(const Pose& pose);
    // The bounding rectangle of the vertices' (x, y) truncated toward zero (not
    // divided by z, saturated to 16 bits), the second corner inclusive;
    // (0, 0, 0, 0) for an empty polygon.
    Rect16 boundingRect() const;
    // The same rectangle of `count` vertices in an array (no polygon built).
    static Rect16 boundingRectOf(const Vector3f* vertices, size_t count);
    // Appends (previous vertex, vertex) for every vertex from the first on, the
    // previous vertex of the first being the last.
    void edgeList(std::vector<Edge>& out) const;

    // Surface operations; hitTest and homography are the base defaults.
    bool intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const override;
    // FLT_MAX without a hit of z = 1 (point untouched); otherwise the hit point
    // is written and the value is its signed distance (FLT_MAX when empty).
    float hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const override;
    // The signed area of this polygon mapped into the image by the camera pose
    // and clipped by the image polygon.
    float visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const override;
    bool surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const override;
    // True with (0, 0, 1) for a point on z = 1 (within 0.001) inside the polygon.
    bool normalAt(const Vector3f& point, Vector3f& normal) const override;

private:
    VertexList vertices_;
};

class PolygonSetSurface : public Surface {
public:
    struct Entry {
        Pose pose;
        PolygonSurface polygon;
    };

    PolygonSetSurface() = default;
    PolygonSetSurface(const PolygonSetSurface&) = default;
    PolygonSetSurface& operator=(const PolygonSetSurface&) = default;
    ~PolygonSetSurface() override {}

    // Appends copies of both, the polygon made counter-clockwise; nothing for
    // an empty polygon.
    void addPolygon(const Pose& pose, const PolygonSurface& polygon);
    size_t size() const { return entries_.size(); }
    const Entry& entry(size_t i) const { return entries_[i]; }

    // The number of edges over all polygons (one per vertex). With out, the
    // two end points of each edge, mapped into the set's frame, as six floats;
    // only whole edges that fit into capacity floats are written.
    uint32_t edges(float* out, size_t capacity = SIZE_MAX) const;
    // The number of triangles of the polygons' fans (n - 2 per polygon of n > 2
    // vertices). With out, nine floats per triangle (first vertex, vertex i,
    // vertex i + 1) mapped into the set's frame, as many whole ones as fit.
    uint32_t triangles(float* out, size_t capacity = SIZE_MAX) const;

    // The first entry (in insertion order) whose plane is hit inside its polygon.
    bool intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const override;
    // The best signed distance over the entries whose planes are hit: an inside
    // hit beats any outside one, among inside hits the one nearest its edge,
    // among outside hits the nearest; FLT_MAX when no plane is hit.
    float hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const override;
    // The sum of the entries' positive visible areas.
    float visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const override;
    bool surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const override;
    bool normalAt(const Vector3f& point, Vector3f& normal) const override;

    // The plane z = 1 of an entry's frame in the set's frame, facing -z of
    // that frame.
    static PlaneSurface entryPlane(const Pose& pose);

private:
    std::vector<Entry> entries_;
};

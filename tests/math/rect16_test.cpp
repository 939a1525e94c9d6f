/*
 * Pins down the exact integer behaviour of 16-bit rectangles, sizes, points and quads, plus the
 * float quad and the free geometry functions on points. Hand-worked cases fix the rules for
 * borders, rounding, wrap-around and degenerate input, and seeded random trials compare results
 * with references computed in wider or floating types inside the tests. Each test builds its own
 * values, so none depends on another having run. Within a test, however, the rectangle or output
 * point is often changed step by step, so the expected numbers depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qor/Rect16.h"

namespace {

// Compares the four stored edges one by one, so a failure names the edge that differs. Signature
// values are plain int, which lets callers pass literals without casts.
void expectRect(const Rect16& r, int x0, int y0, int x1, int y1) {
    EXPECT_EQ(r.x0, x0);
    EXPECT_EQ(r.y0, y0);
    EXPECT_EQ(r.x1, x1);
    EXPECT_EQ(r.y1, y1);
}

// Corners go in as given, without reordering, so callers must list them around the outline.
// Centroid and area are not computed here; callers ask for them afterwards.
Quad makeQuad(const float (&pts)[4][2]) {
    Quad q;
    for (int i = 0; i < 4; ++i) {
        q.x[i] = pts[i][0];
        q.y[i] = pts[i][1];
    }
    return q;
}

}  // namespace

TEST(Rect16, LayoutAndCornerReferences) {
    Rect16 r(1, 2, 3, 4);
    EXPECT_EQ(r.topLeft(), Point16(1, 2));
    EXPECT_EQ(r.bottomRight(), Point16(3, 4));
    EXPECT_EQ(r.topRight(), Point16(3, 2));
    EXPECT_EQ(r.bottomLeft(), Point16(1, 4));
    // The corner accessors return references into the rectangle, so writing through them changes
    // its edges: only x0 changes here, then both x1 and y1.
    r.topLeft().x = -7;
    r.bottomRight() = Point16(9, 9);
    expectRect(r, -7, 2, 9, 9);
    // Compares raw addresses to prove that each corner overlays the edge fields themselves, which
    // requires x0, y0 and x1, y1 to be adjacent pairs.
    EXPECT_EQ(reinterpret_cast<const char*>(&r.topLeft()), reinterpret_cast<const char*>(&r.x0));
    EXPECT_EQ(reinterpret_cast<const char*>(&r.bottomRight()), reinterpret_cast<const char*>(&r.x1));
    expectRect(Rect16().make(5, 6, 7, 8), 5, 6, 7, 8);
    expectRect(Rect16().pack(5, 6, 7, 8), 5, 6, 7, 8);
    expectRect(Rect16(Point16(9, 9), Point16(1, 1)), 9, 9, 1, 1);  // not reordered
    expectRect(Rect16::fromPointSize(Point16(3, 4), Size16(10, 20)), 3, 4, 13, 24);
    expectRect(Rect16::fromSize(Size16(640, 480)), 0, 0, 640, 480);
    Size16 s;
    // Width takes the low half of the packed word and height the high half. 0xABCD does not fit a
    // positive int16_t, so this also shows that the sign bit does not spill into the other half.
    s.set(0x1234, 0xABCD);
    EXPECT_EQ(s.packed(), 0xABCD1234u);
    EXPECT_EQ(Size16::fromPacked(0xABCD1234u), s);
    EXPECT_EQ(Rect16(0, 0, 300, 70).size(), Size16(300, 70));
}

TEST(Rect16, ContainsTable) {
    // Containment is half-open: the left and top edges belong to the rectangle, the right and
    // bottom edges do not. That is why x = 9 is inside and x = 10 is outside.
    const Rect16 r(0, 0, 10, 10);
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {{0, 0, true}, {9, 9, true}, {10, 5, false}, {5, 10, false}, {-1, 0, false}, {0, -1, false}};
    for (const Case& c : cases) EXPECT_EQ(r.contains(Point16(c.x, c.y)), c.inside) << c.x << "," << c.y;
}

TEST(Rect16, EdgeTable) {
    struct Case {
        Rect16 a, b;
        Rect16 intersection;
        bool empty;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, true},  // touching: kept, empty
        {{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 0, 0, 0}, true},     // apart: zeroed
        {{0, 0, 10, 10}, {5, -5, 8, 20}, {5, 0, 8, 10}, false},
        {{-5, -5, 5, 5}, {-10, -10, 0, 0}, {-5, -5, 0, 0}, false},
        {{0, 0, 10, 10}, {0, 11, 10, 20}, {0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        // The intersection takes the larger low edges and the smaller high edges. For the touching
        // pair, x runs from max(0, 10) = 10 to min(10, 20) = 10, which is kept; with a gap it
        // would run from 11 to 10, and the result is zeroed instead.
        const Rect16 r = Rect16::intersection(c.a, c.b);
        EXPECT_EQ(r, c.intersection);
        EXPECT_EQ(r.isEmpty(), c.empty);
        Rect16 inPlace = c.a;
        // The in-place form must give the same rectangle as the static one and return the object
        // itself, so that calls can be chained.
        EXPECT_EQ(&inPlace.intersect(c.b), &inPlace);
        EXPECT_EQ(inPlace, c.intersection);
    }
    Rect16 u(5, 5, 10, 10);
    // unite gives an all-zero rectangle no special treatment: it counts as the point at the origin
    // and pulls the low corner from (5, 5) to (0, 0). This differs from extend, where all zeros
    // mean unset.
    u.unite(Rect16(0, 0, 0, 0));
    expectRect(u, 0, 0, 10, 10);
    // Inverted edges are not reported as empty: the width is 3 - 5 = -2. Callers cannot use
    // isEmpty to detect a reversed rectangle.
    EXPECT_FALSE(Rect16(5, 5, 3, 8).isEmpty());
    // The midpoint -1.5 becomes -1, so halving goes toward zero and not down to -2.
    EXPECT_EQ(Rect16(-3, -3, 0, 0).center(), Point16(-1, -1));
    EXPECT_EQ(Rect16(0, 0, 300, 300).area(), 90000);
    // The true width 65535 does not fit 16 bits and comes back as -1. The area of the same
    // rectangle is still 65535, so area must work from the wider edge differences and not from
    // width().
    EXPECT_EQ(Rect16(-32768, 0, 32767, 1).width(), -1);
    EXPECT_EQ(Rect16(-32768, 0, 32767, 1).area(), 65535);
    EXPECT_EQ(Rect16(0, 3, 1, -2).height(), -5);
    // Both sides are negative, -4 and -5, and their product is 20.
    EXPECT_EQ(Rect16(0, 3, -4, -2).area(), 20);
    // 65535 squared is 4294836225, which becomes -131071 when reduced to a signed 32-bit value.
    // The product has to be formed in unsigned arithmetic, because signed overflow is undefined in
    // C++.
    EXPECT_EQ(Rect16(-32768, -32768, 32767, 32767).area(), int32_t(65535u * 65535u));  // wraps, defined
}

TEST(Rect16, ExtendMakesAnInclusiveBox) {
    Rect16 r(0, 0, 0, 0);
    // An all-zero box means that no point has been added yet, so the first point replaces it.
    // Otherwise the box would stretch from the origin to (7, 3).
    r.extend(Point16(7, 3));
    expectRect(r, 7, 3, 7, 3);
    r.extend(Point16(9, 1));
    expectRect(r, 7, 1, 9, 3);
    // After extend, x1 and y1 are themselves covered points, while contains excludes those edges.
    // Code that mixes the two must add one to the high edges first.
    EXPECT_FALSE(r.contains(Point16(9, 1)));
    Rect16 z(0, 0, 0, 0);
    z.extend(Point16(0, 0));
    expectRect(z, 0, 0, 0, 0);
    z.extend(Point16(-4, 6));
    expectRect(z, -4, 6, -4, 6);  // the all-zero box is still unset
}

TEST(Rect16, ScaleTranslateInflate) {
    Rect16 a(0, 0, 10, 10);
    // Scaling keeps the centre (5, 5) and multiplies the half size: 5 * 2 = 10 gives -5 to 15.
    a.scale(2.0f);
    expectRect(a, -5, -5, 15, 15);
    Rect16 b(0, 0, 10, 10);
    // Half size 2.5 puts the edges at 2.5 and 7.5. Both round upward, to 3 and 8, so the width
    // stays 5.
    b.scale(0.5f);
    expectRect(b, 3, 3, 8, 8);
    Rect16 c(100, 50, 200, 150);
    c.scale(1.0f);
    expectRect(c, 100, 50, 200, 150);
    Rect16 t(1, 2, 3, 4);
    t.translate(Point16(10, -20));
    expectRect(t, 11, -18, 13, -16);
    // 11 + 32767 = 32778 is beyond the int16_t range and wraps to -32758, without saturating.
    t.translate(Point16(32767, 0));
    EXPECT_EQ(t.x0, int16_t(11 + 32767));  // wraps
    Rect16 i(10, 10, 20, 20);
    // Each amount applies to both sides of its axis: x grows from 10..20 to 7..23, and the
    // negative y amount shrinks 10..20 to 12..18.
    i.inflate(3, -2);
    expectRect(i, 7, 12, 23, 18);
}

TEST(Rect16, QuadCentroidSizeAndArea) {
    Quad16 q;
    // A new quad holds -1 as its area, a value that marks it as not yet computed. computeArea both
    // returns the area and stores it in the field.
    EXPECT_EQ(q.area, -1.0f);
    EXPECT_EQ(Quad().area, -1.0f);
    const int16_t xs[4] = {0, 3, 3, 0}, ys[4] = {0, 0, 3, 3};
    for (int i = 0; i < 4; ++i) {
        q.x[i] = xs[i];
        q.y[i] = ys[i];
    }
    // The centre 1.5 is truncated to 1. From (1, 1) the corner distances are about 1.4, 2.2, 2.8
    // and 2.2; cut to whole numbers they add up to 7, and 7 / 4 gives 1. Averaging first would
    // give 2.
    q.computeCentroidAndSize();
    EXPECT_EQ(q.cx, 1);
    EXPECT_EQ(q.cy, 1);
    EXPECT_EQ(q.meanCornerDistance, 1);
    EXPECT_EQ(q.computeArea(), 9.0f);
    EXPECT_EQ(q.area, 9.0f);
    Quad16 neg;
    const int16_t nx[4] = {-5, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        neg.x[i] = nx[i];
        neg.y[i] = 0;
    }
    // The sum -5 divided by 4 is -1.25. Truncation gives -1, where a right shift or a floor would
    // give -2.
    neg.computeCentroid();
    EXPECT_EQ(neg.cx, -1);  // toward zero
    // Far-apart corners: the diagonal cross product does not fit 32 bits.
    Quad16 big;
    const int16_t bx[4] = {-30000, 30000, 30000, -30000}, by[4] = {-30000, -30000, 30000, 30000};
    for (int i = 0; i < 4; ++i) {
        big.x[i] = bx[i];
        big.y[i] = by[i];
    }
    // Both diagonals span 60000 in x and y, so their cross product is 7.2e9 and half of it is the
    // area. The contains calls below check the same quad just inside and just outside its left
    // side.
    EXPECT_FLOAT_EQ(big.computeArea(), 3.6e9f);
    EXPECT_TRUE(big.contains(0, 0));
    EXPECT_FALSE(big.contains(-30001, 0));

    const float pts[4][2] = {{1, 1}, {5, 1}, {5, 4}, {1, 4}};
    Quad f = makeQuad(pts);
    f.computeCentroidAndSize();
    EXPECT_FLOAT_EQ(f.cx, 3.0f);
    EXPECT_FLOAT_EQ(f.cy, 2.5f);
    EXPECT_FLOAT_EQ(f.meanCornerDistance, 2.5f);
    EXPECT_FLOAT_EQ(f.computeArea(), 12.0f);
}

TEST(Rect16, QuadContainsAgreesWithAConvexReference) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coord(-50, 50);
    int tested = 0;
    for (int trial = 0; trial < 200; ++trial) {
        // A convex quadrilateral from a rectangle's corners jittered inwards.
        const int cx = coord(rng), cy = coord(rng);
        // Half sizes of at least 10 keep the corner offsets of up to 3 small, so the outline stays
        // convex. Test points lie up to 50 from the centre, which yields both inside and outside
        // cases.
        const int w = 10 + std::abs(coord(rng)), h = 10 + std::abs(coord(rng));
        const int16_t xs[4] = {int16_t(cx - w), int16_t(cx + w), int16_t(cx + w - 3), int16_t(cx - w + 2)};
        const int16_t ys[4] = {int16_t(cy - h), int16_t(cy - h + 2), int16_t(cy + h), int16_t(cy + h - 1)};
        Quad16 q;
        Quad f;
        for (int i = 0; i < 4; ++i) {
            q.x[i] = xs[i];
            q.y[i] = ys[i];
            f.x[i] = xs[i];
            f.y[i] = ys[i];
        }
        for (int k = 0; k < 30; ++k) {
            const int px = cx + coord(rng), py = cy + coord(rng);
            // Reference: strictly on one side of all four edges (skip edge points).
            int pos = 0, neg = 0;
            for (int i = 0; i < 4; ++i) {
                const int j = (i + 1) % 4;
                const long cr = long(xs[j] - xs[i]) * (py - ys[i]) - long(ys[j] - ys[i]) * (px - xs[i]);
                pos += cr > 0;
                neg += cr < 0;
            }
            // A zero cross product puts the point on the line through an edge, where integer and
            // float versions may legitimately differ, so such points are skipped.
            if (pos + neg != 4) continue;
            const bool inside = pos == 4 || neg == 4;
            EXPECT_EQ(q.contains(int16_t(px), int16_t(py)), inside);
            EXPECT_EQ(f.contains(float(px), float(py)), inside);
            ++tested;
        }
    }
    // Guards against a test that passes by skipping: of the 200 * 30 = 6000 points, more than half
    // must really have been compared.
    EXPECT_GT(tested, 3000);
}

TEST(Rect16, RectifiedAspectRatioRecoversAProjectedRectangle) {
    // Axis-aligned: w / h whatever the focal length.
    const float rect[4][2] = {{0, 0}, {40, 0}, {40, 10}, {0, 10}};
    for (float focal : {0.0f, 1.0f, 500.0f}) EXPECT_FLOAT_EQ(makeQuad(rect).rectifiedAspectRatio(focal), 4.0f);
    // Three collinear corners: 1.
    const float line[4][2] = {{0, 0}, {10, 0}, {10, 10}, {10, 20}};  // corners 1, 2, 3 in a row
    EXPECT_EQ(makeQuad(line).rectifiedAspectRatio(300.0f), 1.0f);
    // A W x H rectangle tilted in space, seen by a pinhole of focal f centred at the origin.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 30; ++trial) {
        const float f = 600.0f;
        const float W = 1.0f + std::fabs(u(rng)), H = 1.0f + std::fabs(u(rng));
        const float a = 0.6f * u(rng), b = 0.6f * u(rng);  // tilt angles
        // Two orthonormal in-plane axes after tilting about y then x.
        const float ux = std::cos(a), uy = 0, uz = std::sin(a);
        // This axis has unit length and a zero dot product with the first one, since the terms
        // with sin(a)cos(a)sin(b) cancel. The corners therefore form a true W by H rectangle in
        // space.
        const float vx = -std::sin(a) * std::sin(b), vy = std::cos(b), vz = std::cos(a) * std::sin(b);
        // The depth of 8 outweighs the tilt: sides of at most 2 and angles of at most 0.6 shift Z
        // by less than 2.3, so the division by Z stays well away from zero.
        const float C[3] = {0.3f * u(rng) - W / 2, 0.3f * u(rng) - H / 2, 8.0f};
        const float corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
        Quad q;
        for (int i = 0; i < 4; ++i) {
            const float X = C[0] + corners[i][0] * ux + corners[i][1] * vx;
            const float Y = C[1] + corners[i][0] * uy + corners[i][1] * vy;
            const float Z = C[2] + corners[i][0] * uz + corners[i][1] * vz;
            q.x[i] = f * X / Z;
            q.y[i] = f * Y / Z;
        }
        // With the focal length given, the ratio must match within 0.2 percent. Passing 0 makes
        // the function derive it from the perspective, so ten times more error is allowed.
        EXPECT_NEAR(q.rectifiedAspectRatio(f), W / H, 2e-3f * W / H) << trial;
        EXPECT_NEAR(q.rectifiedAspectRatio(0.0f), W / H, 2e-2f * W / H) << trial;  // focal estimated
    }
}

TEST(Rect16, IntegerPointGeometry) {
    EXPECT_FLOAT_EQ(hypot16(Point16(-3, 4)), 5.0f);
    Point16 q(99, 99);
    ASSERT_TRUE(lineIntersection16(Point16(0, 0), Point16(10, 10), Point16(0, 10), Point16(10, 0), q));
    EXPECT_EQ(q, Point16(5, 5));
    q = Point16(99, 99);
    // Parallel lines return false and leave the output point alone, which the preset (99, 99)
    // makes visible.
    EXPECT_FALSE(lineIntersection16(Point16(0, 0), Point16(10, 0), Point16(0, 5), Point16(7, 5), q));
    EXPECT_EQ(q, Point16(99, 99));
    // Random crossings against a double reference, truncated toward zero.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> c(-200, 200);
    for (int trial = 0; trial < 500; ++trial) {
        const Point16 a(c(rng), c(rng)), b(c(rng), c(rng)), d0(c(rng), c(rng)), d1(c(rng), c(rng));
        // Each line is written as A x + B y = C, and Cramer's rule gives the crossing. The integer
        // inputs are small enough for the products to be exact in double, so det is zero exactly
        // when the lines are parallel or a point pair coincides.
        const double A1 = b.y - a.y, B1 = a.x - b.x, C1 = double(a.x) * b.y - double(a.y) * b.x;
        const double A2 = d1.y - d0.y, B2 = d0.x - d1.x, C2 = double(d0.x) * d1.y - double(d0.y) * d1.x;
        const double det = A1 * B2 - A2 * B1;
        Point16 r(0, 0);
        ASSERT_EQ(lineIntersection16(a, b, d0, d1, r), det != 0);
        if (det == 0) continue;
        EXPECT_EQ(r.x, int16_t(std::trunc((C1 * B2 - C2 * B1) / det)));
        EXPECT_EQ(r.y, int16_t(std::trunc((C2 * A1 - C1 * A2) / det)));
    }
    // Strictly convex in both orientations; a straight corner or a self-crossing is not.
    EXPECT_TRUE(segmentsIntersect16(Point16(0, 0), Point16(10, 0), Point16(10, 10), Point16(0, 10)));
    EXPECT_TRUE(segmentsIntersect16(Point16(0, 0), Point16(0, 10), Point16(10, 10), Point16(10, 0)));
    // The second corner lies on the line between its neighbours, so one diagonal merely touches
    // the end of the other, and that does not count.
    EXPECT_FALSE(segmentsIntersect16(Point16(0, 0), Point16(5, 0), Point16(10, 0), Point16(5, 10)));
    EXPECT_FALSE(segmentsIntersect16(Point16(0, 0), Point16(10, 10), Point16(10, 0), Point16(0, 10)));
    EXPECT_NEAR(segmentAngleCos(Point16(0, 0), Point16(10, 0), Point16(3, 3), Point16(3, 9)), 0.0f, 1e-6f);
    // The directions are opposite, (10, 0) and (-6, 0), yet the result is 1: the sign of the
    // cosine is dropped. A zero-length segment gives 0, as the next check shows.
    EXPECT_NEAR(segmentAngleCos(Point16(0, 0), Point16(10, 0), Point16(8, 1), Point16(2, 1)), 1.0f, 1e-6f);
    EXPECT_EQ(segmentAngleCos(Point16(4, 4), Point16(4, 4), Point16(0, 0), Point16(1, 1)), 0.0f);
    // Positive where cross(b - a, p - a) < 0: below the x axis in a y-up reading.
    EXPECT_FLOAT_EQ(pointLineDistance16(Point16(3, -4), Point16(0, 0), Point16(10, 0)), 4.0f);
    EXPECT_FLOAT_EQ(pointLineDistance16(Point16(3, 4), Point16(0, 0), Point16(10, 0)), -4.0f);
    // Halves round toward positive infinity, as in floor(v + 0.5): -0.5 becomes 0 and 2.5 becomes
    // 3.
    EXPECT_EQ(roundPoint({-0.5f, 2.5f}), Point16(0, 3));
    EXPECT_EQ(roundPoint({-0.6f, 2.4f}), Point16(-1, 2));
    EXPECT_EQ(roundPoint({invalidFloat(), 1e30f}).x, 0);  // no undefined conversion
}

TEST(Rect16, ApplyHomography) {
    Matrix3x3 T;
    // Elements 6 and 7 hold the translation, so the matrix is applied as x * H[0] + y * H[3] +
    // H[6], the layout used by the reference below.
    T[6] = 5.0f;
    T[7] = -3.0f;
    EXPECT_EQ(applyHomography16(T, Point16(10, 20)), Point16(15, 17));
    Matrix3x3 S(2, 0, 0, 0, 2, 0, 0, 0, 4);  // w = 4: halves
    EXPECT_EQ(applyHomography16(S, Point16(7, 9)), Point16(4, 5));  // 3.5 -> 4, 4.5 -> 5
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        Matrix3x3 H(1 + 0.1f * u(rng), 0.1f * u(rng), 1e-3f * u(rng), 0.1f * u(rng), 1 + 0.1f * u(rng),
                    1e-3f * u(rng), 50 * u(rng), 50 * u(rng), 1);
        const Point16 p(int(200 * u(rng)), int(200 * u(rng)));
        // Coordinates below 200 and perspective terms below 1e-3 keep W between 0.6 and 1.4, so
        // the division is always well defined. The reference stays in float because the rounded
        // results must agree exactly.
        const float X = p.x * H[0] + p.y * H[3] + H[6], Y = p.x * H[1] + p.y * H[4] + H[7],
                    W = p.x * H[2] + p.y * H[5] + H[8];
        const Point16 r = applyHomography16(H, p);
        EXPECT_EQ(r.x, int(std::floor(X / W + 0.5f)));
        EXPECT_EQ(r.y, int(std::floor(Y / W + 0.5f)));
    }
}

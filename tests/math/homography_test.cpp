// Four-point and linear homographies, their plane-pose decomposition and the
// local measures of a homography.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "homography_test_util.h"
#include "qor/Homography.h"

using namespace homogtest;
using posetest::expectVectorNear;
using posetest::maxDifference;

namespace {

const Vector3f kSquare[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

}  // namespace

// ---- squareToQuadHomography ----

TEST(SquareToQuad, FourRandomPairsAreMappedExactly) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 200; ++trial) {
        // Four points of a convex quadrangle (one per quadrant, in turn), both
        // sides in homogeneous form with arbitrary positive scales.
        const Matrix3x3 G = randomHomography(rng);
        Correspondence c[4];
        const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            const float x = sx[i] * uniform(rng, 0.3f, 1.0f), y = sy[i] * uniform(rng, 0.3f, 1.0f);
            const float wm = uniform(rng, 0.5f, 2.0f), wq = uniform(rng, 0.5f, 2.0f);
            const Vector3f q = mapPoint(G, x, y);
            c[i] = {{x * wm, y * wm, wm}, q * wq};
        }
        const Matrix3x3 H = squareToQuadHomography(c[0], c[1], c[2], c[3]);
        for (int i = 0; i < 4; ++i) EXPECT_LT(parallelism(apply(H, c[i].model), c[i].image), 1e-5) << trial;
        // Four pairs fix a homography: it is G up to scale.
        EXPECT_LT(differenceUpToScale(H, G), 1e-3f) << trial;
    }
}

TEST(SquareToQuad, UnitSquareModelGivesTheSquareToQuadMatrix) {
    std::mt19937 rng(2);
    const Matrix3x3 G = randomHomography(rng);
    Correspondence c[4];
    for (int i = 0; i < 4; ++i) c[i] = {kSquare[i], apply(G, kSquare[i])};
    const Matrix3x3 H = squareToQuadHomography(c[0], c[1], c[2], c[3]);
    // Row 2 of N is A's ray, rows 0 and 1 are kB B - A and kD D - A: with rays
    // that are exact images under G, kB = kD = 1 once the scales agree.
    expectVectorNear({H.m[6], H.m[7], H.m[8]}, c[0].image, 1e-5f);
    const Vector3f b = apply(H, kSquare[1]), d = apply(H, kSquare[3]);
    EXPECT_LT(parallelism(b, c[1].image), 1e-6);
    EXPECT_LT(parallelism(d, c[3].image), 1e-6);
    EXPECT_LT(differenceUpToScale(H, G), 1e-4f);

    // Rays equal to the model points: a multiple of the identity.
    Correspondence same[4];
    const Vector3f pts[4] = {{0.2f, 0.1f, 1}, {2.0f, 0.3f, 1}, {1.5f, 1.8f, 1}, {-0.4f, 1.1f, 1}};
    for (int i = 0; i < 4; ++i) same[i] = {pts[i], pts[i]};
    const Matrix3x3 I = squareToQuadHomography(same[0], same[1], same[2], same[3]);
    EXPECT_LT(differenceUpToScale(I, Matrix3x3()), 1e-5f);
}

TEST(SquareToQuad, PointOverloadMapsOntoTheUnitSquare) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        Vector3f p[4];
        const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            const float w = uniform(rng, 0.5f, 3.0f);
            p[i] = Vector3f{100.0f + sx[i] * uniform(rng, 20, 80), 50.0f + sy[i] * uniform(rng, 20, 80), 1.0f} * w;
        }
        Matrix3x3 M;
        squareToQuadHomography(p[0], p[1], p[2], p[3], M);
        for (int i = 0; i < 4; ++i) EXPECT_LT(parallelism(apply(M, p[i]), kSquare[i]), 1e-5) << trial;
        // Its inverse maps the square corners back onto the points.
        const Matrix3x3 T = inverse3x3(M);
        for (int i = 0; i < 4; ++i) EXPECT_LT(parallelism(apply(T, kSquare[i]), p[i]), 1e-4) << trial;
    }
    // With the unit square itself M is a multiple of the identity.
    Matrix3x3 M;
    squareToQuadHomography(kSquare[0], kSquare[1], kSquare[2], kSquare[3], M);
    EXPECT_LT(differenceUpToScale(M, Matrix3x3()), 1e-6f);
}

TEST(SquareToQuad, CollinearPointsGiveNonFiniteOrSingularMatrices) {
    const Vector3f q[4] = {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
    auto fit = [&](const Vector3f m[4], const Vector3f r[4]) {
        Correspondence c[4];
        for (int i = 0; i < 4; ++i) c[i] = {m[i], r[i]};
        return squareToQuadHomography(c[0], c[1], c[2], c[3]);
    };
    // Model points A, C, D on one line (x = 0): division by zero.
    const Vector3f acd[4] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 2, 1}};
    EXPECT_FALSE(allFinite(fit(acd, q)));
    // Rays B, C, D on one line.
    const Vector3f bcd[4] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}};
    EXPECT_FALSE(allFinite(fit(kSquare, bcd)));
    // Model points A, B, C on one line: finite but singular.
    const Vector3f abc[4] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 1, 1}};
    const Matrix3x3 H = fit(abc, q);
    EXPECT_TRUE(allFinite(H));
    EXPECT_NEAR(det3x3(H), 0.0f, 1e-4f);
}

// ---- linearHomography ----

TEST(LinearHomography, ExactPairsGiveTheHomographyOverItsLastElement) {
    std::mt19937 rng(4);
    for (int trial = 0; trial < 20; ++trial) {
        const Matrix3x3 G = randomHomography(rng);
        std::vector<Correspondence> cs;
        std::vector<int> idx;
        const int n = 5 + trial % 20;
        for (int i = 0; i < n; ++i) {
            Correspondence c = pairOf(G, uniform(rng, -1, 1), uniform(rng, -1, 1));
            // Third coordinates are not read: both points count as (x, y, 1).
            c.model.z = uniform(rng, 0.5f, 2.0f);
            c.image.z = uniform(rng, 0.5f, 2.0f);
            cs.push_back(c);
            idx.push_back(i);
        }
        const Matrix3x3 H = linearHomography(cs, idx);
        EXPECT_EQ(H.m[8], 1.0f);
        Matrix3x3 expected = G;
        for (float& e : expected.m) e /= G.m[8];
        EXPECT_LT(maxDifference(H, expected), 2e-3f) << trial;
    }
}

TEST(LinearHomography, RecoversAKnownHomographyFromNoisyPairs) {
    std::mt19937 rng(5);
    const Matrix3x3 G = randomHomography(rng);
    const std::vector<Correspondence> cs = noisyPairsOf(rng, G, 200, 0.002f);
    // Every other pair only: the list may name a subset.
    std::vector<int> idx;
    for (int i = 0; i < 200; i += 2) idx.push_back(i);
    const Matrix3x3 H = linearHomography(cs, idx);
    // The fitted map agrees with G over the square within a few noise deviations.
    for (float x = -1; x <= 1; x += 0.5f)
        for (float y = -1; y <= 1; y += 0.5f) {
            const Vector3f a = mapPoint(H, x, y), b = mapPoint(G, x, y);
            EXPECT_NEAR(a.x, b.x, 2e-3f);
            EXPECT_NEAR(a.y, b.y, 2e-3f);
        }
}

TEST(LinearHomography, TooFewPairsOrBadIndicesGiveTheZeroMatrix) {
    std::mt19937 rng(6);
    const Matrix3x3 G = randomHomography(rng);
    std::vector<Correspondence> cs;
    for (int i = 0; i < 6; ++i) cs.push_back(pairOf(G, uniform(rng, -1, 1), uniform(rng, -1, 1)));
    EXPECT_EQ(linearHomography(cs, {0, 1, 2, 3}), kZeroMatrix3x3);
    EXPECT_EQ(linearHomography(cs, {0, 1, 2, 3, 6}), kZeroMatrix3x3);
    EXPECT_EQ(linearHomography(cs, {0, 1, -1, 3, 4}), kZeroMatrix3x3);
    EXPECT_NE(linearHomography(cs, {0, 1, 2, 3, 4}), kZeroMatrix3x3);
}

// ---- decomposeHomography ----

namespace {

struct PlaneView {
    Matrix3x3 R;
    Vector3f t, n;
    float d;
    Matrix3x3 H;  // proportional to R + n^T t / d
    std::vector<Correspondence> cs;
};

// A plane n . X = d in front of the source frame, a camera (R, t) looking at
// it, and points of the plane with their images in the target frame.
PlaneView randomPlaneView(std::mt19937& rng) {
    PlaneView v;
    const Vector3f tilt = {uniform(rng, -0.5f, 0.5f), uniform(rng, -0.5f, 0.5f), 1.0f};
    v.n = tilt * (1.0f / norm3(tilt));
    v.d = uniform(rng, 1.0f, 4.0f);
    v.R = posetest::randomRotation(rng, 0.6);
    v.t = {uniform(rng, -0.5f, 0.5f), uniform(rng, -0.5f, 0.5f), uniform(rng, -0.5f, 0.5f)};
    const float scale = uniform(rng, 0.3f, 3.0f) * (rng() % 2 ? 1.0f : -1.0f);
    const float nv[3] = {v.n.x, v.n.y, v.n.z}, tv[3] = {v.t.x, v.t.y, v.t.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) v.H.at(r, c) = scale * (v.R.at(r, c) + nv[r] * tv[c] / v.d);
    // Points of the plane near its foot point, in front of both frames.
    for (int i = 0; i < 12; ++i) {
        const Vector3f foot = v.n * v.d;
        Vector3f e1 = posetest::randomUnit(rng);
        e1 = e1 - v.n * dot3(e1, v.n);
        const Vector3f X = foot + e1 * uniform(rng, 0.0f, 0.8f);
        v.cs.push_back({X, posetest::times(X, v.R) + v.t});
    }
    return v;
}

}  // namespace

TEST(DecomposeHomography, RecoversThePlanePoseAndRecomposes) {
    std::mt19937 rng(7);
    int checked = 0;
    for (int trial = 0; trial < 100; ++trial) {
        const PlaneView v = randomPlaneView(rng);
        const std::vector<bool> mask(v.cs.size(), true);
        Matrix3x3 R;
        Vector3f t, n;
        float d = 0;
        // The previous normal near the true one chooses the true solution.
        ASSERT_TRUE(decomposeHomography(v.H, v.cs, mask, v.n, R, t, n, d)) << trial;
        expectVectorNear(n, v.n, 2e-3f);
        EXPECT_LT(maxDifference(R, v.R), 3e-3f) << trial;
        expectVectorNear(t, v.t * (1.0f / v.d), 3e-3f);
        EXPECT_NEAR(det3x3(R), 1.0f, 1e-3f);
        // R + n^T t recomposes H up to scale.
        Matrix3x3 back;
        const float nv[3] = {n.x, n.y, n.z}, tv[3] = {t.x, t.y, t.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) back.at(r, c) = R.at(r, c) + nv[r] * tv[c];
        EXPECT_LT(differenceUpToScale(back, v.H), 3e-3f) << trial;
        // The distance is the middle singular value of H / H[2][2], whose
        // middle singular value is that of R + n^T t (1) over |back[2][2]|.
        EXPECT_NEAR(d * std::fabs(back.m[8]), 1.0f, 2e-3f) << trial;
        ++checked;
    }
    EXPECT_EQ(checked, 100);
}

TEST(DecomposeHomography, RotationsAndTheIdentityKeepThePreviousNormal) {
    const Vector3f previous = {0.6f, 0.0f, 0.8f};
    const std::vector<Correspondence> cs = {{{0, 0, 1}, {0, 0, 1}}};
    const std::vector<bool> mask = {true};
    Matrix3x3 R;
    Vector3f t, n;
    float d = 0;
    ASSERT_TRUE(decomposeHomography(Matrix3x3(), cs, mask, previous, R, t, n, d));
    EXPECT_LT(maxDifference(R, Matrix3x3()), 1e-5f);
    expectVectorNear(t, {0, 0, 0}, 1e-6f);
    EXPECT_NEAR(d, 1.0f, 1e-5f);
    EXPECT_EQ(n, previous);

    // A pure rotation, scaled: zero translation, the rotation itself.
    const Matrix3x3 Q = posetest::rodrigues({0.3f, -0.5f, 0.8f}, 0.7);
    Matrix3x3 H = Q;
    for (float& e : H.m) e *= 2.5f;
    ASSERT_TRUE(decomposeHomography(H, cs, mask, previous, R, t, n, d));
    EXPECT_LT(maxDifference(R, Q), 1e-4f);
    expectVectorNear(t, {0, 0, 0}, 1e-6f);
    EXPECT_EQ(n, previous);
}

TEST(DecomposeHomography, CandidateFilterAndItsFallbacks) {
    std::mt19937 rng(8);
    const PlaneView v = randomPlaneView(rng);
    Matrix3x3 R;
    Vector3f t, n;
    float d = 0;
    // No inlier: nothing is removed and the candidate nearest the previous
    // normal wins, whatever side the points are on.
    const std::vector<bool> none(v.cs.size(), false);
    ASSERT_TRUE(decomposeHomography(v.H, v.cs, none, -v.n, R, t, n, d));
    expectVectorNear(n, -v.n, 2e-3f);
    // Inliers on every side of the origin leave no candidate with all of
    // them in front: the previous normal stays.
    std::vector<Correspondence> both = v.cs;
    for (const Vector3f X : {Vector3f{1, 0, 0}, Vector3f{-1, 0, 0}, Vector3f{0, 1, 0}, Vector3f{0, -1, 0},
                             Vector3f{0, 0, 1}, Vector3f{0, 0, -1}})
        both.push_back({X, v.cs[0].image});
    const std::vector<bool> all(both.size(), true);
    const Vector3f previous = {0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(decomposeHomography(v.H, both, all, previous, R, t, n, d));
    EXPECT_EQ(n, previous);
    // The rotation is then built from the previous normal's projections, not
    // from one of the exact solutions: finite, but not exactly orthonormal.
    EXPECT_TRUE(allFinite(R));
}

TEST(DecomposeHomography, DegenerateHomographiesAreRefusedWithoutOutput) {
    const std::vector<Correspondence> cs = {{{0, 0, 1}, {0, 0, 1}}};
    const std::vector<bool> mask = {true};
    const Vector3f previous = {0, 0, 1};
    const float nan = std::nanf("");
    const Matrix3x3 bad[] = {
        Matrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 0),        // H[2][2] = 0
        Matrix3x3(1, 0, 0, 0, 1, 0, 0, 0, nan),      // not finite
        Matrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 1),        // rank 1: plane distance 0
        Matrix3x3(1, 0, nan, 0, 1, 0, 0, 0, 1),      // the SVD cannot converge or d is NaN
    };
    for (const Matrix3x3& H : bad) {
        Matrix3x3 R(9, 9, 9, 9, 9, 9, 9, 9, 9);
        Vector3f t = {9, 9, 9}, n = {9, 9, 9};
        float d = 9;
        EXPECT_FALSE(decomposeHomography(H, cs, mask, previous, R, t, n, d));
        EXPECT_EQ(R, Matrix3x3(9, 9, 9, 9, 9, 9, 9, 9, 9));
        EXPECT_EQ(t, (Vector3f{9, 9, 9}));
        EXPECT_EQ(n, (Vector3f{9, 9, 9}));
        EXPECT_EQ(d, 9.0f);
    }
}

// ---- local measures ----

TEST(HomographyMeasures, IdentityScalingAndRotation) {
    const Vector3f p = {0.7f, -0.3f, 1.0f};
    float J[4], angle, scale;
    homographyJacobian(Matrix3x3(), p, J);
    EXPECT_EQ(J[0], 1.0f);
    EXPECT_EQ(J[1], 0.0f);
    EXPECT_EQ(J[2], 0.0f);
    EXPECT_EQ(J[3], 1.0f);
    EXPECT_EQ(homographyAreaScale(Matrix3x3(), p), 1.0f);
    homographyLocalRotation(Matrix3x3(), p, angle, scale);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(scale, 1.0f);
    Matrix3x3 A;
    homographyLocalAffine(Matrix3x3(), p, A);
    EXPECT_LT(maxDifference(A, Matrix3x3()), 1e-7f);

    const Matrix3x3 S(2.5f, 0, 0, 0, 2.5f, 0, 0, 0, 1);
    EXPECT_NEAR(homographyAreaScale(S, p), 6.25f, 1e-5f);
    homographyLocalRotation(S, p, angle, scale);
    EXPECT_NEAR(scale, 2.5f, 1e-6f);

    // Rows (cos t, sin t), (-sin t, cos t): counter-clockwise by t; the local
    // rotation reports -t.
    for (float th : {0.3f, -1.2f, 2.0f}) {
        const Matrix3x3 Q(std::cos(th), std::sin(th), 0, -std::sin(th), std::cos(th), 0, 0.2f, 0.1f, 1);
        homographyLocalRotation(Q, p, angle, scale);
        EXPECT_NEAR(angle, -th, 1e-6f);
        EXPECT_NEAR(scale, 1.0f, 1e-6f);
    }

    // A mirror: scale 0.001, the angle still computed.
    const Matrix3x3 M(-1, 0, 0, 0, 1, 0, 0, 0, 1);
    homographyLocalRotation(M, p, angle, scale);
    EXPECT_EQ(scale, 0.001f);
    EXPECT_NEAR(angle, 0.0f, 1e-7f);
    EXPECT_NEAR(homographyAreaScale(M, p), -1.0f, 1e-7f);
}

TEST(HomographyMeasures, JacobianAndLocalAffineMatchFiniteDifferences) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 30; ++trial) {
        const Matrix3x3 H = randomHomography(rng);
        const float x = uniform(rng, -0.8f, 0.8f), y = uniform(rng, -0.8f, 0.8f);
        const Vector3f p = {x, y, 1.0f};
        float J[4];
        homographyJacobian(H, p, J);
        // Central differences in double precision.
        auto img = [&](double a, double b) {
            double o[3];
            for (int c = 0; c < 3; ++c) o[c] = a * H.m[c] + b * H.m[3 + c] + H.m[6 + c];
            return std::make_pair(o[0] / o[2], o[1] / o[2]);
        };
        const double h = 1e-4;
        const auto px = img(x + h, y), mx = img(x - h, y), py = img(x, y + h), my = img(x, y - h);
        const double J00 = (px.first - mx.first) / (2 * h), J10 = (px.second - mx.second) / (2 * h);
        const double J01 = (py.first - my.first) / (2 * h), J11 = (py.second - my.second) / (2 * h);
        EXPECT_NEAR(J[0], J00, 1e-3);
        EXPECT_NEAR(J[1], J10, 1e-3);
        EXPECT_NEAR(J[2], J01, 1e-3);
        EXPECT_NEAR(J[3], J11, 1e-3);
        EXPECT_NEAR(homographyAreaScale(H, p), J00 * J11 - J01 * J10, 2e-3);

        // The local affine map: H's image at p, and H's derivative.
        Matrix3x3 A;
        homographyLocalAffine(H, p, A);
        EXPECT_EQ(A.m[2], 0.0f);
        EXPECT_EQ(A.m[5], 0.0f);
        EXPECT_EQ(A.m[8], 1.0f);
        const Vector3f at = mapPoint(A, x, y), exact = mapPoint(H, x, y);
        EXPECT_NEAR(at.x, exact.x, 1e-5f);
        EXPECT_NEAR(at.y, exact.y, 1e-5f);
        const Vector3f near = mapPoint(A, x + 0.01f, y - 0.01f), nearH = mapPoint(H, x + 0.01f, y - 0.01f);
        EXPECT_NEAR(near.x, nearH.x, 1e-3f);
        EXPECT_NEAR(near.y, nearH.y, 1e-3f);
    }
}

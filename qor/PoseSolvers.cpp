/*
 * Recovers a camera pose from two or three pairs of model point and viewing ray. The two-point
 * path aligns the reference direction with gravity, solves a quadratic for the remaining turn
 * about gravity, and derives the translation from that turn. The three-point path chains its
 * steps: a quartic yields squared distances to the camera centre, trilateration places the centre,
 * and the directions from it to the model points, set against the rays, give the rotation. In that
 * path candidates[0] is input as well as output, so the previous centre is read from it before
 * results are stored.
 */
#include "qor/PoseSolvers.h"

#include <cmath>

#include "qor/Polynomial.h"
#include "qor/Quaternion.h"
#include "qor/numeric.h"

namespace {

float cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Scales v to unit length unless the factor is 1e7 or more (a nearly zero v).
Vector3f unitOrSelf(Vector3f v) {
    const float f = fastInvSqrt(dot3(v, v));
    return f < 1e7f ? v * f : v;
}

// The ascending, duplicate-free real roots of c[0] + c[1] x + ... (n coefficients).
const qor::vector<double>& sortedRoots(Polynomial& P) {
    // The caller's P has to outlive the use of the result, because the returned reference comes
    // from P.roots(). Clearing the roots first keeps those of an earlier solve out of the list.
    P.trim();
    P.clearRoots();
    solvePolynomialRoots(P, true);
    return P.roots();
}

}  // namespace

// The sign tells whether both triangles turn the same way. Model points (0,0), (1,0), (0,1) give
// Am = 1 and image points (0,0), (0.1,0), (0,0.1) give Ah = 0.01, so the product is 0.01; swapping
// two of the image points makes it -0.01.
float triangleAreaProduct(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2) {
    const Correspondence* c[3] = {&c0, &c1, &c2};
    float mx[3], my[3], hx[3], hy[3];
    for (int i = 0; i < 3; ++i) {
        mx[i] = c[i]->model.x / c[i]->model.z;
        my[i] = c[i]->model.y / c[i]->model.z;
        hx[i] = c[i]->image.x / c[i]->image.z;
        hy[i] = c[i]->image.y / c[i]->image.z;
    }
    const float Am = cross2(mx[1] - mx[0], my[1] - my[0], mx[2] - mx[0], my[2] - my[0]);
    const float Ah = cross2(hx[1] - hx[0], hy[1] - hy[0], hx[2] - hx[0], hy[2] - hy[0]);
    return Am * Ah;
}

bool solveTwoPointPose(const Correspondence& c0, const Correspondence& c1, const Vector3f& a, const Vector3f& g,
                       Matrix4x4& out) {
    // q0 turns the reference direction onto gravity; what remains is a
    // rotation R(theta) about g with (1 + u^2) R Q = Q + u 2B + u^2 W,
    // u = tan(theta / 2).
    Quaternion q0;
    q0.fromTwoVectors(a, g);
    const Correspondence* c[2] = {&c0, &c1};
    Vector3f Q[2], B2[2], W[2];
    for (int i = 0; i < 2; ++i) {
        Q[i] = q0.rotate(c[i]->model);
        B2[i] = cross3(g, Q[i]) * 2.0f;
        // W is Q after a half turn about g, the limit of the rotation as u goes to infinity. The
        // halfTurn branch relies on that.
        W[i] = g * (2.0f * dot3(g, Q[i])) - Q[i];
    }
    const Vector3f r0 = c0.image, r1 = c1.image;
    const Vector3f delta = r0 - r1;
    // r0 x (R Q0 + t) = r1 x (R Q1 + t) = 0 makes r0 x R Q0 - r1 x R Q1 = t x delta,
    // which is perpendicular to delta.
    const Vector3f dQ = cross3(r0, Q[0]) - cross3(r1, Q[1]);
    const Vector3f dB = cross3(r0, B2[0]) - cross3(r1, B2[1]);
    const Vector3f dW = cross3(r0, W[0]) - cross3(r1, W[1]);
    // Perpendicularity to delta gives k0 + k1 u + k2 u^2 = 0. The z terms are left out because
    // both rays have w = 1, so delta.z is 0.
    const float k0 = dQ.x * delta.x + dQ.y * delta.y;
    const float k1 = dB.x * delta.x + dB.y * delta.y;
    const float k2 = dW.x * delta.x + dW.y * delta.y;

    const double coefficients[3] = {k0, k1, k2};
    Polynomial P(coefficients, 3);
    const qor::vector<double>& roots = sortedRoots(P);
    if (roots.size() == 0) return false;

    // T(u) = a0 + a1 u + a2 u^2 = (1 + u^2) t.z, from one component of t x delta.
    float a0, a1, a2;
    // Dividing by the larger component of delta keeps the quotients accurate when the two image
    // points share a row or a column.
    if (std::fabs(delta.x) < std::fabs(delta.y)) {
        a0 = dQ.x / -delta.y;
        a1 = dB.x / -delta.y;
        a2 = dW.x / -delta.y;
    } else {
        a0 = dQ.y / delta.x;
        a1 = dB.y / delta.x;
        a2 = dW.y / delta.x;
    }

    // Of the two roots, the one whose depth is above the mean of its range.
    double u = roots[0];
    bool halfTurn = false;
    // In terms of theta, t.z swings around (a0 + a2) / 2, and this test is true when u puts it
    // below that mean. With a0 = 1, a1 = 0, a2 = 3 the mean is 2; the root u = 0 has depth 1, so
    // the other root is wanted.
    if ((double(a2) - a0) * (1.0 - u * u) > 2.0 * a1 * u) {
        if (roots.size() > 1)
            u = roots[1];
        else if (std::fabs(k1) * 1e-6f > std::fabs(k2))
            halfTurn = true;  // nearly linear: the other root lies at infinity
        else
            return false;
    }
    // A huge u would overflow uf * uf in float and turn the translation into infinity over
    // infinity, so it is handled as the half turn it approaches.
    if (std::fabs(u) > 1e15) halfTurn = true;

    Quaternion q;
    Vector3f t;
    if (halfTurn) {
        Quaternion qg;
        qg.set(g.x, g.y, g.z, 0.0f, true);
        q = qg * q0;
        const Vector3f U = cross3(r0, W[0]);
        t = {a2 * r0.x - U.y, a2 * r0.y + U.x, a2 * r0.z};
    } else {
        const float uf = float(u);
        if (std::fabs(u) < 1e-6) {
            q = q0;
        } else {
            Quaternion qg;
            // (g, 1/u) is proportional to (g sin(theta/2), cos(theta/2)). The branch above avoids
            // the division for u near zero, where the turn is negligible.
            qg.set(g.x, g.y, g.z, float(1.0 / u), true);
            q = qg * q0;
        }
        const float T = a0 + a1 * uf + a2 * uf * uf;
        const float norm = 1.0f + uf * uf;
        const Vector3f V = cross3(r0, Q[0] + B2[0] * uf + W[0] * (uf * uf));
        // With r0.z = 1, r0 x (R Q0 + t) = 0 gives t.x = t.z r0.x - V.y and t.y = t.z r0.y + V.x.
        // V and T still carry the factor 1 + u^2, which norm removes.
        t = {(T * r0.x - V.y) / norm, (T * r0.y + V.x) / norm, T * r0.z / norm};
    }
    out.setRotationPart(quaternionToMatrix3x3(q));
    out.setTranslationPart(t);
    return true;
}

void threePointDistances(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                         std::vector<DistanceTriple>& out) {
    const Correspondence* c[3] = {&c0, &c1, &c2};
    double r[3][3], P[3][3];
    for (int i = 0; i < 3; ++i) {
        r[i][0] = c[i]->image.x;
        r[i][1] = c[i]->image.y;
        r[i][2] = c[i]->image.z;
        P[i][0] = c[i]->model.x;
        P[i][1] = c[i]->model.y;
        P[i][2] = c[i]->model.z;
    }
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    // The cosine divides by both lengths, so the rays need not be unit vectors here.
    auto cosine = [&](int i, int j) { return dot(r[i], r[j]) / std::sqrt(dot(r[i], r[i]) * dot(r[j], r[j])); };
    auto dist2 = [&](int i, int j) {
        const double d[3] = {P[i][0] - P[j][0], P[i][1] - P[j][1], P[i][2] - P[j][2]};
        return dot(d, d);
    };
    const double cos01 = cosine(0, 1), cos02 = cosine(0, 2), cos12 = cosine(1, 2);
    const double a2 = dist2(1, 2), b2 = dist2(0, 2), cc2 = dist2(0, 1);
    // Squared side ratios of the model triangle. cc2 and b2 are divisors, so point 0 must differ
    // from points 1 and 2.
    const double K1 = a2 / cc2, K2 = a2 / b2;
    const double K12 = K1 * K2;

    // The quartic in x = s1 / s0.
    double g[5];
    g[4] = (K12 - K1 - K2) * (K12 - K1 - K2) - 4.0 * K12 * cos12 * cos12;
    g[3] = 4.0 * K1 * (1.0 - K2) * cos01 * (K12 - K1 - K2) +
           4.0 * K2 * ((K12 - K2 + K1) * cos02 * cos12 + 2.0 * K1 * cos01 * cos12 * cos12);
    g[2] = (2.0 * K1 * (1.0 - K2) * cos01) * (2.0 * K1 * (1.0 - K2) * cos01) +
           2.0 * (K12 - K1 - K2) * (K12 + K2 - K1) +
           4.0 * K2 *
               ((K2 - K1) * cos12 * cos12 + (1.0 - K1) * K2 * cos02 * cos02 - 2.0 * (K2 + 1.0) * K1 * cos01 * cos02 * cos12);
    g[1] = 4.0 * K1 * (1.0 - K2) * cos01 * (K12 + K2 - K1) +
           4.0 * K2 * ((K12 - K2 + K1) * cos02 * cos12 + 2.0 * K1 * K2 * cos01 * cos02 * cos02);
    g[0] = (K12 + K2 - K1) * (K12 + K2 - K1) - 4.0 * K12 * K2 * cos02 * cos02;

    Polynomial G(g, 5);
    const qor::vector<double>& roots = sortedRoots(G);
    for (int i = 0; i < roots.size(); ++i) {
        const double x = roots[i];
        // Law of cosines in the triangle of the centre and points 0 and 1. x is a ratio of
        // distances while s0 and s1 are squares, hence x * x below. With x = 2, cos01 = 0.5 and
        // cc2 = 3, s0 = 3 / (1 + 4 - 2) = 1 and s1 = 4.
        const double s0 = cc2 / (1.0 + x * x - 2.0 * x * cos01);
        const double s1 = x * x * s0;
        if (!(s0 > 0.001 && s1 > 0.001)) continue;
        // Discriminant of the quadratic for y, the ratio of distances 2 and 0. With s0 = 1, cos02
        // = 0.5 and b2 = 1, D = 0.25 and y is 1 or 0; the 0 then fails the s2 test.
        const double D = cos02 * cos02 - 1.0 + b2 / s0;
        double ys[2];
        int ny;
        if (D <= 0.0) {
            // Rounding can push a double root slightly below zero, so its value is still tried;
            // the residual tests below discard it if it does not fit.
            ys[0] = cos02;
            ny = 1;
        } else {
            ys[0] = cos02 + std::sqrt(D);
            ys[1] = cos02 - std::sqrt(D);
            ny = 2;
        }
        for (int j = 0; j < ny; ++j) {
            const double s2 = s0 * ys[j] * ys[j];
            const double eb = s0 + s2 - 2.0 * std::sqrt(s0 * s2) * cos02 - b2;
            const double ea = s1 + s2 - 2.0 * std::sqrt(s1 * s2) * cos12 - a2;
            // Squaring y loses its sign and y was found from side b alone, so both sides that meet
            // at point 2 are checked again. The tolerance is absolute, in squared model units.
            if (s2 > 0.001 && eb > -1e-7 && eb < 1e-7 && ea > -1e-7 && ea < 1e-7)
                out.push_back(DistanceTriple{float(s0), float(s1), float(s2)});
        }
    }
}

bool trilaterateCameraCentre(const Vector3f& P0, const Vector3f& P1, const Vector3f& P2, const DistanceTriple& d,
                             Vector3f& C) {
    const Vector3f e1 = P1 - P0, e2 = P2 - P0;
    const float dd = norm3(e1);
    if (dd > -1e-6f && dd < 1e-6f) return false;
    const float e12 = dot3(e1, e2);
    const float i = e12 / dd;
    const Vector3f e2p = e2 - e1 * (e12 / (dd * dd));
    const float j = norm3(e2p);
    if (j > -1e-6f && j < 1e-6f) return false;
    // Coordinates in a frame with origin P0, first axis along e1 and second along e2p, where P2
    // lies at (i, j). For P0 = (0,0,0), P1 = (2,0,0), P2 = (0,2,0) and squared distances 1, 5, 5,
    // x and y are 0.
    const float x = (d.s0 - d.s1 + dd * dd) / (2.0f * dd);
    const float y = ((d.s0 - d.s2 + i * i + j * j) * 0.5f - i * x) / j;
    const Vector3f n = cross3(e1, e2);
    // n is not unit length, so its squared length is divided out here and n * z is the real
    // height. In the example above n = (0,0,4), z2 = 1/16 and n * z = (0,0,1). A negative z2 means
    // the three spheres share no point.
    const float z2 = (d.s0 - x * x - y * y) / dot3(n, n);
    if (z2 < 0.0f) return false;
    const Vector3f F = P0 + e1 * (x / dd) + e2p * (y / j);
    const float z = std::sqrt(z2);
    const Vector3f plus = F + n * z;
    const float side = dot3(n, P0);
    // C is still the reference point on the right-hand side. A negative product puts it opposite
    // plus, so the mirror solution is taken; a reference lying in the plane gets plus.
    C = (dot3(n, plus) - side) * (dot3(n, C) - side) < 0.0f ? F - n * z : plus;
    return true;
}

int threePointPoses(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                    Matrix4x4* candidates, float maxTranslation2) {
    Correspondence c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        c[i].image = unitOrSelf(c[i].image);
        if (c[i].image.z <= 0.0f) return 0;
    }
    std::vector<DistanceTriple> triples;
    threePointDistances(c[0], c[1], c[2], triples);

    // The previous camera centre, -t R^-1 of the pose in slot 0.
    Vector3f reference = {0.0f, 0.0f, 0.0f};
    // Saved before the loop, since the first accepted pose overwrites slot 0. Without a
    // translation limit slot 0 is not read and the model origin decides the side of the plane.
    if (maxTranslation2 > 0.0f)
        reference = transformPoint(-candidates[0].translationPart(), inverse3x3(candidates[0].rotationPart()));

    const Matrix3x3 U(c[0].image.x, c[0].image.y, c[0].image.z, c[1].image.x, c[1].image.y, c[1].image.z,
                      c[2].image.x, c[2].image.y, c[2].image.z);
    int count = 0;
    for (size_t k = 0; k < triples.size() && count < kMaxPoseCandidates; ++k) {
        // Reset for each triple, because trilaterateCameraCentre takes the reference from C and
        // replaces it.
        Vector3f C = reference;
        if (!trilaterateCameraCentre(c[0].model, c[1].model, c[2].model, triples[k], C)) continue;
        float score = 0.0f;
        if (maxTranslation2 > 0.0f) {
            const Vector3f moved = C - reference;
            score = dot3(moved, moved);
            if (!(score < maxTranslation2)) continue;
        }
        // D R = U with the unit directions from C to the model points in D.
        const Vector3f d0 = unitOrSelf(c[0].model - C), d1 = unitOrSelf(c[1].model - C),
                       d2 = unitOrSelf(c[2].model - C);
        const Matrix3x3 D(d0.x, d0.y, d0.z, d1.x, d1.y, d1.z, d2.x, d2.y, d2.z);
        const Matrix3x3 R = inverse3x3(D) * U;
        const Matrix3x3 RRt = R * transpose3x3(R);
        float off = 0.0f;
        for (int e = 0; e < 9; ++e) {
            const float v = RRt.m[e] - kIdentityMatrix3x3.m[e];
            off += v * v;
        }
        // R is orthonormal only if the angles between the directions in D match those between the
        // rays in U, so this drops inaccurate solutions. The negated comparison also drops results
        // that are not a number.
        if (!(off < 1e-6f)) continue;
        Matrix4x4& pose = candidates[count++];
        pose.setRotationPart(R);
        pose.setTranslationPart(transformPoint(-C, R));
        // The score borrows an element of the constant last column so that it moves with its
        // matrix during the sort; it is zeroed again before returning.
        pose[3] = score;
        pose[7] = pose[11] = 0.0f;
        pose[15] = 1.0f;
    }
    // Ascending score; equal scores keep their order.
    for (int i = 1; i < count; ++i) {
        const Matrix4x4 item = candidates[i];
        int j = i;
        for (; j > 0 && candidates[j - 1][3] > item[3]; --j) candidates[j] = candidates[j - 1];
        candidates[j] = item;
    }
    for (int i = 0; i < count; ++i) candidates[i][3] = 0.0f;
    return count;
}

int solveThreePointPose(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                        Matrix4x4* candidates, float maxTranslation2) {
    // A negative product, meaning opposite orientation, is rejected here too, and candidates is
    // left untouched.
    if (triangleAreaProduct(c0, c1, c2) < 1e-6f) return 0;
    return threePointPoses(c0, c1, c2, candidates, maxTranslation2);
}

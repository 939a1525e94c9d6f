// Closed-form camera poses from minimal samples of correspondences.
//
// A correspondence pairs a model point P = (X, Y, Z) with the viewing ray
// r = (x, y, w) of its image point (w = 1 for the rays of the system's
// cameras). A pose is a Matrix4x4 in the rigid-transform layout: the model
// point P has the camera coordinates P * R + t.
#pragma once

#include <vector>

#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"

// Room for the hypotheses of one sample.
constexpr int kMaxPoseCandidates = 8;

// Squared distances from the camera centre to the three model points.
struct DistanceTriple {
    float s0, s1, s2;
};

// With m_i = (X_i / Z_i, Y_i / Z_i) and h_i = (x_i / w_i, y_i / w_i): the product
// of the doubled signed areas of the triangles m0 m1 m2 and h0 h1 h2. Below
// 1e-6 for nearly collinear points or triangles of opposite orientation.
float triangleAreaProduct(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2);

// The pose from two correspondences when the reference direction a of the
// model (model coordinates) is known to point along the gravity direction g
// (camera coordinates, unit length): only the rotation about g and the
// translation are unknown. True and the rotation block and translation written
// into out (its other elements untouched); false leaves out untouched.
bool solveTwoPointPose(const Correspondence& c0, const Correspondence& c1, const Vector3f& a, const Vector3f& g,
                       Matrix4x4& out);

// Up to eight poses from three correspondences, written to candidates[0...]
// and returned as their count. candidates[0] holds the previous pose on entry;
// with maxTranslation2 > 0 a pose whose camera centre moved from the previous
// one by sqrt(maxTranslation2) or more is dropped, and the others are ordered
// by that distance. 0 at once for a degenerate sample (triangleAreaProduct
// below 1e-6).
int solveThreePointPose(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                        Matrix4x4* candidates, float maxTranslation2);
// solveThreePointPose without the degeneracy test.
int threePointPoses(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                    Matrix4x4* candidates, float maxTranslation2);
// Appends the distance triples that fit the three rays and the model triangle
// (0 to 8 of them, in ascending order of the ratio of distances 1 and 0).
void threePointDistances(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                         std::vector<DistanceTriple>& out);
// The camera centre at the given squared distances from P0, P1, P2, on the
// side of the model plane where the reference point passed in C lies. True and
// the centre in C; false leaves C unchanged.
bool trilaterateCameraCentre(const Vector3f& P0, const Vector3f& P1, const Vector3f& P2, const DistanceTriple& d,
                             Vector3f& C);

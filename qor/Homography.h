// Plane homographies: the exact map through four point pairs, the direct
// linear fit to five or more, the split into the pose of a camera that looks
// at a plane, and local measures (Jacobian, scale, rotation, affine map).
//
// A homography H maps a homogeneous point p as a row vector to p * H; the
// 2-D point is the first two components divided by the third. A
// Correspondence maps well when its model point times H is a multiple of its
// ray. Poses are row-vector maps X -> X * R + t.
#pragma once

#include <vector>

#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"

// The homography that maps the model point of each of the four pairs to (a
// multiple of) its ray. Neither normalised nor checked: degenerate input gives
// a singular matrix or infinite or NaN elements.
Matrix3x3 squareToQuadHomography(const Correspondence& a, const Correspondence& b, const Correspondence& c,
                                 const Correspondence& d);
// M with p0 * M, ..., p3 * M proportional to (0, 0, 1), (1, 0, 1), (1, 1, 1),
// (0, 1, 1): the four points onto the unit square (its inverse maps the square
// onto them). Not normalised or checked.
void squareToQuadHomography(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& p3,
                            Matrix3x3& M);

// The least-squares (DLT) homography of the listed pairs, scaled to H[2][2] = 1.
// Both points of a pair are read as (x, y, 1). Fewer than five indices or an
// index outside the list give the zero matrix.
Matrix3x3 linearHomography(const std::vector<Correspondence>& correspondences, const std::vector<int>& indices);

// Splits H into the pose (rotation, translation in units of the plane
// distance) of the target frame relative to the source frame and the plane
// n . X = d of the source frame that H belongs to. Of the four normals the
// singular values allow, those behind some inlier's model point are dropped
// and the one nearest the previous normal is taken (the previous one itself
// when none is left, or when H is a rotation). False, writing nothing, when
// H[2][2] is 0 or not finite, the 3 x 3 SVD fails, or the plane distance
// comes out 0.
bool decomposeHomography(const Matrix3x3& H, const std::vector<Correspondence>& correspondences,
                         const std::vector<bool>& inliers, const Vector3f& previousNormal, Matrix3x3& rotation,
                         Vector3f& translation, Vector3f& normal, float& distance);

// ---- local measures at a point p = (x, y, w); none guards against p * H
// having a zero third component ----

// The Jacobian determinant J00 * J11 - J01 * J10: the local area magnification.
float homographyAreaScale(const Matrix3x3& H, const Vector3f& p);
// J00, J10, J01, J11 in this order (J01 = d(X/Z)/dy, J10 = d(Y/Z)/dx).
void homographyJacobian(const Matrix3x3& H, const Vector3f& p, float out[4]);
// The affine map (third column (0, 0, 1)) that agrees with H to first order at
// p; its offset takes p's third component as 1.
void homographyLocalAffine(const Matrix3x3& H, const Vector3f& p, Matrix3x3& out);
// angle = atan2(J01 - J10, J00 + J11); scale = the square root of the Jacobian
// determinant when that exceeds 1e-6, else 0.001. For the row-vector rotation
// with rows (cos t, sin t), (-sin t, cos t) the angle is -t: the opposite sign
// of the angle AffineHomography reports for the same map.
void homographyLocalRotation(const Matrix3x3& H, const Vector3f& p, float& angle, float& scale);

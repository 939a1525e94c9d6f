// Pose from four or more correspondences: damped Gauss-Newton
// (Levenberg-Marquardt) refinement of a starting pose.
//
// Parameters, seven floats: p0 the projection scale (held fixed), p1..p3 the
// vector part of a rotation increment quaternion (p1, p2, p3, 1), normalised,
// applied after the base rotation R0, and p4..p6 the translation. Residuals
// are two per correspondence, x before y: either the reprojection error in the
// image or the back-projection error on the model plane Z = 1.
#pragma once

#include <vector>

#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"
#include "qor/containers.h"

constexpr int kPoseParameterCount = 7;

// Refines candidates[0] (the starting pose) with scale 1 and tolerance 0.001;
// 1 when that succeeds, else 0. Slot 0 holds the optimised pose either way.
int solveNPointPose(const std::vector<Correspondence>& correspondences, Matrix4x4* candidates);

// Minimises the residuals from the given pose; writes the result back into
// pose and scale whatever the outcome, and returns whether the final cost per
// correspondence is below the tolerance. Fewer than three correspondences:
// false with pose and scale untouched.
bool optimizePose(const std::vector<Correspondence>& correspondences, Matrix4x4& pose, float& scale,
                  float tolerance);

// The rotation of the parameters: R0 followed by the increment quaternion.
Matrix3x3 incrementedRotation(const qor::vector<float>& p, const Matrix3x3& R0);
// Sum of squared residuals; residuals (2n entries) receives them.
float projectionCost(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                     const Matrix3x3& R0, qor::vector<float>& residuals);
float backProjectionCost(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                         const Matrix3x3& R0, qor::vector<float>& residuals);
// The 2n x 7 derivatives of the residuals at p (whose increment is zero), for
// scale 1; the scale column is zero.
void projectionJacobian(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                        const Matrix3x3& R0, qor::matrix<float>& J);
void backProjectionJacobian(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                            const Matrix3x3& R0, qor::matrix<float>& J);
// True when more than half of the model points lie at depth below 1 under the pose.
bool preferBackProjection(const std::vector<Correspondence>& correspondences, const Matrix4x4& pose);

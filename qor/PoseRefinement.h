// Robust refinement of a planar target's pose from the patch tracker's
// correspondences: iteratively re-weighted Gauss-Newton steps on the six
// degrees of freedom of a rigid motion with Tukey's biweight, the threshold
// re-estimated in each iteration from the median absolute deviation of the
// squared errors.
#pragma once

#include <vector>

#include "qor/FrameRecords.h"
#include "qor/Matrix3x3.h"

// Runs `iterations` steps on `pose` (camera point = X * R + t), writing each
// record's inlier flag (byte 2 of its first word) in every iteration. rms
// becomes 0, then the root-mean-square error of the last solved iteration.
// minThreshold is the smallest squared-error threshold and sets the damping.
// Returns the inlier count of the last iteration; n when iterations < 1; 0 for
// no records, a null record (nothing written then) or an iteration with fewer
// than 8 inliers (the pose then keeps the steps made before it).
int refinePoseRobust(const std::vector<PatchCorrespondence*>& samples, Matrix4x4& pose, int iterations, float& rms,
                     float minThreshold);

// Scores with which the trackers judge frames and targets: how well a stored
// keyframe still matches the current frame, whether enough keypoint matches
// fall on a target's surface, and whether a new view of a tracked plane is
// better than the held one.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "MatchRecord.h"
#include "qor/Matrix3x3.h"

// The normalised cross-correlation, in [-1, 1], of the current frame's image
// with the keyframe's image warped into it through the target plane Z = 1 and
// the relative camera pose. Both images are taken at the pyramid level whose
// width is about minSize and blurred; the loop runs over the image in which
// the plane appears larger. 0 when an image is missing at any stage or fewer
// than minSize pixels (at least one) overlap; not a number when either side
// has no contrast.
float frameCorrelation(const Frame& keyframe, const Frame& current, int32_t minSize);

// True as soon as `required` active matches (number above 0) have their query
// keypoint on the figure of the frame's object `objectId` (hit value below
// 0.01). False for a null frame, an unknown object or one without figure, and
// when the matches run out. A match whose query index lies outside the frame's
// keypoints is skipped.
bool evaluateMatchRecords(const MatchRecordBuffer& buffer, const Frame* frame, int32_t objectId, int32_t required);

// Whether the plane matrix b (new view) should replace a (held view), judged
// along the direction d (the sub-processor passes (0, 0, 1)).
bool isBetterPlaneView(const Matrix3x3& a, const Matrix3x3& b, const Vector3f& d);

// Sample checks and small geometric utilities of the pose calculators.
//
// For the orientation tests a model point is taken as m = (X / Z, Y / Z) and
// an image ray as h = (x / w, y / w).
#pragma once

#include <vector>

#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"

// Mean and spread of the model points and of the image points: mean X, mean Y,
// spread of the model points, mean x, mean y, spread of the image points (x
// and y being ray components 0 and 1, not divided by w).
struct PointStatistics {
    float modelMeanX, modelMeanY, modelSpread;
    float imageMeanX, imageMeanY, imageSpread;
};

// True when triangleAreaProduct(c0, c1, c2) > 1e-6: the model and image
// triangles have the same orientation and are not degenerate.
bool isConsistentTriangle(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2);
// True when the four triangles (0 1 2), (0 1 3), (0 2 3), (1 2 3), taken about
// their middle index, have the same orientation in model and image with a
// product of doubled areas above 0.001.
bool isConsistentQuadrangle(const Correspondence& c0, const Correspondence& c1, const Correspondence& c2,
                            const Correspondence& c3);
// The statistics of the list; true when both point sets are spread in two
// dimensions (twice the smaller eigenvalue of the covariance above 0.001).
// No correspondence: false, nothing written; one: its points with zero
// spreads, false.
bool normalizationStatistics(const std::vector<Correspondence>& correspondences, PointStatistics& out);
// The homogeneous point (four floats) in the reference frame that the model
// side of c (the reference ray) and the image ray of c meet at under the
// relative pose; always true. A zero fourth value is a point at infinity.
bool triangulateCorrespondence(const Correspondence& c, const Matrix4x4& pose, float out[4]);

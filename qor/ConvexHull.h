// Convex hull of a 2-D point set by gift wrapping.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/containers.h"

// Appends to indices the input indices of the hull corners in order around
// the hull (clockwise on screen with y downwards), starting at the leftmost,
// then topmost point; points on an edge between two corners are skipped.
// Returns the number of indices appended (0 for an empty input).
int32_t convexHullIndices(qor::vector<int32_t>& indices, const qor::vector<Point2f>& points);

// The hull corners themselves, in the same order; hull is resized to their count.
void convexHull(qor::vector<Point2f>& hull, const qor::vector<Point2f>& points);

// The hull of the points of a matrix (read row by row) as a 1 x h matrix of
// its corners, in the order of convexHull.
qor::matrix<Point2f> gatherOrderedPoints(const qor::matrix<Point2f>& points);

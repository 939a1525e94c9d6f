// Polygon approximation of closed traced contours: recursive chord splitting
// from the top-left-most point, then removal of nearly collinear vertices.
#pragma once

#include <cstdint>

#include "qor/ContoursStorage.h"

// Reduces the closed contour to a few vertices, written to the output from its
// first point (at most its capacity). The input's points are rotated in place
// so that the top-left-most point comes first; the scratch serves the
// rotations. An input without points gives an empty output.
void approximatePolygon(Contour& input, Contour& output, Contour& scratch, float tolerance);

// Appends the simplified vertices of the c points from input index s at
// output index count (the first point of each kept piece), splitting at the
// point farthest from the chord while that lies at least tolerance away.
void splitPolyline(const Contour& input, Contour& output, int32_t& count, int32_t c, int32_t s, float tolerance);

// Removes from the first count output points the vertices that lie closer
// than tolerance to the line through their neighbours, keeping the cyclic
// order of the rest; never goes below three vertices.
void removeCollinearVertices(Contour& scratch, Contour& output, int32_t& count, float tolerance);

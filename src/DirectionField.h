// Direction field of a crop: a grid of cells, each with the dominant gradient
// direction of its window and the strength of that orientation (structure
// tensor), kept only where neighbouring cells agree; and the graph
// segmentation that joins cells of similar direction into segments.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/DisjointSets.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

struct DirectionCell {
    int16_t x;       // cell centre, crop x
    int16_t y;       // cell centre, crop y
    float angle;     // dominant gradient direction, radians, within about (-pi/2, pi/2]
    float strength;  // 0 for a rejected cell, else at least 0.001 after weighting
};

// An edge between two cells (indices row by row) with its dissimilarity.
struct DirectionEdge {
    float weight;
    uint32_t first;
    uint32_t second;
};

// Fills the field (resized when its shape differs) with cells of about 20 x 20
// pixels (2 to 75 per axis) and returns the number of cells whose own
// orientation strength exceeds 0.001. A cell keeps its strength times the
// share of its eight neighbours of the same orientation (within 3 degrees,
// either way round), times exp(-10 d^2 / ((W/2)^2 + (H/2)^2)) with d its
// distance from the focus point when one is given. Crops of 11 pixels or less
// in width or height give 0 and leave the field untouched.
int32_t computeDirectionField(const qor::matrix<uint8_t>& image, qor::matrix<DirectionCell>& field,
                              const Point16* focusPoint);

// Graph segmentation over the cells (Felzenszwalb-Huttenlocher with the
// threshold raised by 0.5): sorts the edges by weight and unites the sets of
// an edge whose weight does not exceed either set's threshold; a new set's
// threshold is weight + 0.5 + k / size.
void segmentDirectionGraph(float k, std::vector<DirectionEdge>& edges, DisjointSetsWithData& sets);

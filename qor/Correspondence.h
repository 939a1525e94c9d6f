// A point pair: a point of an object's model and the image point matched to it.
#pragma once

#include "qor/Matrix3x3.h"

// Six floats: the model point, then the image point (a viewing ray, or a pixel
// position with a scale in its third value).
struct Correspondence {
    Vector3f model;
    Vector3f image;
};

static_assert(sizeof(Correspondence) == 6 * sizeof(float), "six packed floats");

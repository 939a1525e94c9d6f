// Figures: descriptions of a tracked object's shape, made by type name.
#pragma once

#include "ObjectDescriptor.h"

// A new description of that kind, owned by the caller: "Image" gives an
// ImageDescriptor; null for a null name or a kind that is not built in
// (names compare exactly).
ObjectDescriptor* createFigure(const char* typeName);

class PolygonSetSurface;

// The faces of a "Polyhedron" description (one polygon per stored view), or
// null when the description is none or polyhedra are not built in.
const PolygonSetSurface* polyhedronFaces(const ObjectDescriptor* polyhedron);

#include "Figures.h"

#include <cstring>

ObjectDescriptor* createFigure(const char* typeName) {
    if (!typeName) return nullptr;
    if (std::strcmp(typeName, "Image") == 0) return new ImageDescriptor;
    return nullptr;
}

// Polyhedra are not built into the library yet: no description has faces.
const PolygonSetSurface* polyhedronFaces(const ObjectDescriptor*) { return nullptr; }

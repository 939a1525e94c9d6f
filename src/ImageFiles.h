// Writing images to files for inspection (Image::writeToFile) and the mesh
// taken from the images attached to an image.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "qor/ImageReader.h"
#include "src/Image.h"

// Ids of the attached images that make up a mesh: vertices (x, y, z floats),
// normals (x, y, z), texture coordinates (u, v), then face groups from id 3
// up to the first missing id (width faces of height references each, laid
// out by the image's format code; see ObjFaceGroup).
enum MeshImageId : int32_t {
    MESH_VERTICES = 0,
    MESH_NORMALS = 1,
    MESH_TEXTURE_COORDINATES = 2,
    MESH_FIRST_FACE_GROUP = 3,
};

// The mesh of the image's attached images as Wavefront OBJ text; -1 when there
// is no image, the stream is not good or an attached image holds too few bytes.
int32_t writeImageMesh(ImagePtr image, std::ostream& out);

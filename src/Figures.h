// Figures: descriptions of a tracked object's shape, made by type name.
//
// "Image" is the flat ImageDescriptor; "Polyhedron" has one planar face per
// stored view of the object (and a textured triangle mesh on request);
// "TruncatedCone" wraps the object's image once around a cylinder.
#pragma once

#include <cstdint>
#include <vector>

#include "Image.h"
#include "ObjectDescriptor.h"
#include "qor/PolygonSurface.h"
#include "qor/TruncatedConeSurface.h"
#include "qor/memory.h"

// A new description of that kind, owned by the caller: "Image" gives an
// ImageDescriptor, "Polyhedron" a Polyhedron, "TruncatedCone" a
// TruncatedCone; null for a null name or any other name (names compare
// exactly).
ObjectDescriptor* createFigure(const char* typeName);

// The faces of a "Polyhedron" description (one polygon per stored view), or
// null when the description is none or not a polyhedron.
const PolygonSetSurface* polyhedronFaces(const ObjectDescriptor* polyhedron);

// A triangle mesh: three unshared vertices per triangle, a normal per vertex,
// texture coordinates into an atlas image. Reference counted.
class Mesh : public ArenaOwner {
public:
    Mesh() = default;
    ~Mesh() override;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    void retain();
    static void release(Mesh* mesh);

    // The vertex count; with out, all coordinates (three floats a vertex).
    uint32_t vertices(float* out) const;
    void setTexture(const ImagePtr& image) { texture = image; }

    RefCount refCount{0};
    std::vector<float> coordinates;       // x, y, z per vertex
    std::vector<float> normals;           // x, y, z per vertex
    std::vector<float> textureCoordinates;  // u, v per entry
    std::vector<int32_t> vertexIndices;   // three per face
    std::vector<int32_t> textureIndices;  // three per face
    ImagePtr texture;
};

class Polyhedron : public ObjectDescriptor {
public:
    // Side of one view's square tile in the texture atlas.
    static constexpr int32_t kTileSize = 400;
    // Views beyond this many get no tile: the atlas height must fit 16 bits.
    static constexpr int32_t kMaxTexturedViews = 65535 / kTileSize;

    Polyhedron() = default;
    ~Polyhedron() override;

    // One face per live member of the group: the member frame's border with
    // its camera pose. False for a null database or a negative id.
    bool initFromDatabase(int32_t id, ObjectDatabase* database) override;
    // The faces only.
    ObjectDescriptor* clone() const override;
    // "Polyhedron": this; "Mesh" (only with out): the mesh, built on first
    // use, false when that build fails.
    bool queryInterface(const char* typeName, void** out) override;
    bool queryInterfaceConst(const char* typeName, const void** out) const override;

    // The mesh, built when there is none; null when the build failed this
    // time (the untextured mesh is still kept and answered next time).
    Mesh* mesh() const;

    PolygonSetSurface faces;
    int32_t groupId = -1;

private:
    bool buildMesh() const;
    void dropMesh() const;
    void dropDatabase() const;

    mutable Mesh* mesh_ = nullptr;
    mutable ObjectDatabase* database_ = nullptr;
};

class TruncatedCone : public ObjectDescriptor {
public:
    TruncatedCone() = default;
    ~TruncatedCone() override;

    // A cylinder whose circumference is the width of the stored frame's
    // outline and whose height is its height; false without a frame or
    // with an empty border.
    bool initFromDatabase(int32_t id, ObjectDatabase* database) override;
    ObjectDescriptor* clone() const override;
    // "TruncatedCone": this; "Figure": the surface (as a Surface).
    bool queryInterface(const char* typeName, void** out) override;
    bool queryInterfaceConst(const char* typeName, const void** out) const override;

    TruncatedConeSurface surface;
};

/*
 * Builds tracked-object shapes from stored database frames and answers by-name requests for their
 * typed views. A polyhedron collects its faces when it is initialised and holds on to the
 * database, because the mesh and its texture atlas are made later, on the first request. Once the
 * atlas is done the database reference is given up. The cone needs just one frame and keeps no
 * database. Requests travel through untyped pointers, so the name asked for decides which type the
 * answer must be cast back to.
 */
#include "Figures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ImageFunctors.h"
#include "ObjectDatabase.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "qor/Mutex.h"

ObjectDescriptor* createFigure(const char* typeName) {
    if (!typeName) return nullptr;
    if (std::strcmp(typeName, "Image") == 0) return new ImageDescriptor;
    if (std::strcmp(typeName, "Polyhedron") == 0) return new Polyhedron;
    if (std::strcmp(typeName, "TruncatedCone") == 0) return new TruncatedCone;
    return nullptr;
}

// The result points into the description itself, so it lasts as long as that object does. The cast
// back is valid because the query stores a Polyhedron pointer under this name.
const PolygonSetSurface* polyhedronFaces(const ObjectDescriptor* description) {
    const void* out = nullptr;
    if (!description || !description->queryInterfaceConst("Polyhedron", &out) || !out) return nullptr;
    return &static_cast<const Polyhedron*>(out)->faces;
}

// ---- Mesh -----------------------------------------------------------------------

Mesh::~Mesh() { texture.reset(); }

void Mesh::retain() { retainReference(refCount); }

// Static so that a null mesh can be passed, as dropMesh does when nothing was built. A new mesh
// starts at count 0, so its owner must retain it before any release.
void Mesh::release(Mesh* mesh) {
    if (mesh && releaseReference(mesh->refCount)) delete mesh;
}

// A caller can ask with null first, then provide room for three floats per vertex: a result of 6
// needs 18 floats. The buffer's size is not checked.
uint32_t Mesh::vertices(float* out) const {
    if (out && !coordinates.empty()) std::memcpy(out, coordinates.data(), coordinates.size() * sizeof(float));
    return uint32_t(coordinates.size() / 3);
}

// ---- Polyhedron -----------------------------------------------------------------

Polyhedron::~Polyhedron() {
    dropMesh();
    dropDatabase();
}

void Polyhedron::dropMesh() const {
    Mesh::release(mesh_);
    mesh_ = nullptr;
}

void Polyhedron::dropDatabase() const {
    ObjectDatabase::release(database_);
    database_ = nullptr;
}

// The old mesh and faces go before the arguments are checked, so a refused call leaves no faces.
// The mesh must go in any case, since it was built from the previous faces.
bool Polyhedron::initFromDatabase(int32_t id, ObjectDatabase* database) {
    dropMesh();
    faces = PolygonSetSurface();
    if (!database || id < 0) {
        QLOG_ERROR("Polyhedron::initFromDatabase: no database or a negative group id (%d)\n", int(id));
        return false;
    }
    std::vector<uint32_t> members;
    database->groupMembers(uint32_t(id), members);
    for (uint32_t member : members) {
        // Members whose frame is gone are skipped here, while buildMesh fails on such a member
        // when it needs its tile.
        const FramePtr frame = database->frame(member);
        if (frame) faces.addPolygon(frame->camera.pose, frame->border);
    }
    groupId = id;
    // Retain comes before the drop: if the same database is passed again and this object holds its
    // last reference, dropping first would destroy it.
    database->retain();
    dropDatabase();
    database_ = database;
    return true;
}

// The copy has no database and no group, so a mesh built from it has geometry but no texture
// coordinates.
ObjectDescriptor* Polyhedron::clone() const {
    std::unique_ptr<Polyhedron> copy(new Polyhedron);  // freed if the faces' copy throws
    copy->faces = faces;
    return copy.release();
}

bool Polyhedron::buildMesh() const {
    dropMesh();
    Mesh* m = new Mesh;
    // The polyhedron's own reference, given back by dropMesh. The mesh is stored at once, so it
    // stays owned on the failing paths below.
    m->retain();
    mesh_ = m;

    // Triangle fans of the faces, in the set's frame.
    for (size_t f = 0; f < faces.size(); ++f) {
        const PolygonSetSurface::Entry& entry = faces.entry(f);
        if (entry.polygon.size() < 3) continue;
        // The inverse pose takes the polygon's vertices into the set's frame. Indices 0, 3, 6 feed
        // x, so the vertex is multiplied as a row vector and then shifted by T.
        const Pose inverse = entry.pose.inverse();
        const Matrix3x3& R = inverse.rotationMatrix();
        const Vector3f T = inverse.translation();
        std::vector<Vector3f> points;
        for (const Vector3f& v : entry.polygon.vertices())
            points.push_back(Vector3f{R[0] * v.x + R[3] * v.y + R[6] * v.z, R[1] * v.x + R[4] * v.y + R[7] * v.z,
                                      R[2] * v.x + R[5] * v.y + R[8] * v.z} +
                             T);
        // A face of n vertices gives n - 2 triangles around its first vertex: four vertices give
        // (0, 1, 2) and (0, 2, 3), six mesh vertices in all.
        for (size_t k = 1; k + 1 < points.size(); ++k) {
            for (const Vector3f& p : {points[0], points[k], points[k + 1]}) {
                m->coordinates.push_back(p.x);
                m->coordinates.push_back(p.y);
                m->coordinates.push_back(p.z);
            }
        }
    }

    // Each triangle in both windings, the second without texture.
    const int32_t V = int32_t(m->coordinates.size() / 3);
    for (int32_t i = 0; i < V; i += 3) {
        for (int32_t k : {i, i + 2, i + 1}) {
            m->vertexIndices.push_back(k);
            m->textureIndices.push_back(k);
        }
        for (int32_t k : {i, i + 1, i + 2}) {
            m->vertexIndices.push_back(k);
            m->textureIndices.push_back(0);
        }
        // Normals: (c - b) x (b - a), not normalised.
        const float* a = &m->coordinates[size_t(3) * size_t(i)];
        const Vector3f A{a[0], a[1], a[2]}, B{a[3], a[4], a[5]}, C{a[6], a[7], a[8]};
        // For a = (0,0,0), b = (1,0,0), c = (0,1,0) this gives (0,0,-1), the side from which the
        // textured order i, i + 2, i + 1 runs counter-clockwise. All three vertices share it.
        const Vector3f n = cross3(C - B, B - A);
        for (int k = 0; k < 3; ++k) {
            m->normals.push_back(n.x);
            m->normals.push_back(n.y);
            m->normals.push_back(n.z);
        }
    }

    if (!database_) return true;

    // The texture atlas: one tile per view, stacked downwards.
    std::vector<uint32_t> members;
    database_->groupMembers(uint32_t(groupId), members);
    const int32_t n = int32_t(members.size());
    const int32_t tiles = std::min(n, kMaxTexturedViews);
    ImagePtr atlas;
    if (tiles > 0)
        atlas = createImage(nullptr, uint16_t(kTileSize), uint16_t(kTileSize * tiles), media::FORMAT_RGBA32);
    uint8_t* pixels = atlas ? atlas->mutableData() : nullptr;
    // Views smaller than a tile leave part of it uncovered; clearing makes those pixels
    // transparent black.
    if (pixels) std::memset(pixels, 0, size_t(kTileSize) * size_t(kTileSize) * size_t(tiles) * 4);
    bool copied = false;
    for (int32_t k = 0; k < n; ++k) {
        if (k >= tiles || !pixels) {
            // No tile: the view's coordinates stay at the atlas origin.
            for (int e = 0; e < 12; ++e) m->textureCoordinates.push_back(0.0f);
            continue;
        }
        // Tiles follow the order of the group's members, the same order in which initFromDatabase
        // added the faces.
        const FramePtr frame = database_->frame(members[size_t(k)]);
        if (!frame || !frame->image || !frame->image->data()) {
            QLOG_ERROR("Polyhedron: view %d of group %d has no frame or image\n", int(k), int(groupId));
            return false;
        }
        ImagePtr view = frame->image;
        // Only views too large for a tile are rescaled; smaller ones keep their size and sit in
        // the tile's top left corner.
        if (view->width() > kTileSize || view->height() > kTileSize)
            view = view->rescaled(kTileSize, kTileSize, 1, INTERPOLATION_LINEAR);
        if (view && view->format() != media::FORMAT_RGBA32) view = view->converted(media::FORMAT_RGBA32);
        if (!view || !view->data() || view->width() > kTileSize || view->height() > kTileSize) {
            QLOG_ERROR("Polyhedron: view %d of group %d cannot be made a tile\n", int(k), int(groupId));
            return false;
        }
        const int32_t w = view->width(), h = view->height();
        const uint8_t* src = view->data();
        // Copied row by row because the atlas row is 400 pixels wide whatever the view's width.
        // Tile 1 starts at byte 400 * 400 * 4 = 640000.
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(pixels + (size_t(k) * kTileSize + size_t(y)) * kTileSize * 4, src + size_t(y) * size_t(w) * 4,
                        size_t(w) * 4);
        copied = true;
        const float u1 = float(w) / float(kTileSize);
        const float t = float(k) / float(tiles);
        const float b = t + float(h) / (float(kTileSize) * float(tiles));
        // Six u, v pairs match the six vertices of a four-cornered face's two triangles. A 200 x
        // 100 view in tile 1 of 2 gives u1 = 0.5, t = 0.5 and b = 0.5 + 100 / 800 = 0.625.
        const float uv[12] = {0.0f, t, u1, t, u1, b, 0.0f, t, u1, b, 0.0f, b};
        m->textureCoordinates.insert(m->textureCoordinates.end(), uv, uv + 12);
    }
    if (copied) m->setTexture(atlas);
    // Nothing further is read from the database once the texture is complete. The failing returns
    // above keep the reference.
    dropDatabase();
    return true;
}

// The pointer is lent without a reference: a caller that keeps it must retain it, since
// initialising again or destroying the polyhedron releases the mesh.
Mesh* Polyhedron::mesh() const {
    if (mesh_) return mesh_;
    return buildMesh() ? mesh_ : nullptr;
}

// Forwards to the const query and writes the answer only on success, so a failed query leaves the
// caller's pointer as it was.
bool Polyhedron::queryInterface(const char* typeName, void** out) {
    const void* answer = nullptr;
    const bool found = queryInterfaceConst(typeName, out ? &answer : nullptr);
    if (found && out) *out = const_cast<void*>(answer);
    return found;
}

bool Polyhedron::queryInterfaceConst(const char* typeName, const void** out) const {
    if (!typeName) return false;
    if (std::strcmp(typeName, "Polyhedron") == 0) {
        if (out) *out = this;
        return true;
    }
    // Asking for the mesh may build it and so change the mutable members, even on a const
    // polyhedron.
    if (std::strcmp(typeName, "Mesh") == 0 && out) {
        Mesh* m = mesh();
        if (!m) return false;
        *out = m;
        return true;
    }
    return false;
}

// ---- TruncatedCone ----------------------------------------------------------------

TruncatedCone::~TruncatedCone() {}

bool TruncatedCone::initFromDatabase(int32_t id, ObjectDatabase* database) {
    if (!database || id < 0) return false;
    const FramePtr frame = database->frame(uint32_t(id));
    if (!frame || frame->border.empty()) return false;
    const Vector3f& first = frame->border.vertices().front();
    // The first border vertex is taken as a corner of a rectangle centred on the axis, so the
    // width is 2|x| and the radius 2|x| / (2 pi) = |x| / pi. A corner at (-0.5, -0.375) gives r of
    // about 0.159 and h = 0.75.
    const float r = std::fabs(first.x / 3.1415927f);
    const float h = std::fabs(2.0f * first.y);
    Pose pose;
    pose.setQuaternion(Quaternion(), Vector3f{0.0f, -h / 2.0f, -1.0f - r});
    // The same radius at both ends makes the cone a cylinder.
    surface.set(pose, r, h, r);
    return true;
}

ObjectDescriptor* TruncatedCone::clone() const {
    std::unique_ptr<TruncatedCone> copy(new TruncatedCone);  // freed if the surface's copy throws
    copy->surface = surface;
    return copy.release();
}

bool TruncatedCone::queryInterface(const char* typeName, void** out) {
    const void* answer = nullptr;
    const bool found = queryInterfaceConst(typeName, out ? &answer : nullptr);
    if (found && out) *out = const_cast<void*>(answer);
    return found;
}

bool TruncatedCone::queryInterfaceConst(const char* typeName, const void** out) const {
    if (!typeName) return false;
    if (std::strcmp(typeName, "TruncatedCone") == 0) {
        if (out) *out = this;
        return true;
    }
    if (std::strcmp(typeName, "Figure") == 0) {
        // Converted to the base type before it becomes a void pointer, because the receiver casts
        // it back to Surface and the two addresses need not be equal.
        if (out) *out = static_cast<const Surface*>(&surface);
        return true;
    }
    return false;
}

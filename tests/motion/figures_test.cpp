#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "Figures.h"
#include "FrameDB.h"
#include "Frame.h"
#include "ObjectDatabase.h"
#include "qor/ImageFormat.h"
#include "records/record_fakes.h"

namespace {

// Frames in groups; only what the figures ask for.
class GroupDatabase : public recordtest::FakeDatabase {
public:
    uint32_t groupSize(uint32_t g) override { return uint32_t(groups[g].size()); }
    void groupMembers(uint32_t g, std::vector<uint32_t>& out) override { out = groups[g]; }

    // A view of the group: a gray image of that size filled with the value,
    // seen from a camera at the pose.
    uint32_t addView(uint32_t group, int w, int h, uint8_t value, const Pose& pose) {
        Frame* f = new Frame;
        std::vector<uint8_t> pixels(size_t(w) * size_t(h), value);
        f->setImage(createImage(pixels.data(), uint16_t(w), uint16_t(h), media::FORMAT_GRAY8));
        f->camera.pose = pose;
        const uint32_t id = uint32_t(addFrame(f));
        groups[group].push_back(id);
        return id;
    }

    std::map<uint32_t, std::vector<uint32_t>> groups;
};

ObjectDatabase* newDatabase() {
    auto* db = new GroupDatabase;
    db->retain();
    return db;
}

TEST(Figures, FactoryNamesAreExact) {
    for (const char* name : {"Image", "Polyhedron", "TruncatedCone"}) {
        ObjectDescriptor* d = createFigure(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_TRUE(d->queryInterface(name, nullptr)) << name;
        delete d;
    }
    for (const char* name : {"polyhedron", "POLYHEDRON", "truncatedCone", "Mesh", "Figure", "", " Polyhedron"})
        EXPECT_EQ(createFigure(name), nullptr) << name;
    EXPECT_EQ(createFigure(nullptr), nullptr);
}

TEST(Figures, PolyhedronOfTwoViewsHasAMeshAndAnAtlas) {
    ObjectDatabase* base = newDatabase();
    auto* db = static_cast<GroupDatabase*>(base);
    db->addView(7, 640, 480, 100, Pose(Quaternion(), Vector3f{0, 0, 1}));
    db->addView(7, 640, 480, 200, Pose(Quaternion(0, 0.7071068f, 0, 0.7071068f), Vector3f{0.2f, 0, 1.5f}));
    db->addView(8, 320, 240, 50, Pose());  // another group

    ObjectDescriptor* d = createFigure("Polyhedron");
    ASSERT_TRUE(d->initFromDatabase(7, base));
    const PolygonSetSurface* faces = polyhedronFaces(d);
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->size(), 2u);
    EXPECT_EQ(faces->entry(0).polygon.size(), 4u);

    void* out = nullptr;
    ASSERT_TRUE(d->queryInterface("Mesh", &out));
    Mesh* mesh = static_cast<Mesh*>(out);
    EXPECT_EQ(mesh->vertices(nullptr), 12u);
    std::vector<float> xyz(36);
    EXPECT_EQ(mesh->vertices(xyz.data()), 12u);
    EXPECT_EQ(std::vector<float>(mesh->coordinates), xyz);
    EXPECT_EQ(mesh->vertexIndices.size(), 8u * 3u);  // 4 triangles, both windings
    EXPECT_EQ(mesh->textureIndices.size(), 8u * 3u);
    EXPECT_EQ(mesh->normals.size(), 12u * 3u);
    EXPECT_EQ(mesh->textureCoordinates.size(), 12u * 2u);
    // The first faces: (0, 2, 1) textured, then (0, 1, 2) untextured.
    EXPECT_EQ(std::vector<int32_t>(mesh->vertexIndices.begin(), mesh->vertexIndices.begin() + 6),
              (std::vector<int32_t>{0, 2, 1, 0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(mesh->textureIndices.begin(), mesh->textureIndices.begin() + 6),
              (std::vector<int32_t>{0, 2, 1, 0, 0, 0}));
    // Normals are perpendicular to their triangle.
    for (size_t t = 0; t < 4; ++t) {
        const float* v = &mesh->coordinates[9 * t];
        const float* n = &mesh->normals[9 * t];
        for (int e = 0; e < 2; ++e) {
            const float* a = v + 3 * e;
            const float* b = v + 3 * (e + 1);
            EXPECT_NEAR(n[0] * (b[0] - a[0]) + n[1] * (b[1] - a[1]) + n[2] * (b[2] - a[2]), 0.0f, 1e-5f);
        }
        EXPECT_GT(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0f);
    }
    // The first view's corners, back in the set's frame through its pose
    // (translation (0, 0, 1)): the rays of the border, shifted by -1 in z.
    const Vector3f first = faces->entry(0).polygon.vertices().front();
    EXPECT_NEAR(xyz[0], first.x, 1e-5f);
    EXPECT_NEAR(xyz[2], first.z - 1.0f, 1e-5f);

    // Atlas: 400 x 800, the 640 x 480 views scaled to 400 x 300.
    ASSERT_TRUE(mesh->texture);
    EXPECT_EQ(mesh->texture->width(), 400);
    EXPECT_EQ(mesh->texture->height(), 800);
    EXPECT_EQ(mesh->texture->format(), media::FORMAT_RGBA32);
    const std::vector<float>& uv = mesh->textureCoordinates;
    const float expected[24] = {0, 0,    1, 0,    1, 0.375f, 0, 0,    1, 0.375f, 0, 0.375f,
                                0, 0.5f, 1, 0.5f, 1, 0.875f, 0, 0.5f, 1, 0.875f, 0, 0.875f};
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(uv[size_t(i)], expected[i], 1e-6f) << i;
    const uint8_t* px = mesh->texture->data();
    auto pixel = [&](int x, int y) { return px + (size_t(y) * 400 + size_t(x)) * 4; };
    EXPECT_EQ(pixel(10, 10)[0], 100);
    EXPECT_EQ(pixel(399, 299)[1], 100);
    EXPECT_EQ(pixel(10, 410)[2], 200);
    // Outside the copied views the atlas is cleared.
    for (const auto& p : {std::make_pair(10, 300), std::make_pair(200, 399), std::make_pair(5, 799)})
        EXPECT_EQ(std::memcmp(pixel(p.first, p.second), "\0\0\0\0", 4), 0) << p.first << "," << p.second;

    // The same mesh is answered again; the const query agrees.
    void* again = nullptr;
    EXPECT_TRUE(d->queryInterface("Mesh", &again));
    EXPECT_EQ(again, out);
    const void* constOut = nullptr;
    EXPECT_TRUE(d->queryInterfaceConst("Mesh", &constOut));
    EXPECT_EQ(constOut, out);
    // "Mesh" needs somewhere to put it; other names are not answered.
    EXPECT_FALSE(d->queryInterface("Mesh", nullptr));
    EXPECT_FALSE(d->queryInterface("Figure", &again));
    EXPECT_TRUE(d->queryInterface("Polyhedron", nullptr));

    // A clone has the faces only.
    ObjectDescriptor* copy = d->clone();
    EXPECT_EQ(polyhedronFaces(copy)->size(), 2u);
    EXPECT_EQ(static_cast<Polyhedron*>(copy)->groupId, -1);
    void* copyMesh = nullptr;
    ASSERT_TRUE(copy->queryInterface("Mesh", &copyMesh));
    EXPECT_EQ(static_cast<Mesh*>(copyMesh)->vertices(nullptr), 12u);
    EXPECT_FALSE(static_cast<Mesh*>(copyMesh)->texture);  // no database: no texture
    delete copy;
    delete d;
    ObjectDatabase::release(base);
}

TEST(Figures, OneSmallViewCoversItsPartOfTheTile) {
    ObjectDatabase* base = newDatabase();
    auto* db = static_cast<GroupDatabase*>(base);
    db->addView(1, 200, 100, 9, Pose());
    Polyhedron p;
    ASSERT_TRUE(p.initFromDatabase(1, base));
    Mesh* mesh = p.mesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->texture);
    EXPECT_EQ(mesh->texture->height(), 400);
    EXPECT_NEAR(mesh->textureCoordinates[2], 0.5f, 1e-6f);   // u1 = 200 / 400
    EXPECT_NEAR(mesh->textureCoordinates[5], 0.25f, 1e-6f);  // b = 100 / 400
    ObjectDatabase::release(base);
}

TEST(Figures, MissingViewImageFailsTheFirstBuildOnly) {
    ObjectDatabase* base = newDatabase();
    auto* db = static_cast<GroupDatabase*>(base);
    db->addView(3, 64, 48, 1, Pose());
    const uint32_t second = db->addView(3, 64, 48, 2, Pose(Quaternion(), Vector3f{0, 0, 2}));
    Polyhedron p;
    ASSERT_TRUE(p.initFromDatabase(3, base));
    db->frames[second]->image.reset();
    void* out = nullptr;
    EXPECT_FALSE(p.queryInterface("Mesh", &out));
    // The untextured mesh is kept and answered next time.
    EXPECT_TRUE(p.queryInterface("Mesh", &out));
    EXPECT_EQ(static_cast<Mesh*>(out)->vertices(nullptr), 12u);
    EXPECT_FALSE(static_cast<Mesh*>(out)->texture);
    ObjectDatabase::release(base);
}

TEST(Figures, AtlasHoldsAtMost163Views) {
    ObjectDatabase* base = newDatabase();
    auto* db = static_cast<GroupDatabase*>(base);
    for (int k = 0; k < 170; ++k) db->addView(2, 8, 6, uint8_t(k), Pose(Quaternion(), Vector3f{0, 0, 1.0f + k}));
    Polyhedron p;
    ASSERT_TRUE(p.initFromDatabase(2, base));
    Mesh* mesh = p.mesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->vertices(nullptr), 170u * 6u);
    ASSERT_TRUE(mesh->texture);
    EXPECT_EQ(mesh->texture->height(), 163 * 400);
    ASSERT_EQ(mesh->textureCoordinates.size(), 170u * 12u);
    // The last tile's view and its coordinates.
    EXPECT_EQ(mesh->texture->data()[(size_t(162) * 400 * 400) * 4], 162);
    EXPECT_NEAR(mesh->textureCoordinates[162 * 12 + 1], 162.0f / 163.0f, 1e-6f);
    EXPECT_LE(mesh->textureCoordinates[162 * 12 + 5], 1.0f);
    // Views without a tile point at the atlas origin.
    for (size_t i = 163 * 12; i < mesh->textureCoordinates.size(); ++i) EXPECT_EQ(mesh->textureCoordinates[i], 0.0f);
    ObjectDatabase::release(base);
}

TEST(Figures, PolyhedronInitialisation) {
    Polyhedron p;
    EXPECT_FALSE(p.initFromDatabase(0, nullptr));
    ObjectDatabase* base = newDatabase();
    // A group without members: no faces, but initialised.
    EXPECT_TRUE(p.initFromDatabase(5, base));
    EXPECT_EQ(p.faces.size(), 0u);
    EXPECT_EQ(p.groupId, 5);
    EXPECT_FALSE(p.initFromDatabase(-1, base));
    ObjectDatabase::release(base);
    EXPECT_EQ(polyhedronFaces(nullptr), nullptr);
    ObjectDescriptor* image = createFigure("Image");
    EXPECT_EQ(polyhedronFaces(image), nullptr);
    delete image;
}

TEST(Figures, TruncatedConeWrapsTheImageOnce) {
    ObjectDatabase* base = newDatabase();
    auto* db = static_cast<GroupDatabase*>(base);
    const uint32_t id = db->addView(0, 64, 48, 1, Pose());
    Frame* f = db->frames[id].get();
    f->border.clear();
    for (const auto& v : {Vector3f{-0.5f, -0.375f, 1}, Vector3f{0.5f, -0.375f, 1}, Vector3f{0.5f, 0.375f, 1},
                          Vector3f{-0.5f, 0.375f, 1}})
        f->border.addVertex(v);

    ObjectDescriptor* d = createFigure("TruncatedCone");
    ASSERT_TRUE(d->initFromDatabase(int32_t(id), base));
    const TruncatedConeSurface& s = static_cast<TruncatedCone*>(d)->surface;
    EXPECT_NEAR(s.topRadius(), 0.159155f, 1e-6f);
    EXPECT_NEAR(s.bottomRadius(), 0.159155f, 1e-6f);
    EXPECT_NEAR(s.height(), 0.75f, 1e-6f);
    EXPECT_NEAR(s.pose().translation().y, -0.375f, 1e-6f);
    EXPECT_NEAR(s.pose().translation().z, -1.159155f, 1e-6f);
    void* figure = nullptr;
    ASSERT_TRUE(d->queryInterface("Figure", &figure));
    EXPECT_EQ(figure, static_cast<Surface*>(&static_cast<TruncatedCone*>(d)->surface));
    EXPECT_TRUE(d->queryInterface("Figure", nullptr));
    EXPECT_FALSE(d->queryInterface("Polyhedron", nullptr));
    ObjectDescriptor* copy = d->clone();
    EXPECT_NEAR(static_cast<TruncatedCone*>(copy)->surface.height(), 0.75f, 1e-6f);
    delete copy;
    // No frame, or an empty border: not set.
    TruncatedCone other;
    EXPECT_FALSE(other.initFromDatabase(99, base));
    f->border.clear();
    EXPECT_FALSE(other.initFromDatabase(int32_t(id), base));
    EXPECT_EQ(other.surface.height(), 0.0f);
    delete d;
    ObjectDatabase::release(base);
}

}  // namespace

namespace {

// Views stored in the Frame DB under one object description make one face each.
TEST(Figures, PolyhedronFromTheFrameDatabase) {
    ObjectDatabase* db = createFrameDB();
    ASSERT_NE(db, nullptr);
    const char* names[] = {"objectInfo:?name=Box&type=QR&object=1&view=front",
                           "objectInfo:?name=Box&type=QR&object=2",
                           "objectInfo:?name=Box&type=QR&object=1&view=back"};
    for (int k = 0; k < 3; ++k) {
        FramePtr f = FramePtr::share(new Frame);
        std::vector<uint8_t> pixels(80 * 60, uint8_t(40 * (k + 1)));
        f->setImage(createImage(pixels.data(), 80, 60, media::FORMAT_GRAY8));
        f->setName(names[k]);
        f->camera.pose = Pose(Quaternion(), Vector3f{0, 0, 1.0f + float(k)});
        ASSERT_EQ(db->addFrame(f.get()), k);
    }
    const int32_t group = db->groupOfObjectInfo("objectInfo:?name=Box&type=QR&object=1");
    ASSERT_GE(group, 0);
    ObjectDescriptor* d = createFigure("Polyhedron");
    ASSERT_TRUE(d->initFromDatabase(group, db));
    ASSERT_EQ(polyhedronFaces(d)->size(), 2u);
    EXPECT_FLOAT_EQ(polyhedronFaces(d)->entry(1).pose.translation().z, 3.0f);
    void* out = nullptr;
    ASSERT_TRUE(d->queryInterface("Mesh", &out));
    const Mesh* mesh = static_cast<Mesh*>(out);
    EXPECT_EQ(mesh->vertices(nullptr), 12u);
    ASSERT_TRUE(mesh->texture);
    EXPECT_EQ(mesh->texture->height(), 800);
    // Tile 1 holds the third frame (the group's second view).
    EXPECT_EQ(mesh->texture->data()[size_t(400) * 400 * 4], 120);
    delete d;
    ObjectDatabase::release(db);
}

}  // namespace

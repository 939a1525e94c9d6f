/*
 * Checks how object descriptors behave as a linked chain, how the image description builds its
 * outline, and which names the factory accepts. The chain tests build links with new, join them
 * through static functions that take the head, and read the outcome from next pointers, a shared
 * death counter and marks left in the links. An appended link belongs to the chain and dies with
 * its head, while a removed one goes back to the caller. The image tests then follow an aspect
 * ratio, or a stored frame's size, into the four outline corners and out through the named
 * interfaces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Figures.h"
#include "ObjectDescriptor.h"
#include "record_fakes.h"

using recordtest::FakeDatabase;

namespace {

// A link with a name, a parameter, a chosen clone answer and a database answer.
class TestLink : public ObjectDescriptor {
public:
    // The two flags script the answers of clone and initFromDatabase. The deaths counter is
    // borrowed and must outlive the link; null turns the counting off.
    TestLink(const char* kind, bool clones = true, bool fills = false, int* deaths = nullptr)
        : kind_(kind), clones_(clones), fills_(fills), deaths_(deaths) {}
    // Counting here makes ownership visible: a leaked link leaves the total too low, a double
    // deletion raises it.
    ~TestLink() override {
        if (deaths_) ++*deaths_;
    }
    // The database is never touched, so tests may pass null. The id is recorded only on success,
    // so -1 means the link refused or was not asked.
    bool initFromDatabase(int32_t id, ObjectDatabase*) override {
        if (!fills_) return false;
        filledWith = id;
        return true;
    }
    // The copy gets neither the death counter nor next, param, value or filledWith, so deleting
    // copies leaves a test's count alone and joining them is left to cloneChain.
    ObjectDescriptor* clone() const override { return clones_ ? new TestLink(kind_, clones_, fills_) : nullptr; }
    // The null test must come before strcmp, which may not be given null. A null out turns the
    // call into a plain yes or no question.
    bool queryInterface(const char* name, void** out) override {
        if (!name || std::strcmp(name, kind_) != 0) return false;
        if (out) *out = this;
        return true;
    }
    bool queryInterfaceConst(const char* name, const void** out) const override {
        if (!name || std::strcmp(name, kind_) != 0) return false;
        if (out) *out = this;
        return true;
    }
    // Answers the four bytes the value needs even when nothing is written: with size 2 it returns
    // 4 and leaves the buffer untouched. A size of -1 means no limit.
    uint32_t getParam(const char* name, void* out, int32_t size) const override {
        if (!param || !name || std::strcmp(name, "Value") != 0) return 0;
        if (out && (size == -1 || size >= 4)) std::memcpy(out, &value, 4);
        return 4;
    }

    // Only the pointer is kept, so the string must outlive the link and its clones; the tests pass
    // literals.
    const char* kind_;
    bool clones_, fills_;
    int* deaths_;
    int32_t filledWith = -1;
    // Off by default, so a fresh link answers 0 for "Value" until a test switches it on.
    bool param = false;
    int32_t value = 0;
};

// A link that keeps every default it may keep.
class PlainLink : public ObjectDescriptor {
public:
    // getParam and initFromDatabase are not overridden here, so calls to them reach the base
    // class.
    ObjectDescriptor* clone() const override { return new PlainLink; }
    bool queryInterface(const char*, void**) override { return false; }
    bool queryInterfaceConst(const char*, const void**) const override { return false; }
};

// Copies the vertices out so that tests can index them without holding on to the surface.
std::vector<Vector3f> vertices(const PolygonSurface& p) { return {p.vertices().begin(), p.vertices().end()}; }

}  // namespace

TEST(ObjectDescriptorChain, AppendRefusesNullAndChainedLinks) {
    int deaths = 0;
    TestLink* head = new TestLink("A", true, false, &deaths);
    TestLink* b = new TestLink("B", true, false, &deaths);
    TestLink* c = new TestLink("C", true, false, &deaths);
    EXPECT_FALSE(ObjectDescriptor::append(head, nullptr));
    EXPECT_TRUE(ObjectDescriptor::append(head, b));
    EXPECT_TRUE(ObjectDescriptor::append(head, c));
    // Taking in a link that is already chained would close a loop, and walking or deleting the
    // chain would never end properly.
    EXPECT_FALSE(ObjectDescriptor::append(head, head));
    EXPECT_FALSE(ObjectDescriptor::append(head, b));
    EXPECT_EQ(head->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    // A chain is appended whole.
    TestLink* d = new TestLink("D", true, false, &deaths);
    TestLink* e = new TestLink("E", true, false, &deaths);
    // Joined by hand, so that append meets a link that already has a successor.
    d->next = e;
    EXPECT_TRUE(ObjectDescriptor::append(head, d));
    EXPECT_EQ(c->next, d);
    EXPECT_EQ(d->next, e);
    // Deleting the head deletes the chain.
    delete head;
    // Three links appended singly plus the pair D and E make five, each destroyed once.
    EXPECT_EQ(deaths, 5);
}

TEST(ObjectDescriptorChain, RemoveHandsTheLinkBack) {
    int deaths = 0;
    TestLink* head = new TestLink("A", true, false, &deaths);
    TestLink* b = new TestLink("B", true, false, &deaths);
    TestLink* c = new TestLink("C", true, false, &deaths);
    ObjectDescriptor::append(head, b);
    ObjectDescriptor::append(head, c);
    // Lives on the stack, so the chain must never own it. It has no counter and cannot disturb the
    // deaths checked below.
    TestLink stranger("X");
    // A null link or one outside the chain changes nothing, and the answer is still the head to go
    // on with.
    EXPECT_EQ(ObjectDescriptor::remove(head, nullptr), head);
    EXPECT_EQ(ObjectDescriptor::remove(head, &stranger), head);
    EXPECT_EQ(head->next, b);
    // The middle link: its predecessor takes its next.
    EXPECT_EQ(ObjectDescriptor::remove(head, b), head);
    EXPECT_EQ(head->next, c);
    // The removed link must let go of its successor, or deleting b below would also delete c,
    // which is still in use.
    EXPECT_EQ(b->next, nullptr);
    // The head: the answer is the second link; the old head lives on alone.
    ObjectDescriptor* newHead = ObjectDescriptor::remove(head, head);
    EXPECT_EQ(newHead, c);
    EXPECT_EQ(head->next, nullptr);
    // Removal only unlinks. From here A, B and C stand alone, which is why three separate deletes
    // follow.
    EXPECT_EQ(deaths, 0);
    delete head;
    delete b;
    delete newHead;
    EXPECT_EQ(deaths, 3);
}

TEST(ObjectDescriptorChain, FindInterfaceAndParam) {
    TestLink* head = new TestLink("A");
    TestLink* b = new TestLink("B");
    // A second link of the same kind shows that the search goes by chain order.
    TestLink* b2 = new TestLink("B");
    ObjectDescriptor::append(head, b);
    ObjectDescriptor::append(head, b2);
    void* out = nullptr;
    EXPECT_TRUE(ObjectDescriptor::findInterface(head, "B", &out));
    EXPECT_EQ(out, b);  // the first that answers
    const void* cout = nullptr;
    EXPECT_TRUE(ObjectDescriptor::findInterfaceConst(head, "A", &cout));
    EXPECT_EQ(cout, head);
    EXPECT_FALSE(ObjectDescriptor::findInterface(head, "C", &out));
    EXPECT_FALSE(ObjectDescriptor::findInterface(head, nullptr, &out));
    EXPECT_TRUE(ObjectDescriptor::findInterface(head, "A", nullptr));

    EXPECT_EQ(ObjectDescriptor::findParam(head, "Value", nullptr, -1), 0u);
    // The later link gets its value first, so reading 7 and not 42 proves that position in the
    // chain decides, not the order of setting.
    b2->param = true;
    b2->value = 42;
    b->param = true;
    b->value = 7;
    int32_t v = 0;
    EXPECT_EQ(ObjectDescriptor::findParam(head, "Value", &v, -1), 4u);
    EXPECT_EQ(v, 7);
    delete head;

    // Links that keep the defaults answer nothing.
    PlainLink* plain = new PlainLink;
    ObjectDescriptor::append(plain, new PlainLink);
    EXPECT_EQ(ObjectDescriptor::findParam(plain, "Value", &v, -1), 0u);
    EXPECT_FALSE(ObjectDescriptor::initChainFromDatabase(plain, 0, nullptr));
    delete plain;
}

TEST(ObjectDescriptorChain, InitFromDatabaseStopsAtTheFirstSuccess) {
    TestLink* head = new TestLink("A", true, false);
    TestLink* b = new TestLink("B", true, true);
    TestLink* c = new TestLink("C", true, true);
    ObjectDescriptor::append(head, b);
    ObjectDescriptor::append(head, c);
    // A refuses, B accepts id 5 and ends the walk, so C keeps its -1 although it would have
    // accepted too.
    EXPECT_TRUE(ObjectDescriptor::initChainFromDatabase(head, 5, nullptr));
    EXPECT_EQ(b->filledWith, 5);
    EXPECT_EQ(c->filledWith, -1);
    delete head;
}

TEST(ObjectDescriptorChain, CloneStopsAtTheFirstMissingClone) {
    TestLink* head = new TestLink("A");
    // B refuses to be cloned, so the copy holds A alone; C is left out although it could be
    // copied.
    ObjectDescriptor::append(head, new TestLink("B", false));
    ObjectDescriptor::append(head, new TestLink("C"));
    ObjectDescriptor* copy = ObjectDescriptor::cloneChain(head);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, head);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_TRUE(copy->queryInterface("A", nullptr));
    delete copy;

    delete head;

    TestLink* full = new TestLink("A");
    ObjectDescriptor::append(full, new TestLink("B"));
    ObjectDescriptor::append(full, new TestLink("C"));
    ObjectDescriptor* all = ObjectDescriptor::cloneChain(full);
    // The ASSERT forms end the test at a null pointer, before the next line would follow it.
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all->next, nullptr);
    ASSERT_NE(all->next->next, nullptr);
    EXPECT_TRUE(all->next->next->queryInterface("C", nullptr));
    EXPECT_EQ(all->next->next->next, nullptr);
    delete all;
    delete full;

    TestLink* noClone = new TestLink("A", false);
    // When the first link gives no clone there is nothing to return, the same answer as for an
    // empty chain.
    EXPECT_EQ(ObjectDescriptor::cloneChain(noClone), nullptr);
    EXPECT_EQ(ObjectDescriptor::cloneChain(nullptr), nullptr);
    delete noClone;
}

TEST(ImageDescriptor, SetAspectGivesTheUnitWideRectangle) {
    ImageDescriptor d;
    EXPECT_EQ(d.aspect, 0.0f);
    EXPECT_TRUE(d.outline.empty());
    EXPECT_FALSE(d.setAspect(0.0009f));
    EXPECT_TRUE(d.outline.empty());
    EXPECT_TRUE(d.setAspect(0.75f));
    EXPECT_EQ(d.aspect, 0.75f);
    const std::vector<Vector3f> v = vertices(d.outline);
    ASSERT_EQ(v.size(), 4u);
    // The width is fixed at 1 and the height is the aspect, so y runs to 0.75 / 2 = 0.375. These
    // values are exact in binary, which allows exact comparison.
    const float expected[4][3] = {{-0.5f, -0.375f, 1}, {0.5f, -0.375f, 1}, {0.5f, 0.375f, 1}, {-0.5f, 0.375f, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[size_t(i)].x, expected[i][0]);
        EXPECT_EQ(v[size_t(i)].y, expected[i][1]);
        EXPECT_EQ(v[size_t(i)].z, expected[i][2]);
    }
    // Refused values keep the old outline; 0.001 is accepted.
    EXPECT_FALSE(d.setAspect(-2.0f));
    EXPECT_EQ(vertices(d.outline)[0].y, -0.375f);
    EXPECT_TRUE(d.setAspect(0.001f));
    EXPECT_EQ(d.aspect, 0.001f);
    // Halving a float only lowers its exponent, so half of 0.001f is exactly 0.0005f.
    EXPECT_EQ(vertices(d.outline)[2].y, 0.0005f);
}

TEST(ImageDescriptor, SetOutline) {
    ImageDescriptor d;
    PolygonSurface empty;
    // Empty over empty is refused, yet empty over the triangle below is accepted and clears the
    // outline.
    EXPECT_FALSE(d.setOutline(empty));
    PolygonSurface tri;
    tri.addVertex(0, 0, 1);
    tri.addVertex(1, 0, 1);
    tri.addVertex(0, 1, 1);
    EXPECT_TRUE(d.setOutline(tri));
    EXPECT_EQ(d.outline.size(), 3u);
    EXPECT_EQ(d.aspect, 0.0f);
    EXPECT_TRUE(d.setOutline(empty));
    EXPECT_TRUE(d.outline.empty());
}

TEST(ImageDescriptor, InterfacesAndClone) {
    ImageDescriptor d;
    d.setAspect(0.5f);
    void* out = nullptr;
    EXPECT_TRUE(d.queryInterface("Image", &out));
    EXPECT_EQ(out, static_cast<void*>(&d));
    EXPECT_TRUE(d.queryInterface("Figure", &out));
    // A void pointer forgets its type, so "Figure" must be cast back to Surface, the type it was
    // handed out as.
    EXPECT_EQ(static_cast<Surface*>(out), static_cast<Surface*>(&d.outline));
    // Cleared so that the refused queries below can show they leave the output alone.
    out = nullptr;
    EXPECT_TRUE(d.queryInterface("Figure", nullptr));
    EXPECT_FALSE(d.queryInterface("image", &out));
    EXPECT_FALSE(d.queryInterface("Barcode", &out));
    EXPECT_FALSE(d.queryInterface(nullptr, &out));
    EXPECT_EQ(out, nullptr);
    const void* cout = nullptr;
    EXPECT_TRUE(d.queryInterfaceConst("Figure", &cout));
    EXPECT_EQ(cout, static_cast<const void*>(static_cast<const Surface*>(&d.outline)));
    EXPECT_EQ(d.getParam("Aspect", nullptr, -1), 0u);

    // Gives the original a successor, to show that clone copies one link and not the chain behind
    // it.
    d.next = new ImageDescriptor;
    ObjectDescriptor* copy = d.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->next, nullptr);
    void* image = nullptr;
    ASSERT_TRUE(copy->queryInterface("Image", &image));
    const ImageDescriptor* c = static_cast<ImageDescriptor*>(image);
    EXPECT_EQ(c->aspect, 0.5f);
    EXPECT_EQ(vertices(c->outline)[1].y, -0.25f);
    delete copy;
}

TEST(ImageDescriptor, InitFromTheStoredFrame) {
    FakeDatabase* db = new FakeDatabase;
    db->retain();
    Frame* frame = new Frame;
    frame->setImageSize(640, 480);
    db->addFrame(frame);  // the database holds the only reference now
    ImageDescriptor d;
    // The fake holds one frame, at index 0, and answers an empty pointer for index 3.
    EXPECT_FALSE(d.initFromDatabase(3, db));  // no such frame: unchanged
    EXPECT_TRUE(d.outline.empty());
    EXPECT_FALSE(d.initFromDatabase(0, nullptr));
    EXPECT_TRUE(d.initFromDatabase(0, db));
    EXPECT_FLOAT_EQ(d.aspect, 0.75f);
    const std::vector<Vector3f> v = vertices(d.outline);
    ASSERT_EQ(v.size(), 4u);
    // The rays of the corners: (0 - 320) / 640 = -0.5, (0 - 240) / 640 = -0.375.
    EXPECT_FLOAT_EQ(v[0].x, -0.5f);
    EXPECT_FLOAT_EQ(v[0].y, -0.375f);
    EXPECT_FLOAT_EQ(v[2].x, 0.5f);
    EXPECT_FLOAT_EQ(v[2].y, 0.375f);
    EXPECT_EQ(frame->refCount, 1u);  // the reference handed out was released
    ObjectDatabase::release(db);
}

TEST(Figures, FactoryMakesImageDescriptionsOnly) {
    ObjectDescriptor* image = createFigure("Image");
    ASSERT_NE(image, nullptr);
    void* out = nullptr;
    EXPECT_TRUE(image->queryInterface("Image", &out));
    EXPECT_EQ(static_cast<ImageDescriptor*>(out)->aspect, 0.0f);
    delete image;
    // The match is exact and case counts, so even "image" yields null.
    for (const char* name : {"image", "IMAGE", "polyhedron", "truncatedcone", "", "Mesh", "Barcode"})
        EXPECT_EQ(createFigure(name), nullptr) << name;
    EXPECT_EQ(createFigure(nullptr), nullptr);
}

// The reference-counted Image: factories, buffer reservation, wrapping,
// copy on write, dirty marking, sharing and destruction.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "image_test_helpers.h"
#include "src/ImageConverters.h"

using namespace media;
using imagetest::LogCapture;

namespace {

// An image whose body holds no pixel buffer.
ImagePtr imageWithoutBuffer(ImageFormat format) {
    // The reference taken by retain is the one that adopt hands to the returned pointer, so the
    // image has a single owner. Leaving pixels unset differs from a 0 x 0 image, which does have a
    // buffer.
    Image* image = new Image;
    image->body = new ImageBody;
    image->body->format = format;
    image->retain();
    return ImagePtr::adopt(image);
}

// Stores child in parent's derived-image cache under (kind, parameter), as the
// cache does: the entry holds one reference.
void addDerived(Image* parent, Image* child, int32_t kind, float parameter) {
    DerivedImageKey key;
    key.owner = parent;
    key.kind = kind;
    key.parameterCount = 1;
    key.parameters[0] = parameter;
    // The count is raised before the pointer is stored because the parent releases its entries
    // when it is destroyed; without this the child would be freed while a test still holds it.
    child->retain();
    // Storing under a key that is already present replaces the pointer without releasing the
    // earlier child, so a parent must be given each pair of kind and parameter once.
    parent->body->derived[key] = child;
}

// The vector must fit the parameter storage of the key, since the loop does not check it. Without
// an owner, two keys differ only by kind and parameters.
DerivedImageKey key(int32_t kind, std::vector<float> parameters, const Image* owner = nullptr) {
    DerivedImageKey k;
    k.owner = owner;
    k.kind = kind;
    k.parameterCount = int32_t(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) k.parameters[i] = parameters[i];
    return k;
}

}  // namespace

TEST(Image, CreateReservesRoundedAlignedCapacity) {
    // The capacity is the next multiple of 32 strictly above the byte count: 31 gives 32, but 32
    // gives 64 and 128 gives 160. At least one spare byte therefore follows the pixels.
    struct Case {
        uint16_t w, h;
        uint64_t capacity;
    } cases[] = {{100, 1, 128}, {128, 1, 160}, {1, 1, 32}, {31, 1, 32}, {32, 1, 64}, {640, 480, 307232}};
    for (const Case& c : cases) {
        ImagePtr image = createImage(nullptr, c.w, c.h, FORMAT_GRAY8);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->buffer()->capacity, c.capacity) << c.w << "x" << c.h;
        // The start address is aligned to 64 bytes, although the capacity is rounded only to 32.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image->data()) % 64, 0u);
        EXPECT_EQ(image->width(), c.w);
        EXPECT_EQ(image->height(), c.h);
        EXPECT_EQ(image->refCount, 1u);
        EXPECT_EQ(image->dirty, 1);
        EXPECT_EQ(image->buffer()->external, 0);
        EXPECT_EQ(image->format(), FORMAT_GRAY8);
    }
    // An empty image is the exception to the rounding: it has a buffer object, but with capacity 0
    // and no memory.
    ImagePtr empty = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_EQ(empty->buffer()->capacity, 0u);
}

TEST(Image, CreateCopiesTheGivenPixels) {
    std::vector<uint8_t> pixels(imageBufferSize(FORMAT_YUV420SP, 6, 4));
    imagetest::fillRandom(pixels.data(), pixels.size(), 7);
    ImagePtr image = createImage(pixels.data(), 6, 4, FORMAT_YUV420SP);
    ASSERT_TRUE(image);
    // A different address shows that the image owns a copy, so the caller may free or change its
    // pixels afterwards.
    EXPECT_NE(image->data(), pixels.data());
    EXPECT_EQ(imagetest::bytesOf(image.get()), pixels);
}

TEST(Image, UnnamedFormatGivesAnImageWithoutMemory) {
    // Creation succeeds even though no byte count is known for this format, so a non-null image
    // does not imply non-null data; callers have to check the pointer as well.
    ImagePtr image = createImage(nullptr, 5, 3, ImageFormat(0x3));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 5);
    EXPECT_EQ(image->height(), 3);
    EXPECT_EQ(image->data(), nullptr);
    EXPECT_EQ(image->mutableData(), nullptr);
}

TEST(Image, BufferTooLargeToDescribeGivesNoImage) {
    LogCapture log;
    // 65535 x 65535 is 4,294,836,225 pixels, and one and a half bytes for each passes 2^32.
    // Calculated in 32 bits the size would wrap to a smaller number and the buffer would be too
    // short.
    EXPECT_FALSE(createImage(nullptr, 65535, 65535, FORMAT_YUV420SP));
    EXPECT_FALSE(createImage(nullptr, 27000, 27000, FORMAT_RGB_DEEP));
    // Wrapping is refused for the size alone: the null pointer is no reason, as the next test
    // wraps one successfully.
    EXPECT_FALSE(wrapImage(nullptr, 65535, 65535, FORMAT_RGBA32));
    EXPECT_EQ(log.count("ERROR|", "does not fit"), 3u);
}

TEST(Image, WrapUsesTheCallersMemoryWithoutCopyOrFree) {
    // Wrapping a null pointer gives an image that has a shape but no memory, the form used below
    // as the target of convertImage.
    ImagePtr none = wrapImage(nullptr, 8, 6, FORMAT_GRAY8);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->data(), nullptr);
    EXPECT_EQ(none->buffer()->capacity, 0u);
    EXPECT_EQ(none->width(), 8);
    EXPECT_EQ(none->height(), 6);

    // A heap block, so that AddressSanitizer sees any free or stray write.
    const size_t n = imageBufferSize(FORMAT_YUV420SP, 8, 6);
    std::vector<uint8_t>* camera = new std::vector<uint8_t>(n);
    imagetest::fillRandom(camera->data(), n, 3);
    const std::vector<uint8_t> before = *camera;
    {
        ImagePtr frame = wrapImage(camera->data(), 8, 6, FORMAT_YUV420SP);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->data(), camera->data());
        EXPECT_EQ(frame->buffer()->external, 1);
        // Wrapped memory reports exactly the bytes of the image, without the rounding and spare
        // bytes of an allocated buffer.
        EXPECT_EQ(frame->buffer()->capacity, n);
        // Copying the pointer counts a reference on the image, not on its buffer, so it causes no
        // copy on write.
        ImagePtr copy = frame;  // one image, two references
        EXPECT_EQ(frame->refCount, 2u);
    }
    EXPECT_EQ(*camera, before);
    // The only holder writes straight into the caller's memory.
    {
        ImagePtr frame = wrapImage(camera->data(), 8, 6, FORMAT_YUV420SP);
        EXPECT_EQ(frame->mutableData(), camera->data());
    }
    // The caller still owns the block after both images are gone; had either of them freed it,
    // this would be a second free.
    delete camera;
}

TEST(Image, CopyOnWriteBetweenAFrameAndItsGrayView) {
    const int w = 8, h = 6;
    std::vector<uint8_t> camera(imageBufferSize(FORMAT_YUV420SP, w, h));
    imagetest::fillRandom(camera.data(), camera.size(), 11);
    const std::vector<uint8_t> original = camera;

    ImagePtr frame = wrapImage(camera.data(), w, h, FORMAT_YUV420SP);
    ImagePtr view = wrapImage(nullptr, w, h, FORMAT_GRAY8);
    // Converting to gray copies nothing: the gray plane comes first in a YUV420SP buffer, so the
    // view takes a reference to the whole buffer. That is why the image format and the buffer
    // format differ below.
    ASSERT_TRUE(convertImage(nullptr, frame.get(), view.get()));
    EXPECT_EQ(view->data(), frame->data());
    EXPECT_EQ(view->format(), FORMAT_GRAY8);
    EXPECT_EQ(view->buffer()->format, uint32_t(FORMAT_YUV420SP));
    EXPECT_EQ(frame->buffer()->refCount, 2u);

    // The buffer has two holders, so the writer moves to a new aligned copy and the view keeps the
    // camera memory. Pointers obtained from frame->data() before this call no longer point at its
    // pixels.
    uint8_t* written = frame->mutableData();
    ASSERT_NE(written, nullptr);
    EXPECT_NE(written, camera.data());
    EXPECT_EQ(std::vector<uint8_t>(written, written + camera.size()), original);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(written) % 64, 0u);
    // The first and last bytes are changed, so the checks below would notice sharing at either
    // end. Adding 1 modulo 256 always gives a different value.
    written[0] = uint8_t(original[0] + 1);
    written[camera.size() - 1] = uint8_t(original.back() + 1);

    EXPECT_EQ(view->data(), camera.data());
    EXPECT_EQ(view->pixel(Point16(0, 0)), original[0]);
    EXPECT_EQ(camera, original);
    EXPECT_EQ(frame->buffer()->refCount, 1u);
    EXPECT_EQ(view->buffer()->refCount, 1u);
    EXPECT_EQ(frame->mutableData(), written);  // no second copy
}

TEST(Image, WritingTheSharedViewCopiesTheWholeBuffer) {
    ImagePtr frame = imagetest::randomImage(FORMAT_YUV420SP, 6, 4, 5);
    const std::vector<uint8_t> original = imagetest::bytesOf(frame.get());
    ImagePtr view = wrapImage(nullptr, 6, 4, FORMAT_GRAY8);
    ASSERT_TRUE(convertImage(nullptr, frame.get(), view.get()));
    // This time the view is the writer. The copy follows the format of the buffer, not that of the
    // view, so the chroma bytes behind the 24 gray ones are carried along.
    uint8_t* p = view->mutableData();
    ASSERT_NE(p, frame->data());
    EXPECT_GE(view->buffer()->capacity, original.size());
    EXPECT_EQ(std::vector<uint8_t>(p, p + original.size()), original);
    p[3] ^= 0xFF;
    EXPECT_EQ(imagetest::bytesOf(frame.get()), original);
}

TEST(Image, WritesMarkEveryDerivedImageDirty) {
    ImagePtr root = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    ImagePtr child = createImage(nullptr, 2, 2, FORMAT_GRAY8);
    ImagePtr grandchild = createImage(nullptr, 1, 1, FORMAT_GRAY8);
    ImagePtr other = createImage(nullptr, 1, 1, FORMAT_GRAY8);
    addDerived(root.get(), child.get(), 0, 1.0f);
    addDerived(child.get(), grandchild.get(), 0, 1.0f);
    root->body->derived[key(12, {4.0f}, root.get())] = nullptr;  // an empty entry is skipped
    // New images start out dirty, so the flags have to be cleared by hand before each step for a
    // later 1 to mean anything.
    auto clean = [&] { root->dirty = child->dirty = grandchild->dirty = other->dirty = 0; };

    clean();
    uint8_t* before = root->data() ? const_cast<uint8_t*>(root->data()) : nullptr;
    EXPECT_EQ(root->mutableData(), before);  // not shared: the same memory
    EXPECT_EQ(root->dirty, 1);
    EXPECT_EQ(child->dirty, 1);
    EXPECT_EQ(grandchild->dirty, 1);

    clean();
    // The mark travels only from an image to those derived from it: the grandchild is reached, the
    // root stays clean.
    child->markDirty();
    EXPECT_EQ(root->dirty, 0);
    EXPECT_EQ(child->dirty, 1);
    EXPECT_EQ(grandchild->dirty, 1);

    clean();
    // Adopting a buffer replaces the pixels and so marks the whole chain below root like a write
    // does. The image that lends its buffer has not changed and stays clean.
    root->adoptBuffer(other.get());
    EXPECT_EQ(root->dirty, 1);
    EXPECT_EQ(grandchild->dirty, 1);
    EXPECT_EQ(root->data(), other->data());
    EXPECT_EQ(root->width(), 1);  // the size is the adopted buffer's
    EXPECT_EQ(other->dirty, 0);
}

TEST(Image, DestroyingAnImageReleasesItsCacheAndBuffer) {
    // Both images are declared outside the block so that they outlive root and their counts can be
    // read after its destruction.
    ImagePtr child = createImage(nullptr, 2, 2, FORMAT_GRAY8);
    ImagePtr shared = createImage(nullptr, 2, 2, FORMAT_GRAY8);
    {
        ImagePtr root = createImage(nullptr, 4, 4, FORMAT_GRAY8);
        addDerived(root.get(), child.get(), 0, 1.0f);
        root->adoptBuffer(shared.get());
        EXPECT_EQ(child->refCount, 2u);
        // The two counts differ in kind: the child gains a reference to the image itself from the
        // cache entry, whereas adoption adds one to the buffer only.
        EXPECT_EQ(shared->buffer()->refCount, 2u);
    }
    EXPECT_EQ(child->refCount, 1u);
    EXPECT_EQ(shared->buffer()->refCount, 1u);
}

TEST(Image, AdoptingNothingChangesNothing) {
    ImagePtr image = createImage(nullptr, 3, 3, FORMAT_GRAY8);
    image->dirty = 0;
    const uint8_t* data = image->data();
    // A null source is ignored without even setting the dirty flag. This is not the same as
    // adopting from an image that has no buffer, which drops the pixels of the target.
    image->adoptBuffer(nullptr);
    EXPECT_EQ(image->dirty, 0);
    EXPECT_EQ(image->data(), data);
}

TEST(Image, ImageWithoutBuffer) {
    ImagePtr image = imageWithoutBuffer(FORMAT_GRAY8);
    image->dirty = 0;
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), 0);
    EXPECT_EQ(image->data(), nullptr);
    EXPECT_EQ(image->mutableData(), nullptr);
    // With nothing to write to, mutableData returns null and leaves the flag alone, so derived
    // images are not rebuilt for a write that cannot happen.
    EXPECT_EQ(image->dirty, 0);
    EXPECT_EQ(image->pixel(Point16(0, 0)), 0);
    const ImageDataRange range = image->dataRange();
    EXPECT_EQ(range.begin, nullptr);
    EXPECT_EQ(range.end, nullptr);
    EXPECT_EQ(range.cursor, nullptr);
    // Adopting a buffer-less image's buffer drops this image's pixels.
    ImagePtr full = createImage(nullptr, 2, 2, FORMAT_GRAY8);
    full->adoptBuffer(image.get());
    EXPECT_EQ(full->data(), nullptr);
    EXPECT_EQ(full->width(), 0);
}

TEST(Image, PixelReadsTheFirstPlaneAndZeroOutside) {
    const uint8_t bytes[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    ImagePtr image = createImage(bytes, 4, 2, FORMAT_GRAY8);
    // The byte is found at y * width + x: 1 * 4 + 2 = 6, which holds 16.
    EXPECT_EQ(image->pixel(Point16(2, 1)), 16);
    EXPECT_EQ(image->pixel(Point16(0, 0)), 10);
    EXPECT_EQ(image->pixel(Point16(3, 1)), 17);
    // The first four points lie one step beyond each edge; the last uses the extreme coordinates,
    // where index arithmetic before the range check would go far outside the buffer.
    for (Point16 p : {Point16(-1, 0), Point16(0, -1), Point16(4, 0), Point16(0, 2), Point16(-32768, 32767)})
        EXPECT_EQ(image->pixel(p), 0) << p.x << "," << p.y;
    ImagePtr rgba = imagetest::randomImage(FORMAT_RGBA32, 3, 3, 1);
    EXPECT_EQ(rgba->pixel(Point16(2, 1)), rgba->data()[5]);  // bytes, whatever the format
    ImagePtr empty = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    EXPECT_EQ(empty->pixel(Point16(0, 0)), 0);
}

TEST(Image, DataRangeCoversTheFirstPlane) {
    ImagePtr image = createImage(nullptr, 5, 3, FORMAT_YUV420SP);
    const ImageDataRange r = image->dataRange();
    EXPECT_EQ(r.begin, image->data());
    EXPECT_EQ(r.cursor, image->data());
    // The end pointer is one past the 5 * 3 = 15 bytes of the first plane, so the chroma bytes
    // that follow are outside the range.
    EXPECT_EQ(r.end, image->data() + 15);
}

TEST(Image, CloneIsADeepCopyWithItsOwnAttachment) {
    ImagePtr source = imagetest::randomImage(FORMAT_RGB24, 7, 5, 9);
    uint8_t record[160];
    imagetest::fillRandom(record, sizeof record, 4);
    source->setAttachment(record);
    // The temporary child pointer is gone after this statement, and only the reference held by the
    // cache entry keeps the child alive.
    addDerived(source.get(), createImage(nullptr, 1, 1, FORMAT_GRAY8).get(), 0, 1.0f);

    ImagePtr copy = cloneImage(source.get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_NE(copy->data(), source->data());
    EXPECT_EQ(copy->format(), FORMAT_RGB24);
    EXPECT_EQ(imagetest::bytesOf(copy.get()), imagetest::bytesOf(source.get()));
    ASSERT_NE(copy->attachment(), nullptr);
    EXPECT_NE(copy->attachment(), source->attachment());
    EXPECT_EQ(0, std::memcmp(copy->attachment()->bytes, record, sizeof record));
    // Derived images stay with the source. The clone starts with an empty cache and the dirty flag
    // set.
    EXPECT_TRUE(copy->body->derived.empty());
    EXPECT_EQ(copy->dirty, 1);

    // Passing null removes the attachment. The clone still has its record, which shows that the
    // two do not share it.
    source->setAttachment(nullptr);
    EXPECT_EQ(source->attachment(), nullptr);
    ASSERT_NE(copy->attachment(), nullptr);

    ImagePtr empty = cloneImage(createImage(nullptr, 0, 0, FORMAT_GRAY8).get());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width(), 0);
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_FALSE(cloneImage(nullptr));
}

TEST(Image, CloneOfAGrayViewCopiesOnlyTheGrayPlane) {
    ImagePtr frame = imagetest::randomImage(FORMAT_YUV420SP, 6, 4, 2);
    ImagePtr view = wrapImage(nullptr, 6, 4, FORMAT_GRAY8);
    ASSERT_TRUE(convertImage(nullptr, frame.get(), view.get()));
    ImagePtr copy = cloneImage(view.get());
    // A clone follows the format of the image, in contrast to copy on write, which follows that of
    // the buffer: 6 * 4 = 24 gray bytes need a capacity of 32.
    EXPECT_EQ(copy->buffer()->format, uint32_t(FORMAT_GRAY8));
    EXPECT_EQ(copy->buffer()->capacity, 32u);
    EXPECT_EQ(0, std::memcmp(copy->data(), frame->data(), 24));
}

TEST(Image, ReserveGrowsOnlyAndTakesOverExternalMemory) {
    std::vector<uint8_t> camera(64, 7);
    ImagePtr image = wrapImage(camera.data(), 8, 8, FORMAT_GRAY8);
    PixelBuffer* buffer = image->body->pixels;
    // The fields are changed directly to reach reserve without a factory: 4 x 8 = 32 bytes fit
    // into the 64 already there, so the caller's memory stays in use.
    buffer->width = 4;  // a smaller shape keeps the memory
    EXPECT_TRUE(buffer->reserve());
    EXPECT_EQ(buffer->data, camera.data());
    // Now 100 bytes are needed and only 64 are available. The buffer has to allocate its own 128,
    // and external becomes 0 because this memory is the buffer's to free.
    buffer->width = 100;
    buffer->height = 1;
    EXPECT_TRUE(buffer->reserve());
    EXPECT_NE(buffer->data, camera.data());
    EXPECT_EQ(buffer->external, 0);
    EXPECT_EQ(buffer->capacity, 128u);
    EXPECT_EQ(camera, std::vector<uint8_t>(64, 7));
}

TEST(Image, ReferencesAreCountedAcrossThreads) {
    ImagePtr image = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&image] {
            for (int i = 0; i < 20000; ++i) {
                ImagePtr copy = image;
                // The move passes the reference on and leaves copy empty, so each round raises and
                // lowers the count once. Over 80000 rounds, a count that is not atomic would be
                // likely to lose an update.
                ImagePtr moved = std::move(copy);
            }
        });
    // The threads hold the pointer by reference, so they must have ended before the count is read
    // and before image goes out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(image->refCount, 1u);
}

TEST(Image, PtrHandsOverAndReleasesReferences) {
    ImagePtr a = createImage(nullptr, 2, 2, FORMAT_GRAY8);
    Image* raw = a.get();
    ImagePtr b = ImagePtr::share(raw);
    EXPECT_EQ(raw->refCount, 2u);
    b = a;  // self-equal target
    EXPECT_EQ(raw->refCount, 2u);
    // Releasing the pointer object hands its reference to the caller without lowering the count,
    // which is why it is still 2 until the static Image::release gives it back.
    Image* handed = b.release();
    EXPECT_EQ(raw->refCount, 2u);
    Image::release(handed);
    EXPECT_EQ(raw->refCount, 1u);
    const ImagePtr& self = a;
    // Assigning a pointer to itself must not drop the old reference before taking the new one: the
    // count would go from 1 to 0 and destroy the image being assigned.
    a = self;
    EXPECT_EQ(a.get(), raw);
    EXPECT_EQ(raw->refCount, 1u);
}

TEST(DerivedImageKey, OrderOfKeys) {
    DerivedImageKeyLess less;
    // Two elements of one array have a defined address order. The cast pointers serve only as
    // owners to compare and are never dereferenced.
    int anchor[2];
    // Owner, then kind.
    EXPECT_TRUE(less(key(5, {1}, reinterpret_cast<Image*>(&anchor[0])), key(0, {1}, reinterpret_cast<Image*>(&anchor[1]))));
    EXPECT_TRUE(less(key(2, {9}), key(5, {1})));
    // The greater decisive value comes first.
    EXPECT_TRUE(less(key(2, {100, 50, 1}), key(2, {40, 50, 1})));
    // The first position differs by far more than epsilon and decides, although the later ones are
    // equal. The reversed comparison must be false for the order to be strict.
    EXPECT_FALSE(less(key(2, {40, 50, 1}), key(2, {100, 50, 1})));
    // Earlier positions within epsilon are equal; the last common one decides.
    EXPECT_TRUE(less(key(2, {1.0f, 2.0f}), key(2, {1.0f + 1e-7f, 1.0f})));
    // The sum 1.0f + 1e-7f is a distinct float just above 1, yet within epsilon, so the second
    // position decides and the greater 2.0 goes first.
    EXPECT_FALSE(less(key(2, {1.0f, 1.0f}), key(2, {1.0f + 1e-7f, 2.0f})));
    // Equal keys are the same key.
    EXPECT_FALSE(less(key(9, {1}), key(9, {1})));
    std::map<DerivedImageKey, int, DerivedImageKeyLess> m;
    m[key(14, {6, 6, 2, 2})] = 1;
    // An equal key finds the existing entry and overwrites its value, so the five assignments
    // leave four entries. Were a key less than itself, the map could not find it again.
    m[key(14, {6, 6, 2, 2})] = 2;
    m[key(14, {6, 6, 1, 2})] = 3;
    m[key(8, {2.0f, 0})] = 4;
    m[key(8, {2.0f, 1})] = 5;
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m.begin()->second, 5);  // kind 8, border 1 before border 0
}

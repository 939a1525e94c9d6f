// Image, its body and pixel buffer: factories, accessors, copy on write,
// dirty marking, and line drawing.
#include "src/Image.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qor/Logger.h"
#include "qor/Mutex.h"
#include "qor/numeric.h"

// ---- PixelBuffer ----

PixelBuffer::PixelBuffer(ImageFormat bufferFormat, uint16_t w, uint16_t h)
    : format(bufferFormat), width(w), height(h) {}

// Wrapped memory belongs to whoever supplied it and is left alone; only blocks from reserve are
// freed.
PixelBuffer::~PixelBuffer() {
    if (!external) alignedFree(data);
    data = nullptr;
}

// Makes room for need() bytes without keeping old contents when the block has to grow. Wrapped
// memory that is too small is let go, not freed, and replaced by an owned block. On failure the
// buffer is left with null data and capacity 0.
bool PixelBuffer::reserve() {
    const uint64_t needed = need();
    if (needed <= capacity) return true;
    if (!external) alignedFree(data);
    data = nullptr;
    external = 0;
    capacity = 0;
    // Rounds up to a multiple of 32 that is strictly larger than the need: 100 gives 96 + 32 =
    // 128, and 96 gives 128 as well.
    const uint64_t size = (needed & ~uint64_t(31)) + 32;
    data = static_cast<uint8_t*>(alignedMalloc(size_t(size), 64));
    if (!data) return false;
    capacity = size;
    return true;
}

void PixelBuffer::retain() { retainReference(refCount); }

namespace {

// The holder whose decrement takes the count from 1 destroys the object.
template <class T>
void releaseCounted(T* object) {
    // Null is accepted, so callers can release a pointer without testing it.
    if (object && releaseReference(object->refCount)) delete object;
}

}  // namespace

void PixelBuffer::release(PixelBuffer* buffer) { releaseCounted(buffer); }

// ---- derived-image keys ----

bool DerivedImageKeyLess::operator()(const DerivedImageKey& a, const DerivedImageKey& b) const {
    const int64_t ownerA = int64_t(reinterpret_cast<intptr_t>(a.owner));
    const int64_t ownerB = int64_t(reinterpret_cast<intptr_t>(b.owner));
    if (ownerA != ownerB) return ownerA < ownerB;
    if (a.kind != b.kind) return a.kind < b.kind;
    // Only the parameters both keys have are compared, up to the array's limit. Without any, keys
    // of the same owner and kind count as equal.
    int32_t n = a.parameterCount < b.parameterCount ? a.parameterCount : b.parameterCount;
    if (n > DerivedImageKey::kMaxParameters) n = DerivedImageKey::kMaxParameters;
    if (n <= 0) return false;
    // Falls back to the last common parameter when no earlier one differs by more than the
    // tolerance.
    int32_t decisive = n - 1;
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (absDiff(a.parameters[i], b.parameters[i]) > 1.1920929e-7f) {
            decisive = i;
            break;
        }
    }
    // Larger values sort first: {0.5, 2} comes before {0.5, 1}, decided at index 1.
    return a.parameters[decisive] > b.parameters[decisive];
}

// ---- ImageBody ----

ImageBody::~ImageBody() {
    // Gives up this body's reference only; a buffer shared with other images lives on.
    PixelBuffer::release(pixels);
    pixels = nullptr;
    clearDerived();
    delete attachment;
    attachment = nullptr;
}

// The entries move to a local map before anything is released, so code reached through a derived
// image's destruction finds this map already empty instead of one being iterated. Each non-null
// entry holds one reference, given up here.
void ImageBody::clearDerived() {
    DerivedImageMap entries;
    entries.swap(derived);
    for (auto& entry : entries)
        if (entry.second) Image::release(entry.second);
}

// ---- Image ----

Image::Image() = default;

Image::~Image() {
    delete body;
    body = nullptr;
}

void Image::retain() { retainReference(refCount); }

void Image::release(Image* image) { releaseCounted(image); }

ImageSize Image::size() const {
    static const ImageSize kNoSize(0, 0);
    const PixelBuffer* b = buffer();
    return b ? ImageSize(b->width, b->height) : kNoSize;
}

const uint8_t* Image::data() const {
    const PixelBuffer* b = buffer();
    return b ? b->data : nullptr;
}

// Copy on write: a sole holder gets its buffer directly, otherwise the body switches to a private
// copy. Pointers taken earlier from data() may then refer to the old buffer, so fetch them again.
// The image is marked dirty even if the copy fails and null is returned.
uint8_t* Image::mutableData() {
    if (!body || !body->pixels) return nullptr;
    markDirty();
    PixelBuffer* shared = body->pixels;
    if (referenceCount(shared->refCount) <= 1) return shared->data;

    // Shared: write into a private copy and leave the other holders the original.
    PixelBuffer* own = new (std::nothrow) PixelBuffer(ImageFormat(shared->format), shared->width, shared->height);
    if (!own) return nullptr;
    if (!own->reserve() && own->need() > 0) {
        delete own;  // keep the shared pixels rather than lose them
        return nullptr;
    }
    if (shared->data && own->data) {
        uint64_t bytes = own->need();
        // Limits the copy to what the shared block holds.
        if (bytes > shared->capacity) bytes = shared->capacity;
        std::memcpy(own->data, shared->data, size_t(bytes));
    }
    // The new buffer is referenced and installed before the old reference is dropped, so the body
    // never points to a buffer it has given up.
    own->retain();
    body->pixels = own;
    PixelBuffer::release(shared);
    return own->data;
}

// Treats the data as one byte per pixel without row padding: (3, 2) in an image 10 wide reads byte
// 23. Points outside the image and images without data give 0.
uint8_t Image::pixel(Point16 p) const {
    const ImageSize s = size();
    const uint8_t* d = data();
    if (!d || p.x < 0 || p.y < 0 || p.x >= s.width || p.y >= s.height) return 0;
    return d[size_t(p.x) + size_t(p.y) * s.width];
}

ImageDataRange Image::dataRange() const {
    const uint8_t* d = data();
    if (!d) return {nullptr, nullptr, nullptr};
    const ImageSize s = size();
    // The end lies width x height bytes after the start, whatever the format, which spans one
    // plane of single-byte samples.
    return {d, d + size_t(s.width) * s.height, d};
}

// Flags the derived images as well, recursively, but keeps them in the map. The derived images
// must therefore not form a cycle.
void Image::markDirty() {
    dirty = 1;
    if (!body) return;
    for (auto& entry : body->derived)
        if (entry.second) entry.second->markDirty();
}

// Shares the source's pixels instead of copying them; a later mutableData on either image
// separates the two. A source without a buffer leaves this image without one too.
void Image::adoptBuffer(const Image* source) {
    if (!source || !body) return;
    markDirty();
    PixelBuffer* incoming = source->body ? source->body->pixels : nullptr;
    if (incoming == body->pixels) return;
    if (incoming) incoming->retain();
    PixelBuffer::release(body->pixels);
    body->pixels = incoming;
}

// Copies sizeof(ImageAttachment) bytes, so record must point to at least that many. Null removes
// the attachment. If memory runs out, the image silently stays without one.
void Image::setAttachment(const void* record) {
    if (!body) return;
    if (!record) {
        delete body->attachment;
        body->attachment = nullptr;
        return;
    }
    if (!body->attachment) {
        body->attachment = new (std::nothrow) ImageAttachment;
        if (!body->attachment) return;
    }
    std::memcpy(body->attachment->bytes, record, sizeof(ImageAttachment));
}

int32_t Image::pyramidLevelCount(int32_t minWidth, int32_t minHeight) const {
    return levelCountForSize(width(), height(), minWidth, minHeight);
}

int32_t Image::pyramidLevelCountByArea(int32_t minArea) const {
    // Multiplied in 64 bits and then capped: 65535 x 65535 is 4294836225, above INT32_MAX.
    int64_t area = int64_t(width()) * height();
    if (area > INT32_MAX) area = INT32_MAX;
    return levelCountForArea(int32_t(area), minArea);
}

// ---- factories ----

namespace {

// A new image (count 1, dirty) with a body of the format over a new buffer
// (not yet reserved); null when memory ran out.
Image* newImage(ImageFormat format, uint16_t width, uint16_t height) {
    Image* image = new (std::nothrow) Image;
    if (!image) return nullptr;
    image->body = new (std::nothrow) ImageBody;
    PixelBuffer* buffer = new (std::nothrow) PixelBuffer(format, width, height);
    // The buffer is not attached to the body yet, so it is deleted separately, while deleting the
    // image also frees a body that was created.
    if (!image->body || !buffer) {
        delete buffer;
        delete image;
        return nullptr;
    }
    image->body->format = format;
    buffer->retain();
    image->body->pixels = buffer;
    // This is the reference the factories hand over to ImagePtr::adopt.
    image->retain();
    return image;
}

// True when a named format of a non-empty size has a buffer too large to describe.
bool sizeDoesNotFit(ImageFormat format, uint16_t width, uint16_t height, const char* function) {
    // A buffer size of 0 signals a size too large only for a non-empty image in a format with a
    // known pixel size, so the other cases are let through first.
    if (width == 0 || height == 0 || bitsPerPixel(format) == 0 || imageBufferSize(format, width, height) != 0)
        return false;
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function,
             "Image of %u x %u in %s format does not fit in memory\n", unsigned(width), unsigned(height),
             formatName(format));
    return true;
}

}  // namespace

ImagePtr createImage(const void* data, uint16_t width, uint16_t height, ImageFormat format) {
    if (sizeDoesNotFit(format, width, height, "createImage")) return ImagePtr();
    Image* image = newImage(format, width, height);
    if (!image) return ImagePtr();
    PixelBuffer* buffer = image->body->pixels;
    // If this fails, the image is still returned with its size and format but with null data(), so
    // callers must test the pixels as well as the pointer.
    buffer->reserve();
    if (data && buffer->data) std::memcpy(buffer->data, data, buffer->need());
    return ImagePtr::adopt(image);
}

// Copies nothing: the memory must hold need() bytes and outlive every image that shares this
// buffer. With null data the capacity stays 0 and the image has no pixels.
ImagePtr wrapImage(void* data, uint16_t width, uint16_t height, ImageFormat format) {
    if (sizeDoesNotFit(format, width, height, "wrapImage")) return ImagePtr();
    Image* image = newImage(format, width, height);
    if (!image) return ImagePtr();
    PixelBuffer* buffer = image->body->pixels;
    buffer->external = 1;
    if (data) {
        buffer->data = static_cast<uint8_t*>(data);
        buffer->capacity = buffer->need();
    }
    return ImagePtr::adopt(image);
}

// Copies pixels and attachment into independent storage; derived images are not carried over.
ImagePtr cloneImage(const Image* source) {
    if (!source) return ImagePtr();
    const ImageSize s = source->size();
    ImagePtr copy = createImage(source->data(), s.width, s.height, source->format());
    if (copy && source->attachment()) copy->setAttachment(source->attachment()->bytes);
    return copy;
}

// ---- drawing ----

bool Image::drawLine(Point16 from, Point16 to, uint32_t colour, int32_t thickness) {
    // Taken before the end points are checked, so even a line refused as out of bounds marks the
    // image dirty and separates shared pixels.
    uint8_t* d = mutableData();
    if (!d) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "drawLine", "Data absent.\n");
        return false;
    }
    const int32_t c = numberOfChannels(format());
    const int32_t w = width(), h = height();
    // The longer side limits both axes: a 100 x 50 image accepts coordinates from -100 to 199 in x
    // and in y. This also bounds the number of steps.
    const int32_t m = w > h ? w : h;
    // Both end points within (-m, -m)..(2m, 2m), right and bottom exclusive.
    auto inBounds = [m](Point16 p) { return p.x >= -m && p.y >= -m && p.x < 2 * m && p.y < 2 * m; };
    if (!inBounds(from) || !inBounds(to)) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "drawLine",
                 "Line is out of bounds (line: %d,%d--%d,%d, image: %d x %d).\n", from.x, from.y, to.x, to.y, w,
                 h);
        return false;
    }

    // Scales the opacity from 0..255 to 0..256 so that >> 8 divides exactly: 255 gives 256 and
    // beta 0, which replaces the pixel, while 128 gives 128 and an even blend.
    const uint32_t alpha = ((colour >> 24) * 256u) / 255u;
    const uint32_t beta = 256u - alpha;
    const uint32_t k0 = alpha * (colour & 0xFFu);
    const uint32_t k1 = alpha * ((colour >> 8) & 0xFFu);
    const uint32_t k2 = alpha * ((colour >> 16) & 0xFFu);
    auto paint = [&](int32_t px, int32_t py) {
        // Clipping is done per pixel, so lines and thick strokes may run over the edges.
        if (px < 0 || py < 0 || px >= w || py >= h) return;
        uint8_t* p = d + size_t(c) * (size_t(py) * w + px);
        switch (c) {
            case 1: p[0] = uint8_t((k0 + p[0] * beta) >> 8); break;
            case 3:
            case 4:
                p[0] = uint8_t((k0 + p[0] * beta) >> 8);
                p[1] = uint8_t((k1 + p[1] * beta) >> 8);
                p[2] = uint8_t((k2 + p[2] * beta) >> 8);
                // The fourth byte is not blended but set to opaque.
                if (c == 4) p[3] = 255;
                break;
            default: break;
        }
    };

    const int32_t dx = std::abs(int32_t(to.x) - from.x);
    const int32_t dy = std::abs(int32_t(to.y) - from.y);
    int32_t err = 0;
    // Integer line stepping along the longer axis, which leaves no gaps. The end points are
    // swapped if needed so that x rises.
    if (dx >= dy) {
        const Point16 start = from.x <= to.x ? from : to;
        const Point16 end = from.x <= to.x ? to : from;
        const int32_t sy = start.y < end.y ? 1 : -1;
        int32_t y = start.y;
        for (int32_t x = start.x; x <= end.x; ++x) {
            // Thickness grows downwards from the line, and a value of 0 or less paints nothing.
            for (int32_t t = 0; t < thickness; ++t) paint(x, y + t);
            err += dy;
            // Moves y once the accumulated error reaches half a pixel. From (0,0) to (4,2), the
            // rows for x = 0 to 4 are 0, 1, 1, 2, 2.
            if (dx <= 2 * err) {
                y += sy;
                err -= dx;
            }
        }
    } else {
        // The same method with the axes exchanged for steep lines; thickness grows to the right
        // here.
        const Point16 start = from.y <= to.y ? from : to;
        const Point16 end = from.y <= to.y ? to : from;
        const int32_t sx = start.x < end.x ? 1 : -1;
        int32_t x = start.x;
        for (int32_t y = start.y; y <= end.y; ++y) {
            for (int32_t t = 0; t < thickness; ++t) paint(x + t, y);
            err += dx;
            if (dy <= 2 * err) {
                x += sx;
                err -= dy;
            }
        }
    }
    return true;
}

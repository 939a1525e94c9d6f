// The reference-counted image: a small handle that owns a body; the body names
// the pixel format, holds a reference to a shared pixel buffer and keeps the
// cache of images derived from this one.
//
// Pixel buffers are shared between images without copying (a wrapped camera
// buffer, a gray view of a YUV frame) and copied only when an image that
// shares one asks to write (Image::mutableData). Every image carries a dirty
// flag telling the derived-image cache whether what was computed from it is
// still valid. Reference counts are atomic; everything else is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <map>

#include "qor/ImageFormat.h"
#include "qor/Mutex.h"
#include "qor/Rect16.h"
#include "qor/memory.h"

class Image;
class ImagePtr;

// {width, height} of an image; 0 x 0 for an image without pixels.
using ImageSize = Size16;

// Optional 160-byte record owned by an image body; copied whole, never read here.
struct ImageAttachment {
    uint8_t bytes[160];
};

// Memory for the pixels of one or more images.
class PixelBuffer : public ArenaOwner {
public:
    PixelBuffer(ImageFormat bufferFormat, uint16_t w, uint16_t h);
    ~PixelBuffer() override;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // Makes capacity >= imageBufferSize(format, width, height). A buffer that
    // must grow gives up its old memory (an external one is left to its owner)
    // and owns new, uninitialised memory of (need rounded down to 32) + 32
    // bytes; the capacity never shrinks. False when the memory could not be had
    // (data is then null).
    bool reserve();
    // The bytes the buffer's format, width and height need.
    uint32_t need() const { return imageBufferSize(ImageFormat(format), width, height); }

    void retain();
    // Drops one reference; the last one destroys the buffer.
    static void release(PixelBuffer* buffer);

    RefCount refCount{0};  // bodies holding the buffer
    uint32_t format;       // layout for which sizes are computed
    uint16_t width;
    uint16_t height;
    uint8_t* data = nullptr;
    uint8_t external = 0;  // 1: the memory is the caller's of wrapImage, never freed here
    uint64_t capacity = 0;
};

// Key of one entry of the derived-image cache: the owning image, the kind of
// derivation and its parameters as floats.
struct DerivedImageKey {
    static constexpr int kMaxParameters = 4;

    const Image* owner = nullptr;
    int32_t kind = 0;
    int32_t parameterCount = 0;
    float parameters[kMaxParameters] = {};
};

// Orders keys by owner, then kind, then parameters: positions before the last
// common one count as equal within single-precision epsilon, the first unequal
// one (or else the last common one) decides, and the greater value comes first.
struct DerivedImageKeyLess {
    bool operator()(const DerivedImageKey& a, const DerivedImageKey& b) const;
};

// Non-null values hold one reference each.
using DerivedImageMap = std::map<DerivedImageKey, Image*, DerivedImageKeyLess>;

struct ImageBody {
    uint32_t format = 0;
    PixelBuffer* pixels = nullptr;  // holds one reference; null for an image without pixels
    DerivedImageMap derived;
    ImageAttachment* attachment = nullptr;

    ImageBody() = default;
    ImageBody(const ImageBody&) = delete;
    ImageBody& operator=(const ImageBody&) = delete;
    // Releases the buffer, then every derived image, then the attachment.
    ~ImageBody();
    // Releases every derived image and empties the cache.
    void clearDerived();
    // The entry of the key; a new entry takes over the image of the first
    // older entry (in key order) that only the cache holds and whose buffer
    // has at least `need` bytes, and otherwise holds no image.
    DerivedImageMap::iterator findOrInsertDerived(const DerivedImageKey& key, uint64_t need);
};

// Three pointers over the first width * height bytes of an image.
struct ImageDataRange {
    const uint8_t* begin;
    const uint8_t* end;
    const uint8_t* cursor;
};

class Image : public ArenaOwner {
public:
    Image();
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    ImageFormat format() const { return ImageFormat(body ? body->format : 0u); }
    ImageSize size() const;
    int32_t width() const { return size().width; }
    int32_t height() const { return size().height; }
    const PixelBuffer* buffer() const { return body ? body->pixels : nullptr; }
    // The pixels, or null.
    const uint8_t* data() const;
    // Writable pixels: marks this image and its derived images changed and
    // un-shares the buffer first. Null for an image without pixels (nothing is
    // marked then) and when the private copy cannot be allocated.
    uint8_t* mutableData();
    // The byte at p.x + p.y * width of the first plane; 0 outside the image.
    uint8_t pixel(Point16 p) const;
    ImageDataRange dataRange() const;
    // Sets the dirty flag here and on every image derived from this one.
    void markDirty();
    // Holds the source image's buffer from now on (keeping this image's own
    // format); marks this image changed. A null source changes nothing.
    void adoptBuffer(const Image* source);
    // Copies 160 bytes into the attachment record; null deletes the record.
    void setAttachment(const void* record);
    const ImageAttachment* attachment() const { return body ? body->attachment : nullptr; }

    // Blended line of the given thickness. colour: bits 0-23 are bytes 0-2 of
    // a pixel, bits 24-31 the alpha. False for an image without pixels or an
    // end point outside (-m, -m)..(2m, 2m), m the larger side.
    bool drawLine(Point16 from, Point16 to, uint32_t colour, int32_t thickness);
    // levelCountForSize / levelCountForArea on this image's size.
    int32_t pyramidLevelCount(int32_t minWidth, int32_t minHeight) const;
    int32_t pyramidLevelCountByArea(int32_t minArea) const;

    // ---- derived images ----
    // Each getter computes its image once, keeps it in this image's cache and
    // hands it out again until this image is written; a stale entry is
    // recomputed in place when nobody else holds it and replaced otherwise.
    // No image for a source format the getter does not take, for a result
    // without pixels or with a side above 65535, and when the computation fails.

    // A copy in another format; a GRAY8 view of a format with a gray leading
    // plane, and a copy in the own format, share this image's pixels.
    ImagePtr converted(ImageFormat format) const;
    // Level 0 is this image; level n > 0 halves n times (2 x 2 box), level
    // n < 0 doubles -n times (duplication; a YUV420SP image doubles into GRAY8).
    // GRAY8, RGBA32, BGRA32, ARGB32, YVU9, YUV420P and YUV420SP.
    ImagePtr pyramidLevel(int32_t level) const;
    // Resized copy. aspectMode 0 keeps the size, 1 fits inside it, 2 covers it;
    // interpolation is an ImageInterpolationFlag, -1 meaning linear.
    ImagePtr rescaled(int32_t width, int32_t height, uint32_t aspectMode, uint32_t interpolation) const;
    // GRAY32 summed-area table of the gray plane with a border of radius r
    // (see computeIntegral); r < 0: no border.
    ImagePtr integral(int32_t radius) const;
    // Gaussian blur of the gray plane (chroma copied) or of the RGB bytes;
    // border type 0 mirrors, non-zero pads with zeros.
    ImagePtr blurred(uint32_t borderType, float sigma) const;
    // GRAY32 gradient image (dx, dy as signed 16-bit values) of filter kind 1..6.
    ImagePtr filtered(uint32_t kind) const;
    // The Sobel gradient image shifted down by 1 + kernelSumShift(kind).
    ImagePtr filteredNormalized(uint32_t kind) const;
    // GRAY8 copy of the gray plane with its mean moved to 128, halved in contrast.
    ImagePtr meanCentered() const;
    // The rectangle (clipped to the image) cut from pyramid level `level`;
    // coordinates are in this image's pixels.
    ImagePtr subImage(const Rect16& rect, int32_t level) const;
    // Stores an image under an id (an image without buffer as none), clean;
    // replaces what was stored there. Always true.
    bool attachImage(Image* image, int32_t id);
    ImagePtr attachedImage(int32_t id) const;
    ImagePtr findAttachedImage(int32_t id) const;

    // Writes the image to a file of an ImageFileType (10: chosen by the name).
    // 0 on success, -1 on failure, 18 for JPEG (no codec is built in).
    int32_t writeToFile(const char* path, uint32_t fileType) const;

    void retain();
    // Drops one reference; the last one destroys the image.
    static void release(Image* image);

    RefCount refCount{0};
    uint8_t dirty = 1;
    ImageBody* body = nullptr;
};

// One counted reference to an Image, or none.
class ImagePtr {
public:
    ImagePtr() = default;
    ImagePtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static ImagePtr adopt(Image* image) {
        ImagePtr p;
        p.image_ = image;
        return p;
    }
    // Takes a new reference.
    static ImagePtr share(Image* image) {
        if (image) image->retain();
        return adopt(image);
    }
    ImagePtr(const ImagePtr& other) : image_(other.image_) {
        if (image_) image_->retain();
    }
    ImagePtr(ImagePtr&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
    ImagePtr& operator=(const ImagePtr& other) {
        Image* incoming = other.image_;  // read first: other may be this
        if (incoming) incoming->retain();
        reset();
        image_ = incoming;
        return *this;
    }
    ImagePtr& operator=(ImagePtr&& other) noexcept {
        if (this != &other) {
            reset();
            image_ = other.image_;
            other.image_ = nullptr;
        }
        return *this;
    }
    ~ImagePtr() { reset(); }

    Image* get() const { return image_; }
    Image* operator->() const { return image_; }
    Image& operator*() const { return *image_; }
    explicit operator bool() const { return image_ != nullptr; }
    // Hands the reference to the caller.
    Image* release() {
        Image* p = image_;
        image_ = nullptr;
        return p;
    }
    void reset() {
        Image* p = image_;
        image_ = nullptr;
        if (p) Image::release(p);
    }

private:
    Image* image_ = nullptr;
};

// A new image with its own buffer; imageBufferSize bytes are copied from data
// when it is given, otherwise the pixels are uninitialised. An unnamed format
// or a 0 x 0 size gives an image without memory; a size whose buffer does not
// fit in 32 bits gives no image.
ImagePtr createImage(const void* data, uint16_t width, uint16_t height, ImageFormat format);
// A new image over the caller's memory, which is never copied or freed; the
// caller keeps it alive while any image holds the buffer.
ImagePtr wrapImage(void* data, uint16_t width, uint16_t height, ImageFormat format);
// Deep copy of the pixels and the attachment, with an empty derived-image cache.
ImagePtr cloneImage(const Image* image);

// sqrt(sum of squared byte differences / n) / 255 over the first n = width *
// height bytes of both images. 0 for a 0 x 0 image; images of different sizes
// (or without pixels) are refused with a log line and give 1 (most different).
float imageRmsDifference(const Image* a, const Image* b);
// Bit length of max(width / (minWidth + 1), height / (minHeight + 1)); a
// negative minimum leaves its side out.
int32_t levelCountForSize(int32_t width, int32_t height, int32_t minWidth, int32_t minHeight);
// How often q = area / (minArea + 1) can be shifted right by 2 before it is 0;
// 0 when either argument is below 1.
int32_t levelCountForArea(int32_t area, int32_t minArea);
// Gradient-energy sharpness in [0, 1] of the first plane inside rect.
float measureSharpness(const Image* image, const Rect16& rect);

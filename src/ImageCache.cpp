// The derived-image cache of Image: finding, taking over and reshaping
// entries, and every derived-image getter.
#include <cmath>
#include <initializer_list>

#include "qor/Convolution.h"
#include "src/Image.h"
#include "src/ImageConverters.h"
#include "src/ImageFunctors.h"

using namespace media;

namespace {

// Kinds of derived images; a conversion's kind is (dst | src * 2) + 18.
enum DerivedKind : int32_t {
    KIND_PYRAMID_HALF = 0,
    KIND_PYRAMID_DOUBLE = 1,
    KIND_RESCALED = 2,
    KIND_INTEGRAL = 5,
    KIND_BLURRED = 8,
    KIND_FILTERED = 9,
    KIND_FILTERED_NORMALIZED = 10,
    KIND_MEAN_CENTERED = 11,
    KIND_ATTACHED = 12,
    KIND_SUB_RECTANGLE = 14,
    KIND_CONVERTED_BASE = 18,
};

// The largest side a uint16_t can hold. derive compares sides with it in 64 bits before narrowing
// them, so doubling a width of 40000 gives 80000 and is refused instead of wrapping to 14464.
constexpr int64_t kMaxSide = 65535;

DerivedImageKey makeKey(const Image* owner, int32_t kind, std::initializer_list<float> parameters) {
    DerivedImageKey key;
    key.owner = owner;
    key.kind = kind;
    // A fifth parameter would be dropped without a sign, and two different requests could then
    // share an entry. The longest key built here, the one of a sub-rectangle, uses exactly four.
    for (float p : parameters)
        if (key.parameterCount < DerivedImageKey::kMaxParameters) key.parameters[key.parameterCount++] = p;
    return key;
}

bool isOneOf(ImageFormat format, std::initializer_list<ImageFormat> formats) {
    for (ImageFormat f : formats)
        if (f == format) return true;
    return false;
}

// The formats that can be halved and doubled.
bool isPyramidFormat(ImageFormat f) {
    return isOneOf(f, {FORMAT_GRAY8, FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_YVU9, FORMAT_YUV420P,
                       FORMAT_YUV420SP});
}

// Formats of the gray-plane workers (integral, blur, mean centring).
bool isGrayPlaneWorkerFormat(ImageFormat f) {
    return isOneOf(f, {FORMAT_GRAY8, FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP});
}

// How the getter makes a new result image.
enum class Creation {
    Empty,   // makeEmptyImage
    Wrap,    // wrapImage without data: the worker shares the source's buffer
    Create,  // createImage without data
};

// The getter pattern shared by every derived image: find or make the entry
// of the key, reuse its image when it is unshared and either clean or held
// by the cache alone (reshaping it to the result's size and format), or make
// a new one; compute it when dirty; store a new image in the entry.
template <class Worker>
ImagePtr derive(const Image* source, const DerivedImageKey& key, ImageFormat format, int64_t width, int64_t height,
                Creation creation, Worker work) {
    // The entry goes into the source's own cache, so a chain of derivations (half of a half) is
    // stored link by link, each result in the cache of the image it was computed from.
    ImageBody* body = source->body;
    if (!body || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return ImagePtr();
    const uint16_t w = uint16_t(width), h = uint16_t(height);
    // Computed in the result's format, not the source's. It is also the capacity that
    // findOrInsertDerived asks of an image it may take over, so a recycled buffer already has room
    // for the result.
    const uint64_t need = imageBufferSize(format, w, h);
    if (need == 0) return ImagePtr();

    // May insert an entry that holds no image. If making or computing the result fails further
    // down, that entry simply stays, empty or with a dirty image, and the next request for the key
    // tries again.
    Image* existing = body->findOrInsertDerived(key, need)->second;
    ImagePtr result;
    bool isNew = false;
    // An entry over a caller's wrapped memory is reused only as a view of it
    // (Creation::Wrap); any other result must not be written into that memory.
    if (existing && existing->body && existing->body->pixels && referenceCount(existing->body->pixels->refCount) <= 1 &&
        (!existing->body->pixels->external || creation == Creation::Wrap) &&
        (!existing->dirty || referenceCount(existing->refCount) <= 1)) {
        // A second reference for the caller; the entry keeps its own.
        result = ImagePtr::share(existing);
        PixelBuffer* buffer = existing->body->pixels;
        // A taken-over image still has the shape of its former derivation. Its pixels and whatever
        // was derived from them no longer apply, hence the dirty flag and the emptied cache.
        // Width, height and format are set before reserve() because it works out the bytes it
        // needs from those fields.
        if (buffer->width != w || buffer->height != h || existing->body->format != format) {
            existing->dirty = 1;
            existing->body->clearDerived();
            buffer->width = w;
            buffer->height = h;
            buffer->format = format;
            existing->body->format = format;
            buffer->reserve();
        }
    } else {
        // The new image stays out of the cache until its worker has succeeded, so a failed run
        // leaves the entry as it was.
        switch (creation) {
            case Creation::Empty: result = makeEmptyImage(ImageSize(w, h), format); break;
            case Creation::Wrap: result = wrapImage(nullptr, w, h, format); break;
            case Creation::Create: result = createImage(nullptr, w, h, format); break;
        }
        if (!result) return ImagePtr();
        isNew = true;
    }

    // A clean image is handed out without running the worker. The flag is cleared only after
    // success, so an image whose computation failed is computed again on the next request.
    if (result->dirty) {
        if (!work(source, result.get())) return ImagePtr();
        result->dirty = 0;
    }
    if (isNew) {
        // The worker may have used the cache; look the entry up again.
        auto entry = body->derived.find(key);
        // The entry can be gone: a nested request on the same cache may have erased it while
        // taking over its image.
        if (entry == body->derived.end()) entry = body->derived.emplace(key, nullptr).first;
        Image* previous = entry->second;
        // This reference belongs to the entry; the one in result goes to the caller. The former
        // image is released last, when the entry already points to the new one, and lives on if
        // someone else still holds it.
        result->retain();
        entry->second = result.get();
        if (previous) Image::release(previous);
    }
    return result;
}

}  // namespace

// An exact match is returned as it is, even when it is dirty or holds no image; derive decides
// what to do with it. Only a missing key starts the search for an image to recycle.
DerivedImageMap::iterator ImageBody::findOrInsertDerived(const DerivedImageKey& key, uint64_t need) {
    auto found = derived.find(key);
    if (found != derived.end()) return found;
    Image* taken = nullptr;
    // A count of 1 means that the cache holds the sole reference, so nobody can see the pixels
    // change. The first fit in key order wins, not the smallest one.
    for (auto it = derived.begin(); it != derived.end(); ++it) {
        Image* candidate = it->second;
        // A caller's wrapped memory is never taken over: writing a new result
        // into it would overwrite the caller's frame.
        if (candidate && referenceCount(candidate->refCount) == 1 && candidate->body && candidate->body->pixels &&
            !candidate->body->pixels->external && candidate->body->pixels->capacity >= need) {
            // The pixels belong to another derivation, so the image must count as dirty or derive
            // would hand them out as the new result. The loop has to end after the erase, which
            // invalidates the iterator.
            taken = candidate;
            taken->dirty = 1;
            derived.erase(it);  // the entry's reference moves to the new entry
            break;
        }
    }
    return derived.emplace(key, taken).first;
}

// ---- getters ----

ImagePtr Image::converted(ImageFormat to) const {
    const ImageFormat from = format();
    if (to == FORMAT_NONE) return ImagePtr();
    const ImageSize s = size();
    // Must agree with the sharing test in convertImage: a Wrap result has no memory of its own, so
    // it needs the worker to adopt the source's buffer instead of writing pixels.
    const bool shares = (formatHasClass(CLASS_GRAY_PLANE, from) && to == FORMAT_GRAY8) || from == to;
    // Different pairs can give the same kind: with the plain numbers to = 1, from = 1 and to = 3,
    // from = 1 both come to 3 + 18 = 21. The two formats are therefore key parameters as well.
    const int32_t kind = int32_t((uint32_t(to) | (uint32_t(from) * 2u)) + KIND_CONVERTED_BASE);
    const DerivedImageKey key = makeKey(this, kind, {float(from), float(to)});
    ConversionParameters parameters{from, to};
    return derive(this, key, to, s.width, s.height, shares ? Creation::Wrap : Creation::Create,
                  [&parameters](const Image* src, Image* dst) { return convertImage(&parameters, src, dst); });
}

// Walks one level at a time, each step cached in the image before it, so asking for level 3 also
// leaves levels 1 and 2 ready. Odd sides round down: 100 x 60 gives 50 x 30, 25 x 15, 12 x 7, 6 x
// 3 and 3 x 1, and level 6 would be 1 x 0, which derive refuses. The empty pointer then ends the
// loop.
ImagePtr Image::pyramidLevel(int32_t level) const {
    ImagePtr current = ImagePtr::share(const_cast<Image*>(this));
    for (; level > 0 && current; --level) {
        const Image* src = current.get();
        if (!isPyramidFormat(src->format())) return ImagePtr();
        const DerivedImageKey key = makeKey(src, KIND_PYRAMID_HALF, {1.0f, 1.0f});
        // src stays valid during the call because current is replaced only after derive has
        // returned; the new level carries its own reference.
        current = derive(src, key, src->format(), src->width() >> 1, src->height() >> 1, Creation::Empty,
                         [](const Image* s, Image* d) { return computePyramidHalf(s, d, INTERPOLATION_LINEAR); });
    }
    for (; level < 0 && current; ++level) {
        const Image* src = current.get();
        if (!isPyramidFormat(src->format())) return ImagePtr();
        // After the first doubling of a YUV420SP image the chain goes on in GRAY8, so the chroma
        // is lost from there on.
        const ImageFormat to = src->format() == FORMAT_YUV420SP ? FORMAT_GRAY8 : src->format();
        const DerivedImageKey key = makeKey(src, KIND_PYRAMID_DOUBLE, {1.0f, 0.0f});
        current = derive(src, key, to, int64_t(src->width()) * 2, int64_t(src->height()) * 2, Creation::Empty,
                         [](const Image* s, Image* d) { return computePyramidDouble(s, d, INTERPOLATION_NEAREST); });
    }
    return current;
}

ImagePtr Image::rescaled(int32_t width, int32_t height, uint32_t aspectMode, uint32_t interpolation) const {
    if (interpolation == 0xFFFFFFFFu) interpolation = INTERPOLATION_LINEAR;
    const ImageFormat f = format();
    if (!isPyramidFormat(f) && f != FORMAT_YUV420P_WIDE && f != FORMAT_YUV420SP_WIDE) return ImagePtr();

    // Aspect rule in single precision; sizes that do not fit are refused below.
    const float a = float(this->width()) / float(this->height());
    const float r = float(width) / float(height);
    double w = width, h = height;
    // With a 400 x 200 source (a = 2) and a 100 x 100 request (r = 1), mode 1 keeps the width and
    // gives 100 x 50, while mode 2 keeps the height and gives 200 x 100. Equal ratios leave the
    // requested size alone.
    if (aspectMode == 1) {
        if (a > r) h = std::trunc(double(float(width) / a));
        else if (a < r) w = std::trunc(double(a * float(height)));
    } else if (aspectMode == 2) {
        if (a > r) w = std::trunc(double(a * float(height)));
        else if (a < r) h = std::trunc(double(float(width) / a));
    }
    // Phrased as a negated range test so that a NaN, which fails each comparison, is refused too.
    // It has to come before the conversion to int32_t, which is undefined for values out of range.
    if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) return ImagePtr();
    const int32_t W = int32_t(w), H = int32_t(h);
    // The key holds the final size, not the request, so different boxes and aspect modes that end
    // at the same size share one entry.
    const DerivedImageKey key = makeKey(this, KIND_RESCALED, {float(W), float(H), float(interpolation)});
    return derive(this, key, f, W, H, Creation::Empty,
                  [interpolation](const Image* s, Image* d) { return computeRescaled(s, d, interpolation); });
}

ImagePtr Image::integral(int32_t radius) const {
    if (!isGrayPlaneWorkerFormat(format())) return ImagePtr();
    // Radius 2 adds 5 to each side (100 x 50 becomes 105 x 55), radius 0 adds 1. The sum is
    // 64-bit, so a huge radius is refused by derive instead of overflowing.
    const int64_t border = radius >= 0 ? 2 * int64_t(radius) + 1 : 0;
    const DerivedImageKey key = makeKey(this, KIND_INTEGRAL, {float(radius)});
    return derive(this, key, FORMAT_GRAY32, width() + border, height() + border, Creation::Empty,
                  [radius](const Image* s, Image* d) { return computeIntegral(s, d, radius); });
}

ImagePtr Image::blurred(uint32_t borderType, float sigma) const {
    const ImageFormat f = format();
    const bool rgba = f == FORMAT_RGBA32 || f == FORMAT_BGRA32;
    if (!rgba && !isGrayPlaneWorkerFormat(f)) return ImagePtr();
    const DerivedImageKey key = makeKey(this, KIND_BLURRED, {sigma, float(borderType)});
    return derive(this, key, f, width(), height(), Creation::Empty,
                  [rgba, borderType, sigma](const Image* s, Image* d) {
                      return rgba ? computeBlurredRgba(s, d, borderType, sigma)
                                  : computeBlurred(s, d, borderType, sigma);
                  });
}

ImagePtr Image::filtered(uint32_t kind) const {
    if (!formatHasClass(CLASS_GRAY_PLANE, format())) return ImagePtr();
    const DerivedImageKey key = makeKey(this, KIND_FILTERED, {float(kind)});
    return derive(this, key, FORMAT_GRAY32, width(), height(), Creation::Empty,
                  [kind](const Image* s, Image* d) { return filterImage(s, d, kind); });
}

ImagePtr Image::filteredNormalized(uint32_t kind) const {
    // The base is filter kind 1 whatever kind is asked for; kind matters only to the worker and
    // the key. The result is cached in the gradient image, not in this one.
    ImagePtr gradient = filtered(1);
    if (!gradient || gradient->format() != FORMAT_GRAY32) return ImagePtr();
    const DerivedImageKey key = makeKey(gradient.get(), KIND_FILTERED_NORMALIZED, {float(kind)});
    return derive(gradient.get(), key, FORMAT_GRAY32, gradient->width(), gradient->height(), Creation::Empty,
                  [kind](const Image* s, Image* d) { return computeFilteredNormalized(s, d, kind); });
}

ImagePtr Image::meanCentered() const {
    if (!isGrayPlaneWorkerFormat(format())) return ImagePtr();
    const DerivedImageKey key = makeKey(this, KIND_MEAN_CENTERED, {0.0f});
    return derive(this, key, FORMAT_GRAY8, width(), height(), Creation::Empty,
                  [](const Image* s, Image* d) { return computeMeanCentered(s, d); });
}

namespace {

// The sub-rectangle step: the rectangle (inside the image) cut out of it.
ImagePtr subRectangle(const Image* image, const Rect16& rect) {
    const ImageFormat f = image->format();
    const bool fourBytes = f == FORMAT_RGBA32 || f == FORMAT_BGRA32;
    if (!fourBytes && !isOneOf(f, {FORMAT_GRAY8, FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP,
                                   FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE}))
        return ImagePtr();
    // Expects a rectangle already clipped to the image; nothing is checked here. An empty one
    // gives a side of 0, which derive refuses.
    const DerivedImageKey key =
        makeKey(image, KIND_SUB_RECTANGLE, {float(rect.x1), float(rect.y1), float(rect.x0), float(rect.y0)});
    return derive(image, key, f, int32_t(rect.x1) - rect.x0, int32_t(rect.y1) - rect.y0, Creation::Empty,
                  [fourBytes, rect](const Image* s, Image* d) {
                      return fourBytes ? calculate(s, d, rect, FourBytePixels()) : computeSubImage(s, d, rect);
                  });
}

}  // namespace

ImagePtr Image::subImage(const Rect16& rect, int32_t level) const {
    const ImageSize s = size();
    Rect16 clipped = rect;
    clipped.intersect(Rect16::fromSize(s));
    if (clipped.area() <= 0) return ImagePtr();
    // A rectangle over the whole image needs no cut, so the pyramid level itself is returned and
    // no second copy of it is cached.
    if (clipped.width() == s.width && clipped.height() == s.height) return pyramidLevel(level);
    if (level == 0) return subRectangle(this, clipped);
    if (level < 0) {
        // Enlarging cuts first, so only the pixels of the rectangle are doubled. Reducing, below,
        // goes the other way: the reduced whole image is cached and can serve further rectangles.
        ImagePtr cut = subRectangle(this, clipped);
        return cut ? cut->pyramidLevel(level) : ImagePtr();
    }
    // Also keeps the shift below defined: 1 << 31 does not fit in int32_t.
    if (level > 30) return ImagePtr();  // far below one pixel
    ImagePtr reduced = pyramidLevel(level);
    if (!reduced) return ImagePtr();
    const int32_t d = int32_t(1) << level;
    // Corners round down like the halved sides, so the result stays inside the level. At level 2
    // (d = 4), (10, 10)..(50, 30) becomes (2, 2)..(12, 7), while x from 5 to 7 shrinks to 1..1 and
    // gives no image.
    const Rect16 scaled(clipped.x0 / d, clipped.y0 / d, clipped.x1 / d, clipped.y1 / d);
    return subRectangle(reduced.get(), scaled);
}

bool Image::attachImage(Image* image, int32_t id) {
    if (!body) return true;
    Image* stored = (image && image->body && image->body->pixels) ? image : nullptr;
    if (stored) {
        // The new reference is taken before the former one is dropped, so storing the image that
        // is already there cannot destroy it.
        stored->retain();
        stored->dirty = 0;
    }
    // A new slot starts out null, so there is nothing to release the first time an id is used.
    Image*& slot = body->derived[makeKey(this, KIND_ATTACHED, {float(id)})];
    Image* previous = slot;
    slot = stored;
    if (previous) Image::release(previous);
    return true;
}

ImagePtr Image::attachedImage(int32_t id) const {
    if (!body) return ImagePtr();
    // Looks up without inserting and without regard to the dirty flag. An id never used and an id
    // stored with no image both give an empty pointer.
    const auto found = body->derived.find(makeKey(this, KIND_ATTACHED, {float(id)}));
    return found == body->derived.end() ? ImagePtr() : ImagePtr::share(found->second);
}

ImagePtr Image::findAttachedImage(int32_t id) const { return attachedImage(id); }

// Image functors: sub-rectangle copy, rescale dispatch and the workers of the
// derived-image getters.
#include "src/ImageFunctors.h"

#include <cstring>

#include "qor/Convolution.h"
#include "qor/Logger.h"
#include "qor/Resampling.h"
#include "qor/containers.h"
#include "src/ImageConverters.h"

using namespace media;

ImagePtr makeEmptyImage(ImageSize size, ImageFormat format) {
    ImagePtr image = createImage(nullptr, size.width, size.height, format);
    if (image && !image->data() && imageBufferSize(format, size.width, size.height) > 0) return ImagePtr();
    return image;
}

// ---- calculate ----

namespace {

void calculateError(const char* message) {
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "calculate", "%s", message);
}

const char* const kSizeMismatch = "subRect size not equal destination size";
const char* const kOutOfBounds = "subRect bounds out of src rect";
const char* const kSourceNegative = "src size for subRect is negative";
const char* const kDestinationNegative = "dst size for subRect is negative";
const char* const kFormatMismatch = "subRect source and destination formats differ";

// One plane's part of a sub-rectangle copy: rows x bytes from (x0, y0) of a
// source plane of sourcePitch x sourceRows bytes into a destination plane of
// pitch `bytes`. Checks the destination size, the bounds (both sides of the
// rectangle) and the sizes first.
bool copyPlaneRect(const uint8_t* src, uint8_t* dst, int32_t sourcePitch, int32_t sourceRows, int32_t x0,
                   int32_t y0, int32_t bytes, int32_t rows, int32_t destinationPitch, int32_t destinationRows) {
    if (destinationRows != rows || destinationPitch != bytes) {
        calculateError(kSizeMismatch);
        return false;
    }
    if (x0 < 0 || y0 < 0 || y0 > sourceRows || y0 + rows > sourceRows || x0 > sourcePitch ||
        x0 + bytes > sourcePitch) {
        calculateError(kOutOfBounds);
        return false;
    }
    if (sourcePitch < 0 || sourceRows < 0) {
        calculateError(kSourceNegative);
        return false;
    }
    if (bytes < 0 || rows < 0) {
        calculateError(kDestinationNegative);
        return false;
    }
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(y) * size_t(bytes), src + size_t(y0 + y) * size_t(sourcePitch) + size_t(x0),
                    size_t(bytes));
    return true;
}

// Source and destination pixels, or false (logged) when either is missing.
bool pixelsOf(const Image* src, Image* dst, const uint8_t*& in, uint8_t*& out, const char* function) {
    in = src ? src->data() : nullptr;
    out = (in && dst && dst->data()) ? dst->mutableData() : nullptr;
    if (in && out) return true;
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function, "Image or its pixels are missing\n");
    return false;
}

}  // namespace

bool calculate(const Image* src, Image* dst, const Rect16& rect) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "calculate")) return false;
    if (src->format() != dst->format()) {
        calculateError(kFormatMismatch);
        return false;
    }
    // Sizes are read as signed 16-bit values, as the rectangle's coordinates are.
    const int32_t sW = int16_t(src->width()), sH = int16_t(src->height());
    const int32_t dW = int16_t(dst->width()), dH = int16_t(dst->height());
    const int32_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    if (dH != y1 - y0 || dW != x1 - x0) {
        calculateError(kSizeMismatch);
        return false;
    }
    if (!copyPlaneRect(in, out, sW, sH, x0, y0, dW, dH, dW, dH)) return false;

    const uint8_t* sc = in + size_t(sW) * size_t(sH);
    uint8_t* dc = out + size_t(dW) * size_t(dH);
    const ImageFormat f = src->format();
    switch (f) {
        case FORMAT_YUV420SP:
        case FORMAT_YUV420SP_WIDE: {
            const int32_t e = f == FORMAT_YUV420SP_WIDE ? 1 : 0;
            const int32_t cw = (dW + e) & ~1, ch = (dH + e) >> 1;
            return copyPlaneRect(sc, dc, (sW + e) & ~1, (sH + e) >> 1, (x0 + e) & ~1, (y0 + e) >> 1, cw, ch, cw, ch);
        }
        case FORMAT_YVU9:
        case FORMAT_YUV420P:
        case FORMAT_YUV420P_WIDE: {
            const int32_t shift = f == FORMAT_YVU9 ? 2 : 1;
            const int32_t e = f == FORMAT_YVU9 ? 3 : (f == FORMAT_YUV420P_WIDE ? 1 : 0);
            const int32_t sw = (sW + e) >> shift, sh = (sH + e) >> shift;
            const int32_t dw = (dW + e) >> shift, dh = (dH + e) >> shift;
            const int32_t cx = (f == FORMAT_YVU9 ? x0 : x0 + e) >> shift;
            const int32_t cy = (f == FORMAT_YVU9 ? y0 : y0 + e) >> shift;
            for (int32_t plane = 0; plane < 2; ++plane) {
                if (!copyPlaneRect(sc + size_t(plane) * size_t(sw) * size_t(sh),
                                   dc + size_t(plane) * size_t(dw) * size_t(dh), sw, sh, cx, cy, dw, dh, dw, dh))
                    return false;
            }
            return true;
        }
        default: return true;
    }
}

bool calculate(const Image* src, Image* dst, const Rect16& rect, FourBytePixels) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "calculate")) return false;
    if (bitsPerPixel(src->format()) != 32 || bitsPerPixel(dst->format()) != 32) {
        calculateError(kFormatMismatch);
        return false;
    }
    const int32_t sW = int16_t(src->width()), sH = int16_t(src->height());
    const int32_t dW = int16_t(dst->width()), dH = int16_t(dst->height());
    // Byte columns in 32-bit arithmetic, so that wide rows cannot wrap.
    const int32_t x0 = 4 * int32_t(rect.x0), x1 = 4 * int32_t(rect.x1);
    if (dH != int32_t(rect.y1) - rect.y0 || 4 * dW != x1 - x0) {
        calculateError(kSizeMismatch);
        return false;
    }
    return copyPlaneRect(in, out, 4 * sW, sH, x0, rect.y0, 4 * dW, dH, 4 * dW, dH);
}

bool computeSubImage(const Image* src, Image* dst, const Rect16& rect) {
    if (!src || !dst || src->format() != dst->format()) return false;
    return calculate(src, dst, rect);
}

// ---- rescale ----

namespace {

void infoLine(const char* text) { logPrint("INFO", currentLogger(), __FILE__, __LINE__, "rescale", "%s", text); }

const char* const kGrayFallback = "Not supported grayscale image scaling type, apply nearest\n";
const char* const kRgbaFallback = "Not supported RGBA32 image scaling type, apply nearest\n";

// Read-only view of caller memory (the matrix type has no read-only form).
qor::matrix<uint8_t> byteView(const uint8_t* p, int32_t rows, int32_t cols, int32_t pitch = -1, int32_t step = 1) {
    return qor::matrix<uint8_t>(rows, cols, const_cast<uint8_t*>(p), pitch < 0 ? cols : pitch, step);
}

qor::matrix<uint32_t> pixelView(const uint8_t* p, int32_t rows, int32_t cols) {
    return qor::matrix<uint32_t>(rows, cols, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p)));
}

// Bilinear resize of the luma plane and of the two chroma planes of a planar
// format (chroma planes of the given sizes; copied when their size stays).
void bilinearPlanes(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH, int32_t scw,
                    int32_t sch, int32_t dcw, int32_t dch) {
    resizeBilinearGray(src, dst, sW, sH, dW, dH);
    const uint8_t* sc = src + size_t(sW) * sH;
    uint8_t* dc = dst + size_t(dW) * dH;
    const size_t sPlane = size_t(scw) * sch, dPlane = size_t(dcw) * dch;
    if (scw == dcw && sch == dch) {
        std::memcpy(dc, sc, 2 * sPlane);
        return;
    }
    for (int32_t plane = 0; plane < 2; ++plane)
        resizeBilinearGray(sc + plane * sPlane, dc + plane * dPlane, scw, sch, dcw, dch);
}

bool rescaleGray(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH, uint32_t mode,
                 bool half, bool twice, const Rect16& region) {
    const qor::matrix<uint8_t> in = byteView(src, sH, sW);
    qor::matrix<uint8_t> out(dH, dW, dst);
    auto nearest = [&] {
        if (twice)
            upscaleDuplicate2x(in, out);
        else
            resizeNearest(src, dst, sW, sH, dW, dH, 1);
        return true;
    };
    auto linear = [&] {
        if (half) {
            if (region.isEmpty()) {
                downscaleBoxPow2(src, dst, sH, sW, 1);
            } else {
                // The region's pixels, gathered into a plane of their own.
                const int32_t rw = region.width(), rh = region.height();
                qor::vector<uint8_t> block(rw * rh);
                for (int32_t y = 0; y < rh; ++y)
                    std::memcpy(block.begin() + size_t(y) * rw, src + size_t(region.y0 + y) * sW + region.x0,
                                size_t(rw));
                downscaleBoxPow2(block.begin(), dst, rh, rw, 1);
            }
        } else if (twice) {
            upscaleDuplicate2x(in, out);
        } else {
            resizeBilinearGray(src, dst, sW, sH, dW, dH);
        }
        return true;
    };
    switch (mode) {
        case INTERPOLATION_NEAREST: return nearest();
        case INTERPOLATION_LINEAR: return linear();
        case INTERPOLATION_EDGE_PRESERVING:
            if (half && region.isEmpty()) return downscaleEdgePreserving2x(in, out, 0.5f) || linear();
            return linear();
        case INTERPOLATION_AREA:
            if (downscaleArea(in, out, 0) || downscaleBoxSparse(in, out, 1)) return true;
            break;
        case INTERPOLATION_SPARSE_BOX:
            if (downscaleBoxSparse(in, out, 1)) return true;
            break;
        default: break;
    }
    infoLine(kGrayFallback);
    return nearest();
}

bool rescaleRgba(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH, uint32_t mode,
                 bool half, bool twice) {
    const qor::matrix<uint32_t> in = pixelView(src, sH, sW);
    qor::matrix<uint32_t> out = pixelView(dst, dH, dW);
    auto nearest = [&] {
        resizeNearest(src, dst, sW, sH, dW, dH, 4);
        return true;
    };
    switch (mode) {
        case INTERPOLATION_NEAREST: return nearest();
        case INTERPOLATION_LINEAR:
            if (half)
                downscaleBox2x2Rgba(in, out);
            else if (twice)
                nearest();
            else
                resizeBilinearRgba(src, reinterpret_cast<uint32_t*>(dst), sW, sH, dW, dH);
            return true;
        case INTERPOLATION_AREA:
            if (downscaleAreaRgba(in, out, 0) || downscaleBoxSparseRgba(in, out, 1)) return true;
            break;
        case INTERPOLATION_SPARSE_BOX:
            if (downscaleBoxSparseRgba(in, out, 1)) return true;
            break;
        default: break;
    }
    infoLine(kRgbaFallback);
    return nearest();
}

// Nearest on the luma bytes and on the chroma pairs of YUV420SP.
void nearestYuv420sp(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH) {
    resizeNearest(src, dst, sW, sH, dW, dH, 1);
    resizeNearest(src + size_t(sW) * sH, dst + size_t(dW) * dH, sW >> 1, sH >> 1, dW >> 1, dH >> 1, 2);
}

bool rescaleYuv420sp(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH,
                     uint32_t mode, bool half) {
    switch (mode) {
        case INTERPOLATION_NEAREST: nearestYuv420sp(src, dst, sW, sH, dW, dH); return true;
        case INTERPOLATION_LINEAR:
            if (half) {
                halvePlanarYuv(src, dst, sW, sH, FORMAT_YUV420SP);
                return true;
            }
            // The bilinear kernel only reduces; an enlargement is sampled nearest.
            if (!resizeBilinearYuv420sp(src, dst, sW, sH, dW, dH)) nearestYuv420sp(src, dst, sW, sH, dW, dH);
            return true;
        case INTERPOLATION_AREA: {
            const qor::matrix<uint8_t> luma = byteView(src, sH, sW);
            qor::matrix<uint8_t> lumaOut(dH, dW, dst);
            const uint8_t* sc = src + size_t(sW) * sH;
            uint8_t* dc = dst + size_t(dW) * dH;
            const int32_t sPitch = sW & ~1, dPitch = dW & ~1;
            const qor::matrix<uint8_t> u = byteView(sc, sH >> 1, sW >> 1, sPitch, 2);
            const qor::matrix<uint8_t> v = byteView(sc + 1, sH >> 1, sW >> 1, sPitch, 2);
            qor::matrix<uint8_t> uOut(dH >> 1, dW >> 1, dc, dPitch, 2);
            qor::matrix<uint8_t> vOut(dH >> 1, dW >> 1, dc + 1, dPitch, 2);
            if (downscaleArea(luma, lumaOut, 0) && downscaleArea(u, uOut, 0) && downscaleArea(v, vOut, 0))
                return true;
            break;
        }
        default: break;
    }
    logPrint("INFO", currentLogger(), __FILE__, __LINE__, "rescale",
             "ImageInterpolationFlag (%d) for FORMAT_YUV420SP scaling. Nearest is used\n", int32_t(mode));
    nearestYuv420sp(src, dst, sW, sH, dW, dH);
    return true;
}

bool rescalePlanar(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH,
                   ImageFormat format, uint32_t mode, bool half) {
    if (mode == INTERPOLATION_NEAREST) {
        resizeNearestPlanar(src, dst, sW, sH, dW, dH, format);
        return true;
    }
    if (format == FORMAT_YV16) return false;
    if (mode == INTERPOLATION_LINEAR) {
        if (half) {
            halvePlanarYuv(src, dst, sW, sH, format);
        } else if (format == FORMAT_YUV420P) {
            bilinearPlanes(src, dst, sW, sH, dW, dH, sW >> 1, sH >> 1, dW >> 1, dH >> 1);
        } else {
            bilinearPlanes(src, dst, sW, sH, dW, dH, (sW + 3) >> 2, (sH + 3) >> 2, (dW + 3) >> 2, (dH + 3) >> 2);
        }
        return true;
    }
    if (mode == INTERPOLATION_AREA && format == FORMAT_YUV420P) {
        if (!downscaleAreaYuv420p(src, dst, sW, sH, dW, dH)) resizeNearestPlanar(src, dst, sW, sH, dW, dH, format);
        return true;
    }
    return false;
}

}  // namespace

bool rescale(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH, ImageFormat format,
             uint32_t mode, const Rect16& region) {
    if (!src || !dst || sW <= 0 || sH <= 0 || dW <= 0 || dH <= 0) return false;
    if (sW == dW && sH == dH) {
        std::memcpy(dst, src, imageBufferSize(format, uint32_t(sW), uint32_t(sH)));
        return true;
    }
    // The region is honoured only where it lies inside the source.
    Rect16 area = region;
    if (!area.isEmpty() && (area.x0 < 0 || area.y0 < 0 || area.x1 > sW || area.y1 > sH || area.x1 < area.x0 ||
                            area.y1 < area.y0))
        area = Rect16(0, 0, 0, 0);
    const bool half = area.isEmpty() ? (dW == sW >> 1 && dH == sH >> 1)
                                     : (dW == (area.width() >> 1) && dH == (area.height() >> 1));
    const bool twice = !half && dW == 2 * sW && dH == 2 * sH;
    switch (format) {
        case FORMAT_GRAY8: return rescaleGray(src, dst, sW, sH, dW, dH, mode, half, twice, area);
        case FORMAT_RGBA32:
        case FORMAT_BGRA32:
        case FORMAT_ARGB32: return rescaleRgba(src, dst, sW, sH, dW, dH, mode, half, twice);
        case FORMAT_YUV420SP: return rescaleYuv420sp(src, dst, sW, sH, dW, dH, mode, half);
        case FORMAT_YUV420P:
        case FORMAT_YVU9:
        case FORMAT_YV16: return rescalePlanar(src, dst, sW, sH, dW, dH, format, mode, half);
        default: return false;
    }
}

// ---- workers ----

bool computePyramidHalf(const Image* src, Image* dst, uint32_t mode) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computePyramidHalf")) return false;
    return rescale(in, out, src->width(), src->height(), dst->width(), dst->height(), dst->format(), mode,
                   Rect16(0, 0, 0, 0));
}

bool computePyramidDouble(const Image* src, Image* dst, uint32_t mode) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computePyramidDouble")) return false;
    return rescale(in, out, src->width(), src->height(), dst->width(), dst->height(), dst->format(), mode,
                   Rect16(0, 0, 0, 0));
}

bool computeRescaled(const Image* src, Image* dst, uint32_t mode) {
    if (!src || !dst) return false;
    // The wide 4:2:0 formats are resampled in their plain twins.
    ImagePtr source = ImagePtr::share(const_cast<Image*>(src));
    if (src->format() == FORMAT_YUV420P_WIDE) source = src->converted(FORMAT_YUV420P);
    if (src->format() == FORMAT_YUV420SP_WIDE) source = src->converted(FORMAT_YUV420SP);
    if (!source) return false;
    ImagePtr target = ImagePtr::share(dst);
    if (dst->format() == FORMAT_YUV420P_WIDE || dst->format() == FORMAT_YUV420SP_WIDE) {
        target = createImage(nullptr, uint16_t(dst->width()), uint16_t(dst->height()),
                             dst->format() == FORMAT_YUV420P_WIDE ? FORMAT_YUV420P : FORMAT_YUV420SP);
        if (!target) return false;
    }

    const int32_t sW = source->width(), sH = source->height(), dW = target->width(), dH = target->height();
    const bool enlarging = sW < dW;
    int32_t d = enlarging ? 1 - target->pyramidLevelCount(sW, sH) : source->pyramidLevelCount(dW, dH) - 1;
    // YUV420SP doubles into GRAY8, which is no YUV420SP source: no doublings for it.
    if (d < 0 && source->format() == FORMAT_YUV420SP) d = 0;

    if ((mode == INTERPOLATION_LINEAR || mode == INTERPOLATION_EDGE_PRESERVING) && d != 0) {
        if (ImagePtr level = source->pyramidLevel(d)) source = level;
    } else if (mode == INTERPOLATION_NEAREST_THEN_LINEAR) {
        mode = INTERPOLATION_LINEAR;
        if (d >= 2) {
            if (ImagePtr shrunk = source->rescaled(sW >> d, sH >> d, 0, INTERPOLATION_NEAREST)) source = shrunk;
        }
    }

    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(source.get(), target.get(), in, out, "computeRescaled")) return false;
    if (!rescale(in, out, source->width(), source->height(), dW, dH, target->format(), mode, Rect16(0, 0, 0, 0)))
        return false;
    return target.get() == dst || convert(target.get(), dst);
}

bool computeBlurred(const Image* src, Image* dst, uint32_t borderType, float sigma) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computeBlurred")) return false;
    const int32_t w = src->width(), h = src->height();
    if (dst->format() != src->format() || dst->size() != src->size()) return false;
    qor::vector<float> kernel;
    gaussianKernelForSigma(kernel, sigma);
    // The convolution leaves a plane narrower than the kernel's half length
    // unwritten: no result for it.
    if (w < (kernel.size() >> 1) || h < (kernel.size() >> 1)) return false;
    const qor::matrix<uint8_t> plane = byteView(in, h, w);
    qor::matrix<uint8_t> result(h, w, out);
    convolve_separable(plane, result, kernel, kernel, borderType != 0 ? 1 : 0, 1.0f);
    if (formatHasClass(CLASS_GRAY_PLANE, src->format())) {
        const size_t luma = size_t(w) * h;
        const size_t total = imageBufferSize(dst->format(), uint32_t(w), uint32_t(h));
        if (total > luma) std::memcpy(out + luma, in + luma, total - luma);
    }
    return true;
}

bool computeBlurredRgba(const Image* src, Image* dst, uint32_t borderType, float sigma) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computeBlurredRgba")) return false;
    const int32_t w = src->width(), h = src->height();
    if (bitsPerPixel(src->format()) != 32 || dst->format() != src->format() || dst->size() != src->size())
        return false;
    const size_t n = size_t(w) * h;
    ImagePtr channels[3];
    channels[0] = createImage(nullptr, uint16_t(w), uint16_t(h), FORMAT_GRAY8);
    if (!channels[0] || !channels[0]->data()) return false;
    channels[1] = cloneImage(channels[0].get());
    channels[2] = cloneImage(channels[0].get());
    ImagePtr blurred[3];
    for (int32_t c = 0; c < 3; ++c) {
        uint8_t* plane = channels[c] ? channels[c]->mutableData() : nullptr;
        if (!plane) return false;
        for (size_t i = 0; i < n; ++i) plane[i] = in[4 * i + c];
        blurred[c] = channels[c]->blurred(borderType, sigma);
        if (!blurred[c] || !blurred[c]->data()) return false;
    }
    for (size_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < 3; ++c) out[4 * i + c] = blurred[c]->data()[i];
        out[4 * i + 3] = in[4 * i + 3];  // alpha is kept
    }
    return true;
}

bool computeIntegral(const Image* src, Image* dst, int32_t radius) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computeIntegral")) return false;
    const int32_t w = src->width(), h = src->height();
    const int64_t side = radius >= 0 ? 2 * int64_t(radius) + 1 : 0;
    if (dst->format() != FORMAT_GRAY32 || dst->width() != w + side || dst->height() != h + side) return false;
    const int32_t border = int32_t(side);
    uint32_t* table = reinterpret_cast<uint32_t*>(out);
    buildIntegralImage(in, table, h, w, radius);
    if (radius < 0) return true;

    const int32_t r = radius;
    const size_t pitch = size_t(w) + border;
    // Rows 0..r and columns 0..r are zero.
    std::memset(table, 0, (size_t(r) + 1) * pitch * sizeof(uint32_t));
    for (int32_t y = r + 1; y < h + border; ++y) std::memset(table + y * pitch, 0, (size_t(r) + 1) * sizeof(uint32_t));
    // The last r rows repeat row r + h; then the last r columns repeat column r + w.
    const uint32_t* lastRow = table + size_t(r + h) * pitch;
    for (int32_t y = r + h + 1; y < h + border; ++y)
        std::memcpy(table + y * pitch + r + 1, lastRow + r + 1, size_t(w) * sizeof(uint32_t));
    for (int32_t y = r + 1; y < h + border; ++y) {
        uint32_t* row = table + y * pitch;
        for (int32_t x = r + w + 1; x < w + border; ++x) row[x] = row[r + w];
    }
    return true;
}

bool computeMeanCentered(const Image* src, Image* dst) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computeMeanCentered")) return false;
    const size_t n = size_t(src->width()) * src->height();
    if (dst->width() != src->width() || dst->height() != src->height()) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += in[i];
    const int32_t mean = n ? int32_t(sum / n) : 0;
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t((int32_t(in[i]) - mean + 256) >> 1);
    return true;
}

bool filterImage(const Image* src, Image* dst, uint32_t kind) {
    if (!src || !dst || kind < 1 || kind > 6) return false;
    const int32_t w = src->width(), h = src->height();
    if (dst->format() != FORMAT_GRAY32 || dst->size() != src->size() || !src->data() || !dst->data()) return false;
    uint8_t* out = dst->mutableData();
    if (!out || (reinterpret_cast<uintptr_t>(out) & 1u)) return false;
    const qor::matrix<uint8_t> plane(h, w, const_cast<uint8_t*>(src->data()));
    qor::matrix<int16_t> gradient(h, 2 * w, reinterpret_cast<int16_t*>(out));
    return filterPlane(plane, gradient, kind);
}

bool computeFilteredNormalized(const Image* src, Image* dst, uint32_t kind) {
    const uint8_t* in;
    uint8_t* out;
    if (!pixelsOf(src, dst, in, out, "computeFilteredNormalized")) return false;
    if (src->format() != FORMAT_GRAY32 || dst->format() != FORMAT_GRAY32 || src->size() != dst->size()) return false;
    const uint32_t shift = 1 + kernelSumShift(kind);
    const size_t n = 2 * size_t(src->width()) * src->height();
    const int16_t* values = reinterpret_cast<const int16_t*>(in);
    int16_t* result = reinterpret_cast<int16_t*>(out);
    for (size_t i = 0; i < n; ++i) result[i] = int16_t(values[i] >> shift);
    return true;
}

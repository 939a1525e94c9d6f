// Luma-chroma layout converters: planar and semi-planar 4:2:0, the wide 4:2:0
// variant, 4:1:0 (YVU9), packed 4:2:2 (YUV2), interleaved 4:4:4 (YCbCr) and
// the luma plane alone. Luma is copied unchanged; chroma is copied,
// reordered, averaged or repeated, without colour arithmetic.
#include <cstring>

#include "src/ColourConverterSupport.h"
#include "src/ColourConverters.h"

using namespace media;
using namespace colour;

namespace {

// Its four %d take source width, target width, source height, target height, the order in which
// reportSizes passes them; reordering the text here would print the wrong numbers.
constexpr char kYvu9Sizes[] = "srcImg->width() (%d) != width (%d) || srcImg->height() (%d) != height (%d)\n";
constexpr char kSmallImage[] = "Too small width (%d) or height (%d)\n";

// Rounds to nearest with halves going up: 10, 11, 11, 12 sum to 44, and 46 >> 2 gives 11. Four
// times 255 gives 1022 >> 2 = 255, so the cast to a byte loses nothing.
inline uint8_t mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return uint8_t((a + b + c + d + 2) >> 2); }
// The same rounding for two samples: 4 and 5 give 10 >> 1 = 5.
inline uint8_t mean2(uint32_t a, uint32_t b) { return uint8_t((a + b + 1) >> 1); }

// Fits only messages with four integers in the order width, width, height, height. Both images are
// dereferenced, so callers run the present check first.
void reportSizes(const char* name, const char* message, const Image* src, const Image* dst) {
    COLOUR_ERROR(name, message, src->width(), dst->width(), src->height(), dst->height());
}

}  // namespace

// Each 4 x 4 pixel block gets one V and one U, the mean of the 2 x 2 chroma samples that lie over
// it. Blocks cut by the right or bottom edge average two samples, and the cut corner block copies
// one.
bool convert_YUV420SP_to_YVU9(const Image* src, Image* dst) {
    static const char kName[] = "convert_YUV420SP_to_YVU9";
    if (!present(kName, kWrongImages, src, dst)) return false;
    if (!sameSize(src, dst)) {
        reportSizes(kName, kYvu9Sizes, src, dst);
        return false;
    }
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    // With both sides at least 4 there is at least one full block each way. A width of 1 would
    // make fullCols 0 and the unsigned k below wrap around.
    if (w < 4 || h < 4) {
        COLOUR_ERROR(kName, kSmallImage, int(w), int(h));
        return false;
    }
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, imageBufferSize(FORMAT_YUV420SP, w, h), dst,
                       imageBufferSize(FORMAT_YVU9, w, h), out))
        return false;
    const size_t n = size_t(w) * h;
    std::memcpy(out, src->data(), n);
    const Chroma420 in(src->data(), w, h, false, true);
    // Rounded up, so a cut block still has its own sample: a width of 10 gives qw = 3, two full
    // blocks and one of two pixels.
    const size_t qw = (w + 3) >> 2, qh = (h + 3) >> 2;
    // The V plane comes directly after the luma and the U plane after it. For 10 x 6 pixels V
    // starts at byte 60 and U at 60 + 3 * 2 = 66.
    uint8_t* vOut = out + n;
    uint8_t* uOut = vOut + qw * qh;
    const size_t fullCols = w >> 2, fullRows = h >> 2;
    // The plain layout has no chroma for an odd last column or row, so a block
    // column (row) of one pixel uses the last sample of the row (column).
    const size_t k = (w & 3u) == 1 ? 2 * fullCols - 1 : 2 * fullCols;
    // The row counterpart of k. A height of 9 has chroma rows 0 to 3 and gives r = 2 * 2 - 1 = 3;
    // heights 10 and 11 have rows 0 to 4 and give r = 4.
    const size_t r = (h & 3u) == 1 ? 2 * fullRows - 1 : 2 * fullRows;
    for (size_t b = 0; b < fullRows; ++b) {
        for (size_t a = 0; a < fullCols; ++a) {
            vOut[b * qw + a] =
                mean4(in.V(2 * b, 2 * a), in.V(2 * b, 2 * a + 1), in.V(2 * b + 1, 2 * a), in.V(2 * b + 1, 2 * a + 1));
            uOut[b * qw + a] =
                mean4(in.U(2 * b, 2 * a), in.U(2 * b, 2 * a + 1), in.U(2 * b + 1, 2 * a), in.U(2 * b + 1, 2 * a + 1));
        }
        // The cut column on the right has one usable chroma column, k, so only the two samples
        // above each other are averaged.
        if (w & 3u) {
            vOut[b * qw + fullCols] = mean2(in.V(2 * b, k), in.V(2 * b + 1, k));
            uOut[b * qw + fullCols] = mean2(in.U(2 * b, k), in.U(2 * b + 1, k));
        }
    }
    // The cut row at the bottom has one usable chroma row, r, so the mean runs over two neighbours
    // in that row.
    if (h & 3u) {
        for (size_t a = 0; a < fullCols; ++a) {
            vOut[fullRows * qw + a] = mean2(in.V(r, 2 * a), in.V(r, 2 * a + 1));
            uOut[fullRows * qw + a] = mean2(in.U(r, 2 * a), in.U(r, 2 * a + 1));
        }
        // Where the cut column and the cut row meet, a single sample remains and is copied as it
        // is.
        if (w & 3u) {
            vOut[fullRows * qw + fullCols] = in.V(r, k);
            uOut[fullRows * qw + fullCols] = in.U(r, k);
        }
    }
    return true;
}

// Each V and U sample is repeated over the chroma samples of its 4 x 4 pixel block, with no
// interpolation between blocks. Going to YVU9 and back therefore keeps the luma but leaves the
// chroma as block means.
bool convert_YVU9_to_YUV420SP(const Image* src, Image* dst) {
    static const char kName[] = "convert_YVU9_to_YUV420SP";
    if (!present(kName, kWrongImages, src, dst)) return false;
    if (!sameSize(src, dst)) {
        reportSizes(kName, kYvu9Sizes, src, dst);
        return false;
    }
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    if (w < 4 && h < 4) {
        COLOUR_ERROR(kName, kSmallImage, int(w), int(h));
        return false;
    }
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, imageBufferSize(FORMAT_YVU9, w, h), dst,
                       imageBufferSize(FORMAT_YUV420SP, w, h), out))
        return false;
    // A null out after a successful acquire means there is nothing to write: the call ends as a
    // success before any copy touches the pointer.
    if (!out) return true;
    const size_t n = size_t(w) * h;
    const uint8_t* in = src->data();
    std::memcpy(out, in, n);
    // Must match the rounding in convert_YUV420SP_to_YVU9, since qw is the row stride of both
    // planes and qw * qh the distance from V to U.
    const size_t qw = (w + 3) >> 2, qh = (h + 3) >> 2;
    const uint8_t* vIn = in + n;
    const uint8_t* uIn = vIn + qw * qh;
    const Chroma420T<uint8_t> c(out, w, h, false, true);
    // The target has w >> 1 by h >> 1 chroma samples. For a width of 10, k runs from 0 to 4 and
    // reads source columns 0, 0, 1, 1, 2; for a width of 9 it stops at 3 and source column 2 is
    // not used.
    for (size_t r = 0; r < (h >> 1); ++r) {
        for (size_t k = 0; k < (w >> 1); ++k) {
            c.V(r, k) = vIn[(r >> 1) * qw + (k >> 1)];
            c.U(r, k) = uIn[(r >> 1) * qw + (k >> 1)];
        }
    }
    return true;
}

namespace {

// YUV420SP <-> YUV420P: the Y plane copied, the chroma split into planes or
// merged into (V, U) pairs.
bool swapChromaLayout(const char* name, const char* sizeMessage, const Image* src, Image* dst, bool toPlanar) {
    if (!present(name, kWrongImages, src, dst)) return false;
    if (!sameSize(src, dst)) {
        reportSizes(name, sizeMessage, src, dst);
        return false;
    }
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    // Both layouts hold the same samples in a different order, so one byte count serves source and
    // target.
    const uint64_t bytes = yuv420Bytes(w, h, false);
    uint8_t* out;
    if (!acquirePixels(name, kWrongImages, src, bytes, dst, bytes, out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    std::memcpy(out, in, size_t(w) * h);
    // The last argument marks the semi-planar side. Exactly one of the two views has it set, and
    // toPlanar decides which.
    const Chroma420 from(in, w, h, false, toPlanar);
    const Chroma420T<uint8_t> to(out, w, h, false, !toPlanar);
    // Plain chroma rows follow each other without padding, so row 0 with a running index reaches
    // every sample: 6 x 4 pixels give 3 * 2 = 6 samples, and index 3 is the first of the second
    // row.
    const size_t samples = size_t(w >> 1) * (h >> 1);
    for (size_t i = 0; i < samples; ++i) {
        to.U(0, i) = from.U(0, i);
        to.V(0, i) = from.V(0, i);
    }
    return true;
}

}  // namespace

bool convert_YUV420SP_to_YUV420P(const Image* src, Image* dst) {
    return swapChromaLayout("convert_YUV420SP_to_YUV420P",
                            "srcImg->width() (%d) != width (%d) or srcImg->height() (%d) != height (%d)", src, dst,
                            true);
}

bool convert_YUV420P_to_YUV420SP(const Image* src, Image* dst) {
    return swapChromaLayout("convert_YUV420P_to_YUV420SP",
                            "srcImg->width() (%d) != width (%d) or srcImg->height() (%d) != height (%d)\n", src, dst,
                            false);
}

// Copies each chroma plane into the wide grid and fills the added column and row by repeating the
// nearest sample.
bool convert_YUV420P_to_wideYUV420P(const Image* src, Image* dst) {
    static const char kName[] = "convert_YUV420P_to_wideYUV420P";
    if (!present(kName, kWrongImages, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    // A side below 2 has no plain chroma sample, and the edge repetition below needs at least one
    // in each direction to copy from.
    if (!sameSize(src, dst) || w < 2 || h < 2) {
        reportIncorrectInput(kName, src, dst);
        return false;
    }
    // The format tags are compared because byte counts cannot tell the layouts apart: for some
    // sizes both need the same number.
    if (src->format() != FORMAT_YUV420P || dst->format() != FORMAT_YUV420P_WIDE) {
        COLOUR_ERROR(kName,
                     "srcImg->format() (%d) != media::FORMAT_YUV420P || dstImg->format() (%d) != "
                     "media::FORMAT_YUV420P_WIDE\n",
                     int(src->format()), int(dst->format()));
        return false;
    }
    const uint32_t plainBytes = imageBufferSize(FORMAT_YUV420P, w, h),
                   wideBytes = imageBufferSize(FORMAT_YUV420P_WIDE, w, h);
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, plainBytes, dst, wideBytes, out)) return false;
    const uint8_t* in = src->data();
    if (plainBytes == wideBytes) {
        std::memcpy(out, in, plainBytes);
        return true;
    }
    const size_t n = size_t(w) * h;
    std::memcpy(out, in, n);
    const ChromaGrid plain = chromaGrid(w, h, false), wide = chromaGrid(w, h, true);
    // Both layouts keep their two chroma planes in the same order, so the loop need not know which
    // one is U.
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* from = in + n + plane * size_t(plain.cw) * plain.ch;
        uint8_t* to = out + n + plane * size_t(wide.cw) * wide.ch;
        for (size_t r = 0; r < plain.ch; ++r) {
            uint8_t* row = to + r * wide.cw;
            std::memcpy(row, from + r * plain.cw, plain.cw);
            // Fills exactly one byte, so the wide row may be at most one sample longer than the
            // plain one.
            if (wide.cw > plain.cw) row[plain.cw] = row[plain.cw - 1];
        }
        // Copies from the output, not the source, and so has to follow the row loop: the last row
        // is already widened there, which also fills the corner sample.
        if (wide.ch > plain.ch)
            std::memcpy(to + size_t(plain.ch) * wide.cw, to + size_t(plain.ch - 1) * wide.cw, wide.cw);
    }
    return true;
}

bool convert_YUV2_to_YUV420SP(const Image* src, Image* dst) {
    static const char kName[] = "convert_YUV2_to_YUV420SP";
    if (!presentSameSize(kName, kWrongImages, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const size_t n = size_t(w) * h;
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * 2, dst, yuv420Bytes(w, h, false), out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    // Pixel i holds Y0 (i even) or Y1 (i odd) of group i >> 1: byte 2i either way.
    for (size_t i = 0; i < n; ++i) out[i] = in[2 * i];
    // Chroma of the first row of each row pair: pixels 2k and 2k + 1 of row
    // 2r are pixels 2rw + 2k and 2rw + 2k + 1 of the run, group rw + k.
    const Chroma420T<uint8_t> c(out, w, h, false, true);
    // An even row starts at pixel 2rw, an even index, so its pixel pairs match whole groups even
    // when the width is odd. With w = 5, r = 1 and k = 1 the group is 6, pixels 12 and 13, columns
    // 2 and 3 of row 2. The chroma of the odd rows is dropped, not averaged in.
    for (size_t r = 0; r < (h >> 1); ++r) {
        for (size_t k = 0; k < (w >> 1); ++k) {
            const uint8_t* g = in + 4 * (r * w + k);
            c.V(r, k) = g[3];
            c.U(r, k) = g[1];
        }
    }
    return true;
}

namespace {

// YCbCr to a plain 4:2:0 layout: every Y copied, the four-sample means of Cb
// and Cr of each full 2 x 2 block; an odd last column or row gets luma only.
bool ycbcrTo420(const char* name, const Image* src, Image* dst, bool semiPlanar) {
    if (!present(name, kWrongImagesShort, src, dst)) return false;
    if (!sameSize(src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const size_t n = size_t(w) * h;
    uint8_t* out;
    if (!acquirePixels(name, kWrongImagesShort, src, uint64_t(n) * 3, dst, yuv420Bytes(w, h, false), out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) out[i] = in[3 * i];
    const Chroma420T<uint8_t> c(out, w, h, false, semiPlanar);
    for (size_t r = 0; r < (h >> 1); ++r) {
        const uint8_t* top = in + 3 * (2 * r * w);
        const uint8_t* bottom = top + 3 * size_t(w);
        for (size_t k = 0; k < (w >> 1); ++k) {
            // Byte offset of the block's left pixel; its Cb and Cr are at x + 1 and x + 2, those
            // of the right pixel three bytes further on. For k = 2, x is 12, which is pixel 4.
            const size_t x = 3 * 2 * k;
            c.U(r, k) = mean4(top[x + 1], top[x + 4], bottom[x + 1], bottom[x + 4]);
            c.V(r, k) = mean4(top[x + 2], top[x + 5], bottom[x + 2], bottom[x + 5]);
        }
    }
    return true;
}

// A plain 4:2:0 layout to YCbCr: each chroma sample serves its 2 x 2 pixels,
// the odd last column or row takes the one before it, and an image without
// chroma (a side of 1) gets neutral chroma.
bool yuv420ToYcbcr(const char* name, const Image* src, Image* dst, bool semiPlanar) {
    if (!present(name, kWrongImagesShort, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    if (!sameSize(src, dst) || w == 0 || h == 0) {
        reportIncorrectInput(name, src, dst);
        return false;
    }
    const size_t n = size_t(w) * h;
    uint8_t* out;
    if (!acquirePixels(name, kWrongImagesShort, src, yuv420Bytes(w, h, false), dst, uint64_t(n) * 3, out)) return false;
    const uint8_t* in = src->data();
    const Chroma420 chroma(in, w, h, false, semiPlanar);
    for (uint32_t y = 0; y < h; ++y) {
        // The target is written strictly in pixel order, so out simply advances by three. Unlike
        // U(r, k) and V(r, k), uAt and vAt take pixel coordinates.
        for (uint32_t x = 0; x < w; ++x, out += 3) {
            out[0] = in[size_t(y) * w + x];
            out[1] = chroma.uAt(x, y);
            out[2] = chroma.vAt(x, y);
        }
    }
    return true;
}

}  // namespace

bool convert_YCbCr_to_YUV420P(const Image* src, Image* dst) {
    return ycbcrTo420("convert_YCbCr_to_YUV420P", src, dst, false);
}

bool convert_YCbCr_to_YUV420SP(const Image* src, Image* dst) {
    return ycbcrTo420("convert_YCbCr_to_YUV420SP", src, dst, true);
}

bool convert_YUV420P_to_YCbCr(const Image* src, Image* dst) {
    return yuv420ToYcbcr("convert_YUV420P_to_YCbCr", src, dst, false);
}

bool convert_YUV420SP_to_YCbCr(const Image* src, Image* dst) {
    return yuv420ToYcbcr("convert_YUV420SP_to_YCbCr", src, dst, true);
}

bool convert_YVU9_to_GRAY8(const Image* src, Image* dst) {
    static const char kName[] = "convert_YVU9_to_GRAY8";
    if (!presentSameSize(kName, kWrongImagesShort, src, dst)) return false;
    const size_t n = pixelCount(dst);
    uint8_t* out;
    // Only the n luma bytes are asked of the source, as its chroma planes are never read.
    if (!acquirePixels(kName, kWrongImagesShort, src, n, dst, n, out)) return false;
    if (!out) return true;
    // Luma comes first in the source, so when both images share a buffer the result is already in
    // place; memcpy must not be given overlapping ranges.
    if (out != src->data()) std::memcpy(out, src->data(), n);
    return true;
}

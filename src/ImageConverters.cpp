// Conversion dispatch: the table of format pairs and their converters, the
// equal-format copy and the YV16 to YUV420SP conversion.
#include "src/ImageConverters.h"

#include <cstring>
#include <vector>

#include "qor/Logger.h"
#include "src/ColourConverters.h"
#include "src/GrayConverters.h"

using namespace media;

namespace {

// Declared ahead because the function type below takes a pair, while a pair stores a function of
// that type.
struct ConversionPair;
using PairConverter = bool (*)(const Image* src, Image* dst, const ConversionPair& pair);

// One listed pair. Pairs without a runner of their own are bound by name to a
// colour converter; those without either report the converter as absent.
struct ConversionPair {
    // The destination comes first here and in add(), whereas findPair and ColourPairRunner's
    // argument take the source first; swapping them would select the reverse conversion.
    uint32_t destination;
    uint32_t source;
    const char* converter;  // the converter's name
    PairConverter run;
    uint8_t wide;       // 1 when the YUV side is a wide format
    uint8_t pixelBits;  // pixel size for converters that read 3- or 4-byte pixels; 0 otherwise
    ColourPairRunner colour = nullptr;  // the colour converter of a pair without runner
};

// A pointer cut down to an int for the %i of the log lines. On 64-bit platforms it only helps to
// tell images apart and cannot be turned back into an address; null normally prints as 0.
inline int imageId(const Image* image) { return int(reinterpret_cast<intptr_t>(image)); }

void reportWrongImages(const Image* src, const Image* dst) {
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "convert",
             "Wrong input or output, srcImg = %i, dstImg = %i\n", imageId(src), imageId(dst));
}

// The chroma of YV16 (two planes of h rows of w/2 bytes) averaged over pairs of
// rows into the interleaved (V, U) rows of YUV420SP.
bool convertYv16ToYuv420sp(const Image* src, Image* dst, const ConversionPair&) {
    // The destination's size serves for both images, because convert has already refused images of
    // different sizes.
    const size_t w = size_t(dst->width()), h = size_t(dst->height()), n = w * h;
    if (n == 0) return true;
    // mutableData is called only once both images are known to have pixels, so a refused
    // conversion does not mark the destination changed.
    uint8_t* out = (src->data() && dst->data()) ? dst->mutableData() : nullptr;
    if (!out) {
        reportWrongImages(src, dst);
        return false;
    }
    const uint8_t* in = src->data();
    std::memcpy(out, in, n);
    const size_t half = w >> 1;
    // For a 4 x 4 image n is 16 and half is 2: the chroma planes start at bytes 16 and 24, each
    // with 4 rows of 2 bytes. Output row k = 1 averages the bytes at 20 and 22 of the first plane
    // and at 28 and 30 of the second for its first pair, and starts at byte 20 of the destination.
    const uint8_t* u = in + n;
    const uint8_t* v = in + n + (n >> 1);
    uint8_t* chroma = out + n;
    // Each step uses up two chroma rows; with an odd height the last one has no partner and is
    // left out.
    for (size_t k = 0; k < (h >> 1); ++k) {
        const uint8_t* u0 = u + 2 * k * half;
        const uint8_t* v0 = v + 2 * k * half;
        uint8_t* row = chroma + k * 2 * half;
        for (size_t i = 0; i < half; ++i) {
            // The sum is formed as int, so two bytes cannot overflow it, and the shift rounds
            // down: 100 and 103 give 101.
            row[2 * i] = uint8_t((v0[i] + v0[i + half]) >> 1);
            row[2 * i + 1] = uint8_t((u0[i] + u0[i + half]) >> 1);
        }
    }
    return true;
}

// One converter serves several byte orders, so it is told the source format that the pair was
// listed with.
bool runRgbToGray(const Image* src, Image* dst, const ConversionPair& pair) {
    return convert_RGBcompatible_to_GRAYSCALE8(src, dst, ImageFormat(pair.source));
}

// Gives a two-argument converter the signature of the table. The converter is a template argument,
// so each one yields a function of its own whose address can be stored in a row.
template <bool (*Converter)(const Image*, Image*)>
bool runPlain(const Image* src, Image* dst, const ConversionPair&) {
    return Converter(src, dst);
}

const uint32_t kSix[] = {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32, FORMAT_RGB24, FORMAT_BGR24};

std::vector<ConversionPair> buildPairs() {
    std::vector<ConversionPair> t;
    // A row added without a runner is bound to a colour converter by its name later, in findPair.
    // The colour field is not passed and keeps its null default.
    auto add = [&t](uint32_t dst, uint32_t src, const char* name, PairConverter run = nullptr, uint8_t wide = 0,
                    uint8_t pixelBits = 0) { t.push_back({dst, src, name, run, wide, pixelBits}); };

    for (uint32_t d : kSix) {
        // Includes d == s, so a direct convert() between two images of the same one of these
        // formats runs this converter and not the plain copy at the end of convert.
        for (uint32_t s : kSix) add(d, s, "convert_RGBcompatible_to_RGBcompatible");
        add(d, FORMAT_RGB_DEEP, "convert_RGB48_to_RGBcompatible");
        add(d, FORMAT_YCbCr, "convert_YCbCr_to_RGBcompatible");
    }
    for (uint32_t d : {FORMAT_RGBA32, FORMAT_RGB24, FORMAT_BGR24}) add(d, FORMAT_HSV, "convert_HSV_to_RGBCompatible");
    for (uint32_t s : kSix) {
        add(FORMAT_RGB_DEEP, s, "convert_RGBcompatible_to_RGB48");
        add(FORMAT_HSV, s, "convert_RGBcompatible_to_HSV");
        add(FORMAT_GRAY8, s, "convert_RGBcompatible_to_GRAYSCALE8", runRgbToGray);
    }
    // BGR24 is not in this list, so converting it to YCbCr is reported as absent.
    for (uint32_t s : {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32, FORMAT_RGB24})
        add(FORMAT_YCbCr, s, "convert_RGBcompatible_to_YCbCr");
    add(FORMAT_Lab, FORMAT_RGBA32, "convert_RGBCompatible_to_CIELABCompatible");
    add(FORMAT_Lab32, FORMAT_RGBA32, "convert_RGBCompatible_to_CIELABCompatible");

    add(FORMAT_RGBA32, FORMAT_RGB565, "convert_RGB565_to_RGBA32");
    add(FORMAT_RGBA32, FORMAT_GRAY8, "convert_GRAYSCALE8_to_RGBA32", runPlain<convert_GRAYSCALE8_to_RGBA32>);
    add(FORMAT_BGRA32, FORMAT_GRAY8, "convert_GRAYSCALE8_to_BGRA32", runPlain<convert_GRAYSCALE8_to_BGRA32>);
    add(FORMAT_RGBA32, FORMAT_YUV2, "convert_YUY2_to_RGBA32");
    add(FORMAT_BGRA32, FORMAT_YUV2, "convert_YUY2_to_BGRA32");
    add(FORMAT_RGB565, FORMAT_YUV2, "convert_YUY2_to_RGB565");
    add(FORMAT_YUV420SP, FORMAT_YUV2, "convert_YUV2_to_YUV420SP");
    add(FORMAT_RGBA32, FORMAT_YVU9, "convert_YVU9_to_RGBA32");
    // The plain and the wide layout share one converter name; the flag in the last argument is
    // what tells the converter which of the two it is reading.
    add(FORMAT_RGBA32, FORMAT_YUV420P, "convert_YUV420P_to_RGBA32", nullptr, 0);
    add(FORMAT_RGBA32, FORMAT_YUV420P_WIDE, "convert_YUV420P_to_RGBA32", nullptr, 1);
    add(FORMAT_BGRA32, FORMAT_YUV420P, "convert_YUV420P_to_BGRA32", nullptr, 0);
    add(FORMAT_BGRA32, FORMAT_YUV420P_WIDE, "convert_YUV420P_to_BGRA32", nullptr, 1);
    add(FORMAT_RGBA32, FORMAT_YUV420SP, "convert_YUV420SP_to_RGBA32", nullptr, 0);
    add(FORMAT_RGBA32, FORMAT_YUV420SP_WIDE, "convert_YUV420SP_to_RGBA32", nullptr, 1);
    add(FORMAT_BGRA32, FORMAT_YUV420SP, "convert_YUV420SP_to_BGRA32", nullptr, 0);
    add(FORMAT_BGRA32, FORMAT_YUV420SP_WIDE, "convert_YUV420SP_to_BGRA32", nullptr, 1);
    add(FORMAT_RGBA32, FORMAT_YV16, "convert_YV16_to_RGBA32");
    add(FORMAT_RGB565, FORMAT_RGBA32, "convert_RGBA32_to_RGB565");

    add(FORMAT_GRAY8, FORMAT_RGB565, "convert_RGB565_to_GRAYSCALE8", runPlain<convert_RGB565_to_GRAYSCALE8>);
    add(FORMAT_GRAY8, FORMAT_YCbCr, "convert_YCbCr_to_GRAYSCALE8", runPlain<convert_YCbCr_to_GRAYSCALE8>);
    // These rows matter to direct callers of convert: convertImage shares the buffer of a source
    // with a gray leading plane and does not reach the table for it.
    for (uint32_t s : {FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP, FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE})
        add(FORMAT_GRAY8, s, "convert_YVU9_to_GRAY8");
    add(FORMAT_GRAY8, FORMAT_RGB_DEEP, "convert_RGB48_to_GRAYSCALE8", runPlain<convert_RGB48_to_GRAYSCALE8>);
    add(FORMAT_GRAY8, FORMAT_GRAY_16, "convert_GRAYSCALE16_to_GRAYSCALE8",
        runPlain<convert_GRAYSCALE16_to_GRAYSCALE8>);
    add(FORMAT_GRAY_16, FORMAT_GRAY8, "convert_GRAYSCALE8_to_GRAYSCALE16",
        runPlain<convert_GRAYSCALE8_to_GRAYSCALE16>);
    add(FORMAT_GRAY_16, FORMAT_RGB_DEEP, "convert_RGB48_to_GRAYSCALE16", runPlain<convert_RGB48_to_GRAYSCALE16>);
    add(FORMAT_GRAY_16, FORMAT_YCbCr_DEEP, "convert_YCbCr48_to_GRAYSCALE16",
        runPlain<convert_YCbCr48_to_GRAYSCALE16>);

    add(FORMAT_YCbCr, FORMAT_YUV420P, "convert_YUV420P_to_YCbCr");
    add(FORMAT_YCbCr, FORMAT_YUV420SP, "convert_YUV420SP_to_YCbCr");
    add(FORMAT_YVU9, FORMAT_RGBA32, "convert_RGBA32_to_YVU9");
    add(FORMAT_YVU9, FORMAT_GRAY8, "gray to YVU9", runPlain<convertGrayToYvu9>);
    add(FORMAT_YVU9, FORMAT_YUV420SP, "convert_YUV420SP_to_YVU9");
    add(FORMAT_YUV420P, FORMAT_RGBA32, "convert_RGBA32_to_YUV420P", nullptr, 0);
    add(FORMAT_YUV420P_WIDE, FORMAT_RGBA32, "convert_RGBA32_to_YUV420P", nullptr, 1);
    add(FORMAT_YUV420P, FORMAT_BGRA32, "convert_BGRA32_to_YUV420P", nullptr, 0);
    add(FORMAT_YUV420P_WIDE, FORMAT_BGRA32, "convert_BGRA32_to_YUV420P", nullptr, 1);
    add(FORMAT_YUV420P, FORMAT_ARGB32, "convert_ARGB32_to_YUV420P");
    add(FORMAT_YUV420P, FORMAT_YCbCr, "convert_YCbCr_to_YUV420P");
    add(FORMAT_YUV420P, FORMAT_GRAY8, "convert_GRAYSCALE8_to_YUV420P", runPlain<convert_GRAYSCALE8_to_YUV420P>);
    add(FORMAT_YUV420P, FORMAT_YUV420SP, "convert_YUV420SP_to_YUV420P");
    add(FORMAT_YUV420P, FORMAT_YUV420P_WIDE, "convert_wideYUV420P_to_YUV420P");
    add(FORMAT_YUV420P_WIDE, FORMAT_YUV420P, "convert_YUV420P_to_wideYUV420P");
    add(FORMAT_YUV420SP, FORMAT_RGBA32, "convert_RGB_to_YUV420SP", nullptr, 0);
    add(FORMAT_YUV420SP_WIDE, FORMAT_RGBA32, "convert_RGB_to_YUV420SP", nullptr, 1);
    add(FORMAT_YUV420SP, FORMAT_BGRA32, "convert_BGR_to_YUV420SP", nullptr, 0);
    add(FORMAT_YUV420SP_WIDE, FORMAT_BGRA32, "convert_BGR_to_YUV420SP", nullptr, 1);
    add(FORMAT_YUV420SP, FORMAT_ARGB32, "convert_ARGB32_to_YUV420SP");
    // Same converter as the RGBA32 row above; the 24 tells it that the source pixels are 3 bytes
    // wide.
    add(FORMAT_YUV420SP, FORMAT_RGB24, "convert_RGB_to_YUV420SP", nullptr, 0, 24);
    add(FORMAT_YUV420SP, FORMAT_RGB565, "convert_RGB565_to_YUV420SP");
    add(FORMAT_YUV420SP, FORMAT_YCbCr, "convert_YCbCr_to_YUV420SP");
    add(FORMAT_YUV420SP, FORMAT_GRAY8, "convert_GRAYSCALE8_to_YUV420SP", runPlain<convert_GRAYSCALE8_to_YUV420SP>);
    add(FORMAT_YUV420SP, FORMAT_YVU9, "convert_YVU9_to_YUV420SP");
    add(FORMAT_YUV420SP, FORMAT_YUV420P, "convert_YUV420P_to_YUV420SP");
    add(FORMAT_YUV420SP, FORMAT_YV16, "YV16 to YUV420SP", convertYv16ToYuv420sp);
    add(FORMAT_YUV420SP, FORMAT_YUV420SP_WIDE, "convert_wideYUV420SP_to_YUV420SP");
    add(FORMAT_YUV420SP_WIDE, FORMAT_YUV420SP, "convert_YUV420SP_to_wideYUV420SP");
    // The name is a lookup key for findColourConverter as well as a label, so its spelling has to
    // stay in step with the one registered there.
    add(FORMAT_Lab, FORMAT_YUV420SP, "convert_YUY420SP_to_CIELAB");
    add(FORMAT_Lab32, FORMAT_YUV420SP, "convert_YUY420SP_to_CIELAB32");
    return t;
}

const ConversionPair* findPair(uint32_t src, uint32_t dst) {
    // Built and bound on the first call and not changed afterwards, so the returned pointers stay
    // valid for later callers. The scan returns the first match, which makes the order of the rows
    // decide should a pair ever be listed twice.
    static const std::vector<ConversionPair> pairs = [] {
        std::vector<ConversionPair> t = buildPairs();
        for (ConversionPair& p : t)
            if (!p.run) p.colour = findColourConverter(p.converter);
        return t;
    }();
    for (const ConversionPair& p : pairs)
        if (p.destination == dst && p.source == src) return &p;
    return nullptr;
}

// Returns false so that callers can log and fail in a single return statement.
bool reportAbsent(const Image* src, const Image* dst) {
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "convert",
             "Converter from %s to %s image format is absent\n", formatName(src->format()),
             formatName(dst->format()));
    return false;
}

}  // namespace

bool convert(const Image* src, Image* dst) {
    if (!src || !dst) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "convert", "Wrong input or output, src = %i, dst = %i\n",
                 imageId(src), imageId(dst));
        return false;
    }
    // Converters do not scale and may take the size from either image, so a mismatch has to stop
    // here, before one of them reads or writes past the smaller buffer.
    const ImageSize ss = src->size(), ds = dst->size();
    if (ss != ds) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "convert",
                 "Image sizes differ, src = %d x %d, dst = %d x %d\n", ss.width, ss.height, ds.width, ds.height);
        return false;
    }
    // The table comes before the equal-format copy, so a listed pair of equal formats uses its own
    // converter. A listed pair that has neither a runner nor a bound colour converter is reported
    // just like an unlisted one.
    if (const ConversionPair* pair = findPair(src->format(), dst->format())) {
        if (pair->run) return pair->run(src, dst, *pair);
        if (pair->colour) return pair->colour(src, dst, {pair->source, pair->destination, pair->wide, pair->pixelBits});
        return reportAbsent(src, dst);
    }
    if (src->format() != dst->format()) return reportAbsent(src, dst);

    // Equal formats without a converter of their own: a plain copy. The
    // destination is marked changed only once the copy will happen.
    const uint8_t* in = src->data();
    uint8_t* out = (in && dst->data()) ? dst->mutableData() : nullptr;
    if (!out) {
        reportWrongImages(src, dst);
        return false;
    }
    // Two images can lie over the same memory, in which case the pixels are already in place and
    // memcpy, which does not allow overlap, must not run.
    if (out != in) std::memcpy(out, in, imageBufferSize(src->format(), ss.width, ss.height));
    return true;
}

// The parameters are ignored; the formats are read from the images themselves. A null image skips
// the sharing test and goes to convert, which logs it and returns false.
bool convertImage(const ConversionParameters*, const Image* src, Image* dst) {
    if (src && dst) {
        const ImageFormat from = src->format(), to = dst->format();
        // The same test as in Image::converted, which prepares a destination without memory when
        // it holds. If the two drifted apart, such a destination could reach a converter and be
        // refused there for having no pixels.
        if ((formatHasClass(CLASS_GRAY_PLANE, from) && to == FORMAT_GRAY8) || from == to) {
            // No bytes are copied: the destination keeps its own format over the shared buffer, so
            // a GRAY8 view just reads the leading plane. Later writes through either image
            // un-share it first.
            dst->adoptBuffer(src);
            return true;
        }
    }
    return convert(src, dst);
}

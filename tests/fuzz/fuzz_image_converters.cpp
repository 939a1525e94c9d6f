// The image converters over every pair of formats and small sizes. Both
// images wrap buffers of exactly the size their format needs, so a byte read
// or written beyond them is caught. Between the byte orders of the RGB
// formats (32-bit with alpha, and 24-bit) a conversion there and back gives
// the source again.
#include <cstring>

#include "src/Image.h"
#include "src/ImageConverters.h"
#include "fuzz_support.h"

using namespace media;

namespace {

const uint32_t kFormats[] = {
    FORMAT_RGBA32, FORMAT_BGRA32,   FORMAT_ARGB32,     FORMAT_ABGR32,       FORMAT_RGB24,
    FORMAT_BGR24,  FORMAT_RGB565,   FORMAT_GRAY32,     FORMAT_YCbCr,        FORMAT_GRAY8,
    FORMAT_YUV2,   FORMAT_YVU9,     FORMAT_YUV420P,    FORMAT_YUV420SP,     FORMAT_YV16,
    FORMAT_Lab,    FORMAT_Lab32,    FORMAT_UYVY,       FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE,
    FORMAT_HSV,    FORMAT_RGB_DEEP, FORMAT_YCbCr_DEEP, FORMAT_GRAY_16,      0x3};
constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);

struct ExactImage {
    std::vector<uint8_t> memory;
    ImagePtr image;
    ExactImage(uint32_t format, int w, int h, fuzz::Input* in) {
        memory.resize(imageBufferSize(ImageFormat(format), uint32_t(w), uint32_t(h)));
        if (in)
            for (auto& b : memory) b = in->byte();
        image = wrapImage(memory.empty() ? nullptr : memory.data(), uint16_t(w), uint16_t(h), ImageFormat(format));
    }
};

bool reversible(uint32_t a, uint32_t b) {
    const uint32_t rgb32 = FORMAT_RGBA32 | FORMAT_BGRA32 | FORMAT_ARGB32 | FORMAT_ABGR32;
    const uint32_t rgb24 = FORMAT_RGB24 | FORMAT_BGR24;
    return ((a & rgb32) && (b & rgb32) && !(a & ~rgb32) && !(b & ~rgb32)) ||
           ((a & rgb24) && (b & rgb24) && !(a & ~rgb24) && !(b & ~rgb24));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint32_t sf = kFormats[in.byte() % kFormatCount];
    const uint32_t df = kFormats[in.byte() % kFormatCount];
    const int w = in.smallRange(0, 40), h = in.smallRange(0, 40);
    // Now and then a destination of another size, which must be refused.
    const bool otherSize = in.byte() % 8 == 0;
    ExactImage src(sf, w, h, &in);
    ExactImage dst(df, otherSize ? w + 1 : w, h, nullptr);
    if (!src.image || !dst.image) return 0;
    const bool ok = convert(src.image.get(), dst.image.get());
    if (otherSize && w > 0 && h > 0) FUZZ_CHECK(!ok);
    if (ok && !otherSize && sf != df && reversible(sf, df) && w > 0 && h > 0) {
        ExactImage back(sf, w, h, nullptr);
        FUZZ_CHECK(convert(dst.image.get(), back.image.get()));
        FUZZ_CHECK(back.memory == src.memory);
    }
    return 0;
}

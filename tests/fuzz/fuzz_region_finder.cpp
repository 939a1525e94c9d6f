// The candidate region finder on small frames and long strips, with random search
// rectangles (any int16 corners: reversed, outside the frame, of zero area for a
// focus point). Every region has finite corners inside the frame, the regions
// come sorted by decreasing area, and each one's analysis, crop and focus
// offset run on it; so do they on a region of any rectangle the input gives.
#include <cmath>
#include <utility>

#include "CandidateRegionFinder.h"
#include "fuzz_support.h"
#include "qor/ImageFormat.h"

namespace {

Rect16 rectOf(fuzz::Input& in, int width, int height) {
    // Mostly near the frame, sometimes anywhere in the int16 range.
    if (in.byte() & 1) return Rect16(int16_t(in.u16()), int16_t(in.u16()), int16_t(in.u16()), int16_t(in.u16()));
    const int x0 = in.smallRange(-8, width + 8), y0 = in.smallRange(-8, height + 8);
    return Rect16(x0, y0, x0 + in.smallRange(-4, width + 8), y0 + in.smallRange(-4, height + 8));
}

void useRegion(CandidateRegion& region, const Image& image, const Rect16& searchRect) {
    if (region.analyse(image, searchRect)) {
        FUZZ_CHECK(region.kind >= 1 && region.kind <= 3);
        FUZZ_CHECK(std::isfinite(region.scale) && region.scale > 0.0f);
    }
    ImagePtr crop = region.crop(image);
    if (crop) FUZZ_CHECK(crop->width() > 0 && crop->height() > 0);
    region.focusOffset(searchRect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // Bit 1: the whole frame; bit 2: a focus point; bit 3: black and white
    // pixels; bit 4: a strip of up to 4,000 x 48 pixels (bit 5: standing).
    const uint8_t options = in.byte();
    int width = in.smallRange(1, 200), height = in.smallRange(1, 200);
    if (options & 16) {
        // A long strip, either way.
        width = in.range(1, 4000);
        height = in.smallRange(1, 48);
        if (options & 32) std::swap(width, height);
    }
    Rect16 rect = rectOf(in, width, height);
    Rect16 extra = rectOf(in, width, height);
    if (options & 2) rect = Rect16(0, 0, width, height);
    if (options & 4) rect = Rect16(int16_t(in.smallRange(0, width)), int16_t(in.smallRange(0, height)), 0, 0);
    const std::vector<uint8_t> pixels =
        (options & 8) ? in.bits(size_t(width) * size_t(height), 255, 0) : in.fill(size_t(width) * size_t(height));
    ImagePtr image = createImage(pixels.data(), uint16_t(width), uint16_t(height), media::FORMAT_GRAY8);
    FUZZ_CHECK(image);

    RegionFinderParams params;
    initRegionFinder(params);
    CandidateRegionList regions;
    const int32_t n = findCandidateRegions(params, *image, rect, regions);
    FUZZ_CHECK(n == regions.size());
    for (int32_t i = 0; i < n; ++i) {
        const Quad& q = regions[i].corners;
        for (int k = 0; k < 4; ++k) {
            FUZZ_CHECK(std::isfinite(q.x[k]) && std::isfinite(q.y[k]));
            FUZZ_CHECK(q.x[k] >= 0.0f && q.x[k] <= float(width) && q.y[k] >= 0.0f && q.y[k] <= float(height));
        }
        if (i > 0) FUZZ_CHECK(regions[i - 1].sortArea >= regions[i].sortArea);
        useRegion(regions[i], *image, rect);
    }
    // A region of any rectangle, unlike the finder's own ones.
    CandidateRegion loose;
    loose.setFromRect(extra, Point2f{1.0f, 0.0f}, in.smallRange(0, 20));
    useRegion(loose, *image, rect);
    return 0;
}

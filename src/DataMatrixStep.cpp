#include "DataMatrixStep.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "CodeAlignment.h"
#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixSymbolAttributes.h"
#include "qor/Logger.h"

namespace {

// Pixels added beyond a side of the crop on the frame's edge.
constexpr int32_t kEdgeMargin = 8;
// Regions of modules up to this size (frame pixels) read at frame scale are
// read at twice the size when nothing is found, when their box has the shape
// a symbol of such modules can have: at most 144 modules of 3 pixels and a
// quiet zone on a side, at most four times as long as wide (the longest
// rectangle is 48 x 16).
constexpr int32_t kSmallModule = 3;
constexpr int32_t kLargestEnlargedSide = 480;
constexpr int32_t kLargestEnlargedAspect = 4;

// The median of n gray values read by at(i).
template <class At>
uint8_t medianOf(int32_t n, At at) {
    uint32_t histogram[256] = {};
    for (int32_t i = 0; i < n; ++i) ++histogram[at(i)];
    uint32_t seen = 0;
    for (int32_t v = 0; v < 256; ++v)
        if ((seen += histogram[v]) * 2 >= uint32_t(n)) return uint8_t(v);
    return 255;
}

// The crop with `left`, `top`, `right` and `bottom` more pixels on its sides,
// each band filled with the median of the crop's outermost line on that side
// (the top and bottom bands run across the corners): the quiet zone the
// frame's edge cut off. A uniform band, unlike the outermost pixels repeated,
// does not carry on an edge that meets the frame's edge. The pixels are
// written into `store` (kept by the caller from crop to crop), which the image
// wraps. Null when it cannot be made.
ImagePtr paddedCrop(const qor::matrix<uint8_t>& view, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    std::vector<uint8_t>& store) {
    const int32_t w = view.cols + left + right, h = view.rows + top + bottom;
    if (view.cols < 1 || view.rows < 1 || w > 65535 || h > 65535) return ImagePtr();
    store.resize(size_t(w) * size_t(h));
    ImagePtr padded = wrapImage(store.data(), uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
    if (!padded || !padded->data()) return ImagePtr();
    const int32_t lastRow = view.rows - 1, lastColumn = view.cols - 1;
    const uint8_t topValue = medianOf(view.cols, [&](int32_t i) { return view(0, i); });
    const uint8_t bottomValue = medianOf(view.cols, [&](int32_t i) { return view(lastRow, i); });
    const uint8_t leftValue = medianOf(view.rows, [&](int32_t i) { return view(i, 0); });
    const uint8_t rightValue = medianOf(view.rows, [&](int32_t i) { return view(i, lastColumn); });
    uint8_t* out = store.data();
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = out + size_t(y) * size_t(w);
        const int32_t sy = y - top;
        if (sy < 0 || sy > lastRow) {
            std::memset(row, sy < 0 ? topValue : bottomValue, size_t(w));
            continue;
        }
        std::memset(row, leftValue, size_t(left));
        if (view.colStride == 1)
            std::memcpy(row + left, &view(sy, 0), size_t(view.cols));
        else
            for (int32_t x = 0; x < view.cols; ++x) row[left + x] = view(sy, x);
        std::memset(row + left + view.cols, rightValue, size_t(right));
    }
    return padded;
}

}  // namespace

// One crop of the region as the DataMatrix reader sees it: its pixel (x, y)
// is the frame point (x, y) * scale + origin; binarised() gives it binarised
// against the blocks of its pyramid level blockLevel.
struct DataMatrixCrop {
    const Image* image = nullptr;
    const qor::matrix<uint8_t>* view = nullptr;
    int32_t blockLevel = 0;
    float scale = 1.0f;
    Point2f origin{0.0f, 0.0f};
    // Storage of a padded crop.
    ImagePtr paddedImage;
    qor::matrix<uint8_t> paddedView;

    // The crop (pixels view) with sides[0..3] more pixels on its left, top,
    // right and bottom (paddedCrop). binarized, when given, is the unpadded
    // crop's binarisation; otherwise, and for a padded crop, the crop is
    // binarised here when a located symbol is first sampled. The crop stays
    // unpadded when the padded one cannot be made. A padded crop's pixels live
    // in `store`: one padded crop is read at a time.
    DataMatrixCrop(const Image& image, const qor::matrix<uint8_t>& view, const qor::matrix<uint8_t>* binarized,
                   int32_t blockLevel, float scale, Point2f origin, const int32_t sides[4],
                   std::vector<uint8_t>& store) {
        DataMatrixCrop& c = *this;
        c.image = &image;
        c.view = &view;
        c.given = binarized;
        c.blockLevel = blockLevel;
        c.scale = scale;
        c.origin = origin;
        if (sides[0] + sides[1] + sides[2] + sides[3] > 0) {
            c.paddedImage = paddedCrop(view, sides[0], sides[1], sides[2], sides[3], store);
            if (c.paddedImage) {
                c.paddedView = qor::matrix<uint8_t>(c.paddedImage->height(), c.paddedImage->width(), store.data());
                c.image = c.paddedImage.get();
                c.view = &c.paddedView;
                c.given = nullptr;
                c.origin = Point2f{origin.x - float(sides[0]) * scale, origin.y - float(sides[1]) * scale};
            }
        }
    }
    DataMatrixCrop(const DataMatrixCrop&) = delete;
    DataMatrixCrop& operator=(const DataMatrixCrop&) = delete;

    // The crop binarised at blockLevel (made on the first call: most crops
    // locate no symbol and are never sampled).
    const qor::matrix<uint8_t>& binarised() const {
        if (given) return *given;
        if (!own.data) {
            resizeByteMatrix(own, view->rows, view->cols);
            binariseCropAtLevel(*image, *view, blockLevel, own);
        }
        return own;
    }

private:
    const qor::matrix<uint8_t>* given = nullptr;
    mutable qor::matrix<uint8_t> own;
};

DataMatrixStep::DataMatrixStep(DataMatrixDetector& detector, DataMatrixDecoder* decoder)
    : detector(detector), decoder(decoder) {}

// The modules of the located symbol sampled from `binarized`, split at 128
// (the samples are interpolated, so a dark module beside a light one may come
// out above 0, and the decoder takes only 0 as dark) and decoded.
int32_t DataMatrixStep::sampleAndDecode(const RegionContext& ctx, const qor::matrix<uint8_t>& binarized,
                                        qor::matrix<uint8_t>& modules, CodeRead& read, bool& aligned) {
    const int32_t v = detector.getVersion();
    aligned = detector.align(binarized, modules);
    if (!aligned) return kBarcodeNoRegionRead;
    if (ctx.dumps()) writeByteMatrixBMP(ctx.debugName("%sbarcode_aligned_DM_%d.bmp"), modules);
    for (int32_t r = 0; r < modules.rows; ++r)
        for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
    if (!decoder) return 0;
    const int32_t status = decodeDataMatrix(*decoder, modules, uint32_t(v));
    if (status == 0) read.setContent(decoder->text, decoder->type);
    return status;
}

// The located symbol sampled from the crop's binarisation and decoded; when
// that fails, sampled again from the crop binarised in blocks of half the
// size (blocks of several modules let a blurred print of small modules fall
// to the wrong side of the threshold beside large dark or light areas such as
// the solid finder).
// `finer` holds the crop binarised in the finer blocks once the first symbol
// of the crop needed it (empty before), so later candidates reuse it.
int32_t DataMatrixStep::decodeLocated(const RegionContext& ctx, const DataMatrixCrop& crop,
                                      qor::matrix<uint8_t>& modules, CodeRead& read, bool& aligned,
                                      qor::matrix<uint8_t>& finer) {
    const int32_t v = detector.getVersion();
    resizeByteMatrix(modules, DataMatrixSymbolAttributes[v].rows, DataMatrixSymbolAttributes[v].columns);
    int32_t status = sampleAndDecode(ctx, crop.binarised(), modules, read, aligned);
    if (status == 0 || !aligned || !decoder || crop.blockLevel <= 1) return status;
    if (!finer.data) {
        resizeByteMatrix(finer, crop.view->rows, crop.view->cols);
        if (!finer.data) return status;
        binariseCropAtLevel(*crop.image, *crop.view, crop.blockLevel - 1, finer);
    }
    bool again = false;
    if (sampleAndDecode(ctx, finer, modules, read, again) == 0) status = 0;
    return status;
}

// One reading of the region from one crop.
DataMatrixOutcome DataMatrixStep::readCrop(const RegionContext& ctx, const DataMatrixCrop& crop,
                                           qor::matrix<uint8_t>& modules, CodeRead& read, int32_t& status) {
    if (!detector.detect(*crop.view)) return DataMatrixOutcome::NotFound;
    if (!isValidDataMatrixVersion(uint32_t(detector.getVersion()))) {
        QLOG_ERROR("Illegal version index of Data matrix code.");
        return DataMatrixOutcome::AbandonRegion;
    }
    bool aligned = false;
    qor::matrix<uint8_t> finer;
    status = decodeLocated(ctx, crop, modules, read, aligned, finer);
    if (!aligned) {
        QLOG_ERROR("Can't align Data matrix code.");
        return DataMatrixOutcome::AbandonRegion;
    }
    Quad16 corners = detector.codeCorners();
    // A located symbol that does not decode may be a look-alike in front of
    // the real one (a light label on a dark ground): the candidates after it
    // are tried, and the first one that decodes replaces it.
    while (status != 0 && decoder && detector.detectNext()) {
        if (!isValidDataMatrixVersion(uint32_t(detector.getVersion()))) continue;
        bool next = false;
        if (decodeLocated(ctx, crop, modules, read, next, finer) != 0) continue;
        status = 0;
        corners = detector.codeCorners();
    }
    // The outline in frame pixels, decoded or not.
    for (int k = 0; k < 4; ++k) {
        read.corners.x[k] = float(corners.x[k]) * crop.scale + crop.origin.x;
        read.corners.y[k] = float(corners.y[k]) * crop.scale + crop.origin.y;
    }
    read.corners.computeCentroidAndSize();
    read.corners.computeArea();
    return DataMatrixOutcome::Located;
}

// The region read with the detector's current finder search: the region's
// crop, then the region's box once more as below.
DataMatrixOutcome DataMatrixStep::readRegion(const RegionContext& ctx, qor::matrix<uint8_t>& modules,
                                             CodeRead& read, int32_t& status) {
    const Image& image = ctx.frame;
    const CandidateRegion& region = ctx.region;
    Rect16 box = region.boundingBox();
    box.intersect(Rect16(0, 0, image.width(), image.height()));
    if (box.area() <= 0 || box.width() <= 0 || box.height() <= 0) return DataMatrixOutcome::NotFound;
    // Edges are traced and templates searched a few pixels inside the image
    // only: a symbol whose quiet zone the frame's edge cuts to a pixel or two
    // shows no finder edge there. The sides of a crop on the frame's edge are
    // extended by a uniform band of the ground along them.
    const int32_t sides[4] = {box.x0 <= 0 ? kEdgeMargin : 0, box.y0 <= 0 ? kEdgeMargin : 0,
                              box.x1 >= image.width() - 1 ? kEdgeMargin : 0,
                              box.y1 >= image.height() - 1 ? kEdgeMargin : 0};
    const DataMatrixCrop first(ctx.crop, ctx.view, &ctx.binarized, ctx.blockLevel, region.scale, region.topLeft(),
                               sides, paddedPixels);
    const DataMatrixOutcome outcome = readCrop(ctx, first, modules, read, status);
    if (status == 0 || region.level > 0) return outcome;
    // The region read once more from its box at pyramid level `level` (0 or
    // -1); the first reading stands when this one finds nothing.
    auto readAgain = [&](int32_t level) {
        ImagePtr again = image.subImage(box, level);
        if (again && again->format() != media::FORMAT_GRAY8) again = again->converted(media::FORMAT_GRAY8);
        if (!again || !again->data() || again->width() < 1 || again->height() < 1) return outcome;
        const qor::matrix<uint8_t> view(again->height(), again->width(), const_cast<uint8_t*>(again->data()));
        const float scale = level < 0 ? 0.5f : 1.0f;
        const DataMatrixCrop reading(*again, view, nullptr,
                                     regionBlockLevel(float(region.moduleSize) / scale, region.minSide), scale,
                                     Point2f{float(box.x0), float(box.y0)}, sides, paddedPixels);
        int32_t status2 = status;
        const DataMatrixOutcome result = readCrop(ctx, reading, modules, read, status2);
        if (result == DataMatrixOutcome::NotFound) return outcome;
        status = status2;
        return result;
    };
    if (region.level == 0) {
        // The detector refuses modules below two pixels (its templates and
        // the clock walk need them): a two-dimensional region of small
        // modules read at frame scale that gives no symbol is read once more
        // at twice the size.
        const int32_t longer = std::max(box.width(), box.height()), shorter = std::min(box.width(), box.height());
        if (outcome != DataMatrixOutcome::NotFound || region.kind != kRegionTwoDimensional ||
            region.moduleSize > kSmallModule || longer > kLargestEnlargedSide ||
            longer > kLargestEnlargedAspect * shorter)
            return outcome;
        return readAgain(-1);
    }
    // An enlarged crop (its module size underestimated) spreads every edge
    // over more pixels: a finder edge that bends a little then no longer
    // fits one straight segment and comes out in pieces that do not join.
    // The symbol is looked for once more in the region at frame scale.
    return readAgain(0);
}

DataMatrixOutcome DataMatrixStep::read(RegionContext& ctx, CodeRead& read) {
    // The oblique search reads the region's crops once more: what the first
    // search found on them is kept for it while the region is read. The
    // crops (and their gradients) are let go of once the region is read.
    struct Memos {
        DataMatrixDetector& detector;
        explicit Memos(DataMatrixDetector& d) : detector(d) { detector.keepCropMemos(true); }
        ~Memos() {
            detector.keepCropMemos(false);
            detector.releaseImage();
        }
    } memos(detector);
    ctx.binarise();
    detector.obliqueMayFind = false;
    const DataMatrixOutcome outcome = readRegion(ctx, ctx.modules, read, read.status);
    // Nothing decoded: a region not classed linear whose search met what the
    // oblique search takes further (DataMatrixDetector::obliqueMayFind) is
    // searched once more for a symbol seen obliquely (finder legs far off a
    // right angle or bent, unequal modules along them). Only a decoded symbol
    // replaces the first reading (its outline and status stand otherwise).
    if (read.read() || !detector.obliqueMayFind || ctx.region.kind == kRegionLinear || !decoder) return outcome;
    const Quad firstQuad = read.corners;
    int32_t obliqueStatus = read.status;
    qor::matrix<uint8_t> obliqueModules;
    detector.obliqueSearch = true;
    const DataMatrixOutcome oblique = readRegion(ctx, obliqueModules, read, obliqueStatus);
    detector.obliqueSearch = false;
    if (oblique == DataMatrixOutcome::Located && obliqueStatus == 0) {
        read.status = 0;
        ctx.modules = std::move(obliqueModules);
        return oblique;
    }
    read.corners = firstQuad;
    return outcome;
}

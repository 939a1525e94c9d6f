// The detection pass of the barcode detector: candidate regions largest
// first, each binarised when a 2-D reader needs it and given to the reader
// steps in this order: QR, Micro QR (where the QR search found no finder
// patterns), DataMatrix and linear, until one reads. The first code read
// that is not mostly an object already tracked ends the search. While more
// objects may be followed, the search reads the frame with the followed ones
// painted over; a frame whose only region is the whole rectangle, analysed
// as linear, is read again in the region finder's groups of textured runs
// where its scanlines plainly read a code that was not reported.
#include <algorithm>
#include <cmath>
#include <vector>

#include "BarcodeDetectionPass.h"

#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "CandidateRegion.h"
#include "CandidateRegionFinder.h"
#include "DataMatrixStep.h"
#include "LinearStep.h"
#include "MicroQrStep.h"
#include "QRDecoder.h"
#include "QrStep.h"
#include "RegionOfInterest.h"
#include "qor/ImageFormat.h"
#include "qor/PolygonSurface.h"
#include "qor/Surface.h"

namespace {

constexpr int32_t kRegionRoom = 20;

}  // namespace

float trackedObjectsShare(const FrameObjectEntry* objectEntries, const Rect16& searchRect, const Quad& quad,
                          uint32_t packedSize) {
    // No followed object: nothing covered, and no polygon to build.
    if (!objectEntries || objectEntries[0].index == -1) return 0.0f;
    const Size16 size = Size16::fromPacked(packedSize);
    const int32_t m = std::max<int32_t>(size.width, size.height);
    if (m <= 0) return 0.0f;
    const float s = 1.0f / float(m), hw = float(size.width) * 0.5f, hh = float(size.height) * 0.5f;
    PolygonSurface a, b;
    for (int k = 0; k < 4; ++k) a.addVertex((quad.x[k] - hw) * s, (quad.y[k] - hh) * s, 1.0f);
    const float rx[4] = {float(searchRect.x0), float(searchRect.x1), float(searchRect.x1), float(searchRect.x0)};
    const float ry[4] = {float(searchRect.y0), float(searchRect.y0), float(searchRect.y1), float(searchRect.y1)};
    for (int k = 0; k < 4; ++k) b.addVertex((rx[k] - hw) * s, (ry[k] - hh) * s, 1.0f);
    float share = 0.0f;
    for (int i = 0; i < Frame::kObjectSlots && objectEntries[i].index != -1; ++i) {
        const FrameObjectEntry& e = objectEntries[i];
        if (!e.figure) continue;
        const float covered = e.figure->visibleArea(e.pose, a);
        const float shown = std::fabs(e.figure->visibleArea(e.pose, b));
        if (shown > 0.001f) share += std::fabs(covered) / shown;
    }
    return share;
}

int32_t BarcodeDetector::detectFeatures(Image& image, FrameObjectEntry* objectEntries) {
    lastRead.status = kBarcodeNoRegionRead;
    lastRead.hasContent = false;
    const int32_t status = searchRegions(image, objectEntries, lastRead);
    // What the parts of the detector that outlive the pass show of the read.
    codeQuad = lastRead.corners;
    codeTransform = lastRead.transform;
    std::copy(lastRead.scanline, lastRead.scanline + 4, detectionLine);
    // A QR code's decoding left its content, version and level in the
    // decoder's own symbol; other codes give theirs to it.
    if (status == 0 && qrDecoder && lastRead.hasContent && lastRead.content.type != kBarcodeQR)
        qrDecoder->setContent(lastRead.content.text.c_str(), lastRead.content.type);
    return status;
}

namespace {

// Whether a region is the whole search rectangle: the region finder's answer
// when the texture is too sparse or scattered to group.
bool wholeRectangle(const CandidateRegion& r, const Rect16& rect) {
    const Rect16 box = r.boundingBox();
    return rect.area() > 0 && box.x0 <= rect.x0 && box.y0 <= rect.y0 && box.x1 >= rect.x1 && box.y1 >= rect.y1;
}

// The suggested region's place, kept over a search that reads nothing.
struct SuggestedPlace {
    explicit SuggestedPlace(const RegionOfInterest* r) {
        if (!r) return;
        kept = true;
        pixelRect = r->pixelRect;
        valid = r->valid;
        normalizedValid = r->normalizedValid;
        normalizedRect = r->normalizedRect;
    }
    void restore(RegionOfInterest* r) const {
        if (!r || !kept) return;
        r->pixelRect = pixelRect;
        r->valid = valid;
        r->normalizedValid = normalizedValid;
        r->normalizedRect = normalizedRect;
    }
    bool kept = false;
    Rect16 pixelRect{0, 0, 0, 0};
    uint8_t valid = 0, normalizedValid = 0;
    NormalizedRect normalizedRect;
};

// The outline of a followed object in frame pixels, grown by a fifth about
// its centre (the outline follows the code only as well as the tracker
// does), from the figure through the entry's pose; false for a figure that
// is not a polygon or an outline behind the camera.
bool followedOutline(const FrameObjectEntry& e, float centreX, float centreY, float pixelsPerUnit,
                     std::vector<Point2f>& outline) {
    outline.clear();
    const PolygonSurface* polygon = dynamic_cast<const PolygonSurface*>(e.figure);
    if (!polygon || polygon->size() < 3) return false;
    PolygonSurface seen(*polygon);
    seen.project(e.pose);
    Point2f centre{0.0f, 0.0f};
    for (const Vector3f& v : seen.vertices()) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !(v.z > 0.0f)) return false;
        outline.push_back(Point2f{centreX + pixelsPerUnit * v.x, centreY + pixelsPerUnit * v.y});
        centre.x += outline.back().x / float(seen.size());
        centre.y += outline.back().y / float(seen.size());
    }
    for (Point2f& p : outline) {
        p.x = centre.x + 1.2f * (p.x - centre.x);
        p.y = centre.y + 1.2f * (p.y - centre.y);
    }
    return true;
}

// Paints the polygon over the gray pixels with the median of the pixels
// along its sides (mostly the code's quiet zone), so that no finder or
// reader sees the code inside.
void paintOver(uint8_t* pixels, int32_t width, int32_t height, const std::vector<Point2f>& polygon) {
    const size_t n = polygon.size();
    std::vector<uint8_t> border;
    float minY = polygon[0].y, maxY = polygon[0].y;
    for (size_t k = 0; k < n; ++k) {
        const Point2f a = polygon[k], b = polygon[(k + 1) % n];
        minY = std::min(minY, a.y);
        maxY = std::max(maxY, a.y);
        for (int32_t t = 0; t < 32; ++t) {
            const int32_t x = int32_t(a.x + (b.x - a.x) * float(t) / 32.0f);
            const int32_t y = int32_t(a.y + (b.y - a.y) * float(t) / 32.0f);
            if (x >= 0 && y >= 0 && x < width && y < height) border.push_back(pixels[size_t(y) * width + x]);
        }
    }
    if (border.empty()) return;
    std::nth_element(border.begin(), border.begin() + border.size() / 2, border.end());
    const uint8_t fill = border[border.size() / 2];
    const int32_t y0 = std::max(0, int32_t(std::floor(minY))), y1 = std::min(height - 1, int32_t(std::ceil(maxY)));
    std::vector<float> crossings;
    for (int32_t y = y0; y <= y1; ++y) {
        const float yc = float(y) + 0.5f;
        crossings.clear();
        for (size_t k = 0; k < n; ++k) {
            const Point2f a = polygon[k], b = polygon[(k + 1) % n];
            if ((a.y <= yc) == (b.y <= yc)) continue;
            crossings.push_back(a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t c = 0; c + 1 < crossings.size(); c += 2) {
            const int32_t x0 = std::max(0, int32_t(std::floor(crossings[c])));
            const int32_t x1 = std::min(width - 1, int32_t(std::ceil(crossings[c + 1])));
            if (x0 <= x1) std::fill(pixels + size_t(y) * width + x0, pixels + size_t(y) * width + x1 + 1, fill);
        }
    }
}

}  // namespace

ImagePtr BarcodeDetector::maskFollowed(const Image& image, const FrameObjectEntry* objectEntries) const {
    if (!objectEntries || objectEntries[0].index == -1 || image.format() != media::FORMAT_GRAY8) return ImagePtr();
    const ImageSize size = image.size();
    const int32_t W = size.width, H = size.height;
    const float pixelsPerUnit = float(std::max(W, H)) * (focalFactor > 0.0f ? focalFactor : 1.0f);
    ImagePtr copy = cloneImage(&image);
    uint8_t* pixels = copy ? copy->mutableData() : nullptr;
    if (!pixels) return ImagePtr();
    std::vector<Point2f> outline;
    for (int i = 0; i < Frame::kObjectSlots && objectEntries[i].index != -1; ++i)
        if (followedOutline(objectEntries[i], 0.5f * float(W), 0.5f * float(H), pixelsPerUnit, outline))
            paintOver(pixels, W, H, outline);
    return copy;
}

int32_t BarcodeDetector::searchRegions(Image& frameImage, FrameObjectEntry* objectEntries, CodeRead& read) {
    // Beside followed codes, the frame is searched with their outlines painted
    // over: a code beside them, even in their region, is found, and theirs
    // are not read again.
    const ImagePtr masked = searchBesideFollowed ? maskFollowed(frameImage, objectEntries) : ImagePtr();
    Image& image = masked ? *masked : frameImage;
    CandidateRegionList regions(kRegionRoom), groups;
    RegionFinderParams parameters;
    initRegionFinder(parameters);
    const ImageSize size = image.size();
    Rect16 searchRect(0, 0, size.width, size.height);
    if (focusRegion && focusRegion->valid) searchRect = focusRegion->pixelRect;
    if (linearStep) linearStep->forgetPlainPlaces();
    if (findCandidateRegions(parameters, image, searchRect, regions, &groups) < 1) return kBarcodeNoRegionRead;
    const int32_t status = readRegions(image, objectEntries, searchRect, regions, read, bool(masked.get()));
    if (status == 0 || groups.empty() || !linearStep) return status;

    // Codes apart in a frame of coarse or sparse texture leave the region
    // finder the whole rectangle as the only region, and with several codes
    // in it none may read: the bars of codes at other angles mislead the
    // linear reader, and a rectangle analysed as linear goes to no 2-D
    // reader (two codes of one symbology read with as many votes are refused
    // as a doubtful read). Where that rectangle was analysed as linear and
    // its scanlines plainly read a code that was not reported, the finder's
    // groups of textured runs that hold a place of such a read are read as
    // regions of their own: a code is there, perhaps with others beside it.
    // A look that reads nothing leaves the read and the suggested region as
    // the first left them.
    const CandidateRegion& only = regions[0];
    const std::vector<Point2f>& places = linearStep->plainPlaces();
    if (regions.size() != 1 || !wholeRectangle(only, searchRect) || !(only.scale >= 0.001f) ||
        only.kind != kRegionLinear || places.empty())
        return status;
    CandidateRegionList marked;
    for (const CandidateRegion& g : groups) {
        bool holds = false;
        for (size_t k = 0; k < places.size() && !holds; ++k) holds = g.corners.contains(places[k].x, places[k].y);
        if (holds) marked.push_back(g);
    }
    if (marked.empty()) return status;
    const CodeRead first = read;
    const SuggestedPlace place(suggestedRegion);
    if (readRegions(image, objectEntries, searchRect, marked, read, bool(masked.get())) == 0) return 0;
    read = first;
    place.restore(suggestedRegion);
    return status;
}

int32_t BarcodeDetector::readRegions(Image& image, FrameObjectEntry* objectEntries, const Rect16& searchRect,
                                     CandidateRegionList& regions, CodeRead& read, bool followedMasked) {
    const ImageSize size = image.size();
    // Any span beyond 65,536 pixels leaves out every region of a frame the
    // engine accepts; the bound keeps the conversion defined for huge values.
    const int32_t span = int32_t(std::min(minSpan, 65536.0f));
    const float minArea = float(span) * float(span);

    ReaderSettings settings;
    settings.minSpan = minSpan;
    settings.polynomialWarp = (mode & BarcodeModePolynomialWarp) != 0;
    settings.debugPrefix = debugPrefix;
    settings.suggested = suggestedRegion;
    settings.focalFactor = focalFactor;
    QrStep* qr = qrStep.get();
    MicroQrStep* microQr = microQrStep.get();
    DataMatrixStep* dataMatrix = dataMatrixStep.get();
    LinearStep* linear = linearStep.get();
    qor::matrix<uint8_t> modules;
    for (int32_t i = 0; i < regions.size(); ++i) {
        CandidateRegion& r = regions[i];
        if (r.sortArea < minArea) continue;
        if (r.scale < 0.001f && !r.analyse(image, searchRect)) continue;
        const Point16* focus = r.focusOffset(searchRect);
        if (!followedMasked && trackedObjectsShare(objectEntries, searchRect, r.corners, size.packed()) > 0.2f)
            continue;
        ImagePtr crop = r.crop(image);
        if (crop && crop->format() != media::FORMAT_GRAY8) crop = crop->converted(media::FORMAT_GRAY8);
        if (!crop || !crop->data() || crop->width() < 1 || crop->height() < 1) continue;
        RegionContext ctx(image, r, i, *crop, focus, settings, binarized, modules);
        // 2-D regions are binarised at once, others when a step needs it.
        if (r.mayHoldTwoDimensional() && (qrPatterns || microQrPatterns || dataMatrixState)) ctx.binarise();

        // Micro QR is searched where the QR search found no finder patterns
        // (even where a search of the QR step in other blocks read a code).
        bool qrPatternsFound = false;
        if (qr && r.mayHoldTwoDimensional()) qrPatternsFound = qr->read(ctx, read) == QrOutcome::FinderPatterns;
        if (microQr && !qrPatternsFound) {
            ctx.binarise();
            microQr->read(ctx, read);
        }
        if (dataMatrix && !read.read() && dataMatrix->read(ctx, read) == DataMatrixOutcome::AbandonRegion) continue;
        if (!read.read()) {
            // A linear code ends the search as it is read (beside followed
            // codes painted over, unless it is mostly one of them).
            if (!linear || linear->read(ctx, read) != LinearOutcome::Read) continue;
            if (!followedMasked || trackedObjectsShare(objectEntries, searchRect, read.corners, size.packed()) <= 0.5f)
                return 0;
            read.status = kBarcodeNoRegionRead;
            continue;
        }
        // A 2-D code that is mostly an object already tracked does not count.
        if (trackedObjectsShare(objectEntries, searchRect, read.corners, size.packed()) <= 0.5f) return 0;
        read.status = kBarcodeNoRegionRead;
    }
    return read.status;
}

// The detection pass of the barcode detector: candidate regions largest
// first, each binarised when a 2-D reader needs it and tried with the QR (up
// to nine shifted alignments and the module vote), Micro QR, DataMatrix and
// linear readers in this order. A QR code not read is sampled again at module
// centres refined on the module edges and searched again in finer threshold
// blocks, a Micro QR symbol in coarser ones. The first code read that is not
// mostly an object already tracked ends the search.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BarcodeDetectionPass.h"

#include "BarcodeDetector.h"
#include "CandidateRegion.h"
#include "CandidateRegionFinder.h"
#include "CodeAlignment.h"
#include "DataMatrixStep.h"
#include "LinearCodeDetector.h"
#include "MicroQRDecoder.h"
#include "MicroQRPatternsDetector.h"
#include "ModuleVoteAccumulator.h"
#include "OscillationRegion.h"
#include "QRDecoder.h"
#include "QRPatternsDetector.h"
#include "qor/Binarize.h"
#include "qor/Logger.h"
#include "qor/PolygonSurface.h"
#include "qor/Surface.h"

namespace {

constexpr int32_t kRegionRoom = 20;

std::string debugName(const char* format, const std::string& prefix, int32_t index) {
    std::string name;
    stringPrintf(name, format, prefix.c_str(), int(index));
    return name;
}

void cropCorners(int32_t w, int32_t h, Point2f corners[4]) {
    corners[0] = {0.0f, float(h)};
    corners[1] = {0.0f, 0.0f};
    corners[2] = {float(w), 0.0f};
    corners[3] = {float(w), float(h)};
}

float length3(const Vector3f& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

float trackedObjectsShare(const FrameObjectEntry* objectEntries, const Rect16& searchRect, const Quad& quad,
                          uint32_t packedSize) {
    if (!objectEntries) return 0.0f;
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

int32_t regionBlockLevel(float module, int32_t minSide) {
    const float b = std::min(module, float(minSide)) * 0.35f;
    return b <= 8.0f ? 3 : (b <= 16.0f ? 4 : 5);
}

void binariseCropAtLevel(const Image& crop, const qor::matrix<uint8_t>& cropView, int32_t level,
                         qor::matrix<uint8_t>& binarized) {
    ImagePtr reduced = crop.pyramidLevel(level);
    qor::matrix<uint8_t> blocks;
    if (reduced && reduced->data())
        blocks = qor::matrix<uint8_t>(reduced->height(), reduced->width(), const_cast<uint8_t*>(reduced->data()));
    blockMinMax(cropView, blocks, binarized, 24);
}

void binariseRegionCrop(const Image& crop, const qor::matrix<uint8_t>& cropView, float module, int32_t minSide,
                        qor::matrix<uint8_t>& binarized) {
    binariseCropAtLevel(crop, cropView, regionBlockLevel(module, minSide), binarized);
}

namespace {

// The module samples (binarised crop values, 0..255, at the module centres)
// decoded once more with light from kSpreadInkLight up: a light module
// narrowed by spreading ink is sampled partly dark. True on a read; status
// holds the decoding's outcome either way.
constexpr uint8_t kSpreadInkLight = 96;
bool decodeSpreadInk(QRDecoder& decoder, const qor::matrix<uint8_t>& modules, int32_t side, int32_t& status) {
    const int32_t n = side * side;
    if (side < 1 || !modules.data || int64_t(modules.rows) * modules.cols < n) return false;
    std::vector<uint8_t> samples(modules.data, modules.data + n);
    for (uint8_t& v : samples) v = v >= kSpreadInkLight ? 0xFF : 0;
    status = decoder.decodeQR(samples.data(), side);
    return status == 0;
}

// The QR alignment of one try: the outline, transform and modules of the
// detector from the (shifted) grid, and the suggested region.
bool alignQRCode(BarcodeDetector& d, const Image& image, const qor::matrix<Correspondence>& grid, uint8_t side,
                 const CandidateRegion& region, int32_t regionIndex, const Image& crop,
                 qor::matrix<uint8_t>& modules) {
    QrAlignmentInput in;
    in.binarized = &d.binarized;
    in.patterns = d.qrPatterns;
    in.crop = &crop;
    in.scale = region.scale;
    const Point2f origin = region.topLeft();
    in.originX = origin.x;
    in.originY = origin.y;
    in.minSpan = d.minSpan;
    in.polynomialWarp = (d.mode & BarcodeModePolynomialWarp) != 0;
    in.debugPrefix = &d.debugPrefix;
    in.regionIndex = regionIndex;
    if (!alignQRGrid(in, grid, side, d.codeQuad, d.codeTransform, modules)) return false;
    d.updateSuggestedROI(image);
    return true;
}

// The module matrix sampled again at refined centres, inverted for a light
// code on dark ground; false when the grid gives no sampling.
bool refineQRSampling(const BarcodeDetector& d, const qor::matrix<Correspondence>& grid, qor::matrix<uint8_t>& modules) {
    if (!refineModuleSampling(d.binarized, grid, modules)) return false;
    if (d.qrPatterns && d.qrPatterns->centreBrightness() >= 128)
        for (int32_t r = 0; r < modules.rows; ++r)
            for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = uint8_t(~modules(r, c));
    return true;
}

// Frame pixels of a crop point.
void toFrame(const CandidateRegion& r, float x, float y, float& fx, float& fy) {
    const Point2f origin = r.topLeft();
    fx = x * r.scale + origin.x;
    fy = y * r.scale + origin.y;
}

// Reads the linear code of the crop inside the corners (updated to the code's
// outline on success). Scanlines across the bars of a strip whose bars lean
// are cut short by the strip's sides, so when the hint leans more than the
// hinted fan (8 degrees) away from the long axis of a strip at least three
// times as long as wide and nothing is read, the long axis is tried as well:
// it crosses every bar.
bool readLinear(LinearCodeDetector& detector, const qor::matrix<uint8_t>& cropView, Point2f hint,
                Point2f corners[4], const Point16* focus, float contrast) {
    Point2f start[4];
    std::copy(corners, corners + 4, start);
    if (detector.process(cropView, hint, &corners[0].x, focus, contrast)) return true;
    const float w = std::fabs(start[3].x - start[1].x), h = std::fabs(start[3].y - start[1].y);
    const float length = std::hypot(hint.x, hint.y);
    if (!(length > 0.0f) || std::max(w, h) < 3.0f * std::min(w, h)) return false;
    const Point2f axis = w >= h ? Point2f{1.0f, 0.0f} : Point2f{0.0f, 1.0f};
    const float cosine = std::fabs(hint.x * axis.x + hint.y * axis.y) / length;
    if (cosine > std::cos(0.13962634f)) return false;
    std::copy(start, start + 4, corners);
    if (detector.process(cropView, axis, &corners[0].x, focus, contrast)) return true;
    std::copy(start, start + 4, corners);
    return false;
}

}  // namespace

int32_t BarcodeDetector::detectFeatures(Image& image, FrameObjectEntry* objectEntries) {
    CandidateRegionList regions(kRegionRoom);
    RegionFinderParams parameters;
    initRegionFinder(parameters);
    const ImageSize size = image.size();
    Rect16 searchRect(0, 0, size.width, size.height);
    if (focusRegion && focusRegion->valid) searchRect = focusRegion->pixelRect;
    // Any span beyond 65,536 pixels leaves out every region of a frame the
    // engine accepts; the bound keeps the conversion defined for huge values.
    const int32_t span = int32_t(std::min(minSpan, 65536.0f));
    const float minArea = float(span) * float(span);
    if (findCandidateRegions(parameters, image, searchRect, regions) < 1) return kBarcodeNoRegionRead;

    int32_t status = kBarcodeNoRegionRead;
    qor::matrix<uint8_t> modules;
    qor::matrix<Correspondence> patternPairs, shifted;
    const bool dumps = !debugPrefix.empty();
    for (int32_t i = 0; i < regions.size(); ++i) {
        CandidateRegion& r = regions[i];
        if (r.sortArea < minArea) continue;
        if (r.scale < 0.001f && !r.analyse(image, searchRect)) continue;
        const Point16* focus = r.focusOffset(searchRect);
        if (trackedObjectsShare(objectEntries, searchRect, r.corners, size.packed()) > 0.2f) continue;

        ImagePtr crop = r.crop(image);
        if (crop && crop->format() != media::FORMAT_GRAY8) crop = crop->converted(media::FORMAT_GRAY8);
        if (!crop || !crop->data() || crop->width() < 1 || crop->height() < 1) continue;
        const int32_t w = crop->width(), h = crop->height();
        resizeByteMatrix(binarized, h, w);
        const qor::matrix<uint8_t> cropView(h, w, const_cast<uint8_t*>(crop->data()));

        // Every reader of binarized gets the binarised crop of this region:
        // 2-D regions are binarised at once, others when such a reader runs.
        bool binarised = false;
        const float module = r.scale > 0.0f ? float(r.moduleSize) / r.scale : 0.0f;
        const int32_t level = regionBlockLevel(module, r.minSide);
        // Thresholds from the blocks of the crop's pyramid level blockLevel.
        auto binariseAt = [&](int32_t blockLevel) { binariseCropAtLevel(*crop, cropView, blockLevel, binarized); };
        auto binarise = [&]() {
            if (binarised) return;
            binarised = true;
            binariseAt(level);
            if (dumps) writeByteMatrixBMP(debugName("%s_barcode_binarized_%i.bmp", debugPrefix, i), binarized);
        };
        if ((r.kind & 2) && (qrPatterns || microQrPatterns || dataMatrixState)) binarise();

        Point2f corners[4];
        cropCorners(w, h, corners);

        // ---- QR ----
        // One QR search and decoding of binarized; with vote, a failed
        // decoding goes through the module vote. True when finder patterns
        // were found.
        bool spreadInk = false;
        auto readQR = [&](bool vote) {
            const uint8_t side = qrPatterns->findCenters(binarized, corners, patternPairs, focus);
            if (side == 0 || patternPairs.rows < 2 || patternPairs.cols < 2) return false;
            const int32_t n = patternPairs.cols;
            const Correspondence& bl = patternPairs(patternPairs.rows - 1, 0);
            const Correspondence& tr = patternPairs(0, n - 1);
            const float moduleDistance = length3(bl.model - tr.model);
            // A degenerate grid gives no shift rather than a division by zero.
            const float moduleSize = moduleDistance > 0.0f ? length3(bl.image - tr.image) / moduleDistance : 0.0f;
            // One try with the fourth corner moved by (dx, dy) modules; true
            // when it ends the search (read, or no decoder to read with).
            auto tryShift = [&](float dx, float dy, bool voteThis, const Point2f* at = nullptr) {
                shifted = patternPairs;
                Correspondence& corner = shifted(shifted.rows - 1, n - 1);
                if (at) {
                    corner.image.x = at->x;
                    corner.image.y = at->y;
                }
                corner.image.x += dx * moduleSize;
                corner.image.y += dy * moduleSize;
                if (!alignQRCode(*this, image, shifted, side, r, i, *crop, modules)) return false;
                if (!qrDecoder) {
                    status = 0;
                    return true;
                }
                status = qrDecoder->decodeQR(modules.data, side);
                if (status == 0) {
                    if (moduleVoter) moduleVoter->reset();
                    return true;
                }
                if (spreadInk && decodeSpreadInk(*qrDecoder, modules, side, status)) return true;
                if (voteThis && moduleVoter && moduleVoter->addFrame(modules.data, side) &&
                    moduleVoter->majorityMatrix(modules.data, side)) {
                    status = qrDecoder->decodeQR(modules.data, side);
                    QLOG_INFO("Correction by additional image %i\n", status);
                    if (status == 0) {
                        moduleVoter->reset();
                        return true;
                    }
                }
                // A grid that drifts between its records (curved or
                // blurred prints) is sampled again at centres moved
                // onto the module edges around them.
                if (refineQRSampling(*this, shifted, modules)) {
                    status = qrDecoder->decodeQR(modules.data, side);
                    if (status == 0) {
                        if (moduleVoter) moduleVoter->reset();
                        return true;
                    }
                }
                return false;
            };
            const int32_t attempts = side < 22 ? 3 : 1;
            const float offsets[3] = {0.0f, -1.0f, 1.0f};
            for (int32_t j = 0; j < attempts; ++j)
                for (int32_t k = 0; k < attempts; ++k)
                    if (tryShift(offsets[j], offsets[k], vote)) return true;
            // Half a module off in each of the eight directions from the
            // measured corner, or from at (outside the module vote, which
            // counts one sampling per frame).
            auto halfModuleShifts = [&](const Point2f* at) {
                for (int32_t j = 0; j < 3; ++j)
                    for (int32_t k = 0; k < 3; ++k)
                        if ((j != 0 || k != 0) && tryShift(0.5f * offsets[j], 0.5f * offsets[k], false, at))
                            return true;
                return false;
            };
            if (!qrDecoder) return true;
            // The alignment pattern of a larger code is measured on its
            // binarised image, where blur can erode its centre or ring and
            // move the measured centre by up to half a module.
            if (side >= 22 && halfModuleShifts(nullptr)) return true;
            // The fourth corner (the bottom-right alignment centre, or the
            // outer corner when none was found) where the homography of the
            // finder patterns' measured points puts it: under perspective the
            // parallelogram corner, or a pattern found off its place, gives
            // no read.
            Point2f predicted;
            const Correspondence& cornerCell = patternPairs(patternPairs.rows - 1, n - 1);
            if (qrPatterns->perspectivePoint(side, {cornerCell.model.x, cornerCell.model.y}, predicted) &&
                (tryShift(0.0f, 0.0f, false, &predicted) || halfModuleShifts(&predicted)))
                return true;
            return true;
        };
        bool qrPatternsFound = false;
        if ((r.kind & 2) && qrPatterns) {
            qrPatternsFound = readQR(true);
            // The version below 7 that no version information confirmed, of
            // the search in the blocks of each pyramid level (0: none).
            int32_t estimates[8] = {};
            auto noteEstimate = [&](int32_t at) {
                if (at >= 0 && at < 8) estimates[at] = qrPatterns->unconfirmedVersion();
            };
            noteEstimate(level);
            // Blocks of a module or more leave thin or blurred modules to the
            // wrong side: a code that is not read is searched again in blocks
            // of half the size, and then of half that size again down to the
            // crop's first pyramid level as long as the last search still got
            // three finder patterns to measure (a large near finder pattern
            // beside a small far one comes out of coarse blocks measured
            // unlike the others).
            // Below version 7 the version comes from the finder patterns'
            // sizes and distances alone, which perspective and blur can put a
            // version off: when that fails too, the neighbouring versions of
            // each such estimate are searched in the blocks that gave it,
            // coarsest first (the decoding still decides). The region's
            // binarised crop is restored for the other readers when nothing
            // is read.
            if (status != 0 && qrDecoder) {
                qor::matrix<uint8_t> kept(binarized.rows, binarized.cols);
                if (kept.data) {
                    kept.assign(binarized);
                    int32_t current = level;
                    for (int32_t finer = level - 1; finer >= 1 && status != 0; --finer) {
                        if (finer < level - 1 && !qrPatterns->reachedMeasurement()) break;
                        binariseAt(finer);
                        current = finer;
                        readQR(false);
                        noteEstimate(finer);
                    }
                    for (int32_t at = std::min(level, 7); at >= 1 && status != 0; --at) {
                        const int32_t estimate = estimates[at];
                        if (estimate < 1) continue;
                        if (at != current) {
                            if (at == level)
                                binarized.assign(kept);
                            else
                                binariseAt(at);
                            current = at;
                        }
                        for (int32_t other : {estimate - 1, estimate + 1}) {
                            if (status == 0 || other < 1 || other > 6) continue;
                            qrPatterns->setVersionInPlaceOfEstimate(other);
                            readQR(false);
                            qrPatterns->setVersionInPlaceOfEstimate(0);
                        }
                    }
                    if (status != 0) {
                        binarized.assign(kept);
                        // A print whose ink spreads rounds off a finder
                        // pattern's corners, narrowing its light ring on a
                        // diagonal through the centre, and narrows the light
                        // modules: when the region's search found finder
                        // patterns but nothing was read, it is searched once
                        // more with the diagonals also checked beside the
                        // centre and the samples also read with light taken
                        // from below the half-way mark.
                        if (qrPatternsFound) {
                            qrPatterns->setDiagonalNeighbours(true);
                            spreadInk = true;
                            readQR(false);
                            spreadInk = false;
                            qrPatterns->setDiagonalNeighbours(false);
                            if (status != 0) binarized.assign(kept);
                        }
                    }
                }
            }
        }

        // ---- Micro QR ----
        // One Micro QR search and decoding of binarized.
        auto readMicroQR = [&]() {
            Point2f search[4];
            std::copy(corners, corners + 4, search);
            uint16_t fitted[8];
            int32_t side = 0;
            if (microQrPatterns->detectMicroQR(binarized, search))
                side = microQrPatterns->fitMicroQRFrame(binarized, fitted);
            if (side > 0) {
                Quad16 q;
                for (int k = 0; k < 4; ++k) {
                    q.x[k] = int16_t(fitted[k]);
                    q.y[k] = int16_t(fitted[4 + k]);
                }
                const float m = float(std::max(binarized.rows, binarized.cols));
                resizeByteMatrix(modules, side, side);
                resizeTransformMatrix(codeTransform, 1, 1);
                if (codeTransform.data) codeTransform(0, 0) = microQRTransform(q.x, q.y, m);
                const Matrix3x3 T = codeTransform.data ? codeTransform(0, 0) : microQRTransform(q.x, q.y, m);
                sampleCodeModules(binarized, modules, T);
                if (dumps) writeByteMatrixBMP(debugName("%sbarcode_alignedMQR_%d.bmp", debugPrefix, i), modules);
                // The QR corner order: bottom right, bottom left, top left (the
                // finder), top right, whichever way round the frame fit found them.
                const float cross = float(q.x[1] - q.x[0]) * float(q.y[3] - q.y[0]) -
                                    float(q.y[1] - q.y[0]) * float(q.x[3] - q.x[0]);
                const int rowEnd = cross > 0.0f ? 1 : 3, columnEnd = 4 - rowEnd;
                const int order[4] = {2, columnEnd, 0, rowEnd};
                for (int k = 0; k < 4; ++k)
                    toFrame(r, float(q.x[order[k]]), float(q.y[order[k]]), codeQuad.x[k], codeQuad.y[k]);
                codeQuad.computeCentroidAndSize();
                codeQuad.computeArea();
                updateSuggestedROI(image);
                if (!microQrDecoder) {
                    status = 0;
                } else {
                    auto decode = [&]() {
                        for (int32_t rr = 0; rr < modules.rows; ++rr)
                            for (int32_t c = 0; c < modules.cols; ++c) modules(rr, c) = modules(rr, c) < 128 ? 1 : 0;
                        if (!microQrDecoder->decodeMicroQR(modules.data, side)) return false;
                        if (qrDecoder) qrDecoder->setContent(microQrDecoder->getText(), kBarcodeMicroQR);
                        status = 0;
                        return true;
                    };
                    // Corners rounded to pixels move the module centres of a
                    // symbol of two or three pixels per module by up to a
                    // fifth of a module: a symbol not read is sampled again
                    // between the corners as fitted.
                    if (!decode()) {
                        const Point2f* exact = microQrPatterns->exactCorners;
                        sampleCodeModules(binarized, modules, microQRTransform(exact, m));
                        // Then each corner but the finder's moved by half a
                        // module along either edge of the symbol: the far
                        // edges of a small symbol are fitted through a few
                        // boundary pixels each.
                        const Point2f first = (exact[1] - exact[0]) * (0.5f / float(side));
                        const Point2f second = (exact[3] - exact[0]) * (0.5f / float(side));
                        const Point2f shifts[4] = {first, first * -1.0f, second, second * -1.0f};
                        bool read = decode();
                        for (int k = 1; k <= 3 && !read; ++k)
                            for (int j = 0; j < 4 && !read; ++j) {
                                Point2f moved[4] = {exact[0], exact[1], exact[2], exact[3]};
                                moved[k] = moved[k] + shifts[j];
                                sampleCodeModules(binarized, modules, microQRTransform(moved, m));
                                read = decode();
                            }
                    }
                }
            }
        };
        if (!qrPatternsFound && microQrPatterns) {
            binarise();
            readMicroQR();
            // Thresholds from blocks much smaller than a module break a
            // blurred symbol's modules apart: a symbol not read is searched
            // again in coarser blocks, and the region's binarised crop is
            // restored for the other readers when that fails too.
            if (status != 0 && microQrDecoder) {
                qor::matrix<uint8_t> kept(binarized.rows, binarized.cols);
                if (kept.data) {
                    kept.assign(binarized);
                    for (int32_t coarser = level + 1; coarser <= level + 2 && status != 0; ++coarser) {
                        binariseAt(coarser);
                        readMicroQR();
                    }
                    // Blocks far larger than a module (a small symbol in a
                    // region of flat ground, whose runs the region's module
                    // size overstates) take their thresholds from the ground
                    // and close the finder's light ring: the finest blocks,
                    // for regions of two-dimensional texture only (the cost
                    // on frames without a code).
                    if (status != 0 && (r.kind & 2)) {
                        binariseAt(1);
                        readMicroQR();
                    }
                    if (status != 0) binarized.assign(kept);
                }
            }
        }

        // ---- DataMatrix ----
        if (dataMatrixDetector && status != 0) {
            binarise();
            const DataMatrixStepOutcome outcome =
                readDataMatrixRegion(*this, image, r, i, *crop, cropView, modules, status);
            if (outcome == kDataMatrixAbandonRegion) continue;
        }

        // ---- linear ----
        if (status != 0) {
            // The Micro QR search may have moved the corners: the linear
            // reader gets the crop's outline.
            cropCorners(w, h, corners);
            if (!linearDetector || !OscillationRegion::detectLinearRegionPosition(r.kind, cropView, corners, focus))
                continue;
            if (!readLinear(*linearDetector, cropView, r.direction, corners, focus, r.contrast)) continue;
            if (dumps) {
                ImagePtr scan = crop->converted(media::FORMAT_RGBA32);
                if (scan) {
                    for (int k = 0; k < 4; ++k) {
                        const Point2f a = corners[k], b = corners[(k + 1) % 4];
                        scan->drawLine(Point16(int32_t(a.x), int32_t(a.y)), Point16(int32_t(b.x), int32_t(b.y)),
                                       0xFFFF0000u, 1);
                    }
                    linearDetector->drawTrackedBars(*scan);
                    scan->writeToFile(debugName("%s_barcode_scan_%d.png", debugPrefix, i).c_str(), 10);
                }
            }
            for (int k = 0; k < 4; ++k) toFrame(r, corners[k].x, corners[k].y, codeQuad.x[k], codeQuad.y[k]);
            codeQuad.computeCentroidAndSize();
            codeQuad.computeArea();
            updateSuggestedROI(image);
            const int32_t best = linearDetector->bestIndex;
            if (best < 0 || best >= LinearCodeDetector::kResultSlots) continue;
            const int32_t W = size.width, H = size.height;
            const float M = float(std::max(W, H));
            float line[4];
            for (int e = 0; e < 2; ++e) {
                float fx, fy;
                toFrame(r, float(linearDetector->bestLine[e].x), float(linearDetector->bestLine[e].y), fx, fy);
                line[2 * e] = (fx - float(W / 2)) / M;
                line[2 * e + 1] = (fy - float(H / 2)) / M;
            }
            std::copy(line, line + 4, detectionLine);
            // A linear code counts only when its scan line is longer than the
            // minimum span; its content is taken only then.
            if (!(std::hypot(line[0] - line[2], line[1] - line[3]) * M > minSpan)) continue;
            const LinearResult& result = linearDetector->results[best];
            if (qrDecoder) qrDecoder->setContent(result.text.c_str(), result.type);
            return 0;
        }

        // ---- a 2-D code was read ----
        if (status == 0) {
            if (trackedObjectsShare(objectEntries, searchRect, codeQuad, size.packed()) <= 0.5f) return 0;
            status = kBarcodeNoRegionRead;
        }
    }
    return status;
}

// What the reader steps of the detection pass share: the region context a
// step reads (the crop, its binarised view, the region's analysis and the
// pass's settings), the code read a step produces (corners, transform, scan
// line, content and the pass's status word), and the crop binarisation.
//
// Each reader step (QrStep, MicroQrStep, DataMatrixStep, LinearStep) has one
// entry, read(RegionContext&, CodeRead&), and an outcome type of its own.
#pragma once

#include <cstdint>
#include <string>

#include "CandidateRegion.h"
#include "Image.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

class RegionOfInterest;

// Result of a detection that read no candidate region.
constexpr int32_t kBarcodeNoRegionRead = -8;

// The decoded content of a code: its type (BarcodeSymbol.h numbers) and text.
struct CodeContent {
    uint32_t type = 0;
    std::string text;
};

// What the reads of a frame leave: the last code aligned or fitted (corners
// and transform are written by every alignment, also one that does not
// decode), the scan line of the last linear code, and the content of the last
// code decoded. The detector keeps one across frames; status starts each
// pass at kBarcodeNoRegionRead.
struct CodeRead {
    CodeRead();

    // The pass's status word: 0 once a code is read, otherwise the failure
    // code of the last decoding tried (the QR or DataMatrix decoder's) or
    // kBarcodeNoRegionRead.
    int32_t status = kBarcodeNoRegionRead;
    // Corners in frame pixels (for a 2-D code: bottom right, bottom left, top
    // left at the finder, top right).
    Quad corners;
    // Projective transform of the last QR or Micro QR code (1 x 1).
    qor::matrix<Matrix3x3> transform;
    // Scan line of the last linear code: x0, y0, x1, y1, centred on the frame
    // and divided by max(width, height).
    float scanline[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Content of the code read; set only when a decoder read it.
    CodeContent content;
    bool hasContent = false;

    bool read() const { return status == 0; }
    void setContent(const char* text, uint32_t type);
};

// What every step reads of the pass's settings.
struct ReaderSettings {
    float minSpan = 40.0f;
    bool polynomialWarp = false;
    std::string debugPrefix;                // empty: no debug files
    RegionOfInterest* suggested = nullptr;  // the region suggested for the next frames, or null
    float focalFactor = 1.0f;               // of the frame's camera
};

// The reduced level of a region's crop whose blocks give the thresholds: 3,
// 4 or 5 as 0.35 x min(module, minSide) is at most 8, at most 16 or larger
// (module in crop pixels).
int32_t regionBlockLevel(float module, int32_t minSide);

// Binarises a crop (cropView, the pixels of crop) into binarized, of the
// crop's size: each pixel against the minimum and maximum of its blocks on the
// crop's pyramid level `level`. doubled (may be null): whether the crop is
// its first reduction doubled, -1 while not yet found out; kept by a caller
// that binarises one crop at several levels, so that the crop's pixels are
// compared once.
void binariseCropAtLevel(const Image& crop, const qor::matrix<uint8_t>& cropView, int32_t level,
                         qor::matrix<uint8_t>& binarized, int8_t* doubled = nullptr);

// binariseCropAtLevel at the region's block level.
void binariseRegionCrop(const Image& crop, const qor::matrix<uint8_t>& cropView, float module, int32_t minSide,
                        qor::matrix<uint8_t>& binarized);

// trunc(v) into the 16-bit range (not a number: -32768).
int16_t truncateToInt16(float v);

// The region suggested for the next frames from a code's corners: the pixel
// bounding box grown by one pixel and clamped to the image, and the
// normalised box in camera-plane coordinates (centred on the image, divided
// by max(width, height) and by the focal factor, 1 when it is unusable).
void suggestRegionFromQuad(RegionOfInterest& region, const Image& image, const Quad& quad, float focalFactor);

// One candidate region as a reader step sees it.
class RegionContext {
public:
    // frame: the image searched; crop: the region's crop (8-bit gray);
    // binarized: where the binarised crop is kept (resized here to the crop);
    // modules: scratch module matrix shared by the steps.
    RegionContext(const Image& frame, const CandidateRegion& region, int32_t index, const Image& crop,
                  const Point16* focus, const ReaderSettings& settings, qor::matrix<uint8_t>& binarized,
                  qor::matrix<uint8_t>& modules);
    RegionContext(const RegionContext&) = delete;
    RegionContext& operator=(const RegionContext&) = delete;

    const Image& frame;
    const CandidateRegion& region;
    const int32_t index;
    const Image& crop;
    const qor::matrix<uint8_t> view;  // the crop's pixels
    const Point16* const focus;       // focus point in crop pixels, or null
    const ReaderSettings& settings;
    // The crop's pyramid level whose blocks give the region's thresholds.
    const int32_t blockLevel;
    qor::matrix<uint8_t>& binarized;
    qor::matrix<uint8_t>& modules;

    // The crop binarised at blockLevel, once per region (a debug dump the
    // first time).
    void binarise();
    // The crop binarised in the blocks of pyramid level `level`.
    void binariseAt(int32_t level);
    // Whether the crop is its first reduction doubled (-1: not yet found
    // out), for binariseCropAtLevel.
    int8_t cropDoubled = -1;
    bool dumps() const { return !settings.debugPrefix.empty(); }
    // A debug file name from a format with the prefix (%s) and the region index (%d).
    std::string debugName(const char* format) const;
    // The crop's outline: (0, h), (0, 0), (w, 0), (w, h).
    void cropCorners(Point2f corners[4]) const;
    // The frame pixel of a crop point.
    Point2f toFrame(float x, float y) const;
    // The suggested region moved onto the quad (frame pixels).
    void suggestRegion(const Quad& quad) const;
    // The read's outline from crop corners (in the outline's order), with its
    // centroid, size and area, and the suggested region moved onto it.
    void setOutline(CodeRead& read, const Point2f corners[4]) const;

private:
    bool binarised = false;
};

// A copy of the binarised crop, to be restored for the later readers after a
// step searched it again in other blocks. Empty (kept() false) when the copy
// cannot be had.
class BinarizedBackup {
public:
    explicit BinarizedBackup(const qor::matrix<uint8_t>& binarized);
    bool kept() const { return copy.data != nullptr; }
    void restore(qor::matrix<uint8_t>& binarized) const { binarized.assign(copy); }

private:
    qor::matrix<uint8_t> copy;
};

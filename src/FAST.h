// The FAST corner detector module: the segment test on the 16-pixel circle
// of radius 3 with an adaptive threshold, a global score cut or a feature
// grid, optional Shi-Tomasi rescoring, orientation and scale index; and
// PyramidFAST, which runs the test on the coarsest usable pyramid level and
// follows each corner down to full resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FastCorners.h"
#include "FeatureDetector.h"
#include "FeatureGrid.h"
#include "Image.h"
#include "RegionOfInterest.h"

// The rectangle one detection scans.
struct FastScanRegion {
    int16_t rows = 0;
    int16_t columns = 0;
    int32_t offset = 0;  // y0 * stride + x0
    int16_t x0 = 0;
    int16_t y0 = 0;
    int16_t stride = 0;  // the image width
    int16_t imageHeight = 0;
    // dy * stride + dx of (0, 3), (-1, 3), (-2, 2), (-3, 1), (-3, 0), (-3, -1),
    // (-2, -2), (-1, -3); the other half of the circle is their negation.
    int32_t halfRing[8] = {};
    int32_t ringStride = 0;  // the stride halfRing was computed for (0: none yet)
};

class FAST : public FeatureDetector {
public:
    // type: 9..12 (strict test, decision trees), 144/160/176/192 (16 n:
    // inclusive test, pattern table of arc n), anything else as 9. border:
    // pixels kept free from the image edges (up to 3 adds nothing). A positive
    // minShiTomasi selects the Shi-Tomasi rescoring. featuresDelta: half-width
    // of the band around the wanted count where the threshold stays.
    // gridCellSize above 1 thins corners with a FeatureGrid. nonmaxKind 1: one
    // corner per touching cluster, else 3 x 3 suppression.
    FAST(uint32_t type, int16_t border, int32_t minShiTomasi, int32_t featuresDelta, int32_t gridCellSize,
         uint32_t nonmaxKind, uint8_t angleFlag, uint8_t initialThreshold);
    ~FAST() override;

    // Appends the corners of the frame's image to its keypoints; a frame with
    // id 0 restarts from the initial threshold. Always 0.
    int32_t detect(Frame& frame, int32_t wanted) override;
    // "FAST-<type>" with the threshold or ", Shi-Tomasi score" and the grid.
    const char* name() const override;
    // The owned region (never null): a valid one limits the scan.
    RegionOfInterest* regionOfInterest() override { return &region_; }

    // Appends keypoints of the image to out; the number of keypoints in out.
    virtual int32_t detect(const Image* image, std::vector<Keypoint>& out, uint32_t wanted);
    // Without grid: the cut that keeps about `wanted` of the corners.
    virtual void selectCut(const FastCorner* list, int32_t count, int32_t wanted);
    virtual void emitKeypoints(const Image* image, std::vector<Keypoint>& out, FastCorner* list, int32_t count,
                               int32_t wanted, const FastScanRegion& scan);
    virtual void emitKeypointsShiTomasi(const Image* image, std::vector<Keypoint>& out, FastCorner* list,
                                        int32_t count, int32_t wanted, const FastScanRegion& scan);
    // Raises the threshold halfway to the cut above the band, lowers it by a
    // fifth below the band (never below 4 by this rule).
    virtual void adaptThreshold(int32_t count, int32_t wanted);
    // The scanned rectangle of an image: the valid region of interest
    // (scaled by levelScale for a reduced pyramid level), else the image less
    // the margin.
    virtual void computeScanRegion(const Image* image, FastScanRegion& scan, float levelScale);

    // Scanning the score histogram down from 255, the first score at which the
    // corners reach wanted, one up when they overshoot (2..255).
    uint8_t cutFromHistogram(const FastCorner* list, int32_t count, int32_t wanted) const;

    uint8_t currentThreshold() const { return currentThreshold_; }
    void setCurrentThreshold(uint8_t t) { currentThreshold_ = t; }
    uint8_t initialThreshold() const { return initialThreshold_; }
    uint8_t cutScore() const { return cutScore_; }
    uint32_t type() const { return type_; }
    const FeatureGrid* grid() const { return grid_; }
    FastDetectFunction detectFunction() const { return detectFunction_; }
    FastScoreFunction scoreFunction() const { return scoreFunction_; }

    // Orientation at (x, y): atan2 of the intensity-weighted circle offsets
    // (the direction from the centre to the circle's intensity centroid), in
    // 1/10000 radian, rounded by floor(a * 10000 + 0.5).
    static int16_t orientation(const uint8_t* data, int32_t stride, const int32_t* halfRing, int32_t x, int32_t y);

protected:
    // The image with its 8-bit plane first, or none.
    static ImagePtr grayPlane(const Image* image);
    // Applies the grid (creating it on first use) or the global cut, then
    // adapts the threshold. False when the grid refuses the size.
    bool cutAndAdapt(FastCorner* list, int32_t count, uint32_t wanted, const FastScanRegion& scan);
    // The corners of the scan region of the image at the current threshold,
    // cut and adapted; false (no list) when the grid refuses the size.
    // The keypoint of a corner of the scan region.
    Keypoint keypointOf(const Image* image, const FastCorner& c, const FastScanRegion& scan, uint16_t scaleIndex) const;
    bool detectCorners(const Image* image, uint32_t wanted, FastCorner*& list, int32_t& count);

    uint8_t currentThreshold_;
    uint8_t initialThreshold_;
    uint32_t type_;
    int16_t border_;
    int32_t minShiTomasi_;
    int32_t featuresDelta_;
    uint8_t cutScore_ = 0;
    FastDetectFunction detectFunction_ = nullptr;
    FastScoreFunction scoreFunction_ = nullptr;
    int32_t gridCellSize_;
    FeatureGrid* grid_ = nullptr;
    RegionOfInterest region_;
    uint8_t angleFlag_;
    float scale_ = 1.0f;
    FastScanRegion scan_;
    mutable std::string name_;
};

class PyramidFAST : public FAST {
public:
    // The highest pyramid level a detection may use.
    static constexpr int32_t kMaxLevel = 9;

    // FAST (type, border 0, no Shi-Tomasi, featuresDelta, gridCellSize,
    // nonmaxKind, angleFlag, initial threshold 10); the top level is the one
    // about topLevelWidth wide, or `layers` halvings down (layers below 1
    // with a top width below 13 means 1 layer; otherwise below 1 the layer
    // count follows each image's area). At most kMaxLevel halvings.
    PyramidFAST(uint32_t type, int32_t featuresDelta, int32_t gridCellSize, uint32_t nonmaxKind, uint8_t angleFlag,
                int32_t topLevelWidth, int16_t layers);
    ~PyramidFAST() override {}

    using FAST::detect;
    // Corners of the top level followed down to full-resolution pixels.
    int32_t detect(const Image* image, std::vector<Keypoint>& out, uint32_t wanted) override;
    const char* name() const override;

    int32_t topArea() const { return topArea_; }
    int16_t layers() const { return layers_; }
    // The level the last detection ran the segment test on (-1: none).
    int32_t lastTopLevel() const { return lastTopLevel_; }

private:
    int32_t topArea_;
    int16_t layers_;
    int32_t lastTopLevel_ = -1;
};

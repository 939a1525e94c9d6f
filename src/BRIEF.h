// Bit-string descriptors compared by Hamming distance. A descriptor is a
// string of comparison results between box-filtered intensities at fixed test
// points around a keypoint, steered by the keypoint's orientation, followed by
// one byte counting its 1 bits.
//
// BRIEF compares the two points of each test on the full image with a 7 x 7
// box. ChainPyramidBRIEF works on a reduced pyramid level, scales its points
// and its box with the keypoint's scale, compares each point of a chain with
// the one before it, and keeps one descriptor per pyramid level in a block:
//   byte 0: the (signed) level of the last description,
//   then `levels` slots of size + 1 bytes, slot L starting at 1 + L * (size + 1).
// A box that reaches beyond the image sums only its pixels inside, so
// keypoints near the border are described without reading outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FeatureDescriptor.h"
#include "qor/Rect16.h"

// Steering: 36 bins of 2 pi / 36, in keypoint angle units (1/10000 radian).
constexpr float kBriefAngleStep = 1745.3293f;
constexpr int32_t kBriefAngleBins = 36;

// The bin (0..35) of a keypoint angle.
int32_t briefAngleBin(int16_t angle);

// Distances of two BRIEF blocks of the given bit length: T = 7 * bits / 16
// when the counts of 1 bits differ by more than T, else the number of
// differing bits. Null blocks or descriptor pointers give T.
uint32_t hammingDistance32(const void* a, const void* b);
uint32_t hammingDistance64(const void* a, const void* b);
uint32_t hammingDistance128(const void* a, const void* b);
uint32_t hammingDistance256(const void* a, const void* b);
uint32_t hammingDistance512(const void* a, const void* b);
// The same on the level slot min(level a, level b) of two chained blocks; T
// also when that level is negative (a block without a valid description).
uint32_t chainHammingDistance32(const void* a, const void* b);
uint32_t chainHammingDistance64(const void* a, const void* b);
uint32_t chainHammingDistance128(const void* a, const void* b);
uint32_t chainHammingDistance256(const void* a, const void* b);

class BRIEF : public FeatureDescriptor {
public:
    ~BRIEF() override;

    int32_t patchSize() const override { return 37; }
    int32_t descriptorLength() const override { return bytes_; }
    int32_t bitLength() const override { return bits_; }
    uint32_t earlyAcceptDistance() const override { return uint32_t(earlyAccept_); }
    uint32_t maxDistance() const override { return uint32_t(maxDistance_); }
    // best < 4 * (second - best) in unsigned 32-bit arithmetic.
    bool ratioTest(uint32_t best, uint32_t second) const override { return best < 4u * (second - best); }
    DistanceKernel distanceKernel() const override;
    int32_t firstConstant() const override { return 2; }
    int32_t secondConstant() const override { return 0; }
    const char* name() const override { return name_.c_str(); }
    // Takes the image's integral table (box radius 0); null releases it.
    void setImage(const ImagePtr& newImage) override;
    // Writes the block's first word and, with an image set, the descriptor.
    // A null block is ignored.
    void describeKeypoint(void* block, const Keypoint& keypoint) override;
    // "testLocations" (copy 0 of the table as "x y " pairs), then the base keys.
    bool saveSettings(const char* group, Settings& settings) const override;

    // The steered patterns: 37 copies of testPointCount points, copy k being
    // copy 0 rotated by k bins.
    virtual const std::vector<Point16>& testLocations() const { return table_; }
    // Replaces the pattern by the given points (copy 0) and their rotations;
    // false, changing nothing, with fewer than testPointCount points.
    virtual bool setTestLocations(const std::vector<Point16>& points);
    // Points per copy: two per test.
    virtual int32_t testPointCount() const { return 2 * bits_; }

    // size bytes of tests (8 x size bits); draws the pair pattern from a
    // generator of its own at a fixed seed (the same pattern every time).
    explicit BRIEF(int32_t size);

protected:
    // Appends the 36 rotated copies of the first n points.
    void appendRotatedCopies(int32_t n);
    void updateTableRadius();
    // Draws n points, each after the first (or only those at odd indices when
    // pairsOnly) farther than 7 pixels from the one before it.
    void drawPattern(int32_t n, bool pairsOnly);
    // Stores the integral table of an image and its box offsets.
    void takeIntegral(const Image* source);

    int32_t size_;
    int32_t bits_;
    int32_t maxDistance_;
    int32_t earlyAccept_;
    int32_t bytes_;
    std::vector<Point16> table_;
    ImagePtr integral_;
    // Element offsets of the 7 x 7 box corners (-3,-3), (-3,4), (4,-3), (4,4).
    int32_t boxOffsets_[4] = {0, 0, 0, 0};
    // Size of the integral table.
    int32_t integralWidth_ = 0;
    int32_t integralHeight_ = 0;
    // Largest absolute coordinate of the table: descriptions of keypoints at
    // least this far (plus the box) from the border read no clamped boxes.
    int32_t tableRadius_ = 0;
    std::string name_;
};

class ChainPyramidBRIEF : public BRIEF {
public:
    // size bytes of tests per level, `levels` level slots, and the largest
    // width of the pyramid level that descriptions are computed on.
    ChainPyramidBRIEF(int32_t size, int32_t levels, int32_t maximumWidth);

    int32_t patchSize() const override { return patchSize_; }
    int32_t descriptorLength() const override { return (size_ + 1) * levels_ + 1; }
    DistanceKernel distanceKernel() const override;
    // Chooses the processing level (the first whose width is at most the
    // maximum) and takes that level's integral table.
    void setImage(const ImagePtr& newImage) override;
    // Fills the slot of the keypoint's level and stores the level in byte 0.
    // A level outside the slots marks the block invalid (byte 0 = -1) and
    // logs; without an image only the first word is written.
    void describeKeypoint(void* block, const Keypoint& keypoint) override;
    // One point more than tests: a chain.
    int32_t testPointCount() const override { return bits_ + 1; }

    int32_t levels() const { return levels_; }
    int32_t processingLevel() const { return shift_ > 0 ? shift_ - 10 : 0; }

private:
    int32_t levels_;
    int32_t maximumWidth_;
    int32_t shift_ = 0;
    int32_t patchSize_ = 37;
};

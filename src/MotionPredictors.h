// The three motion predictors: line matching (in-plane rotation and
// translation), Lucas-Kanade flow on a tiny pyramid level (translation) and
// phase correlation of small central blocks (translation, the default).
// Translations are in units of the larger frame side (lines: of the width).
#pragma once

#include <cstdint>
#include <vector>

#include "Frame.h"
#include "MotionPredictor.h"

class Fourier;
class StableLineSegmentDetector;

// ---- lines ------------------------------------------------------------------------

// Two homogeneous lines (a, b, c): the previous one, then the current one.
struct LinePair {
    float previous[3];
    float current[3];
};

class LinesPredictor : public MotionPredictor {
public:
    LinesPredictor();
    ~LinesPredictor() override;

    const char* name() const override { return "Lines-based predictor"; }
    bool init(const Size16* frameSize) override;
    bool predict(const Image* previous, const Image* current) override;

    // Appends the pairs of matching line keypoints of the two frames.
    void matchLines(const Frame* previous, const Frame* current, std::vector<LinePair>& pairs) const;
    // Sets tx, ty from the pairs and the stored rotation; whether the
    // translation candidates agree.
    bool estimateTranslation(const std::vector<LinePair>& pairs);

    uint16_t width = 0;
    uint16_t height = 0;
    float tx = 0.0f;
    float ty = 0.0f;
    float rotation = 0.0f;
    FramePtr previousLines;
    FramePtr currentLines;
    StableLineSegmentDetector* detector;
};

// ---- Lucas-Kanade ---------------------------------------------------------------------

struct LucasKanadeLevel {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t pixelCount = 0;
    int16_t shiftX = 0;
    int16_t shiftY = 0;
    // Overlap of the shifted images; x1 and y1 exclusive.
    int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float meanError = 1000.0f;
    uint8_t flag = 0;
    // Per pixel: gradients, their products, the temporal difference and its
    // products with the gradients. Products of two 16-bit values need 32 bits.
    std::vector<int16_t> ix, iy, it;
    std::vector<int32_t> ixx, iyy, ixy, itx, ity;
};

struct LucasKanadeGrid {
    uint16_t columns = 0;
    uint16_t rows = 0;
    uint32_t pointCount = 0;
    std::vector<float> displacement;  // (dx, dy) per point
};

class LucasKanadePredictor : public MotionPredictor {
public:
    static constexpr int kMaxLevels = 5;

    LucasKanadePredictor(uint32_t minimumSize, uint8_t windowRadius, uint8_t wantedLevels, uint8_t gridStep);
    ~LucasKanadePredictor() override;

    const char* name() const override { return "Lucas-Kanade predictor"; }
    bool init(const Size16* frameSize) override;
    bool predict(const Image* previous, const Image* current) override;

    uint8_t levelCount() const { return levelCount_; }
    uint8_t baseLevel() const { return baseLevel_; }
    const LucasKanadeLevel* level(int i) const { return i >= 0 && i < levelCount_ ? levels_[i] : nullptr; }
    const LucasKanadeGrid* grid(int i) const { return i >= 0 && i < levelCount_ ? grids_[i] : nullptr; }

    uint8_t found = 0;
    float shiftX = 0.0f;
    float shiftY = 0.0f;

private:
    friend bool trackPointsLucasKanade(LucasKanadePredictor& predictor, const Image* previous,
                                       const Image* current, float guessX, float guessY, LucasKanadeLevel& level,
                                       LucasKanadeGrid& grid);
    void freeLevels();

    uint32_t minimumSize_;
    uint8_t windowRadius_;
    uint8_t wantedLevels_;
    uint8_t levelCount_ = 0;
    uint8_t gridStep_;
    uint16_t frameWidth_ = 0;
    uint16_t frameHeight_ = 0;
    uint8_t baseLevel_ = 0;
    LucasKanadeLevel* levels_[kMaxLevels] = {};
    LucasKanadeGrid* grids_[kMaxLevels] = {};
};

// Refines the shift between two images of one level, starting from the
// guess; sets the predictor's found flag and shift. Whether it succeeded.
bool trackPointsLucasKanade(LucasKanadePredictor& predictor, const Image* previous, const Image* current,
                            float guessX, float guessY, LucasKanadeLevel& level, LucasKanadeGrid& grid);

// The integer step that best follows the direction of (x, y).
void lucasKanadeIntegerStep(float x, float y, int32_t& sx, int32_t& sy);

// ---- phase correlation ------------------------------------------------------------------

class PhaseCorrelator : public MotionPredictor {
public:
    explicit PhaseCorrelator(uint32_t processingMaxSize);
    ~PhaseCorrelator() override;

    const char* name() const override { return "Phase Correlator"; }
    bool init(const Size16* frameSize) override;
    bool predict(const Image* previous, const Image* current) override;
    bool predictRegion(const Image* previous, const Image* current, const Point16* p0, const Point16* p1) override;
    // The pose moved sideways by the estimated translation at its depth.
    Pose predictedPose(const Pose& pose) const override;

    // Computes the phase spectrum of the image and attaches it to the image;
    // false (logged) when the image cannot be used.
    bool spectrum(Image* image);
    // The peak sharpness of the correlation of two spectra (lower is sharper)
    // and the shift (dx, dy) from previous to current in pixels of the block.
    float correlate(const float* current, const float* previous, float& dx, float& dy, bool subpixel, bool smooth);

    uint32_t level() const { return level_; }
    uint32_t blockWidth() const { return fw_; }
    uint32_t blockHeight() const { return fh_; }
    float score() const { return score_; }
    float tx = 0.0f;
    float ty = 0.0f;

private:
    // The spectrum attached to the image, or null.
    const float* attachedSpectrum(const Image* image) const;
    // Whether the attached spectrum was made from the image's present pixels.
    bool cleanSpectrum(const Image* image) const;
    int32_t spectrumKey() const { return int32_t(fw_ * fh_ * 4); }
    // The phase spectrum of the block's bytes (fw_ x fh_) into values: the
    // kept spectrum of the same bytes when one of the last few blocks had
    // them (the key frame's block of a followed region is often the previous
    // frame's, and the region's block often the central one), else computed.
    bool blockSpectrum(const uint8_t* block, float* values);

    // A block's bytes and their phase spectrum, and when they were last used.
    struct KeptSpectrum {
        std::vector<uint8_t> block;
        std::vector<float> values;
        uint64_t used = 0;
    };
    static constexpr int kKeptSpectra = 4;
    KeptSpectrum kept_[kKeptSpectra];
    uint64_t useCount_ = 0;
    std::vector<uint8_t> blockBytes_;

    Fourier* fourier_;
    std::vector<float> product_;
    std::vector<float> smoothed_;
    uint32_t frameWidth_ = 0;
    uint32_t frameHeight_ = 0;
    uint32_t level_ = 0;
    uint32_t fw_ = 0;
    uint32_t fh_ = 0;
    uint32_t processingMaxSize_;
    ImagePtr work1_;
    ImagePtr work2_;
    ImagePtr lastPrevious_;
    float score_ = 0.0f;
};

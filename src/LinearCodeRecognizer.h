// The template reader of EAN-13 and UPC-A symbols for bars too blurred or too
// narrow to measure: intensity models of the symbol's elements (guards and
// digits, blurred with a disk kernel) are fitted to scanline profiles, and the
// digit sequence that explains a profile best is chosen by dynamic programming
// under the parity rule and the check digit.
//
// Per scan angle 40 parallel scanlines are sampled; candidate code spans that
// line up across them form groups (the rough sync), the best group's
// scanlines are read, and a trusted read gets its outline from the detector's
// boundary step. Everything runs on the calling thread.
#pragma once

#include <climits>
#include <cstdint>

#include "LinearCodeDetector.h"

// ElementCode: 0-9 the digits in L code, 10-19 in G code, 20-29 in R code.
constexpr uint8_t kCodeStartGuard = 30;
constexpr uint8_t kCodeCentreGuard = 31;
constexpr uint8_t kCodeEndGuard = 32;
constexpr uint8_t kCodeNone = 255;

// One fitted model of one element.
struct ElementTemplate {
    static constexpr int32_t kMaxRows = 15;

    float score = 0.0f;       // normalised cross-correlation of the best fit; 0: no fit
    float barWidth = 0.0f;    // module width of the best fit, in samples
    float blurSigma = 0.0f;   // blur of the best fit
    float position = 0.0f;    // profile position of the start of row 0
    uint8_t code = kCodeNone;
    uint8_t fitted = 0;       // set by every fit
    int32_t imin = 0;         // gray level of a dark module
    int32_t imax = 0;         // gray level of a light module
    float approximationError = 0.0f;  // residual variance around the fitted model
    uint8_t rowCount = 0;     // module rows, margins included
    uint8_t patternStart = 0; // first row of the element proper
    uint8_t patternEnd = 0;   // row after its last module
    int32_t kernel = 0;       // blur kernel kind (1: disk)
    uint8_t rows[kMaxRows] = {};  // 1 light (space), 0 dark (bar)

    // Profile positions of the start of the element's first module and the
    // end of its last module.
    float patternStartPosition() const { return position + float(patternStart) * barWidth; }
    float patternEndPosition() const { return position + float(patternEnd) * barWidth; }
};

// The search grid of one fit: width k = widthStart * widthRatio^k (k <
// widthSteps), blur likewise, positions positionStart + q * positionStep (q <
// positionCount). The end values only record what the ratios came from.
struct TemplateSearch {
    float widthStart = 0.0f, widthEnd = 0.0f, widthRatio = 1.0f;
    int32_t widthSteps = 0;
    float blurStart = 0.0f, blurEnd = 0.0f, blurRatio = 1.0f;
    int32_t blurSteps = 0;
    int32_t positionStart = 0, positionEnd = 0, positionStep = 1, positionCount = 0;

    // steps values from start to end (the ratio (end / start)^(1 / (steps - 1))).
    void setWidths(float start, float end, int32_t steps);
    void setBlurs(float start, float end, int32_t steps);
    // Every position from start to end in steps of 1.
    void setPositions(int32_t start, int32_t end);
};

// The element model drawn at n samples per pixel (row j covers barWidth
// pixels) as a light-module indicator blurred by a disk kernel of radius
// trunc(n * blurSigma * 2.5) + 1 samples.
void renderBlurredTemplate(const ElementTemplate& element, int32_t n, float barWidth, float blurSigma,
                           qor::vector<float>& out);
// Fits the element's model to the profile over the search grid; keeps the
// best positive correlation (score 0: none) and sets `fitted`.
void fitTemplate(ElementTemplate& element, const qor::vector<uint8_t>& profile, const TemplateSearch& search);
// As fitTemplate, but a search position names where the model's row `anchor`
// starts instead of row 0.
void fitTemplateAnchored(ElementTemplate& element, const qor::vector<uint8_t>& profile, uint8_t anchor,
                         const TemplateSearch& search);
// The module column of an element code with margin 1: codes 0-29 through
// eanDigitTemplates (false for codes from 30 on, which write nothing).
bool digitCodeTemplate(uint8_t code, qor::matrix<uint8_t>& rows, uint16_t range[2]);
// The element's rows, row count and range from a module column; a column of
// more than 15 rows leaves the element without rows.
void setTemplateRows(ElementTemplate& element, const qor::matrix<uint8_t>& rows, const uint16_t range[2]);

class LinearCodeRecognizer : public LinearCodeDetector {
public:
    static constexpr int32_t kScanlines = 40;

    // eanFlag makes the EAN/UPC codec of the detector part read add-ons;
    // algorithm 1 reads digits with readDigitSequenceDP.
    LinearCodeRecognizer(uint8_t eanFlag, uint32_t algorithm);
    ~LinearCodeRecognizer() override;

    // Reads an EAN-13 or UPC-A symbol inside the region of quad (corner 1 to
    // corner 3, not clipped to the image). hint: the expected direction
    // across the bars (squared length 0.001 or less: none). point is not read.
    // On true, results[0] (bestIndex 0) holds the read, bestLine its
    // scanline and quad the code's four corners.
    bool process(const qor::matrix<uint8_t>& image, Point2f hint, float* quad, const Point16* point,
                 float regionContrast) override;

    // Fills `scanlines` for one scan angle, on the calling thread.
    void sampleScanlines(const qor::matrix<uint8_t>& image, const ScanBand& band);
    // Samples every scanline pair of the band and finds their spans.
    void sampleScanlineBand(const qor::matrix<uint8_t>* image, const ScanBand* band);
    // The best group of spans lined up across the scanlines, taken out of the
    // records into `candidates` (one span each): its score, or -1 when no
    // group is left.
    float roughSync(const qor::matrix<uint8_t>& image, qor::vector<ScanlineRecord>& candidates);
    // Reads the group's scanlines into the slot: 0 nothing read, 1 guards but
    // no digits, 2 a weak read, 3 a sure read.
    int32_t readCandidates(const qor::matrix<uint8_t>& image, const ScanBand& band,
                           qor::vector<ScanlineRecord>& candidates, LinearResult& slot);
    // Image noise variance from the profile and its two neighbour scanlines
    // one pixel along the bars of the last group.
    float estimateNoiseVariance(const qor::matrix<uint8_t>& image, const qor::vector<uint8_t>& profile, Point16 start,
                                Point16 end);
    // Reads one candidate scanline (the record's profile): 0 no guard pair,
    // 1 guards but no digit sequence, 2 a read of confidence below 1, 3 a
    // read of confidence 1 or more.
    int32_t scanlineReader(const qor::vector<uint8_t>& profile, const ScanlineRecord& record, LinearResult& result,
                           float& confidence);
    // The cost of the best complete element sequence between the guard fits,
    // -1 when none survives; digits gets the leading digit in entry 0's code
    // and the 15 element fits.
    float readDigitSequenceDP(const qor::vector<uint8_t>& profile, const ElementTemplate& startSync,
                              const ElementTemplate& endSync, qor::vector<ElementTemplate>& digits);

    // Work budget of one process call: template fits cost their search grid
    // (widths x blurs x positions); once the frame's fits reach the budget no
    // further span, digit position or group is read, and a group cut short
    // gives no read. Textured frames with many bar-like spans would otherwise
    // fit guards on every span of every group at every angle.
    // kFitWorkPerPixel per pixel of the region inside the image: half as much
    // again as the most any photograph of the collection needs up to its read.
    static constexpr int64_t kFitWorkPerPixel = 16;
    // Adds a search's grid to fitWork.
    void chargeFit(const TemplateSearch& search);
    bool fitBudgetSpent() const { return fitWork >= fitBudget; }

    float minModuleWidth = 1.04f;
    float syncAngle = -1.0f;
    qor::vector<ScanlineRecord> scanlines;
    int32_t algorithm = 1;
    int32_t blurKernel = 1;
    float noiseVariance = 65535.0f;
    static constexpr int64_t kUnboundedFits = INT64_MAX;
    int64_t fitWork = 0;  // grid points fitted in the current (or last) process call
    // Its limit during a process call; the stages called on their own are not bounded.
    int64_t fitBudget = kUnboundedFits;
    int64_t lastFitBudget = 0;  // the limit of the last process call

private:
    // The scan angles of process over the prepared band.
    bool readRegion(const qor::matrix<uint8_t>& image, Point2f hint, float* quad, ScanBand& band);
};

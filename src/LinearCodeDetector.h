// The scanline reader of one-dimensional barcodes (Code 128, EAN/UPC, Code 93,
// Code 39, Interleaved 2 of 5) inside a candidate region of a gray frame.
//
// Families of parallel scanlines are laid over the region at several angles;
// each scanline becomes a sequence of bar and space widths that every codec
// tries in turn. Every decoded text takes one of 100 result slots; the text
// read most often wins the vote, and its outline is traced along the bars.
// The scanlines of one angle are read by every free worker of the process-wide
// pool at once; each scanline pair keeps its reads apart, and after the pass
// they take their result slots in the order of the pair index, so the slots
// (and the vote) do not depend on the pool's size or timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LinearCodec.h"
#include "qor/Line2D.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/ThreadPool.h"
#include "qor/containers.h"

class Image;

// One decoded read, or (after merging) the sum of equal reads.
struct LinearResult {
    static constexpr int32_t kMaxWidths = 512;

    struct Sum {
        int32_t x = 0, y = 0;
    };

    std::string text;
    Point16 start{0, 0};  // image point of the centre of the run's first element
    Point16 end{0, 0};    // image point of the centre of the run's last element
    BarcodeType type = 0;  // 0: merged into another slot (or discarded)
    float widths[kMaxWidths] = {};  // element widths in samples; summed over merged reads
    uint8_t firstColour = 0;        // colour of the run's first element: 255 light, 0 dark
    int32_t votes = 0;
    int32_t widthCount = 0;
    int32_t modules = 0;    // width of the symbol in modules
    int32_t threshold = 0;  // contrast threshold of the scanline; summed over merged reads
    Sum startSum, endSum;
    // The scanlines of the process call that gave the read (bit n % 512 for
    // its scanline n); merged reads keep every one of theirs.
    static constexpr int32_t kLineWords = 8;
    uint64_t lines[kLineWords] = {};
    void addLine(int32_t n) { lines[(n / 64) % kLineWords] |= uint64_t(1) << (n % 64); }
};

// Run-length form of a sampled profile.
struct ProfileRun {
    uint8_t level;   // gray level of the run's first sample
    uint32_t count;  // samples in the run
};

// A code span along a profile: first and last sample index.
struct CandidateSpan {
    int16_t first, last;
};

// The work space of one scanline.
struct ScanlineRecord {
    static constexpr int32_t kMaxElements = 512;

    ScanlineRecord() = default;
    // A copy reads the width set of the same index as the original.
    ScanlineRecord(const ScanlineRecord& other);
    // Copies everything but `runs` and the `widths` pointer; the spans become
    // a copy of the other's.
    ScanlineRecord& operator=(const ScanlineRecord& other);

    // Stores the end points; the longer axis steps by +-1 a sample (y on a tie),
    // the other by its difference divided by the sample count.
    void setEndpoints(int16_t x0, int16_t y0, int16_t x1, int16_t y1);
    // Samples the gray profile from start along step and returns the contrast
    // threshold (before truncation). The profile ends where the line leaves the
    // image. variationOut, when given, gets the sum of the differences of
    // neighbouring samples.
    float sampleProfile(const qor::matrix<uint8_t>& image, qor::vector<uint8_t>& profile,
                        int32_t* variationOut = nullptr);
    // The contrast threshold of sampleProfile for a profile of this line with
    // the given variation, under the record's pass factor and region contrast.
    float profileThreshold(int32_t variation) const;
    // Compresses the profile into runs of similar level under `threshold`;
    // returns the number of runs.
    int32_t buildRuns(const qor::vector<uint8_t>& profile);
    // Bars and spaces as the extrema of the run profile, in four width variants.
    // Returns the number of elements.
    int32_t extractElements();

    // The template reader's operations.
    // Samples the segment start-end at one-pixel steps with bilinear
    // interpolation (pixels outside the image count as 255); sets sampleCount.
    void sampleBilinear(const qor::matrix<uint8_t>& image, qor::vector<uint8_t>& profile);
    // Appends the spans of the profile that may hold a whole symbol: at least
    // 30 elements of similar widths between two wide light elements.
    void findCandidateSpans(const qor::vector<uint8_t>& profile);
    // The spread of the means of k equal parts of the first span minus the
    // mean spread inside the parts (low for bars, high for a step of levels).
    float spanContrast(const qor::vector<uint8_t>& profile, int32_t k) const;
    // The image point at sample position t (0 at start, sampleCount - 1 at end).
    Point16 pointAt(float t) const;

    float* widths = nullptr;               // the width set the codecs read
    uint8_t colours[kMaxElements] = {};    // 255 light (space), 0 dark (bar)
    int32_t elementCount = 0;
    Point16 start{0, 0}, end{0, 0};
    Point2f step{0.0f, 0.0f};  // image displacement from one sample to the next
    int32_t sampleCount = 0;
    int32_t threshold = 0;
    float passFactor = 0.0f;
    float regionContrast = 0.0f;
    qor::vector<CandidateSpan> candidateSpans;
    qor::vector<ProfileRun> runs;
    float widthSets[4][kMaxElements] = {};
    uint8_t hasAlternatives = 0;  // a transition was not small: sets 2 and 3 are worth decoding
};

// The gray profile of a scanline kept from one pass of a band to the next
// (the passes differ in their threshold only): valid for the same ends while
// its generation is the band's.
struct CachedProfile {
    Point16 start{0, 0}, end{0, 0};
    int32_t generation = -1;
    int32_t variation = 0;
    qor::vector<uint8_t> samples;
};

// The scanlines of one pass: line A_k = A - k * shift and B_k = B + k * shift,
// k = 0 .. 19.
struct BandLines {
    Point16 a0, a1;  // line A
    Point16 b0, b1;  // line B: A moved two pixels across
    Point16 shift;
};

// The parameters of one pass over the region.
struct ScanBand {
    static constexpr int32_t kLinePairs = 20;

    Rect16 region{0, 0, 0, 0};
    float regionContrast = 0.0f;
    float passFactor = 0.0f;
    int16_t directionX = 0, directionY = 0;  // cosine and sine of the angle times 50
    int16_t halfWidth = 0, halfHeight = 0;
    bool xMajor = false;  // the direction is closer to the x axis than the region's diagonal
    int32_t firstLine = 0;  // the number of line A_0 among the scanlines of the process call

    // The band's scanlines; false when it reads nothing (a zero half size or
    // direction, or no positive shift).
    bool lines(BandLines& out) const;
    // Line pair k of the lines.
    static void linePair(const BandLines& lines, int32_t k, Point16 a[2], Point16 b[2]);
};

// A bar followed along its length from an anchor on the scanline.
struct TrackedBar {
    Point16 anchor, end1, end2;
    float length;  // between the ends
    float width;   // of the element, in modules
};

class LinearCodeDetector {
public:
    static constexpr int32_t kResultSlots = 100;

    // eanFlag makes the EAN/UPC codec read add-ons.
    explicit LinearCodeDetector(uint8_t eanFlag);
    virtual ~LinearCodeDetector();
    LinearCodeDetector(const LinearCodeDetector&) = delete;
    LinearCodeDetector& operator=(const LinearCodeDetector&) = delete;

    // Reads the code inside the region of quad (corner 1 to corner 3) of the
    // gray image. hint: expected direction across the bars (squared length
    // below 0.001: none). On true, results[bestIndex] holds the text, bestLine
    // its scanline and quad the code's four corners; point, when given, lies
    // inside the 1.2 times enlarged outline.
    virtual bool process(const qor::matrix<uint8_t>& image, Point2f hint, float* quad, const Point16* point,
                         float regionContrast);

    // Appends to out (up to limit points in all) the middles of the scanline
    // stretches of each text of the last process that drew votes enough to be
    // accepted, whether or not it was (a rival text, an outline not found):
    // where a code was plainly read, in the image's pixels.
    void plainReadPlaces(std::vector<Point2f>& out, size_t limit) const;

    // One pass over the band, then merging and voting: the accepted slot or -1.
    int32_t runAndMergeResults(const qor::matrix<uint8_t>& image, const ScanBand& band);
    // The worker of a pass: reads the scanline pairs whose indices it takes
    // from items (any number of threads at once), keeping the reads of pair k
    // in its own pair slots.
    void processScanlineBand(const qor::matrix<uint8_t>* image, const ScanBand* band, qor::WorkItems& items);
    // Tries the codecs on the record's current width set and stores a read
    // in the next result slot.
    void decodeCandidate(ScanlineRecord& record);
    // Sorts and merges the claimed slots, scores the groups: the accepted slot or -1.
    int32_t mergeResults();
    // True when the accepted slot best is the same symbol read two ways:
    // another group over as many modules with a different text holds at least
    // half its votes (worn EAN/UPC symbols misread with a valid check digit).
    bool doubtfulRead(int32_t best) const;
    // The accepted slot, or, when it holds an EAN/UPC number without add-on
    // and the same number was read with an add-on on at least three scanlines
    // and twice as often as with any other add-on, the slot of that read
    // (scanlines that missed the add-on read the number alone).
    int32_t preferAddOnRead(int32_t best);
    // True when the accepted slot best is a look-alike read: part of a wider
    // symbol (coveredBy); an Interleaved 2 of 5 text of
    // fewer than four digits, or one that no more than two scanlines read
    // where another symbology was read as well; an EAN/UPC number whose
    // digits at least two scanlines read otherwise (another EAN/UPC number
    // over the same symbol width, UPC-A taken as EAN-13 with a leading 0), at
    // least twice as many as read it, or one other number alone more
    // scanlines than read it; another text (checks that cancel by
    // chance) that other scanlines read otherwise over the same modules, at
    // least half as many as read it.
    bool lookAlikeRead(int32_t best) const;
    // True when the accepted slot best lies on part of a wider symbol of
    // another symbology, or of its own unless it is EAN/UPC (whose add-on
    // reads are wider): a read of more modules whose scan line overlaps
    // best's (along it, and less than half its length across it), read on at
    // least two scanlines. A code partly covered (a finger over it) gives
    // its own read or none, not a shorter symbol found in what is left, and
    // a Code 128 beside stripes not a few characters of it.
    bool coveredBy(int32_t best) const;
    // True when the reads of a hinted call so far show a sign of a code that
    // later angles may complete: a text read twice, a Code 128, Code 39 or
    // Code 93 read of at least 40 widths, two EAN-8, EAN-13 or UPC-A reads of
    // one type agreeing in at least half their digits, or (with interleaved)
    // an Interleaved 2 of 5 read.
    bool readsShowACode(bool interleaved) const;
    // The number of scanlines that read the text as the type.
    int32_t scanlinesReading(const std::string& text, BarcodeType type) const;
    // True when the EAN/UPC codec reads add-ons and the slot holds an EAN/UPC
    // number without one.
    bool wantsAddOn(int32_t best) const;
    // The slot of the text and type with the most votes (-1: none); the mean
    // threshold becomes its own.
    int32_t mostVotedSlot(const std::string& text, BarcodeType type);

    // The code's outline from bars followed along their length from the
    // result's scanline; quad gets four corners (x, y) on true.
    bool findEdges(const qor::matrix<uint8_t>& image, const LinearResult& result, float* quad);
    // findEdges when meanThreshold > 3, else false.
    bool findEdgesGuarded(const qor::matrix<uint8_t>& image, const LinearResult& result, float* quad);
    // Angle in [0, pi) of the bars crossed by the segment a-b (counter-clockwise
    // from the x axis, y up).
    static float barAngle(const qor::matrix<uint8_t>& image, Point16 a, Point16 b);
    // Walks point along the bar of the given colour in the direction.
    void trackBarEdge(const qor::matrix<uint8_t>& image, Point16 axisStep, Point16& point, uint8_t colour,
                      Point2f direction) const;
    // The tracked bar between from and to (exclusive) that best closes the
    // outline at bar angle a; -1 when none fits.
    int32_t selectBarRange(float moduleSize, float angle, const Line2D& line1, const Line2D& line2, int32_t from,
                           int32_t to) const;
    // Debug drawing into a 4-channel image: the best scanline and the tracked bars.
    void drawTrackedBars(Image& image) const;

    // Code 128 widths that read as nothing are read again from their edge
    // distances (Code128Codec::edgeDistances) while this is set.
    void readCode128ByEdges(bool on);

    Point16 bestLine[2] = {Point16(0, 0), Point16(0, 0)};
    int32_t bestIndex = 0;
    LinearResult results[kResultSlots];
    int32_t meanThreshold = 0;
    // Claimed result slots. Changed only on the detector's thread, between
    // passes; a pass's workers only read it.
    int32_t resultCount = 0;
    int32_t bestVotes = 0;
    int32_t workingBestIndex = 0;
    qor::vector<LinearCodec*> codecs;
    qor::vector<TrackedBar> trackedBars;

    // The most reads one scanline pair gives: two lines, four width sets, both directions.
    static constexpr int32_t kReadsPerPair = 16;

protected:
    // Reads every scanline of the band once, on the pool when it has workers,
    // then hands the pairs' reads their result slots by pair index.
    void runPass(const qor::matrix<uint8_t>& image, const ScanBand& band);
    void scoreHead(int32_t head);
    // The codecs on the record's current width set; true with the read in out.
    bool decodeRead(ScanlineRecord& record, LinearResult& out);

    // Scanlines numbered so far in the current process call.
    int32_t linesNumbered = 0;
    // The profiles of the current band's scanlines (two per pair), kept from
    // its first pass for the next ones, which sample the same lines: only
    // within process, which numbers its bands (-1 outside it).
    std::vector<CachedProfile> profiles;
    int32_t profileGeneration = -1;
    uint32_t profileBands = 0;
    // Reads of each scanline pair of the current pass (kReadsPerPair per pair).
    std::vector<LinearResult> pairReads;
    int32_t pairReadCount[ScanBand::kLinePairs] = {};
};

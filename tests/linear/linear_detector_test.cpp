// LinearCodeDetector: reading zint symbols drawn into candidate regions
// (scaled, rotated, blurred, noisy, in mild perspective), the pooled pass, the
// vote and its thresholds, the point test and the band geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Code39Codec.h"
#include "LinearCodeDetector.h"
#include "linear_region_synth.h"
#include "linear_test_helpers.h"
#include "qor/ThreadPool.h"
#include "support/test_support.h"

namespace {

using lindettest::Family;
using lindettest::RegionOptions;
using lindettest::SynthRegion;
using lindettest::SynthSymbol;

constexpr float kContrast = 0.9f;

std::unique_ptr<LinearCodeDetector> makeDetector(uint8_t eanFlag = 0) {
    return std::unique_ptr<LinearCodeDetector>(new LinearCodeDetector(eanFlag));
}

// Sets the pool's worker count for the life of the object and restores
// one worker per processor afterwards.
class PoolSize {
public:
    explicit PoolSize(int n) { ThreadPool::instance().setThreadCount(n); }
    ~PoolSize() { ThreadPool::instance().setThreadCount(-1); }
};

struct Outcome {
    bool ok = false;
    std::string text;
    BarcodeType type = 0;
    float quad[8] = {};
    Point16 line[2] = {Point16(0, 0), Point16(0, 0)};
    int32_t votes = 0;
    int32_t claimed = 0;
};

Outcome run(LinearCodeDetector& d, const SynthRegion& r, bool hint, const Point16* point = nullptr,
            float contrast = kContrast) {
    Outcome o;
    std::copy(r.regionQuad, r.regionQuad + 8, o.quad);
    o.ok = d.process(r.image, hint ? r.across : Point2f{0.0f, 0.0f}, o.quad, point, contrast);
    if (o.ok) {
        const LinearResult& best = d.results[d.bestIndex];
        o.text = best.text;
        o.type = best.type;
        o.votes = best.votes;
        o.claimed = d.resultCount;
        o.line[0] = d.bestLine[0];
        o.line[1] = d.bestLine[1];
    }
    return o;
}

// The symbol's text and type were read.
::testing::AssertionResult readsAs(const Outcome& out, const SynthSymbol& sym) {
    if (!out.ok) return ::testing::AssertionFailure() << "nothing read";
    if (out.text != sym.expected || out.type != sym.type)
        return ::testing::AssertionFailure() << "read '" << out.text << "' (type " << out.type << "), not '"
                                             << sym.expected << "' (type " << sym.type << ")";
    return ::testing::AssertionSuccess();
}

// The outline's corners lie within two modules of the true outline through the
// centres of the first and the last bar; below two pixels a module the bar
// ends are found within four pixels (the walk along a bar steps back three
// pixels from where it noticed the end).
float outlineTolerance(const SynthRegion& r) { return std::max(2.0f * r.moduleSize, 4.0f); }

struct Condition {
    float scaleMin, scaleMax;
    float blurModules;  // blur sigma in modules, at most
    float noise;        // noise sigma, at most
    float perspective;  // keystone, at most
};

RegionOptions randomOptions(const Condition& c, std::mt19937& rng, uint32_t seed) {
    std::uniform_real_distribution<float> scale(c.scaleMin, c.scaleMax), angle(0.0f, 2.9670597f), unit(0.0f, 1.0f);
    RegionOptions o;
    o.moduleSize = scale(rng);
    o.angle = angle(rng);
    o.blur = c.blurModules * unit(rng) * o.moduleSize;
    o.noise = c.noise * unit(rng);
    o.perspective = c.perspective * unit(rng);
    o.seed = seed;
    return o;
}

std::string describe(const SynthSymbol& s, const RegionOptions& o) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s at %.2f px/module, %.0f deg, blur %.2f, noise %.1f, keystone %.3f",
                  s.label.c_str(), o.moduleSize, o.angle * 57.29578f, o.blur, o.noise, o.perspective);
    return buf;
}

// ---- construction ---------------------------------------------------------------

TEST(LinearCodeDetector, FreshDetectorHoldsFiveCodecsInReadingOrder) {
    auto d = makeDetector();
    EXPECT_EQ(d->bestIndex, 0);
    EXPECT_EQ(d->resultCount, 0);
    EXPECT_EQ(d->meanThreshold, 0);
    EXPECT_EQ(d->bestLine[0], Point16(0, 0));
    ASSERT_EQ(d->codecs.size(), 5);
    const BarcodeType order[5] = {kBarcodeCode128, kBarcodeEAN13, kBarcodeCode93, kBarcodeCode39, kBarcodeCode25};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(d->codecs[i]->acceptsType(order[j]), i == j) << "codec " << i << ", type " << order[j];
    }
    // The bar list starts empty and owns no storage.
    EXPECT_EQ(d->trackedBars.size(), 0);
    EXPECT_EQ(d->trackedBars.owned, 0);
    EXPECT_EQ(d->trackedBars.data, nullptr);
    for (const LinearResult& r : d->results) {
        EXPECT_TRUE(r.text.empty());
        EXPECT_EQ(r.type, 0u);
        EXPECT_EQ(r.votes, 0);
    }
}

// ---- reading synthetic regions ------------------------------------------------------

// Every family, with the region's direction as the hint, under moderate
// conditions: every symbol reads; nearly every outline is in place. (Along
// oblique bars the walk's end test, a rise of (1 + |sin 2a|) x 3 x the mean
// threshold over three steps, can miss the end of a thin blurred bar, which
// then runs on to the image border.)
TEST(LinearCodeDetector, ReadsZintSymbolsOfEveryFamilyWithHint) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    std::mt19937 rng(1501);
    const Condition moderate{2.0f, 5.0f, 0.3f, 4.0f, 0.02f};
    const int trials = 40;
    int outlines = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const Family family = lindettest::kFamilies[trial % 5];
        const SynthSymbol sym = lindettest::zintSymbol(family, rng, 8);
        ASSERT_FALSE(sym.runs.empty()) << sym.label;
        const RegionOptions o = randomOptions(moderate, rng, uint32_t(trial));
        const SynthRegion r = lindettest::renderRegion(sym.runs, o);
        const Outcome out = run(*d, r, true);
        EXPECT_TRUE(readsAs(out, sym)) << describe(sym, o);
        outlines += lindettest::cornerDistance(out.quad, r.centreOutline) <= outlineTolerance(r);
    }
    std::printf("outlines within two modules: %d of %d\n", outlines, trials);
    EXPECT_GE(outlines, trials * 9 / 10);
}

// Unrotated symbols of every family and upright ones (Code 39 aside, see
// below) read without a hint, with their outlines: 0 degrees is the first
// angle tried, 90 the fifth.
TEST(LinearCodeDetector, ReadsAxisAlignedSymbolsWithoutHint) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    std::mt19937 rng(1502);
    std::uniform_real_distribution<float> scale(1.5f, 5.0f);
    for (int trial = 0; trial < 24; ++trial) {
        const Family family = lindettest::kFamilies[trial % 5];
        const SynthSymbol sym = lindettest::zintSymbol(family, rng, 8);
        RegionOptions o;
        o.moduleSize = scale(rng);
        o.angle = trial % 2 && family != Family::Code39 ? 1.5707964f : 0.0f;
        o.blur = trial % 3 == 0 ? 0.3f * o.moduleSize : 0.0f;
        o.noise = trial % 4 == 1 ? 3.0f : 0.0f;
        o.seed = uint32_t(trial);
        const SynthRegion r = lindettest::renderRegion(sym.runs, o);
        const Outcome out = run(*d, r, false);
        EXPECT_TRUE(readsAs(out, sym)) << describe(sym, o);
        EXPECT_LE(lindettest::cornerDistance(out.quad, r.centreOutline), outlineTolerance(r)) << describe(sym, o);
    }
}

// The whole range of conditions (1.5 to 5 pixels a module, 0 to 170 degrees,
// blur up to 0.4 module, noise up to 5 levels, keystone up to 0.03): with the
// hint nearly every symbol reads, none wrongly; without it, nearly every
// non-Code 39 symbol reads. (Code 39's start test looks at the narrow elements
// only, so oblique scanlines that enter a symbol through the bars' ends can
// read a tail of it; the fixed angles are tried in order and the first
// accepted one wins.)
TEST(LinearCodeDetector, ReadsAcrossTheRangeOfConditions) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    std::mt19937 rng(1503);
    const Condition wide{1.5f, 5.0f, 0.4f, 5.0f, 0.03f};
    int cases = 0, hintedRead = 0, hintedWrong = 0, hintedOutline = 0;
    int plainCases = 0, plainRead = 0, plainWrong = 0;
    for (int trial = 0; trial < 100; ++trial) {
        const Family family = lindettest::kFamilies[trial % 5];
        const SynthSymbol sym = lindettest::zintSymbol(family, rng, 8);
        const RegionOptions o = randomOptions(wide, rng, uint32_t(trial + 100));
        const SynthRegion r = lindettest::renderRegion(sym.runs, o);
        ++cases;
        const Outcome hinted = run(*d, r, true);
        const bool right = readsAs(hinted, sym);
        hintedRead += right;
        hintedWrong += hinted.ok && !right;
        if (right) hintedOutline += lindettest::cornerDistance(hinted.quad, r.centreOutline) <= outlineTolerance(r);
        EXPECT_FALSE(hinted.ok && !right) << describe(sym, o) << " read " << hinted.text;
        if (family == Family::Code39) continue;
        ++plainCases;
        const Outcome plain = run(*d, r, false);
        const bool plainRight = readsAs(plain, sym);
        plainRead += plainRight;
        plainWrong += plain.ok && !plainRight;
    }
    std::printf("with hint: %d of %d read (%d wrong), %d outlines; without: %d of %d read (%d wrong)\n", hintedRead,
                cases, hintedWrong, hintedOutline, plainRead, plainCases, plainWrong);
    EXPECT_EQ(hintedWrong, 0);
    EXPECT_GE(hintedRead, cases * 95 / 100) << hintedRead << " of " << cases;
    EXPECT_GE(hintedOutline, hintedRead * 90 / 100) << hintedOutline << " of " << hintedRead;
    EXPECT_GE(plainRead, plainCases * 88 / 100) << plainRead << " of " << plainCases;
    EXPECT_LE(plainWrong, plainCases * 3 / 100) << plainWrong << " of " << plainCases;
}

// EAN/UPC add-ons are read when the detector is built with the EAN flag.
TEST(LinearCodeDetector, ReadsAddOnsWithTheEanFlag) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1504);
    auto plain = makeDetector(0);
    auto withAddOns = makeDetector(1);
    for (int trial = 0; trial < 4; ++trial) {
        std::string data = lineartest::randomDigits(rng, 12);
        data[0] = char('1' + trial);
        const std::string addOn = lineartest::randomDigits(rng, trial % 2 ? 5 : 2);
        const std::vector<int> runs = lineartest::zintRuns(13, data + "+" + addOn);
        ASSERT_FALSE(runs.empty());
        RegionOptions o;
        o.moduleSize = 3.0f;
        o.angle = 0.1f * float(trial);
        o.seed = uint32_t(trial);
        const SynthRegion r = lindettest::renderRegion(runs, o);
        const std::string main = data + lindettest::eanCheckDigit(data);
        const Outcome a = run(*plain, r, true);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.text, main);
        const Outcome b = run(*withAddOns, r, true);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.text, main + ":" + addOn);
        EXPECT_EQ(b.type, kBarcodeEAN13);
    }
}

// A number with nothing beside it is read alike with and without the EAN
// flag (text, votes, outline): no second pass looks for an add-on that the
// frame beside the symbol cannot hold.
TEST(LinearCodeDetector, ANumberWithoutAddOnReadsAlikeWithTheEanFlag) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(2207);
    auto plain = makeDetector(0);
    auto withAddOns = makeDetector(1);
    struct Case {
        int zintType;  // 13 EAN-13, 34 UPC-A
        float moduleSize, angle;
    };
    const Case cases[] = {{13, 3.0f, 0.0f}, {13, 2.2f, 0.3f}, {34, 2.6f, -0.2f}, {34, 3.4f, 0.15f}};
    int k = 0;
    for (const Case& c : cases) {
        const std::string data = lineartest::randomDigits(rng, c.zintType == 13 ? 12 : 11);
        const std::vector<int> runs = lineartest::zintRuns(c.zintType, data);
        ASSERT_FALSE(runs.empty());
        RegionOptions o;
        o.moduleSize = c.moduleSize;
        o.angle = c.angle;
        o.seed = uint32_t(40 + k++);
        const SynthRegion r = lindettest::renderRegion(runs, o);
        const Outcome a = run(*plain, r, true);
        const Outcome b = run(*withAddOns, r, true);
        ASSERT_TRUE(a.ok) << k;
        ASSERT_TRUE(b.ok) << k;
        EXPECT_EQ(b.text, a.text) << k;
        EXPECT_EQ(b.votes, a.votes) << k;
        EXPECT_EQ(b.claimed, a.claimed) << k;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(b.quad[i], a.quad[i]) << k << " corner value " << i;
    }
}

// ---- the pool --------------------------------------------------------------------------

// No worker, one worker (read on the calling thread) and eight workers sharing
// each band give the same reads, slot counts, votes and outlines, also over
// repeated runs.
TEST(LinearCodeDetector, PoolSizesZeroOneAndEightAgree) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1505);
    const Condition moderate{2.0f, 5.0f, 0.3f, 3.0f, 0.02f};
    std::vector<SynthRegion> regions;
    for (int i = 0; i < 10; ++i) {
        const SynthSymbol sym = lindettest::zintSymbol(lindettest::kFamilies[i % 5], rng, 6);
        regions.push_back(lindettest::renderRegion(sym.runs, randomOptions(moderate, rng, uint32_t(i))));
    }
    std::vector<Outcome> reference[2];
    const int sizes[5] = {0, 1, 8, 8, 8};
    for (int s = 0; s < 5; ++s) {
        PoolSize pool(sizes[s]);
        EXPECT_EQ(ThreadPool::instance().threadCount(), sizes[s]);
        auto d = makeDetector();
        for (size_t i = 0; i < regions.size(); ++i) {
            for (int hint = 0; hint < 2; ++hint) {
                const Outcome out = run(*d, regions[i], hint == 1);
                if (s == 0) {
                    reference[hint].push_back(out);
                    EXPECT_TRUE(out.ok) << "region " << i;
                    continue;
                }
                const Outcome& ref = reference[hint][i];
                const std::string what = "pool " + std::to_string(sizes[s]) + ", region " + std::to_string(i);
                ASSERT_EQ(out.ok, ref.ok) << what;
                EXPECT_EQ(out.text, ref.text) << what;
                EXPECT_EQ(out.type, ref.type) << what;
                // The reads take their slots by scanline index, so even with
                // every slot claimed the vote and the outline are the same.
                EXPECT_EQ(out.claimed, ref.claimed) << what;
                EXPECT_EQ(out.votes, ref.votes) << what;
                EXPECT_EQ(out.line[0], ref.line[0]) << what;
                EXPECT_EQ(out.line[1], ref.line[1]) << what;
                for (int k = 0; k < 8; ++k) EXPECT_EQ(out.quad[k], ref.quad[k]) << what << ", " << k;
            }
        }
    }
}

// ---- voting ---------------------------------------------------------------------------

// Fills slot k with one read.
void putRead(LinearCodeDetector& d, int32_t k, const std::string& text, BarcodeType type, int32_t elements,
             int32_t modules = 50) {
    LinearResult& r = d.results[k];
    r.text = text;
    r.type = type;
    r.votes = 1;
    r.widthCount = elements;
    for (int32_t i = 0; i < elements; ++i) r.widths[i] = 3.0f + float(i % 3);
    r.modules = modules;
    r.threshold = 40;
    r.firstColour = 0;
    r.start = Point16(10 + k % 3, 20);
    r.end = Point16(200 + k % 3, 20);
    r.startSum = {r.start.x, r.start.y};
    r.endSum = {r.end.x, r.end.y};
    std::fill(r.lines, r.lines + LinearResult::kLineWords, uint64_t(0));
}

void resetVote(LinearCodeDetector& d, int32_t claimed) {
    d.resultCount = claimed;
    d.bestVotes = 0;
    d.workingBestIndex = 0;
}

// A scanline's elements are read only as bars and spaces in turn: the same
// widths whose measured colours do not alternate inside the symbol (steps of
// noise on a flat line) give no read.
TEST(LinearCodeDetector, ReadsOnlyAlternatingColours) {
    auto d = makeDetector();
    ScanlineRecord record;
    int32_t n = 0;
    record.widthSets[0][n++] = 40.0f;  // quiet zone
    for (const char c : std::string("*AB*")) {
        const int index = int(std::strchr(Code39Codec::kAlphabet, c) - Code39Codec::kAlphabet);
        for (int k = 0; k < 9; ++k) record.widthSets[0][n++] = Code39Codec::kPatterns[index] >> (8 - k) & 1 ? 6.0f : 2.0f;
        record.widthSets[0][n++] = 2.0f;  // gap, after the stop the quiet zone
    }
    record.widthSets[0][n - 1] = 40.0f;
    for (int32_t i = 0; i < n; ++i) record.colours[i] = i % 2 ? 0 : 255;
    record.elementCount = n;
    record.widths = record.widthSets[0];
    record.setEndpoints(0, 5, int16_t(n * 4), 5);
    resetVote(*d, 0);
    d->decodeCandidate(record);
    ASSERT_EQ(d->resultCount, 1);
    EXPECT_EQ(d->results[0].text, "AB");
    record.colours[12] = record.colours[11];
    d->decodeCandidate(record);
    EXPECT_EQ(d->resultCount, 1);
}

TEST(LinearCodeDetector, VoteNeedsMoreThan296VotedElements) {
    auto d = makeDetector();
    struct Case {
        int reads, elements;
        bool accepted;
    };
    const Case cases[] = {{15, 19, false}, {16, 19, true}, {6, 50, true}, {5, 59, false}, {1, 297, true}};
    for (const Case& c : cases) {
        for (int k = 0; k < c.reads; ++k) putRead(*d, k, "ABC", kBarcodeCode128, c.elements);
        resetVote(*d, c.reads);
        const int32_t best = d->mergeResults();
        EXPECT_EQ(best >= 0, c.accepted) << c.reads << " x " << c.elements;
        if (best < 0) continue;
        const LinearResult& r = d->results[best];
        EXPECT_EQ(r.votes, c.reads);
        EXPECT_EQ(r.threshold, 40 * c.reads);
        EXPECT_EQ(d->meanThreshold, 40);
        EXPECT_FLOAT_EQ(r.widths[0], 3.0f * c.reads);
        // start and end are the integer means of the merged reads.
        int sx = 0;
        for (int k = 0; k < c.reads; ++k) sx += 10 + k % 3;
        EXPECT_EQ(r.start.x, sx / c.reads);
        EXPECT_EQ(r.startSum.x, sx);
    }
}

TEST(LinearCodeDetector, VoteTiesAndTypes) {
    auto d = makeDetector();
    // Equal votes: the text first in byte order stays best...
    for (int k = 0; k < 4; ++k) putRead(*d, k, k % 2 ? "BBB" : "AAA", kBarcodeCode128, 200, 50);
    resetVote(*d, 4);
    int32_t best = d->mergeResults();
    ASSERT_GE(best, 0);
    EXPECT_EQ(d->results[best].text, "AAA");
    // ... unless the other is wider in modules.
    for (int k = 0; k < 4; ++k) putRead(*d, k, k % 2 ? "BBB" : "AAA", kBarcodeCode128, 200, k % 2 ? 51 : 50);
    resetVote(*d, 4);
    best = d->mergeResults();
    ASSERT_GE(best, 0);
    EXPECT_EQ(d->results[best].text, "BBB");

    // One text read by two codecs: the higher type sorts first and takes the
    // reads of its own type only.
    for (int k = 0; k < 6; ++k) putRead(*d, k, "123456", k < 2 ? kBarcodeCode128 : kBarcodeCode25, 200);
    resetVote(*d, 6);
    best = d->mergeResults();
    ASSERT_GE(best, 0);
    EXPECT_EQ(d->results[best].type, kBarcodeCode128);
    EXPECT_EQ(d->results[best].votes, 2);
    EXPECT_EQ(d->results[0].type, kBarcodeCode128);
    for (int k = 2; k < 6; ++k) EXPECT_EQ(d->results[k].type, kBarcodeCode25) << k;
}

// Look-alike reads are refused after the vote: an Interleaved 2 of 5 text
// shorter than four digits; one that only one or two scanlines read where
// another symbology was read too (stripes beside a label); an EAN/UPC number
// whose digits at least twice as many scanlines read otherwise (UPC-A read
// as the EAN-13 number with a leading 0 agrees with it); another text that
// half as many scanlines read otherwise over the same modules.
TEST(LinearCodeDetector, LookAlikeReadsAreRefused) {
    auto d = makeDetector();
    struct Read {
        const char* text;
        BarcodeType type;
        int reads, scanlines, elements, modules;
    };
    struct Case {
        std::vector<Read> reads;
        const char* winner;
        bool refused;
    };
    const Case cases[] = {
        {{{"12", kBarcodeCode25, 16, 8, 19, 25}}, "12", true},
        {{{"1234", kBarcodeCode25, 16, 8, 29, 43}}, "1234", false},
        {{{"9004", kBarcodeCode25, 16, 2, 29, 43}}, "9004", false},
        {{{"9004", kBarcodeCode25, 16, 2, 29, 43}, {"AB", kBarcodeCode128, 2, 1, 31, 57}}, "9004", true},
        {{{"9004", kBarcodeCode25, 16, 3, 29, 43}, {"AB", kBarcodeCode128, 2, 1, 31, 57}}, "9004", false},
        {{{"036000291452", kBarcodeUPCA, 12, 2, 59, 95}, {"5288423901103", kBarcodeEAN13, 1, 1, 59, 95},
          {"5288423901110", kBarcodeEAN13, 1, 1, 59, 95}, {"1288423901106", kBarcodeEAN13, 1, 1, 59, 95},
          {"5288423901202", kBarcodeEAN13, 1, 1, 59, 95}},
         "036000291452", true},
        {{{"036000291452", kBarcodeUPCA, 12, 2, 59, 95}, {"5288423901103", kBarcodeEAN13, 1, 1, 59, 95},
          {"5288423901110", kBarcodeEAN13, 1, 1, 59, 95}, {"1288423901106", kBarcodeEAN13, 1, 1, 59, 95}},
         "036000291452", false},
        {{{"036000291452", kBarcodeUPCA, 12, 2, 59, 95}, {"0036000291452", kBarcodeEAN13, 4, 4, 59, 95}},
         "036000291452", false},
        // Another symbology's EAN/UPC number of another width does not contradict.
        {{{"036000291452", kBarcodeUPCA, 12, 2, 59, 95}, {"01234565", kBarcodeUPCE, 1, 4, 33, 51}},
         "036000291452", false},
        // Other texts: half as many scanlines reading another text over the
        // same modules refuse it, another width does not count.
        {{{"HuighX)2", kBarcodeCode128, 6, 2, 67, 145}, {"HuigNXY2", kBarcodeCode128, 2, 1, 67, 145}},
         "HuighX)2", true},
        {{{"HuighX)2", kBarcodeCode128, 6, 3, 67, 145}, {"HuigNXY2", kBarcodeCode128, 2, 1, 67, 145}},
         "HuighX)2", false},
        {{{"HuighX)2", kBarcodeCode128, 6, 2, 67, 145}, {"HuigN", kBarcodeCode128, 2, 1, 40, 90}},
         "HuighX)2", false},
    };
    for (const Case& c : cases) {
        int32_t k = 0, line = 0;
        for (const Read& r : c.reads)
            for (int i = 0; i < r.reads; ++i) {
                putRead(*d, k, r.text, r.type, r.elements, r.modules);
                d->results[k++].addLine(line + i % r.scanlines);
                if (i + 1 == r.reads) line += r.scanlines;
            }
        resetVote(*d, k);
        const int32_t best = d->mergeResults();
        ASSERT_GE(best, 0) << c.winner;
        EXPECT_EQ(d->results[best].text, c.winner);
        EXPECT_EQ(d->lookAlikeRead(best), c.refused) << c.winner << " among " << c.reads.size() << " texts";
    }
}

// An EAN/UPC number voted for without its add-on gives way to the same
// number with an add-on read on at least three scanlines and twice as often
// as any other add-on (the other scanlines missed the add-on).
TEST(LinearCodeDetector, AddOnReadsOfTheVotedNumberWin) {
    auto d = makeDetector(1);
    const std::string main = "036000291452";
    struct Case {
        int addOnReads, otherAddOnReads;
        bool addOnWins;
    } cases[] = {{3, 0, true}, {2, 0, false}, {4, 2, true}, {3, 2, false}};
    for (const Case& c : cases) {
        int32_t k = 0;
        for (int i = 0; i < 6; ++i) putRead(*d, k++, main, kBarcodeUPCA, 59, 95);
        for (int i = 0; i < c.addOnReads; ++i) putRead(*d, k++, main + ":12", kBarcodeUPCA, 59, 122);
        for (int i = 0; i < c.otherAddOnReads; ++i) putRead(*d, k++, main + ":07", kBarcodeUPCA, 59, 122);
        putRead(*d, k++, "5012345678900", kBarcodeEAN13, 59, 95);
        resetVote(*d, k);
        const int32_t voted = d->mergeResults();
        ASSERT_GE(voted, 0);
        ASSERT_EQ(d->results[voted].text, main);
        const int32_t best = d->preferAddOnRead(voted);
        ASSERT_GE(best, 0);
        EXPECT_EQ(d->results[best].text, c.addOnWins ? main + ":12" : main) << c.addOnReads << " " << c.otherAddOnReads;
    }
    // Other symbologies keep their vote.
    for (int k = 0; k < 6; ++k) putRead(*d, k, k < 4 ? "ABC" : "ABC:12", kBarcodeCode128, 59, 95);
    resetVote(*d, 6);
    const int32_t voted = d->mergeResults();
    EXPECT_EQ(d->preferAddOnRead(voted), voted);
}

// Which accepted reads send the detector with the EAN flag through the
// second pass for an add-on, and the slot of a text that it then falls back to.
TEST(LinearCodeDetector, AddOnSearchOfTheSecondPass) {
    auto flagged = makeDetector(1), plain = makeDetector(0);
    for (LinearCodeDetector* d : {flagged.get(), plain.get()}) {
        putRead(*d, 0, "036000291452", kBarcodeUPCA, 59, 95);
        putRead(*d, 1, "036000291452:12", kBarcodeUPCA, 59, 122);
        putRead(*d, 2, "CODE", kBarcodeCode128, 59, 95);
        resetVote(*d, 3);
    }
    EXPECT_TRUE(flagged->wantsAddOn(0));
    EXPECT_FALSE(flagged->wantsAddOn(1));
    EXPECT_FALSE(flagged->wantsAddOn(2));
    EXPECT_FALSE(flagged->wantsAddOn(-1));
    EXPECT_FALSE(plain->wantsAddOn(0));
    auto& d = *flagged;
    for (int k = 0; k < 5; ++k) putRead(d, k, k == 2 ? "12345670" : "036000291452", k == 2 ? kBarcodeEAN8 : kBarcodeUPCA, 59);
    d.results[3].votes = 3;
    d.results[3].threshold = 90;
    resetVote(d, 5);
    EXPECT_EQ(d.mostVotedSlot("036000291452", kBarcodeUPCA), 3);
    EXPECT_EQ(d.meanThreshold, 30);
    EXPECT_EQ(d.mostVotedSlot("036000291452", kBarcodeEAN13), -1);
    EXPECT_EQ(d.mostVotedSlot("12345670", kBarcodeEAN8), 2);
}

// A symbol read two ways is refused: an accepted group is doubtful when a
// group with another text over as many modules holds at least half its votes
// (upca-4/6 reads as an EAN-13 number with 7 votes beside its UPC-A number
// with 6); a shorter read inside the symbol (fewer modules) leaves it alone.
TEST(LinearCodeDetector, DoubtfulReadsAreRefused) {
    auto d = makeDetector();
    struct Case {
        int bestVotes, otherVotes, otherModules;
        bool doubtful;
    };
    const Case cases[] = {{7, 6, 95, true}, {8, 4, 95, true}, {8, 3, 95, false}, {8, 1, 95, false},
                          {6, 6, 51, false}, {7, 0, 95, false}};
    for (const Case& c : cases) {
        int32_t k = 0;
        for (int i = 0; i < c.bestVotes; ++i) putRead(*d, k++, "9074932437075", kBarcodeEAN13, 59, 95);
        for (int i = 0; i < c.otherVotes; ++i) putRead(*d, k++, "023942431015", kBarcodeUPCA, 59, c.otherModules);
        resetVote(*d, k);
        const int32_t best = d->mergeResults();
        ASSERT_GE(best, 0) << c.bestVotes << " " << c.otherVotes;
        EXPECT_EQ(d->results[best].text, "9074932437075");
        EXPECT_EQ(d->doubtfulRead(best), c.doubtful) << c.bestVotes << " against " << c.otherVotes;
    }
    EXPECT_FALSE(d->doubtfulRead(-1));
}

// Slots merged into another read (type 0) are neither scored nor accepted,
// even where their own votes and element count would pass the vote.
TEST(LinearCodeDetector, MergedAwaySlotsAreNeverAccepted) {
    auto d = makeDetector();
    putRead(*d, 0, "ZZZ", kBarcodeCode128, 512);
    d->results[0].type = 0;  // merged away earlier
    putRead(*d, 1, "ZZZ", 0, 400);
    resetVote(*d, 2);
    EXPECT_EQ(d->mergeResults(), -1);
    EXPECT_EQ(d->bestVotes, 0);

    // Next to a real group the merged-away slots do not take the lead.
    for (int k = 0; k < 20; ++k) putRead(*d, k, "MMM", kBarcodeCode128, 19);
    for (int k = 20; k < 30; ++k) {
        putRead(*d, k, "AAA", kBarcodeCode128, 512, 400);
        d->results[k].type = 0;
    }
    resetVote(*d, 30);
    const int32_t best = d->mergeResults();
    ASSERT_GE(best, 0);
    EXPECT_EQ(d->results[best].text, "MMM");
    EXPECT_EQ(d->results[best].votes, 20);
}

// Of 100 or more claims only slots 0 to 98 take part.
TEST(LinearCodeDetector, OnlyNinetyNineSlotsTakePart) {
    auto d = makeDetector();
    for (int k = 0; k < 99; ++k) putRead(*d, k, "K" + std::to_string(k), kBarcodeCode128, 19);
    putRead(*d, 99, "K5", kBarcodeCode128, 19);  // would give K5 a second vote
    resetVote(*d, 130);
    EXPECT_EQ(d->mergeResults(), -1);
    EXPECT_EQ(d->resultCount, 99);
    EXPECT_EQ(d->bestVotes, 1);
    EXPECT_EQ(d->results[99].text, "K5");
}

// ---- process: arguments, hint, point ---------------------------------------------------

SynthRegion plainRegion(const std::string& data, float angle = 0.0f) {
    RegionOptions o;
    o.moduleSize = 3.0f;
    o.angle = angle;
    return lindettest::renderRegion(lineartest::zintRuns(20, data), o);
}

TEST(LinearCodeDetector, RefusesWithoutContrastOrRegion) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    const SynthRegion r = plainRegion("REFUSE");
    float quad[8];
    std::copy(r.regionQuad, r.regionQuad + 8, quad);
    d->bestIndex = 42;
    EXPECT_FALSE(d->process(r.image, r.across, quad, nullptr, 9e-7f));
    EXPECT_FALSE(d->process(r.image, r.across, quad, nullptr, std::nanf("")));
    EXPECT_EQ(d->bestIndex, 42);
    EXPECT_EQ(d->resultCount, 0);
    EXPECT_TRUE(std::equal(quad, quad + 8, r.regionQuad));
    {
        lindettest::MessageLog log;
        EXPECT_FALSE(d->process(r.image, r.across, nullptr, nullptr, kContrast));
        EXPECT_TRUE(log.has("ERROR|"));
    }
    {
        lindettest::MessageLog log;
        qor::matrix<uint8_t> empty;
        EXPECT_FALSE(d->process(empty, r.across, quad, nullptr, kContrast));
        EXPECT_TRUE(log.has("ERROR|"));
    }
    // A region outside the image reads nothing.
    float outside[8] = {5000, 6000, 5000, 5000, 6000, 5000, 6000, 6000};
    EXPECT_FALSE(d->process(r.image, r.across, outside, nullptr, kContrast));
    // Corners that are not numbers leave an empty region.
    float nan8[8];
    std::fill(nan8, nan8 + 8, std::nanf(""));
    EXPECT_FALSE(d->process(r.image, r.across, nan8, nullptr, kContrast));
}

// A hint of squared length 0.0008 is no hint; one of 0.0016 restricts the
// angles to its own neighbourhood.
TEST(LinearCodeDetector, ShortHintCountsAsNone) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    const SynthRegion r = plainRegion("HINT42");  // read along x
    const Outcome none = run(*d, r, false);
    ASSERT_TRUE(none.ok);
    Outcome tiny;
    std::copy(r.regionQuad, r.regionQuad + 8, tiny.quad);
    ASSERT_TRUE(d->process(r.image, Point2f{0.02f, 0.02f}, tiny.quad, nullptr, kContrast));
    EXPECT_EQ(d->results[d->bestIndex].text, "HINT42");
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(tiny.quad[k], none.quad[k], 1.0f);
    float across[8];
    std::copy(r.regionQuad, r.regionQuad + 8, across);
    EXPECT_FALSE(d->process(r.image, Point2f{0.0f, 0.04f}, across, nullptr, kContrast));
}

TEST(LinearCodeDetector, PointMustLieInsideTheEnlargedOutline) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    const SynthRegion r = plainRegion("POINT1", 0.3f);
    const Outcome free = run(*d, r, true);
    ASSERT_TRUE(free.ok);
    float cx = 0, cy = 0;
    for (int c = 0; c < 4; ++c) {
        cx += r.centreOutline[2 * c] / 4;
        cy += r.centreOutline[2 * c + 1] / 4;
    }
    const Point16 centre{int32_t(cx), int32_t(cy)};
    Outcome in = run(*d, r, true, &centre);
    ASSERT_TRUE(in.ok);
    EXPECT_EQ(in.text, "POINT1");
    // Just outside the outline but inside it enlarged by 1.2 about its centroid.
    const float ex = free.quad[0] + 0.05f * (free.quad[0] - cx), ey = free.quad[1] + 0.05f * (free.quad[1] - cy);
    const Point16 nearCorner(int32_t(std::lround(ex)), int32_t(std::lround(ey)));
    EXPECT_TRUE(run(*d, r, true, &nearCorner).ok);
    // Far outside: every angle's read is discarded.
    const Point16 corner(1, 1);
    EXPECT_FALSE(run(*d, r, true, &corner).ok);
    EXPECT_FALSE(run(*d, r, false, &corner).ok);
}

// A first pass across vertical bars over the whole image.
ScanBand wholeImageBand(const qor::matrix<uint8_t>& image) {
    ScanBand band;
    band.region = Rect16(0, 0, image.cols, image.rows);
    band.regionContrast = kContrast;
    band.passFactor = 1.56f;
    band.directionX = 50;
    band.halfWidth = int16_t(image.cols / 2);
    band.halfHeight = int16_t(image.rows / 2);
    band.xMajor = true;
    return band;
}

// Empties the result slots and the vote.
void clearVotes(LinearCodeDetector& d) {
    d.resultCount = 0;
    d.bestVotes = 0;
    d.workingBestIndex = 0;
}

// The second pass of an angle reads the band again (every pass hands out the
// band's scanline pairs anew) and adds its reads to the slots of the first.
TEST(LinearCodeDetector, EveryPassReadsTheWholeBand) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    const SynthRegion r = plainRegion("TWICE");
    const ScanBand band = wholeImageBand(r.image);
    clearVotes(*d);
    ASSERT_GE(d->runAndMergeResults(r.image, band), 0);
    const int32_t first = d->resultCount;
    ASSERT_GT(first, 0);
    ASSERT_LT(first, 99);
    {
        // A single runner takes every pair of the band.
        qor::WorkItems items(ScanBand::kLinePairs);
        d->processScanlineBand(&r.image, &band, items);
        EXPECT_EQ(items.taken(), size_t(ScanBand::kLinePairs));
    }
    const int32_t best = d->runAndMergeResults(r.image, band);
    ASSERT_GE(best, 0);
    EXPECT_GT(d->resultCount, first);
    EXPECT_EQ(d->results[best].text, "TWICE");
}

// The passes of one process call share their scanlines' profiles; a pass run
// on its own samples its image: the same band over a blank image after one
// over a code reads nothing.
TEST(LinearCodeDetector, APassOnItsOwnSamplesItsOwnImage) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    const SynthRegion r = plainRegion("OWN");
    qor::matrix<uint8_t> blank(r.image.rows, r.image.cols);
    blank.fill(200);
    const ScanBand band = wholeImageBand(r.image);
    clearVotes(*d);
    ASSERT_GE(d->runAndMergeResults(r.image, band), 0);
    clearVotes(*d);
    EXPECT_LT(d->runAndMergeResults(blank, band), 0);
    EXPECT_EQ(d->resultCount, 0);
}

// ---- band geometry ------------------------------------------------------------------

TEST(ScanBand, LinesFanOutFromTheCentreLine) {
    ScanBand band;
    band.region = Rect16(0, 0, 200, 100);
    band.halfWidth = 100;
    band.halfHeight = 50;
    band.directionX = 50;
    band.directionY = 0;
    band.xMajor = true;
    BandLines l;
    ASSERT_TRUE(band.lines(l));
    EXPECT_EQ(l.a0, Point16(0, 49));
    EXPECT_EQ(l.a1, Point16(199, 49));
    EXPECT_EQ(l.b0, Point16(0, 51));
    EXPECT_EQ(l.shift, Point16(0, 3));
    Point16 a[2], b[2];
    ScanBand::linePair(l, 19, a, b);
    EXPECT_EQ(a[0], Point16(0, 49 - 57));
    EXPECT_EQ(b[1], Point16(199, 51 + 57));

    // A direction too steep for the full width is clipped to the middle half
    // of the height: q = 50 < t = 70, u = 71, a = 29.
    band.region = Rect16(0, 0, 200, 200);
    band.halfHeight = 100;
    band.directionY = 35;
    band.xMajor = std::abs(50 * 100) > std::abs(35 * 100);
    ASSERT_TRUE(band.xMajor);
    ASSERT_TRUE(band.lines(l));
    EXPECT_EQ(l.a0, Point16(29, 49));
    EXPECT_EQ(l.a1, Point16(170, 149));
    EXPECT_EQ(l.shift, Point16(-1, 3));
}

TEST(ScanBand, EmptyRegionsAndDirectionsReadNothing) {
    auto d = makeDetector();
    qor::matrix<uint8_t> image(100, 100);
    image.fill(128);
    const struct {
        int16_t hw, hh, dx, dy;
    } cases[] = {{0, 50, 50, 0}, {50, 0, 50, 0}, {50, 50, 0, 0}};
    for (const auto& c : cases) {
        ScanBand band;
        band.region = Rect16(0, 0, 2 * c.hw, 2 * c.hh);
        band.halfWidth = c.hw;
        band.halfHeight = c.hh;
        band.directionX = c.dx;
        band.directionY = c.dy;
        band.xMajor = std::abs(c.dx * c.hh) > std::abs(c.dy * c.hw);
        band.passFactor = 1.56f;
        band.regionContrast = kContrast;
        BandLines l;
        EXPECT_FALSE(band.lines(l));
        d->resultCount = 0;
        qor::WorkItems items(ScanBand::kLinePairs);
        d->processScanlineBand(&image, &band, items);
        EXPECT_EQ(d->resultCount, 0);
        EXPECT_EQ(items.taken(), 0u);
    }
}

// ---- long codes --------------------------------------------------------------------------

// About 500 elements fit the 512 width slots and read; longer runs stop at 512
// elements without reading past them (a run of 337 elements of them may even
// pass as Code 128: one read of more than 296 elements wins the vote). (Code 93: six elements a character,
// two check characters, start and stop, and the final bar.)
TEST(LinearCodeDetector, LongCodesAtTheElementLimit) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1506);
    auto d = makeDetector();
    const int lengths[2] = {79, 90};  // 499 and 565 elements
    for (int len : lengths) {
        const std::string data = lineartest::randomText(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", len);
        const std::vector<int> runs = lineartest::zintRuns(25, data);
        ASSERT_EQ(runs.size(), size_t(6 * (len + 4) + 1));
        RegionOptions o;
        o.moduleSize = 1.6f;
        o.barHeight = 40.0f;
        o.angle = 0.02f;
        const SynthRegion r = lindettest::renderRegion(runs, o);
        const Outcome out = run(*d, r, true);
        if (runs.size() + 2 <= 512) {
            ASSERT_TRUE(out.ok) << len;
            EXPECT_EQ(out.text, data);
            EXPECT_EQ(d->results[d->bestIndex].widthCount, int32_t(runs.size()));
            EXPECT_LE(lindettest::cornerDistance(out.quad, r.centreOutline), outlineTolerance(r));
        } else {
            // The whole symbol cannot be read; what a codec makes of the first
            // 512 elements stays within them.
            EXPECT_NE(out.text, data);
            if (out.ok) {
                EXPECT_LE(d->results[d->bestIndex].widthCount, 512);
            }
        }
    }
}

}  // namespace

// LinearCodeRecognizer: EAN-13 and UPC-A symbols made by zint, drawn into
// candidate regions at 1.1 to 3 pixels a module, blurred and noisy, at the
// scan angles and near a hint; the narrow symbols that the width detector
// cannot measure; no reads of EAN-8, UPC-E, other symbologies and textures;
// scanline reading of one-dimensional profiles; the reading of a group's
// scanlines; bad input; and the worker pool left alone while sampling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "LinearCodeRecognizer.h"
#include "ean_profile_synth.h"
#include "linear_region_synth.h"
#include "linear_test_helpers.h"
#include "qor/ThreadPool.h"
#include "support/test_support.h"

namespace {

using lindettest::RegionOptions;
using lindettest::SynthRegion;

constexpr float kContrast = 0.5f;
constexpr float kDegree = 0.017453292f;
// zint's barcode numbers.
constexpr int kZintEan = 13, kZintUpcA = 34;
// The fixed scan angles.
const float kScanAngles[8] = {0.0f, 1.5707964f, 0.4014257f, 2.7576203f, 1.1868240f, 1.9722221f, 0.7853982f, 2.3561945f};
// Light pixels around the candidate region: the recognizer's scanlines are not
// clipped to the image, so the region lies inside the frame, as the regions
// that BarcodeDetector hands over do.
constexpr int kFrameMargin = 24;

std::unique_ptr<LinearCodeRecognizer> makeRecognizer() {
    return std::unique_ptr<LinearCodeRecognizer>(new LinearCodeRecognizer(0, 1));
}

struct Symbol {
    std::string expected;
    BarcodeType type = 0;
    std::vector<int> runs;
};

// A random EAN-13 (leading digit not 0) or UPC-A symbol made by zint.
Symbol randomSymbol(std::mt19937& rng, bool upcA) {
    Symbol s;
    std::string data = lineartest::randomDigits(rng, upcA ? 11 : 12);
    if (!upcA && data[0] == '0') data[0] = '7';
    s.runs = lineartest::zintRuns(upcA ? kZintUpcA : kZintEan, data);
    s.expected = data + lindettest::eanCheckDigit(data);
    s.type = upcA ? kBarcodeUPCA : kBarcodeEAN13;
    return s;
}

// The region drawn with a frame margin; regionQuad is the candidate region inside it.
SynthRegion render(const std::vector<int>& runs, RegionOptions o) {
    o.margin += kFrameMargin;
    SynthRegion r = lindettest::renderRegion(runs, o);
    const float w = float(r.image.cols - kFrameMargin), h = float(r.image.rows - kFrameMargin), m = kFrameMargin;
    const float quad[8] = {m, h, m, m, w, m, w, h};
    std::copy(quad, quad + 8, r.regionQuad);
    return r;
}

struct Outcome {
    bool ok = false;
    std::string text;
    BarcodeType type = 0;
    float quad[8] = {};
};

Outcome run(LinearCodeDetector& reader, const SynthRegion& r, Point2f hint) {
    Outcome o;
    std::copy(r.regionQuad, r.regionQuad + 8, o.quad);
    o.ok = reader.process(r.image, hint, o.quad, nullptr, kContrast);
    if (o.ok) {
        o.text = reader.results[reader.bestIndex].text;
        o.type = reader.results[reader.bestIndex].type;
    }
    return o;
}

bool readsAs(const Outcome& o, const Symbol& s) { return o.ok && o.text == s.expected && o.type == s.type; }

std::string describe(const Symbol& s, const RegionOptions& o) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s at %.2f px/module, %.1f deg, blur %.2f, noise %.1f", s.expected.c_str(),
                  o.moduleSize, o.angle / kDegree, o.blur, o.noise);
    return buf;
}

Point2f direction(float angle) { return {std::cos(angle), std::sin(angle)}; }

// ---- construction ------------------------------------------------------------------

TEST(LinearCodeRecognizer, FreshRecognizer) {
    auto r = makeRecognizer();
    EXPECT_EQ(r->minModuleWidth, 1.04f);
    EXPECT_EQ(r->syncAngle, -1.0f);
    EXPECT_EQ(r->algorithm, 1);
    EXPECT_EQ(r->blurKernel, 1);
    EXPECT_EQ(r->noiseVariance, 65535.0f);
    EXPECT_EQ(r->bestIndex, 0);
    EXPECT_EQ(r->codecs.size(), 5);
    ASSERT_EQ(r->scanlines.size(), LinearCodeRecognizer::kScanlines);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->scanlines.data) % 64, 0u);
    for (int32_t i = 0; i < r->scanlines.size(); ++i) {
        const ScanlineRecord& s = r->scanlines[i];
        EXPECT_EQ(s.widths, s.widthSets[0]);
        EXPECT_EQ(s.start, Point16(0, 0));
        EXPECT_EQ(s.end, Point16(0, 0));
        EXPECT_TRUE(s.candidateSpans.empty());
        EXPECT_TRUE(s.runs.empty());
        EXPECT_EQ(s.hasAlternatives, 0);
    }
    EXPECT_EQ(LinearCodeRecognizer(1, 7).algorithm, 7);
}

// ---- drawn symbols -----------------------------------------------------------------

// EAN-13 and UPC-A at the eight scan angles (within a degree), 1.1 to 3
// pixels a module (six sizes spread over the range at every angle), blur 0.5
// to 1.5 pixels, noise of 1 to 4 gray levels, read without a hint. The blurriest narrow symbols (blur of a module and more)
// are beyond reading; nearly all others read, and a wrong read is rare.
TEST(LinearCodeRecognizer, ReadsDrawnSymbolsAtTheScanAngles) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1170);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto reader = makeRecognizer();
    int read = 0, wrong = 0, sharp = 0, sharpRead = 0, trials = 0;
    int perAngle[8] = {};
    for (int i = 0; i < 48; ++i) {
        const Symbol s = randomSymbol(rng, i % 3 == 2);
        ASSERT_FALSE(s.runs.empty());
        RegionOptions o;
        // Every angle sees the whole range of module sizes.
        o.moduleSize = 1.1f + 1.9f * (float(i / 8) + unit(rng)) / 6.0f;
        o.angle = kScanAngles[i % 8] + (unit(rng) - 0.5f) * 2.0f * kDegree;
        o.blur = 0.5f + unit(rng);
        o.noise = 1.0f + 3.0f * unit(rng);
        o.seed = uint32_t(i + 1);
        const Outcome out = run(*reader, render(s.runs, o), {0.0f, 0.0f});
        ++trials;
        const bool right = readsAs(out, s);
        read += right;
        perAngle[i % 8] += right;
        if (out.ok && !right) {
            ++wrong;
            std::printf("  wrong: %s read as '%s'\n", describe(s, o).c_str(), out.text.c_str());
        }
        if (o.blur < 0.8f * o.moduleSize) {
            ++sharp;
            sharpRead += right;
            if (!right) std::printf("  not read: %s\n", describe(s, o).c_str());
        }
    }
    std::printf("read %d of %d (%d wrong); blur below 0.8 module: %d of %d; per angle:", read, trials, wrong, sharpRead,
                sharp);
    for (int a = 0; a < 8; ++a) std::printf(" %d", perAngle[a]);
    std::printf("\n");
    EXPECT_GE(read, trials * 3 / 4);
    EXPECT_GE(sharpRead, sharp * 9 / 10);
    EXPECT_LE(wrong, 1);
    for (int a = 0; a < 8; ++a) EXPECT_GE(perAngle[a], 3) << "angle " << kScanAngles[a];
}

// With a hint the recognizer scans the hint's angle and 3 degrees to either
// side: symbols at any angle read when the hint is off by up to 3 degrees,
// and not when it points across the bars' direction.
TEST(LinearCodeRecognizer, ReadsNearTheHint) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1171);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto reader = makeRecognizer();
    int read = 0, trials = 0, across = 0;
    for (int i = 0; i < 24; ++i) {
        const Symbol s = randomSymbol(rng, i % 2 == 1);
        RegionOptions o;
        o.moduleSize = 1.3f + 1.7f * unit(rng);
        o.angle = 3.1415927f * unit(rng);
        o.blur = 0.5f + 0.6f * unit(rng);
        o.noise = 1.0f + 3.0f * unit(rng);
        o.seed = uint32_t(100 + i);
        const SynthRegion region = render(s.runs, o);
        const float offset = float(int(i % 3) - 1) * 3.0f * kDegree;  // -3, 0, +3 degrees
        const Outcome near = run(*reader, region, direction(o.angle + offset));
        ++trials;
        read += readsAs(near, s);
        if (!readsAs(near, s)) std::printf("  not read with hint: %s\n", describe(s, o).c_str());
        across += run(*reader, region, direction(o.angle + 1.5707964f)).ok;
    }
    std::printf("with the hint within 3 degrees: %d of %d read; hint across: %d read\n", read, trials, across);
    EXPECT_GE(read, trials * 9 / 10);
    EXPECT_EQ(across, 0);
}

// A hint of squared length 0.001 or less is no hint.
TEST(LinearCodeRecognizer, ShortHintsAreNoHint) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1172);
    const Symbol s = randomSymbol(rng, false);
    RegionOptions o;
    o.moduleSize = 2.0f;
    o.angle = 1.5707964f;
    o.blur = 0.7f;
    o.noise = 2.0f;
    const SynthRegion region = render(s.runs, o);
    auto reader = makeRecognizer();
    const Outcome none = run(*reader, region, {0.0f, 0.0f});
    const Outcome tiny = run(*reader, region, {0.02f, 0.02f});  // squared length 0.0008, at 45 degrees
    const Outcome longer = run(*reader, region, {0.0224f, 0.0224f});  // 0.001004: scans about 45 degrees only
    EXPECT_TRUE(readsAs(none, s));
    EXPECT_TRUE(readsAs(tiny, s));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(tiny.quad[c], none.quad[c]);
    EXPECT_FALSE(longer.ok);
}

// The reason for the template reader: symbols of 1.1 to 1.3 pixels a module
// that the width detector cannot measure.
TEST(LinearCodeRecognizer, ReadsNarrowSymbolsTheWidthDetectorCannot) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1173);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto reader = makeRecognizer();
    LinearCodeDetector widths(0);
    int templateReads = 0, widthReads = 0, onlyTemplate = 0, wrong = 0;
    const int trials = 24;
    for (int i = 0; i < trials; ++i) {
        const Symbol s = randomSymbol(rng, i % 3 == 2);
        RegionOptions o;
        o.moduleSize = 1.1f + 0.2f * unit(rng);
        o.angle = kScanAngles[i % 8];
        o.blur = 0.5f + 0.3f * unit(rng);
        o.noise = 1.0f + 2.0f * unit(rng);
        o.seed = uint32_t(200 + i);
        const SynthRegion region = render(s.runs, o);
        const Outcome t = run(*reader, region, {0.0f, 0.0f});
        const Outcome w = run(widths, region, {0.0f, 0.0f});
        templateReads += readsAs(t, s);
        widthReads += readsAs(w, s);
        onlyTemplate += readsAs(t, s) && !readsAs(w, s);
        wrong += t.ok && !readsAs(t, s);
    }
    std::printf("narrow symbols: template reader %d of %d, width detector %d; %d read by the template reader only\n",
                templateReads, trials, widthReads, onlyTemplate);
    EXPECT_GE(templateReads, trials * 2 / 3);
    EXPECT_LE(widthReads, trials / 4);
    EXPECT_GE(onlyTemplate, trials / 2);
    EXPECT_EQ(wrong, 0);
}

// ---- no false reads -------------------------------------------------------------------

// EAN-8, UPC-E and the other symbologies under the same conditions, with and
// without a hint, give no read at all.
TEST(LinearCodeRecognizer, NoReadsOfOtherSymbols) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1174);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto reader = makeRecognizer();
    int trials = 0, reads = 0, ean8 = 0, upcE = 0;
    const int symbols = 28;
    for (int i = 0; i < symbols; ++i) {
        lindettest::SynthSymbol s;
        // Half EAN-8 and UPC-E, the rest of the other families.
        const lindettest::Family family = i % 2 ? lindettest::Family::EanUpc : lindettest::kFamilies[(i / 2) % 5];
        do {
            s = lindettest::zintSymbol(family, rng, 12);
        } while (s.type == kBarcodeEAN13 || s.type == kBarcodeUPCA);
        ASSERT_FALSE(s.runs.empty()) << s.label;
        ean8 += s.type == kBarcodeEAN8;
        upcE += s.type == kBarcodeUPCE;
        RegionOptions o;
        o.moduleSize = 1.1f + 1.9f * unit(rng);
        o.angle = 3.1415927f * unit(rng);
        o.blur = 0.5f + unit(rng);
        o.noise = 1.0f + 3.0f * unit(rng);
        o.seed = uint32_t(300 + i);
        const SynthRegion region = render(s.runs, o);
        for (int hinted = 0; hinted < 2; ++hinted) {
            const Outcome out = run(*reader, region, hinted ? direction(o.angle) : Point2f{0.0f, 0.0f});
            ++trials;
            if (out.ok) {
                ++reads;
                std::printf("  %s read as '%s'\n", s.label.c_str(), out.text.c_str());
            }
        }
    }
    std::printf("%d EAN-8, %d UPC-E, %d others: %d reads in %d tries\n", ean8, upcE, symbols - ean8 - upcE, reads,
                trials);
    EXPECT_GE(ean8 + upcE, symbols / 2);
    EXPECT_EQ(reads, 0);
}

// Textures that are no barcode: noise, gratings, random bars between quiet
// zones, a checkerboard, stripes of varying width.
TEST(LinearCodeRecognizer, NoReadsOfTextures) {
    std::mt19937 rng(1175);
    std::uniform_int_distribution<int> level(0, 255), width(1, 4);
    auto reader = makeRecognizer();
    int reads = 0, tries = 0;
    for (int kind = 0; kind < 6; ++kind)
        for (int variant = 0; variant < 3; ++variant) {
            qor::matrix<uint8_t> image(160, 280);
            if (kind == 4) {
                // Random bars and spaces of 1 to 4 modules between quiet zones.
                std::vector<int> runs;
                for (int e = 0; e < 59; ++e) runs.push_back(width(rng));
                RegionOptions o;
                o.moduleSize = 1.2f + 0.6f * variant;
                o.angle = 0.3f * variant;
                o.blur = 0.6f;
                o.noise = 2.0f;
                image = render(runs, o).image;
            } else {
                for (int y = 0; y < image.rows; ++y)
                    for (int x = 0; x < image.cols; ++x) {
                        int v = 0;
                        const float period = 2.0f + 2.0f * variant;
                        switch (kind) {
                            case 0: v = level(rng); break;
                            case 1: v = int(128 + 100 * std::sin(6.2831853f * x / period)); break;
                            case 2: v = int(128 + 100 * std::sin(6.2831853f * (x + 0.6f * y) / (3.0f * period))); break;
                            case 3: v = ((x / (2 + variant)) + (y / (2 + variant))) % 2 ? 40 : 210; break;
                            default: v = (int(std::sqrt(float(x) * (variant + 1))) % 2) ? 40 : 210; break;
                        }
                        image(y, x) = uint8_t(std::min(255, std::max(0, v)));
                    }
            }
            const float w = float(image.cols), h = float(image.rows);
            for (int hinted = 0; hinted < 2; ++hinted) {
                float quad[8] = {0, h, 0, 0, w, 0, w, h};
                ++tries;
                if (reader->process(image, hinted ? Point2f{1.0f, 0.0f} : Point2f{0.0f, 0.0f}, quad, nullptr,
                                    kContrast)) {
                    ++reads;
                    std::printf("  texture %d.%d read as '%s'\n", kind, variant, reader->results[0].text.c_str());
                }
            }
        }
    EXPECT_EQ(reads, 0) << "of " << tries;
}

// ---- one scanline -------------------------------------------------------------------

// A record along row 0 whose samples are the profile, with the symbol's span
// as a rough-sync group hands it over.
ScanlineRecord recordOf(const eanprofile::Profile& p) {
    ScanlineRecord r;
    r.start = Point16(0, 0);
    r.end = Point16(int16_t(p.samples.size() - 1), 0);
    r.sampleCount = p.samples.size();
    r.candidateSpans.push_back(CandidateSpan{int16_t(std::lround(p.first)), int16_t(std::lround(p.last))});
    return r;
}

// The profile seen from the other side.
eanprofile::Profile reversed(const eanprofile::Profile& p) {
    eanprofile::Profile q;
    q.samples = p.samples;
    std::reverse(q.samples.begin(), q.samples.end());
    q.first = float(p.samples.size()) - p.last;
    q.last = float(p.samples.size()) - p.first;
    return q;
}

struct Read {
    int32_t result = -1;
    float confidence = 0.0f;
    LinearResult slot;
};

Read readProfile(LinearCodeRecognizer& reader, const eanprofile::Profile& p) {
    Read r;
    r.slot.text = "untouched";
    r.result = reader.scanlineReader(p.samples, recordOf(p), r.slot, r.confidence);
    return r;
}

// The profiles' own encoder makes zint's module rows.
TEST(ScanlineReader, ProfileEncoderAgreesWithZint) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(1179);
    for (int i = 0; i < 6; ++i) {
        const std::string data = lineartest::randomDigits(rng, 12);
        EXPECT_EQ(eanprofile::ean13Runs(data + eanprofile::checkDigit(data)), lineartest::zintRuns(kZintEan, data))
            << data;
    }
}

// The digits read from blurred, noisy profiles of EAN-13 and of UPC-A (EAN-13
// with leading digit 0: a 12-digit text), with 59 widths of the true module
// counts between the guards' outer edges.
TEST(ScanlineReader, ReadsEan13AndUpcAProfiles) {
    std::mt19937 rng(1176);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto reader = makeRecognizer();
    reader->noiseVariance = 0.0f;
    int sure = 0;
    for (int i = 0; i < 24; ++i) {
        std::string d = lineartest::randomDigits(rng, 12);
        d[0] = i % 2 ? '0' : char('1' + i % 9);
        d += eanprofile::checkDigit(d);
        const std::vector<int> runs = eanprofile::ean13Runs(d);
        eanprofile::ProfileOptions o;
        o.scale = 1.3f + 1.7f * unit(rng);
        o.blur = (0.25f + 0.2f * unit(rng)) * o.scale;
        o.noise = 1.0f + 2.0f * unit(rng);
        o.offset = unit(rng);
        o.seed = uint32_t(i + 1);
        const eanprofile::Profile p = eanprofile::renderProfile(runs, o);
        const Read r = readProfile(*reader, p);
        const bool upcA = d[0] == '0';
        ASSERT_GE(r.result, 2) << d << " at " << o.scale << " samples a module";
        sure += r.result == 3;
        EXPECT_EQ(r.result == 3, r.confidence >= 1.0f);
        EXPECT_EQ(r.slot.text, upcA ? d.substr(1) : d);
        EXPECT_EQ(r.slot.type, upcA ? kBarcodeUPCA : kBarcodeEAN13);
        EXPECT_EQ(r.slot.modules, 95);
        EXPECT_EQ(r.slot.votes, 1);
        EXPECT_EQ(r.slot.firstColour, 0);
        ASSERT_EQ(r.slot.widthCount, 59);
        float sum = 0.0f;
        for (int e = 0; e < 59; ++e) {
            EXPECT_NEAR(r.slot.widths[e], runs[size_t(e)] * o.scale, 0.5f * o.scale + 0.5f) << d << " element " << e;
            sum += r.slot.widths[e];
        }
        EXPECT_NEAR(sum, p.last - p.first, 0.5f * o.scale + 1.0f) << d;
        // The ends of the read are the guards' outer edges.
        EXPECT_NEAR(r.slot.start.x, p.first, 1.5f) << d;
        EXPECT_NEAR(r.slot.end.x, p.last, 1.5f) << d;
        EXPECT_EQ(r.slot.start.y, 0);
    }
    EXPECT_GE(sure, 20);
}

// Guards that fit but digits that do not (a wrong check digit, or the right
// half of another symbol): result 1 with the guards' edges, the text untouched.
TEST(ScanlineReader, GuardsWithoutAValidDigitSequence) {
    auto reader = makeRecognizer();
    reader->noiseVariance = 0.0f;
    for (const char* digits : {"4006381333932", "5901234123450", "0012345678906"}) {  // check digits off by one
        eanprofile::ProfileOptions o;
        o.scale = 2.4f;
        o.blur = 0.7f;
        o.noise = 1.5f;
        const eanprofile::Profile p = eanprofile::renderProfile(eanprofile::ean13Runs(digits), o);
        const Read r = readProfile(*reader, p);
        EXPECT_EQ(r.result, 1) << digits;
        EXPECT_EQ(r.slot.text, "untouched") << digits;
        EXPECT_NEAR(r.slot.start.x, p.first, 1.5f) << digits;
        EXPECT_NEAR(r.slot.end.x, p.last, 1.5f) << digits;
        // The same symbol with its check digit reads.
        std::string valid(digits, 12);
        valid += eanprofile::checkDigit(valid);
        const eanprofile::Profile q = eanprofile::renderProfile(eanprofile::ean13Runs(valid), o);
        EXPECT_EQ(readProfile(*reader, q).result, 3) << valid;
    }
}

// Spans narrower than 95 x 1.04 samples or of modules wider than 6.25
// samples are not tried; a record without spans reads nothing.
TEST(ScanlineReader, SpansOutsideTheModuleRangeAreNotTried) {
    auto reader = makeRecognizer();
    reader->noiseVariance = 0.0f;
    const std::string d = "4006381333931";
    for (float scale : {1.0f, 6.4f, 2.0f}) {
        eanprofile::ProfileOptions o;
        o.scale = scale;
        o.blur = 0.3f * scale;
        const eanprofile::Profile p = eanprofile::renderProfile(eanprofile::ean13Runs(d), o);
        EXPECT_EQ(readProfile(*reader, p).result, scale == 2.0f ? 3 : 0) << scale;
        ScanlineRecord none = recordOf(p);
        none.candidateSpans.clear();
        LinearResult slot;
        float confidence = 0.0f;
        EXPECT_EQ(reader->scanlineReader(p.samples, none, slot, confidence), 0);
    }
}

// ---- a group's scanlines ---------------------------------------------------------------

// An image whose rows 3k .. 3k + 2 show profile k, and candidates along the
// middle rows; the bars run along the columns (sync angle pi / 2), so the
// neighbour rows of the noise estimate are the profile itself.
struct Rows {
    qor::matrix<uint8_t> image;
    qor::vector<ScanlineRecord> candidates;
};

Rows rowsOf(const std::vector<eanprofile::Profile>& profiles) {
    Rows r;
    int32_t n = 0;
    for (const auto& p : profiles) n = std::max(n, p.samples.size());
    r.image.create(int32_t(3 * profiles.size()), n);
    r.image.fill(210);
    r.candidates.resize(int32_t(profiles.size()));
    for (size_t k = 0; k < profiles.size(); ++k) {
        const int32_t row = int32_t(3 * k);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < profiles[k].samples.size(); ++x) r.image(row + y, x) = profiles[k].samples[x];
        ScanlineRecord& c = r.candidates[int32_t(k)];
        c.setEndpoints(0, int16_t(row + 1), int16_t(n), int16_t(row + 1));
        c.candidateSpans.clear();
        c.candidateSpans.push_back(
            CandidateSpan{int16_t(std::lround(profiles[k].first)), int16_t(std::lround(profiles[k].last))});
    }
    return r;
}

ScanBand bandOf() {
    ScanBand b;
    b.regionContrast = kContrast;
    b.passFactor = 1.3f;
    return b;
}

eanprofile::Profile profileOf(const std::string& digits, float scale, float blur, float noise, float offset,
                              uint32_t seed, bool reversed) {
    const std::vector<int> forward = eanprofile::ean13Runs(digits);
    const std::vector<int> runs = reversed ? std::vector<int>(forward.rbegin(), forward.rend()) : forward;
    eanprofile::ProfileOptions o;
    o.scale = scale;
    o.blur = blur;
    o.noise = noise;
    o.offset = offset;
    o.seed = seed;
    return eanprofile::renderProfile(runs, o);
}

// The guards look the same from both ends: some symbols seen from their end
// read forward as another valid number with confidence above 1. Such a read
// is not sure when the other direction reads the true number; the group
// then needs other scanlines that confirm a text.
TEST(ReadCandidates, AReadContradictedByTheOtherDirectionIsNotSure) {
    const std::string truth = "6011909242563", misread = "3405249249116";
    auto reader = makeRecognizer();
    reader->noiseVariance = 0.0f;
    std::vector<eanprofile::Profile> rows;
    for (uint32_t seed : {27u, 28u, 29u, 30u}) {
        const eanprofile::Profile p = profileOf(truth, 1.259f, 0.471f, 2.966f, 0.208f, seed, true);
        // The fixture: forward a sure wrong read, backward the true one.
        const Read forward = readProfile(*reader, p);
        ASSERT_EQ(forward.result, 3) << seed;
        ASSERT_EQ(forward.slot.text, misread) << seed;
        const Read backward = readProfile(*reader, reversed(p));
        ASSERT_EQ(backward.result, 3) << seed;
        ASSERT_EQ(backward.slot.text, truth) << seed;
        rows.push_back(p);
    }
    // One such scanline alone: nothing trusted.
    {
        Rows one = rowsOf({rows[0]});
        reader->syncAngle = 1.5707964f;
        LinearResult slot;
        EXPECT_EQ(reader->readCandidates(one.image, bandOf(), one.candidates, slot), 1);
    }
    // Four of them confirm the true number.
    Rows four = rowsOf(rows);
    reader->syncAngle = 1.5707964f;
    LinearResult slot;
    EXPECT_EQ(reader->readCandidates(four.image, bandOf(), four.candidates, slot), 2);
    EXPECT_EQ(slot.text, truth);
    EXPECT_GT(slot.threshold, 3);
}

// Weak reads (confidence between 0.3 and 1) confirm each other only when
// they read the same text; a single weak read is not trusted.
TEST(ReadCandidates, WeakReadsMustAgree) {
    auto reader = makeRecognizer();
    reader->noiseVariance = 0.0f;
    const struct {
        const char* digits;
        float scale, blur, noise, offset;
    } symbols[2] = {{"5134148302841", 2.225f, 1.590f, 2.848f, 0.743f}, {"8535822392306", 2.032f, 1.536f, 3.591f, 0.446f}};
    // Per symbol the first two noise patterns from 19 on that read weakly.
    std::vector<eanprofile::Profile> weak[2];
    for (int k = 0; k < 2; ++k)
        for (uint32_t seed = 19; seed < 60 && weak[k].size() < 2; ++seed) {
            const auto& s = symbols[k];
            const eanprofile::Profile p = profileOf(s.digits, s.scale, s.blur, s.noise, s.offset, seed, false);
            const Read r = readProfile(*reader, p);
            if (r.result == 2 && r.confidence > 0.3f && r.slot.text == s.digits &&
                readProfile(*reader, reversed(p)).result < 2)
                weak[k].push_back(p);
        }
    ASSERT_EQ(weak[0].size(), 2u);
    ASSERT_EQ(weak[1].size(), 2u);
    const struct {
        std::vector<eanprofile::Profile> rows;
        int32_t result;
        const char* text;
    } groups[] = {{{weak[0][0]}, 1, nullptr},
                  {{weak[0][0], weak[1][0]}, 1, nullptr},
                  {{weak[0][0], weak[0][1]}, 2, symbols[0].digits},
                  {{weak[1][0], weak[0][0], weak[1][1]}, 2, symbols[1].digits}};
    for (const auto& g : groups) {
        Rows rows = rowsOf(g.rows);
        reader->syncAngle = 1.5707964f;
        LinearResult slot;
        EXPECT_EQ(reader->readCandidates(rows.image, bandOf(), rows.candidates, slot), g.result) << g.rows.size();
        if (g.text) {
            EXPECT_EQ(slot.text, g.text);
        }
    }
}

// ---- rough sync ------------------------------------------------------------------------

// Horizontal scanlines two pixels apart (record i on row 2i), without spans.
void clearScanlines(LinearCodeRecognizer& r) {
    for (int32_t i = 0; i < r.scanlines.size(); ++i) {
        ScanlineRecord& s = r.scanlines[i];
        s.setEndpoints(0, int16_t(2 * i), 399, int16_t(2 * i));
        s.sampleCount = 400;
        s.candidateSpans.clear();
    }
}

void addSpan(LinearCodeRecognizer& r, int32_t record, int16_t first, int16_t last) {
    r.scanlines[record].candidateSpans.push_back(CandidateSpan{first, last});
}

// Spans that line up across neighbouring scanlines form a group of at least
// three; the group's spans leave their records, one to each candidate.
TEST(RoughSync, SpansThatLineUpFormAGroup) {
    auto reader = makeRecognizer();
    qor::matrix<uint8_t> image(100, 400);
    image.fill(200);
    qor::vector<ScanlineRecord> candidates;
    clearScanlines(*reader);
    for (int32_t i = 10; i < 13; ++i) addSpan(*reader, i, int16_t(50 + (i - 10)), int16_t(250 + (i - 10)));
    addSpan(*reader, 11, 20, 380);  // lines up with nothing
    addSpan(*reader, 38, 50, 250);  // 56 pixels across: beyond a quarter of the span's length
    const float score = reader->roughSync(image, candidates);
    ASSERT_GT(score, 0.0f);
    ASSERT_EQ(candidates.size(), 3);
    for (int32_t q = 0; q < 3; ++q) {
        ASSERT_EQ(candidates[q].candidateSpans.size(), 1);
        EXPECT_EQ(candidates[q].candidateSpans[0].last - candidates[q].candidateSpans[0].first, 200);
    }
    EXPECT_EQ(reader->scanlines[10].candidateSpans.size(), 0);
    ASSERT_EQ(reader->scanlines[11].candidateSpans.size(), 1);
    EXPECT_EQ(reader->scanlines[11].candidateSpans[0].first, 20);  // later spans moved down
    EXPECT_EQ(reader->scanlines[38].candidateSpans.size(), 1);
    // What is left forms no group; the candidates stay as they are.
    EXPECT_EQ(reader->roughSync(image, candidates), -1.0f);
    EXPECT_EQ(candidates.size(), 3);
}

TEST(RoughSync, GroupsNeedTwoSpansBesidesTheSeedAndSeedsOfSymbolLength) {
    auto reader = makeRecognizer();
    qor::matrix<uint8_t> image(100, 400);
    image.fill(200);
    qor::vector<ScanlineRecord> candidates;
    const struct {
        int16_t length;
        int records;
        bool group;
    } cases[] = {{200, 2, false}, {200, 3, true}, {98, 6, false}, {99, 6, true}, {593, 6, true}, {594, 6, false}};
    for (const auto& c : cases) {
        clearScanlines(*reader);
        for (int32_t i = 0; i < c.records; ++i) addSpan(*reader, i, 5, int16_t(5 + c.length));
        EXPECT_EQ(reader->roughSync(image, candidates) > 0.0f, c.group) << c.length << " x " << c.records;
    }
    // A record of more than 14 spans seeds no group but joins one.
    clearScanlines(*reader);
    for (int32_t i = 0; i < 3; ++i)
        for (int k = 0; k < (i == 0 ? 15 : 1); ++k) addSpan(*reader, i, int16_t(5 + 10 * k), int16_t(205 + 10 * k));
    EXPECT_GT(reader->roughSync(image, candidates), 0.0f);
    EXPECT_EQ(candidates.size(), 3);
    EXPECT_EQ(reader->scanlines[0].candidateSpans.size(), 14);
}

// ---- bad input -------------------------------------------------------------------------

TEST(LinearCodeRecognizer, BadInputReadsNothing) {
    auto reader = makeRecognizer();
    qor::matrix<uint8_t> image(60, 80);
    image.fill(200);
    float quad[8] = {0, 60, 0, 0, 80, 0, 80, 60};
    {
        lindettest::MessageLog log;
        EXPECT_FALSE(reader->process(image, {0.0f, 0.0f}, nullptr, nullptr, kContrast));
        EXPECT_TRUE(log.has("ERROR|"));
        EXPECT_TRUE(log.has("No region corners given"));
        qor::matrix<uint8_t> empty;
        EXPECT_FALSE(reader->process(empty, {0.0f, 0.0f}, quad, nullptr, kContrast));
        EXPECT_TRUE(log.has("Cannot scan an image of 0x0"));
    }

    // Regions of less than two pixels, garbage quads and hints, tiny and noisy frames.
    std::mt19937 rng(1177);
    const float nan = std::nanf("");
    const float quads[][8] = {{10, 11, 10, 10, 11, 10, 11, 11}, {0, 60, 0, 0, 1, 0, 1, 60},
                              {nan, nan, nan, nan, nan, nan, nan, nan}, {80, 0, 80, 60, 0, 60, 0, 0}};
    qor::matrix<uint8_t> noise(60, 80);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 80; ++x) noise(y, x) = uint8_t(rng() & 255);
    for (const auto& q : quads)
        for (const Point2f hint : {Point2f{0.0f, 0.0f}, Point2f{nan, 1.0f}, Point2f{1e30f, -1e30f}})
            for (const qor::matrix<uint8_t>* m : {&image, &noise}) {
                float copy[8];
                std::copy(q, q + 8, copy);
                EXPECT_FALSE(reader->process(*m, hint, copy, nullptr, kContrast));
            }
    // A region far larger than the frame (corners clamped to 16 bits): long
    // scanlines, mostly outside, read as light.
    float huge[8] = {-1e9f, 1e9f, -1e9f, -1e9f, 1e9f, -1e9f, 1e9f, 1e9f};
    EXPECT_FALSE(reader->process(noise, {1.0f, 0.0f}, huge, nullptr, kContrast));
    qor::matrix<uint8_t> one(1, 1);
    float unit[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_FALSE(reader->process(one, {0.0f, 0.0f}, unit, nullptr, kContrast));
    EXPECT_FALSE(reader->process(noise, {0.0f, 0.0f}, quad, nullptr, std::nanf("")));
}

// ---- the worker pool ------------------------------------------------------------------

// A pool task that counts its runs.
class CountingTask : public PoolTask {
public:
    explicit CountingTask(std::atomic<int>* runs) : runs_(runs) {
        runnerCount = -1;
        runnerLimit = 1;
    }
    void run() override { runs_->fetch_add(1); }

private:
    std::atomic<int>* runs_;
};

// Sampling runs on the calling thread and leaves the process-wide pool as it
// is: another thread's tasks keep running to completion meanwhile, and the
// pool's configuration is the same afterwards.
TEST(LinearCodeRecognizer, SamplingLeavesThePoolAlone) {
    if (!testsupport::requireTool("zint")) return;
    ThreadPool& pool = ThreadPool::instance();
    pool.setThreadCount(3);
    ASSERT_EQ(pool.threadCount(), 3);

    std::atomic<bool> stop{false};
    std::atomic<int> submitted{0}, runs{0};
    std::future<void> other = std::async(std::launch::async, [&]() {
        while (!stop.load()) {
            CountingTask task(&runs);
            ThreadPool::instance().submitAndWait(task);
            submitted.fetch_add(1);
        }
    });

    std::mt19937 rng(1178);
    auto reader = makeRecognizer();
    int read = 0;
    for (int i = 0; i < 6; ++i) {
        const Symbol s = randomSymbol(rng, i % 2 == 1);
        RegionOptions o;
        o.moduleSize = 1.5f + 0.2f * i;
        o.angle = kScanAngles[i];
        o.blur = 0.7f;
        o.noise = 2.0f;
        read += readsAs(run(*reader, render(s.runs, o), {0.0f, 0.0f}), s);
        EXPECT_EQ(pool.threadCount(), 3) << "after read " << i;
    }
    stop.store(true);
    const bool finished = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ASSERT_TRUE(finished) << "the other thread's pool tasks did not complete";
    EXPECT_EQ(read, 6);
    EXPECT_GT(submitted.load(), 0);
    EXPECT_EQ(runs.load(), submitted.load());
    EXPECT_EQ(pool.threadCount(), 3);
    EXPECT_EQ(pool.workers.size(), 3u);
    pool.setThreadCount(-1);
}

// Blurred noise is all bar-like spans: without a bound every group of every
// angle had its guards fitted on every scanline (about 30 grid points of fits
// a pixel on such frames, three times what photographs need). The fits of one
// call stop at the budget, 16 grid points a pixel of the region, give no read,
// and the next call starts afresh.
TEST(LinearCodeRecognizer, TexturedFramesStopAtTheFitBudget) {
    const int w = 232, h = 32;
    std::mt19937 rng(35);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> noise(size_t(w) * h);
    for (float& v : noise) v = unit(rng);
    std::vector<uint8_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            int count = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h) {
                        sum += noise[size_t(y + dy) * w + x + dx];
                        ++count;
                    }
            pixels[size_t(y) * w + x] = uint8_t(std::fmax(0.0f, std::fmin(255.0f, 128.0f + 1020.0f * (sum / count - 0.5f))));
        }
    const qor::matrix<uint8_t> image(h, w, pixels.data());
    auto reader = makeRecognizer();
    // The most one span's guard fits or one digit position of the sequence search adds past the check.
    const int64_t slack = 25000;
    for (int hinted = 0; hinted < 2; ++hinted) {
        float quad[8] = {0, float(h), 0, 0, float(w), 0, float(w), float(h)};
        EXPECT_FALSE(reader->process(image, hinted ? Point2f{1.0f, 0.0f} : Point2f{0.0f, 0.0f}, quad, nullptr, kContrast));
        EXPECT_EQ(reader->lastFitBudget, LinearCodeRecognizer::kFitWorkPerPixel * w * h);
        // The hinted angles exhaust it.
        if (hinted) {
            EXPECT_GE(reader->fitWork, reader->lastFitBudget);
        }
        EXPECT_LE(reader->fitWork, reader->lastFitBudget + slack) << hinted;
        // Outside process the stages are not bounded.
        EXPECT_EQ(reader->fitBudget, LinearCodeRecognizer::kUnboundedFits);
    }
    // A region partly off the image is budgeted by its part on the image.
    float offImage[8] = {-100, float(h), -100, 0, float(w) / 2, 0, float(w) / 2, float(h)};
    reader->process(image, Point2f{0.0f, 0.0f}, offImage, nullptr, kContrast);
    EXPECT_EQ(reader->lastFitBudget, LinearCodeRecognizer::kFitWorkPerPixel * (w / 2) * h);
}

}  // namespace

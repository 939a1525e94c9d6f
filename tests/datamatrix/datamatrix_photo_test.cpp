// The DataMatrix reader on the photograph collection, without the region
// analysis: the detector searches each gray photograph as a whole, its
// modules are sampled from the photograph binarised as a whole and decoded.
// Per folder the reads and wrong reads are counted against floors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BarcodeDetectionPass.h"
#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "CandidateRegion.h"
#include "CodeAlignment.h"
#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixStep.h"
#include "Image.h"
#include "QRDecoder.h"
#include "support/collection_text.h"
#include "support/photo_binarise.h"
#include "support/test_support.h"

namespace {

// The detector's DataMatrix step on the region's crop.
DataMatrixOutcome readRegion(BarcodeDetector& detector, const Image& image, const CandidateRegion& region,
                             const Image& crop, CodeRead& read) {
    const ReaderSettings settings;
    qor::matrix<uint8_t> modules;
    RegionContext ctx(image, region, 0, crop, nullptr, settings, detector.binarized, modules);
    return detector.dataMatrixStep->read(ctx, read);
}

struct Folder {
    const char* name;
    int floor;  // reads at least; no wrong read anywhere
};

// The counts when written (reference counts 30, 13, 26, 21). Among the causes
// of what stays unread:
// - datamatrix-1: nine symbols with a quiet zone of two pixels or less or
//   with modules of one or two pixels (edges are traced from three pixels
//   inside the image, so none is seen along a finder on the image border,
//   and modules of two pixels measure 2 x 1.414 / 1.44 = 1.96, below the
//   smallest module of two pixels), a mirrored one (its L turns the other
//   way: 12 columns by 36 rows, a size the table lacks), and distorted.pgm,
//   whose columns narrow from 4 to 2 pixels beside rows of 3 (no projective
//   transform fits: measured as 14 x 14, the walk loses the right clock
//   column). The detection pass reads five of the nine (crops of small
//   modules enlarged, with a band of ground along a side on the frame's
//   edge); the other four lie below its minimum span;
// - datamatrix-2/16: sampled from the photograph binarised in 8 x 8 blocks,
//   too many modules beside the solid finder come out dark and the error
//   correction fails (the detection pass reads it from finer blocks);
// - datamatrix-3: no finder candidate on seven: the two longest segments of
//   dm-2, dm-9 and dm-f meet 19 to 36 degrees off a right angle (those of
//   dm-e and dm-j 10.1 to 10.4 degrees off, beyond the ten allowed), and on
//   dm-2x2-#669-2, dm-0, dm-e and dm-j the pairs that do meet fail the
//   colour test (a bent leg: the straight leg runs off the finder in its
//   middle sections, whose contrast has the other sign). The oblique search
//   afterwards (legs up to 40 degrees off square, bent pairs tried in both
//   colours, leg module ratios up to 1.4, modules measured by the longer
//   diagonal) reads dm-9 and dm-j, dm-f (modules of 3.1 pixels measured 1.9
//   by the short diagonal of its 56-degree corner), dm-0 (bent leg) and dm-e
//   (bent leg, leg ratio 1.26); dm-2's skewed pair traces but its colour
//   test contradicts and neither colour gives a size, #669-2 has no pair
//   that traces. No size agreeing with the finder on five: #794 (legs 106
//   and 82 pixels, a ratio of 1.29
//   against 1.25), OldDetectorFallback (a gap in the finder column ends the
//   left leg at 132 of 224 pixels), dm-2x2-#1088 (a bent bottom row traced
//   for 80 of 337 pixels), dm-k (a blurred bottom row traced for 52 of about
//   86 pixels) and dm-7 (the finder profile falls on over the dark modules
//   beside the finder: 9 pixels for modules of 5 to 6); dm-2x2-a, a 48 x 48
//   symbol, is tried as 52, 49, 47 and 45 (48 lies too near 52 in module size
//   for the search order) and the clock walk of 52 x 52 misses its first
//   step; dm-2x2-b (no expected text) likewise; dm-2x2-#1063 and
//   dm-2x2-#1072-2 are located with their right sizes (44 and 48) but their
//   uneven module pitch leaves too many wrong modules for one projective
//   transform. dm-6, a white label on a dark ground taken first for a light
//   symbol, is read from a later finder candidate;
// - datamatrix-4: DMRE rectangles, which the symbol table lacks.
const Folder kFolders[] = {
    {"datamatrix-1", 19},
    {"datamatrix-2", 12},
    {"datamatrix-3", 17},
    {"datamatrix-4", 0},
};

std::string withoutZeroBytes(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\0') out += c;
    return out;
}

// The decoded text of the photograph, or false when nothing was decoded.
// As in the detection pass, skewed finders are searched when the square ones
// gave no text.
bool readPhotograph(const testsupport::GrayImage& g, std::string& text, bool skewed = false) {
    const qor::matrix<uint8_t> gray(g.height, g.width, const_cast<uint8_t*>(g.pixels.data()));
    DataMatrixDetector detector;
    detector.obliqueSearch = skewed;
    if (!detector.detect(gray)) return !skewed && readPhotograph(g, text, true);
    testsupport::GrayImage binary = testsupport::binariseByBlockMeans(g);
    const qor::matrix<uint8_t> bin(binary.height, binary.width, binary.pixels.data());
    // As in the detection pass, a located symbol that does not decode makes
    // way for the later finder candidates.
    do {
        const int32_t v = detector.getVersion();
        qor::matrix<uint8_t> modules;
        if (!detector.align(bin, modules)) continue;
        for (int32_t r = 0; r < modules.rows; ++r)
            for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
        DataMatrixDecoder decoder;
        if (decodeDataMatrix(decoder, modules, uint32_t(v)) != kDataMatrixOk) continue;
        text = decoder.text;
        return true;
    } while (detector.detectNext());
    return !skewed && readPhotograph(g, text, true);
}

}  // namespace

TEST(DataMatrixPhotographs, WholeFrameReadsPerFolder) {
    QUEL_REQUIRE_REAL_DATA();
    for (const Folder& f : kFolders) {
        int reads = 0, wrong = 0;
        const int images = testsupport::forEachPhotograph(
            f.name, [&](const testsupport::RealSample& s, const testsupport::GrayImage& g) {
                std::string text;
                if (!readPhotograph(g, text)) return;
                const std::string got = testsupport::collectionForm(text, kBarcodeDataMatrix);
                if (s.hasExpected && got == withoutZeroBytes(s.expected)) {
                    ++reads;
                    return;
                }
                ++wrong;
                ADD_FAILURE() << s.image << ": read '" << text << "'";
            });
        EXPECT_GT(images, 0) << "folder " << f.name << " missing";
        std::printf("%-14s %2d images: %2d read, %d wrong (floor %d)\n", f.name, images, reads, wrong, f.floor);
        EXPECT_GE(reads, f.floor) << f.name;
        EXPECT_EQ(wrong, 0) << f.name;
    }
}

// The transform estimate samples at random from a generator of its own: the
// reads of a folder, their texts and outlines are the same in reverse order
// and after other draws from the C library's rand.
TEST(DataMatrixPhotographs, ReadsDoNotDependOnTheOrderOfTheImages) {
    QUEL_REQUIRE_REAL_DATA();
    std::vector<testsupport::GrayImage> images;
    for (const char* folder : {"datamatrix-2", "datamatrix-3"})
        testsupport::forEachPhotograph(folder, [&](const testsupport::RealSample&, const testsupport::GrayImage& g) {
            images.push_back(g);
        });
    ASSERT_GT(images.size(), 0u);
    struct Outcome {
        bool read = false;
        std::string text;
        Quad16 corners;
    };
    auto run = [&](bool reverse) {
        std::vector<Outcome> out(images.size());
        for (size_t k = 0; k < images.size(); ++k) {
            const size_t i = reverse ? images.size() - 1 - k : k;
            std::srand(unsigned(k * 7919 + 1));
            out[i].read = readPhotograph(images[i], out[i].text);
            const qor::matrix<uint8_t> gray(images[i].height, images[i].width,
                                            const_cast<uint8_t*>(images[i].pixels.data()));
            DataMatrixDetector detector;
            if (detector.detect(gray)) out[i].corners = detector.codeCorners();
        }
        return out;
    };
    const std::vector<Outcome> forward = run(false), backward = run(true);
    int reads = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        reads += forward[i].read;
        EXPECT_EQ(forward[i].read, backward[i].read) << i;
        EXPECT_EQ(forward[i].text, backward[i].text) << i;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(forward[i].corners.x[k], backward[i].corners.x[k]) << i;
            EXPECT_EQ(forward[i].corners.y[k], backward[i].corners.y[k]) << i;
        }
    }
    EXPECT_GT(reads, 0);
}

// A region whose module size the region analysis underestimates is read from
// a crop enlarged twice. On these photographs the finder's edges, a little
// bent, then break into segments that do not join and the crop alone gives
// no symbol; the DataMatrix step reads the region again at frame scale.
TEST(DataMatrixPhotographs, EnlargedRegionIsReadAgainAtFrameScale) {
    QUEL_REQUIRE_REAL_DATA();
    int tried = 0;
    for (const char* name : {"datamatrix-2/01.pgm", "datamatrix-2/02.pgm", "datamatrix-2/13.pgm"}) {
        SCOPED_TRACE(name);
        const std::string path = testsupport::realDataDir() + "/" + name;
        testsupport::GrayImage g;
        if (!testsupport::readPnm(path, g)) continue;
        std::string expected;
        for (const testsupport::RealSample& s : testsupport::realSamples("datamatrix-2"))
            if (s.image == path) expected = withoutZeroBytes(s.expected);
        ASSERT_FALSE(expected.empty());
        ++tried;
        ImagePtr image = createImage(g.pixels.data(), uint16_t(g.width), uint16_t(g.height), media::FORMAT_GRAY8);
        ASSERT_TRUE(image);
        // The whole photograph as a two-dimensional region with modules of
        // two pixels, read at twice its size (level -1).
        CandidateRegion region;
        region.setFromRect(Rect16(0, 0, int16_t(g.width - 1), int16_t(g.height - 1)), Point2f{0.0f, 0.0f}, 2);
        region.kind = kRegionTwoDimensional;
        region.level = -1;
        region.scale = 0.5f;
        ImagePtr crop = region.crop(*image);
        ASSERT_TRUE(crop);
        ASSERT_EQ(crop->width(), 2 * (g.width - 1));
        const qor::matrix<uint8_t> view(crop->height(), crop->width(), const_cast<uint8_t*>(crop->data()));

        BarcodeDetector detector(0, BarcodeTargetDataMatrix);
        ASSERT_NE(detector.dataMatrixDetector, nullptr);
        EXPECT_FALSE(detector.dataMatrixDetector->detect(view)) << "the enlarged crop alone holds a symbol";
        resizeByteMatrix(detector.binarized, view.rows, view.cols);
        binariseRegionCrop(*crop, view, 4.0f, region.minSide, detector.binarized);
        CodeRead read;
        EXPECT_EQ(readRegion(detector, *image, region, *crop, read), DataMatrixOutcome::Located);
        ASSERT_EQ(read.status, 0);
        ASSERT_TRUE(read.hasContent);
        EXPECT_EQ(read.content.text, expected);
        EXPECT_EQ(read.content.type, uint32_t(kBarcodeDataMatrix));
        // The outline in frame pixels lies inside the photograph.
        for (int k = 0; k < 4; ++k) {
            EXPECT_GE(read.corners.x[k], 0.0f);
            EXPECT_LE(read.corners.x[k], float(g.width));
            EXPECT_GE(read.corners.y[k], 0.0f);
            EXPECT_LE(read.corners.y[k], float(g.height));
        }
    }
    EXPECT_EQ(tried, 3);
}

namespace {

// The photograph of the collection and its expected text (zero bytes left out).
bool photograph(const char* name, testsupport::GrayImage& g, std::string& expected) {
    const std::string path = testsupport::realDataDir() + "/" + name;
    if (!testsupport::readPnm(path, g)) return false;
    const std::string folder = std::string(name).substr(0, std::string(name).find('/'));
    for (const testsupport::RealSample& s : testsupport::realSamples(folder))
        if (s.image == path) expected = withoutZeroBytes(s.expected);
    return !expected.empty();
}

// The whole photograph as a two-dimensional region read at frame scale.
CandidateRegion wholeFrameRegion(const testsupport::GrayImage& g, int32_t module) {
    CandidateRegion region;
    region.setFromRect(Rect16(0, 0, int16_t(g.width), int16_t(g.height)), Point2f{0.0f, 0.0f}, module);
    region.kind = kRegionTwoDimensional;
    region.level = 0;
    region.scale = 1.0f;
    return region;
}

}  // namespace

// datamatrix-2/16: 2.4-pixel modules, blurred. Binarised in the blocks the
// region's module size gives (eight pixels, several modules), the light
// modules beside the solid finder row fall dark and the error correction
// fails; the DataMatrix step samples the located symbol again from blocks of
// half the size and reads it.
TEST(DataMatrixPhotographs, LocatedSymbolIsSampledAgainFromFinerBlocks) {
    QUEL_REQUIRE_REAL_DATA();
    testsupport::GrayImage g;
    std::string expected;
    ASSERT_TRUE(photograph("datamatrix-2/16.pgm", g, expected));
    ImagePtr image = createImage(g.pixels.data(), uint16_t(g.width), uint16_t(g.height), media::FORMAT_GRAY8);
    ASSERT_TRUE(image);
    const CandidateRegion region = wholeFrameRegion(g, 2);
    const qor::matrix<uint8_t> view(g.height, g.width, g.pixels.data());
    BarcodeDetector detector(0, BarcodeTargetDataMatrix);
    ASSERT_NE(detector.dataMatrixDetector, nullptr);
    resizeByteMatrix(detector.binarized, view.rows, view.cols);
    binariseRegionCrop(*image, view, float(region.moduleSize), region.minSide, detector.binarized);

    // The region's own binarisation: located, not decoded.
    ASSERT_TRUE(detector.dataMatrixDetector->detect(view));
    const int32_t v = detector.dataMatrixDetector->getVersion();
    qor::matrix<uint8_t> modules;
    ASSERT_TRUE(detector.dataMatrixDetector->align(detector.binarized, modules));
    for (int32_t r = 0; r < modules.rows; ++r)
        for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
    DataMatrixDecoder decoder;
    EXPECT_EQ(decodeDataMatrix(decoder, modules, uint32_t(v)), kDataMatrixReedSolomonFailed);

    CodeRead read;
    EXPECT_EQ(readRegion(detector, *image, region, *image, read), DataMatrixOutcome::Located);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.content.text, expected);
}

// Photographs that the DataMatrix step reads only with its own handling of a
// region: symbols whose quiet zone the frame's edge cuts to half a module
// (IDAutomation: 4-pixel modules, 2 pixels; eci-mixed and the GS1 figure:
// 2-pixel modules, 1 pixel; read from the region's enlarged crop), and the
// 144 x 144 symbol of 2-pixel modules with a quiet zone of one module, which
// the analysis reads at frame scale. The DataMatrix detector alone finds
// none of them in the photograph.
TEST(DataMatrixPhotographs, RegionsAtTheFramesEdgeAndOfTwoPixelModules) {
    QUEL_REQUIRE_REAL_DATA();
    struct Case {
        const char* name;
        int32_t level;
        int32_t module;  // the region finder's estimate
    };
    const Case cases[] = {
        {"datamatrix-1/abcd-52x52-IDAutomation.pgm", -1, 7},
        {"datamatrix-1/eci-mixed.pgm", -1, 2},
        {"datamatrix-1/gs1-figure-4.15.1-2-32x32.pgm", -1, 1},
        {"datamatrix-1/144x144_wrong.pgm", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::GrayImage g;
        std::string expected;
        ASSERT_TRUE(photograph(c.name, g, expected));
        ImagePtr image = createImage(g.pixels.data(), uint16_t(g.width), uint16_t(g.height), media::FORMAT_GRAY8);
        ASSERT_TRUE(image);
        const qor::matrix<uint8_t> gray(g.height, g.width, g.pixels.data());
        DataMatrixDetector alone;
        EXPECT_FALSE(alone.detect(gray));

        CandidateRegion region = wholeFrameRegion(g, c.module);
        region.level = c.level;
        region.scale = c.level < 0 ? 0.5f : 1.0f;
        ImagePtr crop = region.crop(*image);
        ASSERT_TRUE(crop);
        const qor::matrix<uint8_t> view(crop->height(), crop->width(), const_cast<uint8_t*>(crop->data()));
        BarcodeDetector detector(0, BarcodeTargetDataMatrix);
        resizeByteMatrix(detector.binarized, view.rows, view.cols);
        binariseRegionCrop(*crop, view, float(c.module) / region.scale, region.minSide, detector.binarized);
        CodeRead read;
        EXPECT_EQ(readRegion(detector, *image, region, *crop, read), DataMatrixOutcome::Located);
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(testsupport::collectionForm(read.content.text.c_str(), read.content.type), expected);
        // The outline in frame pixels, within two pixels of the photograph.
        for (int k = 0; k < 4; ++k) {
            EXPECT_GE(read.corners.x[k], -2.0f);
            EXPECT_LE(read.corners.x[k], float(g.width) + 2.0f);
            EXPECT_GE(read.corners.y[k], -2.0f);
            EXPECT_LE(read.corners.y[k], float(g.height) + 2.0f);
        }
    }
}

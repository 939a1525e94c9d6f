// The candidate region finder on whole frames: uniform frames, the scan grid,
// focus-point mode, bad input, and zint and qrencode symbols placed at known
// positions and rotations, checked by what the readers make of the regions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CandidateRegionFinder.h"
#include "region_test_helpers.h"
#include "support/test_support.h"

namespace {

using namespace regiontest;

int32_t find(const Image& image, const Rect16& rect, CandidateRegionList& regions, RegionFinderParams* out = nullptr) {
    RegionFinderParams params;
    initRegionFinder(params);
    const int32_t n = findCandidateRegions(params, image, rect, regions);
    if (out) *out = params;
    return n;
}

TEST(RegionFinder, InitialParameters) {
    RegionFinderParams p;
    p.columnCells = 3;
    p.typicalRun = 9.0f;
    p.pixels = reinterpret_cast<const uint8_t*>(&p);
    initRegionFinder(p);
    EXPECT_EQ(p.columnCells, 10);
    EXPECT_EQ(p.rowCells, 10);
    EXPECT_EQ(p.rowPass, 1);
    EXPECT_EQ(p.typicalRun, 1.0f);
    EXPECT_EQ(p.pixels, nullptr);
    EXPECT_EQ(p.searchRect, Rect16(0, 0, 0, 0));
}

TEST(RegionFinder, UniformFrameHasNoRegion) {
    for (uint8_t value : {0, 128, 255}) {
        ImagePtr img = uniformImage(320, 240, value);
        CandidateRegionList regions;
        regions.push_back(CandidateRegion());  // emptied first
        EXPECT_EQ(find(*img, wholeFrame(*img), regions), 0);
        EXPECT_EQ(regions.size(), 0);
        EXPECT_EQ(find(*img, Rect16(50, 50, 50, 50), regions), 0) << "focus point";
    }
}

TEST(RegionFinder, GridGeometry) {
    struct Case {
        int w, h;
        int cellW, cellH, minTexturedColumns;
    } cases[] = {
        {200, 150, 20, 20, 5},    // height clamped from 15; 10 columns aimed at
        {1000, 800, 75, 75, 6},   // both clamped: 13 columns, 10 rows
        {640, 480, 64, 48, 5},    // neither clamped
        {2000, 300, 75, 30, 13},  // 26 columns
    };
    for (const Case& c : cases) {
        ImagePtr img = uniformImage(c.w, c.h, 90);
        CandidateRegionList regions;
        RegionFinderParams p;
        find(*img, wholeFrame(*img), regions, &p);
        EXPECT_EQ(p.cellWidth, c.cellW) << c.w << "x" << c.h;
        EXPECT_EQ(p.cellHeight, c.cellH) << c.w << "x" << c.h;
        EXPECT_EQ(p.minTexturedLines, c.minTexturedColumns) << c.w << "x" << c.h;
        EXPECT_EQ(p.searchRect, wholeFrame(*img));
    }
}

TEST(RegionFinder, BadInputGivesNoRegion) {
    ImagePtr img = uniformImage(100, 100, 30);
    CandidateRegionList regions;
    EXPECT_EQ(find(*img, Rect16(60, 60, 20, 20), regions), 0) << "reversed rectangle";
    EXPECT_EQ(find(*img, Rect16(200, 200, 300, 300), regions), 0) << "outside the frame";
    Image empty;
    EXPECT_EQ(find(empty, Rect16(0, 0, 10, 10), regions), 0) << "no pixels";
}

}  // namespace

namespace {

using namespace regiontest;

struct Scene {
    ImagePtr image;
    std::vector<Rect16> boxes;  // each symbol's box
};

// Regions of the scene that hold the box.
std::vector<int32_t> holding(const CandidateRegionList& regions, const Rect16& box) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < regions.size(); ++i)
        if (regionHolds(regions[i], box)) out.push_back(i);
    return out;
}

// A linear symbol and a QR symbol side by side, both turned by the angle:
// every symbol lies inside a region, and the linear reader reads the linear
// symbol from the crop of a region that holds it.
TEST(RegionFinder, SymbolsAtRotationsLieInRegionsAndRead) {
    if (!testsupport::requireTool("zint") || !testsupport::requireTool("qrencode")) return;
    const Modules code = zintLinear(20, "REGION-42", 40);
    const Modules qr = qrencodeSymbol("https://example.org/region");
    ASSERT_GT(code.cols, 0);
    ASSERT_GT(qr.cols, 0);
    struct Size {
        int w, h;
        float linearModule, qrModule;
    } sizes[] = {{640, 480, 2.5f, 3.0f}, {1280, 960, 3.0f, 6.0f}};
    for (const Size& s : sizes) {
        for (int angle = 0; angle <= 180; angle += 15) {
            Frame frame(s.w, s.h);
            Placement lp;
            lp.centreX = 0.35f * s.w;
            lp.centreY = 0.42f * s.h;
            lp.moduleSize = s.linearModule;
            lp.angleDegrees = float(angle);
            const Rect16 linearBox = outlineBox(frame.place(code, lp));
            Placement qp;
            qp.centreX = 0.8f * s.w;
            qp.centreY = 0.75f * s.h;
            qp.moduleSize = s.qrModule;
            qp.angleDegrees = float(angle);
            qp.quietModules = 4;
            const Rect16 qrBox = outlineBox(frame.place(qr, qp));
            ImagePtr image = frame.finish(0.7f, 2.0f, uint32_t(angle + s.w));
            CandidateRegionList regions;
            const int32_t n = find(*image, wholeFrame(*image), regions);
            const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h) + " at " +
                                      std::to_string(angle) + " degrees";
            ASSERT_GT(n, 0) << where;
            for (int32_t i = 1; i < n; ++i) EXPECT_GE(regions[i - 1].sortArea, regions[i].sortArea) << where;
            for (const CandidateRegion& r : regions) {
                EXPECT_EQ(r.scale, -1.0f);
                EXPECT_EQ(r.kind, 0);
                EXPECT_FLOAT_EQ(r.sortArea, r.corners.area);
            }
            EXPECT_FALSE(holding(regions, qrBox).empty()) << "QR symbol outside every region, " << where;
            const std::vector<int32_t> linearRegions = holding(regions, linearBox);
            ASSERT_FALSE(linearRegions.empty()) << "linear symbol outside every region, " << where;
            bool read = false;
            for (int32_t i : linearRegions) {
                const LinearRead r = readLinear(regions[i], *image, wholeFrame(*image));
                EXPECT_TRUE(!r.ok || r.text == "REGION-42") << "misread '" << r.text << "', " << where;
                read = read || (r.ok && r.text == "REGION-42");
            }
            EXPECT_TRUE(read) << "linear symbol not read from its region, " << where;
        }
    }
}

// One symbol alone in the middle of the frame: the region holding it is
// analysed as linear for a linear symbol and as two-dimensional (or
// undecided) for a QR symbol.
TEST(RegionFinder, AnalysisTellsLinearFromTwoDimensional) {
    if (!testsupport::requireTool("zint") || !testsupport::requireTool("qrencode")) return;
    struct Case {
        Modules symbol;
        float moduleSize;
        int quiet;
        bool linear;
    } cases[] = {
        {zintLinear(20, "KIND-1", 50), 3.0f, 10, true},
        {zintLinear(13, "590123412345", 50), 3.0f, 10, true},
        {zintLinear(8, "CODE39", 50), 3.0f, 10, true},
        {qrencodeSymbol("two-dimensional kind"), 6.0f, 4, false},
    };
    for (int angle = 0; angle <= 180; angle += 45) {
        for (const Case& c : cases) {
            ASSERT_GT(c.symbol.cols, 0);
            Frame frame(640, 480);
            Placement p;
            p.centreX = 320;
            p.centreY = 240;
            p.moduleSize = c.moduleSize;
            p.angleDegrees = float(angle);
            p.quietModules = c.quiet;
            const Rect16 box = outlineBox(frame.place(c.symbol, p));
            ImagePtr image = frame.finish(0.6f, 2.0f, uint32_t(angle));
            CandidateRegionList regions;
            find(*image, wholeFrame(*image), regions);
            const std::vector<int32_t> h = holding(regions, box);
            ASSERT_FALSE(h.empty()) << angle;
            CandidateRegion r = regions[h[0]];
            ASSERT_TRUE(r.analyse(*image, wholeFrame(*image))) << angle;
            if (c.linear)
                EXPECT_EQ(r.kind, 1) << angle;
            else
                EXPECT_TRUE(r.kind == 2 || r.kind == 3) << "QR analysed as kind " << r.kind << " at " << angle;
        }
    }
}

// A strip less than two cells high or wide (a narrow focus region round a
// linear code, or a clean scan of the code alone, whose lines along the bars
// see no texture) still gets its middle line scanned: the code is found.
// Below one cell there is no line.
TEST(RegionFinder, StripsGetTheirMiddleLine) {
    if (!testsupport::requireTool("zint")) return;
    const Modules symbol = zintLinear(8, "STRIP39", 30);
    ASSERT_GT(symbol.cols, 0);
    for (int side : {36, 24}) {
        for (bool upright : {false, true}) {
            Frame frame(upright ? side : 420, upright ? 420 : side);
            Placement p;
            p.centreX = upright ? side / 2 : 210;
            p.centreY = upright ? 210 : side / 2;
            p.moduleSize = 2.0f;
            p.angleDegrees = upright ? 90.0f : 0.0f;
            const Rect16 box = outlineBox(frame.place(symbol, p));
            ImagePtr image = frame.finish(0.0f, 0.0f, uint32_t(side));
            CandidateRegionList regions;
            ASSERT_GT(find(*image, wholeFrame(*image), regions), 0) << side << (upright ? " upright" : "");
            Rect16 inside = box;
            inside.intersect(wholeFrame(*image));
            EXPECT_FALSE(holding(regions, inside).empty()) << side << (upright ? " upright" : "");
        }
    }
    ImagePtr thin = uniformImage(420, 18, 200);
    CandidateRegionList regions;
    RegionFinderParams params;
    EXPECT_EQ(find(*thin, wholeFrame(*thin), regions, &params), 0);
}

// A focus point searches the whole frame; both passes return it and merge
// into one region.
TEST(RegionFinder, FocusPointGivesTheWholeFrame) {
    if (!testsupport::requireTool("zint")) return;
    const Modules code = zintLinear(20, "FOCUS", 40);
    Frame frame(640, 480);
    Placement p;
    p.centreX = 300;
    p.centreY = 200;
    p.angleDegrees = 10.0f;
    frame.place(code, p);
    ImagePtr image = frame.finish(0.7f, 2.0f, 5);
    CandidateRegionList regions;
    ASSERT_EQ(find(*image, Rect16(300, 200, 300, 200), regions), 1);
    EXPECT_EQ(regions[0].boundingBox(), wholeFrame(*image));
    EXPECT_FLOAT_EQ(regions[0].sortArea, 640.0f * 480.0f);
    CandidateRegion r = regions[0];
    ASSERT_TRUE(r.analyse(*image, Rect16(300, 200, 300, 200)));
    EXPECT_EQ(r.kind, 1);
    const Point16* focus = r.focusOffset(Rect16(300, 200, 300, 200));
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(*focus, Point16(int(300 / r.scale), int(200 / r.scale)));
}

}  // namespace

namespace {

using namespace regiontest;

// A QR symbol and a long linear symbol far apart on white paper, both less
// than half the frame high: the row pass refines its lines (the spacing
// handed to the grouping is halved), the runs of each symbol are grouped
// apart and each symbol gets a region of its own, holding it and not the
// other; the linear reader reads the linear symbol from its region's crop.
// (With 2-pixel modules the typical run comes out at 4 pixels, and the
// analysis then reads the crop one level coarser, too coarse for the reader.)
TEST(RegionFinder, SymbolsApartGetRegionsOfTheirOwn) {
    if (!testsupport::requireTool("zint") || !testsupport::requireTool("qrencode")) return;
    const Modules qr =
        qrencodeSymbol("https://example.org/a/rather/long/address/for/a/larger/version/of/the/symbol?with=query");
    const Modules code = zintLinear(20, "REGION-42-LONGER", 100);
    ASSERT_GT(qr.cols, 0);
    ASSERT_GT(code.cols, 0);
    struct Case {
        float angle, linearModule, blur;
        int cellWidth;  // 37 when the columns were refined too
        bool read;
    } cases[] = {
        {0.0f, 2.0f, 0.7f, 37, false},
        {180.0f, 2.0f, 0.7f, 37, false},
        {0.0f, 2.5f, 1.0f, 75, true},
    };
    for (const Case& c : cases) {
        Frame frame(1280, 960, 225.0f);
        Placement qp;
        qp.centreX = 350;
        qp.centreY = 480;
        qp.moduleSize = 2.0f;
        qp.quietModules = 4;
        qp.angleDegrees = c.angle;
        const Rect16 qrBox = outlineBox(frame.place(qr, qp));
        Placement lp;
        lp.centreX = 950;
        lp.centreY = 480;
        lp.moduleSize = c.linearModule;
        lp.angleDegrees = c.angle;
        const Rect16 codeBox = outlineBox(frame.place(code, lp));
        ImagePtr image = frame.finish(c.blur, 0.0f, 1);
        const std::string what = "angle " + std::to_string(int(c.angle)) + ", module " + std::to_string(c.linearModule);

        RegionFinderParams params;
        CandidateRegionList regions, groups;
        initRegionFinder(params);
        ASSERT_EQ(findCandidateRegions(params, *image, wholeFrame(*image), regions, &groups), 2) << what;
        EXPECT_EQ(groups.size(), 0) << "grouped as usual: nothing apart; " << what;
        EXPECT_EQ(params.cellHeight, 37) << "rows refined: half of 75; " << what;
        EXPECT_EQ(params.cellWidth, c.cellWidth) << what;
        EXPECT_GE(regions[0].sortArea, regions[1].sortArea);
        int linear = -1, square = -1;
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(regions[i].boundingBox(), wholeFrame(*image)) << what;
            if (regionHolds(regions[i], codeBox)) linear = i;
            if (regionHolds(regions[i], qrBox)) square = i;
        }
        ASSERT_GE(linear, 0) << what;
        ASSERT_GE(square, 0) << what;
        ASSERT_NE(linear, square) << what;
        CandidateRegion a = regions[linear], b = regions[square];
        ASSERT_TRUE(a.analyse(*image, wholeFrame(*image))) << what;
        EXPECT_EQ(a.kind, 1) << what;
        ASSERT_TRUE(b.analyse(*image, wholeFrame(*image))) << what;
        EXPECT_TRUE(b.kind == 2 || b.kind == 3) << b.kind << ", " << what;
        const LinearRead read = readLinear(regions[linear], *image, wholeFrame(*image));
        EXPECT_TRUE(!read.ok || read.text == "REGION-42-LONGER") << "misread '" << read.text << "', " << what;
        if (c.read) {
            EXPECT_TRUE(read.ok) << what;
        }
    }
}

}  // namespace

// Two linear codes far apart on a 640 x 480 frame: the finder gives the whole
// frame as the only region (texture too coarse for the frame's size), and
// asked for its groups it also gives places of the codes, at least one of
// them holding one code and not the other. (Where the finder groups the
// texture itself, it gives no groups apart: SymbolsApartGetRegionsOfTheirOwn.)
TEST(RegionFinder, WholeFrameComesWithTheGroupsOfItsCodes) {
    const Modules first = zintLinear(13, "576384188534", 60), second = zintLinear(13, "510236708547", 60);
    ASSERT_GT(first.cols, 0);
    ASSERT_GT(second.cols, 0);
    struct Case {
        float angle1, angle2;
    } cases[] = {{18.0f, 8.0f}, {-15.0f, 10.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        const std::string what = "angles " + std::to_string(int(c.angle1)) + ", " + std::to_string(int(c.angle2));
        Frame frame(640, 480, 190.0f);
        Placement a, b;
        a.centreX = 150, a.centreY = 130, a.moduleSize = 2.0f, a.angleDegrees = c.angle1;
        b.centreX = 440, b.centreY = 340, b.moduleSize = 2.0f, b.angleDegrees = c.angle2;
        const Rect16 boxA = outlineBox(frame.place(first, a)), boxB = outlineBox(frame.place(second, b));
        ImagePtr image = frame.finish(0.8f, 3.0f, 5);
        CandidateRegionList plain, regions, groups;
        ASSERT_EQ(find(*image, wholeFrame(*image), plain), 1) << what;
        RegionFinderParams params;
        initRegionFinder(params);
        ASSERT_EQ(findCandidateRegions(params, *image, wholeFrame(*image), regions, &groups), 1) << what;
        EXPECT_EQ(regions[0].boundingBox(), plain[0].boundingBox()) << what;
        EXPECT_EQ(regions[0].boundingBox(), wholeFrame(*image)) << what;
        bool apart = false;
        for (int32_t i = 0; i < groups.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(groups[i - 1].sortArea, groups[i].sortArea) << what;
            }
            apart = apart || regionHolds(groups[i], boxA) != regionHolds(groups[i], boxB);
        }
        EXPECT_TRUE(apart) << what;
    }
}

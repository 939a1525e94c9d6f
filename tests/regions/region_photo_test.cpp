// The finder on the photograph collection: every photograph large enough to
// be scanned gets regions inside the frame, largest first, and the linear
// reader reads the linear codes from the crops of those regions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CandidateRegionFinder.h"
#include "region_test_helpers.h"
#include "support/test_support.h"

namespace {

using namespace regiontest;

// Code 128's extended characters come out as bytes 128 to 255; the
// collection writes them in UTF-8.
std::string utf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += c < 0x80 ? std::string(1, char(c)) : std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    return out;
}

ImagePtr load(const testsupport::RealSample& s) {
    testsupport::GrayImage g;
    if (!testsupport::readPnm(s.image, g)) return ImagePtr();
    return createImage(g.pixels.data(), uint16_t(g.width), uint16_t(g.height), media::FORMAT_GRAY8);
}

TEST(RegionPhotos, EveryScannablePhotographGetsRegionsInsideTheFrame) {
    QUEL_REQUIRE_REAL_DATA();
    int images = 0;
    for (const testsupport::RealSample& s : testsupport::realSamples()) {
        ImagePtr image = load(s);
        ASSERT_TRUE(image) << s.image;
        RegionFinderParams params;
        initRegionFinder(params);
        CandidateRegionList regions;
        const int32_t n = findCandidateRegions(params, *image, wholeFrame(*image), regions);
        // Scan lines need a cell and a half of room: 40 pixels either way.
        if (image->width() < 40 || image->height() < 40 || s.folder.rfind("falsepositives", 0) == 0) continue;
        ++images;
        EXPECT_GE(n, 1) << s.image;
        for (int32_t i = 0; i < n; ++i) {
            const Rect16 b = regions[i].boundingBox();
            EXPECT_TRUE(b.x0 >= 0 && b.y0 >= 0 && b.x1 <= image->width() && b.y1 <= image->height()) << s.image;
            if (i > 0) {
                EXPECT_GE(regions[i - 1].sortArea, regions[i].sortArea) << s.image;
            }
        }
    }
    EXPECT_GT(images, 400);
}

// Folders whose texts the reader gives in the collection's form (UPC-A with
// a leading 0 added); reads at least the floor (the counts of the first run,
// one lower in folders of ten or more), and no more wrong reads than then
// (the reader's own: a second code of the photograph, Code 32 read as Code
// 39, a dropped character in code39-3/05).
TEST(RegionPhotos, LinearCodesReadFromTheRegionCrops) {
    QUEL_REQUIRE_REAL_DATA();
    struct Folder {
        const char* name;
        int floor, maxWrong;
        bool upcA;
    } folders[] = {
        {"code128-1", 6, 0, false}, {"code128-2", 10, 1, false}, {"code128-3", 2, 0, false},
        {"code39-1", 5, 1, false},  {"code39-2", 2, 0, false},   {"code39-3", 4, 1, false},
        {"code93-1", 3, 0, false},  {"ean13-1", 11, 0, false},   {"ean13-2", 12, 1, false},
        {"ean13-3", 8, 0, false},   {"ean13-4", 12, 0, false},   {"ean8-1", 7, 0, false},
        {"itf-1", 10, 0, false},    {"itf-2", 6, 0, false},      {"upca-1", 5, 0, true},
        {"upca-2", 16, 1, true},    {"upca-3", 6, 0, true},      {"upca-4", 8, 1, true},
        {"upca-5", 13, 0, true},
    };
    for (const Folder& f : folders) {
        int images = 0, reads = 0, wrong = 0;
        for (const testsupport::RealSample& s : testsupport::realSamples(f.name)) {
            if (s.folder != f.name || !s.hasExpected) continue;
            ImagePtr image = load(s);
            ASSERT_TRUE(image) << s.image;
            ++images;
            RegionFinderParams params;
            initRegionFinder(params);
            CandidateRegionList regions;
            const int32_t n = findCandidateRegions(params, *image, wholeFrame(*image), regions);
            bool read = false, misread = false;
            for (int32_t i = 0; i < n && !read; ++i) {
                const LinearRead r = readLinear(regions[i], *image, wholeFrame(*image));
                if (!r.ok) continue;
                if ((f.upcA ? "0" + r.text : utf8(r.text)) == s.expected) {
                    read = true;
                } else {
                    misread = true;
                    std::printf("  %s: read '%s', expected '%s'\n", s.image.c_str(), r.text.c_str(),
                                s.expected.c_str());
                }
            }
            reads += read;
            wrong += misread && !read;
        }
        std::printf("%-10s %3d images %3d read %d wrong\n", f.name, images, reads, wrong);
        EXPECT_GE(reads, f.floor) << f.name;
        EXPECT_LE(wrong, f.maxWrong) << f.name;
    }
}

}  // namespace

// LinearCodeRecognizer on the photographs of EAN-13 and UPC-A symbols: each
// whole image is one candidate region, read without a hint and with the
// direction of the image's gradient structure tensor as the hint. Per folder
// the read counts are reported next to the width-based detector's on the same
// images and must not fall below the floors measured when the recognizer was
// written; the photographs without a barcode give no read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "LinearCodeRecognizer.h"
#include "linear_photo_helpers.h"
#include "support/test_support.h"

namespace {

struct Folder {
    const char* name;
    int floorPlain;   // reads without a hint at least
    int floorHinted;  // reads with the hint at least
    int maxWrong;     // wrong reads at most
};

void PrintTo(const Folder& f, std::ostream* os) { *os << f.name; }

// Floors: the counts of the first runs, one lower in the folders of 16 images
// and more. The one wrong read: upca-5/29.pgm with the hint, a symbol half
// covered by glare.
const Folder kFolders[] = {
    {"ean13-1", 8, 9, 0},  {"ean13-2", 12, 13, 0}, {"ean13-3", 8, 8, 0}, {"ean13-4", 16, 17, 0},
    {"upca-1", 4, 5, 0},   {"upca-2", 25, 25, 0},  {"upca-3", 3, 5, 0},  {"upca-4", 13, 12, 0},
    {"upca-5", 16, 16, 1},
};

// Samples whose expected text is not what the photograph shows: the digits
// printed under ean13-2/23.pgm (and zbarimg's read) are 9784872348880.
const struct {
    const char* image;
    const char* shown;
} kShownTexts[] = {{"ean13-2/23.pgm", "9784872348880"}};

std::string expectedText(const testsupport::RealSample& s) {
    for (const auto& c : kShownTexts) {
        const std::string tail = std::string("/") + c.image;
        if (s.image.size() >= tail.size() && s.image.compare(s.image.size() - tail.size(), tail.size(), tail) == 0)
            return c.shown;
    }
    return linphoto::trimmed(s.expected);
}

constexpr float kContrast = 0.5f;

// The reader's text in the collection's form: UPC-A as 13 digits with a leading 0.
std::string collectionForm(const LinearResult& r) {
    return r.type == kBarcodeUPCA ? "0" + r.text : r.text;
}

struct Counts {
    int images = 0;
    int plain = 0, hinted = 0, wrong = 0;  // the template recognizer
    int widthPlain = 0, widthHinted = 0;   // the width detector
};

// Reads every sample of the folder without a hint and, when `hinted`, with it.
Counts readFolder(const std::string& folder, bool withWidthDetector, bool hinted = true) {
    Counts c;
    std::unique_ptr<LinearCodeRecognizer> rec(new LinearCodeRecognizer(0, 1));
    std::unique_ptr<LinearCodeDetector> det(new LinearCodeDetector(0));
    c.images = linphoto::forEachImage(folder, [&](const testsupport::RealSample& s, const qor::matrix<uint8_t>& image) {
        const std::string expected = expectedText(s);
        const float w = float(image.cols), h = float(image.rows);
        for (int withHint = 0; withHint < (hinted ? 2 : 1); ++withHint) {
            const Point2f hint = withHint ? linphoto::tensorDirection(image) : Point2f{0.0f, 0.0f};
            float quad[8] = {0, h, 0, 0, w, 0, w, h};
            if (rec->process(image, hint, quad, nullptr, kContrast)) {
                const std::string got = collectionForm(rec->results[rec->bestIndex]);
                if (s.hasExpected && got == expected) {
                    (withHint ? c.hinted : c.plain) += 1;
                } else {
                    ++c.wrong;
                    std::printf("  %s%s: read '%s', expected '%s'\n", s.image.c_str(), withHint ? " (hint)" : "",
                                got.c_str(), expected.c_str());
                }
            }
            if (!withWidthDetector) continue;
            float quad2[8] = {0, h, 0, 0, w, 0, w, h};
            if (det->process(image, hint, quad2, nullptr, kContrast)) {
                const LinearResult& r = det->results[det->bestIndex];
                if (s.hasExpected && collectionForm(r) == expected) (withHint ? c.widthHinted : c.widthPlain) += 1;
            }
        }
    });
    return c;
}

class LinearRecognizerPhotographs : public ::testing::TestWithParam<Folder> {};

TEST_P(LinearRecognizerPhotographs, ReadCountsReachTheFloors) {
    QUEL_REQUIRE_REAL_DATA();
    const Folder& f = GetParam();
    const Counts c = readFolder(f.name, true);
    if (c.images == 0) GTEST_SKIP() << "folder " << f.name << " not present";
    std::printf("%-8s %2d images: template %2d without hint, %2d with; width detector %2d / %2d; %d wrong\n", f.name,
                c.images, c.plain, c.hinted, c.widthPlain, c.widthHinted, c.wrong);
    EXPECT_GE(c.plain, f.floorPlain) << f.name;
    EXPECT_GE(c.hinted, f.floorHinted) << f.name;
    EXPECT_LE(c.wrong, f.maxWrong) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Folders, LinearRecognizerPhotographs, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<Folder>& info) { return linphoto::testName(info.param.name); });

// Photographs without a barcode (with and without the hint), and those of
// EAN-8 and UPC-E symbols, give no read.
TEST(LinearRecognizerPhotographs, FalsePositivesGiveNoRead) {
    QUEL_REQUIRE_REAL_DATA();
    for (const char* folder : {"falsepositives-1", "falsepositives-2", "ean8-1", "upce-1", "upce-2", "upce-3"}) {
        const Counts c = readFolder(folder, false, folder[0] == 'f');
        if (c.images == 0) GTEST_SKIP() << "folder " << folder << " not present";
        std::printf("%-18s %2d images: %d read\n", folder, c.images, c.wrong);
        EXPECT_EQ(c.wrong, 0) << folder;
    }
}

}  // namespace

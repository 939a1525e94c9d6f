// The QR search on the photograph collection: each photograph is binarised as
// a whole and searched as one region; the symbols found are sampled through
// their grid and decoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "QRPatternsDetector.h"
#include "qr_finder_helpers.h"
#include "support/photo_binarise.h"
#include "support/test_support.h"

namespace {

// One folder's counts, each a subset of the one before: decoded <= found <= images, since a
// photograph without a symbol leaves the loop early.
struct Tally {
    int images = 0, found = 0, decoded = 0;
};

// Reached on the first run; raise them as the reader improves.
struct Floor {
    int found, decoded;
};
// Minimum counts per folder: with {46, 32}, 46 found but 31 decoded passes the first check and
// fails the second.
const std::map<std::string, Floor> kFloors = {
    {"qrcode-1", {8, 8}},   {"qrcode-2", {46, 32}}, {"qrcode-3", {17, 14}},
    {"qrcode-4", {24, 13}}, {"qrcode-5", {12, 11}}, {"qrcode-6", {15, 15}},
};

TEST(QrFinderReal, FoldersOfPhotographs) {
    QUEL_REQUIRE_REAL_DATA();
    std::map<std::string, Tally> tallies;
    QRPatternsDetector det;
    for (const testsupport::RealSample& s : testsupport::realSamples("qrcode-")) {
        testsupport::GrayImage img;
        ASSERT_TRUE(testsupport::readPnm(s.image, img)) << s.image;
        // Counted before the search, so a photograph where nothing is found still shows in the
        // total.
        Tally& t = tallies[s.folder];
        ++t.images;
        std::vector<uint8_t> bin = testsupport::binarisedPixels(img);
        qor::matrix<uint8_t> frame(img.height, img.width, bin.data());
        Point2f region[4];
        qrfind::regionOf(0.0f, 0.0f, float(img.width), float(img.height), region);
        qor::matrix<Correspondence> grid;
        const int side = det.findCenters(frame, region, grid, nullptr);
        if (!side) continue;
        ++t.found;
        // Starts as a failure, so only a decode that sets 0 can count.
        int status = 1;
        // A centre brightness of 128 or more marks a light symbol on dark ground, and the sampling
        // is told so.
        const std::string text =
            qrfind::decodeModules(qrfind::sampleThroughGrid(frame, grid, side, det.centreBrightness() >= 128), side, &status);
        // A sample without an expected text can raise found but never decoded.
        if (status == 0 && s.hasExpected && text == s.expected) ++t.decoded;
    }
    // With no samples the loop below would check nothing and the test would pass.
    ASSERT_FALSE(tallies.empty());
    for (const auto& [folder, t] : tallies) {
        std::printf("%s: %d images, %d found, %d decoded\n", folder.c_str(), t.images, t.found, t.decoded);
        RecordProperty(folder + "_found", t.found);
        RecordProperty(folder + "_decoded", t.decoded);
        const auto floor = kFloors.find(folder);
        // A folder without a floor is printed and recorded but cannot fail.
        if (floor == kFloors.end()) continue;
        EXPECT_GE(t.found, floor->second.found) << folder;
        EXPECT_GE(t.decoded, floor->second.decoded) << folder;
    }
}

}  // namespace

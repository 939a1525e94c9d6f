// LinearCodeDetector on the photograph collection: each whole image is one
// candidate region, read without a hint and with the direction of the
// image's gradient structure tensor as the hint. Per folder the read counts
// are reported next to the reference counts of the collection's README and
// must not fall below the floors measured when the detector was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "LinearCodeDetector.h"
#include "qor/ThreadPool.h"
#include "linear_photo_helpers.h"
#include "linear_region_synth.h"
#include "support/collection_text.h"
#include "support/test_support.h"

namespace {

struct Folder {
    const char* name;
    const char* reference;  // the README's reads (thorough settings in brackets)
    int floorPlain;         // reads without a hint at least
    int floorHinted;        // reads with the hint at least
    bool addOns;            // the folder's texts carry EAN/UPC add-ons
};

void PrintTo(const Folder& f, std::ostream* os) { *os << f.name; }

// Floors: the counts of the first runs, one lower in the larger folders and
// where the pooled runs differed (which reads take the 99 vote slots depends
// on the workers' timing once more are claimed).
const Folder kFolders[] = {
    {"ean13-1", "10 (14)", 11, 12, false},
    {"ean13-2", "1 (6)", 10, 12, false},
    {"ean13-3", "8 (8)", 7, 8, false},
    {"ean13-4", "8 (12)", 12, 15, false},
    {"ean13-extension-1", "-", 4, 4, true},
    {"ean8-1", "9 (9)", 6, 6, false},
    {"upca-1", "4 (5)", 5, 5, false},
    {"upca-2", "10 (16)", 14, 17, false},
    {"upca-3", "3 (6)", 6, 6, false},
    {"upca-4", "5 (9)", 6, 8, false},
    {"upca-5", "7 (9)", 11, 13, false},
    {"upca-extension-1", "-", 6, 6, true},
    {"upce-1", "3 (3)", 3, 3, false},
    {"upce-2", "9 (10)", 13, 14, false},
    {"upce-3", "5 (7)", 5, 6, false},
    {"code128-1", "6 (6)", 6, 6, false},
    {"code128-2", "13 (14)", 11, 10, false},
    {"code128-3", "2 (2)", 2, 2, false},
    {"code39-1", "all (6)", 5, 5, false},
    {"code39-2", "all (3)", 3, 3, false},
    {"code39-3", "all (5)", 5, 5, false},
    {"code93-1", "all (3)", 3, 3, false},
    {"itf-1", "13 (14)", 10, 10, false},
    {"itf-2", "6 (6)", 6, 6, false},
};

constexpr float kContrast = 0.5f;

struct Counts {
    int images = 0, plain = 0, hinted = 0, wrong = 0;
};

// Reads every sample of the folder both ways; wrong reads are listed.
Counts readFolder(const std::string& folder, bool addOns) {
    Counts c;
    std::unique_ptr<LinearCodeDetector> d(new LinearCodeDetector(addOns ? 1 : 0));
    c.images = linphoto::forEachImage(folder, [&](const testsupport::RealSample& s, const qor::matrix<uint8_t>& image) {
        const std::string expected = linphoto::trimmed(s.expected);
        for (int hinted = 0; hinted < 2; ++hinted) {
            float quad[8] = {0, float(image.rows), 0, 0, float(image.cols), 0, float(image.cols), float(image.rows)};
            const Point2f hint = hinted ? linphoto::tensorDirection(image) : Point2f{0.0f, 0.0f};
            if (!d->process(image, hint, quad, nullptr, kContrast)) continue;
            const std::string got = testsupport::collectionForm(d->results[d->bestIndex].text, d->results[d->bestIndex].type);
            if (s.hasExpected && got == expected) {
                (hinted ? c.hinted : c.plain) += 1;
            } else {
                ++c.wrong;
                std::printf("  %s%s: read '%s' (type %u), expected '%s'\n", s.image.c_str(),
                            hinted ? " (hint)" : "", got.c_str(), d->results[d->bestIndex].type, expected.c_str());
            }
        }
    });
    return c;
}

class LinearDetectorPhotographs : public ::testing::TestWithParam<Folder> {};

TEST_P(LinearDetectorPhotographs, ReadCountsReachTheFloors) {
    QUEL_REQUIRE_REAL_DATA();
    const Folder& f = GetParam();
    const Counts c = readFolder(f.name, f.addOns);
    if (c.images == 0) GTEST_SKIP() << "folder " << f.name << " not present";
    std::printf("%-18s %2d images: %2d read without hint, %2d with (reference %s), %d wrong\n", f.name, c.images,
                c.plain, c.hinted, f.reference, c.wrong);
    EXPECT_GE(c.plain, f.floorPlain) << f.name;
    EXPECT_GE(c.hinted, f.floorHinted) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Folders, LinearDetectorPhotographs, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<Folder>& info) { return linphoto::testName(info.param.name); });

// Every read of a folder's photographs (text, type, votes, slots claimed,
// scan line and outline) is the same with no worker, one and eight workers,
// and over repeated runs.
TEST(LinearDetectorPhotographs, ReadsDoNotDependOnThePool) {
    QUEL_REQUIRE_REAL_DATA();
    struct Read {
        bool ok;
        std::string text;
        int32_t votes, claimed;
        Point16 line[2];
        float quad[8];
    };
    auto readAll = [](const char* folder, int poolSize) {
        ThreadPool::instance().setThreadCount(poolSize);
        std::vector<Read> reads;
        std::unique_ptr<LinearCodeDetector> d(new LinearCodeDetector(0));
        linphoto::forEachImage(folder, [&](const testsupport::RealSample&, const qor::matrix<uint8_t>& image) {
            for (int hinted = 0; hinted < 2; ++hinted) {
                Read r{};
                float quad[8] = {0, float(image.rows), 0, 0, float(image.cols), 0, float(image.cols),
                                 float(image.rows)};
                const Point2f hint = hinted ? linphoto::tensorDirection(image) : Point2f{0.0f, 0.0f};
                r.ok = d->process(image, hint, quad, nullptr, kContrast);
                if (r.ok) {
                    r.text = d->results[d->bestIndex].text;
                    r.votes = d->results[d->bestIndex].votes;
                    r.line[0] = d->bestLine[0];
                    r.line[1] = d->bestLine[1];
                }
                r.claimed = d->resultCount;
                std::copy(quad, quad + 8, r.quad);
                reads.push_back(r);
            }
        });
        return reads;
    };
    for (const char* folder : {"ean13-4", "upca-2", "code128-2", "itf-1"}) {
        const std::vector<Read> reference = readAll(folder, 0);
        if (reference.empty()) continue;
        for (int poolSize : {1, 8, 8, 8}) {
            const std::vector<Read> other = readAll(folder, poolSize);
            ASSERT_EQ(other.size(), reference.size());
            for (size_t i = 0; i < reference.size(); ++i) {
                const Read &a = reference[i], &b = other[i];
                const std::string what = std::string(folder) + " read " + std::to_string(i) + ", pool " +
                                         std::to_string(poolSize);
                ASSERT_EQ(a.ok, b.ok) << what;
                EXPECT_EQ(a.text, b.text) << what;
                EXPECT_EQ(a.votes, b.votes) << what;
                EXPECT_EQ(a.claimed, b.claimed) << what;
                EXPECT_TRUE(a.line[0] == b.line[0] && a.line[1] == b.line[1]) << what;
                for (int k = 0; k < 8; ++k) EXPECT_EQ(a.quad[k], b.quad[k]) << what;
            }
        }
    }
    ThreadPool::instance().setThreadCount(-1);
}

// Photographs without a barcode give no read at all.
// A photograph whose hinted scan reads nothing at the hint and 4 degrees to
// one side, two single EAN-13 reads agreeing in 10 of 13 digits at 4 degrees
// to the other, and its number at the last two angles: the scan goes on past
// the third angle and reads it.
TEST(LinearDetectorPhotographs, ReadAtTheLastAnglesAfterSingleAgreeingReads) {
    QUEL_REQUIRE_REAL_DATA();
    std::unique_ptr<LinearCodeDetector> d(new LinearCodeDetector(0));
    int seen = 0;
    linphoto::forEachImage("ean13-4", [&](const testsupport::RealSample& s, const qor::matrix<uint8_t>& image) {
        if (s.image.size() < 7 || s.image.compare(s.image.size() - 7, 7, "/15.pgm") != 0) return;
        ++seen;
        float quad[8] = {0, float(image.rows), 0, 0, float(image.cols), 0, float(image.cols), float(image.rows)};
        ASSERT_TRUE(d->process(image, linphoto::tensorDirection(image), quad, nullptr, kContrast)) << s.image;
        EXPECT_EQ(testsupport::collectionForm(d->results[d->bestIndex].text, d->results[d->bestIndex].type),
                  linphoto::trimmed(s.expected));
    });
    EXPECT_EQ(seen, 1);
}

TEST(LinearDetectorPhotographs, FalsePositivesGiveNoRead) {
    QUEL_REQUIRE_REAL_DATA();
    for (const char* folder : {"falsepositives-1", "falsepositives-2"}) {
        for (bool addOns : {false, true}) {
            const Counts c = readFolder(folder, addOns);
            if (c.images == 0) GTEST_SKIP() << "folder " << folder << " not present";
            std::printf("%-18s %2d images: %d read\n", folder, c.images, c.wrong);
            EXPECT_EQ(c.wrong, 0) << folder;
        }
    }
}

}  // namespace

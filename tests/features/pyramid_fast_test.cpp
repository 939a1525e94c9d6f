// PyramidFAST: the tracker's detector finds corners on the top pyramid level
// and follows them down to full-resolution pixels.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FAST.h"
#include "Frame.h"
#include "feature_oracle.h"

using featuretest::Gray;

namespace {

struct Board {
    Gray image;
    std::vector<std::pair<int, int>> squares;  // top-left corners of the 4 x 4 dark squares
};

// The dark cells of a checkerboard of 16-pixel cells, each holding a 4 x 4
// dark square at its centre, on a light ground. Squares this small are
// isolated blobs at the top level (a quarter of the size), where the 12-pixel
// arc test fires; the X-junctions of a plain checkerboard never hold an arc
// longer than 4 pixels.
// varied: squares of different darkness (so of different scores).
Board blobBoard(int w, int h, int offX, int offY, bool varied = false) {
    Board b{Gray(w, h, 220), {}};
    const int cell = 16;
    for (int r = 0; 8 + offY + (r + 1) * cell < h - 8; ++r)
        for (int c = 0; 8 + offX + (c + 1) * cell < w - 8; ++c) {
            if ((r + c) % 2) continue;
            const int x0 = 8 + offX + c * cell + 6, y0 = 8 + offY + r * cell + 6;
            const uint8_t dark = varied ? uint8_t(20 + (b.squares.size() * 37) % 150) : 30;
            b.squares.push_back({x0, y0});
            for (int y = y0; y < y0 + 4; ++y)
                for (int x = x0; x < x0 + 4; ++x) b.image.at(x, y) = dark;
        }
    return b;
}

std::vector<Keypoint> detectOn(FAST& f, const Gray& g, uint32_t wanted) {
    std::vector<Keypoint> out;
    ImagePtr image = g.image();
    f.detect(image.get(), out, wanted);
    return out;
}

}  // namespace

TEST(PyramidFast, ConstructionAndNames) {
    EXPECT_EQ(PyramidFAST(12, 50, 1, 0, 0, 12, -1).layers(), 1);
    EXPECT_EQ(PyramidFAST(12, 50, 1, 0, 0, 13, -1).layers(), -1);
    EXPECT_EQ(PyramidFAST(12, 50, 1, 0, 0, 200, -1).topArea(), 40000);
    EXPECT_STREQ(PyramidFAST(9, 50, 48, 0, 0, 400, -1).name(),
                 "FAST-9 with adaptive threshold 10, grid cells = 48, pyramid top layer width 400");
    EXPECT_STREQ(PyramidFAST(12, 50, 1, 0, 0, 0, -3).name(), "FAST-12 with adaptive threshold 10max layer 1");
    EXPECT_STREQ(PyramidFAST(12, 50, 1, 0, 0, 0, 3).name(), "FAST-12 with adaptive threshold 10max layer 3");
    PyramidFAST p(12, 50, 1, 0, 0, 200, -1);
    EXPECT_EQ(p.initialThreshold(), 10);
    EXPECT_EQ(p.detectFunction(), fastTreeDetectFunction(12, false));
}

// The patch tracker's detector, with its exact arguments, on 640 x 480: the
// test runs on level 2 (160 x 120) and every keypoint comes back at a
// full-resolution pixel within one pixel of its square, one per square.
TEST(PyramidFast, TrackerDetectorOnACheckerboardOfSquares) {
    std::set<int> columnsModulo4;
    for (auto off : {std::pair<int, int>{1, 1}, {2, 3}, {3, 1}, {5, 2}}) {
        SCOPED_TRACE(testing::Message() << "offset " << off.first << "," << off.second);
        const Board b = blobBoard(640, 480, off.first, off.second);
        PyramidFAST p(12, 50, 1, 0, 0, 200, -1);
        const std::vector<Keypoint> ks = detectOn(p, b.image, 2000);
        EXPECT_EQ(p.lastTopLevel(), 2);
        ASSERT_EQ(ks.size(), b.squares.size());
        std::set<size_t> hit;
        for (const Keypoint& k : ks) {
            columnsModulo4.insert(k.x % 4);
            // The square whose cell holds the keypoint.
            size_t best = b.squares.size();
            for (size_t i = 0; i < b.squares.size(); ++i)
                if (k.x >= b.squares[i].first - 1 && k.x <= b.squares[i].first + 4 && k.y >= b.squares[i].second - 1 &&
                    k.y <= b.squares[i].second + 4)
                    best = i;
            ASSERT_LT(best, b.squares.size()) << k.x << "," << k.y;
            EXPECT_TRUE(hit.insert(best).second) << "two keypoints on one square";
            EXPECT_EQ(k.kind, 1);      // a dark square: the ring is brighter
            EXPECT_EQ(k.score, 189);   // 220 - 30 - 1
            EXPECT_EQ(k.scale, 1024);  // the pyramid detector leaves the default index
            EXPECT_EQ(k.angle, 0);
            EXPECT_EQ(k.number, 0);
        }
    }
    // Not confined to the top level's grid of 4-pixel steps.
    EXPECT_GT(columnsModulo4.size(), 1u);
}

TEST(PyramidFast, TopLevelChoice) {
    const Board b = blobBoard(640, 480, 1, 1);
    PyramidFAST two(12, 50, 1, 0, 0, 0, 2);
    detectOn(two, b.image, 2000);
    EXPECT_EQ(two.lastTopLevel(), 2);
    // 20 x 20: level 2 (5 x 5) is too small, level 1 is the top.
    const Gray small = featuretest::structuredImage(20, 20, 3);
    PyramidFAST p(9, 50, 1, 0, 0, 0, 2);
    detectOn(p, small, 100);
    EXPECT_EQ(p.lastTopLevel(), 1);
    // Derived from the area: 20 x 20 with top width 200 gives one layer.
    PyramidFAST byArea(9, 50, 1, 0, 0, 200, -1);
    detectOn(byArea, small, 100);
    EXPECT_EQ(byArea.lastTopLevel(), 1);
    // 6 pixels or less at level 0: nothing.
    PyramidFAST tiny(9, 50, 1, 0, 0, 0, 1);
    EXPECT_TRUE(detectOn(tiny, featuretest::randomImage(6, 40, 1), 100).empty());
    EXPECT_EQ(tiny.lastTopLevel(), -1);
    std::vector<Keypoint> out;
    EXPECT_EQ(tiny.detect(static_cast<const Image*>(nullptr), out, 10), 0);
}

// Levels are capped at 9: a 7168 x 7168 image still has 7 x 7 pixels at level
// 10, so 12 layers would run past a ten-level table.
TEST(PyramidFast, LevelsAreCapped) {
    Gray huge(7168, 7168, 200);
    PyramidFAST p(9, 50, 1, 0, 0, 0, 12);
    EXPECT_TRUE(detectOn(p, huge, 100).empty());
    EXPECT_EQ(p.lastTopLevel(), PyramidFAST::kMaxLevel);
}

TEST(PyramidFast, GridAndThreshold) {
    const Board b = blobBoard(640, 480, 1, 1, true);
    PyramidFAST p(12, 50, 48, 0, 0, 200, -1);
    const std::vector<Keypoint> ks = detectOn(p, b.image, 60);
    ASSERT_NE(p.grid(), nullptr);
    EXPECT_FALSE(ks.empty());
    EXPECT_LE(ks.size(), 60u + 20u);
    for (const Keypoint& k : ks) EXPECT_GT(k.score, 0);  // corners the grid suppressed are not emitted
    // The frame form: a frame with id 0 restarts from the initial threshold.
    p.setCurrentThreshold(90);
    Frame frame;
    frame.setImage(b.image.image());
    frame.setId(0);
    p.detect(frame, 2000);
    EXPECT_EQ(frame.keypoints.size(), b.squares.size());
}

// A region of interest limits every level to the region scaled to it; the
// keypoints are full-resolution pixels inside it.
TEST(PyramidFast, RegionOfInterest) {
    const Board b = blobBoard(640, 480, 3, 1);
    PyramidFAST whole(12, 50, 1, 0, 0, 200, -1), part(12, 50, 1, 0, 0, 200, -1);
    part.regionOfInterest()->setFromCorners(Point16(100, 80), Point16(420, 300));
    const std::vector<Keypoint> all = detectOn(whole, b.image, 2000), inside = detectOn(part, b.image, 2000);
    std::set<std::pair<int, int>> expected, got;
    for (const Keypoint& k : all)
        if (k.x >= 100 + 16 && k.x < 420 - 16 && k.y >= 80 + 16 && k.y < 300 - 16) expected.insert({k.x, k.y});
    for (const Keypoint& k : inside) {
        EXPECT_TRUE(k.x >= 100 && k.x < 420 && k.y >= 80 && k.y < 300) << k.x << "," << k.y;
        got.insert({k.x, k.y});
    }
    ASSERT_FALSE(expected.empty());
    for (const auto& e : expected) EXPECT_TRUE(got.count(e)) << e.first << "," << e.second;
}

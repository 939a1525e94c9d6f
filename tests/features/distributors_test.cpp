// The structure-tensor corner score and the chess-nodes and uniform feature
// distributors.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "ChessNodesFeatureDistributor.h"
#include "Frame.h"
#include "UniformFeatureDistributor.h"
#include "feature_oracle.h"
#include "math/captured_log.h"

using featuretest::Gray;

namespace {

// The smaller eigenvalue of [[a, b], [b, c]], doubled, over 648: the same
// window, computed from the closed form of the eigenvalues.
uint32_t referenceScore(const Gray& g, int x, int y) {
    double a = 0, b = 0, c = 0;
    for (int r = std::max(y - 4, 1); r < std::min(y + 4, g.height - 1); ++r)
        for (int col = std::max(x - 4, 1); col < std::min(x + 4, g.width - 1); ++col) {
            const double gx = double(g.at(col + 1, r)) - g.at(col - 1, r);
            const double gy = double(g.at(col, r + 1)) - g.at(col, r - 1);
            a += gx * gx;
            b += gx * gy;
            c += gy * gy;
        }
    const double mean = (a + c) / 2, radius = std::sqrt((a - c) * (a - c) / 4 + b * b);
    return uint32_t(std::floor(2 * (mean - radius) / 648 + 1e-9));
}

FramePtr frameOf(const Gray& g) {
    FramePtr f = FramePtr::adopt(new Frame);
    f->retain();
    f->setImage(g.image());
    f->setId(3);
    return f;
}

}  // namespace

TEST(StructureTensorScore, AgainstTheEigenvalues) {
    const Gray g = featuretest::structuredImage(60, 50, 21);
    ImagePtr image = g.image();
    int nonZero = 0;
    for (int y = 0; y < 50; y += 3)
        for (int x = 0; x < 60; x += 3) {
            const uint32_t s = structureTensorScore(image.get(), Point16(x, y));
            const uint32_t r = referenceScore(g, x, y);
            EXPECT_LE(s > r ? s - r : r - s, 1u) << x << "," << y;
            nonZero += s > 0;
        }
    EXPECT_GT(nonZero, 50);
}

TEST(StructureTensorScore, FlatEdgeCornerAndBorders) {
    const Gray flat(30, 30, 77);
    ImagePtr f = flat.image();
    EXPECT_EQ(structureTensorScore(f.get(), Point16(15, 15)), 0u);
    Gray edge(30, 30, 20);
    for (int y = 0; y < 30; ++y)
        for (int x = 15; x < 30; ++x) edge.at(x, y) = 220;
    ImagePtr e = edge.image();
    EXPECT_EQ(structureTensorScore(e.get(), Point16(15, 15)), 0u);  // one eigenvalue vanishes
    Gray corner(30, 30, 20);
    for (int y = 15; y < 30; ++y)
        for (int x = 15; x < 30; ++x) corner.at(x, y) = 220;
    ImagePtr c = corner.image();
    EXPECT_GT(structureTensorScore(c.get(), Point16(15, 15)), 50u);
    // (0, 0): the window starts one pixel inside, columns and rows 1 to 3.
    Gray origin(30, 30, 0);
    origin.at(2, 2) = 255;
    ImagePtr o = origin.image();
    EXPECT_EQ(structureTensorScore(o.get(), Point16(0, 0)), referenceScore(origin, 0, 0));
    EXPECT_GT(structureTensorScore(o.get(), Point16(0, 0)), 0u);
    // A 1-pixel-high image, a point far outside, no image: 0.
    const Gray line = featuretest::randomImage(40, 1, 3);
    ImagePtr l = line.image();
    EXPECT_EQ(structureTensorScore(l.get(), Point16(20, 0)), 0u);
    EXPECT_EQ(structureTensorScore(c.get(), Point16(-100, 15)), 0u);
    EXPECT_EQ(structureTensorScore(nullptr, Point16(1, 1)), 0u);
}

TEST(ChessNodes, ChessboardAlignedWithTheGrid) {
    // Squares of 8 pixels with edges on multiples of the step 4.
    const Gray board = featuretest::checkerboard(96, 80, 8, 0, 0, 12, 10, 30, 220);
    ChessNodesFeatureDistributor d(4);
    FramePtr frame = frameOf(board);
    frame->keypoints.resize(2);  // kept in front
    EXPECT_EQ(d.detect(*frame, 40), 0);
    ASSERT_EQ(frame->keypoints.size(), 42u);
    for (size_t i = 2; i < frame->keypoints.size(); ++i) {
        const Keypoint& k = frame->keypoints[i];
        EXPECT_EQ(k.x % 8, 0);
        EXPECT_EQ(k.y % 8, 0);
        EXPECT_EQ(k.kind, 0);
        EXPECT_LE(k.score, 99);
        EXPECT_EQ(k.number, 0);
        EXPECT_EQ(k.scale, 1024);
    }
    // Half patterns: the nodes on square edges between the corners.
    ChessNodesFeatureDistributor all(4);
    FramePtr every = frameOf(board);
    // Interior nodes: x, y = 8 .. 88 step 4 (x < 92), 8 .. 72 (y < 76): 21 x 17.
    EXPECT_EQ(all.detect(*every, 21 * 17 + 1), 0);
    EXPECT_TRUE(every->keypoints.empty());  // more than there are nodes: none
    // The 99 square corners are the only nodes (edges and square interiors
    // have both pairs or neither uniform): 99 keypoints can be had, 100 not.
    FramePtr some = frameOf(board);
    all.detect(*some, 100);
    EXPECT_TRUE(some->keypoints.empty());
    all.detect(*some, 99);
    EXPECT_EQ(some->keypoints.size(), 99u);
}

// Half patterns: a light square on a dark field split by a step in brightness
// below it gives nodes where only one pair of the 2 x 2 neighbourhood is uniform.
TEST(ChessNodes, HalfPatterns) {
    Gray g(64, 64, 40);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            if (y >= 32) g.at(x, y) = 120;  // rows below: uniform pair C, D
            if (y < 32 && x >= 32) g.at(x, y) = 200;
        }
    ChessNodesFeatureDistributor d(4);
    FramePtr f = frameOf(g);
    d.detect(*f, 1);
    ASSERT_EQ(f->keypoints.size(), 1u);
    // At (32, 32): A = 40, B = 200 differ; C = D = 120 uniform.
    EXPECT_EQ(f->keypoints[0].x, 32);
    EXPECT_EQ(f->keypoints[0].y, 32);
    EXPECT_EQ(f->keypoints[0].kind, 1);
}

TEST(ChessNodes, RefusalsLeaveTheKeypoints) {
    const Gray flat(64, 64, 128);
    ChessNodesFeatureDistributor d(4);
    FramePtr f = frameOf(flat);
    d.detect(*f, 5);
    EXPECT_TRUE(f->keypoints.empty());  // a uniform image has no nodes
    const Gray board = featuretest::checkerboard(64, 64, 8, 0, 0, 8, 8, 30, 220);
    FramePtr b = frameOf(board);
    for (int32_t count : {0, -1, 0x10000, 100000}) {  // low 16 bits: 0, -1, 0, -31072
        d.detect(*b, count);
        EXPECT_TRUE(b->keypoints.empty()) << count;
    }
    ChessNodesFeatureDistributor zero(0);
    zero.detect(*b, 3);
    EXPECT_TRUE(b->keypoints.empty());
    Frame noImage;
    EXPECT_EQ(d.detect(noImage, 3), 0);
    d.detect(*b, 0x10003);  // low 16 bits: 3
    EXPECT_EQ(b->keypoints.size(), 3u);
}

TEST(ChessNodes, ScoresAreRescaledToAtMost99) {
    const Gray board = featuretest::checkerboard(200, 200, 8, 0, 0, 25, 25, 0, 255);
    ChessNodesFeatureDistributor d(4);
    FramePtr f = frameOf(board);
    d.detect(*f, 100);
    ASSERT_EQ(f->keypoints.size(), 100u);
    ImagePtr image = board.image();
    const uint32_t raw = structureTensorScore(image.get(), Point16(f->keypoints[0].x, f->keypoints[0].y));
    ASSERT_GT(raw, 99u);  // strong corners: rescaled
    for (const Keypoint& k : f->keypoints) EXPECT_LE(k.score, 99);
    EXPECT_EQ(f->keypoints[0].score, 99);  // equal corners all have the top score
}

TEST(ChessNodes, GrowsItsBufferAndReportsAFailedGrowth) {
    const Gray board = featuretest::checkerboard(400, 400, 4, 0, 0, 100, 100, 30, 220);
    ChessNodesFeatureDistributor d(4);
    FramePtr f = frameOf(board);
    d.detect(*f, 50);
    EXPECT_EQ(f->keypoints.size(), 50u);
    EXPECT_GE(d.capacity(), 512u * 16);  // 97 x 97 nodes
    ChessNodesFeatureDistributor limited(4);
    limited.setCapacityLimitForTest(1024);
    FramePtr g = frameOf(board);
    mathtest::CapturedLog log;
    limited.detect(*g, 50);
    EXPECT_TRUE(g->keypoints.empty());
    EXPECT_TRUE(log.contains("ERROR", "Cannot allocate 16384  bytes\n"));
    EXPECT_EQ(limited.capacity(), 1024u);
}

TEST(UniformDistributor, DocumentedCounts) {
    UniformFeatureDistributor d(4);
    const Gray image(640, 480, 0);
    FramePtr f = frameOf(image);
    EXPECT_EQ(d.detect(*f, 2500), 0);
    ASSERT_EQ(f->keypoints.size(), 2494u);  // 43 rows of 58
    std::set<int> xs, ys;
    for (const Keypoint& k : f->keypoints) {
        xs.insert(k.x);
        ys.insert(k.y);
    }
    EXPECT_EQ(xs.size(), 58u);
    EXPECT_EQ(ys.size(), 43u);
    EXPECT_EQ(*xs.begin(), 4);
    EXPECT_EQ(*xs.rbegin(), 635);
    EXPECT_EQ(*ys.begin(), 4);
    EXPECT_EQ(*ys.rbegin(), 475);
    // Row-major.
    for (size_t i = 1; i < f->keypoints.size(); ++i) {
        const Keypoint &a = f->keypoints[i - 1], &b = f->keypoints[i];
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x));
    }
    // 5000 is treated as 2500.
    FramePtr g = frameOf(image);
    d.detect(*g, 5000);
    EXPECT_EQ(g->keypoints.size(), 2494u);

    std::vector<Keypoint> out(1);
    UniformFeatureDistributor::distribute(out, Point16(10, 10), Point16(110, 110), 50);
    EXPECT_EQ(out.size(), 1u + 49u);  // 7 x 7, after the existing keypoint
    EXPECT_EQ(out[1].x, 10);
    EXPECT_EQ(out.back().x, 109);
    EXPECT_EQ(out.back().y, 109);
    out.clear();
    UniformFeatureDistributor::distribute(out, Point16(0, 0), Point16(20, 20), 1000);
    EXPECT_EQ(out.size(), 400u);  // every pixel
    EXPECT_EQ(out[21].x, 1);
    EXPECT_EQ(out[21].y, 1);
    out.clear();
    UniformFeatureDistributor::distribute(out, Point16(0, 0), Point16(5000, 1), 2500);
    EXPECT_EQ(out.size(), 2500u);  // one row of 2500 columns
    out.clear();
    UniformFeatureDistributor::distribute(out, Point16(5, 5), Point16(5, 20), 10);
    EXPECT_TRUE(out.empty());
}

TEST(UniformDistributor, RegionOfInterestAndRefusal) {
    UniformFeatureDistributor d(4);
    const Gray image(200, 100, 0);
    // A valid region: its rectangle.
    d.regionOfInterest()->setFromCorners(Point16(50, 20), Point16(150, 120));
    FramePtr f = frameOf(image);
    d.detect(*f, 50);
    ASSERT_FALSE(f->keypoints.empty());
    for (const Keypoint& k : f->keypoints) EXPECT_TRUE(k.x >= 50 && k.x < 150 && k.y >= 20 && k.y < 100);
    // A region outside the image: the margin rectangle.
    d.regionOfInterest()->setFromCorners(Point16(300, 300), Point16(400, 400));
    FramePtr g = frameOf(image);
    d.detect(*g, 4);
    ASSERT_EQ(g->keypoints.size(), 4u);
    EXPECT_EQ(g->keypoints[0].x, 4);
    EXPECT_EQ(g->keypoints[3].x, 195);  // one row of four (the first option on a tie)
    EXPECT_EQ(g->keypoints[3].y, 4);
    // A count below 1 is refused: nothing added, an error line.
    UniformFeatureDistributor plain(4);
    FramePtr h = frameOf(image);
    mathtest::CapturedLog log;
    EXPECT_EQ(plain.detect(*h, 0), -1);
    EXPECT_EQ(plain.detect(*h, -7), -1);
    EXPECT_TRUE(h->keypoints.empty());
    EXPECT_TRUE(log.contains("ERROR", "below 1"));
    Frame noImage;
    EXPECT_EQ(plain.detect(noImage, 10), 0);
}

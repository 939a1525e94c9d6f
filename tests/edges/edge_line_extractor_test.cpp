#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "edges/edge_test_support.h"
#include "src/EdgeLineExtractor.h"

using edgetest::Raster;
using edgetest::Vertex;

namespace {

double segLength(const LineSegment& s) { return std::hypot(s.x1 - s.x0, s.y1 - s.y0); }

// Distance of (x, y) from the line through a and b.
double lineDistance(Vertex a, Vertex b, double x, double y) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::fabs(dy * (x - a.x) - dx * (y - a.y)) / std::hypot(dx, dy);
}

// Polygon vertices in pixel-index coordinates: pixel (x, y) is centred on
// (x, y) there, while the raster covers [x, x + 1).
std::vector<Vertex> toIndexCoordinates(std::vector<Vertex> v) {
    for (Vertex& p : v) {
        p.x -= 0.5;
        p.y -= 0.5;
    }
    return v;
}

std::vector<LineSegment> extract(const Raster& r) {
    ImagePtr image = edgetest::toImage(r);
    EdgeLineExtractor extractor;
    EXPECT_TRUE(extractor.process(image.get()));
    return extractor.segments();
}

class SegmentTable : public EdgeLineExtractor {
public:
    void setCounts(const std::vector<int32_t>& counts) {
        segmentList.clear();
        for (int32_t c : counts) segmentList.push_back(LineSegment{0, 0, 1, 1, c});
    }
};

}  // namespace

// Squares at known angles, both polarities: every side is found as one long
// segment lying on it, and every segment has the bright side on its left
// (the side of (-dy, dx) in image coordinates).
TEST(EdgeLineExtractor, SquareSidesAtKnownAnglesComeOutAsOrientedSegments) {
    for (double degrees : {0.0, 10.0, 30.0, 45.0, 62.0, 80.0}) {
        for (bool darkSquare : {false, true}) {
            SCOPED_TRACE(testing::Message() << degrees << " degrees, dark square " << darkSquare);
            Raster r(160, 140, darkSquare ? 210 : 40);
            const auto square = edgetest::rotatedSquare(80, 70, 80, degrees);
            edgetest::fillPolygon(r, square, darkSquare ? 40 : 210);
            const auto sides = toIndexCoordinates(square);
            const auto segments = extract(r);
            for (int k = 0; k < 4; ++k) {
                const Vertex a = sides[k], b = sides[(k + 1) % 4];
                bool found = false;
                for (const LineSegment& s : segments) {
                    if (lineDistance(a, b, s.x0, s.y0) > 1.0 || lineDistance(a, b, s.x1, s.y1) > 1.0) continue;
                    // The ends lie near the side's two corners (the chain rounds
                    // off within a few pixels of a corner).
                    const double startA = std::hypot(s.x0 - a.x, s.y0 - a.y), startB = std::hypot(s.x0 - b.x, s.y0 - b.y);
                    const double endA = std::hypot(s.x1 - a.x, s.y1 - a.y), endB = std::hypot(s.x1 - b.x, s.y1 - b.y);
                    if ((startA <= 3.5 && endB <= 3.5) || (startB <= 3.5 && endA <= 3.5)) found = true;
                }
                EXPECT_TRUE(found) << "side " << k;
            }
            for (const LineSegment& s : segments) {
                if (s.count < 10) continue;
                const double len = segLength(s);
                const double px = -(s.y1 - s.y0) / len, py = (s.x1 - s.x0) / len;
                const double mx = (s.x0 + s.x1) / 2 + 0.5, my = (s.y0 + s.y1) / 2 + 0.5;
                EXPECT_GT(edgetest::sample(r, mx + 3 * px, my + 3 * py), edgetest::sample(r, mx - 3 * px, my - 3 * py))
                    << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1;
            }
        }
    }
}

TEST(EdgeLineExtractor, OppositePolarityReversesTheSegments) {
    Raster dark(120, 120, 200), light(120, 120, 50);
    const auto square = edgetest::rotatedSquare(60, 60, 60, 23);
    edgetest::fillPolygon(dark, square, 50);
    edgetest::fillPolygon(light, square, 200);
    const auto a = extract(dark), b = extract(light);
    int matched = 0;
    for (const LineSegment& s : a) {
        if (s.count < 20) continue;
        for (const LineSegment& t : b) {
            const double mid = std::hypot((s.x0 + s.x1 - t.x0 - t.x1) / 2, (s.y0 + s.y1 - t.y0 - t.y1) / 2);
            if (mid > 2.0 || t.count < 20) continue;
            const double dot = (s.x1 - s.x0) * (t.x1 - t.x0) + (s.y1 - s.y0) * (t.y1 - t.y0);
            EXPECT_LT(dot, 0.0);
            ++matched;
        }
    }
    EXPECT_GE(matched, 4);
}

TEST(EdgeLineExtractor, ClosedSquareContourGivesOneSegmentPerSide) {
    // With a scan step of 37 the first anchor is found on row 40, in the
    // middle of the left side, so the outline's chain starts and ends there;
    // the tail of the chain joins the first segment instead of forming a fifth.
    Raster r(100, 100, 30);
    edgetest::fillPolygon(r, {{20, 20}, {80, 20}, {80, 80}, {20, 80}}, 220);
    ImagePtr image = edgetest::toImage(r);
    EdgeLineExtractor extractor;
    extractor.scanStep = 37;
    ASSERT_TRUE(extractor.process(image.get()));
    ASSERT_EQ(extractor.segments().size(), 4u);
    int total = 0;
    for (const LineSegment& s : extractor.segments()) {
        EXPECT_GE(s.count, 55) << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1;
        total += s.count;
    }
    EXPECT_GE(total, 4 * 58);
}

TEST(EdgeLineExtractor, ChainsShorterThanTheMinimumGiveNothing) {
    Raster r(60, 60, 30);
    edgetest::fillPolygon(r, {{25, 25}, {33, 25}, {33, 33}, {25, 33}}, 220);
    ImagePtr image = edgetest::toImage(r);
    EdgeLineExtractor extractor;
    ASSERT_TRUE(extractor.process(image.get()));
    EXPECT_FALSE(extractor.segments().empty());
    extractor.minLength = 40;
    ASSERT_TRUE(extractor.process(image.get()));
    EXPECT_TRUE(extractor.segments().empty());
}

TEST(EdgeLineExtractor, RefusesImagesAndSettingsItCannotUse) {
    EdgeLineExtractor extractor;
    EXPECT_FALSE(extractor.process(nullptr));
    ImagePtr empty = createImage(nullptr, 0, 0, media::FORMAT_GRAY8);
    EXPECT_FALSE(extractor.process(empty.get()));
    Raster r(40, 40, 30);
    edgetest::fillPolygon(r, {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, 220);
    ImagePtr image = edgetest::toImage(r);
    extractor.scanStep = 0;
    EXPECT_FALSE(extractor.process(image.get()));
    extractor.scanStep = 8;
    extractor.minLength = 1;
    EXPECT_FALSE(extractor.process(image.get()));
}

TEST(EdgeLineExtractor, LengthThresholdKeepsAboutTheLongest) {
    struct Case {
        std::vector<int32_t> counts;
        uint32_t n;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {{40, 40, 40}, 3, 0},              // no more than n segments
        {{40, 40, 40}, 0, 32},             // n = 0
        {{50, 31, 20, 12, 9}, 2, 31},      // counts above 31 share bin 31
        {{50, 31, 20, 12, 9}, 3, 20},
        {{50, 31, 20, 12, 9}, 4, 12},
        {{50, 9, 8, 5, 5, 5}, 4, 8},       // never below 8
        {{30, 30, 30, 30, 10}, 2, 30},
    };
    SegmentTable table;
    for (const Case& c : cases) {
        table.setCounts(c.counts);
        EXPECT_EQ(table.lengthThreshold(c.n), c.expected) << c.n;
    }
}

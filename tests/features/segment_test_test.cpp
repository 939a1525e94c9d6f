// The table-driven and decision-tree FAST routines against a brute-force
// segment test: corners, polarities, scores and both suppressions, for arc
// lengths 9 to 12, on random and structured images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "FastCorners.h"
#include "feature_oracle.h"

using featuretest::Gray;
using featuretest::OracleCorner;

namespace {

struct Scene {
    const char* name;
    Gray image;
};

// Widths that leave every remainder of the row kernels (16, 32 and 64 lanes).
std::vector<Scene> scenes() {
    // A ring of radius 3 must fit around a centre, so a row has width minus 6 candidates: 65, 94,
    // 129, 1 and 74 here. The 7x7 scene has the single centre (3, 3).
    return {{"random 71x23", featuretest::randomImage(71, 23, 1)},
            {"structured 100x40", featuretest::structuredImage(100, 40, 2)},
            {"structured 135x30", featuretest::structuredImage(135, 30, 3)},
            {"random 7x7", featuretest::randomImage(7, 7, 4)},
            {"checkerboard 80x40", featuretest::checkerboard(80, 40, 5, 7, 6, 13, 6, 20, 230)}};
}

// Takes ownership of a malloc-style list: the corners are copied out, then the list is freed, so a
// caller must not touch it again. A null list with count 0 gives an empty vector, since free
// accepts null.
std::vector<FastCorner> toVector(FastCorner* list, int32_t count) {
    std::vector<FastCorner> v(list, list + count);
    std::free(list);
    return v;
}

// Both corner types map to the same tuple, so the comparison below can mix them; the detector's
// flag stands against the oracle's polarity.
std::tuple<int, int, int, int> key(const FastCorner& c) { return {c.y, c.x, c.score, c.flag}; }
std::tuple<int, int, int, int> key(const OracleCorner& c) { return {c.y, c.x, c.score, c.polarity}; }

// Compares index by index, so the order counts as well as the content: both lists must be
// row-major. A failed ASSERT leaves only this helper, not the test that called it.
template <class A, class B>
void expectSameCorners(const std::vector<A>& got, const std::vector<B>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(key(got[i]), key(want[i])) << "corner " << i;
}

const int kThresholds[] = {1, 10, 25, 70};

}  // namespace

TEST(FastSegmentTest, TreeRoutinesEqualTheStrictOracle) {
    size_t total = 0, suppressed = 0;
    for (const Scene& scene : scenes()) {
        const Gray& g = scene.image;
        for (int n = 9; n <= 12; ++n) {
            for (int t : kThresholds) {
                SCOPED_TRACE(testing::Message() << scene.name << " n=" << n << " t=" << t);
                const std::vector<OracleCorner> truth = featuretest::oracleCorners(g, t, n, true);
                // Both totals are summed over all scenes, arc lengths and thresholds, and checked
                // at the end so that the comparisons cannot pass on empty lists alone.
                total += truth.size();
                suppressed += truth.size() - featuretest::oracleSuppress3x3(truth).size();
                int32_t count = -1;
                // The plain detector gives corners before suppression, in the oracle's row-major
                // order. Only position and flag are compared from this list; the score is computed
                // separately for each corner below.
                FastCorner* raw = fastTreeDetect(n, g.pixels.data(), int16_t(g.width), int16_t(g.height),
                                                 int16_t(g.width), uint8_t(t), &count);
                std::vector<FastCorner> detected = toVector(raw, count);
                ASSERT_EQ(detected.size(), truth.size());
                int32_t off[16];
                fastRingOffsets(g.width, off);
                for (size_t i = 0; i < truth.size(); ++i) {
                    EXPECT_EQ(detected[i].x, truth[i].x);
                    EXPECT_EQ(detected[i].y, truth[i].y);
                    EXPECT_EQ(detected[i].flag, truth[i].polarity);
                    // Gray stores its rows without padding, so the width serves as the stride and
                    // y * width + x finds the centre.
                    const uint8_t* p = g.pixels.data() + truth[i].y * g.width + truth[i].x;
                    EXPECT_EQ(fastTreeScoreFunction(n)(p, off, uint8_t(t)), truth[i].score);
                }
                // Scored and suppressed, both kinds.
                FastCorner* list = fastTreeDetectFunction(n, false)(g.pixels.data(), int16_t(g.width),
                                                                     int16_t(g.height), int16_t(g.width),
                                                                     uint8_t(t), &count);
                // With false the routine applies the 3 x 3 suppression, whose result is fully
                // determined, so whole lists can be compared.
                expectSameCorners(toVector(list, count), featuretest::oracleSuppress3x3(truth));
                // With true it keeps one corner per edge-connected cluster. Which of several equal
                // best corners survives is left open, so the checks below look at cluster and
                // score instead of an exact list.
                list = fastTreeDetectFunction(n, true)(g.pixels.data(), int16_t(g.width), int16_t(g.height),
                                                       int16_t(g.width), uint8_t(t), &count);
                const std::vector<FastCorner> kept = toVector(list, count);
                int clusters = 0;
                const std::vector<int> label = featuretest::oracleClusters(truth, clusters);
                ASSERT_EQ(int(kept.size()), clusters);
                // The labels are indexed like truth, so a survivor's position has to be turned
                // back into its index there.
                std::map<std::pair<int, int>, size_t> where;
                for (size_t i = 0; i < truth.size(); ++i) where[{truth[i].x, truth[i].y}] = i;
                // Starting at -1 puts the initial value below every possible score, including 0.
                std::vector<int> best(size_t(clusters), -1);
                for (size_t i = 0; i < truth.size(); ++i)
                    best[size_t(label[i])] = std::max(best[size_t(label[i])], truth[i].score);
                std::set<int> seen;
                for (const FastCorner& c : kept) {
                    // at() throws when a survivor is not one of the oracle's corners, which fails
                    // the test instead of adding an entry to the map.
                    const size_t i = where.at({c.x, c.y});
                    // The number of survivors equals the number of clusters, so with no label
                    // repeated each cluster has exactly one.
                    EXPECT_TRUE(seen.insert(label[i]).second) << "two survivors in one cluster";
                    EXPECT_EQ(c.score, best[size_t(label[i])]);
                }
            }
        }
    }
    // The scenes exercise the routines: many corners, many of them suppressed.
    EXPECT_GT(total, 2000u);
    EXPECT_GT(suppressed, 500u);
}

// The score routines also serve the pyramid refinement at threshold 0, on
// pixels that need not be corners at all.
TEST(FastSegmentTest, ScoresAtThresholdZeroOnEveryPixel) {
    const Gray g = featuretest::structuredImage(40, 30, 9);
    int32_t off[32];
    fastRingOffsetsDoubled(g.width, off);
    for (int n = 9; n <= 12; ++n) {
        SCOPED_TRACE(n);
        for (int y = 3; y < g.height - 3; ++y) {
            for (int x = 3; x < g.width - 3; ++x) {
                const uint8_t* p = g.pixels.data() + y * g.width + x;
                ASSERT_EQ(fastTreeScoreFunction(n)(p, off, 0), featuretest::oracleScore(g, x, y, 0, n, true, -1))
                    << x << "," << y;
                // At threshold 0 the inclusive test can hold for both polarities, as on a flat
                // patch. Two arcs of at least 9 among 16 pixels share at least 2, which must then
                // equal the centre, so the score is 0 whichever polarity is picked. When neither
                // holds, the oracle also returns 0.
                const int polarity = featuretest::oracleArc(g, x, y, 0, n, false, false) ? 0 : 1;
                ASSERT_EQ(fastTableScoreFunction(n)(p, off, 0),
                          featuretest::oracleScore(g, x, y, 0, n, false, polarity))
                    << x << "," << y;
            }
        }
    }
}

TEST(FastSegmentTest, TableRoutinesEqualTheInclusiveOracle) {
    for (const Scene& scene : scenes()) {
        const Gray& g = scene.image;
        for (int n = 9; n <= 12; ++n) {
            const uint8_t* table = buildSegmentTestTable(n);
            ASSERT_NE(table, nullptr);
            // The table routines get the doubled ring of 32 offsets, where the strict test above
            // passes the tree score routine only 16.
            int32_t off[32];
            fastRingOffsetsDoubled(g.width, off);
            for (int t : kThresholds) {
                SCOPED_TRACE(testing::Message() << scene.name << " n=" << n << " t=" << t);
                const std::vector<OracleCorner> truth = featuretest::oracleCorners(g, t, n, false);
                // The early-rejecting test at every pixel.
                size_t next = 0;
                // next walks through truth in step with this scan. Both run row-major over the
                // same centres, so one comparison per pixel tells whether the oracle has a corner
                // there.
                for (int y = 3; y <= g.height - 4; ++y) {
                    for (int x = 3; x <= g.width - 4; ++x) {
                        uint16_t dark = 0, bright = 0;
                        const uint8_t* p = g.pixels.data() + y * g.width + x;
                        const bool corner = fastTableSegmentTest(p, off, uint8_t(t), table, &dark, &bright) != 0;
                        const bool expected = next < truth.size() && truth[next].x == x && truth[next].y == y;
                        // Must stop on a mismatch: past this line a corner implies that
                        // truth[next] exists and lies at this pixel, which the lines below rely
                        // on.
                        ASSERT_EQ(corner, expected) << x << "," << y;
                        if (!corner) continue;
                        // The bright mask, one bit per ring pixel, indexes the table directly. A
                        // nonzero entry means that the mask holds a long enough arc.
                        EXPECT_EQ(table[bright] != 0, truth[next].polarity == 1);
                        // The polarity's score, and the table score routine's choice.
                        const uint8_t s = truth[next].polarity ? fastBrightScore(p, off, uint8_t(t), table)
                                                               : fastDarkScore(p, off, uint8_t(t), table);
                        EXPECT_EQ(s, truth[next].score);
                        EXPECT_EQ(fastTableScoreFunction(n)(p, off, uint8_t(t)), truth[next].score);
                        ++next;
                    }
                }
                int32_t count = -1;
                FastCorner* list = fastTableDetectFunction(n, false)(g.pixels.data(), int16_t(g.width),
                                                                      int16_t(g.height), int16_t(g.width),
                                                                      uint8_t(t), &count);
                expectSameCorners(toVector(list, count), featuretest::oracleSuppress3x3(truth));
                list = fastTableDetectFunction(n, true)(g.pixels.data(), int16_t(g.width), int16_t(g.height),
                                                        int16_t(g.width), uint8_t(t), &count);
                int clusters = 0;
                featuretest::oracleClusters(truth, clusters);
                // Only the number of survivors is compared here. The list never passes through
                // toVector, so it has to be freed by hand.
                EXPECT_EQ(count, clusters);
                std::free(list);
            }
        }
    }
}

// A rectangle inside a larger image: the routines read the stride, report
// positions relative to the rectangle and never touch pixels outside it.
TEST(FastSegmentTest, RectangleInsideALargerImage) {
    const Gray big = featuretest::structuredImage(120, 50, 5);
    // The rectangle spans columns 17 to 93 and rows 9 to 41 of the 120 x 50 image, so real image
    // content surrounds it on all four sides.
    const int x0 = 17, y0 = 9, w = 77, h = 33;
    // The same pixels as an image of their own: the stride is 77 here and 120 inside the larger
    // image.
    Gray crop(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) crop.at(x, y) = big.at(x0 + x, y0 + y);
    for (int n = 9; n <= 12; ++n) {
        for (bool table : {false, true}) {
            FastDetectFunction f = table ? fastTableDetectFunction(n, false) : fastTreeDetectFunction(n, false);
            int32_t a = 0, b = 0;
            std::vector<FastCorner> inside =
                toVector(f(big.pixels.data() + y0 * big.width + x0, int16_t(w), int16_t(h), int16_t(big.width),
                           12, &a),
                         a);
            std::vector<FastCorner> alone =
                toVector(f(crop.pixels.data(), int16_t(w), int16_t(h), int16_t(w), 12, &b), b);
            ASSERT_EQ(inside.size(), alone.size()) << n << " table " << table;
            for (size_t i = 0; i < inside.size(); ++i) EXPECT_EQ(key(inside[i]), key(alone[i]));
        }
    }
}

TEST(FastSegmentTest, DocumentedPixels) {
    // Centre 100, threshold 10, pixels 0..8 at 110: a corner for the inclusive
    // test only; at 111 a strict corner of arc 9 but not 10.
    Gray g(9, 9, 100);
    // Rewrites all 16 ring pixels, so nothing of an earlier arc remains. Pixels past count get the
    // centre's value 100 and belong to no arc at a threshold above 0. The ring starts below the
    // centre and runs by the right side to the top, so a count of 9 covers indices 0 to 8.
    auto setArc = [&](int count, uint8_t v) {
        static const int circle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},   {3, -1},
                                          {2, -2}, {1, -3},  {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                          {-3, 0}, {-3, 1},  {-2, 2},  {-1, 3}};
        for (int i = 0; i < 16; ++i) g.at(4 + circle[i][0], 4 + circle[i][1]) = i < count ? v : 100;
    };
    int32_t off[32];
    fastRingOffsetsDoubled(9, off);
    // The centre (4, 4) of a 9-pixel-wide image is index 4 * 9 + 4 = 40.
    const uint8_t* centre = g.pixels.data() + 4 * 9 + 4;
    uint16_t dark, bright;
    setArc(9, 110);
    // 110 >= 100 + 10 holds, but 110 > 100 + 10 does not, so this arc separates the two tests.
    EXPECT_NE(fastTableSegmentTest(centre, off, 10, buildSegmentTestTable(9), &dark, &bright), 0);
    for (int n = 9; n <= 12; ++n) EXPECT_EQ(featuretest::oracleCorner(g, 4, 4, 10, n, true), -1);
    // Preset to -1 so that a count left unwritten cannot pass for the expected 0.
    int32_t count = -1;
    EXPECT_EQ(fastTreeDetect(9, g.pixels.data(), 9, 9, 9, 10, &count), nullptr);
    EXPECT_EQ(count, 0);
    setArc(9, 111);
    FastCorner* list = fastTreeDetect(9, g.pixels.data(), 9, 9, 9, 10, &count);
    bool found = false;
    // The 9 x 9 image has nine candidate centres, x and y from 3 to 5, so the list is searched for
    // (4, 4) instead of being expected to hold it alone.
    for (int32_t i = 0; i < count; ++i) found |= list[i].x == 4 && list[i].y == 4 && list[i].flag == 1;
    EXPECT_TRUE(found);
    std::free(list);
    EXPECT_EQ(fastTreeDetect(10, g.pixels.data(), 9, 9, 9, 10, &count), nullptr);
    // Bright arc of 9 at 140 around 100, threshold 10: table score 40, tree 39.
    setArc(9, 140);
    // The inclusive test still holds at 40, since 140 >= 140. The strict one fails there and last
    // holds at 39, since 140 > 139, hence scores one apart for the same arc.
    EXPECT_EQ(fastBrightScore(centre, off, 10, buildSegmentTestTable(9)), 40);
    EXPECT_EQ(fastTreeScoreFunction(9)(centre, off, 10), 39);
    // Dark arc of 12 at 60, threshold 25: a corner for every n, score 39.
    setArc(12, 60);
    for (int n = 9; n <= 12; ++n) {
        // 60 < 100 - 39 holds and 60 < 100 - 40 does not, so the score is 39. An arc of 12
        // contains arcs of 9, 10 and 11, so n makes no difference.
        EXPECT_EQ(fastTreeScoreFunction(n)(centre, off, 25), 39) << n;
        EXPECT_EQ(featuretest::oracleCorner(g, 4, 4, 25, n, true), 0) << n;
    }
    // An arc of n - 1 strongly brighter pixels is no corner of arc n.
    for (int n = 9; n <= 12; ++n) {
        // A null result needs all nine candidate centres to fail, not just the middle one.
        setArc(n - 1, 255);
        EXPECT_EQ(fastTreeDetect(n, g.pixels.data(), 9, 9, 9, 1, &count), nullptr) << n;
    }
    // 255 around 0 at threshold 0 scores 254; thresholds 254 and 255 return themselves.
    Gray z(9, 9, 0);
    // A second image is needed because the centre must be 0, while setArc fills the rest of the
    // ring with 100.
    for (int i = 0; i < 9; ++i) {
        static const int circle9[9][2] = {{0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 0}, {3, -1}, {2, -2}, {1, -3}, {0, -3}};
        z.at(4 + circle9[i][0], 4 + circle9[i][1]) = 255;
    }
    // 255 > 0 + 254 is the last strict comparison that can hold for 8-bit pixels, so 254 is the
    // highest score reachable from a lower threshold.
    EXPECT_EQ(fastTreeScoreFunction(9)(z.pixels.data() + 40, off, 0), 254);
    EXPECT_EQ(fastTreeScoreFunction(9)(z.pixels.data() + 40, off, 255), 255);
}

TEST(FastSegmentTest, RectanglesBelowSevenPixelsGiveNoList) {
    const Gray g = featuretest::randomImage(100, 100, 3);
    for (int n = 9; n <= 12; ++n) {
        for (bool table : {false, true}) {
            FastDetectFunction f = table ? fastTableDetectFunction(n, true) : fastTreeDetectFunction(n, true);
            // A side of 6 leaves 6 - 6 = 0 candidate centres. The stride stays 100 in all cases,
            // as the pixels come from the 100-pixel-wide image.
            for (auto size : {std::pair<int, int>{6, 100}, {100, 6}, {0, 0}}) {
                int32_t count = -1;
                FastCorner* list =
                    f(g.pixels.data(), int16_t(size.first), int16_t(size.second), 100, 1, &count);
                EXPECT_EQ(count, 0);
                // Works for a null list as well as for an allocated empty one, so only the count
                // is pinned down.
                std::free(list);
            }
        }
    }
    // A flat image: no corners.
    const Gray flat(50, 50, 128);
    int32_t count = -1;
    std::free(fastTreeDetectFunction(9, false)(flat.pixels.data(), 50, 50, 50, 5, &count));
    EXPECT_EQ(count, 0);
    // Arc lengths outside 9 to 12 yield a null function or table, so a caller with a variable n
    // must check before using the result.
    EXPECT_EQ(fastTreeDetectFunction(8, false), nullptr);
    EXPECT_EQ(fastTableDetectFunction(13, false), nullptr);
    EXPECT_EQ(buildSegmentTestTable(8), nullptr);
}

TEST(FastPatternTable, CountsAndMasks) {
    // Above half the ring a mask has room for only one run of n set bits. Count by its start: 16
    // positions, a clear bit before it, n set bits and 15 - n free ones, plus the full mask. For n
    // = 9 that is 16 * 64 + 1 = 1025; each longer arc halves the first term.
    const int expected[4] = {1025, 513, 257, 129};
    for (int n = 9; n <= 12; ++n) {
        const uint8_t* table = buildSegmentTestTable(n);
        ASSERT_NE(table, nullptr);
        int count = 0, brute = 0;
        for (uint32_t m = 0; m < 65536; ++m) {
            count += table[m] != 0;
            bool arc = false;
            for (int s = 0; s < 16 && !arc; ++s) {
                bool all = true;
                // The modulo closes the ring: for n = 9 a start at bit 15 goes on through bits 0
                // to 7.
                for (int k = 0; k < n && all; ++k) all = (m >> ((s + k) % 16)) & 1;
                arc = all;
            }
            brute += arc;
            ASSERT_EQ(table[m] != 0, arc) << n << " mask " << m;
        }
        EXPECT_EQ(count, expected[n - 9]);
        EXPECT_EQ(brute, expected[n - 9]);
    }
    // Each arc length keeps its own table, whatever was built later.
    const uint8_t* nine = buildSegmentTestTable(9);
    // Built while the pointer to the first table is still held. With shared storage, 0x01FF, a run
    // of 9, would now read as no arc.
    buildSegmentTestTable(12);
    EXPECT_NE(nine[0x01FF], 0);
    EXPECT_EQ(nine[0x00FF], 0);
    // Bits 12 to 15 and 0 to 4 form a run of 4 + 5 = 9 across the wrap, while 0x00FF has only 8
    // and 0xAAAA no two neighbours.
    EXPECT_NE(nine[0xF01F], 0);
    EXPECT_NE(nine[0xFFFF], 0);
    EXPECT_EQ(nine[0xAAAA], 0);
    EXPECT_EQ(buildSegmentTestTable(12)[0x01FF], 0);
}

TEST(FastSuppression, DocumentedLists) {
    // The suppressors work in place: survivors move to the front and n is lowered to their number,
    // so the copy is cut to n before it is returned.
    auto run3 = [](std::vector<FastCorner> v) {
        int32_t n = int32_t(v.size());
        suppressNonMaxima(v.data(), &n);
        v.resize(size_t(n));
        return v;
    };
    auto runCluster = [](std::vector<FastCorner> v) {
        int32_t n = int32_t(v.size());
        suppressClusterNonMaxima(v.data(), &n);
        v.resize(size_t(n));
        return v;
    };
    // Equal scores on edge neighbours: neither is strictly greater, so 3 x 3 suppression drops
    // both, while the cluster form keeps one. The different flags show that polarity does not
    // split a cluster.
    const std::vector<FastCorner> touching = {{5, 5, 30, 1}, {6, 5, 30, 0}};
    EXPECT_EQ(run3(touching).size(), 0u);
    EXPECT_EQ(runCluster(touching).size(), 1u);
    // Diagonal corners are neighbours among the 8 of the 3 x 3 test, so 30 removes 20. They share
    // no edge, so they form two clusters and both stay.
    const std::vector<FastCorner> diagonal = {{5, 5, 30, 1}, {6, 6, 20, 1}};
    ASSERT_EQ(run3(diagonal).size(), 1u);
    EXPECT_EQ(run3(diagonal)[0].x, 5);
    EXPECT_EQ(runCluster(diagonal).size(), 2u);
    const std::vector<FastCorner> one = {{3, 4, 9, 0}};
    ASSERT_EQ(run3(one).size(), 1u);
    EXPECT_EQ(run3(one)[0].flag, 0);
    EXPECT_EQ(runCluster(one).size(), 1u);
    // An empty vector's data() may be null, so both routines must accept that with a count of 0.
    EXPECT_EQ(run3({}).size(), 0u);
    EXPECT_EQ(runCluster({}).size(), 0u);
}

// More corners than 16-bit links can number: one cluster of 200 x 200 touching
// corners keeps exactly its best corner.
TEST(FastSuppression, ClusterOfMoreThan32768Corners) {
    // 200 x 200 gives 40000 corners, pushed row-major as the detectors deliver them, so (x, y)
    // sits at index y * 200 + x.
    std::vector<FastCorner> v;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) v.push_back({int16_t(x), int16_t(y), uint8_t(10 + (x * 7 + y * 3) % 200), 1});
    // The formula yields scores from 10 to 209, so 250 is the unique maximum and the survivor does
    // not depend on how ties are settled.
    v[size_t(150 * 200 + 170)].score = 250;
    int32_t n = int32_t(v.size());
    suppressClusterNonMaxima(v.data(), &n);
    ASSERT_EQ(n, 1);
    // The vector keeps its 40000 elements; after the call only the first n are meaningful, here
    // just v[0].
    EXPECT_EQ(v[0].x, 170);
    EXPECT_EQ(v[0].y, 150);
    EXPECT_EQ(v[0].score, 250);
}

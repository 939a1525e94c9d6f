#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "edges/edge_test_support.h"
#include "math/captured_log.h"
#include "src/EdgeDrawing.h"

using edgetest::Raster;

namespace {

// An edge drawing whose map and anchors a test writes directly.
class MapDrawing : public EdgeDrawing {
public:
    MapDrawing(int w, int h) { setSize(ImageSize(w, h)); }
    void set(int x, int y, uint8_t magnitude, uint32_t direction) {
        edgeMap[size_t(y) * width + x] = EdgeCell{magnitude, uint16_t(direction), 0};
    }
    void setAnchors(const std::vector<Point16>& a) {
        anchors = a;
        anchorCursor = 0;
    }
};

std::vector<std::vector<Point16>> allChains(EdgeDrawing& drawing) {
    std::vector<std::vector<Point16>> chains;
    while (const EdgeChainBuffer* c = drawing.nextChain())
        chains.emplace_back(c->points(), c->points() + c->count());
    return chains;
}

bool connected(const std::vector<Point16>& chain) {
    for (size_t i = 1; i < chain.size(); ++i)
        if (std::abs(chain[i].x - chain[i - 1].x) > 1 || std::abs(chain[i].y - chain[i - 1].y) > 1) return false;
    return true;
}

Raster stepImage(int w, int h, bool vertical) {
    Raster r(w, h, 50);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (vertical ? x >= w / 2 : y >= h / 2) r.at(x, y) = 200;
    return r;
}

}  // namespace

TEST(EdgeDrawing, ImageNarrowerThanSevenPixelsHasNoChains) {
    const Raster r = stepImage(6, 40, true);
    ImagePtr image = edgetest::toImage(r);
    EdgeDrawing drawing;
    ASSERT_TRUE(drawing.detect(image.get(), 1, 9, 4, 1));
    EXPECT_TRUE(drawing.anchorList().empty());
    EXPECT_EQ(drawing.nextChain(), nullptr);
}

TEST(EdgeDrawing, StraightStepEdgeGivesOneChainInsideTheFrame) {
    // Vertical edge: one chain on one column from row 3 to row h - 3, top to
    // bottom. Horizontal edge: one chain on one row from its right end to its
    // left end, columns w - 3 .. 3.
    const int w = 40, h = 30;
    {
        ImagePtr image = edgetest::toImage(stepImage(w, h, true));
        EdgeDrawing drawing;
        ASSERT_TRUE(drawing.detect(image.get(), 8, 9, 4, 1));
        const auto chains = allChains(drawing);
        ASSERT_EQ(chains.size(), 1u);
        const auto& c = chains[0];
        ASSERT_EQ(int(c.size()), h - 5);
        for (int i = 0; i < int(c.size()); ++i) {
            EXPECT_EQ(c[i].x, c[0].x);
            EXPECT_EQ(c[i].y, 3 + i);
        }
        EXPECT_TRUE(c[0].x == w / 2 - 1 || c[0].x == w / 2);
    }
    {
        ImagePtr image = edgetest::toImage(stepImage(w, h, false));
        EdgeDrawing drawing;
        ASSERT_TRUE(drawing.detect(image.get(), 8, 9, 4, 1));
        const auto chains = allChains(drawing);
        ASSERT_EQ(chains.size(), 1u);
        const auto& c = chains[0];
        ASSERT_EQ(int(c.size()), w - 5);
        for (int i = 0; i < int(c.size()); ++i) {
            EXPECT_EQ(c[i].y, c[0].y);
            EXPECT_EQ(c[i].x, w - 3 - i);
        }
    }
}

TEST(EdgeDrawing, EqualMagnitudesAheadPreferTheLowerCoordinateSide) {
    // Rightward walk along row 10 meets three equal pixels ahead of (9, 10):
    // it steps up-right to (10, 9).
    {
        MapDrawing d(24, 24);
        for (int x = 5; x <= 15; ++x) d.set(x, 10, 50, 0);
        d.set(10, 9, 50, 0);
        d.set(10, 11, 50, 0);
        d.setAnchors({Point16(5, 10)});
        const auto chains = allChains(d);
        ASSERT_EQ(chains.size(), 1u);
        const std::set<std::pair<int, int>> pts = [&] {
            std::set<std::pair<int, int>> s;
            for (Point16 p : chains[0]) s.insert({p.x, p.y});
            return s;
        }();
        EXPECT_TRUE(pts.count({10, 9}));
        EXPECT_FALSE(pts.count({10, 10}));
        EXPECT_EQ(chains[0].front(), Point16(15, 10));  // the front end is the right end
        EXPECT_EQ(chains[0].back(), Point16(5, 10));
    }
    // Downward walk along column 10 steps down-left at the tie below (10, 9).
    {
        MapDrawing d(24, 24);
        for (int y = 5; y <= 15; ++y) d.set(10, y, 50, 1);
        d.set(9, 10, 50, 1);
        d.set(11, 10, 50, 1);
        d.setAnchors({Point16(10, 5)});
        const auto chains = allChains(d);
        ASSERT_EQ(chains.size(), 1u);
        bool sawLeft = false, sawMiddle = false;
        for (Point16 p : chains[0]) {
            sawLeft |= p == Point16(9, 10);
            sawMiddle |= p == Point16(10, 10);
        }
        EXPECT_TRUE(sawLeft);
        EXPECT_FALSE(sawMiddle);
        EXPECT_EQ(chains[0].front(), Point16(10, 5));  // top end first
        EXPECT_EQ(chains[0].back(), Point16(10, 15));
    }
}

TEST(EdgeDrawing, WalkTurnsWhereTheEdgeBends) {
    // A horizontal run on row 10 (x = 5 .. 12) bending down into column 13
    // (rows 10 .. 20): one connected chain from the bottom end to the anchor.
    MapDrawing d(30, 30);
    for (int x = 5; x <= 12; ++x) d.set(x, 10, 60, 0);
    for (int y = 10; y <= 20; ++y) d.set(13, y, 60, 1);
    d.setAnchors({Point16(5, 10)});
    const auto chains = allChains(d);
    ASSERT_EQ(chains.size(), 1u);
    std::vector<Point16> expected;
    for (int y = 20; y >= 10; --y) expected.push_back(Point16(13, y));
    for (int x = 12; x >= 5; --x) expected.push_back(Point16(x, 10));
    EXPECT_EQ(chains[0], expected);
}

TEST(EdgeDrawing, EveryPixelJoinsAtMostOneChain) {
    Raster r(120, 100, 40);
    edgetest::fillPolygon(r, edgetest::rotatedSquare(60, 50, 50, 17), 210);
    edgetest::fillPolygon(r, {{20, 10}, {40, 12}, {25, 40}}, 120);
    ImagePtr image = edgetest::toImage(r);
    EdgeDrawing drawing;
    ASSERT_TRUE(drawing.detect(image.get(), 4, 9, 4, 1));
    const auto chains = allChains(drawing);
    ASSERT_GE(chains.size(), 2u);
    std::set<std::pair<int, int>> seen;
    size_t total = 0;
    for (const auto& c : chains) {
        EXPECT_TRUE(connected(c));
        for (Point16 p : c) {
            EXPECT_TRUE(seen.insert({p.x, p.y}).second) << p.x << "," << p.y;
            EXPECT_TRUE(p.x >= 3 && p.y >= 3 && p.x <= 120 - 3 && p.y <= 100 - 3);
        }
        total += c.size();
    }
    // The square's outline alone is about 200 pixels long.
    EXPECT_GT(total, 200u);
    EXPECT_EQ(drawing.nextChain(), nullptr);
}

namespace {

struct ChainRun {
    EdgeDrawing* drawing;
    size_t longest = 0;
    int turns = 0;  // switches between horizontal and vertical steps along the longest chain
};

void* collectChains(void* arg) {
    ChainRun* run = static_cast<ChainRun*>(arg);
    while (const EdgeChainBuffer* c = run->drawing->nextChain()) {
        if (size_t(c->count()) <= run->longest) continue;
        run->longest = size_t(c->count());
        run->turns = 0;
        int last = -1;
        for (int32_t i = 1; i < c->count(); ++i) {
            const int dx = c->points()[i].x - c->points()[i - 1].x, dy = c->points()[i].y - c->points()[i - 1].y;
            const int kind = dy == 0 ? 0 : (dx == 0 ? 1 : -1);
            if (kind < 0) continue;
            if (last >= 0 && kind != last) ++run->turns;
            last = kind;
        }
    }
    return nullptr;
}

}  // namespace

TEST(EdgeDrawing, LongStaircaseEdgeIsWalkedOnASmallStack) {
    // A staircase of 4-pixel steps turns the walk about 600 times along one
    // chain; the walk must not grow the stack per turn.
    const int n = 1200, step = 4;
    Raster r(n, n, 40);
    for (int y = 20; y < n - 20; ++y)
        for (int x = 20; x < n - 20; ++x)
            if (y < 20 + step * ((x - 20) / step + 1)) r.at(x, y) = 220;
    ImagePtr image = edgetest::toImage(r);
    EdgeDrawing drawing;
    ASSERT_TRUE(drawing.detect(image.get(), 8, 9, 4, 1));

    ChainRun run{&drawing};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 64 KiB, or the least stack the target allows (128 KiB on arm64).
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::max<size_t>(64 * 1024, PTHREAD_STACK_MIN)), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, collectChains, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The staircase boundary is about 2 x 1160 pixels long.
    EXPECT_GT(run.longest, 2000u);
    EXPECT_GT(run.turns, 400);
}

TEST(EdgeDrawing, ScanIntervalZeroIsRefused) {
    ImagePtr image = edgetest::toImage(stepImage(40, 30, true));
    EdgeDrawing drawing;
    ASSERT_TRUE(drawing.detect(image.get(), 8, 9, 4, 1));
    mathtest::CapturedLog log;
    EXPECT_FALSE(drawing.detect(image.get(), 0, 9, 4, 1));
    EXPECT_TRUE(log.contains("ERROR", "scan interval"));
    EXPECT_TRUE(drawing.anchorList().empty());
    EXPECT_EQ(drawing.nextChain(), nullptr);
}

TEST(EdgeDrawing, ZeroSideEmptiesTheDrawing) {
    MapDrawing d(30, 30);
    mathtest::CapturedLog log;
    d.setSize(ImageSize(0, 12));
    EXPECT_TRUE(log.contains("ERROR", "EdgeDrawing::setSize: Non-positive width and/or height (0 x 12)."));
    EXPECT_EQ(d.mapWidth(), 0u);
    EXPECT_EQ(d.mapHeight(), 0u);
    EXPECT_EQ(d.nextChain(), nullptr);
}

// Chain positions are 16-bit signed points: a side above 32767 would wrap
// them, so such a size empties the drawing like a zero side, and the line
// detectors on such an image report nothing instead of walking off the map.
TEST(EdgeDrawing, SideAbove32767EmptiesTheDrawing) {
    MapDrawing d(30, 30);
    mathtest::CapturedLog log;
    d.setSize(ImageSize(40000, 12));
    EXPECT_TRUE(log.contains("ERROR", "EdgeDrawing::setSize: Width and/or height (40000 x 12) above 32767."));
    EXPECT_EQ(d.mapWidth(), 0u);
    EXPECT_EQ(d.mapHeight(), 0u);
    EXPECT_EQ(d.nextChain(), nullptr);
    d.setSize(ImageSize(32767, 12));
    EXPECT_EQ(d.mapWidth(), 32767u);
    EXPECT_EQ(d.mapHeight(), 12u);
}

// The edge map's cell words: a few by hand, then every copy of the vector
// kernel (this test runs once per QUEL_VECTOR_COPY) against the word of each
// pair alone, over the whole 16-bit range, lengths around the register
// widths and the thresholds' extremes.
TEST(EdgeDrawing, CellWordsOfEveryCopyAreThoseOfEachPair) {
    // (dx, dy, shift, threshold) -> magnitude | direction << 8.
    struct Case {
        int16_t dx, dy;
        uint32_t shift;
        uint8_t threshold;
        uint16_t word;
    };
    const Case cases[] = {
        {-40, 20, 1, 9, 30 | 0x100},  // |dx| 20 >= |dy| 10, sum 30 above 9
        {6, -30, 1, 9, 18},           // 3 + 15, edge runs horizontally
        {10, 8, 1, 9, 0x100},         // 5 + 4 = 9 is not above 9
        {0, 0, 2, 0, 0x100},          // equal components give the vertical edge
        {600, 0, 1, 0, 44 | 0x100},   // 300 keeps its low byte 44
        {400, 400, 1, 0, 144 | 0x100},  // 200 + 200 wraps to 144; 200 >= 200
        {-32768, 32767, 1, 0, 255},   // 16384 -> 0, 16383 -> 255
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edgeCellWord(c.dx, c.dy, c.shift, c.threshold), c.word) << c.dx << ", " << c.dy;
        const int16_t pair[2] = {c.dx, c.dy};
        uint16_t w = 0xFFFF;
        edgeCellWords(pair, 1, c.shift, c.threshold, &w);
        EXPECT_EQ(w, c.word) << c.dx << ", " << c.dy;
    }

    std::mt19937 rng(32);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-700, 700);
    for (const size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(16), size_t(31),
                           size_t(33), size_t(64), size_t(1001)})
        for (const uint32_t shift : {1u, 2u, 3u, 5u})
            for (const int threshold : {0, 9, 128, 255}) {
                std::vector<int16_t> g(2 * n);
                for (size_t i = 0; i < g.size(); ++i) g[i] = int16_t(i % 3 == 0 ? any(rng) : small(rng));
                if (n > 2) {
                    g[0] = -32768;
                    g[3] = 32767;
                }
                std::vector<uint16_t> words(n + 1, 0xABCD);
                edgeCellWords(g.data(), n, shift, uint8_t(threshold), words.data());
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(words[i], edgeCellWord(g[2 * i], g[2 * i + 1], shift, uint8_t(threshold)))
                        << "pair " << i << " of " << n << ", shift " << shift << ", threshold " << threshold;
                EXPECT_EQ(words[n], 0xABCD) << "written past the end, n " << n;
            }
}

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qor/ContoursStorage.h"
#include "qor/Logger.h"

namespace {

// Keeps the log records written while it exists.
class CaptureSink : public LogSink {
public:
    void write(const LogMessage& record) override { records.push_back(record.level + "|" + record.text()); }
    void flush() override {}
    bool has(const std::string& level, const std::string& text) const {
        for (const std::string& r : records)
            if (r.compare(0, level.size() + 1, level + "|") == 0 && r.size() >= text.size() &&
                r.compare(r.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
    std::vector<std::string> records;
};

struct Image {
    int rows, cols;
    std::vector<uint8_t> px;
    Image(int r, int c, uint8_t v = 0) : rows(r), cols(c), px(size_t(r) * c, v) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * cols + x]; }
    void fill(int x0, int y0, int x1, int y1, uint8_t v) {  // inclusive bounds
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) at(x, y) = v;
    }
    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(rows, cols, px.data()); }
};

bool whole(ContoursStorage& s, Image& img, bool keepAll = false, bool ready = false) {
    return findContours(s, img.view(), 10, ready, keepAll, Point16(0, 0), Point16(img.cols, img.rows));
}

std::vector<Point16> pointsOf(const Contour& c) { return std::vector<Point16>(c.points, c.points + c.count); }

bool isBoundary(Image& img, int x, int y) {
    if (x < 1 || y < 1 || x >= img.cols - 1 || y >= img.rows - 1) return false;
    const uint8_t v = img.at(x, y);
    return img.at(x - 1, y) != v || img.at(x - 1, y + 1) != v || img.at(x, y + 1) != v;
}

}  // namespace

TEST(Contours, BoundaryMapMatchesTheRule) {
    std::mt19937 rng(1);
    Image img(37, 53);
    for (uint8_t& v : img.px) v = (rng() % 3 == 0) ? 255 : 0;
    std::vector<uint8_t> map(img.px.size(), 77);
    makeBoundaryMap(img.rows, img.cols, img.px.data(), map.data());
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x)
            ASSERT_EQ(map[size_t(y) * img.cols + x], isBoundary(img, x, y) ? 128 : 0) << x << "," << y;
}

TEST(Contours, SquareTracesToItsCorners) {
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    ContoursStorage storage;
    ASSERT_TRUE(whole(storage, img));
    ASSERT_EQ(storage.count, 1);
    const Contour& c = storage.contours[0];
    EXPECT_EQ(c.length, 80u);
    const std::vector<Point16> expected = {Point16(10, 18), Point16(10, 17), Point16(11, 14),
                                           Point16(30, 15), Point16(29, 34), Point16(10, 33)};
    EXPECT_EQ(pointsOf(c), expected);
    EXPECT_EQ(c.boundingBox(), Rect16(10, 14, 31, 35));
    // Between calls every point of the buffer is free again.
    EXPECT_EQ(storage.freePoints, ContoursStorage::kDefaultPoints);
    EXPECT_EQ(storage.pointsUsed, 0);
}

TEST(Contours, KeepAllPointsWalksTheWholeRing) {
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    ContoursStorage storage;
    ASSERT_TRUE(whole(storage, img, true));
    ASSERT_EQ(storage.count, 1);
    const std::vector<Point16> pts = pointsOf(storage.contours[0]);
    ASSERT_EQ(pts.size(), 81u);  // the start, then one pixel per step back to the start
    EXPECT_EQ(pts.front(), pts.back());
    std::set<std::pair<int, int>> ring;
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_TRUE(isBoundary(img, pts[i].x, pts[i].y));
        ring.insert({pts[i].x, pts[i].y});
        if (i) {
            EXPECT_LE(std::abs(pts[i].x - pts[i - 1].x), 1);
            EXPECT_LE(std::abs(pts[i].y - pts[i - 1].y), 1);
        }
    }
    EXPECT_EQ(ring.size(), 80u);
}

TEST(Contours, TinyAndFramedBoundariesAreNotStored) {
    Image tiny(30, 30);
    tiny.fill(10, 10, 11, 11, 255);
    ContoursStorage storage;
    ASSERT_TRUE(whole(storage, tiny));
    EXPECT_EQ(storage.count, 0);
    // A square cut by the region's frame is dropped; inside the region it is kept.
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    ContoursStorage s2;
    ASSERT_TRUE(findContours(s2, img.view(), 10, false, false, Point16(20, 0), Point16(59, 59)));
    EXPECT_EQ(s2.count, 0);
    ASSERT_TRUE(findContours(s2, img.view(), 10, false, false, Point16(5, 5), Point16(40, 45)));
    EXPECT_EQ(s2.count, 1);
    // A region beyond the image is empty but not an error.
    ASSERT_TRUE(findContours(s2, img.view(), 10, false, false, Point16(100, 100), Point16(200, 200)));
    EXPECT_EQ(s2.count, 0);
}

TEST(Contours, EmptyImageIsRefusedWithTheMessage) {
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    ContoursStorage storage;
    ASSERT_TRUE(whole(storage, img));
    CaptureSink sink;
    qor::matrix<uint8_t> empty(0, 40);
    EXPECT_FALSE(findContours(storage, empty, 10, false, false, Point16(0, 0), Point16(40, 0)));
    EXPECT_TRUE(sink.has("ERROR", "Image has singleton dimension\n"));
    EXPECT_EQ(storage.count, 1);  // the previous result is kept
    // No pixels, or a column step other than 1: refused, not read.
    qor::matrix<uint8_t> noPixels(10, 10, static_cast<uint8_t*>(nullptr));
    EXPECT_FALSE(findContours(storage, noPixels, 10, false, false, Point16(0, 0), Point16(10, 10)));
    qor::matrix<uint8_t> strided(10, 10, img.px.data(), 20, 2);
    EXPECT_FALSE(findContours(storage, strided, 10, false, false, Point16(0, 0), Point16(10, 10)));
}

TEST(Contours, FullStorageStopsWithTheMessage) {
    Image img(60, 60);
    img.fill(5, 5, 20, 20, 255);
    img.fill(30, 30, 45, 45, 255);
    ContoursStorage storage(1, 0);
    CaptureSink sink;
    ASSERT_TRUE(whole(storage, img));
    EXPECT_EQ(storage.count, 1);
    EXPECT_TRUE(sink.has("INFO", "ContoursStorage: too many contours.\n"));
    ContoursStorage two(2, 0);
    ASSERT_TRUE(whole(two, img));
    EXPECT_EQ(two.count, 2);
}

TEST(Contours, PointBufferRunsOutWithoutOverrun) {
    Image img(60, 60);
    img.fill(5, 5, 20, 20, 255);
    img.fill(30, 30, 45, 45, 255);
    // Room for the first contour's points (it stores 6 corners) and not more.
    ContoursStorage storage(10, 7);
    ASSERT_TRUE(whole(storage, img, true));
    // With every pixel kept the first trace is cut at 7 points and still stored;
    // the second gets no room at all and cannot be stored.
    ASSERT_EQ(storage.count, 1);
    EXPECT_EQ(storage.contours[0].count, 7u);
    EXPECT_EQ(storage.freePoints, 7);
}

TEST(Contours, ManyBlobsAreAllTraced) {
    // 15 x 15 separate squares: far more traces than seven-bit labels.
    const int n = 15, pitch = 14, side = 8;
    Image img(n * pitch + 10, n * pitch + 10);
    for (int gy = 0; gy < n; ++gy)
        for (int gx = 0; gx < n; ++gx)
            img.fill(5 + gx * pitch, 5 + gy * pitch, 5 + gx * pitch + side - 1, 5 + gy * pitch + side - 1, 255);
    ContoursStorage storage;
    ASSERT_TRUE(whole(storage, img));
    ASSERT_EQ(storage.count, n * n);
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < storage.count; ++i) {
        const Contour& c = storage.contours[i];
        EXPECT_EQ(c.length, uint32_t(4 * side));
        const Rect16 box = c.boundingBox();
        EXPECT_EQ(box.width(), side + 1);
        EXPECT_EQ(box.height(), side + 1);
        seen.insert({box.x0, box.y0});
    }
    EXPECT_EQ(seen.size(), size_t(n * n));
    // The same squares traced one grid row per call on the reused plane.
    ContoursStorage rows;
    int total = 0;
    for (int gy = 0; gy < n; ++gy) {
        const int y0 = 5 + gy * pitch - 3;
        ASSERT_TRUE(findContours(rows, img.view(), 10, gy > 0, false, Point16(0, y0),
                                 Point16(img.cols, y0 + pitch)));
        EXPECT_EQ(rows.count, n) << gy;
        total += rows.count;
    }
    EXPECT_EQ(total, n * n);
}

TEST(Contours, ReusedPlaneKeepsEarlierTraces) {
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    ContoursStorage storage;
    ASSERT_TRUE(whole(storage, img));
    ASSERT_EQ(storage.count, 1);
    // The traced ring is marked: a smaller region on the ready plane finds nothing new.
    ASSERT_TRUE(findContours(storage, img.view(), 10, true, false, Point16(2, 2), Point16(50, 50)));
    EXPECT_EQ(storage.count, 0);
    // Without the ready flag the plane is rebuilt and the square is found again.
    ASSERT_TRUE(findContours(storage, img.view(), 10, false, false, Point16(2, 2), Point16(50, 50)));
    EXPECT_EQ(storage.count, 1);
}

TEST(Contours, ReadyFlagOnANewOrResizedPlaneBuildsTheMap) {
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    ContoursStorage fresh;
    ASSERT_TRUE(findContours(fresh, img.view(), 10, true, false, Point16(2, 2), Point16(50, 50)));
    EXPECT_EQ(fresh.count, 1);
    Image other(90, 40);
    other.fill(5, 20, 24, 39, 255);
    ASSERT_TRUE(findContours(fresh, other.view(), 10, true, false, Point16(1, 1), Point16(38, 80)));
    ASSERT_EQ(fresh.count, 1);
    EXPECT_EQ(fresh.contours[0].boundingBox(), Rect16(5, 19, 26, 40));
}

TEST(Contours, PreparedPlaneWithBoundaryBorderIsTracedSafely) {
    Image img(60, 60);
    img.fill(10, 15, 29, 34, 255);
    std::vector<uint8_t> plane(img.px.size());
    makeBoundaryMap(img.rows, img.cols, img.px.data(), plane.data());
    // Boundary values on the outermost rows and columns of the prepared plane.
    for (int i = 0; i < 60; ++i) {
        plane[size_t(i)] = plane[size_t(59) * 60 + i] = 128;
        plane[size_t(i) * 60] = plane[size_t(i) * 60 + 59] = 128;
    }
    ContoursStorage storage;
    qor::matrix<uint8_t> view(60, 60, plane.data());
    ASSERT_TRUE(findContours(storage, view, 10, true, false, Point16(0, 0), Point16(60, 60)));
    ASSERT_EQ(storage.count, 1);
    EXPECT_EQ(storage.contours[0].length, 80u);
    EXPECT_EQ(storage.contours[0].points[0], Point16(10, 18));
}

TEST(Contours, RowStrideOfAViewIsHonoured) {
    Image big(70, 90);
    big.fill(20, 25, 39, 44, 255);  // the square of the 60 x 60 example, offset by (10, 10)
    qor::matrix<uint8_t> view(60, 60, big.px.data() + 10 * 90 + 10, 90, 1);
    ContoursStorage storage;
    ASSERT_TRUE(findContours(storage, view, 10, false, false, Point16(0, 0), Point16(60, 60)));
    ASSERT_EQ(storage.count, 1);
    EXPECT_EQ(storage.contours[0].points[2], Point16(11, 14));
}

TEST(Contours, RandomImagesStayInsideAndStoreBoundaryPixels) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = 20 + int(rng() % 80), cols = 20 + int(rng() % 80);
        Image img(rows, cols);
        const int blobs = 1 + int(rng() % 30);
        for (int b = 0; b < blobs; ++b) {
            const int x = int(rng() % cols), y = int(rng() % rows);
            img.fill(x, y, std::min(cols - 1, x + int(rng() % 15)), std::min(rows - 1, y + int(rng() % 15)),
                     uint8_t(rng() % 2 ? 255 : 0));
        }
        if (trial % 4 == 0)
            for (uint8_t& v : img.px)
                if (rng() % 10 == 0) v = 255 - v;
        ContoursStorage storage(0, 0);
        const bool keepAll = trial % 2;
        ASSERT_TRUE(whole(storage, img, keepAll));
        for (int i = 0; i < storage.count; ++i) {
            const Contour& c = storage.contours[i];
            ASSERT_GE(c.count, 1u);
            EXPECT_GT(c.length, 10u);
            for (uint32_t k = 0; k < c.count; ++k) {
                const Point16 p = c.points[k];
                ASSERT_TRUE(isBoundary(img, p.x, p.y)) << trial << " " << p.x << "," << p.y;
            }
        }
        // A second, smaller region on the ready plane.
        ASSERT_TRUE(findContours(storage, img.view(), 10, true, keepAll, Point16(cols / 4, rows / 4),
                                 Point16(3 * cols / 4, 3 * rows / 4)));
    }
}

// A window traced on a plane mapped for another window (ready, the same
// image) gives the contours of the window traced on a fresh plane, and a
// fresh plane gives the contours of the whole-image map: the map is read
// inside the traced region only, wherever it was made.
TEST(Contours, WindowsOnFreshAndReusedPlanesAgree) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 30; ++trial) {
        const int rows = 40 + int(rng() % 80), cols = 40 + int(rng() % 80);
        Image img(rows, cols);
        for (int b = 0; b < 25; ++b) {
            const int x = int(rng() % cols), y = int(rng() % rows);
            img.fill(x, y, std::min(cols - 1, x + int(rng() % 12)), std::min(rows - 1, y + int(rng() % 12)),
                     uint8_t(rng() % 2 ? 255 : 0));
        }
        const auto contoursOf = [](const ContoursStorage& s) {
            std::vector<std::vector<Point16>> out;
            for (int i = 0; i < s.count; ++i) out.push_back(pointsOf(s.contours[i]));
            return out;
        };
        // The second window lies apart from the first (left half, right half).
        const Point16 a0{0, 0}, a1{int16_t(cols / 2 - 1), int16_t(rows)};
        const Point16 b0{int16_t(cols / 2 + 1), int16_t(rng() % (rows / 2))}, b1{int16_t(cols), int16_t(rows)};
        ContoursStorage reused(0, 0), fresh(0, 0), mappedWhole(0, 0);
        ASSERT_TRUE(findContours(reused, img.view(), 10, false, false, a0, a1));
        ASSERT_TRUE(findContours(reused, img.view(), 10, true, false, b0, b1));
        ASSERT_TRUE(findContours(fresh, img.view(), 10, false, false, b0, b1));
        EXPECT_EQ(contoursOf(reused), contoursOf(fresh)) << trial;
        // The whole-image map made first, then the window traced on it.
        std::vector<uint8_t> plane(img.px.size());
        makeBoundaryMap(img.rows, img.cols, img.px.data(), plane.data());
        Image map(rows, cols);
        map.px = plane;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) ASSERT_EQ(plane[size_t(y) * cols + x], isBoundary(img, x, y) ? 128 : 0);
        ASSERT_TRUE(findContours(mappedWhole, map.view(), 10, true, false, Point16(0, 0), Point16(cols, rows)));
        ContoursStorage freshWhole(0, 0);
        ASSERT_TRUE(findContours(freshWhole, img.view(), 10, false, false, Point16(0, 0), Point16(cols, rows)));
        EXPECT_EQ(contoursOf(mappedWhole), contoursOf(freshWhole)) << trial;
    }
}

TEST(Contours, ContourRecordReserveAndRelease) {
    Contour c;
    EXPECT_EQ(c.boundingBox(), Rect16(0, 0, 0, 0));
    Point16* p = c.reserve(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c.capacity, 10);
    EXPECT_EQ(c.count, 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], Point16(0, 0));
    p[0] = Point16(3, 4);
    p[1] = Point16(-2, 9);
    c.count = 2;
    EXPECT_EQ(c.boundingBox(), Rect16(-2, 4, 4, 10));
    EXPECT_EQ(c.reserve(5), p);  // enough room: kept, count reset
    EXPECT_EQ(c.count, 0u);
    Point16* q = c.reserve(20);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(c.capacity, 20);
    c.release();
    EXPECT_EQ(c.points, nullptr);
}

// The scanlines of a band at every direction: they fan out across the lines
// and stay at the region, and a direction falling to the left gives the mirror
// image of the rising one. (The template reader samples its scanlines without
// a bounds test, so lines that wander off the region read only light.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "LinearCodeDetector.h"
#include "qor/numeric.h"

namespace {

ScanBand bandFor(Rect16 region, float angle) {
    ScanBand band;
    band.region = region;
    band.directionX = int16_t(fastCos(angle) * 50.0f);
    band.directionY = int16_t(fastSin(angle) * 50.0f);
    band.halfWidth = int16_t((int32_t(region.x1) - region.x0) / 2);
    band.halfHeight = int16_t((int32_t(region.y1) - region.y0) / 2);
    band.xMajor = std::abs(int32_t(band.directionX) * band.halfHeight) >
                  std::abs(int32_t(band.directionY) * band.halfWidth);
    return band;
}

const Rect16 kRegions[] = {Rect16(0, 0, 400, 300), Rect16(10, 20, 251, 601), Rect16(0, 0, 641, 120),
                           Rect16(-30, 40, 170, 240)};

TEST(ScanBandGeometry, LinesStayAtTheRegionAtEveryAngle) {
    for (const Rect16& region : kRegions)
        for (int degrees = 0; degrees < 180; degrees += 3) {
            const ScanBand band = bandFor(region, float(degrees) * 0.017453292f);
            BandLines lines;
            ASSERT_TRUE(band.lines(lines)) << degrees;
            for (int32_t k = 0; k < ScanBand::kLinePairs; ++k) {
                Point16 a[2], b[2];
                ScanBand::linePair(lines, k, a, b);
                for (const Point16 p : {a[0], a[1], b[0], b[1]}) {
                    // The shift rounds up and B lies two pixels off A: 22 pixels at most.
                    EXPECT_GE(p.x, region.x0 - 22) << degrees << " deg, k " << k;
                    EXPECT_LE(p.x, region.x1 + 22) << degrees << " deg, k " << k;
                    EXPECT_GE(p.y, region.y0 - 22) << degrees << " deg, k " << k;
                    EXPECT_LE(p.y, region.y1 + 22) << degrees << " deg, k " << k;
                }
            }
        }
}

// The band of 180 degrees minus an angle is the band of the angle mirrored
// about the region's vertical centre line: each mirrored line pair of index k
// is the other band's pair k, ends in either order, within the rounding of
// the half sizes (two pixels).
bool sameLine(const Point16 p[2], const Point16 q[2]) {
    auto close = [](Point16 u, Point16 v) { return std::abs(u.x - v.x) <= 2 && std::abs(u.y - v.y) <= 2; };
    return (close(p[0], q[0]) && close(p[1], q[1])) || (close(p[0], q[1]) && close(p[1], q[0]));
}

TEST(ScanBandGeometry, FallingDirectionsMirrorRisingOnes) {
    for (const Rect16& region : kRegions)
        for (int degrees = 1; degrees < 90; degrees += 4) {
            const float angle = float(degrees) * 0.017453292f;
            BandLines l1, l2;
            ASSERT_TRUE(bandFor(region, angle).lines(l1));
            ASSERT_TRUE(bandFor(region, 3.1415927f - angle).lines(l2));
            const int32_t mirror = int32_t(region.x0) + region.x1 - 1;
            for (int32_t k = 0; k < ScanBand::kLinePairs; ++k) {
                Point16 a1[2], b1[2], a2[2], b2[2];
                ScanBand::linePair(l1, k, a1, b1);
                ScanBand::linePair(l2, k, a2, b2);
                for (const Point16* line : {a1, b1}) {
                    const Point16 m[2] = {Point16(mirror - line[0].x, line[0].y), Point16(mirror - line[1].x, line[1].y)};
                    EXPECT_TRUE(sameLine(m, a2) || sameLine(m, b2))
                        << degrees << " deg, k " << k << ": mirrored (" << m[0].x << "," << m[0].y << ")-(" << m[1].x
                        << "," << m[1].y << "), falling A (" << a2[0].x << "," << a2[0].y << ")-(" << a2[1].x << ","
                        << a2[1].y << ")";
                }
            }
        }
}

}  // namespace

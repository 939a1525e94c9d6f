// The QR search of a thresholded region: finder patterns, version, alignment
// patterns and the correspondence grid.
#include <algorithm>
#include <cmath>
#include <vector>

#include "QRPatternsDetector.h"
#include "QrFinderInternal.h"
#include "QrLayout.h"
#include "qor/Homography.h"
#include "qor/Logger.h"

// Gets the version from the distances between the finder centres, measured against the pattern
// sizes. records[1] must be the corner pattern, so that 0-1 and 1-2 are the legs and 2-0 the
// diagonal. Gives -1 when a pattern is under 7 pixels, that is, less than one pixel per module.
int32_t QRPatternsDetector::estimateQRversion(const QrFinderCandidate* records) {
    const int32_t s0 = records[0].roundedSize(), s1 = records[1].roundedSize(), s2 = records[2].roundedSize();
    if (s0 < 7 || s1 < 7 || s2 < 7) return -1;
    const int64_t S = int64_t(s0) + s1 + s2;
    const Point2f c0 = records[0].exactCentre(), c1 = records[1].exactCentre(), c2 = records[2].exactCentre();
    auto distance = [](Point2f a, Point2f b) { return int64_t(qrfinder::length(a - b) + 0.5f); };
    const int64_t d01 = distance(c0, c1), d12 = distance(c1, c2);
    // The diagonal over the square root of two is a third reading of the leg, so one badly placed
    // centre weighs less.
    const int64_t d20 = int64_t(float(distance(c2, c0)) * 0.70710677f);
    // With modules of m pixels S is 21 m and the three legs add up to 3 (4 v + 10) m, so the
    // quotient is v + 0.75 before truncation. Version 3 at 4 pixels: legs 88, 88 and 87, S = 84, 7
    // * 179 / 336 = 3.7, gives 3. Centres closer than the patterns are wide can make it negative.
    const int64_t v = (7 * (d01 + d12 + d20 - S)) / (4 * S);
    return int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

namespace {

// The alignment coordinates of a version (6 .. side - 7), n of them.
int alignmentCoordinates(int version, int32_t coords[7]) {
    // Version 1 has no alignment pattern; the caller puts in two coordinates of its own.
    if (version < 2) return 0;
    // 2 coordinates for versions 2 to 6, 3 from version 7, 4 from 14 and so on up to 7 for version
    // 40, which fills coords.
    const int n = version / 7 + 2;
    for (int i = 0; i < n; ++i) coords[i] = kQrAlignmentCoordinates[version - 1][i];
    return n;
}

// A vector too short to have a direction comes back as it is, which avoids a division by zero.
Point2f unitOrSelf(Point2f d) {
    const float len = qrfinder::length(d);
    return len < 1e-5f ? d : d * (1.0f / len);
}

}  // namespace

// Maps a module position to the image through a homography fitted to the outline points of the
// three finder patterns. `point` may be written even when the result is false, so it is to be read
// on true alone.
bool QRPatternsDetector::perspectivePoint(int32_t side, Point2f module, Point2f& point) const {
    if (!patterns) return false;
    // The measured points of the three finder patterns, 3.5 modules from
    // their centres (module i centred at i).
    const Point2f centres[3] = {{3.0f, float(side) - 4.0f}, {3.0f, 3.0f}, {float(side) - 4.0f, 3.0f}};
    std::vector<Correspondence> pairs;
    for (int p = 0; p < 3; ++p)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const Point2f q = patterns[p].points[3 * (dy + 1) + (dx + 1)];
                // A point with a coordinate of zero or less, or NaN, takes no part in the fit.
                if (!(q.x > 0.0f && q.y > 0.0f)) continue;
                // In module units the points lie on a 3 x 3 grid 3.5 apart, so the outer ones fall
                // on the pattern's outer edge: for the top-left pattern -0.5, 3 and 6.5.
                pairs.push_back({Vector3f{centres[p].x + 3.5f * float(dx), centres[p].y + 3.5f * float(dy), 1.0f},
                                 Vector3f{q.x, q.y, 1.0f}});
            }
    // Of up to 27 pairs at least 8 are needed, so one pattern's nine points are nearly enough by
    // count.
    if (pairs.size() < 8) return false;
    std::vector<int> all(pairs.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
    const Matrix3x3 H = linearHomography(pairs, all);
    const Vector3f q = transformPoint(Vector3f{module.x, module.y, 1.0f}, H);
    // A z close to zero puts the point at infinity, where the division means nothing.
    if (!(std::fabs(q.z) > 1e-9f)) return false;
    point = {q.x / q.z, q.y / q.z};
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// Second attempt at the bottom-right alignment pattern, after the search from the finder geometry
// failed. It works on a copy, so `record` keeps its size and place unless the pattern is found.
bool QRPatternsDetector::findAlignmentByPerspective(const qor::matrix<uint8_t>& image, int32_t side,
                                                    QrFinderCandidate& record) {
    // The centre of that pattern is at side - 7 in both directions: module 18 of the 25 of version
    // 2.
    const float a = float(side - 7);
    Point2f predicted;
    if (!perspectivePoint(side, {a, a}, predicted)) return false;
    if (!qrfinder::inside(image, int32_t(predicted.x), int32_t(predicted.y))) return false;
    // Pixel-centre coordinates to the run sums' pixel-edge ones.
    QrFinderCandidate probe = record;
    probe.setCentre({predicted.x + 0.5f, predicted.y + 0.5f}, 10);
    if (!(checkAlignmentPattern(image, probe) || find(image, probe))) return false;
    record.assign(probe);
    return true;
}

// A kept scan is matched by region and settings and not by image, so the scans have to be dropped
// before the same keys serve another image.
void QRPatternsDetector::forgetScans() {
    for (KeptScan& k : keptScans) k.valid = false;
}

// Runs findPatterns, or restores what it left in patterns, patternCount and meanPatternSize when
// the scan kept under scanKey had the same region, neighbour rule and pattern limit. A negative
// scanKey turns keeping off.
int32_t QRPatternsDetector::scanRegion(const qor::matrix<uint8_t>& image, const Point2f* region) {
    KeptScan* kept = scanKey >= 0 ? &keptScans[scanKey] : nullptr;
    auto sameRegion = [&](const KeptScan& k) {
        // Exact comparison: a corner that differs in the last bit, or is NaN, leads to a new scan.
        for (int i = 0; i < 4; ++i)
            if (!(k.region[i].x == region[i].x && k.region[i].y == region[i].y)) return false;
        return true;
    };
    if (kept && kept->valid && kept->diagonal == diagonalNeighbours && kept->limit == patternLimit &&
        sameRegion(*kept)) {
        patternCount = kept->count;
        meanPatternSize = kept->meanSize;
        std::copy(kept->records.begin(), kept->records.end(), patterns);
        return kept->found;
    }
    const int32_t found = findPatterns(image, region, 1);
    if (kept) {
        kept->valid = true;
        kept->diagonal = diagonalNeighbours;
        kept->limit = patternLimit;
        for (int i = 0; i < 4; ++i) kept->region[i] = region[i];
        kept->found = found;
        kept->count = patternCount;
        kept->meanSize = meanPatternSize;
        // A copy, since measuring and the groups of three overwrite the entries of `patterns`
        // later.
        kept->records.assign(patterns, patterns + patternCount);
    }
    return found;
}

// Entry of the search: finds the patterns near the seed, or in the region when there is no seed,
// then measures the symbol and fills `grid`. Returns the side in modules, or 0 when no symbol came
// out. The state reset at the top is what nextGroup and measureFirstThree continue from, so they
// belong after this call on the same image.
uint8_t QRPatternsDetector::findCenters(const qor::matrix<uint8_t>& image, const Point2f* region,
                                        qor::matrix<Correspondence>& grid, const Point16* seed) {
    measured = false;
    estimatedVersion = 0;
    scanned.clear();
    groups.clear();
    nextGroupIndex = 0;
    groupsCollected = false;
    triedFirst = false;
    firstFit = true;
    if (!patterns || !qrfinder::usableImage(image)) {
        QLOG_ERROR("QR search needs a thresholded image\n");
        return 0;
    }
    const int32_t H = image.rows, W = image.cols;

    if (seed) {
        if (seed->y < 0 || seed->y >= H || seed->x < 0 || seed->x >= W) return 0;
        if (!findCentersNearSeed(image, *seed)) return 0;
        // The dark value of the symbol, read by the alignment checks.
        patternBrightness = qrfinder::pixel(image, patterns[0].roundedX(), patterns[0].roundedY());
        triedFirst = true;
    } else {
        if (!region) {
            QLOG_ERROR("QR search needs a region or a seed point\n");
            return 0;
        }
        const int found = scanRegion(image, region);
        if (found < patternLimit) return 0;
        // The found patterns, for the groups of three tried after them.
        scanned.assign(patterns, patterns + patternCount);
        // triedFirst is still false here, so nextGroup leaves out no group as already tried.
        if (found > 8) {
            // More patterns than a symbol has: texture, or several symbols
            // (or finder-like runs in a large symbol's data). Only the
            // groups that fit a symbol are tried.
            const uint8_t side = patternGroups ? nextGroup(image, grid) : 0;
            if (side == 0) QLOG_INFO("looks like some periodical structure %i > 8\n", found);
            return side;
        }
        PatternLayout layout;
        layout.setup(contourAnalyzer, patterns, patternCount, float(meanPatternSize));
        fitPatternLayout(layout, image, false);
        // pixel() has no bounds check, so the centres are tested before the brightness is read.
        // The layout is released on each way out from here on.
        for (int32_t i = 0; i < patternCount; ++i)
            if (!qrfinder::inside(image, patterns[i].roundedX(), patterns[i].roundedY())) {
                QLOG_ERROR("Incorrect patterns positions.\n");
                layout.release();
                return 0;
            }
        patternBrightness = qrfinder::pixel(image, patterns[0].roundedX(), patterns[0].roundedY());
        if (qrfinder::pixel(image, patterns[1].roundedX(), patterns[1].roundedY()) != patternBrightness ||
            qrfinder::pixel(image, patterns[2].roundedX(), patterns[2].roundedY()) != patternBrightness) {
            QLOG_INFO("Patterns have different brightness\n");
            layout.release();
            return 0;
        }
        layout.release();
        triedFirst = true;
        for (int e = 0; e < 3; ++e) firstTriple[e] = patterns[e];
        // Of more patterns than one symbol has, the first three may be of
        // neighbouring symbols: whether they lie as one symbol's do.
        if (patternCount > 3) {
            const uint8_t brightness = patternBrightness;
            // The answer is stored in firstFit and does not stop the measuring below. fitsSymbol
            // also sets patternBrightness, hence the saved value around the call. Without pool
            // indices it keeps no leg measurements.
            firstFit = fitsSymbol(image, firstTriple);
            patternBrightness = brightness;
        }
    }
    return measureSymbol(image, grid);
}

// Measures the symbol of patterns[0..2], given as bottom-left, corner and top-right: settles the
// version, looks for the alignment patterns and builds the grid from what was found. patterns[3]
// takes the bottom-right alignment pattern. findCenters, nextGroup and measureFirstThree all end
// here, with patternBrightness set beforehand.
uint8_t QRPatternsDetector::measureSymbol(const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid) {
    const int32_t H = image.rows, W = image.cols;
    PatternGeometry& g = geometry;
    // Set before the first check, so it tells that measuring was tried, not that it succeeded.
    measured = true;
    if (!measurePatterns(image, patterns, g)) {
        QLOG_INFO("Evaluated size of QR finding patterns are too far from estimated\n");
        return 0;
    }

    const int32_t estimate = estimateQRversion(patterns);
    if (estimate < 0) {
        QLOG_INFO("Any pattern size can't be smaller than 7 pixels\n");
        return 0;
    }
    // A negative estimate wraps into the refused range like an unsigned byte;
    // estimates beyond a byte are refused as they are.
    const int32_t v = estimate <= 255 ? int32_t(uint8_t(estimate)) : estimate;
    int version;
    bool confirmed = false;
    if (v == 0) {
        version = 1;
    } else if (v >= 42) {
        QLOG_INFO("QR code should have size of version 1 - 40, current - %i\n", v);
        return 0;
    } else if (v <= 5) {
        version = v;
    } else {
        const int vv = v == 41 ? 40 : v;
        // The version information is searched about a tenth around the estimate, and not below 7,
        // the first version that carries it: an estimate of 20 gives 18..22, one of 6 gives just
        // 7. An estimate of 41 counts as a slight overshoot and gives 36..40.
        const int lo = v == 41 ? 36 : maxInt(v - (v + 5) / 10, 7);
        const int hi = v == 41 ? 40 : minInt(v + (v + 5) / 10, 40);
        bool matched = false;
        if (!readVersionInformation(image, patterns, vv, lo, hi, version, matched)) return 0;
        // A version 7 that its version information does not back up is taken as 6, the largest
        // version without that information.
        if (!matched && version <= 7) version = 6;
        confirmed = matched;
    }
    // A version no version information confirmed (1 to 6) may be replaced
    // by the caller's when the estimate's symbol gave no read.
    if (!confirmed && version <= 6 && versionInPlaceOfEstimate > 0) version = versionInPlaceOfEstimate;
    const int32_t side = 4 * version + 17;

    int32_t coords[7] = {};
    const int n = version >= 2 ? alignmentCoordinates(version, coords) : 2;
    if (version < 2) {
        coords[0] = 6;
        coords[1] = side - 7;
    }
    qor::matrix<Point2f> imagePoints(n, n), modulePoints(n, n);
    if (!imagePoints.data || !modulePoints.data) return 0;
    // Cells whose pattern is not found keep (-1, -1).
    imagePoints.fill({-1.0f, -1.0f});
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) modulePoints(r, c) = {float(coords[c]), float(coords[r])};

    QrFinderCandidate& r3 = patterns[3];
    int found = 3;
    bool corner = false;
    if (version >= 2) {
        const int32_t k = qrfinder::roundToInt(r3.meanSize() / 3.0f);
        // One to four modules in pixels: a mean size of 12 over three modules gives steps of 4, 8,
        // 12 and 16.
        for (int i = 0; i < 4; ++i) alignmentSteps[i] = (i + 1) * k;
        corner = checkAlignmentPattern(image, r3) || find(image, r3);
        // Under perspective the fourth corner of the finder geometry misses
        // the pattern; the map of the measured finder points predicts it.
        if (!corner) corner = findAlignmentByPerspective(image, side, r3);
        if (corner) ++found;
    }

    if (version >= 7) {
        // Walk the alignment grid from the inner corner of the top-left
        // pattern, each step the difference of two alignment coordinates.
        const float moduleSize = r3.meanSize() / 3.0f;
        const Point2f rowStep = unitOrSelf(g.topRight - g.topLeft) * moduleSize;
        const Point2f colStep = unitOrSelf(g.bottomLeft - g.topLeft) * moduleSize;
        QrFinderCandidate start;
        start.setCentre({g.topLeftInner.x + 0.5f, g.topLeftInner.y + 0.5f}, 10);
        start.sizeSum = qrfinder::roundToInt(10.0f * r3.meanSize());
        start.sizeCount = 10;
        QrFinderCandidate cur, rowStart;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                if (c == 0) {
                    if (r == 0) {
                        cur = start;
                    } else {
                        // A new row starts from the first cell of the row above, as corrected by
                        // its own search, and not from the end of that row. This keeps the errors
                        // of a whole row out of the next one.
                        cur = rowStart;
                        cur.shift(colStep * float(coords[r] - coords[r - 1]));
                    }
                } else {
                    // Version 7 has coordinates 6, 22 and 38, so each step is 16 modules. If a
                    // pattern is not found, `cur` stays at the predicted place and the walk goes
                    // on from there.
                    cur.shift(rowStep * float(coords[c] - coords[c - 1]));
                }
                const bool finder = (r == 0 && c == 0) || (r == 0 && c == n - 1) || (r == n - 1 && c == 0);
                const bool last = r == n - 1 && c == n - 1;
                // The three finder cells hold no alignment pattern and the last cell has had its
                // search, so the walk just passes through them.
                if (!finder && !last) {
                    QrFinderCandidate probe = cur;
                    if (checkAlignmentPattern(image, probe) || find(image, probe)) {
                        ++found;
                        imagePoints(r, c) = centreOf(probe);
                        // The next prediction starts here (weights 10 keep the sums small).
                        cur = probe;
                        cur.setCentre(probe.exactCentre(), 10);
                    }
                }
                if (c == 0) rowStart = cur;
            }
        // `cur` now holds the walk's prediction for the last cell, a further chance to find the
        // pattern that the earlier searches missed.
        if (!corner) {
            QrFinderCandidate probe = cur;
            if (checkAlignmentPattern(image, probe) || find(image, probe)) {
                r3.assign(probe);
                corner = true;
                ++found;
            }
        }
    }

    // The corner cells are overwritten after the walk: a finder pattern is known by its centre at
    // module 3, not by the alignment coordinate 6. With n = 2 this fills the whole grid.
    imagePoints(n - 1, 0) = centreOf(patterns[0]);
    modulePoints(n - 1, 0) = {3.0f, float(side - 4)};
    imagePoints(0, 0) = centreOf(patterns[1]);
    modulePoints(0, 0) = {3.0f, 3.0f};
    imagePoints(0, n - 1) = centreOf(patterns[2]);
    modulePoints(0, n - 1) = {float(side - 4), 3.0f};
    if (corner) {
        imagePoints(n - 1, n - 1) = centreOf(r3);
        modulePoints(n - 1, n - 1) = {float(side - 7), float(side - 7)};
    } else {
        // Without the alignment pattern the symbol's outer corner stands in. Module i is centred
        // at i, so the far edge of the last module is at side - 0.5.
        imagePoints(n - 1, n - 1) = g.fourthCorner;
        modulePoints(n - 1, n - 1) = {float(side) - 0.5f, float(side) - 0.5f};
    }

    const int cells = version == 1 ? 3 : n * n;
    // At least a quarter of the expected patterns must be found. The three finders alone pass up
    // to version 13 (3 of 9 is 33 %), while version 14 needs one more (3 of 16 is 18 %).
    if ((found * 100) / cells <= 24) return 0;
    buildCorrespondenceGrid(imagePoints, modulePoints, maxInt(W, H), side, grid);
    // Nonzero tells the caller that the version is a mere estimate, for which another may be put
    // in through versionInPlaceOfEstimate.
    if (!confirmed && version <= 6) estimatedVersion = version;
    return uint8_t(side);
}

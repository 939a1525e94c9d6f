// Alignment-pattern search by topology: a blob enclosed by exactly one ring.
#include <algorithm>
#include <cstring>
#include <vector>

#include "QRPatternsDetector.h"
#include "QrFinderInternal.h"
#include "qor/DisjointSets.h"
#include "qor/Logger.h"

bool QRPatternsDetector::find(const qor::matrix<uint8_t>& image, QrFinderCandidate& record) {
    if (!qrfinder::usableImage(image)) return false;
    const int32_t H = image.rows, W = image.cols;
    const int32_t cx = record.roundedX(), cy = record.roundedY();
    const int32_t r = 2 * record.roundedSize();
    const int32_t x0 = maxInt(cx - r, 0), x1 = minInt(cx + r, W);
    const int32_t y0 = maxInt(cy - r, 0), y1 = minInt(cy + r, H);
    const int32_t w = x1 - x0, h = y1 - y0;
    if (w < 5 || h < 5) return false;

    const int64_t limit64 = int64_t(3) * w * h / r;
    if (limit64 < 4) {
        QLOG_INFO("Inproper parameters to do connected components search\n");
        return false;
    }
    const int32_t L = int32_t(limit64 > INT32_MAX ? INT32_MAX : limit64);

    if (!componentLabels.ensure(h, w) || !componentLabels.data) return false;
    for (int32_t j = 0; j < h; ++j) std::memset(componentLabels.row(j), 0, size_t(w) * sizeof(int32_t));
    // The touching label pairs; a list of pairs holds what an L x L matrix of
    // flags would, in memory bounded by the window instead of by L squared.
    std::vector<uint64_t>& pairs = componentPairs;
    pairs.clear();
    auto mark = [&](int32_t a, int32_t b) { pairs.push_back((uint64_t(uint32_t(a)) << 32) | uint32_t(b)); };
    DisjointSets sets(L);

    // Row by row with 4-connectivity; the first pixel of a row takes the pixel
    // above as its left neighbour.
    int32_t next = 1;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* row = image.row(y0 + j) + x0;
        const uint8_t* above = j > 0 ? image.row(y0 + j - 1) + x0 : nullptr;
        int32_t* lab = componentLabels.row(j);
        const int32_t* labAbove = j > 0 ? componentLabels.row(j - 1) : nullptr;
        for (int32_t i = 0; i < w; ++i) {
            if (i == 0 && j == 0) {
                lab[0] = 0;
                continue;
            }
            const uint8_t v = row[i];
            const uint8_t left = i > 0 ? row[i - 1] : above[0];
            const int32_t leftLabel = i > 0 ? lab[i - 1] : labAbove[0];
            if (v == left) {
                lab[i] = leftLabel;
                if (above) {
                    // Equal labels are one set already: nothing to unite.
                    if (v == above[i]) {
                        if (leftLabel != labAbove[i]) sets.unite(leftLabel, labAbove[i]);
                    } else {
                        mark(labAbove[i], lab[i]);
                    }
                }
            } else if (above && v == above[i]) {
                lab[i] = labAbove[i];
                mark(lab[i], leftLabel);
            } else {
                if (next >= L) {
                    QLOG_INFO("Labels limit in disjoint set reached\n");
                    return false;
                }
                lab[i] = next++;
            }
        }
    }
    // Runs of one label take its root once.
    for (int32_t j = 0; j < h; ++j) {
        int32_t* lab = componentLabels.row(j);
        int32_t label = -1, root = -1;
        for (int32_t i = 0; i < w; ++i) {
            if (lab[i] != label) {
                label = lab[i];
                root = sets.find(label);
            }
            lab[i] = root;
        }
    }

    // Up to three neighbouring sets per root (a count of three: three or more).
    // With at most two the list is complete, so the visiting order of the
    // pairs does not matter.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<int32_t> neighbours(size_t(next) * 4, 0);
    auto count = [&](int32_t root) -> int32_t& { return neighbours[size_t(root) * 4 + 3]; };
    auto addNeighbour = [&](int32_t root, int32_t other) {
        int32_t& n = count(root);
        if (n >= 3) return;
        for (int32_t e = 0; e < n; ++e)
            if (sets.sameSet(neighbours[size_t(root) * 4 + e], other)) return;
        neighbours[size_t(root) * 4 + n++] = other;
    };
    for (const uint64_t pr : pairs) {
        const int32_t ra = sets.find(int32_t(pr >> 32)), rb = sets.find(int32_t(pr & 0xFFFFFFFFu));
        addNeighbour(ra, rb);
        addNeighbour(rb, ra);
    }

    for (int32_t k = 0; k < next; ++k) {
        if (sets.find(k) != k || count(k) != 1) continue;
        const int32_t ring = neighbours[size_t(k) * 4];
        if (count(ring) != 2) continue;
        bool rejected = false;
        int64_t sumX = 0, sumY = 0, pixels = 0;
        for (int32_t j = 0; j < h && !rejected; ++j) {
            const int32_t* lab = componentLabels.row(j);
            for (int32_t i = 0; i < w; ++i) {
                // An enclosed blob and its ring stay off the window's border
                // (without the blob's own test the surroundings of an isolated
                // pattern would pass as a blob inside the pattern's dark ring).
                if ((lab[i] == ring || lab[i] == k) && (i == 0 || j == 0 || i == w - 1 || j == h - 1)) {
                    rejected = true;
                    break;
                }
                if (lab[i] == k) {
                    sumX += i;
                    sumY += j;
                    ++pixels;
                }
            }
        }
        if (rejected || pixels == 0) continue;
        // The blob's centroid in pixel-centre coordinates, stored in run
        // coordinates (half a pixel further) with the pixel count as weight;
        // doubled weights keep that half pixel exact.
        const int64_t weight = 2 * pixels;
        const int64_t xs = int64_t(x0) * weight + 2 * sumX + pixels;
        const int64_t ys = int64_t(y0) * weight + 2 * sumY + pixels;
        if (weight <= INT32_MAX && xs <= INT32_MAX && ys <= INT32_MAX) {
            record.setXRun(x0, int32_t(2 * sumX + pixels), int32_t(weight));
            record.setYRun(y0, int32_t(2 * sumY + pixels), int32_t(weight));
        } else {
            const float fx = float(x0) + float(sumX) / float(pixels) + 0.5f;
            const float fy = float(y0) + float(sumY) / float(pixels) + 0.5f;
            record.setCentre({fx, fy}, 16);
        }
        return true;
    }
    return false;
}

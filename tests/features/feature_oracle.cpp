/*
 * Makes repeatable gray pictures from a seed and finds their corners by plain exhaustive search,
 * as reference results for tests. Control runs from oracleCorners to oracleCorner and oracleScore
 * for a pixel, and both rest on oracleArc for the circle test. The resulting list can go to
 * oracleSuppress3x3 or oracleClusters, which look corners up by coordinates and need no image.
 */
#include "feature_oracle.h"

#include <algorithm>
#include <map>

#include "qor/ImageFormat.h"

namespace featuretest {

namespace {

// The circle of radius 3, written out independently of the library's table.
const int kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},   {3, -1},  {2, -2}, {1, -3},
                            {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// Xorshift step: a state of 0 would yield 0 forever, so the callers add a constant that keeps seed
// 0 usable.
uint32_t next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

ImagePtr Gray::image() const { return createImage(pixels.data(), uint16_t(width), uint16_t(height), media::FORMAT_GRAY8); }

Gray randomImage(int w, int h, uint32_t seed) {
    Gray g(w, h);
    uint32_t s = seed * 2654435761u + 7u;
    for (uint8_t& p : g.pixels) p = uint8_t(next(s) >> 24);
    return g;
}

// The draws from s form one sequence: adding, dropping or reordering a call to next changes the
// picture for a given seed.
Gray structuredImage(int w, int h, uint32_t seed) {
    Gray g(w, h);
    uint32_t s = seed * 2246822519u + 3u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g.at(x, y) = uint8_t(60 + (x * 3 + y) % 90);
    const int shapes = w * h / 150;
    for (int k = 0; k < shapes; ++k) {
        const int kind = int(next(s) % 4);
        const int cx = int(next(s) % uint32_t(w)), cy = int(next(s) % uint32_t(h));
        const int size = 1 + int(next(s) % 7);
        const uint8_t value = uint8_t(next(s) >> 24);
        for (int y = cy - size; y <= cy + size; ++y) {
            for (int x = cx - size; x <= cx + size; ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const int dx = x - cx, dy = y - cy;
                bool inside = false;
                // Integer halves: size 4 gives a squared radius of 8, size 1 gives 0 and leaves
                // only the centre pixel.
                if (kind == 0) inside = dx * dx + dy * dy <= size * size / 2;     // blob
                else if (kind == 1) inside = true;                                 // square
                else if (kind == 2) inside = dy >= 0 && dx >= -dy / 2 && dx <= dy / 2;  // wedge
                else inside = dx == dy || dx == -dy;                                // crossing lines
                if (inside) g.at(x, y) = value;
            }
        }
    }
    for (uint8_t& p : g.pixels) {
        const int v = int(p) + int(next(s) % 5) - 2;
        p = uint8_t(std::min(255, std::max(0, v)));
    }
    // Extreme values, where saturating comparisons matter.
    for (int k = 0; k < shapes / 4; ++k) {
        // Runs after the noise, which could otherwise move these pixels off 0 and 255.
        const int x = int(next(s) % uint32_t(w)), y = int(next(s) % uint32_t(h));
        g.at(x, y) = (k & 1) ? 255 : 0;
    }
    return g;
}

Gray checkerboard(int w, int h, int side, int x0, int y0, int columns, int rows, uint8_t dark, uint8_t light) {
    Gray g(w, h, light);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if ((r + c) % 2) continue;
            for (int y = y0 + r * side; y < y0 + (r + 1) * side; ++y)
                for (int x = x0 + c * side; x < x0 + (c + 1) * side; ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h) g.at(x, y) = dark;
        }
    return g;
}

// Reads the circle without a bounds check, so x and y must lie at least 3 pixels inside the image.
// The sums are ints and don't saturate: with c = 250 and t = 10 the bright limit is 260, which no
// pixel reaches.
bool oracleArc(const Gray& g, int x, int y, int t, int n, bool strict, bool bright) {
    const int c = g.at(x, y);
    bool pass[16];
    for (int i = 0; i < 16; ++i) {
        const int v = g.at(x + kCircle[i][0], y + kCircle[i][1]);
        if (bright) pass[i] = strict ? v > c + t : v >= c + t;
        else pass[i] = strict ? v < c - t : v <= c - t;
    }
    // The run may wrap past index 15: start 12 with n = 9 covers 12 to 15, then 0 to 4.
    for (int start = 0; start < 16; ++start) {
        bool all = true;
        for (int k = 0; k < n && all; ++k) all = pass[(start + k) % 16];
        if (all) return true;
    }
    return false;
}

// Returns 1 for a bright arc, 0 for a dark one and -1 for neither; bright wins if both hold.
int oracleCorner(const Gray& g, int x, int y, int t, int n, bool strict) {
    if (oracleArc(g, x, y, t, n, strict, true)) return 1;
    if (oracleArc(g, x, y, t, n, strict, false)) return 0;
    return -1;
}

// Raising the threshold can only remove passing pixels, so the last u that holds is the largest. A
// centre of 50 with an arc of 200s scores 149 if strict, 150 otherwise. The caller must already
// have found a corner at t, which isn't tested here.
int oracleScore(const Gray& g, int x, int y, int t, int n, bool strict, int polarity) {
    auto holds = [&](int u) {
        if (polarity == 1) return oracleArc(g, x, y, u, n, strict, true);
        if (polarity == 0) return oracleArc(g, x, y, u, n, strict, false);
        return oracleCorner(g, x, y, u, n, strict) >= 0;
    };
    int best = t;
    for (int u = t + 1; u <= 254; ++u)
        if (holds(u)) best = u;
    return best;
}

std::vector<OracleCorner> oracleCorners(const Gray& g, int t, int n, bool strict) {
    std::vector<OracleCorner> out;
    // Leaves room for the circle; an image with a side below 7 gives no corners.
    for (int y = 3; y <= g.height - 4; ++y)
        for (int x = 3; x <= g.width - 4; ++x) {
            const int p = oracleCorner(g, x, y, t, n, strict);
            if (p < 0) continue;
            out.push_back({x, y, oracleScore(g, x, y, t, n, strict, strict ? -1 : p), p});
        }
    return out;
}

std::vector<OracleCorner> oracleSuppress3x3(const std::vector<OracleCorner>& corners) {
    std::map<std::pair<int, int>, int> score;
    for (const OracleCorner& c : corners) score[{c.x, c.y}] = c.score;
    std::vector<OracleCorner> out;
    for (const OracleCorner& c : corners) {
        bool best = true;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy) continue;
                auto it = score.find({c.x + dx, c.y + dy});
                // Ties remove both corners. The map holds the full input, so a corner that is
                // itself dropped still suppresses its neighbours.
                if (it != score.end() && it->second >= c.score) best = false;
            }
        if (best) out.push_back(c);
    }
    return out;
}

// Flood fill over side neighbours; diagonals don't join. Labels follow list order: (5,5), (6,5),
// (7,6) get 0, 0, 1.
std::vector<int> oracleClusters(const std::vector<OracleCorner>& corners, int& clusterCount) {
    std::map<std::pair<int, int>, int> index;
    for (size_t i = 0; i < corners.size(); ++i) index[{corners[i].x, corners[i].y}] = int(i);
    std::vector<int> label(corners.size(), -1);
    clusterCount = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        if (label[i] >= 0) continue;
        std::vector<int> stack{int(i)};
        label[i] = clusterCount;
        while (!stack.empty()) {
            const int j = stack.back();
            stack.pop_back();
            const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& e : d) {
                auto it = index.find({corners[size_t(j)].x + e[0], corners[size_t(j)].y + e[1]});
                if (it != index.end() && label[size_t(it->second)] < 0) {
                    // Labelled when pushed, so no corner enters the stack twice.
                    label[size_t(it->second)] = clusterCount;
                    stack.push_back(it->second);
                }
            }
        }
        ++clusterCount;
    }
    return label;
}

}  // namespace featuretest

// The groups of three found finder patterns that could be one symbol's: what
// the QR search tries where the run scan found more patterns than one symbol
// has (several symbols in a region, or a large symbol whose data holds
// finder-like runs), and where the first three patterns gave no symbol.
//
// A group fits when its three patterns are of one brightness and of similar
// sizes, meet at a right angle at the corner pattern with legs of about equal
// length, run with their sides along the legs, the legs agree with a version
// 1..40 for the pattern size, and both timing patterns run between the
// patterns as single modules. The last checks refuse the groups that texture
// and neighbouring symbols make (patterns laid out on a diagonal, a quiet
// zone or random modules between the patterns). The largest groups come
// first: of several symbols in a region the largest is read, as the pass
// reads the largest region first.
#include <algorithm>
#include <cmath>

#include "QRPatternsDetector.h"
#include "QrFinderInternal.h"

namespace {

using qrfinder::length;

// At most this many groups are tried in a region, of at most kMaxChecks
// whose layout is checked on the image.
constexpr size_t kMaxGroups = 8;
constexpr size_t kMaxChecks = 1024;
// Pattern sizes within this ratio of each other.
constexpr float kSizeRatio = 1.4f;
// Legs within this ratio of each other, and |cos| of the corner angle at most this.
constexpr float kLegRatio = 1.25f;
constexpr float kCornerCosine = 0.25f;

// Whether the binarised line from a to b (the centres of the first and the
// last timing module) reads as a timing pattern of modules of size `module`:
// dark at both ends, as many runs as modules (within 15 % and one and a
// half) and no run longer than two modules.
bool timingLine(const qor::matrix<uint8_t>& image, Point2f a, Point2f b, float module, uint8_t dark) {
    const float span = length(b - a);
    if (!(module > 0.0f) || !(span > 2.0f * module)) return false;
    const float step = std::min(1.0f, module / 3.0f);
    const int32_t samples = int32_t(span / step) + 1;
    const Point2f d = (b - a) * (1.0f / float(samples - 1));
    int32_t runs = 0, run = 0, longest = 0;
    bool last = false;
    for (int32_t i = 0; i < samples; ++i) {
        uint8_t v;
        if (!qrfinder::nearestPixel(image, a + d * float(i), v)) return false;
        const bool isDark = v == dark;
        if ((i == 0 || i == samples - 1) && !isDark) return false;
        if (i == 0 || isDark != last) {
            longest = std::max(longest, run);
            ++runs;
            run = 0;
        }
        ++run;
        last = isDark;
    }
    longest = std::max(longest, run);
    const float modules = span / module + 1.0f;
    return float(longest) * step <= 2.0f * module && std::fabs(float(runs) - modules) <= 0.15f * modules + 1.5f;
}

bool samePattern(const QrFinderCandidate& a, const QrFinderCandidate& b) {
    return a.xSum == b.xSum && a.ySum == b.ySum && a.xWeight == b.xWeight && a.yWeight == b.yWeight;
}

// Whether the three records are the three of `tried`, in any order.
bool sameGroup(const QrFinderCandidate* g, const QrFinderCandidate* tried) {
    for (int e = 0; e < 3; ++e)
        if (!samePattern(g[e], tried[0]) && !samePattern(g[e], tried[1]) && !samePattern(g[e], tried[2])) return false;
    return true;
}

}  // namespace

void QRPatternsDetector::collectGroups(const qor::matrix<uint8_t>& image) {
    groups.clear();
    nextGroupIndex = 0;
    groupsCollected = true;
    fits.clear();
    nextFit = 0;
    checkedFits = 0;
    const QrFinderCandidate* pool = scanned.data();
    const int32_t n = int32_t(scanned.size());
    legSlot.assign(size_t(n) * size_t(n), -1);
    legEdges.clear();
    std::vector<Point2f> centre(static_cast<size_t>(n));
    std::vector<float> size(static_cast<size_t>(n));
    std::vector<int64_t> rounded(2 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        centre[size_t(i)] = pool[i].exactCentre();
        size[size_t(i)] = pool[i].meanSize();
        rounded[2 * size_t(i)] = pool[i].roundedX();
        rounded[2 * size_t(i) + 1] = pool[i].roundedY();
    }
    // cornerOrder on the tables of the rounded centre differences of every
    // ordered pair and of the rounded centres (the same order).
    std::vector<int64_t> squared(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b) {
            const int64_t dx = qrfinder::centreDifferenceX(pool[a], pool[b]);
            const int64_t dy = qrfinder::centreDifferenceY(pool[a], pool[b]);
            squared[size_t(a) * size_t(n) + size_t(b)] = dx * dx + dy * dy;
        }
    const auto order = [&](int32_t idx[3]) {
        int64_t q[3], x[3], y[3];
        for (int e = 0; e < 3; ++e) {
            q[e] = squared[size_t(idx[e]) * size_t(n) + size_t(idx[(e + 1) % 3])];
            x[e] = rounded[2 * size_t(idx[e])];
            y[e] = rounded[2 * size_t(idx[e]) + 1];
        }
        qrfinder::cornerOrderFrom(q, x, y, idx);
    };
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            for (int32_t k = j + 1; k < n; ++k) {
                const float si = size[size_t(i)], sj = size[size_t(j)], sk = size[size_t(k)];
                const float lo = std::min(si, std::min(sj, sk)), hi = std::max(si, std::max(sj, sk));
                if (!(lo >= 7.0f) || hi > kSizeRatio * lo) continue;
                int32_t idx[3] = {i, j, k};
                order(idx);
                const Point2f c0 = centre[size_t(idx[0])], c1 = centre[size_t(idx[1])], c2 = centre[size_t(idx[2])];
                const float a = length(c0 - c1), b = length(c2 - c1);
                if (!(a > 0.0f && b > 0.0f) || std::max(a, b) > kLegRatio * std::min(a, b)) continue;
                if (std::fabs(qrfinder::dot(c0 - c1, c2 - c1)) > kCornerCosine * a * b) continue;
                // Finder centres are 14 to 170 modules apart; a pattern's mean
                // size is 7 to 7.5 modules.
                const float legModules = 0.5f * (a + b) * 21.0f / (si + sj + sk);
                if (legModules < 10.0f || legModules > 180.0f) continue;
                bool inside = true;
                uint8_t v[3];
                for (int e = 0; e < 3 && inside; ++e) {
                    const QrFinderCandidate& r = pool[idx[e]];
                    inside = qrfinder::inside(image, r.roundedX(), r.roundedY());
                    if (inside) v[e] = qrfinder::pixel(image, r.roundedX(), r.roundedY());
                }
                if (!inside || v[0] != v[1] || v[1] != v[2]) continue;
                fits.push_back({0.5f * (a + b), {idx[0], idx[1], idx[2]}});
            }
    std::stable_sort(fits.begin(), fits.end(), [](const Fit& x, const Fit& y) { return x.size > y.size; });
}

bool QRPatternsDetector::addFittingGroup(const qor::matrix<uint8_t>& image) {
    // The layouts are checked on the image in the order of the candidates,
    // as far as the next group that fits: the groups and their order are
    // those of checking every candidate at once.
    while (groups.size() < kMaxGroups && checkedFits < kMaxChecks && nextFit < fits.size()) {
        const Fit& f = fits[nextFit++];
        Group g;
        for (int e = 0; e < 3; ++e) g.records[e] = scanned[size_t(f.idx[e])];
        if (triedFirst && sameGroup(g.records, firstTriple)) continue;
        ++checkedFits;
        if (fitsSymbol(image, g.records, f.idx)) {
            groups.push_back(g);
            return true;
        }
    }
    return false;
}

bool QRPatternsDetector::fitsSymbol(const qor::matrix<uint8_t>& image, const QrFinderCandidate* g,
                                    const int32_t* idx) {
    patternBrightness = qrfinder::pixel(image, g[1].roundedX(), g[1].roundedY());
    // The widths of the patterns along the legs: seven modules each where the
    // legs run along the patterns' sides; across a pattern's corner (the legs
    // of texture laid out on a diagonal) they are wider than its mean size.
    // The second leg is measured only when the first one's widths pass.
    PatternEdgeSegment inner, outer;
    float width[4];
    const float mean[4] = {g[1].meanSize(), g[2].meanSize(), g[1].meanSize(), g[0].meanSize()};
    const size_t n = scanned.size();
    for (int leg = 0; leg < 2; ++leg) {
        const int32_t other = leg == 0 ? 2 : 0;
        // A leg kept from the lower pattern index to the higher; the other
        // way round its ends swap (the same walks, the same brightness).
        const bool swapped = idx && idx[1] > idx[other];
        int32_t* slot = nullptr;
        if (idx && legSlot.size() == n * n)
            slot = &legSlot[size_t(std::min(idx[1], idx[other])) * n + size_t(std::max(idx[1], idx[other]))];
        if (slot && *slot >= 0) {
            inner = legEdges[2 * size_t(*slot)];
            outer = legEdges[2 * size_t(*slot) + 1];
            if (swapped)
                for (PatternEdgeSegment* s : {&inner, &outer}) std::swap(s->p[0], s->p[1]);
        } else {
            measurePatternEdges(image, g[1], g[other], inner, outer);
            if (slot) {
                *slot = int32_t(legEdges.size() / 2);
                legEdges.push_back(inner);
                legEdges.push_back(outer);
                if (swapped)
                    for (size_t k = legEdges.size() - 2; k < legEdges.size(); ++k)
                        std::swap(legEdges[k].p[0], legEdges[k].p[1]);
            }
        }
        width[2 * leg] = length(inner.p[0] - outer.p[0]);
        width[2 * leg + 1] = length(inner.p[1] - outer.p[1]);
        for (int e = 2 * leg; e < 2 * leg + 2; ++e)
            if (!(width[e] >= 0.6f * mean[e] && width[e] <= 1.2f * mean[e])) return false;
    }
    const float rowModule = (width[0] + width[1]) / 14.0f, columnModule = (width[2] + width[3]) / 14.0f;
    const Point2f bl = centreOf(g[0]), tl = centreOf(g[1]), tr = centreOf(g[2]);
    // Finder centres are side - 7 = 4 v + 10 modules apart: 14 to 170.
    const float rowModules = length(tr - tl) / rowModule, columnModules = length(bl - tl) / columnModule;
    for (float legModules : {rowModules, columnModules})
        if (legModules < 13.0f || legModules > 180.0f) return false;
    // Row 6 from column 8 to side - 9, and column 6 likewise: three modules
    // inside the line through the finder centres, five from the centres.
    const Point2f u = (tr - tl) * (1.0f / length(tr - tl)), w = (bl - tl) * (1.0f / length(bl - tl));
    const uint8_t dark = patternBrightness;
    return timingLine(image, tl + w * (3.0f * columnModule) + u * (5.0f * rowModule),
                      tr + w * (3.0f * columnModule) - u * (5.0f * rowModule), rowModule, dark) &&
           timingLine(image, tl + u * (3.0f * rowModule) + w * (5.0f * columnModule),
                      bl + u * (3.0f * rowModule) - w * (5.0f * columnModule), columnModule, dark);
}

uint8_t QRPatternsDetector::measureFirstThree(const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid) {
    if (!triedFirst || !patterns || !qrfinder::usableImage(image)) return 0;
    for (int e = 0; e < 3; ++e) patterns[e].assign(firstTriple[e]);
    patternCount = 3;
    patternBrightness = qrfinder::pixel(image, patterns[0].roundedX(), patterns[0].roundedY());
    // The estimate is the first three's, as when they are measured first.
    const int32_t groupsEstimate = estimatedVersion;
    estimatedVersion = 0;
    const uint8_t side = measureSymbol(image, grid);
    if (estimatedVersion == 0) estimatedVersion = groupsEstimate;
    return side;
}

uint8_t QRPatternsDetector::nextGroup(const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid) {
    if (!patternGroups || !patterns || !qrfinder::usableImage(image)) return 0;
    if (!groupsCollected) collectGroups(image);
    while (nextGroupIndex < groups.size() || addFittingGroup(image)) {
        const Group& g = groups[nextGroupIndex++];
        for (int e = 0; e < 3; ++e) patterns[e].assign(g.records[e]);
        patternCount = 3;
        patternBrightness = qrfinder::pixel(image, patterns[0].roundedX(), patterns[0].roundedY());
        const int32_t estimate = estimatedVersion;
        const uint8_t side = measureSymbol(image, grid);
        if (estimate != 0) estimatedVersion = estimate;
        if (side) return side;
    }
    return 0;
}

// The scanline record operations of the template reader: copying, bilinear
// sampling, the candidate span search, the span contrast and image points.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "LinearCodeDetector.h"
#include "qor/VectorTypes.h"
#include "qor/numeric.h"

namespace {

constexpr int32_t kMinSpanEdges = 31;     // 30 elements
constexpr int32_t kMinSpanLength = 80;    // samples
constexpr int32_t kWidthSpread = 6;       // largest / (smallest + 1) at most
constexpr int32_t kQuietFactor = 3;       // quiet elements of 3 (smallest + 1) at least
constexpr int32_t kMinQuietElement = 5;   // samples; shorter elements start no span
constexpr int32_t kExtremaWindowBefore = 9, kExtremaWindowAfter = 11;

int16_t clampInt16(float v) {
    if (!(v == v)) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return int16_t(v);
}

// std::floor(v) for |v| < 2^31 (but for the sign of a zero): the truncation,
// one less where it rounded up.
QOR_INLINE float floorOf(float v) {
    const float t = float(int32_t(v));
    return t > v ? t - 1.0f : t;
}

// The samples of the points (xs[k], ys[k]), k < count (a multiple of 8), 8
// at a time: a block whose points all have their four pixels inside the image
// of unit column stride (and coordinates not negative, whose truncation is
// their floor) is interpolated as sampleBilinear does it, sample for sample,
// into out; inside[b] tells whether block b was.
template <int N>
QOR_INLINE void bilinearBlocksCopy(const uint8_t* data, int32_t stride, int32_t cols, int32_t rows, const float* xs,
                                   const float* ys, int32_t count, uint8_t* out, uint8_t* inside) {
    for (int32_t k0 = 0; k0 < count; k0 += 8) {
        const float *x = xs + k0, *y = ys + k0;
        bool all = true;
        for (int32_t l = 0; l < 8; ++l)
            all = all && x[l] >= 0.0f && y[l] >= 0.0f && int32_t(x[l]) < cols - 1 && int32_t(y[l]) < rows - 1;
        inside[k0 / 8] = all ? 1 : 0;
        if (!all) continue;
        int32_t a[8], b[8], c[8], d[8];
        for (int32_t l = 0; l < 8; ++l) {
            const uint8_t* upper = data + int64_t(int32_t(y[l])) * stride + int32_t(x[l]);
            a[l] = upper[0], b[l] = upper[1], c[l] = upper[stride], d[l] = upper[stride + 1];
        }
#if QOR_HAVE_VECTORS
        typedef float Lanes __attribute__((vector_size(32)));
        typedef int32_t Ints __attribute__((vector_size(32)));
        Lanes X, Y;
        Ints A, B, C, D;
        std::memcpy(&X, x, sizeof X);
        std::memcpy(&Y, y, sizeof Y);
        std::memcpy(&A, a, sizeof A);
        std::memcpy(&B, b, sizeof B);
        std::memcpy(&C, c, sizeof C);
        std::memcpy(&D, d, sizeof D);
        const Lanes fx = X - __builtin_convertvector(__builtin_convertvector(X, Ints), Lanes);
        const Lanes fy = Y - __builtin_convertvector(__builtin_convertvector(Y, Ints), Lanes);
        const Lanes one = fx - fx + 1.0f;
        const Lanes top = (one - fx) * __builtin_convertvector(A, Lanes) + fx * __builtin_convertvector(B, Lanes);
        const Lanes bottom = (one - fx) * __builtin_convertvector(C, Lanes) + fx * __builtin_convertvector(D, Lanes);
        const Lanes v = top + fy * (bottom - top) + 0.5f;
        // floorOf lane by lane: the truncation, one less where it rounded up.
        const Lanes t = __builtin_convertvector(__builtin_convertvector(v, Ints), Lanes);
        const Lanes f = t - __builtin_convertvector((t > v) & 1, Lanes);
        int32_t level[8];
        const Ints L = __builtin_convertvector(f, Ints);
        std::memcpy(level, &L, sizeof level);
        for (int32_t l = 0; l < 8; ++l) out[k0 + l] = uint8_t(level[l] < 0 ? 0 : (level[l] > 255 ? 255 : level[l]));
#else
        for (int32_t l = 0; l < 8; ++l) {
            const float fx = x[l] - float(int32_t(x[l])), fy = y[l] - float(int32_t(y[l]));
            const float top = (1.0f - fx) * float(a[l]) + fx * float(b[l]);
            const float bottom = (1.0f - fx) * float(c[l]) + fx * float(d[l]);
            const float v = floorOf(top + fy * (bottom - top) + 0.5f);
            out[k0 + l] = uint8_t(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
        }
#endif
    }
}

QOR_BY_COPY(bilinearBlocks,
            (const uint8_t* data, int32_t stride, int32_t cols, int32_t rows, const float* xs, const float* ys,
             int32_t count, uint8_t* out, uint8_t* inside),
            (data, stride, cols, rows, xs, ys, count, out, inside), bilinearBlocksCopy)

// Pixel (x, y) through the matrix strides; 255 outside the image.
int32_t pixelOr255(const qor::matrix<uint8_t>& image, int32_t x, int32_t y) {
    return image.inside(y, x) ? int32_t(image(y, x)) : 255;
}

}  // namespace

ScanlineRecord::ScanlineRecord(const ScanlineRecord& other) {
    *this = other;
    widths = nullptr;
    for (int s = 0; s < 4; ++s)
        if (other.widths == other.widthSets[s]) widths = widthSets[s];
}

ScanlineRecord& ScanlineRecord::operator=(const ScanlineRecord& other) {
    if (this == &other) return *this;
    std::memcpy(widthSets, other.widthSets, sizeof widthSets);
    std::memcpy(colours, other.colours, sizeof colours);
    elementCount = other.elementCount;
    hasAlternatives = other.hasAlternatives;
    start = other.start;
    end = other.end;
    step = other.step;
    sampleCount = other.sampleCount;
    threshold = other.threshold;
    passFactor = other.passFactor;
    regionContrast = other.regionContrast;
    const int32_t n = other.candidateSpans.size();
    if (!candidateSpans.resize(n)) {
        // No room for the spans: none rather than stale ones.
        candidateSpans.clear();
        return *this;
    }
    for (int32_t i = 0; i < n; ++i) candidateSpans[i] = other.candidateSpans[i];
    const int32_t stride = candidateSpans.stride;
    for (int64_t i = n; stride > 0 && i * stride < candidateSpans.capacity; ++i)
        candidateSpans.data[i * stride] = CandidateSpan{0, 0};
    return *this;
}

void ScanlineRecord::sampleBilinear(const qor::matrix<uint8_t>& image, qor::vector<uint8_t>& profile) {
    float dx = float(end.x) - float(start.x), dy = float(end.y) - float(start.y);
    const float L = std::sqrt(dx * dx + dy * dy);
    if (L > 1e-5f) {
        dx /= L;
        dy /= L;
    }
    const int32_t n = L < 2147483520.0f ? int32_t(L) : 0;
    if (n <= 0 || !profile.resize(n)) {
        profile.resize(0);
        sampleCount = 0;
        return;
    }
    // The points, one after the other; they lie within a sample of the
    // segment between two 16-bit points (n is its length), well inside the
    // range of floorOf.
    static thread_local std::vector<float> xs, ys;
    static thread_local std::vector<uint8_t> inside;
    xs.resize(size_t(n));
    ys.resize(size_t(n));
    float x = start.x, y = start.y;
    for (int32_t k = 0; k < n; ++k, x += dx, y += dy) xs[size_t(k)] = x, ys[size_t(k)] = y;
    // Samples whose four pixels lie inside the image (and whose coordinates,
    // not negative, have their truncation as floor) read them directly, in
    // blocks of 8 where a whole block does.
    const bool direct = image.data && image.colStride == 1;
    const int32_t blocked = direct ? n & ~7 : 0;
    inside.assign(size_t(blocked / 8), 0);
    if (blocked > 0)
        bilinearBlocks(image.data, image.rowStride, image.cols, image.rows, xs.data(), ys.data(), blocked,
                       profile.begin(), inside.data());
    for (int32_t k = 0; k < n; ++k) {
        if (k < blocked && inside[size_t(k / 8)]) {
            k += 7;
            continue;
        }
        x = xs[size_t(k)], y = ys[size_t(k)];
        if (direct && x >= 0.0f && y >= 0.0f && int32_t(x) < image.cols - 1 && int32_t(y) < image.rows - 1) {
            const int32_t x0 = int32_t(x), y0 = int32_t(y);
            const float fx = x - float(x0), fy = y - float(y0);
            const uint8_t* upper = &image(y0, x0);
            const uint8_t* lower = upper + image.rowStride;
            const float top = (1.0f - fx) * float(upper[0]) + fx * float(upper[1]);
            const float bottom = (1.0f - fx) * float(lower[0]) + fx * float(lower[1]);
            const float v = floorOf(top + fy * (bottom - top) + 0.5f);
            profile[k] = uint8_t(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
            continue;
        }
        const float fx0 = floorOf(x), fy0 = floorOf(y);
        const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
        const float fx = x - fx0, fy = y - fy0;
        int32_t a, b, c, d;  // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
        if (image.inside(y0, x0) && image.inside(y0 + 1, x0 + 1)) {
            a = image(y0, x0), b = image(y0, x0 + 1), c = image(y0 + 1, x0), d = image(y0 + 1, x0 + 1);
        } else {
            a = pixelOr255(image, x0, y0), b = pixelOr255(image, x0 + 1, y0);
            c = pixelOr255(image, x0, y0 + 1), d = pixelOr255(image, x0 + 1, y0 + 1);
        }
        const float top = (1.0f - fx) * float(a) + fx * float(b);
        const float bottom = (1.0f - fx) * float(c) + fx * float(d);
        const float v = floorOf(top + fy * (bottom - top) + 0.5f);
        profile[k] = uint8_t(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
    }
    sampleCount = n;
}

void ScanlineRecord::findCandidateSpans(const qor::vector<uint8_t>& p) {
    const int32_t n = p.size();
    if (n < 4) return;
    // Scratch kept per thread; every entry read is written first.
    static thread_local qor::vector<int32_t> s, extrema, edges;
    if (!s.resize(n) || !extrema.resize(n) || !edges.resize(n + 1)) return;
    // Plain pointers (the scratch is contiguous; a strided profile is copied).
    static thread_local std::vector<uint8_t> copied;
    const uint8_t* pp = &p[0];
    if (p.stride != 1) {
        copied.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) copied[size_t(i)] = p[i];
        pp = copied.data();
    }
    int32_t *sp = s.begin(), *ex = extrema.begin(), *ed = edges.begin();

    // Smoothed profile (four times the gray scale inside) and mean variation.
    sp[0] = pp[0];
    sp[n - 1] = pp[n - 1];
    int64_t variation = 0;
    for (int32_t i = 1; i <= n - 2; ++i) sp[i] = int32_t(pp[i - 1]) + 2 * int32_t(pp[i]) + int32_t(pp[i + 1]);
    for (int32_t i = 0; i <= n - 3; ++i) variation += std::abs(int32_t(pp[i]) - int32_t(pp[i + 1]));
    const int32_t g = int32_t(variation / n);

    int32_t count = 0;
    for (int32_t i = 1; i <= n - 2; ++i) {
        const bool down = sp[i] - sp[i + 1] >= 0, up = sp[i] - sp[i - 1] >= 0;
        if (down == up) ex[count++] = i;
    }
    if (count == 0) return;

    // An edge between two extrema that differ by more than the local threshold:
    // where the smoothed profile passes half way between them.
    int32_t E = 0;
    ed[E++] = 0;
    const int32_t gradeThreshold = int32_t(1.5f * float(g));
    for (int32_t k = 0; k + 1 < count; ++k) {
        const int32_t a = ex[k], b = ex[k + 1];
        // The threshold lies between 8 and max(8, gradeThreshold): the window
        // of extrema decides only steps between the two.
        const int32_t step = std::abs(int32_t(pp[b]) - int32_t(pp[a]));
        if (step <= 8) continue;
        if (step <= gradeThreshold) {
            int32_t largest = sp[ex[maxInt(0, k - kExtremaWindowBefore)]], smallest = largest;
            for (int32_t q = maxInt(0, k - kExtremaWindowBefore); q < minInt(count, k + kExtremaWindowAfter); ++q) {
                largest = maxInt(largest, sp[ex[q]]);
                smallest = minInt(smallest, sp[ex[q]]);
            }
            if (step <= maxInt(8, minInt((largest - smallest) / 40, gradeThreshold))) continue;
        }
        const int32_t middle = (sp[a] + sp[b]) / 2;
        int32_t best = a, bestDistance = 255;
        for (int32_t i = a + 1; i < b; ++i) {
            const int32_t d = std::abs(sp[i] - middle);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        ed[E++] = best;
    }
    if (ed[E - 1] != n - 1) ed[E++] = n - 1;
    if (E < kMinSpanEdges) return;

    for (int32_t k = 2; k <= E - (kMinSpanEdges - 1); ++k) {
        const int32_t preceding = ed[k - 1] - ed[k - 2];
        if (preceding <= kMinQuietElement) continue;
        int32_t smallest = n, largest = 0;
        for (int32_t j = k; j <= E - 2; ++j) {
            const int32_t w = ed[j] - ed[j - 1];
            smallest = minInt(smallest, w);
            largest = maxInt(largest, w);
            const int32_t quiet = kQuietFactor * (smallest + 1);
            if (ed[j] - ed[k - 1] > kMinSpanLength && largest / (smallest + 1) <= kWidthSpread &&
                ed[j + 1] - ed[j] >= quiet && preceding >= quiet) {
                // Span ends are 16-bit sample indices.
                if (ed[j] > INT16_MAX) break;
                if (!candidateSpans.push_back(CandidateSpan{int16_t(ed[k - 1]), int16_t(ed[j])})) return;
            }
        }
    }
}

float ScanlineRecord::spanContrast(const qor::vector<uint8_t>& p, int32_t k) const {
    if (candidateSpans.empty() || k <= 0) return 0.0f;
    const int32_t a = candidateSpans[0].first, b = candidateSpans[0].last;
    const int32_t len = (b - a) / k;
    qor::vector<int64_t> means(k), spreads(k);
    if (means.size() != k || spreads.size() != k) return 0.0f;
    for (int32_t j = 0; j < k; ++j) {
        const float f = float(j) / float(k);
        const int32_t first = int32_t(f * float(b) + float(a) * (1.0f - f));
        const int32_t last = minInt(b, first + len);
        int64_t sum = 0, squares = 0;
        for (int32_t i = maxInt(first, 0); i < last && i < p.size(); ++i) {
            sum += p[i];
            squares += int64_t(p[i]) * p[i];
        }
        means[j] = len != 0 ? sum / len : 0;
        spreads[j] = len != 0 ? squares / len - means[j] * means[j] : 0;
    }
    int64_t M = 0, Q = 0, V = 0;
    for (int32_t j = 0; j < k; ++j) {
        M += means[j];
        Q += means[j] * means[j];
        V += spreads[j];
    }
    M /= k;
    Q /= k;
    V /= k;
    return float((Q - M * M) - V);
}

Point16 ScanlineRecord::pointAt(float t) const {
    if (sampleCount <= 1) return Point16(0, 0);
    const float n1 = float(sampleCount - 1);
    const float w = (n1 - t) / n1;
    return Point16(clampInt16(std::floor(float(start.x) * w + float(end.x) * (1.0f - w) + 0.5f)),
                   clampInt16(std::floor(float(start.y) * w + float(end.y) * (1.0f - w) + 0.5f)));
}

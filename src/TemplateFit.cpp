// Blurred element models of the template reader and their fit to a profile.
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "EanTemplates.h"
#include "LinearCodeRecognizer.h"
#include "qor/VectorTypes.h"
#include "qor/numeric.h"

namespace {

constexpr float kFineWidth = 1.25f;       // below it: 10 samples a pixel
constexpr int32_t kFineSamples = 10;
constexpr float kSamplesPerModule = 8.0f;  // above it: n = trunc(8 / width)
constexpr float kKernelReach = 2.5f;       // kernel radius in blur units
constexpr float kMaxBlurPerWidth = 0.7f;   // blurs of 0.7 module and more are not tried
constexpr float kMarginPerBlur = 1.3f;     // pixels left out at each end, per blur unit
constexpr float kMinCoverage = 0.9f;       // of the model that must lie on the profile
constexpr float kMinProfileVariance = 25.0f;
constexpr float kMinSlope = 25.0f;         // gray levels between dark and light
constexpr float kMaxLight = 285.0f, kMinDark = -25.0f;

// The search axis values start * ratio^k (k < steps, steps at most 255), kept
// for the latest axis: the fits of one search grid share them.
struct SearchAxis {
    float start = 0.0f, ratio = 0.0f;
    int32_t steps = -1;
    float values[255];
    const float* of(float axisStart, float axisRatio, int32_t axisSteps) {
        if (axisSteps != steps || !(axisStart == start) || !(axisRatio == ratio)) {
            for (int32_t k = 0; k < axisSteps; ++k) values[k] = axisStart * std::pow(axisRatio, float(k));
            start = axisStart, ratio = axisRatio, steps = axisSteps;
        }
        return values;
    }
};

}  // namespace

void TemplateSearch::setWidths(float start, float end, int32_t steps) {
    widthStart = start;
    widthEnd = end;
    widthSteps = steps;
    widthRatio = steps > 1 ? std::pow(end / start, 1.0f / float(steps - 1)) : 1.0f;
}

void TemplateSearch::setBlurs(float start, float end, int32_t steps) {
    blurStart = start;
    blurEnd = end;
    blurSteps = steps;
    blurRatio = steps > 1 ? std::pow(end / start, 1.0f / float(steps - 1)) : 1.0f;
}

void TemplateSearch::setPositions(int32_t start, int32_t end) {
    positionStart = start;
    positionEnd = end;
    positionStep = 1;
    positionCount = end >= start ? end - start + 1 : 0;
}

namespace {

// What a rendered model depends on: the light rows, the model's length, the
// first sample of each row and the kernel radius (models of other widths,
// blurs or sample counts that agree on these are the same, sample for sample).
struct ModelKey {
    uint32_t rowBits = 0;  // bit j: row j light
    uint32_t rowCount = 0;
    int32_t radius = 0;
    int32_t length = 0;
    int32_t rowStarts[ElementTemplate::kMaxRows] = {};  // row b + 1's first sample (at most length)
    bool operator==(const ModelKey& o) const {
        return rowBits == o.rowBits && rowCount == o.rowCount && radius == o.radius && length == o.length &&
               std::memcmp(rowStarts, o.rowStarts, sizeof rowStarts) == 0;
    }
    uint32_t hash() const {
        uint32_t h = rowBits * 0x9E3779B1u ^ uint32_t(radius) * 0xC2B2AE3Du ^ rowCount ^ uint32_t(length) * 0x85EBCA77u;
        for (uint32_t b = 0; b < rowCount; ++b) h = (h ^ uint32_t(rowStarts[b])) * 0x01000193u;
        return h ^ (h >> 15);
    }
};

// Zero floats kept after every cached model, so that the fit's phase lanes
// may read a few values past its end.
constexpr int32_t kModelPadding = 16;

// Adds the kernel around every sample of the light rows: row j holds the
// samples [starts[j - 1], starts[j]) (row 0 from 0), and sample i adds K[0,
// taps) (the kernel from its first tap, zeros after it; taps a multiple of 8)
// to out[i, i + taps), in blocks of 8. out[o + radius] thus gets K[o - i] of
// every light sample i within the radius of o in the order of i, as drawing
// the sample's taps that fall on the model does (the zeros change no value:
// out is not negative).
template <int N>
QOR_INLINE void spreadLightRowsCopy(const uint8_t* lightRows, int32_t rows, const int32_t* starts, const float* K,
                                    int32_t taps, float* out) {
    for (int32_t j = 0, begin = 0; j < rows; begin = starts[j], ++j) {
        if (lightRows[j] == 0) continue;
        for (int32_t i = begin; i < starts[j]; ++i) {
            float* o = out + i;
            for (int32_t b = 0; b < taps; b += 8) {
#if QOR_HAVE_VECTORS
                typedef float Block __attribute__((vector_size(32)));
                Block x, y;
                std::memcpy(&x, o + b, sizeof x);
                std::memcpy(&y, K + b, sizeof y);
                x += y;
                std::memcpy(o + b, &x, sizeof x);
#else
                for (int32_t t = 0; t < 8; ++t) o[b + t] += K[b + t];
#endif
            }
        }
    }
}

QOR_BY_COPY(spreadLightRows,
            (const uint8_t* lightRows, int32_t rows, const int32_t* starts, const float* K, int32_t taps, float* out),
            (lightRows, rows, starts, K, taps, out), spreadLightRowsCopy)

// The taps of the radius's kernel rounded up to a multiple of 8.
int32_t paddedTaps(int32_t radius) { return (2 * radius + 1 + 7) & ~7; }

// The disk kernel of the radius, normalised to sum 1, in kernel[0, 2 radius].
void diskKernel(int32_t radius, std::vector<float>& kernel) {
    kernel.resize(size_t(2 * radius + 1));
    float sum = 0.0f;
    for (int32_t i = -radius; i <= radius; ++i) {
        const float r = float(i) / float(radius);
        sum += kernel[size_t(i + radius)] = std::sqrt(std::fmax(0.0f, 1.0f - r * r));
    }
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] /= sum;
}

// The model drawn with the kernel (its centre at K, zeros after it up to
// paddedTaps(radius)) into out[0, L) (L = rows x samplesPerRow - 1, at least
// 0); row starts as rowStartsOf gives them.
void drawModel(const ElementTemplate& element, int32_t rows, const int32_t* starts, int32_t L, int32_t radius,
               const float* K, float* out) {
    static thread_local std::vector<float> spread;
    const int32_t taps = paddedTaps(radius);
    spread.assign(size_t(L) + size_t(taps), 0.0f);
    spreadLightRows(element.rows, rows, starts, K - radius, taps, spread.data());
    std::memcpy(out, spread.data() + radius, sizeof(float) * size_t(L));
}

// The model's length and cache key, false when the element, sample count,
// width or blur give no model.
bool modelShape(const ElementTemplate& element, int32_t n, float barWidth, float blurSigma, ModelKey& key,
                float& samplesPerRow, int32_t& L) {
    if (n < 1 || !(barWidth > 0.0f) || !(blurSigma >= 0.0f)) return false;
    const float h0 = float(n) * blurSigma * kKernelReach;
    if (!(h0 < 32767.0f)) return false;
    const int32_t rows = minInt(element.rowCount, ElementTemplate::kMaxRows);
    samplesPerRow = float(n) * barWidth;
    const float total = float(rows) * samplesPerRow;
    if (!(total < 1e6f)) return false;
    L = maxInt(int32_t(total) - 1, 0);
    key.rowBits = 0;
    for (int32_t j = 0; j < rows; ++j)
        if (element.rows[j] != 0) key.rowBits |= 1u << j;
    key.rowCount = uint32_t(rows);
    key.radius = int32_t(h0) + 1;
    key.length = L;
    return true;
}

// The first sample of rows 1 .. rows of a model of length L (at most L).
// Sample i lies in row trunc((i + 1) / samplesPerRow), which does not fall as
// i grows: row b's first sample is found from its estimate b x samplesPerRow
// - 1 by stepping back and on.
void rowStartsOf(float samplesPerRow, int32_t rows, int32_t L, int32_t* starts) {
    auto rowOf = [samplesPerRow](int32_t i) { return int32_t(float(i + 1) / samplesPerRow); };
    for (int32_t b = 1; b <= rows; ++b) {
        int32_t i = minInt(maxInt(int32_t(float(b) * samplesPerRow) - 1, 0), L);
        while (i > 0 && rowOf(i - 1) >= b) --i;
        while (i < L && rowOf(i) < b) ++i;
        starts[b - 1] = i;
    }
    for (int32_t b = rows; b < ElementTemplate::kMaxRows; ++b) starts[b] = 0;
}

// Rendered models of one thread, kept across fits and frames: an open
// addressed table over one float pool, emptied whole when either fills.
class ModelCache {
public:
    // The model of the element (padded with kModelPadding zeros), or null
    // when there is none; length receives its length.
    const float* find(const ElementTemplate& element, int32_t n, float barWidth, float blurSigma, int32_t& length) {
        ModelKey key;
        float samplesPerRow;
        int32_t L;
        length = 0;
        if (!modelShape(element, n, barWidth, blurSigma, key, samplesPerRow, L)) return nullptr;
        // The row starts depend on the samples a row and the row count only
        // (L follows from them): the latest ones are kept by both.
        uint32_t sprBits;
        std::memcpy(&sprBits, &samplesPerRow, 4);
        RowStarts& r = rowStarts_[((sprBits * 0x9E3779B1u) >> 26) ^ key.rowCount];
        if (!(r.rows == int32_t(key.rowCount) && r.samplesPerRowBits == sprBits)) {
            rowStartsOf(samplesPerRow, int32_t(key.rowCount), L, r.starts);
            r.rows = int32_t(key.rowCount);
            r.samplesPerRowBits = sprBits;
        }
        std::memcpy(key.rowStarts, r.starts, sizeof key.rowStarts);
        if (slots_.empty()) {
            slots_.resize(kSlots);
            pool_.reset(new float[kMaxPool]);  // its pages taken as models fill it
        }
        const uint32_t h = key.hash();
        for (int32_t probe = 0; probe < kSlots; ++probe) {
            Slot& s = slots_[(h + uint32_t(probe)) & (kSlots - 1)];
            if (s.offset < 0) break;
            if (s.key == key) {
                length = s.length;
                return pool_.get() + s.offset;
            }
        }
        const size_t need = size_t(L) + kModelPadding;
        if (used_ + 1 > kSlots / 2 || poolUsed_ + need > kMaxPool) clear();
        const size_t offset = poolUsed_;
        poolUsed_ += need;
        std::fill(pool_.get() + offset + L, pool_.get() + offset + need, 0.0f);
        drawModel(element, int32_t(key.rowCount), key.rowStarts, L, key.radius, kernel(key.radius),
                  pool_.get() + offset);
        for (int32_t probe = 0;; ++probe) {
            Slot& s = slots_[(h + uint32_t(probe)) & (kSlots - 1)];
            if (s.offset >= 0) continue;
            s.key = key;
            s.offset = int32_t(offset);
            s.length = L;
            break;
        }
        ++used_;
        length = L;
        return pool_.get() + offset;
    }

private:
    static constexpr int32_t kSlots = 4096;        // a power of two; at most half of them used
    static constexpr size_t kMaxPool = 1u << 19;  // floats (2 MB)
    struct Slot {
        ModelKey key;
        int32_t offset = -1;
        int32_t length = 0;
    };
    // The centre of the disk kernel of the radius, zeros after it up to
    // paddedTaps; kept for radii below kKeptRadii.
    const float* kernel(int32_t radius) {
        if (radius >= kKeptRadii) {
            diskKernel(radius, scratch_);
            scratch_.resize(size_t(paddedTaps(radius)), 0.0f);
            return scratch_.data() + radius;
        }
        if (kernels_.empty()) kernels_.resize(kKeptRadii);
        std::vector<float>& k = kernels_[size_t(radius)];
        if (k.empty()) {
            diskKernel(radius, k);
            k.resize(size_t(paddedTaps(radius)), 0.0f);
        }
        return k.data() + radius;
    }
    void clear() {
        for (Slot& s : slots_) s.offset = -1;
        poolUsed_ = 0;
        used_ = 0;
    }
    std::vector<Slot> slots_;
    std::unique_ptr<float[]> pool_;  // kMaxPool floats once used, the first poolUsed_ of them taken
    size_t poolUsed_ = 0;
    static constexpr int32_t kKeptRadii = 128;
    std::vector<std::vector<float>> kernels_;
    std::vector<float> scratch_;
    int32_t used_ = 0;
    struct RowStarts {
        uint32_t samplesPerRowBits = 0;
        int32_t rows = -1;
        int32_t starts[ElementTemplate::kMaxRows] = {};
    };
    RowStarts rowStarts_[64];
};


// Lanes of the phase kernels: n is 10 below kFineWidth, else at most 6.
constexpr int32_t kMaxLanes = 12;

// The phase kernels over kLanes lanes (lanes from n on are not used). The
// model T holds t_u(j) = T[j * n + u] and kMaxLanes readable values past
// row count - 1.
//
// Running sums: sumT[j * n + u] and sumTT[j * n + u] add t_u(0) .. t_u(j) one
// after the other, as a loop over j would; the lanes past n of row j are
// overwritten by row j + 1, so both take count * n + kMaxLanes floats.
template <int32_t kLanes>
QOR_INLINE void runningSumLanes(const float* T, int32_t n, int32_t count, float* sumT, float* sumTT) {
    float s[kLanes], ss[kLanes];
    for (int32_t u = 0; u < kLanes; ++u) s[u] = ss[u] = 0.0f;
    for (int32_t j = 0; j < count; ++j) {
        const float* t = T + j * n;
        for (int32_t u = 0; u < kLanes; ++u) {
            s[u] += t[u];
            ss[u] += t[u] * t[u];
        }
        for (int32_t u = 0; u < kLanes; ++u) sumT[j * n + u] = s[u];
        for (int32_t u = 0; u < kLanes; ++u) sumTT[j * n + u] = ss[u];
    }
}

// sumPT[u] = float(p[0]) * t_u(0) + ... + float(p[m - 1]) * t_u(m - 1),
// added in the order of j.
template <int32_t kLanes>
QOR_INLINE void correlationLanes(const uint8_t* p, const float* T, int32_t n, int32_t m, float* sumPT) {
    float acc[kLanes];
    for (int32_t u = 0; u < kLanes; ++u) acc[u] = 0.0f;
    for (int32_t j = 0; j < m; ++j) {
        const float v = float(p[j]);
        const float* t = T + j * n;
        for (int32_t u = 0; u < kLanes; ++u) acc[u] += v * t[u];
    }
    for (int32_t u = 0; u < kLanes; ++u) sumPT[u] = acc[u];
}

template <int N>
QOR_INLINE void phaseRunningSumsCopy(const float* T, int32_t n, int32_t count, float* sumT, float* sumTT) {
    if (n <= 4)
        runningSumLanes<4>(T, n, count, sumT, sumTT);
    else if (n <= 8)
        runningSumLanes<8>(T, n, count, sumT, sumTT);
    else
        runningSumLanes<kMaxLanes>(T, n, count, sumT, sumTT);
}

QOR_BY_COPY(phaseRunningSums, (const float* T, int32_t n, int32_t count, float* sumT, float* sumTT),
            (T, n, count, sumT, sumTT), phaseRunningSumsCopy)

// The fits of phase lanes: varT, cov and slope of the least-squares line
// through (t_u(j), p[j]) over j < m and its offset, lane by lane from the
// lane's sum of products, model moments (from its running sums at row m - 1,
// see phaseMoments) and window moments. The normalised correlation cov x
// fitInverse(varT varP) is worked out only for the lanes that may win.
struct PhaseFits {
    float varT[kMaxLanes], cov[kMaxLanes], slope[kMaxLanes], offset[kMaxLanes];
    // Bit l: lane l's model varies, its slope is steep enough, its levels are
    // gray levels and its score may beat the best one.
    uint32_t plausible;
};

// True when cov x fitInverse(x) cannot exceed best (at least 0): for x in
// [1e-30, 1e30] fitInverse(x) lies within 1.5e-7 of 1 / sqrt(x) (checked on
// every float there) and is positive, so a score of cov <= 0, or one whose
// square lies under best's by more than the roundings of the squares, is
// not above best. Refused fits leave the best fit as it is.
QOR_INLINE bool cannotExceed(float cov, float x, float best) {
    const bool inRange = (x >= 1e-30f) & (x <= 1e30f);
    return inRange & ((cov <= 0.0f) | ((cov >= 1e-10f) & (cov * cov < best * best * 0.9998f * x)));
}

// Models of n <= 4 samples a pixel fit 8 / n neighbouring positions (window
// starts one sample apart, windows equally long) in one block of 8 lanes,
// position k of a block in lanes k n .. k n + n - 1; up to kMaxBlocks blocks
// of successive positions at a time.
constexpr int32_t kBlockLanes = 8;
constexpr int32_t kMaxBlocks = 4;

// The positions' window moments (one position, or kMaxBlocks blocks of them)
// and the best score so far.
struct WindowMoments {
    float meanP[kMaxBlocks * kBlockLanes], varP[kMaxBlocks * kBlockLanes];
    float best;
};

template <int32_t kLanes>
QOR_INLINE void fitLanes(const float* sumPT, float fm, const float* meanT, const float* varT, const float* meanP,
                         const float* varP, float best, PhaseFits& f, int32_t base) {
    for (int32_t u = 0; u < kLanes; ++u) {
        f.varT[base + u] = varT[u];
        f.cov[base + u] = sumPT[u] / fm - meanP[u] * meanT[u];
        f.slope[base + u] = f.cov[base + u] / f.varT[base + u];
        f.offset[base + u] = meanP[u] - f.slope[base + u] * meanT[u];
    }
    uint32_t plausible = 0;
    for (int32_t u = 0; u < kLanes; ++u) {
        const float slope = f.slope[base + u], offset = f.offset[base + u];
        const bool ok = (f.varT[base + u] > 0.0f) & (std::fabs(slope) >= kMinSlope) & (slope + offset < kMaxLight) &
                        (offset > kMinDark) & !cannotExceed(f.cov[base + u], f.varT[base + u] * varP[u], best);
        plausible |= uint32_t(ok) << u;
    }
    f.plausible = plausible << base;
}

// 1 / sqrt(x) by fastInvSqrt's steps (the bit step in unsigned arithmetic,
// the same bits for every x).
float fitInverse(float x) {
    uint32_t i;
    std::memcpy(&i, &x, 4);
    i = 0x5F3759DFu - ((i >> 1) | (i & 0x80000000u));
    float y;
    std::memcpy(&y, &i, 4);
    const float h = -0.5f * x;
    for (int r = 0; r < 3; ++r) y = y * (1.5f + y * (h * y));
    return y;
}

// Every phase at one position (lanes u < kLanes of f, lanes from n on not used).
template <int32_t kLanes>
QOR_INLINE void phaseFitLanes(const uint8_t* p, const float* T, int32_t n, int32_t m, const float* meanT,
                              const float* varT, const WindowMoments& w, PhaseFits& f) {
    float sumPT[kLanes], means[kLanes], vars[kLanes];
    correlationLanes<kLanes>(p, T, n, m, sumPT);
    for (int32_t u = 0; u < kLanes; ++u) means[u] = w.meanP[0], vars[u] = w.varP[0];
    fitLanes<kLanes>(sumPT, float(m), meanT, varT, means, vars, w.best, f, 0);
}

template <int N>
QOR_INLINE void phaseFitsCopy(const uint8_t* p, const float* T, int32_t n, int32_t m, const float* meanT,
                              const float* varT, const WindowMoments* w, PhaseFits* f) {
    if (n <= 8)
        phaseFitLanes<8>(p, T, n, m, meanT, varT, *w, *f);
    else
        phaseFitLanes<kMaxLanes>(p, T, n, m, meanT, varT, *w, *f);
}

QOR_BY_COPY(phaseFits,
            (const uint8_t* p, const float* T, int32_t n, int32_t m, const float* meanT, const float* varT,
             const WindowMoments* w, PhaseFits* f),
            (p, T, n, m, meanT, varT, w, f), phaseFitsCopy)

// Block b's lane k n + u gets float(p[b K + k + j]) x t_u(j) added over j < m
// in the order of j (K = 8 / n), as correlationLanes adds them for the
// position's own window; E holds the window samples n times each, E[i n + v]
// = float(p[i]), with 8 readable values from ((blocks - 1) K + m - 1) n on.
// Then each block's fits, lane k n + u of block b taking the model moments of
// phase u and the window mean meanP[b K + k] (lanes past K n those of its
// last position).
template <int32_t n, int32_t B>
QOR_INLINE void blockFitLanes(const float* E, const float* T, int32_t m, const float* meanT, const float* varT,
                              const WindowMoments& w, PhaseFits* f) {
    constexpr int32_t K = kBlockLanes / n;
    float sums[B][kBlockLanes];
#if QOR_HAVE_VECTORS
    typedef float Lanes __attribute__((vector_size(32)));
    Lanes acc[B];
    for (int32_t b = 0; b < B; ++b) acc[b] = Lanes{};
    typedef float Four __attribute__((vector_size(16)));
    for (int32_t j = 0; j < m; ++j) {
        // t_0(j) .. t_{n-1}(j) repeated (the model holds readable values past them).
        Four s;
        std::memcpy(&s, T + j * n, sizeof s);
        const Lanes t = __builtin_shufflevector(s, s, 0, 1 % n, 2 % n, 3 % n, 4 % n, 5 % n, 6 % n, 7 % n);
        for (int32_t b = 0; b < B; ++b) {
            Lanes e;
            std::memcpy(&e, E + (b * K + j) * n, sizeof e);
            acc[b] += e * t;
        }
    }
    for (int32_t b = 0; b < B; ++b) std::memcpy(sums[b], &acc[b], sizeof sums[b]);
#else
    for (int32_t b = 0; b < B; ++b)
        for (int32_t l = 0; l < kBlockLanes; ++l) sums[b][l] = 0.0f;
    for (int32_t j = 0; j < m; ++j)
        for (int32_t b = 0; b < B; ++b)
            for (int32_t l = 0; l < kBlockLanes; ++l) sums[b][l] += E[(b * K + j) * n + l] * T[j * n + l % n];
#endif
    float mT[kBlockLanes], vT[kBlockLanes];
    for (int32_t l = 0; l < kBlockLanes; ++l) mT[l] = meanT[l % n], vT[l] = varT[l % n];
    const float fm = float(m);
    for (int32_t b = 0; b < B; ++b) {
        float means[kBlockLanes], vars[kBlockLanes];
        for (int32_t l = 0; l < kBlockLanes; ++l) {
            const int32_t k = b * K + (l / n < K ? l / n : K - 1);
            means[l] = w.meanP[k], vars[l] = w.varP[k];
        }
        fitLanes<kBlockLanes>(sums[b], fm, mT, vT, means, vars, w.best, f[b], 0);
    }
}

template <int32_t n>
QOR_INLINE void blockFitsOf(const float* E, const float* T, int32_t m, int32_t blocks, const float* meanT,
                            const float* varT, const WindowMoments& w, PhaseFits* f) {
    switch (blocks) {
        case 1: blockFitLanes<n, 1>(E, T, m, meanT, varT, w, f); break;
        case 2: blockFitLanes<n, 2>(E, T, m, meanT, varT, w, f); break;
        case 3: blockFitLanes<n, 3>(E, T, m, meanT, varT, w, f); break;
        default: blockFitLanes<n, kMaxBlocks>(E, T, m, meanT, varT, w, f); break;
    }
}

template <int N>
QOR_INLINE void blockFitsCopy(const float* E, const float* T, int32_t n, int32_t m, int32_t blocks,
                              const float* meanT, const float* varT, const WindowMoments* w, PhaseFits* f) {
    switch (n) {
        case 1: blockFitsOf<1>(E, T, m, blocks, meanT, varT, *w, f); break;
        case 2: blockFitsOf<2>(E, T, m, blocks, meanT, varT, *w, f); break;
        case 3: blockFitsOf<3>(E, T, m, blocks, meanT, varT, *w, f); break;
        default: blockFitsOf<4>(E, T, m, blocks, meanT, varT, *w, f); break;
    }
}

QOR_BY_COPY(blockFits,
            (const float* E, const float* T, int32_t n, int32_t m, int32_t blocks, const float* meanT,
             const float* varT, const WindowMoments* w, PhaseFits* f),
            (E, T, n, m, blocks, meanT, varT, w, f), blockFitsCopy)

// The model's mean and variance of phase lanes u < lanes over its first m
// rows, from its running sums at row m - 1 (the same for every window of m
// samples).
void phaseMoments(const float* sumT, const float* sumTT, int32_t m, int32_t lanes, float* meanT, float* varT) {
    const float fm = float(m);
    for (int32_t u = 0; u < lanes; ++u) {
        meanT[u] = sumT[u] / fm;
        varT[u] = sumTT[u] / fm - meanT[u] * meanT[u];
    }
}

// The sum and the sum of squares of p[0, m), in 32 bits while they fit.
void windowSums(const uint8_t* p, int32_t m, int64_t& sum, int64_t& squares) {
    if (m <= INT32_MAX / (255 * 255)) {
        int32_t s = 0, ss = 0;
        for (int32_t j = 0; j < m; ++j) {
            const int32_t v = p[j];
            s += v;
            ss += v * v;
        }
        sum = s, squares = ss;
        return;
    }
    sum = squares = 0;
    for (int32_t j = 0; j < m; ++j) {
        const int64_t v = p[j];
        sum += v;
        squares += v * v;
    }
}

}  // namespace

void renderBlurredTemplate(const ElementTemplate& element, int32_t n, float barWidth, float blurSigma,
                           qor::vector<float>& out) {
    out.resize(0);
    ModelKey key;
    float samplesPerRow;
    int32_t L;
    if (!modelShape(element, n, barWidth, blurSigma, key, samplesPerRow, L)) return;
    if (!out.resize(L)) return;
    static thread_local std::vector<float> kernel;
    diskKernel(key.radius, kernel);
    kernel.resize(size_t(paddedTaps(key.radius)), 0.0f);
    rowStartsOf(samplesPerRow, int32_t(key.rowCount), L, key.rowStarts);
    drawModel(element, int32_t(key.rowCount), key.rowStarts, L, key.radius, kernel.data() + key.radius, out.begin());
}

namespace {

// Profile samples [from, to) n times each as floats (0 past the profile's
// size), with the bytes they were made of: kept while later calls pass a
// profile with the same bytes there.
class ExpandedProfile {
public:
    bool holds(const qor::vector<uint8_t>& profile, int32_t first, int32_t last) const {
        return first >= from_ && last <= to_ && profile.size() == size_ &&
               std::memcmp(profile.begin() + from_, bytes_.data(), bytes_.size()) == 0;
    }
    void make(const qor::vector<uint8_t>& profile, int32_t n, int32_t first, int32_t last) {
        size_ = profile.size();
        from_ = maxInt(0, first - 32);
        to_ = last + 64;
        n_ = n;
        const int32_t end = minInt(to_, size_);
        bytes_.assign(profile.begin() + from_, profile.begin() + maxInt(end, from_));
        values_.resize(size_t(to_ - from_) * size_t(n));
        float* v = values_.data();
        for (int32_t s = from_; s < to_; ++s) {
            const float x = s < size_ ? float(profile[s]) : 0.0f;
            for (int32_t u = 0; u < n; ++u) *v++ = x;
        }
    }
    // The values of sample s on (s within the range made).
    const float* at(int32_t s) const { return values_.data() + size_t(s - from_) * size_t(n_); }

private:
    std::vector<float> values_;
    std::vector<uint8_t> bytes_;
    int32_t n_ = 1, from_ = 0, to_ = 0, size_ = -1;
};

// What the fits of one thread keep from call to call.
struct FitScratch {
    ModelCache models;
    std::vector<float> runningT, runningTT;
    SearchAxis widthAxis, blurAxis;
    ExpandedProfile expanded[kBlockLanes / 2];  // by n - 1
};

FitScratch& fitScratch() {
    static thread_local FitScratch scratch;
    return scratch;
}

// A position whose window passed the variance test, its fit pending.
struct PendingFit {
    int32_t first, m, x;
    float meanP, varP;
};

}  // namespace

void fitTemplateAnchored(ElementTemplate& element, const qor::vector<uint8_t>& profile, uint8_t anchor,
                         const TemplateSearch& search) {
    element.score = 0.0f;
    element.fitted = 1;
    const int32_t size = profile.size();
    FitScratch& scratch = fitScratch();
    ModelCache& models = scratch.models;
    std::vector<float>&runningT = scratch.runningT, &runningTT = scratch.runningTT;
    static_assert(kModelPadding >= kMaxLanes, "the phase lanes read past the model");
    const int32_t widthSteps = minInt(search.widthSteps, 255), blurSteps = minInt(search.blurSteps, 255);
    const float* widths = scratch.widthAxis.of(search.widthStart, search.widthRatio, widthSteps);
    const float* blurs = scratch.blurAxis.of(search.blurStart, search.blurRatio, blurSteps);
    constexpr int32_t kMaxPending = 32;
    PendingFit pending[kMaxPending];
    for (int32_t wk = 0; wk < widthSteps; ++wk) {
        const float w = widths[wk];
        if (!(w > 0.0f) || !(w < 1e4f)) continue;
        const int32_t n = w < kFineWidth ? kFineSamples : maxInt(1, int32_t(kSamplesPerModule / w));
        if (n > kMaxLanes) continue;  // never: see kMaxLanes
        const bool blocked = n * 2 <= kBlockLanes;  // neighbouring positions share lane blocks
        const int32_t K = kBlockLanes / n;
        // The phase lanes the kernels read: n of a block, else those of phaseFits.
        const int32_t lanes = blocked ? n : (n <= 8 ? 8 : kMaxLanes);
        for (int32_t bk = 0; bk < blurSteps; ++bk) {
            const float sigma = blurs[bk];
            if (!(sigma < kMaxBlurPerWidth * w)) continue;
            int32_t len = 0;
            const float* T = models.find(element, n, w, sigma, len);
            if (!T) len = 0;
            const int32_t mg = int32_t(kMarginPerBlur * sigma);
            const int32_t minLength = int32_t((float(element.rowCount) * w - float(2 * mg)) * kMinCoverage);
            const int32_t maxM = (len - 2 * mg * n) / n;
            // The model's phase u at sample j is t0[j * n + u].
            const float* t0 = T ? T + mg * n : nullptr;
            bool summed = false;  // the model's running sums made for this width and blur
            // The latest window's sums: the next position's window, one sample
            // on and as long, takes them over in exact integer steps.
            int32_t lastFirst = INT32_MIN, lastM = 0;
            int64_t sumP = 0, sumPP = 0;
            int32_t momentsM = 0;  // the window length meanT and varT are for
            float meanT[kMaxLanes], varT[kMaxLanes];
            auto momentsFor = [&](int32_t m) {
                if (m == momentsM) return;
                const size_t row = size_t((m - 1) * n);
                phaseMoments(runningT.data() + row, runningTT.data() + row, m, lanes, meanT, varT);
                momentsM = m;
            };
            // The phases' fits of a position in order, lanes base .. base + n - 1 of f.
            auto take = [&](const PhaseFits& f, int32_t base, int32_t x, float varP) {
                for (uint32_t bits = (f.plausible >> base) & ((1u << n) - 1); bits != 0; bits &= bits - 1) {
                    const int32_t u = __builtin_ctz(bits), l = base + u;
                    const float slope = f.slope[l], offset = f.offset[l];
                    const float product = f.varT[l] * varP;
                    if (cannotExceed(f.cov[l], product, element.score)) continue;
                    const float score = f.cov[l] * fitInverse(product);
                    if (score > element.score) {
                        element.score = score;
                        element.barWidth = w;
                        element.blurSigma = sigma;
                        element.imin = int32_t(offset);
                        element.imax = int32_t(slope + offset);
                        element.approximationError = varP - f.cov[l] * slope;
                        element.position = float(x) - float(u) / float(n);
                    }
                }
            };
            // The pending positions' fits in order: runs of successive window
            // starts of one length in lane blocks.
            int32_t pendingCount = 0;
            auto fitPending = [&]() {
                for (int32_t i = 0; i < pendingCount;) {
                    const PendingFit& g = pending[i];
                    int32_t c = 1;
                    while (i + c < pendingCount && c < kMaxBlocks * K && pending[i + c].first == g.first + c &&
                           pending[i + c].m == g.m)
                        ++c;
                    const int32_t blocks = (c + K - 1) / K;
                    momentsFor(g.m);
                    const int32_t from = g.first, to = g.first + (blocks - 1) * K + g.m + (kBlockLanes - 1) / n;
                    ExpandedProfile& e = scratch.expanded[n - 1];
                    if (!e.holds(profile, from, to)) e.make(profile, n, from, to);
                    WindowMoments moments;
                    for (int32_t k = 0; k < blocks * K; ++k) {
                        moments.meanP[k] = pending[i + minInt(k, c - 1)].meanP;
                        moments.varP[k] = pending[i + minInt(k, c - 1)].varP;
                    }
                    moments.best = element.score;
                    PhaseFits fits[kMaxBlocks];
                    blockFits(e.at(from), t0, n, g.m, blocks, meanT, varT, &moments, fits);
                    for (int32_t k = 0; k < c; ++k)
                        take(fits[k / K], (k % K) * n, pending[i + k].x, pending[i + k].varP);
                    i += c;
                }
                pendingCount = 0;
            };
            for (int32_t q = 0; q < search.positionCount; ++q) {
                const float p = float(search.positionStart + q * search.positionStep);
                const int32_t x = int32_t(p - w * float(anchor));
                const int32_t first = x + mg;
                const int32_t m = minInt(maxM, size - first);
                if (first < 0 || m < minLength || m < 1) continue;

                const uint8_t* pw = profile.begin() + first;
                if (m == lastM && first == lastFirst + 1) {
                    const int64_t out = pw[-1], in = pw[m - 1];
                    sumP += in - out;
                    sumPP += in * in - out * out;
                } else {
                    windowSums(pw, m, sumP, sumPP);
                }
                lastFirst = first, lastM = m;
                const float meanP = float(sumP) / float(m);
                const float varP = float(sumPP) / float(m) - meanP * meanP;
                if (!(varP >= kMinProfileVariance)) continue;

                if (!summed) {
                    const size_t sums = size_t(maxM) * size_t(n) + kMaxLanes;
                    if (runningT.size() < sums) runningT.resize(sums), runningTT.resize(sums);
                    phaseRunningSums(t0, n, maxM, runningT.data(), runningTT.data());
                    summed = true;
                }
                if (blocked) {
                    pending[pendingCount++] = PendingFit{first, m, x, meanP, varP};
                    if (pendingCount == kMaxPending) fitPending();
                    continue;
                }
                momentsFor(m);
                PhaseFits f;
                WindowMoments moments;
                moments.meanP[0] = meanP, moments.varP[0] = varP, moments.best = element.score;
                phaseFits(pw, t0, n, m, meanT, varT, &moments, &f);
                take(f, 0, x, varP);
            }
            fitPending();
        }
    }
}

void fitTemplate(ElementTemplate& element, const qor::vector<uint8_t>& profile, const TemplateSearch& search) {
    fitTemplateAnchored(element, profile, 0, search);
}

bool digitCodeTemplate(uint8_t code, qor::matrix<uint8_t>& rows, uint16_t range[2]) {
    if (code >= kCodeStartGuard) return false;
    const uint8_t kind = code < 10 ? kEanElementL : (code < 20 ? kEanElementG : kEanElementR);
    return eanDigitTemplates(kind, uint8_t(code % 10), 1, rows, range);
}

void setTemplateRows(ElementTemplate& element, const qor::matrix<uint8_t>& rows, const uint16_t range[2]) {
    if (rows.rows > ElementTemplate::kMaxRows || rows.cols < 1 || !rows.data) {
        element.rowCount = 0;
        element.patternStart = element.patternEnd = 0;
        return;
    }
    element.rowCount = uint8_t(rows.rows);
    for (int32_t j = 0; j < rows.rows; ++j) element.rows[j] = rows.data[j * rows.cols];
    element.patternStart = uint8_t(range[0]);
    element.patternEnd = uint8_t(range[1]);
}

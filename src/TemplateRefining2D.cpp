#include "TemplateRefining2D.h"

#include "TemplateCorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qor/Convolution.h"
#include "qor/Logger.h"
#include "qor/PolygonSurface.h"
#include "qor/VectorTypes.h"
#include "qor/numeric.h"

namespace {

constexpr float kStepFactorModules = 14.400001f;  // 1.44 modules of 10 template pixels
constexpr float kStepFactorPixels = 1.44f;
// A step beyond any image side: keeps the integer conversion defined.
constexpr float kMaxStep = 4096.0f;

Point2f mapPoint(const Matrix3x3& M, float x, float y) {
    const Vector3f v = transformPoint(Vector3f{x, y, 1.0f}, M);
    return {v.x / v.z, v.y / v.z};
}

// mapPoint(M, x, y) + 0.5 of the n points x = x0 + j * step of row y into
// fx[j], fy[j]: the same operations, eight points at a time where the
// compiler has vectors (v.z * m[6] with v.z = 1 is m[6] itself).
void mapRow(const Matrix3x3& M, int32_t x0, int32_t step, int32_t n, float y, float* fx, float* fy) {
    int32_t j = 0;
#if QOR_HAVE_VECTORS
    typedef float f32x8 __attribute__((vector_size(32)));
    typedef int32_t i32x8 __attribute__((vector_size(32)));
    const float* m = M.m;
    const float ya = y * m[3], yb = y * m[4], yc = y * m[5];
    const i32x8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    for (; j + 8 <= n; j += 8) {
        const f32x8 x = __builtin_convertvector(x0 + (j + lanes) * step, f32x8);
        const f32x8 vx = (x * m[0] + ya) + m[6], vy = (x * m[1] + yb) + m[7], vz = (x * m[2] + yc) + m[8];
        const f32x8 px = vx / vz + 0.5f, py = vy / vz + 0.5f;
        std::memcpy(fx + j, &px, sizeof(px));
        std::memcpy(fy + j, &py, sizeof(py));
    }
#endif
    for (; j < n; ++j) {
        const Point2f p = mapPoint(M, float(x0 + j * step), y);
        fx[j] = p.x + 0.5f;
        fy[j] = p.y + 0.5f;
    }
}

// Rows of template points for mapRow, kept per thread.
struct RowPoints {
    std::vector<float> x, y;
    std::vector<int32_t> t, v;  // template and image samples of the row
    std::vector<int32_t> cellRow, cellCol;  // template pixel under each point
    void reserve(int32_t n) {
        if (x.size() < size_t(n)) {
            x.resize(size_t(n));
            y.resize(size_t(n));
            t.resize(size_t(n));
            v.resize(size_t(n));
            cellRow.resize(size_t(n));
            cellCol.resize(size_t(n));
        }
    }
};

// Sampling step of about a quarter module: k / |M(0, 0) - M(1, 1)| / 4, where
// M(p) is the template point of the image point p. A map that takes both
// points to one place (or nowhere) gives step 1 instead of a division by 0.
int32_t samplingStep(const Matrix3x3& M, float k) {
    const Point2f a = mapPoint(M, 0.0f, 0.0f), b = mapPoint(M, 1.0f, 1.0f);
    const float d = std::hypot(a.x - b.x, a.y - b.y);
    if (!std::isfinite(d) || d < 1e-6f) return 1;
    const float s = k / d * 0.25f;
    if (!(s < kMaxStep)) return int32_t(kMaxStep);
    return std::max(1, int32_t(s));
}

void normalise(Matrix3x3& M) {
    const float e = M.m[8];
    if (std::fabs(e) > 1e-12f)
        for (float& v : M.m) v /= e;
}

// Scratch of the discrete search, kept per thread from call to call.
struct SearchScratch {
    std::vector<int32_t> samples, patch, sums;
    std::vector<int32_t> cellRow, cellCol;  // template pixel of each sample point
    // The first template's samples and grid of a group, the other templates'
    // differences from them, and the grid of the samples' mask.
    std::vector<int32_t> first, firstSums;
    std::vector<int32_t> diffKernel, subPatch, diffSums;
    std::vector<uint32_t> derived, prefix, mask;
    bool maskReady = false;
};

// The best of a correlation grid (oy x ox windows of a ny x nx kernel): the
// window centre of the largest sum, the first of equal ones in row order;
// (0, 0) where no sum is 0 or more. Row i of the grid starts at i stride.
template <typename Sum>
void bestOfGrid(const Sum* sums, int32_t oy, int32_t ox, int32_t stride, int32_t ny, int32_t nx, int32_t& ax,
                int32_t& ay) {
    int32_t top = -1;
    ax = ay = 0;
    for (int32_t i = 0; i < oy; ++i) {
        const Sum* acc = sums + size_t(i) * size_t(stride);
        for (int32_t j = 0; j < ox; ++j)
            if (int32_t(acc[j]) > top) {
                top = int32_t(acc[j]);
                ax = j + nx / 2;
                ay = i + ny / 2;
            }
    }
}

// The position (ax, ay) of the patch (py x px gray values) where its
// correlation with the kernel (ny x nx, centred at (ny / 2, nx / 2)) is
// largest among the positions whose window lies inside the patch, the first
// of equal ones in row order; (0, 0) where no correlation is 0 or more (as
// the largest over convolve_simple's border type 2 with a start of -1).
// Gray values and kernel values below 256 in magnitude keep every sum of
// fewer than 33,000 products within 32 bits, so the sums are those of
// convolve_simple; larger kernels take convolve_simple itself.
void bestCorrelation(const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny, int32_t nx,
                     SearchScratch& scratch, int32_t& ax, int32_t& ay) {
    ax = ay = 0;
    if (py < ny || px < nx) return;
    int32_t top = -1;
    if (int64_t(ny) * nx >= 33000) {
        qor::matrix<int32_t> patchView(py, px, const_cast<int32_t*>(patch));
        qor::matrix<int32_t> kernelView(ny, nx, const_cast<int32_t*>(kernel));
        qor::matrix<int32_t> response;
        convolve_simple(patchView, response, kernelView, 2, 1.0f);
        if (!response.data) return;
        for (int32_t i = ny / 2; i < py - ny + ny / 2 + 1; ++i)
            for (int32_t j = nx / 2; j < px - nx + nx / 2 + 1; ++j)
                if (response(i, j) > top) {
                    top = response(i, j);
                    ax = j;
                    ay = i;
                }
        return;
    }
    const int32_t oy = py - ny + 1, ox = px - nx + 1;
    scratch.sums.resize(size_t(oy) * size_t(ox));
    templateCorrelations(patch, py, px, kernel, ny, nx, scratch.sums.data());
    bestOfGrid(scratch.sums.data(), oy, ox, ox, ny, nx, ax, ay);
}

// The correlation grid of the kernel k = k0 + d - delta mask (mask: where
// k0's template samples are not 0) from the grid of k0: first0 the first
// template's samples, sums0 its grid, samples the other template's. The grid
// of d is taken over the rectangle of the samples that differ only, and the
// mask's from prefix sums of the patch rows. The sums are exact integers
// taken modulo 2^32, where every true sum lies, so the grid (in
// scratch.derived) is that of k itself. False (nothing done) where the two
// templates leave different samples out, or differ over too much of the
// kernel to gain.
bool derivedCorrelations(const int32_t* patch, int32_t py, int32_t px, const int32_t* first0, const int32_t* sums0,
                         const int32_t* samples, int32_t delta, int32_t ny, int32_t nx, SearchScratch& scratch) {
    int32_t a0 = ny, a1 = -1, b0 = nx, b1 = -1;
    for (int32_t a = 0; a < ny; ++a)
        for (int32_t b = 0; b < nx; ++b) {
            const size_t k = size_t(a) * size_t(nx) + size_t(b);
            if ((first0[k] != 0) != (samples[k] != 0)) return false;
            if (samples[k] == first0[k]) continue;
            a0 = std::min(a0, a);
            a1 = std::max(a1, a);
            b0 = std::min(b0, b);
            b1 = std::max(b1, b);
        }
    const int32_t oy = py - ny + 1, ox = px - nx + 1;
    const size_t out = size_t(oy) * size_t(ox);
    scratch.derived.resize(out);
    uint32_t* acc = scratch.derived.data();
    for (size_t k = 0; k < out; ++k) acc[k] = uint32_t(sums0[k]);
    if (a1 >= 0) {
        const int32_t h = a1 - a0 + 1, w = b1 - b0 + 1;
        if (int64_t(h) * w * 2 > int64_t(ny) * nx) return false;
        // The differences' kernel and the patch part its windows cover.
        const int32_t sy = oy + h - 1, sx = ox + w - 1;
        scratch.diffKernel.resize(size_t(h) * size_t(w));
        for (int32_t a = 0; a < h; ++a)
            for (int32_t b = 0; b < w; ++b) {
                const size_t k = size_t(a0 + a) * size_t(nx) + size_t(b0 + b);
                scratch.diffKernel[size_t(a) * size_t(w) + size_t(b)] = samples[k] - first0[k];
            }
        scratch.subPatch.resize(size_t(sy) * size_t(sx));
        for (int32_t r = 0; r < sy; ++r)
            std::memcpy(scratch.subPatch.data() + size_t(r) * size_t(sx),
                        patch + size_t(a0 + r) * size_t(px) + size_t(b0), size_t(sx) * sizeof(int32_t));
        scratch.diffSums.resize(out);
        templateCorrelations(scratch.subPatch.data(), sy, sx, scratch.diffKernel.data(), h, w, scratch.diffSums.data());
        for (size_t k = 0; k < out; ++k) acc[k] += uint32_t(scratch.diffSums[k]);
    }
    if (delta != 0) {
        if (!scratch.maskReady) {
            scratch.prefix.resize(size_t(py) * size_t(px + 1));
            for (int32_t r = 0; r < py; ++r) {
                uint32_t* p = scratch.prefix.data() + size_t(r) * size_t(px + 1);
                p[0] = 0;
                for (int32_t c = 0; c < px; ++c) p[c + 1] = p[c] + uint32_t(patch[size_t(r) * size_t(px) + size_t(c)]);
            }
            scratch.mask.assign(out, 0u);
            uint32_t* m = scratch.mask.data();
            for (int32_t a = 0; a < ny; ++a) {
                const int32_t* row = first0 + size_t(a) * size_t(nx);
                for (int32_t c0 = 0; c0 < nx;) {
                    if (row[c0] == 0) {
                        ++c0;
                        continue;
                    }
                    int32_t c1 = c0;
                    while (c1 < nx && row[c1] != 0) ++c1;
                    for (int32_t i = 0; i < oy; ++i) {
                        const uint32_t* p = scratch.prefix.data() + size_t(i + a) * size_t(px + 1);
                        uint32_t* dst = m + size_t(i) * size_t(ox);
                        for (int32_t j = 0; j < ox; ++j) dst[j] += p[j + c1] - p[j + c0];
                    }
                    c0 = c1;
                }
            }
            scratch.maskReady = true;
        }
        const uint32_t wd = uint32_t(delta);
        const uint32_t* m = scratch.mask.data();
        for (size_t k = 0; k < out; ++k) acc[k] -= wd * m[k];
    }
    return true;
}

}  // namespace

// ---- TemplateSearchRange ----

void TemplateSearchRange::reset() { *this = TemplateSearchRange(); }

namespace {
void setLinearRange(float& range, float& step, uint32_t& count, uint32_t n, float r) {
    range = std::fabs(r);
    count = n;
    step = n >= 2 ? 2.0f * range / float(n - 1) : 0.0f;
}
}  // namespace

void TemplateSearchRange::setShiftRangeX(uint32_t count, float range) {
    setLinearRange(xRange, xStep, xCount, count, range);
    updateReady();
}

void TemplateSearchRange::setShiftRangeY(uint32_t count, float range) {
    setLinearRange(yRange, yStep, yCount, count, range);
    updateReady();
}

void TemplateSearchRange::setRotationRange(uint32_t count, float range) {
    setLinearRange(angleRange, angleStep, angleCount, count, range);
    updateReady();
}

void TemplateSearchRange::setScaleRange(uint32_t count, float s) {
    scale = s;
    scaleCount = count;
    scaleStep = count >= 2 ? std::pow(s * s, 1.0f / float(count - 1)) : 1.0f;
    updateReady();
}

// ---- TemplateRefining2D ----

TemplateRefining2D::TemplateRefining2D(const qor::matrix<uint8_t>& p, uint32_t s, uint8_t polarity, float b)
    : pattern(p), blur(b), shape(s), border(int32_t(14.0f * b)) {
    generateTemplate(polarity);
}

bool TemplateRefining2D::setPattern(const qor::matrix<uint8_t>& p, uint32_t s, uint8_t polarity, float b) {
    pattern = p;
    shape = s;
    blur = b;
    border = int32_t(14.0f * b);
    return generateTemplate(polarity);
}

namespace {

// The template of a pattern rendered at 10 pixels a module and blurred; false
// when the pattern is too small or memory ran out.
bool renderTemplate(const qor::matrix<uint8_t>& pattern, uint32_t shape, uint8_t polarity, float blur, int32_t border,
                    qor::matrix<uint8_t>& templateImage) {
    const int32_t rows = pattern.rows, cols = pattern.cols;
    const uint8_t ink = polarity ? 255 : 10, background = polarity ? 10 : 255;
    const int32_t h = 10 * rows, w = 10 * cols;
    // The picture's storage kept per thread (every pixel is written here).
    thread_local std::vector<uint8_t> rawPixels;
    rawPixels.resize(size_t(h) * size_t(w));
    qor::matrix<uint8_t> raw(h, w, rawPixels.data());
    if (!raw.data) return false;
    raw.fill(background);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            if (pattern(r, c) != 0) continue;
            for (int32_t y = 10 * r; y < 10 * r + 10; ++y) {
                int32_t from = 10 * c, to = 10 * c + 10;
                if (shape == 1) {
                    const int32_t dy = y - 10 * r - 5;
                    const int32_t half = int32_t(std::sqrt(float(25 - dy * dy)));
                    from = 10 * c + 5 - half;
                    to = 10 * c + 5 + half;
                }
                for (int32_t x = from; x < to; ++x) raw(y, x) = ink;
            }
        }

    const int32_t k = int32_t(60.0f * blur);
    int32_t size = (k & 1) ? k : k + 1;
    int32_t half = size / 2;
    if (size < 3) {
        size = 3;
        half = 1;
    }
    // A blur of zero (or less) leaves the picture sharp: the taps beside the
    // centre then vanish instead of the spread dividing by zero.
    const float spread = blur > 1e-6f ? float(half) / (10.0f * blur) : 50.0f;
    // Kept per thread: the kernel grows an element at a time.
    thread_local qor::vector<float> kernel;
    kernel.clear();
    gaussianKernel(kernel, size, spread);
    if (!templateImage.ensure(h, w) || !templateImage.data) return false;
    convolve_separable(raw, templateImage, kernel, kernel, 1, 1.0f);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (y < border || x < border || y >= h - border || x >= w - border) templateImage(y, x) = 0;
    return true;
}

// The templates rendered lately on this thread. A template depends on its
// pattern, shape, polarity and blur only, and the DataMatrix search renders
// the same corner and clock templates for candidate after candidate and
// frame after frame: a slot (chosen by a hash of the key) keeps the last one
// of its key.
struct RenderedTemplate {
    bool used = false;
    uint32_t shape = 0;
    uint8_t polarity = 0;
    float blur = 0.0f;
    qor::matrix<uint8_t> pattern;
    qor::matrix<uint8_t> image;
};
constexpr uint32_t kRenderedSlots = 256;

uint32_t bitsOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

bool samePattern(const qor::matrix<uint8_t>& a, const qor::matrix<uint8_t>& b) {
    if (a.rows != b.rows || a.cols != b.cols) return false;
    for (int32_t r = 0; r < a.rows; ++r)
        for (int32_t c = 0; c < a.cols; ++c)
            if ((a(r, c) != 0) != (b(r, c) != 0)) return false;
    return true;
}

RenderedTemplate& renderedSlot(const qor::matrix<uint8_t>& pattern, uint32_t shape, uint8_t polarity, float blur) {
    thread_local RenderedTemplate slots[kRenderedSlots];
    uint32_t h = 2166136261u;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * 16777619u; };
    mix(uint32_t(pattern.rows));
    mix(uint32_t(pattern.cols));
    for (int32_t r = 0; r < pattern.rows; ++r)
        for (int32_t c = 0; c < pattern.cols; ++c) mix(pattern(r, c) != 0);
    mix(shape);
    mix(polarity);
    mix(bitsOf(blur));
    return slots[(h ^ (h >> 16)) % kRenderedSlots];
}

}  // namespace

bool TemplateRefining2D::generateTemplate(uint8_t polarity) {
    const int32_t rows = pattern.rows, cols = pattern.cols;
    if (rows < 2 || cols < 2 || !pattern.data) {
        QLOG_INFO("Pattern size (%i by %i modulus) is too smal to perform template matching\n", rows, cols);
        templateImage = qor::matrix<uint8_t>();
        return false;
    }
    RenderedTemplate& slot = renderedSlot(pattern, shape, polarity, blur);
    if (slot.used && slot.shape == shape && slot.polarity == polarity && bitsOf(slot.blur) == bitsOf(blur) &&
        samePattern(slot.pattern, pattern)) {
        templateImage = slot.image;
        return templateImage.data != nullptr;
    }
    // Rendered into zeroed storage (as fresh storage is); storage of the
    // template's size is reused.
    if (templateImage.rows == 10 * rows && templateImage.cols == 10 * cols && templateImage.rowStride == 10 * cols &&
        templateImage.colStride == 1 && templateImage.owned && templateImage.data)
        templateImage.fill(0);
    else if (!templateImage.empty())
        templateImage = qor::matrix<uint8_t>();
    if (!renderTemplate(pattern, shape, polarity, blur, border, templateImage)) return false;
    slot.used = false;
    slot.pattern = pattern;
    slot.image = templateImage;
    slot.shape = shape;
    slot.polarity = polarity;
    slot.blur = blur;
    slot.used = slot.pattern.data && slot.image.data;
    return true;
}

bool TemplateRefining2D::toTemplatePixels(const Matrix3x3& H, Matrix3x3& M) const {
    M = H;
    return adjustMatrix3x3(M, Point2f{0.0f, 0.0f}, Point2f{-5.0f * pattern.cols, -5.0f * pattern.rows}, 1.0f, 10.0f);
}

bool TemplateRefining2D::toModuleUnits(const Matrix3x3& M, Matrix3x3& H) const {
    H = M;
    return adjustMatrix3x3(H, Point2f{0.0f, 0.0f}, Point2f{0.5f * pattern.cols, 0.5f * pattern.rows}, 1.0f, 0.1f);
}

Rect16 TemplateRefining2D::warpedTemplateRect(const Matrix3x3& M, const Rect16& rect, int32_t rows, int32_t cols) {
    const Matrix3x3 G = inverse3x3(M);
    Vector3f corners[4];
    const float xs[4] = {float(rect.x0), float(rect.x0), float(rect.x1), float(rect.x1)};
    const float ys[4] = {float(rect.y0), float(rect.y1), float(rect.y0), float(rect.y1)};
    for (int i = 0; i < 4; ++i) {
        const Vector3f v = transformPoint(Vector3f{xs[i], ys[i], 1.0f}, G);
        float x = v.x / v.z + 0.5f, y = v.y / v.z + 0.5f;
        // A corner behind the projection (or at infinity) covers no pixel.
        if (!std::isfinite(x) || !std::isfinite(y)) return Rect16(0, 0, 0, 0);
        x = std::max(-32768.0f, std::min(32767.0f, x));
        y = std::max(-32768.0f, std::min(32767.0f, y));
        corners[i] = Vector3f{x, y, 0.0f};
    }
    Rect16 r = PolygonSurface::boundingRectOf(corners, 4);
    r.intersect(Rect16(0, 0, cols, rows));
    return r;
}

namespace {

// The score of the sums of a template of the pattern's size (see score()).
TemplateScore scoreOfMoments(const TemplateMoments& s, const qor::matrix<uint8_t>& pattern) {
    TemplateScore result;
    if (s.n < int64_t(float(pattern.rows * pattern.cols) * 2.25f) || s.n == 0) return result;
    const int64_t tMean = s.t / s.n, vMean = s.v / s.n;
    const int64_t varT = s.tt / s.n - tMean * tMean;
    if (varT < 25) return result;
    const int64_t cov = s.tv / s.n - tMean * vMean;
    const float slope = float(cov) / float(varT);
    if (std::fabs(slope) < 0.06122449f) return result;
    const float intercept = float(vMean) - slope * float(tMean);
    const float low = slope * 10.0f + intercept, high = slope * 255.0f + intercept;
    result.lowLevel = int16_t(std::max(-32768.0f, std::min(32767.0f, low)));
    result.highLevel = int16_t(std::max(-32768.0f, std::min(32767.0f, high)));
    if (result.lowLevel < -50 || result.highLevel > 290) return result;
    const int64_t varV = s.vv / s.n - vMean * vMean;
    const float product = float(varV) * float(varT);
    if (!(product > 0.0f)) return TemplateScore();
    result.score = float(cov) * fastInvSqrt(product);
    result.valid = 1;
    return result;
}

}  // namespace

TemplateScore TemplateRefining2D::score(const qor::matrix<uint8_t>& image, const Matrix3x3& H, uint8_t moduleUnits,
                                        int32_t step) const {
    TemplateScore result;
    if (step < 0 || !image.data || !templateImage.data || pattern.empty()) return result;
    Matrix3x3 M = H;
    // A placement that cannot be re-based (singular) scores nothing.
    if (moduleUnits && !toTemplatePixels(H, M)) return result;
    const TemplateRefining2D* self = this;
    scoreAll(&self, 1, image, M, moduleUnits ? kStepFactorModules : kStepFactorPixels, step, &result);
    return result;
}

void TemplateRefining2D::scoreAll(const TemplateRefining2D* const* templates, int32_t count,
                                  const qor::matrix<uint8_t>& image, Matrix3x3 M, float stepFactor, int32_t step,
                                  TemplateScore* results) {
    for (int32_t v = 0; v < count; ++v) results[v] = TemplateScore();
    normalise(M);
    const qor::matrix<uint8_t>& first = templates[0]->templateImage;
    const int32_t th = first.rows, tw = first.cols;
    const Rect16 R = warpedTemplateRect(M, Rect16(0, 0, tw, th), image.rows, image.cols);
    if (step == 0) step = samplingStep(M, stepFactor);
    if (R.area() <= 4) return;

    // 64-bit sums: a large template over a bright image overflows 32 bits.
    // A row's sums fit 32 unsigned bits (at most 32,767 points of 255 * 255),
    // so each row is summed in them and added; integer sums are exact in any
    // order. Template samples of 0 take no part.
    TemplateMoments sums[kMaxScored];
    const int32_t n = R.x1 > R.x0 ? (int32_t(R.x1) - R.x0 + step - 1) / step : 0;
    thread_local RowPoints row;
    row.reserve(n);
    struct RowSums {
        uint32_t n = 0, t = 0, tt = 0, v = 0, vv = 0, tv = 0;
        void add(uint32_t ts, uint32_t vs) {
            ++n;
            t += ts;
            tt += ts * ts;
            v += vs;
            vv += vs * vs;
            tv += ts * vs;
        }
        void into(TemplateMoments& m) const {
            m.n += n;
            m.t += t;
            m.tt += tt;
            m.v += v;
            m.vv += vv;
            m.tv += tv;
        }
    };
    for (int32_t y = R.y0; y < R.y1; y += step) {
        mapRow(M, R.x0, step, n, float(y), row.x.data(), row.y.data());
        const uint8_t* pixels = &image(y, R.x0);
        if (count == 1) {
            RowSums r;
            for (int32_t j = 0; j < n; ++j) {
                // A point that maps to no finite place (a non-finite one here)
                // fails the comparisons as well.
                const float fx = row.x[size_t(j)], fy = row.y[size_t(j)];
                if (!(fx >= 0.0f && fy >= 0.0f && fx < float(tw) && fy < float(th))) continue;
                const uint32_t t = first(int32_t(fy), int32_t(fx));
                if (t != 0) r.add(t, pixels[size_t(j) * size_t(step)]);
            }
            r.into(sums[0]);
            continue;
        }
        // The template pixel under each inside point and its image sample,
        // then each template's samples from them.
        int32_t* cellRow = row.cellRow.data();
        int32_t* cellCol = row.cellCol.data();
        int32_t* vs = row.v.data();
        int32_t inside = 0;
        for (int32_t j = 0; j < n; ++j) {
            const float fx = row.x[size_t(j)], fy = row.y[size_t(j)];
            if (!(fx >= 0.0f && fy >= 0.0f && fx < float(tw) && fy < float(th))) continue;
            cellRow[inside] = int32_t(fy);
            cellCol[inside] = int32_t(fx);
            vs[inside++] = pixels[size_t(j) * size_t(step)];
        }
        for (int32_t v = 0; v < count; ++v) {
            const qor::matrix<uint8_t>& picture = templates[v]->templateImage;
            RowSums r;
            for (int32_t k = 0; k < inside; ++k) {
                const uint32_t t = picture(cellRow[k], cellCol[k]);
                if (t != 0) r.add(t, uint32_t(vs[k]));
            }
            r.into(sums[v]);
        }
    }
    for (int32_t v = 0; v < count; ++v) results[v] = scoreOfMoments(sums[v], templates[v]->pattern);
}

bool TemplateRefining2D::optimizeScoreDicrete(const qor::matrix<uint8_t>& image, const TemplateSearchRange& range,
                                              Matrix3x3& H, TemplateScore& best) const {
    const TemplateRefining2D* self = this;
    Matrix3x3 placement = H;
    optimizeScoreDicrete(&self, 1, image, range, H, &placement, &best);
    H = placement;
    return true;
}

void TemplateRefining2D::optimizeScoreDicrete(const TemplateRefining2D* const* templates, int32_t count,
                                              const qor::matrix<uint8_t>& image, const TemplateSearchRange& range,
                                              const Matrix3x3& H, Matrix3x3* placements, TemplateScore* best) {
    if (count < 1) return;
    if (count > kMaxScored) {
        for (int32_t v = 0; v < count; v += kMaxScored)
            optimizeScoreDicrete(templates + v, std::min(count - v, kMaxScored), image, range, H, placements + v,
                                 best + v);
        return;
    }
    const TemplateRefining2D& first = *templates[0];
    bool shared = true;
    for (int32_t v = 0; v < count; ++v) {
        const TemplateRefining2D& t = *templates[v];
        placements[v] = H;
        best[v] = TemplateScore();
        if (t.pattern.rows < 1 || t.pattern.cols < 1)
            QLOG_ERROR("Wrong template size (%i, %i)\n", t.pattern.rows, t.pattern.cols);
        shared = shared && t.templateImage.data && !t.pattern.empty() && t.pattern.rows == first.pattern.rows &&
                 t.pattern.cols == first.pattern.cols && t.templateImage.rows == first.templateImage.rows &&
                 t.templateImage.cols == first.templateImage.cols;
    }
    if (count > 1 && !shared) {
        for (int32_t v = 0; v < count; ++v) optimizeScoreDicrete(templates + v, 1, image, range, H, placements + v, best + v);
        return;
    }
    // An empty pattern scores nothing (see score()).
    if (!image.data || image.empty() || !first.templateImage.data || first.pattern.empty()) return;
    const int32_t th = first.templateImage.rows, tw = first.templateImage.cols;
    Matrix3x3 A;
    if (!first.toTemplatePixels(H, A)) return;
    normalise(A);
    const Point2f c = mapPoint(inverse3x3(A), 0.5f * tw, 0.5f * th);
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return;
    const int32_t minSamples = int32_t(float(first.pattern.rows * first.pattern.cols) * 2.25f);
    thread_local SearchScratch scratch;

    for (uint32_t a = 0; a < range.angleCount; ++a) {
        const float theta = -range.angleRange + float(a) * range.angleStep;
        for (uint32_t q = 0; q < range.scaleCount; ++q) {
            const float f = (1.0f / range.scale) * std::pow(range.scaleStep, float(q));
            if (!(std::fabs(f) > 1e-6f) || !std::isfinite(f)) continue;
            const float sigma = 1.0f / f;
            // C(p) = A(c + sigma R(p - c)), built as row-vector factors.
            Matrix3x3 S = rotationMatrixDegrees(theta, 0.0f, 0.0f, 1.0f);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) S.at(i, j) *= sigma;
            const Matrix3x3 toCentre(1, 0, 0, 0, 1, 0, -c.x, -c.y, 1);
            const Matrix3x3 back(1, 0, 0, 0, 1, 0, c.x, c.y, 1);
            Matrix3x3 C = toCentre * S * back * A;
            normalise(C);

            const int32_t step = samplingStep(C, kStepFactorModules);
            Rect16 R = warpedTemplateRect(C, Rect16(0, 0, tw, th), image.rows, image.cols);
            if (R.isEmpty() || float(R.area()) / float(step * step) < float(minSamples)) continue;

            const int32_t ny = (R.height() + step - 1) / step, nx = (R.width() + step - 1) / step;
            const size_t cells = size_t(ny) * size_t(nx);
            // The template pixel under each sample point (row -1: outside the
            // template), the same for every template of the group.
            scratch.cellRow.resize(cells);
            scratch.cellCol.resize(cells);
            thread_local RowPoints row;
            row.reserve(nx);
            for (int32_t i = 0; i < ny; ++i) {
                mapRow(C, R.x0, step, nx, float(R.y0 + i * step), row.x.data(), row.y.data());
                int32_t* rows = scratch.cellRow.data() + size_t(i) * size_t(nx);
                int32_t* cols = scratch.cellCol.data() + size_t(i) * size_t(nx);
                for (int32_t j = 0; j < nx; ++j) {
                    const float fx = row.x[size_t(j)], fy = row.y[size_t(j)];
                    rows[j] = -1;
                    if (!std::isfinite(fx) || !std::isfinite(fy)) continue;
                    if (fx < 0.0f || fy < 0.0f || fx >= float(tw) || fy >= float(th)) continue;
                    rows[j] = int32_t(fy);
                    cols[j] = int32_t(fx);
                }
            }

            const int32_t kx = std::min(int32_t(range.xRange + 0.5f), int32_t(R.x0)) / step;
            const int32_t ky = std::min(int32_t(range.yRange + 0.5f), int32_t(R.y0)) / step;
            Rect16 window(R.x0 - step * kx, R.y0 - step * ky, int32_t(float(R.x1) + range.xRange + 0.5f),
                          int32_t(float(R.y1) + range.yRange + 0.5f));
            window.intersect(Rect16(0, 0, image.cols, image.rows));
            if (window.isEmpty()) continue;
            const int32_t py = (window.height() + step - 1) / step, px = (window.width() + step - 1) / step;
            bool patchTaken = false, haveFirst = false;
            int32_t firstMean = 0;
            bool found[kMaxScored] = {};
            Matrix3x3 shifted[kMaxScored];

            for (int32_t v = 0; v < count; ++v) {
                const TemplateRefining2D& t = *templates[v];
                // The template's samples, 0 outside it.
                scratch.samples.assign(cells, 0);
                int32_t* samples = scratch.samples.data();
                int32_t nonZero = 0;
                int64_t sum = 0;
                for (size_t k = 0; k < cells; ++k) {
                    if (scratch.cellRow[k] < 0) continue;
                    const uint8_t value = t.templateImage(scratch.cellRow[k], scratch.cellCol[k]);
                    samples[k] = value;
                    if (value != 0) {
                        ++nonZero;
                        sum += value;
                    }
                }
                if (nonZero < minSamples || nonZero == 0) continue;

                if (!patchTaken) {
                    scratch.patch.resize(size_t(py) * size_t(px));
                    int32_t* patch = scratch.patch.data();
                    for (int32_t i = 0; i < py; ++i)
                        for (int32_t j = 0; j < px; ++j)
                            patch[size_t(i) * size_t(px) + size_t(j)] = image(window.y0 + i * step, window.x0 + j * step);
                    patchTaken = true;
                }

                // The template's samples less their mean (0 outside it).
                const int32_t mean = int32_t(std::floor(double(sum) / double(nonZero) + 0.5));
                int32_t ax = 0, ay = 0;
                // Templates after the first of a group take their grid from
                // the first's and their few differing samples.
                const bool derivable = count > 1 && int64_t(ny) * nx < 33000 && py >= ny && px >= nx;
                if (derivable && haveFirst &&
                    derivedCorrelations(scratch.patch.data(), py, px, scratch.first.data(), scratch.firstSums.data(),
                                        samples, mean - firstMean, ny, nx, scratch)) {
                    bestOfGrid(scratch.derived.data(), py - ny + 1, px - nx + 1, px - nx + 1, ny, nx, ax, ay);
                } else {
                    if (derivable && !haveFirst) scratch.first.assign(samples, samples + cells);
                    for (size_t i = 0; i < cells; ++i)
                        if (samples[i] != 0) samples[i] -= mean;
                    bestCorrelation(scratch.patch.data(), py, px, samples, ny, nx, scratch, ax, ay);
                    if (derivable && !haveFirst) {
                        scratch.firstSums.assign(scratch.sums.begin(),
                                                 scratch.sums.begin() + size_t(py - ny + 1) * size_t(px - nx + 1));
                        firstMean = mean;
                        haveFirst = true;
                        scratch.maskReady = false;
                    }
                }
                const float tx = -float(step * (ax - (kx + nx / 2))), ty = -float(step * (ay - (ky + ny / 2)));
                const Matrix3x3 shift(1, 0, 0, 0, 1, 0, tx, ty, 1);
                shifted[v] = shift * C;
                normalise(shifted[v]);
                found[v] = true;
            }
            // Templates placed alike are scored together (one pass over the
            // image), each as its own score() would.
            bool scored[kMaxScored] = {};
            for (int32_t v = 0; v < count; ++v) {
                if (!found[v] || scored[v]) continue;
                const TemplateRefining2D* group[kMaxScored];
                int32_t members[kMaxScored], size = 0;
                for (int32_t u = v; u < count; ++u)
                    if (found[u] && !scored[u] && std::memcmp(&shifted[u], &shifted[v], sizeof(Matrix3x3)) == 0) {
                        group[size] = templates[u];
                        members[size++] = u;
                        scored[u] = true;
                    }
                TemplateScore s[kMaxScored];
                scoreAll(group, size, image, shifted[v], kStepFactorPixels, 0, s);
                for (int32_t g = 0; g < size; ++g) {
                    const int32_t u = members[g];
                    Matrix3x3 placement;
                    if (s[g].score > best[u].score + 0.001f && templates[u]->toModuleUnits(shifted[u], placement)) {
                        best[u] = s[g];
                        placements[u] = placement;
                    }
                }
            }
        }
    }
    // A search that found no score above 0.001 leaves its placement at H.
    for (int32_t v = 0; v < count; ++v)
        if (!(best[v].score > 0.001f)) placements[v] = H;
}

const TemplateRefining2D& TemplateCache::get(const qor::matrix<uint8_t>& pattern, uint8_t polarity, float blur) {
    uint64_t key = 1469598103934665603ull;
    auto mix = [&key](uint64_t v) { key = (key ^ v) * 1099511628211ull; };
    mix(uint64_t(pattern.rows));
    mix(uint64_t(pattern.cols));
    for (int32_t r = 0; r < pattern.rows; ++r)
        for (int32_t c = 0; c < pattern.cols; ++c) mix(pattern(r, c));
    mix(polarity);
    mix(bitsOf(blur));
    for (const std::unique_ptr<Entry>& e : entries) {
        const qor::matrix<uint8_t>& p = e->made.pattern;
        if (e->key != key || e->polarity != polarity || bitsOf(e->blur) != bitsOf(blur) || p.rows != pattern.rows ||
            p.cols != pattern.cols)
            continue;
        bool same = true;
        for (int32_t r = 0; r < p.rows && same; ++r)
            for (int32_t c = 0; c < p.cols && same; ++c) same = p(r, c) == pattern(r, c);
        if (same) return e->made;
    }
    entries.push_back(
        std::unique_ptr<Entry>(new Entry{key, polarity, blur, TemplateRefining2D(pattern, 0, polarity, blur)}));
    return entries.back()->made;
}

void TemplateCache::trim() {
    if (entries.size() > kKept) entries.clear();
}

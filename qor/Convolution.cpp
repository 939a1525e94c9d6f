// Convolution, gradient operators, kernel builders and integral images.
#include "qor/Convolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qor/Logger.h"
#include "qor/VectorTypes.h"

namespace {

// ---- kernel tables ----

const int16_t kSobel[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
// Same sign convention as kSobel, right minus left. scharrGradient computes left minus right, so
// its dx is the negative of what correlating with this table gives.
const int16_t kScharr[9] = {-3, 0, 3, -10, 0, 10, -3, 0, 3};
// One-dimensional smoothing weights with sums 16 and 64. kernelTable spreads them over two columns
// of a square kernel, and the binomial gradients use them directly as a vector.
const int16_t kBinomial5[5] = {1, 4, 6, 4, 1};
const int16_t kBinomial7[7] = {1, 6, 15, 20, 15, 6, 1};
// The two 7 x 7 table kernels, row by row.
const int16_t kKind5[49] = {
    1, 2, 3, 4, 0,  0,  0,   //
    2, 3, 4, 0, 0,  0,  0,   //
    3, 4, 0, 0, 0,  0,  0,   //
    4, 0, 0, 0, 0,  0,  -4,  //
    0, 0, 0, 0, 0,  -4, -3,  //
    0, 0, 0, 0, -4, -3, -2,  //
    0, 0, 0, -4, -3, -2, -1,
};
// The positive entries add up to 56 and the negative ones to -56, so a flat area gives 0. For
// kKind5 the two sums are 30 and -30.
const int16_t kKind6[49] = {
    1, 2, 3, 4,  0,  0,  -4,  //
    1, 2, 3, 4,  0,  -4, -3,  //
    2, 3, 4, 0,  0,  -4, -3,  //
    2, 3, 4, 0,  -4, -3, -2,  //
    3, 4, 0, 0,  -4, -3, -2,  //
    3, 4, 0, -4, -3, -2, -1,  //
    4, 0, 0, -4, -3, -2, -1,
};

// Side and values of the x kernel of a kind; false for kinds without one.
bool kernelTable(uint32_t kind, int32_t& side, int16_t* values) {
    // values must have room for 49 entries, the largest side squared. The default case leaves side
    // and values untouched.
    switch (kind) {
        case 1:
            side = 3;
            std::memcpy(values, kSobel, sizeof kSobel);
            return true;
        case 4:
            side = 3;
            std::memcpy(values, kScharr, sizeof kScharr);
            return true;
        case 2:
        case 3: {
            // The kernel is a central difference: -w one column left of the centre and +w one
            // column right of it. For side 5 the centre is column 2, hence columns 1 and 3; for
            // side 7 it is column 3, hence 2 and 4.
            side = kind == 2 ? 5 : 7;
            const int16_t* w = kind == 2 ? kBinomial5 : kBinomial7;
            const int32_t left = kind == 2 ? 1 : 2, right = kind == 2 ? 3 : 4;
            for (int32_t i = 0; i < side * side; ++i) values[i] = 0;
            for (int32_t r = 0; r < side; ++r) {
                values[r * side + left] = int16_t(-w[r]);
                values[r * side + right] = w[r];
            }
            return true;
        }
        case 5:
        case 6:
            side = 7;
            // Both tables have 49 entries, so the size of kKind5 serves for either one.
            std::memcpy(values, kind == 5 ? kKind5 : kKind6, sizeof kKind5);
            return true;
        default: return false;
    }
}

// Looks the kind up before touching the matrix, so an unknown kind leaves the caller's kernel as
// it was. The table values are small integers and convert to float exactly.
template <class T>
bool fillKernel(uint32_t kind, qor::matrix<T>& kernel) {
    int32_t side = 0;
    int16_t values[49];
    if (!kernelTable(kind, side, values)) return false;
    if (!kernel.ensure(side, side)) return false;
    for (int32_t r = 0; r < side; ++r)
        for (int32_t c = 0; c < side; ++c) kernel(r, c) = T(values[r * side + c]);
    return true;
}

// Truncates towards zero after limiting: 2.9 gives 2 and -2.9 gives -2. The limits come first
// because converting an out-of-range float to an integer is undefined.
inline int16_t saturate16(float v) {
    // The negated comparison is also true for a NaN, which then fails v == v and becomes 0.
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;
    if (v > 32767.0f) return 32767;
    return int16_t(v);
}

inline int32_t saturate32(float v) {
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    // The test is >= 2^31 because INT32_MAX itself has no exact float; the nearest float is
    // 2147483648, which no longer fits.
    if (v >= 2147483648.0f) return INT32_MAX;
    return int32_t(v);
}

// The integer overloads serve the unscaled path of convolveSimple, where the sum does not pass
// through float.
inline int16_t saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
// The identity exists so that convolveSimple compiles for both element types: its branches on
// sizeof(T) are plain ifs, so both are instantiated.
inline int32_t saturate32(int32_t v) { return v; }

// The scale factor of convolve_simple and its separable twin: 1 / scale, or 1
// for a scale too small to divide by.
inline float scaleFactor(float scale) { return std::fabs(scale) < 0.001f ? 1.0f : 1.0f / scale; }

// Output region of a border type: all elements, or (type 2) those whose kh x kw
// window lies inside the source.
struct Region {
    // An empty region has y1 <= y0 or x1 <= x0, and the loops over it then do nothing.
    int32_t y0, y1, x0, x1;  // inclusive first, exclusive last
};
// For 5 rows and kh = 3, type 2 gives rows 1 to 3 (y0 = 1, y1 = 5 - 3 + 1 + 1 = 4). With 2 rows it
// gives y0 = y1 = 1, an empty region, so a kernel larger than the source needs no separate test.
// Even sizes work too: 6 rows and kh = 4 give rows 2 to 4, whose windows start at y - 2.
Region outputRegion(int32_t rows, int32_t cols, int32_t kh, int32_t kw, int32_t borderType) {
    if (borderType != 2) return {0, rows, 0, cols};
    return {kh >> 1, rows - kh + (kh >> 1) + 1, kw >> 1, cols - kw + (kw >> 1) + 1};
}

// Direct correlation, kh * kw products for each output element. src is still being read while dst
// is written, so the two must not share elements. With border type 2 the elements outside the
// region are not written and keep what dst held.
template <class T>
void convolveSimple(const qor::matrix<T>& src, qor::matrix<T>& dst, const qor::matrix<T>& kernel,
                    int32_t borderType, float scale) {
    if (borderType != 1 && borderType != 2) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "convolve_simple", "unsupported borderType %d\n",
                 borderType);
        return;
    }
    // A dst that already has the right shape is written in place. filterWithKernel depends on this
    // when it passes a view into a larger matrix.
    if ((dst.rows != src.rows || dst.cols != src.cols || !dst.data) && !dst.create(src.rows, src.cols)) return;
    if (!src.data || !dst.data) return;
    const int32_t kh = kernel.rows, kw = kernel.cols, cy = kh >> 1, cx = kw >> 1;
    const float f = scaleFactor(scale);
    // Without scaling the sum stays an integer. A float holds 24 significant bits, so a trip
    // through it could change sums beyond 2^24.
    const bool unscaled = std::fabs(f - 1.0f) <= 1e-6f;
    const Region region = outputRegion(src.rows, src.cols, kh, kw, borderType);
    for (int32_t y = region.y0; y < region.y1; ++y) {
        // Windows lying wholly inside the source use direct element access; those crossing an edge
        // go through get, which supplies the zeros outside. The row half of the test is the same
        // along a row, so it is done once per row.
        const bool rowsInside = y - cy >= 0 && y - cy + kh <= src.rows;
        for (int32_t x = region.x0; x < region.x1; ++x) {
            const bool inside = rowsInside && x - cx >= 0 && x - cx + kw <= src.cols;
            int64_t sum = 0;
            for (int32_t i = 0; i < kh; ++i)
                for (int32_t j = 0; j < kw; ++j) {
                    const int64_t v = inside ? int64_t(src(y - cy + i, x - cx + j)) : int64_t(src.get(y - cy + i, x - cx + j));
                    sum += int64_t(kernel(i, j)) * v;
                }
            // Reduction modulo 2^32 comes before scaling and saturation, so a sum of 2147483648
            // continues as -2147483648. Adding up in 64 bits keeps 16-bit inputs clear of signed
            // overflow on the way.
            const int32_t sum32 = int32_t(uint32_t(uint64_t(sum)));  // 32-bit sums
            if (sizeof(T) == 2)
                dst(y, x) = T(unscaled ? saturate16(sum32) : saturate16(float(sum32) * f));
            else
                dst(y, x) = T(unscaled ? saturate32(sum32) : saturate32(float(sum32) * f));
        }
    }
}

}  // namespace

bool gradientKernel(uint32_t kind, qor::matrix<int16_t>& kernel) { return fillKernel(kind, kernel); }

bool gradientKernelFloat(uint32_t kind, qor::matrix<float>& kernel) { return fillKernel(kind, kernel); }

// For kinds 1 to 4 the result is log2 of the sum of the positive weights: 4, 16, 64 and 16 give 2,
// 4, 6 and 4. Other kinds are worked out from their table, and a kind without a kernel gives 0.
uint32_t kernelSumShift(uint32_t kind) {
    switch (kind) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 6;
        case 4: return 4;
        default: break;
    }
    qor::matrix<float> kernel;
    if (!gradientKernelFloat(kind, kernel)) return 0;
    float positive = 0.0f;
    for (int32_t r = 0; r < kernel.rows; ++r)
        for (int32_t c = 0; c < kernel.cols; ++c)
            if (kernel(r, c) > 0.0f) positive += kernel(r, c);
    uint32_t shift = 0;
    // Counts the halvings needed to bring the positive sum down to 1 or less, which is log2
    // rounded up. For kind 5, 30 goes 15, 7.5, 3.75, 1.875, 0.9375, giving 5; for kind 6, 56 gives
    // 6.
    while (positive > 1.0f) {
        positive *= 0.5f;
        ++shift;
    }
    return shift;
}

// Tests whether the kernel is the product of a column and a row. The first nonzero element is the
// pivot: its row is taken as it is, its column divided by the pivot, and the product is compared
// with the whole kernel. For Sobel the pivot is -1 at (0, 0), the column 1, 2, 1 and the row -1,
// 0, 1. column and row are overwritten even when the comparison fails, so use them only after a
// true result.
bool separateKernel(const qor::matrix<int16_t>& kernel, qor::vector<float>& column, qor::vector<float>& row,
                    float tolerance) {
    if (kernel.rows <= 0 || kernel.cols <= 0 || !kernel.data) return false;
    int32_t r0 = -1, c0 = -1;
    // The r0 < 0 condition ends the outer loop once the inner one has found the pivot.
    for (int32_t r = 0; r < kernel.rows && r0 < 0; ++r)
        for (int32_t c = 0; c < kernel.cols; ++c)
            if (kernel(r, c) != 0) {
                r0 = r;
                c0 = c;
                break;
            }
    // A kernel of zeros has no pivot to divide by and counts as not separable.
    if (r0 < 0) return false;
    if (!column.resize(kernel.rows) || !row.resize(kernel.cols)) return false;
    const float pivot = float(kernel(r0, c0));
    for (int32_t i = 0; i < kernel.rows; ++i) column[i] = float(kernel(i, c0)) / pivot;
    for (int32_t j = 0; j < kernel.cols; ++j) row[j] = float(kernel(r0, j));
    for (int32_t i = 0; i < kernel.rows; ++i)
        for (int32_t j = 0; j < kernel.cols; ++j)
            if (std::fabs(row[j] * column[i] - float(kernel(i, j))) > tolerance) return false;
    return true;
}

void convolve_simple(const qor::matrix<int16_t>& src, qor::matrix<int16_t>& dst, const qor::matrix<int16_t>& kernel,
                     int32_t borderType, float scale) {
    convolveSimple(src, dst, kernel, borderType, scale);
}

// Without scaling this form returns the sum as reduced to 32 bits. With scaling the sum passes
// through float, keeping about 24 significant bits, and the result is saturated.
void convolve_simple(const qor::matrix<int32_t>& src, qor::matrix<int32_t>& dst, const qor::matrix<int32_t>& kernel,
                     int32_t borderType, float scale) {
    convolveSimple(src, dst, kernel, borderType, scale);
}

// Filters along the rows into a float matrix, then down the columns of that matrix into dst. This
// costs kh + kw products per element instead of kh * kw. src is read in the first pass only,
// before anything is written to dst. Unlike convolveSimple, a border type other than 2 is treated
// as 1 without a message.
void convolveSeparableInt16(const qor::matrix<int16_t>& src, qor::matrix<int16_t>& dst,
                            const qor::vector<float>& column, const qor::vector<float>& row, int32_t borderType,
                            float scale) {
    const int32_t kh = column.size(), kw = row.size(), my = kh >> 1, mx = kw >> 1;
    // A source smaller than half the kernel is left unprocessed, and dst is then neither created
    // nor written.
    if (src.cols < mx || src.rows < my || !src.data) return;
    if ((dst.rows != src.rows || dst.cols != src.cols || !dst.data) && !dst.create(src.rows, src.cols)) return;
    if (!dst.data) return;
    // Holds the row sums of the whole source, including rows outside the output region, because
    // the column pass reaches my rows above and below each output row.
    qor::matrix<float> t(src.rows, src.cols);
    if (!t.data && src.rows * src.cols > 0) return;
    for (int32_t y = 0; y < src.rows; ++y)
        for (int32_t x = 0; x < src.cols; ++x) {
            float sum = 0.0f;
            for (int32_t k = 0; k < kw; ++k) {
                const int32_t xx = x - mx + k;
                // Leaving a tap out amounts to padding with zeros. The remaining taps are not
                // reweighted, so sums shrink near the edges.
                if (xx >= 0 && xx < src.cols) sum += row[k] * float(src(y, xx));
            }
            t(y, x) = sum;
        }
    // A scale of 0 means no scaling, as for convolve_simple.
    const float f = scaleFactor(scale);
    const bool unscaled = std::fabs(f - 1.0f) <= 1e-6f;
    const Region region = outputRegion(src.rows, src.cols, kh, kw, borderType);
    for (int32_t y = region.y0; y < region.y1; ++y)
        for (int32_t x = region.x0; x < region.x1; ++x) {
            float sum = 0.0f;
            for (int32_t k = 0; k < kh; ++k) {
                const int32_t yy = y - my + k;
                if (yy >= 0 && yy < src.rows) sum += column[k] * t(yy, x);
            }
            // Both operands are float, so this picks the float overload, which truncates towards
            // zero and limits to 16 bits.
            dst(y, x) = saturate16(unscaled ? sum : sum * f);
        }
}

namespace {

// Mirrored index: -i below 0, 2n - 1 - i from n on, kept inside 0..n-1 (a
// kernel half as long as the image would reach one past the edge otherwise).
inline int32_t mirror(int32_t i, int32_t n) {
    // The two ends reflect differently. For n = 5, -1 becomes 1, skipping element 0, while 5
    // becomes 4 and 6 becomes 3, repeating the last element. The second test also sees the result
    // of the first, so an index far below 0 can be folded twice before the final limit applies.
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - 1 - i;
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

inline uint8_t clampByte(float v) {
    // Fractions are cut off rather than rounded, so 254.9 becomes 254.
    if (!(v > 0.0f)) return 0;  // negative, zero or not a number
    if (v > 255.0f) return 255;
    return uint8_t(v);
}

// The two passes of the separable convolution: each output is the fused
// multiply-add chain of its taps in tap order, starting from +0, whatever the
// copy, so that every copy gives the same bits. The copies whose processor
// fuses in hardware (AVX2 with FMA, AVX-512) take N pixels a step with the
// fused instruction; the others call std::fma for each pixel.
//
// Both passes are out[x] = sum over k < count of taps[k] rows[k][x] for
// x < w: the column pass over the rows of the row sums, the row pass over the
// extended row (its border taps in place) shifted by k.
template <int N>
QOR_INLINE void fusedChains(const float* const* rows, const float* taps, int32_t count, float* out, int32_t w) {
    // x is shared by both loops: the vector loop takes whole groups of N pixels and the scalar
    // loop finishes the rest. A pixel's chain does not depend on its neighbours, so where the
    // split falls has no effect on the values. N = 0 leaves just the scalar loop.
    int32_t x = 0;
#if QOR_X86_BUILTINS
    if constexpr (N == 8 || N == 16) {
        typedef typename qor::simd::Lanes<N>::f32 F;
        for (; x + N <= w; x += N) {
            F sum = F{};
            for (int32_t k = 0; k < count; ++k) {
                // Adding a scalar to a zero vector copies the tap into each lane.
                const F tap = F{} + taps[k];
                const F v = qor::simd::load<F>(rows[k] + x);
                if constexpr (N == 16)
                    sum = __builtin_ia32_vfmaddps512_mask(tap, v, sum, 0xFFFF, 4);
                else
                    sum = __builtin_ia32_vfmaddps256(tap, v, sum);
            }
            qor::simd::store(out + x, sum);
        }
    }
#endif
    // std::fma rounds once per step, like the fused instruction. Writing taps[k] * rows[k][x] +
    // sum here could round twice and give the tail pixels different bits.
    for (; x < w; ++x) {
        float sum = 0.0f;
        for (int32_t k = 0; k < count; ++k) sum = std::fma(taps[k], rows[k][x], sum);
        out[x] = sum;
    }
}

#if QOR_WIDTH_VERSIONS
// The target attribute lets the compiler use AVX-512 in this function alone, and noinline keeps
// those instructions out of callers built for a lesser processor. Call it only after the run-time
// check in separablePass.
__attribute__((target("arch=x86-64-v4"), noinline)) void fusedChains16(const float* const* rows, const float* taps,
                                                                       int32_t count, float* out, int32_t w) {
    fusedChains<16>(rows, taps, count, out, w);
}
__attribute__((target("avx2,fma"), noinline)) void fusedChains8(const float* const* rows, const float* taps,
                                                                int32_t count, float* out, int32_t w) {
    fusedChains<8>(rows, taps, count, out, w);
}

#endif

// Picks the widest fused copy the running processor supports, for either pass. out must not
// overlap the input rows, since the vector loop writes N pixels before it reads the next group.
void separablePass(const float* const* rows, const float* taps, int32_t count, float* out, int32_t w) {
#if QOR_WIDTH_VERSIONS
    switch (qor::simd::fusedLanes()) {
        case 16: fusedChains16(rows, taps, count, out, w); return;
        case 8: fusedChains8(rows, taps, count, out, w); return;
        default: break;
    }
#endif
    fusedChains<0>(rows, taps, count, out, w);
}

// Scratch rows of the separable convolution, kept per thread from call to call.
struct SeparableScratch {
    // ext holds one source row with its border taps and later one output row of sums; t holds the
    // h x w row sums.
    std::vector<float> ext, t;
    // Pointers into ext or t, one per tap. They have to be set again after the buffers are
    // resized, since a resize may move the storage.
    std::vector<const float*> rows;
    // The column taps that fall on existing rows, packed to match the entries of rows.
    std::vector<float> taps;
};

// Fills t with the row sums of the source, then combines rows of t with the column taps and clamps
// each result into dst. The source is fully read before the first write to dst. Both passes run
// through separablePass, except the row pass for unmirrored non-finite taps.
void convolveSeparable(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, const qor::vector<float>& column,
                       const qor::vector<float>& row, bool mirrored, float scale) {
    const int32_t kh = column.size(), kw = row.size(), my = kh >> 1, mx = kw >> 1;
    if (src.cols < mx || src.rows < my || !src.data) return;
    if ((dst.rows != src.rows || dst.cols != src.cols || !dst.data) && !dst.create(src.rows, src.cols)) return;
    const int32_t h = src.rows, w = src.cols;
    if (!dst.data || h == 0 || w == 0) return;
    // Without mirroring, a tap outside the image is left out of its chain;
    // with finite taps a zero there leaves the chain as it is (the sum never
    // becomes -0), so the rows are extended by zeros. Other taps take the
    // old per-pixel form.
    bool finite = true;
    // An infinite or NaN tap times a padding zero is NaN, so zero padding would differ from
    // leaving the tap out.
    for (int32_t k = 0; k < kw; ++k) finite = finite && std::isfinite(row[k]);
    // Old contents need no clearing: each buffer element is written in this call before it is
    // read. Keeping the vectors avoids allocating again for images of similar size.
    thread_local SeparableScratch scratch;
    scratch.ext.resize(size_t(w) + size_t(kw));
    scratch.t.resize(size_t(h) * size_t(w));
    scratch.rows.resize(size_t(std::max(kh, kw)) + 1);
    scratch.taps.resize(size_t(kh) + 1);
    float* ext = scratch.ext.data();
    float* t = scratch.t.data();
    // The row pass for non-finite taps without mirroring. Its condition and that of the loop below
    // exclude each other, so t is filled exactly once.
    for (int32_t y = 0; y < h && !mirrored && !finite; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int32_t k = 0; k < kw; ++k) {
                const int32_t xx = x - mx + k;
                if (xx >= 0 && xx < w) sum = std::fma(row[k], float(src(y, xx)), sum);
            }
            t[size_t(y) * size_t(w) + size_t(x)] = sum;
        }
    // Shifting the start by k makes rows[k][x] equal ext[x + k], which is source column x + k -
    // mx. With kw = 3 and mx = 1, output 0 reads ext[0], ext[1] and ext[2], that is columns -1, 0
    // and 1.
    for (int32_t k = 0; k < kw; ++k) scratch.rows[size_t(k)] = ext + k;
    for (int32_t y = 0; y < h && (mirrored || finite); ++y) {
        // The last output, w - 1, with the last tap, kw - 1, reads ext[w + kw - 2], so w + kw - 1
        // entries are enough.
        for (int32_t i = 0; i < w + kw - 1; ++i) {
            int32_t xx = i - mx;
            if (mirrored)
                xx = mirror(xx, w);
            else if (xx < 0 || xx >= w) {
                ext[i] = 0.0f;
                continue;
            }
            ext[i] = float(src(y, xx));
        }
        separablePass(scratch.rows.data(), row.begin(), kw, t + size_t(y) * size_t(w), w);
    }
    const float f = 1.0f / scale;
    // The mirrored form multiplies by f even when f is close to 1; the padded form skips the
    // product within 1e-6.
    const bool unscaled = !mirrored && std::fabs(f - 1.0f) <= 1e-6f;
    // ext can be reused because the row pass is over and its results are in t, and it has at least
    // w elements. The pointers in scratch.rows still aim at ext here and are replaced for each
    // output row before use.
    float* out = ext;  // a row of sums
    for (int32_t y = 0; y < h; ++y) {
        // Without mirroring, taps above or below the image are dropped and the rest packed
        // together, so the chain may be shorter than kh. For kh = 5, the top row uses taps 2, 3
        // and 4 on rows 0, 1 and 2.
        int32_t count = 0;
        for (int32_t k = 0; k < kh; ++k) {
            int32_t yy = y - my + k;
            if (mirrored)
                yy = mirror(yy, h);
            else if (yy < 0 || yy >= h)
                continue;
            scratch.rows[size_t(count)] = t + size_t(yy) * size_t(w);
            scratch.taps[size_t(count)] = column[k];
            ++count;
        }
        separablePass(scratch.rows.data(), scratch.taps.data(), count, out, w);
        for (int32_t x = 0; x < w; ++x) dst(y, x) = clampByte(unscaled ? out[x] : out[x] * f);
    }
}

}  // namespace

void convolve_separable(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, const qor::vector<float>& column,
                        const qor::vector<float>& row, int32_t borderType, float scale) {
    // The accepted border types differ from those of convolve_simple: 0 is mirroring here, and 2
    // is rejected. On rejection dst stays as it was.
    if (borderType != 0 && borderType != 1) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__,
                 "convolve_separable<float, qor::vector, unsigned char, qor::matrix>", "unsupported borderType %d",
                 borderType);
        return;
    }
    convolveSeparable(src, dst, column, row, borderType == 0, scale);
}

// ---- Gaussian kernels ----

namespace {

// Multiplies the elements from `first` on by 1 / their sum.
void normaliseFrom(qor::vector<float>& kernel, int32_t first) {
    // Starting at first protects elements the caller already had in the vector, since the kernel
    // builders append. The range must not be empty or sum to 0 if the factor is to be finite.
    float sum = 0.0f;
    for (int32_t i = first; i < kernel.size(); ++i) sum += kernel[i];
    const float inv = 1.0f / sum;
    for (int32_t i = first; i < kernel.size(); ++i) kernel[i] *= inv;
}

}  // namespace

// An n up to 2 becomes 3 and an even n is raised by one, so there is always a centre tap. For n =
// 5 and s = 2 the taps lie at -2, -1, 0, 1 and 2 deviations and normalise to about 0.054, 0.244,
// 0.403, 0.244 and 0.054.
void gaussianKernel(qor::vector<float>& kernel, int32_t n, float s) {
    int32_t m;
    if (n <= 2) {
        n = 3;
        m = 1;
    } else {
        if ((n & 1) == 0) ++n;
        m = n >> 1;
    }
    const int32_t first = kernel.size();
    // With n odd, n - m - 1 equals m, so the range is symmetric and has n taps.
    for (int32_t i = -m; i <= n - m - 1; ++i) {
        const float q = float(i) * s / float(m);
        kernel.push_back(std::exp(-0.5f * (q * q)));
    }
    normaliseFrom(kernel, first);
}

void gaussianKernelForSigma(qor::vector<float>& kernel, float sigma) {
    const int32_t first = kernel.size();
    // Written as a negation so that a NaN sigma takes this path too, as do zero and negative
    // values.
    if (!(sigma > 0.0f)) {  // no spread: the identity kernel
        kernel.push_back(1.0f);
        return;
    }
    // The kernel reaches at least one standard deviation to each side. A sigma of 1.5 gives r = 2
    // and 5 taps, with a centre weight of about 0.292 after normalising.
    const int32_t r = int32_t(std::ceil(sigma));
    for (int32_t i = -r; i <= r; ++i) kernel.push_back(std::exp(-float(i * i) * 0.5f / (sigma * sigma)));
    normaliseFrom(kernel, first);
}

// ---- integral image ----

namespace {

#if QOR_HAVE_VECTORS
template <int N>
using Lanes = qor::simd::Lanes<N>;

// Lanes 2k and 2k + 1 receive a[from + k] and b[from + k], for k < N / 2.
template <int N, size_t From, size_t... I>
QOR_INLINE typename Lanes<N>::u32 interleave(const typename Lanes<N>::u32& a, const typename Lanes<N>::u32& b,
                                             std::index_sequence<I...>) {
    // Indices from N on select from b. For N = 8, From = 0 gives 0, 8, 1, 9, 2, 10, 3, 11 and From
    // = 4 gives 4, 12, 5, 13, 6, 14, 7, 15.
    return __builtin_shufflevector(a, b, ((I & 1) ? N : 0) + From + I / 2 ...);
}

// The same with pairs of lanes: lanes 4k, 4k + 1 receive a's pair from + k,
// lanes 4k + 2, 4k + 3 b's, for k < N / 4.
template <int N, size_t From, size_t... I>
QOR_INLINE typename Lanes<N>::u32 interleavePairs(const typename Lanes<N>::u32& a, const typename Lanes<N>::u32& b,
                                                  std::index_sequence<I...>) {
    // For N = 8, From = 0 gives 0, 1, 8, 9, 2, 3, 10, 11 and From = 2 gives 4, 5, 12, 13, 6, 7,
    // 14, 15.
    return __builtin_shufflevector(a, b, ((I & 2) ? N : 0) + 2 * (From + I / 4) + (I & 1) ...);
}

// Running sums of one row, plus the row above when there is one, 4N pixels at
// a time. Each 32-bit lane holds four pixels as they lie in memory, so no byte
// is widened: masks and shifts give the lane's own running sums p0..p3, the
// running sum of the lane totals p3 across the lanes gives each lane's start,
// and two rounds of interleaving put the sums back in pixel order.
template <int N, bool Above>
QOR_INLINE void integralRowLanes(const uint8_t* in, uint32_t* line, const uint32_t* above, int32_t cols) {
    using namespace qor::simd;
    typedef typename Lanes<N>::u32 U;
    constexpr auto lanes = std::make_index_sequence<N>();
    // Holds the sum of the row's pixels before x, the same value in each lane.
    U carry = {};
    int32_t x = 0;
    for (; x + 4 * N <= cols; x += 4 * N) {
        const U d = load<U>(in + x);
        // The masks assume little-endian lanes, with the leftmost pixel in the low byte. A lane's
        // four bytes add up to at most 1020, so no 16-bit half carries into the other.
        const U pairs = (d & 0x00FF00FFu) + ((d >> 8) & 0x00FF00FFu);  // b0 + b1 and b2 + b3 in the 16-bit halves
        const U halves = pairs + (pairs << 16);                          // b0 + b1 below, b0 + .. + b3 above
        // For bytes 1, 2, 3, 4 pairs holds 3 and 7, halves holds 3 and 10, and p0 to p3 come out
        // as 1, 3, 6 and 10.
        const U p0 = d & 0xFFu, p1 = halves & 0xFFFFu, p2 = p1 + ((d >> 16) & 0xFFu), p3 = halves >> 16;
        const U total = runningSum<N>(p3);
        // Subtracting p3 turns the running sum that includes the lane into the sum before it. Lane
        // totals 10 and 20 give running sums 10 and 30, and starts 0 and 10, plus the carry.
        const U start = total - p3 + carry;
        carry += broadcastLast<N>(total);
        // Pixel 4k + i of the run is start[k] + p_i[k].
        const U s0 = start + p0, s1 = start + p1, s2 = start + p2, s3 = start + p3;
        // a0 and b0 cover the lower half of the lanes, a1 and b1 the upper half. The pair step
        // then joins s0, s1 with s2, s3 of the same lane, which puts its four pixels side by side.
        const U a0 = interleave<N, 0>(s0, s1, lanes), a1 = interleave<N, N / 2>(s0, s1, lanes);
        const U b0 = interleave<N, 0>(s2, s3, lanes), b1 = interleave<N, N / 2>(s2, s3, lanes);
        auto put = [&](int32_t k, const U& sums) QOR_INLINE_LAMBDA {
            // Above is a template constant, so a null above pointer is not read for the first row.
            store(line + x + k * N, Above ? sums + load<U>(above + x + k * N) : sums);
        };
        put(0, interleavePairs<N, 0>(a0, b0, lanes));
        put(1, interleavePairs<N, N / 4>(a0, b0, lanes));
        put(2, interleavePairs<N, 0>(a1, b1, lanes));
        put(3, interleavePairs<N, N / 4>(a1, b1, lanes));
    }
    // The lanes of carry are equal, so lane 0 carries the sum over to the pixels that do not fill
    // a whole block.
    uint32_t sum = carry[0];
    for (; x < cols; ++x) {
        sum += in[x];
        line[x] = Above ? sum + above[x] : sum;
    }
}

template <int N>
QOR_INLINE void integralRowsLanes(const uint8_t* src, uint32_t* out, size_t pitch, int32_t rows, int32_t cols) {
    // The first row has nothing above it. Each later row adds the finished row before it, so rows
    // must be processed from top to bottom.
    integralRowLanes<N, false>(src, out, nullptr, cols);
    for (int32_t y = 1; y < rows; ++y) {
        uint32_t* line = out + size_t(y) * pitch;
        integralRowLanes<N, true>(src + size_t(y) * cols, line, line - pitch, cols);
    }
}

QOR_BY_WIDTH(integralRowsVector, (const uint8_t* src, uint32_t* out, size_t pitch, int32_t rows, int32_t cols),
             (src, out, pitch, rows, cols), integralRowsLanes)
#endif

void integralRowsScalar(const uint8_t* src, uint32_t* out, size_t pitch, int32_t rows, int32_t cols) {
    // Each entry is the sum of its own row so far plus the entry above. The rows 1 2 and 3 4
    // become 1 3 and 4 10.
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* in = src + size_t(y) * cols;
        uint32_t* line = out + size_t(y) * pitch;
        const uint32_t* above = y > 0 ? line - pitch : nullptr;
        uint32_t sum = 0;
        for (int32_t x = 0; x < cols; ++x) {
            sum += in[x];
            line[x] = above ? sum + above[x] : sum;
        }
    }
}

void integralRows(const uint8_t* src, uint32_t* out, size_t pitch, int32_t rows, int32_t cols) {
#if QOR_HAVE_VECTORS
    // Unsigned 32-bit addition wraps, so its result does not depend on the order of the additions.
    // The vector and scalar copies therefore fill the same table.
    if (qor::simd::activeCopy() != qor::simd::Copy::Scalar) {
        integralRowsVector(src, out, pitch, rows, cols);
        return;
    }
#endif
    integralRowsScalar(src, out, pitch, rows, cols);
}

}  // namespace

// The rows and columns in front of the block are left alone, so a caller that reads them must fill
// them itself. Entries wrap modulo 2^32, which a bright image can reach from about 16.8 million
// pixels on; a box sum taken as differences of entries stays right as long as the box sum itself
// fits in 32 bits.
void buildIntegralImage(const uint8_t* src, uint32_t* table, int32_t rows, int32_t cols, int32_t r) {
    if (!src || !table || rows <= 0 || cols <= 0) return;
    const size_t pitch = r >= 0 ? size_t(cols) + 2 * size_t(r) + 1 : size_t(cols);
    // For cols = 4 and r = 1 the pitch is 7 and the first entry is 2 * 7 + 2 = 16, row 2 and
    // column 2.
    uint32_t* out = r >= 0 ? table + (size_t(r) + 1) * pitch + size_t(r) + 1 : table;
    integralRows(src, out, pitch, rows, cols);
}

// ---- gradient operators ----

namespace {

// Shape test shared by the operators: dst has the source's rows and twice its
// columns, both views step one element per column, and the source is large enough.
bool gradientShapeOk(const qor::matrix<uint8_t>& src, const qor::matrix<int16_t>& dst, int32_t minSide) {
    // The unit column strides matter because the operators walk raw row pointers. dst is checked,
    // not created, so the caller must supply it in the right shape.
    return src.data && dst.data && src.rows >= minSide && src.cols >= minSide && dst.rows == src.rows &&
           dst.cols == 2 * src.cols && src.colStride == 1 && dst.colStride == 1;
}

// count is in 16-bit values, so a gradient row of w pixels needs 2 * w.
void zeroRow(int16_t* row, int32_t count) { std::memset(row, 0, size_t(count) * sizeof(int16_t)); }

}  // namespace

namespace {

// One interior row of the Sobel operator: column sums S = r0 + 2 r1 + r2 and
// differences D = r2 - r0, then dx = S(x + 1) - S(x - 1), dy = D(x - 1) + 2 D(x)
// + D(x + 1) for 1 <= x <= w - 2, interleaved (dx, dy).
template <int N>
QOR_INLINE void sobelRowCopy(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int16_t* out, int16_t* s,
                             int16_t* d, int32_t w) {
    // s and d are caller-supplied scratch of at least w elements each. The first stage fills them
    // for the whole row before the second reads neighbours on both sides. Sums reach 1020 and both
    // outputs stay within -1020 to 1020, so 16 bits are enough.
    int32_t c = 0;
#if QOR_HAVE_VECTORS
    using namespace qor::simd;
    if constexpr (N > 0) {
        for (; c + 16 <= w; c += 16) {
            const i16x16 a = __builtin_convertvector(load<u8x16>(r0 + c), i16x16);
            const i16x16 b = __builtin_convertvector(load<u8x16>(r1 + c), i16x16);
            const i16x16 e = __builtin_convertvector(load<u8x16>(r2 + c), i16x16);
            store(s + c, a + 2 * b + e);
            store(d + c, e - a);
        }
    }
#endif
    for (; c < w; ++c) {
        s[c] = int16_t(r0[c] + 2 * r1[c] + r2[c]);
        d[c] = int16_t(r2[c] - r0[c]);
    }
    out[0] = out[1] = 0;
    int32_t x = 1;
#if QOR_HAVE_VECTORS
    if constexpr (N > 0) {
        // The load at x + 1 reaches element x + 16, so x + 16 must be at most w - 1 to stay inside
        // the scratch rows.
        for (; x + 16 <= w - 1; x += 16) {
            const i16x16 dx = load<i16x16>(s + x + 1) - load<i16x16>(s + x - 1);
            const i16x16 dy = load<i16x16>(d + x - 1) + 2 * load<i16x16>(d + x) + load<i16x16>(d + x + 1);
            // dx goes into the low half and dy into the high half, which in little-endian memory
            // is the order dx, dy. Going through u16 keeps the sign bits of a negative dx out of
            // dy: dx = -1 and dy = 2 give 0x0002FFFF.
            const u32x16 pair =
                __builtin_convertvector((u16x16)dx, u32x16) | (__builtin_convertvector((u16x16)dy, u32x16) << 16);
            store(out + 2 * x, pair);
        }
    }
#endif
    for (; x < w - 1; ++x) {
        out[2 * x] = int16_t(s[x + 1] - s[x - 1]);
        out[2 * x + 1] = int16_t(d[x - 1] + 2 * d[x] + d[x + 1]);
    }
    out[2 * w - 2] = out[2 * w - 1] = 0;
}

QOR_BY_COPY(sobelRow,
            (const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int16_t* out, int16_t* s, int16_t* d, int32_t w),
            (r0, r1, r2, out, s, d, w), sobelRowCopy)

}  // namespace

bool sobelGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst) {
    if (!gradientShapeOk(src, dst, 3)) return false;
    const int32_t h = src.rows, w = src.cols;
    // One pair of scratch rows serves the whole image, since each call of sobelRow fills them
    // anew.
    qor::vector<int16_t> sums(w), diffs(w);
    zeroRow(dst.row(0), 2 * w);
    zeroRow(dst.row(h - 1), 2 * w);
    // The first and last rows lack a neighbour on one side and were set to zero above; sobelRow
    // zeroes the end pixels of the rows in between.
    for (int32_t y = 1; y < h - 1; ++y)
        sobelRow(src.row(y - 1), src.row(y), src.row(y + 1), dst.row(y), sums.begin(), diffs.begin(), w);
    return true;
}

bool scharrGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst) {
    if (!gradientShapeOk(src, dst, 4)) return false;
    const int32_t h = src.rows, w = src.cols;
    for (int32_t y = 0; y < h; ++y) zeroRow(dst.row(y), 2 * w);
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* r0 = src.row(y - 1);
        const uint8_t* r1 = src.row(y);
        const uint8_t* r2 = src.row(y + 1);
        int16_t* out = dst.row(y);
        for (int32_t x = 1; x < w - 1; ++x) {
            // Left minus right, and below it above minus below. A step from 0 on the left to 255
            // on the right gives dx = -16 * 255 = -4080, where sobelGradient gives +1020.
            out[2 * x] = int16_t(3 * (r0[x - 1] + r2[x - 1] - r0[x + 1] - r2[x + 1]) + 10 * (r1[x - 1] - r1[x + 1]));
            out[2 * x + 1] = int16_t(3 * (r0[x - 1] + r0[x + 1] - r2[x - 1] - r2[x + 1]) + 10 * (r0[x] - r2[x]));
        }
    }
    return true;
}

// dx is the horizontal difference e smoothed down the columns, dy the vertical difference of f,
// the image smoothed along the rows. Doing one step of each first lets both use one-dimensional
// passes.
bool separableGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst, const qor::vector<int16_t>& s) {
    if (!gradientShapeOk(src, dst, 4)) return false;
    int16_t total = 0;
    for (int32_t k = 0; k < s.size(); ++k) total = int16_t(total + s[k]);
    // With weights of 0 or more, a total of 127 limits the smoothed values to 127 * 255 = 32385,
    // which fits in 16 bits.
    if (total > 127) return false;
    const int32_t h = src.rows, w = src.cols, n = s.size(), m = n >> 1;
    qor::matrix<int16_t> e(h, w), f(h, w);
    if (!e.data || !f.data) return false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src.row(y);
        for (int32_t x = 1; x < w - 1; ++x) e(y, x) = int16_t(in[x + 1] - in[x - 1]);
        for (int32_t x = 0; x < w; ++x) {
            int16_t sum = 0;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t xx = x - m + k;
                // Weights outside the image are dropped without rescaling. With 1 4 6 4 1, column
                // 0 gets 6 + 4 + 1 = 11 of the 16 parts.
                if (xx >= 0 && xx < w) sum = int16_t(sum + s[k] * in[xx]);
            }
            f(y, x) = sum;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        int16_t* out = dst.row(y);
        for (int32_t x = 0; x < w; ++x) {
            int16_t dx = 0;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t yy = y - m + k;
                if (yy >= 0 && yy < h) dx = int16_t(dx + s[k] * e(yy, x));
            }
            out[2 * x] = dx;
            // dy is forced to zero in the first and last row only, where f has no row on one side.
            // Columns 0 and w - 1 get the ordinary difference.
            out[2 * x + 1] = (y == 0 || y == h - 1) ? int16_t(0) : int16_t(f(y + 1, x) - f(y - 1, x));
        }
    }
    return true;
}

namespace {

// Copies a weight table into the vector that separableGradient takes. The totals, 16 and 64, pass
// its limit of 127.
bool binomialGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst, const int16_t* weights, int32_t n) {
    qor::vector<int16_t> s(n);
    for (int32_t k = 0; k < n; ++k) s[k] = weights[k];
    return separableGradient(src, dst, s);
}

}  // namespace

bool binomialGradient5(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst) {
    return binomialGradient(src, dst, kBinomial5, 5);
}

bool binomialGradient7(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst) {
    return binomialGradient(src, dst, kBinomial7, 7);
}

// ---- the worker of gradient images ----

namespace {

// Correlates the plane with the kind's kernel for dx and with the kernel turned by 90 degrees for
// dy. filterPlane sends kinds 5 and 6 here, and an unknown kind ends at gradientKernel with false.
bool filterWithKernel(const qor::matrix<uint8_t>& plane, qor::matrix<int16_t>& dst, uint32_t kind) {
    qor::matrix<int16_t> kernel;
    if (!gradientKernel(kind, kernel)) return false;
    const int32_t n = kernel.rows;
    float total = 0.0f, positive = 0.0f;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            total += kernel(r, c);
            if (kernel(r, c) > 0) positive += kernel(r, c);
        }
    // A zero total makes flat areas give 0, and a positive part of at most 127 keeps results
    // within 127 * 255 = 32385. Kinds 5 and 6 have positive parts of 30 and 56. A new table kernel
    // must meet both conditions.
    if (std::fabs(total) > 0.001f || positive > 127.0f) return false;
    if (plane.rows < 3 || plane.cols < 3 || dst.rows != plane.rows || dst.cols != 2 * plane.cols ||
        plane.colStride != 1 || dst.colStride != 1)
        return false;

    // The convolutions take source, kernel and result in one element type, so the bytes are
    // widened first.
    qor::matrix<int16_t> wide(plane.rows, plane.cols);
    if (!wide.data) return false;
    for (int32_t y = 0; y < plane.rows; ++y) {
        const uint8_t* in = plane.row(y);
        int16_t* out = wide.row(y);
        for (int32_t x = 0; x < plane.cols; ++x) out[x] = in[x];
    }
    qor::matrix<int16_t> rotated(n, n);
    if (!rotated.data) return false;
    // A quarter turn counterclockwise: the first row of rotated is the last column of kernel, read
    // downwards.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) rotated(i, j) = kernel(j, n - 1 - i);

    for (int32_t component = 0; component < 2; ++component) {
        const qor::matrix<int16_t>& k = component == 0 ? kernel : rotated;
        // The view steps two elements per column, so component 0 fills the even columns of dst
        // with dx and component 1 the odd ones with dy. Its shape already matches wide, so the
        // convolutions write through it instead of creating storage of their own.
        qor::matrix<int16_t> view(plane.rows, plane.cols, dst.data + component, dst.rowStride, 2);
        qor::vector<float> column, row;
        // Kernel entries are integers, so 0.01 just absorbs rounding in the division. Kinds 5 and
        // 6 do not split: for kind 5 the product at (1, 1) is 2 * 2 = 4 against an entry of 3.
        // They take the direct form. The scale of 0 passed to either means no scaling.
        if (separateKernel(k, column, row, 0.01f))
            convolveSeparableInt16(wide, view, column, row, 1, 0.0f);
        else
            convolve_simple(wide, view, k, 1, 0.0f);
    }
    return true;
}

}  // namespace

// Kinds with a dedicated operator go straight to it. The smallest accepted plane depends on the
// kind: 3 x 3 for kind 1 and the table kernels, 4 x 4 for kinds 2 to 4.
bool filterPlane(const qor::matrix<uint8_t>& plane, qor::matrix<int16_t>& gradient, uint32_t kind) {
    switch (kind) {
        case 1: return sobelGradient(plane, gradient);
        case 2: return binomialGradient5(plane, gradient);
        case 3: return binomialGradient7(plane, gradient);
        case 4: return scharrGradient(plane, gradient);
        default: return filterWithKernel(plane, gradient, kind);
    }
}

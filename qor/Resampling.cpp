// Resampling kernels.
#include "qor/Resampling.h"

#include "qor/VectorTypes.h"

#include <cmath>
#include <cstring>

using namespace media;

namespace {

inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// A view over caller memory that is never written through (the matrix type
// has no read-only form).
inline qor::matrix<uint8_t> planeView(const uint8_t* p, int32_t rows, int32_t cols) {
    return qor::matrix<uint8_t>(rows, cols, const_cast<uint8_t*>(p));
}

}  // namespace

// ---- box averages ----

namespace {

// 2 x 2 box of rows pairs: out (oh x ow) from a plane of the given pitch.
QOR_VECTOR_CLONES
void halveRows(const uint8_t* src, uint8_t* dst, int32_t oh, int32_t ow, size_t pitch) {
    for (int32_t y = 0; y < oh; ++y) {
        const uint8_t* r0 = src + size_t(2 * y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        uint8_t* out = dst + size_t(y) * ow;
        int32_t x = 0;
#if QOR_HAVE_VECTORS
        using namespace qor::simd;
        // Pairs of bytes as 16-bit lanes: low byte left pixel, high byte right.
        for (; x + 16 <= ow; x += 16) {
            const u16x16 a = load<u16x16>(r0 + 2 * x), b = load<u16x16>(r1 + 2 * x);
            const u16x16 sum = (a & 0xFF) + (a >> 8) + (b & 0xFF) + (b >> 8);
            store(out + x, __builtin_convertvector(sum >> 2, u8x16));
        }
#endif
        for (; x < ow; ++x) out[x] = uint8_t((uint32_t(r0[2 * x]) + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
    }
}

}  // namespace


void downscaleBoxPow2(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t k) {
    if (!src || !dst || k < 1 || k > 16 || rows <= 0 || cols <= 0) return;
    const int32_t oh = rows >> k, ow = cols >> k;
    if (oh == 0 || ow == 0) return;
    const size_t pitch = size_t(cols);
    if (k == 1) {
        halveRows(src, dst, oh, ow, pitch);
        return;
    }
    if (k == 2) {
        for (int32_t y = 0; y < oh; ++y) {
            const uint8_t* r0 = src + size_t(4 * y) * pitch;
            uint8_t* out = dst + size_t(y) * ow;
            for (int32_t x = 0; x < ow; ++x) {
                uint32_t sum = 0;
                for (int32_t i = 0; i < 4; ++i) {
                    const uint8_t* p = r0 + size_t(i) * pitch + 4 * x;
                    sum += uint32_t(p[0]) + p[1] + p[2] + p[3];
                }
                out[x] = uint8_t(sum >> 4);
            }
        }
        return;
    }
    const int32_t block = 1 << k;
    qor::vector<uint64_t> sums(ow);
    for (int32_t y = 0; y < oh; ++y) {
        sums.fill(0);
        for (int32_t i = 0; i < block; ++i) {
            const uint8_t* row = src + (size_t(y) * block + i) * pitch;
            for (int32_t x = 0; x < ow; ++x) {
                const uint8_t* p = row + size_t(x) * block;
                uint32_t s = 0;
                for (int32_t j = 0; j < block; ++j) s += p[j];
                sums[x] += s;
            }
        }
        uint8_t* out = dst + size_t(y) * ow;
        for (int32_t x = 0; x < ow; ++x) out[x] = uint8_t(sums[x] >> (2 * k));
    }
}

void downscaleBoxPow2Yuv420sp(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t k) {
    if (!src || !dst || k < 1 || k > 16 || w <= 0 || h <= 0) return;
    downscaleBoxPow2(src, dst, h, w, k);
    const int32_t block = 1 << k;
    const int32_t rows = ((h & ~1) >> k) >> 1, pairs = (w & ~1) >> (k + 1);
    const size_t pitch = size_t(w & ~1);
    const uint8_t* chroma = src + size_t(w) * h;
    uint8_t* out = dst + size_t(w >> k) * size_t(h >> k);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t p = 0; p < pairs; ++p) {
            uint64_t first = 0, second = 0;
            for (int32_t i = 0; i < block; ++i) {
                const uint8_t* q = chroma + (size_t(r) * block + i) * pitch + 2 * (size_t(p) * block);
                for (int32_t j = 0; j < block; ++j) {
                    first += q[2 * j];
                    second += q[2 * j + 1];
                }
            }
            out[2 * (size_t(r) * pairs + p)] = uint8_t(first >> (2 * k));
            out[2 * (size_t(r) * pairs + p) + 1] = uint8_t(second >> (2 * k));
        }
    }
}

void upscaleDuplicate2x(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst) {
    if (!src.data || !dst.data || src.empty()) return;
    if (dst.rows < 2 * src.rows || dst.cols < 2 * src.cols) return;
    for (int32_t y = 0; y < src.rows; ++y) {
        uint8_t* top = dst.row(2 * y);
        uint8_t* bottom = dst.row(2 * y + 1);
        for (int32_t x = 0; x < src.cols; ++x) {
            const uint8_t v = src(y, x);
            top[2 * x * dst.colStride] = top[(2 * x + 1) * dst.colStride] = v;
            bottom[2 * x * dst.colStride] = bottom[(2 * x + 1) * dst.colStride] = v;
        }
    }
}

void downscaleBox2x2Rgba(const qor::matrix<uint32_t>& src, qor::matrix<uint32_t>& dst) {
    const int32_t oh = src.rows >> 1, ow = src.cols >> 1;
    if (!src.data || !dst.data || dst.rows < oh || dst.cols < ow) return;
    for (int32_t y = 0; y < oh; ++y) {
        for (int32_t x = 0; x < ow; ++x) {
            const uint8_t* a = reinterpret_cast<const uint8_t*>(&src(2 * y, 2 * x));
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&src(2 * y, 2 * x + 1));
            const uint8_t* c = reinterpret_cast<const uint8_t*>(&src(2 * y + 1, 2 * x));
            const uint8_t* d = reinterpret_cast<const uint8_t*>(&src(2 * y + 1, 2 * x + 1));
            uint8_t* out = reinterpret_cast<uint8_t*>(&dst(y, x));
            for (int32_t ch = 0; ch < 4; ++ch) out[ch] = uint8_t((uint32_t(a[ch]) + b[ch] + c[ch] + d[ch]) >> 2);
        }
    }
}

// ---- sparse box and area reductions ----

namespace {

// The largest n with (source size >> n) >= destination size on the less-reduced
// axis (the axis whose destination / source quotient is larger; the columns on a
// tie). False for empty views and when that axis would be enlarged.
template <class T>
bool reductionLevel(const qor::matrix<T>& s, const qor::matrix<T>& d, int32_t& n) {
    if (s.empty() || d.empty() || !s.data || !d.data) return false;
    const float qc = float(d.cols) / float(s.cols), qr = float(d.rows) / float(s.rows);
    const int32_t from = qc < qr ? s.rows : s.cols;
    const int32_t to = qc < qr ? d.rows : d.cols;
    if (from < to) return false;
    n = 0;
    while ((from >> (n + 1)) >= to) ++n;
    return true;
}

// First source index of each of `count` blocks of `block` samples along an axis
// of `size` samples. The left-over samples are skipped between the blocks: an
// even gap (when spreadGaps) plus one more sample at evenly spaced places.
// False when the blocks do not fit.
bool blockStarts(int32_t size, int32_t count, int32_t block, bool spreadGaps, qor::vector<int32_t>& starts) {
    const int64_t rem = int64_t(size) - int64_t(block) * count;
    if (rem < 0 || !starts.resize(count)) return false;
    const int64_t gap = (spreadGaps && count > 1) ? rem / (count - 1) : 0;
    const int64_t left = rem - gap * (count - 1);
    const int64_t den = left != 0 ? count - 1 : size;
    int64_t x = 0, acc = 0;
    for (int32_t j = 0; j < count; ++j) {
        starts[j] = int32_t(x);
        acc += left;
        int64_t carry = 0;
        if (acc >= den) {
            carry = 1;
            acc -= den;
        }
        x += block + gap + carry;
    }
    return true;
}

// Byte c of element e (bytes at increasing addresses).
template <class T>
inline uint32_t channelOf(const T& e, int32_t c) {
    return reinterpret_cast<const uint8_t*>(&e)[c];
}

// Sums blocks of bh x bw samples (every `step`-th one) starting at the given
// row and column starts, and stores sum / divisor (or sum >> shift) into d.
template <class T, int kChannels>
void blockMeans(const qor::matrix<T>& s, qor::matrix<T>& d, const qor::vector<int32_t>& rowStarts,
                const qor::vector<int32_t>& colStarts, int32_t bh, int32_t bw, int32_t step, int32_t shift,
                uint64_t divisor) {
    qor::vector<uint64_t> acc(d.cols * kChannels);
    for (int32_t i = 0; i < d.rows; ++i) {
        acc.fill(0);
        const int32_t y0 = rowStarts[i];
        for (int32_t y = y0; y < y0 + bh; y += step) {
            for (int32_t j = 0; j < d.cols; ++j) {
                const int32_t x0 = colStarts[j];
                for (int32_t x = x0; x < x0 + bw; x += step) {
                    const T e = s.get(y, x);
                    for (int32_t c = 0; c < kChannels; ++c) acc[j * kChannels + c] += channelOf(e, c);
                }
            }
        }
        for (int32_t j = 0; j < d.cols; ++j) {
            uint8_t* out = reinterpret_cast<uint8_t*>(&d(i, j));
            for (int32_t c = 0; c < kChannels; ++c) {
                const uint64_t v = acc[j * kChannels + c];
                out[c] = uint8_t(divisor ? v / divisor : v >> shift);
            }
        }
    }
}

template <class T, int kChannels>
bool boxSparse(const qor::matrix<T>& s, qor::matrix<T>& d, uint8_t sparse) {
    int32_t n;
    if (!reductionLevel(s, d, n)) return false;
    if (sparse ? n < 2 : n < 1) return false;
    const int32_t block = 1 << n, step = sparse ? 2 : 1, shift = sparse ? 2 * n - 2 : 2 * n;
    qor::vector<int32_t> rowStarts, colStarts;
    if (!blockStarts(s.cols, d.cols, block, true, colStarts) || !blockStarts(s.rows, d.rows, block, true, rowStarts))
        return false;
    blockMeans<T, kChannels>(s, d, rowStarts, colStarts, block, block, step, shift, 0);
    return true;
}

template <class T, int kChannels>
bool area(const qor::matrix<T>& s, qor::matrix<T>& d, uint8_t sparse) {
    int32_t n;
    if (!reductionLevel(s, d, n)) return false;
    if (sparse ? n < 2 : n < 1) return false;
    const int32_t ky = s.rows / d.rows, kx = s.cols / d.cols;
    if (ky == (1 << n) && kx == (1 << n) && boxSparse<T, kChannels>(s, d, sparse)) return true;
    qor::vector<int32_t> rowStarts, colStarts;
    if (!blockStarts(s.cols, d.cols, kx, false, colStarts) || !blockStarts(s.rows, d.rows, ky, false, rowStarts))
        return false;
    blockMeans<T, kChannels>(s, d, rowStarts, colStarts, ky, kx, 1, 0, uint64_t(ky) * uint64_t(kx));
    return true;
}

}  // namespace

bool downscaleBoxSparse(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, uint8_t sparse) {
    return boxSparse<uint8_t, 1>(src, dst, sparse);
}

bool downscaleBoxSparseRgba(const qor::matrix<uint32_t>& src, qor::matrix<uint32_t>& dst, uint8_t sparse) {
    return boxSparse<uint32_t, 4>(src, dst, sparse);
}

bool downscaleArea(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, uint8_t sparse) {
    return area<uint8_t, 1>(src, dst, sparse);
}

bool downscaleAreaRgba(const qor::matrix<uint32_t>& src, qor::matrix<uint32_t>& dst, uint8_t sparse) {
    return area<uint32_t, 4>(src, dst, sparse);
}

bool downscaleAreaYuv420p(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH) {
    if (!src || !dst) return false;
    const qor::matrix<uint8_t> luma = planeView(src, sH, sW);
    qor::matrix<uint8_t> lumaOut(dH, dW, dst);
    if (!downscaleArea(luma, lumaOut, 0)) return false;
    const size_t sPlane = size_t(sW >> 1) * size_t(sH >> 1), dPlane = size_t(dW >> 1) * size_t(dH >> 1);
    const uint8_t* sc = src + size_t(sW) * sH;
    uint8_t* dc = dst + size_t(dW) * dH;
    for (int32_t plane = 0; plane < 2; ++plane) {
        const qor::matrix<uint8_t> in = planeView(sc + plane * sPlane, sH >> 1, sW >> 1);
        qor::matrix<uint8_t> out(dH >> 1, dW >> 1, dc + plane * dPlane);
        if (!downscaleArea(in, out, 0)) return false;
    }
    return true;
}

// ---- range-weighted halving ----

bool downscaleEdgePreserving2x(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, float sigma) {
    if (!src.data || !dst.data || dst.cols != src.cols / 2 || dst.rows != src.rows / 2) return false;
    if (sigma <= 0.0f) {
        for (int32_t y = 0; y < dst.rows; ++y)
            for (int32_t x = 0; x < dst.cols; ++x)
                dst(y, x) = uint8_t((uint32_t(src(2 * y, 2 * x)) + src(2 * y, 2 * x + 1) + src(2 * y + 1, 2 * x) +
                                     src(2 * y + 1, 2 * x + 1)) >>
                                    2);
        return true;
    }
    float w1 = 1.0f, w2 = 1.0f, c = 0.0f;
    if (sigma < 1.0f) {
        w1 = std::exp(0.5f - 0.5f / sigma);
        w2 = w1 * w1;
        c = 0.0005f - 0.0005f / sigma;
    }
    float t[256];
    for (int32_t d = 0; d < 256; ++d) t[d] = std::exp(float(d * d) * c);

    for (int32_t i = 0; i < dst.rows; ++i) {
        const int32_t y = 2 * i + 1;
        const bool hasDown = y + 1 < src.rows;
        for (int32_t j = 0; j < dst.cols; ++j) {
            const int32_t x = 2 * j + 1;
            const bool hasRight = x + 1 < src.cols;
            const int32_t p = src(y, x);
            float edgeQ = 0.0f, edgeT = 0.0f, cornerQ = 0.0f, cornerT = 0.0f;
            auto add = [&](int32_t q, float& sumQ, float& sumT) {
                const float weight = t[p > q ? p - q : q - p];
                sumQ = std::fma(weight, float(q), sumQ);
                sumT += weight;
            };
            add(src(y, x - 1), edgeQ, edgeT);
            if (hasRight) add(src(y, x + 1), edgeQ, edgeT);
            add(src(y - 1, x), edgeQ, edgeT);
            if (hasDown) add(src(y + 1, x), edgeQ, edgeT);
            add(src(y - 1, x - 1), cornerQ, cornerT);
            if (hasRight) add(src(y - 1, x + 1), cornerQ, cornerT);
            if (hasDown) add(src(y + 1, x - 1), cornerQ, cornerT);
            if (hasRight && hasDown) add(src(y + 1, x + 1), cornerQ, cornerT);
            const float num = std::fma(w2, cornerQ, std::fma(w1, edgeQ, float(p) + 0.5f));
            const float den = std::fma(w2, cornerT, std::fma(w1, edgeT, 1.0f));
            dst(i, j) = uint8_t(int32_t(num / den));
        }
    }
    return true;
}

// ---- bilinear resizers ----

namespace {

// Tables of the corner-aligned bilinear resize shared by the row loop.
struct BilinearTables {
    int32_t sW, sH, dW, dH;
    uint64_t dx, dy, divisor;
    const int32_t* colIndex;    // source column cx of each output column (cx - 1 and cx are read)
    const uint32_t* colWeight;  // fx: the weight of column cx - 1; cx has dx - fx
    // Blocks of 16 output columns whose 32-entry source window starts at base.
    int32_t blocks;
    const int32_t* blockBase;    // -1: the window does not cover the block
    const uint32_t* blockLeft;   // per column: window index of cx - 1
    const uint32_t* blockRight;  // per column: window index of cx
    const uint32_t* blockWa;     // fx
    const uint32_t* blockWb;     // dx - fx
    // Exact quotient by the divisor through a rounded-up reciprocal (fast) or a
    // 64-bit division.
    bool fast;
    int32_t shift;
    uint64_t reciprocal;
};

// Quotient of an exact numerator (below 2^53) by the divisor, from the double
// reciprocal: the true quotient is a multiple of 1 / divisor (at least 2^-32)
// away from the next integer, far more than the rounding error.
constexpr double kQuotientBias = 1e-11;

QOR_VECTOR_CLONES
void bilinearRows(const uint8_t* src, uint8_t* dst, const BilinearTables& t, uint32_t* blend) {
    const double inverse = 1.0 / double(t.divisor);
    for (int32_t y = 0; y < t.dH; ++y) {
        const uint64_t pos = uint64_t(y) * uint64_t(t.sH - 1);
        uint64_t r = (pos + t.dy - 1) / t.dy * t.dy;
        if (r < t.dy) r = t.dy;
        const int32_t ry = int32_t(r / t.dy);
        const uint32_t fy = uint32_t(r - pos);
        const uint8_t* lower = src + size_t(ry < t.sH ? ry : t.sH - 1) * t.sW;
        const uint8_t* upper = src + size_t(ry - 1) * t.sW;
        const uint32_t wl = uint32_t(t.dy) - fy, wu = fy;

        // Vertical blend of the two source rows (at most 255 * dy < 2^24).
        int32_t c = 0;
#if QOR_HAVE_VECTORS
        using namespace qor::simd;
        for (; c + 16 <= t.sW; c += 16) {
            const u32x16 l = widen32(load<u8x16>(lower + c));
            const u32x16 u = widen32(load<u8x16>(upper + c));
            store(blend + c, l * wl + u * wu);
        }
#endif
        for (; c < t.sW; ++c) blend[c] = lower[c] * wl + upper[c] * wu;
        blend[t.sW] = blend[t.sW - 1];  // a source one pixel wide is replicated

        uint8_t* out = dst + size_t(y) * t.dW;
        int32_t x = 0;
#if QOR_HAVE_VECTORS
        // The numerator fits 32 bits when 255 * divisor does.
        if (t.divisor < (uint64_t(1) << 23)) {
            for (int32_t b = 0; b < t.blocks; ++b, x += 16) {
                const int32_t base = t.blockBase[b];
                if (base < 0) {
                    for (int32_t k = 0; k < 16; ++k) {
                        const int32_t cx = t.colIndex[x + k];
                        const uint32_t fx = t.colWeight[x + k];
                        const uint32_t num = blend[cx] * (uint32_t(t.dx) - fx) + blend[cx - 1] * fx;
                        out[x + k] = uint8_t((uint64_t(num) * t.reciprocal) >> t.shift);
                    }
                    continue;
                }
                const u32x16 lo = load<u32x16>(blend + base), hi = load<u32x16>(blend + base + 16);
                const u32x16 a = __builtin_shuffle(lo, hi, load<u32x16>(t.blockLeft + 16 * b));
                const u32x16 bb = __builtin_shuffle(lo, hi, load<u32x16>(t.blockRight + 16 * b));
                const u32x16 num = bb * load<u32x16>(t.blockWb + 16 * b) + a * load<u32x16>(t.blockWa + 16 * b);
                const i32x16 n = (i32x16)num;
                const i32x8 n0 = __builtin_shufflevector(n, n, 0, 1, 2, 3, 4, 5, 6, 7);
                const i32x8 n1 = __builtin_shufflevector(n, n, 8, 9, 10, 11, 12, 13, 14, 15);
                const i32x8 q0 = __builtin_convertvector(__builtin_convertvector(n0, f64x8) * inverse + kQuotientBias, i32x8);
                const i32x8 q1 = __builtin_convertvector(__builtin_convertvector(n1, f64x8) * inverse + kQuotientBias, i32x8);
                const i32x16 q = __builtin_shufflevector(q0, q1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
                store(out + x, narrow8((u32x16)q));
            }
        }
#endif
        for (; x < t.dW; ++x) {
            const int32_t cx = t.colIndex[x];
            const uint64_t fx = t.colWeight[x];
            const uint64_t num = uint64_t(blend[cx]) * (t.dx - fx) + uint64_t(blend[cx - 1]) * fx;
            out[x] = uint8_t(t.fast ? (num * t.reciprocal) >> t.shift : num / t.divisor);
        }
    }
}

}  // namespace

void resizeBilinearGray(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH) {
    if (!src || !dst || dW <= 0 || dH <= 0) return;
    if (sW <= 0 || sH <= 0) {
        std::memset(dst, 0, size_t(dW) * dH);
        return;
    }
    BilinearTables t;
    t.sW = sW, t.sH = sH, t.dW = dW, t.dH = dH;
    // Positions in units of 1 / d of a source pixel; a destination side of 1
    // counts as d = 1 and samples index 0.
    t.dx = dW > 1 ? uint64_t(dW - 1) : 1;
    t.dy = dH > 1 ? uint64_t(dH - 1) : 1;
    t.divisor = t.dx * t.dy;

    // Column c = the smallest multiple of dx, at least dx, not below x (sW - 1);
    // source columns cx - 1 and cx with weights fx and dx - fx.
    qor::vector<int32_t> colIndex(dW);
    qor::vector<uint32_t> colWeight(dW);
    for (int32_t x = 0; x < dW; ++x) {
        const uint64_t pos = uint64_t(x) * uint64_t(sW - 1);
        uint64_t c = (pos + t.dx - 1) / t.dx * t.dx;
        if (c < t.dx) c = t.dx;
        colIndex[x] = int32_t(c / t.dx);
        colWeight[x] = uint32_t(c - pos);
    }
    t.colIndex = colIndex.begin();
    t.colWeight = colWeight.begin();

    // Window tables of the vector path.
    t.blocks = dW / 16;
    qor::vector<int32_t> base(t.blocks);
    qor::vector<uint32_t> left(16 * t.blocks), right(16 * t.blocks), wa(16 * t.blocks), wb(16 * t.blocks);
    for (int32_t b = 0; b < t.blocks; ++b) {
        const int32_t first = colIndex[16 * b] - 1;
        base[b] = colIndex[16 * b + 15] - first < 32 ? first : -1;
        for (int32_t k = 0; k < 16; ++k) {
            const int32_t x = 16 * b + k;
            left[x] = uint32_t(colIndex[x] - 1 - first);
            right[x] = uint32_t(colIndex[x] - first);
            wa[x] = colWeight[x];
            wb[x] = uint32_t(t.dx) - colWeight[x];
        }
    }
    t.blockBase = base.begin();
    t.blockLeft = left.begin();
    t.blockRight = right.begin();
    t.blockWa = wa.begin();
    t.blockWb = wb.begin();

    // Exact division by the constant divisor: the numerator is at most 255 *
    // divisor, so with 2^shift > 255 * divisor^2 the product by the rounded-up
    // reciprocal truncates to the true quotient.
    t.fast = t.divisor < (uint64_t(1) << 23);
    t.shift = 0;
    while (t.fast && (uint64_t(1) << t.shift) <= 255 * t.divisor * t.divisor) ++t.shift;
    t.reciprocal = t.fast ? ((uint64_t(1) << t.shift) / t.divisor) + 1 : 0;

    // Vertical blend of one output row; 32 spare entries let the last window
    // of the vector path read past the row.
    qor::vector<uint32_t> blend(sW + 33);
    bilinearRows(src, dst, t, blend.begin());
}

void resizeBilinearRgba(const uint8_t* src, uint32_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH) {
    if (!src || !dst || dW <= 0 || dH <= 0) return;
    uint8_t* out = reinterpret_cast<uint8_t*>(dst);
    if (sW <= 0 || sH <= 0) {
        for (size_t i = 0; i < size_t(dW) * dH; ++i) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = 0;
            out[4 * i + 3] = 255;
        }
        return;
    }
    // Steps from a 0.05-pixel inset to size - 1.05; a destination side of 1
    // samples position 0.05 only. Exactly dW x dH pixels are written.
    const float stepY = dH > 1 ? (float(sH) - 0.1f - 1.0f) / float(dH - 1) : 0.0f;
    const float stepX = dW > 1 ? (float(sW) - 0.1f - 1.0f) / float(dW - 1) : 0.0f;
    const size_t pitch = size_t(sW) * 4;
    float py = 0.05f;
    for (int32_t y = 0; y < dH; ++y, py += stepY) {
        int32_t iy = int32_t(py);
        float fy = py - float(iy);
        // A single source row is replicated; otherwise rows iy and iy + 1 exist.
        if (sH == 1) {
            iy = 0;
            fy = 0.0f;
        } else if (iy > sH - 2) {
            iy = sH - 2;
        } else if (iy < 0) {
            iy = 0;
        }
        const uint8_t* r0 = src + size_t(iy) * pitch;
        const uint8_t* r1 = sH == 1 ? r0 : r0 + pitch;
        float px = 0.05f;
        for (int32_t x = 0; x < dW; ++x, px += stepX) {
            int32_t ix = int32_t(px);
            float fx = px - float(ix);
            int32_t next = 4;
            if (sW == 1) {
                ix = 0;
                fx = 0.0f;
                next = 0;
            } else if (ix > sW - 2) {
                ix = sW - 2;
            } else if (ix < 0) {
                ix = 0;
            }
            const uint8_t* a = r0 + size_t(ix) * 4;
            const uint8_t* b = r1 + size_t(ix) * 4;
            uint8_t* o = out + (size_t(y) * dW + x) * 4;
            for (int32_t ch = 0; ch < 3; ++ch) {
                const float left = std::fma(float(a[ch]), 1.0f - fy, float(b[ch]) * fy);
                const float right = std::fma(float(a[ch + next]), 1.0f - fy, float(b[ch + next]) * fy);
                const float v = std::fma(left, 1.0f - fx, right * fx);
                o[ch] = uint8_t(int32_t(v));
            }
            o[3] = 255;
        }
    }
}

bool resizeBilinearYuv420sp(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH) {
    if (!src || !dst || dW > sW || dH > sH) return false;
    if (dW <= 0 || dH <= 0) return true;
    const int32_t stepY = (sH << 12) / dH, stepX = (sW << 12) / dW;
    const int32_t startY = (stepY - 4096) >> 1, startX = (stepX - 4096) >> 1;

    // Luma. The neighbour below or to the right is clamped to the plane; it is
    // read only with weight 0 at the last row or column.
    for (int32_t y = 0; y < dH; ++y) {
        const int32_t py = startY + y * stepY;
        const uint32_t fy = uint32_t(py & 4095);
        const int32_t iy = py >> 12;
        const uint8_t* r0 = src + size_t(iy) * sW;
        const uint8_t* r1 = src + size_t(iy + 1 < sH ? iy + 1 : sH - 1) * sW;
        uint8_t* out = dst + size_t(y) * dW;
        for (int32_t x = 0; x < dW; ++x) {
            const int32_t px = startX + x * stepX;
            const uint32_t fx = uint32_t(px & 4095);
            const int32_t ix = px >> 12;
            const int32_t ix1 = ix + 1 < sW ? ix + 1 : sW - 1;
            const uint32_t top = r0[ix] * (4096 - fx) + r0[ix1] * fx;
            const uint32_t bottom = r1[ix] * (4096 - fx) + r1[ix1] * fx;
            out[x] = uint8_t((top * (4096 - fy) + bottom * fy) >> 24);
        }
    }

    // Chroma pairs.
    const int32_t sRows = sH >> 1, sPairs = sW >> 1, dRows = dH >> 1, dPairs = dW >> 1;
    if (dRows == 0 || dPairs == 0) return true;
    const uint8_t* sc = src + size_t(sW) * sH;
    uint8_t* dc = dst + size_t(dW) * dH;
    const size_t sPitch = size_t(sW & ~1), dPitch = size_t(dW & ~1);
    const int32_t cy = dH < 2 ? 0 : ((sH & ~1) * 4096) / (dH & ~1);
    const int32_t cx = dW < 2 ? 0 : ((sW & ~1) * 4096) / (dW & ~1);
    auto pair = [&](int32_t row, int32_t col) {
        return sc + size_t(clampIndex(row, sRows)) * sPitch + 2 * size_t(clampIndex(col, sPairs));
    };
    const int32_t evenRows = 2 * (dH >> 2), evenPairs = 2 * (dW >> 2);
    for (int32_t r = 0; r < evenRows; ++r) {
        const int32_t py = startY + r * cy;
        const uint32_t fy = uint32_t(py & 4095);
        const int32_t iy = py >> 12;
        uint8_t* out = dc + size_t(r) * dPitch;
        for (int32_t j = 0; j < evenPairs; ++j) {
            const int32_t px = startX + j * cx;
            const uint32_t fx = uint32_t(px & 4095);
            const int32_t ix = px >> 12;
            const uint8_t *a = pair(iy, ix), *b = pair(iy, ix + 1), *c = pair(iy + 1, ix), *d = pair(iy + 1, ix + 1);
            for (int32_t k = 0; k < 2; ++k) {
                const uint32_t top = a[k] * (4096 - fx) + b[k] * fx;
                const uint32_t bottom = c[k] * (4096 - fx) + d[k] * fx;
                out[2 * j + k] = uint8_t((top * (4096 - fy) + bottom * fy) >> 24);
            }
        }
        if (dPairs > evenPairs) {  // last pair: vertical interpolation only
            const int32_t ix = (startX + evenPairs * cx) >> 12;
            const uint8_t *a = pair(iy, ix), *c = pair(iy + 1, ix);
            for (int32_t k = 0; k < 2; ++k)
                out[2 * evenPairs + k] = uint8_t((a[k] * (4096 - fy) + c[k] * fy) >> 12);
        }
    }
    if (dRows > evenRows) {  // last row: horizontal interpolation only
        const int32_t iy = (startY + evenRows * cy) >> 12;
        uint8_t* out = dc + size_t(evenRows) * dPitch;
        for (int32_t j = 0; j < evenPairs; ++j) {
            const int32_t px = startX + j * cx;
            const uint32_t fx = uint32_t(px & 4095);
            const int32_t ix = px >> 12;
            const uint8_t *a = pair(iy, ix), *b = pair(iy, ix + 1);
            for (int32_t k = 0; k < 2; ++k) out[2 * j + k] = uint8_t((a[k] * (4096 - fx) + b[k] * fx) >> 12);
        }
        if (dPairs > evenPairs) {
            // The pair to the left, or the source pair itself when there is none.
            const uint8_t* from =
                evenPairs > 0 ? out + 2 * (evenPairs - 1) : pair(iy, (startX + evenPairs * cx) >> 12);
            out[2 * evenPairs] = from[0];
            out[2 * evenPairs + 1] = from[1];
        }
    }
    return true;
}

// ---- nearest sampling ----

namespace {

template <int kBytes>
void nearestElements(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H, int32_t w, int32_t h) {
    if (W % w == 0 && H % h == 0) {
        const int32_t kx = W / w, ky = H / h;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = src + (size_t(ky / 2) + size_t(y) * ky) * size_t(W) * kBytes;
            uint8_t* out = dst + size_t(y) * w * kBytes;
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(out + size_t(x) * kBytes, row + (size_t(kx / 2) + size_t(x) * kx) * kBytes, kBytes);
        }
        return;
    }
    const float sx = float(W) / float(w), sy = float(H) / float(h);
    float py = sy / 2;
    for (int32_t y = 0; y < h; ++y, py += sy) {
        // Accumulated positions are clamped to the plane.
        const uint8_t* row = src + size_t(clampIndex(int32_t(py), H)) * W * kBytes;
        uint8_t* out = dst + size_t(y) * w * kBytes;
        float px = sx / 2;
        for (int32_t x = 0; x < w; ++x, px += sx)
            std::memcpy(out + size_t(x) * kBytes, row + size_t(clampIndex(int32_t(px), W)) * kBytes, kBytes);
    }
}

}  // namespace

void resizeNearest(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H, int32_t w, int32_t h,
                   int32_t elementBytes) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    if (W <= 0 || H <= 0) {
        std::memset(dst, 0, size_t(w) * h * size_t(elementBytes > 0 ? elementBytes : 0));
        return;
    }
    switch (elementBytes) {
        case 1: nearestElements<1>(src, dst, W, H, w, h); break;
        case 2: nearestElements<2>(src, dst, W, H, w, h); break;
        case 4: nearestElements<4>(src, dst, W, H, w, h); break;
        default: break;
    }
}

void resizeNearestPlanar(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH,
                         ImageFormat format) {
    if (!src || !dst || sW <= 0 || sH <= 0 || dW <= 0 || dH <= 0) return;
    resizeNearest(src, dst, sW, sH, dW, dH, 1);
    int32_t cw, ch, dcw, dch;
    switch (format) {
        case FORMAT_YVU9:
            cw = (sW + 3) >> 2, ch = 2 * ((sH + 3) >> 2);
            dcw = (dW + 3) >> 2, dch = 2 * ((dH + 3) >> 2);
            break;
        case FORMAT_YV16:
            cw = sW >> 1, ch = 2 * sH;
            dcw = dW >> 1, dch = 2 * dH;
            break;
        case FORMAT_YUV420P:
            cw = sW >> 1, ch = sH & ~1;
            dcw = dW >> 1, dch = dH & ~1;
            break;
        default: return;
    }
    resizeNearest(src + size_t(sW) * sH, dst + size_t(dW) * dH, cw, ch, dcw, dch, 1);
}

void halvePlanarYuv(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, ImageFormat format) {
    if (!src || !dst || w <= 0 || h <= 0) return;
    if (format == FORMAT_YUV420SP) {
        downscaleBoxPow2Yuv420sp(src, dst, w, h, 1);
        return;
    }
    int32_t cw, ch, dcw, dch;
    if (format == FORMAT_YVU9) {
        cw = (w + 3) >> 2, ch = (h + 3) >> 2;
        dcw = ((w >> 1) + 3) >> 2, dch = ((h >> 1) + 3) >> 2;
    } else if (format == FORMAT_YUV420P) {
        cw = w >> 1, ch = h >> 1;
        dcw = w >> 2, dch = h >> 2;
    } else {
        return;
    }
    downscaleBoxPow2(src, dst, h, w, 1);
    if (dcw == 0 || dch == 0) return;
    // Exact halvings are box averages; every other ratio is resampled so that
    // all destination chroma is written.
    const bool halving = dcw == cw >> 1 && dch == ch >> 1 && cw % dcw == 0 && ch % dch == 0;
    const uint8_t* sc = src + size_t(w) * h;
    uint8_t* dc = dst + size_t(w >> 1) * size_t(h >> 1);
    for (int32_t plane = 0; plane < 2; ++plane) {
        const uint8_t* in = sc + size_t(plane) * cw * ch;
        uint8_t* out = dc + size_t(plane) * dcw * dch;
        if (halving)
            downscaleBoxPow2(in, out, ch, cw, 1);
        else
            resizeBilinearGray(in, out, cw, ch, dcw, dch);
    }
}

// Resampling kernels.
#include "qor/Resampling.h"

#include "qor/ExactQuotient.h"
#include "qor/VectorTypes.h"

#include <cmath>
#include <cstring>
#include <type_traits>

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
template <int N>
QOR_INLINE void halveRowsCopy(const uint8_t* src, uint8_t* dst, int32_t oh, int32_t ow, size_t pitch) {
    for (int32_t y = 0; y < oh; ++y) {
        const uint8_t* r0 = src + size_t(2 * y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        uint8_t* out = dst + size_t(y) * ow;
        int32_t x = 0;
#if QOR_HAVE_VECTORS
        if constexpr (N > 0) {
            using namespace qor::simd;
            // Pairs of bytes as 16-bit lanes: low byte left pixel, high byte right.
            for (; x + 16 <= ow; x += 16) {
                const u16x16 a = load<u16x16>(r0 + 2 * x), b = load<u16x16>(r1 + 2 * x);
                const u16x16 sum = (a & 0xFF) + (a >> 8) + (b & 0xFF) + (b >> 8);
                store(out + x, __builtin_convertvector(sum >> 2, u8x16));
            }
        }
#endif
        for (; x < ow; ++x) out[x] = uint8_t((uint32_t(r0[2 * x]) + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
    }
}

QOR_BY_COPY(halveRows, (const uint8_t* src, uint8_t* dst, int32_t oh, int32_t ow, size_t pitch),
            (src, dst, oh, ow, pitch), halveRowsCopy)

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
        if (src.colStride == 1 && dst.colStride == 1) {
            // Rows of bytes: each byte paired with itself 16 at a time, the
            // second row a copy of the first.
            const uint8_t* in = src.row(y);
            int32_t x = 0;
#if QOR_X86_BUILTINS
            for (; x + 16 <= src.cols; x += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 2 * x), _mm_unpacklo_epi8(v, v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 2 * x + 16), _mm_unpackhi_epi8(v, v));
            }
#endif
            for (; x < src.cols; ++x) top[2 * x] = top[2 * x + 1] = in[x];
            std::memcpy(bottom, top, size_t(2 * src.cols));
            continue;
        }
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

// One axis of the corner-aligned rule. Destination index i samples source
// position i (s - 1) / d with d = max(destination size - 1, 1); in units of
// 1 / d, c is the smallest multiple of d, at least d, not below i (s - 1). The
// source indices index - 1 and index = c / d are read, with the weights
// weight = c - i (s - 1) and d - weight.
struct AxisSample {
    int32_t index;
    uint32_t weight;  // of index - 1
};

// The samples of i = 0, 1, 2, ... in turn: the position i (s - 1) advances as
// a quotient and remainder by d, without a division per index.
class AxisWalk {
public:
    AxisWalk(int32_t sourceSize, uint32_t d)
        : d_(d), stepQuotient_(uint32_t(sourceSize - 1) / d), stepRemainder_(uint32_t(sourceSize - 1) % d) {}

    // Without branches on the remainder, whose pattern a branch predictor
    // misses about half the time.
    AxisSample next() {
        const uint32_t inside = uint32_t(remainder_ != 0);
        AxisSample s = {int32_t(quotient_ + inside), (d_ - remainder_) & (0u - inside)};
        if (s.index == 0) s = {1, d_};  // position 0: c = d
        remainder_ += stepRemainder_;
        const uint32_t carry = uint32_t(remainder_ >= d_);
        remainder_ -= d_ & (0u - carry);
        quotient_ += stepQuotient_ + carry;
        return s;
    }

private:
    uint32_t d_, stepQuotient_, stepRemainder_;
    uint32_t quotient_ = 0, remainder_ = 0;
};

// What every path of the gray resize shares.
struct BilinearJob {
    const uint8_t* src;
    uint8_t* dst;
    int32_t sW, sH, dW, dH;
    uint32_t dx, dy;         // column and row units
    const AxisSample* cols;  // per output column: cx (cx - 1 and cx are read) and fx, the weight of cx - 1
    const AxisSample* rows;  // the same for the output rows
    uint32_t* blend;         // scalar rows: the vertical blends of a row, sW + 1 entries
};

// Source rows of output row y and their weights.
struct RowPair {
    const uint8_t* lower;
    const uint8_t* upper;
    uint32_t wl, wu;
    int32_t lowerIndex, upperIndex;
};

inline RowPair rowPair(const BilinearJob& j, int32_t y) {
    const AxisSample r = j.rows[y];
    const int32_t lower = r.index < j.sH ? r.index : j.sH - 1;  // a source one row high is replicated
    return {j.src + size_t(lower) * j.sW, j.src + size_t(r.index - 1) * j.sW, j.dy - r.weight, r.weight, lower,
            r.index - 1};
}

// Vertical blends (at most 255 dy < 2^24) of the columns from `from` on, and
// the entry at sW that a source one pixel wide reads.
inline void blendColumns(const BilinearJob& j, const RowPair& r, int32_t from) {
    for (int32_t c = from; c < j.sW; ++c) j.blend[c] = r.lower[c] * r.wl + r.upper[c] * r.wu;
    j.blend[j.sW] = j.blend[j.sW - 1];
}

// The numerator of output column x from the blended row, at most 255 dx dy.
inline uint64_t numerator(const BilinearJob& j, int32_t x) {
    const int32_t cx = j.cols[x].index;
    const uint64_t fx = j.cols[x].weight;
    return uint64_t(j.blend[cx]) * (j.dx - fx) + uint64_t(j.blend[cx - 1]) * fx;
}

// Divisors beyond the exact quotient: a 64-bit division per pixel.
void bilinearRowsDividing(const BilinearJob& j) {
    const uint64_t divisor = uint64_t(j.dx) * j.dy;
    for (int32_t y = 0; y < j.dH; ++y) {
        blendColumns(j, rowPair(j, y), 0);
        uint8_t* out = j.dst + size_t(y) * j.dW;
        for (int32_t x = 0; x < j.dW; ++x) out[x] = uint8_t(numerator(j, x) / divisor);
    }
}

#if QOR_HAVE_VECTORS
// a wa + b wb in 32-bit lanes, weights below 2^16. SSE2 has no 32-bit lane
// multiply: each product is low16(a) w + (high16(a) w << 16) modulo 2^32, from
// the low and high halves of 16 x 16-bit products.
template <int N>
QOR_INLINE typename qor::simd::Lanes<N>::u32 blendRows(const typename qor::simd::Lanes<N>::u32& a, uint32_t wa,
                                                       const typename qor::simd::Lanes<N>::u32& b, uint32_t wb) {
#if QOR_X86_BUILTINS
    if constexpr (N == 4) {
        typedef typename qor::simd::Lanes<4>::u32 U;
        typedef uint16_t H __attribute__((vector_size(16)));
        const H x = (H)a, y = (H)b;
        const H va = (H)(U{} + wa * 0x10001u), vb = (H)(U{} + wb * 0x10001u);
        const U low = (U)(x * va) + (U)(y * vb);
        const H high = (H)__builtin_ia32_pmulhuw128((__v8hi)x, (__v8hi)va) +
                       (H)__builtin_ia32_pmulhuw128((__v8hi)y, (__v8hi)vb);
        return low + ((U)high << 16);
    }
#endif
    return a * wa + b * wb;
}

#if QOR_X86_BUILTINS
// The quotients of the blends a wa + b wb of two blocks (a0 with b0, a1 with
// b1) as 16-bit lanes in the order of the x86 packs. The baseline blends in
// 64-bit lanes: its 32 x 32 -> 64-bit multiply takes each interpolated row
// times its weight, the even and the odd lanes apart, and the sums (the
// numerators, below 2^31) are where the quotient's own multiply reads them, in
// the low halves. Two multiplies per row and four lanes, against four 16-bit
// ones and the shifts that join their halves. The wider copies multiply
// 32-bit lanes.
template <int N>
QOR_INLINE typename qor::simd::Lanes<N>::u16Pairs blendedQuotients(const typename qor::simd::Lanes<N>::u32& a0,
                                                                   const typename qor::simd::Lanes<N>::u32& b0,
                                                                   const typename qor::simd::Lanes<N>::u32& a1,
                                                                   const typename qor::simd::Lanes<N>::u32& b1,
                                                                   uint32_t wa, uint32_t wb,
                                                                   const qor::ReciprocalQuotient& quotient) {
    if constexpr (N == 4) {
        typedef uint64_t Q __attribute__((vector_size(16)));
        const Q va = Q{} + wa, vb = Q{} + wb;
        auto blend = [&](const Q& a, const Q& b) QOR_INLINE_LAMBDA {
            return qor::ReciprocalQuotient::productsOfLowHalves<4>(a, va) +
                   qor::ReciprocalQuotient::productsOfLowHalves<4>(b, vb);
        };
        return quotient.wordsOfHalves<4>(blend((Q)a0, (Q)b0), blend((Q)a0 >> 32, (Q)b0 >> 32), blend((Q)a1, (Q)b1),
                                         blend((Q)a1 >> 32, (Q)b1 >> 32));
    } else {
        return quotient.words<N>(blendRows<N>(a0, wa, b0, wb), blendRows<N>(a1, wa, b1, wb));
    }
}
#endif

// N output columns at a time, from the two source rows directly: the pairs
// (cx - 1, cx) of a block are gathered as 16-bit lanes, a multiply-add of the
// pairs with their weights (fx, dx - fx) interpolates each row, the rows are
// blended in 32 bits, and the numerators (those of the scalar rows, term for
// term) are divided exactly (see `divided` below). A block takes its pairs
// from a window of the 4N source columns from its first left column, widened
// to 16 bits and permuted; where the pairs are the window's own (a destination
// half as wide as the source), half the window is widened and nothing
// permuted. Blocks wider than the window (reductions by more than about 4)
// load their pairs one by one. Neighbouring blocks of one kind form a run,
// whose loop has no choice in it. Column weights must fit 16 bits
// (dx <= 32767), row weights too (dy <= 65535).
template <int N>
QOR_INLINE void bilinearRowsLanes(const BilinearJob& job, const qor::ReciprocalQuotient& divide) {
    using namespace qor::simd;
    typedef typename Lanes<N>::u32 U;
    typedef typename Lanes<N>::u16Pairs W;
    typedef typename Lanes<N>::i16Pairs S;
    enum : int32_t { kWindow, kOwnPairs, kLoads };
    // Copies that byte stores cannot alias, so they stay in registers.
    const BilinearJob j = job;
    const qor::ReciprocalQuotient quotient = divide;
    // x86 divides by the reciprocal multiply, whose 64-bit products are the one
    // multiply SSE2 has for 32-bit lanes; other targets (NEON multiplies 32-bit
    // lanes, but not 64-bit ones) by the float estimate and its correction.
    const qor::ExactQuotient estimated(quotient.divisor());
    const bool thirdBytes = quotient.inThirdBytes();
    (void)thirdBytes;
#if QOR_X86_BUILTINS
    const auto multipliers = quotient.multipliers<N>();
    (void)multipliers;
    // The baseline blends and divides own pairs by one merged multiply per row
    // value (qor::BlendQuotient) where its multipliers fit.
    const qor::BlendQuotient blend(N == 4 ? j.dx : 0, j.dy);  // unusable, and folded away, on the others
    const bool blendable = N == 4 && blend.usable();
    (void)blendable;
#endif
    auto divided = [&](const U& n) QOR_INLINE_LAMBDA {
#if QOR_X86_BUILTINS
        (void)estimated;
        return quotient.lanes<N>(n);
#else
        return estimated.lanes<N>(n);
#endif
    };
    const int32_t blocks = j.dW / N;
    struct Run {
        int32_t from, to, kind;
        bool contiguous;  // each block's window starts 2N columns after the previous one's
    };
    qor::vector<int32_t> starts(blocks);
    qor::vector<Run> runs(blocks);
    int32_t runCount = 0;
    // Per block 2N window lanes (source columns for kLoads), then 2N weights.
    // On the baseline, then the weights of the blocks once more, densely (below).
    qor::vector<uint16_t> lanes(4 * N * blocks + (N == 4 && QOR_X86_BUILTINS ? 2 * N * blocks : 0));
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t first = j.cols[N * b].index - 1;
        const bool fits = j.cols[N * b + N - 1].index - first < 4 * N;
        bool own = fits;
        uint16_t* index = lanes.begin() + 4 * N * b;
        uint16_t* weight = index + 2 * N;
        for (int32_t k = 0; k < N; ++k) {
            const int32_t cx = j.cols[N * b + k].index;
            const uint32_t fx = j.cols[N * b + k].weight;
            // Column sW is only read for a source one pixel wide: it replicates column 0.
            index[2 * k] = uint16_t(fits ? cx - 1 - first : cx - 1);
            index[2 * k + 1] = uint16_t(fits ? cx - first : (cx < j.sW ? cx : j.sW - 1));
            own = own && cx - 1 - first == 2 * k;
            weight[2 * k] = uint16_t(fx);
            weight[2 * k + 1] = uint16_t(j.dx - fx);
        }
        starts[b] = fits ? first : 0;
        const int32_t kind = own ? kOwnPairs : fits ? kWindow : kLoads;
        if (runCount > 0 && runs[runCount - 1].kind == kind) {
            Run& last = runs[runCount - 1];
            last.contiguous = last.contiguous && starts[b] == starts[b - 1] + 2 * N;
            last.to = b + 1;
        } else {
            runs[runCount++] = {b, b + 1, kind, true};
        }
    }
    // A window reads up to 4N - 1 bytes past the last column of its row (into
    // the rows below, lanes that are not used). The last rows of the source,
    // where that would leave the buffer, are read from a copy padded with
    // their last byte, one for each of the two rows of an output row.
    const size_t end = size_t(j.sW) * j.sH;
    qor::vector<uint8_t> copies(2 * (j.sW + 4 * N));
    int32_t held[2] = {-1, -1};
    auto readable = [&](int32_t which, int32_t index, const uint8_t* row) -> const uint8_t* {
        if (size_t(index) * j.sW + j.sW + 4 * N - 1 <= end) return row;
        uint8_t* copy = copies.begin() + which * (j.sW + 4 * N);
        if (held[which] != index) {
            std::memcpy(copy, row, size_t(j.sW));
            std::memset(copy + j.sW, row[j.sW - 1], 4 * N);
            held[which] = index;
        }
        return copy;
    };

    // The weights of two neighbouring blocks for the in-lane widening of
    // N = 8 at the first block: the pairs 0-3 of both blocks, then 4-7.
    qor::vector<uint16_t> spread(N == 8 ? 4 * N * blocks : 0);
    if (N == 8) {
        for (int32_t b = 0; b + 1 < blocks; ++b) {
            for (int32_t half = 0; half < 2; ++half)
                for (int32_t block = 0; block < 2; ++block)
                    std::memcpy(spread.begin() + 4 * N * b + 2 * N * half + N * block,
                                lanes.begin() + 4 * N * (b + block) + 2 * N + N * half, N * sizeof(uint16_t));
        }
    }

#if QOR_X86_BUILTINS
    // The baseline's blended own pairs read the weights of neighbouring blocks
    // from one dense array after the lanes (with the offsets counted up, about
    // 8 % faster than from the window lanes).
    uint16_t* const denseOf = lanes.begin() + 4 * N * blocks;
    if (blendable) {
        for (int32_t b = 0; b < blocks; ++b)
            std::memcpy(denseOf + 2 * N * b, lanes.begin() + 4 * N * b + 2 * N, 2 * N * sizeof(uint16_t));
    }
#endif

    // Plain pointers, which byte stores cannot alias either.
    const int32_t* const startOf = starts.begin();
    const uint16_t* const lanesOf = lanes.begin();
    const uint16_t* const spreadOf = spread.begin();
    for (int32_t y = 0; y < j.dH; ++y) {
        const RowPair r = rowPair(j, y);
        const uint8_t* const lower = readable(0, r.lowerIndex, r.lower);
        const uint8_t* const upper = readable(1, r.upperIndex, r.upper);
        const uint32_t wl = r.wl, wu = r.wu;
        uint8_t* const out = j.dst + size_t(y) * j.dW;
#if QOR_X86_BUILTINS
        // The rows of the next output row, fetched while this one is computed
        // (by the four-block loop, about 8 % faster on AVX2 with the frame in L3).
        const RowPair ahead = rowPair(j, y + 1 < j.dH ? y + 1 : y);
        const uint8_t* const aheadLower = ahead.lower;
        const uint8_t* const aheadUpper = ahead.upper;
        // Two neighbouring blocks of own pairs, 32 source bytes, with AVX2:
        // widened by in-lane interleaves with zeros (the lane-crossing widening
        // is slow on some cores), which take the pairs of each block's first
        // and second halves; their weights are laid out alike, and one pack of
        // the two quotient vectors restores the pixel order.
        auto storeOwnPairsOfTwoBlocks = [&](int32_t b) QOR_INLINE_LAMBDA {
            if constexpr (N == 8) {
                typedef uint8_t Bytes __attribute__((vector_size(32)));
                const S firstHalves = load<S>(spreadOf + 4 * N * b);
                const S secondHalves = load<S>(spreadOf + 4 * N * b + 2 * N);
                auto interpolate = [&](const uint8_t* row, U& first, U& second) QOR_INLINE_LAMBDA {
                    Bytes v = load<Bytes>(row + startOf[b]);
                    inRegister(v);
                    const S low = (S)__builtin_ia32_punpcklbw256((__v32qi)v, (__v32qi)Bytes{});
                    const S high = (S)__builtin_ia32_punpckhbw256((__v32qi)v, (__v32qi)Bytes{});
                    first = (U)multiplyAddPairs<N>(low, firstHalves);
                    second = (U)multiplyAddPairs<N>(high, secondHalves);
                };
                U lowerFirst, lowerSecond, upperFirst, upperSecond;
                interpolate(lower, lowerFirst, lowerSecond);
                interpolate(upper, upperFirst, upperSecond);
                // Per 128-bit half: block b's pixels 0-7 | block b + 1's, as
                // bytes in the low eight (or as words, then packed).
                typedef uint64_t Quads __attribute__((vector_size(32)));
                Quads bytes;
                if (thirdBytes) {
                    bytes = (Quads)quotient.bytes<N>(blendRows<N>(lowerFirst, wl, upperFirst, wu),
                                                     blendRows<N>(lowerSecond, wl, upperSecond, wu));
                } else {
                    const __v16hi words = (__v16hi)blendedQuotients<N>(lowerFirst, upperFirst, lowerSecond,
                                                                       upperSecond, wl, wu, quotient);
                    bytes = (Quads)__builtin_ia32_packuswb256(words, words);
                }
                typedef uint64_t Pair __attribute__((vector_size(16)));
                Pair p = __builtin_shufflevector(bytes, bytes, 0, 2);
                inRegister(p);
                store(out + N * b, p);
            }
        };
        // Four such blocks, 64 source bytes, when the quotients are third
        // bytes: one interleave of the quotients and one 32-byte store, and
        // the same 64 bytes of the next output row's rows prefetched.
        auto storeOwnPairsOfFourBlocks = [&](int32_t b) QOR_INLINE_LAMBDA {
            if constexpr (N == 8) {
                typedef uint8_t Bytes __attribute__((vector_size(32)));
                auto blended = [&](int32_t at, U& first, U& second) QOR_INLINE_LAMBDA {
                    const S firstHalves = load<S>(spreadOf + 4 * N * at);
                    const S secondHalves = load<S>(spreadOf + 4 * N * at + 2 * N);
                    const int32_t offset = startOf[b] + 2 * N * (at - b);
                    auto interpolate = [&](const uint8_t* row, U& low, U& high) QOR_INLINE_LAMBDA {
                        Bytes v = load<Bytes>(row + offset);
                        inRegister(v);
                        low = (U)multiplyAddPairs<N>((S)__builtin_ia32_punpcklbw256((__v32qi)v, (__v32qi)Bytes{}),
                                                     firstHalves);
                        high = (U)multiplyAddPairs<N>((S)__builtin_ia32_punpckhbw256((__v32qi)v, (__v32qi)Bytes{}),
                                                      secondHalves);
                    };
                    U lowerFirst, lowerSecond, upperFirst, upperSecond;
                    interpolate(lower, lowerFirst, lowerSecond);
                    interpolate(upper, upperFirst, upperSecond);
                    first = blendRows<N>(lowerFirst, wl, upperFirst, wu);
                    second = blendRows<N>(lowerSecond, wl, upperSecond, wu);
                };
                __builtin_prefetch(aheadLower + startOf[b], 0, 3);
                __builtin_prefetch(aheadUpper + startOf[b], 0, 3);
                U a, c, e, g;
                blended(b, a, c);
                blended(b + 2, e, g);
                // Per 128-bit half: blocks b and b + 2 (low half), b + 1 and
                // b + 3 (high half), eight pixels each.
                typedef uint64_t Quads __attribute__((vector_size(32)));
                const Quads bytes = (Quads)qor::ReciprocalQuotient::bytesOfFour<N>(a, c, e, g, multipliers);
                Quads ordered = __builtin_shufflevector(bytes, bytes, 0, 2, 1, 3);
                inRegister(ordered);
                store(out + N * b, ordered);
            }
        };
        // Four blocks of own pairs on the baseline (SSE2), 32 source bytes of
        // each row: each row interpolated by pmaddwd, each row value times its
        // row's multiplier (the even pixels in place, the odd ones moved down
        // by pshufd) and the two products of a pixel added; the high halves of
        // the sums, gathered by shufps, hold the quotients from bit s - 32 on,
        // the odd pixels' shifted to the upper 16 bits, so that one shift and
        // a pack give the 16 pixels. The same 32 bytes of the next output
        // row's rows are prefetched.
        __m128i lowerMultiplier = _mm_setzero_si128(), upperMultiplier = _mm_setzero_si128();
        if constexpr (N == 4) {
            if (blendable) {
                lowerMultiplier = _mm_set1_epi32(int32_t(uint32_t(blend.multiplier(wl))));
                upperMultiplier = _mm_set1_epi32(int32_t(uint32_t(blend.multiplier(wu))));
            }
        }
        const __m128i blendShift = _mm_cvtsi32_si128(int32_t(blend.shift() - 32));
        auto storeOwnPairsBlended = [&](int32_t b, int32_t offset) QOR_INLINE_LAMBDA {
            if constexpr (N == 4) {
                __builtin_prefetch(aheadLower + offset, 0, 3);
                __builtin_prefetch(aheadUpper + offset, 0, 3);
                const __m128i zero = _mm_setzero_si128();
                auto sourceBytes = [&](const uint8_t* row, int32_t at) QOR_INLINE_LAMBDA {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + offset + 2 * N * (at - b)));
                };
                auto weights = [&](int32_t at) QOR_INLINE_LAMBDA {
                    return _mm_load_si128(reinterpret_cast<const __m128i*>(denseOf + 2 * N * at));
                };
                auto highHalves = [](const __m128i& x, const __m128i& y) QOR_INLINE_LAMBDA {
                    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), 0xDD));
                };
                auto products = [&](const __m128i& h0, const __m128i& h1) QOR_INLINE_LAMBDA {
                    return _mm_add_epi64(_mm_mul_epu32(h0, lowerMultiplier), _mm_mul_epu32(h1, upperMultiplier));
                };
                // The quotients of eight pixels (blocks at and at + 1) as 16-bit
                // lanes. Eight at a time keep GCC's code in registers (all 16
                // pixels' rows at once spilled).
                auto eight = [&](int32_t at) QOR_INLINE_LAMBDA {
                    const __m128i l = sourceBytes(lower, at), u = sourceBytes(upper, at);
                    const __m128i first = weights(at), second = weights(at + 1);
                    const __m128i l0 = _mm_madd_epi16(_mm_unpacklo_epi8(l, zero), first);
                    const __m128i u0 = _mm_madd_epi16(_mm_unpacklo_epi8(u, zero), first);
                    const __m128i even0 = products(l0, u0);
                    const __m128i odd0 = products(_mm_shuffle_epi32(l0, 0xF5), _mm_shuffle_epi32(u0, 0xF5));
                    const __m128i l1 = _mm_madd_epi16(_mm_unpackhi_epi8(l, zero), second);
                    const __m128i u1 = _mm_madd_epi16(_mm_unpackhi_epi8(u, zero), second);
                    const __m128i even1 = products(l1, u1);
                    const __m128i odd1 = products(_mm_shuffle_epi32(l1, 0xF5), _mm_shuffle_epi32(u1, 0xF5));
                    const __m128i joined =
                        _mm_or_si128(highHalves(even0, even1), _mm_slli_epi32(highHalves(odd0, odd1), 16));
                    return _mm_srl_epi16(joined, blendShift);
                };
                const __m128i low = eight(b);
                const __m128i high = eight(b + 2);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + N * b), _mm_packus_epi16(low, high));
            }
        };
#endif
        // The blocks of one run: two at a time, which schedules better.
        auto run = [&](int32_t from, int32_t to, auto kind) QOR_INLINE_LAMBDA {
            // One row interpolated at the block's columns: at most 255 dx.
            auto interpolate = [&](int32_t b, const uint8_t* row, const S& weights) QOR_INLINE_LAMBDA {
                const uint16_t* index = lanesOf + 4 * N * b;
                W pairs;
                if constexpr (decltype(kind)::value == kLoads) {
                    for (int32_t i = 0; i < 2 * N; ++i) pairs[i] = row[index[i]];
                } else {
                    pairs = widenBytePairs<N>(row + startOf[b]);
                    if constexpr (decltype(kind)::value == kWindow)
                        pairs = permute(pairs, widenBytePairs<N>(row + startOf[b] + 2 * N), load<W>(index));
                }
                return (U)multiplyAddPairs<N>((S)pairs, weights);
            };
            auto numerators = [&](int32_t b) QOR_INLINE_LAMBDA {
                const S weights = load<S>(lanesOf + 4 * N * b + 2 * N);
                return blendRows<N>(interpolate(b, lower, weights), wl, interpolate(b, upper, weights), wu);
            };
#if QOR_X86_BUILTINS
            // Both rows of two blocks, blended and divided together.
            auto storeTwoBlocks = [&](int32_t b) QOR_INLINE_LAMBDA {
                if constexpr (N <= 8) {
                    const S first = load<S>(lanesOf + 4 * N * b + 2 * N);
                    const S second = load<S>(lanesOf + 4 * N * (b + 1) + 2 * N);
                    const U lowerFirst = interpolate(b, lower, first), upperFirst = interpolate(b, upper, first);
                    const U lowerSecond = interpolate(b + 1, lower, second);
                    const U upperSecond = interpolate(b + 1, upper, second);
                    storePackedWords<N>(out + N * b, (S)blendedQuotients<N>(lowerFirst, upperFirst, lowerSecond,
                                                                            upperSecond, wl, wu, quotient));
                }
            };
#endif
            int32_t b = from;
            for (; b + 2 <= to; b += 2) {
#if QOR_X86_BUILTINS
                if constexpr (N == 8 && decltype(kind)::value == kOwnPairs) {
                    if (startOf[b + 1] == startOf[b] + 2 * N) {
                        storeOwnPairsOfTwoBlocks(b);
                        continue;
                    }
                }
#endif
#if QOR_X86_BUILTINS
                if constexpr (N <= 8) {
                    storeTwoBlocks(b);
                    continue;
                }
#endif
                const U first = numerators(b), second = numerators(b + 1);
                storeLowBytesPair<N>(out + N * b, divided(first), divided(second));
            }
            if (b < to) storeLowBytes<N>(out + N * b, divided(numerators(b)));
        };
        for (int32_t k = 0; k < runCount; ++k) {
            const Run& ru = runs.begin()[k];
            if (ru.kind == kOwnPairs) {
                int32_t b = ru.from;
#if QOR_X86_BUILTINS
                if constexpr (N == 8) {
                    const int32_t to = ru.to;
                    if (thirdBytes && ru.contiguous)
                        for (; b + 4 <= to; b += 4) storeOwnPairsOfFourBlocks(b);
                } else if constexpr (N == 4) {
                    const int32_t to = ru.to;
                    if (blendable && ru.contiguous)
                        for (int32_t offset = startOf[b]; b + 4 <= to; b += 4, offset += 8 * N)
                            storeOwnPairsBlended(b, offset);
                }
#endif
                run(b, ru.to, std::integral_constant<int32_t, kOwnPairs>());
            } else if (ru.kind == kWindow)
                run(ru.from, ru.to, std::integral_constant<int32_t, kWindow>());
            else
                run(ru.from, ru.to, std::integral_constant<int32_t, kLoads>());
        }
        for (int32_t x = N * blocks; x < j.dW; ++x) {
            const int32_t cx = j.cols[x].index, right = cx < j.sW ? cx : j.sW - 1;
            const uint32_t fx = j.cols[x].weight;
            auto at = [&](const uint8_t* row) { return row[cx - 1] * fx + row[right] * (j.dx - fx); };
            out[x] = uint8_t(quotient(at(r.lower) * wl + at(r.upper) * wu));
        }
    }
}

QOR_BY_WIDTH(bilinearRowsPairs, (const BilinearJob& j, const qor::ReciprocalQuotient& quotient), (j, quotient),
             bilinearRowsLanes)
#endif

// Scalar rows with the exact quotient.
void bilinearRows(const BilinearJob& j, const qor::ExactQuotient& quotient) {
    for (int32_t y = 0; y < j.dH; ++y) {
        blendColumns(j, rowPair(j, y), 0);
        uint8_t* out = j.dst + size_t(y) * j.dW;
        for (int32_t x = 0; x < j.dW; ++x) out[x] = uint8_t(quotient(uint32_t(numerator(j, x))));
    }
}

}  // namespace

void resizeBilinearGray(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH) {
    if (!src || !dst || dW <= 0 || dH <= 0) return;
    if (sW <= 0 || sH <= 0) {
        std::memset(dst, 0, size_t(dW) * dH);
        return;
    }
    BilinearJob j;
    j.src = src, j.dst = dst;
    j.sW = sW, j.sH = sH, j.dW = dW, j.dH = dH;
    // A destination side of 1 counts as one unit and samples index 0.
    j.dx = dW > 1 ? uint32_t(dW - 1) : 1;
    j.dy = dH > 1 ? uint32_t(dH - 1) : 1;
    qor::vector<AxisSample> samples(dW + dH);  // the columns, then the rows
    AxisWalk columns(sW, j.dx), rows(sH, j.dy);
    for (int32_t x = 0; x < dW; ++x) samples[x] = columns.next();
    for (int32_t y = 0; y < dH; ++y) samples[dW + y] = rows.next();
    j.cols = samples.begin();
    j.rows = samples.begin() + dW;
    j.blend = nullptr;

    const uint64_t divisor = uint64_t(j.dx) * j.dy;
    const bool exact = qor::ExactQuotient::fits(divisor);
#if QOR_HAVE_VECTORS
    if (qor::ReciprocalQuotient::fits(divisor) && j.dx <= 32767 && j.dy <= 65535 &&
        qor::simd::activeCopy() != qor::simd::Copy::Scalar) {
        bilinearRowsPairs(j, qor::ReciprocalQuotient{uint32_t(divisor)});
        return;
    }
#endif
    // The scalar rows keep the vertical blends of a row, with the replicated
    // entry at sW.
    qor::vector<uint32_t> blend(sW + 1);
    j.blend = blend.begin();
    if (exact)
        bilinearRows(j, qor::ExactQuotient{uint32_t(divisor)});
    else
        bilinearRowsDividing(j);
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

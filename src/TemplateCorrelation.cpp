/*
 * Computes the sums of products of a kernel at each place it fits in a patch, and separately the
 * sums from which a correlation score can be worked out. The entry point checks the sizes, then
 * picks the vector code or the plain loops, which fill the same grid. The vector code first packs
 * neighbouring values into pairs, so that one multiply-add covers two kernel columns for several
 * windows. Its buffers belong to the thread and are refilled on each call.
 */
#include "TemplateCorrelation.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "qor/VectorTypes.h"

namespace {

#if QOR_HAVE_VECTORS
// Kept per thread: value pairs of the patch and of the kernel. pairs[r qw + x]
// holds patch values x and x + 1 of row r as two 16-bit halves (0 past the
// row), kernelPairs[a kw + c] kernel values 2c and 2c + 1 of row a.
struct PairScratch {
    std::vector<int32_t> pairs, kernelPairs, row;
};

// Values must fit 16 signed bits. The unsigned casts keep a negative first value from spilling
// into the upper half: (-1, 2) becomes 0x0002FFFF.
int32_t packPair(int32_t first, int32_t second) {
    return int32_t(uint32_t(uint16_t(int16_t(first))) | (uint32_t(uint16_t(int16_t(second))) << 16));
}

template <int N>
QOR_INLINE void correlationsCopy(const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny,
                                 int32_t nx, int32_t* out) {
    {
        const int32_t oy = py - ny + 1, ox = px - nx + 1;
        typedef typename qor::simd::Lanes<N>::i32 I;
        typedef typename qor::simd::Lanes<N>::i16Pairs P;
        // With px = 20, nx = 5 and N = 8 there are 16 windows, so kw = 3, blocks = 2 and qw = 22.
        // The extra 2 kw entries keep the loads of the last block within its row.
        const int32_t kw = (nx + 1) / 2, blocks = (ox + N - 1) / N, qw = blocks * N + 2 * kw;
        thread_local PairScratch scratch;
        scratch.kernelPairs.resize(size_t(ny) * size_t(kw));
        for (int32_t a = 0; a < ny; ++a)
            for (int32_t c = 0; c < kw; ++c) {
                const int32_t* k = kernel + size_t(a) * size_t(nx);
                scratch.kernelPairs[size_t(a) * size_t(kw) + size_t(c)] =
                    packPair(k[2 * c], 2 * c + 1 < nx ? k[2 * c + 1] : 0);
            }
        scratch.pairs.resize(size_t(py) * size_t(qw));
        // A patch row followed by zeros (qw > px): the pairs without a test.
        scratch.row.assign(size_t(qw) + 1, 0);
        int32_t* row = scratch.row.data();
        for (int32_t r = 0; r < py; ++r) {
            // Overwrites just the first px entries, so the zeros behind them stay for every row.
            std::memcpy(row, patch + size_t(r) * size_t(px), size_t(px) * sizeof(int32_t));
            int32_t* q = scratch.pairs.data() + size_t(r) * size_t(qw);
            for (int32_t x = 0; x < qw; ++x) q[x] = packPair(row[x], row[x + 1]);
        }
        const int32_t* kp = scratch.kernelPairs.data();
        for (int32_t i = 0; i < oy; ++i)
            for (int32_t block = 0; block < blocks; ++block) {
                I acc{};
                for (int32_t a = 0; a < ny; ++a) {
                    const int32_t* q = scratch.pairs.data() + size_t(i + a) * size_t(qw) + size_t(block * N);
                    const int32_t* k = kp + size_t(a) * size_t(kw);
                    // Lane l multiplies kernel values 2c and 2c + 1 by the patch values at j0 + l
                    // + 2c and the one after, then adds both products to the sum of window j0 + l.
                    for (int32_t c = 0; c < kw; ++c)
                        acc += qor::simd::multiplyAddPairs<N>((P)(I{} + k[c]), (P)qor::simd::load<I>(q + 2 * c));
                }
                // The last block may run past the grid: with ox = 18 and N = 8 it starts at 16 and
                // stores 2 lanes, the rest being dropped.
                const int32_t j0 = block * N, n = ox - j0 < N ? ox - j0 : N;
                for (int32_t l = 0; l < n; ++l) out[size_t(i) * size_t(ox) + size_t(j0 + l)] = acc[l];
            }
    }
}

QOR_BY_WIDTH(correlations,
            (const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny, int32_t nx,
             int32_t* out),
            (patch, py, px, kernel, ny, nx, out), correlationsCopy)
#endif

}  // namespace

void templateCorrelationsPlain(const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny,
                               int32_t nx, int32_t* out) {
    const int32_t oy = py - ny + 1, ox = px - nx + 1;
    for (int32_t i = 0; i < oy; ++i)
        for (int32_t j = 0; j < ox; ++j) {
            int32_t sum = 0;
            for (int32_t a = 0; a < ny; ++a)
                for (int32_t b = 0; b < nx; ++b)
                    sum += kernel[size_t(a) * size_t(nx) + size_t(b)] * patch[size_t(i + a) * size_t(px) + size_t(j + b)];
            out[size_t(i) * size_t(ox) + size_t(j)] = sum;
        }
}

void templateCorrelations(const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny, int32_t nx,
                          int32_t* out) {
    // Leaves out untouched when no window fits; the code below relies on both grid sizes being at
    // least 1.
    if (ny < 1 || nx < 1 || py < ny || px < nx) return;
#if QOR_HAVE_VECTORS
    if (qor::simd::activeCopy() != qor::simd::Copy::Scalar) {
        correlations(patch, py, px, kernel, ny, nx, out);
        return;
    }
#endif
    templateCorrelationsPlain(patch, py, px, kernel, ny, nx, out);
}

// Adds to what m already holds, so one total can be built over several calls. From zero, t = {2,
// 0, -1} with v = {10, 50, 30} gives n = 2, t = 1, tt = 5, v = 40, vv = 1000, tv = -10.
void templateMoments(const int32_t* t, const int32_t* v, int32_t n, TemplateMoments& m) {
    for (int32_t j = 0; j < n; ++j) {
        if (t[j] == 0) continue;
        ++m.n;
        m.t += t[j];
        // Widened before multiplying, so the product is formed in 64 bits.
        m.tt += int64_t(t[j]) * t[j];
        m.v += v[j];
        m.vv += int64_t(v[j]) * v[j];
        m.tv += int64_t(t[j]) * v[j];
    }
}

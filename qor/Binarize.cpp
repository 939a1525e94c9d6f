#include "qor/Binarize.h"

#include <cstring>
#include <memory>
#include <vector>

#include "qor/Logger.h"
#include "qor/memory.h"
#include "qor/VectorTypes.h"

namespace {

// Rows are stepped by the row stride; the elements of a row must be adjacent.
bool rowsReadable(const qor::matrix<uint8_t>& m) {
    return m.data && m.colStride == 1 && m.rowStride >= m.cols;
}

void clearOutput(qor::matrix<uint8_t>& output) {
    if (output.data && output.capacity > 0) std::memset(output.data, 0, size_t(output.capacity));
}

inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Column-wise minimum and maximum of n bytes of a row into lo and hi.
void accumulateMinMax(const uint8_t* p, uint8_t* lo, uint8_t* hi, int32_t n) {
    int32_t x = 0;
#if QOR_HAVE_VECTORS
    using qor::simd::u8x16;
    using qor::simd::load;
    using qor::simd::store;
    for (; x + 16 <= n; x += 16) {
        const u8x16 v = load<u8x16>(p + x), a = load<u8x16>(lo + x), b = load<u8x16>(hi + x);
        store(lo + x, v < a ? v : a);
        store(hi + x, v > b ? v : b);
    }
#endif
    for (; x < n; ++x) {
        if (p[x] < lo[x]) lo[x] = p[x];
        if (p[x] > hi[x]) hi[x] = p[x];
    }
}

// Flat blocks (pixel range below minContrast) take a threshold from their
// left, upper and upper-left neighbours as already adjusted. A block's range
// only grows with its pixels, so each block row first gathers the minimum and
// maximum of every block (column-wise over its rows, then across each block),
// and the flat blocks are then adjusted in order.
void fillFlatBlocks(const qor::matrix<uint8_t>& image, uint8_t* T, int32_t R, int32_t C, int32_t s,
                    uint8_t minContrast, uint8_t globalMin) {
    const int32_t B = 1 << s;
    const int32_t n = (C - 1) * B;  // the pixels of blocks 1 .. C - 1
    std::vector<uint8_t> lo(static_cast<size_t>(n) + 2 * static_cast<size_t>(C)), hi(static_cast<size_t>(n));
    uint8_t* blockLo = lo.data() + n;
    uint8_t* blockRange = blockLo + C;
    for (int32_t r = 1; r < R; ++r) {
        std::memset(lo.data(), 255, size_t(n));
        std::memset(hi.data(), 0, size_t(n));
        for (int32_t y = r * B; y < r * B + B; ++y) accumulateMinMax(image.row(y) + B, lo.data(), hi.data(), n);
        int32_t c = 1;
#if QOR_X86_BUILTINS
        if (B == 8) {
            // Two blocks per 16 bytes: the minimum (maximum) of each 8-byte
            // half ends up in its lowest byte after three shift-and-compare
            // steps (the bytes shifted in never reach it).
            const auto reduce = [](__m128i v, bool isMax) {
                for (int bits = 8; bits <= 32; bits *= 2) {
                    const __m128i moved = _mm_srli_epi64(v, bits);
                    v = isMax ? _mm_max_epu8(v, moved) : _mm_min_epu8(v, moved);
                }
                return v;
            };
            for (; c + 1 < C; c += 2) {
                const size_t at = size_t(c - 1) * 8;
                const __m128i mn = reduce(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo.data() + at)), false);
                const __m128i mx = reduce(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi.data() + at)), true);
                const uint32_t mnLow = uint32_t(_mm_cvtsi128_si32(mn)) & 0xFF, mxLow = uint32_t(_mm_cvtsi128_si32(mx)) & 0xFF;
                const uint32_t mnHigh = uint32_t(_mm_extract_epi16(mn, 4)) & 0xFF;
                const uint32_t mxHigh = uint32_t(_mm_extract_epi16(mx, 4)) & 0xFF;
                blockLo[c] = uint8_t(mnLow);
                blockRange[c] = uint8_t(mxLow - mnLow);
                blockLo[c + 1] = uint8_t(mnHigh);
                blockRange[c + 1] = uint8_t(mxHigh - mnHigh);
            }
        }
#endif
        for (; c < C; ++c) {
            const uint8_t* a = lo.data() + size_t(c - 1) * B;
            const uint8_t* b = hi.data() + size_t(c - 1) * B;
            uint8_t mn = 255, mx = 0;
            for (int32_t x = 0; x < B; ++x) {
                if (a[x] < mn) mn = a[x];
                if (b[x] > mx) mx = b[x];
            }
            blockLo[c] = mn;
            blockRange[c] = uint8_t(mx - mn);
        }
        for (int32_t c = 1; c < C; ++c) {
            if (blockRange[c] >= minContrast) continue;
            uint8_t& t = T[r * C + c];
            int32_t v = (2 * T[r * C + c - 1] + T[(r - 1) * C + c] + T[(r - 1) * C + c - 1]) >> 2;
            if (blockLo[c] >= v) v = (t + globalMin) >> 1;
            t = uint8_t(v);
        }
    }
}

// S = the 5 x 5 block mean of T, indices outside the map clamped to its edge:
// per block row the sums down the five clamped rows, padded by two copies of
// the edge sums on each side, then the sums of five neighbouring entries.
void smooth5x5(const uint8_t* T, uint8_t* S, int32_t R, int32_t C) {
    std::vector<int32_t> padded(static_cast<size_t>(C) + 4);
    int32_t* sums = padded.data() + 2;
    for (int32_t r = 0; r < R; ++r) {
        const uint8_t* rows[5];
        for (int32_t d = -2; d <= 2; ++d) rows[d + 2] = T + size_t(clampIndex(r + d, R)) * size_t(C);
        for (int32_t c = 0; c < C; ++c)
            sums[c] = int32_t(rows[0][c]) + rows[1][c] + rows[2][c] + rows[3][c] + rows[4][c];
        sums[-2] = sums[-1] = sums[0];
        sums[C] = sums[C + 1] = sums[C - 1];
        uint8_t* out = S + size_t(r) * size_t(C);
        for (int32_t c = 0; c < C; ++c)
            out[c] = uint8_t((sums[c - 2] + sums[c - 1] + sums[c] + sums[c + 1] + sums[c + 2]) / 25);
    }
}

}  // namespace

void binarizeByBlockMap(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& blockMap,
                        qor::matrix<uint8_t>& output, uint8_t minContrast) {
    const int32_t rows = image.rows, cols = image.cols;
    const int32_t R = blockMap.rows, C = blockMap.cols;
    int32_t s = 1;
    if (C > 0 && cols / C >= 2) {
        s = 0;
        for (int32_t q = cols / C; q > 1; q >>= 1) ++s;
    }
    const int32_t B = 1 << s;
    if (rows < 1 || cols < 1 || output.rows != rows || output.cols != cols || C != (cols >> s) ||
        R != (rows >> s) || rows < B || cols < B || !rowsReadable(image) || !rowsReadable(blockMap) ||
        !rowsReadable(output)) {
        clearOutput(output);
        return;
    }

    const std::unique_ptr<uint8_t, FreeBlock> held(
        static_cast<uint8_t*>(alignedMalloc(size_t(2) * size_t(R) * size_t(C), qor::kAlignment)));
    uint8_t* scratch = held.get();
    if (!scratch) {
        QLOG_ERROR("binarizeByBlockMap: cannot allocate %d threshold bytes\n", 2 * R * C);
        clearOutput(output);
        return;
    }
    uint8_t* T = scratch;
    uint8_t* S = scratch + size_t(R) * size_t(C);

    uint8_t globalMin = 255;
    for (int32_t r = 0; r < R; ++r) {
        const uint8_t* m = blockMap.row(r);
        for (int32_t c = 0; c < C; ++c)
            if (m[c] < globalMin) globalMin = m[c];
        std::memcpy(T + size_t(r) * size_t(C), m, size_t(C));
    }

    if (R >= 3 && C >= 3) fillFlatBlocks(image, T, R, C, s, minContrast, globalMin);
    if (R >= 5 && C >= 5)
        smooth5x5(T, S, R, C);
    else
        std::memcpy(S, T, size_t(R) * size_t(C));

    // Every pixel row of a block row compares against the same thresholds:
    // spread them once per block row to one per pixel.
    std::vector<uint8_t> pixelThresholds(static_cast<size_t>(cols));
    int32_t spreadRow = -1;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t blockRow = clampIndex(y >> s, R);
        if (blockRow != spreadRow) {
            spreadRow = blockRow;
            const uint8_t* thr = S + size_t(blockRow) * size_t(C);
            for (int32_t c = 0; c < C; ++c) std::memset(pixelThresholds.data() + (size_t(c) << s), thr[c], size_t(B));
            for (int32_t x = C << s; x < cols; ++x) pixelThresholds[size_t(x)] = thr[C - 1];
        }
        const uint8_t* in = image.row(y);
        const uint8_t* t = pixelThresholds.data();
        uint8_t* out = output.row(y);
        int32_t x = 0;
#if QOR_HAVE_VECTORS
        using qor::simd::u8x16;
        for (; x + 16 <= cols; x += 16) {
            const u8x16 v = qor::simd::load<u8x16>(in + x), w = qor::simd::load<u8x16>(t + x);
            qor::simd::store(out + x, u8x16(v > w));
        }
#endif
        for (; x < cols; ++x) out[x] = in[x] > t[x] ? 255 : 0;
    }
}

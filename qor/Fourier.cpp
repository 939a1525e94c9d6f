// The two-dimensional real FFT with the packed half spectrum.
#include "qor/Fourier.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor/Logger.h"
#include "qor/memory.h"
#include "qor/numeric.h"

namespace {

// Plans and runs a two-dimensional real FFT by pairing neighbouring real samples into complex
// values, so that the leading dimension is transformed at half length and then untangled into a
// half spectrum. A successful setSize has to come first: it factors both lengths and builds the
// tables and scratch buffers that the transforms share, so one object cannot serve two calls at
// once. Forward data go from the input through the leading pass into the work buffer, then through
// the second pass into the output; the inverse takes the passes in reverse order and scales last.
// The first line of the second pass carries two real signals and needs a split or merge.
struct Complex {
    float re, im;
};

inline Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Complex conj(Complex a) { return {a.re, -a.im}; }

// The products 2^a 3^b 5^c from 1 to 4050 other than 2, 3 and 5, ascending.
const int32_t kFftSizes[] = {
    1,    4,    6,    8,    9,    10,   12,   15,   16,   18,   20,   24,   25,   27,   30,   32,   36,
    40,   45,   48,   50,   54,   60,   64,   72,   75,   80,   81,   90,   96,   100,  108,  120,  125,
    128,  135,  144,  150,  160,  162,  180,  192,  200,  216,  225,  240,  243,  250,  256,  270,  288,
    300,  320,  324,  360,  375,  384,  400,  405,  432,  450,  480,  486,  500,  512,  540,  576,  600,
    625,  640,  648,  675,  720,  729,  750,  768,  800,  810,  864,  900,  960,  972,  1000, 1024, 1080,
    1125, 1152, 1200, 1215, 1250, 1280, 1296, 1350, 1440, 1458, 1500, 1536, 1600, 1620, 1728, 1800, 1875,
    1920, 1944, 2000, 2025, 2048, 2160, 2187, 2250, 2304, 2400, 2430, 2500, 2560, 2592, 2700, 2880, 2916,
    3000, 3072, 3125, 3200, 3240, 3375, 3456, 3600, 3645, 3750, 3840, 3888, 4000, 4050};
constexpr int32_t kFftSizeCount = int32_t(sizeof(kFftSizes) / sizeof(kFftSizes[0]));
// Catches an entry dropped or added by accident. The lookup also relies on the ascending order,
// which this does not check.
static_assert(kFftSizeCount == 133, "the size list");

// Needs n >= 1. Comparing p with n / 2 before doubling keeps p from ever exceeding n, so it cannot
// overflow: for n = 5000, 2048 is doubled to 4096 and the loop ends because 4096 > 2500.
int32_t largestPowerOfTwoNotAbove(int32_t n) {
    int32_t p = 1;
    while (p <= n / 2) p *= 2;
    return p;
}

// The largest listed size not above n (1 <= n); beyond the list a power of two.
int32_t largestFastSizeNotAbove(int32_t n) {
    if (n > kFftSizes[kFftSizeCount - 1]) return largestPowerOfTwoNotAbove(n);
    // Scanning down from the top makes the first hit the largest one. As 2, 3 and 5 are absent, n
    // = 5 gives 4, and n = 3 finds nothing above index 0 and falls through to 1.
    for (int32_t i = kFftSizeCount - 1; i > 0; --i)
        if (kFftSizes[i] <= n) return kFftSizes[i];
    return kFftSizes[0];
}

int32_t plainFastSize(int32_t n) { return n <= 0 ? 1024 : largestFastSizeNotAbove(n); }

// Rounds the half instead of n, because the paired dimension is transformed at n / 2 points and
// that length has to factor. For n = 98 the half is 49, the list gives 48 and the result is 96; n
// = 1 has half 0 and takes the default.
int32_t evenFastSize(int32_t n) {
    const int32_t h = n / 2;
    return h <= 0 ? 2048 : 2 * largestFastSizeNotAbove(h);
}

// The column (or row) holding two real signals' spectra A + i B, taken apart
// into A at positions u and B at positions len - u (1 <= u < len - u).
void splitTwoRealSpectra(Complex* z, int32_t len) {
    // Position 0, and len / 2 for even len, are skipped: both spectra are real there, so A + i B
    // already keeps A in the real part and B in the imaginary part.
    for (int32_t u = 1; u < len - u; ++u) {
        const Complex a = z[u], b = z[len - u];
        // Uses A[len - u] = conj(A[u]), and the same for B, which holds because both signals are
        // real. With len = 4, z[1] = (1, 2) and z[3] = (3, 4) become A[1] = (2, -1) and B[3] = (3,
        // -1).
        z[u] = {(a.re + b.re) * 0.5f, (a.im - b.im) * 0.5f};
        z[len - u] = {(a.im + b.im) * 0.5f, (a.re - b.re) * 0.5f};
    }
}

// The converse: A at u and B at len - u back to A + i B.
void mergeTwoRealSpectra(Complex* z, int32_t len) {
    for (int32_t u = 1; u < len - u; ++u) {
        const Complex a = z[u], b = z[len - u];
        // No halving here, since the split has already halved. The pair (2, -1) and (3, -1) gives
        // back (1, 2) and (3, 4).
        z[u] = {a.re + b.im, a.im + b.re};
        z[len - u] = {a.re - b.im, b.re - a.im};
    }
}

// exp(-i pi k / len) for k = 1 .. len / 2: the table entry k / 2 for even k,
// the previous even one times exp(-i pi / len) for odd k.
inline Complex halfStepTwiddle(const Complex* table, int32_t k, Complex step) {
    // Lets one table of len entries serve angles half as wide as its spacing. For k = 5 this is
    // table[2] * step, that is four half steps plus one.
    return (k & 1) ? mul(table[k / 2], step) : table[k / 2];
}

// Four lines of complex values side by side for fftForward4: element i of
// line l is source[l][index(i)] (lanes: see fftForward4); and back.
template <class Index>
inline void gatherLanes(float* lanes, const Complex* const source[4], int32_t n, Index index) {
    // The index counts complex elements from the start of a line, so the same loop reads
    // contiguous rows and columns whose elements lie a whole row apart, and can apply a
    // permutation on the way.
    for (int32_t i = 0; i < n; ++i) {
        const size_t k = size_t(index(i));
#if defined(__SSE2__)
        // A double-sized load moves one re, im pair unchanged. first holds re0 im0 re1 im1 and
        // second re2 im2 re3 im3; the shuffles below then pick the four real parts and the four
        // imaginary parts.
        const __m128 first = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(source[0] + k))),
                                          reinterpret_cast<const __m64*>(source[1] + k));
        const __m128 second = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(source[2] + k))),
                                           reinterpret_cast<const __m64*>(source[3] + k));
        _mm_storeu_ps(lanes + 8 * i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(lanes + 8 * i + 4, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
#else
        for (int32_t l = 0; l < 4; ++l) {
            lanes[8 * i + l] = source[l][k].re;
            lanes[8 * i + 4 + l] = source[l][k].im;
        }
#endif
    }
}

template <class Index>
inline void scatterLanes(const float* lanes, Complex* const target[4], int32_t n, Index index) {
    for (int32_t i = 0; i < n; ++i) {
        const size_t k = size_t(index(i));
#if defined(__SSE2__)
        const __m128 re = _mm_loadu_ps(lanes + 8 * i), im = _mm_loadu_ps(lanes + 8 * i + 4);
        // Interleaving restores the pairs: low holds re0 im0 re1 im1 and high re2 im2 re3 im3, so
        // each half register is one complex value for one target line.
        const __m128 low = _mm_unpacklo_ps(re, im), high = _mm_unpackhi_ps(re, im);
        _mm_storel_pi(reinterpret_cast<__m64*>(target[0] + k), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(target[1] + k), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(target[2] + k), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(target[3] + k), high);
#else
        for (int32_t l = 0; l < 4; ++l) target[l][k] = {lanes[8 * i + l], lanes[8 * i + 4 + l]};
#endif
    }
}

// The four-at-once transforms where every lane rounds as the scalar code does:
// on x86 without fused multiply-adds (elsewhere the compiler may fuse the
// scalar and the vector expressions differently).
#if defined(__SSE2__) && !defined(__FMA__)
constexpr bool kFourAtOnce = true;
#else
// Makes rowGroups 0 and columnGroups 1 in runLeadingRows, which leaves every row and column to the
// one-at-a-time loops.
constexpr bool kFourAtOnce = false;
#endif

void scaleFloats(float* data, int64_t count, float factor) {
    for (int64_t i = 0; i < count; ++i) data[i] *= factor;
}

}  // namespace

// The result of setSize is dropped here; after a failure rowLength() and rowCount() are 0 and the
// transforms return -1.
Fourier::Fourier(int32_t height, int32_t width, bool leadingRows) : leadingRows_(leadingRows) {
    setSize(height, width);
}

Fourier::~Fourier() { release(); }

void Fourier::clearPlan() {
    rowLength_ = rowCount_ = 0;
    for (int i = 0; i < 3; ++i) rowFactors_[i] = columnFactors_[i] = 0;
}

void Fourier::release() {
    alignedFree(rowTwiddles_);
    alignedFree(columnTwiddles_);
    alignedFree(rowPermutation_);
    alignedFree(columnPermutation_);
    alignedFree(lineBuffer_);
    alignedFree(columnBuffer_);
    alignedFree(workBuffer_);
    alignedFree(laneBuffer_);
    // Cleared so that a repeated release, such as the destructor's after a failed setSize, does
    // not free the same block twice.
    rowTwiddles_ = columnTwiddles_ = nullptr;
    rowPermutation_ = columnPermutation_ = nullptr;
    lineBuffer_ = columnBuffer_ = workBuffer_ = laneBuffer_ = nullptr;
    // Without its tables the object must not describe a size any more.
    clearPlan();
}

bool Fourier::setSize(int32_t height, int32_t width) {
    // Both parity checks stand before release(), which is what preserves the existing plan when
    // the size is refused.
    if (leadingRows_ && (width & 1)) {
        QLOG_ERROR("In case of FFT with leading rows the width must be even\n");
        return false;
    }
    if (!leadingRows_ && (height & 1)) {
        QLOG_ERROR("In case of FFT with leading columns the height must be even\n");
        return false;
    }
    release();
    // The leading dimension is halved because two real samples share one complex value; the other
    // keeps its full length.
    const int32_t length = leadingRows_ ? width / 2 : width;
    const int32_t count = leadingRows_ ? height : height / 2;
    int32_t r[3], c[3];
    // The old plan is already gone at this point. A zero or negative length fails here as well,
    // because factorizeRadix235 refuses n < 1.
    if (!factorizeRadix235(length, r[0], r[1], r[2]) || !factorizeRadix235(count, c[0], c[1], c[2])) return false;
    const size_t complexBytes = 2 * sizeof(float);
    // The line and lane buffers serve rows as well as columns, so they are sized for the longer of
    // the two.
    const size_t longest = size_t(length > count ? length : count);
    lineBuffer_ = static_cast<float*>(alignedMalloc(longest * complexBytes, 64));
    rowPermutation_ = buildPermutation(length, r[0], r[1], r[2]);
    rowTwiddles_ = buildTwiddles(length);
    columnPermutation_ = buildPermutation(count, c[0], c[1], c[2]);
    columnTwiddles_ = buildTwiddles(count);
    columnBuffer_ = static_cast<float*>(alignedMalloc(size_t(count) * complexBytes, 64));
    workBuffer_ = static_cast<float*>(alignedMalloc(size_t(length) * size_t(count) * complexBytes, 64));
    // Four lines of complex values, 8 floats per element. The 64-byte alignment also covers the 16
    // bytes that the four-lane kernel needs.
    laneBuffer_ = static_cast<float*>(alignedMalloc(longest * 4 * complexBytes, 64));
    if (!lineBuffer_ || !rowPermutation_ || !rowTwiddles_ || !columnPermutation_ || !columnTwiddles_ ||
        !columnBuffer_ || !workBuffer_ || !laneBuffer_) {
        release();
        return false;
    }
    // The lengths are stored last, once every buffer exists, because run and transform take a
    // nonzero size as the sign of a usable plan.
    rowLength_ = length;
    rowCount_ = count;
    for (int i = 0; i < 3; ++i) {
        rowFactors_[i] = r[i];
        columnFactors_[i] = c[i];
    }
    return true;
}

int32_t Fourier::fastWidth(int32_t n) const { return leadingRows_ ? evenFastSize(n) : plainFastSize(n); }

int32_t Fourier::fastHeight(int32_t n) const { return leadingRows_ ? plainFastSize(n) : evenFastSize(n); }

// Needs a planned object and n no larger than the longer planned length, as that is what
// lineBuffer_ holds. data must not be lineBuffer_ itself.
void Fourier::permute(float* data, int32_t n, const int32_t* permutation) {
    Complex* d = reinterpret_cast<Complex*>(data);
    Complex* line = reinterpret_cast<Complex*>(lineBuffer_);
    // Collected out of place, since writing straight into d would overwrite elements that later
    // positions still have to read.
    for (int32_t i = 0; i < n; ++i) line[i] = d[permutation[i]];
    std::memcpy(data, lineBuffer_, size_t(n) * sizeof(Complex));
}

// Expects z to be the natural-order FFT of the pairs (x[2j], x[2j + 1]). E and O are the spectra
// of the even and odd samples, and X[k] = E + w O. For samples 1, 2, 3, 4 the FFT gives (4, 6) and
// (-2, -2); this turns them into (10, -2) and (-2, 2), meaning X[0] = 10, X[2] = -2 and X[1] = -2
// + 2i.
void Fourier::realToHalfSpectrum(float* data, int32_t len, const float* twiddles, float halfStepAngle) {
    Complex* z = reinterpret_cast<Complex*>(data);
    const Complex* table = reinterpret_cast<const Complex*>(twiddles);
    const Complex step = {fastCos(halfStepAngle), fastSin(halfStepAngle)};
    const Complex z0 = z[0];
    // Handles k and len - k together, so both are read before either is written. For even len the
    // last step has k = len - k, and both stores hit one element with the same value up to
    // rounding.
    for (int32_t k = 1; k <= len / 2; ++k) {
        const Complex a = z[k], b = conj(z[len - k]);
        const Complex E = {(a.re + b.re) * 0.5f, (a.im + b.im) * 0.5f};
        // (a - b) / 2i
        const Complex O = {(a.im - b.im) * 0.5f, (b.re - a.re) * 0.5f};
        const Complex wO = mul(halfStepTwiddle(table, k, step), O);
        z[k] = {E.re + wO.re, E.im + wO.im};
        z[len - k] = {E.re - wO.re, -(E.im - wO.im)};
    }
    // X[0] and X[len] are both real, the sum and the difference of the even and odd totals, so
    // they share one complex slot.
    z[0] = {z0.re + z0.im, z0.re - z0.im};
}

// Undoes realToHalfSpectrum including its factors of a half, leaving the inverse FFT to be scaled
// by the complex length alone. It pairs k with len - k and so must run before the permutation.
void Fourier::halfSpectrumToReal(float* data, int32_t len, const float* twiddles, float halfStepAngle) {
    Complex* z = reinterpret_cast<Complex*>(data);
    const Complex* table = reinterpret_cast<const Complex*>(twiddles);
    const Complex step = {fastCos(halfStepAngle), fastSin(halfStepAngle)};
    const Complex x0 = z[0];
    for (int32_t k = 1; k <= len / 2; ++k) {
        const Complex a = z[k], b = conj(z[len - k]);
        const Complex E = {(a.re + b.re) * 0.5f, (a.im + b.im) * 0.5f};
        // D is the odd part still carrying its twiddle; multiplying by the conjugate twiddle
        // removes it.
        const Complex D = {(a.re - b.re) * 0.5f, (a.im - b.im) * 0.5f};
        // O' = D exp(+i pi k / len); then Z[k] = E + i O', Z[len - k] = conj(E - i O').
        const Complex O = mul(D, conj(halfStepTwiddle(table, k, step)));
        z[k] = {E.re - O.im, E.im + O.re};
        z[len - k] = {E.re + O.im, -(E.im - O.re)};
    }
    // Recovers the even and odd totals: (10, -2) becomes (4, 6).
    z[0] = {(x0.re + x0.im) * 0.5f, (x0.re - x0.im) * 0.5f};
}

int32_t Fourier::runLeadingRows(const float* input, float* output, bool forward) {
    const int32_t N = rowLength_, H = rowCount_, W = 2 * N;
    Complex* work = reinterpret_cast<Complex*>(workBuffer_);
    Complex* column = reinterpret_cast<Complex*>(columnBuffer_);
    Complex* out = reinterpret_cast<Complex*>(output);
    const Complex* in = reinterpret_cast<const Complex*>(input);
    // The angle -2 pi / W equals -pi / N, half the spacing of the N-entry row table, as
    // halfStepTwiddle requires.
    const float halfStep = -6.2831855f / float(W);
    const int32_t* rowPerm = rowPermutation_;
    const int32_t* columnPerm = columnPermutation_;
    // Four rows (columns) at a time where that rounds as one at a time; the
    // first column, whose two real spectra are split or merged, and the
    // remainder one at a time.
    const int32_t rowGroups = kFourAtOnce ? H / 4 * 4 : 0;
    // Groups start at column 1. With N = 10, columns 1 to 8 go in two groups, and columns 0 and 9
    // one at a time.
    const int32_t columnGroups = kFourAtOnce ? 1 + (N - 1) / 4 * 4 : 1;
    // Columns 1 .. columnGroups - 1 of from, permuted, transformed and
    // written to the same columns of to.
    auto columnsFourAtOnce = [&](const Complex* from, Complex* to, void (*transform)(float*, int32_t, const float*,
                                                                                       int32_t, int32_t, int32_t)) {
        for (int32_t k = 1; k < columnGroups; k += 4) {
            const Complex* source[4] = {from + k, from + k + 1, from + k + 2, from + k + 3};
            Complex* target[4] = {to + k, to + k + 1, to + k + 2, to + k + 3};
            // The permutation is applied while gathering, so no separate permute is needed.
            // Neighbouring column elements lie N complex values apart.
            gatherLanes(laneBuffer_, source, H, [columnPerm, N](int32_t i) { return size_t(columnPerm[i]) * N; });
            transform(laneBuffer_, H, columnTwiddles_, columnFactors_[0], columnFactors_[1], columnFactors_[2]);
            scatterLanes(laneBuffer_, target, H, [N](int32_t u) { return size_t(u) * N; });
        }
    };
    if (forward) {
        for (int32_t r = 0; r < rowGroups; r += 4) {
            const Complex* source[4];
            Complex* target[4];
            for (int32_t l = 0; l < 4; ++l) {
                source[l] = in + size_t(r + l) * N;
                target[l] = work + size_t(r + l) * N;
            }
            gatherLanes(laneBuffer_, source, N, [rowPerm](int32_t i) { return rowPerm[i]; });
            fftForward4(laneBuffer_, N, rowTwiddles_, rowFactors_[0], rowFactors_[1], rowFactors_[2]);
            scatterLanes(laneBuffer_, target, N, [](int32_t i) { return i; });
            // The untangling works on one row at a time and needs natural order, so it follows the
            // scatter.
            for (int32_t l = 0; l < 4; ++l)
                realToHalfSpectrum(reinterpret_cast<float*>(target[l]), N, rowTwiddles_, halfStep);
        }
        for (int32_t r = rowGroups; r < H; ++r) {
            float* row = workBuffer_ + size_t(r) * W;
            // Asks for the next input row ahead of its use; the test keeps the hint inside the
            // image.
            if (r + 1 < H) prefetchRead(input, ptrdiff_t(r + 1) * W * ptrdiff_t(sizeof(float)));
            std::memcpy(row, input + size_t(r) * W, size_t(W) * sizeof(float));
            permute(row, N, rowPermutation_);
            fftForward(row, N, rowTwiddles_, rowFactors_[0], rowFactors_[1], rowFactors_[2]);
            realToHalfSpectrum(row, N, rowTwiddles_, halfStep);
        }
        // Output is first written here, after the row loops have read the whole input; this order
        // is what allows input and output to be the same buffer.
        columnsFourAtOnce(work, out, fftForward4);
        // Visits column 0, then jumps to the columns left over by the groups. With columnGroups =
        // 9 and N = 10 that is 0 and 9.
        for (int32_t k = 0; k < N; k = k == 0 ? columnGroups : k + 1) {
            for (int32_t i = 0; i < H; ++i) column[i] = work[size_t(columnPermutation_[i]) * N + k];
            fftForward(columnBuffer_, H, columnTwiddles_, columnFactors_[0], columnFactors_[1], columnFactors_[2]);
            // Column 0 holds X[0] of each row in its real parts and X[N] in its imaginary parts:
            // two real signals sent through one complex FFT.
            if (k == 0) splitTwoRealSpectra(column, H);
            for (int32_t u = 0; u < H; ++u) out[size_t(u) * N + k] = column[u];
        }
    } else {
        // The inverse starts with the columns and reads all of the input into the work buffer
        // before any row is written to output.
        columnsFourAtOnce(in, work, fftInverse4);
        for (int32_t k = 0; k < N; k = k == 0 ? columnGroups : k + 1) {
            for (int32_t u = 0; u < H; ++u) column[u] = in[size_t(u) * N + k];
            // Merging pairs u with H - u, so it has to come before the permutation scrambles the
            // positions.
            if (k == 0) mergeTwoRealSpectra(column, H);
            permute(columnBuffer_, H, columnPermutation_);
            fftInverse(columnBuffer_, H, columnTwiddles_, columnFactors_[0], columnFactors_[1], columnFactors_[2]);
            for (int32_t u = 0; u < H; ++u) work[size_t(u) * N + k] = column[u];
        }
        for (int32_t r = 0; r < rowGroups; r += 4) {
            const Complex* source[4];
            Complex* target[4];
            for (int32_t l = 0; l < 4; ++l) {
                // Done in place in the work buffer ahead of the gather, which applies the
                // permutation.
                halfSpectrumToReal(workBuffer_ + size_t(r + l) * W, N, rowTwiddles_, halfStep);
                source[l] = work + size_t(r + l) * N;
                target[l] = out + size_t(r + l) * N;
            }
            gatherLanes(laneBuffer_, source, N, [rowPerm](int32_t i) { return rowPerm[i]; });
            fftInverse4(laneBuffer_, N, rowTwiddles_, rowFactors_[0], rowFactors_[1], rowFactors_[2]);
            scatterLanes(laneBuffer_, target, N, [](int32_t i) { return i; });
        }
        for (int32_t r = rowGroups; r < H; ++r) {
            float* row = workBuffer_ + size_t(r) * W;
            halfSpectrumToReal(row, N, rowTwiddles_, halfStep);
            permute(row, N, rowPermutation_);
            fftInverse(row, N, rowTwiddles_, rowFactors_[0], rowFactors_[1], rowFactors_[2]);
            std::memcpy(output + size_t(r) * W, row, size_t(W) * sizeof(float));
        }
        // Divides by N * H, the number of complex values, not W * H: the halves in
        // halfSpectrumToReal account for the missing factor of 2. The products are formed in 64
        // bits.
        scaleFloats(output, int64_t(W) * H, 1.0f / float(int64_t(N) * H));
    }
    return 0;
}

// The counterpart of runLeadingRows with the roles exchanged: columns are paired and untangled
// first, then the M packed rows get a complex FFT. Lines are handled singly here, without the lane
// buffer.
int32_t Fourier::runLeadingColumns(const float* input, float* output, bool forward) {
    const int32_t W = rowLength_, M = rowCount_, H = 2 * M;
    Complex* work = reinterpret_cast<Complex*>(workBuffer_);
    Complex* column = reinterpret_cast<Complex*>(columnBuffer_);
    const Complex* in = reinterpret_cast<const Complex*>(input);
    const float halfStep = -6.2831855f / float(H);
    if (forward) {
        for (int32_t c = 0; c < W; ++c) {
            for (int32_t i = 0; i < M; ++i) {
                const size_t j = size_t(columnPermutation_[i]);
                // Image rows 2j and 2j + 1 supply the real and imaginary parts. Reading them in
                // permuted order makes a separate permute unnecessary.
                column[i] = {input[2 * j * W + c], input[(2 * j + 1) * W + c]};
            }
            fftForward(columnBuffer_, M, columnTwiddles_, columnFactors_[0], columnFactors_[1], columnFactors_[2]);
            realToHalfSpectrum(columnBuffer_, M, columnTwiddles_, halfStep);
            for (int32_t u = 0; u < M; ++u) work[size_t(u) * W + c] = column[u];
        }
        // By now the columns have consumed the whole input, so output may overwrite it.
        for (int32_t u = 0; u < M; ++u) {
            float* row = output + size_t(u) * 2 * W;
            std::memcpy(row, work + size_t(u) * W, size_t(W) * sizeof(Complex));
            permute(row, W, rowPermutation_);
            fftForward(row, W, rowTwiddles_, rowFactors_[0], rowFactors_[1], rowFactors_[2]);
            // Row 0 carries the spectra of the column terms 0 and M, both real, and is split once
            // it is in natural order.
            if (u == 0) splitTwoRealSpectra(reinterpret_cast<Complex*>(row), W);
        }
    } else {
        for (int32_t u = 0; u < M; ++u) {
            float* row = workBuffer_ + size_t(u) * 2 * W;
            std::memcpy(row, in + size_t(u) * W, size_t(W) * sizeof(Complex));
            // Has to precede permute, because the merge pairs v with W - v in natural order.
            if (u == 0) mergeTwoRealSpectra(reinterpret_cast<Complex*>(row), W);
            permute(row, W, rowPermutation_);
            fftInverse(row, W, rowTwiddles_, rowFactors_[0], rowFactors_[1], rowFactors_[2]);
        }
        for (int32_t c = 0; c < W; ++c) {
            for (int32_t u = 0; u < M; ++u) column[u] = work[size_t(u) * W + c];
            halfSpectrumToReal(columnBuffer_, M, columnTwiddles_, halfStep);
            permute(columnBuffer_, M, columnPermutation_);
            fftInverse(columnBuffer_, M, columnTwiddles_, columnFactors_[0], columnFactors_[1], columnFactors_[2]);
            for (int32_t j = 0; j < M; ++j) {
                // Unpacks the pairing: real parts go to the even image rows and imaginary parts to
                // the odd ones.
                output[2 * size_t(j) * W + c] = column[j].re;
                output[(2 * size_t(j) + 1) * W + c] = column[j].im;
            }
        }
        scaleFloats(output, int64_t(W) * H, 1.0f / float(int64_t(W) * M));
    }
    return 0;
}

int32_t Fourier::run(const float* input, float* output, int32_t direction) {
    const int64_t n = int64_t(rowLength_) * rowCount_;
    int32_t p2, p3, p5;
    // An unplanned object has n = 0 and stops here without a log entry. The exponents are
    // discarded; what counts is whether the product fits an int32_t and factors.
    if (n == 0 || n > INT32_MAX || !factorizeRadix235(int32_t(n), p2, p3, p5) || !workBuffer_) return -1;
    if (!input || !output) {
        QLOG_ERROR("Fourier transform without data\n");
        return -1;
    }
    const bool forward = direction == 1;
    return leadingRows_ ? runLeadingRows(input, output, forward) : runLeadingColumns(input, output, forward);
}

int32_t Fourier::transform(float* data, int32_t direction) {
    const size_t count = size_t(rowLength_) * size_t(rowCount_) * 2;
    // Tested before the pointer, so an unplanned object returns -1 silently even when data is
    // null.
    if (count == 0) return -1;
    if (!data) {
        QLOG_ERROR("Fourier transform without data\n");
        return -1;
    }
    // Each pass reads the whole input into the work buffer before it writes
    // the output, so the transform runs in place; run fails only before it
    // touches the data.
    return run(data, data, direction);
}

// Fast Fourier transforms of lengths 2^a 3^b 5^c.
//
// The kernel transforms n complex values (pairs of floats, real part first)
// in place: the data are first reordered by a digit-reversal permutation,
// then radix-5, radix-3, radix-4 and radix-2 stages run over them. Neither
// direction scales.
//
// Fourier is the two-dimensional transform of a real image of floats (H rows
// of W columns). It packs the half spectrum into W * H floats by transforming
// the rows (leadingRows, W even) or the columns (H even) first as real
// sequences. With X[u][v] the unnormalised DFT (u row frequency, v column
// frequency) the packed layouts are:
//
// leadingRows, N = W / 2: H rows of N complex values, (u, k) at floats
//   u W + 2k and u W + 2k + 1. Columns k = 1 .. N-1 hold X[u][k]; (0, 0) holds
//   (X[0][0], X[0][N]); for 1 <= u < H - u, (u, 0) = X[u][0] and
//   (H - u, 0) = X[H - u][N]; for even H, (H/2, 0) = (X[H/2][0], X[H/2][N]).
// columns first, M = H / 2: M rows of W complex values, (u, v) at floats
//   2(u W + v). Rows u = 1 .. M-1 hold X[u][v]; (0, 0) holds (X[0][0], X[M][0]);
//   for 1 <= v < W - v, (0, v) = X[0][v] and (0, W - v) = X[M][W - v]; for
//   even W, (0, W/2) = (X[0][W/2], X[M][W/2]).
// The rest follows from X[H - u][W - v] = conj(X[u][v]).
#pragma once

#include <cstdint>

// Divides n by 2, then 3, then 5 while it divides evenly, counting each
// factor; true when 1 remains. False (counts 0) for n < 1.
bool factorizeRadix235(int32_t n, int32_t& p2, int32_t& p3, int32_t& p5);

// The digit-reversal permutation of n = 2^p2 3^p3 5^p5 (64-byte aligned, freed
// with alignedFree): position i of the permuted sequence receives element
// perm[i] of the natural one. Null when the memory cannot be had or the
// exponents do not describe n.
int32_t* buildPermutation(int32_t n, int32_t p2, int32_t p3, int32_t p5);
// The twiddle table W[k] = exp(-2 pi i k / n), n complex values (2n floats,
// 64-byte aligned, freed with alignedFree); null when n < 1 or out of memory.
float* buildTwiddles(int32_t n);
// Transform n permuted complex values in place into the natural-order DFT
// sum_j y[j] exp(-+2 pi i j k / n); the inverse uses the conjugated table.
void fftForward(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5);
void fftInverse(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5);
// Four such transforms at once, each value exactly as the one-at-a-time call
// gives it: element i of transform l at floats 8i + l (real parts) and
// 8i + 4 + l (imaginary parts); data 16-byte aligned.
void fftForward4(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5);
void fftInverse4(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5);

class Fourier {
public:
    // Planned for the size (unplanned when setSize fails).
    Fourier(int32_t height, int32_t width, bool leadingRows);
    ~Fourier();
    Fourier(const Fourier&) = delete;
    Fourier& operator=(const Fourier&) = delete;

    // Plans for an image of that size. An odd width with leading rows (odd
    // height with leading columns) is logged and refused, the previous plan
    // kept. A size with another prime factor or a failed allocation leaves
    // the object unplanned (every transform then fails). True on success.
    bool setSize(int32_t height, int32_t width);
    // Frees the tables and buffers; the object is unplanned afterwards.
    void release();

    // An FFT-friendly size for n: the largest one not above n that suits the
    // mode (even widths with leading rows, even heights with leading columns).
    int32_t fastWidth(int32_t n) const;
    int32_t fastHeight(int32_t n) const;

    // Transforms the W * H floats at data in place: direction 1 forward
    // (image to packed spectrum, unnormalised), anything else inverse (packed
    // spectrum to image, scaled so that inverse(forward(x)) = x).
    // 0 on success, -1 on failure with data unchanged.
    int32_t transform(float* data, int32_t direction);
    // The same from input into output: the same buffer, or one that does not
    // overlap it.
    int32_t run(const float* input, float* output, int32_t direction);

    // Reorders n complex values through lineBuffer: data[i] <- data[perm[i]].
    void permute(float* data, int32_t n, const int32_t* permutation);

    bool leadingRows() const { return leadingRows_; }
    int32_t rowLength() const { return rowLength_; }
    int32_t rowCount() const { return rowCount_; }

private:
    void clearPlan();
    // One real sequence of 2 len floats, packed as len complex values, into
    // its packed half spectrum (forward) or back (inverse), in place.
    void realToHalfSpectrum(float* z, int32_t len, const float* twiddles, float halfStepAngle);
    void halfSpectrumToReal(float* z, int32_t len, const float* twiddles, float halfStepAngle);
    int32_t runLeadingRows(const float* input, float* output, bool forward);
    int32_t runLeadingColumns(const float* input, float* output, bool forward);

    bool leadingRows_;
    int32_t rowLength_ = 0;
    int32_t rowCount_ = 0;
    int32_t rowFactors_[3] = {0, 0, 0};
    int32_t columnFactors_[3] = {0, 0, 0};
    float* rowTwiddles_ = nullptr;
    float* columnTwiddles_ = nullptr;
    int32_t* rowPermutation_ = nullptr;
    int32_t* columnPermutation_ = nullptr;
    float* lineBuffer_ = nullptr;
    float* columnBuffer_ = nullptr;
    float* workBuffer_ = nullptr;
    float* laneBuffer_ = nullptr;  // four lines side by side (fftForward4)
};

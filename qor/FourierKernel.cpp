// The mixed-radix complex FFT kernel: permutation and twiddle tables and the
// radix-5, 3, 4 and 2 stages.
#include <cstring>

#include "qor/Fourier.h"
#include "qor/memory.h"
#include "qor/numeric.h"

namespace {

// Builds the tables for a mixed-radix FFT and runs its stages on data that have already been
// permuted. The exponents from factorizeRadix235 drive both sides: buildPermutation splits by 2,
// then 3, then 5, and runStages combines in the opposite order, so changing one order requires
// changing the other. One twiddle table serves both directions, the inverse using conjugates. The
// stages are templates over the value type, so the scalar and four-lane entry points share the
// same arithmetic.
struct Complex {
    float re, im;
};

// Four transforms side by side: lane l of re and im belongs to transform l.
// Every operation below acts lane by lane with the scalar code's rounding, so
// each lane computes exactly what the scalar transform computes.
typedef float Lanes4 __attribute__((vector_size(16)));
// Four real parts followed by four imaginary parts, 8 floats in all, matching the layout the
// callers of fftForward4 fill. A cast float pointer must therefore be 16-byte aligned.
struct Complex4 {
    Lanes4 re, im;
};

template <class C>
inline C add(C a, C b) {
    return {a.re + b.re, a.im + b.im};
}
template <class C>
inline C sub(C a, C b) {
    return {a.re - b.re, a.im - b.im};
}
template <class C>
inline C scale(C a, float s) {
    return {a.re * s, a.im * s};
}
template <class C>
inline C mul(C a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
// a times the conjugate of b.
template <class C>
inline C mulConj(C a, Complex b) {
    return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im};
}
// i a and -i a.
template <class C>
inline C timesI(C a) {
    return {-a.im, a.re};
}
template <class C>
inline C timesMinusI(C a) {
    return {a.im, -a.re};
}

// The butterfly constants of one direction; the sines carry the sign of the
// direction (positive forward), so that every butterfly is written once.
struct RadixConstants {
    float c5a, c5b, s5a, s5b;  // s5a = sin(2 pi / 5), s5b = sin(4 pi / 5)
    float c3, s3;
};

RadixConstants makeRadixConstants(float sign) {
    const float cos1 = fastCos(1.2566371f), cos2 = fastCos(2.5132742f);
    RadixConstants k;
    // The extra -1 lets the butterfly start from out0, which already contains the sum. The cosines
    // add up to -0.5, so c5a = -1.25, and out0 - 1.25 sum = a0 - 0.25 sum.
    k.c5a = (cos1 + cos2) * 0.5f - 1.0f;
    k.c5b = (cos1 - cos2) * 0.5f;
    k.s5a = sign * fastSin(1.2566371f);
    k.s5b = sign * fastSin(2.5132742f);
    // Same device for radix 3: the cosine is -0.5, so c3 = -1.5 and out0 - 1.5 s = a0 - 0.5 s.
    k.c3 = fastCos(2.0943952f) - 1.0f;
    k.s3 = sign * fastSin(2.0943952f);
    return k;
}

// Each direction's constants are computed on first use and kept; the language makes the
// initialisation of these local statics safe across threads.
const RadixConstants& radixConstants(bool inverse) {
    if (inverse) {
        static const RadixConstants backward = makeRadixConstants(-1.0f);
        return backward;
    }
    static const RadixConstants forward = makeRadixConstants(1.0f);
    return forward;
}

// The twiddle of table index k in the direction of the transform.
template <bool Inverse, class C>
inline C twiddled(C a, const Complex* W, int32_t k) {
    return Inverse ? mulConj(a, W[k]) : mul(a, W[k]);
}

// -i e forward, +i e inverse: the imaginary unit of the direction.
template <bool Inverse, class C>
inline C rotateQuarter(C a) {
    return Inverse ? timesI(a) : timesMinusI(a);
}

template <bool Inverse, class C>
void radix5Stage(C* d, int32_t n, const Complex* W, int32_t span, const RadixConstants& k) {
    // span is the length of the finished sub-transforms and stride turns an angle within a group
    // into a table index. With n = 60 and span = 5, a radix-3 stage has group 15 and stride 4, so
    // W[4q] = exp(-2 pi i q / 15).
    const int32_t group = 5 * span, stride = n / group;
    for (int32_t g = 0; g < n; g += group) {
        for (int32_t q = 0; q < span; ++q) {
            C* p = d + g + q;
            C a0 = p[0], a1 = p[span], a2 = p[2 * span], a3 = p[3 * span], a4 = p[4 * span];
            // At span 1 the sole q is 0 and the twiddles are all 1, so the multiplications are
            // skipped.
            if (span > 1) {
                const int32_t t = q * stride;
                a1 = twiddled<Inverse>(a1, W, t);
                a2 = twiddled<Inverse>(a2, W, 2 * t);
                a3 = twiddled<Inverse>(a3, W, 3 * t);
                // The largest index, 4 (span - 1) stride, stays below n, so no wrap-around is
                // needed.
                a4 = twiddled<Inverse>(a4, W, 4 * t);
            }
            const C s1 = add(a1, a4), s2 = add(a2, a3), d1 = sub(a1, a4), d2 = sub(a2, a3);
            const C sum = add(s1, s2), diff = sub(s1, s2);
            const C out0 = add(a0, sum);
            const C t = add(out0, scale(sum, k.c5a));
            // u1 and u2 are the cosine parts shared by outputs 1, 4 and 2, 3; diff separates the
            // two cosines that t has averaged.
            const C u1 = add(t, scale(diff, k.c5b)), u2 = sub(t, scale(diff, k.c5b));
            const C e1 = add(scale(d1, k.s5a), scale(d2, k.s5b));
            const C e2 = sub(scale(d1, k.s5b), scale(d2, k.s5a));
            // out1 = u1 - i e1 and so on; the sign of i is folded into the sines.
            p[0] = out0;
            p[span] = add(u1, timesMinusI(e1));
            p[4 * span] = add(u1, timesI(e1));
            p[2 * span] = add(u2, timesMinusI(e2));
            p[3 * span] = add(u2, timesI(e2));
        }
    }
}

template <bool Inverse, class C>
void radix3Stage(C* d, int32_t n, const Complex* W, int32_t span, const RadixConstants& k) {
    const int32_t group = 3 * span, stride = n / group;
    for (int32_t g = 0; g < n; g += group) {
        for (int32_t q = 0; q < span; ++q) {
            C* p = d + g + q;
            C a0 = p[0], a1 = p[span], a2 = p[2 * span];
            if (span > 1) {
                const int32_t t = q * stride;
                a1 = twiddled<Inverse>(a1, W, t);
                a2 = twiddled<Inverse>(a2, W, 2 * t);
            }
            const C s = add(a1, a2);
            const C out0 = add(a0, s);
            const C t = add(out0, scale(s, k.c3));
            const C e = scale(sub(a1, a2), k.s3);
            p[0] = out0;
            // The sign of s3 already carries the direction, so this line is the same for forward
            // and inverse.
            p[span] = add(t, timesMinusI(e));
            p[2 * span] = add(t, timesI(e));
        }
    }
}

// A radix-4 group holds its sub-transforms in the order of residues 0, 2, 1, 3.
template <bool Inverse, class C>
void radix4Stage(C* d, int32_t n, const Complex* W, int32_t span) {
    const int32_t group = 4 * span, stride = n / group;
    for (int32_t g = 0; g < n; g += group) {
        for (int32_t q = 0; q < span; ++q) {
            C* p = d + g + q;
            // The middle two are swapped on reading because two successive splits by 2 leave
            // residue 2 ahead of residue 1. The twiddle powers below follow the residue, not the
            // position.
            C a0 = p[0], a2 = p[span], a1 = p[2 * span], a3 = p[3 * span];
            if (span > 1) {
                const int32_t t = q * stride;
                a1 = twiddled<Inverse>(a1, W, t);
                a2 = twiddled<Inverse>(a2, W, 2 * t);
                a3 = twiddled<Inverse>(a3, W, 3 * t);
            }
            const C s02 = add(a0, a2), d02 = sub(a0, a2);
            const C s13 = add(a1, a3), d13 = rotateQuarter<Inverse>(sub(a1, a3));
            // For the samples 1, 2, 3, 4, stored as 1, 3, 2, 4, the forward stage has s02 = 4, d02
            // = -2, s13 = 6 and d13 = 2i, giving 10, -2 + 2i, -2, -2 - 2i.
            p[0] = add(s02, s13);
            p[span] = add(d02, d13);
            p[2 * span] = sub(s02, s13);
            p[3 * span] = sub(d02, d13);
        }
    }
}

// Assumes it is the last stage, with span = n / 2: there is no loop over groups, and the table
// index is q itself.
template <bool Inverse, class C>
void radix2Stage(C* d, int32_t n, const Complex* W, int32_t span) {
    for (int32_t q = 0; q < span; ++q) {
        const C a0 = d[q];
        const C a1 = q > 0 ? twiddled<Inverse>(d[q + span], W, q) : d[q + span];
        d[q] = add(a0, a1);
        d[q + span] = sub(a0, a1);
    }
}

// 2^p2 3^p3 5^p5 == n, without overflow.
bool exponentsDescribe(int32_t n, int32_t p2, int32_t p3, int32_t p5) {
    if (n < 1 || p2 < 0 || p3 < 0 || p5 < 0) return false;
    int64_t m = 1;
    const int32_t radix[3] = {2, 3, 5}, count[3] = {p2, p3, p5};
    for (int r = 0; r < 3; ++r)
        for (int32_t i = 0; i < count[r]; ++i) {
            m *= radix[r];
            // Stopping as soon as m passes n keeps the 64-bit product small however large the
            // exponents are.
            if (m > n) return false;
        }
    return m == n;
}

// Exponents that do not describe n leave the data alone.
template <bool Inverse, class C>
void runStages(C* d, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5) {
    // A length of 1 is its own transform and needs no work. Bad arguments return silently, so a
    // caller gets no sign that nothing was done.
    if (!d || n < 2 || !twiddles || !exponentsDescribe(n, p2, p3, p5)) return;
    const Complex* W = reinterpret_cast<const Complex*>(twiddles);
    const RadixConstants& k = radixConstants(Inverse);
    int32_t span = 1;
    for (int32_t i = 0; i < p5; ++i, span *= 5) radix5Stage<Inverse>(d, n, W, span, k);
    for (int32_t i = 0; i < p3; ++i, span *= 3) radix3Stage<Inverse>(d, n, W, span, k);
    // Two factors of 2 are taken per stage. For n = 8 one radix-4 stage runs at span 1, and the
    // odd factor left over is handled below at span 4.
    for (int32_t i = 0; i < p2 / 2; ++i, span *= 4) radix4Stage<Inverse>(d, n, W, span);
    if (p2 & 1) radix2Stage<Inverse>(d, n, W, span);
}

}  // namespace

bool factorizeRadix235(int32_t n, int32_t& p2, int32_t& p3, int32_t& p5) {
    // Cleared before the test so that the counts are defined on failure. For n = 14 the result is
    // false with p2 = 1, as 7 remains.
    p2 = p3 = p5 = 0;
    if (n < 1) return false;
    while (n % 2 == 0) n /= 2, ++p2;
    while (n % 3 == 0) n /= 3, ++p3;
    while (n % 5 == 0) n /= 5, ++p5;
    return n == 1;
}

// Sorts by residue repeatedly, within ever smaller blocks. For n = 12 the first split by 2 gives
// the evens then the odds, and the second gives 0 4 8 2 6 10 1 5 9 3 7 11, whose blocks of three
// have residues 0, 2, 1, 3 modulo 4.
int32_t* buildPermutation(int32_t n, int32_t p2, int32_t p3, int32_t p5) {
    if (!exponentsDescribe(n, p2, p3, p5)) return nullptr;
    int32_t* a = static_cast<int32_t*>(alignedMalloc(size_t(n) * sizeof(int32_t), 64));
    int32_t* b = static_cast<int32_t*>(alignedMalloc(size_t(n) * sizeof(int32_t), 64));
    if (!a || !b) {
        alignedFree(a);
        alignedFree(b);
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) a[i] = i;
    int32_t m = n;
    const int32_t radix[3] = {2, 3, 5}, count[3] = {p2, p3, p5};
    for (int r = 0; r < 3; ++r) {
        const int32_t R = radix[r];
        for (int32_t pass = 0; pass < count[r]; ++pass) {
            // Every block of m entries: the entries at positions j, j + R, ...
            // for j = 0 .. R-1 in turn.
            const int32_t part = m / R;
            for (int32_t block = 0; block < n; block += m)
                for (int32_t j = 0; j < R; ++j)
                    for (int32_t i = 0; i < part; ++i) b[block + j * part + i] = a[block + R * i + j];
            // After the swap a holds the newest order and b is scratch, so a is the one returned
            // and b the one freed, whatever the number of passes.
            int32_t* t = a;
            a = b;
            b = t;
            m = part;
        }
    }
    alignedFree(b);
    return a;
}

float* buildTwiddles(int32_t n) {
    if (n < 1) return nullptr;
    float* table = static_cast<float*>(alignedMalloc(size_t(n) * 2 * sizeof(float), 64));
    if (!table) return nullptr;
    Complex* W = reinterpret_cast<Complex*>(table);
    // Divisibility by 8 puts the multiples of 45 degrees on whole indices, where they can be
    // stored directly instead of computed.
    if (n % 8 == 0) {
        // One octant and its symmetries.
        const float h = 0.70710677f;
        const int32_t e = n / 8;
        W[0] = {1.0f, 0.0f};
        W[e] = {h, -h};
        W[2 * e] = {0.0f, -1.0f};
        W[3 * e] = {-h, -h};
        W[4 * e] = {-1.0f, 0.0f};
        W[5 * e] = {-h, h};
        W[6 * e] = {0.0f, 1.0f};
        W[7 * e] = {h, h};
        const int32_t q = n / 4, half = n / 2, q3 = 3 * n / 4;
        // One sine and cosine below 45 degrees fill eight entries by reflection, so mirrored
        // entries match exactly. With n = 16, k = 1 fills the odd indices; for n = 8 the loop is
        // empty.
        for (int32_t k = 1; k < e; ++k) {
            const double theta = 2.0 * 3.141592653589793 * double(k) / double(n);
            const float c = fastCos(float(theta)), s = fastSin(float(theta));
            W[k] = {c, -s};
            W[q - k] = {s, -c};
            W[q + k] = {-s, -c};
            W[half - k] = {-c, -s};
            W[half + k] = {-c, s};
            W[q3 - k] = {-s, c};
            W[q3 + k] = {s, c};
            W[n - k] = {c, s};
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            const float angle = float(k) * -6.2831855f / float(n);
            W[k] = {fastCos(angle), fastSin(angle)};
        }
    }
    return table;
}

void fftForward(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5) {
    runStages<false>(reinterpret_cast<Complex*>(data), n, twiddles, p2, p3, p5);
}

void fftInverse(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5) {
    runStages<true>(reinterpret_cast<Complex*>(data), n, twiddles, p2, p3, p5);
}

void fftForward4(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5) {
    // The cast selects the Complex4 instance of the stages; n still counts elements per transform,
    // so data must hold 8n floats.
    runStages<false>(reinterpret_cast<Complex4*>(data), n, twiddles, p2, p3, p5);
}

void fftInverse4(float* data, int32_t n, const float* twiddles, int32_t p2, int32_t p3, int32_t p5) {
    runStages<true>(reinterpret_cast<Complex4*>(data), n, twiddles, p2, p3, p5);
}

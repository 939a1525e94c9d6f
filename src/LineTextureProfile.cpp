#include "LineTextureProfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qor/VectorTypes.h"

namespace {

// Sum of |x[i] - x[i - 1]| for i = 1 .. n - 1.
int64_t totalVariation(const uint8_t* x, int32_t n) {
    int64_t tv = 0;
    int32_t i = 1;
#if QOR_HAVE_VECTORS
    using qor::simd::u16x16;
    using qor::simd::u8x16;
    // 16 differences at a time in 16-bit lanes, emptied before they can overflow.
    while (i + 16 <= n) {
        u16x16 acc = {};
        for (int32_t k = 0; k < 256 && i + 16 <= n; ++k, i += 16) {
            const u8x16 a = qor::simd::load<u8x16>(x + i), b = qor::simd::load<u8x16>(x + i - 1);
            acc += __builtin_convertvector(a > b ? a - b : b - a, u16x16);
        }
        for (int k = 0; k < 16; ++k) tv += acc[k];
    }
#endif
    for (; i < n; ++i) tv += std::abs(int32_t(x[i]) - x[i - 1]);
    return tv;
}

#if QOR_HAVE_VECTORS
typedef float F32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
#endif

// c[s + k] = (1 - k / L) x0 + (k / L) xe, truncated, for k = 0 .. L - 1:
// four at a time in float lanes, each lane taking the same float operations
// in the same order as the single-sample form.
void ramp(uint8_t* c, int32_t L, uint8_t x0, uint8_t xe) {
    const float f0 = float(x0), fe = float(xe), fl = float(L);
    int32_t k = 0;
#if QOR_HAVE_VECTORS
    I32x4 ks = {0, 1, 2, 3};
    for (; k + 4 <= L; k += 4, ks += 4) {
        const F32x4 a = __builtin_convertvector(ks, F32x4) / fl;
        const I32x4 v = __builtin_convertvector((1.0f - a) * f0 + a * fe, I32x4);
        for (int m = 0; m < 4; ++m) c[k + m] = uint8_t(v[m]);
    }
#endif
    for (; k < L; ++k) {
        const float a = float(k) / fl;
        c[k] = uint8_t(int32_t((1.0f - a) * f0 + a * fe));
    }
}

// Bit m set where sample i + m (i >= 1) is a step of at least t from its
// predecessor, for the 16 samples from i; t is 1 .. 255.
#if QOR_X86_BUILTINS
inline uint32_t stepMask16(const uint8_t* x, int32_t i, uint8_t t) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - 1));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));  // |a - b|
    // |a - b| >= t exactly where t - |a - b| saturates to 0.
    const __m128i below = _mm_subs_epu8(_mm_set1_epi8(char(t)), d);
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(below, _mm_setzero_si128())));
}
#endif

// Cleans a line of its small steps: every flat stretch (differences inside
// the step size t) closed by a step becomes a ramp from the line's first
// sample to the sample before the step. Stretches no step closes stay 0.
void cleanLine(const uint8_t* x, int32_t n, uint8_t* c) {
    std::fill(c, c + n, uint8_t(0));
    if (n < 2) return;
    const int64_t tv = totalVariation(x, n);
    const float tvPerSample = float(tv) / float(n);
    const float f = std::max(1.2f - 0.045f * tvPerSample, 0.5f);
    const int32_t t = int32_t(f * tvPerSample * 1.2f * 3.1f + 0.3f);
    int32_t s = 0;
    // A step at i closes the stretch from s.
    const auto step = [&](int32_t i) {
        ramp(c + s, i - s, x[0], x[i - 1]);
        c[i] = x[i];
        s = i;
    };
    int32_t i = 1;
#if QOR_X86_BUILTINS
    // The steps of 16 samples at a time from a compare mask (every difference
    // is a step when t is 0, none when t is above 255).
    if (t >= 1 && t <= 255) {
        for (; i + 16 <= n - 1; i += 16)
            for (uint32_t m = stepMask16(x, i, uint8_t(t)); m != 0; m &= m - 1) step(i + __builtin_ctz(m));
    }
#endif
    for (; i <= n - 2; ++i) {
        const int32_t d = int32_t(x[i]) - x[i - 1];
        if (-t < d && d < t) continue;
        step(i);
    }
    c[n - 1] = c[n - 2];
}

// profile[j] = the largest over the lines of the mean |difference| in the
// window K(j) = [max(1, j + h - window + 1), min(n - 1, j + h)], h = window / 2.
// Keeps the smallest and largest profile values.
void windowedProfile(const uint8_t* const* lines, int32_t lineCount, int32_t n, int32_t window, float* profile,
                     float& pmin, float& pmax) {
    pmin = 0.0f;
    pmax = 0.0f;
    if (n <= 0) return;
    thread_local std::vector<int32_t> prefix;  // kept per thread from line to line
    prefix.assign(size_t(lineCount) * size_t(n), 0);
    for (int32_t l = 0; l < lineCount; ++l) {
        int32_t* p = prefix.data() + size_t(l) * n;
        const uint8_t* c = lines[l];
        p[0] = 0;
        int32_t k = 1;
#if QOR_X86_BUILTINS
        // Sixteen differences at a time: |c[k] - c[k - 1]| as bytes, widened
        // to four 32-bit quarters, each summed along its lanes in two
        // shift-and-add steps and carried on from the sum before it.
        const __m128i zero = _mm_setzero_si128();
        __m128i carry = _mm_setzero_si128();  // p[k - 1] in every lane
        const auto scan = [&](__m128i v, int32_t* out) {
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            carry = _mm_shuffle_epi32(v, 0xFF);
        };
        for (; k + 16 <= n; k += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k - 1));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
            scan(_mm_unpacklo_epi16(lo, zero), p + k);
            scan(_mm_unpackhi_epi16(lo, zero), p + k + 4);
            scan(_mm_unpacklo_epi16(hi, zero), p + k + 8);
            scan(_mm_unpackhi_epi16(hi, zero), p + k + 12);
        }
#endif
        for (; k < n; ++k) p[k] = p[k - 1] + std::abs(int32_t(c[k]) - c[k - 1]);
    }
    const int32_t h = window / 2;
    // Inside [jA, jB) every window lies within the line and holds `window`
    // differences; there the profile is taken four positions at a time.
    int32_t jA = n, jB = n;
#if QOR_HAVE_VECTORS
    if (window >= 1) {
        jA = std::min(n, std::max(0, window - h));
        jB = std::max(jA, n - h);
    }
#endif
    bool first = true;
    const auto at = [&](int32_t j) {
        const int32_t lo = std::max(1, j + h - window + 1);
        const int32_t hi = std::min(n - 1, j + h);
        float value = 0.0f;
        if (hi >= lo) {
            int32_t best = 0;
            for (int32_t l = 0; l < lineCount; ++l) {
                const int32_t* p = prefix.data() + size_t(l) * n;
                best = std::max(best, p[hi] - p[lo - 1]);
            }
            value = float(best) / float(hi - lo + 1);
        }
        profile[j] = value;
        if (first || value < pmin) pmin = value;
        if (first || value > pmax) pmax = value;
        first = false;
    };
    for (int32_t j = 0; j < jA; ++j) at(j);
    int32_t j = jA;
#if QOR_HAVE_VECTORS
    if (j + 4 <= jB) {
        const float fw = float(window);
        F32x4 vmin = {}, vmax = {};
        bool any = false;
        for (; j + 4 <= jB; j += 4) {
            I32x4 best = {};
            for (int32_t l = 0; l < lineCount; ++l) {
                const int32_t* p = prefix.data() + size_t(l) * n;
                I32x4 hi, lo;
                std::memcpy(&hi, p + j + h, sizeof hi);
                std::memcpy(&lo, p + j + h - window, sizeof lo);
                const I32x4 d = hi - lo;
                best = d > best ? d : best;
            }
            const F32x4 v = __builtin_convertvector(best, F32x4) / fw;
            std::memcpy(profile + j, &v, sizeof v);
            if (!any) {
                vmin = vmax = v;
                any = true;
            }
            vmin = v < vmin ? v : vmin;
            vmax = v > vmax ? v : vmax;
        }
        // The values are finite: the smallest and largest do not depend on order.
        for (int m = 0; m < 4; ++m) {
            if (first || vmin[m] < pmin) pmin = vmin[m];
            if (first || vmax[m] > pmax) pmax = vmax[m];
            first = false;
        }
    }
#endif
    for (; j < n; ++j) at(j);
}

// Between pmin and pmax, nearer pmin when the contrast is high; 0 for a
// profile that is 0 everywhere (it has no threshold).
float thresholdOf(float pmin, float pmax) {
    if (!(pmax > 0.0f)) return 0.0f;
    const float w = (pmin / pmax + 1.0f) * 0.55f;
    return pmax * (1.0f - w) + w * pmin;
}

// The shortest flat stretch of the cleaned middle line.
int32_t shortestStretch(const uint8_t* cm, int32_t n) {
    if (n - 2 <= 2) return 1;
    int32_t extrema = 0;
    int64_t tvm = 0;
    int32_t previous = 0;
    for (int32_t j = 1; j < n; ++j) {
        const int32_t d = int32_t(cm[j]) - cm[j - 1];
        if (d * previous < 0) ++extrema;
        tvm += std::abs(d);
        previous = d;
    }
    const int32_t step2 = extrema > 0 ? int32_t(1.6f * float(tvm) / float(2 * extrema)) : 0;
    int32_t shortest = n, run = 1;
    for (int32_t k = 2; k <= n - 3; ++k) {
        const int32_t d = int32_t(cm[k]) - cm[k - 1];
        if (-step2 < d && d < step2) {
            ++run;
        } else if (run != 0) {
            shortest = std::min(shortest, run);
            run = 0;
        }
    }
    if (run != 0 && run < shortest) shortest = run;
    return shortest;
}

float lineTextureProfile(const uint8_t* line, int32_t companionOffset, int32_t n, int32_t sampleStep,
                         int32_t window, float* profile, int32_t* shortestRun) {
    if (n <= 0 || !line || !profile) {
        if (shortestRun) *shortestRun = 1;
        return 0.0f;
    }
    thread_local std::vector<uint8_t> raw, cleaned;  // kept per thread from line to line
    raw.assign(static_cast<size_t>(n) * 3, 0);
    cleaned.assign(static_cast<size_t>(n) * 3, 0);
    const uint8_t* starts[3] = {line - companionOffset, line, line + companionOffset};
    if (sampleStep == 1) {
        for (int l = 0; l < 3; ++l) std::memcpy(raw.data() + size_t(l) * n, starts[l], size_t(n));
    } else {
        // The three columns side by side, read together row by row: their
        // samples of a row share a cache line.
        uint8_t* out[3] = {raw.data(), raw.data() + n, raw.data() + 2 * size_t(n)};
        for (int32_t i = 0; i < n; ++i) {
            const int64_t at = int64_t(i) * sampleStep;
#if defined(__GNUC__)
            // Rows lie a page or more apart, where the processor's own
            // prefetching stops: ask for the row 16 samples ahead (the last
            // one near the end of the line).
            __builtin_prefetch(starts[1] + int64_t(std::min(i + 16, n - 1)) * sampleStep);
#endif
            out[0][i] = starts[0][at];
            out[1][i] = starts[1][at];
            out[2][i] = starts[2][at];
        }
    }
    for (int l = 0; l < 3; ++l) cleanLine(raw.data() + size_t(l) * n, n, cleaned.data() + size_t(l) * n);
    const uint8_t* lines[3] = {cleaned.data(), cleaned.data() + n, cleaned.data() + 2 * size_t(n)};
    float pmin, pmax;
    windowedProfile(lines, 3, n, window, profile, pmin, pmax);
    if (shortestRun) *shortestRun = shortestStretch(lines[1], n);
    return thresholdOf(pmin, pmax);
}

}  // namespace

float rowTextureProfile(const uint8_t* line, int32_t companionOffset, int32_t n, int32_t window, float* profile,
                        int32_t* shortestRun) {
    return lineTextureProfile(line, companionOffset, n, 1, window, profile, shortestRun);
}

float columnTextureProfile(const uint8_t* line, int32_t companionOffset, int32_t n, int32_t sampleStep,
                           int32_t window, float* profile, int32_t* shortestRun) {
    return lineTextureProfile(line, companionOffset, n, sampleStep, window, profile, shortestRun);
}

float rawTextureThreshold(const uint8_t* samples, int32_t n, int32_t window, float* profile) {
    if (n <= 0 || !samples || !profile) return 0.0f;
    const uint8_t* lines[1] = {samples};
    float pmin, pmax;
    windowedProfile(lines, 1, n, window, profile, pmin, pmax);
    return thresholdOf(pmin, pmax);
}

int32_t segmentProfile(float threshold, const float* profile, int32_t n, int32_t minRun, LineRunList& runs) {
    const int32_t lineStart = runs.size();
    if (!(threshold > 5.0f) || n <= 1 || !profile) {
        runs.push_back(LineRun{-1, 0});
        return 0;
    }
    const float T = threshold, lowBound = 0.72f * threshold;
    auto isHigh = [T](float p) { return p >= T; };
    auto inBand = [T, lowBound](float p) { return p < T && !(p < lowBound); };

    int32_t c = isHigh(profile[0]) ? 1 : 0;
    int32_t band = inBand(profile[0]) ? 1 : 0;
    int32_t len = 1;
    int32_t r = 0;
    auto last = [&runs]() -> LineRun& { return runs[runs.size() - 1]; };
    auto append = [&runs](int32_t label, int32_t length) { runs.push_back(LineRun{int16_t(label), int16_t(length)}); };
    auto grow = [&last](int32_t by) { last().length = int16_t(last().length + by); };

    for (int32_t i = 1; i < n; ++i) {
        const float p = profile[i];
        const bool atEnd = i == n - 1;
        bool close;
        if (inBand(p)) {
            ++band;
            close = c == 1;
        } else {
            const int32_t h = isHigh(p) ? 1 : 0;
            if (band < minRun) {
                band = 0;
                close = h != c;
            } else {
                if (len - 1 > band) {
                    if (h != c) {
                        append(c, len - band);
                        append(h, band);
                        c = h;
                        r += 2;
                    } else if (r > 0) {
                        grow(len + 1);
                    } else {
                        append(c, band);
                        r = 1;
                    }
                } else {
                    if (r > 0) {
                        grow(len + 1);
                    } else {
                        c = h;
                        append(c, len);
                        r = 1;
                    }
                }
                band = 0;
                len = 0;
                continue;
            }
        }
        if (!close) {
            if (!atEnd) {
                ++len;
                continue;
            }
        }
        // Close the current run.
        if (len < minRun) {
            if (atEnd) {
                if (r > 0) {
                    grow(len);
                } else {
                    append(c, len);
                    r = 1;
                }
            } else if (r == 0) {
                ++len;
            } else {
                grow(len);
                len = 1;
                c = last().label > 0 ? 1 : 0;
            }
        } else {
            if (r > 0 && last().label == c) {
                grow(len);
            } else {
                append(c, len);
                ++r;
            }
            len = 1;
        }
        c = 1 - c;
    }

    if (r == 0) {
        runs.resize(lineStart);
        runs.push_back(LineRun{-1, 0});
        return 0;
    }
    // The lengths add up to n - 1, so that runs read from the line's end lie
    // where runs read from its start do. Besides trimming an overshoot, this
    // makes up the steps that the band rules leave uncounted (the sample where
    // a band closes starts the next run with no length of its own).
    int32_t sum = 0;
    for (int32_t k = lineStart; k < runs.size(); ++k) sum += runs[k].length;
    if (sum != n - 1) grow(n - 1 - sum);
    if (r == 1 && last().label == 0) {
        last() = LineRun{-1, 0};
        return 0;
    }
    append(1 - n, int32_t(10.0f * T));
    return r;
}

int32_t typicalRunLength(const qor::vector<int32_t>& values, int32_t n) {
    const int32_t count = values.size();
    if (count == 0) return 1;
    if (count >= 10) {
        std::vector<int32_t> sorted(values.begin(), values.end());
        std::sort(sorted.begin(), sorted.end());
        int32_t mode = sorted[0], modeCount = 0;
        for (size_t i = 0; i < sorted.size();) {
            size_t j = i;
            while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
            if (int32_t(j - i) > modeCount) {
                modeCount = int32_t(j - i);
                mode = sorted[i];
            }
            i = j;
        }
        if (0.78f * float(count) < float(modeCount) && float(modeCount) < 0.9f * float(count)) return mode;
    }
    const int32_t k = int32_t(float(n - 1024) * 0.17f + 512.5f) / 3;
    int32_t largest = values[0];
    for (int32_t i = 1; i < count; ++i) largest = std::max(largest, values[i]);
    int32_t v = 0, bound = n;
    // v rises through the distinct values; the count bounds the walk.
    for (int32_t guard = 0; guard <= count + 1; ++guard) {
        if (v >= bound) break;
        int32_t next = n;
        for (int32_t i = 0; i < count; ++i)
            if (values[i] > v && values[i] < n) next = std::min(next, values[i]);
        bound = std::max(1, largest);
        v = next;
        if (int64_t(v) * k > n) break;
    }
    return std::min(n, int32_t(1.2f * float(v)));
}

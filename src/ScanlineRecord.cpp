// One scanline of a gray image turned into bar and space widths: sampling,
// contrast threshold, run compression and element extraction.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "LinearCodeDetector.h"

namespace {

// The sum of the differences of neighbouring samples of p[0 .. n - 1].
int32_t sampleVariation(const uint8_t* p, int32_t n, int32_t stride) {
    int32_t variation = 0, k = 1;
#if defined(__SSE2__)
    if (stride == 1) {
        __m128i sums = _mm_setzero_si128();
        for (; k + 16 <= n; k += 16)
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1))));
        variation = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; k < n; ++k) variation += std::abs(int32_t(p[int64_t(k) * stride]) - int32_t(p[int64_t(k - 1) * stride]));
    return variation;
}

}  // namespace

void ScanlineRecord::setEndpoints(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    start = Point16(x0, y0);
    end = Point16(x1, y1);
    const int32_t dx = int32_t(x1) - x0, dy = int32_t(y1) - y0;
    const int32_t nx = std::abs(dx) + 1, ny = std::abs(dy) + 1;
    if (nx <= ny) {
        sampleCount = ny;
        step = {float(dx) / float(ny), y0 < y1 ? 1.0f : -1.0f};
    } else {
        sampleCount = nx;
        step = {x0 < x1 ? 1.0f : -1.0f, float(dy) / float(nx)};
    }
}

float ScanlineRecord::sampleProfile(const qor::matrix<uint8_t>& image, qor::vector<uint8_t>& profile,
                                    int32_t* variationOut) {
    const int32_t n = sampleCount;
    if (variationOut) *variationOut = 0;
    if (n < 2 || !profile.resize(n)) {
        profile.resize(0);
        return 0.0f;
    }
    profile[0] = image.get(start.y, start.x);
    int32_t taken = 1;
    int32_t variation = 0;
    const float larger = std::fmax(std::fabs(step.x), std::fabs(step.y));
    if (larger > 0.0f) {
        const float dx = step.x / larger, dy = step.y / larger;
        const float cols = float(image.cols), rows = float(image.rows);
        float x = start.x, y = start.y;
        // Local copies of the storage, as the byte stores would otherwise
        // reload the fields of both at every sample.
        const uint8_t* const pixels = image.data;
        const int64_t rowStride = image.rowStride, colStride = image.colStride;
        uint8_t* const out = profile.data;
        const int32_t outStride = profile.stride;
        int32_t previous = profile[0];
        // One coordinate steps by exactly +-1 (the larger step divided by
        // itself): its float sums are whole numbers, so it is counted in
        // integers and its bound turns into a number of samples, leaving the
        // other coordinate's float sums and bound to each sample; the
        // variation is summed over the profile afterwards.
        const bool alongX = std::fabs(dx) == 1.0f, alongY = !alongX && std::fabs(dy) == 1.0f;
        const int32_t major = alongX ? start.x : start.y, majorSize = alongX ? image.cols : image.rows;
        if ((alongX || alongY) && major >= 0 && major < majorSize) {
            const int32_t direction = (alongX ? dx : dy) > 0.0f ? 1 : -1;
            const int32_t inside = 1 + (direction > 0 ? majorSize - 1 - major : major);  // samples
            const int32_t end = inside < n ? inside : n;
            const float minorStep = alongX ? dy : dx, minorSize = alongX ? rows : cols;
            float minor = alongX ? y : x;
            const int64_t majorStride = alongX ? colStride : rowStride, minorStride = alongX ? rowStride : colStride;
            const uint8_t* at = pixels + int64_t(major) * majorStride;
            const int64_t advance = direction * majorStride;
            for (; taken < end; ++taken) {
                at += advance;
                minor += minorStep;
                if (!(minor >= 0.0f && minor < minorSize)) break;
                out[int64_t(taken) * outStride] = at[int64_t(int32_t(minor)) * minorStride];
            }
            variation = sampleVariation(out, taken, outStride);
        } else {
            for (; taken < n; ++taken) {
                x += dx;
                y += dy;
                if (!(x >= 0.0f && y >= 0.0f && x < cols && y < rows)) break;
                const uint8_t v = pixels[int64_t(int32_t(y)) * rowStride + int64_t(int32_t(x)) * colStride];
                variation += std::abs(int32_t(v) - previous);
                previous = v;
                out[int64_t(taken) * outStride] = v;
            }
        }
    }
    // Samples past the image edge are not part of the profile.
    profile.resize(taken);
    if (variationOut) *variationOut = variation;
    return profileThreshold(variation);
}

float ScanlineRecord::profileThreshold(int32_t variation) const {
    const int32_t n = sampleCount;
    const float s = regionContrast;
    const float V = float(variation);
    float k = 0.5f;
    if (s > 0.001f) k = std::fmax(1.2f - (0.045f * V) / (s * float(n)), 0.5f);
    float t = k * (0.7f * V * (s + 2.1f)) / float(n) + 0.3f;
    if (t > 80.0f) t = 80.0f;
    return t * passFactor;
}

int32_t ScanlineRecord::buildRuns(const qor::vector<uint8_t>& profile) {
    runs.clear();
    const int32_t n = profile.size();
    if (n <= 2 || !runs.resize(n - 1)) {
        runs.clear();
        return 0;
    }
    const int32_t maxRuns = n - 1;
    int32_t written = 0;
    // Local copies of the storage: the byte stores would otherwise make the
    // compiler reload both vectors' fields at every sample.
    ProfileRun* const out = runs.data;
    const int32_t outStride = runs.stride;
    const uint8_t* const samples = profile.data;
    const int32_t sampleStride = profile.stride;
    auto P = [samples, sampleStride](int32_t i) { return int32_t(samples[int64_t(i) * sampleStride]); };
    // Every run holds a sample or more, and after the step at sample i the
    // runs hold i + 2 samples: the runs of the steps (i <= n - 3) never pass
    // n - 1, and only the last one is written under the bound.
    auto write = [&](int32_t level, uint32_t count) {
        out[int64_t(written++) * outStride] = ProfileRun{uint8_t(level), count};
    };
    const int32_t T = threshold;
    int32_t s = 0;
    uint32_t l = 1;
    // A step of at least the threshold between samples i and i + 1 closes the
    // run; a smaller one lengthens it.
    const auto step = [&](int32_t i) {
        if (l > 0) {
            write(P(s), l);
            s = i;
        }
        write(P(s), 1);
        ++s;
        l = 0;
    };
    int32_t i = 0;
    const int32_t steps = n - 2;  // steps 0 .. n - 3
#if defined(__SSE2__)
    // Sixteen steps at a time on contiguous samples: the mask of those that
    // close a run, the others counted at once (the same runs as step by step).
    if (sampleStride == 1 && T >= 1 && T <= 255) {
        const __m128i below = _mm_set1_epi8(char(T - 1));
        for (; i + 16 <= steps; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 1));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            // |difference| >= T where it exceeds T - 1.
            const __m128i small = _mm_cmpeq_epi8(_mm_subs_epu8(d, below), _mm_setzero_si128());
            int32_t at = i;
            for (unsigned big = ~unsigned(_mm_movemask_epi8(small)) & 0xFFFFu; big != 0; big &= big - 1) {
                const int32_t k = i + __builtin_ctz(big);
                l += uint32_t(k - at);
                step(k);
                at = k + 1;
            }
            l += uint32_t(i + 16 - at);
        }
    }
#endif
    for (; i < steps; ++i) {
        if (std::abs(P(i + 1) - P(i)) < T)
            ++l;
        else
            step(i);
    }
    if (written < maxRuns && l > 0)
        write(P(s), l + 1);
    else if (written > 0)
        runs[written - 1].count += 1;
    runs.resize(written);
    return written;
}

namespace {

enum class CoreStop { Split, Crossing, Boundary };

}  // namespace

int32_t ScanlineRecord::extractElements() {
    hasAlternatives = 0;
    const int32_t m = runs.size();
    if (m < 3) return 0;
    // The runs' levels in a plain array, and the sample position of every
    // run start (and of the profile's end) in integers: below 2^24 (a
    // profile is at most some 46,000 samples long) every float sum of run
    // counts is exact, so a difference of two positions is the same as the
    // counts summed one by one.
    thread_local std::vector<int32_t> level, position;
    // Two bits a run, 64 runs a word: where a stretch of equal levels starts
    // (and a stop bit past the last run), and where the levels do not go on
    // strictly rising or falling (and a stop bit at the last run). The walks
    // past runs at a core's own level and past the slopes between cores take
    // one look-up each.
    thread_local std::vector<uint64_t> stretchStarts, turns;
    const size_t words = size_t(m) / 64 + 1;
    level.resize(size_t(m));
    position.resize(size_t(m) + 1);
    stretchStarts.assign(words, 0);
    turns.assign(words, 0);
    int32_t* const levelOut = level.data();
    int32_t* const positionOut = position.data();
    uint64_t* const startBits = stretchStarts.data();
    uint64_t* const turnBits = turns.data();
    positionOut[0] = 0;
    int32_t first = 0;
#if defined(__SSE2__)
    // Four runs at a time: their levels (the low byte of each run's first
    // word) and the running sum of their counts (the second word).
    static_assert(sizeof(ProfileRun) == 8 && offsetof(ProfileRun, count) == 4, "a run is a level word and a count");
    if (runs.stride == 1) {
        const ProfileRun* const in = runs.data;
        const __m128i lowByte = _mm_set1_epi32(0xFF);
        __m128i carry = _mm_setzero_si128();
        for (; first + 4 <= m; first += 4) {
            const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first)));
            const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first + 2)));
            const __m128i levels4 = _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), lowByte);
            __m128i sums = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 4));
            sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 8));
            sums = _mm_add_epi32(sums, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(levelOut + first), levels4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(positionOut + first + 1), sums);
            carry = _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 3, 3, 3));
        }
    }
#endif
    for (int32_t k = first; k < m; ++k) {
        levelOut[k] = int32_t(runs[k].level);
        positionOut[k + 1] = positionOut[k] + int32_t(runs[k].count);
    }
    // The bits of runs k .. k + 3 (1 <= k, k + 4 <= m - 1) into their word.
    auto markFour = [levelOut, startBits, turnBits](int32_t k) {
#if defined(__SSE2__)
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levelOut + k - 1));
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levelOut + k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levelOut + k + 1));
        const __m128i zero = _mm_setzero_si128();
        const __m128i in = _mm_sub_epi32(here, previous), out = _mm_sub_epi32(next, here);
        const __m128i rising = _mm_and_si128(_mm_cmpgt_epi32(in, zero), _mm_cmpgt_epi32(out, zero));
        const __m128i falling = _mm_and_si128(_mm_cmplt_epi32(in, zero), _mm_cmplt_epi32(out, zero));
        const unsigned equal = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(in, zero))));
        const unsigned monotone = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(rising, falling))));
        startBits[k >> 6] |= uint64_t(~equal & 15u) << (k & 63);
        turnBits[k >> 6] |= uint64_t(~monotone & 15u) << (k & 63);
#else
        for (int32_t j = k; j < k + 4; ++j) {
            const int32_t in = levelOut[j] - levelOut[j - 1], out = levelOut[j + 1] - levelOut[j];
            startBits[j >> 6] |= uint64_t(in != 0) << (j & 63);
            turnBits[j >> 6] |= uint64_t(!((in > 0 && out > 0) || (in < 0 && out < 0))) << (j & 63);
        }
#endif
    };
    auto mark = [levelOut, startBits, turnBits, m](int32_t k) {
        const int32_t in = k > 0 ? levelOut[k] - levelOut[k - 1] : 1;
        startBits[k >> 6] |= uint64_t(in != 0) << (k & 63);
        if (k == 0) return;
        const bool last = k == m - 1;
        const int32_t out = last ? 0 : levelOut[k + 1] - levelOut[k];
        turnBits[k >> 6] |= uint64_t(last || !((in > 0 && out > 0) || (in < 0 && out < 0))) << (k & 63);
    };
    int32_t k = 0;
    for (; k < 4 && k < m; ++k) mark(k);
    for (; k + 4 <= m - 1; k += 4) markFour(k);
    for (; k < m; ++k) mark(k);
    startBits[m >> 6] |= uint64_t(1) << (m & 63);
    // The first marked run at or after k; the stop bits make one exist.
    auto nextMarked = [](const uint64_t* bits, int32_t k) {
        int32_t w = k >> 6;
        uint64_t b = bits[w] & (~uint64_t(0) << (k & 63));
        while (b == 0) b = bits[++w];
        return w * 64 + __builtin_ctzll(b);
    };
    // The last marked run at or before k (run 0 starts a stretch).
    auto previousMarked = [](const uint64_t* bits, int32_t k) {
        int32_t w = k >> 6;
        uint64_t b = bits[w] & (~uint64_t(0) >> (63 - (k & 63)));
        while (b == 0) b = bits[--w];
        return w * 64 + 63 - __builtin_clzll(b);
    };
    const int32_t* levels = levelOut;
    const int32_t* starts = positionOut;
    auto L = [levels](int32_t k) { return levels[k]; };
    auto C = [starts](int32_t k) { return float(starts[k + 1] - starts[k]); };
    auto sumC = [&](int32_t from, int32_t to) {  // runs from .. to - 1
        return float(starts[to] - starts[from]);
    };
    const float total = sumC(0, m);

    const int32_t T = threshold;
    int32_t n = 0;
    float prevEnd = 0.0f;
    int32_t i = 1;
    while (i < m - 1 && n < kMaxElements) {
        i = nextMarked(turnBits, i);
        if (i >= m - 1) break;
        const int32_t slopeIn = L(i) - L(i - 1), slopeOut = L(i + 1) - L(i);
        // Run i turns: a valley (d > 0), a peak (d < 0) or flat.
        const int32_t v = L(i);
        const int32_t d = slopeOut - slopeIn;
        const bool valley = d > 0, peak = d < 0;
        const float Pi = float(starts[i]);

        // Left core.
        CoreStop leftStop = CoreStop::Boundary;
        int32_t c = 0;
        if (i != 1) {
            int32_t prevE = 0, prevG = 0;
            for (int32_t k = i - 1; k >= 1; --k) {
                const int32_t e = v - L(k), g = L(k + 1) - L(k);
                const bool split = (valley && (e > prevE || (prevG < 10 * g && e < -T))) ||
                                   (peak && (e < prevE || (prevG > 10 * g && e > T)));
                if (split) {
                    leftStop = CoreStop::Split;
                    break;
                }
                if (std::abs(e) >= T) {
                    leftStop = CoreStop::Crossing;
                    break;
                }
                ++c;
                prevE = e;
                prevG = g;
            }
        }
        float lambda;
        int32_t u;
        int32_t outsideLeft;  // the run just outside the left core
        if (leftStop == CoreStop::Split) {
            const int32_t h = c / 2;
            lambda = sumC(i - h, i) + ((c & 1) ? C(i - h - 1) / 2.0f : 0.0f);
            u = L(i - h);
            outsideLeft = i - h - 1;
        } else if (leftStop == CoreStop::Crossing) {
            lambda = sumC(i - c, i);
            const int32_t j = i - c - 1;
            if (j >= 0 && L(j) != L(i - c)) {
                if (valley)
                    lambda += C(j) * float(v + T - L(i - c)) / float(L(j) - L(i - c));
                else if (peak)
                    lambda += C(j) * float(L(i - c) + T - v) / float(L(i - c) - L(j));
            }
            u = L(i - c);
            outsideLeft = i - c - 1;
        } else {
            lambda = Pi;
            u = L(0);
            outsideLeft = -1;
        }
        const bool reachedStart = leftStop == CoreStop::Boundary;

        // Right core.
        float rho;
        int32_t w;
        int32_t lastRun;
        const bool wantOfRuns = !(i + 1 < m - 1);
        bool reachedEnd = false;
        if (wantOfRuns) {
            rho = C(i);
            w = L(i + 1);
            lastRun = i;
        } else {
            CoreStop rightStop = CoreStop::Boundary;
            c = 0;
            int32_t prevE = 0, prevG = 0;
            for (int32_t k = i + 1; k <= m - 2; ++k) {
                const int32_t e = L(k) - v, g = L(k) - L(k - 1);
                const bool split = (valley && (e < prevE || (prevG > 10 * g && e > T))) ||
                                   (peak && (e > prevE || (prevG < 10 * g && e < -T)));
                if (split) {
                    rightStop = CoreStop::Split;
                    break;
                }
                if (std::abs(e) >= T) {
                    rightStop = CoreStop::Crossing;
                    break;
                }
                ++c;
                prevE = e;
                prevG = g;
            }
            if (rightStop == CoreStop::Split) {
                const int32_t h = c / 2;
                rho = sumC(i, i + h) + ((c & 1) ? C(i + h) / 2.0f : 0.0f);
                w = L(i + h);
                lastRun = i + h;
            } else if (rightStop == CoreStop::Crossing) {
                const int32_t j = i + c;
                rho = sumC(i, j);
                if (L(j) != L(j + 1)) {
                    if (valley)
                        rho += C(j) * float(v + T - L(j)) / float(L(j + 1) - L(j));
                    else if (peak)
                        rho += C(j) * float(L(j) + T - v) / float(L(j) - L(j + 1));
                }
                w = L(j);
                lastRun = j;
            } else {
                rho = sumC(i, m - 1);
                w = L(m - 1);
                lastRun = m - 2;
                reachedEnd = true;
            }
        }

        // Neighbour levels beyond runs at the core's own level.
        if (u == v) {
            int32_t j = outsideLeft;
            if (j >= 0 && L(j) == v) j = previousMarked(startBits, j) - 1;
            u = j >= 0 ? L(j) : L(0);
        }
        if (w == v) {
            int32_t j = lastRun + 1;
            if (j < m && L(j) == v) j = nextMarked(startBits, j + 1);
            w = j < m ? L(j) : L(m - 1);
        }
        const bool between = (w <= v && v <= u) || (w >= v && v >= u);
        if (between && !reachedStart && !reachedEnd && !wantOfRuns) {
            // A step on the way between two levels, not an element.
            i += 2;
            continue;
        }

        const uint8_t colour = (u + w - 2 * v < 1) ? 255 : 0;
        if (n == 0) {
            if (lambda < Pi) {
                for (int s = 0; s < 4; ++s) {
                    widthSets[s][0] = Pi - lambda;
                    widthSets[s][1] = lambda + rho;
                }
                colours[0] = uint8_t(~colour);
                colours[1] = colour;
                n = 2;
            } else {
                for (int s = 0; s < 4; ++s) widthSets[s][0] = Pi + rho;
                colours[0] = colour;
                n = 1;
            }
        } else {
            const float W = lambda + rho;
            const float G = (Pi - lambda) - prevEnd;
            float* s0 = widthSets[0];
            if (G < 1.25f * s0[n - 1] || G < 1.25f * W) {
                s0[n - 1] += G / 2.0f;
                s0[n] = W + G / 2.0f;
            } else {
                s0[n - 1] += G;
                s0[n] = W;
            }
            const float previous = widthSets[1][n - 1];
            if (G < 0.2f * previous && G < 0.2f * W) {
                for (int s = 1; s < 4; ++s) {
                    widthSets[s][n - 1] += G / 2.0f;
                    widthSets[s][n] = W + G / 2.0f;
                }
            } else {
                const float sum = previous + W;
                // Shared in proportion to the two widths (halves when both are empty).
                widthSets[1][n - 1] += sum > 0.0f ? G * previous / sum : G / 2.0f;
                widthSets[1][n] = W + (sum > 0.0f ? G * W / sum : G / 2.0f);
                widthSets[2][n - 1] += G;
                widthSets[2][n] = W;
                widthSets[3][n] = W + G;
                hasAlternatives = 1;
            }
            colours[n] = colour;
            ++n;
        }
        prevEnd = Pi + rho;
        i = wantOfRuns ? i + 2 : lastRun + 1;
    }
    if (n >= 1 && n <= kMaxElements - 1 && total - prevEnd > 0.0f) {
        for (int s = 0; s < 4; ++s) widthSets[s][n] = total - prevEnd;
        colours[n] = uint8_t(~colours[n - 1]);
        ++n;
    }
    return n;
}

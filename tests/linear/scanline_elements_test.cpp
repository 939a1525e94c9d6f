// Profile sampling, run compression and element extraction compared with the
// straightforward loops they replaced, on random lines, profiles and runs: the
// same samples, runs, element count, colours and width sets, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "LinearCodeDetector.h"

namespace {

enum class CoreStop { Split, Crossing, Boundary };

// The earlier extraction, kept as the reference: every run's neighbours
// looked up one step at a time.
int32_t referenceExtract(ScanlineRecord& self) {
    auto& runs = self.runs;
    const int32_t threshold = self.threshold;
    auto& widthSets = self.widthSets;
    auto& colours = self.colours;
    auto& hasAlternatives = self.hasAlternatives;
    constexpr int32_t kMaxElements = ScanlineRecord::kMaxElements;
    hasAlternatives = 0;
    const int32_t m = runs.size();
    if (m < 3) return 0;
    // The runs' levels in a plain array, and the sample position of every
    // run start (and of the profile's end) in integers: below 2^24 (a
    // profile is at most some 46,000 samples long) every float sum of run
    // counts is exact, so a difference of two positions is the same as the
    // counts summed one by one.
    std::vector<int32_t> level, position;
    // The first and last run of the stretch of equal levels around each run,
    // so that the walks past runs at a core's own level take one step.
    std::vector<int32_t> stretchFirst, stretchLast;
    level.resize(size_t(m));
    position.resize(size_t(m) + 1);
    stretchFirst.resize(size_t(m));
    stretchLast.resize(size_t(m));
    int32_t* const levelOut = level.data();
    int32_t* const positionOut = position.data();
    int32_t* const firstOut = stretchFirst.data();
    int32_t* const lastOut = stretchLast.data();
    positionOut[0] = 0;
    for (int32_t k = 0; k < m; ++k) {
        const int32_t v = int32_t(runs[k].level);
        levelOut[k] = v;
        positionOut[k + 1] = positionOut[k] + int32_t(runs[k].count);
        firstOut[k] = k > 0 && levelOut[k - 1] == v ? firstOut[k - 1] : k;
    }
    lastOut[m - 1] = m - 1;
    for (int32_t k = m - 2; k >= 0; --k) lastOut[k] = levelOut[k + 1] == levelOut[k] ? lastOut[k + 1] : k;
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
    int32_t slopeIn = L(1) - L(0);
    while (i < m - 1 && n < kMaxElements) {
        const int32_t slopeOut = L(i + 1) - L(i);
        if ((slopeIn > 0 && slopeOut > 0) || (slopeIn < 0 && slopeOut < 0)) {
            slopeIn = slopeOut;
            ++i;
            continue;
        }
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
            if (j >= 0 && L(j) == v) j = firstOut[j] - 1;
            u = j >= 0 ? L(j) : L(0);
        }
        if (w == v) {
            int32_t j = lastRun + 1;
            if (j < m && L(j) == v) j = lastOut[j] + 1;
            w = j < m ? L(j) : L(m - 1);
        }
        const bool between = (w <= v && v <= u) || (w >= v && v >= u);
        if (between && !reachedStart && !reachedEnd && !wantOfRuns) {
            // A step on the way between two levels, not an element.
            i += 2;
            if (i < m) slopeIn = L(i) - L(i - 1);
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
        if (i < m) slopeIn = L(i) - L(i - 1);
    }
    if (n >= 1 && n <= kMaxElements - 1 && total - prevEnd > 0.0f) {
        for (int s = 0; s < 4; ++s) widthSets[s][n] = total - prevEnd;
        colours[n] = uint8_t(~colours[n - 1]);
        ++n;
    }
    return n;
}

// The earlier sampling, kept as the reference: both coordinates summed in
// floats and checked at every sample.
float referenceSample(const ScanlineRecord& self, const qor::matrix<uint8_t>& image, qor::vector<uint8_t>& profile,
                      int32_t* variationOut) {
    const int32_t sampleCount = self.sampleCount;
    const Point16 start = self.start;
    const Point2f step = self.step;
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
    // Samples past the image edge are not part of the profile.
    profile.resize(taken);
    if (variationOut) *variationOut = variation;
    return self.profileThreshold(variation);
}

// The earlier run compression, kept as the reference: the run bound checked
// at every write.
int32_t referenceRuns(ScanlineRecord& self, const qor::vector<uint8_t>& profile) {
    auto& runs = self.runs;
    const int32_t threshold = self.threshold;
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
    auto write = [&](int32_t level, uint32_t count) {
        if (written < maxRuns) out[int64_t(written++) * outStride] = ProfileRun{uint8_t(level), count};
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
        for (; i + 16 <= steps && written < maxRuns; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 1));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            // |difference| >= T where it exceeds T - 1.
            const __m128i small = _mm_cmpeq_epi8(_mm_subs_epu8(d, below), _mm_setzero_si128());
            int32_t at = i;
            for (unsigned big = ~unsigned(_mm_movemask_epi8(small)) & 0xFFFFu; big != 0 && written < maxRuns;
                 big &= big - 1) {
                const int32_t k = i + __builtin_ctz(big);
                l += uint32_t(k - at);
                step(k);
                at = k + 1;
            }
            l += uint32_t(i + 16 - at);
        }
    }
#endif
    for (; i < steps && written < maxRuns; ++i) {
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

qor::vector<uint8_t> profileOf(const std::vector<uint8_t>& values) {
    qor::vector<uint8_t> p(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) p[int32_t(i)] = values[i];
    return p;
}

// Bars of random widths and levels, blurred and noisy, between quiet zones.
std::vector<uint8_t> barProfile(std::mt19937& rng) {
    std::uniform_int_distribution<int> width(1, 14), dark(0, 120), noise(-12, 12), elements(3, 150), flat(0, 40);
    std::vector<uint8_t> v(size_t(flat(rng)), 210);
    const int count = elements(rng);
    for (int e = 0; e < count; ++e)
        v.insert(v.end(), size_t(width(rng)), uint8_t(e % 2 ? 230 - dark(rng) / 2 : dark(rng)));
    v.insert(v.end(), size_t(flat(rng)), 210);
    const int blur = int(rng() % 3);
    for (int pass = 0; pass < blur; ++pass)
        for (size_t i = 1; i + 1 < v.size(); ++i) v[i] = uint8_t((v[i - 1] + 2 * v[i] + v[i + 1]) / 4);
    for (auto& x : v) x = uint8_t(std::clamp(int(x) + noise(rng), 0, 255));
    return v;
}

// Compares both extractions on the record's runs; both records keep their
// state from call to call, as a scanline record does.
void expectSameElements(ScanlineRecord& fast, ScanlineRecord& slow, int trial) {
    slow.runs.resize(fast.runs.size());
    for (int32_t k = 0; k < fast.runs.size(); ++k) slow.runs[k] = fast.runs[k];
    slow.threshold = fast.threshold;
    const int32_t n = fast.extractElements();
    const int32_t expected = referenceExtract(slow);
    ASSERT_EQ(n, expected) << "trial " << trial;
    ASSERT_EQ(fast.hasAlternatives, slow.hasAlternatives) << "trial " << trial;
    ASSERT_EQ(std::memcmp(fast.colours, slow.colours, sizeof fast.colours), 0) << "trial " << trial;
    for (int s = 0; s < 4; ++s)
        ASSERT_EQ(std::memcmp(fast.widthSets[s], slow.widthSets[s], sizeof fast.widthSets[s]), 0)
            << "set " << s << ", trial " << trial;
}

TEST(ScanlineElements, SameAsTheStepByStepWalkOnRandomProfiles) {
    std::mt19937 rng(4601);
    std::uniform_int_distribution<int> threshold(1, 90), level(0, 255), length(3, 1200);
    ScanlineRecord fast, slow;
    int withElements = 0, withAlternatives = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> v;
        if (trial % 3 == 0) {
            v.resize(size_t(length(rng)));
            // Few levels make runs of equal level next to each other.
            const int levels = 2 + int(rng() % 6);
            for (auto& x : v) x = uint8_t(trial % 2 ? level(rng) : 40 * int(rng() % unsigned(levels)));
        } else {
            v = barProfile(rng);
        }
        fast.threshold = threshold(rng);
        fast.buildRuns(profileOf(v));
        expectSameElements(fast, slow, trial);
        withElements += slow.colours[0] != 0 || slow.widthSets[0][0] != 0.0f;
        withAlternatives += slow.hasAlternatives;
    }
    EXPECT_GT(withElements, 1000);
    EXPECT_GT(withAlternatives, 100);
}

// Runs that no profile gives (any levels and lengths next to each other),
// the element limit reached, and records of only a few runs (fewer than the
// four that the walk marks one by one at its start).
TEST(ScanlineElements, SameAsTheStepByStepWalkOnRandomRuns) {
    std::mt19937 rng(4602);
    std::uniform_int_distribution<int> threshold(1, 120), count(1, 30), runs(0, 3000);
    ScanlineRecord fast, slow;
    for (int trial = 0; trial < 2000; ++trial) {
        const int32_t m = trial % 50 == 0 ? 3000 : trial % 5 == 0 ? 3 + trial % 8 : runs(rng);
        ASSERT_TRUE(fast.runs.resize(m));
        const int levels = 2 + int(rng() % 250);
        for (int32_t k = 0; k < m; ++k)
            fast.runs[k] = ProfileRun{uint8_t((255 / (levels - 1)) * int(rng() % unsigned(levels))), uint32_t(count(rng))};
        fast.threshold = threshold(rng);
        expectSameElements(fast, slow, trial);
    }
}

// A thread's first records of three to ten runs: the walk's storage is then
// exactly that long, so a look past the last run reads outside it (caught
// by the address sanitizer).
TEST(ScanlineElements, FewRunsOnAFreshThread) {
    for (int32_t m = 3; m <= 10; ++m) {
        std::thread([m] {
            std::mt19937 rng(4603 + uint32_t(m));
            ScanlineRecord fast, slow;
            ASSERT_TRUE(fast.runs.resize(m));
            for (int32_t k = 0; k < m; ++k)
                fast.runs[k] = ProfileRun{uint8_t(k % 2 ? 200 + rng() % 50 : rng() % 50), uint32_t(1 + rng() % 9)};
            fast.threshold = 20;
            expectSameElements(fast, slow, m);
        }).join();
    }
}

// Any profile, contiguous or a view of every other byte, under any threshold.
TEST(ScanlineElements, RunsSameAsWithTheBoundChecked) {
    std::mt19937 rng(4604);
    std::uniform_int_distribution<int> threshold(-3, 300), level(0, 255), length(0, 700);
    ScanlineRecord fast, slow;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> v = trial % 4 == 0 ? barProfile(rng) : std::vector<uint8_t>(size_t(length(rng)));
        if (trial % 4 != 0) {
            const int levels = 1 + int(rng() % 200);
            for (auto& x : v) x = uint8_t(level(rng) % levels * (trial % 3 ? 1 : 40));
        }
        std::vector<uint8_t> doubled(2 * v.size() + 1, 7);
        for (size_t k = 0; k < v.size(); ++k) doubled[2 * k] = v[k];
        const qor::vector<uint8_t> profile =
            trial % 2 ? profileOf(v) : qor::vector<uint8_t>(doubled.data(), int32_t(v.size()), 2);
        fast.threshold = slow.threshold = trial % 10 == 0 ? 0 : threshold(rng);
        const int32_t m = fast.buildRuns(profile);
        ASSERT_EQ(m, referenceRuns(slow, profile)) << "trial " << trial;
        ASSERT_EQ(fast.runs.size(), slow.runs.size()) << "trial " << trial;
        for (int32_t k = 0; k < m; ++k) {
            ASSERT_EQ(fast.runs[k].level, slow.runs[k].level) << "trial " << trial << ", run " << k;
            ASSERT_EQ(fast.runs[k].count, slow.runs[k].count) << "trial " << trial << ", run " << k;
        }
    }
}

// Lines in any direction, from inside the image or from outside it, on
// images stored by rows and by columns; steps from the end points and steps
// of any size.
TEST(ScanlineElements, SamplesSameAsTheFloatWalk) {
    std::mt19937 rng(4603);
    std::uniform_int_distribution<int> size(1, 90), pixel(0, 255);
    int clipped = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const int32_t rows = size(rng), cols = size(rng);
        std::vector<uint8_t> storage(size_t(rows) * size_t(cols));
        for (auto& p : storage) p = uint8_t(pixel(rng));
        // Every other image is a view of its storage by columns.
        const qor::matrix<uint8_t> image = trial % 2 ? qor::matrix<uint8_t>(rows, cols, storage.data())
                                                     : qor::matrix<uint8_t>(rows, cols, storage.data(), 1, rows);
        std::uniform_int_distribution<int> x(-15, cols + 15), y(-15, rows + 15);
        ScanlineRecord r;
        r.passFactor = 1.56f;
        r.regionContrast = float(trial % 7) / 7.0f;
        r.setEndpoints(int16_t(x(rng)), int16_t(y(rng)), int16_t(x(rng)), int16_t(y(rng)));
        if (trial % 5 == 0) {
            // Any step: fractions, equal components, zero.
            std::uniform_int_distribution<int> part(-8, 8);
            r.step = {float(part(rng)) / 4.0f, float(part(rng)) / (1.0f + float(trial % 3))};
        }
        qor::vector<uint8_t> fast, slow;
        int32_t fastVariation = -1, slowVariation = -1;
        const float t = r.sampleProfile(image, fast, &fastVariation);
        const float expected = referenceSample(r, image, slow, &slowVariation);
        ASSERT_EQ(std::memcmp(&t, &expected, sizeof t), 0) << "trial " << trial;
        ASSERT_EQ(fastVariation, slowVariation) << "trial " << trial;
        ASSERT_EQ(fast.size(), slow.size()) << "trial " << trial;
        for (int32_t k = 0; k < fast.size(); ++k) ASSERT_EQ(fast[k], slow[k]) << "trial " << trial << ", sample " << k;
        clipped += slow.size() > 1 && slow.size() < r.sampleCount;
    }
    EXPECT_GT(clipped, 500);
}

}  // namespace

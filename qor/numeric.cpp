/*
 * Implements approximate sine, cosine and inverse square root, a table-driven bit count and an
 * exact sum of squared byte differences.
 */
#include "qor/numeric.h"

#include <cmath>

float fastSin(float x) {
    float a = std::fabs(x);
    // Folds |x| by quarter turns into -halfPi..halfPi and keeps the sign in flip. For x = 2, k is
    // 1, r becomes 0.429 and then -1.142, and flip negates it: sin(1.142) equals sin(2). The
    // quarter-turn count must fit in int32_t.
    int32_t k = int32_t(a * 0.63661975f);
    const float halfPi = 1.5707964f;
    float r = std::fmaf(-float(k), halfPi, a);
    r = std::fmaf(-float(k & 1), halfPi, r);
    uint32_t flip = uint32_t(k & 1) ^ uint32_t(k >> 1) ^ (x < 0.0f ? 1u : 0u);
    float t = (flip & 1u) ? -r : r;
    float t2 = t * t;
    float t3 = t2 * t;
    float t4 = t2 * t2;
    float hi = std::fmaf(-0.00018365f, t3, 0.00830636f * t);
    float lo = std::fmaf(-0.16664831f, t3, 0.9999966f * t);
    return std::fmaf(hi, t4, lo);
}

float fastCos(float x) { return fastSin(x + 1.5707964f); }

float fastInvSqrt(float x) {
    int32_t i;
    std::memcpy(&i, &x, 4);
    // Shifting the float's bits gives a first guess, which three Newton steps refine. Meant for
    // positive, normal x.
    i = 0x5F3759DF - (i >> 1);
    float y;
    std::memcpy(&y, &i, 4);
    float h = -0.5f * x;
    for (int n = 0; n < 3; ++n) y = y * (1.5f + y * (h * y));
    return y;
}

uint8_t popcount16(uint32_t v) {
    static const uint8_t* table = [] {
        static uint8_t t[65536];
        t[0] = 0;
        // Each entry builds on its half: t[5] = t[2] + 1 = 2. The static initialiser fills the
        // table once, on first use.
        for (uint32_t i = 1; i < 65536; ++i) t[i] = uint8_t(t[i >> 1] + (i & 1));
        return t;
    }();
    return table[v & 0xFFFFu];
}

int64_t sumSquaredDiff(const uint8_t* a, const uint8_t* b, int32_t n) {
    if (n < 1) return 0;
    int64_t sum = 0;
    int32_t i = 0;
    // Head up to a 16-byte boundary of a, then 16-byte blocks, then the tail;
    // every stage adds exact integer squares, so the result equals the plain sum.
    if (n > 16) {
        // Aligns a alone; b may have any alignment.
        while (i < n && (reinterpret_cast<uintptr_t>(a + i) & 15u) != 0) {
            int32_t d = int32_t(a[i]) - int32_t(b[i]);
            sum += d * d;
            ++i;
        }
        for (; i + 16 <= n; i += 16) {
            int64_t lane0 = 0, lane1 = 0;
            for (int j = 0; j < 16; j += 2) {
                int32_t d0 = int32_t(a[i + j]) - int32_t(b[i + j]);
                int32_t d1 = int32_t(a[i + j + 1]) - int32_t(b[i + j + 1]);
                lane0 += d0 * d0;
                lane1 += d1 * d1;
            }
            sum += lane0 + lane1;
        }
    }
    for (; i < n; ++i) {
        int32_t d = int32_t(a[i]) - int32_t(b[i]);
        sum += d * d;
    }
    return sum;
}

// The six-element pattern search that Code 128 and Code 93 share, on every
// copy of the vector kernels (these tests run once per QUEL_VECTOR_COPY): the
// copies measure four or eight rows at a time, and the answer must not depend
// on which lanes the rows fall in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "Code128Codec.h"
#include "Code93Codec.h"
#include "LinearCodec.h"

namespace {

struct PatternSearch : LinearCodec {
    using LinearCodec::nearestPattern;
};

struct Table {
    const char* name;
    const uint8_t (*patterns)[6];
    int rows;
    float modules;
};

const Table kTables[] = {{"Code 128", Code128Codec::kPatterns, 107, 11.0f}, {"Code 93", Code93Codec::kPatterns, 49, 9.0f}};

const LinearCodec::PatternColumns& columns(const Table& t) {
    static const LinearCodec::PatternColumns code128(Code128Codec::kPatterns, 107), code93(Code93Codec::kPatterns, 49);
    return t.rows == 107 ? code128 : code93;
}

// The search done the plain way: the spaces times the ratio, the six scaled to
// the character's modules, the first row of the smallest sum of absolute
// differences (row 0 when no sum is a number below infinity).
int firstNearestRow(const float* e, float ratio, const Table& t) {
    float s[6], total = 0.0f;
    for (int k = 0; k < 6; ++k) {
        s[k] = (k & 1) ? e[k] * ratio : e[k];
        total += s[k];
    }
    if (!(total > 0.0f)) return -1;
    for (float& v : s) v *= t.modules / total;
    int best = 0;
    float nearest = INFINITY;
    for (int row = 0; row < t.rows; ++row) {
        float d = 0.0f;
        for (int k = 0; k < 6; ++k) d += std::fabs(s[k] - float(t.patterns[row][k]));
        if (d < nearest) {
            best = row;
            nearest = d;
        }
    }
    return best;
}

TEST(LinearPatternSearch, EveryPatternFindsItselfAtAnyModuleSize) {
    for (const Table& t : kTables)
        for (int row = 0; row < t.rows; ++row)
            for (float module : {1.0f, 2.5f, 7.0f}) {
                float e[6];
                for (int k = 0; k < 6; ++k) e[k] = module * float(t.patterns[row][k]);
                EXPECT_EQ(PatternSearch::nearestPattern(e, 1.0f, columns(t), t.modules), row) << t.name << " " << module;
            }
}

// Widths halfway between two patterns lie exactly as near to both (halves
// add up exactly): the first row of the nearest wins whichever lanes the
// rows fall in.
TEST(LinearPatternSearch, ExactTiesGoToTheLowestRow) {
    int ties = 0;
    for (const Table& t : kTables)
        for (int a = 0; a < t.rows; ++a)
            for (int b = a + 1; b < t.rows; b += 3) {
                float e[6];
                for (int k = 0; k < 6; ++k) e[k] = 0.5f * float(t.patterns[a][k] + t.patterns[b][k]);
                const int found = PatternSearch::nearestPattern(e, 1.0f, columns(t), t.modules);
                EXPECT_EQ(found, firstNearestRow(e, 1.0f, t)) << t.name << " rows " << a << " and " << b;
                ties += found == a;
            }
    EXPECT_GT(ties, 300);  // 372 of the pairs have no nearer row
}

TEST(LinearPatternSearch, MeasuredWidthsAsTheRowByRowSearch) {
    std::mt19937 rng(46);
    std::uniform_real_distribution<float> width(0.0f, 9.0f), ratio(0.5f, 2.0f);
    for (const Table& t : kTables)
        for (int i = 0; i < 20000; ++i) {
            float e[6];
            for (float& w : e) w = width(rng);
            if (i % 97 == 0) e[i % 6] = NAN;
            if (i % 89 == 0) e[(i + 1) % 6] = INFINITY;
            const float r = i % 2 ? ratio(rng) : 1.0f;
            EXPECT_EQ(PatternSearch::nearestPattern(e, r, columns(t), t.modules), firstNearestRow(e, r, t))
                << t.name << " case " << i;
        }
}

TEST(LinearPatternSearch, WidthsWithoutLengthFindNothing) {
    const float zero[6] = {0, 0, 0, 0, 0, 0};
    for (const Table& t : kTables) EXPECT_EQ(PatternSearch::nearestPattern(zero, 1.0f, columns(t), t.modules), -1);
}

}  // namespace

/*
 * Checks ReedSolomonCodec against a second encoder built here from bitwise field arithmetic, so a
 * mistake in the codec cannot hide in its own expected values. Blocks lays out random data and
 * computes its parity, corrupt damages chosen codewords, and the tests pass both buffers to the
 * codec, which repairs them in place or returns false. The first root, the field polynomial and
 * the codec's constructor argument belong together: 0, 0x11D and 0 for QR, 1, 0x12D and 1 for
 * DataMatrix. Each random test seeds its own generator, so its patterns do not depend on which
 * other tests run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "GaloisField256.h"
#include "QrLayout.h"
#include "ReedSolomonCodec.h"

namespace {

// --- an independent systematic encoder (shift register, carry-less arithmetic)

uint8_t slowMul(uint8_t a, uint8_t b, uint32_t poly) {
    // The unreduced product of two bytes reaches at most bit 14, so 32 bits hold it without loss.
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r ^= uint32_t(a) << i;
    // Reduces from the top bit down: poly has bit 8 set, so each XOR clears the current bit and
    // touches only lower ones, which later rounds still visit. For 0x80 times 2, r is 0x100; the
    // XOR with 0x11D leaves 0x1D.
    for (int bit = 15; bit >= 8; --bit)
        if (r & (1u << bit)) r ^= poly << (bit - 8);
    return uint8_t(r);
}

// Generator with roots alpha^first .. alpha^(first + e - 1), highest degree first.
std::vector<uint8_t> generator(int e, int first, uint32_t poly) {
    // Starts from the constant polynomial 1 and multiplies in one factor (x - root) per round;
    // subtraction in this field is XOR. With e = 2, first = 0 and 0x11D the roots are 1 and 2, and
    // c goes from {1} over {1, 1} to {1, 3, 2}. The leading coefficient stays 1.
    std::vector<uint8_t> c(1, 1);
    uint8_t root = 1;
    for (int i = 0; i < first; ++i) root = slowMul(root, 2, poly);
    for (int i = 0; i < e; ++i) {
        std::vector<uint8_t> next(c.size() + 1, 0);
        for (size_t j = 0; j < c.size(); ++j) {
            next[j] ^= c[j];
            next[j + 1] ^= slowMul(c[j], root, poly);
        }
        c = next;
        root = slowMul(root, 2, poly);
    }
    return c;
}

// Polynomial long division by the generator: reg holds the running remainder, highest degree
// first, and is the parity once all data has passed. Needs e of at least 1, because reg[0] and
// reg[e - 1] are accessed. g[0] is 1 and therefore takes no part in the products.
std::vector<uint8_t> parity(const std::vector<uint8_t>& data, int e, int first, uint32_t poly) {
    const std::vector<uint8_t> g = generator(e, first, poly);
    std::vector<uint8_t> reg(size_t(e), 0);
    for (uint8_t d : data) {
        const uint8_t f = uint8_t(d ^ reg[0]);
        // j must ascend: each step reads reg[j + 1] before the next step overwrites it. The last
        // cell has no right neighbour and is set separately.
        for (int j = 0; j + 1 < e; ++j) reg[j] = uint8_t(reg[j + 1] ^ slowMul(f, g[j + 1], poly));
        reg[e - 1] = slowMul(f, g[e], poly);
    }
    return reg;
}

// Blocks of a structure (n codewords, E error correction, m blocks) as the
// codec takes them: data block after block, error correction block after block.
struct Blocks {
    // k is the length of a short block, e the parity per block, and the blocks one codeword longer
    // come last. For n = 134, E = 72, m = 4: k = 33, e = 18 and shortBlocks = 4 - 2 = 2. If m
    // divides n, shortBlocks equals m and no block is longer.
    int n, E, m, k, e, shortBlocks;
    std::vector<uint8_t> data, ecc;

    Blocks(int n_, int E_, int m_) : n(n_), E(E_), m(m_), k(n_ / m_), e(E_ / m_), shortBlocks(m_ - n_ % m_) {}
    int length(int b) const { return k + (b >= shortBlocks ? 1 : 0); }
    int dataLength(int b) const { return length(b) - e; }
    // Sums the lengths instead of multiplying, since long blocks carry one more data codeword. In
    // the 134, 72, 4 layout the data lengths are 15, 15, 16, 16, so block 3 starts at 46. Parity
    // needs no such sum: every block has e of it.
    int dataOffset(int b) const {
        int o = 0;
        for (int i = 0; i < b; ++i) o += dataLength(i);
        return o;
    }
    // Codeword p (0 = first) of block b.
    uint8_t& at(int b, int p) { return p < dataLength(b) ? data[dataOffset(b) + p] : ecc[b * e + p - dataLength(b)]; }

    // Sizes the buffers from m * e rather than E, which agrees with the n - E data codewords a
    // caller supplies only when m divides E. Calling it again replaces the former contents.
    void fill(std::mt19937& rng, int firstRoot, uint32_t poly) {
        data.assign(size_t(n - m * e), 0);
        ecc.assign(size_t(m * e), 0);
        for (auto& v : data) v = uint8_t(rng());
        for (int b = 0; b < m; ++b) {
            std::vector<uint8_t> d(data.begin() + dataOffset(b), data.begin() + dataOffset(b) + dataLength(b));
            std::vector<uint8_t> p = parity(d, e, firstRoot, poly);
            std::copy(p.begin(), p.end(), ecc.begin() + b * e);
        }
    }

    // count distinct random positions of block b get a random nonzero change.
    void corrupt(std::mt19937& rng, int b, int count) {
        // The set drops repeated draws, so count must not exceed length(b), or the loop could not
        // end. The XOR value lies in 1..255, never 0, so every chosen position really changes and
        // the number of errors is exact.
        std::set<int> used;
        while (int(used.size()) < count) used.insert(int(rng() % uint32_t(length(b))));
        for (int p : used) at(b, p) ^= uint8_t(1 + rng() % 255);
    }
};

// One version and level pair with its table values. Versions count from 1 and table rows from 0,
// hence version - 1; level is the column, 0 to 3.
struct QrStructure {
    int version, level;
    int n() const { return kQrTotalCodewords[version - 1]; }
    int E() const { return kQrEccCodewords[version - 1][level]; }
    int m() const { return kQrBlockCount[version - 1][level]; }
    int t() const { return kQrCorrectableErrors[version - 1][level]; }
};

// Yields all 160 pairs, version by version. The random tests draw numbers in this order, so
// reordering it changes their data.
std::vector<QrStructure> allQrStructures() {
    std::vector<QrStructure> v;
    for (int version = 1; version <= 40; ++version)
        for (int level = 0; level < 4; ++level) v.push_back({version, level});
    return v;
}

// Compares with literal codewords instead of the helper encoder, which ties the codec to a fixed
// external result; n is 16 + 10 = 26.
TEST(ReedSolomon, KnownQrVector) {
    // 01234567 at version 1-M: 16 data codewords and their 10 error-correction codewords.
    const uint8_t data[16] = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                              0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
    const uint8_t expected[10] = {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
    ReedSolomonCodec rs(0);
    uint8_t out[10] = {};
    uint32_t size = 0;
    ASSERT_TRUE(rs.encodeRSBlocks(data, 26, 10, 1, out, size));
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(std::equal(out, out + 10, expected));
}

TEST(ReedSolomon, KnownDataMatrixVector) {
    // "123456" in a 10 x 10 DataMatrix: data 142 164 186, error correction 114 25 5 88 102.
    std::vector<uint8_t> data = {142, 164, 186};
    std::vector<uint8_t> ecc = {114, 25, 5, 88, 102};
    // The helper itself is checked against literals first, because the random tests of this field
    // take their expected parity from it.
    EXPECT_EQ(parity(data, 5, 1, 0x12D), ecc);
    ReedSolomonCodec rs(1);
    EXPECT_TRUE(rs.usesDataMatrixField());
    EXPECT_TRUE(rs.decodeRSBlocks(data.data(), ecc.data(), 8, 5, 1, 2));
    EXPECT_EQ(data, (std::vector<uint8_t>{142, 164, 186}));
    // One change in the data and one in the parity make two errors, exactly the capacity of 2
    // passed below. Both buffers must come back repaired.
    data[1] ^= 0x5A;
    ecc[3] ^= 0x01;
    EXPECT_TRUE(rs.decodeRSBlocks(data.data(), ecc.data(), 8, 5, 1, 2));
    EXPECT_EQ(data, (std::vector<uint8_t>{142, 164, 186}));
    EXPECT_EQ(ecc, (std::vector<uint8_t>{114, 25, 5, 88, 102}));
}

TEST(ReedSolomon, EncoderMatchesIndependentEncoderForEveryQrStructure) {
    std::mt19937 rng(1);
    ReedSolomonCodec rs(0);
    for (const QrStructure& q : allQrStructures()) {
        Blocks blocks(q.n(), q.E(), q.m());
        blocks.fill(rng, 0, 0x11D);
        std::vector<uint8_t> out(size_t(q.E()), 0);
        uint32_t size = 0;
        ASSERT_TRUE(rs.encodeRSBlocks(blocks.data.data(), q.n(), q.E(), q.m(), out.data(), size))
            << q.version << "-" << q.level;
        EXPECT_EQ(size, uint32_t(q.E()));
        // Compares the whole buffer, so the order of the blocks' parity is checked along with the
        // values.
        ASSERT_EQ(out, blocks.ecc) << q.version << "-" << q.level;
    }
}

TEST(ReedSolomon, EncodeSizeQueryAndNoBlocks) {
    ReedSolomonCodec rs(0);
    uint8_t data[19] = {};
    uint32_t size = 0;
    // A null output buffer makes the call return false but still report the 7 bytes it needs;
    // callers can use it to ask for the size.
    EXPECT_FALSE(rs.encodeRSBlocks(data, 26, 7, 1, nullptr, size));
    EXPECT_EQ(size, 7u);
    uint8_t out[8] = {0xEE};
    // Zero blocks count as success with nothing to write, so the marker 0xEE must survive.
    EXPECT_TRUE(rs.encodeRSBlocks(data, 26, 7, 0, out, size));
    EXPECT_EQ(out[0], 0xEE);
    // No generator for 9 codewords per block, and the DataMatrix workspace does not encode.
    EXPECT_FALSE(rs.encodeRSBlocks(data, 26, 9, 1, out, size));
    ReedSolomonCodec dm(1);
    EXPECT_FALSE(dm.encodeRSBlocks(data, 26, 7, 1, out, size));
}

TEST(ReedSolomon, CorrectsUpToCapacityInEveryBlockOfEveryQrStructure) {
    std::mt19937 rng(2);
    ReedSolomonCodec rs(0);
    for (const QrStructure& q : allQrStructures()) {
        // Exactly t errors in every block, then any number up to t per block
        // (fewer errors than t leave the syndrome matrix short of full rank).
        for (int round = 0; round < 2; ++round) {
            Blocks blocks(q.n(), q.E(), q.m());
            blocks.fill(rng, 0, 0x11D);
            // The copies must be taken before corrupt runs, as the decoder works in place on the
            // same buffers. The modulus t + 1 below lets the second round draw 0 to t errors, both
            // ends included.
            const std::vector<uint8_t> data = blocks.data, ecc = blocks.ecc;
            for (int b = 0; b < q.m(); ++b) blocks.corrupt(rng, b, round == 0 ? q.t() : int(rng() % uint32_t(q.t() + 1)));
            ASSERT_TRUE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), q.n(), q.E(), q.m(), q.t()))
                << q.version << "-" << q.level << " round " << round;
            ASSERT_EQ(blocks.data, data) << q.version << "-" << q.level;
            ASSERT_EQ(blocks.ecc, ecc) << q.version << "-" << q.level;
        }
    }
}

// Only one block is damaged and the rest stay intact, so a single uncorrectable block must fail
// the whole call. Whether a pattern beyond t comes close to another codeword depends on the
// pattern; the fixed seed keeps the tested ones the same on every run.
TEST(ReedSolomon, NeverReturnsWrongDataBeyondCapacity) {
    std::mt19937 rng(3);
    ReedSolomonCodec rs(0);
    for (const QrStructure& q : allQrStructures()) {
        for (int extra = 1; extra <= 3; ++extra) {
            Blocks blocks(q.n(), q.E(), q.m());
            blocks.fill(rng, 0, 0x11D);
            const int victim = int(rng() % uint32_t(q.m()));
            // The minimum keeps the count within the block, as corrupt needs that many distinct
            // positions.
            blocks.corrupt(rng, victim, std::min(q.t() + extra, blocks.length(victim)));
            EXPECT_FALSE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), q.n(), q.E(), q.m(), q.t()))
                << q.version << "-" << q.level << " with " << q.t() + extra << " errors";
        }
    }
}

// Seven parity codewords put any two codewords at least 8 positions apart. Three errors therefore
// leave at least 5 to every other codeword, out of reach of a capacity of 2, so refusal holds for
// any pattern and not just for these seeds. The trials run through 1, 2 and 3 errors in turn.
TEST(ReedSolomon, Version1LTwoErrorsCorrectedThreeRefused) {
    std::mt19937 rng(4);
    ReedSolomonCodec rs(0);
    for (int trial = 0; trial < 300; ++trial) {
        Blocks blocks(26, 7, 1);
        blocks.fill(rng, 0, 0x11D);
        const std::vector<uint8_t> data = blocks.data;
        const int errors = 1 + trial % 3;
        blocks.corrupt(rng, 0, errors);
        const bool ok = rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 26, 7, 1, 2);
        if (errors <= 2) {
            ASSERT_TRUE(ok);
            ASSERT_EQ(blocks.data, data);
        } else {
            ASSERT_FALSE(ok);
        }
    }
}

TEST(ReedSolomon, ErrorInTheLastCodewordOfTheLastLongBlock) {
    // 5-Q: 134 codewords, 72 error correction, 4 blocks of 33, 33, 34, 34.
    std::mt19937 rng(5);
    ReedSolomonCodec rs(0);
    Blocks blocks(134, 72, 4);
    blocks.fill(rng, 0, 0x11D);
    ASSERT_EQ(blocks.length(3), 34);
    const std::vector<uint8_t> ecc = blocks.ecc;
    // Block 3 has 34 - 18 = 16 data codewords, so codeword 33 is ecc[3 * 18 + 33 - 16] = ecc[71],
    // the very last byte. An end bound one too short would miss it. Only ecc changes, so only ecc
    // is compared.
    blocks.at(3, 33) ^= 0x81;
    ASSERT_TRUE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 134, 72, 4, 9));
    EXPECT_EQ(blocks.ecc, ecc);
}

TEST(ReedSolomon, ZeroCapacityStillDetectsErrors) {
    std::mt19937 rng(6);
    ReedSolomonCodec rs(0);
    Blocks blocks(26, 7, 1);
    blocks.fill(rng, 0, 0x11D);
    // With capacity 0 nothing may be corrected, yet the syndromes must still be examined: the
    // intact block passes and one flipped bit is refused.
    EXPECT_TRUE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 26, 7, 1, 0));
    blocks.at(0, 3) ^= 1;
    EXPECT_FALSE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 26, 7, 1, 0));
}

TEST(ReedSolomon, ErrorsInvisibleToTheFirst2tSyndromesAreDetected) {
    // An error pattern that is a multiple of (x - a^0)..(x - a^3): the four
    // syndromes that size the error count are zero, the other three are not.
    std::mt19937 rng(7);
    ReedSolomonCodec rs(0);
    Blocks blocks(26, 7, 1);
    blocks.fill(rng, 0, 0x11D);
    const std::vector<uint8_t> g4 = generator(4, 0, 0x11D);
    // Adds the five coefficients at codewords 5 to 9. Shifting the pattern multiplies it by a
    // power of x, which keeps its roots, so a decoder that looked at four syndromes alone would
    // accept the block.
    for (size_t i = 0; i < g4.size(); ++i) blocks.at(0, 5 + int(i)) ^= g4[i];
    EXPECT_FALSE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 26, 7, 1, 2));
}

TEST(ReedSolomon, ErrorLocationOutsideTheBlockIsUncorrectable) {
    // Changes at 2t positions of a 26-codeword block chosen so that the
    // syndromes equal those of one error at position 200 (counted from the last
    // codeword), which lies beyond the block.
    const GaloisField256& f = kQrField;
    std::mt19937 rng(8);
    ReedSolomonCodec rs(0);
    const int n = 26, e = 10, t = 4;  // 1-M
    Blocks blocks(n, e, 1);
    blocks.fill(rng, 0, 0x11D);
    const int outside = 200;
    const uint8_t Y = 0x33;
    // Target syndromes S_j = Y * a^(outside * j), j = 0..2t-1.
    const int positions[2 * t] = {0, 3, 7, 11, 14, 18, 21, 25};  // codeword indices, 0 = first
    // Augmented matrix of 2t = 8 rows and 9 columns, row after row; the ninth column is the
    // right-hand side.
    uint8_t m[2 * t * (2 * t + 1)];
    for (int j = 0; j < 2 * t; ++j) {
        // Syndrome j weights each codeword by alpha to its distance from the last codeword times
        // j. Codeword 0 has distance 25 and codeword 25 distance 0, hence n - 1 - positions[q].
        for (int q = 0; q < 2 * t; ++q) m[j * (2 * t + 1) + q] = f.alphaPow(uint32_t((n - 1 - positions[q]) * j));
        m[j * (2 * t + 1) + 2 * t] = f.mul(Y, f.alphaPow(uint32_t(outside * j)));
    }
    uint8_t values[2 * t];
    // Distinct positions give independent equations, so all 8 unknowns must be determined. With a
    // lower rank the block would not carry the intended syndromes.
    ASSERT_EQ(solveGfLinearSystem(m, 2 * t, values), 2 * t);
    for (int q = 0; q < 2 * t; ++q) blocks.at(0, positions[q]) ^= values[q];
    EXPECT_FALSE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), n, e, 1, t));
}

TEST(ReedSolomon, SingleErrorWithCapacityTwoNeedsTwoPasses) {
    std::mt19937 rng(9);
    ReedSolomonCodec rs(0);
    // Walks every position, 0 to 18 in the data and 19 to 25 in the parity. The change 1 + p is
    // never 0, so there is one real error each time.
    for (int p = 0; p < 26; ++p) {
        Blocks blocks(26, 7, 1);
        blocks.fill(rng, 0, 0x11D);
        const std::vector<uint8_t> data = blocks.data, ecc = blocks.ecc;
        blocks.at(0, p) ^= uint8_t(1 + p);
        ASSERT_TRUE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 26, 7, 1, 2)) << p;
        EXPECT_EQ(blocks.data, data);
        EXPECT_EQ(blocks.ecc, ecc);
    }
}

TEST(ReedSolomon, DataMatrixFieldCorrectsItsBlocks) {
    std::mt19937 rng(10);
    ReedSolomonCodec rs(1);
    // (data, error correction) of one block, as DataMatrix sizes use them.
    const int shapes[][2] = {{3, 5}, {8, 10}, {22, 18}, {44, 28}, {62, 36}, {114, 48}, {174, 68}, {186, 62}};
    for (const auto& s : shapes) {
        // Integer division: 5 parity codewords give t = 2. The loop runs one step past t, where
        // decoding has to be refused.
        const int n = s[0] + s[1], e = s[1], t = e / 2;
        for (int errors = 0; errors <= t + 1; ++errors) {
            Blocks blocks(n, e, 1);
            blocks.fill(rng, 1, 0x12D);
            const std::vector<uint8_t> data = blocks.data;
            blocks.corrupt(rng, 0, errors);
            const bool ok = rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), n, e, 1, t);
            if (errors <= t) {
                ASSERT_TRUE(ok) << n << " codewords, " << errors << " errors";
                ASSERT_EQ(blocks.data, data);
            } else {
                ASSERT_FALSE(ok) << n << " codewords, " << errors << " errors";
            }
        }
    }
    // Several blocks of one length in one call (the 144 x 144 layout: 8 x (156 + 62)).
    Blocks blocks(8 * 218, 8 * 62, 8);
    // 8 * 218 divides evenly, so every block is 218 long and none is short. The 31 errors per
    // block are the full capacity of 62 parity codewords.
    blocks.fill(rng, 1, 0x12D);
    const std::vector<uint8_t> data = blocks.data;
    for (int b = 0; b < 8; ++b) blocks.corrupt(rng, b, 31);
    ASSERT_TRUE(rs.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 8 * 218, 8 * 62, 8, 31));
    EXPECT_EQ(blocks.data, data);
}

TEST(ReedSolomon, QrCodewordsAreNotDataMatrixCodewords) {
    std::mt19937 rng(11);
    Blocks blocks(26, 7, 1);
    blocks.fill(rng, 0, 0x11D);
    ReedSolomonCodec dm(1);
    // The block is undamaged, but it was built with another polynomial and another first root, so
    // its syndromes under this codec must not all vanish, nor look like up to 3 errors.
    EXPECT_FALSE(dm.decodeRSBlocks(blocks.data.data(), blocks.ecc.data(), 26, 7, 1, 3));
}

TEST(ReedSolomon, RefusesArgumentsBeyondTheWorkspace) {
    ReedSolomonCodec rs(0);
    std::vector<uint8_t> data(4000, 0), ecc(4000, 0);
    EXPECT_TRUE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 7, 0, 2));  // no blocks
    EXPECT_TRUE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 7, 1, 2));  // all-zero block is a codeword
    // From here to the null pointers each call changes one argument of the accepted 26, 7, 1, 2:
    // too many codewords, a capacity too large or negative, more parity than codewords, more
    // blocks than codewords.
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), 3801, 7, 1, 2));
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 7, 1, 35));
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 7, 1, -1));
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 27, 1, 2));
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 7, 27, 2));
    EXPECT_FALSE(rs.decodeRSBlocks(nullptr, ecc.data(), 26, 7, 1, 2));
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), nullptr, 26, 7, 1, 2));
    EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), 0, 0, 1, 0));
    uint32_t size = 0;
    EXPECT_FALSE(rs.encodeRSBlocks(data.data(), 3801, 30, 1, ecc.data(), size));
    EXPECT_FALSE(rs.encodeRSBlocks(nullptr, 26, 7, 1, ecc.data(), size));
    // The largest t the workspace holds works.
    Blocks big(255, 68, 1);
    std::mt19937 rng(12);
    big.fill(rng, 0, 0x11D);
    const std::vector<uint8_t> keep = big.data;
    // 34 errors use all 68 parity codewords, in a block of 255, the number of nonzero elements in
    // a field of 256.
    big.corrupt(rng, 0, 34);
    ASSERT_TRUE(rs.decodeRSBlocks(big.data.data(), big.ecc.data(), 255, 68, 1, 34));
    EXPECT_EQ(big.data, keep);
}

// Error-correction codewords that do not split evenly into the blocks describe
// no layout: the blocks would hold n - m * floor(E / m) data codewords, more
// than the n - E a caller gives. Both directions refuse them, reading nothing
// past the exactly sized buffers (the sanitizer build checks).
TEST(ReedSolomon, RefusesErrorCorrectionNotSplittingIntoTheBlocks) {
    // Each case leaves a remainder of E by m: 1, 1, 2 and 2. In the first, floor(7 / 2) = 3 per
    // block would leave 26 - 6 = 20 data codewords where the caller holds 19.
    const struct {
        int n, E, m;
    } cases[] = {{26, 7, 2}, {134, 73, 4}, {100, 30, 7}, {8, 5, 3}};
    for (int field : {0, 1}) {
        ReedSolomonCodec rs(field);
        for (const auto& c : cases) {
            // Nonzero fill values make a stray write visible in the comparison after the refusal.
            std::vector<uint8_t> data(size_t(c.n - c.E), 0x3C), ecc(size_t(c.E), 0xC3);
            const std::vector<uint8_t> keepData = data, keepEcc = ecc;
            EXPECT_FALSE(rs.decodeRSBlocks(data.data(), ecc.data(), c.n, c.E, c.m, 1)) << c.n << " " << c.E;
            EXPECT_EQ(data, keepData);
            EXPECT_EQ(ecc, keepEcc);
            // Encoding is asked of field 0 alone, since the DataMatrix codec refuses it whatever
            // the sizes are.
            if (field == 0) {
                uint32_t size = 0;
                std::vector<uint8_t> out(size_t(c.E), 0);
                EXPECT_FALSE(rs.encodeRSBlocks(data.data(), c.n, c.E, c.m, out.data(), size));
            }
        }
        // The same sizes with E a multiple of m are served.
        std::vector<uint8_t> data(26 - 8, 0), ecc(8, 0);
        // The code is linear, so zero data with zero parity is a valid codeword in both fields.
        EXPECT_TRUE(rs.decodeRSBlocks(data.data(), ecc.data(), 26, 8, 2, 2));
    }
}

}  // namespace

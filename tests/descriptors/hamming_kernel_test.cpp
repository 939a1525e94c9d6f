#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "BRIEF.h"
#include "descriptor_test_helpers.h"

using descrtest::Block;

namespace {

// A descriptor of `bits` test bits with exactly `ones` of them set, followed
// by its count byte (the count modulo 256).
std::vector<uint8_t> descriptorWithOnes(int bits, int ones, std::mt19937& rng) {
    std::vector<int> positions(static_cast<size_t>(bits));
    for (int i = 0; i < bits; ++i) positions[size_t(i)] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    std::vector<uint8_t> d(size_t(bits / 8) + 1, 0);
    for (int i = 0; i < ones; ++i) d[size_t(positions[size_t(i)] / 8)] |= uint8_t(0x80 >> (positions[size_t(i)] % 8));
    d[size_t(bits / 8)] = uint8_t(ones & 0xFF);
    return d;
}

int bruteOnes(const std::vector<uint8_t>& d, int bits) {
    int n = 0;
    for (int i = 0; i < bits; ++i) n += (d[size_t(i / 8)] >> (7 - i % 8)) & 1;
    return n;
}

int bruteDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bits) {
    int n = 0;
    for (int i = 0; i < bits; ++i) n += ((a[size_t(i / 8)] ^ b[size_t(i / 8)]) >> (7 - i % 8)) & 1;
    return n;
}

// The rule on the true counts of 1 bits: T when they differ by more than T,
// else the Hamming distance.
uint32_t expectedDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bits) {
    const int T = 7 * bits / 16;
    if (std::abs(bruteOnes(a, bits) - bruteOnes(b, bits)) > T) return uint32_t(T);
    return uint32_t(bruteDistance(a, b, bits));
}

struct KernelCase {
    int bits;
    FeatureDescriptor::DistanceKernel pair;
    FeatureDescriptor::DistanceKernel chain;  // null: none for this length
};

const KernelCase kKernels[] = {
    {32, hammingDistance32, chainHammingDistance32},    {64, hammingDistance64, chainHammingDistance64},
    {128, hammingDistance128, chainHammingDistance128}, {256, hammingDistance256, chainHammingDistance256},
    {512, hammingDistance512, nullptr},
};

// Pairs of one-bit counts around every boundary: equal, within T, at T, just
// beyond T, far apart, and both ends of the range.
std::vector<std::pair<int, int>> countPairs(int bits) {
    const int T = 7 * bits / 16;
    std::vector<std::pair<int, int>> pairs = {{0, 0}, {bits, bits}, {0, bits}, {bits / 2, bits / 2},
                                              {bits / 2, bits / 2 + 1}, {1, 1 + T}, {1, 2 + T},
                                              {bits - T, bits}, {bits - T - 1, bits}, {3, bits / 4}};
    if (bits >= 256) {
        // Counts whose bytes wrap: 255 and 256 ones (bytes 255 and 0), 250 and 260.
        pairs.push_back({255, 256});
        pairs.push_back({250, std::min(bits, 260)});
        pairs.push_back({256, 256});
    }
    return pairs;
}

}  // namespace

TEST(HammingKernels, AgreeWithBitByBitCountingForEveryLength) {
    std::mt19937 rng(7);
    for (const KernelCase& k : kKernels) {
        const int n = k.bits / 8;
        for (const auto& counts : countPairs(k.bits)) {
            for (int repeat = 0; repeat < 20; ++repeat) {
                const std::vector<uint8_t> a = descriptorWithOnes(k.bits, counts.first, rng);
                const std::vector<uint8_t> b = descriptorWithOnes(k.bits, counts.second, rng);
                Block ba(a.size()), bb(b.size());
                std::memcpy(ba.bytes(), a.data(), a.size());
                std::memcpy(bb.bytes(), b.data(), b.size());
                const uint32_t want = expectedDistance(a, b, k.bits);
                ASSERT_EQ(k.pair(ba.block(), bb.block()), want)
                    << k.bits << " bits, " << counts.first << " vs " << counts.second << " ones";
                ASSERT_EQ(k.pair(bb.block(), ba.block()), want);
                if (!k.chain) continue;
                // The same descriptors in level slot 2 of three-level chained blocks.
                const size_t slot = size_t(n) + 1;
                Block ca(1 + 3 * slot), cb(1 + 3 * slot);
                ca.bytes()[0] = 2;
                cb.bytes()[0] = 2;
                std::memcpy(ca.bytes() + 1 + 2 * slot, a.data(), a.size());
                std::memcpy(cb.bytes() + 1 + 2 * slot, b.data(), b.size());
                ASSERT_EQ(k.chain(ca.block(), cb.block()), want) << k.bits << " bits chained";
            }
        }
    }
}

TEST(HammingKernels, CountBytesRejectBelow256BitsAndTrueCountsDecideFrom256) {
    std::mt19937 rng(11);
    // 64 bits with 10 and 40 ones: rejected by the counts as 28.
    {
        const std::vector<uint8_t> a = descriptorWithOnes(64, 10, rng), b = descriptorWithOnes(64, 40, rng);
        Block ba(9), bb(9);
        std::memcpy(ba.bytes(), a.data(), 9);
        std::memcpy(bb.bytes(), b.data(), 9);
        EXPECT_EQ(hammingDistance64(ba.block(), bb.block()), 28u);
    }
    // 256 bits: 255 ones and all 256 ones differ in one bit, although their
    // count bytes (255 and 0) are 255 apart.
    {
        std::vector<uint8_t> a(33, 0xFF), b(33, 0xFF);
        a[31] = 0xFE;
        a[32] = 255;
        b[32] = 0;
        Block ba(33), bb(33);
        std::memcpy(ba.bytes(), a.data(), 33);
        std::memcpy(bb.bytes(), b.data(), 33);
        EXPECT_EQ(hammingDistance256(ba.block(), bb.block()), 1u);
        // 0 ones against 256 ones: the count byte is 0 in both, the distance is T.
        std::vector<uint8_t> z(33, 0);
        Block bz(33);
        std::memcpy(bz.bytes(), z.data(), 33);
        EXPECT_EQ(hammingDistance256(bz.block(), bb.block()), 112u);
    }
    // 512 bits: 300 against 44 ones share the count byte 44 but differ by 256.
    {
        const std::vector<uint8_t> a = descriptorWithOnes(512, 300, rng), b = descriptorWithOnes(512, 44, rng);
        ASSERT_EQ(a[64], b[64]);
        Block ba(65), bb(65);
        std::memcpy(ba.bytes(), a.data(), 65);
        std::memcpy(bb.bytes(), b.data(), 65);
        EXPECT_EQ(hammingDistance512(ba.block(), bb.block()), 224u);
    }
}

TEST(HammingKernels, ChainedBlocksCompareOnTheLowerLevelAndRefuseInvalidOnes) {
    std::mt19937 rng(3);
    const size_t slot = 9;
    Block a(1 + 4 * slot), b(1 + 4 * slot);
    for (int level = 0; level < 4; ++level) {
        const std::vector<uint8_t> da = descriptorWithOnes(64, 20 + level, rng);
        const std::vector<uint8_t> db = descriptorWithOnes(64, 24 + level, rng);
        std::memcpy(a.bytes() + 1 + level * slot, da.data(), slot);
        std::memcpy(b.bytes() + 1 + level * slot, db.data(), slot);
    }
    auto slotVector = [&](Block& blk, int level) {
        return std::vector<uint8_t>(blk.bytes() + 1 + level * slot, blk.bytes() + 1 + (level + 1) * slot);
    };
    a.bytes()[0] = 3;
    b.bytes()[0] = 1;
    const uint32_t onSlot1 = expectedDistance(slotVector(a, 1), slotVector(b, 1), 64);
    EXPECT_EQ(chainHammingDistance64(a.block(), b.block()), onSlot1);
    EXPECT_EQ(chainHammingDistance64(b.block(), a.block()), onSlot1);
    b.bytes()[0] = 3;
    EXPECT_EQ(chainHammingDistance64(a.block(), b.block()), expectedDistance(slotVector(a, 3), slotVector(b, 3), 64));

    // A negative level byte (an invalid description) never matches.
    b.bytes()[0] = 0xFF;
    EXPECT_EQ(chainHammingDistance64(a.block(), b.block()), 28u);
    EXPECT_EQ(chainHammingDistance64(a.block(), a.block()), 0u);

    // Missing blocks or descriptor pointers give T in every kernel.
    Block empty(9);
    *reinterpret_cast<uint8_t**>(empty.block()) = nullptr;
    EXPECT_EQ(chainHammingDistance64(a.block(), empty.block()), 28u);
    EXPECT_EQ(chainHammingDistance64(nullptr, a.block()), 28u);
    EXPECT_EQ(hammingDistance64(empty.block(), a.block()), 28u);
    EXPECT_EQ(hammingDistance32(nullptr, nullptr), 14u);
    EXPECT_EQ(hammingDistance512(nullptr, a.block()), 224u);
}

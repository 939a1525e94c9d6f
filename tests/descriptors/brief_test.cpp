#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "BRIEF.h"
#include "Exp2Table.h"
#include "descriptor_test_helpers.h"
#include "qor/Settings.h"
#include "qor/ThreadPool.h"

using descrtest::Block;

namespace {

// Sum of the pixels of columns x0..x1 and rows y0..y1 that lie in the image.
uint32_t clippedBoxSum(const Image& image, int x0, int y0, int x1, int y1) {
    uint32_t s = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, image.height() - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, image.width() - 1); ++x)
            s += image.data()[size_t(y) * image.width() + x];
    return s;
}

// The descriptor bytes of a pair test list: bit i (most significant first) is
// 1 when the first box is darker; then the count of 1 bits modulo 256.
std::vector<uint8_t> packBits(const std::vector<bool>& bits) {
    std::vector<uint8_t> out(bits.size() / 8 + 1, 0);
    int ones = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
            ++ones;
        }
    }
    out.back() = uint8_t(ones & 0xFF);
    return out;
}

// BRIEF from the pixels: 7 x 7 boxes (clipped at the border) at the steered points.
std::vector<uint8_t> referenceBrief(const BRIEF& d, const Image& image, const Keypoint& k) {
    const int n = d.testPointCount();
    const Point16* copy = d.testLocations().data() + size_t(briefAngleBin(k.angle)) * n;
    std::vector<bool> bits;
    for (int t = 0; t < n / 2; ++t) {
        const int x1 = k.x + copy[2 * t].x, y1 = k.y + copy[2 * t].y;
        const int x2 = k.x + copy[2 * t + 1].x, y2 = k.y + copy[2 * t + 1].y;
        bits.push_back(clippedBoxSum(image, x1 - 3, y1 - 3, x1 + 3, y1 + 3) <
                       clippedBoxSum(image, x2 - 3, y2 - 3, x2 + 3, y2 + 3));
    }
    return packBits(bits);
}

// The chained descriptor of one level slot from the pixels of the pyramid
// level: box half-size 3 s / 2^(10 + L), points scaled by s / 1024.
std::vector<uint8_t> referenceChain(const ChainPyramidBRIEF& d, const Image& level, int processingLevel,
                                    const Keypoint& k) {
    const int n = d.testPointCount();
    const Point16* chain = d.testLocations().data() + size_t(briefAngleBin(k.angle)) * n;
    const int64_t s = int64_t(double(exp2Table[k.scale]) * 1024.0);
    const int shift = 10 + processingLevel;
    const int h = int((3 * s) >> shift);
    std::vector<uint32_t> sums;
    for (int j = 0; j < n; ++j) {
        const int x = int((int64_t(k.x) * 1024 + chain[j].x * s) >> shift);
        const int y = int((int64_t(k.y) * 1024 + chain[j].y * s) >> shift);
        sums.push_back(clippedBoxSum(level, x - h, y - h, x + h, y + h));
    }
    std::vector<bool> bits;
    for (int j = 1; j < n; ++j) bits.push_back(sums[size_t(j)] > sums[size_t(j) - 1]);
    return packBits(bits);
}

Keypoint keypointAt(int x, int y, int16_t angle = 0, uint8_t level = 0, uint16_t scale = 6144) {
    Keypoint k = Keypoint::fromPoint(Point16(x, y), 1);
    k.angle = angle;
    k.level = level;
    k.scale = scale;
    return k;
}

std::vector<uint8_t> bytesOf(Block& b, size_t offset, size_t n) {
    return std::vector<uint8_t>(b.bytes() + offset, b.bytes() + offset + n);
}

struct PoolSize {
    explicit PoolSize(int n) { ThreadPool::instance().setThreadCount(n); }
    ~PoolSize() { ThreadPool::instance().setThreadCount(0); }
};

// Describes every keypoint of the frame into its own arena block, on every
// free worker of the pool.
void describeOnPool(FeatureDescriptor& descriptor, Frame& frame) {
    qor::parallelFor(frame.keypoints.size(), qor::kEveryFreeWorker, [&](qor::WorkItems& items) {
        for (size_t i; items.next(i);) {
            void* block = descriptor.allocateDescriptor();
            if (!block) continue;
            descriptor.describeKeypoint(block, frame.keypoints[i]);
            frame.keypoints[i].setDescriptor(block);
        }
    });
}

}  // namespace

TEST(BriefDescriptor, SizesDistancesAndNames) {
    BRIEF plain(8);
    EXPECT_EQ(plain.bitLength(), 64);
    EXPECT_EQ(plain.maxDistance(), 28u);
    EXPECT_EQ(plain.earlyAcceptDistance(), 4u);
    EXPECT_EQ(plain.descriptorLength(), 9);
    EXPECT_EQ(plain.patchSize(), 37);
    EXPECT_EQ(plain.testPointCount(), 128);
    EXPECT_EQ(plain.testLocations().size(), 37u * 128u);
    EXPECT_STREQ(plain.name(), "BRIEF-8, Patch size 37, Blur size 7");
    EXPECT_EQ(plain.distanceKernel(), &hammingDistance64);
    EXPECT_EQ(plain.firstConstant(), 2);
    EXPECT_EQ(plain.secondConstant(), 0);
    EXPECT_EQ(plain.lastConstant(), 0);

    ChainPyramidBRIEF chained(8, 4, 400);
    EXPECT_EQ(chained.descriptorLength(), 37);
    EXPECT_EQ(chained.bitLength(), 64);
    EXPECT_EQ(chained.maxDistance(), 28u);
    EXPECT_EQ(chained.testPointCount(), 65);
    EXPECT_EQ(chained.testLocations().size(), 37u * 65u);
    EXPECT_EQ(chained.patchSize(), 37);
    EXPECT_STREQ(chained.name(), "BRIEF-8, Patch size 37, Blur size 7, Pyramid size 4, Chained");
    EXPECT_EQ(chained.distanceKernel(), &chainHammingDistance64);

    // Lengths without a kernel.
    EXPECT_EQ(BRIEF(3).distanceKernel(), nullptr);
    EXPECT_EQ(ChainPyramidBRIEF(64, 2, 400).distanceKernel(), nullptr);
    EXPECT_EQ(BRIEF(64).distanceKernel(), &hammingDistance512);
    EXPECT_EQ(ChainPyramidBRIEF(32, 2, 400).distanceKernel(), &chainHammingDistance256);
    // Odd bit counts: max distance bits / 2 - bits / 16.
    BRIEF three(3);
    EXPECT_EQ(three.maxDistance(), 12u - 1u);
    EXPECT_EQ(three.earlyAcceptDistance(), 1u);

    // The ratio test: best < 4 (second - best), unsigned.
    EXPECT_TRUE(plain.ratioTest(3, 4));
    EXPECT_FALSE(plain.ratioTest(4, 5));
    // A second best below the best wraps to a huge margin.
    EXPECT_TRUE(plain.ratioTest(10, 9));
}

TEST(BriefDescriptor, AngleBins) {
    EXPECT_EQ(briefAngleBin(0), 0);
    EXPECT_EQ(briefAngleBin(-1), 0);
    EXPECT_EQ(briefAngleBin(31416), 18);
    EXPECT_EQ(briefAngleBin(15708), 9);
    EXPECT_EQ(briefAngleBin(-15708), 27);
    EXPECT_EQ(briefAngleBin(872), 0);
    EXPECT_EQ(briefAngleBin(873), 1);
}

TEST(BriefDescriptor, DrawnPatternsKeepTheirDistancesAndCopiesAreRotations) {
    BRIEF plain(16);
    ChainPyramidBRIEF chained(8, 3, 400);
    for (const BRIEF* d : {static_cast<const BRIEF*>(&plain), static_cast<const BRIEF*>(&chained)}) {
        const bool isChain = d == &chained;
        const int n = d->testPointCount();
        const std::vector<Point16>& t = d->testLocations();
        for (int i = 0; i < n; ++i) {
            EXPECT_LT(std::hypot(t[i].x, t[i].y), 15.0) << i;
            const bool linked = isChain ? i > 0 : (i & 1) == 1;
            if (!linked) continue;
            const int dx = t[i].x - t[i - 1].x, dy = t[i].y - t[i - 1].y;
            EXPECT_GT(dx * dx + dy * dy, 49) << i;
        }
        // Copy 9 is copy 0 turned by a quarter: (x, y) -> (-y, x); copy 18 by a half.
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(t[size_t(9 * n + i)], Point16(-t[i].y, t[i].x)) << i;
            EXPECT_EQ(t[size_t(18 * n + i)], Point16(-t[i].x, -t[i].y)) << i;
        }
        // Copy k matches the rotation by k bins within rounding.
        for (int k = 1; k < 37; ++k) {
            const double a = k * 2.0 * M_PI / 36.0;
            for (int i = 0; i < n; ++i) {
                const Point16 p = t[size_t(k * n + i)];
                EXPECT_NEAR(p.x, t[i].x * std::cos(a) - t[i].y * std::sin(a), 1.01);
                EXPECT_NEAR(p.y, t[i].x * std::sin(a) + t[i].y * std::cos(a), 1.01);
            }
        }
    }
}

TEST(BriefDescriptor, SetTestLocationsNeedsAFullPatternAndSettingsRoundTrip) {
    ChainPyramidBRIEF d(8, 4, 400);
    std::vector<Point16> points;
    for (int i = 0; i < 65; ++i) points.push_back(Point16(i % 13 - 6, (i * 7) % 11 - 5));
    const std::vector<Point16> before = d.testLocations();
    EXPECT_FALSE(d.setTestLocations(std::vector<Point16>(points.begin(), points.begin() + 64)));
    EXPECT_EQ(d.testLocations(), before);
    EXPECT_TRUE(d.setTestLocations(points));
    ASSERT_EQ(d.testLocations().size(), 37u * 65u);
    for (int i = 0; i < 65; ++i) {
        EXPECT_EQ(d.testLocations()[size_t(i)], points[size_t(i)]);
        EXPECT_EQ(d.testLocations()[size_t(9 * 65 + i)], Point16(-points[size_t(i)].y, points[size_t(i)].x));
    }

    // Written as "x y " pairs; read back into a fresh descriptor, copy 0 and
    // every rotation come back.
    Settings settings;
    ASSERT_TRUE(d.saveSettings("TrackerBarcode", settings));
    std::string length, text;
    ASSERT_TRUE(settings.findString("TrackerBarcode", "descriptorLength", length));
    EXPECT_EQ(length, "37");
    ASSERT_TRUE(settings.findString("TrackerBarcode", "testLocations", text));
    EXPECT_EQ(text.substr(0, 11), "-6 -5 -5 2 ");
    EXPECT_EQ(text.back(), ' ');
    std::istringstream in(text);
    std::vector<Point16> read;
    int x, y;
    while (in >> x >> y) read.push_back(Point16(x, y));
    ASSERT_EQ(read.size(), 65u);
    ChainPyramidBRIEF fresh(8, 4, 400);
    ASSERT_TRUE(fresh.setTestLocations(read));
    EXPECT_EQ(fresh.testLocations(), d.testLocations());
}

TEST(BriefDescriptor, DescriptionsEqualBoxComparisonsOnThePixels) {
    BRIEF d(8);
    ImagePtr image = descrtest::texturedImage(120, 90, 4);
    d.setImage(image);
    // Inside, near and on the border (boxes clipped there), steered.
    const Keypoint cases[] = {keypointAt(60, 45),         keypointAt(60, 45, 15708), keypointAt(30, 50, -9000),
                              keypointAt(0, 0),           keypointAt(119, 89, 31416), keypointAt(5, 80, 3000),
                              keypointAt(118, 2, -31000), keypointAt(-4, 200)};
    for (const Keypoint& k : cases) {
        Block b(9);
        d.describeKeypoint(b.block(), k);
        EXPECT_EQ(*reinterpret_cast<uint8_t**>(b.block()), b.bytes());
        EXPECT_EQ(bytesOf(b, 0, 9), referenceBrief(d, *image, k)) << k.x << "," << k.y << " angle " << k.angle;
    }
    // Without an image only the first word is written.
    d.setImage(ImagePtr());
    Block untouched(9);
    *reinterpret_cast<uint8_t**>(untouched.block()) = nullptr;
    d.describeKeypoint(untouched.block(), keypointAt(60, 45));
    EXPECT_EQ(*reinterpret_cast<uint8_t**>(untouched.block()), untouched.bytes());
    EXPECT_EQ(bytesOf(untouched, 0, 9), std::vector<uint8_t>(9, 0xCD));
    d.describeKeypoint(nullptr, keypointAt(60, 45));  // ignored
    EXPECT_EQ(image->refCount, 1u);
}

TEST(ChainPyramidBriefDescriptor, LevelSlotsScalesAndProcessingLevels) {
    // Image widths and the level they are described on.
    struct LevelCase {
        int width;
        int level;
        int patch;
    };
    for (const LevelCase c : {LevelCase{400, 0, 37}, LevelCase{800, 1, 45}, LevelCase{802, 2, 61}}) {
        ChainPyramidBRIEF d(8, 4, 400);
        ImagePtr image = descrtest::texturedImage(c.width, 64, uint32_t(c.width));
        d.setImage(image);
        EXPECT_EQ(d.patchSize(), c.patch) << c.width;
        EXPECT_EQ(d.processingLevel(), c.level) << c.width;
        ImagePtr level = image->pyramidLevel(c.level);
        // Slots 0..3 filled level by level at growing scales; the level byte
        // ends with the highest one.
        Block b(37);
        for (uint8_t slot = 0; slot < 4; ++slot) {
            const Keypoint k = keypointAt(c.width / 2, 32, int16_t(slot * 4000), slot, uint16_t(5120 + 1024 * slot));
            d.describeKeypoint(b.block(), k);
            EXPECT_EQ(b.bytes()[0], slot);
            EXPECT_EQ(bytesOf(b, 1 + slot * 9, 9), referenceChain(d, *level, c.level, k)) << c.width << " " << int(slot);
        }
        // Near the border, at the default scale index and far beyond any image.
        for (const Keypoint& k : {keypointAt(1, 1), keypointAt(c.width - 1, 63, 20000, 0, 9000), keypointAt(3, 60, 0, 0, 1024)}) {
            Block e(37);
            d.describeKeypoint(e.block(), k);
            EXPECT_EQ(bytesOf(e, 1, 9), referenceChain(d, *level, c.level, k)) << c.width;
        }
        d.setImage(ImagePtr());
        EXPECT_EQ(d.processingLevel(), 0);
    }
}

TEST(ChainPyramidBriefDescriptor, LevelsWithoutSlotAndDescribingWithoutImage) {
    ChainPyramidBRIEF d(8, 2, 400);
    Block b(19);
    // No image: only the first word.
    d.describeKeypoint(b.block(), keypointAt(50, 50));
    EXPECT_EQ(bytesOf(b, 0, 19), std::vector<uint8_t>(19, 0xCD));

    ImagePtr image = descrtest::texturedImage(100, 100, 8);
    d.setImage(image);
    d.describeKeypoint(b.block(), keypointAt(50, 50, 0, 1));
    EXPECT_EQ(b.bytes()[0], 1);
    // Level 2 has no slot in a two-level block: nothing beyond the block is
    // written, the block is marked invalid and compares as T.
    descrtest::CapturedLog log;
    Block c(19);
    for (uint8_t level : {uint8_t(2), uint8_t(200)}) {
        d.describeKeypoint(c.block(), keypointAt(50, 50, 0, level));
        EXPECT_EQ(c.bytes()[0], 0xFF);
        EXPECT_EQ(bytesOf(c, 1, 18), std::vector<uint8_t>(18, 0xCD));
        EXPECT_EQ(c.storage.size(), 35u);
    }
    EXPECT_TRUE(log.contains("ERROR", "keypoint level 2 has no slot among 2 levels"));
    EXPECT_EQ(chainHammingDistance64(b.block(), c.block()), 28u);
    EXPECT_EQ(chainHammingDistance64(b.block(), b.block()), 0u);
    // A block the arena could not give is ignored.
    d.describeKeypoint(nullptr, keypointAt(50, 50));
}

TEST(ChainPyramidBriefDescriptor, QuarterTurnedImagesMatchTheirOriginals) {
    // A keypoint of the turned image, with its angle turned by a quarter,
    // reads the same pixels: its descriptor equals the original's, while
    // descriptors of different points are far apart.
    struct RotationCase {
        int side;
        bool chained;
    };
    for (const RotationCase c : {RotationCase{200, false}, RotationCase{200, true}, RotationCase{500, true}}) {
        ImagePtr image = descrtest::texturedImage(c.side, c.side, 21);
        ImagePtr turned = descrtest::rotatedQuarter(image.get());
        BRIEF plain(32);
        ChainPyramidBRIEF chain(32, 1, 400);
        BRIEF& d = c.chained ? static_cast<BRIEF&>(chain) : plain;
        const FeatureDescriptor::DistanceKernel kernel = d.distanceKernel();
        ASSERT_NE(kernel, nullptr);
        const size_t length = size_t(d.descriptorLength());

        std::mt19937 rng(uint32_t(c.side));
        std::uniform_int_distribution<int> place(40, c.side - 41);
        std::vector<Keypoint> originals, rotated;
        for (int i = 0; i < 40; ++i) {
            const int x = place(rng), y = place(rng);
            originals.push_back(keypointAt(x, y));
            rotated.push_back(keypointAt(c.side - 1 - y, x, 15708));
        }
        std::vector<Block> a(originals.size(), Block(length)), b(rotated.size(), Block(length));
        for (Block& blk : a) *reinterpret_cast<uint8_t**>(blk.block()) = blk.bytes();
        for (Block& blk : b) *reinterpret_cast<uint8_t**>(blk.block()) = blk.bytes();
        d.setImage(image);
        for (size_t i = 0; i < originals.size(); ++i) d.describeKeypoint(a[i].block(), originals[i]);
        d.setImage(turned);
        for (size_t i = 0; i < rotated.size(); ++i) d.describeKeypoint(b[i].block(), rotated[i]);
        d.setImage(ImagePtr());

        double same = 0, other = 0;
        int otherCount = 0;
        for (size_t i = 0; i < originals.size(); ++i) {
            const uint32_t own = kernel(a[i].block(), b[i].block());
            EXPECT_EQ(own, 0u) << c.side << (c.chained ? " chained" : " plain") << " keypoint " << i;
            same += own;
            for (size_t j = 0; j < rotated.size(); ++j) {
                if (j == i) continue;
                EXPECT_LT(own, kernel(a[i].block(), b[j].block()));
                other += kernel(a[i].block(), b[j].block());
                ++otherCount;
            }
        }
        EXPECT_GT(other / otherCount, 60.0);  // of 256 bits
        EXPECT_EQ(same, 0.0);
    }
}

TEST(ChainPyramidBriefDescriptor, DescriptionsDoNotDependOnThePoolSize) {
    ChainPyramidBRIEF d(8, 4, 400);
    ImagePtr image = descrtest::texturedImage(640, 480, 30);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> px(0, 639), py(0, 479), angle(-31415, 31415), level(0, 3);
    std::vector<Keypoint> keypoints;
    for (int i = 0; i < 400; ++i)
        keypoints.push_back(keypointAt(px(rng), py(rng), int16_t(angle(rng)), uint8_t(level(rng)),
                                       uint16_t(5120 + 1024 * level(rng))));

    std::vector<std::vector<uint8_t>> runs;
    for (int workers : {0, 1, 8, 8, 3}) {
        PoolSize pool(workers);
        for (int repeat = 0; repeat < 2; ++repeat) {
            FramePtr frame = descrtest::makeFrame(image);
            frame->keypoints = keypoints;
            d.setImage(frame->image);
            d.setFrame(frame.get());
            d.allocateDescriptors(int32_t(keypoints.size()));
            describeOnPool(d, *frame);
            d.setImage(ImagePtr());
            d.setFrame(nullptr);
            EXPECT_EQ(frame->refCount, 1u);
            std::vector<uint8_t> bytes;
            for (const Keypoint& k : frame->keypoints) {
                ASSERT_NE(k.descriptor, nullptr);
                const uint8_t* p = *static_cast<uint8_t* const*>(k.descriptor);
                ASSERT_EQ(p, static_cast<uint8_t*>(k.descriptor) + 8);
                // The level byte and the slot of that level.
                bytes.push_back(p[0]);
                bytes.insert(bytes.end(), p + 1 + p[0] * 9, p + 1 + (p[0] + 1) * 9);
            }
            runs.push_back(bytes);
        }
    }
    for (size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]) << "run " << r;
}

// The pattern comes from a generator of the descriptor's own: the same for
// every descriptor of a kind, whatever the application's rand was seeded with.
TEST(BriefDescriptor, PatternsDoNotDependOnTheApplicationsRand) {
    std::srand(3);
    const BRIEF plainA(16);
    const ChainPyramidBRIEF chainedA(8, 3, 400);
    std::srand(40503);
    for (int i = 0; i < 17; ++i) (void)std::rand();
    const BRIEF plainB(16);
    const ChainPyramidBRIEF chainedB(8, 3, 400);
    EXPECT_EQ(plainA.testLocations(), plainB.testLocations());
    EXPECT_EQ(chainedA.testLocations(), chainedB.testLocations());
    EXPECT_NE(plainA.testLocations(), chainedA.testLocations());
}

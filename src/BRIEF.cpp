/*
 * Computes binary descriptors of image keypoints and the distances between them. A random pattern
 * of test points is drawn once and stored in one rotated copy per angle step; describing a
 * keypoint picks the copy for its angle, compares box sums read from an integral image, and packs
 * the results as bits followed by a count byte. The chained variant compares each point with the
 * one before it, scales the pattern with the keypoint and keeps one slot per pyramid level. An
 * image must be set before describing, otherwise just the leading pointer of the block is written.
 * The distance kernels depend on exactly this block layout.
 */
#include "BRIEF.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Exp2Table.h"
#include "qor/Logger.h"
#include "qor/Matrix3x3.h"
#include "qor/RandomDraws.h"
#include "qor/Settings.h"
#include "qor/numeric.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// The angle step in radians, accumulated in single precision by the loops.
const float kStepRadians = kBriefAngleStep * 0.0001f;

inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline Point16 rotatePoint(Point16 p, float c, float s) {
    const float x = float(p.x), y = float(p.y);
    // Adding 0.5 and taking the floor rounds halves upwards for negative values too: -2.5 becomes
    // -2.
    return Point16(int32_t(std::floor(x * c - y * s + 0.5f)), int32_t(std::floor(x * s + y * c + 0.5f)));
}

// Number of 1 bits of n bytes (n even), counted on 16-bit words.
inline uint32_t countBits(const uint8_t* p, int32_t n) {
    uint32_t total = 0;
    for (int32_t i = 0; i < n; i += 2) {
        uint16_t w;
        std::memcpy(&w, p + i, 2);
        total += popcount16(w);
    }
    return total;
}

inline uint32_t countDifferingBits(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint32_t total = 0;
    for (int32_t i = 0; i < n; i += 2) {
        uint16_t wa, wb;
        std::memcpy(&wa, a + i, 2);
        std::memcpy(&wb, b + i, 2);
        total += popcount16(uint32_t(wa ^ wb));
    }
    return total;
}

// A block starts with a pointer to its descriptor bytes, written by describeKeypoint. A null block
// or pointer makes the kernels return their threshold distance.
inline const uint8_t* descriptorBytes(const void* block) {
    return block ? *static_cast<const uint8_t* const*>(block) : nullptr;
}

// The distance rule on two descriptors of Bits test bits and their count byte.
template <int Bits>
uint32_t compareDescriptors(const uint8_t* a, const uint8_t* b) {
    constexpr int32_t n = Bits / 8;
    constexpr uint32_t T = 7u * Bits / 16;
    int32_t ca, cb;
    if (Bits < 256) {
        // Below 256 bits the count byte is the exact count.
        ca = a[n];
        cb = b[n];
    } else {
        // The count byte wraps at 256: compare the true counts.
        ca = int32_t(countBits(a, n));
        cb = int32_t(countBits(b, n));
    }
    if (uint32_t(std::abs(ca - cb)) > T) return T;
    return countDifferingBits(a, b, n);
}

template <int Bits>
uint32_t pairKernel(const void* a, const void* b) {
    const uint8_t* da = descriptorBytes(a);
    const uint8_t* db = descriptorBytes(b);
    if (!da || !db) return 7u * Bits / 16;
    return compareDescriptors<Bits>(da, db);
}

template <int Bits>
uint32_t chainKernel(const void* a, const void* b) {
    constexpr uint32_t T = 7u * Bits / 16;
    const uint8_t* da = descriptorBytes(a);
    const uint8_t* db = descriptorBytes(b);
    if (!da || !db) return T;
    // The first byte is the level, read as signed so that the marker 0xFF becomes -1 and is
    // rejected below. Both blocks are compared in the slot of the lower level.
    const int32_t m = std::min(int32_t(int8_t(da[0])), int32_t(int8_t(db[0])));
    if (m < 0) return T;
    // Skips the level byte and m slots of test bytes plus count byte: for 256 bits and m = 1 the
    // offset is 1 + 33 = 34. The writing side in ChainPyramidBRIEF::describeKeypoint must use the
    // same layout.
    const int32_t offset = 1 + m * (Bits / 8 + 1);
    return compareDescriptors<Bits>(da + offset, db + offset);
}

// Packs one test result per bit (first test in the most significant bit of
// the first byte) and appends the count of 1 bits modulo 256.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(bool bit) {
        current_ = uint8_t((current_ << 1) | (bit ? 1 : 0));
        ones_ += bit ? 1 : 0;
        if (++filled_ == 8) {
            *out_++ = current_;
            current_ = 0;
            filled_ = 0;
        }
    }
    void finish() {
        // Left-aligns a partial last byte, so that 101 is stored as 10100000. The descriptors here
        // have a multiple of 8 bits, so the count byte lands right after size bytes.
        if (filled_) *out_++ = uint8_t(current_ << (8 - filled_));
        *out_ = uint8_t(ones_ & 0xFF);
    }

private:
    uint8_t* out_;
    uint8_t current_ = 0;
    int32_t filled_ = 0;
    uint32_t ones_ = 0;
};

// Box sum over integral columns x0..x1 and rows y0..y1 (corners clamped into
// the table): the pixels of the box that lie in the image.
inline uint32_t clampedBoxSum(const uint32_t* I, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1) {
    // A box entirely beyond one edge has both corners clamped to the same line and sums to 0.
    x0 = clampInt(x0, 0, W - 1);
    x1 = clampInt(x1, 0, W - 1);
    y0 = clampInt(y0, 0, H - 1);
    y1 = clampInt(y1, 0, H - 1);
    const size_t w = size_t(W);
    // Unsigned arithmetic may wrap on the way, but the result is right as long as the box sum
    // itself fits in 32 bits.
    return I[size_t(y1) * w + x1] - I[size_t(y0) * w + x1] - I[size_t(y1) * w + x0] + I[size_t(y0) * w + x0];
}

}  // namespace

int32_t briefAngleBin(int16_t angle) {
    float a = float(angle);
    // Angles are in 1/10000 radian, so a full turn is added to a negative one: -100 becomes about
    // 62732. The modulo keeps the bin below kBriefAngleBins.
    if (a < 0.0f) a += 10000.0f * kTwoPi;
    return int32_t(std::floor(a / kBriefAngleStep + 0.5f)) % kBriefAngleBins;
}

uint32_t hammingDistance32(const void* a, const void* b) { return pairKernel<32>(a, b); }
uint32_t hammingDistance64(const void* a, const void* b) { return pairKernel<64>(a, b); }
uint32_t hammingDistance128(const void* a, const void* b) { return pairKernel<128>(a, b); }
uint32_t hammingDistance256(const void* a, const void* b) { return pairKernel<256>(a, b); }
uint32_t hammingDistance512(const void* a, const void* b) { return pairKernel<512>(a, b); }
uint32_t chainHammingDistance32(const void* a, const void* b) { return chainKernel<32>(a, b); }
uint32_t chainHammingDistance64(const void* a, const void* b) { return chainKernel<64>(a, b); }
uint32_t chainHammingDistance128(const void* a, const void* b) { return chainKernel<128>(a, b); }
uint32_t chainHammingDistance256(const void* a, const void* b) { return chainKernel<256>(a, b); }

// ---- BRIEF -------------------------------------------------------------------------------

BRIEF::BRIEF(int32_t size) {
    if (size < 1) {
        QLOG_ERROR("descriptor size %d is not positive, using 1\n", size);
        size = 1;
    }
    size_ = size;
    bits_ = 8 * size;
    // Equals the threshold T of the distance kernels, so the two must change together. A size of
    // 32 gives 256 bits, a maximum distance of 112 and an early accept of 16.
    maxDistance_ = bits_ / 2 - bits_ / 16;
    earlyAccept_ = bits_ / 16;
    bytes_ = size + 1;
    name_ = "BRIEF-" + std::to_string(size) + ", Patch size 37, Blur size 7";
    drawPattern(2 * bits_, true);
}

BRIEF::~BRIEF() { integral_.reset(); }

// Draws n points by rejection, retrying the same index until a point passes. Since the draws start
// afresh on each call, changing a test or the order of draws changes the pattern, and descriptors
// made before no longer compare with new ones.
void BRIEF::drawPattern(int32_t n, bool pairsOnly) {
    table_.assign(size_t(n), Point16(0, 0));
    // Draws of this pattern only: every descriptor of a size gets the same
    // pattern, whatever drew random numbers before.
    RandomDraws draws;
    for (int32_t i = 0; i < n;) {
        const Point2f g = gaussianPoint(7.4f, 0.0f, 0.0f, draws);
        const Point16 p(int32_t(std::floor(g.x + 0.5f)), int32_t(std::floor(g.y + 0.5f)));
        if (!(hypot16(p) < 15.0f)) continue;
        // With pairsOnly, an odd point is checked against its partner alone; otherwise each point
        // after the first is checked against its predecessor.
        const bool linked = pairsOnly ? (i & 1) != 0 : i > 0;
        if (linked) {
            const int32_t dx = int32_t(p.x) - table_[size_t(i) - 1].x, dy = int32_t(p.y) - table_[size_t(i) - 1].y;
            // Compared points must lie more than 7 pixels apart: an offset of (7, 0) gives 49 and
            // is redrawn, (7, 1) gives 50 and passes.
            if (dx * dx + dy * dy <= 49) continue;
        }
        table_[size_t(i)] = p;
        ++i;
    }
    appendRotatedCopies(n);
}

void BRIEF::appendRotatedCopies(int32_t n) {
    // The first n points are the unrotated copy for bin 0, so the loop starts one step on. Each
    // copy is rotated from that first one, which keeps rounding errors from adding up.
    table_.resize(size_t(n));
    for (float a = kStepRadians; a < kTwoPi; a += kStepRadians) {
        const float c = fastCos(a), s = fastSin(a);
        for (int32_t i = 0; i < n; ++i) table_.push_back(rotatePoint(table_[size_t(i)], c, s));
    }
    updateTableRadius();
}

// Finds the largest coordinate over all rotated copies. describeKeypoint uses it to skip clamping,
// so it must be refreshed whenever the table changes.
void BRIEF::updateTableRadius() {
    int32_t r = 0;
    for (const Point16& p : table_) r = std::max(r, std::max(std::abs(int32_t(p.x)), std::abs(int32_t(p.y))));
    tableRadius_ = r;
}

bool BRIEF::setTestLocations(const std::vector<Point16>& points) {
    const int32_t n = testPointCount();
    if (int64_t(points.size()) < n) return false;
    // Count the passes first, so that a table too short is refused unchanged.
    int32_t passes = 0;
    // Repeats the float accumulation of appendRotatedCopies, so the count matches the copies
    // stored there; a computed quotient might differ by one.
    for (float a = 0.0f; a < kTwoPi; a += kStepRadians) ++passes;
    if (int64_t(table_.size()) < int64_t(passes) * n) return false;
    size_t out = 0;
    for (float a = 0.0f; a < kTwoPi; a += kStepRadians) {
        const float c = fastCos(a), s = fastSin(a);
        // Points beyond the first n are ignored.
        for (int32_t i = 0; i < n; ++i) table_[out++] = rotatePoint(points[size_t(i)], c, s);
    }
    updateTableRadius();
    return true;
}

// Sizes other than 4, 8, 16, 32 and 64 bytes have no kernel and give null.
FeatureDescriptor::DistanceKernel BRIEF::distanceKernel() const {
    switch (bits_) {
        case 32: return hammingDistance32;
        case 64: return hammingDistance64;
        case 128: return hammingDistance128;
        case 256: return hammingDistance256;
        case 512: return hammingDistance512;
        default: return nullptr;
    }
}

void BRIEF::takeIntegral(const Image* source) {
    integral_ = source ? source->integral(0) : ImagePtr();
    integralWidth_ = integral_ ? integral_->width() : 0;
    integralHeight_ = integral_ ? integral_->height() : 0;
    // An integral image without data is dropped, so that describeKeypoint needs to test just the
    // pointer.
    if (integral_ && !integral_->data()) integral_.reset();
    const int32_t W = integralWidth_;
    // Offsets from a box centre to its corners at -3 and +4, a span of 7 pixels each way. With W =
    // 100 they are -303 (top left), 397 (bottom left), -296 (top right) and 404 (bottom right).
    boxOffsets_[0] = -3 - 3 * W;
    boxOffsets_[1] = -3 + 4 * W;
    boxOffsets_[2] = 4 - 3 * W;
    boxOffsets_[3] = 4 + 4 * W;
}

void BRIEF::setImage(const ImagePtr& newImage) {
    // Dropped first, so that a null image leaves no integral of the previous one behind.
    integral_.reset();
    FeatureDescriptor::setImage(newImage);
    if (newImage) takeIntegral(newImage.get());
}

void BRIEF::describeKeypoint(void* block, const Keypoint& keypoint) {
    if (!block) return;
    // The block needs 8 bytes for the pointer plus size_ + 1 bytes after it. The pointer refers to
    // the block itself, so a bytewise copy still points into the original.
    uint8_t* out = static_cast<uint8_t*>(block) + 8;
    *static_cast<uint8_t**>(block) = out;
    if (!integral_) return;

    const uint32_t* I = reinterpret_cast<const uint32_t*>(integral_->data());
    const int32_t W = integralWidth_, H = integralHeight_;
    // Each copy holds 2 * bits_ points: for 256 bits, bin 3 starts at point 1536.
    const Point16* copy = table_.data() + size_t(briefAngleBin(keypoint.angle)) * size_t(2 * bits_);
    const int32_t kx = keypoint.x, ky = keypoint.y;
    // Every box lies in the table: the corner offsets can be read directly.
    const int32_t r = tableRadius_;
    // The margins match the box corners at -3 and +4 around the farthest test point. With r = 15
    // and W = 100, kx may run from 18 to 80.
    const bool inside = kx - r - 3 >= 0 && ky - r - 3 >= 0 && kx + r + 4 <= W - 1 && ky + r + 4 <= H - 1;
    auto boxSum = [&](Point16 p) -> uint32_t {
        if (inside) {
            const uint32_t* q = I + (ptrdiff_t(p.x) + ptrdiff_t(p.y) * W);
            return q[boxOffsets_[0]] + q[boxOffsets_[3]] - q[boxOffsets_[1]] - q[boxOffsets_[2]];
        }
        return clampedBoxSum(I, W, H, p.x - 3, p.y - 3, p.x + 4, p.y + 4);
    };
    BitWriter writer(out);
    const Point16 k(kx, ky);
    for (int32_t t = 0; t < bits_; ++t) {
        const uint32_t s1 = boxSum(k + copy[2 * t]);
        const uint32_t s2 = boxSum(k + copy[2 * t + 1]);
        // The bit is 1 when the first box of the pair is darker; equal sums give 0.
        writer.put(s1 < s2);
    }
    writer.finish();
}

bool BRIEF::saveSettings(const char* group, Settings& settings) const {
    // Saves the unrotated copy alone, as "x y " pairs; setTestLocations can rebuild the rotated
    // copies from those points.
    const int32_t n = std::min<int32_t>(testPointCount(), int32_t(table_.size()));
    std::string text;
    for (int32_t i = 0; i < n; ++i) {
        text += std::to_string(table_[size_t(i)].x);
        text += ' ';
        text += std::to_string(table_[size_t(i)].y);
        text += ' ';
    }
    if (!settings.setStringAt("", group ? group : "", "testLocations", text)) return false;
    return FeatureDescriptor::saveSettings(group, settings);
}

// ---- ChainPyramidBRIEF -------------------------------------------------------------------

ChainPyramidBRIEF::ChainPyramidBRIEF(int32_t size, int32_t levels, int32_t maximumWidth) : BRIEF(size) {
    // The level is stored in one byte and read back as signed, so it must stay below 128.
    if (levels < 1 || levels > 127) {
        QLOG_ERROR("descriptor level count %d outside 1..127, using %d\n", levels, levels < 1 ? 1 : 127);
        levels = levels < 1 ? 1 : 127;
    }
    if (maximumWidth < 1) {
        QLOG_ERROR("maximum descriptor width %d is not positive, using 1\n", maximumWidth);
        maximumWidth = 1;
    }
    levels_ = levels;
    maximumWidth_ = maximumWidth;
    name_ += ", Pyramid size " + std::to_string(levels) + ", Chained";
    // Replaces the pair pattern drawn by the base constructor. A chain of bits_ + 1 points yields
    // bits_ comparisons between neighbours.
    drawPattern(bits_ + 1, false);
}

FeatureDescriptor::DistanceKernel ChainPyramidBRIEF::distanceKernel() const {
    switch (bits_) {
        case 32: return chainHammingDistance32;
        case 64: return chainHammingDistance64;
        case 128: return chainHammingDistance128;
        case 256: return chainHammingDistance256;
        default: return nullptr;
    }
}

void ChainPyramidBRIEF::setImage(const ImagePtr& newImage) {
    shift_ = 0;
    integral_.reset();
    FeatureDescriptor::setImage(newImage);
    if (!newImage) return;
    const int32_t level = newImage->pyramidLevelCount(maximumWidth_, -1);
    // Level 0 gives a patch size of 37, level 2 gives 61.
    patchSize_ = (8 << level) + 29;
    ImagePtr reduced = newImage->pyramidLevel(level);
    if (reduced) takeIntegral(reduced.get());
    // Combines the 10 fractional bits of the fixed-point coordinates with a division by 2 per
    // pyramid level, so one shift leads from full-size positions to the reduced image.
    shift_ = level + 10;
}

void ChainPyramidBRIEF::describeKeypoint(void* block, const Keypoint& keypoint) {
    if (!block) return;
    uint8_t* out = static_cast<uint8_t*>(block) + 8;
    *static_cast<uint8_t**>(block) = out;
    // Without an image (or its level) only the first word is written.
    if (!integral_) return;
    const int32_t level = keypoint.level;
    if (level >= levels_) {
        // A level without a slot: the block no longer compares with any other.
        QLOG_ERROR("keypoint level %d has no slot among %d levels\n", level, levels_);
        out[0] = 0xFF;
        return;
    }
    out[0] = uint8_t(level);

    const uint32_t* I = reinterpret_cast<const uint32_t*>(integral_->data());
    const int32_t W = integralWidth_, H = integralHeight_;
    // Pattern scale in fixed point, where 1024 stands for 1.0.
    const double factor = double(exp2Table[keypoint.scale]) * 1024.0;
    // Scales beyond any image are capped, so that the fixed-point values fit.
    const int64_t s = factor < double(1 << 24) ? int64_t(factor) : int64_t(1 << 24);
    // Half width of the box in the reduced image. At scale 1.0, s is 1024: a shift of 10 gives 3,
    // a 7-pixel box, and a shift of 11 gives 1, a 3-pixel box. The cap on s keeps the value within
    // 16 bits, as 3 * 2^24 >> 10 is 49152.
    const int32_t h = int32_t(uint16_t((3 * s) >> shift_));
    // The stride must equal the point count passed to drawPattern in the constructor.
    const Point16* chain = table_.data() + size_t(briefAngleBin(keypoint.angle)) * size_t(bits_ + 1);
    const int64_t kx = int64_t(keypoint.x) * 1024, ky = int64_t(keypoint.y) * 1024;
    auto boxSum = [&](Point16 p) -> uint32_t {
        // With keypoint.x = 100, p.x = 5, s = 2048 and a shift of 11, this is (102400 + 10240) >>
        // 11 = 55, half of 110.
        const int64_t x = (kx + int64_t(p.x) * s) >> shift_;
        const int64_t y = (ky + int64_t(p.y) * s) >> shift_;
        // Positions are clamped before narrowing; the box is clamped into the table.
        const int32_t cx = int32_t(std::max<int64_t>(-65536, std::min<int64_t>(65536, x)));
        const int32_t cy = int32_t(std::max<int64_t>(-65536, std::min<int64_t>(65536, y)));
        return clampedBoxSum(I, W, H, cx - h, cy - h, cx + h + 1, cy + h + 1);
    };
    // Fills the slot of this level alone and leaves the others as they were. For size 32 and level
    // 2 the slot starts at byte 1 + 66 = 67.
    BitWriter writer(out + 1 + size_t(level) * size_t(size_ + 1));
    // Carrying the last sum forward takes bits_ + 1 box sums instead of two per bit.
    uint32_t previous = boxSum(chain[0]);
    for (int32_t j = 1; j <= bits_; ++j) {
        const uint32_t current = boxSum(chain[j]);
        writer.put(current > previous);
        previous = current;
    }
    writer.finish();
}

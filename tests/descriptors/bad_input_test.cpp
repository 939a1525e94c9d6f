// Descriptor modules, the Frame DB and the keyframe cache on bad input: images
// of one pixel, keypoints far outside the image, indexes out of range and null
// frames. Every call answers an error or an empty result without a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BRIEF.h"
#include "FrameDB.h"
#include "KeyedListCache.h"
#include "KeyframeRecord.h"
#include "PatchFeatureInfoStorage.h"
#include "descriptor_test_helpers.h"

namespace {

// Since 37 is odd, the first 256 pixels all get different values; pixel 7, for example, gets 259 &
// 0xFF = 3. If no image or pixel memory comes back, the fill is skipped and the caller receives
// whatever createImage returned.
ImagePtr gray(int w, int h) {
    ImagePtr image = createImage(nullptr, uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
    uint8_t* p = image ? image->mutableData() : nullptr;
    if (p)
        for (int i = 0; i < w * h; ++i) p[i] = uint8_t((i * 37) & 0xFF);
    return image;
}

}  // namespace

// Runs each image side against each mix of coordinate, scale and level, reusing one block per
// side. The coordinates include both int16_t limits, so adding a pattern offset to them leaves the
// 16-bit range.
TEST(DescriptorBadInput, DescribingOnTinyImagesAndFarKeypointsStaysInside) {
    const int sides[] = {1, 2, 9, 40};
    const int16_t coords[] = {-32768, -1, 0, 5, 32767};
    for (int side : sides) {
        ImagePtr image = gray(side, side);
        ChainPyramidBRIEF chain(8, 4, 400);
        chain.setImage(image);
        // Room for the 8-byte pointer word and the descriptor with no slack: four levels of 9
        // bytes plus the level byte make 37, so 45 in all.
        std::vector<uint8_t> block(8 + size_t(chain.descriptorLength()), 0xAA);
        for (int16_t x : coords)
            for (int16_t y : coords) {
                Keypoint k = Keypoint::fromPoint(Point16(x, y), 1);
                for (uint16_t scale : {uint16_t(0), uint16_t(6144), uint16_t(65535)}) {
                    k.scale = scale;
                    // Levels 0 and 3 are the first and last slots of a four-level block; 4 and 200
                    // have no slot.
                    for (uint8_t level : {uint8_t(0), uint8_t(3), uint8_t(4), uint8_t(200)}) {
                        k.level = level;
                        chain.describeKeypoint(block.data(), k);
                        const uint8_t* d = *reinterpret_cast<uint8_t**>(block.data());
                        // The block starts as 0xAA bytes, so this holds only once describeKeypoint
                        // has stored the address of the byte after the pointer word.
                        EXPECT_EQ(d, block.data() + 8);
                    }
                }
            }
        chain.setImage(ImagePtr());
    }
}

TEST(DescriptorBadInput, FrameDatabaseIndexesOutOfRangeAnswerErrors) {
    FrameDB db;
    EXPECT_EQ(db.addFrame(nullptr), -1);
    // The database is still empty, so even index 0 is out of range; 0xFFFFFFFF would become -1 if
    // it were turned into a signed index.
    const uint32_t far[] = {0u, 1u, 1000u, 0xFFFFFFFFu};
    for (uint32_t i : far) {
        EXPECT_FALSE(db.frame(i)) << i;
        EXPECT_EQ(db.entry(i), nullptr) << i;
        EXPECT_FALSE(db.removeEntry(i));
        EXPECT_FALSE(db.restoreEntry(i));
        EXPECT_FALSE(db.isFrameValid(i));
        EXPECT_FALSE(db.removeGroup(i));
        EXPECT_EQ(db.groupSize(i), 0u);
        EXPECT_EQ(db.groupOf(i), -1);
        EXPECT_FALSE(db.setObjectInfoField(i, "name", "x"));
        std::vector<uint32_t> members;
        db.groupMembers(i, members);
        EXPECT_TRUE(members.empty());
        db.groupName(i);
    }
    EXPECT_EQ(db.groupOfObjectInfo(nullptr), -1);
    EXPECT_FALSE(db.setObjectInfoField(0, nullptr, nullptr));
    db.compact();
    EXPECT_EQ(db.entryCount(), 0u);
}

TEST(DescriptorBadInput, KeyframeCacheAndRecordsTakeNullFrames) {
    KeyedListCache cache;
    EXPECT_EQ(cache.touch(nullptr), 0);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.findSimilarImage(nullptr), nullptr);
    EXPECT_EQ(cache.bestKeyframe(nullptr, 1.0f), nullptr);
    MatchRecordBuffer none;
    cache.countHits(none);
    EXPECT_FALSE(reducedKeyframeImage(nullptr));
    ImagePtr narrow = gray(10, 10);
    EXPECT_EQ(keyframeImageLevel(10), 0);
    // The result is not checked, because only the call on an image this narrow matters here.
    reducedKeyframeImage(narrow.get());
    KeyframeRecord record;
    // The id must be kept even without a frame, and release must cope with a record that never had
    // one.
    record.init(3, nullptr);
    EXPECT_EQ(record.id, 3u);
    record.release();
}

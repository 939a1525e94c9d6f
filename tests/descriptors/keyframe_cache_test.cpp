#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FrameDB.h"
#include "KeyedListCache.h"
#include "KeyframeRecord.h"
#include "PatchFeatureInfoStorage.h"
#include "descriptor_test_helpers.h"
#include "qor/Settings.h"

namespace {

// A frame of the camera size with one object entry of the given index whose
// plane maps to the image through planeToImage (its inverse the other way).
FramePtr frameWithObject(int32_t index, const Matrix3x3& planeToImage, const float normal[3], int32_t targetId = -1) {
    FramePtr f = descrtest::makeFrame(ImagePtr());
    f->setImageSize(320, 240);
    FrameObjectEntry& e = f->objects[0];
    e.index = index;
    e.targetId = targetId;
    e.planeToImage = planeToImage;
    e.imageToPlane = inverse3x3(planeToImage);
    for (int i = 0; i < 3; ++i) e.normal[i] = normal[i];
    f->objects[1].index = -1;
    return f;
}

Matrix3x3 translation(float tx, float ty) { return Matrix3x3(1, 0, 0, 0, 1, 0, tx, ty, 1); }

const float kFacing[3] = {0.0f, 0.0f, 1.0f};
const float kTilted[3] = {0.0f, 0.6f, 0.8f};

// A half-bright, half-dark image (inverted when flip is set).
ImagePtr halvesImage(int32_t w, int32_t h, bool flip) {
    std::vector<uint8_t> px(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = ((x < w / 2) != flip) ? 220 : 30;
    return createImage(px.data(), uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
}

std::vector<uint8_t> pixelsOf(const Image& image) {
    return std::vector<uint8_t>(image.data(), image.data() + size_t(image.width()) * image.height());
}

}  // namespace

TEST(PatchFeatureStorage, SizesBlocksAndNeutralThresholds) {
    PatchFeatureInfoStorage storage;
    EXPECT_EQ(storage.descriptorLength(), 112);
    EXPECT_EQ(storage.bitLength(), 1);
    EXPECT_EQ(uint8_t(storage.bitLength()), 1);  // the database's per-slot byte
    EXPECT_EQ(storage.patchSize(), 0);
    EXPECT_EQ(storage.earlyAcceptDistance(), 1u);
    EXPECT_EQ(storage.maxDistance(), 1000000u);
    EXPECT_STREQ(storage.name(), "PatchFeatureInfo storage");
    EXPECT_EQ(storage.firstConstant(), 2);
    EXPECT_EQ(storage.secondConstant(), 0);
    EXPECT_EQ(storage.lastConstant(), 0);
    EXPECT_EQ(storage.descriptorForSlot(0), &storage);
    for (uint32_t best : {0u, 5u, 1000u})
        for (uint32_t second : {0u, 3u, 2000u}) EXPECT_TRUE(storage.ratioTest(best, second));

    FramePtr frame = descrtest::makeFrame(descrtest::constantImage(32, 32, 7));
    storage.setImage(frame->image);
    storage.setFrame(frame.get());
    // No arena registered yet: no block.
    EXPECT_EQ(storage.allocateDescriptor(), nullptr);
    storage.allocateDescriptors(3);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
        uint8_t* b = static_cast<uint8_t*>(storage.allocateDescriptor());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(*reinterpret_cast<uint8_t**>(b), b + 8);
        std::memset(b + 8, 0x40 + i, 112);
        blocks.push_back(b);
    }
    // Consecutive blocks do not overlap: 112 bytes after the pointer word.
    EXPECT_GE(blocks[1] - blocks[0], 120);
    storage.describeKeypoint(blocks[1], Keypoint());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 112; ++j) ASSERT_EQ(blocks[size_t(i)][8 + j], 0x40 + i);
    const FeatureDescriptor::DistanceKernel kernel = storage.distanceKernel();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel(blocks[0], blocks[2]), 0u);
    EXPECT_EQ(kernel(blocks[0], nullptr), 0u);
    storage.setImage(ImagePtr());
    storage.setFrame(nullptr);
    EXPECT_EQ(frame->refCount, 1u);

    Settings settings;
    ASSERT_TRUE(storage.saveSettings("PatchTracker", settings));
    std::string length;
    ASSERT_TRUE(settings.findString("PatchTracker", "descriptorLength", length));
    EXPECT_EQ(length, "112");
}

TEST(KeyframeRecords, ReducedImageLevelsAndDetachedFrameImages) {
    const int32_t widths[][2] = {{0, 0},    {30, 0},   {39, 0},   {40, 0},   {79, 0},   {80, 1},  {159, 1},
                                 {160, 2},  {319, 2},  {320, 3},  {639, 3},  {640, 4},  {800, 4}, {1279, 4},
                                 {1280, 5}};
    for (const auto& w : widths) EXPECT_EQ(keyframeImageLevel(w[0]), w[1]) << w[0];

    struct SizeCase {
        int width, height, reducedWidth, reducedHeight;
    };
    for (const SizeCase c : {SizeCase{640, 480, 40, 30}, SizeCase{800, 600, 50, 37}, SizeCase{30, 20, 30, 20}}) {
        ImagePtr image = descrtest::texturedImage(c.width, c.height, 3);
        FramePtr frame = descrtest::makeFrame(image, {Point16(5, 5), Point16(9, 9)});
        KeyframeRecord record;
        record.init(7, frame.get());
        EXPECT_EQ(record.id, 7u);
        EXPECT_EQ(record.frame.get(), frame.get());
        EXPECT_EQ(frame->refCount, 2u);
        ASSERT_NE(record.image.get(), nullptr) << c.width;
        EXPECT_EQ(record.image->width(), c.reducedWidth);
        EXPECT_EQ(record.image->height(), c.reducedHeight);
        EXPECT_EQ(record.value, 0.0f);
        EXPECT_EQ(record.hits, 0);
        // The frame keeps its keypoints and camera, not its image.
        EXPECT_EQ(frame->image.get(), nullptr);
        EXPECT_EQ(frame->keypoints.size(), 2u);
        EXPECT_EQ(int(frame->camera.width()), c.width);
        record.release();
        EXPECT_EQ(frame->refCount, 1u);
        EXPECT_EQ(record.image.get(), nullptr);
    }

    // The reduction blurs with zero padding: a constant image comes out darker
    // at its border than in its middle, unlike a mirrored blur.
    ImagePtr flat = descrtest::constantImage(640, 480, 200);
    ImagePtr reduced = reducedKeyframeImage(flat.get());
    ASSERT_NE(reduced.get(), nullptr);
    const std::vector<uint8_t> px = pixelsOf(*reduced);
    EXPECT_LT(px[0] + 10, px[size_t(15) * 40 + 20]);
    ImagePtr mirrored = flat->pyramidLevel(4)->blurred(0, 2.0f)->meanCentered();
    EXPECT_GT(imageRmsDifference(reduced.get(), mirrored.get()), 0.02f);

    KeyframeRecord empty;
    empty.hits = 5;
    empty.init(3, nullptr);
    EXPECT_EQ(empty.id, 3u);
    EXPECT_EQ(empty.frame.get(), nullptr);
    EXPECT_EQ(empty.image.get(), nullptr);
    EXPECT_EQ(empty.hits, 0);
}

TEST(KeyframeCache, TouchAddsMovesAndEvictsTheFrontBeyond32) {
    KeyedListCache cache;
    std::vector<FramePtr> frames;
    for (int i = 0; i < 34; ++i) frames.push_back(frameWithObject(1, Matrix3x3(), kFacing));
    EXPECT_EQ(cache.touch(nullptr), 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(cache.touch(frames[size_t(i)].get()), 1);
    EXPECT_EQ(cache.size(), 32u);
    EXPECT_EQ(cache.idCounter(), 32u);
    EXPECT_EQ(cache.current()->id, 32u);

    // Touching a cached frame moves it to the back without a new record.
    EXPECT_EQ(cache.touch(frames[0].get()), 0);
    EXPECT_EQ(cache.idCounter(), 32u);
    EXPECT_EQ(cache.records().back()->frame.get(), frames[0].get());
    EXPECT_EQ(cache.current()->frame.get(), frames[0].get());

    // Hits decide the order after sorting; the 33rd frame evicts the record
    // with the fewest hits.
    int h = 0;
    for (KeyframeRecord* r : cache.records()) r->hits = (r->frame.get() == frames[5].get()) ? 0 : 1 + (h++ % 3);
    cache.sortByHits();
    EXPECT_EQ(cache.records().front()->frame.get(), frames[5].get());
    int previous = -1;
    for (const KeyframeRecord* r : cache.records()) {
        EXPECT_GE(r->hits, previous);
        previous = r->hits;
    }
    EXPECT_EQ(frames[5]->refCount, 2u);
    EXPECT_EQ(cache.touch(frames[32].get()), 1);
    EXPECT_EQ(cache.size(), 32u);
    EXPECT_EQ(cache.idCounter(), 33u);
    EXPECT_EQ(frames[5]->refCount, 1u);
    for (const KeyframeRecord* r : cache.records()) EXPECT_NE(r->frame.get(), frames[5].get());
    cache.resetHits();
    for (const KeyframeRecord* r : cache.records()) EXPECT_EQ(r->hits, 0);

    // Hits counted from the active matches on keyframes.
    MatchRecordBuffer matches;
    ASSERT_TRUE(matches.resizeMatches(4));
    MatchRecord* block = &matches.record(0);
    block[0].frame = frames[1].get();
    block[0].number = 3;
    block[1].frame = frames[1].get();
    block[1].number = -2;  // disabled
    block[2].frame = frames[2].get();
    block[2].number = 1;
    block[3].frame = frames[33].get();  // not a keyframe
    block[3].number = 1;
    cache.countHits(matches);
    for (const KeyframeRecord* r : cache.records()) {
        const int want = r->frame.get() == frames[1].get() || r->frame.get() == frames[2].get() ? 1 : 0;
        EXPECT_EQ(r->hits, want);
    }

    cache.clear(false);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.idCounter(), 0u);
    EXPECT_EQ(cache.current(), nullptr);
    for (const FramePtr& f : frames) EXPECT_EQ(f->refCount, 1u);
    EXPECT_EQ(cache.touch(frames[0].get()), 1);
    EXPECT_EQ(cache.current()->id, 1u);
}

TEST(KeyframeCache, FindsTheKeyframeOfTheSameViewByItsReducedImage) {
    KeyedListCache cache;
    // Bright texture: a blur whose border differs from the keyframes' would
    // make even the same view differ.
    ImagePtr bright = descrtest::texturedImage(320, 240, 1);
    for (uint8_t* p = bright->mutableData(), *end = p + 320 * 240; p != end; ++p) *p = uint8_t(200 + *p / 8);
    FramePtr a = descrtest::makeFrame(cloneImage(bright.get()));
    FramePtr b = descrtest::makeFrame(halvesImage(320, 240, false));
    FramePtr imageless = descrtest::makeFrame(ImagePtr());
    cache.touch(imageless.get());
    cache.touch(a.get());
    cache.touch(b.get());

    FramePtr sameAsA = descrtest::makeFrame(cloneImage(bright.get()));
    EXPECT_EQ(cache.findSimilarImage(sameAsA.get()), a.get());

    // Flat strips, where nearly every pixel is near the border: the query is
    // reduced with the keyframes' zero-padded blur, so the same view (200)
    // wins over a darker one (60) whose faint border shading is closer to a
    // mirrored blur of the query.
    KeyedListCache strips;
    FramePtr dark = descrtest::makeFrame(descrtest::constantImage(40, 6, 60));
    FramePtr light = descrtest::makeFrame(descrtest::constantImage(40, 6, 200));
    strips.touch(dark.get());
    strips.touch(light.get());
    ImagePtr query = descrtest::constantImage(40, 6, 200);
    ImagePtr mirroredQuery = query->blurred(0, 2.0f)->meanCentered();
    const Image* darkImage = strips.records().front()->image.get();
    const Image* lightImage = strips.records().back()->image.get();
    ASSERT_LT(imageRmsDifference(mirroredQuery.get(), darkImage), imageRmsDifference(mirroredQuery.get(), lightImage));
    FramePtr sameStrip = descrtest::makeFrame(query);
    EXPECT_EQ(strips.findSimilarImage(sameStrip.get()), light.get());
    FramePtr likeB = descrtest::makeFrame(halvesImage(320, 240, false));
    EXPECT_EQ(cache.findSimilarImage(likeB.get()), b.get());
    FramePtr inverted = descrtest::makeFrame(halvesImage(320, 240, true));
    EXPECT_EQ(cache.findSimilarImage(inverted.get()), nullptr);
    EXPECT_EQ(cache.findSimilarImage(imageless.get()), nullptr);
    EXPECT_EQ(cache.findSimilarImage(nullptr), nullptr);
    // The query frame keeps its image.
    EXPECT_NE(sameAsA->image.get(), nullptr);
}

TEST(KeyframeCache, BestKeyframeWeighsShiftTiltAndTheCurrentRecord) {
    KeyedListCache cache;
    EXPECT_EQ(cache.bestKeyframe(nullptr, 1.0f), nullptr);
    // The query frame sees object 4 with its plane on the normalised camera plane.
    FramePtr query = frameWithObject(4, Matrix3x3(), kFacing);
    const Matrix3x3 K = query->camera.intrinsics();
    query->objects[0].planeToImage = K;
    query->objects[0].imageToPlane = inverse3x3(K);
    EXPECT_EQ(cache.bestKeyframe(query.get(), 1.0f), nullptr);  // empty cache

    // Keyframes seeing it shifted by 0.1 and 0.05 (normalised), tilted, and one without it.
    FramePtr far = frameWithObject(4, translation(0.1f, 0.0f) * K, kFacing);
    FramePtr near = frameWithObject(4, translation(0.05f, 0.0f) * K, kFacing);
    FramePtr tilted = frameWithObject(4, K, kTilted);
    FramePtr other = frameWithObject(9, K, kFacing);
    cache.touch(other.get());
    cache.touch(tilted.get());
    cache.touch(near.get());
    cache.touch(far.get());  // current

    // far scores 0.06 - 0.2 as the current record and needs threshold > 2 S = 0.12.
    EXPECT_EQ(cache.bestKeyframe(query.get(), 0.11f), nullptr);
    EXPECT_EQ(cache.bestKeyframe(query.get(), 0.13f), far.get());
    EXPECT_EQ(cache.records().back()->frame.get(), far.get());

    // Without the bonus the nearer view (S = 0.015) wins, when the threshold
    // exceeds 2 S = 0.03.
    cache.touch(other.get());
    EXPECT_EQ(cache.bestKeyframe(query.get(), 0.02f), nullptr);
    EXPECT_EQ(cache.bestKeyframe(query.get(), 0.04f), near.get());
    EXPECT_EQ(cache.current()->frame.get(), near.get());
    EXPECT_EQ(cache.records().back()->frame.get(), near.get());

    // A query without objects gets none.
    FramePtr empty = frameWithObject(4, K, kFacing);
    empty->clearObjects();
    EXPECT_EQ(cache.bestKeyframe(empty.get(), 10.0f), nullptr);
    // Only the tilted keyframe qualifies for a tilted query: N = 3.6 (1 - 0.8).
    cache.clear(false);
    cache.touch(tilted.get());
    cache.touch(other.get());
    EXPECT_EQ(cache.bestKeyframe(query.get(), 1.0f), nullptr);  // 2 N = 1.44
    EXPECT_EQ(cache.bestKeyframe(query.get(), 1.5f), tilted.get());
}

TEST(KeyframeCache, KeyframeForKeypointPrefersViewsFarInsideTheirFrames) {
    const Matrix3x3 K = frameWithObject(0, Matrix3x3(), kFacing)->camera.intrinsics();
    // The database frame of object 5: entry 0 of a Frame DB, seen tilted.
    ObjectDatabase* db = createFrameDB();
    FramePtr stored = descrtest::makeFrame(ImagePtr(), {Point16(1, 1)});
    stored->setImageSize(320, 240);
    ASSERT_EQ(db->addFrame(stored.get()), 0);
    for (int i = 0; i < 3; ++i) stored->objects[0].normal[i] = kTilted[i];

    FramePtr query = frameWithObject(5, K, kFacing, 0);
    KeyedListCache cache;
    cache.setDatabase(db);
    EXPECT_EQ(db->refCount, 2u);
    ObjectDatabase::release(db);

    FramePtr centred = frameWithObject(5, K, kFacing);                          // same place
    FramePtr shifted = frameWithObject(5, K * translation(150.0f, 0.0f), kFacing);  // 150 pixels right
    FramePtr nudged = frameWithObject(5, K * translation(10.0f, 0.0f), kFacing);    // 10 pixels right

    struct Case {
        std::vector<Frame*> keyframes;
        Point16 keypoint;
        Frame* want;
        Point16 predicted;
        bool fixed;
    };
    const Case cases[] = {
        // Far inside both: the keyframe's viewpoint (0) beats the tilted database frame (0.16).
        {{centred.get()}, Point16(160, 120), centred.get(), Point16(160, 120), false},
        // The keyframe would see it only 10 pixels from its border while the
        // database frame has it far inside.
        {{shifted.get()}, Point16(160, 120), stored.get(), Point16(160, 120), true},
        {{shifted.get(), centred.get()}, Point16(160, 120), centred.get(), Point16(160, 120), false},
        // 20 pixels from the border: the database frame and the centred
        // keyframe are too close; 30 pixels inside the nudged keyframe is enough.
        {{centred.get(), nudged.get()}, Point16(20, 120), nudged.get(), Point16(30, 120), false},
        {{centred.get()}, Point16(20, 120), stored.get(), Point16(20, 120), true},
    };
    for (const Case& c : cases) {
        cache.clear(false);
        for (Frame* f : c.keyframes) cache.touch(f);
        Keypoint k = Keypoint::fromPoint(c.keypoint, 1);
        k.object = 5;
        Matrix3x3 H;
        Point16 p(0, 0);
        MatchRecord record;
        record.objectFixed = 7;
        Frame* got = cache.keyframeForKeypoint(k, query.get(), H, p, record);
        EXPECT_EQ(got, c.want) << c.keypoint.x;
        EXPECT_EQ(p, c.predicted) << c.keypoint.x;
        EXPECT_EQ(record.objectFixed, c.fixed ? 1 : 0);
        EXPECT_EQ(record.object, c.fixed ? 5 : -1);
    }

    // The frame's own object when the keypoint has none; none at all, or an
    // object the frame does not show, gives no frame.
    cache.clear(false);
    cache.touch(centred.get());
    Matrix3x3 H;
    Point16 p(0, 0);
    MatchRecord record;
    Keypoint k = Keypoint::fromPoint(Point16(160, 120), 1);
    query->matchedObject = 5;
    EXPECT_EQ(cache.keyframeForKeypoint(k, query.get(), H, p, record), centred.get());
    query->matchedObject = -1;
    EXPECT_EQ(cache.keyframeForKeypoint(k, query.get(), H, p, record), nullptr);
    k.object = 6;
    EXPECT_EQ(cache.keyframeForKeypoint(k, query.get(), H, p, record), nullptr);

    // A database frame without keypoints does not qualify: a keypoint too close
    // to every border gets no frame.
    stored->keypoints.clear();
    k.object = 5;
    k.x = 20;
    EXPECT_EQ(cache.keyframeForKeypoint(k, query.get(), H, p, record), nullptr);
    EXPECT_EQ(record.objectFixed, 1);
    cache.clear(true);
    EXPECT_EQ(cache.database(), nullptr);
}

TEST(KeyframeCache, RemoveObjectsNotInDropsEmptiedKeyframes) {
    KeyedListCache cache;
    FramePtr both = frameWithObject(1, Matrix3x3(), kFacing);
    both->objects[1] = both->objects[0];
    both->objects[1].index = 2;
    both->objects[2].index = -1;
    both->matchedObject = 2;
    FramePtr third = frameWithObject(3, Matrix3x3(), kFacing);
    cache.touch(both.get());
    cache.touch(third.get());
    ASSERT_EQ(cache.current()->frame.get(), third.get());

    FramePtr seen = frameWithObject(1, Matrix3x3(), kFacing);
    cache.removeObjectsNotIn(*seen);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.records().front()->frame.get(), both.get());
    EXPECT_EQ(both->objectCount(), 1);
    EXPECT_EQ(both->matchedObject, 1);
    EXPECT_EQ(third->refCount, 1u);
    EXPECT_EQ(cache.current(), nullptr);
}

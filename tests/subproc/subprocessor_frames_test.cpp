// Frame processing of the sub-processor with scripted maps: the state
// machine, acceptance, lost-frame counting and relocalisation, the search
// rule, budget adaptation, patch tracking and the write-back of targets.
#include <gtest/gtest.h>

#include <string>

#include "ObjectDescriptor.h"
#include "SubProcessor.h"
#include "subproc_fakes.h"

using namespace subproctest;

namespace {

ImagePtr noiseImage(int32_t width, int32_t height, uint32_t seed) {
    ImagePtr image = createImage(nullptr, uint16_t(width), uint16_t(height), media::FORMAT_GRAY8);
    uint8_t* p = image->mutableData();
    uint32_t s = seed;
    for (int32_t i = 0; i < width * height; ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = uint8_t(s >> 24);
    }
    return image;
}

// A sub-processor of a mode with a scripted localizer and, as asked, a
// tracker and a patch tracker, owner 0, over one shared list.
struct Rig {
    SubProcessor sp;
    ScriptedMap* loc = new ScriptedMap("Loc");
    FakeDetector* locDetector = new FakeDetector(true, "Loc detector");
    ScriptedMap* trk = nullptr;
    FakeDetector* trkDetector = nullptr;
    ScriptedMap* patch = nullptr;
    TrackedObjectList shared;
    ImagePtr image = noiseImage(64, 48, 7);
    int32_t time = 100;

    Rig(const char* mode, bool withTracker, bool withPatch = false) {
        sp.setModuleKind(mode);
        loc->setDetector(locDetector);
        sp.setLocalizer(loc);
        if (withTracker) {
            trk = new ScriptedMap("Trk");
            trkDetector = new FakeDetector(false, "Trk detector");
            trk->setDetector(trkDetector);
            sp.setTracker(trk);
        }
        if (withPatch) {
            patch = new ScriptedMap("Patch");
            patch->setDetector(new FakeDetector());
            sp.setPatchTracker(patch);
        }
        sp.ownerIndex = 0;
    }
    int32_t frame() { return sp.processFrame(image, ++time, shared); }
    // The state each of n frames started in.
    std::string run(int n) {
        std::string states;
        for (int i = 0; i < n; ++i) {
            frame();
            states += char(sp.previousState);
        }
        return states;
    }
};

Keypoint keypointOfKind(uint8_t kind, int16_t x = 10, int16_t y = 10) {
    Keypoint k = Keypoint::fromPoint(Point16{x, y}, 0);
    k.kind = kind;
    return k;
}

}  // namespace

TEST(SubProcessorFrames, AcceptWithTrackerStartsTracking) {
    Rig r("Barcode", true);
    r.locDetector->result = 4;
    r.locDetector->keypoints = {keypointOfKind(5)};
    r.loc->outcomes = {Outcome{1.0f, -1, 7}};
    size_t sharedDuringCall = 99;
    r.trkDetector->onDetect = [&](Frame&, int32_t) { sharedDuringCall = r.shared.size(); };
    r.sp.restart();
    r.locDetector->suggested->setNormalized(Point2f{-0.1f, -0.1f}, Point2f{0.1f, 0.1f});
    ASSERT_EQ(r.locDetector->suggested->valid, 1);

    EXPECT_EQ(r.frame(), 4);
    EXPECT_EQ(sharedDuringCall, 0u);  // new targets reach the shared list after the call
    EXPECT_EQ(r.sp.state, uint32_t('T'));
    EXPECT_EQ(r.sp.currentTarget, 0);
    ASSERT_EQ(r.shared.size(), 1u);
    EXPECT_EQ(r.shared.targets[0]->id, 7);
    EXPECT_EQ(r.shared.targets[0]->ownerIndex, 0);
    EXPECT_EQ(r.trk->setFrames, std::vector<float>{1.0f});
    EXPECT_EQ(r.trkDetector->budgets, std::vector<int32_t>{200});
    EXPECT_EQ(r.locDetector->budgets, std::vector<int32_t>{120});
    EXPECT_EQ(r.sp.recognizedByContours, 1);
    EXPECT_EQ(r.locDetector->suggested->valid, 0);
    EXPECT_EQ(r.sp.lostFrames, 0);
}

TEST(SubProcessorFrames, AcceptanceThresholds) {
    struct Case {
        bool tracker;
        float confidence;
        bool accepted;
    };
    const Case cases[] = {
        {true, 0.6f, true},  {true, 0.59f, false}, {true, 0.3f, false}, {false, 0.3f, true},
        {false, 0.29f, false}, {false, 1.0f, true},
    };
    for (const Case& c : cases) {
        Rig r("Barcode", c.tracker);
        r.locDetector->keypoints = {keypointOfKind(5)};
        r.loc->outcomes = {Outcome{c.confidence, -1, 1}};
        r.frame();
        EXPECT_EQ(r.sp.recognizedByContours, c.accepted ? 1 : 0) << c.tracker << " " << c.confidence;
        if (c.tracker) {
            EXPECT_EQ(r.trk->setFrames.size(), c.accepted ? 1u : 0u);
            EXPECT_EQ(r.sp.state, uint32_t(c.accepted ? 'T' : 'L'));
        } else {
            EXPECT_EQ(r.sp.state, uint32_t('L'));
        }
    }
}

TEST(SubProcessorFrames, LocalisationSeenFromBehindIsRefused) {
    Rig r("Barcode", true);
    r.locDetector->keypoints = {keypointOfKind(5)};
    r.loc->outcomes = {Outcome{1.0f, -1, 1, 1.0f, 0.39f}};
    r.frame();
    EXPECT_EQ(r.sp.recognizedByContours, 0);
    EXPECT_TRUE(r.trk->setFrames.empty());
    ASSERT_EQ(r.shared.size(), 1u);
    EXPECT_EQ(r.shared.targets[0]->measuredScore, 0.0f);

    Rig upright("Barcode", true);
    upright.loc->outcomes = {Outcome{1.0f, -1, 1, 1.0f, 0.41f}};
    upright.frame();
    EXPECT_EQ(upright.trk->setFrames.size(), 1u);
}

TEST(SubProcessorFrames, CorrelationWithTheStoredFrameRescuesAWeakLocalisation) {
    for (bool sameImage : {true, false}) {
        Rig r("Barcode", true);
        r.image = noiseImage(160, 120, 3);
        r.sp.restart();  // the restart would drop the database given below
        FakeDatabase* db = new FakeDatabase();
        db->retain();
        r.loc->setDatabase(db);
        ObjectDatabase::release(db);
        db->store(0);
        db->stored[0]->setImage(sameImage ? r.image : noiseImage(160, 120, 99));
        r.loc->outcomes = {Outcome{0.45f, -1, 0}};
        r.frame();
        if (sameImage) {
            EXPECT_EQ(r.trk->setFrames, std::vector<float>{0.8f});
            EXPECT_EQ(r.sp.state, uint32_t('T'));
        } else {
            EXPECT_TRUE(r.trk->setFrames.empty());
        }
    }
}

TEST(SubProcessorFrames, NothingLocalisedWithACurrentTargetGoesBackToTracking) {
    Rig r("Barcode", true);
    r.locDetector->result = 4;
    r.loc->outcomes = {Outcome{1.0f, -1, 7}, Outcome{0.0f, -1, -1}};
    EXPECT_EQ(r.frame(), 4);
    r.sp.state = 'L';
    EXPECT_EQ(r.frame(), 0);
    EXPECT_EQ(r.sp.state, uint32_t('T'));
    EXPECT_EQ(r.sp.currentTarget, 0);
}

TEST(SubProcessorFrames, DetectorFailureIsTheResult) {
    Rig r("Barcode", false);
    r.locDetector->result = -3;
    std::vector<int32_t> ids;
    r.loc->outcomes = {Outcome{0.0f}};
    r.locDetector->onDetect = [](Frame&, int32_t) {};
    EXPECT_EQ(r.frame(), -3);
    ASSERT_EQ(r.loc->updates, 1);
    EXPECT_EQ(r.sp.processFrame(ImagePtr(), 1, r.shared), -1);
    EXPECT_EQ(r.loc->updates, 1);
}

TEST(SubProcessorFrames, WhileLostOnlyEveryThirdFrameIsLocalisedWithATracker) {
    Rig r("Barcode", true);
    r.loc->outcomes = {Outcome{0.0f}};
    EXPECT_EQ(r.run(13), "LLTTLTTLTTLTT");
    EXPECT_EQ(r.loc->updates, 5);
    EXPECT_EQ(r.trk->updates, 0);  // nothing to track: no tracking frame
    EXPECT_EQ(r.sp.lostFrames, 5 + 13);
    EXPECT_EQ(r.sp.lostFramesTotal, 13);

    // A drop of the frame quality asks for a localisation at once.
    EXPECT_EQ(r.run(1), "L");
    ASSERT_EQ(r.sp.state, uint32_t('T'));
    r.sp.setFrameMotion(0, nullptr);
    EXPECT_EQ(r.run(1), "T");
    ASSERT_NE(r.sp.lostFrames % 3, 0);
    EXPECT_EQ(r.sp.state, uint32_t('L'));
}

TEST(SubProcessorFrames, WithoutATrackerEveryFrameIsLocalised) {
    Rig r("Barcode", false);
    r.loc->outcomes = {Outcome{0.0f}};
    EXPECT_EQ(r.run(7), "LLLLLLL");
    EXPECT_EQ(r.loc->updates, 7);

    // Nor does a relocalisation rule without relocalizeWhenLost.
    Rig t("Barcode", true);
    t.loc->outcomes = {Outcome{0.0f}};
    t.sp.restart();
    t.sp.relocalizeWhenLost = 0;
    EXPECT_EQ(t.run(4), "LLLL");
}

TEST(SubProcessorFrames, PoorCoverageWhileTrackingTriggersASearch) {
    Rig r("Barcode", true);
    r.loc->outcomes = {Outcome{1.0f, -1, 1}, Outcome{0.0f}};
    r.trk->outcomes = {Outcome{1.0f, 0}};
    r.frame();
    ASSERT_EQ(r.sp.state, uint32_t('T'));
    ASSERT_EQ(r.shared.size(), 1u);
    ImageDescriptor* outline = new ImageDescriptor();
    ASSERT_TRUE(outline->setAspect(0.01f));  // covers about 1 % of the view
    ASSERT_TRUE(r.shared.targets[0]->addDescription(outline));

    // The localisation frame holds no entry of the object it found: a first count.
    EXPECT_EQ(r.sp.searchCounter, 1);
    EXPECT_EQ(r.run(5), "TTTTT");
    EXPECT_EQ(r.sp.searchCounter, 6);
    EXPECT_EQ(r.sp.state, uint32_t('T'));
    r.run(1);
    EXPECT_EQ(r.sp.searchCounter, 7);
    EXPECT_EQ(r.sp.state, uint32_t('L'));  // the next frame searches
    EXPECT_EQ(r.trk->updates, 6);

    // Good coverage resets the count to 4: the next search comes after three
    // poorly covered frames.
    r.sp.state = 'T';
    ASSERT_TRUE(outline->setAspect(0.75f));
    r.run(1);
    EXPECT_EQ(r.sp.searchCounter, 4);
    ASSERT_TRUE(outline->setAspect(0.01f));
    EXPECT_EQ(r.run(3), "TTT");
    EXPECT_EQ(r.sp.state, uint32_t('L'));
}

TEST(SubProcessorFrames, DetectorBudgetStaysBetweenZeroAnd489) {
    // Low confidence on few keypoints raises the budget, never above 489.
    Rig low("Barcode", false);
    low.loc->outcomes = {Outcome{0.1f, -1, 1}};
    low.run(20);
    EXPECT_EQ(low.sp.detectorBudget, 480);
    for (int32_t b : low.locDetector->budgets) EXPECT_LE(b, 489);
    EXPECT_EQ(low.locDetector->budgets[1], 150);

    // Many keypoints lower it, never below zero.
    Rig many("Barcode", false);
    for (int i = 0; i < 431; ++i) many.locDetector->keypoints.push_back(keypointOfKind(0, int16_t(i % 60), 5));
    many.loc->outcomes = {Outcome{0.9f, -1, 1}};
    many.run(8);
    EXPECT_EQ(many.sp.detectorBudget, 0);
    EXPECT_EQ(many.locDetector->budgets, (std::vector<int32_t>{120, 90, 60, 30, 0, 0, 0, 0}));

    // Nothing localised: no adaptation; an accept with a tracker resets it.
    Rig none("Barcode", true);
    none.loc->outcomes = {Outcome{0.0f}};
    none.run(3);
    EXPECT_EQ(none.sp.detectorBudget, 120);
    none.sp.detectorBudget = 300;
    none.sp.state = 'L';
    none.loc->outcomes = {Outcome{1.0f, -1, 2}};
    none.loc->next = 0;
    none.frame();
    EXPECT_EQ(none.sp.detectorBudget, 120);
}

TEST(SubProcessorFrames, OwnersKeepTheirTargetsApart) {
    TrackedObjectList shared;
    ImagePtr image = noiseImage(64, 48, 1);
    SubProcessor a, b;
    for (SubProcessor* sp : {&a, &b}) sp->setModuleKind("Barcode");
    ScriptedMap* la = new ScriptedMap("A");
    la->setDetector(new FakeDetector());
    la->outcomes = {Outcome{0.9f, -1, 11}};
    ScriptedMap* lb = new ScriptedMap("B");
    lb->setDetector(new FakeDetector());
    lb->outcomes = {Outcome{0.0f}};
    a.setLocalizer(la);
    b.setLocalizer(lb);
    a.ownerIndex = 0;
    b.ownerIndex = 1;
    a.processFrame(image, 1, shared);
    b.processFrame(image, 1, shared);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared.targets[0]->ownerIndex, 0);
    EXPECT_EQ(a.objects.size(), 1u);
    EXPECT_EQ(b.objects.size(), 0u);
    // Without a tracker the owner's targets are reset at the start of a frame.
    la->outcomes = {Outcome{0.0f}};
    la->next = 0;
    a.processFrame(image, 2, shared);
    EXPECT_EQ(shared.targets[0]->active, 0);
}

TEST(SubProcessorFrames, SharpStillFrameWithAGoodTargetIsNotTracked) {
    Rig r("Barcode", true);
    r.loc->outcomes = {Outcome{1.0f, -1, 1}};
    r.trk->outcomes = {Outcome{1.0f, 0}};
    r.frame();
    r.frame();  // one tracking frame: the previous state is no longer 'L'
    ASSERT_EQ(r.trk->updates, 1);
    ASSERT_EQ(r.sp.lostFrames, 0);
    r.sp.setFrameMotion(0, nullptr);  // blurred, no motion estimate
    r.frame();
    EXPECT_EQ(r.trk->updates, 1);
    EXPECT_EQ(r.sp.state, uint32_t('T'));
    // A sharp frame is tracked again.
    r.sp.setFrameMotion(1, nullptr);
    r.frame();
    EXPECT_EQ(r.trk->updates, 2);
}

TEST(SubProcessorFrames, TrackingWithAnEmptyViewBuildsNoFrame) {
    Rig r("Barcode", true);
    r.sp.restart();
    r.sp.state = 'T';
    const int32_t lost = r.sp.lostFrames;
    EXPECT_EQ(r.frame(), 0);
    EXPECT_EQ(r.trkDetector->calls, 0);
    EXPECT_EQ(r.sp.lostFrames, lost + 1);
}

TEST(SubProcessorFrames, OneObjectAtATime) {
    // The current object stays when it is seen at least as well.
    Rig keep("Barcode", true);
    keep.loc->outcomes = {Outcome{1.0f, -1, 1}, Outcome{1.0f, -1, 2}};
    keep.frame();
    keep.sp.state = 'L';
    keep.frame();
    ASSERT_EQ(keep.shared.size(), 2u);
    EXPECT_EQ(keep.sp.currentTarget, 0);
    EXPECT_EQ(keep.shared.targets[0]->active, 1);
    EXPECT_EQ(keep.shared.targets[1]->active, 0);

    // A current object that is no longer measured loses to the new one.
    Rig swap("Barcode", true);
    swap.loc->outcomes = {Outcome{1.0f, -1, 1}, Outcome{1.0f, -1, 2}};
    swap.frame();
    swap.shared.targets[0]->score = 0.2f;  // its measurement at the next frame
    swap.sp.state = 'L';
    swap.frame();
    EXPECT_EQ(swap.sp.currentTarget, 1);
    EXPECT_EQ(swap.shared.targets[0]->active, 0);
    EXPECT_EQ(swap.shared.targets[1]->active, 1);

    // With room for more objects nobody is deactivated.
    Rig both("Barcode", true);
    both.sp.setParam("maxObjectsNumber", int32_t(3));
    both.loc->outcomes = {Outcome{1.0f, -1, 1}, Outcome{1.0f, -1, 2}};
    both.frame();
    both.sp.state = 'L';
    both.frame();
    EXPECT_EQ(both.shared.targets[0]->active, 1);
    EXPECT_EQ(both.shared.targets[1]->active, 1);
}

TEST(SubProcessorFrames, PatchTrackerTakesSmallMotion) {
    Rig r("Barcode", true, true);
    r.loc->outcomes = {Outcome{1.0f, -1, 1}};
    // The barcode detector gives an empty frame the image of its last symbol.
    ImagePtr symbol = noiseImage(21, 21, 5);
    r.locDetector->onDetect = [&symbol](Frame& f, int32_t) {
        if (!f.image) f.setImage(symbol);
    };
    r.sp.restart();
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    r.patch->setDatabase(db);
    r.frame();
    EXPECT_EQ(r.patch->database, nullptr);  // dropped before the symbol frame
    EXPECT_EQ(db->refCount, 1u);
    ObjectDatabase::release(db);
    EXPECT_EQ(r.patch->inserts, 1);
    EXPECT_EQ(r.shared.targets[0]->status, 1u);

    float motion[2] = {0.03f, 0.04f};  // exactly 0.05 long: still small
    EXPECT_TRUE(r.sp.setFrameMotion(1, motion));
    r.patch->outcomes = {Outcome{0.5f, 0}};
    r.frame();
    EXPECT_EQ(r.patch->updates, 1);
    EXPECT_EQ(r.trk->updates, 0);  // the patch result was enough
    EXPECT_EQ(r.trk->setFrames.back(), 0.5f);

    r.patch->outcomes = {Outcome{0.3f, 0}};
    r.patch->next = 0;
    r.trk->outcomes = {Outcome{0.9f, 0}};
    EXPECT_TRUE(r.sp.setFrameMotion(1, motion));
    r.frame();
    EXPECT_EQ(r.patch->updates, 2);
    EXPECT_EQ(r.trk->updates, 1);
    EXPECT_EQ(r.trk->setFrames.back(), 0.9f);
}

TEST(SubProcessorFrames, FreeKeypointCheckOfOtherKinds) {
    Rig r("PlanarObjsLTE", true);
    r.sp.restart();
    r.loc->minInliersToLocalize = 5;
    r.locDetector->keypoints = {keypointOfKind(0), keypointOfKind(0, 20, 20), keypointOfKind(0, 30, 30)};
    r.locDetector->suggested->setNormalized(Point2f{-0.1f, -0.1f}, Point2f{0.1f, 0.1f});
    r.frame();
    EXPECT_EQ(r.loc->updates, 0);
    EXPECT_EQ(r.locDetector->suggested->valid, 0);
    r.loc->minInliersToLocalize = 3;
    r.sp.state = 'L';
    r.frame();
    EXPECT_EQ(r.loc->updates, 1);
    EXPECT_EQ(r.loc->frameKeypoints.back(), 3u);
}

TEST(SubProcessorFrames, SegmentsComeFromTheFrameOfTheCall) {
    Rig r("Barcode", false);
    int32_t n = 0;
    r.sp.getParam("DetectedSize", &n);
    r.locDetector->keypoints = {keypointOfKind(0), keypointOfKind(1, 30, 20)};
    r.loc->outcomes = {Outcome{0.0f}};
    r.frame();
    ASSERT_TRUE(r.sp.getParam("DetectedSize", &n));
    EXPECT_EQ(n, 4);  // a cross per keypoint
    ASSERT_TRUE(r.sp.getParam("TrackedSize", &n));
    EXPECT_EQ(n, 0);
}

TEST(SubProcessorFrames, SceneKindLocalisesWithTheTrackersDetector) {
    Rig r("3DScene", true);
    r.loc->outcomes = {Outcome{0.5f, -1, 1}};
    r.trkDetector->result = 9;
    EXPECT_EQ(r.frame(), 0);
    EXPECT_EQ(r.trkDetector->budgets, std::vector<int32_t>{400});
    EXPECT_EQ(r.locDetector->calls, 0);
    EXPECT_EQ(r.sp.state, uint32_t('L'));  // lost frames send the scene kind back
    EXPECT_EQ(r.sp.previousState, uint32_t('L'));
    EXPECT_EQ(r.loc->updates, 1);
}

TEST(SubProcessorFrames, FramesTakeTheCameraWithItsBorder) {
    // With a focal factor other than 1 the frame's border is the rays of the
    // image corners through the sub-processor's camera.
    Rig r("Barcode", false);
    r.sp.camera.setFocalFactor(2.0f);
    std::vector<Vector3f> border;
    r.locDetector->onDetect = [&border](Frame& f, int32_t) {
        border.assign(f.border.vertices().begin(), f.border.vertices().end());
    };
    r.loc->outcomes = {Outcome{0.0f}};
    r.frame();
    ASSERT_EQ(border.size(), 4u);
    const Vector3f corner = r.sp.camera.homogeneousToRay(Vector3f{64.0f, 48.0f, 1.0f});
    EXPECT_FLOAT_EQ(border[2].x, corner.x);
    EXPECT_FLOAT_EQ(border[2].y, corner.y);
    EXPECT_NEAR(border[2].x, 0.25f, 1e-6f);  // half the view at focal factor 2
}

TEST(SubProcessorFrames, NewTargetsGetTheSharedMotionModel) {
    Rig r("Barcode", true);
    int deletions = 0;
    r.shared.setMotionModel(new CountingMotionModel(&deletions));
    r.loc->outcomes = {Outcome{1.0f, -1, 4}};
    r.frame();
    ASSERT_EQ(r.shared.size(), 1u);
    EXPECT_NE(r.shared.targets[0]->motionModel, nullptr);
    EXPECT_NE(r.shared.targets[0]->motionModel, r.shared.motionModel);
    EXPECT_EQ(r.sp.objects.motionModel, nullptr);  // only lent for the call
    EXPECT_EQ(deletions, 0);
}

TEST(SubProcessorFrames, LocalisingFramesReturnToTrackingWithACurrentTarget) {
    // A refused localisation while an object is current.
    Rig refused("Barcode", true);
    refused.loc->outcomes = {Outcome{1.0f, -1, 1}, Outcome{0.4f, 0}};
    refused.frame();
    ASSERT_EQ(refused.sp.currentTarget, 0);
    refused.sp.state = 'L';
    refused.frame();
    EXPECT_EQ(refused.sp.previousState, uint32_t('L'));
    EXPECT_EQ(refused.sp.state, uint32_t('T'));
    EXPECT_EQ(refused.trk->setFrames.size(), 1u);

    // Too few free keypoints while an object is current.
    Rig crowded("PlanarObjsLTE", true);
    crowded.loc->outcomes = {Outcome{1.0f, -1, 1}};
    crowded.loc->minInliersToLocalize = 0;
    crowded.frame();
    ASSERT_EQ(crowded.sp.currentTarget, 0);
    crowded.loc->minInliersToLocalize = 2;
    crowded.sp.state = 'L';
    crowded.frame();
    EXPECT_EQ(crowded.loc->updates, 1);
    EXPECT_EQ(crowded.sp.state, uint32_t('T'));

    // The scene kind tracks what its localisation confirmed.
    Rig scene("3DScene", true);
    scene.loc->outcomes = {Outcome{0.5f, -1, 1, -1.0f, 1.0f, true}};
    scene.frame();
    EXPECT_EQ(scene.sp.currentTarget, 0);
    EXPECT_EQ(scene.sp.state, uint32_t('T'));
    EXPECT_EQ(scene.sp.lostFrames, 0);
}

// Images without pixels run through every state of every kind without harm:
// the frames get an empty camera, nothing is found.
TEST(SubProcessorFrames, ImagesWithoutPixelsAreProcessedSafely) {
    const char* modes[] = {"Barcode", "PlanarScene", "3DScene", "Objects3D", "Rectangle"};
    for (const char* mode : modes) {
        for (int withPatch = 0; withPatch < 2; ++withPatch) {
            Rig r(mode, true, withPatch != 0);
            r.image = createImage(nullptr, 0, 0, media::FORMAT_GRAY8);
            ASSERT_TRUE(r.image) << mode;
            r.loc->outcomes = {Outcome{1.0f, -1, 3}, Outcome{0.0f}};
            r.trk->outcomes = {Outcome{0.95f, 0}, Outcome{0.0f}};
            r.sp.segmentsRequested = 1;
            const float motion[2] = {0.0f, 0.0f};
            for (int i = 0; i < 12; ++i) {
                r.sp.setFrameMotion(uint8_t(i % 2), i % 3 ? motion : nullptr);
                EXPECT_GE(r.frame(), 0) << mode;
                float roi[4];
                r.sp.suggestedROI(roi);
                r.sp.focusROI(roi);
            }
            EXPECT_LE(r.sp.detectorBudget, 489);
        }
    }
    // Without any module.
    SubProcessor bare;
    TrackedObjectList shared;
    EXPECT_EQ(bare.processFrame(createImage(nullptr, 0, 0, media::FORMAT_GRAY8), 1, shared), 0);
    EXPECT_EQ(bare.processFrame(ImagePtr(), 2, shared), -1);
}

// Two-point pose estimation needs the gravity sensor and a valid gravity
// reading; the localizer uses it only for the planar and rectangle kinds.
TEST(SubProcessorFrames, TwoPointModeFollowsTheGravitySensor) {
    struct Case {
        const char* mode;
        bool sensor;
        bool localizerTwoPoint;
    };
    const Case cases[] = {{"Rectangle", true, true}, {"Rectangle", false, false}, {"Barcode", true, false}};
    for (const Case& c : cases) {
        Rig r(c.mode, true);
        r.sp.useGravitySensor = c.sensor;
        const float g[3] = {0.0f, 1.0f, 0.0f};
        r.shared.setGravity(g, true);
        r.loc->minInliersToLocalize = 0;  // no free keypoints needed
        r.loc->outcomes = {Outcome{1.0f, -1, 3}};
        r.trk->outcomes = {Outcome{0.8f, 0}};
        r.frame();  // the view's gravity becomes valid with its second reading
        r.sp.state = 'L';
        // Each check starts from the other mode.
        r.loc->poseCalculator->setTwoPointMode(!c.localizerTwoPoint);
        r.frame();
        EXPECT_EQ(r.loc->updates, 2) << c.mode;
        EXPECT_EQ(r.loc->poseCalculator->twoPointMode(), c.localizerTwoPoint) << c.mode << c.sensor;
        ASSERT_EQ(r.sp.state, uint32_t('T'));
        r.trk->poseCalculator->setTwoPointMode(!c.sensor);
        r.frame();
        EXPECT_GE(r.trk->updates, 1) << c.mode;
        EXPECT_EQ(r.trk->poseCalculator->twoPointMode(), c.sensor) << c.mode << c.sensor;
    }
}

// The tracking modes on the camera-like clips of tracking_clips.h, through
// the C interface, against detection alone (mode 4) on the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tracking_clips.h"

using namespace trackclips;

namespace {

// The runs of a clip in modes 4, 1 and 2 with no pool worker, made once.
const std::map<int32_t, ClipRun>& runsOf(const std::string& name) {
    static std::map<std::string, std::map<int32_t, ClipRun>> made;
    std::map<int32_t, ClipRun>& runs = made[name];
    if (runs.empty()) {
        const Clip* c = clip(name);
        if (c)
            for (int32_t mode : {4, 1, 2}) runs[mode] = runClip(*c, mode, 0);
    }
    return runs;
}

// What a run did with the clip's first code.
struct FirstCode {
    int32_t rightFrames = 0;      // frames reporting it on the code
    int32_t staleFrames = 0;      // frames reporting it out of view, after the first such frame
    int32_t offCode = 0;          // reports of it off the code
    int32_t tracked2d = 0, trackedWithin = 0;  // followed frames of a 2-D code, those within 1 module
    int32_t refound = -1;         // the first frame after the code was out of view that reports it
    float worstGrowth = 0.0f;     // the largest rise of the error along a run of followed frames
};

FirstCode firstCode(const Clip& clip, const ClipRun& run) {
    FirstCode f;
    bool wasOut = false, back = false;
    float runStart = -1.0f;
    for (size_t k = 0; k < run.reports.size(); ++k) {
        const TruePlace& place = clip.frames[k].codes[0];
        const bool out = place.inView <= 0.0f;
        back = back || (wasOut && !out);
        bool reported = false;
        float error = 1e9f;
        for (const Report& r : run.reports[k]) {
            const Judged j = judge(clip, int32_t(k), r);
            if (j.code != 0) continue;
            if (j.outOfView && k > 0 && clip.frames[k - 1].codes[0].inView <= 0.0f) ++f.staleFrames;
            f.offCode += j.offCode;
            if (j.rightText) {
                reported = true;
                error = std::min(error, j.errorModules);
            }
        }
        f.rightFrames += reported;
        if (reported && back && f.refound < 0) f.refound = int32_t(k);
        const bool followed = run.states[k] == 'T' && reported;
        if (followed && clip.twoDimensional[0]) {
            ++f.tracked2d;
            f.trackedWithin += error <= 1.0f;
        }
        if (!followed) {
            runStart = -1.0f;
        } else if (runStart < 0.0f) {
            runStart = error;
        } else {
            f.worstGrowth = std::max(f.worstGrowth, error - runStart);
        }
        wasOut = wasOut || out;
    }
    return f;
}

// The worst outline error of the first code over frames from..end of a run,
// 1e9 when a frame does not report it on the code.
float worstFrom(const Clip& clip, const ClipRun& run, size_t from) {
    float worst = 0.0f;
    for (size_t k = from; k < run.reports.size(); ++k) {
        float best = 1e9f;
        for (const Report& r : run.reports[k]) {
            const Judged j = judge(clip, int32_t(k), r);
            if (j.code == 0 && j.rightText) best = std::min(best, j.errorModules);
        }
        worst = std::max(worst, best);
    }
    return worst;
}

float medianOf(std::vector<float> v) {
    if (v.empty()) return 0.0f;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

class TrackingClip : public ::testing::TestWithParam<std::string> {};

// Per clip, in modes 1 and 2 against detection alone: no report of the code
// once it is out of view but on the first such frame, none off the code
// (so none at its old place once it is back), at least as many frames with
// the right text, the code reported again no later than detection alone
// reads it, the outline of a followed 2-D code within a module of the true
// corners on nearly every followed frame and not drifting off along a run of
// followed frames, and the first code keeping its outline while a second
// enters. The finger over the code (frames 17 to 19) still pulls a followed
// QR outline, where the covered edge leaves the code's own edges unused, by
// up to about 1.0 module along a run (2.1 before followed outlines were
// fitted to the edges): the growth bound is that measure's.
TEST_P(TrackingClip, TrackingModesMeetTheBounds) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    const Clip* c = clip(GetParam());
    ASSERT_NE(c, nullptr) << "zint cannot make the clip's symbols";
    const std::map<int32_t, ClipRun>& runs = runsOf(GetParam());
    const FirstCode alone = firstCode(*c, runs.at(4));
    for (int32_t mode : {1, 2}) {
        const FirstCode f = firstCode(*c, runs.at(mode));
        SCOPED_TRACE("mode " + std::to_string(mode));
        EXPECT_EQ(f.staleFrames, 0);
        EXPECT_EQ(f.offCode, 0);
        EXPECT_GE(f.rightFrames, alone.rightFrames);
        if (alone.refound >= 0) {
            EXPECT_GE(f.refound, 0);
            EXPECT_LE(f.refound, alone.refound);
        }
        if (c->twoDimensional[0]) {
            EXPECT_GE(f.tracked2d, 20);
            EXPECT_GE(f.trackedWithin, (90 * f.tracked2d + 99) / 100);
            EXPECT_LE(f.worstGrowth, 1.5f);
        }
        // The second code enters at frame 34: the first stays on its code,
        // within 2 modules, on every frame from the next on.
        if (c->texts.size() > 1) {
            EXPECT_LT(worstFrom(*c, runs.at(mode), 35), 2.0f);
        }
    }
}

// Over the 2-D clips, followed outlines lie within a module of the true
// corners on at least 90 % of the followed frames in both tracking modes.
TEST(TrackingClips, FollowedTwoDimensionalOutlinesWithinAModule) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    for (int32_t mode : {1, 2}) {
        int32_t followed = 0, within = 0;
        for (const std::string& name : clipNames()) {
            const Clip* c = clip(name);
            ASSERT_NE(c, nullptr) << name;
            if (!c->twoDimensional[0]) continue;
            const FirstCode f = firstCode(*c, runsOf(name).at(mode));
            followed += f.tracked2d;
            within += f.trackedWithin;
        }
        EXPECT_GE(followed, 100) << "mode " << mode;
        EXPECT_GE(10 * within, 9 * followed) << "mode " << mode;
    }
}

// The outline error of the first code on frame k of a run, 1e9 when the
// frame does not report it on the code, its reported corners taken as pixel
// centres (the interface's pixels, see README "Where a code is") against the
// clip's continuous true corners. The judged error (judge()) also holds the
// half pixel between the two: most of a fresh detection's judged error
// (median 0.148 module on the frames below).
float centredErrorOn(const Clip& clip, const ClipRun& run, size_t k) {
    float best = 1e9f;
    for (Report r : run.reports[k]) {
        const Judged j = judge(clip, int32_t(k), r);
        if (j.code != 0 || !j.rightText) continue;
        for (int i = 0; i < 4; ++i) r.x[i] += 0.5f, r.y[i] += 0.5f;
        best = std::min(best, outlineErrorModules(clip.frames[k].codes[0], r));
    }
    return best;
}

// Over the 2-D clips, on the followed frames that detection alone also reads
// (99 in each mode), the followed outline's median corner error, corners as
// pixel centres, is no worse than a fresh detection's on those frames (0.021
// against 0.025 module, modes 1 and 2; 0.151 while followed outlines kept the
// tracked pose) and within 0.025 module; on the DataMatrix clips alone the
// followed median and worst error are no worse than a fresh detection's.
TEST(TrackingClips, FollowedOutlinesStayNearTheTrueCorners) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    for (int32_t mode : {1, 2}) {
        std::vector<float> followed, fresh, dmFollowed, dmFresh;
        for (const std::string& name : clipNames()) {
            const Clip* c = clip(name);
            ASSERT_NE(c, nullptr) << name;
            if (!c->twoDimensional[0]) continue;
            const bool dataMatrix = name.rfind("datamatrix", 0) == 0;
            const ClipRun& run = runsOf(name).at(mode);
            const ClipRun& alone = runsOf(name).at(4);
            for (size_t k = 0; k < run.reports.size(); ++k) {
                const float e = centredErrorOn(*c, run, k), d = centredErrorOn(*c, alone, k);
                if (run.states[k] != 'T' || e > 1e8f || d > 1e8f) continue;
                followed.push_back(e);
                fresh.push_back(d);
                if (dataMatrix) dmFollowed.push_back(e), dmFresh.push_back(d);
            }
        }
        EXPECT_GE(followed.size(), 90u) << "mode " << mode;
        EXPECT_LE(medianOf(followed), 0.025f) << "mode " << mode;
        EXPECT_LE(medianOf(followed), medianOf(fresh)) << "mode " << mode;
        EXPECT_LE(medianOf(fresh), 0.05f) << "mode " << mode;
        // DataMatrix alone (29 frames in each mode): followed median 0.049,
        // worst 0.194 module against a fresh detection's 0.151 and 0.362
        // (0.166 and 0.77 while followed DataMatrix outlines kept the
        // tracked pose).
        ASSERT_GE(dmFollowed.size(), 20u) << "mode " << mode;
        EXPECT_LE(medianOf(dmFollowed), medianOf(dmFresh)) << "mode " << mode;
        EXPECT_LE(*std::max_element(dmFollowed.begin(), dmFollowed.end()),
                  *std::max_element(dmFresh.begin(), dmFresh.end()))
            << "mode " << mode;
    }
}

// A hand over the whole code for three frames: in modes 1 and 2 the code is
// reported on at most the first covered frame, and on the three frames after
// the hand has gone every report of it lies on its new place, within 1.5
// modules of the true corners, where the place before the hand lies more
// than 3 modules off (the camera moved meanwhile).
TEST(TrackingClips, ACoveredCodeIsNotReportedAtItsOldPlace) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    const Clip* c = clip("qr-50-covered");
    ASSERT_NE(c, nullptr) << "zint cannot make the clip's symbols";
    size_t first = 0;
    while (first < c->frames.size() && std::string(c->frames[first].look) != "covered") ++first;
    size_t back = first;
    while (back < c->frames.size() && std::string(c->frames[back].look) == "covered") ++back;
    ASSERT_TRUE(first > 0 && back - first >= 2 && back + 3 <= c->frames.size());
    Report before;
    before.hasOutline = true;
    std::copy(c->frames[first - 1].codes[0].x, c->frames[first - 1].codes[0].x + 4, before.x);
    std::copy(c->frames[first - 1].codes[0].y, c->frames[first - 1].codes[0].y + 4, before.y);
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const ClipRun& run = runsOf("qr-50-covered").at(mode);
        for (size_t k = first + 1; k < back; ++k)
            for (const Report& r : run.reports[k]) EXPECT_NE(judge(*c, int32_t(k), r).code, 0) << "frame " << k;
        for (size_t k = back; k < back + 3; ++k) {
            EXPECT_GT(outlineErrorModules(c->frames[k].codes[0], before), 3.0f) << "frame " << k;
            for (const Report& r : run.reports[k]) {
                const Judged j = judge(*c, int32_t(k), r);
                if (j.code == 0) {
                    EXPECT_LT(j.errorModules, 1.5f) << "frame " << k;
                }
            }
        }
    }
}

// The reports do not depend on the pool: 1 and 8 workers give those of none.
TEST_P(TrackingClip, ReportsDoNotDependOnThePoolSize) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    const Clip* c = clip(GetParam());
    ASSERT_NE(c, nullptr);
    for (int32_t mode : {1, 2}) {
        const ClipRun& reference = runsOf(GetParam()).at(mode);
        for (int threads : {1, 8}) {
            const ClipRun again = runClip(*c, mode, threads);
            ASSERT_EQ(again.reports.size(), reference.reports.size());
            EXPECT_EQ(again.states, reference.states) << "mode " << mode << ", " << threads << " workers";
            for (size_t k = 0; k < again.reports.size(); ++k)
                EXPECT_TRUE(again.reports[k] == reference.reports[k])
                    << "mode " << mode << ", " << threads << " workers, frame " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, TrackingClip, ::testing::ValuesIn(clipNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace

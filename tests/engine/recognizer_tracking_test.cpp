// The recognizer's tracking modes through the C interface: a generated QR code
// moving over 30 frames of 640 x 480 under known poses, some frames with a
// finder pattern covered so that no decoder can read them. In the tracking
// modes the code must be reported on every frame after its first decode, with
// its text, type and an outline on the true corners, also on the covered
// frames; the detection-only mode reports it only where it reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../tracking/tracking_scene.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"

using namespace trackscene;

namespace {

const char* const kText = "quel follows a moving code";

// Ten pixels per module: a code of 25 modules, about 220 pixels wide in the
// frames.
const GeneratedQr& symbol() {
    static const GeneratedQr s(kText, 2.5f);
    return s;
}

// Frames whose top-left finder pattern is painted over with the background.
bool covered(int32_t k) { return (k >= 8 && k <= 11) || (k >= 19 && k <= 21); }

struct Scene {
    std::vector<std::vector<uint8_t>> frames;
    Scene() {
        const GeneratedQr& s = symbol();
        for (int32_t k = 0; k < 30; ++k) {
            const Matrix4x4 pose = truePose(k);
            ImagePtr image = render([&s](float u, float v) { return s(u, v); }, pose);
            std::vector<uint8_t> pixels(image->data(), image->data() + size_t(kWidth) * kHeight);
            if (covered(k)) {
                // The finder's square (7 modules and a module of margin) in
                // the reference view, projected into the frame.
                float u0, v0;
                s.corner(0, u0, v0);
                const float side = 8.0f * float(s.modulePixels) * s.scale;
                float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
                for (int32_t c = 0; c < 4; ++c) {
                    float pu, pv;
                    project(pose, u0 - 2.0f + side * float(c & 1), v0 - 2.0f + side * float(c >> 1), pu, pv);
                    x0 = std::min(x0, pu), y0 = std::min(y0, pv), x1 = std::max(x1, pu), y1 = std::max(y1, pv);
                }
                for (int32_t y = std::max(0, int32_t(y0)); y <= std::min(kHeight - 1, int32_t(y1)); ++y)
                    for (int32_t x = std::max(0, int32_t(x0)); x <= std::min(kWidth - 1, int32_t(x1)); ++x)
                        pixels[size_t(y) * kWidth + size_t(x)] = 200;
            }
            frames.push_back(std::move(pixels));
        }
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

struct Report {
    int32_t count = 0;
    std::string text, type;
    float corners[8] = {};
    float transform[16] = {};
    bool hasCorners = false;
    bool operator==(const Report& o) const {
        return count == o.count && text == o.text && type == o.type && hasCorners == o.hasCorners &&
               std::memcmp(corners, o.corners, sizeof corners) == 0 &&
               std::memcmp(transform, o.transform, sizeof transform) == 0;
    }
};

// One recognizer in `mode` over the scene with `threads` pool workers; the
// first object of every frame.
std::vector<Report> run(int32_t mode, int threads) {
    std::vector<Report> out;
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(mode, 2);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return out;
    ThreadPool::instance().setThreadCount(threads);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r, kWidth, kHeight), 0);
    for (const std::vector<uint8_t>& frame : scene().frames) {
        // A negative result is the detector's reason for reading nothing.
        EXPECT_NE(quel_vision_barcode_recognizer_process(r, frame.data()), -1);
        Report report;
        report.count = quel_vision_barcode_recognizer_get_recognized_object_count(r);
        if (report.count > 0) {
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, 0);
            const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(r, 0);
            report.text = text ? text : "(null)";
            report.type = type ? type : "(null)";
            report.hasCorners = quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, 0, report.corners) == 0;
            EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(r, 0, report.transform), 0);
        }
        out.push_back(report);
    }
    quel_vision_barcode_recognizer_release(r);
    ThreadPool::instance().setThreadCount(0);
    return out;
}

// How close reported outlines and centres must lie to the true ones, in
// pixels. The decoder's own outline is off by up to about 3.5 pixels here; a
// followed pose, estimated from corner features matched on the symbol, by up
// to about 6.5, under 3 on average, whatever the random draws of the pose
// estimates. Over the sequence the code's centre moves by about 90 pixels.
struct Tolerance {
    float outline, centre, meanOutline;
};
constexpr Tolerance kDecoded{4.5f, 4.5f, 3.0f};
constexpr Tolerance kFollowed{8.0f, 3.0f, 3.5f};

void trueCorner(int32_t k, int32_t c, float& pu, float& pv) {
    float u, v;
    symbol().corner(c, u, v);
    project(truePose(k), u, v, pu, pv);
}

// The largest distance, in pixels, from a true corner of frame k to the
// nearest reported corner (camera-plane units: centred, times the width).
float outlineError(const Report& report, int32_t k) {
    float worst = 0.0f;
    for (int32_t c = 0; c < 4; ++c) {
        float pu, pv;
        trueCorner(k, c, pu, pv);
        float nearest = 1e9f;
        for (int32_t j = 0; j < 4; ++j) {
            const float x = report.corners[2 * j] * kWidth + kWidth / 2.0f;
            const float y = report.corners[2 * j + 1] * kWidth + kHeight / 2.0f;
            nearest = std::min(nearest, std::hypot(x - pu, y - pv));
        }
        worst = std::max(worst, nearest);
    }
    return worst;
}

// The distance, in pixels, of the transform's origin (the code's centre) from
// the true centre: the crossing of the true diagonals.
float centreError(const Report& report, int32_t k) {
    float x[4], y[4];
    for (int32_t c = 0; c < 4; ++c) trueCorner(k, c, x[c], y[c]);
    // Diagonals 0-2 and 1-3: x0 + s (x2 - x0) = x1 + t (x3 - x1).
    const float ax = x[2] - x[0], ay = y[2] - y[0], bx = x[3] - x[1], by = y[3] - y[1];
    const float s = ((x[1] - x[0]) * by - (y[1] - y[0]) * bx) / (ax * by - ay * bx);
    const float cx = x[0] + s * ax, cy = y[0] + s * ay;
    const float* m = report.transform;
    if (!(m[14] > 0.0f)) return 1e9f;
    return std::hypot(m[12] / m[14] * kWidth + kWidth / 2.0f - cx, m[13] / m[14] * kWidth + kHeight / 2.0f - cy);
}

// Checks the report of frame k and answers its outline error.
float expectCode(const Report& report, int32_t k, int32_t mode, const Tolerance& tolerance) {
    EXPECT_GE(report.count, 1) << "mode " << mode << ", frame " << k << (covered(k) ? " (covered)" : "");
    if (report.count < 1) return 1e9f;
    EXPECT_EQ(report.text, kText) << "mode " << mode << ", frame " << k;
    EXPECT_EQ(report.type, "QR") << "mode " << mode << ", frame " << k;
    EXPECT_TRUE(report.hasCorners) << "mode " << mode << ", frame " << k;
    const float outline = outlineError(report, k);
    EXPECT_LT(outline, tolerance.outline) << "mode " << mode << ", frame " << k;
    EXPECT_LT(centreError(report, k), tolerance.centre) << "mode " << mode << ", frame " << k;
    return outline;
}

TEST(RecognizerTracking, DetectionOnlyModeReportsTheCodeOnlyWhereItReadsIt) {
    ASSERT_GT(symbol().width, 0);
    ASSERT_GE(symbol().modulePixels, 2);
    const std::vector<Report> reports = run(4, 0);
    ASSERT_EQ(reports.size(), 30u);
    float sum = 0.0f;
    int32_t read = 0;
    for (int32_t k = 0; k < 30; ++k) {
        if (covered(k)) {
            EXPECT_EQ(reports[size_t(k)].count, 0) << "covered frame " << k << " is read";
        } else {
            sum += expectCode(reports[size_t(k)], k, 4, kDecoded);
            ++read;
        }
    }
    EXPECT_LT(sum / float(read), kDecoded.meanOutline);
}

// Modes 1 and 2 keep the code on every frame from its first decode on, the
// covered ones included: what reports it there is the tracker.
TEST(RecognizerTracking, TrackingModesKeepTheCodeBetweenDecodes) {
    for (int32_t mode : {1, 2}) {
        const std::vector<Report> reports = run(mode, 0);
        ASSERT_EQ(reports.size(), 30u);
        ASSERT_GE(reports[0].count, 1) << "mode " << mode << ": the first frame is read";
        float sum = 0.0f;
        for (int32_t k = 0; k < 30; ++k) sum += expectCode(reports[size_t(k)], k, mode, kFollowed);
        EXPECT_LT(sum / 30.0f, kFollowed.meanOutline) << "mode " << mode;
    }
}

TEST(RecognizerTracking, PoolSizeAndRepetitionLeaveTheResultsUnchanged) {
    for (int32_t mode : {1, 2}) {
        const std::vector<Report> reference = run(mode, 0);
        for (int threads : {0, 1, 8}) {
            const std::vector<Report> again = run(mode, threads);
            ASSERT_EQ(again.size(), reference.size());
            for (size_t k = 0; k < again.size(); ++k)
                EXPECT_TRUE(again[k] == reference[k]) << "mode " << mode << ", " << threads << " workers, frame " << k;
        }
    }
}

// The estimates draw from generators of their own: what the application does
// with the C library's rand, before a run or on another thread during it,
// changes nothing.
TEST(RecognizerTracking, TheApplicationsRandomDrawsLeaveTheResultsUnchanged) {
    for (int32_t mode : {1, 2}) {
        std::srand(1);
        const std::vector<Report> reference = run(mode, 0);
        for (unsigned seed : {2u, 977u}) {
            std::srand(seed);
            for (unsigned i = 0; i < seed % 13; ++i) (void)std::rand();
            std::atomic<bool> stop{false};
            std::atomic<long> drawn{0};
            std::thread other([&] {
                while (!stop.load()) {
                    (void)std::rand();
                    drawn.fetch_add(1);
                }
            });
            const std::vector<Report> again = run(mode, seed == 2u ? 0 : 4);
            stop.store(true);
            other.join();
            EXPECT_GT(drawn.load(), 0);
            ASSERT_EQ(again.size(), reference.size());
            for (size_t k = 0; k < again.size(); ++k)
                EXPECT_TRUE(again[k] == reference[k]) << "mode " << mode << ", seed " << seed << ", frame " << k;
        }
    }
}

}  // namespace

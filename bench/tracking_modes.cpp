// Per-frame cost of the recognizer on a 640 x 480 sequence of a moving QR code
// in each tracking mode beside the detection-only mode, on a plain background
// and on a camera-like one, and the cost of following the code with the patch
// tracker alone, all in the same run. Built with the tests, also the table of
// the tracking modes over the camera-like clips of tests/tracking: right text,
// outlines within a module, wrong reports by kind and the time per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "../tests/tracking/tracking_scene.h"
#ifdef QUEL_BENCH_TRACKING_CLIPS
#include "../tests/tracking/tracking_clips.h"
#endif
#ifdef QUEL_BENCH_TRACKING_ZXING
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif
#include "camera_look.h"
#include "BarcodeRecognizer.h"
#include "FrameDB.h"
#include "Localizer.h"
#include "ObjectDatabase.h"
#include "PatchTracker.h"
#include "SubProcessor.h"
#include "TrackedTarget.h"
#include "quel_barcode.h"
#include "qor/Pose.h"

using namespace trackscene;

namespace {

const GeneratedQr& symbol() {
    // Six pixels per module.
    static const GeneratedQr s("libquel_barcode follows me", 1.5f);
    return s;
}

const std::vector<ImagePtr>& codeSequence() {
    return sequence("generated QR", [](float u, float v) { return symbol()(u, v); });
}

// The code on a camera-like plane: soft gradients around the symbol, whose
// contrast is lowered; each rendered frame is blurred and gets its own noise.
float texturedPlane(float u, float v) {
    const GeneratedQr& s = symbol();
    const bool inside = u >= s.left() && v >= s.top() && u < s.left() + float(s.width) * s.scale &&
                        v < s.top() + float(s.height) * s.scale;
    return inside ? cameralook::lowContrast(s(u, v)) : cameralook::softGradient(u, v, 0.0f);
}

ImagePtr cameraFrame(int32_t k) {
    const ImagePtr clean = render(texturedPlane, truePose(k));
    const std::vector<float> values(clean->data(), clean->data() + size_t(kWidth) * kHeight);
    const std::vector<uint8_t> out = cameralook::blurAndNoise(values, kWidth, kHeight, unsigned(7919 + k));
    return createImage(out.data(), kWidth, kHeight, media::FORMAT_GRAY8);
}

// The code under the poses of frames 0 to 29 and back again (58 frames), so
// that the motion stays smooth when the recognizer's loop starts over; scene
// 0 the code on a plain background, 1 on the camera-like plane.
const std::vector<ImagePtr>& movingCode(int scene) {
    static std::vector<ImagePtr> frames[2];
    std::vector<ImagePtr>& list = frames[scene];
    if (list.empty()) {
        std::vector<ImagePtr> forward;
        for (int32_t k = 0; k < 30; ++k)
            forward.push_back(scene == 0 ? render([](float u, float v) { return symbol()(u, v); }, truePose(k))
                                         : cameraFrame(k));
        list = forward;
        for (int32_t k = 28; k >= 1; --k) list.push_back(forward[size_t(k)]);
    }
    return list;
}

// range(0): the recognizer mode (4: detection only; 1 and 2: tracking);
// range(1): the worker pool's thread count, or -1 for the one that init
// chooses (one per processor); range(2): the scene (0 plain, 1 camera-like).
void BM_RecognizerProcess(benchmark::State& state) {
    const std::vector<ImagePtr>& frames = movingCode(int(state.range(2)));
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(int32_t(state.range(0)), 2);
    if (state.range(1) >= 0) ThreadPool::instance().setThreadCount(int(state.range(1)));
    quel_vision_barcode_recognizer_set_image_size(r, kWidth, kHeight);
    const SubProcessor* barcode = static_cast<BarcodeRecognizer*>(r)->localizer->selectedSubProcessor();
    size_t k = 0;
    int64_t reported = 0, tracked = 0, processed = 0;
    // Wall time of the followed and of the searched frames apart.
    double followedMs = 0.0, searchedMs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        quel_vision_barcode_recognizer_process(r, frames[k]->data());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        reported += quel_vision_barcode_recognizer_get_recognized_object_count(r) > 0;
        // The state the frame was processed in: 'T' followed, 'L' searched.
        const bool followed = barcode != nullptr && barcode->previousState == 'T';
        tracked += followed;
        (followed ? followedMs : searchedMs) += ms;
        ++processed;
        k = (k + 1) % frames.size();
    }
    state.counters["reported"] = benchmark::Counter(double(reported) / double(processed));
    state.counters["tracked"] = benchmark::Counter(double(tracked) / double(processed));
    state.counters["ms_followed"] = benchmark::Counter(tracked ? followedMs / double(tracked) : 0.0);
    state.counters["ms_searched"] =
        benchmark::Counter(processed > tracked ? searchedMs / double(processed - tracked) : 0.0);
    quel_vision_barcode_recognizer_release(r);
}
void recognizerArgs(benchmark::internal::Benchmark* b) {
    for (int64_t scene : {0, 1})
        for (int64_t threads : {-1, 0})
            for (int64_t mode : {4, 1, 2}) b->Args({mode, threads, scene});
    b->ArgNames({"mode", "threads", "scene"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RecognizerProcess)->Apply(recognizerArgs);

// The patch tracker following the code (range(1) 0) or a textured plane
// (range(1) 1) from its located pose, frame by frame; range(0) is the
// frame-to-frame mode.
void BM_PatchTrackerFollow(benchmark::State& state) {
    const std::vector<ImagePtr>& frames = state.range(1) == 0 ? codeSequence() : sequence("plane", ValueNoise());
    ObjectDatabase* attached = createFrameDB();
    {
        FramePtr view = FramePtr::share(new Frame);
        view->setImage(frames[0]);
        attached->addFrame(view.get());
    }
    PatchTracker tracker(2, false, int32_t(state.range(0)));
    tracker.setDatabase(attached);
    TrackedObjectList list;
    TrackedTarget* target = list.at(int32_t(list.add(attached->groupOf(0))));
    size_t k = 1;
    int64_t followed = 0, processed = 0;
    for (auto _ : state) {
        if (k == 1) {
            state.PauseTiming();
            tracker.releaseFrame();
            target->active = 1;
            target->score = 1.0f;
            target->status = 20;
            target->measuredPose = Pose(truePose(0));
            state.ResumeTiming();
        }
        FramePtr frame = FramePtr::share(new Frame);
        frame->setImage(frames[k]);
        followed += tracker.trackObjects(frame.get(), &list) > 0;
        ++processed;
        k = k + 1 < frames.size() ? k + 1 : 1;
    }
    state.counters["followed"] = benchmark::Counter(double(followed) / double(processed));
    tracker.setDatabase(nullptr);
    ObjectDatabase::release(attached);
}
BENCHMARK(BM_PatchTrackerFollow)->Args({0, 0})->Args({2, 0})->Args({0, 1})->Args({2, 1})->Unit(benchmark::kMillisecond);

#ifdef QUEL_BENCH_TRACKING_CLIPS
// zxing-cpp reading each clip frame on its own, one symbol a call, the
// formats of target 35 (the eight linear formats, QR, DataMatrix) with its
// defaults; empty when this program does not link it.
trackclips::ClipRun zxingRun(const trackclips::Clip& clip) {
    trackclips::ClipRun run;
#ifdef QUEL_BENCH_TRACKING_ZXING
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA |
                     ZXing::BarcodeFormat::UPCE | ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39 |
                     ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::ITF | ZXing::BarcodeFormat::QRCode |
                     ZXing::BarcodeFormat::DataMatrix);
    for (const trackclips::ClipFrame& frame : clip.frames) {
        const auto start = std::chrono::steady_clock::now();
        const ZXing::Result result = ZXing::ReadBarcode(
            ZXing::ImageView(frame.pixels.data(), trackclips::kWidth, trackclips::kHeight, ZXing::ImageFormat::Lum),
            hints);
        run.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        run.states.push_back('L');
        std::vector<trackclips::Report> reports;
        if (result.isValid()) {
            trackclips::Report report;
            report.text = result.text();
            report.hasOutline = true;
            // Pixel centres: the outline's corners in continuous coordinates.
            const ZXing::Position& p = result.position();
            for (int c = 0; c < 4; ++c) {
                report.x[c] = float(p[c].x) + 0.5f;
                report.y[c] = float(p[c].y) + 0.5f;
            }
            reports.push_back(report);
        }
        run.reports.push_back(std::move(reports));
    }
#else
    (void)clip;
#endif
    return run;
}

// One pass of a recognizer in mode range(0) over every clip (rendered before
// the timing), no pool worker, or of zxing-cpp (range(0) 0); the counters
// are the table's columns, in the tracking modes with the median time of the
// followed frames beside detection alone's on the same frames.
void BM_TrackingClips(benchmark::State& state) {
    std::vector<const trackclips::Clip*> clips;
    for (const std::string& name : trackclips::clipNames())
        if (const trackclips::Clip* c = trackclips::clip(name)) clips.push_back(c);
    if (clips.size() != trackclips::clipNames().size()) {
        state.SkipWithError("zint cannot make the clips' symbols");
        return;
    }
    trackclips::Tally tally;
    int64_t frames = 0;
    const int32_t mode = int32_t(state.range(0));
    std::vector<trackclips::ClipRun> runs;
    for (auto _ : state) {
        tally = trackclips::Tally();
        frames = 0;
        runs.clear();
        for (const trackclips::Clip* c : clips) {
            runs.push_back(mode == 0 ? zxingRun(*c) : trackclips::runClip(*c, mode, 0));
            tally.add(*c, runs.back());
            frames += int64_t(runs.back().reports.size());
        }
    }
    // The followed frames of a tracking mode, and what detection alone (mode
    // 4, after the timed pass) takes on the same frames.
    if (mode == 1 || mode == 2) {
        trackclips::Tally followed, detection;
        for (size_t i = 0; i < clips.size(); ++i) {
            const trackclips::ClipRun alone = trackclips::runClip(*clips[i], 4, 0);
            for (size_t f = 0; f < runs[i].states.size() && f < alone.ms.size(); ++f)
                if (runs[i].states[f] == 'T') {
                    followed.ms.push_back(runs[i].ms[f]);
                    detection.ms.push_back(alone.ms[f]);
                }
        }
        state.counters["followed_frames"] = double(followed.ms.size());
        state.counters["ms_followed_median"] = followed.quantileMs(0.5);
        state.counters["ms_mode4_same_frames_median"] = detection.quantileMs(0.5);
    }
    int32_t inView = 0;
    for (const trackclips::Clip* c : clips)
        for (const trackclips::ClipFrame& f : c->frames) inView += f.codes[0].inView > 0.0f;
    state.counters["frames"] = double(frames);
    state.counters["in_view"] = double(inView);
    state.counters["right_text"] = tally.rightText;
    state.counters["within_1_module"] = tally.withinModule;
    state.counters["wrong_out_of_view"] = tally.outOfView;
    state.counters["wrong_off_code"] = tally.offCode;
    state.counters["wrong_other_text"] = tally.otherText;
    state.counters["ms_median"] = tally.quantileMs(0.5);
    state.counters["ms_p95"] = tally.quantileMs(0.95);
}
// Mode 0 stands for zxing-cpp's row (only when this program links it).
void clipModes(benchmark::internal::Benchmark* b) {
#ifdef QUEL_BENCH_TRACKING_ZXING
    b->Arg(0);
#endif
    b->Arg(4)->Arg(1)->Arg(2)->ArgName("mode")->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_TrackingClips)->Apply(clipModes);
#endif

}  // namespace

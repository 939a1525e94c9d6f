// FAST-9 corners of a 640 x 480 frame beside OpenCV's FAST in the same run:
// the detection routine (segment test, scores, 3 x 3 suppression) and the
// FAST module that turns them into keypoints, against cv::FAST with
// non-maximum suppression at the same threshold. Both find the same corners
// (strict test, same scan rectangle, same suppression rule); the counts are
// printed with the table of time ratios ours / OpenCV.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <string>
#include <vector>

#include "src/FAST.h"
#include "src/FastCorners.h"
#include "src/Image.h"
#include "ratio_reporter.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

uint32_t nextRandom(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A camera-like scene: a shaded background, a few hundred blurred
// rectangles of random brightness and light noise.
const std::vector<uint8_t>& scene() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<int> v(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) v[size_t(y) * kWidth + x] = 70 + (x + 2 * y) / 16;
        uint32_t s = 12345;
        for (int k = 0; k < 400; ++k) {
            const int x0 = int(nextRandom(s) % kWidth), y0 = int(nextRandom(s) % kHeight);
            const int w = 4 + int(nextRandom(s) % 60), h = 4 + int(nextRandom(s) % 60);
            const int value = int(nextRandom(s) % 256);
            for (int y = y0; y < std::min(kHeight, y0 + h); ++y)
                for (int x = x0; x < std::min(kWidth, x0 + w); ++x) v[size_t(y) * kWidth + x] = value;
        }
        std::vector<uint8_t> out(v.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int sum = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= kWidth || yy >= kHeight) continue;
                        sum += v[size_t(yy) * kWidth + xx];
                        ++n;
                    }
                const int noisy = sum / n + int(nextRandom(s) % 7) - 3;
                out[size_t(y) * kWidth + x] = uint8_t(std::min(255, std::max(0, noisy)));
            }
        return out;
    }();
    return pixels;
}

int gCounts[3][2];  // [threshold case][ours, OpenCV]

template <int T, int Case>
void routineOurs(benchmark::State& state) {
    const std::vector<uint8_t>& img = scene();
    const FastDetectFunction detect = fastTreeDetectFunction(9, false);
    int32_t count = 0;
    for (auto _ : state) {
        FastCorner* list = detect(img.data(), kWidth, kHeight, kWidth, T, &count);
        benchmark::DoNotOptimize(list);
        std::free(list);
    }
    gCounts[Case][0] = count;
}

template <int T, int Case>
void moduleOurs(benchmark::State& state) {
    ImagePtr image = createImage(scene().data(), kWidth, kHeight, media::FORMAT_GRAY8);
    // A band no count leaves: the threshold stays T, nothing is cut.
    FAST fast(9, 0, 0, 1 << 30, 0, 0, 0, T);
    std::vector<Keypoint> out;
    for (auto _ : state) {
        out.clear();
        fast.detect(image.get(), out, 1u << 30);
        benchmark::DoNotOptimize(out.data());
    }
    gCounts[Case][0] = int(out.size());
}

template <int T, int Case>
void fastOpenCv(benchmark::State& state) {
    std::vector<uint8_t> bytes = scene();
    cv::Mat src(kHeight, kWidth, CV_8UC1, bytes.data());
    std::vector<cv::KeyPoint> keypoints;
    for (auto _ : state) {
        keypoints.clear();
        cv::FAST(src, keypoints, T, true, cv::FastFeatureDetector::TYPE_9_16);
        benchmark::DoNotOptimize(keypoints.data());
    }
    gCounts[Case][1] = int(keypoints.size());
}

struct Pair {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*opencv)(benchmark::State&);
    int countCase;
};

const Pair kPairs[] = {
    {"FAST9_routine_t20", routineOurs<20, 0>, fastOpenCv<20, 0>, 0},
    {"FAST9_keypoints_t20", moduleOurs<20, 1>, fastOpenCv<20, 1>, 1},
    {"FAST9_keypoints_t8", moduleOurs<8, 2>, fastOpenCv<8, 2>, 2},
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    for (const Pair& p : kPairs) registerPair(p.name, p.ours, p.opencv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-24s %10s %10s %7s %9s %9s\n", "640x480", "ours us", "OpenCV us", "ratio", "ours n", "OpenCV n");
    for (const Pair& p : kPairs) {
        double ours = 0, opencv = 0;
        if (!pairTimes(reporter, p.name, ours, opencv)) continue;
        std::printf("%-24s %10.1f %10.1f %7.2f %9d %9d\n", p.name, ours / 1e3, opencv / 1e3, ours / opencv, gCounts[p.countCase][0], gCounts[p.countCase][1]);
    }
    benchmark::Shutdown();
    return 0;
}

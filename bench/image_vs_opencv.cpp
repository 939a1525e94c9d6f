// Per-frame image kernels on 1280 x 720 frames beside their OpenCV
// equivalents, run single-threaded in the same process. After the runs a
// table of the time ratios ours / OpenCV is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "qor/Convolution.h"
#include "qor/Resampling.h"
#include "src/GrayConverters.h"
#include "src/ImageConverters.h"
#include "ratio_reporter.h"

using namespace media;

namespace {

// Runs matching pairs of benchmark functions, one calling this library and one calling OpenCV, on
// inputs that both sides build from the same seed. Input and output buffers are set up before the
// timed loop, so allocation stays out of the measurement; the gray view pair is the exception, as
// it wraps a new destination per iteration. The kPairs table ties the program together: main
// registers its entries, the reporter collects nanoseconds under their names, and the same names
// look up the times for the final table.
constexpr int kWidth = 1280, kHeight = 720;

// Fills n bytes from a 32-bit xorshift generator, so equal n and seed give equal bytes and both
// sides of a pair see the same pixels. A zero state would stay zero for good; the multiply and add
// give a nonzero start for the seeds 1 to 3 used here.
std::vector<uint8_t> frameBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t s = seed * 2654435761u + 1u;
    for (uint8_t& b : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = uint8_t(s >> 24);
    }
    return v;
}

// A smooth frame with noise, closer to a camera picture than pure noise.
std::vector<uint8_t> grayFrame() {
    std::vector<uint8_t> v = frameBytes(size_t(kWidth) * kHeight, 1);
    // The sum cannot overflow a byte: the ramp gives at most 255 / 2 = 127 and the noise at most
    // 63, together 190. The ramp wraps, so the picture also has sharp edges: in row 0 it is 127 at
    // x = 85 and 1 at x = 86.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) v[size_t(y) * kWidth + x] = uint8_t(((x * 3 + y * 2) & 255) / 2 + (v[size_t(y) * kWidth + x] & 63));
    return v;
}

// ---- RGBA32 -> GRAY8 ----

void rgbaToGrayOurs(benchmark::State& state) {
    ImagePtr src = createImage(frameBytes(size_t(kWidth) * kHeight * 4, 2).data(), kWidth, kHeight, FORMAT_RGBA32);
    ImagePtr dst = createImage(nullptr, kWidth, kHeight, FORMAT_GRAY8);
    for (auto _ : state) {
        bool ok = convert(src.get(), dst.get());
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
}

void rgbaToGrayOpenCv(benchmark::State& state) {
    std::vector<uint8_t> bytes = frameBytes(size_t(kWidth) * kHeight * 4, 2);
    // These Mat headers use the vector's memory without copying, so bytes has to outlive the loop.
    // dst already has the size and type cvtColor asks for, so OpenCV keeps its buffer instead of
    // allocating while timed.
    cv::Mat src(kHeight, kWidth, CV_8UC4, bytes.data()), dst(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_RGBA2GRAY);
        benchmark::ClobberMemory();
    }
}

// ---- YUV420SP -> GRAY8 view ----

void yuvGrayViewOurs(benchmark::State& state) {
    std::vector<uint8_t> camera = frameBytes(imageBufferSize(FORMAT_YUV420SP, kWidth, kHeight), 3);
    ImagePtr frame = wrapImage(camera.data(), kWidth, kHeight, FORMAT_YUV420SP);
    for (auto _ : state) {
        // The view starts with a null pixel pointer and is rebuilt each time, so every conversion
        // begins from the same state; making and destroying it counts in the measured time.
        ImagePtr view = wrapImage(nullptr, kWidth, kHeight, FORMAT_GRAY8);
        bool ok = convertImage(nullptr, frame.get(), view.get());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(view->data());
    }
}

void yuvGrayViewOpenCv(benchmark::State& state) {
    std::vector<uint8_t> camera = frameBytes(imageBufferSize(FORMAT_YUV420SP, kWidth, kHeight), 3);
    // OpenCV takes a 4:2:0 frame as one single-channel Mat of 3/2 the height: 720 rows of luma
    // plus 360 of chroma, 1080 in all. camera must therefore hold at least 1280 * 1080 = 1382400
    // bytes.
    cv::Mat src(kHeight * 3 / 2, kWidth, CV_8UC1, camera.data()), dst(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_YUV2GRAY_NV21);
        benchmark::ClobberMemory();
    }
}

// ---- bilinear resize ----
// At exactly half size OpenCV takes its area-average shortcut; at 641 x 361 it
// runs its bilinear kernel. Both sizes are timed.

template <int W, int H>
void resizeOurs(benchmark::State& state) {
    const std::vector<uint8_t> src = grayFrame();
    std::vector<uint8_t> dst(W * H);
    for (auto _ : state) {
        resizeBilinearGray(src.data(), dst.data(), kWidth, kHeight, W, H);
        benchmark::ClobberMemory();
    }
}

template <int W, int H>
void resizeOpenCv(benchmark::State& state) {
    std::vector<uint8_t> bytes = grayFrame();
    cv::Mat src(kHeight, kWidth, CV_8UC1, bytes.data()), dst(H, W, CV_8UC1);
    for (auto _ : state) {
        // With both scale factors 0, OpenCV derives them from the sizes: exactly 2 for 640 x 360,
        // about 1.997 and 1.994 for 641 x 361.
        cv::resize(src, dst, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
}

// ---- 2 x 2 box halving ----

void halveOurs(benchmark::State& state) {
    const std::vector<uint8_t> src = grayFrame();
    std::vector<uint8_t> dst(640 * 360);
    for (auto _ : state) {
        // Height comes before width here, unlike in resizeBilinearGray; swapping them would still
        // compile.
        downscaleBoxPow2(src.data(), dst.data(), kHeight, kWidth, 1);
        benchmark::ClobberMemory();
    }
}

void halveOpenCv(benchmark::State& state) {
    std::vector<uint8_t> bytes = grayFrame();
    cv::Mat src(kHeight, kWidth, CV_8UC1, bytes.data()), dst(360, 640, CV_8UC1);
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
    }
}

// ---- Sobel gradient (dx and dy) ----

void sobelOurs(benchmark::State& state) {
    std::vector<uint8_t> src = grayFrame();
    std::vector<int16_t> dst(size_t(kWidth) * kHeight * 2);
    qor::matrix<uint8_t> in(kHeight, kWidth, src.data());
    // Twice the columns leave room for two 16-bit gradients per pixel, 2560 values a row; the
    // OpenCV side writes them to two separate Mats.
    qor::matrix<int16_t> out(kHeight, 2 * kWidth, dst.data());
    for (auto _ : state) {
        bool ok = sobelGradient(in, out);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
}

void sobelOpenCv(benchmark::State& state) {
    std::vector<uint8_t> bytes = grayFrame();
    cv::Mat src(kHeight, kWidth, CV_8UC1, bytes.data()), dx(kHeight, kWidth, CV_16SC1), dy(kHeight, kWidth, CV_16SC1);
    for (auto _ : state) {
        cv::spatialGradient(src, dx, dy, 3);
        benchmark::ClobberMemory();
    }
}

// ---- integral image ----

void integralOurs(benchmark::State& state) {
    const std::vector<uint8_t> src = grayFrame();
    std::vector<uint32_t> table(size_t(kWidth + 1) * (kHeight + 1), 0);
    for (auto _ : state) {
        buildIntegralImage(src.data(), table.data(), kHeight, kWidth, 0);
        benchmark::ClobberMemory();
    }
}

void integralOpenCv(benchmark::State& state) {
    std::vector<uint8_t> bytes = grayFrame();
    // The sums fit a signed 32-bit integer: even an all-255 frame totals 1280 * 720 * 255 =
    // 235008000.
    cv::Mat src(kHeight, kWidth, CV_8UC1, bytes.data()), sum(kHeight + 1, kWidth + 1, CV_32SC1);
    for (auto _ : state) {
        cv::integral(src, sum, CV_32S);
        benchmark::ClobberMemory();
    }
}

// The name is the key for both registration and lookup, so it has to be unique within the table; a
// duplicate would overwrite the earlier pair's times.
struct Pair {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*opencv)(benchmark::State&);
};

const Pair kPairs[] = {
    {"RGBA32_to_GRAY8", rgbaToGrayOurs, rgbaToGrayOpenCv},
    {"YUV420SP_to_GRAY8_view", yuvGrayViewOurs, yuvGrayViewOpenCv},
    {"resizeBilinearGray_640x360", resizeOurs<640, 360>, resizeOpenCv<640, 360>},
    {"resizeBilinearGray_641x361", resizeOurs<641, 361>, resizeOpenCv<641, 361>},
    {"downscaleBoxPow2_by_2", halveOurs, halveOpenCv},
    {"Sobel_gradient", sobelOurs, sobelOpenCv},
    {"integral_image", integralOurs, integralOpenCv},
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);  // the library runs these on the caller's thread
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then.
    for (const Pair& p : kPairs) registerPair(p.name, p.ours, p.opencv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %12s %12s %8s\n", "kernel (1280x720)", "ours us", "OpenCV us", "ratio");
    for (const Pair& p : kPairs) {
        double ours = 0, opencv = 0;
        // A benchmark filter on the command line can leave a pair without one or both times; its
        // row is then left out.
        if (!pairTimes(reporter, p.name, ours, opencv)) continue;
        // Times arrive in nanoseconds and are printed in microseconds: 150000 and 300000 give
        // 150.0, 300.0 and the ratio 0.50, where a value below 1 means this library was faster.
        std::printf("%-28s %12.1f %12.1f %8.2f\n", p.name, ours / 1e3, opencv / 1e3, ours / opencv);
    }
    benchmark::Shutdown();
    return 0;
}

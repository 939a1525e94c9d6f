// What a frame costs a camera app: the recognizer's C interface beside
// zxing-cpp's library on the same frames, for each target mask and frame
// size, in one process. Frames are camera-like (soft gradients, lowered
// contrast, blur and noise) and hold no code, one, three or ten QR codes, an
// EAN-13 code, a DataMatrix symbol, or a QR code damaged past reading; the
// codes keep their pixel size at every frame size. For each kind, size and
// target the table gives the median and 95th percentile per-frame wall time
// of both sides, their reads (the share of the six frames of a kind read
// with one of the frame's texts; for the frames without a readable code,
// that gave nothing; "wrong" where a text not in the frame came out), the
// process CPU time per frame of ours (its pool included), our allocations
// per frame, the memory our recognizer takes when it is made and given the
// frame size, and what each side's process then grows by over the frames it
// reads (peak resident size minus the resident size before the first frame).
//
//   bench_frame_costs_vs_zxing [--sizes=320x240,640x480,...] [--targets=1,3,47|all]
//                              [--kinds=none,qr1,qr3,qr10,ean13,dm1,unreadable]
//                              [--min-time=SECONDS] [--pools=-1,0] [--save=DIR]
//
// --pools lists the worker pool sizes our side is measured with, a row each
// (-1, the default: the size the recognizer chooses, one worker per processor
// the process may use; 0: no worker, every frame on the caller).
//
// --save writes every frame measured to DIR/KIND-WxH-F.pgm (F the frame's
// number, 0 to 5), to be read again with examples/quel_scan or a profiler.
//
// zxing-cpp reads the formats our side reads for the target (bit 1 linear
// codes, only EAN-13 and UPC-A when bit 16 puts the template reader in place
// of the linear reader, bit 16 alone none; 2 QR, 4 Micro QR, 32 DataMatrix), one
// symbol a frame, on the caller's thread with its default settings. It also
// draws the DataMatrix symbols (this library has no DataMatrix writer). A
// benchmark-only peer: the library never links it.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "camera_look.h"
#include "qor/ThreadPool.h"
#include "qor/VectorTypes.h"
#include "quel_barcode.h"

// ---- allocation count (glibc: every allocation goes through these) ----

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
inline void noteAllocation() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Not under a sanitizer, whose run time owns these functions (the count then stays 0).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    noteAllocation();
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

// ---- memory and time of the process ----

// A field of /proc/self/status in kB (VmRSS, VmHWM), 0 where unknown.
long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return 0;
}

// Resets the peak (VmHWM) to the current size; the memory in use now, in kB.
long startPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKb("VmRSS");
}

double processCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- frames ----

enum class Symbol { Qr, Ean13, DataMatrix, DamagedQr };

struct Kind {
    const char* name;
    Symbol symbol;
    int codes;  // 0: none
};
const Kind kKinds[] = {{"none", Symbol::Qr, 0},          {"qr1", Symbol::Qr, 1},
                       {"qr3", Symbol::Qr, 3},           {"qr10", Symbol::Qr, 10},
                       {"ean13", Symbol::Ean13, 1},      {"dm1", Symbol::DataMatrix, 1},
                       {"unreadable", Symbol::DamagedQr, 1}};

struct Frame {
    std::vector<uint8_t> pixels;
    std::vector<std::string> texts;  // what may be read; empty: nothing
};

struct Gray {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

// The pixels of a generator's image (GRAY8), which is freed.
Gray takeImage(ImageHandle* img) {
    Gray g;
    if (!img) return g;
    g.w = int(img->width);
    g.h = int(img->height);
    g.px.assign(img->data, img->data + size_t(g.w) * size_t(g.h));
    free(img->data);
    free(img->description);
    free(img);
    return g;
}

// A symbol with its quiet zone (the library's QR symbols four pixels a
// module, the others one; the linear one a few pixels high), and its text.
Gray symbolImage(Symbol symbol, int index, std::string& text) {
    Gray g;
    char buffer[64];
    quel_barcode_generator gen = quel_vision_barcode_generator_init();
    if (symbol == Symbol::Ean13) {
        text = "4006381333931";
        g = takeImage(quel_vision_barcode_generator_create_barcode_image(gen, "400638133393", 3, 0));
        quel_vision_barcode_generator_release(gen);
        return g;
    }
    std::snprintf(buffer, sizeof buffer, "https://example.org/frame/%04d", index);
    text = buffer;
    if (symbol == Symbol::DataMatrix) {
        quel_vision_barcode_generator_release(gen);
        const ZXing::BitMatrix m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::DataMatrix).setMargin(4).encode(text, 0, 0);
        g.w = m.width();
        g.h = m.height();
        g.px.resize(size_t(g.w) * size_t(g.h));
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) g.px[size_t(y) * g.w + x] = m.get(x, y) ? 0 : 255;
        return g;
    }
    g = takeImage(quel_vision_barcode_generator_create_qr_image(gen, text.c_str(), 1, 1, 0));
    quel_vision_barcode_generator_release(gen);
    if (symbol == Symbol::DamagedQr) {
        // Modules of the lower middle band flipped at random: finder patterns
        // whole, too many errors to correct.
        std::mt19937 rng{unsigned(index)};
        const int quiet = 4;
        for (int y = g.h / 2; y < g.h - quiet - 8; ++y)
            for (int x = quiet + 8; x < g.w - quiet; ++x)
                if (rng() % 2) g.px[size_t(y) * g.w + x] = uint8_t(255 - g.px[size_t(y) * g.w + x]);
        text.clear();
    }
    return g;
}

// Frame f of a kind: the codes in cells of a grid over the frame, each
// turned a little and moved by the frame number. Empty when the codes do not
// fit the frame.
bool makeFrame(const Kind& kind, int width, int height, int f, Frame& frame) {
    std::vector<float> img(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img[size_t(y) * width + x] = cameralook::softGradient(float(x), float(y), 0.4f * float(f) + 0.1f * float(width));
    frame.texts.clear();
    if (kind.codes > 0) {
        std::string text;
        const Gray probe = symbolImage(kind.symbol, 0, text);
        // Module sizes in pixels, the same at every frame size: 3.2 for the
        // 2-D symbols (the QR generator draws four pixels a module), 2.6 for
        // the linear one.
        const float scaleX = kind.symbol == Symbol::Ean13 ? 2.6f : kind.symbol == Symbol::DataMatrix ? 3.2f : 0.8f;
        const float scaleY = kind.symbol == Symbol::Ean13 ? 110.0f / float(probe.h) : scaleX;
        const float cellW = 1.3f * scaleX * float(probe.w), cellH = 1.3f * scaleY * float(probe.h);
        const int columns = int(float(width) / cellW), rows = int(float(height) / cellH);
        if (columns * rows < kind.codes) return false;
        for (int c = 0; c < kind.codes; ++c) {
            const Gray sym = symbolImage(kind.symbol, 100 * f + c, text);
            if (!text.empty()) frame.texts.push_back(text);
            const int cx0 = c % columns, cy0 = c / columns;
            const float cx = (float(cx0) + 0.5f) * float(width) / float(columns) + float((f * 7) % 11) - 5.0f;
            const float cy = (float(cy0) + 0.5f) * float(height) / float(rows) + float((f * 5) % 9) - 4.0f;
            const float angle = (-12.0f + 4.0f * float((f + c) % 7)) * 3.14159265f / 180.0f;
            const float ca = std::cos(angle), sa = std::sin(angle);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const float dx = float(x) - cx, dy = float(y) - cy;
                    const float u = (ca * dx + sa * dy) / scaleX + 0.5f * float(sym.w);
                    const float v = (-sa * dx + ca * dy) / scaleY + 0.5f * float(sym.h);
                    if (u < 0.0f || v < 0.0f || u >= float(sym.w - 1) || v >= float(sym.h - 1)) continue;
                    const int iu = int(u), iv = int(v);
                    const float fu = u - float(iu), fv = v - float(iv);
                    const auto at = [&](int a, int b) { return float(sym.px[size_t(b) * sym.w + a]); };
                    const float value = (at(iu, iv) * (1 - fu) + at(iu + 1, iv) * fu) * (1 - fv) +
                                        (at(iu, iv + 1) * (1 - fu) + at(iu + 1, iv + 1) * fu) * fv;
                    img[size_t(y) * width + x] = cameralook::lowContrast(value);
                }
        }
    }
    frame.pixels = cameralook::blurAndNoise(img, width, height, unsigned(1000 * kind.codes + 37 * f + width));
    return true;
}

// ---- the two readers ----

ZXing::BarcodeFormats zxingFormats(int target) {
    ZXing::BarcodeFormats formats;
    const ZXing::BarcodeFormats linear = ZXing::BarcodeFormat::EAN8 | ZXing::BarcodeFormat::EAN13 |
                                         ZXing::BarcodeFormat::UPCA | ZXing::BarcodeFormat::UPCE |
                                         ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39 |
                                         ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::ITF;
    // Bit 16 chooses the linear reader (the template reader reads EAN-13 and
    // UPC-A only); without bit 1 there is none.
    if (target & 1)
        formats |= (target & 16) ? ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA : linear;
    if (target & 2) formats |= ZXing::BarcodeFormat::QRCode;
    if (target & 4) formats |= ZXing::BarcodeFormat::MicroQRCode;
    if (target & 32) formats |= ZXing::BarcodeFormat::DataMatrix;
    return formats;
}

struct Samples {
    std::vector<double> ms;
    long reads = 0, wrong = 0, frames = 0, scored = 0, allocations = 0;
    double cpuMs = 0.0;
    long peakKb = 0;   // growth over the frames
    long setupKb = 0;  // ours: the recognizer made and sized
    long pool = 0;
    double quantile(double q) const {
        if (ms.empty()) return 0.0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(q * double(s.size())))];
    }
};

// Counts a frame's answer: read when a text of the frame came out (or,
// without one, when nothing did), wrong for a text not in the frame.
void score(Samples& s, const Frame& frame, const std::vector<std::string>& got) {
    ++s.scored;
    bool right = false, wrong = false;
    for (const std::string& t : got) {
        if (std::find(frame.texts.begin(), frame.texts.end(), t) != frame.texts.end())
            right = true;
        else
            wrong = true;
    }
    s.reads += frame.texts.empty() ? got.empty() : right;
    s.wrong += wrong;
}

// Frames read in turn until minTime seconds have passed and each frame was
// read at least twice, after a pass that is not measured.
void run(const std::vector<Frame>& frames, double minTime, Samples& s,
         const std::function<std::vector<std::string>(const Frame&)>& read, const std::function<void()>& begin) {
    for (const Frame& frame : frames) read(frame);
    begin();
    const double start = nowMs();
    for (size_t i = 0; i < 2 * frames.size() || nowMs() - start < 1e3 * minTime; ++i) {
        const Frame& frame = frames[i % frames.size()];
        const double t0 = nowMs();
        const std::vector<std::string> got = read(frame);
        s.ms.push_back(nowMs() - t0);
        ++s.frames;
        if (i < frames.size()) score(s, frame, got);  // each frame once
    }
}

Samples runOurs(const std::vector<Frame>& frames, int width, int height, int target, double minTime, int& pool) {
    Samples s;
    const long before = startPeak();
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, target);
    if (!r || quel_vision_barcode_recognizer_set_image_size(r, width, height) != 0) return s;
    if (pool >= 0) ThreadPool::instance().setThreadCount(pool);
    pool = ThreadPool::instance().threadCount();
    s.setupKb = statusKb("VmRSS") - before;
    const long beforeFrames = startPeak();
    auto read = [&](const Frame& frame) {
        quel_vision_barcode_recognizer_reset(r);
        quel_vision_barcode_recognizer_process(r, frame.pixels.data());
        std::vector<std::string> got;
        const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(r);
        for (int32_t k = 0; k < n; ++k) {
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, k);
            if (text && *text) got.push_back(text);
        }
        return got;
    };
    long allocations0 = 0;
    double cpu0 = 0.0;
    run(frames, minTime, s, read, [&] {
        allocations0 = gAllocations.load();
        cpu0 = processCpuMs();
        gCounting = true;
    });
    gCounting = false;
    s.cpuMs = (processCpuMs() - cpu0) / double(std::max<long>(s.frames, 1));
    s.allocations = (gAllocations.load() - allocations0) / std::max<long>(s.frames, 1);
    s.peakKb = statusKb("VmHWM") - beforeFrames;
    quel_vision_barcode_recognizer_release(r);
    return s;
}

Samples runZXing(const std::vector<Frame>& frames, int width, int height, int target, double minTime) {
    Samples s;
    const long before = startPeak();
    ZXing::DecodeHints hints;
    hints.setFormats(zxingFormats(target));
    if (target & 8) hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    run(frames, minTime, s, [&](const Frame& frame) {
        const ZXing::Result result =
            ZXing::ReadBarcode(ZXing::ImageView(frame.pixels.data(), width, height, ZXing::ImageFormat::Lum), hints);
        std::vector<std::string> got;
        if (result.isValid()) got.push_back(result.text());
        return got;
    }, [] {});
    s.peakKb = statusKb("VmHWM") - before;
    return s;
}

// The samples of measure() taken in a child process, so that each side's
// peak memory and pool start from the same state (the parent starts no
// recognizer and no pool).
Samples inChild(const std::function<Samples()>& measure) {
    int fds[2];
    Samples s;
    if (pipe(fds) != 0) return s;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Samples r = measure();
        const long head[9] = {long(r.ms.size()), r.reads, r.wrong,  r.frames, r.allocations,
                              r.peakKb,          r.pool,  r.scored, r.setupKb};
        bool ok = write(fds[1], head, sizeof head) == ssize_t(sizeof head) &&
                  write(fds[1], &r.cpuMs, sizeof r.cpuMs) == ssize_t(sizeof r.cpuMs);
        const size_t bytes = r.ms.size() * sizeof(double);
        ok = ok && write(fds[1], r.ms.data(), bytes) == ssize_t(bytes);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    auto readAll = [&](void* to, size_t n) {
        size_t got = 0;
        while (got < n) {
            const ssize_t k = read(fds[0], static_cast<char*>(to) + got, n - got);
            if (k <= 0) return false;
            got += size_t(k);
        }
        return true;
    };
    long head[9] = {};
    if (pid > 0 && readAll(head, sizeof head) && readAll(&s.cpuMs, sizeof s.cpuMs)) {
        s.ms.resize(size_t(head[0]));
        if (!readAll(s.ms.data(), s.ms.size() * sizeof(double))) s.ms.clear();
        s.reads = head[1];
        s.wrong = head[2];
        s.frames = head[3];
        s.allocations = head[4];
        s.peakKb = head[5];
        s.pool = head[6];
        s.scored = head[7];
        s.setupKb = head[8];
    }
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return s;
}

// ---- options ----

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

std::string option(int argc, char** argv, const char* name, const char* fallback) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
    return fallback;
}

std::string machine() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(in, line))
        if (line.compare(0, 10, "model name") == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    const bool avx512 = qor::simd::copyRunnable(qor::simd::Copy::Avx512);
    return model + ", " + std::to_string(cpuCount()) + " processors allowed, " +
           (avx512 ? "AVX-512" : "no AVX-512") + ", vector copy " + qor::simd::copyName(qor::simd::activeCopy());
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QUEL_LOG_QUIET")) setenv("QUEL_LOG_QUIET", "1", 1);
    const std::vector<std::string> sizes = split(option(argc, argv, "--sizes", "320x240,640x480,1280x720,1920x1080"));
    const std::string targetList = option(argc, argv, "--targets", "1,2,3,4,16,32,35,47,63");
    const std::vector<std::string> kinds = split(option(argc, argv, "--kinds", "none,qr1,qr3,qr10,ean13,dm1,unreadable"));
    const double minTime = std::atof(option(argc, argv, "--min-time", "0.3").c_str());
    std::vector<int> pools;
    for (const std::string& p : split(option(argc, argv, "--pools", "-1"))) pools.push_back(std::atoi(p.c_str()));
    const std::string saveDir = option(argc, argv, "--save", "");
    std::vector<int> targets;
    if (targetList == "all")
        for (int t = 1; t < 64; ++t) targets.push_back(t);
    else
        for (const std::string& t : split(targetList)) targets.push_back(std::atoi(t.c_str()));

    std::printf("Machine: %s\n\n", machine().c_str());
    std::printf("| frames | size | target | ours ms median / p95 | read | zxing-cpp ms median / p95 | read | ratio median / p95 "
                "| ours CPU ms | allocations / frame | setup MB ours | growth MB ours / zxing-cpp | pool |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& name : kinds) {
        const Kind* kind = nullptr;
        for (const Kind& k : kKinds)
            if (name == k.name) kind = &k;
        if (!kind) {
            std::fprintf(stderr, "unknown frame kind %s\n", name.c_str());
            return 2;
        }
        for (const std::string& size : sizes) {
            int width = 0, height = 0;
            if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16) {
                std::fprintf(stderr, "bad size %s\n", size.c_str());
                return 2;
            }
            std::vector<Frame> frames(6);
            bool fits = true;
            for (int f = 0; f < 6 && fits; ++f) fits = makeFrame(*kind, width, height, f, frames[size_t(f)]);
            if (!fits) continue;
            if (!saveDir.empty())
                for (int f = 0; f < 6; ++f) {
                    char path[512];
                    std::snprintf(path, sizeof path, "%s/%s-%dx%d-%d.pgm", saveDir.c_str(), kind->name, width, height, f);
                    std::ofstream out(path, std::ios::binary);
                    out << "P5\n" << width << " " << height << "\n255\n";
                    out.write(reinterpret_cast<const char*>(frames[size_t(f)].pixels.data()),
                              std::streamsize(frames[size_t(f)].pixels.size()));
                    if (!out) std::fprintf(stderr, "cannot write %s\n", path);
                }
            for (int target : targets) {
                // A target with no format zxing-cpp could read for it (bit 16
                // alone) has no peer: its columns print as dashes.
                const bool peerless = zxingFormats(target).empty();
                const Samples peer =
                    peerless ? Samples() : inChild([&] { return runZXing(frames, width, height, target, minTime); });
                for (const int poolSize : pools) {
                    const Samples ours = inChild([&] {
                        int pool = poolSize;
                        Samples r = runOurs(frames, width, height, target, minTime, pool);
                        r.pool = pool;
                        return r;
                    });
                    const double frac = 1.0 / double(std::max<long>(ours.scored, 1));
                    const double peerFrac = 1.0 / double(std::max<long>(peer.scored, 1));
                    if (peerless) {
                        std::printf("| %s | %dx%d | %d | %.2f / %.2f | %.2f%s | — | — | — | %.2f | %ld | %.1f | %.1f / — | %d |\n",
                                    kind->name, width, height, target, ours.quantile(0.5), ours.quantile(0.95),
                                    double(ours.reads) * frac, ours.wrong ? " (wrong)" : "", ours.cpuMs,
                                    ours.allocations, double(ours.setupKb) / 1024.0, double(ours.peakKb) / 1024.0,
                                    int(ours.pool));
                        std::fflush(stdout);
                        continue;
                    }
                    std::printf("| %s | %dx%d | %d | %.2f / %.2f | %.2f%s | %.2f / %.2f | %.2f%s | %.2f / %.2f | %.2f | %ld | %.1f | %.1f / %.1f | %d |\n",
                                kind->name, width, height, target, ours.quantile(0.5), ours.quantile(0.95),
                                double(ours.reads) * frac, ours.wrong ? " (wrong)" : "", peer.quantile(0.5),
                                peer.quantile(0.95), double(peer.reads) * peerFrac, peer.wrong ? " (wrong)" : "",
                                ours.quantile(0.5) / std::max(peer.quantile(0.5), 1e-6),
                                ours.quantile(0.95) / std::max(peer.quantile(0.95), 1e-6), ours.cpuMs, ours.allocations,
                                double(ours.setupKb) / 1024.0, double(ours.peakKb) / 1024.0, double(peer.peakKb) / 1024.0,
                                int(ours.pool));
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}

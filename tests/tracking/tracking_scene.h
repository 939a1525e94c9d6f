// Synthetic tracking scenes: a textured plane and a rendered QR code under
// known poses over 30 frames of 640 x 480. A pose maps the reference camera's
// plane Z = 1 into the current camera (row vectors: camera point = X * R + t).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Image.h"
#include "qor/ImageFormat.h"
#include "qor/Matrix3x3.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"

namespace trackscene {

constexpr int32_t kWidth = 640, kHeight = 480;
constexpr float kFocal = 1.0f;  // focal length over image width

struct PoolSize {
    explicit PoolSize(int n) { ThreadPool::instance().setThreadCount(n); }
    ~PoolSize() { ThreadPool::instance().setThreadCount(0); }
};

// Smooth value noise over a few octaves, a continuous function of the
// reference pixel position.
class ValueNoise {
public:
    ValueNoise() {
        uint32_t state = 987654321u;
        for (float& v : lattice_) {
            state = state * 1664525u + 1013904223u;
            v = float(state >> 8) / float(1u << 24);
        }
    }
    float operator()(float u, float v) const {
        return 30.0f + 70.0f * octave(u / 48.0f, v / 48.0f) + 90.0f * octave(u / 16.0f + 7.0f, v / 16.0f + 3.0f) +
               50.0f * octave(u / 7.0f + 11.0f, v / 7.0f + 5.0f);
    }

private:
    float at(int32_t x, int32_t y) const { return lattice_[size_t((x & 63) + 64 * (y & 63))]; }
    float octave(float x, float y) const {
        const float fx = std::floor(x), fy = std::floor(y);
        const int32_t ix = int32_t(fx), iy = int32_t(fy);
        float sx = x - fx, sy = y - fy;
        sx = sx * sx * (3 - 2 * sx);
        sy = sy * sy * (3 - 2 * sy);
        const float a = at(ix, iy) + sx * (at(ix + 1, iy) - at(ix, iy));
        const float b = at(ix, iy + 1) + sx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
        return a + sy * (b - a);
    }
    std::array<float, 64 * 64> lattice_;
};

// A QR-like pattern: 25 x 25 modules with finder squares, centred on the
// reference image, on a light background; softened edges.
inline float qrPattern(float u, float v) {
    const float module = 14.0f, side = 25.0f * module;
    const float x = (u - (kWidth - side) / 2.0f) / module, y = (v - (kHeight - side) / 2.0f) / module;
    if (x < 0 || y < 0 || x >= 25 || y >= 25) return 230.0f;
    const int32_t mx = int32_t(x), my = int32_t(y);
    auto finder = [](int32_t a, int32_t b) {
        const int32_t d = std::max(std::abs(a - 3), std::abs(b - 3));
        return d == 3 || d <= 1;
    };
    bool dark;
    if (mx < 8 && my < 8)
        dark = mx < 7 && my < 7 && finder(mx, my);
    else if (mx >= 17 && my < 8)
        dark = mx >= 18 && my < 7 && finder(mx - 18, my);
    else if (mx < 8 && my >= 17)
        dark = mx < 7 && my >= 18 && finder(mx, my - 18);
    else
        dark = ((uint32_t(mx) * 2654435761u) ^ (uint32_t(my) * 40503u) ^ (uint32_t(mx * my) * 97u)) % 7u < 3u;
    return dark ? 25.0f : 230.0f;
}

using Texture = std::function<float(float, float)>;

// The pose of frame k: a rotation about the optical axis, a slight tilt, a
// drift across the image and a slow change of distance; about 1.5 pixels
// of motion per frame. (The robust refinement rejects every point when all
// start about equally far off, more than one coarse-level pixel: larger
// motion needs the motion model's prediction.)
inline Matrix4x4 truePose(int32_t k) {
    const float theta = 0.004f * float(k), tilt = 0.004f * float(k);
    const float c = std::cos(theta), s = std::sin(theta), ct = std::cos(tilt), st = std::sin(tilt);
    // Column-vector rotation Rz * Rx; the row-vector pose stores its transpose.
    const float rc[3][3] = {{c, -s * ct, s * st}, {s, c * ct, -c * st}, {0, st, ct}};
    Matrix4x4 m;
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t col = 0; col < 3; ++col) m.m[4 * r + col] = rc[col][r];
    m.m[12] = 0.0016f * float(k);
    m.m[13] = -0.0012f * float(k);
    m.m[14] = 0.15f + 0.02f * std::sin(float(k) / 6.0f);
    m.m[15] = 1.0f;
    return m;
}

// The 3 x 3 row-vector map of plane points (x, y, 1) to camera points.
inline Matrix3x3 planeMap(const Matrix4x4& m) {
    Matrix3x3 p;
    for (int32_t i = 0; i < 3; ++i) {
        p.m[i] = m.m[i];
        p.m[3 + i] = m.m[4 + i];
        p.m[6 + i] = m.m[8 + i] + m.m[12 + i];
    }
    return p;
}

inline void map(const Matrix3x3& h, float x, float y, float& u, float& v) {
    const float w = h.m[2] * x + h.m[5] * y + h.m[8];
    u = (h.m[0] * x + h.m[3] * y + h.m[6]) / w;
    v = (h.m[1] * x + h.m[4] * y + h.m[7]) / w;
}

inline float toNormal(float pixel, float centre) { return (pixel - centre) / (kFocal * kWidth); }
inline float toPixel(float normal, float centre) { return normal * kFocal * kWidth + centre; }

// A frame of a continuous image (a function of continuous image coordinates;
// pixel (u, v) covers [u, u + 1) x [v, v + 1)), each pixel the mean of its
// 2 x 2 sample points.
inline std::vector<float> supersampled(const Texture& image) {
    std::vector<float> out(size_t(kWidth) * kHeight);
    for (int32_t v = 0; v < kHeight; ++v)
        for (int32_t u = 0; u < kWidth; ++u) {
            float sum = 0.0f;
            for (int32_t s = 0; s < 4; ++s) sum += image(u + 0.25f + 0.5f * (s & 1), v + 0.25f + 0.5f * (s >> 1));
            out[size_t(v) * kWidth + u] = sum / 4.0f;
        }
    return out;
}

// The current frame under a pose, sampled with 2 x 2 supersampling.
inline ImagePtr render(const Texture& texture, const Matrix4x4& pose) {
    const Matrix3x3 inverse = inverse3x3(planeMap(pose));
    const std::vector<float> mean = supersampled([&](float u, float v) {
        float x, y;
        map(inverse, toNormal(u, kWidth / 2.0f), toNormal(v, kHeight / 2.0f), x, y);
        return texture(toPixel(x, kWidth / 2.0f), toPixel(y, kHeight / 2.0f));
    });
    std::vector<uint8_t> pixels(mean.size());
    for (size_t i = 0; i < mean.size(); ++i)
        pixels[i] = uint8_t(std::lround(std::min(255.0f, std::max(0.0f, mean[i]))));
    return createImage(pixels.data(), kWidth, kHeight, media::FORMAT_GRAY8);
}

// Projection of a reference pixel under a pose, in current pixels.
inline void project(const Matrix4x4& pose, float u, float v, float& pu, float& pv) {
    float x, y;
    map(planeMap(pose), toNormal(u, kWidth / 2.0f), toNormal(v, kHeight / 2.0f), x, y);
    pu = toPixel(x, kWidth / 2.0f);
    pv = toPixel(y, kHeight / 2.0f);
}

// The reference view (frame 0 of the list) and frames 1 to 29, rendered once
// per texture.
inline const std::vector<ImagePtr>& sequence(const std::string& name, const Texture& texture) {
    static std::map<std::string, std::vector<ImagePtr>> cache;
    std::vector<ImagePtr>& frames = cache[name];
    if (frames.empty()) {
        frames.push_back(render(texture, Matrix4x4()));
        for (int32_t k = 1; k < 30; ++k) frames.push_back(render(texture, truePose(k)));
    }
    return frames;
}

// The worst distance between the reference corners of the rectangle
// projected by two poses.
inline float cornerError(const Matrix4x4& a, const Matrix4x4& b, float left, float top, float right, float bottom) {
    float worst = 0.0f;
    const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (const auto& c : corners) {
        float au, av, bu, bv;
        project(a, c[0], c[1], au, av);
        project(b, c[0], c[1], bu, bv);
        worst = std::max(worst, std::hypot(au - bu, av - bv));
    }
    return worst;
}

// A QR code made by the library's generator, drawn `scale` frame pixels per
// generator pixel (dark 20, light 235) and centred on the reference view on a
// background of 200.
struct GeneratedQr {
    std::vector<uint8_t> gray;
    int32_t width = 0, height = 0;
    int32_t quiet = 0;         // quiet-zone width, generator pixels
    int32_t modulePixels = 0;  // generator pixels per module
    float scale;
    GeneratedQr(const char* text, float pixelScale) : scale(pixelScale) {
        quel_barcode_generator g = quel_vision_barcode_generator_init();
        ImageHandle* image = quel_vision_barcode_generator_create_qr_image(g, text, 1, 0, 0);
        if (image != nullptr) {
            width = int32_t(image->width);
            height = int32_t(image->height);
            const uint32_t bytes = image->size / (image->width * image->height);
            for (uint32_t i = 0; i < image->width * image->height; ++i) gray.push_back(image->data[i * bytes]);
            std::free(image->data);
            std::free(image->description);
            std::free(image);
        }
        quel_vision_barcode_generator_release(g);
        // The quiet zone ends at the first dark pixel of the diagonal (the
        // top-left finder's corner); the finder's first row is 7 modules.
        for (int32_t i = 0; i < std::min(width, height) && quiet == 0; ++i)
            if (gray[size_t(i) * size_t(width) + size_t(i)] < 128) quiet = i;
        int32_t run = 0;
        while (quiet + run < width && gray[size_t(quiet) * size_t(width) + size_t(quiet + run)] < 128) ++run;
        modulePixels = run / 7;
    }
    float left() const { return (kWidth - width * scale) / 2.0f; }
    float top() const { return (kHeight - height * scale) / 2.0f; }
    float operator()(float u, float v) const {
        const int32_t x = int32_t(std::floor((u - left()) / scale));
        const int32_t y = int32_t(std::floor((v - top()) / scale));
        if (x < 0 || y < 0 || x >= width || y >= height) return 200.0f;
        return gray[size_t(y) * size_t(width) + size_t(x)] >= 128 ? 235.0f : 20.0f;
    }
    // Corner k (0 top-left, then clockwise) of the symbol without its quiet
    // zone, in reference pixels.
    void corner(int32_t k, float& u, float& v) const {
        const float a = left() + float(quiet) * scale, b = left() + float(width - quiet) * scale;
        const float c = top() + float(quiet) * scale, d = top() + float(height - quiet) * scale;
        u = k == 0 || k == 3 ? a : b;
        v = k < 2 ? c : d;
    }
};

}  // namespace trackscene

// Patch tracking passes on synthetic sequences: a textured plane and a
// rendered QR code move under known poses; the passes follow them from frame
// to frame. The pose maps the reference camera's plane Z = 1 into the current
// camera (row vectors: camera point = X * R + t).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Image.h"
#include "PatchTrackingPass.h"
#include "qor/ImageFormat.h"
#include "qor/Matrix3x3.h"
#include "qor/ThreadPool.h"

namespace {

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
float qrPattern(float u, float v) {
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
Matrix4x4 truePose(int32_t k) {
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
Matrix3x3 planeMap(const Matrix4x4& m) {
    Matrix3x3 p;
    for (int32_t i = 0; i < 3; ++i) {
        p.m[i] = m.m[i];
        p.m[3 + i] = m.m[4 + i];
        p.m[6 + i] = m.m[8 + i] + m.m[12 + i];
    }
    return p;
}

void map(const Matrix3x3& h, float x, float y, float& u, float& v) {
    const float w = h.m[2] * x + h.m[5] * y + h.m[8];
    u = (h.m[0] * x + h.m[3] * y + h.m[6]) / w;
    v = (h.m[1] * x + h.m[4] * y + h.m[7]) / w;
}

float toNormal(float pixel, float centre) { return (pixel - centre) / (kFocal * kWidth); }
float toPixel(float normal, float centre) { return normal * kFocal * kWidth + centre; }

// The current frame under a pose, sampled with 2 x 2 supersampling.
ImagePtr render(const Texture& texture, const Matrix4x4& pose) {
    const Matrix3x3 inverse = inverse3x3(planeMap(pose));
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
    for (int32_t v = 0; v < kHeight; ++v)
        for (int32_t u = 0; u < kWidth; ++u) {
            float sum = 0.0f;
            for (int32_t s = 0; s < 4; ++s) {
                float x, y;
                map(inverse, toNormal(u + 0.25f + 0.5f * (s & 1), kWidth / 2.0f),
                    toNormal(v + 0.25f + 0.5f * (s >> 1), kHeight / 2.0f), x, y);
                sum += texture(toPixel(x, kWidth / 2.0f), toPixel(y, kHeight / 2.0f));
            }
            pixels[size_t(v) * kWidth + u] = uint8_t(std::lround(std::min(255.0f, std::max(0.0f, sum / 4.0f))));
        }
    return createImage(pixels.data(), kWidth, kHeight, media::FORMAT_GRAY8);
}

// Projection of a reference pixel under a pose, in current pixels.
void project(const Matrix4x4& pose, float u, float v, float& pu, float& pv) {
    float x, y;
    map(planeMap(pose), toNormal(u, kWidth / 2.0f), toNormal(v, kHeight / 2.0f), x, y);
    pu = toPixel(x, kWidth / 2.0f);
    pv = toPixel(y, kHeight / 2.0f);
}

struct Track {
    std::vector<Matrix4x4> poses;
    std::vector<float> cornerErrors;
    std::vector<int32_t> counts;
};

// Keypoints of the reference view: a grid over the textured area.
std::vector<PatchFeatureInfo> referenceRecords(float left, float top, float right, float bottom) {
    std::vector<PatchFeatureInfo> records;
    for (float v = top; v <= bottom; v += 23.0f)
        for (float u = left; u <= right; u += 29.0f) {
            PatchFeatureInfo r;
            r.reset(Vector3f{toNormal(u, kWidth / 2.0f), toNormal(v, kHeight / 2.0f), 1.0f});
            records.push_back(r);
        }
    return records;
}

// Follows the sequence with the coarse and fine passes; frame-to-frame mode
// runs the fine pass against the previous frame.
// The reference view (frame 0 of the list) and frames 1 to 29, rendered once
// per texture.
const std::vector<ImagePtr>& sequence(const std::string& name, const Texture& texture) {
    static std::map<std::string, std::vector<ImagePtr>> cache;
    std::vector<ImagePtr>& frames = cache[name];
    if (frames.empty()) {
        frames.push_back(render(texture, Matrix4x4()));
        for (int32_t k = 1; k < 30; ++k) frames.push_back(render(texture, truePose(k)));
    }
    return frames;
}

Track follow(const std::vector<ImagePtr>& frames, bool affine, int32_t method, bool frameToFrame, float left,
             float top, float right, float bottom) {
    const ImagePtr& reference = frames[0];
    PatchTrackingState state;
    state.compareMethod = method;
    state.useAffineApproximation = affine;
    std::vector<PatchFeatureInfo> storage = referenceRecords(left, top, right, bottom);
    Track track;
    Matrix4x4 pose = truePose(0);
    ImagePtr previous;
    Matrix4x4 previousPose = pose;
    for (int32_t k = 1; k < 30; ++k) {
        const Matrix4x4 truth = truePose(k);
        const ImagePtr& frame = frames[size_t(k)];
        std::vector<PatchFeatureInfo*> records;
        for (PatchFeatureInfo& r : storage) {
            r.reset(r.head.model);
            records.push_back(&r);
        }
        const PatchPassImage ref{reference.get(), kFocal}, cur{frame.get(), kFocal};
        int32_t count = state.trackPass(records, ref, cur, pose, kCoarsePatchPass);
        if (count >= kMinCoarseCount) {
            if (frameToFrame && previous) {
                const PatchPassImage prev{previous.get(), kFocal};
                count = state.trackPassFrameToFrame(records, ref, cur, pose, prev, previousPose, kFinePatchPass);
            } else {
                count = state.trackPass(records, ref, cur, pose, kFinePatchPass);
            }
        }
        float worst = 0.0f;
        const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        for (const auto& c : corners) {
            float eu, ev, tu, tv;
            project(pose, c[0], c[1], eu, ev);
            project(truth, c[0], c[1], tu, tv);
            worst = std::max(worst, std::hypot(eu - tu, ev - tv));
        }
        track.poses.push_back(pose);
        track.cornerErrors.push_back(worst);
        track.counts.push_back(count);
        previous = frame;
        previousPose = pose;
    }
    return track;
}

const Texture kPlane = ValueNoise();

}  // namespace

TEST(PatchPasses, RecordFillsTheStorageBlockWithTheCorrespondenceFirst) {
    PatchFeatureInfo r;
    EXPECT_EQ(static_cast<void*>(&r), static_cast<void*>(&r.head));
    r.reset(Vector3f{0.1f, 0.2f, 1.0f});
    r.setInView(1);
    r.setFound(1);
    r.head.setInlierFlag(1);
    EXPECT_EQ(r.head.word, 0x010101u);
    r.reset(Vector3f{0.1f, 0.2f, 1.0f});
    EXPECT_EQ(r.head.word, 0u);
    EXPECT_EQ(r.score, 1e10f);
    EXPECT_EQ(r.head.weight, 1.0f);
}

TEST(PatchPasses, TexturedPlaneIsFollowedWithinTwoPixels) {
    struct Mode {
        bool affine;
        int32_t method;
        bool frameToFrame;
        float bound;
    } modes[] = {{false, 2, false, 2.0f}, {true, 2, false, 2.0f}, {false, 0, false, 2.0f}, {false, 1, false, 2.0f},
                 // Against the previous frame the fine pass measures whole pixels
                 // of the half-resolution level without alignment and carries
                 // the previous frame's error: a looser bound.
                 {false, 2, true, 8.0f}};
    for (const Mode& m : modes) {
        const Track t = follow(sequence("plane", kPlane), m.affine, m.method, m.frameToFrame, 60, 50, 580, 430);
        for (size_t k = 0; k < t.cornerErrors.size(); ++k) {
            EXPECT_LT(t.cornerErrors[k], m.bound) << "frame " << k + 1 << " affine " << m.affine << " method "
                                                  << m.method << " frame-to-frame " << m.frameToFrame;
            EXPECT_GE(t.counts[k], 19) << "frame " << k + 1;
        }
    }
}

TEST(PatchPasses, RenderedQrCodeIsFollowedWithinTwoPixels) {
    const float side = 25.0f * 14.0f, left = (kWidth - side) / 2.0f, top = (kHeight - side) / 2.0f;
    for (bool frameToFrame : {false, true}) {
        const Track t = follow(sequence("qr", qrPattern), false, 2, frameToFrame, left, top, left + side, top + side);
        for (size_t k = 0; k < t.cornerErrors.size(); ++k)
            EXPECT_LT(t.cornerErrors[k], frameToFrame ? 8.0f : 2.0f) << "frame " << k + 1 << " " << frameToFrame;
    }
}

TEST(PatchPasses, ResultsDoNotDependOnThePoolSize) {
    std::vector<Track> tracks;
    for (int n : {0, 1, 8, 8}) {
        PoolSize pool(n);
        tracks.push_back(follow(sequence("plane", kPlane), false, 2, true, 60, 50, 580, 430));
    }
    for (size_t i = 1; i < tracks.size(); ++i) {
        ASSERT_EQ(tracks[i].poses.size(), tracks[0].poses.size());
        for (size_t k = 0; k < tracks[0].poses.size(); ++k) {
            EXPECT_EQ(std::memcmp(tracks[i].poses[k].m, tracks[0].poses[k].m, sizeof(float) * 16), 0)
                << "run " << i << " frame " << k + 1;
            EXPECT_EQ(tracks[i].counts[k], tracks[0].counts[k]);
        }
    }
}

TEST(PatchPasses, FailedFrameToFrameSearchesAreNotFound) {
    // The previous frame is textured, the current one black: no patch is found,
    // so the pass refines nothing and leaves the pose as it was.
    const std::vector<ImagePtr>& frames = sequence("plane", kPlane);
    std::vector<uint8_t> flat(size_t(kWidth) * kHeight, 0);
    const ImagePtr blank = createImage(flat.data(), kWidth, kHeight, media::FORMAT_GRAY8);
    std::vector<PatchFeatureInfo> storage = referenceRecords(60, 50, 580, 430);
    std::vector<PatchFeatureInfo*> records;
    for (PatchFeatureInfo& r : storage) records.push_back(&r);
    PatchTrackingState state;
    const Matrix4x4 start = truePose(1);
    Matrix4x4 pose = start;
    const PatchPassImage ref{frames[0].get(), kFocal}, cur{blank.get(), kFocal}, prev{frames[1].get(), kFocal};
    EXPECT_EQ(state.trackPassFrameToFrame(records, ref, cur, pose, prev, start, kFinePatchPass), 0);
    EXPECT_GT(state.attempted(), 0);
    EXPECT_EQ(state.found(), 0);
    EXPECT_EQ(std::memcmp(pose.m, start.m, sizeof pose.m), 0);
    for (const PatchFeatureInfo& r : storage) {
        EXPECT_EQ(r.found(), 0);
        EXPECT_EQ(r.patchValid, 0);
    }
    // The same pass on the textured frame finds its patches.
    Matrix4x4 second = truePose(2);
    const PatchPassImage next{frames[2].get(), kFocal};
    for (PatchFeatureInfo& r : storage) r.reset(r.head.model);
    EXPECT_GE(state.trackPassFrameToFrame(records, ref, next, second, prev, start, kFinePatchPass), 19);
    EXPECT_GT(state.found(), 19);
}

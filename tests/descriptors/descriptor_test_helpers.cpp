/*
 * Builds the images and frames that the descriptor and database tests run on. Pixel content
 * depends only on the arguments, so a test can create an image again or compare it with its
 * rotated copy. The frame helper wraps such an image with numbered keypoints, and the provider
 * refills frames that the database has unloaded.
 */
#include "descriptor_test_helpers.h"

#include <random>

namespace descrtest {

ImagePtr texturedImage(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 255);
    // The noise stays in its own buffer so that each average reads unblurred values, not results
    // already written.
    std::vector<int> raw(size_t(width) * height);
    for (int& v : raw) v = noise(rng);
    ImagePtr image = createImage(nullptr, uint16_t(width), uint16_t(height), media::FORMAT_GRAY8);
    uint8_t* out = image->mutableData();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            int sum = 0, n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // Cells outside the image are left out of the average: a corner of a large
                    // image uses 9 cells, not 25. The centre cell always counts, so n is at least
                    // 1.
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    sum += raw[size_t(yy) * width + xx];
                    ++n;
                }
            const int mean = sum / n;
            // Stretch the narrow spread of the averages.
            int v = 128 + (mean - 128) * 4;
            // A mean of 140 becomes 176, while 160 would become 256 and is held at 235.
            out[size_t(y) * width + x] = uint8_t(v < 20 ? 20 : (v > 235 ? 235 : v));
        }
    return image;
}

ImagePtr rotatedQuarter(const Image* image) {
    const int32_t w = image->width(), h = image->height();
    ImagePtr out = createImage(nullptr, uint16_t(h), uint16_t(w), media::FORMAT_GRAY8);
    const uint8_t* in = image->data();
    uint8_t* o = out->mutableData();
    // Output rows are h wide. With w = 3 and h = 2, pixel (0, 0) goes to index 1 and pixel (2, 1)
    // to index 4.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) o[size_t(x) * h + (h - 1 - y)] = in[size_t(y) * w + x];
    return out;
}

ImagePtr constantImage(int32_t width, int32_t height, uint8_t value) {
    std::vector<uint8_t> pixels(size_t(width) * height, value);
    return createImage(pixels.data(), uint16_t(width), uint16_t(height), media::FORMAT_GRAY8);
}

FramePtr makeFrame(const ImagePtr& image, const std::vector<Point16>& points) {
    FramePtr frame = FramePtr::share(new Frame);
    if (image) frame->setImage(image);
    for (size_t i = 0; i < points.size(); ++i) frame->keypoints.push_back(Keypoint::fromPoint(points[i], uint16_t(i + 1)));
    return frame;
}

bool ReloadingProvider::loadFrame(Frame* frame) {
    ++loads;
    // Keypoints are appended without clearing the list, so the count matches keypointCount only
    // for a frame that arrives empty.
    for (size_t i = 0; i < keypointCount; ++i)
        frame->keypoints.push_back(Keypoint::fromPoint(Point16(int32_t(i), 0), uint16_t(i + 1)));
    return true;
}

}  // namespace descrtest

// Synthetic camera images for the motion tests: smooth random textures, a
// periodic texture that can be shifted by fractions of a pixel exactly, and
// line drawings of large polygons under a similarity transform.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Image.h"

namespace motiontest {

// A GRAY8 image whose pixel (x, y) is f(x, y) clamped to 0..255 and rounded.
ImagePtr render(int w, int h, const std::function<float(float, float)>& f);

// A smooth random texture over a large canvas: sample (x, y) for any
// x, y in [0, side). `contrast` 1 spans about 40..215; binary thresholds it
// at its median into 0 and 255.
class Texture {
public:
    Texture(int side, float blurSigma, uint32_t seed);
    float at(float x, float y) const;  // bilinear
    int side() const { return side_; }

private:
    int side_;
    std::vector<float> values_;
};

// The w x h window of the texture whose top-left corner is (ox, oy), shifted
// by (dx, dy): pixel (x, y) is texture(ox + x - dx, oy + y - dy). With binary,
// thresholded at 128 into 0 / 255.
ImagePtr textureWindow(const Texture& t, int w, int h, float ox, float oy, float dx, float dy, bool binary = false);

// A w x h periodic white-noise texture, shifted
// circularly by (dx, dy) pixels (fractions allowed).
ImagePtr periodicTexture(int w, int h, float dx, float dy, uint32_t seed);

// Dark filled polygons on a light background, 4 x 4 supersampled, seen
// through the motion q = R(angle) (p - c) + c + shift, c the image centre.
ImagePtr polygonDrawing(int w, int h, const std::vector<std::vector<float>>& polygons, float angle, float sx,
                        float sy);

}  // namespace motiontest

namespace motiontest {

// Random black and white blocks of side `block` pixels, shifted by (dx, dy):
// pixel (x, y) shows the block at (x - dx, y - dy).
ImagePtr blockPattern(int w, int h, int block, int dx, int dy, uint32_t seed);

}  // namespace motiontest

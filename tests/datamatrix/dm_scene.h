// DataMatrix symbols drawn into gray frames: any module size, rotation,
// perspective, polarity and blur, with the true outline for checking.
#pragma once

#include <cstdint>
#include <vector>

#include "dm_test_helpers.h"
#include "support/test_support.h"

namespace dmtest {

struct SceneSpec {
    int width = 320, height = 320;
    double moduleSize = 6.0;   // pixels per module along the symbol's top side
    double heightScale = 1.0;  // module height over module width (a symbol foreshortened along one side)
    double angleDegrees = 0.0; // counter-clockwise on screen
    double perspective = 0.0;  // the top side shorter by this fraction
    double shearDegrees = 0.0; // the top side moved right: the bottom-left corner's angle is 90 minus this
    // The bottom row (the solid finder's) bent away from the symbol: moved
    // down by this many modules at its middle, along a parabola that leaves
    // its ends in place (a light gap opens above it).
    double bottomRowBow = 0.0;
    bool lightOnDark = false;
    float blurSigma = 0.0f;
    double centreX = -1.0, centreY = -1.0;  // -1: the frame's centre
    uint8_t dark = 30, light = 220;
};

struct Scene {
    testsupport::GrayImage image;
    // Outline in the detector's corner order: bottom left (the L corner), top
    // left, top right, bottom right.
    double cornerX[4], cornerY[4];
};

Scene drawScene(const Modules& symbol, const SceneSpec& setup);

// The gray image as a matrix view over its pixels.
qor::matrix<uint8_t> matrixView(testsupport::GrayImage& image);
// The image thresholded halfway between its darkest and brightest pixels (0 dark, 255 light).
testsupport::GrayImage thresholded(const testsupport::GrayImage& image);

}  // namespace dmtest

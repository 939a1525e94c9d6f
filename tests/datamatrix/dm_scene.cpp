/*
 * Renders a symbol by taking each pixel back through a projective map: drawScene places the four
 * corners, derives the map from pixels to the unit square, and averages 16 samples per pixel. Blur
 * works on the float levels, and rounding to bytes comes last. matrixView and thresholded then
 * adapt a gray image for callers.
 */
#include "dm_scene.h"

#include <algorithm>
#include <cmath>

#include "support/synth_drawing.h"

namespace dmtest {

Scene drawScene(const Modules& symbol, const SceneSpec& setup) {
    Scene scene;
    const double cx = setup.centreX >= 0.0 ? setup.centreX : setup.width / 2.0;
    const double cy = setup.centreY >= 0.0 ? setup.centreY : setup.height / 2.0;
    const double w = setup.moduleSize * symbol.cols, h = setup.moduleSize * setup.heightScale * symbol.rows;
    // Unit-square corners (0,0) top left, (1,0) top right, (1,1) bottom right,
    // (0,1) bottom left; the top side shortened for the perspective and moved
    // right against the bottom side for the shear.
    const double shrink = setup.perspective * w / 2.0;
    // Half the shear goes to each side, so the centre stays put: h = 60 at 45 degrees gives 30,
    // the top moved right by 30 and the bottom left by 30.
    const double lean = h * std::tan(setup.shearDegrees * M_PI / 180.0) / 2.0;
    const double ux[4] = {-w / 2 + shrink + lean, w / 2 - shrink + lean, w / 2 - lean, -w / 2 - lean};
    const double uy[4] = {-h / 2, -h / 2, h / 2, h / 2};
    // Image y grows downwards, so the sign flips to turn positive angles counter-clockwise on
    // screen.
    const double a = -setup.angleDegrees * M_PI / 180.0;
    double qx[4], qy[4];
    for (int k = 0; k < 4; ++k) {
        qx[k] = cx + ux[k] * std::cos(a) - uy[k] * std::sin(a);
        qy[k] = cy + ux[k] * std::sin(a) + uy[k] * std::cos(a);
    }
    double H[9], G[9];
    synthdraw::squareToQuad(qx, qy, H);
    // The adjugate is the inverse up to a factor, which cancels in the projective division.
    synthdraw::adjugate3x3(H, G);
    // The quad starts at the top left, the outline at the bottom left. Bow and blur leave these
    // corners unchanged.
    const int order[4] = {3, 0, 1, 2};
    for (int k = 0; k < 4; ++k) {
        scene.cornerX[k] = qx[order[k]];
        scene.cornerY[k] = qy[order[k]];
    }
    const float ink = setup.lightOnDark ? setup.light : setup.dark;
    const float ground = setup.lightOnDark ? setup.dark : setup.light;
    std::vector<float> img(size_t(setup.width) * setup.height, ground);
    const int S = 4;
    for (int y = 0; y < setup.height; ++y)
        for (int x = 0; x < setup.width; ++x) {
            float sum = 0.0f;
            for (int i = 0; i < S; ++i)
                for (int j = 0; j < S; ++j) {
                    double u, v;
                    synthdraw::projectPoint(G, x + (j + 0.5) / S - 0.5, y + (i + 0.5) / S - 0.5, u, v);
                    const int c = int(std::floor(u * symbol.cols)), r = int(std::floor(v * symbol.rows));
                    // The range tests short-circuit, so a sample outside the symbol never indexes
                    // cells.
                    bool dark = u >= 0 && v >= 0 && c < symbol.cols && r < symbol.rows &&
                                symbol.cells[size_t(r) * symbol.cols + c] == 0;
                    const double lastRow = double(symbol.rows - 1) / symbol.rows;
                    if (setup.bottomRowBow > 0.0 && u >= 0 && u < 1 && v >= lastRow) {
                        // With a bow of 1 and 10 rows, u = 0.5 gives 0.1, one module. The bent row
                        // is drawn solid, whatever its cells hold.
                        const double down = setup.bottomRowBow * 4.0 * u * (1.0 - u) / symbol.rows;
                        dark = v >= lastRow + down && v < 1.0 + down;
                    }
                    sum += dark ? ink : ground;
                }
            img[size_t(y) * setup.width + x] = sum / float(S * S);
        }
    synthdraw::gaussianBlur(img, setup.width, setup.height, setup.blurSigma);
    scene.image.width = setup.width;
    scene.image.height = setup.height;
    scene.image.pixels.resize(img.size());
    for (size_t i = 0; i < img.size(); ++i)
        scene.image.pixels[i] = uint8_t(std::max(0.0f, std::min(255.0f, std::floor(img[i] + 0.5f))));
    return scene;
}

qor::matrix<uint8_t> matrixView(testsupport::GrayImage& image) {
    return qor::matrix<uint8_t>(image.height, image.width, image.pixels.data());
}

testsupport::GrayImage thresholded(const testsupport::GrayImage& image) {
    testsupport::GrayImage out = image;
    if (image.pixels.empty()) return out;
    const auto mm = std::minmax_element(image.pixels.begin(), image.pixels.end());
    // On a flat image this equals the single level, so every pixel becomes 255.
    const int middle = (int(*mm.first) + int(*mm.second)) / 2;
    for (uint8_t& p : out.pixels) p = p >= middle ? 255 : 0;
    return out;
}

}  // namespace dmtest

/*
 * Feeds collection photographs to the linear reader tests as gray matrices, and derives their
 * direction hints, expected texts and test names.
 */
#include "linear_photo_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/collection_text.h"

namespace linphoto {

Point2f tensorDirection(const qor::matrix<uint8_t>& m) {
    double xx = 0, yy = 0, xy = 0;
    // The outermost pixels are skipped because the 3x3 kernel needs all eight neighbours.
    for (int32_t y = 1; y + 1 < m.rows; ++y)
        for (int32_t x = 1; x + 1 < m.cols; ++x) {
            const double gx = (m(y - 1, x + 1) + 2 * m(y, x + 1) + m(y + 1, x + 1)) -
                              (m(y - 1, x - 1) + 2 * m(y, x - 1) + m(y + 1, x - 1));
            const double gy = (m(y + 1, x - 1) + 2 * m(y + 1, x) + m(y + 1, x + 1)) -
                              (m(y - 1, x - 1) + 2 * m(y - 1, x) + m(y - 1, x + 1));
            xx += gx * gx;
            yy += gy * gy;
            xy += gx * gy;
        }
    // Squared gradients let both edges of a bar add up instead of cancelling, at doubled angle,
    // hence the half. With only gy present, atan2(0, -yy) is pi, giving (0, 1); a flat image gives
    // (1, 0).
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    return {float(std::cos(angle)), float(std::sin(angle))};
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string testName(std::string folder) {
    // GoogleTest parameter names may not contain dashes.
    for (char& c : folder)
        if (c == '-') c = '_';
    return folder;
}

int forEachImage(const std::string& folder,
                 const std::function<void(const testsupport::RealSample&, const qor::matrix<uint8_t>&)>& read) {
    return testsupport::forEachPhotograph(folder, [&](const testsupport::RealSample& s, const testsupport::GrayImage& g) {
        const qor::matrix<uint8_t> image(g.height, g.width, const_cast<uint8_t*>(g.pixels.data()));
        read(s, image);
    });
}

}  // namespace linphoto

/*
 * Reduces a photograph to a grid of block means, passes both to binarizeByBlockMap and returns the
 * two-level result as a plain vector.
 */
#include "support/photo_binarize.h"

#include "qor/Binarize.h"

namespace testsupport {

std::vector<uint8_t> binarizePhotograph(const GrayImage& img) {
    const int B = 8, R = img.height / B, C = img.width / B;
    std::vector<uint8_t> map(size_t(R) * C);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            int sum = 0;
            for (int y = 0; y < B; ++y)
                for (int x = 0; x < B; ++x) sum += img.at(c * B + x, r * B + y);
            // The sum is at most 64 * 255 = 16320, so the mean fits in a byte.
            map[size_t(r) * C + c] = uint8_t(sum / (B * B));
        }
    qor::matrix<uint8_t> image(img.height, img.width, const_cast<uint8_t*>(img.pixels.data()));
    qor::matrix<uint8_t> blocks(R, C, map.data());
    qor::matrix<uint8_t> out(img.height, img.width);
    binarizeByBlockMap(image, blocks, out, 24);
    // Without result data the caller still gets width x height pixels, all light.
    if (!out.data) return std::vector<uint8_t>(size_t(img.width) * img.height, 255);
    return std::vector<uint8_t>(out.data, out.data + size_t(img.width) * img.height);
}

}  // namespace testsupport

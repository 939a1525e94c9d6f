/*
 * Averages the whole 8 x 8 blocks of a photograph into a small map, from which binarizeByBlockMap
 * decides the pixels. An image under 8 pixels in either direction has no whole block and returns
 * early.
 */
#include "support/photo_binarise.h"

#include <vector>

#include "qor/Binarize.h"

namespace testsupport {

GrayImage binariseByBlockMeans(const GrayImage& img) {
    constexpr int B = 8;
    GrayImage out = img;
    if (img.width < B || img.height < B) {
        long sum = 0;
        for (uint8_t p : img.pixels) sum += p;
        const long mean = img.pixels.empty() ? 128 : sum / long(img.pixels.size());
        // A pixel equal to the mean turns dark, so a uniform image comes out all 0.
        for (uint8_t& p : out.pixels) p = p > mean ? 255 : 0;
        return out;
    }
    // Partial blocks are dropped: a 20 x 17 image gives C = 2 and R = 2, and its last 4 columns
    // and last row enter no mean.
    const int R = img.height / B, C = img.width / B;
    std::vector<uint8_t> map(size_t(R) * C);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            int sum = 0;
            for (int y = 0; y < B; ++y)
                for (int x = 0; x < B; ++x) sum += img.at(c * B + x, r * B + y);
            map[size_t(r) * C + c] = uint8_t(sum / (B * B));
        }
    std::vector<uint8_t> pixels(img.pixels);
    qor::matrix<uint8_t> image(img.height, img.width, pixels.data());
    qor::matrix<uint8_t> blocks(R, C, map.data());
    qor::matrix<uint8_t> bin(img.height, img.width);
    binarizeByBlockMap(image, blocks, bin, 24);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) out.at(x, y) = bin(y, x);
    return out;
}

}  // namespace testsupport

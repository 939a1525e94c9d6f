/*
 * Makes the QR and EAN-13 images on the first call of symbols() and sets each into the middle of a
 * light frame; later calls return the same object. The fixture's SetUp asks for them before a test
 * body runs, and sets a processor count of 2 that TearDown takes back.
 */
#include "boundary/symbols.h"

#include <algorithm>

#include "qor/Logger.h"
#include "qor/ThreadPool.h"

namespace boundary {

namespace {

// A light frame with the symbol in its middle, each module scale pixels square.
std::vector<uint8_t> frameWith(const ImageHandle& symbol, int scale) {
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight, 255);
    // The height is cut to 220 rows, which leaves at least ten light rows above and below. The
    // width is not cut: a symbol wider than 320 pixels after scaling would make x0 negative.
    const int w = int(symbol.width) * scale, h = std::min(int(symbol.height) * scale, kHeight - 20);
    const int x0 = (kWidth - w) / 2, y0 = (kHeight - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame[size_t(y0 + y) * kWidth + size_t(x0 + x)] =
                symbol.data[size_t(std::min(y / scale, int(symbol.height) - 1)) * symbol.width + size_t(x / scale)];
    return frame;
}

}  // namespace

std::vector<uint8_t> pixelsOf(const ImageHandle& image) { return {image.data, image.data + image.size}; }

const Symbols& symbols() {
    static const Symbols made = [] {
        Symbols s;
        quel_barcode_generator g = quel_vision_barcode_generator_init();
        Image qr(quel_vision_barcode_generator_create_qr_image(g, kQrText, 1, 0, 0));
        Image ean(quel_vision_barcode_generator_create_barcode_image(g, kEanDigits, 3, 0));
        quel_vision_barcode_generator_release(g);
        setLogTag("[barcode]");  // creating a generator renamed the process's log tag
        // A failed image leaves its fields empty, which SetUp then reports.
        if (qr) s.qr = pixelsOf(*qr), s.qrWidth = qr->width, s.qrFrame = frameWith(*qr, 1);
        if (ean) s.ean = pixelsOf(*ean), s.eanWidth = ean->width, s.eanFrame = frameWith(*ean, 2);
        return s;
    }();
    return made;
}

void FailingAllocation::SetUp() {
    cpuCountSetForTest(2);
    ASSERT_FALSE(symbols().qrFrame.empty());
    ASSERT_FALSE(symbols().eanFrame.empty());
}

void FailingAllocation::TearDown() {
    cpuCountSetForTest(-1);
    setLogTag("[barcode]");  // creating a generator renames the process's log tag
}

}  // namespace boundary

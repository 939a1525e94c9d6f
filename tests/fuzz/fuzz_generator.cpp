// The generator's C interface: QR and linear images of any text, mode, level,
// type and flag. A returned image is width x height gray bytes; a QR image of
// an alphanumeric text decodes back to the text.
#include <cstdlib>
#include <memory>

#include "BarcodeSymbol.h"
#include "QRDecoder.h"
#include "quel_barcode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One symbol kept alive keeps the shared mask table from being rebuilt for every input.
    static BarcodeSymbol* const anchor = new BarcodeSymbol;
    (void)anchor;
    static quel_barcode_generator generator = quel_vision_barcode_generator_init();
    FUZZ_CHECK(generator != nullptr);
    fuzz::Input in(data, size);
    const uint8_t which = in.byte();
    const int32_t mode = int32_t(int8_t(in.byte()));
    const int32_t level = int32_t(int8_t(in.byte()));
    const int32_t flag = in.byte() % 3;
    std::string text = in.restText();
    if (text.size() > 600) text.resize(600);
    ImageHandle* image;
    const bool qr = which % 2 == 0;
    const bool alphanumeric = qr && (which & 2);
    if (alphanumeric) text = fuzz::mapToAlphabet(text, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:");
    if (qr)
        image = quel_vision_barcode_generator_create_qr_image(generator, text.c_str(), alphanumeric ? 0 : mode,
                                                              level, flag);
    else
        image = quel_vision_barcode_generator_create_barcode_image(generator, text.c_str(), int32_t(which / 2) % 12,
                                                                   flag);
    if (!image) {
        if (alphanumeric && !text.empty() && text.size() <= 4000) FUZZ_CHECK(!"alphanumeric text refused");
        return 0;
    }
    FUZZ_CHECK(image->data != nullptr);
    FUZZ_CHECK(uint64_t(image->width) * image->height <= image->size);
    // Every byte of the image is readable.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < image->size; ++i) sum += image->data[i];
    (void)sum;
    if (qr) {
        FUZZ_CHECK(image->width == image->height && image->width % 4 == 0);
        const int side = int(image->width / 4) - 8;
        FUZZ_CHECK(side >= 21 && side <= 177);
        if (alphanumeric) {
            const std::vector<uint8_t> cells = fuzz::sampleQrModules(image->data, side, 4);
            auto decoder = std::make_unique<QRDecoder>();
            FUZZ_CHECK(decoder->decodeQR(cells.data(), side) == 0);
            FUZZ_CHECK(text == decoder->text());
        }
    }
    fuzz::releaseImage(image);
    return 0;
}

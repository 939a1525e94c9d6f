// The QR decoder on module matrices of every side (21 to 177). The first byte
// chooses what the rest is:
// - even: a matrix, one module per bit, of version 1 + byte / 2 % 40;
// - odd: a text, encoded by our encoder (numeric, alphanumeric or UTF-8 byte
//   mode behind the byte-order mark), with up to t of its data modules flipped
//   (t the errors a block corrects, so no block gets more): it must decode to
//   itself.
#include <cstring>
#include <memory>

#include "QRDecoder.h"
#include "QREncoder.h"
#include "QrLayout.h"
#include "fuzz_support.h"

namespace {

const char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

void decodeMatrix(fuzz::Input& in, int selector) {
    const int version = 1 + (selector / 2) % 40;
    const int side = 4 * version + 17;
    // The matrix is exactly side x side bytes: any read beyond it is a fault.
    const std::vector<uint8_t> cells = in.bits(size_t(side) * side, 255, 0);
    auto decoder = std::make_unique<QRDecoder>();
    const int r = decoder->decodeQR(cells.data(), side);
    if (r == 0) {
        const size_t n = strnlen(decoder->contentText, BarcodeSymbol::kContentBytes);
        FUZZ_CHECK(n < size_t(BarcodeSymbol::kContentBytes));
        FUZZ_CHECK(decoder->getVersion() == version);
    }
}

void roundTrip(fuzz::Input& in) {
    const int kind = in.smallRange(0, 2);
    const int level = in.smallRange(0, 3);
    const int flips = in.byte();
    const uint32_t flipSeed = in.u32();
    std::string text = in.restText();
    if (text.size() > 400) text.resize(400);
    int mode = 7;
    uint8_t flag = 1;
    if (kind == 0) {
        text = fuzz::mapToAlphabet(text, "0123456789");
        mode = 1;
        flag = 0;
    } else if (kind == 1) {
        text = fuzz::mapToAlphabet(text, kAlphanumeric);
        mode = 2;
        flag = 0;
    } else {
        // Printable ASCII and line feeds read back as they are under the mark.
        std::string printable;
        for (int c = 32; c < 127; ++c) printable += char(c);
        printable += '\n';
        text = fuzz::mapToAlphabet(text, printable);
    }
    if (text.empty()) return;
    auto encoder = std::make_unique<QREncoder>();
    if (!encoder->encodeQR(text.c_str(), kBarcodeQR, mode, level, flag)) return;
    FUZZ_CHECK(encoder->moduleImage != nullptr);
    FUZZ_CHECK(encoder->symbolWidth() == (encoder->side + 8) * encoder->modulePixelSize);
    std::vector<uint8_t> cells =
        fuzz::sampleQrModules(encoder->moduleImage, int(encoder->side), int(encoder->modulePixelSize));
    // Flipped data modules, picked by a small generator from the input's seed.
    const int side = int(encoder->side);
    std::vector<int> data;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            if (encoder->dataModuleMap[r * BarcodeSymbol::kQrStride + c]) data.push_back(r * side + c);
    const int t = kQrCorrectableErrors[encoder->version - 1][level];
    fuzz::XorShift rng(flipSeed);
    std::vector<int> flipped;
    for (int k = 0; k < flips % (t + 1) && !data.empty(); ++k) {
        const int at = data[rng.next() % data.size()];
        bool seen = false;
        for (int f : flipped) seen = seen || f == at;
        if (seen) continue;
        flipped.push_back(at);
        cells[size_t(at)] = uint8_t(255 - cells[size_t(at)]);
    }
    auto decoder = std::make_unique<QRDecoder>();
    FUZZ_CHECK(decoder->decodeQR(cells.data(), int(encoder->side)) == 0);
    FUZZ_CHECK(text == decoder->text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One symbol kept alive keeps the shared mask table from being rebuilt for every input.
    static BarcodeSymbol* const anchor = new BarcodeSymbol;
    (void)anchor;
    fuzz::Input in(data, size);
    const int selector = in.byte();
    if (selector % 2 == 0)
        decodeMatrix(in, selector);
    else
        roundTrip(in);
    return 0;
}

// Width decoding of every linear codec (Code 128, EAN/UPC with add-ons,
// Code 93, Code 39, Interleaved 2 of 5).
// - Garbage: any run of widths (zeros, negative, huge, NaN and infinite ones
//   included); an accepted symbol lies inside the run.
// - Property: a text rendered by the codec, measured back into widths (with a
//   quiet zone and clutter around it), decodes to the same text.
#include <cmath>
#include <limits>
#include <memory>

#include "Code128Codec.h"
#include "Code39Codec.h"
#include "Code93Codec.h"
#include "Interleaved2of5Codec.h"
#include "LinearEAN.h"
#include "fuzz_support.h"

namespace {

const std::string kDigits = "0123456789";
const std::string kCode39Text = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. ";

struct Kind {
    BarcodeType type;
    int minLength, maxLength;
};

std::unique_ptr<LinearCodec> codecOf(int which) {
    switch (which) {
        case 0: return std::unique_ptr<LinearCodec>(new Code128Codec);
        case 1: return std::unique_ptr<LinearCodec>(new LinearEAN(true));
        case 2: return std::unique_ptr<LinearCodec>(new Code93Codec);
        case 3: return std::unique_ptr<LinearCodec>(new Code39Codec);
        default: return std::unique_ptr<LinearCodec>(new Interleaved2of5Codec);
    }
}

float widthOf(uint8_t b) {
    switch (b) {
        case 255: return std::numeric_limits<float>::quiet_NaN();
        case 254: return std::numeric_limits<float>::infinity();
        case 253: return -1.0f;
        case 252: return 1e30f;
        default: return float(b) / 16.0f;
    }
}

void garbage(const LinearCodec& codec, fuzz::Input& in) {
    std::vector<float> widths;
    while (in.remaining() > 0 && widths.size() < 2000) widths.push_back(widthOf(in.byte()));
    SymbolRange state;
    DecodedText text;
    if (codec.decodeWidths(widths.data(), int32_t(widths.size()), state, text)) {
        FUZZ_CHECK(state.symbolStart >= 0);
        FUZZ_CHECK(state.symbolStart < state.symbolEnd);
        FUZZ_CHECK(state.symbolEnd <= int32_t(widths.size()));
        FUZZ_CHECK(text.textLength() < text.capacity);
    }
}

void roundTrip(LinearCodec& codec, int which, fuzz::Input& in) {
    const int scale = in.smallRange(1, 4);
    const std::string raw = in.restText().substr(0, 40);
    std::string data;
    BarcodeType type;
    switch (which) {
        case 0: {
            std::string printable;
            for (int c = 32; c < 127; ++c) printable += char(c);
            data = fuzz::mapToAlphabet(raw, printable);
            type = kBarcodeCode128;
            break;
        }
        case 1: data = fuzz::mapToAlphabet(raw.substr(0, 12), kDigits); type = kBarcodeEAN13; break;
        case 2: data = fuzz::mapToAlphabet(raw, kCode39Text); type = kBarcodeCode93; break;
        case 3: data = fuzz::mapToAlphabet(raw, kCode39Text); type = kBarcodeCode39; break;
        default:
            data = fuzz::mapToAlphabet(raw, kDigits);
            if (data.size() % 2) data.pop_back();
            type = kBarcodeCode25;
            break;
    }
    if (data.empty() || (type == kBarcodeEAN13 && data.size() != 12)) return;
    DecodedText source(type, data.data(), int32_t(data.size()));
    const int width = codec.widthInModules(source) * scale;
    if (width <= 0 || width > 65535) return;
    std::vector<uint8_t> image(size_t(width) * 2, 7);
    if (!codec.renderSymbol(source, Size16(width, 2), image.data())) return;
    // Runs of the row from its first bar to its last, between quiet zones and clutter.
    std::vector<float> widths{2.0f, 3.0f, 40.0f};
    int first = 0, last = width - 1;
    while (first < width && image[size_t(first)] != 0) ++first;
    while (last >= 0 && image[size_t(last)] != 0) --last;
    FUZZ_CHECK(first <= last);
    int run = 1;
    for (int x = first + 1; x <= last + 1; ++x) {
        if (x <= last && (image[size_t(x)] == 0) == (image[size_t(x - 1)] == 0)) {
            ++run;
            continue;
        }
        widths.push_back(float(run));
        run = 1;
    }
    widths.insert(widths.end(), {40.0f, 3.0f, 2.0f});
    SymbolRange state;
    DecodedText text;
    FUZZ_CHECK(codec.decodeWidths(widths.data(), int32_t(widths.size()), state, text));
    const std::string read(text.text(), size_t(text.textLength()));
    if (type == kBarcodeEAN13) {
        // 12 digits and the check digit; with a leading 0 it is read as UPC-A, without that 0.
        if (data[0] == '0' && read.size() == 12)
            FUZZ_CHECK(read.compare(0, 11, data, 1, 11) == 0);
        else
            FUZZ_CHECK(read.size() == 13 && read.compare(0, 12, data) == 0);
    }
    else
        FUZZ_CHECK(read == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int selector = in.byte();
    const int which = selector % 5;
    std::unique_ptr<LinearCodec> codec = codecOf(which);
    if ((selector / 5) % 2)
        roundTrip(*codec, which, in);
    else
        garbage(*codec, in);
    return 0;
}

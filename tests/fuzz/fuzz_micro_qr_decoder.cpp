// The Micro QR decoder on module matrices of the four sides, one module per
// bit. The two-argument form gets exactly side x side bytes. The one-argument
// form gets the same modules at the head of a 17 x 17 buffer (the most any
// first row can claim) and must read what the two-argument form reads for the
// side its first row shows.
#include <cstring>
#include <memory>

#include "MicroQRDecoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    static const int kSides[4] = {11, 13, 15, 17};
    const int side = kSides[in.byte() % 4];
    const std::vector<uint8_t> cells = in.bits(size_t(side) * side, 1, 0);

    auto decoder = std::make_unique<MicroQRDecoder>();
    const bool sized = decoder->decodeMicroQR(cells.data(), side);
    const std::string sizedText = sized ? decoder->getText() : "";
    if (sized) FUZZ_CHECK(strnlen(decoder->getText(), MicroQRDecoder::kTextBytes) < size_t(MicroQRDecoder::kTextBytes));

    std::vector<uint8_t> big(size_t(MicroQRDecoder::kWorkBytes), 0);
    std::memcpy(big.data(), cells.data(), cells.size());
    auto single = std::make_unique<MicroQRDecoder>();
    const bool one = single->decodeMicroQR(big.data());
    // A read of the one-argument form is the read of the side its first row shows.
    if (one && single->side == side) {
        FUZZ_CHECK(sized);
        FUZZ_CHECK(sizedText == single->getText());
    }
    return 0;
}

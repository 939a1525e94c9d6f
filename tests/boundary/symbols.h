// The symbols the failing-allocation sequences make and read: a QR code and
// an EAN-13 code from the generator (made once, before any allocation fails)
// and the recognizer frames that carry them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "quel_barcode.h"

namespace boundary {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr char kQrText[] = "QUEL FAILING ALLOCATION";
constexpr char kEanDigits[] = "400638133393";
constexpr char kEanText[] = "4006381333931";  // with its check digit

// A generator result, freed as the header says.
struct ImageDeleter {
    void operator()(ImageHandle* image) const {
        if (!image) return;
        std::free(image->data);
        std::free(image->description);
        std::free(image);
    }
};
using Image = std::unique_ptr<ImageHandle, ImageDeleter>;

std::vector<uint8_t> pixelsOf(const ImageHandle& image);

struct Symbols {
    std::vector<uint8_t> qr, ean;  // the generated images' pixels
    uint32_t qrWidth = 0, eanWidth = 0;
    std::vector<uint8_t> qrFrame, eanFrame;  // kWidth x kHeight frames, each with one code
};

const Symbols& symbols();

// The fixture of the sequences: one processor's worth of pool workers is two,
// so that the pool's tasks run on workers while the caller waits, as on a
// phone; the symbols are made before the first failure.
class FailingAllocation : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace boundary

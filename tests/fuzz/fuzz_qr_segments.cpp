// The QR segment parser on data codewords of any version and level: the
// buffer holds exactly the symbol's data codewords.
#include <cstring>
#include <memory>

#include "BarcodeSymbol.h"
#include "QRSegmentParser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One symbol kept alive keeps the shared mask table from being rebuilt for every input.
    static BarcodeSymbol* const anchor = new BarcodeSymbol;
    (void)anchor;
    fuzz::Input in(data, size);
    const int version = in.smallRange(1, 40);
    const int level = in.smallRange(0, 3);
    const int capacity = qrCapacity(3, version, level);
    FUZZ_CHECK(capacity > 0);
    const std::vector<uint8_t> codewords = in.fill(size_t(capacity));
    auto symbol = std::make_unique<BarcodeSymbol>();
    symbol->version = uint8_t(version);
    symbol->errorCorrection = uint32_t(level);
    const int r = parseQRSegments(symbol.get(), codewords.data());
    FUZZ_CHECK(r == kQrOk || r == kQrUnsupportedMode || r == kQrBadSegment);
    const size_t n = strnlen(symbol->contentText, BarcodeSymbol::kContentBytes);
    FUZZ_CHECK(n < size_t(BarcodeSymbol::kContentBytes));
    if (r != kQrOk) FUZZ_CHECK(n == 0);
    return 0;
}

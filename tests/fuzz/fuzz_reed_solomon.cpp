// Reed-Solomon block decoding over the QR field (0x11D, roots from alpha^0)
// and the DataMatrix field (0x12D, roots from alpha^1).
// - Property: blocks encoded here (a plain reference encoder) with at most t
//   errors in every block are corrected to the original codewords.
// - Garbage: any n, E, m and t with buffers of exactly n - E data and E
//   error-correction bytes: refused or decoded, never read past.
#include <cstring>
#include <memory>

#include "ReedSolomonCodec.h"
#include "fuzz_support.h"

namespace {

void corrects(fuzz::Input& in, bool dataMatrix) {
    const int m = in.smallRange(1, 8);
    const int e = 2 * in.smallRange(1, 17);  // even, t = e / 2 <= 17
    const int kMin = e + 1;
    const int k = in.smallRange(kMin, 255 - 1);  // codewords of a short block (long ones have k + 1 <= 255)
    const int longBlocks = in.smallRange(0, m - 1);
    const int t = e / 2;
    const int n = m * k + longBlocks;
    const int E = m * e;
    if (n > ReedSolomonCodec::kMaxCodewords) return;

    std::vector<uint8_t> data(static_cast<size_t>(n - E)), ecc(static_cast<size_t>(E));
    std::vector<std::vector<uint8_t>> blocks(static_cast<size_t>(m));
    int dataPos = 0;
    for (int i = 0; i < m; ++i) {
        const int length = k + (i >= m - longBlocks ? 1 : 0);
        std::vector<uint8_t>& b = blocks[size_t(i)];
        b.resize(size_t(length));
        for (int j = 0; j < length - e; ++j) b[size_t(j)] = in.byte();
        const std::vector<uint8_t> p = fuzz::rsParity(dataMatrix, b.data(), length - e, e);
        std::memcpy(b.data() + (length - e), p.data(), size_t(e));
        std::memcpy(data.data() + dataPos, b.data(), size_t(length - e));
        std::memcpy(ecc.data() + i * e, p.data(), size_t(e));
        dataPos += length - e;
    }
    const std::vector<uint8_t> cleanData = data, cleanEcc = ecc;
    // Up to t errors in each block, at positions and values from the input.
    dataPos = 0;
    for (int i = 0; i < m; ++i) {
        const int length = int(blocks[size_t(i)].size());
        const int errors = in.smallRange(0, t);
        for (int q = 0; q < errors; ++q) {
            const int pos = in.range(0, length - 1);
            const uint8_t value = uint8_t(in.smallRange(1, 255));
            // A position hit twice still counts as at most one error.
            if (pos < length - e)
                data[size_t(dataPos + pos)] ^= value;
            else
                ecc[size_t(i * e + pos - (length - e))] ^= value;
        }
        dataPos += length - e;
    }
    auto codec = std::make_unique<ReedSolomonCodec>(dataMatrix ? 1 : 0);
    FUZZ_CHECK(codec->decodeRSBlocks(data.data(), ecc.data(), n, E, m, t));
    FUZZ_CHECK(data == cleanData);
    FUZZ_CHECK(ecc == cleanEcc);
}

void garbage(fuzz::Input& in, bool dataMatrix) {
    const int n = in.range(0, 600);
    const int E = in.range(0, 600);
    const int m = in.smallRange(0, 40);
    const int t = in.smallRange(0, 40);
    std::vector<uint8_t> data = in.fill(size_t(n > E ? n - E : 0));
    std::vector<uint8_t> ecc(size_t(E), 0x5A);
    auto codec = std::make_unique<ReedSolomonCodec>(dataMatrix ? 1 : 0);
    codec->decodeRSBlocks(data.data(), ecc.data(), n, E, m, t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int selector = in.byte();
    const bool dataMatrix = selector & 1;
    if (selector & 2)
        garbage(in, dataMatrix);
    else
        corrects(in, dataMatrix);
    return 0;
}

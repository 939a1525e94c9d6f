/*
 * Gives the fuzz targets their shared helpers: it quiets the library's log before the first input,
 * samples modules, frees generator images and computes reference parity. rsParity builds a
 * generator polynomial and then divides the data by it, with the tables of Field for the
 * arithmetic. Those tables are built once per field and kept between inputs.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>

#include "quel_barcode.h"

// The library's error lines would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QUEL_LOG_QUIET", "1", 0);
    return 0;
}

namespace fuzz {

// Reads each module at its centre: at 4 pixels a module, module (0, 0) is the pixel at row 18,
// column 18.
std::vector<uint8_t> sampleQrModules(const uint8_t* image, int side, int pixels) {
    const int w = (side + 8) * pixels;
    std::vector<uint8_t> m(size_t(side) * size_t(side));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            m[size_t(r) * side + c] = image[size_t((r + 4) * pixels + pixels / 2) * w + (c + 4) * pixels + pixels / 2];
    return m;
}

namespace {

struct Field {
    // The powers are stored twice so that mul can index with a sum of two logs, at most 254 + 254
    // = 508, without a modulo.
    uint8_t exp[512];
    uint8_t log[256];
    explicit Field(int primitive) {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = exp[i + 255] = uint8_t(x);
            log[x] = uint8_t(i);
            x <<= 1;
            if (x & 0x100) x ^= primitive;
        }
        exp[510] = exp[0];
        exp[511] = exp[1];
        log[0] = 0;
    }
    uint8_t mul(uint8_t a, uint8_t b) const { return a && b ? exp[log[a] + log[b]] : 0; }
};

}  // namespace

void releaseImage(ImageHandle* image) {
    if (!image) return;
    std::free(image->data);
    std::free(image->description);
    std::free(image);
}

std::vector<uint8_t> rsParity(bool dataMatrix, const uint8_t* data, int k, int e) {
    static const Field qr(0x11D), dm(0x12D);
    const Field& f = dataMatrix ? dm : qr;
    const int firstRoot = dataMatrix ? 1 : 0;
    std::vector<uint8_t> g(1, 1);
    for (int i = 0; i < e; ++i) {
        std::vector<uint8_t> next(g.size() + 1, 0);
        const uint8_t root = f.exp[(firstRoot + i) % 255];
        for (size_t j = 0; j < g.size(); ++j) {
            next[j] ^= g[j];
            next[j + 1] ^= f.mul(g[j], root);
        }
        g = next;
    }
    // The division's remainder, highest power first. g[0] is the leading 1, so the loop starts at
    // g[1]; e must be at least 1.
    std::vector<uint8_t> r(size_t(e), 0);
    for (int i = 0; i < k; ++i) {
        const uint8_t factor = uint8_t(data[i] ^ r[0]);
        std::memmove(r.data(), r.data() + 1, size_t(e - 1));
        r[size_t(e - 1)] = 0;
        for (int j = 0; j < e; ++j) r[size_t(j)] ^= f.mul(factor, g[size_t(j + 1)]);
    }
    return r;
}

}  // namespace fuzz

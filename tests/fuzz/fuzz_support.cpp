#include "fuzz_support.h"

#include <cstdlib>

// The library's error lines would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QUEL_LOG_QUIET", "1", 0);
    return 0;
}

namespace fuzz {

std::vector<uint8_t> sampleQrModules(const uint8_t* image, int side, int pixels) {
    const int w = (side + 8) * pixels;
    std::vector<uint8_t> m(size_t(side) * size_t(side));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            m[size_t(r) * side + c] = image[size_t((r + 4) * pixels + pixels / 2) * w + (c + 4) * pixels + pixels / 2];
    return m;
}

}  // namespace fuzz

// The linear scanline detector (every linear codec) on small frames, with
// and without a direction hint and add-on reading.
#include <memory>

#include "fuzz_linear_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::readLinearFrame(data, size, [](uint8_t options) {
        return std::unique_ptr<LinearCodeDetector>(new LinearCodeDetector(options & 2));
    });
    return 0;
}

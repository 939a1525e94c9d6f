// The EAN-13 and UPC-A template recognizer on small frames, with and without
// a direction hint. The run time of each input is bounded by the fuzzer's
// timeout: textured frames must not cost much more than a photograph.
#include <memory>

#include "LinearCodeRecognizer.h"
#include "fuzz_linear_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::readLinearFrame(data, size, [](uint8_t) {
        return std::unique_ptr<LinearCodeRecognizer>(new LinearCodeRecognizer(0, 1));
    });
    return 0;
}

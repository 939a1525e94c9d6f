// The Micro QR detector on small frames: the finder search, then the frame fit
// of the symbol's corners. A fitted side is a Micro QR side and the corners
// lie inside the frame.
#include "MicroQRPatternsDetector.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Frame frame(in, 128, 128);
    qor::matrix<uint8_t> image(frame.height, frame.width, frame.pixels.data());
    MicroQRPatternsDetector detector;
    const float w = float(frame.width), h = float(frame.height);
    Point2f region[4] = {{0.0f, h}, {0.0f, 0.0f}, {w, 0.0f}, {w, h}};
    if (!detector.detectMicroQR(image, region)) return 0;
    uint16_t corners[8] = {};
    const int side = detector.fitMicroQRFrame(image, corners);
    if (side != 0) {
        FUZZ_CHECK(side == 11 || side == 13 || side == 15 || side == 17);
        for (int k = 0; k < 4; ++k) {
            FUZZ_CHECK(corners[k] < frame.width);
            FUZZ_CHECK(corners[4 + k] < frame.height);
        }
    }
    return 0;
}

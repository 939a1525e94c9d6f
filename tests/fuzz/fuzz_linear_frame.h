// The linear readers' fuzz input: an options byte, then a small frame (see
// fuzz::Frame). The reader gets the whole frame as its region, and a
// direction hint when bit 0 is set (bits 1-7 the angle in steps of pi / 64).
#pragma once

#include <cmath>

#include "LinearCodeDetector.h"
#include "fuzz_support.h"

namespace fuzz {

// Runs the reader made by make(options) over the frame; a read has a text and
// a type and leaves finite outline corners.
template <class Make>
void readLinearFrame(const uint8_t* data, size_t size, Make make) {
    Input in(data, size);
    const uint8_t options = in.byte();
    Frame frame(in, 256, 64);
    qor::matrix<uint8_t> image(frame.height, frame.width, frame.pixels.data());
    const float w = float(frame.width), h = float(frame.height);
    float quad[8] = {0.0f, h, 0.0f, 0.0f, w, 0.0f, w, h};
    const float angle = float(options >> 1) * (3.1415927f / 64.0f);
    const Point2f hint = (options & 1) ? Point2f{std::cos(angle), std::sin(angle)} : Point2f{0.0f, 0.0f};
    auto reader = make(options);
    if (reader->process(image, hint, quad, nullptr, 0.5f)) {
        const LinearResult& r = reader->results[reader->bestIndex];
        FUZZ_CHECK(!r.text.empty());
        FUZZ_CHECK(r.type != 0);
        for (float v : quad) FUZZ_CHECK(std::isfinite(v));
    }
}

}  // namespace fuzz

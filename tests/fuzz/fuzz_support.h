// Shared pieces of the fuzz targets: a reader that takes parameters from the
// front of the input, a property check that aborts (libFuzzer then keeps the
// input as a crash), and module sampling of generated QR symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A failed property is a finding like a crash: report it and abort.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

struct ImageHandle;

namespace fuzz {

// Takes bytes from the front of the input; past its end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() {
        const uint16_t lo = byte();
        return uint16_t(lo | uint16_t(byte()) << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    // A value in [lo, hi].
    int range(int lo, int hi) { return lo + int(u32() % uint32_t(hi - lo + 1)); }
    int smallRange(int lo, int hi) { return lo + int(byte() % (hi - lo + 1)); }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* rest() const { return data_ + pos_; }
    std::vector<uint8_t> restBytes() const { return std::vector<uint8_t>(rest(), rest() + remaining()); }
    // The rest of the input as text, stopping at a NUL.
    std::string restText() const {
        std::string s;
        for (size_t i = pos_; i < size_ && data_[i] != 0; ++i) s += char(data_[i]);
        return s;
    }
    // n bytes of the rest, repeated to length when the input is short (zeros when empty).
    std::vector<uint8_t> fill(size_t n) {
        std::vector<uint8_t> out(n, 0);
        const size_t have = remaining();
        for (size_t i = 0; i < n && have > 0; ++i) out[i] = data_[pos_ + i % have];
        pos_ = size_;
        return out;
    }
    // n bits of the rest as module bytes (one module per bit, most significant first).
    std::vector<uint8_t> bits(size_t n, uint8_t one, uint8_t zero) {
        std::vector<uint8_t> out(n, zero);
        for (size_t i = 0; i < n && pos_ + i / 8 < size_; ++i)
            if ((data_[pos_ + i / 8] >> (7 - i % 8)) & 1) out[i] = one;
        pos_ = size_;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The text restricted to an alphabet: each byte picks a character.
inline std::string mapToAlphabet(const std::string& bytes, const std::string& alphabet) {
    std::string s;
    for (unsigned char c : bytes) s += alphabet[c % alphabet.size()];
    return s;
}

// One sample per module from a rendered QR image of `pixels` pixels a module
// and a quiet zone of four modules: side x side bytes, 255 light, 0 dark.
std::vector<uint8_t> sampleQrModules(const uint8_t* image, int side, int pixels);

// Frees an image of the generator's C interface (null is allowed).
void releaseImage(::ImageHandle* image);

// Reed-Solomon parity of one block by a plain reference encoder: the
// remainder of data(x) x^e by prod (x - alpha^(b + i)), over the DataMatrix
// field (0x12D, b = 1) or the QR field (0x11D, b = 0).
std::vector<uint8_t> rsParity(bool dataMatrix, const uint8_t* data, int k, int e);

// A small xorshift generator: fuzz inputs carry its seed, so that the
// positions it picks follow from the input alone.
struct XorShift {
    uint32_t x;
    explicit XorShift(uint32_t seed) : x(seed | 1u) {}
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

}  // namespace fuzz

namespace fuzz {

// A small gray frame: width and height from the input (1..maxWidth,
// 1..maxHeight), then the pixels; the buffer holds exactly the frame.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    Frame(Input& in, int maxWidth, int maxHeight) {
        width = in.smallRange(1, maxWidth);
        height = in.smallRange(1, maxHeight);
        // Either every pixel from the input, or one bit a pixel (black and white).
        if (in.byte() & 1)
            pixels = in.bits(size_t(width) * height, 255, 0);
        else
            pixels = in.fill(size_t(width) * height);
    }
};

}  // namespace fuzz

// Bit streams of QR data, most significant bit first from bit 7 of the first
// byte. The reader never touches a byte at or past its limit: bits beyond the
// limit read as 0, and the caller checks the remaining budget first.
#pragma once

#include <cstdint>

class QrBitReader {
public:
    QrBitReader(const uint8_t* data, uint32_t bytes) : data_(data), limitBits_(uint64_t(bytes) * 8) {}

    uint64_t position() const { return pos_; }
    uint64_t limit() const { return limitBits_; }
    uint64_t remaining() const { return pos_ < limitBits_ ? limitBits_ - pos_ : 0; }
    bool has(uint64_t bits) const { return bits <= remaining(); }
    // Bytes touched so far: whole bytes passed, plus one inside a byte.
    uint64_t bytesTouched() const { return (pos_ + 7) / 8; }

    // Up to 32 bits.
    uint32_t peek(int bits) const {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) v = (v << 1) | bitAt(pos_ + uint64_t(i));
        return v;
    }
    uint32_t read(int bits) {
        uint32_t v = peek(bits);
        pos_ += uint64_t(bits);
        return v;
    }
    void skip(uint64_t bits) { pos_ += bits; }

private:
    uint32_t bitAt(uint64_t p) const {
        if (p >= limitBits_) return 0;
        return (data_[p >> 3] >> (7 - (p & 7))) & 1u;
    }

    const uint8_t* data_;
    uint64_t limitBits_;
    uint64_t pos_ = 0;
};

class QrBitWriter {
public:
    // The output must be cleared by the caller; writes past capacity bytes are dropped
    // and reported by overflowed().
    QrBitWriter(uint8_t* out, uint32_t capacity) : out_(out), capacityBits_(uint64_t(capacity) * 8) {}

    void write(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (pos_ >= capacityBits_) {
                overflow_ = true;
            } else if ((value >> i) & 1u) {
                out_[pos_ >> 3] |= uint8_t(0x80u >> (pos_ & 7));
            }
            ++pos_;
        }
    }
    uint64_t position() const { return pos_; }
    bool overflowed() const { return overflow_; }

private:
    uint8_t* out_;
    uint64_t capacityBits_;
    uint64_t pos_ = 0;
    bool overflow_ = false;
};

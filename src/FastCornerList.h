// The growing corner list of the FAST detection routines (internal).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "FastCorners.h"

// A malloc'ed list that grows by doubling, at most once per row, so that a
// whole row of corners always fits.
struct FastCornerList {
    FastCorner* data = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t rowLength = 0;

    // 512 records doubled until a row (width - 6 corners) fits; false when
    // memory ran out.
    bool start(int32_t width) {
        rowLength = width - 6 > 0 ? width - 6 : 0;
        capacity = 512;
        while (capacity < rowLength) capacity *= 2;
        data = static_cast<FastCorner*>(std::malloc(size_t(capacity) * sizeof(FastCorner)));
        return data != nullptr;
    }
    // Room for one more row; false (the list released, count 0) when memory ran out.
    bool reserveRow() {
        if (count + rowLength < capacity) return true;
        const int32_t grown = capacity * 2;
        void* p = std::realloc(data, size_t(grown) * sizeof(FastCorner));
        if (!p) {
            fail();
            return false;
        }
        data = static_cast<FastCorner*>(p);
        capacity = grown;
        return true;
    }
    void push(int32_t x, int32_t y, uint8_t score, uint8_t polarity) {
        FastCorner& c = data[count++];
        c.x = int16_t(x);
        c.y = int16_t(y);
        c.score = score;
        c.flag = polarity;
    }
    void fail() {
        std::free(data);
        data = nullptr;
        count = 0;
    }
};

// Nested-quadrilateral search: confirms a finder-pattern candidate by finding,
// in a square window of a two-level frame, one convex, roughly square
// quadrilateral boundary that encloses two others with nearly its centre.
#pragma once

#include <cstdint>

#include "qor/ContoursStorage.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

class ContourAnalyzer {
public:
    static constexpr int kMaxQuads = 20;

    ContourAnalyzer();
    ~ContourAnalyzer();
    ContourAnalyzer(const ContourAnalyzer&) = delete;
    ContourAnalyzer& operator=(const ContourAnalyzer&) = delete;

    // Forgets the accepted quadrilaterals and the frame's boundary map; call
    // once per frame before its first window.
    void reset();
    // Searches the window of half size r around (cx, cy) of the frame; returns
    // the area of the quadrilateral accepted by this call (appended to found),
    // or 0. maxDist bounds both the size error and the distance of its centre
    // from (cx, cy).
    float evaluateWindow(const qor::matrix<uint8_t>& image, float cx, float cy, float r, float maxDist);

    ContoursStorage storage;
    Quad16* candidates = nullptr;  // kMaxQuads quadrilaterals of the current window
    Contour polygon;
    Contour scratch;
    Quad16* found = nullptr;       // kMaxQuads accepted since the last reset
    int32_t foundCount = 0;
    bool contoursReady = false;
    bool planeReady = false;
    uint16_t* nestCounts = nullptr;
};

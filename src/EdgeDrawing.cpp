#include "src/EdgeDrawing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qor/Convolution.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "qor/VectorTypes.h"

namespace {

// The scalar form of a cell word (magnitude | direction << 8).
QOR_INLINE uint16_t cellWord(int16_t dx, int16_t dy, uint32_t shift, uint8_t threshold) {
    const uint8_t ax = uint8_t(std::abs(int32_t(dx) >> shift));
    const uint8_t ay = uint8_t(std::abs(int32_t(dy) >> shift));
    const uint8_t s = uint8_t(ax + ay);
    return uint16_t((s > threshold ? s : 0) | (ax >= ay ? 0x100 : 0));
}

#if QOR_HAVE_VECTORS
// N 16-bit lanes.
template <int N>
struct WordLanes {
    typedef uint16_t v __attribute__((vector_size(2 * N)));
};

// The 32-bit lanes of a and then b (each at most 0x7FFF) stored as 2N words.
template <int N>
QOR_INLINE void storeWords(uint16_t* out, const typename qor::simd::Lanes<N>::i32& a,
                           const typename qor::simd::Lanes<N>::i32& b) {
    typedef typename qor::simd::Lanes<N>::u16Pairs W;
#if QOR_X86_BUILTINS
    if constexpr (N == 4) {
        qor::simd::store(out, (W)__builtin_ia32_packssdw128((__v4si)a, (__v4si)b));
        return;
    } else if constexpr (N == 8) {
        // The packs work per 128-bit half: a0-3 b0-3 a4-7 b4-7.
        const __v4di packed = (__v4di)__builtin_ia32_packssdw256((__v8si)a, (__v8si)b);
        qor::simd::store(out, (W)__builtin_ia32_permdi256(packed, 0xD8));
        return;
    }
#endif
    typedef typename WordLanes<N>::v Half;
    qor::simd::store(out, __builtin_convertvector(a, Half));
    qor::simd::store(out + N, __builtin_convertvector(b, Half));
}
#endif

// Cell words of n gradient pairs. The vector copies take 2N pairs at a time in
// 32-bit lanes (dx the low half of a pair, dy the high half) with the scalar
// form's operations, and pack the words to 16 bits (each at most 0x1FF).
template <int N>
QOR_INLINE void cellWordsBody(const int16_t* g, size_t n, uint32_t shift, uint8_t threshold, uint16_t* out) {
    size_t i = 0;
#if QOR_HAVE_VECTORS
    if constexpr (N > 0) {
        using namespace qor::simd;
        typedef typename Lanes<N>::i32 I;
        typedef typename Lanes<N>::u32 U;
        const I limit = I{} + int32_t(threshold);
        const int32_t s = int32_t(shift);
        auto words = [&](const int16_t* p) QOR_INLINE_LAMBDA {
            const U pair = load<U>(p);
            const I dx = (I(pair << 16) >> 16) >> s, dy = (I(pair) >> 16) >> s;
            const I ax = (dx < 0 ? -dx : dx) & 255, ay = (dy < 0 ? -dy : dy) & 255;
            const I sum = (ax + ay) & 255;
            return I((sum > limit ? sum : 0) | ((ax >= ay) & 0x100));
        };
        for (; i + 2 * N <= n; i += 2 * N) storeWords<N>(out + i, words(g + 2 * i), words(g + 2 * (i + N)));
    }
#endif
    for (; i < n; ++i) out[i] = cellWord(g[2 * i], g[2 * i + 1], shift, threshold);
}

// Whether an EdgeCell is the 16-bit word magnitude | direction << 8 |
// isEdge << 9 (the compiler's usual layout of the fields).
bool cellsAreWords() {
    static const bool words = [] {
        const EdgeCell m{1, 0, 0}, d{0, 1, 0}, e{0, 0, 1};
        uint16_t wm, wd, we;
        std::memcpy(&wm, &m, 2);
        std::memcpy(&wd, &d, 2);
        std::memcpy(&we, &e, 2);
        return wm == 1 && wd == 0x100 && we == 0x200;
    }();
    return words;
}

QOR_BY_COPY(cellWordsByCopy, (const int16_t* g, size_t n, uint32_t shift, uint8_t threshold, uint16_t* out),
            (g, n, shift, threshold, out), cellWordsBody)

}  // namespace

uint16_t edgeCellWord(int16_t dx, int16_t dy, uint32_t shift, uint8_t threshold) {
    return cellWord(dx, dy, shift, threshold);
}

void edgeCellWords(const int16_t* gradient, size_t n, uint32_t shift, uint8_t threshold, uint16_t* words) {
    cellWordsByCopy(gradient, n, shift, threshold, words);
}

EdgeDrawing::EdgeDrawing() = default;

EdgeDrawing::~EdgeDrawing() = default;

void EdgeDrawing::setSize(ImageSize size) {
    if (size.width == width && size.height == height) return;
    if (shapeMap(size)) std::fill_n(edgeMap.get(), size_t(width) * height, EdgeCell{0, 0, 0});
}

bool EdgeDrawing::shapeMap(ImageSize size) {
    if (size.width == width && size.height == height) return width > 0;
    if (size.width == 0 || size.height == 0) {
        QLOG_ERROR("EdgeDrawing::setSize: Non-positive width and/or height (%d x %d).  Changing both to zero...\n",
                   int(size.width), int(size.height));
        width = height = 0;
        chain.entries.clear();
        chain.resetCursors();
        return false;
    }
    if (size.width > kMaxSide || size.height > kMaxSide) {
        // Chain positions are 16-bit signed points: a larger side would wrap
        // them and send the walks outside the map.
        QLOG_ERROR("EdgeDrawing::setSize: Width and/or height (%d x %d) above %d.  Changing both to zero...\n",
                   int(size.width), int(size.height), int(kMaxSide));
        width = height = 0;
        chain.entries.clear();
        chain.resetCursors();
        return false;
    }
    width = size.width;
    height = size.height;
    const size_t n = size_t(width) * height;
    if (mapCapacity < n) {
        edgeMap.reset(new EdgeCell[n]);
        mapCapacity = n;
    }
    chain.entries.assign((size_t(width) + height) * 8, Point16(0, 0));
    chain.resetCursors();
    return true;
}

bool EdgeDrawing::detect(const Image* image, uint16_t interval, uint16_t gradientLimit, uint16_t anchorLimit,
                         uint32_t gradientKind) {
    anchors.clear();
    anchorCursor = 0;
    if (!image) {
        QLOG_ERROR("EdgeDrawing::detect: no image.\n");
        return false;
    }
    if (interval == 0) {
        QLOG_ERROR("EdgeDrawing::detect: scan interval 0 refused.\n");
        return false;
    }
    scanInterval = interval;
    gradientThreshold = gradientLimit;
    anchorThreshold = anchorLimit;
    // Every cell is written below: the map is not cleared first.
    if (!shapeMap(image->size())) return false;

    // The gradient normalised as Image::filteredNormalized(gradientKind) makes
    // it (filtered(1) shifted by the kind's kernel sum), shifted here as it is
    // read rather than copied into an image of its own.
    ImagePtr gradient = image->filtered(1);
    const uint32_t shift = 1 + kernelSumShift(gradientKind);
    if (!gradient || gradient->format() != media::FORMAT_GRAY32 || uint32_t(gradient->width()) != width ||
        uint32_t(gradient->height()) != height || !gradient->data()) {
        QLOG_ERROR("EdgeDrawing::detect: no gradient image.\n");
        return false;
    }
    const int16_t* g = reinterpret_cast<const int16_t*>(gradient->data());
    const uint8_t threshold = uint8_t(gradientThreshold);
    const size_t n = size_t(width) * height;
    EdgeCell* cells = edgeMap.get();
    // The cells as 16-bit words where the compiler lays the fields out so,
    // else cell by cell.
    if (cellsAreWords()) {
        edgeCellWords(g, n, shift, threshold, reinterpret_cast<uint16_t*>(cells));
    } else {
        for (size_t i = 0; i < n; ++i) {
            const uint16_t w = edgeCellWord(g[2 * i], g[2 * i + 1], shift, threshold);
            cells[i] = EdgeCell{uint16_t(w & 255), uint16_t(w >> 8), 0};
        }
    }
    findAnchors();
    return true;
}

void EdgeDrawing::findAnchors() {
    anchors.clear();
    anchorCursor = 0;
    const int32_t w = int32_t(width), h = int32_t(height);
    if (width == 0 || w - 3 < 4 || scanInterval == 0) return;
    const int32_t step = scanInterval;
    // An anchor stands at least the threshold above a neighbour: cells below
    // it (most of them, 0 off the edges) are passed over unexamined.
    const uint32_t least = anchorThreshold;
    for (int32_t y = 3; y < h - 4; y += step) {
        const EdgeCell* row = &cell(0, y);
        int32_t x = 3;
#if QOR_HAVE_VECTORS
        // Eight cells at a time where cells are words (magnitude the low
        // byte): a group without a magnitude of at least `least` is passed.
        if (cellsAreWords() && least <= 255) {
            typedef int16_t i16x8 __attribute__((vector_size(16)));
            const i16x8 floor = i16x8{} + int16_t(least);
            for (; x + 8 <= w - 3; x += 8) {
                i16x8 words;
                std::memcpy(&words, row + x, sizeof words);
                const i16x8 passes = (words & 255) >= floor;
                uint64_t halves[2];
                std::memcpy(halves, &passes, sizeof halves);
                if ((halves[0] | halves[1]) == 0) continue;
                for (int32_t k = x; k < x + 8; ++k)
                    if (row[k].magnitude >= least && isAnchor(k, y)) anchors.push_back(Point16(k, y));
            }
        }
#endif
        for (; x <= w - 4; ++x)
            if (row[x].magnitude >= least && isAnchor(x, y)) anchors.push_back(Point16(x, y));
    }
    for (int32_t y = 3; y <= h - 5; ++y) {
        const EdgeCell* row = &cell(0, y);
        for (int32_t x = 3; x < w - 3; x += step)
            if (row[x].magnitude >= least && isAnchor(x, y)) anchors.push_back(Point16(x, y));
    }
}

bool EdgeDrawing::isAnchor(int32_t x, int32_t y) const {
    const int32_t t = anchorThreshold;
    const EdgeCell& c = cell(x, y);
    const int32_t m = c.magnitude;
    int32_t before, after, beyond;
    if (c.direction == 1) {
        before = cell(x - 1, y).magnitude;
        after = cell(x + 1, y).magnitude;
        beyond = cell(x + 2, y).magnitude;
    } else if (c.direction == 0) {
        before = cell(x, y - 1).magnitude;
        after = cell(x, y + 1).magnitude;
        beyond = cell(x, y + 2).magnitude;
    } else {
        return false;
    }
    return m - before >= t && (m - after >= t || (m >= after && after - beyond >= t));
}

bool EdgeDrawing::onFrame(int32_t x, int32_t y) const {
    return x <= 2 || y <= 2 || x >= int32_t(width) - 2 || y >= int32_t(height) - 2;
}

bool EdgeDrawing::store(Point16 p, End end) {
    if (end == kFront) {
        if (chain.front <= 0) return false;
        chain.entries[size_t(--chain.front)] = p;
    } else {
        if (chain.back >= int32_t(chain.entries.size())) return false;
        chain.entries[size_t(chain.back++)] = p;
    }
    return true;
}

Point16 EdgeDrawing::lastStored(End end) const {
    return chain.entries[size_t(end == kFront ? chain.front : chain.back - 1)];
}

void EdgeDrawing::walk(Walk direction, int32_t x, int32_t y, End end) {
    // A loop rather than one call per turn: a long zig-zag edge turns at
    // almost every pixel.
    for (;;) {
        const bool horizontal = direction == kWalkRight || direction == kWalkLeft;
        const uint32_t wanted = horizontal ? 0u : 1u;
        for (;;) {
            EdgeCell& c = cell(x, y);
            if (c.magnitude == 0 || c.direction != wanted || c.isEdge || onFrame(x, y)) break;
            c.isEdge = 1;
            if (!store(Point16(x, y), end)) return;
            // The three pixels ahead: the lower-coordinate side wins ties with
            // both others, the higher side must beat both, else straight on.
            int32_t ax, ay, bx, by, cx, cy;  // lower side, straight, higher side
            switch (direction) {
                case kWalkRight: ax = bx = cx = x + 1; ay = y - 1; by = y; cy = y + 1; break;
                case kWalkLeft: ax = bx = cx = x - 1; ay = y - 1; by = y; cy = y + 1; break;
                case kWalkDown: ay = by = cy = y + 1; ax = x - 1; bx = x; cx = x + 1; break;
                default: ay = by = cy = y - 1; ax = x - 1; bx = x; cx = x + 1; break;
            }
            const int32_t ma = cell(ax, ay).magnitude, mb = cell(bx, by).magnitude, mc = cell(cx, cy).magnitude;
            if (ma >= mb && ma >= mc) {
                x = ax;
                y = ay;
            } else if (mc > ma && mc > mb) {
                x = cx;
                y = cy;
            } else {
                x = bx;
                y = by;
            }
        }

        // The edge bends where the walk met a pixel of the other direction.
        const EdgeCell& c = cell(x, y);
        if (c.magnitude == 0 || c.direction == wanted || c.isEdge || onFrame(x, y)) return;
        const int32_t room = int32_t(chain.entries.size() / 2) - (chain.back - chain.front);
        if (room <= int32_t(horizontal ? height : width)) return;
        const Point16 last = lastStored(end);
        if (horizontal) {
            const int32_t side = direction == kWalkRight ? x + 1 : x - 1;
            if (y > last.y) {
                direction = kWalkDown;
            } else if (y < last.y) {
                direction = kWalkUp;
            } else {
                const EdgeCell& b0 = cell(x, y + 1);
                const EdgeCell& b1 = cell(side, y + 1);
                const EdgeCell& a0 = cell(x, y - 1);
                const EdgeCell& a1 = cell(side, y - 1);
                const int32_t below = int32_t(b0.direction == 1) + int32_t(b1.direction == 1);
                const int32_t above = int32_t(a0.direction == 1) + int32_t(a1.direction == 1);
                const int32_t sumBelow = b0.magnitude + b1.magnitude, sumAbove = a0.magnitude + a1.magnitude;
                direction = (below > above || (below == above && sumBelow > sumAbove)) ? kWalkDown : kWalkUp;
            }
        } else {
            const int32_t side = direction == kWalkDown ? y + 1 : y - 1;
            if (x > last.x) {
                direction = kWalkRight;
            } else if (x < last.x) {
                direction = kWalkLeft;
            } else {
                const EdgeCell& l0 = cell(x - 1, y);
                const EdgeCell& l1 = cell(x - 1, side);
                const EdgeCell& r0 = cell(x + 1, y);
                const EdgeCell& r1 = cell(x + 1, side);
                const int32_t left = int32_t(l0.direction == 0) + int32_t(l1.direction == 0);
                const int32_t right = int32_t(r0.direction == 0) + int32_t(r1.direction == 0);
                const int32_t sumLeft = l0.magnitude + l1.magnitude, sumRight = r0.magnitude + r1.magnitude;
                direction = (left > right || (left == right && sumLeft > sumRight)) ? kWalkLeft : kWalkRight;
            }
        }
    }
}

const EdgeChainBuffer* EdgeDrawing::nextChain() {
    chain.resetCursors();
    while (anchorCursor < anchors.size() && cell(anchors[anchorCursor].x, anchors[anchorCursor].y).isEdge)
        ++anchorCursor;
    if (anchorCursor >= anchors.size()) return nullptr;
    const Point16 a = anchors[anchorCursor];
    EdgeCell& anchor = cell(a.x, a.y);
    const bool vertical = anchor.direction == 1;
    walk(vertical ? kWalkDown : kWalkLeft, a.x, a.y, kBack);
    if (chain.back > chain.front) {
        // The anchor opens the back half; the front walk stores it again into
        // the same entry.
        anchor.isEdge = 0;
        ++chain.front;
    }
    walk(vertical ? kWalkUp : kWalkRight, a.x, a.y, kFront);
    ++anchorCursor;
    return &chain;
}

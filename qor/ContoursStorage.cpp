#include "qor/ContoursStorage.h"

#include <cstring>
#include <new>

#include "qor/Logger.h"
#include "qor/memory.h"
#include "qor/VectorTypes.h"

// ---- Contour ----

void Contour::release() {
    if (ownsPoints && points) alignedFree(points);
    points = nullptr;
    ownsPoints = false;
    capacity = 0;
    count = 0;
}

Point16* Contour::reserve(int32_t n) {
    if (points && capacity >= n) {
        count = 0;
        return points;
    }
    release();
    if (n <= 0) return nullptr;
    void* p = alignedMalloc(size_t(n) * sizeof(Point16), qor::kAlignment);
    if (!p) return nullptr;
    std::memset(p, 0, size_t(n) * sizeof(Point16));
    points = static_cast<Point16*>(p);
    ownsPoints = true;
    capacity = n;
    count = 0;
    return points;
}

Rect16 Contour::boundingBox() const {
    if (count == 0 || !points) return Rect16(0, 0, 0, 0);
    int32_t minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (uint32_t i = 1; i < count; ++i) {
        const Point16 p = points[i];
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    return Rect16(minX, minY, maxX + 1, maxY + 1);
}

// ---- ContoursStorage ----

ContoursStorage::ContoursStorage(uint32_t maxContours, int32_t maxPoints) {
    const uint32_t nContours = maxContours ? maxContours : kDefaultContours;
    const int32_t nPoints = maxPoints > 0 ? maxPoints : kDefaultPoints;
    contours = new (std::nothrow) Contour[nContours];
    void* p = alignedMalloc(size_t(nPoints) * sizeof(Point16), qor::kAlignment);
    if (!contours || !p) {
        // An empty storage would hold no contour for good: none is made.
        QLOG_ERROR("ContoursStorage: cannot allocate %u contours with %d points\n", nContours, nPoints);
        delete[] contours;
        contours = nullptr;
        if (p) alignedFree(p);
        throw std::bad_alloc();
    }
    std::memset(p, 0, size_t(nPoints) * sizeof(Point16));
    pointBuffer = static_cast<Point16*>(p);
    capacity = nContours;
    freePoints = nPoints;
}

ContoursStorage::~ContoursStorage() {
    // The records only borrow their points from pointBuffer.
    delete[] contours;
    if (pointBuffer) alignedFree(pointBuffer);
    if (workPlane) alignedFree(workPlane);
}

// ---- boundary map ----

namespace {

// The boundary map's values over columns x0 .. x1 - 1 of row y (0 on the
// outermost rows and columns, else 128 where a left, lower-left or lower
// neighbour differs).
void boundaryRow(int32_t rows, int32_t cols, const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t y,
                 int32_t x0, int32_t x1) {
    uint8_t* d = dst + size_t(y) * size_t(cols);
    if (y == 0 || y + 1 >= rows) {
        std::memset(d + x0, 0, size_t(x1 - x0));
        return;
    }
    if (x0 == 0) d[x0++] = 0;
    if (x1 == cols && x1 > x0) d[--x1] = 0;
    const uint8_t* s0 = src + size_t(y) * size_t(srcStride);
    const uint8_t* s1 = s0 + srcStride;
    int32_t x = x0;
#if QOR_X86_BUILTINS
    // Sixteen pixels at a time: 128 where any of the three neighbours differs.
    const __m128i mark = _mm_set1_epi8(char(128));
    const auto at = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 16 <= x1; x += 16) {
        const __m128i v = at(s0 + x);
        const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, at(s0 + x - 1)), _mm_cmpeq_epi8(v, at(s1 + x - 1))),
                                           _mm_cmpeq_epi8(v, at(s1 + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_andnot_si128(same, mark));
    }
#endif
    for (; x < x1; ++x) {
        const uint8_t v = s0[x];
        d[x] = (s0[x - 1] != v || s1[x - 1] != v || s1[x] != v) ? 128 : 0;
    }
}

// The boundary map over the area only (the rest of dst untouched).
void boundaryMapIn(int32_t rows, int32_t cols, const uint8_t* src, uint8_t* dst, int32_t srcStride, const Rect16& area) {
    for (int32_t y = area.y0; y < area.y1; ++y) boundaryRow(rows, cols, src, dst, srcStride, y, area.x0, area.x1);
}

}  // namespace

void makeBoundaryMap(int32_t rows, int32_t cols, const uint8_t* src, uint8_t* dst, int32_t srcStride) {
    if (rows <= 0 || cols <= 0 || !src || !dst) return;
    if (srcStride <= 0) srcStride = cols;
    boundaryMapIn(rows, cols, src, dst, srcStride, Rect16(0, 0, cols, rows));
}

// ---- tracing ----

namespace {

// Labels live in the low seven bits of a boundary pixel; 0 means unreached
// and 127 marks scanned and frame pixels, so a trace uses 1 .. 126.
constexpr int32_t kMaxLabel = 126;

struct Region {
    int32_t x0, y0, x1, y1;
    bool wholePlane;
};

// Sets the low seven bits of row y over columns x0 .. x1 - 1.
inline void markRow(uint8_t* row, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) row[x] |= 127;
}

// Turns every labelled pixel inside the area into a plain marked boundary
// pixel (255), which is foreign to every label, so the labels can be handed
// out again without a new trace taking an old one's pixels for its own.
void recycleLabels(uint8_t* plane, int32_t cols, const Rect16& area) {
    for (int32_t y = area.y0; y < area.y1; ++y) {
        uint8_t* row = plane + size_t(y) * size_t(cols);
        for (int32_t x = area.x0; x < area.x1; ++x) {
            const uint8_t v = row[x];
            const uint8_t low = v & 127;
            if ((v & 128) && low != 0 && low != 127) row[x] = 255;
        }
    }
}

class Tracer {
public:
    Tracer(ContoursStorage& s, uint8_t* plane, int32_t rows, int32_t cols, const Region& region, int32_t minLength,
           bool keepAllPoints)
        : storage_(s),
          plane_(plane),
          cols_(cols),
          region_(region),
          minLength_(minLength),
          keepAll_(keepAllPoints),
          maxSteps_(2 * (rows + cols)),
          maxRevisits_((rows < cols ? rows : cols) >> 2),
          clockwise_{1 - cols, 1, cols + 1, cols, cols - 1, -1, -cols - 1, -cols},
          counterClockwise_{-cols, -cols - 1, -1, cols - 1, cols, cols + 1, 1, 1 - cols} {}

    // Scans the region; false when the storage filled up.
    void scan() {
        Contour& first = storage_.contours[0];
        first.points = storage_.pointBuffer;
        first.ownsPoints = false;
        first.capacity = storage_.freePoints;
        first.count = 0;
        first.length = 0;
        for (int32_t y = region_.y0; y < region_.y1; y += 6) {
            uint8_t* row = plane_ + size_t(y) * size_t(cols_);
            for (int32_t x = region_.x0; x < region_.x1; ++x) {
                if (row[x] != 128) {
                    row[x] |= 127;
                    continue;
                }
                if (trace(y * cols_ + x, x, y)) return;  // storage full
            }
        }
    }

private:
    // Appends a point to the current record when it has room.
    void append(Contour& c, int32_t offset) {
        if (int64_t(c.count) >= c.capacity) return;
        const int32_t y = offset / cols_;
        c.points[c.count++] = Point16(offset - y * cols_, y);
    }

    int32_t nextLabel() {
        if (storage_.labelCounter >= kMaxLabel) {
            recycleLabels(plane_, cols_, storage_.labelledArea);
            storage_.labelledArea = Rect16(region_.x0, region_.y0, region_.x1, region_.y1);
            storage_.labelCounter = 0;
        }
        return ++storage_.labelCounter;
    }

    static int indexOf(const int32_t* table, int32_t offset) {
        for (int i = 0; i < 8; ++i)
            if (table[i] == offset) return i;
        return 0;
    }

    // One trace from the start pixel; true when the storage is full.
    bool trace(int32_t start, int32_t x, int32_t y) {
        Contour& rec = storage_.contours[storage_.count];
        const int32_t label = nextLabel();
        rec.count = 0;
        if (rec.capacity > 0) rec.points[rec.count++] = Point16(x, y);
        plane_[start] |= uint8_t(label);

        int32_t current = start, previous = start - 1;
        const int32_t* table = clockwise_;
        bool turn = true, back = false, reversed = false;
        int32_t steps = 0, revisits = 0;
        int b = 0;
        static const int kOrder[7] = {2, 3, 4, 5, 6, 7, 0};
        for (;;) {
            if (turn) b = indexOf(table, previous - current);
            int32_t next = -1;
            for (int k : kOrder) {
                const int32_t candidate = current + table[(b + k) & 7];
                if (plane_[candidate] & 128) {
                    next = candidate;
                    turn = (k != 4);
                    break;
                }
            }
            ++steps;
            if (next >= 0) {
                const int32_t low = plane_[next] & 127;
                if (low != 0 && low != label) {
                    next = -1;  // another trace's pixel, or a frame pixel
                } else if (next == start) {
                    back = true;
                } else if (low == label) {
                    ++revisits;
                } else {
                    plane_[next] |= uint8_t(label);
                }
            }
            if (next >= 0 && (turn || keepAll_)) append(rec, next);
            if (revisits > maxRevisits_) return false;
            if (next < 0) {
                if ((turn && !region_.wholePlane) || reversed) return false;
                reversed = true;
                current = start;
                previous = start + 1;
                table = counterClockwise_;
                turn = true;
                continue;
            }
            if (back && rec.count >= 1 && steps > minLength_ && steps > 4 * revisits) return store(rec, steps);
            previous = current;
            current = next;
            if (steps >= maxSteps_) return false;
        }
    }

    // Keeps the current record; true when that filled the storage.
    bool store(Contour& rec, int32_t steps) {
        rec.length = uint32_t(steps);
        storage_.freePoints -= int32_t(rec.count);
        storage_.pointsUsed += int32_t(rec.count);
        storage_.count += 1;
        if (uint32_t(storage_.count) >= storage_.capacity) {
            logPrint("INFO", currentLogger(), __FILE__, __LINE__, __func__, "ContoursStorage: too many contours.\n");
            return true;
        }
        Contour& next = storage_.contours[storage_.count];
        next.points = rec.points + rec.count;
        next.ownsPoints = false;
        next.capacity = storage_.freePoints;
        next.count = 0;
        next.length = 0;
        return false;
    }

    ContoursStorage& storage_;
    uint8_t* plane_;
    int32_t cols_;
    Region region_;
    int32_t minLength_;
    bool keepAll_;
    int32_t maxSteps_;
    int32_t maxRevisits_;
    int32_t clockwise_[8];
    int32_t counterClockwise_[8];
};

// Makes sure the work plane holds n bytes; false when memory ran out.
bool ensureWorkPlane(ContoursStorage& s, int32_t n) {
    if (s.workPlane && s.workPlaneSize >= n) return true;
    if (s.workPlane) alignedFree(s.workPlane);
    s.workPlane = static_cast<uint8_t*>(alignedMalloc(size_t(n), qor::kAlignment));
    s.workPlaneSize = s.workPlane ? n : 0;
    s.planeRows = s.planeCols = 0;
    return s.workPlane != nullptr;
}

}  // namespace

bool findContours(ContoursStorage& storage, const qor::matrix<uint8_t>& image, int32_t minLength,
                  bool planeReady, bool keepAllPoints, Point16 topLeft, Point16 bottomRight) {
    const int32_t rows = image.rows, cols = image.cols;
    if (int16_t(rows) == 0 || int16_t(cols) == 0) {
        QLOG_ERROR("Image has singleton dimension\n");
        return false;
    }
    // Pixel positions are stored as 16-bit points, and the pixels are read
    // row by row with unit column step.
    if (rows < 0 || cols < 0 || rows > 32767 || cols > 32767 || !image.data || image.colStride != 1 ||
        image.rowStride < cols) {
        QLOG_ERROR("findContours: unsupported image %d x %d (row stride %d, column stride %d)\n", rows, cols,
                   image.rowStride, image.colStride);
        return false;
    }
    if (!storage.contours || !storage.pointBuffer || storage.capacity == 0) {
        QLOG_ERROR("findContours: contour storage has no memory\n");
        return false;
    }

    Region region;
    region.x0 = topLeft.x > 0 ? topLeft.x : 0;
    region.y0 = topLeft.y > 0 ? topLeft.y : 0;
    region.x1 = bottomRight.x >= cols ? cols - 1 : bottomRight.x;
    region.y1 = bottomRight.y >= rows ? rows - 1 : bottomRight.y;
    region.wholePlane = region.x0 == 0 && region.y0 == 0 && region.x1 == cols - 1 && region.y1 == rows - 1;

    // The pixels the scan and its traces read: the region with its frame.
    const Rect16 regionArea(region.x0, region.y0, region.x1 > region.x0 ? region.x1 : region.x0,
                            region.y1 > region.y0 ? region.y1 : region.y0);
    const int32_t planeBytes = rows * cols;
    if (!ensureWorkPlane(storage, planeBytes)) {
        QLOG_ERROR("findContours: cannot allocate a work plane of %d bytes\n", planeBytes);
        return false;
    }
    uint8_t* plane = storage.workPlane;
    const bool sameLayout = storage.planeRows == rows && storage.planeCols == cols;

    if (planeReady && region.wholePlane) {
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(plane + size_t(y) * size_t(cols), image.data + size_t(y) * size_t(image.rowStride),
                        size_t(cols));
        // The outermost rows and columns must not hold boundary pixels, or a
        // trace could step off the plane.
        std::memset(plane, 0, size_t(cols));
        std::memset(plane + size_t(rows - 1) * size_t(cols), 0, size_t(cols));
        for (int32_t y = 1; y + 1 < rows; ++y) {
            plane[size_t(y) * size_t(cols)] = 0;
            plane[size_t(y) * size_t(cols) + size_t(cols - 1)] = 0;
        }
        storage.labelCounter = 0;
        storage.mappedArea = Rect16(0, 0, cols, rows);
    } else if (!planeReady || !sameLayout) {
        // A plane left by an earlier call is reused only with the layout it
        // was built for; otherwise the boundary map is made afresh, over the
        // region only: no trace reads a pixel outside the region's frame.
        boundaryMapIn(rows, cols, image.data, plane, image.rowStride, regionArea);
        storage.mappedArea = regionArea;
        storage.labelCounter = 0;
    } else if (!(regionArea.x0 >= storage.mappedArea.x0 && regionArea.y0 >= storage.mappedArea.y0 &&
                 regionArea.x1 <= storage.mappedArea.x1 && regionArea.y1 <= storage.mappedArea.y1)) {
        // A reused plane mapped over a smaller area: the map is completed
        // over the box around both, outside the mapped area only (no label
        // lies there, traces stay in their regions).
        const Rect16 old = storage.mappedArea;
        Rect16 grown = old;
        grown.unite(regionArea);
        for (int32_t y = grown.y0; y < grown.y1; ++y) {
            if (y < old.y0 || y >= old.y1) {
                boundaryRow(rows, cols, image.data, plane, image.rowStride, y, grown.x0, grown.x1);
                continue;
            }
            if (grown.x0 < old.x0) boundaryRow(rows, cols, image.data, plane, image.rowStride, y, grown.x0, old.x0);
            if (old.x1 < grown.x1) boundaryRow(rows, cols, image.data, plane, image.rowStride, y, old.x1, grown.x1);
        }
        storage.mappedArea = grown;
    }
    storage.planeRows = rows;
    storage.planeCols = cols;

    storage.count = 0;
    if (region.x1 <= region.x0 || region.y1 <= region.y0) return true;  // nothing to scan

    // Labels handed out on this plane so far lie inside labelledArea.
    const Rect16 area(region.x0, region.y0, region.x1, region.y1);
    if (storage.labelCounter == 0)
        storage.labelledArea = area;
    else
        storage.labelledArea.unite(area);

    // Frame: the region's outer rows and columns are marked so that no trace leaves it.
    markRow(plane + size_t(region.y0) * size_t(cols), region.x0, region.x1);
    markRow(plane + size_t(region.y1 - 1) * size_t(cols), region.x0, region.x1);
    for (int32_t y = region.y0; y < region.y1; ++y) {
        plane[size_t(y) * size_t(cols) + size_t(region.x0)] |= 127;
        plane[size_t(y) * size_t(cols) + size_t(region.x1 - 1)] |= 127;
    }

    Tracer(storage, plane, rows, cols, region, minLength, keepAllPoints).scan();

    storage.freePoints += storage.pointsUsed;
    storage.pointsUsed = 0;
    return true;
}

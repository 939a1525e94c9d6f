// Contour tracing: closed boundaries of an 8-bit image stored as lists of
// corner points.
//
// The image is turned into a boundary map (a pixel is a boundary pixel where
// its 2 x 2 neighbourhood {left, self, below-left, below} is not uniform), and
// boundaries are traced pixel by pixel from start pixels found on every sixth
// row of a region. Only traces that come back to their start are stored.
#pragma once

#include <cstdint>

#include "qor/Rect16.h"
#include "qor/containers.h"

// One traced contour. Its points are owned when made by reserve() and borrowed
// from the storage's shared buffer when the record lives in a ContoursStorage.
struct Contour {
    uint32_t count = 0;     // points stored
    int32_t capacity = 0;   // points that `points` can hold
    uint32_t length = 0;    // tracing steps (length in pixels); 0 until stored
    Point16* points = nullptr;
    bool ownsPoints = false;

    Contour() = default;
    Contour(const Contour&) = delete;
    Contour& operator=(const Contour&) = delete;
    ~Contour() { release(); }

    // Frees owned points; borrowed points are only let go.
    void release();
    // Room for n points, count 0: keeps the points when they suffice, else
    // allocates n zeroed points. Null (capacity 0) when memory ran out.
    Point16* reserve(int32_t n);
    // Smallest x, y and largest x, y plus one; (0, 0, 0, 0) without points.
    Rect16 boundingBox() const;
};

class ContoursStorage {
public:
    static constexpr uint32_t kDefaultContours = 8000;
    static constexpr int32_t kDefaultPoints = 384000;

    // 0 for either selects the default.
    explicit ContoursStorage(uint32_t maxContours = 0, int32_t maxPoints = 0);
    ~ContoursStorage();
    ContoursStorage(const ContoursStorage&) = delete;
    ContoursStorage& operator=(const ContoursStorage&) = delete;

    uint32_t capacity = 0;       // Contour records
    Contour* contours = nullptr;
    int32_t count = 0;           // contours stored by the last call
    int32_t freePoints = 0;      // points available in pointBuffer (all of it between calls)
    Point16* pointBuffer = nullptr;
    uint8_t* workPlane = nullptr;  // boundary map with trace marks, kept between calls
    int32_t workPlaneSize = 0;
    int32_t pointsUsed = 0;      // points handed out during the current call

    // Geometry and label state of the work plane, so that a reused plane is
    // read with the layout it was built for and labels stay unique on it.
    int32_t planeRows = 0;
    int32_t planeCols = 0;
    int32_t labelCounter = 0;    // last label handed out on the current plane (1 .. 126)
    Rect16 labelledArea{0, 0, 0, 0};  // regions traced since the labels were last recycled
    Rect16 mappedArea{0, 0, 0, 0};    // where the work plane holds the boundary map
};

// Traces the closed boundaries of the image region from topLeft to bottomRight
// (columns topLeft.x .. bottomRight.x - 1, rows topLeft.y .. bottomRight.y - 1,
// clipped to the image) into the storage. planeReady: the storage's work plane
// already holds this image's boundary map (a whole-image region then copies
// the image itself in as a prepared plane). keepAllPoints: store every pixel
// stepped onto instead of only the corners. False for an empty image.
bool findContours(ContoursStorage& storage, const qor::matrix<uint8_t>& image, int32_t minLength,
                  bool planeReady, bool keepAllPoints, Point16 topLeft, Point16 bottomRight);

// The boundary map of a rows x cols plane: 128 at boundary pixels, else 0; the
// outermost rows and columns stay 0. srcStride: bytes from one source row to
// the next (0: cols).
void makeBoundaryMap(int32_t rows, int32_t cols, const uint8_t* src, uint8_t* dst, int32_t srcStride = 0);

// Code alignment and module sampling of the 2-D readers: the QR code's
// outline and module matrix from the finder's correspondence grid (a
// homography per grid cell, or two fitted third-degree polynomial surfaces,
// and a second sampling at centres refined on the module edges),
// the Micro QR module sampler, the matrix resizers and the debug dumps of the
// alignment.
//
// Coordinates follow the QR grid's convention (QRPatternsDetector.h): module
// (row i, column j) is centred at the model point (j, i), image points are in
// pixel-centre coordinates of the binarised crop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"
#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"
#include "qor/Polynomial2D.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

class QRPatternsDetector;

// The directory separator of debug file names.
inline char pathSeparator() { return '/'; }

// Gives an 8-bit matrix rows x columns of new zero-filled storage (none for an
// empty size) when its size differs; the same size keeps the content.
void resizeByteMatrix(qor::matrix<uint8_t>& m, int32_t rows, int32_t columns);
// The same for a matrix of transforms; new elements are zero matrices.
void resizeTransformMatrix(qor::matrix<Matrix3x3>& m, int32_t rows, int32_t columns);

// Fills the modules (row r, column c) with start.x <= c < end.x and
// start.y <= r < end.y. T maps normalised image coordinates (x / n, y / n),
// n = max(rows, columns) of image, to normalised grid coordinates (c / m,
// r / m), m = max(rows, columns) of modules; each module gets the bilinear
// value of the image at its point (pixels outside read 0), rounded.
void sampleModuleGrid(const qor::matrix<uint8_t>& image, qor::matrix<uint8_t>& modules, const Matrix3x3& T,
                      Point16 start, Point16 end);

// Samples every module of a side x side matrix through the grid: first the
// homography of the four corner records over the whole code, then, when the
// grid has more than 2 x 2 records, each cell whose four records are valid
// through its own homography (inner cells, border rows and columns, then the
// four corner cells; border cells reach the border of the module matrix).
void fitModuleGrid(const qor::matrix<uint8_t>& binarized, qor::matrix<uint8_t>& modules,
                   const qor::matrix<Correspondence>& grid);

// A second sampling of the modules for codes whose grid drifts between its
// records (curved or blurred prints): starting from the module centres of the
// grid sampling, every centre is moved, in three rounds, by the mean offset
// of the module edges of its 5 x 5 neighbourhood from the half-way points
// between neighbouring centres, and the modules are sampled at the moved
// centres (bilinear, as the grid sampling). modules is side x side; false
// (modules untouched) for an unusable input.
bool refineModuleSampling(const qor::matrix<uint8_t>& binarized, const qor::matrix<Correspondence>& grid,
                          qor::matrix<uint8_t>& modules);

// Least-squares fit of px, py: normalised module point (u / side, v / side) to
// normalised image coordinates (x / w, y / w). Points beyond the first 20 that
// lie away from the code's corners count four times.
void fitWarpPolynomials(const qor::matrix<Correspondence>& points, Polynomial2D& px, Polynomial2D& py);
// Samples the cells [from.x, to.x) x [from.y, to.y) of dst from src through
// the polynomials (bilinear, pixels outside read 0).
void warpSampleModules(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, const Polynomial2D& px,
                       const Polynomial2D& py, Point16 from, Point16 to);
// Debug drawing into a 32-bit image: the module boundaries through the
// polynomials in red, every point record's image point in green.
void drawWarpGrid(Image& image, const qor::matrix<Correspondence>& points, const Polynomial2D& px,
                  const Polynomial2D& py, int32_t side);

// The transform of a Micro QR symbol from its outline corners (c0 at the
// finder, c1 and c3 the timing-edge ends, c2 opposite, pixel-centre crop
// coordinates): it maps the homogeneous image points (x, y, m) onto the unit
// square, (0, 0) at c0 and (1, 0) at the end of the symbol's first row, so
// that its inverse takes (column, row) / side to the image unmirrored.
Matrix3x3 microQRTransform(const int16_t x[4], const int16_t y[4], float m);
// The same from corners between pixels.
Matrix3x3 microQRTransform(const Point2f corners[4], float m);

// A read Micro QR symbol's outline corners (bottom-right, bottom-left, top-left
// at the finder, top-right; crop coordinates) moved to where its four edges,
// fitted on the gray crop, cross: each corner only within two modules of where
// it was. False, corners unchanged, when an edge is not found.
bool microQrCornersFromEdges(const qor::matrix<uint8_t>& gray, const qor::matrix<uint8_t>& binarized, int32_t side,
                             Point2f corners[4]);
// The map of module points (column, row) onto the image through the outline
// corners of a side x side symbol (bottom-right, bottom-left, top-left,
// top-right: the outer corners of the corner modules).
Matrix3x3 outlineModuleMap(int32_t side, const Point2f corners[4]);
// A QR symbol's outline corners (bottom-right, bottom-left, top-left,
// top-right; pixel-centre coordinates of gray) moved to where its four edges
// cross, each edge fitted through the sub-pixel edges of its dark border
// modules (modules: side x side, row by row, below 128 dark), searched up to
// two modules either way of where the corners put them, as a read code's
// corners are; each corner moves only within two modules. False, corners
// unchanged, when an edge is not found.
bool qrCornersFromEdges(const qor::matrix<uint8_t>& gray, int32_t side, const uint8_t* modules, Point2f corners[4]);
// A square DataMatrix symbol's border modules, row by row of its side: the
// solid legs (left column, bottom row) dark, the clock (top row from the
// left, right column from the bottom) dark at even steps and light between,
// the modules inside 128 (not known).
void dataMatrixBorder(int32_t side, std::vector<uint8_t>& out);
// A square DataMatrix symbol's outline corners (bottom-right, bottom-left at
// the solid legs' corner, top-left, top-right at the clock's corner) moved
// where its four edges cross, as qrCornersFromEdges does with the dark
// modules of dataMatrixBorder (side even, 10 to 144). False, corners
// unchanged, when an edge is not found.
bool dataMatrixCornersFromEdges(const qor::matrix<uint8_t>& gray, int32_t side, Point2f corners[4]);
// Samples every module (row r, column c) at ((c + 0.5, r + 0.5) / side)
// through T^-1, T as microQRTransform gives it: bilinear when a module is
// smaller than about a pixel, else the nearest pixel (outside reads 0).
void sampleCodeModules(const qor::matrix<uint8_t>& binarized, qor::matrix<uint8_t>& modules, const Matrix3x3& T);

// Writes an 8-bit matrix as a gray BMP file; false when it cannot be written.
bool writeByteMatrixBMP(const std::string& path, const qor::matrix<uint8_t>& m);

// What the QR alignment needs besides the grid.
struct QrAlignmentInput {
    const qor::matrix<uint8_t>* binarized = nullptr;  // the binarised crop
    const QRPatternsDetector* patterns = nullptr;     // the finder of the grid (polarity, pattern points)
    const Image* crop = nullptr;                      // the gray crop (debug dumps)
    const qor::matrix<uint8_t>* gray = nullptr;       // the gray crop's pixels (the outline's last corner)
    float scale = 1.0f;                               // crop pixel to frame pixel
    float originX = 0.0f, originY = 0.0f;             // the crop's top left in the frame
    float minSpan = 40.0f;
    bool polynomialWarp = false;
    const std::string* debugPrefix = nullptr;  // empty or null: no dumps
    int32_t regionIndex = 0;                   // debug names
};

// The QR alignment: the code's outer corners in frame pixels (corner 0 at the
// grid's bottom-right record, 1 bottom-left, 2 top-left, 3 top-right), the
// code's transform (crop points (x, y, m) onto the unit square whose corners
// (0, 1), (0, 0), (1, 0), (1, 1) are corners 0 to 3) and the module matrix,
// inverted for a light code on dark ground so that dark modules read below
// 128. False (quad and transform already written) when the outline covers less
// than minSpan squared, or the input is unusable.
bool alignQRGrid(const QrAlignmentInput& in, const qor::matrix<Correspondence>& grid, int32_t side, Quad& codeQuad,
                 qor::matrix<Matrix3x3>& codeTransform, qor::matrix<uint8_t>& modules);

#include "CodeAlignment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "QRPatternsDetector.h"
#include "SubpixelEdges.h"
#include "qor/Homography.h"
#include "qor/ImageReader.h"
#include "qor/Logger.h"
#include "qor/numeric.h"

namespace {

const Correspondence kZeroRecord{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};

// Record (r, c) of the grid; a static zero record outside it.
const Correspondence& record(const qor::matrix<Correspondence>& grid, int32_t r, int32_t c) {
    return grid.inside(r, c) ? grid(r, c) : kZeroRecord;
}

bool validRecord(const Correspondence& c) { return c.image.x >= 0.0f; }

int32_t maxSide(int32_t rows, int32_t cols) { return rows > cols ? rows : cols; }

// The pixel (x, y) of an 8-bit matrix; 0 outside.
inline float pixelOrZero(const qor::matrix<uint8_t>& image, int32_t x, int32_t y) {
    return (x >= 0 && y >= 0 && x < image.cols && y < image.rows) ? float(image(y, x)) : 0.0f;
}

// Bilinear value at (x, y) from the integer corner (i, j) and the fractions.
inline float bilinear(const qor::matrix<uint8_t>& image, int32_t i, int32_t j, float fx, float fy) {
    float p00, p10, p01, p11;
    if (i >= 0 && j >= 0 && i + 1 < image.cols && j + 1 < image.rows) {
        // The four pixels inside: read without the checks of each.
        const uint8_t* r0 = image.row(j) + int64_t(i) * image.colStride;
        const uint8_t* r1 = r0 + image.rowStride;
        p00 = float(r0[0]);
        p10 = float(r0[image.colStride]);
        p01 = float(r1[0]);
        p11 = float(r1[image.colStride]);
    } else {
        p00 = pixelOrZero(image, i, j);
        p10 = pixelOrZero(image, i + 1, j);
        p01 = pixelOrZero(image, i, j + 1);
        p11 = pixelOrZero(image, i + 1, j + 1);
    }
    const float top = p00 * (1.0f - fx) + p10 * fx;
    const float bottom = p01 * (1.0f - fx) + p11 * fx;
    return top + (bottom - top) * fy;
}

inline uint8_t roundedByte(float v) {
    const float r = std::floor(v + 0.5f);
    return uint8_t(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
}

// The transform from normalised image coordinates to normalised grid
// coordinates through four records (given in the order that maps them onto
// the unit square's (0, 0), (1, 0), (1, 1), (0, 1)).
Matrix3x3 imageToGrid(const Correspondence* const rec[4], float n, float m) {
    Correspondence pairs[4];
    for (int k = 0; k < 4; ++k) {
        pairs[k].model = Vector3f{rec[k]->image.x / n, rec[k]->image.y / n, 1.0f};
        pairs[k].image = Vector3f{rec[k]->model.x / m, rec[k]->model.y / m, 1.0f};
    }
    return squareToQuadHomography(pairs[0], pairs[1], pairs[2], pairs[3]);
}

int16_t truncated16(float v) { return int16_t(int32_t(v)); }

// The sampling maps work on coordinates divided by the crop's longer side, so
// the map of a code of a given pixel size has elements that shrink as powers
// of the code's share of the crop, and in a large crop its determinant falls
// below the inverse's fixed singularity bound. A homography is defined up to
// scale: scaled by a power of two (exactly) to a largest element of at least 1,
// its inverse is the same map, and bit for bit the same samples where the
// unscaled one was found.
Matrix3x3 inverseHomography(const Matrix3x3& T) {
    float largest = 0.0f;
    for (float v : T.m) largest = std::max(largest, std::fabs(v));
    if (!(largest > 0.0f) || !(largest < 1.0f)) return inverse3x3(T);
    int exponent = 0;
    std::frexp(largest, &exponent);  // largest = f 2^exponent, 0.5 <= f < 1
    Matrix3x3 scaled = T;
    for (float& v : scaled.m) v = std::ldexp(v, 1 - exponent);
    return inverse3x3(scaled);
}

}  // namespace

namespace {

// Re-creates the matrix as packed rows x columns of zero-filled storage unless
// it already has that shape; true when it was re-created.
template <class T>
bool recreateUnlessShaped(qor::matrix<T>& m, int32_t rows, int32_t columns) {
    if (rows < 0) rows = 0;
    if (columns < 0) columns = 0;
    if (m.rows == rows && m.cols == columns && m.rowStride == columns && m.colStride == 1 &&
        (m.data || int64_t(rows) * columns == 0))
        return false;
    return m.create(rows, columns);
}

}  // namespace

void resizeByteMatrix(qor::matrix<uint8_t>& m, int32_t rows, int32_t columns) {
    recreateUnlessShaped(m, rows, columns);
}

void resizeTransformMatrix(qor::matrix<Matrix3x3>& m, int32_t rows, int32_t columns) {
    // Created elements are identities; a new transform starts from zeros.
    if (recreateUnlessShaped(m, rows, columns)) m.fill(kZeroMatrix3x3);
}

void sampleModuleGrid(const qor::matrix<uint8_t>& image, qor::matrix<uint8_t>& modules, const Matrix3x3& T,
                      Point16 start, Point16 end) {
    if (!image.data || !modules.data || image.empty() || modules.empty()) return;
    const int32_t c0 = start.x < 0 ? 0 : start.x, r0 = start.y < 0 ? 0 : start.y;
    const int32_t c1 = end.x > modules.cols ? modules.cols : end.x;
    const int32_t r1 = end.y > modules.rows ? modules.rows : end.y;
    if (c0 >= c1 || r0 >= r1) return;
    const Matrix3x3 G = inverseHomography(T);
    const float m = float(maxSide(modules.rows, modules.cols));
    const float n = float(maxSide(image.rows, image.cols));
    const Vector3f dc = transformPoint(Vector3f{1.0f, 0.0f, 0.0f}, G);
    const Vector3f dr = transformPoint(Vector3f{0.0f, 1.0f, 0.0f}, G);
    Vector3f columnStart = transformPoint(Vector3f{float(c0), float(r0), m}, G);
    for (int32_t c = c0; c < c1; ++c) {
        Vector3f p = columnStart;
        for (int32_t r = r0; r < r1; ++r) {
            uint8_t value = 0;
            if (p.z != 0.0f) {
                const float x = n * p.x / p.z, y = n * p.y / p.z;
                if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e6f && std::fabs(y) < 1e6f) {
                    const float fi = std::floor(x), fj = std::floor(y);
                    value = roundedByte(bilinear(image, int32_t(fi), int32_t(fj), x - fi, y - fj));
                }
            }
            modules(r, c) = value;
            p = p + dr;
        }
        columnStart = columnStart + dc;
    }
}

namespace {

// Visits the transforms of the grid sampling in the order in which they
// write: the whole code through the four corner records, then, when the grid
// has more than 2 x 2 records, every cell whose four records are valid
// (inner cells, border rows and columns, the four corner cells), each with
// its module rectangle. visit(T, start, end), T as sampleModuleGrid takes it.
template <class Visit>
void visitGridCells(const qor::matrix<Correspondence>& grid, int32_t rows, int32_t cols, float n, Visit&& visit) {
    const int32_t R = grid.rows, C = grid.cols;
    const float m = float(maxSide(rows, cols));
    const Correspondence* whole[4] = {&record(grid, R - 1, 0), &record(grid, 0, 0), &record(grid, 0, C - 1),
                                      &record(grid, R - 1, C - 1)};
    visit(imageToGrid(whole, n, m), Point16(0, 0), Point16(cols, rows));
    if (R == 2 || C == 2) return;

    auto cell = [&](int32_t r, int32_t c) {
        const Correspondence* rec[4] = {&record(grid, r + 1, c), &record(grid, r, c), &record(grid, r, c + 1),
                                        &record(grid, r + 1, c + 1)};
        for (const Correspondence* p : rec)
            if (!validRecord(*p)) return;
        int32_t u0 = truncated16(record(grid, r, c).model.x), v0 = truncated16(record(grid, r, c).model.y);
        int32_t u1 = truncated16(record(grid, r + 1, c + 1).model.x);
        int32_t v1 = truncated16(record(grid, r + 1, c + 1).model.y);
        if (c == 0) u0 = 0;
        if (r == 0) v0 = 0;
        if (c == C - 2) {
            u1 = cols;
            v0 = r == 0 ? 0 : truncated16(record(grid, r, 1).model.y);
        }
        if (r == R - 2) v1 = rows;
        visit(imageToGrid(rec, n, m), Point16(u0, v0), Point16(u1, v1));
    };
    for (int32_t c = 1; c <= C - 3; ++c)
        for (int32_t r = 1; r <= R - 3; ++r) cell(r, c);
    for (int32_t c = 1; c <= C - 3; ++c) cell(0, c);
    for (int32_t r = 1; r <= R - 3; ++r) cell(r, 0);
    for (int32_t c = 1; c <= C - 3; ++c) cell(R - 2, c);
    for (int32_t r = 1; r <= R - 3; ++r) cell(r, C - 2);
    cell(0, 0);
    cell(R - 2, 0);
    cell(0, C - 2);
    cell(R - 2, C - 2);
}

}  // namespace

void fitModuleGrid(const qor::matrix<uint8_t>& binarized, qor::matrix<uint8_t>& modules,
                   const qor::matrix<Correspondence>& grid) {
    if (grid.rows < 2 || grid.cols < 2 || !grid.data || modules.empty() || binarized.empty()) return;
    const float n = float(maxSide(binarized.rows, binarized.cols));
    visitGridCells(grid, modules.rows, modules.cols, n, [&](const Matrix3x3& T, Point16 start, Point16 end) {
        sampleModuleGrid(binarized, modules, T, start, end);
    });
}

namespace {

// The image points (pixel-centre crop coordinates) of the module centres as
// the grid sampling reaches them; false for an unusable grid.
bool gridModuleCentres(const qor::matrix<Correspondence>& grid, int32_t side, float n, std::vector<Point2f>& centres) {
    if (grid.rows < 2 || grid.cols < 2 || !grid.data || side < 1) return false;
    centres.assign(size_t(side) * size_t(side), Point2f{-1e6f, -1e6f});
    const float m = float(side);
    visitGridCells(grid, side, side, n, [&](const Matrix3x3& T, Point16 start, Point16 end) {
        const Matrix3x3 G = inverseHomography(T);
        const int32_t c0 = start.x < 0 ? 0 : start.x, r0 = start.y < 0 ? 0 : start.y;
        const int32_t c1 = end.x > side ? side : end.x, r1 = end.y > side ? side : end.y;
        for (int32_t c = c0; c < c1; ++c)
            for (int32_t r = r0; r < r1; ++r) {
                const Vector3f p = transformPoint(Vector3f{float(c), float(r), m}, G);
                if (p.z == 0.0f) continue;
                const float x = n * p.x / p.z, y = n * p.y / p.z;
                if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e6f && std::fabs(y) < 1e6f)
                    centres[size_t(r) * size_t(side) + size_t(c)] = Point2f{x, y};
            }
    });
    return true;
}

inline float bilinearAt(const qor::matrix<uint8_t>& image, Point2f p) {
    if (!(std::fabs(p.x) < 1e6f && std::fabs(p.y) < 1e6f)) return 0.0f;
    const float fi = std::floor(p.x), fj = std::floor(p.y);
    return bilinear(image, int32_t(fi), int32_t(fj), p.x - fi, p.y - fj);
}

typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

// bilinearAt of four points at once, lane by lane the same operations (the
// floor from the truncation, exact below 1e6; points beyond that, or with a
// pixel outside the image, take bilinearAt itself).
__attribute__((always_inline)) inline Floats4 bilinearAt4(const qor::matrix<uint8_t>& image, const Floats4& x, const Floats4& y) {
    Floats4 out;
    const Ints4 tx = __builtin_convertvector(x, Ints4), ty = __builtin_convertvector(y, Ints4);
    const Floats4 ftx = __builtin_convertvector(tx, Floats4), fty = __builtin_convertvector(ty, Floats4);
    const Ints4 below = ftx > x, above = fty > y;  // -1 where the truncation rounded up
    const Floats4 fi = ftx + __builtin_convertvector(below, Floats4), fj = fty + __builtin_convertvector(above, Floats4);
    const Ints4 i = tx + below, j = ty + above;
    // |x| and |y| below 1e6 (false for NaN) and the four pixels inside, lane by lane.
    const Floats4 ax = Floats4(Ints4(x) & 0x7FFFFFFF), ay = Floats4(Ints4(y) & 0x7FFFFFFF);
    const Ints4 ok = (ax < 1e6f) & (ay < 1e6f) & (i >= 0) & (j >= 0) & (i < image.cols - 1) & (j < image.rows - 1);
    if (!(ok[0] & ok[1] & ok[2] & ok[3])) {
        for (int l = 0; l < 4; ++l) out[l] = bilinearAt(image, Point2f{x[l], y[l]});
        return out;
    }
    Floats4 p00, p10, p01, p11;
    for (int l = 0; l < 4; ++l) {
        const uint8_t* r0 = image.row(j[l]) + int64_t(i[l]) * image.colStride;
        const uint8_t* r1 = r0 + image.rowStride;
        p00[l] = float(r0[0]);
        p10[l] = float(r0[image.colStride]);
        p01[l] = float(r1[0]);
        p11[l] = float(r1[image.colStride]);
    }
    const Floats4 fx = x - fi, fy = y - fj;
    const Floats4 top = p00 * (1.0f - fx) + p10 * fx;
    const Floats4 bottom = p01 * (1.0f - fx) + p11 * fx;
    return top + (bottom - top) * fy;
}

constexpr int32_t kEdgeSteps = 16;

// The samples at k / kEdgeSteps of the way from a to b for k in 4 g + 1 ..
// 4 g + 4, into values[k].
__attribute__((always_inline)) inline void edgeSamples(const qor::matrix<uint8_t>& image, Point2f a, Point2f b, int32_t g, float* values) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    Floats4 t;
    for (int l = 0; l < 4; ++l) t[l] = float(4 * g + l + 1) / float(kEdgeSteps);
    const Floats4 v = bilinearAt4(image, a.x + dx * t, a.y + dy * t);
    for (int l = 0; l < 4; ++l) values[4 * g + l + 1] = v[l];
}

// The crossing nearest the middle among the steps from..to (step k between
// samples k - 1 and k; the first of equally near ones), and its distance
// from the middle; -1 and 1e9 when there is none.
inline float nearestCrossing(const float* values, int32_t from, int32_t to, float& bestDistance) {
    float best = -1.0f;
    bestDistance = 1e9f;
    float previous = values[from - 1] - 127.5f;
    for (int32_t k = from; k <= to; ++k) {
        const float t = float(k) / float(kEdgeSteps);
        const float value = values[k] - 127.5f;
        if ((previous < 0.0f) != (value < 0.0f)) {
            const float crossing = t - (1.0f / float(kEdgeSteps)) * value / (value - previous);
            const float distance = std::fabs(crossing - 0.5f);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = crossing;
            }
        }
        previous = value;
    }
    return best;
}

// Where the binarised image crosses the middle gray on the way from a to b:
// the crossing nearest the middle, as a fraction of the way; -1 when there
// is none. The middle samples come first: a crossing of steps 6..12 nearer
// than 3 / 16 to the middle is nearer than any of the other steps can be (a
// crossing of step k lies between (k - 1) / 16 and k / 16), and the outer
// samples are then not needed.
float edgeBetween(const qor::matrix<uint8_t>& image, Point2f a, Point2f b) {
    float values[kEdgeSteps + 1];
    edgeSamples(image, a, b, 1, values);
    edgeSamples(image, a, b, 2, values);
    float distance;
    const float middle = nearestCrossing(values, 6, 12, distance);
    if (distance < 3.0f / float(kEdgeSteps)) return middle;
    values[0] = bilinearAt(image, a);
    edgeSamples(image, a, b, 0, values);
    edgeSamples(image, a, b, 3, values);
    return nearestCrossing(values, 1, kEdgeSteps, distance);
}

}  // namespace

namespace {

// The sums over rows r0..r1 and the 2 kRadius + 1 columns from c0 + l of the
// four side-wide arrays, for the four lanes l, each lane adding its values in
// the order of a single neighbourhood's sum (rows down, columns across).
constexpr int32_t kRefineRadius = 2;
inline void neighbourhoodSums4(const float* a, const float* b, const float* c, const float* d, int32_t side, int32_t r0,
                               int32_t r1, int32_t c0, float* sa, float* sb, float* sc, float* sd) {
    Floats4 va = {}, vb = {}, vc = {}, vd = {};
    for (int32_t rr = r0; rr <= r1; ++rr) {
        const size_t row = size_t(rr) * size_t(side) + size_t(c0);
        for (int32_t k = 0; k <= 2 * kRefineRadius; ++k) {
            Floats4 x;
            std::memcpy(&x, a + row + size_t(k), sizeof x);
            va += x;
            std::memcpy(&x, b + row + size_t(k), sizeof x);
            vb += x;
            std::memcpy(&x, c + row + size_t(k), sizeof x);
            vc += x;
            std::memcpy(&x, d + row + size_t(k), sizeof x);
            vd += x;
        }
    }
    std::memcpy(sa, &va, sizeof va);
    std::memcpy(sb, &vb, sizeof vb);
    std::memcpy(sc, &vc, sizeof vc);
    std::memcpy(sd, &vd, sizeof vd);
}

}  // namespace

bool refineModuleSampling(const qor::matrix<uint8_t>& binarized, const qor::matrix<Correspondence>& grid,
                          qor::matrix<uint8_t>& modules) {
    const int32_t side = modules.rows;
    if (binarized.empty() || !binarized.data || modules.empty() || !modules.data || modules.cols != side)
        return false;
    const float n = float(maxSide(binarized.rows, binarized.cols));
    // Kept per thread from sampling to sampling.
    thread_local std::vector<Point2f> P, stepU, stepV, moved;
    thread_local std::vector<uint8_t> dark;
    thread_local std::vector<float> shiftU, countU, shiftV, countV;
    if (!gridModuleCentres(grid, side, n, P)) return false;
    const size_t count = size_t(side) * size_t(side);
    auto at = [side](int32_t r, int32_t c) { return size_t(r) * size_t(side) + size_t(c); };
    dark.assign(count, 0);
    for (std::vector<float>* v : {&shiftU, &countU, &shiftV, &countV}) v->assign(count, 0.0f);
    stepU.assign(count, Point2f{0.0f, 0.0f});
    stepV.assign(count, Point2f{0.0f, 0.0f});
    constexpr int32_t kRounds = 3, kRadius = kRefineRadius;
    for (int32_t round = 0; round < kRounds; ++round) {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const Floats4 x = {P[i].x, P[i + 1].x, P[i + 2].x, P[i + 3].x};
            const Floats4 y = {P[i].y, P[i + 1].y, P[i + 2].y, P[i + 3].y};
            const Floats4 v = bilinearAt4(binarized, x, y);
            for (int l = 0; l < 4; ++l) dark[i + size_t(l)] = v[l] < 127.5f ? 1 : 0;
        }
        for (; i < count; ++i) dark[i] = bilinearAt(binarized, P[i]) < 127.5f ? 1 : 0;
        // The local module steps along the rows (u) and down the columns (v).
        for (int32_t r = 0; r < side; ++r)
            for (int32_t c = 0; c < side; ++c) {
                const int32_t ca = c > 0 ? c - 1 : c, cb = c < side - 1 ? c + 1 : c;
                const int32_t ra = r > 0 ? r - 1 : r, rb = r < side - 1 ? r + 1 : r;
                const Point2f du = P[at(r, cb)] - P[at(r, ca)], dv = P[at(rb, c)] - P[at(ra, c)];
                stepU[at(r, c)] = du * (1.0f / float(cb - ca));
                stepV[at(r, c)] = dv * (1.0f / float(rb - ra));
            }
        std::fill(shiftU.begin(), shiftU.end(), 0.0f);
        std::fill(countU.begin(), countU.end(), 0.0f);
        std::fill(shiftV.begin(), shiftV.end(), 0.0f);
        std::fill(countV.begin(), countV.end(), 0.0f);
        // Every edge between two differing neighbours lies half-way between
        // their centres on a true grid; its offset is the local misfit.
        for (int32_t r = 0; r < side; ++r)
            for (int32_t c = 0; c < side; ++c) {
                if (c + 1 < side && dark[at(r, c)] != dark[at(r, c + 1)]) {
                    const float t = edgeBetween(binarized, P[at(r, c)], P[at(r, c + 1)]);
                    if (t >= 0.0f) {
                        for (size_t i : {at(r, c), at(r, c + 1)}) {
                            shiftU[i] += t - 0.5f;
                            countU[i] += 1.0f;
                        }
                    }
                }
                if (r + 1 < side && dark[at(r, c)] != dark[at(r + 1, c)]) {
                    const float t = edgeBetween(binarized, P[at(r, c)], P[at(r + 1, c)]);
                    if (t >= 0.0f) {
                        for (size_t i : {at(r, c), at(r + 1, c)}) {
                            shiftV[i] += t - 0.5f;
                            countV[i] += 1.0f;
                        }
                    }
                }
            }
        // Each centre moves by the mean misfit of its neighbourhood.
        moved.assign(P.begin(), P.end());
        for (int32_t r = 0; r < side; ++r) {
            const int32_t r0 = std::max(0, r - kRadius), r1 = std::min(side - 1, r + kRadius);
            for (int32_t c = 0; c < side;) {
                float su[4], nu[4], sv[4], nv[4];
                int32_t lanes = 1;
                if (c >= kRadius && c + 3 + kRadius < side) {
                    // Four whole neighbourhoods side by side, each lane summed
                    // in the same order as one alone.
                    neighbourhoodSums4(shiftU.data(), countU.data(), shiftV.data(), countV.data(), side, r0, r1,
                                       c - kRadius, su, nu, sv, nv);
                    lanes = 4;
                } else {
                    su[0] = nu[0] = sv[0] = nv[0] = 0.0f;
                    for (int32_t rr = r0; rr <= r1; ++rr)
                        for (int32_t cc = std::max(0, c - kRadius); cc <= std::min(side - 1, c + kRadius); ++cc) {
                            su[0] += shiftU[at(rr, cc)];
                            nu[0] += countU[at(rr, cc)];
                            sv[0] += shiftV[at(rr, cc)];
                            nv[0] += countV[at(rr, cc)];
                        }
                }
                for (int32_t l = 0; l < lanes; ++l, ++c) {
                    const float u = nu[l] > 0.0f ? su[l] / nu[l] : 0.0f, v = nv[l] > 0.0f ? sv[l] / nv[l] : 0.0f;
                    moved[at(r, c)] = P[at(r, c)] + stepU[at(r, c)] * u + stepV[at(r, c)] * v;
                }
            }
        }
        P.swap(moved);
    }
    for (int32_t r = 0; r < side; ++r)
        for (int32_t c = 0; c < side; ++c) modules(r, c) = roundedByte(bilinearAt(binarized, P[at(r, c)]));
    return true;
}

void fitWarpPolynomials(const qor::matrix<Correspondence>& points, Polynomial2D& px, Polynomial2D& py) {
    const int32_t N = points.rows * points.cols;
    if (N < 1 || !points.data) return;
    auto at = [&](int32_t k) -> const Correspondence& {
        return points.cols == 1 ? points(k, 0) : (points.rows == 1 ? points(0, k) : points(k / points.cols, k % points.cols));
    };
    const float side = at(0).model.z, w = at(0).image.z;
    if (!(side > 0.0f) || !(w > 0.0f)) {
        QLOG_ERROR("%s: point list without scale\n", "fitWarpPolynomials");
        return;
    }
    // Records without a found image point (negative x) carry no sample.
    int32_t count = 0;
    for (int32_t k = 0; k < N; ++k) {
        if (!validRecord(at(k))) continue;
        const float u = at(k).model.x, v = at(k).model.y;
        const bool corner = (u < 5.0f || u > side - 5.0f) && (v < 5.0f || v > side - 5.0f);
        count += (k < 20 || corner) ? 1 : 4;
    }
    qor::vector<float> zx(count), zy(count);
    qor::matrix<float> samples(count, 2);
    if (zx.size() != count || zy.size() != count || samples.rows != count) return;
    int32_t i = 0;
    for (int32_t k = 0; k < N; ++k) {
        const Correspondence& p = at(k);
        if (!validRecord(p)) continue;
        const float u = p.model.x, v = p.model.y;
        const bool corner = (u < 5.0f || u > side - 5.0f) && (v < 5.0f || v > side - 5.0f);
        const int32_t repeat = (k < 20 || corner) ? 1 : 4;
        for (int32_t t = 0; t < repeat; ++t, ++i) {
            samples(i, 0) = u / side;
            samples(i, 1) = v / side;
            zx[i] = p.image.x / w;
            zy[i] = p.image.y / w;
        }
    }
    px.fit(zx, samples);
    py.fit(zy, samples);
}

void warpSampleModules(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, const Polynomial2D& px,
                       const Polynomial2D& py, Point16 from, Point16 to) {
    if (src.empty() || dst.empty() || !src.data || !dst.data) return;
    const float d = float(maxSide(dst.rows, dst.cols));
    const float S = float(maxSide(src.rows, src.cols));
    const int32_t u0 = from.x < 0 ? 0 : from.x, v0 = from.y < 0 ? 0 : from.y;
    const int32_t u1 = to.x > dst.cols ? dst.cols : to.x, v1 = to.y > dst.rows ? dst.rows : to.y;
    for (int32_t u = u0; u < u1; ++u)
        for (int32_t v = v0; v < v1; ++v) {
            const float X = S * px.evaluateAt(float(u) / d, float(v) / d);
            const float Y = S * py.evaluateAt(float(u) / d, float(v) / d);
            uint8_t value = 0;
            if (std::isfinite(X) && std::isfinite(Y) && std::fabs(X) < 1e6f && std::fabs(Y) < 1e6f) {
                const int32_t i = int32_t(X), j = int32_t(Y);
                const float f = bilinear(src, i, j, X - float(i), Y - float(j));
                value = uint8_t(int32_t(f + 0.5f) < 0 ? 0 : (int32_t(f + 0.5f) > 255 ? 255 : int32_t(f + 0.5f)));
            }
            dst(v, u) = value;
        }
}

void drawWarpGrid(Image& image, const qor::matrix<Correspondence>& points, const Polynomial2D& px,
                  const Polynomial2D& py, int32_t side) {
    if (bitsPerPixel(image.format()) != 32 || side <= 0 || points.empty() || !points.data) return;
    uint8_t* bytes = image.mutableData();
    if (!bytes) return;
    const int32_t W = image.width(), H = image.height();
    auto set = [&](float x, float y, uint32_t value) {
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6f || std::fabs(y) > 1e6f) return;
        const int32_t ix = int32_t(x + 0.5f), iy = int32_t(y + 0.5f);
        if (ix < 0 || iy < 0 || ix >= W || iy >= H) return;
        std::memcpy(bytes + (size_t(iy) * W + ix) * 4, &value, 4);
    };
    const float m = points(0, 0).image.z;
    for (int32_t i = 0; i <= side; ++i)
        for (int32_t t10 = 0; t10 <= side * 10; ++t10) {
            const float a = (float(i) - 0.5f) / float(side), b = (float(t10) * 0.1f - 0.5f) / float(side);
            set(m * px.evaluate(Point2f{a, b}), m * py.evaluate(Point2f{a, b}), 255u);
            set(m * px.evaluate(Point2f{b, a}), m * py.evaluate(Point2f{b, a}), 255u);
        }
    for (int32_t r = 0; r < points.rows; ++r)
        for (int32_t c = 0; c < points.cols; ++c) set(points(r, c).image.x, points(r, c).image.y, 65280u);
}

Matrix3x3 microQRTransform(const int16_t x[4], const int16_t y[4], float m) {
    Point2f corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = {float(x[k]), float(y[k])};
    return microQRTransform(corners, m);
}

Matrix3x3 microQRTransform(const Point2f corners[4], float m) {
    Vector3f c[4];
    for (int k = 0; k < 4; ++k) c[k] = Vector3f{corners[k].x, corners[k].y, m};
    // The first row runs from c0 toward c1 when (c1 - c0) x (c3 - c0) > 0
    // (image y downward), else toward c3.
    const float cross = (c[1].x - c[0].x) * (c[3].y - c[0].y) - (c[1].y - c[0].y) * (c[3].x - c[0].x);
    Matrix3x3 T = kZeroMatrix3x3;
    if (cross > 0.0f)
        squareToQuadHomography(c[0], c[1], c[2], c[3], T);
    else
        squareToQuadHomography(c[0], c[3], c[2], c[1], T);
    return T;
}

void sampleCodeModules(const qor::matrix<uint8_t>& binarized, qor::matrix<uint8_t>& modules, const Matrix3x3& T) {
    if (binarized.empty() || modules.empty() || !binarized.data || !modules.data) return;
    const Matrix3x3 G = inverseHomography(T);
    const float m = float(maxSide(binarized.rows, binarized.cols));
    const float side = float(maxSide(modules.rows, modules.cols));
    const Vector3f p0 = transformPoint(Vector3f{0.5f, 0.5f, side}, G);
    const Vector3f du = transformPoint(Vector3f{1.0f, 0.0f, 0.0f}, G);
    const Vector3f dv = transformPoint(Vector3f{0.0f, 1.0f, 0.0f}, G);
    const float t = fastInvSqrt(du.x * du.x + du.y * du.y + dv.x * dv.x + dv.y * dv.y);
    Vector3f columnStart = p0;
    for (int32_t c = 0; c < modules.cols; ++c) {
        Vector3f p = columnStart;
        for (int32_t r = 0; r < modules.rows; ++r) {
            uint8_t value = 0;
            if (p.z != 0.0f) {
                const float f = m / p.z, X = f * p.x, Y = f * p.y;
                if (std::isfinite(X) && std::isfinite(Y) && std::fabs(X) < 1e6f && std::fabs(Y) < 1e6f) {
                    if (t > f) {
                        const float fx = std::floor(X), fy = std::floor(Y);
                        value = roundedByte(bilinear(binarized, int32_t(fx), int32_t(fy), X - fx, Y - fy));
                    } else {
                        value = uint8_t(pixelOrZero(binarized, int32_t(X + 0.5f), int32_t(Y + 0.5f)));
                    }
                }
            }
            modules(r, c) = value;
            p = p + dv;
        }
        columnStart = columnStart + du;
    }
}

bool writeByteMatrixBMP(const std::string& path, const qor::matrix<uint8_t>& m) {
    if (m.empty() || !m.data) return false;
    qor::matrix<uint8_t> packed;
    const qor::matrix<uint8_t>* src = &m;
    if (m.rowStride != m.cols || m.colStride != 1) {
        packed.create(m.rows, m.cols);
        packed.assign(m);
        src = &packed;
    }
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        QLOG_ERROR("%s: cannot open %s\n", "writeByteMatrixBMP", path.c_str());
        return false;
    }
    return writeBMPData(out, uint32_t(src->cols), uint32_t(src->rows), src->data, media::FORMAT_GRAY8) == 0;
}

namespace {

std::string debugName(const char* format, const std::string& prefix, int32_t index) {
    std::string name;
    stringPrintf(name, format, prefix.c_str(), int(index));
    return name;
}

// The debug files of the polynomial path: the point list, the crop with the
// fitted module boundaries and a five-fold enlarged warp of the gray crop.
void writeWarpDumps(const QrAlignmentInput& in, const qor::matrix<Correspondence>& points, const Polynomial2D& px,
                    const Polynomial2D& py, int32_t side) {
    const std::string& prefix = *in.debugPrefix;
    {
        std::ofstream text(debugName("%s_barcode_points_%d.txt", prefix, in.regionIndex));
        text << "Size " << side << "\n";
        text << "Scale " << in.scale << "\n";
        text << "Shift " << in.originX << ", " << in.originY << "\n";
        for (int32_t r = 0; r < points.rows; ++r)
            for (int32_t c = 0; c < points.cols; ++c) {
                const Correspondence& p = points(r, c);
                text << p.image.x << ", " << p.image.y << ", " << p.model.x << ", " << p.model.y << "\n";
            }
    }
    if (!in.crop) return;
    ImagePtr rgba = in.crop->converted(media::FORMAT_RGBA32);
    if (rgba) {
        drawWarpGrid(*rgba, points, px, py, side);
        rgba->writeToFile(debugName("%s_barcode_grid_%d.bmp", prefix, in.regionIndex).c_str(), 10);
    }
    ImagePtr gray = in.crop->converted(media::FORMAT_GRAY8);
    if (gray && gray->data()) {
        const qor::matrix<uint8_t> grayView(gray->height(), gray->width(), const_cast<uint8_t*>(gray->data()));
        qor::matrix<uint8_t> warped(5 * side, 5 * side);
        warpSampleModules(grayView, warped, px, py, Point16(0, 0), Point16(warped.cols, warped.rows));
        writeByteMatrixBMP(debugName("%s_barcode_warped5x_%d.bmp", prefix, in.regionIndex), warped);
    }
}

// The model-to-image map of the code: with five or more found records their
// least-squares fit, dropping one by one the record farthest off the fit
// while it lies more than a module away (an alignment pattern found at the
// wrong place moves a corner by many modules otherwise); else the exact map
// of the four corner records.
Matrix3x3 outlineHomography(const qor::matrix<Correspondence>& grid) {
    const int32_t R = grid.rows, C = grid.cols;
    const Correspondence* rec[4] = {&record(grid, R - 1, 0), &record(grid, 0, 0), &record(grid, 0, C - 1),
                                    &record(grid, R - 1, C - 1)};
    Correspondence corners[4];
    for (int k = 0; k < 4; ++k) {
        corners[k].model = Vector3f{rec[k]->model.x, rec[k]->model.y, 1.0f};
        corners[k].image = Vector3f{rec[k]->image.x, rec[k]->image.y, 1.0f};
    }
    const Matrix3x3 exact = squareToQuadHomography(corners[0], corners[1], corners[2], corners[3]);
    thread_local std::vector<Correspondence> pairs;  // kept per thread from symbol to symbol
    thread_local std::vector<int> kept;
    pairs.clear();
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c)
            if (validRecord(grid(r, c)))
                pairs.push_back({Vector3f{grid(r, c).model.x, grid(r, c).model.y, 1.0f},
                                 Vector3f{grid(r, c).image.x, grid(r, c).image.y, 1.0f}});
    if (pairs.size() < 5) return exact;
    // One module in pixels, from the two finder patterns of the first row.
    const Correspondence& a = *rec[1];
    const Correspondence& b = *rec[2];
    const float du = b.model.x - a.model.x, dv = b.model.y - a.model.y;
    const float moduleDistance = std::sqrt(du * du + dv * dv);
    const float module = moduleDistance > 0.0f ? std::hypot(b.image.x - a.image.x, b.image.y - a.image.y) /
                                                     moduleDistance
                                               : 0.0f;
    kept.resize(pairs.size());
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = int(i);
    auto distance = [&](const Correspondence& p, const Matrix3x3& h) {
        const Vector3f q = transformPoint(p.model, h);
        return q.z != 0.0f ? std::hypot(q.x / q.z - p.image.x, q.y / q.z - p.image.y) : 1e30f;
    };
    Matrix3x3 fit = linearHomography(pairs, kept);
    while (fit != kZeroMatrix3x3 && kept.size() > 5) {
        float worstDistance = -1.0f;
        for (int i : kept) worstDistance = std::max(worstDistance, distance(pairs[size_t(i)], fit));
        if (!(worstDistance > module)) break;
        // The record left out is the one without which the others fit best:
        // a pattern found far off its place at a corner of the grid pulls the
        // fit through all records onto itself, and the largest distance from
        // that fit falls on a good record.
        size_t worst = 0;
        float best = 1e30f;
        for (size_t i = 0; i < kept.size(); ++i) {
            std::vector<int> others(kept);
            others.erase(others.begin() + long(i));
            const Matrix3x3 without = linearHomography(pairs, others);
            if (without == kZeroMatrix3x3) continue;
            float largest = 0.0f;
            for (int j : others) largest = std::max(largest, distance(pairs[size_t(j)], without));
            if (largest < best) {
                best = largest;
                worst = i;
            }
        }
        kept.erase(kept.begin() + long(worst));
        fit = linearHomography(pairs, kept);
    }
    if (fit == kZeroMatrix3x3) return exact;
    for (float v : fit.m)
        if (!std::isfinite(v)) return exact;
    return fit;
}

// The binarised crop's pixels (0 dark, 255 light; light outside the crop) at
// the centres of the side x side modules through the model-to-crop map.
bool sampleDarkModules(const qor::matrix<uint8_t>& binarized, const Matrix3x3& modelToCrop, int32_t side,
                       qor::matrix<uint8_t>& modules) {
    resizeByteMatrix(modules, side, side);
    if (!modules.data) return false;
    for (int32_t r = 0; r < side; ++r)
        for (int32_t col = 0; col < side; ++col) {
            const Vector3f p = transformPoint(Vector3f{float(col), float(r), 1.0f}, modelToCrop);
            const int32_t x = p.z != 0.0f ? int32_t(std::lround(p.x / p.z)) : -1;
            const int32_t y = p.z != 0.0f ? int32_t(std::lround(p.y / p.z)) : -1;
            const bool inside = x >= 0 && y >= 0 && x < binarized.cols && y < binarized.rows;
            modules(r, col) = inside && binarized(y, x) < 128 ? 0 : 255;
        }
    return true;
}

// The line through two of the edge points that most points lie within the gate
// of, none of them farther than the gate beyond it (outward: each point's
// search direction); of equal counts the one the points lie closest to. False
// when no line has three points.
bool outermostLine(const std::vector<Point2f>& points, const std::vector<Point2f>& outwards, float gate,
                   Line2D& out, size_t allowedBeyond = 0) {
    int32_t bestCount = 0;
    float bestSpread = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j) {
            const Point2f d = points[j] - points[i];
            const float length = std::sqrt(d.x * d.x + d.y * d.y);
            if (!(length > 0.0f)) continue;
            Point2f n{-d.y / length, d.x / length};
            if (n.x * (outwards[i].x + outwards[j].x) + n.y * (outwards[i].y + outwards[j].y) < 0.0f) n = n * -1.0f;
            int32_t count = 0;
            float spread = 0.0f;
            size_t outside = 0;
            for (const Point2f& q : points) {
                const float distance = n.x * (q.x - points[i].x) + n.y * (q.y - points[i].y);
                if (distance > gate) ++outside;
                if (std::fabs(distance) <= gate) {
                    ++count;
                    spread += std::fabs(distance);
                }
            }
            if (outside > allowedBeyond || count < bestCount || (count == bestCount && spread >= bestSpread)) continue;
            bestCount = count;
            bestSpread = spread;
            out = Line2D{n.x, n.y, -(n.x * points[i].x + n.y * points[i].y)};
        }
    return bestCount >= 3;
}

// The symbol's four edges (top, right, bottom, left: the outer sides of rows
// 0 and side - 1 and of columns 0 and side - 1), each fitted through the
// sub-pixel edges of its border's dark modules, which are searched a module
// either way of where the model-to-crop map puts them. False when an edge
// gives fewer than five points that follow its line; a Micro QR data edge
// (micro: right and bottom) or a DataMatrix clock edge (dataMatrix: top and
// right) of three or four, or of fewer than half its points, is taken but
// marks the set loose.
bool symbolEdges(const qor::matrix<uint8_t>& gray, const Matrix3x3& modelToCrop, const qor::matrix<uint8_t>& modules,
                 int32_t side, float reach, bool micro, bool dataMatrix, Line2D edges[4], bool& loose) {
    loose = false;
    auto toCrop = [&](float x, float y) {
        const Vector3f p = transformPoint(Vector3f{x, y, 1.0f}, modelToCrop);
        return p.z != 0.0f ? Point2f{p.x / p.z, p.y / p.z} : Point2f{0.0f, 0.0f};
    };
    const float lo = 0.0f, hi = float(side) - 1.0f;
    // Kept per thread from edge to edge and symbol to symbol.
    thread_local std::vector<Point2f> points;
    thread_local std::vector<Point2f> finder;  // the edge's points on the finder patterns' outer rings
    thread_local std::vector<Point2f> outwards;  // each point's outward direction
    for (int32_t edge = 0; edge < 4; ++edge) {
        // The border module i of the edge and the outward step in model units.
        const bool column = edge == 1 || edge == 3;
        const float fixed = (edge == 1 || edge == 2) ? hi : lo, outward = (edge == 1 || edge == 2) ? 0.5f : -0.5f;
        points.clear();
        finder.clear();
        outwards.clear();
        float moduleSum = 0.0f;
        // A DataMatrix clock edge searched from two modules (a map that may
        // be a module off along it) is searched every half module whatever
        // its modules: half the searches still start on its dark modules
        // (the outermost line decides). Near, its dark modules suffice.
        const bool dense = dataMatrix && (edge == 0 || edge == 1) && side <= 64 && reach > 1.0f;
        const int32_t steps = dense ? 2 * side - 1 : side;
        for (int32_t step = 0; step < steps; ++step) {
            const float t = dense ? 0.5f * float(step) : float(step);
            const int32_t i = int32_t(t);
            const int32_t f = int32_t(fixed);
            // QR: top and left edges run along two finders, right and bottom
            // along one. Micro QR: top and left along its finder and timing
            // pattern (dark at even modules), right and bottom along data.
            // Those modules are dark whatever the sampling made of them (a
            // map a module off samples the quiet zone there).
            // DataMatrix: every dark border module is certain (the solid
            // legs and the clock), the modules give just those.
            const bool dark = column ? modules(i, f) < 128 : modules(f, i) < 128;
            const bool known = dataMatrix ? dark
                               : micro    ? (edge == 0 || edge == 3) && (i < 7 || (i > 7 && i % 2 == 0))
                                          : i < 7 || (i >= side - 7 && (edge == 0 || edge == 3));
            if (!dense && !known && !dark) continue;
            const float x = column ? fixed : t, y = column ? t : fixed;
            const Point2f p = toCrop(x, y);
            const Point2f outer = column ? toCrop(x + outward, y) : toCrop(x, y + outward);
            const Point2f inner = column ? toCrop(x - outward, y) : toCrop(x, y - outward);
            const float dx = outer.x - inner.x, dy = outer.y - inner.y, module = std::sqrt(dx * dx + dy * dy);
            if (!(module > 0.5f)) continue;
            Point2f e;
            if (!subpixel::edgeAlong(gray, p, Point2f{dx / module, dy / module}, reach * module, e)) continue;
            points.push_back(e);
            outwards.push_back(Point2f{dx / module, dy / module});
            moduleSum += module;
            if (known) finder.push_back(e);
        }
        // A DataMatrix clock edge (top, right) is decided as a Micro QR
        // data edge: from a map a module off along it, half its searches
        // start from light modules and meet the row inside.
        const bool data = micro ? edge == 1 || edge == 2 : dataMatrix && (edge == 0 || edge == 1);
        if (points.size() < (data ? 3u : 5u)) return false;
        // The finders' rings are certain to be dark and where the map is
        // best: the line through them decides which other points belong to
        // the edge (a light module taken for dark, or a search that met the
        // next row, lies a module inside). A Micro QR data edge has none: the
        // line through two of its points that most others follow, with none
        // beyond it, decides (the true edge is the outermost one).
        Line2D seed;
        if (data) {
            // A dense clock search may meet a stray edge or two outside.
            if (!outermostLine(points, outwards, 0.35f * moduleSum / float(points.size()), seed,
                               dense ? points.size() / 8 : 0))
                return false;
        } else if (finder.size() < 5 || !subpixel::fitLine(finder.data(), int32_t(finder.size()), seed)) {
            return false;
        }
        const float gate = 0.35f * moduleSum / float(points.size());
        const float norm = std::sqrt(seed.a * seed.a + seed.b * seed.b);
        size_t kept = 0;
        for (const Point2f& q : points)
            if (std::fabs(seed.a * q.x + seed.b * q.y + seed.c) <= gate * norm) points[kept++] = q;
        // Most of the edge must follow the finders' line. A Micro QR data edge
        // with fewer is loose: good for a better map, not for the outline.
        if ((dense ? 4 * kept < points.size() : 2 * kept < points.size()) || kept < 5) {
            if (!data || kept < 3) return false;
            loose = true;
        }
        points.resize(kept);
        if (!subpixel::fitLine(points.data(), int32_t(points.size()), edges[edge])) return false;
    }
    return true;
}

// The outline's corners (bottom-right, bottom-left, top-left, top-right, crop
// coordinates) where the symbol's edges cross. The grid's map rests on the
// pattern centres: extrapolated to the outer corners it leaves one a module
// or two off under perspective (version 1 has no alignment pattern), and an
// alignment pattern found at the wrong place moves the bottom-right one by
// many modules. The edges are searched again along the map through the
// crossings found. A corner is replaced only when its crossing lies within
// two modules of the map's estimate; false, corners unchanged, when no edge
// set is found. With the binarised crop given (Micro QR) the border modules are
// sampled from it again through each new map, and a loose edge set only moves
// the map.
bool cornersFromEdges(const qor::matrix<uint8_t>& gray, const Matrix3x3& modelToCrop,
                      const qor::matrix<uint8_t>& modules, int32_t side, const qor::matrix<uint8_t>* binarized,
                      Point2f corners[4], float firstReach = 2.0f, int32_t qrPasses = 2, bool dataMatrix = false) {
    const bool micro = binarized != nullptr;
    const float lo = -0.5f, hi = float(side) - 0.5f;
    const float model[4][2] = {{hi, hi}, {lo, hi}, {lo, lo}, {hi, lo}};
    // Corner k from edges (bottom or top) and (right or left).
    const int32_t across[4][2] = {{2, 1}, {2, 3}, {0, 3}, {0, 1}};
    Matrix3x3 map = modelToCrop;
    Point2f found[4];
    bool any = false;
    qor::matrix<uint8_t> resampled;
    for (int32_t pass = 0; pass < (micro ? 3 : qrPasses); ++pass) {
        // A Micro QR symbol's border modules are sampled again through each
        // pass's map: the first map may be a module off at the far corner,
        // which then takes the next row's modules for the border's.
        if (micro && pass > 0 && !sampleDarkModules(*binarized, map, side, resampled)) break;
        Line2D edges[4];
        bool loose = false;
        if (!symbolEdges(gray, map, micro && pass > 0 ? resampled : modules, side, pass == 0 ? firstReach : 1.0f, micro,
                         dataMatrix, edges, loose))
            break;
        Point2f crossings[4];
        bool all = true;
        for (int32_t k = 0; k < 4 && all; ++k) {
            const Vector3f h = homogeneousCross(edges[across[k][0]], edges[across[k][1]]);
            all = std::fabs(h.z) > 1e-9f && std::isfinite(h.x / h.z) && std::isfinite(h.y / h.z);
            if (all) crossings[k] = Point2f{h.x / h.z, h.y / h.z};
        }
        if (!all) break;
        if (!loose) {
            any = true;
            for (int32_t k = 0; k < 4; ++k) found[k] = crossings[k];
        }
        Correspondence c[4];
        for (int32_t k = 0; k < 4; ++k) {
            c[k].model = Vector3f{model[k][0], model[k][1], 1.0f};
            c[k].image = Vector3f{crossings[k].x, crossings[k].y, 1.0f};
        }
        map = squareToQuadHomography(c[0], c[1], c[2], c[3]);
    }
    if (!any) return false;
    for (int32_t k = 0; k < 4; ++k) {
        auto toCrop = [&](float x, float y) {
            const Vector3f p = transformPoint(Vector3f{x, y, 1.0f}, modelToCrop);
            return p.z != 0.0f ? Point2f{p.x / p.z, p.y / p.z} : Point2f{0.0f, 0.0f};
        };
        const Point2f estimate = toCrop(model[k][0], model[k][1]);
        const float ix = model[k][0] < 0.0f ? 1.0f : -1.0f, iy = model[k][1] < 0.0f ? 1.0f : -1.0f;
        const Point2f inward = toCrop(model[k][0] + ix, model[k][1] + iy);
        const float module = std::hypot(estimate.x - inward.x, estimate.y - inward.y) / std::sqrt(2.0f);
        if (std::hypot(found[k].x - estimate.x, found[k].y - estimate.y) <= 2.0f * module) corners[k] = found[k];
    }
    return true;
}

}  // namespace

bool alignQRGrid(const QrAlignmentInput& in, const qor::matrix<Correspondence>& grid, int32_t side, Quad& codeQuad,
                 qor::matrix<Matrix3x3>& codeTransform, qor::matrix<uint8_t>& modules) {
    if (!in.binarized || in.binarized->empty() || side < 1 || grid.rows < 2 || grid.cols < 2 || !grid.data) {
        QLOG_ERROR("%s: no grid or no binarised crop\n", "alignQRCode");
        return false;
    }
    const qor::matrix<uint8_t>& binarized = *in.binarized;
    resizeByteMatrix(modules, side, side);
    const float m = float(maxSide(binarized.rows, binarized.cols));
    resizeTransformMatrix(codeTransform, 1, 1);
    if (!codeTransform.data || !modules.data) return false;

    // The model-to-image map of the grid gives the outline: the outer
    // corners of the corner modules.
    const Matrix3x3 modelToCrop = outlineHomography(grid);
    const float lo = -0.5f, hi = float(side) - 0.5f;
    const float outline[4][2] = {{hi, hi}, {lo, hi}, {lo, lo}, {hi, lo}};
    Vector3f crop[4];
    for (int k = 0; k < 4; ++k) {
        const Vector3f p = transformPoint(Vector3f{outline[k][0], outline[k][1], 1.0f}, modelToCrop);
        const float x = p.z != 0.0f ? p.x / p.z : 0.0f, y = p.z != 0.0f ? p.y / p.z : 0.0f;
        crop[k] = Vector3f{x, y, m};  // homogeneous crop point, as the grid's image parts
        codeQuad.x[k] = in.originX + in.scale * x;
        codeQuad.y[k] = in.originY + in.scale * y;
    }
    // (0, 0) -> corner 1, (1, 0) -> corner 2, (1, 1) -> corner 3, (0, 1) -> corner 0.
    squareToQuadHomography(crop[1], crop[2], crop[3], crop[0], codeTransform(0, 0));
    codeQuad.computeCentroidAndSize();
    const float area = codeQuad.computeArea();
    if (!(area >= in.minSpan * in.minSpan)) return false;

    fitModuleGrid(binarized, modules, grid);
    const bool dumps = in.debugPrefix && !in.debugPrefix->empty();
    if (in.polynomialWarp && in.patterns) {
        Polynomial2D px(3, 1), py(3, 1);
        qor::matrix<Correspondence> points;
        in.patterns->collectPatternPoints(grid, points);
        if (points.rows * points.cols > 0) {
            fitWarpPolynomials(points, px, py);
            warpSampleModules(binarized, modules, px, py, Point16(0, 0), Point16(modules.cols, modules.rows));
            if (dumps) writeWarpDumps(in, points, px, py, side);
        }
    }
    if (in.patterns && in.patterns->centreBrightness() >= 128)
        for (int32_t r = 0; r < modules.rows; ++r)
            for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = uint8_t(~modules(r, c));
    if (dumps) writeByteMatrixBMP(debugName("%s_barcode_aligned_%d.bmp", *in.debugPrefix, in.regionIndex), modules);
    // The outline's corners from the symbol's own edges (the module sampling
    // keeps the grid's map).
    Point2f corners[4];
    for (int k = 0; k < 4; ++k)
        corners[k] = Point2f{(codeQuad.x[k] - in.originX) / in.scale, (codeQuad.y[k] - in.originY) / in.scale};
    if (in.gray && !in.gray->empty() && cornersFromEdges(*in.gray, modelToCrop, modules, side, nullptr, corners)) {
        for (int k = 0; k < 4; ++k) {
            codeQuad.x[k] = in.originX + in.scale * corners[k].x;
            codeQuad.y[k] = in.originY + in.scale * corners[k].y;
        }
        codeQuad.computeCentroidAndSize();
        codeQuad.computeArea();
    }
    return true;
}

Matrix3x3 outlineModuleMap(int32_t side, const Point2f corners[4]) {
    const float lo = -0.5f, hi = float(side) - 0.5f;
    const float model[4][2] = {{hi, hi}, {lo, hi}, {lo, lo}, {hi, lo}};
    Correspondence c[4];
    for (int32_t k = 0; k < 4; ++k) {
        c[k].model = Vector3f{model[k][0], model[k][1], 1.0f};
        c[k].image = Vector3f{corners[k].x, corners[k].y, 1.0f};
    }
    return squareToQuadHomography(c[0], c[1], c[2], c[3]);
}

namespace {

// A followed symbol's corners from its edges: one search a module either way,
// then, where it moves a corner more than a fifth of a module, the search of
// a read code from two modules.
bool followedCornersFromEdges(const qor::matrix<uint8_t>& gray, int32_t side, const uint8_t* modules,
                              bool dataMatrix, Point2f corners[4]) {
    const qor::matrix<uint8_t> border(side, side, const_cast<uint8_t*>(modules));
    const Matrix3x3 map = outlineModuleMap(side, corners);
    // Corners already near the edges need one search a module either way
    // (a third of the work); corners it moves more than a fifth of a module
    // are searched again as a read code's are, from two modules.
    Point2f near[4] = {corners[0], corners[1], corners[2], corners[3]};
    if (cornersFromEdges(gray, map, border, side, nullptr, near, 1.0f, 1, dataMatrix)) {
        float perimeter = 0.0f, moved = 0.0f;
        for (int k = 0; k < 4; ++k) {
            perimeter += std::hypot(corners[(k + 1) % 4].x - corners[k].x, corners[(k + 1) % 4].y - corners[k].y);
            moved = std::max(moved, std::hypot(near[k].x - corners[k].x, near[k].y - corners[k].y));
        }
        if (moved <= 0.2f * perimeter / (4.0f * float(side))) {
            std::copy(near, near + 4, corners);
            return true;
        }
    }
    return cornersFromEdges(gray, map, border, side, nullptr, corners, 2.0f, 2, dataMatrix);
}

}  // namespace

bool qrCornersFromEdges(const qor::matrix<uint8_t>& gray, int32_t side, const uint8_t* modules, Point2f corners[4]) {
    if (gray.empty() || !modules || side < 21 || side > 177) return false;
    return followedCornersFromEdges(gray, side, modules, false, corners);
}

void dataMatrixBorder(int32_t side, std::vector<uint8_t>& out) {
    out.assign(size_t(side) * size_t(side), 128);
    if (side < 2) return;
    for (int32_t i = 0; i < side; ++i) {
        out[size_t(i) * side] = 0;                                  // the left leg
        out[size_t(side - 1) * side + i] = 0;                       // the bottom leg
        out[size_t(i)] = i % 2 == 0 ? 0 : 255;                      // the top clock
        out[size_t(i) * side + side - 1] = (side - 1 - i) % 2 == 0 ? 0 : 255;  // the right clock
    }
}

bool dataMatrixCornersFromEdges(const qor::matrix<uint8_t>& gray, int32_t side, Point2f corners[4]) {
    if (gray.empty() || side < 10 || side > 144 || side % 2 != 0) return false;
    thread_local std::vector<uint8_t> border;  // kept per thread from symbol to symbol
    dataMatrixBorder(side, border);
    return followedCornersFromEdges(gray, side, border.data(), true, corners);
}

bool microQrCornersFromEdges(const qor::matrix<uint8_t>& gray, const qor::matrix<uint8_t>& binarized, int32_t side,
                             Point2f corners[4]) {
    if (gray.empty() || binarized.empty() || side < 11) return false;
    const Matrix3x3 modelToCrop = outlineModuleMap(side, corners);
    qor::matrix<uint8_t> modules;
    if (!sampleDarkModules(binarized, modelToCrop, side, modules)) return false;
    return cornersFromEdges(gray, modelToCrop, modules, side, &binarized, corners);
}

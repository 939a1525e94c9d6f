// The detector's state, the transform estimate, the outline and the module
// sampling. The three detection stages live in DataMatrixFinder.cpp,
// DataMatrixCodeFrame.cpp and DataMatrixClockTrack.cpp.
#include "DataMatrixDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CodeAlignment.h"
#include "DataMatrixSymbolAttributes.h"
#include "qor/Correspondence.h"
#include "qor/HomographyCalculator.h"
#include "qor/Logger.h"
#include "qor/Ransac.h"

// Tries the finder candidates of one crop in order until one gives a symbol, then turns that
// symbol into an outline or a module matrix. detect() clears the state, has the candidates found
// and passes them to searchCandidates(), which stops at the first whose size estimate and clock
// walk both succeed; detectNext() goes on behind it. The search leaves its result in frame and
// versionIndex, which codeCorners() and align() read, so they need a successful search first.
// While memos are kept, a digest of the pixels recognises a repeated crop and the oblique search
// can reuse results of the plain one.
void DataMatrixCodeFrame::clear() {
    cornerPoints.clear();
    topPoints.clear();
    rightPoints.clear();
    columns = 0;
    rows = 0;
    transform = Matrix3x3();
    blur = 0.0f;
    lightOnDark = 0;
}

DataMatrixDetector::DataMatrixDetector() { reset(); }

void DataMatrixDetector::reset() {
    image = nullptr;
    versionIndex = -1;
    detectedCandidate = -1;
    frame.clear();
    for (uint8_t& b : templateBits) b = 0;
    dropCandidates();
    detectionPerformed = 0;
    dropPixels();
    // Only the index goes; the memos themselves stay, because the next crop may have the pixels of
    // an earlier one.
    memoIndex = -1;
}

namespace {

// A 64-bit digest of the pixels (rows of cols bytes), for telling crops of
// the same pixels apart from others: four independent lanes of eight bytes,
// folded at the end.
uint64_t pixelDigest(const qor::matrix<uint8_t>& img) {
    constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
    // Columns and rows enter the seeds, so the same bytes laid out as 2 x 8 and as 8 x 2 start
    // from different states.
    uint64_t lanes[4] = {0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(img.cols)), 0xC2B2AE3D27D4EB4Full ^ uint32_t(img.rows),
                         0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    // For a given v each step can be undone (the multiplier is odd), so lanes that differ stay
    // different while they take in equal words.
    auto mix = [](uint64_t& h, uint64_t v) {
        h = (h ^ v) * kMultiplier;
        h ^= h >> 29;
    };
    for (int32_t r = 0; r < img.rows; ++r) {
        if (img.colStride == 1) {
            const uint8_t* row = &img(r, 0);
            int32_t c = 0;
            // With 70 columns this takes the blocks at 0 and 32 and leaves 6 bytes to the tail.
            for (; c + 32 <= img.cols; c += 32) {
                uint64_t v[4];
                std::memcpy(v, row + c, 32);
                for (int32_t k = 0; k < 4; ++k) mix(lanes[k], v[k]);
            }
            uint64_t tail = uint64_t(r) << 40;
            // A rotation by eight bits with the next byte xored in: up to 31 bytes go through the
            // 64-bit word, and what leaves at the top comes back at the bottom. The row number it
            // starts from makes equal rows at different heights count differently, also when no
            // bytes are left over.
            for (; c < img.cols; ++c) tail = (tail << 8) ^ row[c] ^ (tail >> 56);
            mix(lanes[r & 3], tail);
        } else {
            // Pixels that are not adjacent in memory are mixed one by one, which follows another
            // scheme than the blocks above. A digest therefore compares only with digests of
            // matrices read the same way; a mismatch costs a repeated search, not a wrong result.
            for (int32_t c = 0; c < img.cols; ++c) mix(lanes[c & 3], img(r, c));
        }
    }
    uint64_t h = lanes[0];
    for (int32_t k = 1; k < 4; ++k) mix(h, lanes[k]);
    return h;
}

}  // namespace

void DataMatrixDetector::releaseImage() {
    image = nullptr;
    dropPixels();
    for (int32_t i = 0; i < candidates.size(); ++i) candidates[i].image = ImagePtr();
}

void DataMatrixDetector::dropPixels() {
    // The image object and its gradient's buffer stay for the next crop.
    if (!wrapped) return;
    // Made at the first drop and then kept. If it cannot be made, wrapped keeps the buffer it has.
    if (!noPixels) noPixels = wrapImage(nullptr, 0, 0, media::FORMAT_GRAY8);
    if (noPixels) wrapped->adoptBuffer(noPixels.get());
}

void DataMatrixDetector::dropCandidates() {
    // The vector keeps its elements past a clear(): their images (and the
    // crop gradients derived from them) are let go of first.
    for (int32_t i = 0; i < candidates.size(); ++i) candidates[i].image = ImagePtr();
    candidates.clear();
    candidateWidths.clear();
}

// Either value empties the memos, so setting it again for a new region starts from nothing.
void DataMatrixDetector::keepCropMemos(bool keep) {
    keepMemos = keep;
    memos.clear();
    memoIndex = -1;
}

// The pointer leads into a vector that detect() may grow, so it must be fetched again after each
// detect() and not stored.
DataMatrixCropMemo* DataMatrixDetector::cropMemo() {
    return memoIndex >= 0 && size_t(memoIndex) < memos.size() ? &memos[size_t(memoIndex)] : nullptr;
}

// The floats are compared exactly: a repeated trace of the same pixels gives the same numbers, and
// a near miss only means that the candidate is searched afresh.
bool DataMatrixDetector::sameSearch(const L_shape& a, const L_shape& b) const {
    if (!(a.corner == b.corner) || a.colour != b.colour) return false;
    for (int32_t k = 0; k < 2; ++k) {
        const LegSegment &p = a.legs[k], &q = b.legs[k];
        if (p.x0 != q.x0 || p.y0 != q.y0 || p.x1 != q.x1 || p.y1 != q.y1 || p.length != q.length) return false;
    }
    return true;
}

bool DataMatrixDetector::detect(const qor::matrix<uint8_t>& input) {
    // Reset first, so that a refused image leaves no earlier symbol behind.
    reset();
    if (input.cols < 1 || input.rows < 1 || !input.data) {
        QLOG_ERROR("Input image is incorrect. Detection failed.\n");
        return false;
    }
    image = &input;
    // Set before the stages run, so after a search that finds nothing getVersion() returns -1
    // without logging an error.
    detectionPerformed = 1;
    if (keepMemos) {
        const uint64_t h = pixelDigest(input);
        for (size_t k = 0; k < memos.size() && memoIndex < 0; ++k)
            if (memos[k].hash == h && memos[k].cols == input.cols && memos[k].rows == input.rows) memoIndex = int32_t(k);
        if (memoIndex < 0) {
            memos.emplace_back();
            memos.back().hash = h;
            memos.back().cols = input.cols;
            memos.back().rows = input.rows;
            memoIndex = int32_t(memos.size() - 1);
        }
    }
    if (!findLshapeCandidates()) return false;
    return searchCandidates(0);
}

bool DataMatrixDetector::detectNext() {
    // detectedCandidate is -1 once a search has run out of candidates, so further calls return
    // false at once instead of starting over.
    if (!detectionPerformed || !image || detectedCandidate < 0) return false;
    return searchCandidates(detectedCandidate + 1);
}

bool DataMatrixDetector::searchCandidates(int32_t first) {
    versionIndex = -1;
    detectedCandidate = -1;
    DataMatrixCropMemo* m = cropMemo();
    for (int32_t i = first; i < candidates.size(); ++i) {
        frame.clear();
        const L_shape& candidate = candidates[i];
        // The oblique search takes from the memo what the search without it
        // found for the same candidate where it would come to the same.
        const DataMatrixCropMemo::Searched* known = nullptr;
        if (m && obliqueSearch)
            for (const DataMatrixCropMemo::Searched& s : m->searched)
                if (sameSearch(s.candidate, candidate)) {
                    known = &s;
                    break;
                }
        if (known) {
            // The plain search already failed on this candidate and the oblique one would fail
            // alike, so it is passed over.
            if (!known->refined || !known->tracked) continue;
            frame = known->frame;
            for (int32_t k = 0; k < 4; ++k) templateBits[k] = known->templateBits[k];
            versionIndex = known->resultIndex;
            detectedCandidate = i;
            break;
        }
        // Cleared for each candidate, as it decides below whether this one result may be stored
        // for the oblique search.
        obliqueDiffers = false;
        int32_t v = -1;
        const bool refined = refineCodeFrame(candidate, v, i < candidateWidths.size() ? candidateWidths[i] : -1);
        bool tracked = false;
        if (refined) {
            QLOG_INFO("DM code detected of (%i by %i ) modulus \n", DataMatrixSymbolAttributes[v].columns,
                      DataMatrixSymbolAttributes[v].rows);
            // v is the size estimated from the corners; versionIndex receives the size the walk
            // ends with, which may be another one.
            tracked = trackNavigationPattern(v, versionIndex);
        }
        if (m && !obliqueSearch && !obliqueDiffers) {
            DataMatrixCropMemo::Searched s;
            s.candidate = candidate;
            // Without this the memo would hold on to the crop's image for as long as the memo
            // lives.
            s.candidate.image = ImagePtr();
            s.refined = refined;
            s.tracked = tracked;
            s.resultIndex = tracked ? versionIndex : -1;
            // A failed candidate is only ever skipped later, so its frame is not worth copying.
            if (tracked) s.frame = frame;
            for (int32_t k = 0; k < 4; ++k) s.templateBits[k] = templateBits[k];
            m->searched.push_back(std::move(s));
        }
        if (tracked) {
            detectedCandidate = i;
            break;
        }
        // A failed walk may have written a size; without this it would pass for a detected symbol
        // after the last candidate.
        versionIndex = -1;
    }
    return isValidDataMatrixVersion(uint32_t(versionIndex));
}

int32_t DataMatrixDetector::getVersion() const {
    if (!detectionPerformed) QLOG_ERROR("Detection is not performed yet. Getting code version failed.\n");
    return versionIndex;
}

namespace {

constexpr uint32_t kTransformSeed = 1;

// Divides by the third coordinate for the perspective. Where that is zero the result is infinite
// or NaN, which the callers have to catch.
Point2f mapModulePoint(const Matrix3x3& T, float x, float y) {
    const Vector3f v = transformPoint(Vector3f{x, y, 1.0f}, T);
    return {v.x / v.z, v.y / v.z};
}

int16_t truncated16(float v) {
    // The negated comparison also catches NaN, which becomes -32768. Converting a float outside
    // the range of int16_t would be undefined, hence both bounds; values between them are cut
    // towards zero, 1.9 to 1 and -1.9 to -1.
    if (!(v > -32768.0f)) return -32768;
    if (!(v < 32767.0f)) return 32767;
    return int16_t(v);
}

}  // namespace

Quad16 DataMatrixDetector::codeCorners() const {
    Quad16 quad;
    if (versionIndex < 0 || !isValidDataMatrixVersion(uint32_t(versionIndex))) {
        QLOG_ERROR("Wrong code version (%i). Getting aligned datamatrix failed.\n", versionIndex);
        return quad;
    }
    const float C = DataMatrixSymbolAttributes[versionIndex].columns;
    const float R = DataMatrixSymbolAttributes[versionIndex].rows;
    // For a 10 x 10 symbol the corners are (0, 0), (0, -10), (10, -10) and (10, 0).
    const float xs[4] = {0.0f, 0.0f, C, C}, ys[4] = {0.0f, -R, -R, 0.0f};
    for (int k = 0; k < 4; ++k) {
        const Point2f p = mapModulePoint(frame.transform, xs[k], ys[k]);
        quad.x[k] = truncated16(p.x);
        quad.y[k] = truncated16(p.y);
    }
    quad.computeCentroid();
    quad.computeCentroidAndSize();
    quad.computeArea();
    return quad;
}

bool DataMatrixDetector::align(const qor::matrix<uint8_t>& source, qor::matrix<uint8_t>& modules) const {
    if (versionIndex < 0 || !isValidDataMatrixVersion(uint32_t(versionIndex))) {
        QLOG_ERROR("Wrong code version (%i). Getting aligned datamatrix failed.\n", versionIndex);
        return false;
    }
    // The transform is in pixels of the image given to detect(), so source must have the same
    // pixel coordinates.
    if (!source.data || source.empty()) {
        QLOG_ERROR("Input image is incorrect. Getting aligned datamatrix failed.\n");
        return false;
    }
    const int32_t C = DataMatrixSymbolAttributes[versionIndex].columns;
    const int32_t R = DataMatrixSymbolAttributes[versionIndex].rows;
    resizeByteMatrix(modules, R, C);
    if (!modules.data) return false;
    // One scale for both axes, the longer side, keeps the modules square in rectangular symbols
    // too.
    const float m = float(C > R ? C : R);
    const float n = float(source.cols > source.rows ? source.cols : source.rows);
    // Normalised grid point (c / m, r / m) -> module centre -> normalised image
    // point, then inverted: the map the sampler expects. A transform that
    // cannot be rescaled or inverted samples nothing.
    Matrix3x3 T = frame.transform;
    // For 10 x 10 modules the offset is (0.05, -0.95); times m that is (0.5, -9.5), the centre of
    // the top left module.
    if (!adjustMatrix3x3(T, Point2f{0.5f / m, (0.5f - float(R)) / m}, Point2f{0.0f, 0.0f}, 1.0f / m, 1.0f / n) ||
        !invert3x3InPlace(T)) {
        QLOG_ERROR("Transform cannot be rescaled. Getting aligned datamatrix failed.\n");
        return false;
    }
    sampleModuleGrid(source, modules, T, Point16(0, 0), Point16(C, R));
    if (frame.lightOnDark == 1)
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < C; ++c) modules(r, c) = uint8_t(~modules(r, c));
    return true;
}

float DataMatrixDetector::calcTansform(DataMatrixCodeFrame& f) const {
    // Set first, so that every early return leaves the identity and not the previous fit.
    f.transform = Matrix3x3();
    if (f.columns <= 0 || f.rows <= 0) {
        QLOG_ERROR("Wrong number of code modulus (%i, %i). Homography transform not calculated\n", f.columns,
                   f.rows);
        return kTransformNotComputed;
    }
    const int32_t top = f.topPoints.size(), right = f.rightPoints.size(), corner = f.cornerPoints.size();
    // Each corner point is entered k times, so that the few points at the L weigh against the long
    // borders. With 12 top, 10 right and 3 corner points k is 11 and n is 12 + 10 + 33 = 55.
    // Without border points k is 0, the corner points drop out and nothing is computed.
    const int32_t k = (top + right) / 2;
    const int32_t n = top + right + k * corner;
    if (n <= 3) {
        QLOG_ERROR("Not sufficient number of points (%i, >= 4 required) to calculate homography transform\n", n);
        return kTransformNotComputed;
    }
    // The pixel is the calculator's model point and the module point its image
    // point: the fitted map goes image -> module with residuals in pixels^2.
    thread_local std::vector<Correspondence> pairs;
    pairs.clear();
    pairs.reserve(size_t(n));
    const float C = float(f.columns), R = float(f.rows);
    auto add = [&](const PointPair& p, float mx, float my) {
        pairs.push_back(Correspondence{Vector3f{p.x, p.y, 1.0f}, Vector3f{mx, my, 1.0f}});
    };
    for (int32_t i = 0; i < top; ++i) add(f.topPoints[i], f.topPoints[i].mx, -(R + f.topPoints[i].my));
    for (int32_t j = 0; j < k; ++j)
        for (int32_t i = 0; i < corner; ++i) add(f.cornerPoints[i], f.cornerPoints[i].mx, -f.cornerPoints[i].my);
    for (int32_t i = 0; i < right; ++i) add(f.rightPoints[i], C + f.rightPoints[i].mx, -f.rightPoints[i].my);

    HomographyCalculator calculator(true);
    // Its own generator, seeded alike for every estimate: the fit depends on
    // the points only, not on what drew random numbers before (another
    // detection, another thread).
    calculator.setRandomSeed(kTransformSeed);
    calculator.setCorrespondences(&pairs);
    // The bound, in squared pixels, tightens as the modules grow in number: 150 for 10 x 10, about
    // 10.4 for 144 x 144.
    calculator.setMaxReprojectionError2(1500.0f / std::sqrt(C * R));
    thread_local std::vector<bool> inliers;
    inliers.clear();
    const std::vector<int> weights;
    const uint32_t found = calculator.estimateHomography(inliers, weights, EstimationMethod::Automatic);
    Matrix3x3 H = *calculator.homography();
    const float last = H.m[8];
    bool ok = found != 0 && std::fabs(last) > 1e-12f;
    double sum = 0.0;
    if (ok) {
        // Sums over all pairs, outliers and repeated corner points included, so one badly placed
        // point raises the returned error even if the fit ignored it.
        for (int32_t i = 0; i < n; ++i) sum += double(calculator.residual(i));
        // last is a copy because the loop also overwrites m[8], the element it was read from.
        for (float& v : H.m) v /= last;
        // The fit runs from image to module, while the frame stores module to image.
        ok = std::isfinite(sum) && invert3x3InPlace(H);
    }
    if (!ok) {
        // Reported apart from every fit: a failed estimate is never a perfect one.
        QLOG_ERROR("Homography transform calculation failed\n");
        return kTransformFailed;
    }
    f.transform = H;
    return float(sum / double(n));
}

// The divisor is slightly more than the square root of 2: square modules of 10 pixels have a
// diagonal of 14.14 and measure 9.82. A transform that sends a point to infinity gives 0.
float DataMatrixDetector::moduleSize(const DataMatrixCodeFrame& f) {
    const Point2f a = mapModulePoint(f.transform, 0.0f, 0.0f), b = mapModulePoint(f.transform, 1.0f, 1.0f);
    const float d = std::hypot(a.x - b.x, a.y - b.y);
    return std::isfinite(d) ? d / 1.44f : 0.0f;
}

// With module sides (10, 0) and (5, 10) in pixels the diagonals are 18.0 and 11.2 long, and the
// result is 12.5 whichever of them is the long one.
float DataMatrixDetector::skewedModuleSize(const DataMatrixCodeFrame& f) {
    const Point2f a = mapModulePoint(f.transform, 0.0f, 1.0f), b = mapModulePoint(f.transform, 1.0f, 0.0f);
    const float d = std::hypot(a.x - b.x, a.y - b.y);
    return std::max(moduleSize(f), std::isfinite(d) ? d / 1.44f : 0.0f);
}

/*
 * Finds corners in the gray plane of an image and appends them as keypoints. A detection sets the
 * scan rectangle, runs the detector function chosen in the constructor, derives cutScore_ from the
 * corners found, and emits those that pass. currentThreshold_ is carried from one call to the
 * next, so results depend on the images seen before. Corner positions are relative to the scan
 * rectangle until its x0 and y0 are added. The corner list is released with std::free by the
 * detect call that obtained it. The pyramid variant runs the same steps on a coarse level and then
 * refines the positions level by level.
 */
#include "FAST.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "ChessNodesFeatureDistributor.h"
#include "FeatureSelection.h"
#include "qor/ImageFormat.h"

namespace {

// The scale index of a scale: ln(s) * 1024 / ln 2 + 6144.5, truncated.
uint16_t scaleIndex(float scale) {
    static const float kPerLog = 1024.0f / 0.6931472f;
    static const float kOffset = 1024.0f * 6.0f + 0.5f;
    // Scale 1 gives 6144 and scale 2 gives 7168, matching the index layout of exp2Table. The scale
    // must be at least 2^-6 for the value to stay non-negative.
    return uint16_t(std::log(scale) * kPerLog + kOffset);
}

// (dx, dy) of one half of the circle, in the order of FastScanRegion::halfRing; orientation pairs
// the two arrays by index.
const int8_t kHalfRing[8][2] = {{0, 3}, {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

}  // namespace

FAST::FAST(uint32_t type, int16_t border, int32_t minShiTomasi, int32_t featuresDelta, int32_t gridCellSize,
           uint32_t nonmaxKind, uint8_t angleFlag, uint8_t initialThreshold)
    : currentThreshold_(initialThreshold),
      initialThreshold_(initialThreshold),
      type_(type),
      border_(border),
      minShiTomasi_(minShiTomasi),
      featuresDelta_(featuresDelta),
      gridCellSize_(gridCellSize),
      angleFlag_(angleFlag) {
    const bool cluster = nonmaxKind == 1;
    if (type >= 9 && type <= 12) {
        detectFunction_ = fastTreeDetectFunction(int32_t(type), cluster);
        scoreFunction_ = fastTreeScoreFunction(int32_t(type));
    } else if (type == 144 || type == 160 || type == 176 || type == 192) {
        // The arc length is the type divided by 16: 144 gives 9 and 192 gives 12. Its pattern
        // table is built here, before a detection can run.
        const int32_t n = int32_t(type / 16);
        buildSegmentTestTable(n);
        detectFunction_ = fastTableDetectFunction(n, cluster);
        scoreFunction_ = fastTableScoreFunction(n);
    } else {
        // The stored type is rewritten too, so type() and name() report the test that really runs.
        type_ = 9;
        detectFunction_ = fastTreeDetectFunction(9, cluster);
        scoreFunction_ = fastTreeScoreFunction(9);
    }
}

// The grid is created on first use in cutAndAdapt and owned here; it is still null when no grid
// was needed.
FAST::~FAST() { delete grid_; }

ImagePtr FAST::grayPlane(const Image* image) {
    if (!image || !image->data()) return ImagePtr();
    // An image that already has the gray plane is shared without conversion; the cast only lets a
    // const image be reference-counted.
    if (formatHasClass(media::CLASS_GRAY_PLANE, image->format())) return ImagePtr::share(const_cast<Image*>(image));
    return image->converted(media::FORMAT_GRAY8);
}

int32_t FAST::detect(Frame& frame, int32_t wanted) {
    if (!frame.image) return 0;
    // Zero marks "no threshold yet": detectCorners then uses the initial threshold, and
    // cutAndAdapt takes the resulting cut as the new one instead of adapting.
    if (frame.id() == 0) currentThreshold_ = 0;
    // This overload is virtual, so a pyramid detector runs its own detection from here.
    detect(frame.image.get(), frame.keypoints, uint32_t(wanted));
    return 0;
}

const char* FAST::name() const {
    // The text is rebuilt in a member so that the returned pointer outlives the call; the next
    // call to name() overwrites it.
    name_ = "FAST-" + std::to_string(type_);
    if (minShiTomasi_ < 1) name_ += " with adaptive threshold " + std::to_string(currentThreshold_);
    else name_ += ", Shi-Tomasi score";
    if (gridCellSize_ > 1) name_ += ", grid cells = " + std::to_string(gridCellSize_);
    return name_.c_str();
}

void FAST::computeScanRegion(const Image* image, FastScanRegion& scan, float levelScale) {
    const ImageSize size = image ? image->size() : ImageSize(0, 0);
    scan.stride = int16_t(size.width);
    scan.imageHeight = int16_t(size.height);
    // The offsets depend on the stride alone, so they are recomputed only when it changes, as
    // between pyramid levels. With stride 640, (-1, 3) becomes 1919.
    if (scan.stride != scan.ringStride) {
        for (int i = 0; i < 8; ++i) scan.halfRing[i] = int32_t(kHalfRing[i][1]) * scan.stride + kHalfRing[i][0];
        scan.ringStride = scan.stride;
    }
    if (region_.valid) {
        Rect16 r;
        bool usable;
        if (levelScale == 1.0f) {
            region_.clipToImage(int16_t(size.width), int16_t(size.height));
            r = region_.pixelRect;
            // The flag is read again after clipping: a region that is no longer valid falls
            // through to the whole-image rectangle below.
            usable = region_.valid != 0;
        } else {
            // A reduced level scans the region scaled to it (the record keeps
            // its full-resolution rectangle).
            auto scaled = [levelScale](int32_t v, int32_t limit) {
                const int32_t s = int32_t(std::floor(float(v) * levelScale));
                return std::min(std::max(s, 0), limit);
            };
            r.x0 = int16_t(scaled(region_.pixelRect.x0, size.width));
            r.y0 = int16_t(scaled(region_.pixelRect.y0, size.height));
            r.x1 = int16_t(scaled(region_.pixelRect.x1, size.width));
            r.y1 = int16_t(scaled(region_.pixelRect.y1, size.height));
            usable = true;
            // An inverted rectangle becomes an empty one, so columns and rows cannot be negative.
            if (r.x1 < r.x0) r.x1 = r.x0;
            if (r.y1 < r.y0) r.y1 = r.y0;
        }
        if (usable) {
            scan.x0 = r.x0;
            scan.y0 = r.y0;
            scan.columns = int16_t(r.x1 - r.x0);
            scan.rows = int16_t(r.y1 - r.y0);
            scan.offset = int32_t(scan.stride) * r.y0 + r.x0;
            return;
        }
    }
    // The circle's radius of 3 is taken off the border. A border of 10 gives m = 7, so a 640 x 480
    // image scans 626 x 466 pixels from offset 7 * 641 = 4487.
    const int32_t m = border_ > 3 ? border_ - 3 : 0;
    scan.rows = int16_t(int32_t(scan.imageHeight) - 2 * m);
    scan.columns = int16_t(int32_t(scan.stride) - 2 * m);
    scan.x0 = scan.y0 = int16_t(m);
    scan.offset = m * (int32_t(scan.stride) + 1);
    // Margins that exceed the image leave an empty scan at offset 0.
    if (scan.rows < 0 || scan.columns < 0) {
        scan.rows = scan.columns = 0;
        scan.offset = 0;
    }
}

// Fixes cutScore_ for the current image first, then moves currentThreshold_ for the next one; the
// emitting methods therefore compare with a cut that the adaptation no longer changes.
bool FAST::cutAndAdapt(FastCorner* list, int32_t count, uint32_t wanted, const FastScanRegion& scan) {
    if (gridCellSize_ <= 1) {
        selectCut(list, count, int32_t(wanted));
    } else {
        const Size16 size(scan.columns, scan.rows);
        if (!grid_) {
            grid_ = new (std::nothrow) FeatureGrid(uint32_t(gridCellSize_), size, 256, wanted);
            if (!grid_) return false;
        } else {
            // The grid is kept between calls, so it has to follow the size of each scan region and
            // the current wanted count.
            if (!grid_->setImageSize(size)) return false;
            grid_->setWanted(wanted);
        }
        grid_->update(list, uint32_t(count));
        grid_->suppress(list, uint32_t(count));
        cutScore_ = uint8_t(std::min<uint16_t>(grid_->minThreshold(), 255));
    }
    // After a restart the cut becomes the threshold directly. If selectCut kept every corner, the
    // cut is 0 as well, and the next call starts from the initial threshold again.
    if (currentThreshold_ == 0) currentThreshold_ = cutScore_;
    else adaptThreshold(count, int32_t(wanted));
    return true;
}

bool FAST::detectCorners(const Image* image, uint32_t wanted, FastCorner*& list, int32_t& count) {
    const uint8_t t = currentThreshold_ ? currentThreshold_ : initialThreshold_;
    cutScore_ = t;
    count = 0;
    // The detector receives a pointer to the region's first pixel, which is why the corners come
    // back relative to the region.
    list = detectFunction_(image->data() + scan_.offset, scan_.columns, scan_.rows, scan_.stride, t, &count);
    // A missing list is treated as zero corners and still goes through cutAndAdapt, so the
    // threshold can fall for the next image.
    if (!list) count = 0;
    if (cutAndAdapt(list, count, wanted, scan_)) return true;
    // The list is released here on failure, so the caller has nothing to free after a false
    // result.
    std::free(list);
    list = nullptr;
    count = 0;
    return false;
}

int32_t FAST::detect(const Image* source, std::vector<Keypoint>& out, uint32_t wanted) {
    const ImagePtr image = grayPlane(source);
    if (!image) return int32_t(out.size());
    computeScanRegion(image.get(), scan_, 1.0f);
    int32_t count = 0;
    FastCorner* list = nullptr;
    if (!detectCorners(image.get(), wanted, list, count)) return 0;
    if (minShiTomasi_ <= 0) emitKeypoints(image.get(), out, list, count, int32_t(wanted), scan_);
    else emitKeypointsShiTomasi(image.get(), out, list, count, int32_t(wanted), scan_);
    std::free(list);
    // The result counts the keypoints already in out as well as the new ones.
    return int32_t(out.size());
}

void FAST::selectCut(const FastCorner* list, int32_t count, int32_t wanted) {
    // With no more corners than wanted, no cut is needed and the running threshold serves as the
    // limit.
    if (wanted < count) cutScore_ = cutFromHistogram(list, count, wanted);
    else cutScore_ = currentThreshold_;
}

// Scores 50, 40, 40, 30 with wanted = 2 reach a sum of 3 at 40; that overshoots, so the cut is 41
// and one corner passes. With wanted = 3 the cut is 40 and three pass.
uint8_t FAST::cutFromHistogram(const FastCorner* list, int32_t count, int32_t wanted) const {
    int32_t h[256] = {};
    for (int32_t i = 0; list && i < count; ++i) ++h[list[i].score];
    int32_t s = 255;
    int64_t sum = h[255];
    if (wanted > sum) {
        do {
            --s;
            sum += h[s];
        } while (sum < wanted && s > 2);
    }
    if (sum > wanted) ++s;
    return uint8_t(s);
}

// A wanted count of 0 is handled as 1000. With wanted 500, delta 100, threshold 20 and cut 40, a
// count of 700 gives (20 + 40) / 2 = 30, a count of 300 gives 16, and 400 to 600 changes nothing.
void FAST::adaptThreshold(int32_t count, int32_t wanted) {
    const int64_t w = wanted ? int64_t(wanted) : 1000;
    const int64_t d = featuresDelta_;
    if (count > w + d && currentThreshold_ <= 199) {
        currentThreshold_ = uint8_t((int32_t(currentThreshold_) + cutScore_) >> 1);
    } else if (count < w - d && currentThreshold_ > 5) {
        currentThreshold_ = uint8_t(float(currentThreshold_) * 0.8f);
    }
}

// The halfRing offsets must have been computed for this stride, and (x, y) must lie at least 3
// pixels inside the image, since the whole circle is read.
int16_t FAST::orientation(const uint8_t* data, int32_t stride, const int32_t* halfRing, int32_t x, int32_t y) {
    const uint8_t* p = data + int64_t(y) * stride + x;
    int32_t sx = 0, sy = 0;
    for (int i = 0; i < 8; ++i) {
        // Opposite pixels have negated offsets, so weighting both comes down to one offset times
        // their difference.
        const int32_t a = p[halfRing[i]], b = p[-halfRing[i]];
        sx += kHalfRing[i][0] * (a - b);
        sy += kHalfRing[i][1] * (a - b);
    }
    const float angle = std::atan2(float(sy), float(sx));
    // The angle lies within -pi to pi, so the result stays within 31416 either way and fits 16
    // bits. A uniform circle gives 0.
    return int16_t(std::floor(angle * 10000.0f + 0.5f));
}

Keypoint FAST::keypointOf(const Image* image, const FastCorner& c, const FastScanRegion& scan,
                          uint16_t scaleIndex) const {
    // Expects a corner still relative to the scan region; adding the origin twice would misplace
    // it.
    const int32_t x = c.x + scan.x0, y = c.y + scan.y0;
    Keypoint k = Keypoint::fromPoint(Point16(x, y), 0);
    k.score = c.score;
    k.angle = angleFlag_ ? orientation(image->data(), scan.stride, scan.halfRing, x, y) : 0;
    k.kind = c.flag;
    k.scale = scaleIndex;
    return k;
}

void FAST::emitKeypoints(const Image* image, std::vector<Keypoint>& out, FastCorner* list, int32_t count,
                         int32_t wanted, const FastScanRegion& scan) {
    out.reserve(out.size() + size_t(count > 0 ? count : 0));
    const uint16_t index = scaleIndex(scale_);
    for (int32_t i = 0; i < count; ++i) {
        const FastCorner& c = list[i];
        // A score equal to the cut is kept.
        if (c.score < cutScore_) continue;
        out.push_back(keypointOf(image, c, scan, index));
    }
}

// Replaces each segment-test score by a structure tensor score and picks the best of those;
// cutScore_ is not consulted here.
void FAST::emitKeypointsShiTomasi(const Image* image, std::vector<Keypoint>& out, FastCorner* list, int32_t count,
                                  int32_t wanted, const FastScanRegion& scan) {
    int32_t counted = 0;
    for (int32_t i = 0; i < count; ++i) {
        FastCorner& c = list[i];
        const uint32_t s = structureTensorScore(image, Point16(c.x + scan.x0, c.y + scan.y0));
        if (int64_t(s) >= minShiTomasi_) {
            // Scaled by 1/8 and capped to fit a byte: 1000 becomes 125, and 2040 or more becomes
            // 255. A value below 8 becomes 0 and is dropped even if it reached the minimum.
            c.score = uint8_t(std::min<uint32_t>(s >> 3, 255));
            if (c.score != 0) ++counted;
        } else {
            c.score = 0;
        }
    }
    const int32_t n = std::min(wanted, counted);
    FastCorner* first = list;
    int32_t remaining = count;
    // The best n are read from the end of the list: 10 corners, 6 of them scored, and wanted = 4
    // take entries 6 to 9. When n is 0 no selection runs, so a wanted count of 0 sets no limit.
    if (n != 0 && count >= n) {
        selectHighest(list, count, count - n, [](const FastCorner& c) { return int32_t(c.score); });
        first = list + (count - n);
        remaining = n;
    }
    out.reserve(out.size() + size_t(remaining > 0 ? remaining : 0));
    const uint16_t index = scaleIndex(scale_);
    for (int32_t i = 0; i < remaining; ++i) {
        const FastCorner& c = first[i];
        // Rejected corners are still in the list when no selection ran, so they are skipped here.
        if (c.score == 0) continue;
        out.push_back(keypointOf(image, c, scan, index));
    }
}

// ---- PyramidFAST ----

PyramidFAST::PyramidFAST(uint32_t type, int32_t featuresDelta, int32_t gridCellSize, uint32_t nonmaxKind,
                         uint8_t angleFlag, int32_t topLevelWidth, int16_t layers)
    : FAST(type, 0, 0, featuresDelta, gridCellSize, nonmaxKind, angleFlag, 10),
      topArea_(int32_t(int64_t(topLevelWidth) * topLevelWidth > INT32_MAX ? INT32_MAX
                                                                           : int64_t(topLevelWidth) * topLevelWidth)),
      layers_(layers) {
    if (topArea_ < 169 && layers_ < 1) layers_ = 1;
}

const char* PyramidFAST::name() const {
    // Fills name_ with the base text. The pointer it returns is ignored because the appends below
    // may move the string's storage.
    FAST::name();
    if (topArea_ > 0) name_ += ", pyramid top layer width " + std::to_string(int32_t(std::sqrt(double(topArea_))));
    else name_ += "max layer " + std::to_string(layers_);
    return name_.c_str();
}

int32_t PyramidFAST::detect(const Image* source, std::vector<Keypoint>& out, uint32_t wanted) {
    lastTopLevel_ = -1;
    const ImagePtr image = grayPlane(source);
    if (!image) return 0;
    int32_t layerCount = layers_;
    if (layerCount < 1) layerCount = std::max(image->pyramidLevelCountByArea(topArea_), 1);
    // Keeps k within the kMaxLevel + 1 entries of the arrays below.
    layerCount = std::min(layerCount, kMaxLevel);

    // Holds a reference to each level until return, because the descent reads the finer levels
    // through raw pointers.
    ImagePtr levels[kMaxLevel + 1];
    const float kScales[kMaxLevel + 1] = {1.0f,         0.5f,          0.25f,         0.125f,         0.0625f,
                                          0.03125f,     0.015625f,     0.0078125f,    0.00390625f,    0.001953125f};
    int32_t top = -1;
    for (int32_t k = 0;; ++k) {
        levels[k] = image->pyramidLevel(k);
        if (!levels[k] || !levels[k]->data()) return 0;  // the references taken are released on return
        computeScanRegion(levels[k].get(), scan_, kScales[k]);
        // The circle is 7 pixels across, so a region of 6 or fewer has no room for it and the
        // level above is used. If levels halve 64 x 48 down to 8 x 6 at level 3, the top is level
        // 2.
        if (scan_.rows <= 6 || scan_.columns <= 6) {
            levels[k].reset();
            top = k - 1;
            break;
        }
        if (k == layerCount) {
            top = k;
            break;
        }
    }
    if (top < 0) return 0;
    lastTopLevel_ = top;

    const Image* topImage = levels[top].get();
    // The loop may have left scan_ describing the level that was too small, so it is computed
    // again for the top level.
    computeScanRegion(topImage, scan_, kScales[top]);
    int32_t count = 0;
    FastCorner* list = nullptr;
    if (!detectCorners(topImage, wanted, list, count)) return 0;

    // The corners that pass the cut, in top-level pixels.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (list[i].score < cutScore_) continue;
        FastCorner c = list[i];
        // Positions must count from the image's corner, not the region's, before they can be
        // doubled. The list is compacted in place; kept never passes i.
        c.x = int16_t(c.x + scan_.x0);
        c.y = int16_t(c.y + scan_.y0);
        list[kept++] = c;
    }
    count = kept;

    // Follow each corner down: the best of the four pixels it covers at the
    // next finer level (the first of equal scores).
    for (int32_t k = top - 1; k >= 0; --k) {
        const Image* level = levels[k].get();
        const int32_t stride = level->width();
        int32_t offsets[32];
        // The ring offsets depend on the stride, so each level needs its own.
        fastRingOffsetsDoubled(stride, offsets);
        const uint8_t* data = level->data();
        for (int32_t i = 0; i < count; ++i) {
            FastCorner& c = list[i];
            // A corner at (10, 7) covers (20, 14) to (21, 15) one level finer.
            const int32_t x0 = 2 * c.x, y0 = 2 * c.y;
            const int32_t cand[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}};
            int32_t best = -1, bx = x0, by = y0;
            for (const auto& p : cand) {
                const int32_t s = scoreFunction_(data + int64_t(p[1]) * stride + p[0], offsets, 0);
                if (s > best) {
                    best = s;
                    bx = p[0];
                    by = p[1];
                }
            }
            c.x = int16_t(bx);
            c.y = int16_t(by);
            c.score = uint8_t(best);
        }
        // Weak corners are dropped between levels but not after the last step, so a final score
        // can be below 5.
        if (k > 0) {
            int32_t survivors = 0;
            for (int32_t i = 0; i < count; ++i)
                if (list[i].score >= 5) list[survivors++] = list[i];
            count = survivors;
        }
    }

    out.reserve(out.size() + size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const FastCorner& c = list[i];
        Keypoint kp = Keypoint::fromPoint(Point16(c.x, c.y), 0);
        kp.score = c.score;
        kp.kind = c.flag;
        // The angle is measured on the top level, the one scan_ still describes. Each step maps x
        // to 2x or 2x + 1, so the shift restores the original position: 10 at level 2 ends within
        // 40 to 43, and 43 >> 2 is 10.
        kp.angle = angleFlag_ ? orientation(topImage->data(), scan_.stride, scan_.halfRing, c.x >> top, c.y >> top)
                              : 0;
        out.push_back(kp);
    }
    std::free(list);
    return int32_t(out.size());
}

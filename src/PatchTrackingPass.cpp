/*
 * Runs one search pass for the patches of one object and refines its pose from the matches. A pass
 * resets the counters, lets prepare set up pyramids, search tables and homographies, and has
 * sortRecords split the records into earlier inliers and new work. runSearch then works on copies
 * of the records, commit writes the results back in list order and refine computes the pose.
 * refine also drops the pyramids and the work list, so each pass has to start again with prepare.
 * The frame-to-frame variant follows the same path with the previous frame in the reference's
 * place.
 */
#include "PatchTrackingPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PatchKernels.h"
#include "qor/Homography.h"
#include "qor/PoseRefinement.h"
#include "qor/ThreadPool.h"

namespace {

// Patches a pool runner should get at least. A patch search costs about 2
// microseconds; a woken worker costs tens (the wake-up, the search windows
// cold in its cache, the handover when it leaves): on the 76- and 156-patch
// passes of a followed 640 x 480 frame two runners saved at most a seventh,
// three or four nothing, and nine took 2.3 x as long as the caller alone.
constexpr size_t kPatchesPerRunner = 128;

// 3 x 3 matrices by columns (element i of column j at 3j + i), applied to
// column vectors (x, y, 1) with a homogeneous divide.
void multiply(const float a[9], const float b[9], float out[9]) {
    // The product goes through a local array so that out may be a or b. It applies b first, then
    // a.
    float r[9];
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
            r[3 * j + i] = a[i] * b[3 * j] + a[3 + i] * b[3 * j + 1] + a[6 + i] * b[3 * j + 2];
    std::memcpy(out, r, sizeof r);
}

// Inverting a transposed matrix gives the transposed inverse, so the column layout passes through
// unchanged. On failure out is left alone.
bool invert(const float a[9], float out[9]) {
    Matrix3x3 m;
    std::memcpy(m.m, a, sizeof m.m);
    if (!invert3x3InPlace(m)) return false;
    std::memcpy(out, m.m, sizeof m.m);
    return true;
}

void apply(const float h[9], float x, float y, float& u, float& v) {
    const float w = h[2] * x + h[5] * y + h[8];
    u = (h[0] * x + h[3] * y + h[6]) / w;
    v = (h[1] * x + h[4] * y + h[7]) / w;
}

void identity(float h[9]) {
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(h, id, sizeof id);
}

// The plane Z = 1 of the reference camera carried by a pose: columns row 0,
// row 1 and row 2 + row 3 of the row-vector pose.
void planeMatrix(const Matrix4x4& M, float out[9]) {
    for (int32_t i = 0; i < 3; ++i) {
        out[i] = M.m[i];
        out[3 + i] = M.m[4 + i];
        // A point of the plane is (x, y, 1, 1) as a row vector, so rows 2 and 3 always enter with
        // the same factor and fold into one column.
        out[6 + i] = M.m[8 + i] + M.m[12 + i];
    }
}

// The focal factor is in image widths and serves both axes. With f = 1 and 640 x 480, the ray (0,
// 0) lands on (320, 240) and (0.5, 0) on the right border at 640.
void intrinsics(float w, float h, float f, float out[9]) {
    const float k[9] = {f * w, 0, 0, 0, f * w, 0, w / 2.0f, h / 2.0f, 1};
    std::memcpy(out, k, sizeof k);
}

// Rows are taken as packed, with the stride equal to the width. An empty image gives an empty
// view.
PatchImageView viewOf(const ImagePtr& image) {
    if (!image) return {};
    return {image->data(), image->width(), image->height(), image->width()};
}

}  // namespace

// Prepares the record for a new frame. The cached patch, patchValid and cutPosition are not
// assigned here, so the frame-to-frame search can go on using a patch it cut earlier. The start
// score is far above any score a successful search reports.
void PatchFeatureInfo::reset(const Vector3f& ray) {
    head.word = 0;
    head.model = ray;
    head.weight = 1.0f;
    score = 1e10f;
}

PatchTrackingState::PatchTrackingState() {
    for (auto& k : currentInverseK_) identity(k);
    identity(H1_);
    identity(H2_);
    identity(H3_);
    identity(G_);
    identity(Ginv_);
}

PatchTrackingState::~PatchTrackingState() { releasePyramids(); }

void PatchTrackingState::releasePyramids() {
    for (int32_t i = 0; i < 4; ++i) {
        current_[i] = ImagePtr();
        reference_[i] = ImagePtr();
        // Swapping with an empty vector frees the memory, which clear() would keep.
        std::vector<int32_t>().swap(offsets_[i]);
    }
    previous_ = ImagePtr();
}

// Builds what both kinds of search read: the pyramid levels, the search table and margin of each
// level, and the homographies. H1_ takes a point of the ray plane to current pixels, H2_ to
// reference pixels, and H3_ current pixels to reference pixels, all at level 0 of the pass. On
// false some levels may already be held, so the caller releases them.
bool PatchTrackingState::prepare(const PatchPassImage& reference, const Matrix4x4& M, const PatchPassImage& current,
                                 const Matrix4x4& C, int32_t radius, int32_t level) {
    if (reference.image == nullptr || current.image == nullptr) return false;
    const int32_t br = reference.image->pyramidLevelCount(400, 400);
    for (int32_t i = 0; i < referenceLevels_; ++i) {
        // Level 0 of a pass is the image's own level br + level; the other levels count on from
        // there.
        reference_[i] = reference.image->pyramidLevel(br + level + i);
        if (!reference_[i] || reference_[i]->data() == nullptr) return false;
        referenceWidth_[i] = reference_[i]->width();
        referenceHeight_[i] = reference_[i]->height();
    }
    const int32_t bc = current.image->pyramidLevelCount(400, 400);
    const float f = current.focalFactor;
    for (int32_t i = 0; i < currentLevels_; ++i) {
        current_[i] = current.image->pyramidLevel(bc + level + i);
        if (!current_[i] || current_[i]->data() == nullptr) return false;
        const int32_t w = current_[i]->width(), h = current_[i]->height();
        currentWidth_[i] = w;
        currentHeight_[i] = h;
        // Inverse of the intrinsics for this level: with f = 1 and w = 320, pixel 320 maps to 320
        // / 320 - 0.5 = 0.5. One matrix per level puts positions found on different levels into
        // the same ray units.
        const float a = 1.0f / (f * float(w));
        const float k[9] = {a, 0, 0, 0, a, 0, -0.5f * float(w) * a, -0.5f * float(h) * a, 1};
        std::memcpy(currentInverseK_[i], k, sizeof k);
        // The radius halves with each level. A pass radius of 10 at pass level 1 gives 5 on level
        // 0 and 2 on level 1.
        const int32_t r = patchLevelRadius(radius, level, bc, i);
        searchReach_[i] = r + 1;
        // Room for the reach of r + 1, the four pixels of half a block, and one more for rounding.
        // A radius of 5 gives a margin of 11.
        margin_[i] = r + 6;
        // The offsets contain the row width, so each level needs its own table.
        buildSearchOffsets(r + 1, w, offsets_[i]);
    }
    float pm[9], pc[9], k[9], pcInverse[9];
    planeMatrix(M, pm);
    planeMatrix(C, pc);
    intrinsics(float(referenceWidth_[0]), float(referenceHeight_[0]), reference.focalFactor, k);
    // H2_ must be complete before k is overwritten with the current camera's intrinsics.
    multiply(k, pm, H2_);
    intrinsics(float(currentWidth_[0]), float(currentHeight_[0]), f, k);
    multiply(k, pc, H1_);
    float h1Inverse[9];
    // A pose that sees the plane edge-on has no inverse; the pass then ends with count 0 and the
    // pose unchanged.
    if (!invert(H1_, h1Inverse) || !invert(pc, pcInverse)) return false;
    multiply(H2_, h1Inverse, H3_);
    multiply(pm, pcInverse, G_);
    if (!invert(G_, Ginv_)) return false;
    halfAspect_ = 0.5f * float(referenceHeight_[0]) / float(referenceWidth_[0]);
    widthRatio_ = float(currentWidth_[0]) / float(referenceWidth_[0]);
    return true;
}

// With a margin of 11 and a width of 320, x may run from 11 to 309. The tests are written so that
// a NaN position fails them.
bool PatchTrackingState::insideMargin(int32_t level, float x, float y) const {
    const float m = float(margin_[level]);
    return x >= m && x <= float(currentWidth_[level]) - m && y >= m && y <= float(currentHeight_[level]) - m;
}

// The reach of a patch in current pixels: its distance to the reference
// image's border divided by the local scale. Near the border the patch would
// be sampled from outside the view.
static int32_t patchExtent(float refX, float refY, int32_t refWidth, int32_t refHeight, float area) {
    // The border distance is in reference pixels, and dividing by the square root of the area
    // scale turns it into current ones: 40 pixels at area 4 give 40 / 2 - 1 = 19. A position
    // outside the image has a negative distance and is refused by the callers. The floor on the
    // area avoids a division by zero.
    const float border = std::min(std::min(refX, float(refWidth) - refX), std::min(refY, float(refHeight) - refY));
    const float scale = std::sqrt(std::max(area, 1e-6f));
    return int32_t(border / scale) - 1;
}

// Approximates the homography by its Jacobian at the predicted position and samples the template
// with that. Returns the pyramid level to search and the position in that level's pixels. False
// means the patch cannot be tried in this pass.
bool PatchTrackingState::warpAffine(const PatchFeatureInfo& record, float x, float y, uint8_t templ[64],
                                    uint32_t stats[2], int32_t& currentLevel, float& lx, float& ly) {
    if (!insideMargin(0, x, y)) return false;
    Matrix3x3 h3;
    std::memcpy(h3.m, H3_, sizeof h3.m);
    float J[4];
    homographyJacobian(h3, Vector3f{x, y, 1.0f}, J);
    float rx, ry;
    apply(H2_, record.head.model.x / record.head.model.z, record.head.model.y / record.head.model.z, rx, ry);
    // The determinant tells how many reference pixels one current pixel covers.
    const float area = std::fabs(J[0] * J[3] - J[1] * J[2]);
    const int32_t extent = patchExtent(rx, ry, referenceWidth_[0], referenceHeight_[0], area);
    // A template reaches four pixels from its centre, so a smaller extent would sample past the
    // border.
    if (extent <= 3) return false;
    int32_t rho = 0, ell = 0;
    if (!choosePatchLevels(area, extent, referenceLevels_, currentLevels_, rho, ell)) return false;
    // A step on current level ell spans 2^ell pixels of level 0, and reference coordinates shrink
    // by 2^rho. For a scale of 2 (area 4) rho becomes 1, and the Jacobian entries are halved to a
    // scale of 1.
    const float down = 1.0f / float(1 << rho), up = float(1 << ell);
    for (float& j : J) j *= down * up;
    rx *= down;
    ry *= down;
    lx = x / up;
    ly = y / up;
    // Each level has its own margin, so passing on level 0 does not settle it for a coarser one.
    if (ell > 0 && !insideMargin(ell, lx, ly)) return false;
    PatchStatistics s;
    if (!warpPatchAffine(viewOf(reference_[rho]), J, rx, ry, templ, s)) return false;
    stats[0] = s.sum;
    stats[1] = s.sumSquares;
    currentLevel = ell;
    return true;
}

// As warpAffine, but each template pixel goes through the homography itself, which keeps the
// perspective within the patch. The warp cannot fail here: samples outside the reference read 255.
bool PatchTrackingState::warpPerspective(float x, float y, uint8_t templ[64], uint32_t stats[2],
                                         int32_t& currentLevel, float& lx, float& ly) {
    if (!insideMargin(0, x, y)) return false;
    Matrix3x3 h3;
    std::memcpy(h3.m, H3_, sizeof h3.m);
    const float area = std::fabs(homographyAreaScale(h3, Vector3f{x, y, 1.0f}));
    float rx, ry;
    apply(H3_, x, y, rx, ry);
    const int32_t extent = patchExtent(rx, ry, referenceWidth_[0], referenceHeight_[0], area);
    if (extent < 4) return false;
    int32_t rho = 0, ell = 0;
    if (!choosePatchLevels(area, extent, referenceLevels_, currentLevels_, rho, ell)) return false;
    float h[9];
    std::memcpy(h, H3_, sizeof h);
    const float down = 1.0f / float(1 << rho), up = float(1 << ell);
    // Scaling the first two rows moves the result to reference level rho; the third row is the
    // divisor and stays.
    for (int32_t j = 0; j < 3; ++j) {
        h[3 * j] *= down;
        h[3 * j + 1] *= down;
    }
    // The first two columns take the input in pixels of current level ell, matching lx and ly
    // below.
    for (int32_t i = 0; i < 6; ++i) h[i] *= up;
    lx = x / up;
    ly = y / up;
    if (ell > 0 && !insideMargin(ell, lx, ly)) return false;
    PatchStatistics s;
    warpPatchHomography(viewOf(reference_[rho]), h, lx, ly, templ, s);
    stats[0] = s.sum;
    stats[1] = s.sumSquares;
    currentLevel = ell;
    return true;
}

// Searches one patch and writes to the item's copy, so runners never touch the shared records. The
// outcome is 0 when the patch could not be tried, 1 when it was searched and 2 when it was found.
void PatchTrackingState::searchOne(WorkItem& item) {
    PatchFeatureInfo& r = item.result;
    float x, y;
    const Vector3f& ray = r.head.model;
    apply(H1_, ray.x / ray.z, ray.y / ray.z, x, y);
    uint8_t templ[64];
    uint32_t stats[2];
    int32_t level = 0;
    float lx, ly;
    const bool warped = useAffineApproximation ? warpAffine(r, x, y, templ, stats, level, lx, ly)
                                               : warpPerspective(x, y, templ, stats, level, lx, ly);
    // With outcome 0 commit leaves the record untouched, so a later pass may still try it.
    if (!warped) return;
    item.outcome = 1;
    attempted_.fetch_add(1);
    r.setInView(1);
    const PatchImageView view = viewOf(current_[level]);
    const PatchStatistics ps{stats[0], stats[1]};
    float score = 0.0f;
    bool ok = false;
    if (compareMethod == 0) {
        uint32_t s = 0;
        ok = searchPatchSAD(view, lx, ly, templ, s, offsets_[level].data(), int32_t(offsets_[level].size()));
        score = float(s);
    } else if (compareMethod == 1) {
        int64_t s = 0;
        ok = searchPatchZMSSD(view, lx, ly, templ, ps, searchReach_[level], s);
        score = float(s);
    } else {
        double s = 0.0;
        ok = searchPatchNCC(view, lx, ly, templ, ps, s, offsets_[level].data(), int32_t(offsets_[level].size()),
                            searchReach_[level]);
        score = float(s);
        // The search accepts scores up to its own limit of 0.25; nccAccepted can tighten that.
        ok = ok && s < nccAccepted;
    }
    if (!ok) {
        // In view but not found: sortRecords leaves such a record out of the later passes for this
        // object.
        r.setFound(0);
        return;
    }
    if (alignIterations_ >= 1) {
        float gx[64], gy[64], inverse[9];
        // A flat template has no usable gradients; the match then keeps its whole-pixel position.
        if (preparePatchAlignment(templ, gx, gy, inverse)) {
            float ax = lx, ay = ly, offset = 0.0f;
            for (int32_t step = 0; step < alignIterations_; ++step) {
                const float update = alignPatchStep(view, templ, gx, gy, inverse, offset, ax, ay);
                if (update < 0.0f) break;
                // More than one pixel away from the searched position on either axis, the
                // alignment has left the match and is dropped.
                if ((ax - lx) * (ax - lx) > 1.0f || (ay - ly) * (ay - ly) > 1.0f) break;
                // The squared step is below 0.03 pixels squared. Only a converged alignment
                // replaces the searched position; running out of steps keeps the old one.
                if (update < 0.0009f) {
                    lx = ax;
                    ly = ay;
                    break;
                }
            }
        }
    }
    r.setFound(1);
    // A pixel of level 1 is twice as wide as one of level 0, so a match there counts 0.5.
    r.head.weight = 1.0f / float(1 << level);
    apply(currentInverseK_[level], lx, ly, r.head.observed.x, r.head.observed.y);
    r.score = score;
    item.outcome = 2;
    found_.fetch_add(1);
}

// Compares with a patch from the previous frame, whose pyramid prepare has put into reference_. It
// works on level 0 with SAD whatever the compare method, and without warp or sub-pixel alignment.
void PatchTrackingState::searchOneFrameToFrame(WorkItem& item) {
    PatchFeatureInfo& r = item.result;
    const Vector3f& ray = r.head.model;
    float x1, y1, x2, y2;
    apply(H1_, ray.x / ray.z, ray.y / ray.z, x1, y1);
    apply(H2_, ray.x / ray.z, ray.y / ray.z, x2, y2);
    const float m = float(margin_[0]);
    // Both positions need the margin: the current one for the search, the previous one for cutting
    // the block.
    if (!insideMargin(0, x1, y1) || x2 < m || y2 < m || x2 > float(referenceWidth_[0]) - m ||
        y2 > float(referenceHeight_[0]) - m)
        return;
    item.outcome = 1;
    attempted_.fetch_add(1);
    r.setInView(1);
    const float cx = r.cutPosition[0] / r.cutPosition[2], cy = r.cutPosition[1] / r.cutPosition[2];
    // A valid patch is reused while the prediction lies less than the square root of 3 pixels from
    // the stored position: a shift of (1, 1) gives 2 and keeps it, (1.5, 1) gives 3.25 and cuts
    // anew. The negated test also cuts anew when the stored position yields NaN.
    if (!(r.patchValid && (x1 - cx) * (x1 - cx) + (y1 - cy) * (y1 - cy) < 3.0f)) {
        // The margin (at least 6) keeps this block inside the previous frame.
        const PatchImageView previous = viewOf(reference_[0]);
        // Adding 0.5 before the cast rounds to the nearest pixel, since the margin keeps the value
        // positive: x2 = 100.3 gives left = 96, 100.7 gives 97.
        const int32_t left = int32_t(x2 - 4.0f + 0.5f), top = int32_t(y2 - 4.0f + 0.5f);
        for (int32_t j = 0; j < 8; ++j)
            std::memcpy(r.patch + 8 * j, previous.pixels + int64_t(top + j) * previous.stride + left, 8);
    }
    float x = x1, y = y1;
    uint32_t sad = 0;
    const bool ok = searchPatchSAD(viewOf(current_[0]), x, y, r.patch, sad, offsets_[0].data(),
                                   int32_t(offsets_[0].size()));
    // A failed search marks the patch invalid, so the next attempt cuts a fresh one.
    r.patchValid = ok ? 1 : 0;
    r.cutPosition[0] = x2;
    r.cutPosition[1] = y2;
    r.cutPosition[2] = 1.0f;
    r.score = float(sad);
    // Only a successful search is a found patch.
    r.setFound(ok ? 1 : 0);
    if (!ok) return;
    r.head.weight = 1.0f;
    apply(currentInverseK_[0], x, y, r.head.observed.x, r.head.observed.y);
    item.outcome = 2;
    found_.fetch_add(1);
}

// Loop of one runner. With maxPatches_ = 100 it stops at 100 found or 200 attempted patches.
// Several runners may overshoot the limits, because the test and the counting are separate steps;
// commit cuts the surplus off.
void PatchTrackingState::searchWorker(bool frameToFrame, qor::WorkItems& items) {
    const size_t n = work_.size();
    for (;;) {
        // The limits are tested before an index is taken and every taken index
        // is searched: the searched items are then always a prefix of the list
        // that holds the items a search on one thread would reach.
        if (found_.load() >= maxPatches_ || attempted_.load() >= 2 * maxPatches_) return;
        size_t k;
        if (!items.next(k) || k >= n) return;
        if (frameToFrame)
            searchOneFrameToFrame(work_[k]);
        else
            searchOne(work_[k]);
    }
}

void PatchTrackingState::runSearch(bool frameToFrame) {
    // One runner per kPatchesPerRunner patches; below two the search runs on
    // the caller.
    // The searched prefix makes the result the same for any runner count.
    // parallelFor returns once every runner has left.
    const size_t n = work_.size();
    qor::parallelFor(n, poolRunnersFor(n, kPatchesPerRunner, ThreadPool::instance().threadCount()),
                     [this, frameToFrame](qor::WorkItems& items) { searchWorker(frameToFrame, items); });
}

void PatchTrackingState::commit(std::vector<PatchCorrespondence*>& list) {
    // The workers search a prefix of the work list, at least as long as a
    // search on one thread would; taking the results of exactly that search's
    // items makes the outcome independent of the number of workers.
    int32_t attempted = 0, found = 0;
    for (WorkItem& item : work_) {
        if (found >= maxPatches_ || attempted >= 2 * maxPatches_) break;
        // A patch that was not tried neither counts nor changes its record.
        if (item.outcome == 0) continue;
        *item.record = item.result;
        ++attempted;
        if (item.outcome == 2) {
            ++found;
            // Points into the record and not into the item, because refine clears work_ before it
            // uses the list.
            list.push_back(&item.record->head);
        }
    }
    attemptedCount_ = attempted;
    foundCount_ = found;
}

// Refines the pose from the earlier inliers and the new matches and returns the inlier count.
int32_t PatchTrackingState::refine(std::vector<PatchCorrespondence*>& list, Matrix4x4& pose,
                                   const PatchPassParameters& parameters) {
    const float referenceWidth = float(referenceWidth_[0]);
    releasePyramids();
    work_.clear();
    // Fewer than one found patch in four attempts makes the matches unreliable, and the pose stays
    // as it came: 50 attempts with 12 found are refused, with 13 they pass.
    if (attemptedCount_ > 4 * foundCount_) {
        inliers_ = 0;
        return 0;
    }
    // From here on the count includes the earlier inliers that sortRecords put into the list.
    foundCount_ = int32_t(list.size());
    Matrix4x4 refined = pose;
    float rms = 0.0f;
    // One pixel of the reference level in image widths. It is passed on squared, about 0.0000098
    // for a width of 320.
    const float scale = 1.0f / referenceWidth;
    inliers_ = list.empty() ? 0 : refinePoseRobust(list, refined, parameters.robustIterations, rms, scale * scale);
    // The refined pose is taken over whatever the inlier count; the caller judges by the returned
    // number.
    if (!list.empty()) pose = refined;
    return inliers_;
}

void PatchTrackingState::sortRecords(std::vector<PatchFeatureInfo*>& records, std::vector<PatchCorrespondence*>& list) {
    // A record that failed in an earlier pass of this object is left out; an
    // inlier of an earlier pass joins the refinement directly.
    work_.clear();
    for (PatchFeatureInfo* r : records) {
        if (r == nullptr || (r->inView() && !r->found())) continue;
        if (r->inlier())
            list.push_back(&r->head);
        else
            work_.push_back(WorkItem{r, *r, 0});
    }
}

// Has to run before the search, since the runners compare the two atomic counters with
// maxPatches_.
void PatchTrackingState::resetCounters(const PatchPassParameters& parameters) {
    maxPatches_ = parameters.maxPatches;
    attempted_ = 0;
    found_ = 0;
    attemptedCount_ = foundCount_ = inliers_ = 0;
}

int32_t PatchTrackingState::trackPass(std::vector<PatchFeatureInfo*>& records, const PatchPassImage& reference,
                                      const PatchPassImage& current, Matrix4x4& pose,
                                      const PatchPassParameters& parameters) {
    resetCounters(parameters);
    alignIterations_ = parameters.alignIterations;
    // A pass that starts one level higher uses one level fewer: 3 at pass level 1, 4 at level 0.
    referenceLevels_ = currentLevels_ = 4 - parameters.level;
    if (!prepare(reference, Matrix4x4(), current, pose, parameters.radius, parameters.level)) {
        // prepare may have stored some levels before it failed; they would otherwise stay held
        // until the next pass.
        releasePyramids();
        return 0;
    }
    std::vector<PatchCorrespondence*> list;
    sortRecords(records, list);
    runSearch(false);
    commit(list);
    return refine(list, pose, parameters);
}

int32_t PatchTrackingState::trackPassFrameToFrame(std::vector<PatchFeatureInfo*>& records,
                                                  const PatchPassImage& reference, const PatchPassImage& current,
                                                  Matrix4x4& pose, const PatchPassImage& previous,
                                                  const Matrix4x4& previousPose,
                                                  const PatchPassParameters& parameters) {
    (void)reference;
    resetCounters(parameters);
    // Keeps matches at whole pixels; searchOneFrameToFrame has no alignment step.
    alignIterations_ = 0;
    referenceLevels_ = 4 - parameters.level;
    currentLevels_ = 4;
    // The previous frame and its pose take the place of the reference, so H2_ projects the rays
    // into the previous frame.
    if (!prepare(previous, previousPose, current, pose, parameters.radius, parameters.level)) {
        releasePyramids();
        return 0;
    }
    std::vector<PatchCorrespondence*> list;
    sortRecords(records, list);
    runSearch(true);
    commit(list);
    return refine(list, pose, parameters);
}

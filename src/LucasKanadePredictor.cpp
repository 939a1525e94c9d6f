/*
 * Estimates one image-wide translation between two frames of equal size by an iterated
 * Lucas-Kanade search, coarse to fine over an image pyramid. init must run first: it fixes the
 * frame size and builds the work tables that predict walks. Levels hand over their result through
 * the predictor's own found, shiftX and shiftY. These hold level pixels during the walk and a
 * fraction of the frame's longer side after a successful predict.
 */
#include <cmath>
#include <cstdlib>
#include <memory>

#include "MotionPredictors.h"
#include "qor/Matrix3x3.h"

namespace {

constexpr int kMaxIterations = 10;
constexpr float kMaxStandstillError = 15.0f;

// What one iteration tested and proposed. error belongs to the shift (sx, sy), not to the position
// after the step.
struct HistoryEntry {
    int32_t sx, sy;  // shift
    int32_t tx, ty;  // step
    float error;
};

// The 8-bit pixel, 0 outside the image.
inline int32_t pixelAt(const uint8_t* p, int32_t w, int32_t h, int32_t x, int32_t y) {
    return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : int32_t(p[size_t(y) * size_t(w) + size_t(x)]);
}

}  // namespace

// Picks whole pixels by direction, not by rounding: of the neighbours of the truncated point it
// takes the one on whose unit vector (x, y) projects longest. For (0.4, 0.1) the candidate (1, 0)
// scores 0.4 and (1, 1) scores 0.5 / 1.41 = 0.35, so the step is (1, 0). Inputs above the callers'
// 0.1 limit never give (0, 0).
void lucasKanadeIntegerStep(float x, float y, int32_t& sx, int32_t& sy) {
    const int32_t bx = int32_t(std::trunc(x)), by = int32_t(std::trunc(y));
    sx = bx;
    sy = by;
    float best = 0.0f;
    for (int32_t i = -1; i <= 1; ++i) {
        for (int32_t j = -1; j <= 1; ++j) {
            if (i == 0 && j == 0) continue;
            const int32_t cx = bx + i, cy = by + j;
            if (cx == 0 && cy == 0) continue;  // no direction
            const float len = std::sqrt(float(cx * cx + cy * cy));
            const float dot = (float(cx) * x + float(cy) * y) / len;
            if (dot > best) {
                best = dot;
                sx = cx;
                sy = cy;
            }
        }
    }
}

LucasKanadePredictor::LucasKanadePredictor(uint32_t minimumSize, uint8_t windowRadius, uint8_t wantedLevels,
                                           uint8_t gridStep)
    : minimumSize_(minimumSize), windowRadius_(windowRadius), wantedLevels_(wantedLevels), gridStep_(gridStep) {}

LucasKanadePredictor::~LucasKanadePredictor() { freeLevels(); }

void LucasKanadePredictor::freeLevels() {
    for (int i = 0; i < kMaxLevels; ++i) {
        delete levels_[i];
        delete grids_[i];
        levels_[i] = nullptr;
        grids_[i] = nullptr;
    }
    levelCount_ = 0;
}

// The old tables go first, so a null size or a frame too small for one window leaves levelCount_
// at 0, and predict then refuses.
bool LucasKanadePredictor::init(const Size16* frameSize) {
    freeLevels();
    if (!frameSize) return false;
    frameWidth_ = frameSize->width;
    frameHeight_ = frameSize->height;
    const int32_t minimum = int32_t(minimumSize_ > 32767u ? 32767u : minimumSize_);
    const int32_t l0 = levelCountForSize(frameWidth_, frameHeight_, minimum, minimum);
    baseLevel_ = uint8_t(l0 < 0 ? 0 : l0);
    // A window radius plus one pixel on each side. The extra pixel keeps windows off the outermost
    // rows and columns, whose gradients mix in the zeros from outside the image.
    const int32_t border = 2 * (int32_t(windowRadius_) + 1);
    const int32_t step = gridStep_ > 0 ? gridStep_ : 1;
    int32_t w = int32_t(frameWidth_) >> baseLevel_, h = int32_t(frameHeight_) >> baseLevel_;
    while (levelCount_ < wantedLevels_ && levelCount_ < kMaxLevels && w > border && h > border) {
        // With w = 40, radius 5 and step 4 the border is 12, which gives 28 / 4 = 7 columns with
        // centres from 6 to 30.
        const int32_t columns = (w - border) / step, rows = (h - border) / step;
        if (columns <= 0 || rows <= 0) break;
        // Both of a level or neither: they are held until the tables have them.
        std::unique_ptr<LucasKanadeLevel> level(new LucasKanadeLevel);
        level->width = uint16_t(w);
        level->height = uint16_t(h);
        level->pixelCount = uint32_t(w * h);
        level->x1 = int16_t(w);
        level->y1 = int16_t(h);
        const size_t n = size_t(w) * size_t(h);
        level->ix.assign(n, 0);
        level->iy.assign(n, 0);
        level->it.assign(n, 0);
        level->ixx.assign(n, 0);
        level->iyy.assign(n, 0);
        level->ixy.assign(n, 0);
        level->itx.assign(n, 0);
        level->ity.assign(n, 0);
        std::unique_ptr<LucasKanadeGrid> grid(new LucasKanadeGrid);
        grid->columns = uint16_t(columns);
        grid->rows = uint16_t(rows);
        grid->pointCount = uint32_t(columns * rows);
        grid->displacement.assign(size_t(2) * grid->pointCount, 0.0f);
        levels_[levelCount_] = level.release();
        grids_[levelCount_] = grid.release();
        ++levelCount_;
        w >>= 1;
        h >>= 1;
    }
    return levelCount_ != 0;
}

// Each round measures the error at the current shift, solves the flow per grid window, averages it
// to one step and tests the exit rules in order. The predictor's result is reset before any check,
// so a false return leaves the shift at 0, which predict relies on.
bool trackPointsLucasKanade(LucasKanadePredictor& predictor, const Image* previous, const Image* current,
                            float guessX, float guessY, LucasKanadeLevel& level, LucasKanadeGrid& grid) {
    predictor.found = 0;
    predictor.shiftX = predictor.shiftY = 0.0f;
    const int32_t W = level.width, H = level.height;
    if (!previous || !current || !previous->data() || !current->data() || previous->width() != W ||
        previous->height() != H || current->width() != W || current->height() != H)
        return false;
    const uint8_t* p = previous->data();
    const uint8_t* c = current->data();
    const int32_t r = predictor.windowRadius_, s = predictor.gridStep_;

    // 1. Gradients of the previous image and their products.
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            // The difference across two pixels stays undivided: a ramp rising 10 per pixel gives
            // gx = 20.
            const int32_t gx = pixelAt(p, W, H, x + 1, y) - pixelAt(p, W, H, x - 1, y);
            const int32_t gy = pixelAt(p, W, H, x, y + 1) - pixelAt(p, W, H, x, y - 1);
            level.ix[i] = int16_t(gx);
            level.iy[i] = int16_t(gy);
            level.ixx[i] = gx * gx;
            level.iyy[i] = gy * gy;
            level.ixy[i] = gx * gy;
        }
    }

    // 2. The integer shift to start from.
    int32_t sx = 0, sy = 0;
    if (guessX * guessX + guessY * guessY > 0.01f) lucasKanadeIntegerStep(guessX, guessY, sx, sy);

    HistoryEntry history[kMaxIterations];
    int32_t entries = 0;
    bool success = false;
    float resultX = 0.0f, resultY = 0.0f;
    for (int32_t iteration = 0; iteration < kMaxIterations; ++iteration) {
        // a. The temporal difference over the overlap of the shifted images.
        level.shiftX = int16_t(sx);
        level.shiftY = int16_t(sy);
        if (std::abs(sx) >= W || std::abs(sy) >= H) {
            success = false;  // no overlap left to compare
            break;
        }
        // previous at (x, y) is compared with current at (x + sx, y + sy), so both must lie
        // inside. For W = 40, sx = 3 leaves columns 0 to 36 and sx = -3 leaves 3 to 39.
        const int32_t x0 = sx < 0 ? -sx : 0, y0 = sy < 0 ? -sy : 0;
        const int32_t x1 = W - (sx > 0 ? sx : 0), y1 = H - (sy > 0 ? sy : 0);
        level.x0 = int16_t(x0);
        level.y0 = int16_t(y0);
        level.x1 = int16_t(x1);
        level.y1 = int16_t(y1);
        // Pixels outside the overlap must count as unchanged; values from the last shift would
        // otherwise stay in the window sums.
        std::fill(level.it.begin(), level.it.end(), int16_t(0));
        int64_t sum = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                const int32_t d = int32_t(c[size_t(y + sy) * size_t(W) + size_t(x + sx)]) - int32_t(p[i]);
                level.it[i] = int16_t(d);
                sum += std::abs(d);
            }
        }
        const float error = float(sum) / float((x1 - x0) * (y1 - y0));
        level.meanError = error;
        for (size_t i = 0; i < level.it.size(); ++i) {
            level.itx[i] = int32_t(level.it[i]) * level.ix[i];
            level.ity[i] = int32_t(level.it[i]) * level.iy[i];
        }

        // b. The flow of every grid window.
        for (int32_t k = 0; k < grid.rows; ++k) {
            for (int32_t col = 0; col < grid.columns; ++col) {
                const int32_t cx = r + 1 + col * s, cy = r + 1 + k * s;
                int32_t sxx = 0, sxy = 0, syy = 0, bx = 0, by = 0;
                for (int32_t y = cy - r; y <= cy + r; ++y) {
                    for (int32_t x = cx - r; x <= cx + r; ++x) {
                        const size_t i = size_t(y) * size_t(W) + size_t(x);
                        sxx += level.ixx[i];
                        sxy += level.ixy[i];
                        syy += level.iyy[i];
                        bx += level.itx[i];
                        by += level.ity[i];
                    }
                }
                const Matrix2x2 g = inverse2x2(Matrix2x2(float(sxx), float(sxy), float(sxy), float(syy)));
                float* d = &grid.displacement[size_t(2) * size_t(k * grid.columns + col)];
                d[0] = g[0] * float(bx) + g[1] * float(by);
                d[1] = g[2] * float(bx) + g[3] * float(by);
            }
        }

        // c. Minus the mean of the plausible displacements.
        float mx = 0.0f, my = 0.0f;
        int32_t used = 0;
        for (uint32_t i = 0; i < grid.pointCount; ++i) {
            const float dx = grid.displacement[2 * i], dy = grid.displacement[2 * i + 1];
            const float d2 = dx * dx + dy * dy;
            // Counts lengths between 0.1 and about 3.2 pixels, so still windows do not dilute the
            // mean and wild ones do not pull it. A NaN fails the comparisons and is left out too.
            if (d2 > 0.01f && d2 < 10.0f) {
                mx += dx;
                my += dy;
                ++used;
            }
        }
        if (used > 0) {
            // The sign turns because the difference is current minus previous: where brightness
            // rises to the right and the picture moves right, the solved displacement is negative,
            // though the shift has to grow.
            mx = -mx / float(used);
            my = -my / float(used);
        }

        // d. The integer step and the history entry.
        int32_t tx = 0, ty = 0;
        // Without a plausible window the mean is 0, so the step stays (0, 0) and the standstill
        // rule decides.
        if (mx * mx + my * my > 0.01f) lucasKanadeIntegerStep(mx, my, tx, ty);
        history[entries] = HistoryEntry{sx, sy, tx, ty, error};
        const int32_t e = entries++;

        // e. Errors rising twice in a row.
        if (e >= 2 && history[e - 1].error < error && history[e - 2].error < history[e - 1].error) {
            // Errors of 4, 5 and 6 in a row end the search. This test comes first, so it also
            // rejects a standstill reached that way.
            success = false;
            break;
        }
        // f. Standstill.
        if (tx == 0 && ty == 0) {
            success = error < kMaxStandstillError;
            resultX = float(sx);
            resultY = float(sy);
            break;
        }
        // g. Oscillation between two shifts: their error-weighted mean.
        if (e >= 1 && tx == -history[e - 1].tx && ty == -history[e - 1].ty) {
            // The step undoes the last one, so the next shift would be that of the previous entry
            // again.
            const HistoryEntry& q = history[e - 1];
            const float total = error + q.error;
            success = true;
            if (total > 0.0f) {
                resultX = (float(q.sx) * q.error + float(sx) * error) / total;
                resultY = (float(q.sy) * q.error + float(sy) * error) / total;
            } else {
                resultX = float(sx);
                resultY = float(sy);
            }
            break;
        }
        // h, i. Close enough.
        if (error < 0.3f) {
            success = true;
            resultX = float(sx);
            resultY = float(sy);
            break;
        }
        // A provisional answer without a break: it stands if the iterations run out, unless a
        // later error above kMaxStandstillError withdraws it.
        if (error < 0.5f) {
            success = true;
            resultX = float(sx + tx);
            resultY = float(sy + ty);
        }
        // j.
        if (error > kMaxStandstillError) success = false;
        // k. Beyond a quarter of the level's area.
        if (sx * sx + sy * sy > (W * H) / 4) {
            // On a 40 x 30 level the limit is 300, so (17, 0) with 289 passes and (18, 0) with 324
            // fails.
            success = false;
            break;
        }
        // l. Back at a shift seen before: the best of the loop.
        int32_t first = -1;
        // A step depends on the shift alone, so a repeated shift would start the same round again;
        // entries first to e - 1 are that round. With shifts (0, 0), (1, 0), (1, 1), (0, 0) and
        // errors 8, 9, 7, 8, entry 2 wins and gives (1, 1).
        for (int32_t k = 0; k < e; ++k) {
            if (history[k].sx == sx && history[k].sy == sy) {
                first = k;
                break;
            }
        }
        if (first >= 0) {
            success = true;
            int32_t bestEntry = first;
            for (int32_t k = first + 1; k < e; ++k)
                if (history[k].error < history[bestEntry].error) bestEntry = k;
            if (history[bestEntry].error < 256.0f) {
                resultX = float(history[bestEntry].sx);
                resultY = float(history[bestEntry].sy);
            }
            break;
        }
        // m.
        sx += tx;
        sy += ty;
    }

    if (success) {
        predictor.found = 1;
        predictor.shiftX = resultX;
        predictor.shiftY = resultY;
    }
    return success;
}

bool LucasKanadePredictor::predict(const Image* previous, const Image* current) {
    quality_ = 0.0f;
    if (levelCount_ == 0 || !previous || !current) return false;
    if (previous->width() != frameWidth_ || previous->height() != frameHeight_ ||
        current->width() != frameWidth_ || current->height() != frameHeight_)
        return false;

    ImagePtr before[kMaxLevels], after[kMaxLevels];
    before[0] = previous->pyramidLevel(baseLevel_);
    after[0] = current->pyramidLevel(baseLevel_);
    for (int i = 1; i < levelCount_; ++i) {
        if (before[i - 1]) before[i] = before[i - 1]->pyramidLevel(1);
        if (after[i - 1]) after[i] = after[i - 1]->pyramidLevel(1);
    }

    // Coarse to fine; a failed level hands on no shift.
    float x = 0.0f, y = 0.0f;
    for (int i = levelCount_ - 1; i >= 1; --i) {
        // The return value is not needed, as a failed level has left the shift at 0. A shift of 3
        // here becomes a guess of 6 one level finer, where the sides are twice as long.
        trackPointsLucasKanade(*this, before[i].get(), after[i].get(), 2.0f * x, 2.0f * y, *levels_[i], *grids_[i]);
        x = shiftX;
        y = shiftY;
    }
    // The finest level alone decides success. With a single level the loop above does not run and
    // the guess is (0, 0).
    if (!trackPointsLucasKanade(*this, before[0].get(), after[0].get(), 2.0f * x, 2.0f * y, *levels_[0],
                                *grids_[0])) {
        found = 0;
        valid = 0;
        shiftX = shiftY = 0.0f;
        return false;
    }
    found = 1;
    valid = 1;
    // Converts base-level pixels to frame pixels, then to a fraction of the longer side. At 640 x
    // 480 with baseLevel_ 2, a shift of 8 is 32 frame pixels, so 0.05.
    const float scale = float(1 << baseLevel_) / float(frameWidth_ > frameHeight_ ? frameWidth_ : frameHeight_);
    shiftX *= scale;
    shiftY *= scale;
    motion.setQuaternion(Quaternion(), Vector3f{shiftX, shiftY, 0.0f});
    quality_ = 1.0f;
    return true;
}

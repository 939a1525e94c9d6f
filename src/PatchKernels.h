// Pixel kernels of the patch tracker: 8 x 8 templates sampled from a reference
// image through a local warp, three searches for a template around a predicted
// position (SAD, zero-mean SSD, normalised cross-correlation) and a sub-pixel
// alignment. Templates are 64 bytes, row j at bytes 8j..8j + 7; a template at
// (x, y) covers the pixels (x - 4 + i, y - 4 + j), so its pixel (4, 4) is
// (x, y).
//
// The callers keep every read inside the image with their margins; the
// kernels check each block against the view as well and leave out (or
// refuse) a read that would leave it, so a wrong margin costs a miss, never a
// read out of bounds.
#pragma once

#include <cstdint>
#include <vector>

// An 8-bit gray image: row r starts at pixels + r * stride.
struct PatchImageView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// Statistics of a template: the sum of its 64 values and of their squares.
struct PatchStatistics {
    uint32_t sum = 0;
    uint32_t sumSquares = 0;
};

constexpr int32_t kPatchSide = 8;
constexpr int32_t kPatchBytes = 64;
// Scores that a candidate must beat strictly to be found.
constexpr uint32_t kSadNotFound = 960;
constexpr uint32_t kSadEarlyStop = 128;
constexpr int64_t kZmssdNotFound = 192000;
constexpr double kNccNotFound = 0.25;
constexpr double kNccEarlyStop = 0.06;

// Bilinear template through the Jacobian (du/dx, dv/dx, du/dy, dv/dy) around
// (x, y) of the reference image, in 8-bit fixed point. False (template left
// alone) when a sample would read outside the view.
bool warpPatchAffine(const PatchImageView& reference, const float jacobian[4], float x, float y,
                     uint8_t templ[kPatchBytes], PatchStatistics& stats);

// Template through the homography h (by columns, a point (x, y, 1) maps to
// ((h0 x + h3 y + h6) / w, (h1 x + h4 y + h7) / w), w = h2 x + h5 y + h8) of the
// pixels around (x, y) of the current image; samples outside the reference
// read 255.
void warpPatchHomography(const PatchImageView& reference, const float h[9], float x, float y,
                         uint8_t templ[kPatchBytes], PatchStatistics& stats);

// Searches the candidates base + offsets[k] in table order (base = the block
// whose centre is nearest (x, y)); the first SAD below 128 stops the search.
// Out: the taken block's centre in (x, y) and its SAD, or 960 and the base.
bool searchPatchSAD(const PatchImageView& image, float& x, float& y, const uint8_t templ[kPatchBytes],
                    uint32_t& score, const int32_t* offsets, int32_t offsetCount);

// Tries every block centre within the disc of the radius around the rounded
// (x, y), rows top to bottom, without early stop. The score is the sum of
// squared differences after removing the mean difference.
bool searchPatchZMSSD(const PatchImageView& image, float& x, float& y, const uint8_t templ[kPatchBytes],
                      const PatchStatistics& stats, int32_t radius, int64_t& score);

// As the SAD search with the score 1 - NCC (1.0 for a flat block or a negative
// correlation); a score below 0.06 stops the search; not found: 0.25. A reach
// of 0 or more says the offsets are those of buildSearchOffsets(reach, the
// view's width): where all of them lie inside the view they are not tested
// one by one (the same result).
bool searchPatchNCC(const PatchImageView& image, float& x, float& y, const uint8_t templ[kPatchBytes],
                    const PatchStatistics& stats, double& score, const int32_t* offsets, int32_t offsetCount,
                    int32_t reach = -1);

// Interior gradients (pixels 1..6 of both axes, undivided central differences;
// 0 on the border pixels) of the template and the inverse of the normal matrix of shift x, shift y and
// brightness offset, by columns. False when that matrix is not positive
// definite (a flat template).
bool preparePatchAlignment(const uint8_t templ[kPatchBytes], float gradientX[kPatchBytes],
                           float gradientY[kPatchBytes], float inverseNormal[9]);

// One Gauss-Newton step of (x, y) and the brightness offset: returns the
// squared length of the position update, or -1 (nothing changed) when the
// block at (x, y) is not inside the view.
float alignPatchStep(const PatchImageView& image, const uint8_t templ[kPatchBytes], const float gradientX[kPatchBytes],
                     const float gradientY[kPatchBytes], const float inverseNormal[9], float& offset, float& x,
                     float& y);

// ---- Search tables of the patch passes ----

// Search radius in pixels of current level `level` for the pass radius R
// given at the pass base, the pass level L and the level count b above the
// processing width: ((R << b) >> (L + b)) >> level.
int32_t patchLevelRadius(int32_t passRadius, int32_t passLevel, int32_t baseLevel, int32_t level);

// The candidate offsets (dy * width + dx) within the disc of `reach` (the
// level radius + 1): first 0, then the square rings of half-size 1..reach,
// each walked top row left to right, right column downwards, bottom row right
// to left, left column upwards.
void buildSearchOffsets(int32_t reach, int32_t width, std::vector<int32_t>& offsets);

// Pyramid levels for a patch whose current-to-reference area scale is `area`:
// a reference level rho (area > 3: quartered per level, at most
// referenceLevels - 1, failing above 4 afterwards) or a current level ell
// (area < 0.75: multiplied by 4 per level while ell < currentLevels - 1 and
// extent >= 8 << ell). False when the patch cannot be sampled.
bool choosePatchLevels(float area, int32_t extent, int32_t referenceLevels, int32_t currentLevels,
                       int32_t& referenceLevel, int32_t& currentLevel);

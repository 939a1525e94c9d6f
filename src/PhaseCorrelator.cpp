/*
 * Estimates how far the picture moved between two images by phase correlation. An image is reduced
 * to a central block at some pyramid level, and the block's spectrum, scaled to unit magnitude, is
 * attached to the image as a buffer of floats. Two such spectra are multiplied and transformed
 * back into a surface whose peak gives the shift and whose spread away from the peak gives the
 * score, where lower is better. The whole-image and the region prediction share these steps and
 * both leave their result in valid, score_, tx, ty and motion, from which a pose is then
 * predicted. Initialisation must succeed first, because a planned size of zero makes the other
 * steps refuse.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "MotionPredictors.h"
#include "qor/Fourier.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "qor/numeric.h"

namespace {

// Upper limits on correlate's score. A shift of 0.1 block pixel or less has to meet the stricter
// one: a score of 0.05 passes for a moving image and fails for a still one. The 0.5 that correlate
// returns when it cannot judge fails both.
constexpr float kMovingThreshold = 0.09f;
constexpr float kStillThreshold = 0.01f;

// Copies the w x h block at (x0, y0) of an 8-bit plane of the given width.
void copyBlock(const uint8_t* src, int32_t srcWidth, int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t* dst) {
    // The destination is packed, with w bytes per row, while the source advances by its own width.
    // Nothing is clipped here, so callers must pass a block that lies inside the plane.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(dst + size_t(y) * size_t(w), src + size_t(y0 + y) * size_t(srcWidth) + size_t(x0), size_t(w));
}

// The first index of the largest value of v[0 .. n - 1] and the largest and
// smallest values, as the scan that keeps the first of equal values finds
// them; with SSE2 the extremes four values at a time. False (nothing set)
// without SSE2 and where that scan could differ: a value that is not a
// number, or an extreme of zero (whose sign the first equal one decides).
bool peakAndLowest(const float* v, size_t n, size_t& peak, float& largest, float& smallest) {
#if defined(__SSE2__)
    if (n < 8) return false;
    // The unordered mask remembers every lane that has seen a NaN. The extremes alone would not
    // show it, because _mm_max_ps and _mm_min_ps return their second operand when either one is
    // NaN, so a later number replaces it.
    __m128 hi = _mm_loadu_ps(v), lo = hi, unordered = _mm_cmpunord_ps(hi, hi);
    size_t i = 4;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(v + i);
        hi = _mm_max_ps(hi, x);
        lo = _mm_min_ps(lo, x);
        unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(x, x));
    }
    if (_mm_movemask_ps(unordered) != 0) return false;
    float his[4], los[4];
    _mm_storeu_ps(his, hi);
    _mm_storeu_ps(los, lo);
    float mx = std::max(std::max(his[0], his[1]), std::max(his[2], his[3]));
    float mn = std::min(std::min(los[0], los[1]), std::min(los[2], los[3]));
    // The last n % 4 values, which do not fill a vector.
    for (; i < n; ++i) {
        if (std::isnan(v[i])) return false;
        mx = std::max(mx, v[i]);
        mn = std::min(mn, v[i]);
    }
    if (mx == 0.0f || mn == 0.0f) return false;
    // The vector pass loses the position, so the first index equal to the maximum is searched for.
    // The loop needs no bound: mx is one of the values, and NaN has been ruled out.
    size_t k = 0;
    while (v[k] != mx) ++k;
    peak = k;
    largest = v[k];
    smallest = mn;
    return true;
#else
    (void)v;
    (void)n;
    (void)peak;
    (void)largest;
    (void)smallest;
    return false;
#endif
}

}  // namespace

PhaseCorrelator::PhaseCorrelator(uint32_t processingMaxSize)
    : fourier_(new Fourier(480, 640, true)), processingMaxSize_(processingMaxSize) {}

PhaseCorrelator::~PhaseCorrelator() {
    work1_.reset();
    work2_.reset();
    lastPrevious_.reset();
    delete fourier_;
}

// Chooses the pyramid level and the transform size for a frame size. It may be called again: the
// transform is planned anew only when the fast size changes, but the work images are always made
// afresh.
bool PhaseCorrelator::init(const Size16* frameSize) {
    if (!frameSize || processingMaxSize_ == 0) return false;
    frameWidth_ = frameSize->width;
    frameHeight_ = frameSize->height;
    const uint32_t m = std::min(frameWidth_, frameHeight_), M = processingMaxSize_;
    // The integer division and logb round down, so the shorter side stays at least M after
    // scaling. With 640 x 480 and M = 128, 480 / 128 gives 3 and logb gives 1; level 1 is 320 x
    // 240 and the block is 128 x 128.
    level_ = m > M ? uint32_t(std::logb(float(m / M))) : 0u;
    const int32_t side = int32_t(std::min<uint32_t>(M, 65535u));
    const int32_t blockWidth = std::min(int32_t(frameWidth_ >> level_), side);
    const int32_t blockHeight = std::min(side, int32_t(frameHeight_ >> level_));
    // The fast sizes of a side below two are the largest ones (2048 x 1024):
    // a frame without that much (a recognizer before its frame size is set)
    // plans nothing rather than 17 MB of transform buffers.
    if (blockWidth < 2 || blockHeight < 2) {
        // A real frame size gets here only with a processing size below two.
        if (frameWidth_ >= 2 && frameHeight_ >= 2)
            QLOG_ERROR("PhaseCorrelator: processingMaxSize %u leaves no block to correlate\n", unsigned(M));
        return false;
    }
    // A negative answer becomes zero here and is turned away by the check below, instead of
    // wrapping to a huge unsigned size.
    const uint32_t fw = uint32_t(std::max(0, fourier_->fastWidth(blockWidth)));
    const uint32_t fh = uint32_t(std::max(0, fourier_->fastHeight(blockHeight)));
    if (fw < 2 || fh < 2) return false;
    if (fw != fw_ || fh != fh_) {
        fw_ = fw;
        fh_ = fh;
        const bool planned = fourier_->setSize(int32_t(fh), int32_t(fw));
        product_.assign(size_t(fw) * fh, 0.0f);
        smoothed_.assign(size_t(fw) * fh, 0.0f);
        // blockSpectrum recognises a kept block by its byte count and contents alone. Without this
        // reset, a block kept for 64 x 32 could match one of 32 x 64 and return a spectrum of the
        // wrong layout.
        for (KeptSpectrum& k : kept_) k = KeptSpectrum();
        if (!planned) {
            fw_ = fh_ = 0;  // plan again on the next init
            return false;
        }
    }
    work1_ = createImage(nullptr, uint16_t(fw_), uint16_t(fh_), media::FORMAT_GRAY8);
    work2_ = createImage(nullptr, uint16_t(fw_), uint16_t(fh_), media::FORMAT_GRAY8);
    // Makes the next predict look at its previous image again, whose attached spectrum may have
    // the size of an earlier plan.
    lastPrevious_.reset();
    return work1_ && work2_;
}

// Returns the image's spectrum if it has one of the planned size, otherwise null. The buffer is a
// gray image of fw_ floats per row, hence a width of 4 * fw_ bytes: 512 for a block 128 wide. A
// buffer left from another plan fails the size test and counts as absent.
const float* PhaseCorrelator::attachedSpectrum(const Image* image) const {
    if (!image || fw_ == 0) return nullptr;
    const ImagePtr buffer = image->attachedImage(spectrumKey());
    if (!buffer || !buffer->data() || uint32_t(buffer->width()) != 4 * fw_ || uint32_t(buffer->height()) != fh_)
        return nullptr;
    // The image keeps the buffer alive while it stays attached.
    return reinterpret_cast<const float*>(buffer->data());
}

bool PhaseCorrelator::cleanSpectrum(const Image* image) const {
    if (!attachedSpectrum(image)) return false;
    const ImagePtr buffer = image->attachedImage(spectrumKey());
    return buffer && buffer->dirty == 0;
}

// Computes the spectrum of the image's central block and attaches it to the image, writing over a
// buffer of the right size that is already there.
bool PhaseCorrelator::spectrum(Image* image) {
    if (!image || fw_ == 0 || fh_ == 0) return false;
    ImagePtr levelImage;
    if (uint32_t(image->width()) == frameWidth_ && uint32_t(image->height()) == frameHeight_) {
        // Frame-sized images use the level chosen in init, which predict relies on when it
        // converts the shift with 2^level_. Images of another size get a level of their own below.
        levelImage = image->pyramidLevel(int32_t(level_));
    } else {
        const int32_t L = std::min(image->pyramidLevelCount(int32_t(2 * fw_ - 1), -1),
                                   image->pyramidLevelCount(-1, int32_t(2 * fh_ - 1)));
        if (uint32_t(image->width() >> L) < fw_ || uint32_t(image->height() >> L) < fh_) {
            logPrint("ERROR", currentLogger(), "PhaseCorrelator", __LINE__, "spectrum",
                     "Image dimesions too small for spectrum calculation\n");
            return false;
        }
        levelImage = image->pyramidLevel(L);
    }
    // Guarantees that x0 and y0 below are not negative and that the copied block stays inside the
    // level.
    if (!levelImage || !levelImage->data() || uint32_t(levelImage->width()) < fw_ ||
        uint32_t(levelImage->height()) < fh_) {
        logPrint("ERROR", currentLogger(), "PhaseCorrelator", __LINE__, "spectrum", "Input image cannot be scaled\n");
        return false;
    }

    ImagePtr buffer = image->attachedImage(spectrumKey());
    if (!buffer || uint32_t(buffer->width()) != 4 * fw_ || uint32_t(buffer->height()) != fh_)
        buffer = createImage(nullptr, uint16_t(4 * fw_), uint16_t(fh_), media::FORMAT_GRAY8);
    uint8_t* bytes = buffer ? buffer->mutableData() : nullptr;
    if (!bytes) return false;
    float* values = reinterpret_cast<float*>(bytes);

    // The central block.
    const int32_t lw = levelImage->width(), lh = levelImage->height();
    // Equal margins on both sides: a level 320 wide and a block 128 wide give x0 = 96.
    const int32_t x0 = (lw - int32_t(fw_)) >> 1, y0 = (lh - int32_t(fh_)) >> 1;
    blockBytes_.resize(size_t(fw_) * fh_);
    copyBlock(levelImage->data(), lw, x0, y0, int32_t(fw_), int32_t(fh_), blockBytes_.data());
    if (!blockSpectrum(blockBytes_.data(), values)) return false;
    return image->attachImage(buffer.get(), spectrumKey());
}

// Writes the unit-magnitude spectrum of a block of fw_ x fh_ bytes to values, which must hold as
// many floats. A block equal byte for byte to a kept one is answered by a copy without a
// transform; otherwise the result replaces the least recently used entry.
bool PhaseCorrelator::blockSpectrum(const uint8_t* block, float* values) {
    const size_t bytes = size_t(fw_) * fh_;
    KeptSpectrum* slot = &kept_[0];
    for (KeptSpectrum& k : kept_) {
        // The size is compared first, so that memcmp never reads past a slot that is still empty.
        if (k.block.size() == bytes && std::memcmp(k.block.data(), block, bytes) == 0) {
            k.used = ++useCount_;
            std::memcpy(values, k.values.data(), bytes * sizeof(float));
            return true;
        }
        if (k.used < slot->used) slot = &k;
    }
    // The transform works in place: fw_ * fh_ real values go in, and half as many (re, im) pairs
    // come out.
    for (size_t i = 0; i < bytes; ++i) values[i] = float(block[i]);
    if (fourier_->transform(values, 1) != 0) return false;

    // Phase only (with SSE2 two values at a time: the same square roots and
    // divisions lane by lane).
    const size_t n = bytes / 2;
    size_t i = 0;
#if defined(__SSE2__)
    // Pairs at or below this magnitude stay as they are, since dividing by a value near zero would
    // blow up noise or give NaN. Others keep only their direction: (3, 4) has magnitude 5 and
    // becomes (0.6, 0.8).
    const __m128 smallest = _mm_set1_ps(1e-5f);
    for (; i + 2 <= n; i += 2) {
        const __m128 v = _mm_loadu_ps(values + 2 * i);
        // (re^2 + im^2) of each value in both of its lanes.
        const __m128 squares = _mm_mul_ps(v, v);
        const __m128 sums = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 magnitude = _mm_sqrt_ps(sums);
        const __m128 keep = _mm_cmpgt_ps(magnitude, smallest);
        const __m128 divided = _mm_div_ps(v, magnitude);
        // Selects per lane without a branch. A lane divided by zero may hold NaN, but its mask is
        // zero, so the original value is taken instead.
        _mm_storeu_ps(values + 2 * i, _mm_or_ps(_mm_and_ps(keep, divided), _mm_andnot_ps(keep, v)));
    }
#endif
    for (; i < n; ++i) {
        float& re = values[2 * i];
        float& im = values[2 * i + 1];
        const float magnitude = std::sqrt(re * re + im * im);
        if (magnitude > 1e-5f) {
            re /= magnitude;
            im /= magnitude;
        }
    }
    // Stored only after the transform has succeeded, so a failed block never enters the kept
    // entries.
    slot->block.assign(block, block + bytes);
    slot->values.assign(values, values + bytes);
    slot->used = ++useCount_;
    return true;
}

// Finds the shift of a's content relative to b's, in block pixels, and returns the score: the
// standard deviation of the surface away from the peak, divided by the peak's height above the
// lowest value. Missing input, a failed transform or a surface too flat to judge gives 0.5.
float PhaseCorrelator::correlate(const float* a, const float* b, float& dx, float& dy, bool subpixel, bool smooth) {
    const int32_t W = int32_t(fw_), H = int32_t(fh_);
    dx = dy = 0.0f;
    if (!a || !b || W == 0 || H == 0) return 0.5f;
    const size_t n = size_t(W) * size_t(H);
    float* R = product_.data();
    for (size_t i = 0; i < n / 2; ++i) {
        const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        // a times the conjugate of b. The phases subtract, which leaves only the phase difference
        // caused by the shift; swapping a and b would flip the sign of dx and dy.
        R[2 * i] = ar * br + ai * bi;
        R[2 * i + 1] = ai * br - ar * bi;
    }
    if (fourier_->transform(R, -1) != 0) return 0.5f;

    auto at = [&](const float* s, int32_t x, int32_t y) {
        x = (x % W + W) % W;
        y = (y % H + H) % H;
        return s[size_t(y) * size_t(W) + size_t(x)];
    };
    if (smooth) {
        // The neighbours wrap around. Each sum adds its terms in the order of
        // the 3 x 3 walk (rows above, same, below; left to right), so that
        // the interior loop, free of wrapped indices, computes the same
        // values as the border columns and can run several pixels at once.
        const float twelfth = 1.0f / 12.0f;
        // The centre weighs 4 and the eight neighbours 1 each, 12 in total, so a constant surface
        // is unchanged. A lone value of 12 becomes 4 with a ring of ones around it.
        auto smoothAt = [twelfth](const float* up, const float* mid, const float* down, int32_t l, int32_t c,
                                  int32_t r) {
            float sum = 4.0f * mid[c];
            sum += up[l];
            sum += up[c];
            sum += up[r];
            sum += mid[l];
            sum += mid[r];
            sum += down[l];
            sum += down[c];
            sum += down[r];
            return sum * twelfth;
        };
        for (int32_t y = 0; y < H; ++y) {
            const float* up = R + size_t((y + H - 1) % H) * size_t(W);
            const float* mid = R + size_t(y) * size_t(W);
            const float* down = R + size_t((y + 1) % H) * size_t(W);
            float* out = smoothed_.data() + size_t(y) * size_t(W);
            out[0] = smoothAt(up, mid, down, W - 1, 0, W > 1 ? 1 : 0);
            int32_t x = 1;
#if defined(__SSE2__)
            // Four pixels at a time, each lane with smoothAt's additions in its order.
            const __m128 four = _mm_set1_ps(4.0f), scale = _mm_set1_ps(twelfth);
            // The right neighbours are read up to index x + 4, which must be at most W - 1; hence
            // the strict comparison.
            for (; x + 4 < W; x += 4) {
                __m128 sum = _mm_mul_ps(four, _mm_loadu_ps(mid + x));
                sum = _mm_add_ps(sum, _mm_loadu_ps(up + x - 1));
                sum = _mm_add_ps(sum, _mm_loadu_ps(up + x));
                sum = _mm_add_ps(sum, _mm_loadu_ps(up + x + 1));
                sum = _mm_add_ps(sum, _mm_loadu_ps(mid + x - 1));
                sum = _mm_add_ps(sum, _mm_loadu_ps(mid + x + 1));
                sum = _mm_add_ps(sum, _mm_loadu_ps(down + x - 1));
                sum = _mm_add_ps(sum, _mm_loadu_ps(down + x));
                sum = _mm_add_ps(sum, _mm_loadu_ps(down + x + 1));
                _mm_storeu_ps(out + x, _mm_mul_ps(sum, scale));
            }
#endif
            for (; x + 1 < W; ++x) out[x] = smoothAt(up, mid, down, x - 1, x, x + 1);
            if (W > 1) out[W - 1] = smoothAt(up, mid, down, W - 2, W - 1, 0);
        }
        R = smoothed_.data();
    }

    size_t peak = 0;
    float mx = R[0], mn = R[0];
    // When the fast search declines, the plain scan below decides. Its strict comparison keeps the
    // first of equal peaks.
    if (!peakAndLowest(R, n, peak, mx, mn)) {
        for (size_t i = 1; i < n; ++i) {
            if (R[i] > mx) {
                mx = R[i];
                peak = i;
            }
            mn = std::min(mn, R[i]);
        }
    }
    const int32_t px = int32_t(peak % size_t(W)), py = int32_t(peak / size_t(W));
    dx = float(px);
    dy = float(py);
    if (subpixel) {
        const float l = at(R, px - 1, py), r = at(R, px + 1, py);
        const float u = at(R, px, py - 1), d = at(R, px, py + 1);
        if (smooth) {
            // The vertex of the parabola through the peak and its two neighbours. With l = 1, mx =
            // 4 and r = 2, Dx is -10 and the offset is +0.1, toward the larger neighbour. The test
            // on Dx skips a top too flat to have a usable vertex.
            const float Dx = 2.0f * (l + r - 2.0f * mx);
            if (Dx < -1e-8f) dx += (l - r) / Dx;
            const float Dy = 2.0f * (u + d - 2.0f * mx);
            if (Dy < -1e-8f) dy += (u - d) / Dy;
        } else {
            // Without smoothing, the peak moves toward its larger neighbour by that neighbour's
            // share of the two heights: r = 1 beside mx = 3 gives +0.25. A neighbour that is not
            // positive moves nothing.
            if (l < r && r > 0.0f) {
                dx += r / (r + mx);
            } else if (l >= r && l > 0.0f) {
                dx -= l / (l + mx);
            }
            if (d > u && d > 0.0f) {
                dy += d / (d + mx);
            } else if (d <= u && u > 0.0f) {
                dy -= u / (u + mx);
            }
        }
    }
    // Shifts beyond half the block are negative.
    if (px > W / 2) dx -= float(W);
    // Decided on the whole-pixel peak, before the fraction counts: with H = 128, py = 126 means
    // -2, while py = 64 stays +64.
    if (py > H / 2) dy -= float(H);

    if (mx - mn < 0.001f) return 0.5f;
    // The spread of the surface away from the peak against the peak height.
    double sum = 0.0, sum2 = 0.0;
    size_t count = 0;
    for (int32_t y = 0; y < H; ++y) {
        // Distance around the wrapped edge: with H = 128 and py = 1, row 127 is 2 away and not
        // 126. The 5 x 5 pixels around the peak are left out of the spread.
        int32_t ddy = std::abs(y - py);
        ddy = std::min(ddy, H - ddy);
        const float* row = R + size_t(y) * size_t(W);
        if (ddy > 2) {
            // No pixel of the row is near the peak.
            for (int32_t x = 0; x < W; ++x) {
                const double v = double(row[x] - mn);
                sum += v;
                sum2 += v * v;
            }
            count += size_t(W);
            continue;
        }
        for (int32_t x = 0; x < W; ++x) {
            int32_t ddx = std::abs(x - px);
            ddx = std::min(ddx, W - ddx);
            if (ddx <= 2) continue;
            const double v = double(row[x] - mn);
            sum += v;
            sum2 += v * v;
            ++count;
        }
    }
    // A block of at most 5 x 5 has no pixel outside the peak's surroundings.
    if (count == 0) return 0.5f;
    const double mean = sum / double(count);
    // Rounding can push the difference slightly below zero, which would make the square root NaN.
    const double variance = std::max(0.0, sum2 / double(count) - mean * mean);
    return float(std::sqrt(variance) / double(mx - mn));
}

// Predicts the motion from previous to current over the whole image. True means the correlation
// was sharp enough, not that anything moved: a sharp peak at a tiny shift returns true with valid
// at 0.
bool PhaseCorrelator::predict(const Image* previous, const Image* current) {
    quality_ = 0.0f;
    if (!previous || !current || fw_ == 0) return false;
    if (previous != lastPrevious_.get()) {
        // The cast is needed because the spectrum is attached to the image itself.
        lastPrevious_ = ImagePtr::share(const_cast<Image*>(previous));
        // A key frame that was the current frame of an earlier call keeps the
        // spectrum made then, unless its pixels were written since.
        if (!cleanSpectrum(previous) && !spectrum(const_cast<Image*>(previous))) return false;
    }
    if (!spectrum(const_cast<Image*>(current))) return false;
    const float* a = attachedSpectrum(current);
    const float* b = attachedSpectrum(previous);
    if (!a || !b) return false;

    float dx = 0.0f, dy = 0.0f;
    // The current image comes first, so positive values mean that the content moved right or down
    // since the previous image.
    score_ = correlate(a, b, dx, dy, true, true);
    valid = (dx * dx + dy * dy > 0.01f) ? 1 : 0;
    const float S = float(maxUnsigned(frameWidth_, frameHeight_));
    // Converts block pixels to frame pixels and then to a fraction of S. At level 1 with S = 640,
    // a shift of 8 block pixels is 16 frame pixels, or 0.025.
    const float scale = std::ldexp(1.0f, int32_t(level_)) / S;
    tx = dx * scale;
    ty = dy * scale;
    const float T = valid ? kMovingThreshold : kStillThreshold;
    if (score_ >= T) {
        // Not sharp enough: nothing to apply to poses.
        valid = 0;
        return false;
    }
    motion.setQuaternion(Quaternion(), Vector3f{tx, ty, 0.0f});
    // Falls linearly from 1 at a perfect score to 0 at the threshold: a score of 0.045 against
    // 0.09 gives 0.5.
    quality_ = std::max((T - score_) / T, 0.0f);
    return true;
}

// The same estimate for the rectangle from p0 to p1, made on copies in the two work images, so the
// spectra attached to previous and current are not touched. quality_ keeps its value.
bool PhaseCorrelator::predictRegion(const Image* previous, const Image* current, const Point16* p0,
                                    const Point16* p1) {
    if (!work1_ || !work2_ || !previous || !current || !p0 || !p1) return false;
    if (previous->width() != current->width() || previous->height() != current->height()) return false;
    const int32_t rw = int32_t(p1->x) - p0->x, rh = int32_t(p1->y) - p0->y;
    const int32_t W = int32_t(fw_), H = int32_t(fh_);
    // Regions much smaller than the block would be dominated by their surroundings. A 128 x 128
    // block needs a region of at least 85 x 64.
    if (rw < (2 * W) / 3 || rh < H / 2) return false;

    // Only a starting level; the loop lowers it until the image covers a block there. An image 200
    // wide with W = 128 cannot use level 1, which needs 256, and goes down to level 0.
    int32_t L = levelCountForSize(rw, rh, int32_t(1.75f * float(W)), int32_t(1.75f * float(H)));
    while (L >= 0 && (previous->width() < (W << L) || previous->height() < (H << L))) --L;
    // The image is smaller than one block.
    if (L < 0) return false;

    const ImagePtr before = previous->pyramidLevel(L);
    const ImagePtr after = current->pyramidLevel(L);
    if (!before || !after || !before->data() || !after->data()) return false;
    const int32_t lw = before->width(), lh = before->height();
    // The region's centre at this level, less half a block. From 100 to 300 at level 1 with W =
    // 128, the centre is 100 and the block starts at 36.
    int32_t cx = int16_t((int16_t((int32_t(p0->x) + p1->x) / 2) >> L) - W / 2);
    int32_t cy = int16_t((int16_t((int32_t(p0->y) + p1->y) / 2) >> L) - H / 2);
    if (cx < 0) cx = 0;
    if (cy < 0) cy = 0;
    // A block that sticks out is slid back inside, not cut, because the transform needs its full
    // size. If the level is narrower than the block, cx turns negative and is refused below.
    if (cx + W > lw) cx = lw - W;
    if (cy + H > lh) cy = lh - H;
    if (cx < 0 || cy < 0 || after->width() != lw || after->height() != lh) return false;

    uint8_t* first = work1_->mutableData();
    uint8_t* second = work2_->mutableData();
    if (!first || !second) return false;
    // Both blocks are taken at the same position, so the measured shift is the content's motion
    // alone.
    copyBlock(before->data(), lw, cx, cy, W, H, first);
    copyBlock(after->data(), lw, cx, cy, W, H, second);
    if (!spectrum(work1_.get()) || !spectrum(work2_.get())) return false;
    const float* a = attachedSpectrum(work2_.get());
    const float* b = attachedSpectrum(work1_.get());
    if (!a || !b) return false;

    float dx = 0.0f, dy = 0.0f;
    score_ = correlate(a, b, dx, dy, true, true);
    valid = (dx * dx + dy * dy > 0.01f) ? 1 : 0;
    const float S = float(maxUnsigned(frameWidth_, frameHeight_));
    // The scale follows the level picked for this region, which may differ from level_.
    const float scale = std::ldexp(1.0f, L) / S;
    tx = dx * scale;
    ty = dy * scale;
    if (score_ >= (valid ? kMovingThreshold : kStillThreshold)) {
        valid = 0;
        return false;
    }
    motion.setQuaternion(Quaternion(), Vector3f{tx, ty, 0.0f});
    return true;
}

// Moves the pose sideways by the measured image shift; rotation and t.z stay. When valid is 0, the
// pose is returned unchanged.
Pose PhaseCorrelator::predictedPose(const Pose& pose) const {
    Pose result;
    if (!valid) {
        result = pose;
        return result;
    }
    const Matrix3x3& R = pose.rotationMatrix();
    const Vector3f t = pose.translation();
    // The depth of the point (0, 0, 1) after the pose is applied. The same image shift means a
    // larger movement farther away: at z = 2, a shift of 0.025 adds 0.05 to t.x.
    const float z = R.at(2, 2) + t.z;
    const Vector3f& m = motion.translation();
    result.setQuaternion(pose.quaternion(), Vector3f{t.x + z * m.x, t.y + z * m.y, t.z});
    return result;
}

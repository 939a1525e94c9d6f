// Refines the placement of a 2-D code by matching a rendered picture of
// modules of known value against the image. A placement is a homography that
// maps image pixels to module coordinates measured from the template's centre
// (x to the right, y down, one unit per module); the picture itself has 10
// pixels a module, so template pixel = 10 * module + (5 cols, 5 rows).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// Search around a placement: shifts in x and y (image pixels), rotations
// (degrees) and scales (a factor and its inverse at the ends).
struct TemplateSearchRange {
    float xRange = 0.0f;
    float xStep = 0.0f;
    uint32_t xCount = 0;
    float yRange = 0.0f;
    float yStep = 0.0f;
    uint32_t yCount = 0;
    float angleRange = 0.0f;
    float angleStep = 0.0f;
    uint32_t angleCount = 0;
    float scale = 0.0f;
    float scaleStep = 0.0f;
    uint32_t scaleCount = 0;
    uint8_t ready = 0;  // all four counts non-zero

    void reset();
    // Range |range| with count positions; step 2 |range| / (count - 1), 0 for one.
    void setShiftRangeX(uint32_t count, float range);
    void setShiftRangeY(uint32_t count, float range);
    void setRotationRange(uint32_t count, float range);
    // count scales from `scale` to 1 / scale, geometrically; one: `scale` itself.
    void setScaleRange(uint32_t count, float scale);

private:
    void updateReady() { ready = xCount && yCount && angleCount && scaleCount; }
};

struct TemplateScore {
    float score = 0.0f;      // correlation coefficient
    int16_t lowLevel = 0;    // image gray value predicted for the template's value 10
    int16_t highLevel = 0;   // and for 255
    uint8_t valid = 0;
};

class TemplateRefining2D {
public:
    // pattern: rows x cols module values, 0 = ink, other = background; shape
    // 0 square, 1 round modules; polarity 0 dark ink on light, 1 light ink on
    // dark; blur: the blur factor in modules (module fraction of one sigma
    // band, see generateTemplate).
    TemplateRefining2D(const qor::matrix<uint8_t>& pattern, uint32_t shape, uint8_t polarity, float blur);

    // Replaces the pattern and re-renders; false when the pattern is too small.
    bool setPattern(const qor::matrix<uint8_t>& pattern, uint32_t shape, uint8_t polarity, float blur);
    // Renders the blurred template; pixels of the edge band (and of a pattern
    // too small to match) are 0, which takes no part in matching.
    bool generateTemplate(uint8_t polarity);

    // Correlation of the template with the image under H (module units when
    // moduleUnits is 1, template pixels when 0), every step-th pixel (0:
    // about a quarter of a module, at least 1). A negative step, too few
    // samples, a flat template or image, or a fit far outside the gray range
    // give an invalid score.
    TemplateScore score(const qor::matrix<uint8_t>& image, const Matrix3x3& H, uint8_t moduleUnits,
                        int32_t step) const;
    // Searches rotations, scales and shifts around H (module units). best
    // gets the best score; when it exceeds 0.001, H becomes its placement.
    bool optimizeScoreDicrete(const qor::matrix<uint8_t>& image, const TemplateSearchRange& range, Matrix3x3& H,
                              TemplateScore& best) const;
    // The same search for each of count templates from one placement H:
    // best[i] and placements[i] (H where best[i] is not above 0.001) as the
    // search of templates[i] alone gives them. Templates of one pattern size
    // and one rendered size share the placements tried, the template pixels
    // under the sample points and the image patch.
    static void optimizeScoreDicrete(const TemplateRefining2D* const* templates, int32_t count,
                                     const qor::matrix<uint8_t>& image, const TemplateSearchRange& range,
                                     const Matrix3x3& H, Matrix3x3* placements, TemplateScore* best);
    // The most templates one search or one score takes together.
    static constexpr int32_t kMaxScored = 4;
    // score() of each of count templates of one rendered size under M
    // (template pixels), sampled every step-th pixel (0: stepFactor over the
    // template pixels of an image pixel, a quarter of it, at least 1).
    static void scoreAll(const TemplateRefining2D* const* templates, int32_t count, const qor::matrix<uint8_t>& image,
                         Matrix3x3 M, float stepFactor, int32_t step, TemplateScore* results);
    // The image rectangle (clipped to rows x cols) covered by `rect` of the
    // template under M (image pixels to template pixels).
    static Rect16 warpedTemplateRect(const Matrix3x3& M, const Rect16& rect, int32_t rows, int32_t cols);

    // Template pixel coordinates from module coordinates and back; false
    // (out half-updated) for a placement that cannot be re-based.
    bool toTemplatePixels(const Matrix3x3& moduleUnits, Matrix3x3& templatePixels) const;
    bool toModuleUnits(const Matrix3x3& templatePixels, Matrix3x3& moduleUnits) const;

    qor::matrix<uint8_t> pattern;
    qor::matrix<uint8_t> templateImage;
    float blur = 0.0f;
    uint32_t shape = 0;
    int32_t border = 0;
};

// Templates of square modules kept for reuse: the template of a pattern,
// polarity and blur is made once and then given as made (the same object a
// new TemplateRefining2D of them would be). What get() gives stays valid up
// to the next trim() or clear().
class TemplateCache {
public:
    const TemplateRefining2D& get(const qor::matrix<uint8_t>& pattern, uint8_t polarity, float blur);
    // Forgets every template when more than kKept are kept (the frames and
    // photographs use up to about 250: finder widths, colours, corner
    // variants and blurs; a template is about 1.2 KB).
    void trim();
    void clear() { entries.clear(); }

private:
    static constexpr size_t kKept = 512;
    struct Entry {
        uint64_t key;  // digest of the pattern, polarity and blur
        uint8_t polarity;
        float blur;
        TemplateRefining2D made;
    };
    std::vector<std::unique_ptr<Entry>> entries;
};

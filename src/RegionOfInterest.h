// A part of the image kept by a feature detector: the region it searches (the
// focus region) or the region where it expects the object next (the suggested
// region). Held twice: in pixels of the current image and in normalized
// camera-plane coordinates, which survive camera motion and are turned back
// into pixels once per frame.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"

class PinholeCamera;
class SimilarityTransformation;

// A float rectangle: (x0, y0) the corner of the smaller coordinates.
struct NormalizedRect {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

struct RegionOfInterest {
    // Pixels of the current image; x1, y1 exclusive.
    Rect16 pixelRect{0, 0, 0, 0};
    // The region is in force.
    uint8_t valid = 0;
    // normalizedRect was set by setNormalized and is followed without a tracker.
    uint8_t normalizedValid = 0;
    // Region tracking (owned): present while tracking is on.
    SimilarityTransformation* tracker = nullptr;
    // The region in normalized camera-plane coordinates (x/z, y/z of a ray).
    NormalizedRect normalizedRect;

    RegionOfInterest() = default;
    ~RegionOfInterest();
    RegionOfInterest(const RegionOfInterest&) = delete;
    RegionOfInterest& operator=(const RegionOfInterest&) = delete;

    // Accepts p1 > p0 in both coordinates, or p1 == p0 (a one-point region):
    // pixelRect = (p0, p1) and valid set. Refused: valid cleared, rectangle kept.
    void setFromCorners(Point16 p0, Point16 p1);
    // Accepts p1 > p0 in both coordinates: normalizedRect = (p0, p1), valid and
    // normalizedValid set; refused: both flags cleared, rectangle kept.
    void setNormalized(Point2f p0, Point2f p1);
    // Clamps x0, y0 to at least 0 and x1, y1 to at most width, height; clears
    // valid unless the result is non-empty or a single point.
    void clipToImage(int16_t width, int16_t height);
    // Clears valid; on: creates a one-point similarity tracker when there is
    // none; off: deletes the tracker.
    void enableTracking(bool on);
    // Moves normalizedRect by (dx, dy) while valid and followed (tracker or
    // normalizedValid); otherwise nothing.
    void shift(float dx, float dy);
    // A pixel-only region is clipped to the camera's image; a valid followed
    // region gets its pixels from normalizedRect through the camera matrix and
    // stays valid only when 30 <= width, height < min(image width / 2, 400).
    void projectToCamera(const PinholeCamera& camera);
};

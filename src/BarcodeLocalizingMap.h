// The localizing map of the barcode chain. Its one model is a square of four
// corner keypoints; the barcode detector's four numbered corners of a read
// code are matched number to number, the pose is estimated from them, and a
// confident result becomes a tracked target carrying a "Barcode" description
// with the decoded text, type, QR version and level, aspect and scan line.
#pragma once

#include <cstdint>

#include "LocalizingMap.h"

struct Matrix4x4;

// The camera-plane points (x, y of the detector's corners 1 to 4) where the
// pose puts the corners of the model rectangle of the aspect (height over
// width), or, given, the plane points that stand for them (in the outline's
// order, as planeCorners gives them); false when one lies behind the camera.
bool poseCorners(const Matrix4x4& pose, float aspect, const float* planePoints, float out[8]);
// The plane points that the pose projects onto the measured corners (camera
// plane, corners 1 to 4 of the detector), in the outline's order: the model
// corners 2, 3, 4, 1 stand for (-0.5, -h), (0.5, -h), (0.5, h), (-0.5, h).
// False when a corner ray misses the plane.
bool planeCorners(const Matrix4x4& pose, const float measured[8], float out[8]);
// The pose (and, unless fixed, the aspect) that fits the four measured corners
// (camera plane, as poseCorners gives them) best: Gauss-Newton from the pose
// given and from the corners' homography, the better end kept. False, nothing
// changed, when the fit does not lower the largest corner residual.
bool fitToCorners(Matrix4x4& pose, float& aspect, bool aspectFixed, const float measured[8]);

class BarcodeLocalizingMap : public LocalizingMap {
public:
    // The model frame (128 x 128 camera, corners of the unit square centred
    // on the origin, numbered 1 to 4), minimum-feature factor 1 and a maximum
    // squared reprojection error of 0.01.
    BarcodeLocalizingMap();
    ~BarcodeLocalizingMap() override;

    // Hands the value to the barcode detector as its minimum code span; false
    // without one.
    bool setScale(float value) override;
    // Every frame is refused (-1): the map stores no database.
    int32_t insertFrame(Frame* frame) override;
    // Empties the matches, keeping the model frame.
    void releaseFrame() override;
    // Matches the query frame's keypoints with the model corners of the same
    // number and measures the code's aspect; the keypoint count.
    int32_t processFrame(Frame* frame, TrackedObjectList* list) override;
    const char* name() const override { return "QR Codes localizing map"; }
    // Makes or updates the target of the code when the pose is supported by
    // enough corners (confidence 0.7); the estimate's inliers, else 0.
    int32_t findNewObjects(Frame* frame, TrackedObjectList* list) override;
    // The model frame stays.
    void setFrame(Frame* frame, float frameConfidence) override;
    int32_t databaseSize() override { return 0; }
    // The inlier count of the last estimate over 4.
    float confidence() override { return float(inlierCount) * 0.25f; }

    // Height over width of the code of the last query frame with four corners.
    float aspect = 1.0f;
};

// Robust similarity of a planar target: the coarsest pose calculator.
//
// SimilarityTransformation models the map from model points to rays as a
// similarity of the plane, (x, y, 1) * S with S rows (a, b, 0), (-b, a, 0),
// (tx, ty, 1), a = s cos t and b = s sin t: (x, y) -> (a x - b y + tx,
// b x + a y + ty). Two correspondences give it. Its pose turns about the
// camera's z axis only and sees the model plane z = 1 at depth 1 / s.
#pragma once

#include <string>
#include <vector>

#include "qor/AffineHomography.h"

// How the calculator describes its algorithm (an int code; the fit is the same).
namespace SimilarityAlgorithm {
enum : int {
    OnePointAlgorithm = 0,
    TwoPointsAlgorithm = 1,  // and every other nonzero value
};
}  // namespace SimilarityAlgorithm

class SimilarityTransformation : public AffineHomography {
public:
    explicit SimilarityTransformation(int algorithm);
    ~SimilarityTransformation() override;

    int sampleSize() const override;
    bool nextCandidate() override;
    // Two indices: the exact similarity (the angle field is left as it was);
    // more: least squares. Refused: fewer than two, an index outside the list,
    // coinciding model points or rays (two-point fit), a singular system.
    bool fitSample(const std::vector<int>& indices) override;
    // Above scale 1 the error in the model plane, else in the ray plane
    // (neither divides by a third component). FLT_MAX for an index outside
    // the list.
    float residual(int i) override;
    void saveBest() override;
    void restoreBest() override;
    // The pose with its tilt removed (the model turned about an axis in its
    // plane until its z axis looks along the camera's) gives the similarity
    // and becomes the prior.
    void setPose(const Matrix4x4& pose) override;
    // The base text followed directly by "SimilarityTransformation, algo "
    // and the algorithm's name.
    void describe(std::string& out) const override;
    // Candidate 0 becomes the rotation by the similarity's angle about the z
    // axis with the translation (tx / s, ty / s, 1 / s - 1). The mask is not
    // read. False only for a similarity without a positive finite scale.
    bool isValidRotation(const std::vector<bool>& inliers) override;

    const Matrix3x3& similarity() const { return similarity_; }
    const Matrix3x3& inverseSimilarity() const { return inverseSimilarity_; }
    float similarityScale() const { return similarityScale_; }
    float similarityAngle() const { return similarityAngle_; }
    int algorithm() const { return algorithm_; }

private:
    void storeSimilarity(const Matrix3x3& S);

    Matrix3x3 similarity_;
    Matrix3x3 inverseSimilarity_;
    float similarityScale_ = 1.0f;
    float similarityAngle_ = 0.0f;
    Matrix3x3 bestSimilarity_;
    int algorithm_;
};

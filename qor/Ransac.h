// Robust model fitting by sampling.
//
// A RansacModel owns n data points, fits hypotheses to short lists of data
// indices, keeps one hypothesis selected and measures each point's error under
// it. The estimators below drive a model through these operations only; the
// model's selection before a call is the starting hypothesis, scored first.
// When an estimator has run its trials, the model's selection is the best
// hypothesis found.
//
// Scoring: a residual strictly below the threshold t makes the point an inlier
// and adds the residual to the cost; any other residual (NaN included) adds t.
//
// Random draws come from the model's nextRandom: a generator of the model's own,
// restarted at the model's seed when an estimate begins (runEstimator and each
// estimator below), so that an estimate depends on its inputs only and not on
// what drew random numbers before it (other estimates, the application, other
// threads). An index from 0 to m-1 is nextRandom() % m.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/RandomDraws.h"

class RansacModel {
public:
    RansacModel() = default;
    virtual ~RansacModel() {}

    // The minimal sample size k (the estimators accept 1 to 9).
    virtual int sampleSize() const = 0;
    // The inlier threshold t on the residual.
    virtual float maxReprojectionError2() const = 0;
    virtual RansacModel& setMaxReprojectionError2(float t) = 0;
    // Selects the next hypothesis of the last fit not yet scored; false when
    // none is left.
    virtual bool nextCandidate() = 0;
    // Fits hypotheses to the listed points and selects the first to be scored.
    virtual bool fitSample(const std::vector<int>& indices) = 0;
    // Error of data point i under the selected hypothesis.
    virtual float residual(int i) = 0;
    // Remembers the selected hypothesis as the best.
    virtual void saveBest() = 0;
    // Selects the remembered best hypothesis.
    virtual void restoreBest() = 0;

    void setMaxTrials(uint32_t trials) { maxTrials_ = trials; }
    uint32_t maxTrials() const { return maxTrials_; }

    // The seed every estimate restarts the draws at (by default
    // RandomDraws::kDefaultSeed); also restarts them now.
    void setRandomSeed(uint32_t seed) {
        seed_ = seed;
        draws_.restart(seed);
    }
    // Starts the draws again at the model's seed.
    void restartRandom() { draws_.restart(seed_); }
    // A draw from 0 to 2^31 - 3 (see RandomDraws).
    int nextRandom() { return draws_.next(); }

private:
    uint32_t maxTrials_ = 10000000;
    uint32_t seed_ = RandomDraws::kDefaultSeed;
    RandomDraws draws_;
};

// How a caller chooses an estimator (an int code).
namespace EstimationMethod {
enum : int {
    Exhaustive = 0,   // every k-subset
    AllPoints = 1,    // one fit to all points
    Random = 2,       // random minimal samples
    Weighted = 3,     // weight-ordered progressive sampling with weighted residuals
    Progressive = 4,  // weight-ordered progressive sampling with a stopping test
    Automatic = 5,    // n <= 9 exhaustive, n <= 59 random, else weighted when
                      // there is one weight per point, else random
};
}  // namespace EstimationMethod

// The number of trials after which a sample of k inliers has been drawn with
// 99 % probability at the inlier ratio w, at most maxTrials.
uint32_t ransacTrialBound(float w, int k, uint32_t maxTrials);

// Tries every k-subset in co-lexicographic order. Returns, when a hypothesis
// explains every point, n > k at once (that hypothesis selected); otherwise
// selects the best and returns whether it has at least k inliers. False at once
// when k is outside 1 to 9 or n < k.
bool exhaustiveEstimate(RansacModel& model, int n);
// Random minimal samples until the trial bound; true when the best hypothesis
// has more than k inliers.
bool ransacEstimate(RansacModel& model, int n);
// Samples first from the points of smallest weight, widening the pool as the
// trials go by, and stops once a prefix of the ranked points is explained well
// enough. weights must have n entries.
bool progressiveEstimate(RansacModel& model, int n, const std::vector<int>& weights);
// Samples like progressiveEstimate (without the stopping test) and inflates the
// residual of a point whose weight exceeds one million by sqrt(weight * 1e-6).
bool weightedEstimate(RansacModel& model, int n, const std::vector<int>& weights);

// Runs the estimator chosen by the method code (any unknown code: weighted).
// AllPoints, and every code when n equals the sample size, is one fitSample
// with the indices 0 to n-1, whose result is returned.
bool runEstimator(RansacModel& model, int n, const std::vector<int>& weights, int method);

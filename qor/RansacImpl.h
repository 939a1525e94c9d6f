// Pieces shared by the sampling estimators.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qor/Ransac.h"

namespace ransac {

struct Score {
    float cost = 0.0f;
    int inliers = 0;
};

// Scores the selected hypothesis over the points 0 to n-1. With weights, the
// residual of a point whose weight * 1e-6 exceeds 1 is first multiplied by the
// square root of that factor.
Score scoreHypothesis(RansacModel& model, int n, float t, const std::vector<int>* weights = nullptr);

// Saves the selected hypothesis as the best, lowers the trial bound N to the
// bound of its inlier ratio and makes s the best score.
void recordBest(RansacModel& model, const Score& s, int n, int k, uint32_t& N, Score& best);

// Fills sample[first] to sample[k-1] with draws from 0 to m-1 (m >= k): a draw
// equal to any entry already in the sample is replaced by a fresh draw and the
// comparison starts again from the first entry. The draws are the model's.
void drawDistinct(RansacModel& model, std::vector<int>& sample, int first, int k, int m);

// Pacing of the pool of the weight-ordered estimators: the pool of eligible
// ranks starts at k points and grows by one on the first trial whose number
// exceeds the running bound.
class Progression {
public:
    Progression(int n, int k);
    // Counts one more trial; returns its number (1 for the first).
    uint32_t nextTrial() { return ++trial_; }
    uint32_t trial() const { return trial_; }
    // True when the current trial is due a larger pool and the pool is below
    // the limit.
    bool shouldGrow(int limit) const { return trial_ > bound_ && pool_ < limit; }
    // Raises the pool by one and advances the bound.
    void grow();
    int pool() const { return pool_; }
    // The trial number after which the pool grows next, and its pacing value.
    uint32_t growthBound() const { return bound_; }
    double pace() const { return T_; }
    // Draws the sample ranks of the current trial: k ranks from the pool, or,
    // once the trial number has passed the bound, the newest rank of the pool
    // first and k - 1 others.
    void drawRanks(RansacModel& model, std::vector<int>& ranks) const;

private:
    int k_;
    int pool_;
    double T_;
    uint32_t bound_ = 2;
    uint32_t trial_ = 0;
};

// Imin[m] for the pool sizes m = 0 to n: the least inlier count among m ranked
// points that is not due to chance.
std::vector<uint32_t> minimalInlierTable(int n, int k);

}  // namespace ransac

/*
 * Searches for the hypothesis with the lowest truncated cost, either over every subset or over
 * random samples, and dispatches to the estimator a caller asks for. The model holds the
 * hypotheses: fitSample selects the first, nextCandidate steps through the rest, and saveBest
 * keeps the one selected at that moment, so a hypothesis must be scored and saved before stepping
 * on. The trial bound and the pool pacing limit how many samples are drawn.
 */
#include "qor/Ransac.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "qor/RansacImpl.h"

namespace ransac {

Score scoreHypothesis(RansacModel& model, int n, float t, const std::vector<int>* weights) {
    Score s;
    for (int i = 0; i < n; ++i) {
        float r = model.residual(i);
        if (weights) {
            const float f = float((*weights)[size_t(i)]) * 1e-6f;
            // The factor applies before the threshold test, so a heavy weight can turn an inlier
            // into an outlier: with t = 4 and weight 4000000, a residual of 3 becomes 6 and costs
            // 4.
            if (f > 1.0f) r *= std::sqrt(f);
        }
        if (r < t) {
            s.cost += r;
            ++s.inliers;
        } else {
            s.cost += t;
        }
    }
    return s;
}

void recordBest(RansacModel& model, const Score& s, int n, int k, uint32_t& N, Score& best) {
    model.saveBest();
    const uint32_t b = ransacTrialBound(float(s.inliers) / float(n), k, model.maxTrials());
    // N only falls: a cheaper hypothesis may have fewer inliers and so a larger bound, which is
    // ignored.
    if (b < N) N = b;
    best = s;
}

void drawDistinct(RansacModel& model, std::vector<int>& sample, int first, int k, int m) {
    for (int i = first; i < k; ++i) {
        int v = model.nextRandom() % m;
        for (int j = 0; j < i; ++j) {
            if (sample[size_t(j)] == v) {
                v = model.nextRandom() % m;
                // The increment brings j back to 0, so the fresh draw is also checked against
                // entries already passed. With m < k this loop would never end.
                j = -1;
            }
        }
        sample[size_t(i)] = v;
    }
}

Progression::Progression(int n, int k) : k_(k), pool_(k), T_(200000.0) {
    // 200000 / C(n, k).
    for (int i = 0; i < k; ++i) T_ *= double(k - i) / double(n - i);
}

void Progression::grow() {
    ++pool_;
    // The pool must grow before this division, since it starts at k. For n = 10 and k = 2 the pace
    // rises from 4444.4 to 13333.3, and the bound from 2 to 8891.
    const double next = T_ * double(pool_) / double(pool_ - k_);
    bound_ += uint32_t(std::ceil(next - T_));
    T_ = next;
}

void Progression::drawRanks(RansacModel& model, std::vector<int>& ranks) const {
    if (bound_ >= trial_) {
        drawDistinct(model, ranks, 0, k_, pool_);
    } else {
        ranks[0] = pool_ - 1;
        drawDistinct(model, ranks, 1, k_, pool_);
    }
}

}  // namespace ransac

using ransac::Score;

uint32_t ransacTrialBound(float w, int k, uint32_t maxTrials) {
    float p;
    switch (k) {
        case 2: p = w * w; break;
        case 3: p = w * w * w; break;
        case 4: p = (w * w) * (w * w); break;
        default: p = std::pow(w, float(k)); break;
    }
    uint32_t bound;
    // Also catches NaN, and keeps log(0) out of the branch below.
    if (!(p < 1.0f)) {
        bound = 2;
    } else {
        const float L = std::log(1.0f - p);
        if (L > -1e-9f) return maxTrials;
        // ln(0.01) / ln(1 - p), rounded up, plus one.
        const float q = std::ceil(-4.605171f / L);
        // A float of 2^32 or more cannot be converted to uint32_t, hence the clamp. For w = 0.5
        // and k = 4, p = 0.0625 and q = 72, so the bound is 73; ransacEstimate counts from 1 to
        // below it and draws 72 samples.
        bound = q >= 4294967040.0f ? UINT32_MAX : uint32_t(q) + 1u;
    }
    return bound < maxTrials ? bound : maxTrials;
}

bool exhaustiveEstimate(RansacModel& model, int n) {
    const float t = model.maxReprojectionError2();
    const int k = model.sampleSize();
    // An empty sample has no subsets to enumerate.
    if (n < k || k < 1 || k > 9) return false;

    float bestCost = 1e10f;
    int bestCount = -1;
    // Scores every hypothesis of the last fit; true when one explains every
    // point, which ends the call with that hypothesis selected.
    auto scoreFit = [&]() {
        do {
            const Score s = ransac::scoreHypothesis(model, n, t);
            if (s.cost < bestCost) {
                if (s.inliers == n) return true;
                bestCost = s.cost;
                bestCount = s.inliers;
                model.saveBest();
            }
        } while (model.nextCandidate());
        return false;
    };

    // Scores the starting hypothesis before any fit replaces it. With n == k, explaining every
    // point is no evidence, so the result is false.
    if (scoreFit()) return n > k;
    std::vector<int> c(static_cast<size_t>(k));
    std::iota(c.begin(), c.end(), 0);
    for (;;) {
        if (model.fitSample(c) && scoreFit()) return n > k;
        // Co-lexicographic successor: raise the lowest entry that has room
        // below its upper neighbour and reset the entries under it.
        int j = 0;
        while (j < k - 1 && c[size_t(j)] + 1 >= c[size_t(j) + 1]) ++j;
        // For k = 2 and n = 4 the order is {0,1}, {0,2}, {1,2}, {0,3}, {1,3}, {2,3}; the next step
        // raises the top entry to 4 and ends the loop.
        ++c[size_t(j)];
        if (c[size_t(k) - 1] >= n) break;
        for (int i = 0; i < j; ++i) c[size_t(i)] = i;
    }
    model.restoreBest();
    return bestCount >= k;
}

bool ransacEstimate(RansacModel& model, int n) {
    model.restartRandom();
    const float t = model.maxReprojectionError2();
    const int k = model.sampleSize();
    if (k < 1 || k > 9 || n < k) return false;
    // Starts from the pessimistic case of only k inliers among the n points; better hypotheses
    // lower N while the loop runs.
    uint32_t N = ransacTrialBound(float(k) / float(n), k, model.maxTrials());
    // The bound is 0 only when maxTrials is 0.
    if (N == 0) {
        model.restoreBest();
        return false;
    }
    Score best;
    best.cost = 1e10f;
    best.inliers = 0;
    auto scoreFit = [&]() {
        do {
            const Score s = ransac::scoreHypothesis(model, n, t);
            if (s.cost < best.cost) ransac::recordBest(model, s, n, k, N, best);
        } while (model.nextCandidate());
    };

    scoreFit();
    thread_local std::vector<int> sample;
    sample.assign(static_cast<size_t>(k), 0);
    for (uint32_t trial = 1; trial < N; ++trial) {
        ransac::drawDistinct(model, sample, 0, k, n);
        // A refused sample still counts as a trial, so degenerate data cannot keep the loop
        // running.
        if (model.fitSample(sample)) scoreFit();
    }
    model.restoreBest();
    // A hypothesis usually fits its own k sample points, so support must come from at least one
    // more.
    return best.inliers > k;
}

bool runEstimator(RansacModel& model, int n, const std::vector<int>& weights, int method) {
    // Also for the paths that draw nothing here: a caller's refit after the
    // estimate draws from the model too.
    model.restartRandom();
    // No scoring happens on this path: the first hypothesis of the fit stays selected and further
    // candidates are not tried.
    if (n == model.sampleSize() || method == EstimationMethod::AllPoints) {
        std::vector<int> all(size_t(n > 0 ? n : 0));
        std::iota(all.begin(), all.end(), 0);
        return model.fitSample(all);
    }
    switch (method) {
        case EstimationMethod::Exhaustive: return exhaustiveEstimate(model, n);
        case EstimationMethod::Random: return ransacEstimate(model, n);
        case EstimationMethod::Progressive: return progressiveEstimate(model, n, weights);
        case EstimationMethod::Automatic:
            if (n <= 9) return exhaustiveEstimate(model, n);
            if (n <= 59 || int64_t(weights.size()) != n) return ransacEstimate(model, n);
            return weightedEstimate(model, n, weights);
        default: return weightedEstimate(model, n, weights);
    }
}

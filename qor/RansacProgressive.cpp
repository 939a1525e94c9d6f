// The weight-ordered sampling estimators.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "qor/Ransac.h"
#include "qor/RansacImpl.h"

// A wrong hypothesis explains a point with probability 0.01; Imin[m] is where
// the binomial distribution of its inliers among m - k points passes 95 %.
std::vector<uint32_t> ransac::minimalInlierTable(int n, int k) {
    std::vector<uint32_t> table(static_cast<size_t>(n) + 1);
    for (int m = 0; m <= n; ++m) {
        if (m < 7) {
            // Below seven points the entry is m itself, which no inlier count can exceed.
            table[size_t(m)] = uint32_t(m);
        } else if (m <= 349) {
            const int M = m - k;
            const int cap = M - 1;
            int J = 0;
            double coefficient = 1.0;  // C(M, j)
            double sum = 0.0;
            while (J < cap) {
                const int j = J;
                sum += coefficient * std::pow(0.01, j) * std::pow(0.99, M - j);
                ++J;
                if (sum > 0.95) break;
                coefficient = coefficient * double(M - j) / double(j + 1);
            }
            // J is the number of terms added until the sum passes 0.95. For m = 100 and k = 4, M
            // is 96 and the sums run 0.381, 0.751, 0.928, 0.984, so J is 4 and the entry is 9.
            table[size_t(m)] = uint32_t(k + 1 + J);
        } else {
            table[size_t(m)] = uint32_t(k);
        }
    }
    return table;
}

namespace {

bool validSampleSize(int k, int n) { return k >= 1 && k <= 9 && n >= k; }

}  // namespace

// Ranks the points by ascending weight, draws samples by rank and counts the inliers of each
// hypothesis over all n points. A new best count also picks the prefix of the ranking with the
// highest inlier ratio; that prefix can lower the trial bound N, and its length is what
// shouldGrow() receives. Success needs more than k inliers.
bool progressiveEstimate(RansacModel& model, int n, const std::vector<int>& weights) {
    model.restartRandom();
    // A negative n cannot equal a size either, so the casts to size_t below never see one.
    if (int64_t(weights.size()) != n) return false;
    const float t = model.maxReprojectionError2();
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Equal weights keep their index order, so the same weights give the same ranking each time.
    std::stable_sort(order.begin(), order.end(),
                     [&weights](int a, int b) { return weights[size_t(a)] < weights[size_t(b)]; });
    const int k = model.sampleSize();
    if (!validSampleSize(k, n)) return false;

    uint32_t N = ransacTrialBound(float(k) / float(n), k, model.maxTrials());
    // Prefixes of nMin points or fewer are not tried. For n = 1000 the limit is 250; for n = 60 it
    // is 59, which leaves only the full set.
    const int nMin = std::min(std::max(n / 4, 100), n - 1);
    const std::vector<uint32_t> Imin = ransac::minimalInlierTable(n, k);
    int64_t nStar = n, iStar = 0;
    int bestCount = 0;
    if (N == 0) {
        model.restoreBest();
        return false;
    }

    // I[r]: inliers among the ranks 0 to r - 1 under the last scored hypothesis.
    std::vector<int> I(static_cast<size_t>(n) + 1);
    auto scoreFit = [&]() {
        do {
            int count = 0;
            I[0] = 0;
            for (int r = 0; r < n; ++r) {
                if (model.residual(order[size_t(r)]) < t) ++count;
                I[size_t(r) + 1] = count;
            }
            if (count > bestCount) {
                model.saveBest();
                // The prefix of the ranking with the best inlier ratio that is
                // not due to chance.
                int64_t bI = count, bn = n;
                for (int nc = n; nc > nMin; --nc) {
                    const int64_t In = I[size_t(nc)];
                    // A prefix that ends in an outlier is skipped, because leaving that last rank
                    // out gives a ratio at least as high.
                    if (!(I[size_t(nc) - 1] < In)) continue;
                    // Compares In / nc with bI / bn by cross-multiplying in 64 bits, so nothing is
                    // rounded.
                    if (In * bn <= bI * nc) continue;
                    if (In <= int64_t(Imin[size_t(nc)]) || In == nc) break;
                    bI = In;
                    bn = nc;
                }
                bestCount = count;
                if (bI * nStar > iStar * bn) {
                    const uint32_t b = ransacTrialBound(float(bI) / float(bn), k, model.maxTrials());
                    if (b < N) N = b;
                    iStar = bI;
                    nStar = bn;
                }
            }
        } while (model.nextCandidate());
        // True, which ends the search, once at most one point of the chosen prefix is an outlier.
        return nStar - 1 <= iStar;
    };

    ransac::Progression progression(n, k);
    std::vector<int> ranks(static_cast<size_t>(k)), sample(static_cast<size_t>(k));
    do {
        // The first trial scores the model as it stands, with no sample drawn. The continue jumps
        // to the while condition, so N is still checked.
        if (progression.nextTrial() == 1) {
            if (scoreFit()) break;
            continue;
        }
        if (progression.shouldGrow(int(nStar))) progression.grow();
        progression.drawRanks(model, ranks);
        for (int i = 0; i < k; ++i) sample[size_t(i)] = order[size_t(ranks[size_t(i)])];
        if (model.fitSample(sample) && scoreFit()) break;
    } while (progression.trial() < N);
    model.restoreBest();
    return bestCount > k;
}

// Differs from progressiveEstimate in that the weights also enter the score, equal inlier counts
// are decided by the lower cost, and no prefix is tracked, so shouldGrow() is given n.
bool weightedEstimate(RansacModel& model, int n, const std::vector<int>& weights) {
    model.restartRandom();
    if (int64_t(weights.size()) != n) return false;
    const float t = model.maxReprojectionError2();
    const int k = model.sampleSize();
    if (!validSampleSize(k, n)) return false;

    uint32_t N = ransacTrialBound(float(k) / float(n), k, model.maxTrials());
    ransac::Score best;
    best.cost = 1e10f;
    // A hypothesis has to reach k inliers to be recorded, and the return value asks for more than
    // k.
    best.inliers = k;
    auto weightAt = [&](int rank, const std::vector<int>& order) { return weights[size_t(order[size_t(rank)])]; };

    // The ranking is built only as far as the pool reaches: first the k
    // smallest weights in ascending order.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    for (int i = 0; i < k; ++i) {
        int m = i;
        for (int j = i + 1; j < k; ++j)
            if (weightAt(j, order) < weightAt(m, order)) m = j;
        std::swap(order[size_t(i)], order[size_t(m)]);
    }
    // Insertion into the sorted head; the displaced index moves to the unsorted tail. With k = 2
    // and weights 5, 3, 4, 1 the order goes from 1, 0, 2, 3 to 1, 2, 0, 3 and then 3, 1, 0, 2.
    for (int j = k; j < n; ++j) {
        // Position j still holds index j here, since earlier swaps touched only positions below j.
        if (!(weights[size_t(j)] < weightAt(k - 1, order))) continue;
        std::swap(order[size_t(j)], order[size_t(k) - 1]);
        for (int r = k - 1; r > 0 && weightAt(r, order) < weightAt(r - 1, order); --r)
            std::swap(order[size_t(r)], order[size_t(r) - 1]);
    }
    if (N == 0) {
        model.restoreBest();
        return false;
    }

    auto scoreFit = [&]() {
        do {
            const ransac::Score s = ransac::scoreHypothesis(model, n, t, &weights);
            if (s.inliers > best.inliers || (s.inliers == best.inliers && s.cost < best.cost))
                ransac::recordBest(model, s, n, k, N, best);
        } while (model.nextCandidate());
    };

    ransac::Progression progression(n, k);
    std::vector<int> ranks(static_cast<size_t>(k)), sample(static_cast<size_t>(k));
    do {
        if (progression.nextTrial() == 1) {
            scoreFit();
            continue;
        }
        if (progression.shouldGrow(n)) {
            // The next rank to join the pool takes the smallest weight left.
            const int r0 = progression.pool();
            if (r0 < n - 1) {
                int m = r0;
                for (int r = r0 + 1; r < n; ++r)
                    if (weightAt(r, order) < weightAt(m, order)) m = r;
                std::swap(order[size_t(r0)], order[size_t(m)]);
            }
            // Growing comes after the swap, so that the rank joining the pool already holds its
            // final point when ranks are drawn.
            progression.grow();
        }
        progression.drawRanks(model, ranks);
        for (int i = 0; i < k; ++i) sample[size_t(i)] = order[size_t(ranks[size_t(i)])];
        if (model.fitSample(sample)) scoreFit();
    } while (progression.trial() < N);
    model.restoreBest();
    return best.inliers > k;
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "qor/Ransac.h"
#include "qor/RansacImpl.h"
#include "rand_probe.h"

namespace {

// A model whose hypotheses are numbers: a fit turns a sample into a list of
// hypotheses (scored in that order), and the residuals come from a function of
// the hypothesis and the point. Every call is recorded.
class ScriptedModel : public RansacModel {
public:
    ScriptedModel(int k, float t) : k_(k), t_(t) {}

    int sampleSize() const override { return k_; }
    float maxReprojectionError2() const override { return t_; }
    ScriptedModel& setMaxReprojectionError2(float t) override {
        t_ = t;
        return *this;
    }
    bool nextCandidate() override {
        if (pending_.empty()) {
            selected = -1;
            return false;
        }
        selected = pending_.front();
        pending_.erase(pending_.begin());
        return true;
    }
    bool fitSample(const std::vector<int>& indices) override {
        samples.push_back(indices);
        pending_ = fit ? fit(indices) : std::vector<int>();
        if (pending_.empty()) {
            selected = -1;
            return false;
        }
        return nextCandidate();
    }
    float residual(int i) override {
        ++residualCalls;
        return res(selected, i);
    }
    void saveBest() override {
        ++saves;
        best = selected;
    }
    void restoreBest() override {
        ++restores;
        selected = best;
    }

    std::function<std::vector<int>(const std::vector<int>&)> fit;
    std::function<float(int hypothesis, int point)> res;
    std::vector<std::vector<int>> samples;
    int selected = 0;  // the starting hypothesis
    int best = 0;
    int saves = 0, restores = 0, residualCalls = 0;

private:
    int k_;
    float t_;
    std::vector<int> pending_;
};

// Lines through two of n points, 30 % of which are outliers.
class LineModel : public RansacModel {
public:
    struct P {
        float x, y;
    };
    std::vector<P> points;
    std::vector<bool> truth;

    explicit LineModel(int n, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-10, 10), noise(-0.01f, 0.01f);
        for (int i = 0; i < n; ++i) {
            const bool inlier = (i % 10) >= 3;
            const float x = u(rng);
            points.push_back({x, inlier ? 0.5f * x + 1 + noise(rng) : u(rng)});
            // Outliers near the line would count as inliers: keep them off it.
            if (!inlier && std::fabs(points.back().y - (0.5f * x + 1)) < 1.0f) points.back().y += 3.0f;
            truth.push_back(inlier);
        }
    }
    int sampleSize() const override { return 2; }
    float maxReprojectionError2() const override { return 0.01f; }
    LineModel& setMaxReprojectionError2(float) override { return *this; }
    bool nextCandidate() override {
        selected_ = false;
        return false;
    }
    bool fitSample(const std::vector<int>& idx) override {
        ++fits;
        if (idx.size() < 2) return selected_ = false;
        // Least squares through the listed points (ax + by + c = 0, normalised).
        double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        for (int i : idx) {
            sx += points[i].x;
            sy += points[i].y;
        }
        const double mx = sx / idx.size(), my = sy / idx.size();
        for (int i : idx) {
            const double dx = points[i].x - mx, dy = points[i].y - my;
            sxx += dx * dx;
            sxy += dx * dy;
            syy += dy * dy;
        }
        const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
        line_ = {float(-std::sin(angle)), float(std::cos(angle)), 0};
        line_[2] = float(-(line_[0] * mx + line_[1] * my));
        return selected_ = true;
    }
    float residual(int i) override {
        if (!selected_) return 1e30f;
        const float d = line_[0] * points[i].x + line_[1] * points[i].y + line_[2];
        return d * d;
    }
    void saveBest() override {
        if (selected_) best_ = line_;
    }
    void restoreBest() override {
        line_ = best_;
        selected_ = true;
    }
    std::vector<bool> inliers() {
        std::vector<bool> out;
        for (size_t i = 0; i < points.size(); ++i) out.push_back(residual(int(i)) < maxReprojectionError2());
        return out;
    }
    int fits = 0;

private:
    std::vector<float> line_ = {0, 1, 1e6f};  // far from every point
    std::vector<float> best_ = {0, 1, 1e6f};
    bool selected_ = true;
};

// The bound computed independently, in double.
uint32_t referenceBound(double w, int k, uint32_t maxTrials) {
    const double p = std::pow(w, k);
    if (p >= 1) return std::min<uint32_t>(2, maxTrials);
    const double L = std::log(1 - p);
    if (L > -1e-9) return maxTrials;
    // Compared in double: the count may not fit 32 bits.
    const double trials = std::ceil(std::log(0.01) / L) + 1;
    return trials >= double(maxTrials) ? maxTrials : uint32_t(trials);
}

std::vector<int> identityWeights(int n) {
    std::vector<int> w(n);
    for (int i = 0; i < n; ++i) w[i] = i;
    return w;
}

}  // namespace

TEST(Ransac, TrialBound) {
    // Single precision: log(1 - p) loses digits for small p, so the bound
    // agrees with the double-precision one to within a few per cent.
    for (int k = 1; k <= 9; ++k)
        for (float w : {0.9f, 0.7f, 0.5f, 0.3f, 0.1f}) {
            const double ref = referenceBound(w, k, 10000000);
            EXPECT_NEAR(double(ransacTrialBound(w, k, 10000000)), ref, 0.02 * ref + 1) << w << " " << k;
        }
    EXPECT_EQ(ransacTrialBound(0.5f, 2, 10000000), 18u);
    EXPECT_EQ(ransacTrialBound(0.5f, 4, 10000000), 73u);
    EXPECT_EQ(ransacTrialBound(0.5f, 5, 10000000), 147u);
    EXPECT_EQ(ransacTrialBound(0.5f, 3, 10000000), 36u);
    EXPECT_EQ(ransacTrialBound(1.0f, 3, 10000000), 2u);
    EXPECT_EQ(ransacTrialBound(1.0f, 3, 1), 1u);
    EXPECT_EQ(ransacTrialBound(0.5f, 3, 20), 20u);
    // An inlier ratio whose sample probability vanishes in single precision.
    EXPECT_EQ(ransacTrialBound(1e-3f, 3, 12345), 12345u);
    EXPECT_EQ(ransacTrialBound(0.0f, 2, 777), 777u);
}

TEST(Ransac, ExhaustiveVisitsSubsetsInColexOrder) {
    ScriptedModel m(3, 1.0f);
    m.res = [](int, int) { return 5.0f; };
    EXPECT_FALSE(exhaustiveEstimate(m, 4));
    const std::vector<std::vector<int>> expected = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(m.samples, expected);
    // Every subset exactly once, each ascending, for other sizes too.
    for (int k = 1; k <= 4; ++k) {
        ScriptedModel s(k, 1.0f);
        s.res = [](int, int) { return 5.0f; };
        exhaustiveEstimate(s, 7);
        std::set<std::vector<int>> seen(s.samples.begin(), s.samples.end());
        int binom = 1;
        for (int i = 0; i < k; ++i) binom = binom * (7 - i) / (i + 1);
        EXPECT_EQ(int(s.samples.size()), binom);
        EXPECT_EQ(seen.size(), s.samples.size());
        for (const auto& sample : s.samples) EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
        EXPECT_EQ(s.samples.back().front(), 7 - k);
    }
}

TEST(Ransac, WrongSizesAreRefusedBeforeAnything) {
    struct Case {
        int k, n;
    } cases[] = {{0, 5}, {-1, 5}, {10, 20}, {3, 2}};
    for (const Case& c : cases) {
        auto check = [&](const char* name, const std::function<bool(ScriptedModel&)>& run) {
            ScriptedModel m(c.k, 1.0f);
            m.res = [](int, int) { return 0.0f; };
            EXPECT_FALSE(run(m)) << name << " k=" << c.k << " n=" << c.n;
            EXPECT_EQ(m.residualCalls + m.saves + m.restores + int(m.samples.size()), 0) << name << " k=" << c.k;
        };
        const std::vector<int> w = identityWeights(c.n);
        check("exhaustive", [&](ScriptedModel& m) { return exhaustiveEstimate(m, c.n); });
        check("random", [&](ScriptedModel& m) { return ransacEstimate(m, c.n); });
        check("progressive", [&](ScriptedModel& m) { return progressiveEstimate(m, c.n, w); });
        check("weighted", [&](ScriptedModel& m) { return weightedEstimate(m, c.n, w); });
    }
    // A weight list of another length.
    ScriptedModel m(2, 1.0f);
    m.res = [](int, int) { return 0.0f; };
    EXPECT_FALSE(progressiveEstimate(m, 5, identityWeights(4)));
    EXPECT_FALSE(weightedEstimate(m, 5, identityWeights(6)));
    EXPECT_EQ(m.residualCalls, 0);
}

TEST(Ransac, StartingHypothesisThatExplainsEverything) {
    {
        ScriptedModel m(3, 1.0f);
        m.res = [](int h, int) { return h == 0 ? 0.0f : 5.0f; };
        EXPECT_TRUE(exhaustiveEstimate(m, 5));
        EXPECT_TRUE(m.samples.empty());
        EXPECT_EQ(m.restores, 0);
        EXPECT_EQ(m.selected, 0);
        ScriptedModel exact(3, 1.0f);
        exact.res = m.res;
        EXPECT_FALSE(exhaustiveEstimate(exact, 3));  // n > k fails
    }
    {
        ScriptedModel m(3, 1.0f);
        m.res = [](int h, int) { return h == 0 ? 0.0f : 5.0f; };
        EXPECT_TRUE(ransacEstimate(m, 20));
        EXPECT_EQ(m.samples.size(), 1u);  // the bound drops to 2 trials
        EXPECT_EQ(m.selected, 0);
    }
    {
        ScriptedModel m(3, 1.0f);
        m.res = [](int h, int) { return h == 0 ? 0.0f : 5.0f; };
        EXPECT_TRUE(progressiveEstimate(m, 20, identityWeights(20)));
        EXPECT_TRUE(m.samples.empty());  // the stopping test ends the call
        EXPECT_EQ(m.selected, 0);
    }
}

TEST(Ransac, MaxTrialsOfOneAndZero) {
    const std::vector<int> w = identityWeights(10);
    auto make = [](uint32_t trials) {
        ScriptedModel m(3, 1.0f);
        m.setMaxTrials(trials);
        m.res = [](int, int i) { return i < 5 ? 0.0f : 2.0f; };  // 5 inliers
        return m;
    };
    for (int method = 0; method < 3; ++method) {
        ScriptedModel m = make(1);
        const bool ok = method == 0 ? ransacEstimate(m, 10) : method == 1 ? weightedEstimate(m, 10, w)
                                                                          : progressiveEstimate(m, 10, w);
        EXPECT_TRUE(ok) << method;  // 5 > 3
        EXPECT_TRUE(m.samples.empty()) << method;
        EXPECT_EQ(m.residualCalls, 10) << method;
        ScriptedModel z = make(0);
        const bool none = method == 0 ? ransacEstimate(z, 10) : method == 1 ? weightedEstimate(z, 10, w)
                                                                            : progressiveEstimate(z, 10, w);
        EXPECT_FALSE(none);
        EXPECT_EQ(z.residualCalls, 0);
        EXPECT_EQ(z.restores, 1);
    }
}

TEST(Ransac, NotANumberIsAnOutlier) {
    // Hypothesis 1 has a NaN residual at point 0 (cost t), hypothesis 2 a
    // residual of 0.9 t there (cost 0.9 t): the second wins.
    ScriptedModel m(1, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    m.fit = [](const std::vector<int>& s) { return std::vector<int>{s[0] + 1}; };
    m.res = [nan](int h, int i) {
        if (h == 0) return 2.0f;
        if (i != 0) return 0.0f;
        return h == 1 ? nan : h == 2 ? 0.9f : 3.0f;
    };
    EXPECT_TRUE(exhaustiveEstimate(m, 4));
    EXPECT_EQ(m.selected, 2);
}

TEST(Ransac, TiesKeepTheEarlierHypothesis) {
    ScriptedModel m(1, 1.0f);
    m.fit = [](const std::vector<int>& s) { return std::vector<int>{s[0] + 1}; };
    m.res = [](int h, int i) { return h == 0 ? 2.0f : (i == 0 ? 1.5f : 0.25f); };
    EXPECT_TRUE(exhaustiveEstimate(m, 4));
    EXPECT_EQ(m.selected, 1);
    EXPECT_EQ(m.saves, 2);  // the start, then hypothesis 1

    ScriptedModel r(1, 1.0f);
    int next = 100;
    r.fit = [&next](const std::vector<int>&) { return std::vector<int>{next++}; };
    r.res = [](int h, int i) { return h == 0 ? 2.0f : (i == 0 ? 1.5f : 0.25f); };
    r.setMaxTrials(20);
    ransacEstimate(r, 30);
    EXPECT_EQ(r.selected, 100);
}

TEST(Ransac, EveryHypothesisOfAFitIsScored) {
    // Each fit yields three hypotheses; the last one of the fit of {2} is best.
    ScriptedModel m(1, 1.0f);
    m.fit = [](const std::vector<int>& s) { return std::vector<int>{10 * s[0] + 1, 10 * s[0] + 2, 10 * s[0] + 3}; };
    m.res = [](int h, int i) { return i == 0 ? 2.0f : (h == 23 ? 0.0f : 0.5f); };
    EXPECT_TRUE(exhaustiveEstimate(m, 5));
    EXPECT_EQ(m.selected, 23);
}

TEST(Ransac, MinimalInlierTable) {
    const std::vector<uint32_t> t3 = ransac::minimalInlierTable(400, 3);
    EXPECT_EQ(t3[7], 5u);
    EXPECT_EQ(t3[100], 8u);
    EXPECT_EQ(t3[349], 12u);
    EXPECT_EQ(t3[350], 3u);
    EXPECT_EQ(t3[400], 3u);
    for (int m = 0; m < 7; ++m) EXPECT_EQ(t3[m], uint32_t(m));
    const std::vector<uint32_t> t2 = ransac::minimalInlierTable(50, 2);
    EXPECT_EQ(t2[6], 6u);
    EXPECT_EQ(t2[7], 4u);
    // Against the binomial quantile from log-gamma: the count J of terms
    // until the cumulative probability passes 0.95 (at most M - 1).
    for (int k : {2, 3, 4}) {
        const std::vector<uint32_t> t = ransac::minimalInlierTable(349, k);
        for (int m = 7; m <= 349; ++m) {
            const int M = m - k;
            double cdf = 0;
            int J = 0;
            while (J < M - 1) {
                cdf += std::exp(std::lgamma(M + 1.0) - std::lgamma(J + 1.0) - std::lgamma(M - J + 1.0) +
                                J * std::log(0.01) + (M - J) * std::log(0.99));
                ++J;
                if (cdf > 0.95) break;
            }
            EXPECT_EQ(t[m], uint32_t(k + 1 + std::max(J, 0))) << k << " " << m;
        }
    }
}

TEST(Ransac, ProgressionPacesThePool) {
    ransac::Progression p(100, 3);
    EXPECT_NEAR(p.pace(), 200000.0 / 161700.0, 1e-9);  // 200000 / C(100, 3)
    EXPECT_EQ(p.pool(), 3);
    EXPECT_EQ(p.nextTrial(), 1u);
    EXPECT_EQ(p.nextTrial(), 2u);
    EXPECT_FALSE(p.shouldGrow(100));
    EXPECT_EQ(p.nextTrial(), 3u);
    ASSERT_TRUE(p.shouldGrow(100));
    p.grow();
    EXPECT_EQ(p.pool(), 4);
    EXPECT_EQ(p.growthBound(), 2u + uint32_t(std::ceil(3.0 * 200000.0 / 161700.0)));
    EXPECT_FALSE(p.shouldGrow(4));

    // At its limit, a trial past the bound draws the newest rank first.
    ransac::Progression full(4, 3);
    full.nextTrial();
    full.nextTrial();
    full.nextTrial();
    full.grow();
    std::vector<int> ranks(3);
    ScriptedModel drawer(3, 1.0f);
    while (full.trial() <= full.growthBound()) full.nextTrial();
    for (int i = 0; i < 50; ++i) {
        full.drawRanks(drawer, ranks);
        EXPECT_EQ(ranks[0], 3);
        EXPECT_NE(ranks[1], ranks[2]);
        EXPECT_LT(std::max(ranks[1], ranks[2]), 3);
    }
}

TEST(Ransac, WeightOrderedSamplingStartsFromTheSmallestWeights) {
    const int n = 100;
    std::vector<int> weights(n);
    std::mt19937 rng(17);
    for (int i = 0; i < n; ++i) weights[i] = i * 7;
    std::shuffle(weights.begin(), weights.end(), rng);
    std::vector<int> byWeight(n);
    for (int i = 0; i < n; ++i) byWeight[i] = i;
    std::sort(byWeight.begin(), byWeight.end(), [&](int a, int b) { return weights[a] < weights[b]; });
    for (int progressive = 0; progressive < 2; ++progressive) {
        ScriptedModel m(3, 1.0f);
        m.setMaxTrials(40);
        m.res = [](int, int) { return 5.0f; };
        progressive ? progressiveEstimate(m, n, weights) : weightedEstimate(m, n, weights);
        ASSERT_EQ(m.samples.size(), 39u);
        // Trial 2 draws the three smallest weights; trial 3 widens to four.
        std::set<int> first(m.samples[0].begin(), m.samples[0].end());
        EXPECT_EQ(first, std::set<int>(byWeight.begin(), byWeight.begin() + 3));
        // Every sample lies within the ranks admitted so far, without repeats.
        size_t pool = 3;
        for (size_t s = 0; s < m.samples.size(); ++s) {
            std::set<int> distinct(m.samples[s].begin(), m.samples[s].end());
            EXPECT_EQ(distinct.size(), 3u);
            pool = std::min<size_t>(pool + 1, n);
            for (int idx : m.samples[s]) {
                const size_t rank = std::find(byWeight.begin(), byWeight.end(), idx) - byWeight.begin();
                EXPECT_LT(rank, s == 0 ? 3u : pool) << progressive << " sample " << s;
            }
        }
    }
}

TEST(Ransac, WeightedResidualsAndBestCount) {
    // Point 0 (weight 4e6) has its residual doubled; point 1 (weight 1e6) not.
    const std::vector<int> weights = {4000000, 1000000, 0, 0, 0, 0, 0, 0, 0, 0};
    ScriptedModel m(1, 1.0f);
    m.setMaxTrials(10);
    m.fit = [](const std::vector<int>&) { return std::vector<int>{1}; };
    // Start: 0.6 at point 0 only (doubled to 1.2: an outlier). Hypothesis 1:
    // 0.6 at points 1 and 2 (both inliers, cost 1.2).
    m.res = [](int h, int i) { return (h == 0 && i == 0) || (h == 1 && (i == 1 || i == 2)) ? 0.6f : 0.0f; };
    EXPECT_TRUE(weightedEstimate(m, 10, weights));
    EXPECT_EQ(m.selected, 1);

    // The best count starts at k: a hypothesis with fewer inliers is never saved.
    ScriptedModel few(4, 1.0f);
    few.setMaxTrials(10);
    few.fit = [](const std::vector<int>&) { return std::vector<int>{1}; };
    few.res = [](int, int i) { return i < 3 ? 0.0f : 2.0f; };
    EXPECT_FALSE(weightedEstimate(few, 10, identityWeights(10)));
    EXPECT_EQ(few.saves, 0);
    EXPECT_EQ(few.restores, 1);
    // Equal inlier counts: the lower cost wins.
    ScriptedModel eq(1, 1.0f);
    eq.setMaxTrials(5);
    eq.fit = [](const std::vector<int>&) { return std::vector<int>{1}; };
    eq.res = [](int h, int i) { return i == 0 ? 2.0f : (h == 0 ? 0.5f : 0.25f); };
    EXPECT_TRUE(weightedEstimate(eq, 10, identityWeights(10)));
    EXPECT_EQ(eq.selected, 1);
}

TEST(Ransac, EveryEstimatorFindsTheLineAmongOutliers) {
    const int n = 60;
    for (int method : {EstimationMethod::Exhaustive, EstimationMethod::Random, EstimationMethod::Weighted,
                       EstimationMethod::Progressive, EstimationMethod::Automatic}) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            std::srand(seed);
            LineModel m(n, seed);
            std::vector<int> weights(n);
            // Match costs that mostly rank the inliers first.
            for (int i = 0; i < n; ++i) weights[i] = int(std::rand() % 600) + (m.truth[i] ? 0 : 400);
            EXPECT_TRUE(runEstimator(m, n, weights, method)) << method << " " << seed;
            EXPECT_EQ(m.inliers(), m.truth) << method << " " << seed;
            if (method == EstimationMethod::Exhaustive) {
                EXPECT_EQ(m.fits, n * (n - 1) / 2);
            } else {
                EXPECT_LT(m.fits, 200) << method;
            }
        }
    }
}

// The sampling estimators draw from the model's own generator, restarted at
// the model's seed when an estimate begins: the C library's rand is never
// called, and the samples are the same whatever it was seeded with and however
// often the model estimated before. Another seed draws other samples.
TEST(Ransac, SamplesDoNotDependOnTheApplicationsRand) {
    const int n = 40;
    const std::vector<int> w = identityWeights(n);
    for (int method : {EstimationMethod::Random, EstimationMethod::Weighted, EstimationMethod::Progressive}) {
        auto estimate = [&](ScriptedModel& m) {
            m.samples.clear();
            const long before = randprobe::calls();
            runEstimator(m, n, w, method);
            EXPECT_EQ(randprobe::calls(), before) << method;
            return m.samples;
        };
        auto model = [] {
            ScriptedModel m(3, 1.0f);
            m.setMaxTrials(30);
            m.res = [](int, int) { return 5.0f; };
            return m;
        };
        std::srand(1);
        ScriptedModel first = model();
        const std::vector<std::vector<int>> reference = estimate(first);
        ASSERT_EQ(reference.size(), 29u) << method;
        for (unsigned seed : {2u, 40503u}) {
            std::srand(seed);
            for (unsigned i = 0; i < seed % 11; ++i) (void)std::rand();
            EXPECT_EQ(estimate(first), reference) << method << " " << seed;
            ScriptedModel fresh = model();
            EXPECT_EQ(estimate(fresh), reference) << method << " " << seed;
        }
        ScriptedModel seeded = model();
        seeded.setRandomSeed(7);
        const std::vector<std::vector<int>> other = estimate(seeded);
        EXPECT_NE(other, reference) << method;
        EXPECT_EQ(estimate(seeded), other) << method;
    }
}

TEST(Ransac, MethodDispatch) {
    auto runCounting = [](int n, int method, const std::vector<int>& weights) {
        ScriptedModel m(3, 1.0f);
        m.setMaxTrials(30);
        m.res = [](int, int) { return 5.0f; };
        runEstimator(m, n, weights, method);
        return m.samples;
    };
    // Exactly k points, or AllPoints: one fit with every index.
    for (int method = 0; method <= 6; ++method)
        EXPECT_EQ(runCounting(3, method, {}), (std::vector<std::vector<int>>{{0, 1, 2}}));
    const std::vector<std::vector<int>> all = runCounting(6, EstimationMethod::AllPoints, {});
    EXPECT_EQ(all, (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5}}));
    // Automatic: up to 9 points every subset.
    EXPECT_EQ(runCounting(9, EstimationMethod::Automatic, {}).size(), 84u);
    // 10 to 59 points, or no weight per point: random samples, maxTrials - 1 of them.
    EXPECT_EQ(runCounting(30, EstimationMethod::Automatic, identityWeights(30)).size(), 29u);
    EXPECT_EQ(runCounting(80, EstimationMethod::Automatic, {}).size(), 29u);
    // 60 and more with weights: the weighted estimator, which samples the
    // three smallest weights first.
    std::vector<int> reversed(80);
    for (int i = 0; i < 80; ++i) reversed[i] = 80 - i;
    const auto weighted = runCounting(80, EstimationMethod::Automatic, reversed);
    ASSERT_EQ(weighted.size(), 29u);
    EXPECT_EQ(std::set<int>(weighted[0].begin(), weighted[0].end()), (std::set<int>{77, 78, 79}));
    // Any other code is the weighted estimator: wrong weights refuse at once.
    EXPECT_TRUE(runCounting(20, 42, {}).empty());
    EXPECT_TRUE(runCounting(20, -1, identityWeights(5)).empty());
}

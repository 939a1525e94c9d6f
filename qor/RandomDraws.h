// The library's own random draws.
//
// Every estimator that samples at random owns one of these, started at a fixed
// seed when its estimate begins, so that the result depends on the estimate's
// inputs only: not on the C library's rand, which the application, earlier
// estimates and other threads share. A minimal standard generator: one
// multiplication per draw, one division per restart.
#pragma once

#include <cstdint>
#include <random>

class RandomDraws {
public:
    static constexpr uint32_t kDefaultSeed = 1;

    explicit RandomDraws(uint32_t seed = kDefaultSeed) : generator_(seed) {}
    void restart(uint32_t seed) { generator_.seed(seed); }
    // A draw from 0 to 2^31 - 3: the range of the C library's rand (less its
    // top two values).
    int next() { return int(generator_() - 1u); }

private:
    std::minstd_rand generator_;
};

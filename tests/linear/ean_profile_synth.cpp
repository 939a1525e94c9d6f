/*
 * Turns EAN-13 digits into module runs and the runs into a gray scanline, as input with known bar
 * positions for tests. ean13Runs takes its digits as they stand, so a caller wanting a valid
 * symbol appends the result of checkDigit first. renderProfile works on any run list that starts
 * with a bar.
 */
#include "ean_profile_synth.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace eanprofile {

const char* const kSetA[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kSetB[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                               "0111001", "0000101", "0010001", "0001001", "0010111"};
// Each C pattern is the A pattern inverted, and each B pattern is the C pattern reversed.
const char* const kSetC[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                               "1001110", "1010000", "1000100", "1001000", "1110100"};
const char* const kLeadingParity[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                        "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};

namespace {

double gaussianCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

}  // namespace

char checkDigit(const std::string& d) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (d[size_t(i)] - '0') * (i % 2 == 0 ? 1 : 3);
    // 590123412345 sums to 83, giving 7. The outer remainder turns 10 into 0 when the sum is a
    // multiple of ten.
    return char('0' + (10 - sum % 10) % 10);
}

std::vector<int> ean13Runs(const std::string& d) {
    std::string modules = "101";
    // The leading digit gets no bars of its own; it only selects set A or B for the next six.
    const char* parity = kLeadingParity[d[0] - '0'];
    for (int i = 1; i <= 6; ++i) modules += (parity[i - 1] == 'A' ? kSetA : kSetB)[d[size_t(i)] - '0'];
    modules += "01010";
    for (int i = 7; i <= 12; ++i) modules += kSetC[d[size_t(i)] - '0'];
    modules += "101";
    std::vector<int> runs;
    // The guard starts with '1', so no empty run is pushed first. A symbol has 95 modules in 59
    // runs.
    char colour = '1';
    int length = 0;
    for (char c : modules) {
        if (c == colour) {
            ++length;
        } else {
            runs.push_back(length);
            colour = c;
            length = 1;
        }
    }
    runs.push_back(length);
    return runs;
}

Profile renderProfile(const std::vector<int>& runs, const ProfileOptions& o) {
    Profile p;
    int modules = 0;
    for (int r : runs) modules += r;
    const double start = o.offset + o.quietModules * o.scale;
    // With the default options and 95 modules this is ceil(24.3 + 214 + 0.3) = 239 samples.
    const int n = int(std::ceil(start + (modules + o.quietModules) * o.scale + o.offset));
    // The bars as [from, to) intervals in samples.
    std::vector<std::pair<double, double>> bars;
    double x = start;
    for (size_t i = 0; i < runs.size(); ++i) {
        const double w = runs[i] * o.scale;
        if (i % 2 == 0) bars.push_back({x, x + w});
        x += w;
    }
    p.first = float(start);
    p.last = float(x);
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> noise(0.0, o.noise > 0.0f ? o.noise : 1.0);
    p.samples.resize(n);
    for (int i = 0; i < n; ++i) {
        const double c = i + 0.5;
        double dark = 0.0;
        for (const auto& b : bars) {
            // The difference of the two CDF values is the share of the blur kernel lying over this
            // bar.
            if (o.blur > 0.0f)
                dark += gaussianCdf((b.second - c) / o.blur) - gaussianCdf((b.first - c) / o.blur);
            else
                dark += (c >= b.first && c < b.second) ? 1.0 : 0.0;
        }
        double v = o.light + dark * (o.dark - o.light) + (o.noise > 0.0f ? noise(rng) : 0.0);
        p.samples[i] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    return p;
}

}  // namespace eanprofile

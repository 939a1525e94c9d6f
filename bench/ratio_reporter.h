// A console reporter that also keeps the real time per iteration of every
// benchmark (the median of repetitions when there are some), for the tables
// of time ratios that the *_vs_opencv programs print.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // ns per iteration by run name
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The median of repetitions when there are some, else the single run.
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type == Run::RT_Iteration && r.iterations > 0) || median)
                times[r.run_name.str()] = r.GetAdjustedRealTime() * multiplier(r.time_unit);
        }
    }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }
};


// Registers "<name>/ours" and "<name>/opencv", timed in microseconds.
inline void registerPair(const char* name, void (*ours)(benchmark::State&), void (*opencv)(benchmark::State&)) {
    benchmark::RegisterBenchmark((std::string(name) + "/ours").c_str(), ours)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(name) + "/opencv").c_str(), opencv)->Unit(benchmark::kMicrosecond);
}

// The times of a registered pair in nanoseconds; false when either did not run.
inline bool pairTimes(const RatioReporter& reporter, const char* name, double& ours, double& opencv) {
    const auto a = reporter.times.find(std::string(name) + "/ours");
    const auto b = reporter.times.find(std::string(name) + "/opencv");
    if (a == reporter.times.end() || b == reporter.times.end()) return false;
    ours = a->second;
    opencv = b->second;
    return true;
}

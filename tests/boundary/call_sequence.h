// A sequence of interface calls run again and again with one allocation
// failing: for a chosen call, every run makes its n-th allocation fail, for
// n = 1, 2, ... until the call makes no more. Each run checks every answer
// (a success or the call's error value, a success right), that a caught
// failure is logged by the failing call alone and answers its error value,
// that the handle still works afterwards, and that nothing is left allocated
// once it is released.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boundary/failing_allocator.h"
#include "qor/Logger.h"

namespace boundary {

// What one call answered.
struct Answer {
    bool error = false;   // the call's error value
    std::string problem;  // empty when the answer is a success or the error value
};

inline Answer errorOr(bool error, bool success, const std::string& what) {
    Answer a;
    a.error = error;
    if (!error && !success) a.problem = what;
    return a;
}

inline Answer statusOf(int32_t result, int32_t success, int32_t error) {
    return errorOr(result == error, result == success, "answered " + std::to_string(result));
}

// A count from low to high, or the error value.
inline Answer countOf(int32_t result, int32_t low, int32_t high, int32_t error) {
    return errorOr(result == error, result >= low && result <= high, "answered " + std::to_string(result));
}

// The answer of a call that has none (a void function): being abandoned is
// all a failure can do to it; problem tells what it left behind, if anything.
inline Answer noAnswer(const std::string& problem = "") {
    Answer a;
    a.error = true;
    a.problem = problem;
    return a;
}

// One call of a sequence: `call` makes it (the only part run with a failing
// allocation) and keeps its answer in the run, `check` judges that answer.
template <class Run>
struct Step {
    const char* function;
    std::function<void(Run&)> call;
    std::function<Answer(const Run&)> check;
    const char* inner = nullptr;  // a guarded function the call goes through, whose guard may log instead
};

// The error lines of the interface guard ("<function> abandoned: ..."),
// collected outside the failing allocator.
class AbandonedLog : public LogSink {
public:
    void write(const LogMessage& record) override {
        failing::Pause pause;
        const std::string text = record.text();
        if (record.level == "ERROR" && text.find(" abandoned: ") != std::string::npos) lines.push_back(text);
    }
    void flush() override {}
    std::vector<std::string> lines;
};

// What became of the failure of one run.
struct Outcome {
    bool injected = false;   // it happened
    std::string site;        // where
    bool elsewhere = false;  // on a worker of the pool
    bool abandoned = false;  // the interface guard caught what it threw
};

// Runs the steps with the n-th allocation of step `failing` failing (n = 0:
// none), `afterwards` (what the handle must still do) before the last step,
// the release; every problem is added to problems.
template <class Run>
Outcome runSequence(const std::vector<Step<Run>>& steps, size_t failing, int64_t n, Run& run,
                    const std::function<std::string(Run&)>& afterwards, std::string& problems) {
    Outcome outcome;
    AbandonedLog log;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string function = steps[i].function;
        if (i + 1 == steps.size()) {
            const std::string left = afterwards(run);
            if (!left.empty()) problems += "afterwards: " + left + "\n";
        }
        log.lines.clear();
        if (i == failing && n > 0) {
            outcome.injected = failing::failNth(n, [&] { steps[i].call(run); });
            outcome.elsewhere = outcome.injected && failing::injectedElsewhere();
            if (outcome.injected) outcome.site = failing::injectedSite();
            outcome.abandoned = !log.lines.empty();
        } else {
            steps[i].call(run);
        }
        const Answer answer = steps[i].check(run);
        if (!answer.problem.empty()) problems += function + ": " + answer.problem + "\n";
        for (const std::string& line : log.lines) {
            const bool named = line.find(function) != std::string::npos ||
                               (steps[i].inner && line.find(steps[i].inner) != std::string::npos);
            if (i != failing || n == 0 || !named)
                problems += function + " logged: " + line;
            else if (!answer.error)
                problems += function + " abandoned without its error value\n";
        }
    }
    return outcome;
}

// The next n to try: every one up to 2000 (more than any call here makes on
// these frames), then about 3% further each time.
inline int64_t nextN(int64_t n) { return n < 2000 ? n + 1 : n + n / 32; }

// Makes every allocation of step `failing` fail in turn (see the top).
template <class Run>
void failEveryAllocationOf(const std::vector<Step<Run>>& steps, size_t failing,
                           const std::function<std::string(Run&)>& afterwards) {
    // Room for the problems first: the count of live blocks below must not
    // see the test's own.
    std::string problems;
    problems.reserve(1 << 16);
    // Twice without failures first, so that what the library keeps from one
    // handle to the next (caches, the worker pool) is there before counting.
    for (int i = 0; i < 2; ++i) {
        Run run;
        runSequence(steps, failing, 0, run, afterwards, problems);
    }
    EXPECT_EQ(problems, "") << "without failures";
    int64_t live = failing::liveBlocks();
    int tried = 0, onWorkers = 0, abandoned = 0, reported = 0;
    for (int64_t n = 1;; n = nextN(n)) {
        problems.clear();
        Outcome outcome;
        {
            Run run;
            outcome = runSequence(steps, failing, n, run, afterwards, problems);
        }
        int64_t left = failing::liveBlocks() - live;
        if (left != 0 && problems.empty()) {
            // Once more: a path taken for the first time may fill what the
            // library keeps for good (a function's static); a leak leaves
            // blocks every time.
            live = failing::liveBlocks();
            Run run;
            runSequence(steps, failing, n, run, afterwards, problems);
        }
        left = failing::liveBlocks() - live;
        if (left != 0) problems += std::to_string(left) + " blocks left allocated after the release\n";
        if (!problems.empty()) {
            if (++reported <= 5)
                ADD_FAILURE() << steps[failing].function << " with allocation " << n << " failing (asked for at "
                              << outcome.site << "):\n"
                              << problems;
            live = failing::liveBlocks();
        }
        if (!outcome.injected) break;
        ++tried;
        onWorkers += outcome.elsewhere;
        abandoned += outcome.abandoned;
    }
    EXPECT_EQ(reported, 0) << "runs with problems";
    ::testing::Test::RecordProperty("failures_injected", tried);
    ::testing::Test::RecordProperty("failures_on_pool_workers", onWorkers);
    ::testing::Test::RecordProperty("calls_abandoned", abandoned);
}

// A test name for step i: its index and its function without the prefix.
template <class Run>
std::string stepName(const std::vector<Step<Run>>& steps, size_t i, const char* prefix) {
    std::string name = steps[i].function;
    if (name.compare(0, std::strlen(prefix), prefix) == 0) name = name.substr(std::strlen(prefix));
    return std::to_string(i) + "_" + name;
}

}  // namespace boundary

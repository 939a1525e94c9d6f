// QUEL_VECTOR_COPY: a copy it names that this build and processor run is
// taken; an unknown name, or a copy that cannot run here, is logged as an
// error with the reason and the widest runnable copy is taken instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "qor/VectorTypes.h"

namespace {

using qor::simd::Copy;

// Chooses the copy afresh under the given value of the variable (null: unset),
// then restores the variable and the copy the process had chosen.
struct FreshChoice {
    Copy copy = Copy::Scalar;
    std::vector<hostlog::Record> log;
    explicit FreshChoice(const char* value) {
        const char* before = std::getenv("QUEL_VECTOR_COPY");
        const std::string saved = before ? before : "";
        const int chosen = qor::simd::detail::chosenCopy.load();
        if (value)
            setenv("QUEL_VECTOR_COPY", value, 1);
        else
            unsetenv("QUEL_VECTOR_COPY");
        {
            coretest::ScopedLogCapture capture;
            qor::simd::detail::chosenCopy.store(-1);
            copy = qor::simd::activeCopy();
            log = capture.records();
        }
        if (before)
            setenv("QUEL_VECTOR_COPY", saved.c_str(), 1);
        else
            unsetenv("QUEL_VECTOR_COPY");
        qor::simd::detail::chosenCopy.store(chosen);
    }
};

TEST(VectorCopyChoice, UnknownOrUnrunnableCopiesFallBackToTheWidestWithALogLine) {
    const Copy widest = FreshChoice(nullptr).copy;
    EXPECT_TRUE(qor::simd::copyRunnable(widest));
    EXPECT_TRUE(FreshChoice(nullptr).log.empty());
    EXPECT_EQ(FreshChoice("").copy, widest);

    for (const char* name : {"bogus", "AVX2", "avx", " scalar", "scalar ", "avx512x"}) {
        const FreshChoice c(name);
        EXPECT_EQ(c.copy, widest) << name;
        ASSERT_EQ(c.log.size(), 1u) << name;
        EXPECT_EQ(c.log[0].priority, 6) << name;
        EXPECT_EQ(c.log[0].text, std::string("QUEL_VECTOR_COPY=") + name +
                                     " names no vector copy (scalar, portable, avx2, avx512): running " +
                                     qor::simd::copyName(widest))
            << name;
    }
    for (Copy copy : {Copy::Scalar, Copy::Portable, Copy::Avx2, Copy::Avx512}) {
        const char* name = qor::simd::copyName(copy);
        const char* whyNot = nullptr;
        const FreshChoice c(name);
        if (qor::simd::copyRunnable(copy, &whyNot)) {
            EXPECT_EQ(c.copy, copy) << name;
            EXPECT_TRUE(c.log.empty()) << name;
            continue;
        }
        EXPECT_EQ(c.copy, widest) << name;
        ASSERT_EQ(c.log.size(), 1u) << name;
        EXPECT_EQ(c.log[0].priority, 6) << name;
        EXPECT_EQ(c.log[0].text, std::string("QUEL_VECTOR_COPY=") + name + " cannot run: " + whyNot + "; running " +
                                     qor::simd::copyName(widest))
            << name;
    }
    EXPECT_TRUE(qor::simd::copyRunnable(Copy::Scalar)) << "every build runs the scalar copy";
}

}  // namespace

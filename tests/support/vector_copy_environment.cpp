// Linked into every test program: when QUEL_VECTOR_COPY names the vector copy
// to test, the program checks that the kernels will run that copy. A copy that
// this build or processor cannot run skips every test with the reason (the
// library would quietly run another copy, and the tests would pass without
// testing it); an unknown name fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "qor/VectorTypes.h"

namespace {

class VectorCopyEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const char* requested = std::getenv("QUEL_VECTOR_COPY");
        if (!requested || !*requested) return;
        qor::simd::Copy copy;
        ASSERT_TRUE(qor::simd::parseCopy(requested, copy))
            << "QUEL_VECTOR_COPY=" << requested << " names no vector copy (scalar, portable, avx2, avx512)";
        const char* whyNot = nullptr;
        if (!qor::simd::copyRunnable(copy, &whyNot)) {
            // GoogleTest counts the tests of a skipped set-up as passed; this
            // line makes CTest (and a reader) see them as skipped.
            std::printf("[  SKIPPED ] every test: QUEL_VECTOR_COPY=%s: %s\n", requested, whyNot);
            GTEST_SKIP() << "QUEL_VECTOR_COPY=" << requested << ": " << whyNot;
        }
        ASSERT_EQ(qor::simd::activeCopy(), copy);
        std::printf("vector copy under test: %s\n", qor::simd::copyName(copy));
    }
};

const testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new VectorCopyEnvironment);

}  // namespace

// The tracking modes on camera-like clips through the C interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/test_support.h"
#include "tracking_clips.h"

using namespace trackclips;

namespace {

TEST(TrackingClips, Table) {
    ASSERT_TRUE(testsupport::requireTool("zint"));
    for (int32_t mode : {4, 1, 2}) {
        Tally all;
        for (const std::string& name : clipNames()) {
            const Clip* c = clip(name);
            ASSERT_NE(c, nullptr) << name;
            const trackclips::Run run = runClip(*c, mode, 0);
            Tally t;
            t.add(*c, run);
            all.add(*c, run);
            if (std::getenv("CLIP_VERBOSE")) {
                std::printf("%s mode %d: right %d within %d wrong %d/%d/%d states %s\n", name.c_str(), mode,
                            t.rightText, t.withinModule, t.outOfView, t.offCode, t.otherText, run.states.c_str());
                for (size_t k = 0; k < run.reports.size(); ++k) {
                    std::printf("  %2zu %-11s inview %.2f:", k, c->frames[k].look, c->frames[k].codes[0].inView);
                    for (const Report& r : run.reports[k]) {
                        const Judged j = judge(*c, int32_t(k), r);
                        std::printf(" [%s %s err %.2f]", r.text.c_str(),
                                    j.rightText ? "ok" : j.outOfView ? "OUT" : j.offCode ? "OFF" : "OTHER",
                                    j.errorModules);
                    }
                    std::printf("\n");
                }
            }
        }
        std::printf("mode %d: right %d within %d wrong %d (%d/%d/%d) ms %.2f/%.2f\n", mode, all.rightText,
                    all.withinModule, all.wrong(), all.outOfView, all.offCode, all.otherText, all.quantileMs(0.5),
                    all.quantileMs(0.95));
    }
}

}  // namespace
namespace {
TEST(TrackingClips, Debug) {
    const char* name = std::getenv("CLIP");
    if (!name) return;
    const Clip* c = clip(name);
    const trackclips::Run run = runClip(*c, std::atoi(std::getenv("MODE")), 0);
    for (size_t k = 0; k < run.reports.size(); ++k) {
        std::printf("  %2zu %c %-11s inview %.2f:", k, run.states[k], c->frames[k].look, c->frames[k].codes[0].inView);
        for (const Report& r : run.reports[k]) {
            const Judged j = judge(*c, int32_t(k), r);
            std::printf(" [%s %s err %.2f]", r.text.c_str(), j.rightText ? "ok" : j.outOfView ? "OUT" : j.offCode ? "OFF" : "OTHER", j.errorModules);
        }
        std::printf("\n");
        if (std::getenv("PGM")) {
            testsupport::GrayImage g;
            g.width = kWidth; g.height = kHeight; g.pixels = c->frames[k].pixels;
            testsupport::writePgm(std::string("/tmp/clip_") + name + "_" + std::to_string(k) + ".pgm", g);
        }
    }
}
}

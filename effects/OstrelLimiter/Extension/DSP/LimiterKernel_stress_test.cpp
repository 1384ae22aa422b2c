// The kernel's cross-thread traffic under ThreadSanitizer: a render thread processing with host
// ramps, a main thread setting parameters (oversampling and meter reset included), toggling
// bypass and reading meters and latency.
#include "LimiterKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "PollWhileRunning.h"

namespace {

TEST(LimiterKernelStress, RenderAndMainThreadsShareOnlyAtomics)
{
    ostrel::limiter::Kernel k;
    k.prepare(48000.0, 2, 256);
    std::atomic<uint32_t> rendered{0};
    std::vector<float> l(256), r(256);  // the render thread's
    uint32_t phase = 0;
    uint32_t blocks = 0;

    ostrel::testing::pollWhileRunning(
        [&] {
            for (int block = 0; block < 1000; ++block) {
                for (int i = 0; i < 256; ++i, ++phase) {
                    l[i] = 2.f * std::sin(0.01f * phase);
                    r[i] = std::sin(0.013f * phase);
                }
                float* io[2] = {l.data(), r.data()};
                if (block % 5 == 0) k.rampParameter(KMLimiterParamCeiling, -float(block % 12), 300);
                k.process(io, io, 2, 256);
                rendered.fetch_add(1, std::memory_order_relaxed);
            }
        },
        [&](int turn) {
            k.setParameter(KMLimiterParamGain, float(turn % 12));
            k.setParameter(KMLimiterParamStyle, float(turn % 8));
            k.setParameter(KMLimiterParamOversampling, float(turn % 4));
            k.setParameter(KMLimiterParamMeterReset, float(turn % 2));
            if (turn % 50 == 0) k.setBypass(turn % 100 == 50);
            EXPECT_GE(k.latencySamples(), 0);
            const KMLimiterMeters m = k.readMeters();
            blocks += m.blocks;
            EXPECT_LE(m.gainReductionDb, 0.f);
            EXPECT_TRUE(std::isfinite(m.truePeakMaxDb));
        });
    // Bypassed blocks are not metered, and on a loaded machine every block of the race may have
    // run bypassed (the main thread preempted after turning bypass on): one more block, with
    // bypass off and on this thread now that the render thread has ended, is always counted.
    k.setBypass(false);
    float* io[2] = {l.data(), r.data()};
    k.process(io, io, 2, 256);
    rendered.fetch_add(1, std::memory_order_relaxed);
    blocks += k.readMeters().blocks;
    EXPECT_GT(blocks, 0u);
    EXPECT_LE(blocks, rendered.load());
}

}  // namespace

// The kernel's cross-thread traffic under ThreadSanitizer: a render thread processing with host
// ramps, a main thread setting parameters, toggling bypass and reading meters.
#include "CompressorKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "PollWhileRunning.h"

namespace {

TEST(CompressorKernelStress, RenderAndMainThreadsShareOnlyAtomics)
{
    ostrel::compressor::Kernel k;
    k.prepare(48000.0, 2, 256);
    std::atomic<uint32_t> rendered{0};
    std::vector<float> l(256), r(256);  // the render thread's
    uint32_t phase = 0;
    uint32_t blocks = 0;

    ostrel::testing::pollWhileRunning(
        [&] {
            for (int block = 0; block < 2000; ++block) {
                for (int i = 0; i < 256; ++i, ++phase) {
                    l[i] = std::sin(0.01f * phase);
                    r[i] = 0.5f * std::sin(0.013f * phase);
                }
                float* io[2] = {l.data(), r.data()};
                if (block % 7 == 0)
                    k.rampParameter(KMCompressorParamOutputGain, float(block % 24) - 12.f, 200);
                k.process(io, io, 2, 256);
                rendered.fetch_add(1, std::memory_order_relaxed);
            }
        },
        [&](int turn) {
            k.setParameter(KMCompressorParamThreshold, -float(turn % 40));
            k.setParameter(KMCompressorParamStyle, float(turn % 8));
            k.setParameter(KMCompressorParamLookahead, float(turn % 5));
            if (turn % 50 == 0) k.setBypass(turn % 100 == 50);
            (void)k.latencySamples();
            const KMCompressorMeters m = k.readMeters();
            blocks += m.blocks;
            EXPECT_LE(m.gainReductionDb, 0.f);
            EXPECT_TRUE(std::isfinite(m.outRms[0]));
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

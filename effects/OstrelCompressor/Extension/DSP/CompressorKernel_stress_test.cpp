// The kernel's cross-thread traffic under ThreadSanitizer: a render thread processing with host
// ramps, a main thread setting parameters, toggling bypass and reading meters.
#include "CompressorKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(CompressorKernelStress, RenderAndMainThreadsShareOnlyAtomics)
{
    ostrel::compressor::Kernel k;
    k.prepare(48000.0, 2, 256);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> rendered{0};

    std::thread render([&] {
        std::vector<float> l(256), r(256);
        uint32_t phase = 0;
        for (int block = 0; block < 2000; ++block) {
            for (int i = 0; i < 256; ++i, ++phase) {
                l[i] = std::sin(0.01f * phase);
                r[i] = 0.5f * std::sin(0.013f * phase);
            }
            float* io[2] = {l.data(), r.data()};
            if (block % 7 == 0) k.rampParameter(8, float(block % 24) - 12.f, 200);
            k.process(io, io, 2, 256);
            rendered.fetch_add(1, std::memory_order_relaxed);
        }
        done.store(true);
    });

    uint32_t blocks = 0;
    int turn = 0;
    while (!done.load()) {
        k.setParameter(0, -float(turn % 40));
        k.setParameter(12, float(turn % 8));
        k.setParameter(11, float(turn % 5));
        if (turn % 50 == 0) k.setBypass(turn % 100 == 50);
        (void)k.latencySamples();
        const KMCompressorMeters m = k.readMeters();
        blocks += m.blocks;
        EXPECT_LE(m.gainReductionDb, 0.f);
        EXPECT_TRUE(std::isfinite(m.outRms[0]));
        ++turn;
        std::this_thread::yield();
    }
    render.join();
    k.setBypass(false);
    blocks += k.readMeters().blocks;
    EXPECT_GT(blocks, 0u);
    EXPECT_LE(blocks, rendered.load());
}

}  // namespace

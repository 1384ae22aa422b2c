// The custom table hand-over under contention: a writer thread hands over tables of one tagged
// level each while the render thread processes; every block must show exactly one complete table,
// never an older one than it saw before. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ShaperKernel.h"

TEST(ShaperTableStress, RenderNeverReadsAHalfWrittenOrOlderTable) {
    ostrel::shaper::Kernel k;
    // A low rate and a fast free cycle: each block of 256 frames reads every table entry.
    k.prepare(1000.0, 1, 256);
    k.setParameter(KMShaperParamSmooth, 0);   // off: the gain follows the level at once
    k.setParameter(KMShaperParamCurve, 0);    // custom
    k.setParameter(KMShaperParamTrigger, 2);  // free
    k.setParameter(KMShaperParamRate, 20.0f);
    k.reset();

    // Tag t is the level t / 2^24: exact, and increasing with t.
    auto levelOf = [](int tag) { return float(tag) * (1.0f / 16777216.0f); };
    std::vector<float> first(1024, 0.0f);  // the default custom slot holds Duck: not one level
    k.setCustomTable(first.data());

    std::atomic<bool> stop{false};
    std::atomic<int> lastTag{0};
    std::thread writer([&] {
        std::vector<float> table(1024);
        for (int tag = 1; tag < 16777216 && !stop.load(std::memory_order_relaxed); ++tag) {
            std::fill(table.begin(), table.end(), levelOf(tag));
            k.setCustomTable(table.data());
            lastTag.store(tag, std::memory_order_relaxed);
        }
    });

    std::vector<float> in(256, 1.0f), out(256);
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    float previous = -1.0f;
    int changes = 0;
    for (int block = 0; block < 10000; ++block) {
        k.process(ins, outs, 1, 256);
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ(out[size_t(i)], out[0]) << "torn table, block " << block;
        ASSERT_GE(out[0], previous) << "an older table came back, block " << block;
        if (out[0] != previous) ++changes;
        previous = out[0];
    }
    stop.store(true);
    writer.join();
    k.process(ins, outs, 1, 256);
    // The last hand-over always arrives.
    EXPECT_NEAR(out[0], levelOf(lastTag.load()), 1e-6f);  // the gain arithmetic rounds twice
    EXPECT_GT(changes, 10);
}

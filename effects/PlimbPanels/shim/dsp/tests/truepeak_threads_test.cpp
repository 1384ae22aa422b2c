// The true-peak meter's writer raises `peak` while a reader takes it on another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "TruePeakMeter.h"

namespace {

using ostrel::dsp::TruePeakMeter;

TEST(TruePeakMeterThreads, NoReadingIsLostOrCountedTwice) {
    // Each block is a constant a step above the last, so block maxima rise strictly: every value
    // the reader takes must be a block maximum, larger than the one taken before, and the last
    // block's maximum must be seen.
    constexpr int kBlocks = 20000, kFrames = 32;
    auto meter = std::make_unique<TruePeakMeter>();
    std::vector<float> returned(kBlocks);
    std::atomic<bool> done{false};
    std::vector<float> taken;
    taken.reserve(kBlocks + 1);

    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const float v = meter->peak.exchange(0.0f);
            if (v != 0.0f) taken.push_back(v);
            (void)meter->maxPeak.load(std::memory_order_relaxed);
        }
    });
    std::vector<float> block(kFrames);
    for (int i = 0; i < kBlocks; ++i) {
        std::fill(block.begin(), block.end(), float(i + 1) * 4e-5f);
        returned[size_t(i)] = meter->process(block.data(), block.data(), kFrames);
    }
    done.store(true, std::memory_order_release);
    reader.join();
    if (const float v = meter->peak.exchange(0.0f); v != 0.0f) taken.push_back(v);

    ASSERT_TRUE(std::is_sorted(returned.begin(), returned.end()));
    ASSERT_FALSE(taken.empty());
    for (size_t k = 1; k < taken.size(); ++k) ASSERT_GT(taken[k], taken[k - 1]) << k;
    for (float v : taken) ASSERT_TRUE(std::binary_search(returned.begin(), returned.end(), v)) << v;
    EXPECT_EQ(taken.back(), returned.back());
    EXPECT_EQ(meter->maxPeak.load(), returned.back());
}

}  // namespace

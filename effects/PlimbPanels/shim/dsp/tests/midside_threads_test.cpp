// The mid/side meter's writer raises the peaks and stores the RMS while a reader takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "QelMidSideMeter.h"

namespace {

// Block i has the level (i + 1) * 4e-5, rising to 0.8. On a rising ramp a peak taken twice would
// break the strict order checked below, while a block overtaken by a louder one before the reader
// comes may rightly go unseen.
TEST(QelMidSideMeterThreads, NoPeakIsLostOrCountedTwice) {
    constexpr int kBlocks = 20000, kFrames = 32;
    QelMidSideMeter meter;
    std::atomic<bool> done{false};
    std::vector<float> taken;
    // Room for one value per block plus the final one keeps push_back from reallocating inside the
    // reader's loop.
    taken.reserve(kBlocks + 1);
    bool rmsSane = true;

    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const float v = meter.peak[0].exchange(0.0f);
            if (v != 0.0f) taken.push_back(v);
            const float rms = meter.rms[0].load(std::memory_order_relaxed);
            rmsSane = rmsSane && std::isfinite(rms) && rms >= 0.0f && rms <= 1.0f;
        }
    });
    std::vector<float> block(kFrames);
    for (int i = 0; i < kBlocks; ++i) {
        std::fill(block.begin(), block.end(), float(i + 1) * 4e-5f);  // mono: mid = the value
        meter.publish(block.data(), nullptr, kFrames, 48000, 1.0f);
    }
    done.store(true, std::memory_order_release);
    reader.join();
    // The last block can land after the reader's final exchange, so its peak is collected here.
    // The join makes it valid for this thread to touch taken.
    if (const float v = meter.peak[0].exchange(0.0f); v != 0.0f) taken.push_back(v);

    EXPECT_TRUE(rmsSane);
    ASSERT_FALSE(taken.empty());
    for (size_t k = 1; k < taken.size(); ++k) ASSERT_GT(taken[k], taken[k - 1]) << k;
    for (float v : taken) {
        const float steps = v / 4e-5f;
        ASSERT_NEAR(steps, std::round(steps), 1e-3f) << v;  // one of the blocks' values
    }
    EXPECT_EQ(taken.back(), float(kBlocks) * 4e-5f);
    EXPECT_EQ(meter.peak[1].load(), 0.0f);
}

}  // namespace

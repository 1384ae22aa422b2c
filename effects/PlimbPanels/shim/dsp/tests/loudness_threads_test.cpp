// The loudness meter's results are read, and resets requested, while the audio thread processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "LoudnessMeter.h"

namespace {

using ostrel::dsp::LoudnessMeter;

TEST(LoudnessMeterThreads, ReadersSeeWholeValuesAndResetsAreTaken) {
    auto meter = std::make_unique<LoudnessMeter>();
    std::vector<float> x(48000 * 6);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    for (auto& v : x) v = dist(gen);

    std::atomic<bool> done{false};
    bool sane = true;
    std::thread reader([&] {
        // Noise at about -13 LUFS: every reading is either "no value" or near it.
        const auto ok = [](float v) { return v == -200.0f || (v > -40.0f && v < 0.0f); };
        for (int k = 0; !done.load(std::memory_order_acquire); ++k) {
            sane = sane && ok(meter->momentary.load(std::memory_order_relaxed)) &&
                   ok(meter->shortTerm.load(std::memory_order_relaxed)) &&
                   ok(meter->integrated.load(std::memory_order_relaxed)) &&
                   ok(meter->maxMomentary.load(std::memory_order_relaxed)) &&
                   ok(meter->maxShortTerm.load(std::memory_order_relaxed));
            const float range = meter->range.load(std::memory_order_relaxed);
            sane = sane && range >= 0.0f && range < 10.0f;
            if (k % 1000 == 0) meter->resetRequest.store(true);
            std::this_thread::yield();
        }
    });
    for (size_t at = 0; at < x.size(); at += 480) meter->process(x.data() + at, x.data() + at, 480);
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_TRUE(sane);
    meter->process(x.data(), x.data(), 0);  // takes a request left over from the reader
    meter->process(x.data(), x.data(), int(x.size()));
    EXPECT_NEAR(meter->integrated.load(), meter->momentary.load(), 1.0);
}

}  // namespace

// The tap rings under concurrency: a render thread processes while readers copy taps and another
// thread changes parameters. Every copy that reports frames must be whole: consecutive frames of
// one write, never a mix of an old and a new lap of the ring. Built and run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "QKernel.h"
#include "QParams.h"
#include "QTapRing.h"

namespace {

using namespace ostrel::q;

// Frame n carries n modulo 2^20 (exact in a float) on the left and its negation on the right.
constexpr uint32_t kTagMask = (1u << 20) - 1;

struct Result {
    uint64_t copies = 0, whole = 0, rejected = 0, broken = 0;
};

// Checks one copy; returns false when it is not a run of consecutive frames.
bool isWhole(const float* l, const float* r, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (r && r[i] != -l[i]) return false;
        if (i > 0 && ((static_cast<uint32_t>(l[i - 1]) + 1) & kTagMask) != static_cast<uint32_t>(l[i]))
            return false;
    }
    return true;
}

void stress(bool bypassed, bool checkOutput) {
    Kernel k;
    k.prepare(48000.0, 2, 1024);
    k.setBypass(bypassed);
    std::atomic<bool> stop{false};

    std::thread render([&] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> slice(1, 1024);
        std::vector<float> l(1024), r(1024), ol(1024), orr(1024);
        uint32_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const int frames = slice(rng);
            for (int i = 0; i < frames; ++i, ++n) {
                l[static_cast<size_t>(i)] = static_cast<float>(n & kTagMask);
                r[static_cast<size_t>(i)] = -l[static_cast<size_t>(i)];
            }
            const float* in[2] = {l.data(), r.data()};
            float* out[2] = {ol.data(), orr.data()};
            k.process(in, out, 2, frames);
        }
    });

    std::thread control([&] {
        std::mt19937 rng(11);
        uint32_t step = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const int b = static_cast<int>(step % kBandCount);
            k.setParameter(KMQBandAddress(b, KMQBandEnabled), 1.0f);
            k.setParameter(KMQBandAddress(b, KMQBandFreq),
                           40.0f + static_cast<float>(rng() % 15000));
            k.setParameter(KMQBandAddress(b, KMQBandPlacement), static_cast<float>(rng() % 5));
            k.setParameter(KMQParamSoloBand, static_cast<float>(rng() % 9));
            (void)k.parameter(KMQBandAddress(b, KMQBandFreq));
            ++step;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    auto reader = [&](unsigned seed, Result& res) {
        std::mt19937 rng(seed);
        const size_t sizes[] = {1, 64, 1000, 4096, kTapMaxCopyFrames, 16384, 20000};
        std::vector<float> l(20000), r(20000);
        while (!stop.load(std::memory_order_relaxed)) {
            const bool output = checkOutput && (rng() & 1);
            const bool withRight = rng() & 1;
            const size_t want = sizes[rng() % 7];
            const size_t n = k.copyTap(output, l.data(), withRight ? r.data() : nullptr, want);
            ++res.copies;
            if (n == 0) {
                ++res.rejected;
                continue;
            }
            ++res.whole;
            if (n > want || n > kTapMaxCopyFrames || !isWhole(l.data(), withRight ? r.data() : nullptr, n))
                ++res.broken;
        }
    };
    Result a, b;
    std::thread r1(reader, 3u, std::ref(a)), r2(reader, 5u, std::ref(b));

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop.store(true);
    render.join();
    control.join();
    r1.join();
    r2.join();

    EXPECT_EQ(a.broken + b.broken, 0u);
    EXPECT_GT(a.whole + b.whole, 10u);
    std::printf("copies %llu, whole %llu, rejected as possibly torn %llu\n",
                static_cast<unsigned long long>(a.copies + b.copies),
                static_cast<unsigned long long>(a.whole + b.whole),
                static_cast<unsigned long long>(a.rejected + b.rejected));
}

TEST(QTapRingConcurrency, InputTapCopiesAreWholeWhileProcessing) { stress(false, false); }

// Bypassed, the output tap carries the tagged input as well.
TEST(QTapRingConcurrency, OutputTapCopiesAreWholeWhileBypassed) { stress(true, true); }

}  // namespace

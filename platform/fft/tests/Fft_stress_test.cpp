// Threads that make, run and drop transforms of overlapping sizes at once: the shared plans are
// made under the planner lock and then run on every thread's own arrays.
#include "Fft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using ostrel::fft::ComplexFft;
using ostrel::fft::RealFft;

TEST(FftStress, ThreadsPlanAndRunTransformsOfSharedSizesAtOnce) {
    constexpr int kThreads = 6;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &go] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int round = 0; round < 40; ++round) {
                const int n = 1 << (1 + (round + t) % 11);
                ComplexFft c(n);
                RealFft r(n);
                // An impulse at 0 transforms to all ones: easy to check on every thread.
                std::vector<std::complex<float>> x(static_cast<size_t>(n)), out(static_cast<size_t>(n));
                x[0] = 1;
                c.forward(x.data(), out.data());
                for (const auto& v : out) wrong += (v != std::complex<float>(1, 0));
                std::vector<float> real(static_cast<size_t>(n)), re(size_t(r.bins())), im(size_t(r.bins()));
                real[0] = 1;
                r.forward(real.data(), re.data(), im.data());
                for (float v : re) wrong += (v != 1.f);
            }
        });
    }
    go.store(true, std::memory_order_release);
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

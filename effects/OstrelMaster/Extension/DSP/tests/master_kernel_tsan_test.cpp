// Setting parameters, reading meters and copying taps from other threads while the render thread
// processes; run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "MasterKernel.h"
#include "MasterTestSignals.h"

namespace {

using ostrel::master::Kernel;
using namespace ostrel::master::testing;

TEST(MasterKernelThreads, ParametersMetersAndTapsAgainstProcessing) {
    Kernel k;
    k.prepare(48000, 2, 512);
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};

    std::thread render([&] {
        std::vector<float> l = noise(512, 0.7f, 1), r = noise(512, 0.7f, 2);
        std::vector<float> wl, wr;
        float* ch[2] = {nullptr, nullptr};
        while (!stop.load(std::memory_order_relaxed)) {
            // The kernel gets the same pointers for input and output, so each pass starts from
            // fresh copies of the noise; without them every block would process the previous
            // block's result.
            wl = l;
            wr = r;
            ch[0] = wl.data();
            ch[1] = wr.data();
            k.process(ch, ch, 2, 512);
            for (float v : wl) ASSERT_TRUE(std::isfinite(v));
            rendered.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread setter([&] {
        const uint32_t addresses[] = {0, 1, 4, 5, 12, 13, 100, 110, 117, 160, 161, 164, 1103,
                                      2000, 2025, 2026, 3000, 3001, 11};
        int i = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // 19 addresses and 13 values share no common factor, so each address meets each value
            // from -6 to 6 within 247 steps. At i = 1, address 1 gets 7 - 6 = 1.
            const uint32_t a = addresses[size_t(i) % std::size(addresses)];
            k.setParameter(a, float((i * 7) % 13) - 6.f);
            ++i;
        }
    });
    std::thread reader([&] {
        std::vector<float> l(4096), r(4096);
        while (!stop.load(std::memory_order_relaxed)) {
            const KMMasterMeters m = k.readMeters();
            ASSERT_TRUE(std::isfinite(m.outRms[0]));
            // The count returned must fit the capacity passed in, here 4096 frames; the second
            // call passes null for the right channel to cover a mono copy.
            const size_t n = k.copyTap(true, l.data(), r.data(), l.size());
            ASSERT_LE(n, l.size());
            k.copyTap(false, l.data(), nullptr, 1000);
            (void)k.latencySamples();
        }
    });
    while (rendered.load() < 400) std::this_thread::yield();
    // All three loops poll this flag, so it has to be set before the joins or they would wait
    // forever.
    stop = true;
    render.join();
    setter.join();
    reader.join();
}

}  // namespace

// The master's render block on a render thread against the main thread's work on the unit:
// parameter sets through the tree, A/B switches, meter reads and tap copies. Also built and run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "MasterAudioUnit.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;
using ostrel::effects::MasterAudioUnit;

// The spawned thread plays the host's render thread while the test body plays the main thread. The
// body runs until 300 blocks are rendered, so its own number of passes varies with the machine.
TEST(MasterAudioUnitThreads, RenderAgainstMainThreadWork)
{
    auto u = std::make_shared<MasterAudioUnit>();
    ASSERT_TRUE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2)));
    ASSERT_TRUE((*u->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2)));
    ASSERT_TRUE(u->setMaximumFramesToRender(512));
    ASSERT_TRUE(u->allocateRenderResources());
    // Fetched before the thread starts, so that thread touches only the block and never calls the
    // unit's main-thread methods.
    const AUInternalRenderBlock block = u->renderBlock();

    // Relaxed order is enough for both atomics: they carry no other data between the threads, and
    // the join orders the end.
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread render([&] {
        ostrel::testing::UnitRenderHost host(2, 512);
        // The right channel runs at twice the left's frequency, so mid and side both carry signal.
        for (uint32_t c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i) host.input[c][size_t(i)] = 0.6f * float(std::sin(0.01 * i * (c + 1)));
        while (!stop.load(std::memory_order_relaxed)) {
            ASSERT_EQ(host.render(block, 512, {.inPlace = true}), noErr);  // the sample time runs on
            const float* o = host.outputOf(0);
            for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(o[i]));
            renders.fetch_add(1, std::memory_order_relaxed);
        }
    });

    auto tree = u->parameterTree();
    std::vector<float> l(2048), r(2048);
    int i = 0;
    while (renders.load(std::memory_order_relaxed) < 300) {
        tree->parameterWithAddress(KMMasterParamInput)->setValue(float(i % 12) - 6.f);
        tree->parameterWithAddress(KMMasterParamImagerWidth)->setValue(float(i % 7) - 3.f);
        tree->parameterWithAddress(KMMasterGlueAddress(KMCompressorParamThreshold))
            ->setValue(-10.f - float(i % 20));
        tree->parameterWithAddress(KMMasterParamGlueStereoMode)->setValue(float((i / 5) % 2));
        // Switches and copies run at different periods, so copies land in both slots; on pass 0
        // and every 170th both happen, switch first.
        if (i % 10 == 0) u->compareToggle();
        if (i % 17 == 0) u->compareCopy();
        const KMMasterMeters m = u->readMeters();
        ASSERT_TRUE(std::isfinite(m.outPeak[0]));
        u->copyTapOutput(true, l.data(), r.data(), 2048);
        ++i;
        std::this_thread::yield();
    }
    // The thread holds references to locals of this test, so it has to be joined before they go
    // out of scope.
    stop = true;
    render.join();
}

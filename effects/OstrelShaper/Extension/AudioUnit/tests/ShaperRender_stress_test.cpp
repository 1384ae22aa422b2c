// The unit's custom table hand-overs from two threads (curve edits and curve choices through the
// tree) while the render thread renders. Run under ThreadSanitizer: any data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MainQueue.h"
#include "ShaperAudioUnit.h"
#include "ShaperCurve.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;
using ostrel::shaper::ShaperAudioUnit;

TEST(ShaperRenderStress, CurveHandOversFromTwoThreadsWhileRendering) {
    auto u = std::make_shared<ShaperAudioUnit>();
    ASSERT_TRUE(u->allocateRenderResources());
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread render([&] {
        const AUInternalRenderBlock& block = u->renderBlock();
        ostrel::testing::UnitRenderHost host(2, 256);
        host.fillInput(1.0f);
        while (!stop.load()) {
            ASSERT_EQ(host.render(block, 256), noErr);  // the sample time runs on
            const float* l = host.outputOf(0);
            for (int i = 0; i < 256; ++i) ASSERT_TRUE(l[i] >= 0.0f && l[i] <= 1.0f);
            rendered.fetch_add(1);
        }
    });
    std::thread chooser([&] {
        auto curve = u->parameterTree()->parameterWithAddress(KMShaperParamCurve);
        for (int i = 0; i < 2000; ++i) curve->setValue(float(1 + i % 11));
    });
    for (int i = 0; i < 2000; ++i) {
        KMShaperCurve c = ostrel::shaper::shapeCurve(1 + i % 11);
        c = KMShaperCurveWithPoint(c, 0.3f, float(i % 10) / 10.0f);
        u->setCustomCurve(c);
        (void)u->readMeters();
        if (i % 100 == 0) ostrel::platform::drainDefaultMainQueue();
    }
    chooser.join();
    while (rendered.load() < 100) std::this_thread::yield();
    stop.store(true);
    render.join();
    u->deallocateRenderResources();
    ostrel::platform::drainDefaultMainQueue();
}

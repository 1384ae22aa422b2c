// The unit's custom table hand-overs from two threads (curve edits and curve choices through the
// tree) while the render thread renders. Run under ThreadSanitizer: any data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "MainQueue.h"
#include "ShaperAudioUnit.h"
#include "ShaperCurve.h"

using namespace ostrel::au;
using ostrel::shaper::ShaperAudioUnit;

TEST(ShaperRenderStress, CurveHandOversFromTwoThreadsWhileRendering) {
    auto u = std::make_shared<ShaperAudioUnit>();
    ASSERT_TRUE(u->allocateRenderResources());
    std::vector<float> in[2] = {std::vector<float>(256, 1.0f), std::vector<float>(256, 1.0f)};
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                      AUAudioFrameCount n, int64_t,
                                      AudioBufferList* data) -> OSStatus {
        for (uint32_t c = 0; c < data->numberBuffers && c < 2; ++c)
            std::memcpy(data->buffers[c].data, in[c].data(), n * sizeof(float));
        return noErr;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread render([&] {
        const AUInternalRenderBlock& block = u->renderBlock();
        std::vector<float> l(256), r(256);
        AudioTimeStamp ts;
        while (!stop.load()) {
            AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, 256 * 4, l.data()};
            list.buffers[1] = {1, 256 * 4, r.data()};
            AudioUnitRenderActionFlags flags = 0;
            ASSERT_EQ(block(&flags, &ts, 256, 0, &list, nullptr, pull), noErr);
            for (int i = 0; i < 256; ++i) ASSERT_TRUE(l[size_t(i)] >= 0.0f && l[size_t(i)] <= 1.0f);
            ts.sampleTime += 256;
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

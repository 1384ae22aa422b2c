// The shaper's Audio Unit over its real kernel: render errors, the call cut into slices at its
// events, ramps, no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AllocationCounter.h"
#include "ShaperTestSupport.h"

using namespace ostrel::au;
using namespace ostrel::shaper::testing;
using ostrel::shaper::ShaperAudioUnit;

TEST(ShaperAudioUnit, RenderErrors) {
    auto u = makeUnit();
    ShaperHost h(*u, 2, 4096);
    std::vector<float> out;
    EXPECT_EQ(h.render(*u, 64, {.output0 = &out}), kAudioUnitErr_Uninitialized);

    u->inputBusses()->operator[](0).setFormat(AUAudioFormat::standard(48000, 1));
    AUError e;
    EXPECT_FALSE(u->allocateRenderResources(&e));
    EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(e.domain, kOSStatusErrorDomain);
    EXPECT_FALSE(u->renderResourcesAllocated());

    u->inputBusses()->operator[](0).setFormat(AUAudioFormat::standard(48000, 2));
    ASSERT_TRUE(h.allocate());
    EXPECT_EQ(h.render(*u, 4097, {.output0 = &out}), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(h.render(*u, 4096, {.output0 = &out}), noErr);
    AURenderPullInputBlock none;
    std::swap(h.pull, none);
    EXPECT_EQ(h.render(*u, 64, {.output0 = &out}), kAudioUnitErr_NoConnection);
    h.pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, int64_t,
                AudioBufferList*) -> OSStatus { return -50; };
    EXPECT_EQ(h.render(*u, 64, {.output0 = &out}), -50);
    u->deallocateRenderResources();
    std::swap(h.pull, none);
    EXPECT_EQ(h.render(*u, 64, {.output0 = &out}), kAudioUnitErr_Uninitialized);
}

// As on the effect frame: without output buffers nothing is processed, but the call's events
// still apply (they were once dropped with the audio).
TEST(ShaperAudioUnit, NoOutputBufferStillAppliesEventsButProcessesNothing) {
    auto u = makeUnit();
    ShaperHost h(*u, 1);
    ASSERT_TRUE(h.allocate());
    (void)u->readMeters();
    h.outputBuffers = 0;
    h.events.param(0, KMShaperParamDepth, 10);
    EXPECT_EQ(h.render(*u, 64), noErr);
    EXPECT_EQ(u->readMeters().blocks, 0u);
    EXPECT_EQ(u->kernel().parameter(KMShaperParamDepth), 10.0f);
}

TEST(ShaperAudioUnit, EventsSplitTheCallAndRampsGlide) {
    auto u = makeUnit();
    ShaperHost h(*u, 2);
    ASSERT_TRUE(h.allocate());
    setParam(*u, KMShaperParamSmooth, 0);
    u->setCustomCurve(silentCurve());
    std::vector<float> out, right;
    h.render(*u, 4096, {.output0 = &out});  // settled at gain 0
    (void)u->readMeters();

    h.events.param(int64_t(h.sampleTime) + 100, KMShaperParamDepth, 0);
    ASSERT_EQ(h.render(*u, 512, {.output0 = &out, .output1 = &right}), noErr);
    EXPECT_EQ(u->readMeters().blocks, 2u);  // slices of 100 and 412 frames
    EXPECT_LT(out[99], 1e-6f);
    EXPECT_GT(out[101], 0.0f);  // gliding up from sample 100 on
    EXPECT_EQ(out, right);
    EXPECT_EQ(u->kernel().parameter(KMShaperParamDepth), 0.0f);
    EXPECT_EQ(param(*u, KMShaperParamDepth), 0.0f);  // the tree reads the kernel

    // A ramp of 480 frames back to full depth: the parameter is there at once, the gain glides
    // linearly over the 480 frames and settles after them.
    h.render(*u, 4096, {.output0 = &out});
    h.events.param(int64_t(h.sampleTime), KMShaperParamDepth, 100, 480);
    h.render(*u, 4096, {.output0 = &out});
    // Halfway the ramp stands at 0.5 and the 5 ms one-pole (240 frames) trails it by
    // 240 (1 - 1/e) frames of ramp: depth 0.184, gain 0.816.
    EXPECT_NEAR(out[240], 1.0f - (240.0f - 240.0f * (1.0f - std::exp(-1.0f))) / 480.0f, 0.005f);
    EXPECT_LT(out[480 + 2400], 1e-3f);
    for (size_t i = 1; i < 3000; ++i) ASSERT_LE(out[i], out[i - 1]) << i;

    // View options arrive as events too, and never reach the kernel.
    h.events.param(int64_t(h.sampleTime), 911, 3).param(int64_t(h.sampleTime), 900, 0.6f);
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->gridOption(0), 3.0f);
    EXPECT_TRUE(u->splitView());
}

// Event times far from the buffer and sample times that are no frame count still split the
// call into slices that cover exactly its frames.
TEST(ShaperAudioUnit, SlicesCoverTheCallForAnySampleTimeAndEventTime) {
    struct Case {
        const char* what;
        double sampleTime;
        int64_t eventTime;
        uint32_t blocks;
    } cases[] = {
        {"event at the end of time", -1000, std::numeric_limits<int64_t>::max(), 1},
        {"NaN sample time counts as 0", NAN, 100, 2},
        {"infinite sample time counts as 0", INFINITY, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = makeUnit();
        ShaperHost h(*u, 2);
        ASSERT_TRUE(h.allocate());
        (void)u->readMeters();
        h.events.param(c.eventTime, KMShaperParamDepth, 0);
        h.sampleTime = c.sampleTime;
        std::vector<float> out;
        ASSERT_EQ(h.render(*u, 512, {.output0 = &out}), noErr);
        EXPECT_EQ(u->readMeters().blocks, c.blocks);
    }
}

TEST(ShaperAudioUnit, RenderAllocatesNothing) {
    auto u = makeUnit();
    u->setMusicalContextBlock([](double* tempo, double*, int64_t*, double* pos, int64_t*, double*) {
        *tempo = 120;
        *pos = 1;
        return true;
    });
    ShaperHost h(*u, 2);
    ASSERT_TRUE(h.allocate());
    std::vector<float> l(512), rr(512);
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 512 * 4, l.data()};
    list.buffers[1] = {1, 512 * 4, nullptr};  // in place
    h.events.param(10, KMShaperParamDepth, 50).param(20, KMShaperParamMix, 70, 100).midi(30, {0xFA});
    h.events.midi(40, {0xF8}).midi(50, {0x90, 60, 100}).midi(60, {0xF0});
    h.events.ump(70, {{0x10F80000u, 0x40903C00u, 0x80000000u}});
    const AURenderEvent* events = h.events.head();
    AudioTimeStamp ts;
    ts.flags = kAudioTimeStampSampleTimeValid;
    const AUInternalRenderBlock& block = u->renderBlock();
    AudioUnitRenderActionFlags flags = 0;
    ostrel::testing::ScopedAllocationCount allocations;
    for (int i = 0; i < 20; ++i) {
        list.buffers[1].data = nullptr;
        ASSERT_EQ(block(&flags, &ts, 512, 0, &list, i == 0 ? events : nullptr, h.pull), noErr);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

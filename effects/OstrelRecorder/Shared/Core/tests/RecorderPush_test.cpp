// KRRecorderPush on its own thread never allocates: with a take running, across ring wraps, on
// an overrun, with missing channels and with nothing to do.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "KRRecorder.h"
#include "RecorderTesting.h"
#include "TempDir.h"

TEST(RecorderPush, NeverAllocates) {
    ostrel::testing::TempDir dir;
    KRRecorder* engine = KRRecorderCreate();
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    std::vector<KRTrackSpec> tracks(4);
    for (int t = 0; t < 4; ++t) {
        tracks[size_t(t)].firstChannel = 2 * t;
        tracks[size_t(t)].channelCount = 2;
        snprintf(tracks[size_t(t)].label, sizeof tracks[0].label, "T%d", t);
    }
    const std::string recordings = (dir / "Recordings").string();
    ASSERT_EQ(KRRecorderConfigure(engine, 48000, 8, tracks.data(), 4, recordings.c_str(), "test"), 0);
    KRRecorderManual(engine, 1);
    ASSERT_TRUE(ostrel::recorder::testing::waitUntilIdle(engine));

    std::vector<std::vector<float>> buffers(8, std::vector<float>(300000, 0.25f));
    std::vector<const float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());

    uint64_t allocations = ~0ull;
    std::thread audio([&] {
        ostrel::testing::ScopedAllocationCount count;
        for (int i = 0; i < 4000; ++i) {  // 1,024,000 frames: the 262,144-frame ring wraps
            KRRecorderPush(engine, pointers.data(), 8, 256);
            if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        KRRecorderPush(engine, pointers.data(), 3, 256);      // missing channels: silence
        KRRecorderPush(engine, pointers.data(), 8, 0);        // nothing
        KRRecorderPush(engine, pointers.data(), 8, 300000);   // larger than the ring: overrun
        allocations = count.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GE(KRRecorderOverruns(engine), 1);

    KRRecorderStop(engine);  // not accepting any more
    std::thread stopped([&] {
        ostrel::testing::ScopedAllocationCount count;
        KRRecorderPush(engine, pointers.data(), 8, 256);
        allocations = count.count();
    });
    stopped.join();
    EXPECT_EQ(allocations, 0u);
    KRRecorderDestroy(engine);
}

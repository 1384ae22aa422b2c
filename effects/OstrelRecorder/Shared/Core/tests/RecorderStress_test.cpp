// The audio thread pushes at real-time pace, marking a gap now and then, while the main thread
// polls status and wave, changes parameters and starts and stops takes: no overrun, no data race
// (run under ThreadSanitizer), and the takes hold what was pushed while they ran.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "KRRecorder.h"
#include "RecorderTesting.h"
#include "TakeMeta.h"
#include "TempDir.h"

namespace {

struct Finished {
    std::atomic<int> count{0};
};

}  // namespace

TEST(RecorderStress, PushAtRealTimePaceWhilePolling) {
    ostrel::testing::TempDir dir;
    KRRecorder* engine = KRRecorderCreate();
    Finished finished;
    KRRecorderSetTakeFinished(engine, [](void* ctx, const char*) { static_cast<Finished*>(ctx)->count++; }, &finished);
    KRRecorderSetParam(engine, KRParamArmed, 0);
    KRRecorderSetParam(engine, KRParamPreroll, 0.5f);
    KRTrackSpec tracks[2] = {};
    tracks[0] = {0, 2, "Stereo"};
    tracks[1] = {2, 1, "Mono"};
    const std::string recordings = (dir / "Recordings").string();
    ASSERT_EQ(KRRecorderConfigure(engine, 48000, 3, tracks, 2, recordings.c_str(), "stress"), 0);

    constexpr int kBlock = 256;
    constexpr int kBlocks = 48000 * 2 / kBlock;  // 2 s of input
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(3, std::vector<float>(kBlock));
        const float* pointers[3] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
        auto next = std::chrono::steady_clock::now();
        uint64_t frame = 0;
        for (int b = 0; b < kBlocks; ++b) {
            for (int c = 0; c < 3; ++c)
                for (int f = 0; f < kBlock; ++f)
                    buffers[size_t(c)][size_t(f)] = float(0.3 * std::sin(0.01 * double(frame + uint64_t(f)) + c));
            if (b % 16 == 15)
                KRRecorderMarkGap(engine);  // an xrun now and then, on the same thread
            KRRecorderPush(engine, pointers, 3, kBlock);
            frame += kBlock;
            next += std::chrono::microseconds(kBlock * 1000000 / 48000);
            std::this_thread::sleep_until(next);
        }
        done = true;
    });

    std::vector<float> mins(512), maxs(512);
    const auto start = std::chrono::steady_clock::now();
    bool started = false, stopped = false, restarted = false;
    int polls = 0;
    while (!done) {
        KRStatus s;
        KRRecorderReadStatus(engine, &s);
        KRRecorderReadWave(engine, polls % 2, mins.data(), maxs.data(), 512);
        KRRecorderState(engine);
        KRRecorderTakeGaps(engine);
        char error[64];
        KRRecorderLastError(engine, error, sizeof error);
        KRRecorderSetParam(engine, KRParamThreshold, float(-60 + polls % 20));
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!started && t > 0.3) started = (KRRecorderManual(engine, 1), true);
        if (!stopped && t > 0.9) stopped = (KRRecorderManual(engine, 0), true);
        if (!restarted && t > 1.2) restarted = (KRRecorderManual(engine, 1), true);
        ++polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    audio.join();
    KRRecorderStop(engine);

    EXPECT_EQ(KRRecorderOverruns(engine), 0);
    EXPECT_EQ(finished.count.load(), 2);
    int64_t frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(recordings)) {
        auto meta = ostrel::recorder::readTakeMeta(entry.path());
        ASSERT_TRUE(meta) << entry.path();
        EXPECT_TRUE(meta->note) << "every take ran across marked gaps";
        frames += meta->frames;
    }
    // Two takes of about 0.6 s and 0.8 s, each with up to 0.5 s of pre-roll.
    EXPECT_GT(frames, 48000);
    EXPECT_LT(frames, 48000 * 3);
    KRRecorderDestroy(engine);
}

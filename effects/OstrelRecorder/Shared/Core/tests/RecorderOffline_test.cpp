// Offline pushes: a host that renders faster than real time sets an offline wait, and a push that
// finds the rings full waits for the writer thread instead of dropping the block; the wait is
// bounded.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "RecorderTestSupport.h"

using namespace ostrel::recorder;
using namespace ostrel::recorder::test;

namespace {

const std::string kTake1 = "2025-03-07 21.04.55 Take 1";

// A signal whose every frame differs from its neighbours: a dropped block shows as a splice.
float ramp(uint64_t frame) { return float(frame % 4800) / 4800.0f - 0.5f; }

// Holds the writer thread inside the take-finished callback until released.
struct WriterHold {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;

    static void onFinished(void* context, const char*) {
        auto* h = static_cast<WriterHold*>(context);
        std::unique_lock lock(h->m);
        h->inside = true;
        h->cv.notify_all();
        h->cv.wait(lock, [&] { return h->release; });
    }
    void waitInside() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    void let() {
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
    }
};

}  // namespace

TEST_F(EngineTest, AnOfflinePushAsFastAsItCanLosesNothing) {
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    KRRecorderSetOfflineWait(engine, 10.0);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();

    // 40 s of input, ten times what the rings hold, pushed without pause: live, most of it would
    // be dropped.
    constexpr uint64_t kFrames = 48000 * 40;
    constexpr int kBlock = 512;
    std::vector<float> block(kBlock);
    const float* ch[] = {block.data()};
    for (uint64_t at = 0; at < kFrames; at += kBlock) {
        for (int i = 0; i < kBlock; ++i) block[size_t(i)] = ramp(at + uint64_t(i));
        KRRecorderPush(engine, ch, 1, kBlock);
    }
    KRRecorderStop(engine);

    EXPECT_EQ(KRRecorderOverruns(engine), 0);
    const SoundFile take = readSound(recordings + "/" + kTake1 + "/" + kTake1 + ".wav");
    ASSERT_TRUE(take.ok);
    ASSERT_EQ(uint64_t(take.info.frames), kFrames);
    uint64_t wrong = 0;
    for (uint64_t f = 0; f < kFrames; ++f)
        if (std::fabs(take.at(int64_t(f), 0) - ramp(f)) > 1e-6f) ++wrong;
    EXPECT_EQ(wrong, 0u) << "frames that differ from what was pushed";
}

TEST_F(EngineTest, AnOfflinePushSleepsUntilTheWriterMakesRoomAndGivesUpAfterItsBound) {
    WriterHold hold;
    KRRecorderSetTakeFinished(engine, &WriterHold::onFinished, &hold);
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    // A take that ends holds the writer in its callback; meanwhile the rings fill.
    KRRecorderManual(engine, 1);
    idle();
    KRRecorderManual(engine, 0);
    hold.waitInside();
    std::vector<float> block(1024, 0.25f);
    const float* ch[] = {block.data()};
    for (uint64_t i = 0; i < hooks::ringFrames(engine) / 1024; ++i) KRRecorderPush(engine, ch, 1, 1024);
    ASSERT_EQ(KRRecorderOverruns(engine), 0);

    // The bound: a short wait ends with the block dropped and counted.
    KRRecorderSetOfflineWait(engine, 0.2);
    const auto before = std::chrono::steady_clock::now();
    KRRecorderPush(engine, ch, 1, 1024);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(KRRecorderOverruns(engine), 1);
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 5.0);
    // A block larger than the rings never fits: dropped without waiting.
    std::vector<float> huge(hooks::ringFrames(engine) + 1, 0.25f);
    const float* hugeCh[] = {huge.data()};
    const auto hugeStart = std::chrono::steady_clock::now();
    KRRecorderPush(engine, hugeCh, 1, int32_t(huge.size()));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - hugeStart).count(), 0.1);
    EXPECT_EQ(KRRecorderOverruns(engine), 2);

    // A long wait: the push sleeps while the writer is held, and stores its block once the writer
    // takes the next one.
    KRRecorderSetOfflineWait(engine, 30.0);
    std::atomic<bool> returned{false};
    std::thread render([&] {
        KRRecorderPush(engine, ch, 1, 1024);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(returned) << "the push waits while the rings are full";
    hold.let();
    render.join();
    EXPECT_EQ(KRRecorderOverruns(engine), 2) << "the waiting block was stored, not dropped";
    idle();
    EXPECT_EQ(hooks::pendingFrames(engine), 0u);
    KRRecorderStop(engine);
    KRRecorderSetTakeFinished(engine, nullptr, nullptr);
}

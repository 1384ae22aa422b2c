// Audio the engine had no room for: live, a dropped block is named in the status and the log;
// offline (the host renders faster than real time), the render call waits for room instead.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RecorderTesting.h"
#include "RecorderUnitHarness.h"
#include "TakeMeta.h"

namespace ostrel::recorder::test {
namespace {

namespace hooks = ostrel::recorder::testing;

class RecorderDrops : public ::testing::Test {
protected:
    void SetUp() override {
        unit = std::make_shared<RecorderAudioUnit>();
        unit->parameterTree()->parameterWithAddress(1)->setValue(0.5);  // stop after 0.5 s of silence
        unit->parameterTree()->parameterWithAddress(2)->setValue(0);    // no pre-roll
        // At 8 kHz the engine's rings hold 65,536 frames: one render call of 70,000 never fits.
        ASSERT_TRUE(unit->setMaximumFramesToRender(kHuge));
    }
    void TearDown() override {
        unit.reset();
        main.drain();
    }
    static constexpr double kRate = 8000;
    static constexpr uint32_t kHuge = 70000;

    UnitHome home;
    ostrel::platform::ScopedDrainableMainQueue main;
    std::shared_ptr<RecorderAudioUnit> unit;
};

TEST_F(RecorderDrops, LiveADroppedBlockIsNamedInTheStatusAndTheLog) {
    ostrel::log::LogCapture log;
    RecorderHost host(unit);
    writeBurst(host.input, kRate, 0, 12);
    host.setFormat(kRate, 1);
    host.allocate();
    host.renderAll(int64_t(kRate));  // a take starts
    ASSERT_EQ(host.render(kHuge, int64_t(kRate), nullptr, true), noErr);
    ASSERT_EQ(host.render(512, int64_t(kRate) + kHuge), noErr);
    KRStatus status{};
    unit->readStatus(&status);
    EXPECT_EQ(status.overruns, 1);
    EXPECT_STREQ(status.error, "1 block of audio dropped: writing did not keep up");

    // The take ends on silence: its notice says what was lost.
    for (auto& ch : host.input) std::fill(ch.begin() + int64_t(kRate) * 12, ch.end(), 0.0f);
    const int64_t from = int64_t(kRate) + kHuge + 512;
    for (int64_t pos = from; pos < int64_t(kRate) * 14; pos += 512) ASSERT_EQ(host.render(512, pos), noErr);
    ASSERT_TRUE(hooks::waitUntilIdle(unit->recorder()));
    main.drain();
    EXPECT_TRUE(log.contains("Take finished")) << "the take ended";
    EXPECT_TRUE(log.contains("1 block of audio dropped: writing did not keep up, the recording has gaps"));

    // A drop with no take running to end is reported when render resources go.
    ASSERT_EQ(host.render(kHuge, int64_t(kRate) * 14, nullptr, true), noErr);
    const size_t before = log.lines().size();
    unit->deallocateRenderResources();
    main.drain();
    bool reported = false;
    const auto lines = log.lines();
    for (size_t i = before; i < lines.size(); ++i)
        reported = reported || lines[i].message.find("1 block of audio dropped") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(RecorderDrops, OfflineTheRenderWaitsForTheWriterAndTheTakeHoldsEverything) {
    ostrel::log::LogCapture log;
    unit->setRenderingOffline(true);
    RecorderHost host(unit);
    host.setFormat(kRate, 1);
    const int64_t total = int64_t(host.input[0].size());  // 131 s at 8 kHz, rendered at once
    writeBurst(host.input, kRate, 0, double(total) / kRate);
    host.allocate();
    host.renderAll(total, 4096);
    unit->deallocateRenderResources();
    main.drain();
    KRStatus status{};
    unit->readStatus(&status);
    EXPECT_EQ(status.overruns, 0);
    EXPECT_FALSE(log.contains("dropped"));
    ASSERT_TRUE(log.contains("Take finished"));
    int64_t frames = -1;
    for (const auto& e : fs::directory_iterator(home.recordings()))
        if (auto meta = readTakeMeta(e.path().string())) frames = meta->frames;
    EXPECT_EQ(frames, total);
}

}  // namespace
}  // namespace ostrel::recorder::test

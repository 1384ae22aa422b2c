// The render thread against the main thread: parameter edits, presets, state loads and status
// reads while a take records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RecorderUnitHarness.h"

namespace ostrel::recorder::test {
namespace {

// The render thread plays 2048 blocks of 512 frames (1 << 20 samples) while this thread keeps
// changing parameters, presets and state. No exact values are checked: the test asks that each
// block renders without error and that at least one take is finished.
TEST(RecorderUnitStress, RenderAgainstMainThreadEdits) {
    UnitHome home;
    ostrel::platform::ScopedDrainableMainQueue main;
    auto unit = std::make_shared<RecorderAudioUnit>();
    int finished = 0;
    unit->setTakeFinished([&](const std::string&) { ++finished; });
    RecorderHost host(unit);
    host.input.push_back(std::vector<float>(1 << 20, 0.0f));
    writeBurst(host.input, 48000, 0, 4);
    host.setFormat(48000, 2);
    host.allocate();

    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int64_t pos = 0; pos + 512 <= int64_t(host.input[0].size()); pos += 512) {
            ASSERT_EQ(host.render(512, pos), noErr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    auto tree = unit->parameterTree();
    int i = 0;
    while (!done) {
        tree->parameterWithAddress(0)->setValue(-40.0f + float(i % 20));
        tree->parameterWithAddress(901)->setValue(float(i % 4));
        if (i % 50 == 0) unit->setCurrentPreset(unit->factoryPresets()[size_t(i / 50) % 6]);
        if (i % 70 == 0) unit->setFullState(unit->fullState());
        KRStatus status{};
        unit->readStatus(&status);
        (void)qel_beat_read_slot(&unit->beatShared()->host);
        (void)unit->viewOption(901);
        // Take notices run inside this drain, on the same thread that reads `finished`, so the
        // counter needs no atomic.
        main.drain();
        ++i;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    render.join();
    unit->deallocateRenderResources();
    main.drain();
    // The edits move the threshold and timings under a running take, so the number of takes is not
    // fixed; deallocation ends one still running.
    EXPECT_GE(finished, 1);
}

}  // namespace
}  // namespace ostrel::recorder::test

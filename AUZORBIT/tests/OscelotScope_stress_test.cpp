// The scope's real data path across threads: a render thread drives the Audio Unit (pulled
// audio, MIDI clock, the tap) at about ten times real time while the main thread changes the
// view parameters and ticks the scene, which reads the tap. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "OscelotExtensionAudioUnit.h"
#include "OscelotScene.h"
#include "QelNanoFrameLoop.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel::au;
using ostrel::scope::OscelotExtensionAudioUnit;

TEST(OscelotScopeStress, RenderThreadAgainstSceneTicks) {
    AUError error;
    auto unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
    ASSERT_NE(unit, nullptr);
    (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    ASSERT_TRUE(unit->allocateRenderResources(&error));
    const AUInternalRenderBlock render = unit->renderBlock();

    OscelotScene scene;
    QelNanoFrame frame;
    frame.bounds = frame.safe = {0, 0, 600, 300};
    scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame);
    auto tree = unit->parameterTree();
    scene.setTap(unit->tap());
    scene.setSplitParameter(tree->parameterWithAddress(0));
    scene.setGridParameter(tree->parameterWithAddress(1));

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        ostrel::testing::UnitRenderHost host(2, 512);
        host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        host.signal = [](uint32_t, int64_t at) { return 0.5f * std::sin(0.13f * float(at)); };
        ostrel::testing::RenderEvents start, clock;
        start.midi(0, {0xFA}).midi(0, {0xF8});
        clock.midi(0, {0xF8});
        while (!stop.load()) {
            const AURenderEvent* events = blocks == 0 ? start.head() : clock.head();
            host.render(render, 512, {.inPlace = blocks % 2 == 0, .events = events});
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int k = 0;
    while (std::chrono::steady_clock::now() < end) {
        tree->parameterWithAddress(2)->setValue(
            float(k % 3));  // grid source, read by the render thread
        tree->parameterWithAddress(0)->setValue(float(k % 2));
        scene.tick();
        ++k;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(scene.readIndex, 0u);
    EXPECT_GT(scene.currentEnd, 0);
}

}  // namespace

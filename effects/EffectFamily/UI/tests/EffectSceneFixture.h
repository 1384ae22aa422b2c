#pragma once
// What the effect scenes' tests drive a scene with: a drainable main queue, the manual host clock
// (the test's SetUp installs it), the fake view platform, a frame loop over it, and the scene of
// `Scene` over a real `Unit`.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "FakeViewPlatform.h"
#include "HostTime.h"
#include "MainQueue.h"

namespace ostrel::effects::testing {

template <class Unit, class Scene>
struct EffectSceneFixture : ::testing::Test {
    platform::ScopedDrainableMainQueue queue;
    platform::ManualHostClock clock;
    qeltest::FakePlatform platform{clock};
    std::unique_ptr<QelNanoFrameLoop> loop;
    std::shared_ptr<Unit> unit;
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    // Parameter and automation event type of every automation event the unit's tree reports,
    // once recordAutomation() was called.
    std::vector<std::pair<au::AUParameterAddress, au::AUParameterAutomationEventType>> events;

    explicit EffectSceneFixture(std::shared_ptr<Unit> u) : unit(std::move(u)) {}

    // A loop that only ticks the scene (the test draws it itself), and the scene bound.
    void tickingLoop() {
        loop = std::make_unique<QelNanoFrameLoop>(platform);
        scene->bind(unit);
    }
    // The scene shown as the view shows it: the loop's scene, in a visible window of `bounds` at
    // scale 1 with the display link running; frame() ticks it.
    void shownInView(const QelRect& bounds) {
        platform.window = true;
        platform.viewBounds = bounds;
        platform.scale = 1;
        loop = std::make_unique<QelNanoFrameLoop>(platform);
        loop->setScene(scene);
        scene->bind(unit);
        loop->setWantsDisplayLink(true);
        loop->updateVisibility("test");
        loop->layoutSubviews();
    }
    void recordAutomation() {
        unit->parameterTree()->tokenByAddingParameterAutomationObserver(
            [this](au::AUParameterAddress a, au::AUValue, au::AUParameterAutomationEventType t,
                   uint64_t) {
                events.push_back({a, t});
            });
    }

    bool tick() {
        queue.drain();
        return scene->tick(*loop);
    }
    // One display-link tick of a shown scene; the frames it drew.
    int frame() {
        queue.drain();
        const int before = platform.renders;
        platform.tick();
        return platform.renders - before;
    }
    float param(uint32_t a) const {
        return unit->parameterTree()->parameterWithAddress(a)->value();
    }
    void setParam(uint32_t a, float v) {
        unit->parameterTree()->parameterWithAddress(a)->setValue(v);
    }
};

}  // namespace ostrel::effects::testing

// The unit hand-over of the effect view controller under ThreadSanitizer: the host creates the
// unit on a thread of its own while the main thread loads the view, in both orders and raced;
// afterwards the scene is bound to that unit and exactly one preset button was installed.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "EffectViewController.h"
#include "MainQueue.h"
#include "QAudioUnit.h"
#include "QPanelScene.h"

namespace {

using namespace ostrel;

// The controller without a toolkit: no vector view, a preset button that is only counted.
class HeadlessController final : public effects::EffectViewController {
public:
    HeadlessController()
        : EffectViewController(std::make_shared<q::QPanelScene>(), "OstrelQ.test",
                               [](const au::AudioComponentDescription& d, au::AUError*) {
                                   return std::make_shared<q::QAudioUnit>(d);
                               }) {}
    void loadViewNow() { viewDidLoad(); }

protected:
    QelNanoFrameLoop* loadView() override { return nullptr; }
    bool makePresetButton(const std::shared_ptr<au::AUAudioUnit>&) override { return true; }
};

enum class Order { unitFirst, viewFirst, raced };

class Handover : public ::testing::TestWithParam<Order> {};

TEST_P(Handover, TheSceneEndsBoundWithOnePresetButton) {
    for (int round = 0; round < 20; ++round) {
        platform::ScopedDrainableMainQueue queue;
        HeadlessController controller;
        std::shared_ptr<au::AUAudioUnit> unit;
        auto create = [&] { unit = controller.createAudioUnit(q::QAudioUnit::kComponent, nullptr); };
        switch (GetParam()) {
            case Order::unitFirst: {
                std::thread host(create);
                host.join();
                queue.drain();
                controller.loadViewNow();
                break;
            }
            case Order::viewFirst: {
                controller.loadViewNow();
                EXPECT_EQ(controller.presetButtonsInstalled(), 0) << "no unit yet";
                std::thread host(create);
                host.join();
                break;
            }
            case Order::raced: {
                std::thread host(create);
                controller.loadViewNow();
                host.join();
                break;
            }
        }
        queue.drain();
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(controller.audioUnit(), unit);
        EXPECT_EQ(controller.scene()->audioUnit(), unit);
        EXPECT_EQ(controller.presetButtonsInstalled(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, Handover,
                         ::testing::Values(Order::unitFirst, Order::viewFirst, Order::raced));

}  // namespace

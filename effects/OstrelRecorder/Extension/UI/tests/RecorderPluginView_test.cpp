// The recorder plug-in's view controller on Qt's offscreen platform over a real unit in a
// temporary home: the unit made through the controller's factory call and its log line, and the
// view's warm-up after the host selects a view configuration and after a trait change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <string>
#include <vector>

#include "AudioUnitViewController.h"
#include "Log.h"
#include "MainQueue.h"
#include "QelNanoVGView.h"
#include "QtTestApp.h"
#include "RecorderAudioUnit.h"
#include "RecorderUnitHarness.h"

namespace ostrel::recorder::test {
namespace {

struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        log::setMinimumLevel(log::Level::Debug);
        log::setSink(
            [](void* self, log::Level, const char* subsystem, const char* category,
               const char* message) {
                static_cast<LogLines*>(self)->lines.push_back(std::string(subsystem) + " " +
                                                              category + ": " + message);
            },
            this);
    }
    ~LogLines() { log::resetSink(); }
    bool has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

struct RecorderViewTest : ::testing::Test {
    UnitHome home;
    platform::ScopedDrainableMainQueue main;
    LogLines log;
    AudioUnitViewController controller;
    std::shared_ptr<au::AUAudioUnit> unit;

    void SetUp() override {
        ostrel::testing::qtTestApp<QApplication>();
        au::AUError error;
        unit = AudioUnitViewController::createAudioUnit(RecorderAudioUnit::kComponent, &error);
        ASSERT_NE(unit, nullptr) << error.description;
        controller.setAudioUnit(unit);
        main.drain();
        ASSERT_NE(controller.view(), nullptr);
        main.drain();
    }
    QelNanoVGView& nano() { return *controller.nanoView(); }
    // Ticks the warm-up away, as the display link would.
    void spendWarmup() {
        for (int i = 0; i < 200 && nano().loop().warmupFrames() > 0; ++i)
            nano().loop().displayLinkTick({0, 1.0 / 60});
        ASSERT_EQ(nano().loop().warmupFrames(), 0);
    }
};

TEST_F(RecorderViewTest, TheFactoryCallLogsCreateAudioUnit) {
    EXPECT_TRUE(log.has("org.ostrel.recorder AudioUnitViewController: createAudioUnit"));
}

TEST_F(RecorderViewTest, AViewConfigurationWarmsTheViewUp) {
    spendWarmup();
    const int before = nano().loop().warmupFrames();
    static_cast<RecorderAudioUnit&>(*unit).selectViewConfiguration({});
    main.drain();
    EXPECT_GT(nano().loop().warmupFrames(), before) << "only a frame was asked for";
}

TEST_F(RecorderViewTest, ATraitChangeWarmsTheViewUp) {
    for (QEvent::Type type : {QEvent::ScreenChangeInternal, QEvent::PaletteChange,
                              QEvent::StyleChange, QEvent::ThemeChange}) {
        spendWarmup();
        const int before = nano().loop().warmupFrames();
        QEvent e(type);
        QApplication::sendEvent(controller.view(), &e);
        EXPECT_GT(nano().loop().warmupFrames(), before) << int(type);
    }
}

}  // namespace
}  // namespace ostrel::recorder::test

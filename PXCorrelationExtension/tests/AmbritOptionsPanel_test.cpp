// The options panel by itself: placement and scale, the ways it closes, every row's control on
// its own parameter, the knobs, and the pointer handed back in view points on every way out.
#include <gtest/gtest.h>

#include <cmath>

#include "AmbritOptionsPanel.h"
#include "AmbritSceneTestSupport.h"
#include "NvgRecorder.h"

namespace {

using namespace ambrit_test;
using Action = AmbritOptionsPanel::Action;

struct Panel : ::testing::Test {
    ostrel::platform::ManualHostClock clock;
    ostrel::platform::ScopedDrainableMainQueue mainQueue;
    std::shared_ptr<PXCorrelationExtensionAudioUnit> unit = makeUnit();
    ostrel::testing::NvgRecorder rec;
    AmbritParams params;
    AmbritOptionsPanel panel;
    QelNanoUI ui;
    QelNanoFrame frame = frameOf(720, 420);
    double bottomLimit = 420 - 8 - 40 - 6;  // above a 40-point chrome row
    QelRect exclude{650, 380, 60, 26};
    std::optional<QelRect> docked;
    std::vector<Action> actions;

    void SetUp() override {
        clock.install();
        params.bind(*unit);  // the parameters' ranges
        panel.params = &params;
        panel.isOpen = true;
        panel.fontText = rec.loadTestFont();
        panel.fontBold = panel.fontText;
    }
    void draw() {
        rec.clear();
        ui.hot = 0;
        ui.consumed = false;
        const double mx = ui.mx, my = ui.my;
        nvgBeginFrame(rec.context(), float(frame.bounds.width), float(frame.bounds.height), 1);
        panel.draw(rec.context(), ui, frame, bottomLimit, exclude, docked,
                   [&](const Action& a) { actions.push_back(a); });
        nvgEndFrame(rec.context());
        EXPECT_EQ(ui.mx, mx);  // every way out gives the pointer back in view points
        EXPECT_EQ(ui.my, my);
        if (ui.released) ui.active = 0;
        ui.pressed = ui.released = false;
    }
    // A point of the panel's scaled space on screen.
    QelPoint scaled(double x, double y) const {
        return {x * panel.lastPlacement->scale, y * panel.lastPlacement->scale};
    }
    QelRect menu() const {
        const double s = panel.lastPlacement->scale;
        return ui.menuRect({frame.bounds.width / s, frame.bounds.height / s});
    }
    // A point of the panel's design space on screen.
    QelPoint on(double px, double py) const {
        const auto& p = *panel.lastPlacement;
        return {p.rect.x + px * p.scale, p.rect.y + py * p.scale};
    }
    void press(QelPoint at) {
        ui.mx = at.x;
        ui.my = at.y;
        ui.down = ui.pressed = true;
        draw();
    }
    void release() {
        ui.down = false;
        ui.released = true;
        draw();
    }
    void click(QelPoint at) {
        press(at);
        release();
    }
    // Opens the dropdown of the row whose field's top is `rowY` in column (cx, cy) and picks
    // item `item`.
    void pick(double cx, double rowY, int item) {
        click(on(cx + 96 + 20, rowY + 13));
        ASSERT_TRUE(ui.menuIsOpen);
        const QelRect m = menu();
        click(scaled(m.x + 20, m.y + 4 + 22 * item + 11));
        draw();  // the row collects the choice in the next frame
    }
};

TEST_F(Panel, TwoColumnsFrom520PointsOfAreaOneAboveTheOtherBelow) {
    frame = frameOf(540, 800);
    bottomLimit = 800;
    draw();
    ASSERT_TRUE(panel.lastPlacement);
    EXPECT_TRUE(panel.lastPlacement->wide);
    frame = frameOf(539, 800);
    draw();
    EXPECT_FALSE(panel.lastPlacement->wide);
}

TEST_F(Panel, FloatingPlacement) {
    frame = frameOf(1000, 800);
    bottomLimit = 740;
    frame.pixelRatio = 2;
    draw();
    auto p = *panel.lastPlacement;
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.rect.maxY(), 740);  // hangs from the chrome's limit
    EXPECT_NEAR(p.rect.midX(), 500, 0.5);
    EXPECT_EQ(std::round(p.rect.x * 2), p.rect.x * 2);  // on whole device pixels

    // Short: the scale fits what is above the chrome.
    frame = frameOf(1000, 300);
    frame.pixelRatio = 1;
    bottomLimit = 285;
    draw();
    p = *panel.lastPlacement;
    EXPECT_NEAR(p.scale, (285.0 - 10) / 360, 1e-9);
    EXPECT_NEAR(p.rect.maxY(), 285, 1e-9);

    // Less than 98 % of min(area, H) above the chrome: the whole area, down to its bottom.
    frame = frameOf(1000, 500);
    bottomLimit = 300;
    draw();
    p = *panel.lastPlacement;
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.rect.maxY(), 490);

    // Never under 0.4: then it may run past the area.
    frame = frameOf(1000, 100);
    bottomLimit = 90;
    draw();
    EXPECT_EQ(panel.lastPlacement->scale, 0.4);
}

TEST_F(Panel, DockedGrowsTo160PercentWithNoCross) {
    panel.isOpen = false;
    docked = QelRect{0, 0, 2000, 1000};
    frame = frameOf(2000, 1000);
    draw();
    ASSERT_TRUE(panel.lastPlacement);
    EXPECT_EQ(panel.lastPlacement->scale, 1.6);
    click(on(640 - 34 + 9, 19));  // where a floating panel has its cross
    click({5, 5});                // outside: the docked panel stays
    EXPECT_TRUE(actions.empty());
}

TEST_F(Panel, NothingDrawnOrReadWhenClosedWithoutParamsOrWithoutRoom) {
    for (int k = 0; k < 3; ++k) {
        panel.isOpen = k != 0;
        panel.params = k == 1 ? nullptr : &params;
        frame = k == 2 ? frameOf(60, 420) : frameOf(720, 420);  // 40 after the inset
        panel.escapePending = true;
        ui.mx = 5;
        ui.my = 5;
        ui.pressed = ui.down = true;
        draw();
        EXPECT_TRUE(rec.draws().empty()) << k;
        EXPECT_TRUE(actions.empty()) << k;
        EXPECT_TRUE(panel.escapePending) << k;  // waits for a panel that draws
    }
}

TEST_F(Panel, ClosedByCrossEscapeAndOutsidePressesButNotInsideTheExclusion) {
    draw();
    click(on(640 - 34 + 9, 19));
    EXPECT_EQ(actions, std::vector<Action>{{Action::close}});

    actions.clear();
    press({exclude.midX(), exclude.midY()});
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(ui.consumed);
    release();

    press({5, 5});
    EXPECT_EQ(actions, std::vector<Action>{{Action::close}});
    EXPECT_TRUE(ui.consumed);
    release();

    actions.clear();
    panel.escapePending = true;
    draw();
    EXPECT_EQ(actions, std::vector<Action>{{Action::close}});
    EXPECT_FALSE(panel.escapePending);
}

TEST_F(Panel, WithAMenuOpenEscapeAndOutsidePressesCloseOnlyTheMenu) {
    draw();
    click(on(16 + 96 + 20, 44 + 22 + 13));  // the Bands field
    ASSERT_TRUE(ui.menuIsOpen);
    panel.escapePending = true;
    draw();
    EXPECT_FALSE(ui.menuIsOpen);
    EXPECT_TRUE(actions.empty());

    click(on(16 + 96 + 20, 44 + 22 + 13));
    ASSERT_TRUE(ui.menuIsOpen);
    press({5, 5});
    EXPECT_FALSE(ui.menuIsOpen);
    EXPECT_TRUE(ui.consumed);
    EXPECT_TRUE(actions.empty());
}

TEST_F(Panel, APressInsideThatHitsNothingIsConsumed) {
    draw();
    press(on(320, 300));  // between the columns
    EXPECT_TRUE(ui.consumed);
    EXPECT_TRUE(actions.empty());
}

TEST_F(Panel, EveryRowChangesExactlyItsParameter) {
    struct Row {
        const char* name;
        double column, y;  // the column's left in the panel, the row's top
        int item;
        AUParameterAddress address;
        float expected;
    };
    const double A = 16, D = 16 + 290 + 28, top = 44;
    const Row rows[] = {
        {"Bands", A, top + 22, 5, kParamBanks, 128},
        {"Spacing", A, top + 48, 1, kParamSpacing, 1},
        {"Low edge", A, top + 74, 4, kParamFreqLo, 31.5f},
        {"High edge", A, top + 100, 6, kParamFreqHi, 12500},
        {"Source", A, top + 126, 1, kParamSource, 1},
        {"View", D, top + 22, 3, kParamView, 3},
        {"Scale", D, top + 48, 2, kParamScale, 2},
        {"Hold", D, top + 74, 4, kParamHold, 4},
        {"Mono warn", D, top + 100, 0, kParamWarn, -1},
        {"Beat grid", D, top + 278, 2, kParamBeatGrid, 2},
    };
    draw();
    for (const Row& r : rows) {
        const auto before = params.values;
        actions.clear();
        pick(r.column, r.y, r.item);
        EXPECT_EQ(params.values[r.address], r.expected) << r.name;
        for (AUParameterAddress a = 0; a < 16; ++a)
            if (a != r.address) {
                EXPECT_EQ(params.values[a], before[a]) << r.name << " " << a;
            }
        EXPECT_EQ(actions, std::vector<Action>{(Action{Action::changed, r.address})}) << r.name;
    }

    // Choosing the current item sends nothing.
    actions.clear();
    pick(D, top + 22, 3);
    EXPECT_TRUE(actions.empty());

    // The switches and the history length.
    struct Switch {
        QelPoint at;
        AUParameterAddress address;
    };
    for (const Switch& s : {Switch{on(D + 96 + 15, top + 126 + 13), kParamShowValues},
                            Switch{on(D + 84 + 15, top + 252 + 13), kParamShowHistory}}) {
        const float was = params.values[s.address];
        actions.clear();
        click(s.at);
        EXPECT_EQ(params.values[s.address], was >= 0.5f ? 0 : 1) << s.address;
        EXPECT_EQ(actions, std::vector<Action>{(Action{Action::changed, s.address})});
    }
    actions.clear();
    click(on(D + 180 + 20, top + 252 + 13));
    ASSERT_TRUE(ui.menuIsOpen);
    const QelRect m = menu();
    click(scaled(m.x + 20, m.y + 4 + 22 * 5 + 11));
    draw();
    EXPECT_EQ(params.values[kParamHistoryLength], 60);
    EXPECT_EQ(actions, std::vector<Action>{(Action{Action::changed, kParamHistoryLength})});

    actions.clear();
    click(on(640 - 48 - 15, 19));
    EXPECT_EQ(actions, std::vector<Action>{{Action::reset}});
}

TEST_F(Panel, ListRowsShowTheNearestEntryAndTheirTexts) {
    for (auto [banks, shown] : {std::pair{20.0f, "16"}, {24.0f, "16"}, {25.0f, "32"}}) {
        params.values[kParamBanks] = banks;
        draw();
        EXPECT_NE(rec.findText(shown), nullptr) << banks;
    }
    params.values[kParamWarn] = 0;
    params.values[kParamFreqLo] = 31.5f;
    draw();
    EXPECT_NE(rec.findText("below +0.0"), nullptr);
    EXPECT_NE(rec.findText("31.5 Hz"), nullptr);
    params.values[kParamWarn] = -1;
    draw();
    EXPECT_NE(rec.findText("Off"), nullptr);
    EXPECT_EQ(AmbritOptionsPanel::frequencyText(12500), "12.5 kHz");
}

TEST_F(Panel, TimeKnobTexts) {
    const auto& time = panel.analysisKnobs[0].format;
    EXPECT_EQ(time(100), "1.67 s");
    EXPECT_EQ(time(30), "500 ms");
    EXPECT_EQ(time(59), "983 ms");
    EXPECT_EQ(time(60), "1.00 s");
}

TEST_F(Panel, KnobsDragLogarithmicallyAndResetOnADoublePress) {
    params.values[kParamTime] = 2;  // the bottom of the travel
    draw();
    const QelPoint knob = on(16 + 36, 44 + 152 + 30);  // Time, the first knob
    press(knob);
    ui.my -= 100 * panel.lastPlacement->scale;
    draw();
    EXPECT_NEAR(params.values[kParamTime], 2 * std::sqrt(300.0), 0.05);  // mid travel: 34.6
    ui.my -= 400;
    draw();
    EXPECT_EQ(params.values[kParamTime], 600);  // no further than the end
    release();
    EXPECT_EQ(ui.active, 0);

    actions.clear();
    clock.advanceSeconds(1);
    click(knob);
    clock.advanceSeconds(0.1);
    click(knob);
    EXPECT_NEAR(params.values[kParamTime], 100, 1e-3);
    EXPECT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), (Action{Action::changed, kParamTime}));
}

}  // namespace

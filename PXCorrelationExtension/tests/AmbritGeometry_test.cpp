// The scene's layout for every window shape: too small, chrome heights, compact rows, history
// room, the meter column, panes beside and below a hinge, and where the pills go.
#include <gtest/gtest.h>

#include "AmbritSceneTestSupport.h"
#include "QelNanoFrameLoop.h"

namespace {

using namespace ambrit_test;
using Geometry = AmbritScene::Geometry;

struct Layout : ::testing::Test {
    AmbritScene scene;
    void SetUp() override {
        scene.params.values = AmbritParams::defaults();  // History on
        QelNanoFrameLoop::meterColumnWidth = 40;          // as before any frame
    }
    Geometry at(double w, double h, bool history = true) {
        scene.params.values[kParamShowHistory] = history ? 1 : 0;
        return scene.geometry(frameOf(w, h));
    }
};

TEST_F(Layout, TooSmallGivesNothing) {
    EXPECT_EQ(at(104, 300), Geometry{});  // 80 x 284 after the inset
    EXPECT_EQ(at(300, 96), Geometry{});
    EXPECT_NE(at(105, 300), Geometry{});
}

TEST_F(Layout, TheDefaultWindow) {
    const Geometry g = at(720, 420);
    EXPECT_EQ(g.chrome, (QelRect{12, 372, 696, 40}));
    EXPECT_FALSE(g.compact);
    EXPECT_NEAR(g.history.y, 294.4, 1e-9);
    EXPECT_NEAR(g.history.height, 71.6, 1e-9);
    EXPECT_EQ(g.title, (QelRect{50, 8, 552, 28}));
    EXPECT_EQ(g.axis.x, 12);
    EXPECT_EQ(g.axis.width, 38);
    EXPECT_NEAR(g.bars.height, 230.4, 1e-9);
    EXPECT_EQ(g.bars.x, 50);
    EXPECT_EQ(g.bars.width, 552);
    EXPECT_EQ(g.hz.y, g.bars.maxY());
    EXPECT_EQ(g.hz.height, 18);
    EXPECT_EQ(g.overall.x, 610);
    EXPECT_EQ(g.overall.width, 44);
    EXPECT_EQ(g.meter.x, 662);
    EXPECT_EQ(g.meter.width, 40);
    EXPECT_EQ(g.meter.y, g.bars.y - 14);
    EXPECT_EQ(g.meter.height, g.bars.height + 14);
    EXPECT_EQ(g.deck, QelRect{});
}

TEST_F(Layout, RowHeightsByTable) {
    struct Case {
        const char* name;
        double w, h;
        bool history;
        double chromeH, historyH, titleH;
        bool compact;
    };
    const Case cases[] = {
        // Safe heights after the 8-point insets: 300 gets the tall chrome, 299 the short one.
        {"300 high", 720, 316, false, 40, 0, 28, false},
        {"299 high", 720, 315, false, 34, 0, 28, false},
        {"599 wide", 623, 420, false, 40, 0, 28, true},
        {"600 wide", 624, 420, false, 40, 0, 28, false},
        // An area of 250 gets a 54-point strip and keeps 186 (an 18-point title row).
        {"history room 250", 720, 306, true, 34, 54, 18, false},
        {"history room 249", 720, 305, true, 34, 0, 28, false},
        {"history room 700", 720, 762, true, 40, 130, 28, false},
        {"history off", 720, 762, false, 40, 0, 28, false},
        {"low area", 720, 250, false, 34, 0, 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry g = at(c.w, c.h, c.history);
        EXPECT_EQ(g.chrome.height, c.chromeH);
        EXPECT_EQ(g.history.height, c.historyH);
        EXPECT_EQ(g.title.height, c.titleH);
        EXPECT_EQ(g.compact, c.compact);
        if (c.historyH > 0) {
            EXPECT_EQ(g.history.maxY() + 6, g.chrome.minY());
        }
    }
    EXPECT_EQ(at(720, 306).bars.height, 186 - 18 - 18);
}

TEST_F(Layout, MeterColumnFrom360Points) {
    Geometry g = at(383, 420);  // 359 wide after the inset
    EXPECT_EQ(g.meter, QelRect{});
    EXPECT_EQ(g.bars.width, 359 - 38 - 52);
    g = at(384, 420);
    EXPECT_EQ(g.meter.width, 40);
    EXPECT_EQ(g.bars.width, 360 - 38 - 106);
    // Inside a draw the view host's column is 44 points wide, and so is the meter.
    QelNanoFrameLoop::meterColumnWidth = 44;
    EXPECT_EQ(at(384, 420).meter.width, 44);
}

TEST_F(Layout, PanesBesideATallHinge) {
    QelNanoFrame f = frameOf(1000, 600);
    f.hingeRect = {612, 0, 28, 600};
    scene.params.values[kParamShowHistory] = 1;
    Geometry g = scene.geometry(f);
    // Left pane 12..612 (600 wide) holds the bands; the right pane (348) the chrome and strip.
    EXPECT_TRUE(g.compact);
    EXPECT_EQ(g.chrome, (QelRect{640, 552, 348, 40}));
    EXPECT_NEAR(g.history.y, 8 + 0.35 * (584 - 50), 1e-9);
    EXPECT_NEAR(g.history.height, 0.65 * (584 - 50), 1e-9);
    EXPECT_EQ(g.bars.x, 50);
    EXPECT_EQ(g.meter.maxX(), 612 - 6);
    // A side pane of 199 points is ignored: the normal layout over the whole window.
    f.hingeRect = {1000 - 12 - 199 - 28, 0, 28, 600};
    g = scene.geometry(f);
    EXPECT_EQ(g.chrome.width, 976);
    f.hingeRect.x -= 1;  // 200
    g = scene.geometry(f);
    EXPECT_EQ(g.chrome.width, 200);
}

TEST_F(Layout, PanesAboveAndBelowAFlatHinge) {
    QelNanoFrame f = frameOf(800, 900);
    f.hingeRect = {0, 436, 800, 28};
    scene.params.values[kParamShowHistory] = 1;
    Geometry g = scene.geometry(f);
    // Bottom pane 464..892: chrome at its bottom, the strip above it, the bands on top.
    EXPECT_EQ(g.chrome, (QelRect{12, 852, 776, 40}));
    EXPECT_EQ(g.history, (QelRect{12, 468, 776, 428 - 40 - 10}));
    EXPECT_EQ(g.title.y, 8);
    EXPECT_EQ(g.bars.maxY() + 18, 436);
    EXPECT_EQ(g.deck, QelRect{});
    // A device that reports its hinge docks the options panel there instead.
    f.hasHinge = true;
    g = scene.geometry(f);
    EXPECT_EQ(g.deck, (QelRect{12, 468, 776, 378}));
    EXPECT_EQ(g.history, QelRect{});
    // A bottom pane lower than 20 + the chrome row is ignored.
    f.hingeRect = {0, 892 - 28 - 59, 800, 28};
    g = scene.geometry(f);
    EXPECT_EQ(g.chrome.y, 852);
    EXPECT_EQ(g.chrome.width, 776);
    EXPECT_NEAR(g.history.height, 130, 1e-9);  // the normal layout's strip
}

TEST_F(Layout, PillsFitFromTheLeftAndMoreUsesTheFullWidth) {
    scene.layout(frameOf(720, 420));
    const auto& p = scene.g.pills;
    for (int i = 0; i < 5; ++i) EXPECT_NE(p[size_t(i)], QelRect{}) << i;
    EXPECT_EQ(p[0].x, 12);
    EXPECT_EQ(p[0].width, 96);  // "Preset" is short: the pill's least width
    EXPECT_EQ(p[1].x, p[0].maxX() + 8);
    EXPECT_EQ(p[4].width, 40);
    EXPECT_EQ(p[0].height, 26);
    EXPECT_EQ(p[0].midY(), scene.g.chrome.midY());
    // Narrow: the later pills drop out; a narrower one may still take a dropped one's place.
    scene.layout(frameOf(330, 420));
    EXPECT_NE(scene.g.pills[0], QelRect{});
    EXPECT_EQ(scene.optionsWidth(scene.g.chrome), 26);
    const double limit = scene.g.chrome.maxX() - 26 - 12;
    for (const QelRect& r : scene.g.pills)
        if (r != QelRect{}) {
            EXPECT_LE(r.maxX(), limit);
        }
}

TEST_F(Layout, LabelsOfThePills) {
    struct Case {
        float banks, spacing, time;
        const char* bands;
        const char* time_;
    };
    const Case cases[] = {
        {32, 0, 18, "32 bands", "300 ms"},  {32, 1, 60, "32 bands lin", "1 s"},
        {32, 2, 100, "Octaves", "1.7 s"},   {32, 3, 600, "1/3 oct.", "10 s"},
    };
    for (const Case& c : cases) {
        scene.params.values[kParamBanks] = c.banks;
        scene.params.values[kParamSpacing] = c.spacing;
        scene.params.values[kParamTime] = c.time;
        EXPECT_EQ(scene.bandsLabel(), c.bands);
        EXPECT_EQ(scene.timeLabel(), c.time_);
    }
    EXPECT_EQ(scene.presetLabel(), "Preset");  // no unit
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto unit = makeUnit();
    scene.bind(unit);
    unit->setCurrentPreset(unit->factoryPresets()[2]);
    EXPECT_EQ(scene.presetLabel(), "Mastering (slow, 3 s)");
    const double w = scene.pillWidth(AmbritScene::Pill::preset);
    EXPECT_GT(w, 96);
    EXPECT_LE(w, 200);
}

}  // namespace

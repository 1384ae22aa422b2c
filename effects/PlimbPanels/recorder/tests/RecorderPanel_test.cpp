// The recorder panel's behaviour through the recording back end: its layouts, the actions that
// scripted pointer input reports, the threshold drag, the takes list's scrolling, the texts.
#include "RecorderPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KMRecorderPanel.h"
#include "RecorderPanelTestSupport.h"

using namespace recorder_test;
namespace rp = ostrel::app::panels::recorder;
using kit_test::held;
using kit_test::hover;
using kit_test::press;
using kit_test::release;

namespace {

void expectRect(const Rect& r, float x, float y, float w, float h, const char* what) {
    EXPECT_NEAR(r.x, x, 0.01f) << what;
    EXPECT_NEAR(r.y, y, 0.01f) << what;
    EXPECT_NEAR(r.w, w, 0.01f) << what;
    EXPECT_NEAR(r.h, h, 0.01f) << what;
}

// ----- layouts -----

struct LayoutCase {
    float w, h;  // panel units
    bool tabbed;
};

class RecorderPanelLayoutTest : public RecorderPanelTest,
                                public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(RecorderPanelLayoutTest, AreasListRowsActionRectanglesAndDock) {
    const LayoutCase c = GetParam();
    sizeUnits(c.w, c.h);
    Scene scene(3, 20);
    scene.data.selected = 0;
    cb.presetName = "Studio";
    frame(&scene.data);
    frame(&scene.data);  // the dock's height is planned from the frame before
    RecorderPanel& s = state();
    const float P = state().pointFactor, header = 52 / P;
    ASSERT_NEAR(P, 1.18f, 1e-4f);
    const float D = s.dock.height / P;
    EXPECT_GT(D, 50);
    EXPECT_EQ(s.tabbed, c.tabbed);

    float recordW = c.w;
    if (c.w == 600) {  // tall: the takes over the record view
        expectRect(s.takesRect, 0, header, 600, 320 - header, "takes");
        expectRect(s.recordRect, 0, 320, 600, 800 - D - 320, "record");
        expectRect(s.statusRect, 8, 326, 584, 76, "status");
        expectRect(s.listRect, 8, header + 34, 584, 320 - (header + 34) - 158, "list");
        expectRect(s.playerRect, 8, 320 - 150, 584, 142, "player");
    } else if (c.w == 900) {  // wide: record on the left 58 %
        recordW = 522;
        expectRect(s.recordRect, 0, 0, 522, 400 - D, "record");
        expectRect(s.takesRect, 522, 0, 378, 400 - D, "takes");
        expectRect(s.statusRect, 8, header, 506, 76, "status");
        expectRect(s.listRect, 530, 42, 362, 400 - D - 42 - 158, "list");
        expectRect(s.playerRect, 530, 400 - D - 150, 362, 142, "player");
        // The divider between the two views.
        bool divider = false;
        for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Stroke))
            divider = divider || (std::abs(d.bounds.x + d.bounds.w / 2 - 522.5f * P) < 1 &&
                                  d.bounds.h > 0.5f * (400 - D) * P);
        EXPECT_TRUE(divider);
    } else {  // tabbed: the record tab first
        expectRect(s.recordRect, 0, 0, 500, 400 - D, "record");
        EXPECT_FALSE(s.showTakes);
        expectRect(s.tabRect, 500 - 8 / P - 220, 8 / P, 220, 32 / P, "tabs");
        EXPECT_EQ(KMRecorderPanelTakeAt(panel, 100 * P, 150 * P), -1);
    }
    expectRect(s.lanesRect, 8, s.statusRect.y + 84, recordW - 16,
               s.recordRect.bottom() - 8 - (s.statusRect.y + 84), "lanes");

    // The dock spans the record view only: six cards, all within it.
    ASSERT_EQ(s.dock.placed.size(), 6u);
    for (const auto& placed : s.dock.placed) {
        if (placed.page != s.dock.selectedTab) continue;
        EXPECT_LE(placed.rect.right(), recordW * P + 0.5f) << placed.id;
        EXPECT_GE(placed.rect.y, (s.recordRect.bottom() - 1) * P) << placed.id;
    }
    EXPECT_EQ(KMPanelPresetRect(panel, nullptr, nullptr, nullptr, nullptr), 1);

    // REC and ARM report their rectangles in view points.
    const float cx = s.statusRect.right() - 28, cy = s.statusRect.y + 30;
    tap(cx * P, cy * P, &scene.data);
    tap((cx - 116 + 39) * P, cy * P, &scene.data);
    ASSERT_EQ(actions().size(), 2u);
    EXPECT_EQ(actions()[0].code, KMRecorderActionRecord);
    EXPECT_NEAR(actions()[0].x, (cx - 24) * P, 1e-3f);
    EXPECT_NEAR(actions()[0].y, (cy - 24) * P, 1e-3f);
    EXPECT_NEAR(actions()[0].w, 48 * P, 1e-3f);
    EXPECT_EQ(actions()[1].code, KMRecorderActionArm);
    EXPECT_NEAR(actions()[1].x, (cx - 116) * P, 1e-3f);
    EXPECT_NEAR(actions()[1].h, 34 * P, 1e-3f);
    actions().clear();

    if (c.tabbed) {
        tap(px(s.tabRect) + 10, py(s.tabRect), &scene.data);
        ASSERT_EQ(actions().size(), 1u);
        EXPECT_EQ(actions()[0].code, KMRecorderActionTab);
        EXPECT_EQ(actions()[0].value, 1);
        actions().clear();
        frame(&scene.data);
        frame(&scene.data);
        // The takes tab: no dock items, no preset control, the list under the header.
        EXPECT_TRUE(s.dock.placed.empty());
        EXPECT_EQ(KMPanelPresetRect(panel, nullptr, nullptr, nullptr, nullptr), 0);
        expectRect(s.takesRect, 0, header, 500, 400 - header, "takes tab");
        expectRect(s.listRect, 8, header + 34, 484, 400 - (header + 34) - 158, "takes tab list");
        expectRect(s.playerRect, 8, 400 - 150, 484, 142, "takes tab player");
    }

    // TakeAt and a row's action rectangle agree with the rows drawn.
    const Rect row1{s.listRect.x, s.listRect.y + 62 - s.scroll + 2, s.listRect.w, 58};
    const float rx = px(row1), ry = (row1.y + 8) * P;  // the list may show only its top
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, rx, ry), 1);
    tap(rx, ry, &scene.data);
    ASSERT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0].code, KMRecorderActionSelect);
    EXPECT_EQ(actions()[0].index, 1);
    EXPECT_NEAR(actions()[0].x, row1.x * P, 1e-3f);
    EXPECT_NEAR(actions()[0].y, row1.y * P, 1e-3f);
    EXPECT_NEAR(actions()[0].w, row1.w * P, 1e-3f);
    EXPECT_NEAR(actions()[0].h, 58 * P, 1e-3f);
    EXPECT_EQ(actions()[0].owner, &host);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecorderPanelLayoutTest,
                         ::testing::Values(LayoutCase{600, 800, false}, LayoutCase{900, 400, false},
                                           LayoutCase{500, 400, true}));

// The application gives the frame its title and tagline, which take a taller header than the
// 52 points the panel's own layout keeps: the status and the list start below the title.
TEST_F(RecorderPanelTest, ATitleHeaderPushesTheStatusAndTheListBelowIt) {
    Scene scene(2, 3);
    cb.title = "Corvalet";
    cb.tagline = "Records every take, automatically";
    for (const auto& [w, h] : {std::pair{900.f, 400.f}, std::pair{600.f, 800.f}}) {
        SCOPED_TRACE(w);
        sizeUnits(w, h);
        frame(&scene.data);
        frame(&scene.data);
        const RecorderPanel& s = state();
        const float titleHeader = 122 / s.pointFactor;
        if (s.recordRect.y < 1) {
            EXPECT_NEAR(s.statusRect.y, titleHeader, 1e-3f);
        } else {
            EXPECT_NEAR(s.takesRect.y, titleHeader, 1e-3f);
        }
        EXPECT_GE(s.listRect.y, s.takesRect.y + 34);
    }
}

TEST_F(RecorderPanelTest, FoldsSplitTheViews) {
    sizeUnits(900, 400);
    Scene scene(2, 4);
    const float P = 1.18f;
    // A vertical hinge in the data record: record left of it, takes right of it, no divider.
    scene.data.foldStart = 400 * P;
    scene.data.foldEnd = 420 * P;
    frame(&scene.data);
    frame(&scene.data);
    RecorderPanel& s = state();
    float D = s.dock.height / P;
    expectRect(s.recordRect, 0, 0, 400, 400 - D, "record left of the hinge");
    expectRect(s.takesRect, 420, 0, 480, 400 - D, "takes right of the hinge");
    for (const auto& placed : s.dock.placed) {
        if (placed.page != s.dock.selectedTab) continue;
        EXPECT_LE(placed.rect.right(), 400 * P + 0.5f) << placed.id;
    }
    for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Stroke)) {
        EXPECT_FALSE(std::abs(d.bounds.x - 420 * P) < 1 && d.bounds.w < 2 && d.bounds.h > 200);
    }

    // A horizontal band the dock does not claim: takes above it, record below.
    scene.data.foldStart = scene.data.foldEnd = 0;
    sizeUnits(600, 800);
    cb.foldTop = 300 * P;
    cb.foldBottom = 330 * P;
    cb.hasFoldY = 0;
    frame(&scene.data);
    frame(&scene.data);
    D = s.dock.height / P;
    expectRect(s.takesRect, 0, 52 / P, 600, 300 - 52 / P, "takes above the band");
    expectRect(s.recordRect, 0, 330, 600, 800 - D - 330, "record below the band");
    EXPECT_FALSE(s.tabbed);
}

// ----- takes rows and TakeAt -----

// At scale 2 (a 1440 x 840 point view, 720 x 420 units) every rectangle is exact in points.
struct RecorderPanelAtScale2 : RecorderPanelTest {
    void SetUp() override {
        RecorderPanelTest::SetUp();
        W = 1440;
        H = 840;
    }
};

TEST_F(RecorderPanelAtScale2, TakeAtEdgesEmptySpaceAndTheRecordView) {
    Scene scene(2, 2);
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 100, 150), -1);  // before the first frame
    frame(&scene.data);
    ASSERT_TRUE(state().tabbed);
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 100, 150), -1);  // the record view shows
    KMRecorderPanelShowTab(panel, 1);
    frame(&scene.data);
    const Rect list = state().listRect;
    ASSERT_NEAR(list.y, 26 + 34, 1e-4f);
    // Row 0 is (8, 62, 704, 58) units: (16, 124, 1408, 116) points.
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 16, 124), 0);  // top-left corner
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 1423.9f, 239.9f), 0);
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 1424, 180), -1);   // right edge
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 600, 240), -1);    // bottom edge: the gap
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 600, 252), 1);     // row 1's top
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 600, 400), -1);    // below the last row
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 15.9f, 180), -1);  // left of the list
}

struct RowCase {
    float x;  // units from the row's left edge
    bool plugin;
    int32_t code;
};

TEST_F(RecorderPanelAtScale2, TheRowPartWhereThePressBeganDecides) {
    const RowCase cases[] = {
        {10, false, KMRecorderActionCheck},      {29.5f, false, KMRecorderActionCheck},
        {31, false, KMRecorderActionSelect},     {400, false, KMRecorderActionSelect},
        {704 - 39, false, KMRecorderActionStar}, {704 - 2, false, KMRecorderActionStar},
        {10, true, KMRecorderActionSelect},      {400, true, KMRecorderActionSelect},
        {704 - 2, true, KMRecorderActionSelect},
    };
    KMRecorderPanelShowTab(panel, 1);
    for (const RowCase& c : cases) {
        Scene scene(1, 3);
        scene.data.isPlugin = c.plugin;
        frame(&scene.data);
        actions().clear();
        const float x = (8 + c.x) * 2, y = (60 + 62 + 2 + 29) * 2;  // row 1's middle
        // The release lands elsewhere in the row; the press point decides.
        frame(press(x, y), &scene.data);
        frame(held(700, y + 6), &scene.data);
        frame(release(700, y + 6), &scene.data);
        ASSERT_EQ(actions().size(), 1u) << c.x << " " << c.plugin;
        EXPECT_EQ(actions()[0].code, c.code) << c.x << " " << c.plugin;
        EXPECT_EQ(actions()[0].index, 1);
        EXPECT_EQ(actions()[0].value, 0);
    }
}

TEST_F(RecorderPanelAtScale2, EightPointsOfMovementSelectNineScroll) {
    Scene scene(1, 30);
    KMRecorderPanelShowTab(panel, 1);
    frame(&scene.data);
    const float x = 600, y = 300;
    for (const float moved : {8.f, -8.f, 9.f, -9.f}) {
        actions().clear();
        state().scroll = 200;
        frame(&scene.data);
        const float before = state().scroll;
        frame(press(x, y), &scene.data);
        frame(held(x, y + moved), &scene.data);
        frame(release(x, y + moved), &scene.data);
        if (std::abs(moved) <= 8) {
            ASSERT_EQ(actions().size(), 1u) << moved;
            EXPECT_EQ(actions()[0].code, KMRecorderActionSelect);
            EXPECT_EQ(state().scroll, before) << moved;
        } else {
            EXPECT_TRUE(actions().empty()) << moved;
            EXPECT_NE(state().scroll, before) << moved;
        }
    }
}

TEST_F(RecorderPanelAtScale2, AFlingStopsAtTheEndWithoutBouncing) {
    Scene scene(1, 30);
    KMRecorderPanelShowTab(panel, 1);
    frame(&scene.data);
    const float maxScroll = 62 * 30 - state().listRect.h;
    // Quick upward strokes: the content follows and keeps going after the release.
    state().scroll = 1300;
    frame(press(600, 500), &scene.data);
    for (int i = 1; i <= 4; ++i) frame(held(600, 500 - 80.f * float(i)), &scene.data);
    frame(release(600, 180), &scene.data);
    EXPECT_GT(state().velocity, 0.2f);
    float last = state().scroll;
    int frames = 0;
    while (frame(&scene.data) && frames < 2000) {
        EXPECT_GE(state().scroll, last);  // never back
        last = state().scroll;
        ++frames;
    }
    EXPECT_EQ(state().scroll, maxScroll);
    EXPECT_EQ(state().velocity, 0);
    // The wheel moves it back up by points.
    KMRecorderPanelScrollBy(panel, 600, 400, -100);
    frame(&scene.data);
    EXPECT_NEAR(state().scroll, maxScroll - 50, 1e-3f);
    KMRecorderPanelScrollBy(panel, 600, 20, -100);  // over the header: nothing
    frame(&scene.data);
    EXPECT_NEAR(state().scroll, maxScroll - 50, 1e-3f);
}

TEST_F(RecorderPanelAtScale2, ASelectionFromOutsideScrollsItIntoView) {
    Scene scene(1, 30);
    KMRecorderPanelShowTab(panel, 1);
    frame(&scene.data);
    const float R = state().listRect.h;
    scene.data.selected = 20;  // below the visible part: bottom-aligned
    frame(&scene.data);
    EXPECT_NEAR(state().scroll, 62 * 21 - R, 1e-3f);
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 600, (state().listRect.bottom() - 3) * 2), 20);
    state().scroll = 62 * 25;  // above it: top-aligned
    frame(&scene.data);        // the same selection: nothing moves
    EXPECT_NEAR(state().scroll, std::min(62.f * 25, 62 * 30 - R), 1e-3f);
    KMRecorderPanelRevealSelected(panel);
    frame(&scene.data);
    EXPECT_NEAR(state().scroll, 62 * 20, 1e-3f);
}

TEST_F(RecorderPanelTest, TheNewestTakeStaysWhollyUnderTheHeaderWhenTheListGrowsAfterItsReveal) {
    // The frame after a switch to the takes may still have the list one row high; the scroll the
    // reveal chose then must not leave the newest take's title under the "TAKES n" header.
    sizeUnits(500,
              340);  // a window where the list is one row high while the record dock still stands
    Scene scene(1, 12);
    scene.data.selected = 0;
    frame(&scene.data);
    RecorderPanel& s = state();
    ASSERT_EQ(s.scroll, 0);
    KMRecorderPanelShowTab(panel, 1);
    for (int n = 0; n < 4; ++n) frame(&scene.data);
    EXPECT_NEAR(s.scroll, 0, 1e-3f) << "the newest take's row at the top of the list";
    ASSERT_FALSE(s.rowHits.empty());
    EXPECT_EQ(s.rowHits.front().index, 0);
    EXPECT_GE(s.rowHits.front().rect.y, s.listRect.y) << "fully visible";
}

TEST_F(RecorderPanelAtScale2, ATakeAddedAboveTheSelectionLeavesTheRowsUnderThePointer) {
    Scene scene(1, 12);
    KMRecorderPanelShowTab(panel, 1);
    scene.data.selected = 4;
    frame(&scene.data);
    RecorderPanel& s = state();
    s.scroll = 62 * 2;
    frame(&scene.data);
    const float at = (s.listRect.y + 62 * 2 + 31 - s.scroll + 62 * 2) * 2;  // over take 4
    ASSERT_EQ(KMRecorderPanelTakeAt(panel, 600, at), 4);
    // A new take arrives at the top; the host keeps the selection on the same take, now 5.
    Scene grown(1, 13);
    grown.data.selected = 5;
    frame(&grown.data);
    EXPECT_NEAR(s.scroll, 62 * 3, 1e-3f);
    EXPECT_EQ(KMRecorderPanelTakeAt(panel, 600, at), 5) << "the same take under the pointer";
}

TEST_F(RecorderPanelAtScale2, EmptyListTextsForTheApplicationAndThePlugin) {
    KMRecorderPanelShowTab(panel, 1);
    Scene scene(1, 0);
    frame(&scene.data);
    EXPECT_NE(rec.findText("No takes yet."), nullptr);
    EXPECT_NE(rec.findText("ARM, then play: each take appears here."), nullptr);
    EXPECT_NE(rec.findText("TAKES  0"), nullptr);
    EXPECT_NE(rec.findText("TAKES 0"), nullptr);  // the tab
    scene.data.isPlugin = 1;
    frame(&scene.data);
    EXPECT_NE(rec.findText("ARM, then play the track: each take appears here."), nullptr);
    EXPECT_NE(rec.findText("hold a take (right click) to share or export"), nullptr);
}

// ----- the player bar -----

TEST_F(RecorderPanelAtScale2, PlayerBarButtonsAndScrub) {
    Scene scene(1, 5);
    scene.data.selected = 2;
    scene.data.duration = 42;
    scene.data.position = 10.5;
    KMRecorderPanelShowTab(panel, 1);
    frame(&scene.data);
    const Rect B = state().playerRect;
    ASSERT_GE(B.h, 60);
    const float cy = B.bottom() - 28, del = B.right() - 32;
    struct ButtonCase {
        float cx;
        int playing;
        int32_t code;
        float value;
    };
    const ButtonCase buttons[] = {
        {B.x + 32, 0, KMRecorderActionRewind, 0}, {B.x + 80, 0, KMRecorderActionPlay, 1},
        {B.x + 80, 1, KMRecorderActionPlay, 0},   {del - 48, 0, KMRecorderActionShare, 0},
        {del, 0, KMRecorderActionDelete, 0},      {del - 96, 0, KMRecorderActionStar, 0},
    };
    for (const ButtonCase& b : buttons) {
        scene.data.playing = b.playing;
        actions().clear();
        tap(b.cx * 2, cy * 2, &scene.data);
        ASSERT_EQ(actions().size(), 1u) << b.code;
        EXPECT_EQ(actions()[0].code, b.code);
        EXPECT_EQ(actions()[0].index, 2);
        EXPECT_EQ(actions()[0].value, b.value);
        EXPECT_EQ(actions()[0].x, (b.cx - 20) * 2);
        EXPECT_EQ(actions()[0].w, 80);
    }
    EXPECT_NE(rec.findText("0:10.5 / 0:42.0"), nullptr);

    // Scrub: every held frame and the release, limited to 0..1.
    scene.data.playing = 0;
    actions().clear();
    const Rect ov = state().overviewRect;
    ASSERT_GE(ov.h, 12);
    const float oy = (ov.y + ov.h / 2) * 2;
    frame(press((ov.x + ov.w / 4) * 2, oy), &scene.data);
    EXPECT_EQ(frame(held((ov.x + ov.w / 2) * 2, oy), &scene.data), 1);
    frame(release((ov.right() + 50) * 2, oy), &scene.data);
    EXPECT_EQ(frame(&scene.data), 0);
    ASSERT_EQ(actions().size(), 3u);
    EXPECT_NEAR(actions()[0].value, 0.25f, 1e-4f);
    EXPECT_NEAR(actions()[1].value, 0.5f, 1e-4f);
    EXPECT_EQ(actions()[2].value, 1);
    for (const Action& a : actions()) {
        EXPECT_EQ(a.code, KMRecorderActionScrub);
        EXPECT_EQ(a.index, 2);
        EXPECT_EQ(a.x, ov.x * 2);
        EXPECT_EQ(a.w, ov.w * 2);
    }

    // No valid selection: no buttons.
    scene.data.selected = 7;
    actions().clear();
    frame(&scene.data);
    EXPECT_NE(rec.findText("Select a take to play it"), nullptr);
    tap((B.x + 80) * 2, cy * 2, &scene.data);
    EXPECT_TRUE(actions().empty());
}

TEST_F(RecorderPanelTest, TheStarLeavesANarrowPlayerBarAndAShortBarIsNotDrawn) {
    sizeUnits(340, 400);  // tabbed, a narrow player bar
    Scene scene(1, 5);
    scene.data.selected = 0;
    scene.data.duration = 3725;  // a long time text
    scene.data.position = 3600;
    KMRecorderPanelShowTab(panel, 1);
    frame(&scene.data);
    const Rect B = state().playerRect;
    const float cy = B.bottom() - 28, star = B.right() - 32 - 96;
    EXPECT_NE(rec.findText("1:00:00 / 1:02:05"), nullptr);
    tap(star * P(), cy * P(), &scene.data);
    EXPECT_TRUE(actions().empty());
    // A wide bar has it.
    sizeUnits(500, 400);
    frame(&scene.data);
    const Rect wide = state().playerRect;
    tap((wide.right() - 32 - 96) * P(), (wide.bottom() - 28) * P(), &scene.data);
    ASSERT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0].code, KMRecorderActionStar);

    // Under the fold the bar is less than 60 units tall: not drawn, nothing reported.
    cb.foldTop = 200 * 1.18f;
    cb.foldBottom = 220 * 1.18f;
    cb.hasFoldY = 1;
    sizeUnits(500, 270);
    frame(&scene.data);
    EXPECT_LT(state().playerRect.h, 60);
    EXPECT_EQ(rec.findText("1:00:00 / 1:02:05"), nullptr);
    EXPECT_EQ(state().overviewRect.h, 0);
}

// ----- tabs -----

TEST_F(RecorderPanelTest, ATabIsReportedOnlyWhenItChanges) {
    sizeUnits(500, 400);
    Scene scene(2, 4);
    frame(&scene.data);
    const Rect t = state().tabRect;
    const float y = py(t), record = (t.x + t.w / 4) * P(), takes = (t.x + 3 * t.w / 4) * P();
    tap(record, y, &scene.data);  // already showing
    EXPECT_TRUE(actions().empty());
    tap(takes, y, &scene.data);
    tap(takes, y, &scene.data);
    tap(record, y, &scene.data);
    ASSERT_EQ(actions().size(), 2u);
    EXPECT_EQ(actions()[0].code, KMRecorderActionTab);
    EXPECT_EQ(actions()[0].value, 1);
    EXPECT_NEAR(actions()[0].x, (t.x + t.w / 2) * P(), 1e-3f);
    EXPECT_NEAR(actions()[0].w, t.w / 2 * P(), 1e-3f);
    EXPECT_EQ(actions()[1].value, 0);
    EXPECT_EQ(KMRecorderPanelTab(panel), 0);

    actions().clear();
    KMRecorderPanelShowTab(panel, 5);
    EXPECT_EQ(KMRecorderPanelTab(panel), 1);
    frame(&scene.data);
    EXPECT_TRUE(state().showTakes);
    EXPECT_TRUE(actions().empty());
    KMRecorderPanelShowTab(panel, 0);
    EXPECT_EQ(KMRecorderPanelTab(panel), 0);
}

TEST_F(RecorderPanelTest, SwitchingViewsAsksForFramesUntilTheLayoutIsSettled) {
    // An idle panel is drawn only while it asks for frames: whatever it shows when it stops
    // asking stays on screen until the view wakes again, seconds later.
    sizeUnits(500, 400);
    Scene scene(2, 4);
    for (auto& track : scene.tracks) track.peak = track.rms = 0;  // meters at rest
    frame(&scene.data);
    frame(&scene.data);
    RecorderPanel& s = state();
    const Rect t = s.tabRect;
    const float y = py(t), record = (t.x + t.w / 4) * P(), takes = (t.x + 3 * t.w / 4) * P();
    for (const float x : {takes, record, takes}) {
        SCOPED_TRACE(x == takes ? "to TAKES" : "to RECORD");
        frame(kit_test::press(x, y), &scene.data);
        int again = frame(kit_test::release(x, y), &scene.data);
        for (int n = 0; again && n < 30; ++n) again = frame(&scene.data);
        ASSERT_FALSE(again) << "the panel comes to rest";
        const Rect list = s.listRect, player = s.playerRect, lanes = s.lanesRect;
        const size_t cards = s.dock.placed.size();
        const float dock = s.dock.height;
        frame(&scene.data);  // what a later wake of the view would draw
        EXPECT_EQ(s.dock.height, dock) << "the dock";
        EXPECT_EQ(s.dock.placed.size(), cards) << "the knobs";
        if (s.showTakes) {
            expectRect(list, s.listRect.x, s.listRect.y, s.listRect.w, s.listRect.h, "list");
            expectRect(player, s.playerRect.x, s.playerRect.y, s.playerRect.w, s.playerRect.h,
                       "player");
        } else {
            expectRect(lanes, s.lanesRect.x, s.lanesRect.y, s.lanesRect.w, s.lanesRect.h, "lanes");
            EXPECT_EQ(cards, 6u) << "the record view's knobs are there";
        }
    }
}

// ----- the threshold drag -----

TEST_F(RecorderPanelTest, ThresholdDragBeginsNearTheLineAndMeasuresFromTheCentre) {
    sizeUnits(900, 400);
    Scene scene(1, 0);
    scene.tracks[0].peak = scene.tracks[0].rms = 0;
    frame(&scene.data);
    frame(&scene.data);
    const Rect A = state().lanesRect;
    const float L = A.h, top = A.y, centre = top + L / 2;
    const float f = (-40.f + 72) / 72;
    ASSERT_GT(f * L / 2, 30);
    const float x = (A.x + 100) * P();

    // On the centre line, far from both threshold lines: no drag.
    host.edits.clear();
    frame(press(x, centre * P()), &scene.data);
    frame(release(x, centre * P()), &scene.data);
    EXPECT_TRUE(host.edits.empty());

    // 5 units off the upper line: begin, then the centre gives -72 and the edge 0.
    frame(press(x, (centre - f * L / 2 - 5) * P()), &scene.data);
    EXPECT_EQ(frame(held(x, centre * P()), &scene.data), 1);
    const float atCentre = host.values[0];
    frame(held(x, top * P()), &scene.data);
    const float atEdge = host.values[0];
    frame(held(x, (top - 80) * P()), &scene.data);  // beyond the edge: still 0
    frame(release(x, (top - 80) * P()), &scene.data);
    EXPECT_EQ(atCentre, -72);
    EXPECT_EQ(atEdge, 0);
    ASSERT_GE(host.edits.size(), 4u);
    EXPECT_EQ(host.edits.front().phase, 0);
    EXPECT_EQ(host.edits.front().value, -40);
    EXPECT_EQ(host.edits.back().phase, 2);
    for (const auto& e : host.edits) EXPECT_EQ(e.address, 0u);
    EXPECT_FALSE(state().thresholdDragging);
    EXPECT_EQ(frame(&scene.data), 0);

    // Near the lower line of the lane too.
    host.values[0] = -40;
    host.edits.clear();
    frame(press(x, (centre + f * L / 2 + 4) * P()), &scene.data);
    frame(release(x, 0), &scene.data);
    ASSERT_FALSE(host.edits.empty());
    EXPECT_EQ(host.edits.front().phase, 0);
}

// ----- dock items -----

TEST_F(RecorderPanelTest, OnTwoTracksTheThresholdLineRunsBehindTheLabelsNotThroughThem) {
    // Two lanes in a window of the application's size: short lanes, where the line at -24 dB
    // passes through the lane names and the threshold's own label.
    sizeUnits(900, 400);
    host.values[0] = -24;
    Scene scene(2, 0);
    frame(&scene.data);
    rec.clear();
    frame(&scene.data);
    const auto& draws = rec.draws();
    // The last threshold line drawn before each label, and whether an opaque plate lies over it
    // and under the label's letters.
    int labels = 0;
    for (size_t at = 0; at < draws.size(); ++at) {
        const std::string& text = draws[at].text;
        if (draws[at].kind != ostrel::testing::NvgDrawRecord::Text ||
            (text != "-24 dB" && text != "Input 1" && text != "Input 2"))
            continue;
        SCOPED_TRACE(text);
        ++labels;
        // The text's anchor (its left or right end, at its middle) in device space.
        const auto& t = draws[at].transform;
        const float ax = t[0] * draws[at].textX + t[2] * draws[at].textY + t[4];
        const float ay = t[1] * draws[at].textX + t[3] * draws[at].textY + t[5];
        const float half = 5 * t[3];  // half the height of a 9 to 10 unit text
        bool plated = false, crossed = false;
        for (size_t i = 0; i < at; ++i) {
            const auto& d = draws[i];
            const bool alongside = d.bounds.x < ax + 20 && ax - 20 < d.bounds.x + d.bounds.w;
            if (d.kind == ostrel::testing::NvgDrawRecord::Stroke && d.bounds.h < 4 &&
                d.bounds.w > 100 && alongside && d.bounds.y < ay + half &&
                ay - half < d.bounds.y + d.bounds.h) {
                crossed = true;  // a long horizontal line through the letters
                plated = false;
            }
            if (d.kind == ostrel::testing::NvgDrawRecord::Fill && d.innerColor.a > 0.8f &&
                d.bounds.w < 200 && d.bounds.x <= ax && ax <= d.bounds.x + d.bounds.w &&
                d.bounds.y <= ay - half + 1 && ay + half - 1 <= d.bounds.y + d.bounds.h)
                plated = true;
        }
        if (crossed) {
            EXPECT_TRUE(plated) << "a line crosses the label with nothing between them, at " << ax
                                << ", " << ay;
        }
    }
    EXPECT_GE(labels, 3) << "both lane names and the threshold's label are drawn";
}

TEST_F(RecorderPanelTest, DockItemsTheirTextsAndTheTriggerMenu) {
    sizeUnits(900, 400);
    host.values[3] = 0.04f;
    host.values[1] = 9.9f;
    Scene scene(3, 0);
    frame(&scene.data);
    frame(&scene.data);
    const auto& placed = state().dock.placed;
    std::vector<std::string> ids;
    for (const auto& p : placed) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"rec.THRESHOLD", "rec.STOP AFTER", "rec.PRE-ROLL",
                                             "rec.MIN TAKE", "rec.format", "rec.trigger"}));
    // Texts of the page in front (the knobs).
    EXPECT_NE(rec.findText("-40 dB"), nullptr);
    EXPECT_NE(rec.findText("9.9 s"), nullptr);
    EXPECT_NE(rec.findText("2.0 s"), nullptr);
    EXPECT_NE(rec.findText("Off"), nullptr);

    // The file format menu, on the dock's second page: a choice sets address 5 in one gesture.
    const auto& tabs = state().dock.tabRects;
    ASSERT_EQ(tabs.size(), 2u);
    tap(tabs[1].x + tabs[1].w / 2, tabs[1].y + tabs[1].h / 2, &scene.data);
    for (int i = 0; i < 40; ++i) frame(&scene.data);
    ASSERT_EQ(state().dock.selectedTab, 1);
    ASSERT_EQ(KMPanelMenuAnchorCount(panel), 2);
    host.edits.clear();
    KMPanelMenuChoose(panel, "rec.format", 1);
    frame(&scene.data);
    ASSERT_EQ(host.edits.size(), 3u);
    EXPECT_EQ(host.edits[1], (kit_test::FakeHost::Edit{5, 1, 1}));

    // One track, or the plug-in: no trigger menu.
    Scene one(1, 0);
    frame(&one.data);
    frame(&one.data);
    EXPECT_EQ(state().dock.placed.size(), 5u);
    scene.data.isPlugin = 1;
    frame(&scene.data);
    frame(&scene.data);
    EXPECT_EQ(state().dock.placed.size(), 5u);
}

TEST(RecorderPanelTextTest, ClockAndKnobTexts) {
    const std::pair<double, const char*> clocks[] = {
        {3599.96, "59:59.9"}, {3600, "1:00:00"}, {-2, "0:00.0"},           {0, "0:00.0"},
        {2.3, "0:02.3"},      {61.25, "1:01.2"}, {36000 + 61, "10:01:01"}, {std::nan(""), "0:00.0"},
    };
    for (const auto& [seconds, text] : clocks) EXPECT_EQ(rp::clock(seconds), text) << seconds;

    struct KnobCase {
        int index;
        float value;
        const char* text;
    };
    const KnobCase texts[] = {
        {3, 0.04f, "Off"}, {3, 0.05f, "0.1 s"}, {3, 12, "12 s"},    {1, 9.9f, "9.9 s"},
        {1, 10, "10 s"},   {2, 2, "2.0 s"},     {0, -40, "-40 dB"}, {0, -80, "-80 dB"},
    };
    for (const KnobCase& k : texts)
        EXPECT_EQ(rp::knobText(k.index, k.value), k.text) << k.index << " " << k.value;

    // Positions and the values they send, ends and the defaults.
    struct MapCase {
        int index;
        float x, value;
    };
    const MapCase maps[] = {
        {0, 0, -80},      {0, 0.5f, -40}, {0, 1, 0}, {1, 0, 0.5f}, {1, 1, 30},
        {2, 0.25f, 2.5f}, {2, 1, 10},     {3, 0, 0}, {3, 1, 30},   {3, 0.5f, 7.5f},
    };
    for (const MapCase& m : maps) {
        EXPECT_FLOAT_EQ(rp::knobValue(m.index, m.x), m.value) << m.index << " " << m.x;
        EXPECT_NEAR(rp::knobNorm(m.index, m.value), m.x, 1e-3f) << m.index << " " << m.value;
    }
    EXPECT_EQ(rp::knobValue(0, 2), 0);
    EXPECT_EQ(rp::knobNorm(3, -1), 0);
    EXPECT_EQ(rp::knobNorm(1, std::nanf("")), 0);
    // The defaults go through the knobs unchanged (a double press resets to them).
    const float defaults[4] = {-40, 5, 2, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(rp::knobValue(i, rp::knobNorm(i, defaults[i])), defaults[i], 0.051f) << i;
}

// ----- record view texts, null records, UTF-8 -----

TEST_F(RecorderPanelTest, StatusLinesForEachState) {
    sizeUnits(900, 400);
    Scene scene(2, 0);
    scene.data.state = 2;
    scene.data.takeNumber = 7;
    scene.data.takeSeconds = 65.37;
    EXPECT_EQ(frame(&scene.data), 1);  // the pulsing dot
    EXPECT_NE(rec.findText("RECORDING"), nullptr);
    EXPECT_NE(rec.findText("Take 7 \xC2\xB7 1:05.3"), nullptr);
    EXPECT_NE(rec.findText("STOP"), nullptr);
    scene.data.recordingCount = 2;
    frame(&scene.data);
    EXPECT_NE(rec.findText("2 takes \xC2\xB7 1:05.3"), nullptr);
    scene.data.state = 1;
    frame(&scene.data);
    EXPECT_NE(rec.findText("Listening \xC2\xB7 above -40 dB"), nullptr);
    EXPECT_NE(rec.findText("118 GB free \xC2\xB7 about 190 h"), nullptr);
    scene.data.state = 0;
    scene.data.noteText = "Input 2 is off";
    frame(&scene.data);
    EXPECT_NE(rec.findText("Input off \xC2\xB7 ARM to listen"), nullptr);
    EXPECT_NE(rec.findText("Input 2 is off"), nullptr);
    EXPECT_EQ(rec.findText("118 GB free \xC2\xB7 about 190 h"), nullptr);
    scene.data.isPlugin = 1;
    frame(&scene.data);
    EXPECT_NE(rec.findText("Not armed: ARM to record automatically"), nullptr);
}

TEST_F(RecorderPanelTest, NullRecordsAndNullHandles) {
    sizeUnits(900, 400);
    frame(hover(10, 10), nullptr, false);
    EXPECT_NE(rec.findText("IDLE"), nullptr);
    EXPECT_NE(rec.findText("Input off \xC2\xB7 ARM to listen"), nullptr);
    EXPECT_NE(rec.findText("No input"), nullptr);
    EXPECT_NE(rec.findText("No takes yet."), nullptr);
    EXPECT_EQ(rec.findText("Select a take to play it"), nullptr);  // no player bar

    // Without callbacks the rectangles are still in points, the owner null.
    Scene scene(0, 3);
    frame(&scene.data, false);
    const Rect list = state().listRect;
    tap(px(list), (list.y + 2 + 29) * P(), &scene.data, false);
    ASSERT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0].owner, nullptr);
    EXPECT_NEAR(actions()[0].y, (list.y + 2) * P(), 1e-3f);
    EXPECT_NEAR(actions()[0].w, list.w * P(), 1e-3f);

    // A null action callback swallows the action.
    rec.beginFrame(W, H);
    EXPECT_EQ(
        KMRecorderPanelDraw(panel, rec.context(), nullptr, nullptr, &scene.data, nullptr, W, H), 0);
    rec.endFrame();

    EXPECT_EQ(
        KMRecorderPanelDraw(nullptr, rec.context(), nullptr, &cb, &scene.data, &logAction, W, H),
        0);
    EXPECT_EQ(KMRecorderPanelDraw(panel, nullptr, nullptr, &cb, &scene.data, &logAction, W, H), 0);
    EXPECT_EQ(KMRecorderPanelTakeAt(nullptr, 1, 1), -1);
    EXPECT_EQ(KMRecorderPanelTab(nullptr), 0);
    KMRecorderPanelShowTab(nullptr, 1);
    KMRecorderPanelRevealSelected(nullptr);
    KMRecorderPanelScrollBy(nullptr, 1, 1, 1);
    KMRecorderPanelDestroy(nullptr);

    float top[3], bottom[3];
    KMRecorderBackgroundColors(top, bottom);
    EXPECT_FLOAT_EQ(top[0], 22 / 255.f);
    EXPECT_FLOAT_EQ(top[1], 47 / 255.f);
    EXPECT_FLOAT_EQ(top[2], 50 / 255.f);
    EXPECT_FLOAT_EQ(bottom[0], 7 / 255.f);
    EXPECT_FLOAT_EQ(bottom[1], 19 / 255.f);
    EXPECT_FLOAT_EQ(bottom[2], 21 / 255.f);
    KMRecorderBackgroundColors(nullptr, nullptr);
}

TEST_F(RecorderPanelTest, TextsOfAnyLengthAreDrawnWholeAndClipped) {
    sizeUnits(900, 400);
    std::string longName;
    for (int i = 0; i < 120; ++i) longName += "\xC3\xBC\xE6\x97\xA5";  // ü日, 600 bytes
    const std::string emoji = "\xF0\x9F\x8E\xB8 Gitarre \xE2\x80\x94 sehr lange Spur, " + longName;
    Scene scene(2, 3);
    scene.labels[0] = emoji;
    scene.labels[1] = "";
    scene.names[0] = longName;
    scene.names[1] = "";
    scene.infos[2] = emoji;
    scene.rebuild();
    scene.takes[0].badge = "NEU \xE2\x98\x85";
    scene.data.selected = 0;
    const std::string note = "Hinweis: " + longName;
    scene.data.noteText = note.c_str();
    frame(&scene.data);
    // Each text reaches nanovg whole (the scissor clips it, never a cut string).
    EXPECT_NE(rec.findText(emoji), nullptr);
    EXPECT_NE(rec.findText(longName), nullptr);
    EXPECT_NE(rec.findText("NEU \xE2\x98\x85"), nullptr);
    for (const std::string& t : rec.texts()) EXPECT_FALSE(t.empty());
    // The row's name is clipped to the row's text area.
    const auto* name = rec.findText(longName);
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->scissor.active);
    const float right = name->scissor.xform[4] + name->scissor.halfWidth * name->scissor.xform[0];
    EXPECT_LE(right, (state().listRect.right() - 44) * P() + 0.5f);
}

TEST_F(RecorderPanelTest, MetersClipAndRestAndTheFrameRequests) {
    sizeUnits(900, 400);
    Scene scene(3, 0);
    scene.tracks[1].peak = 1.2f;
    scene.tracks[1].rms = 0.6f;
    EXPECT_EQ(frame(&scene.data), 1);
    EXPECT_EQ(state().meters[1].clip, 1);
    EXPECT_EQ(state().meters[0].clip, 0);
    for (auto& t : scene.tracks) t.peak = t.rms = 0;
    int frames = 0;
    while (frame(&scene.data) && frames < 1000) ++frames;
    EXPECT_LT(frames, 1000);
    EXPECT_GT(frames, 60);                 // peaks fall at 30 dB/s
    EXPECT_EQ(state().meters[1].clip, 1);  // the lamp stays lit
    EXPECT_LE(state().meters[1].peakDb, -60);
}

// Each live lane's wave is one rectangle filled from an image: one call of one convex path,
// where the columns as rectangles were one path of hundreds (a stencil fill, a fringe per
// rectangle, a cover of the whole area). The image is uploaded only when the wave changes, and
// the images go with their context.
TEST_F(RecorderPanelTest, EachLiveWaveIsOneImageFillUploadedOnlyWhenItChanges) {
    sizeUnits(600, 360);
    Scene scene(2, 0);
    scene.data.state = 2;
    scene.tracks[0].recording = 1;
    const auto waveFills = [&] {
        std::vector<ostrel::testing::NvgDrawRecord> fills;
        for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Fill))
            if (d.image != 0 && d.bounds.w > 300) fills.push_back(d);
        return fills;
    };
    const auto updates = [&] {
        int n = 0;
        for (const auto& image : rec.images())
            if (!image.deleted && image.type == NVG_TEXTURE_RGBA) n += image.updates;
        return n;
    };
    frame(&scene.data);
    auto fills = waveFills();
    ASSERT_EQ(fills.size(), 2u);
    for (const auto& fill : fills) {
        EXPECT_EQ(fill.pathCount, 1);
        EXPECT_LE(fill.vertexCount, 12);  // a rectangle with its fringe
    }
    // The recording lane's colour is in its image's texels, the paint only places them.
    EXPECT_NE(fills[0].image, fills[1].image);
    const int before = updates();

    frame(&scene.data);  // the same wave
    EXPECT_EQ(updates(), before);
    ASSERT_EQ(waveFills().size(), 2u);

    for (auto& lane : scene.maxs) std::rotate(lane.begin(), lane.begin() + 2, lane.end());
    frame(&scene.data);  // scrolled by two columns
    EXPECT_EQ(updates(), before + 2);

    KMRecorderPanelReleaseContext(panel, rec.context());
    int live = 0;
    for (const auto& image : rec.images())
        if (image.type == NVG_TEXTURE_RGBA && !image.deleted) ++live;
    EXPECT_EQ(live, 0) << "the wave images are deleted with their context";
    frame(&scene.data);
    fills = waveFills();
    ASSERT_EQ(fills.size(), 2u);
    for (const auto& fill : fills) {
        const auto image = std::find_if(rec.images().begin(), rec.images().end(),
                                        [&](const auto& i) { return i.id == fill.image; });
        ASSERT_NE(image, rec.images().end());
        EXPECT_FALSE(image->deleted) << "a new image in the context";
    }
}

}  // namespace

// The control dock through whole panel frames: its layout table, pages and their names, swipes,
// knob drags and resets, cards that take no press, menu anchors, the preset control, folds.
#include "PanelDock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PanelHarness.h"

using namespace ostrel::app::panels;
using kit_test::Harness;
using kit_test::knob;
using Edit = kit_test::FakeHost::Edit;
using ostrel::testing::NvgDrawRecord;

namespace {

// A body that files `count` knobs over addresses 0.. in groups of `perGroup` (group names from
// `names`, unnamed when empty).
void knobs(Harness& h, int count, int perGroup = 1000, std::vector<std::string> names = {}) {
    // The settings are captured by value because the body runs in later frames, after this
    // function and its arguments are gone.
    h.panel.body = [count, perGroup, names](PanelContext& ctx) {
        for (int i = 0; i < count; ++i) {
            // The key numbers the group: twelve knobs at six per group get keys 0 and 1. Keys
            // beyond the list of names file an empty group name.
            const int key = i / perGroup;
            ctx.dockItem(knob(ctx, "k" + std::to_string(i), "K" + std::to_string(i), uint32_t(i), key,
                              size_t(key) < names.size() ? names[size_t(key)] : ""));
        }
    };
}

// Columns come from the width less 16, divided by 80 units per card, and do not exceed the cards
// on a page. At 700 wide and unit 1.1 that is 684 / 88, so 7, and nine knobs need a second page.
TEST(DockLayout, ColumnsRowsAndPagesByViewSize) {
    struct Case {
        const char* what;
        float w, h;
        int items, perGroup;
        std::vector<std::string> names;
        float unit;
        int columns, rows;
        std::vector<std::string> pages;
    } cases[] = {
        {"nine knobs overflow one row", 700, 500, 9, 1000, {}, 1.1f, 7, 1, {"MAIN", "MAIN 2"}},
        {"a tall view takes two rows", 700, 700, 9, 1000, {}, 1.1f, 5, 2, {"MAIN"}},
        {"a very tall view takes three", 700, 900, 16, 1000, {}, 1.1f, 6, 3, {"MAIN"}},
        {"a small view has small cards", 400, 300, 3, 1000, {}, 0.8f, 3, 1, {"MAIN"}},
        {"unnamed groups", 700, 500, 4, 2, {}, 1.1f, 2, 1, {"MAIN", "MORE 1"}},
        {"equal names share a page", 700, 500, 4, 2, {"A", "A"}, 1.1f, 4, 1, {"A"}},
        {"named and overflowing", 700, 500, 12, 6, {"ONE", "TWO"}, 1.1f, 6, 1, {"ONE", "TWO"}},
    };
    for (const Case& c : cases) {
        Harness h(c.w, c.h);
        knobs(h, c.items, c.perGroup, c.names);
        h.frame();
        h.frame();  // the plan reads the previous frame's groups
        const Dock& d = h.panel.dock;
        EXPECT_FLOAT_EQ(d.unit, c.unit) << c.what;
        EXPECT_EQ(d.columns, c.columns) << c.what;
        EXPECT_EQ(d.rows, c.rows) << c.what;
        EXPECT_EQ(d.tabNames, c.pages) << c.what;
        EXPECT_EQ(d.tabCount, int(c.pages.size())) << c.what;
        // The tab strip adds 30 points when there is more than one page. The first case is thus 94
        // * 1.1 + 30 + 30 = 163.4 high.
        const float strip = c.pages.size() >= 2 || c.items > c.columns * c.rows ? 30.f : 0.f;
        EXPECT_NEAR(d.height, float(c.rows) * 94 * c.unit + strip + 30, 0.01f) << c.what;
    }
}

TEST(DockLayout, PagesOfTheCardsPageAndOverflowNumbering) {
    Harness h(700, 500);
    h.panel.body = [](PanelContext& ctx) {
        for (int i = 0; i < 3; ++i) ctx.dockItem(knob(ctx, "m" + std::to_string(i), "M", uint32_t(i), 0));
        // Nine cards over seven columns leave two for a further page. MAIN holds the first place
        // in the list, so that page is the third and is numbered 3, not 2.
        for (int i = 0; i < 9; ++i) {
            DockItem it = knob(ctx, "d" + std::to_string(i), "D", uint32_t(10 + i), 3);
            it.page = "DETECTOR";  // the page decides before the group
            it.group = "IGNORED";
            ctx.dockItem(it);
        }
    };
    h.frame();
    h.frame();
    // Seven columns: DETECTOR overflows into a page named by its place in the whole list.
    EXPECT_EQ(h.panel.dock.tabNames, (std::vector<std::string>{"MAIN", "DETECTOR", "DETECTOR 3"}));
}

// An empty dock must also give up its hit area, or it would swallow touches meant for the panel.
TEST(DockLayout, NoItemsNoDock) {
    Harness h(700, 500);
    h.panel.body = [](PanelContext&) {};
    h.frame();
    h.frame();
    EXPECT_EQ(h.panel.dock.height, 0);
    EXPECT_TRUE(h.panel.dock.hitRects.empty() || h.panel.dock.hitRects[0].h <= 0);
}

TEST(DockLayout, TabsTurnIntoDotsWhenTheNamesDoNotFit) {
    for (const bool narrow : {false, true}) {
        Harness h(narrow ? 300 : 700, 500);
        const std::vector<std::string> names =
            narrow ? std::vector<std::string>{"FIRST GROUP", "SECOND GROUP", "THIRD GROUP"}
                   : std::vector<std::string>{"ONE", "TWO", "THREE"};
        // Narrow: one card per page, so the strip is one card wide.
        knobs(h, narrow ? 3 : 15, narrow ? 1 : 5, names);
        h.frame();
        h.frame();
        h.frame();
        const Dock& d = h.panel.dock;
        ASSERT_EQ(d.tabRects.size(), 3u) << narrow;
        // Dots have a fixed width of 18, whereas a tab is sized to hold its name, so the width
        // tells the two forms apart.
        for (const auto& r : d.tabRects) {
            if (narrow)
                EXPECT_FLOAT_EQ(r.w, 18);
            else
                EXPECT_GT(r.w, 18);
        }
        // The middle name is drawn exactly when the strip shows tabs; dots carry no text.
        EXPECT_EQ(h.rec.findText(names[1]) != nullptr, !narrow);
        // A tap on a tab (or a dot) selects its page.
        h.tap(d.tabRects[2].x + d.tabRects[2].w / 2, d.tabRects[2].y + 11);
        EXPECT_EQ(h.panel.dock.selectedTab, 2) << narrow;
    }
}

struct SwipeFixture : ::testing::Test {
    Harness h{700, 500};
    void SetUp() override {
        knobs(h, 20);  // three pages of 7, 7, 6
        h.frame();
        h.frame();
        // A fatal failure here keeps the test bodies from running, as their swipes assume three
        // pages.
        ASSERT_EQ(h.panel.dock.tabCount, 3);
    }
    float pageWidth() const { return h.panel.dock.content.w; }
    // Runs the page animation to its end. A drag started earlier would begin from a scroll
    // position between two pages, and the exact comparisons with the page width would fail.
    void settle() {
        for (int i = 0; i < 40; ++i) h.frame();
    }
};

TEST_F(SwipeFixture, TwentyPercentMovesTenPercentSpringsBackTwoWidthsMoveOne) {
    // Taken once while the first page is at rest. The later drags reuse this point, whatever card
    // lies under it by then, since a swipe may start on a knob.
    const float x = h.cx("k3"), y = h.cy("k3");
    h.drag(x, y, -0.2f * pageWidth(), 0);
    EXPECT_EQ(h.panel.dock.selectedTab, 1);
    settle();
    EXPECT_FLOAT_EQ(h.panel.dock.scroll, pageWidth());
    // A positive distance moves towards the earlier page, but a tenth of the width is too little,
    // so the selection stays at 1.
    h.drag(x, y, 0.1f * pageWidth(), 0);
    EXPECT_EQ(h.panel.dock.selectedTab, 1);  // springs back
    settle();
    h.drag(x, y, 0.2f * pageWidth(), 0);
    EXPECT_EQ(h.panel.dock.selectedTab, 0);
    settle();
    // The finger travels more than two page widths from page 0, where a choice by nearest page
    // would land on the last one.
    h.drag(x, y, -2.1f * pageWidth(), 0, 8);
    EXPECT_EQ(h.panel.dock.selectedTab, 1);  // one page however far
    EXPECT_TRUE(h.host.edits.empty());       // no swipe ever touched a knob
}

TEST_F(SwipeFixture, TheStripRubberBandsPastItsEnds) {
    const float x = h.cx("k3"), y = h.cy("k3");
    h.frame(kit_test::press(x, y));
    // The first move settles that this is a swipe. The whole distance from the press counts
    // afterwards, so the next frame is measured from 100 and not from 80.
    h.frame(kit_test::held(x + 20, y));
    h.frame(kit_test::held(x + 100, y));
    // There is no page before the first, so the strip follows at 0.35 of the finger's way: 100
    // points give a scroll of -35.
    EXPECT_NEAR(h.panel.dock.scroll, -100 * 0.35f, 0.01f);
    EXPECT_TRUE(h.frame(kit_test::held(x + 100, y)));  // a swipe asks for frames
    h.frame(kit_test::release(x + 100, y));
    EXPECT_EQ(h.panel.dock.selectedTab, 0);
}

// Three knobs over addresses 0 .. 2 on one page.
struct KnobFixture : ::testing::Test {
    Harness h{700, 500};
    void SetUp() override {
        knobs(h, 3);
        h.frame();
        h.frame();
    }
};

TEST_F(KnobFixture, VerticalDragEditsHorizontalNeverDoublePressResets) {
    h.host.values[2] = 0.3f;
    const float x = h.cx("k2"), y = h.cy("k2");

    h.drag(x, y, 0, -44);  // 44 points up: a fifth of the range
    // Must stop the test when it fails, because the checks below read the first and last edit.
    ASSERT_GE(h.host.edits.size(), 3u);
    EXPECT_EQ(h.host.edits.front(), (Edit{2, 0.3f, 0}));
    for (size_t i = 1; i + 1 < h.host.edits.size(); ++i) EXPECT_EQ(h.host.edits[i].phase, 1);
    EXPECT_EQ(h.host.edits.back().phase, 2);
    // The full drag counts, including the part that settled the direction: 0.3 + 44 / 220 = 0.5.
    EXPECT_NEAR(h.host.edits.back().value, 0.5f, 1e-5f);

    h.host.edits.clear();
    // The 3 points of vertical travel must not leak into the knob: once the press is a swipe, not
    // even a begin is sent.
    h.drag(x, y, -60, 3);  // mostly sideways: a swipe
    EXPECT_TRUE(h.host.edits.empty());

    h.host.edits.clear();
    h.host.values[2] = 0.9f;
    h.frame(kit_test::press(x, y, true));  // double press
    // The reset is a complete gesture within one frame: begin at the old 0.9, change to the
    // default 0.5, end at 0.5. It does not wait for the release.
    EXPECT_EQ(h.host.edits, (std::vector<Edit>{{2, 0.9f, 0}, {2, 0.5f, 1}, {2, 0.5f, 2}}));
    h.frame(kit_test::release(x, y));
    EXPECT_EQ(h.host.edits.size(), 3u);  // the release of a reset press does nothing more
}

TEST_F(KnobFixture, FineDragMovesAFifth) {
    h.host.values[1] = 0.5f;
    const float x = h.cx("k1"), y = h.cy("k1");
    h.frame(kit_test::press(x, y));
    h.frame(kit_test::held(x, y - 10));     // decides: vertical, 10 points up
    h.frame(kit_test::held(x + 50, y - 32));  // 22 more up while 50 aside
    h.frame(kit_test::release(x + 50, y - 32));
    // The two moves run at different rates: 10 / 220 in full and then 22 / 220 at a fifth, which
    // gives about 0.5 + 0.045 + 0.02 = 0.565.
    EXPECT_NEAR(h.host.values[1], 0.5f + 10.f / 220 + 0.2f * 22.f / 220, 1e-5f);
}

TEST(DockCards, MenusAndDisabledCardsTakeNoPressTogglesTapIdentitiesStayApart) {
    Harness h(700, 500);
    int taps[2] = {0, 0}, disabledTaps = 0;
    std::vector<int> chosen;
    h.panel.body = [&](PanelContext& ctx) {
        for (int i = 0; i < 2; ++i) {
            DockItem t;
            t.kind = DockItem::toggle;
            // The id and not the label identifies a card. If presses went by label, a tap on the
            // second RELEASE could reach the first one's handler.
            t.id = i == 0 ? "a.release" : "b.release";
            t.label = "RELEASE";  // equal labels, two cards
            t.valueText = "ON";
            t.onTap = [&taps, i](PanelContext&) { ++taps[i]; };
            ctx.dockItem(t);
        }
        DockItem off;
        // This card has no id, so it is known by its label, which is how the test looks it up
        // below.
        off.kind = DockItem::button;
        off.label = "OFF";
        off.enabled = false;
        off.onTap = [&](PanelContext&) { ++disabledTaps; };
        ctx.dockItem(off);
        DockItem menu;
        menu.kind = DockItem::menu;
        menu.id = "m.mode";
        menu.label = "MODE";
        menu.items = {"Stereo", "Mid", "Side"};
        menu.selected = 1;
        menu.valueText = "Mid";
        menu.onChoose = [&](PanelContext&, int32_t i) { chosen.push_back(i); };
        ctx.dockItem(menu);
        // The copy shares the label, the entries and the handler, so the id alone separates the
        // two menus.
        DockItem menu2 = menu;
        menu2.id = "m.other";
        ctx.dockItem(menu2);
    };
    h.frame();
    h.frame();
    h.tap(h.cx("b.release"), h.cy("b.release"));
    EXPECT_EQ(taps[0], 0);
    EXPECT_EQ(taps[1], 1);
    h.tap(h.cx("OFF"), h.cy("OFF"));
    EXPECT_EQ(disabledTaps, 0);
    // A tap on a menu card neither chooses an entry nor captures the pointer; choices arrive
    // through KMPanelMenuChoose.
    h.tap(h.cx("m.mode"), h.cy("m.mode"));
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(h.panel.dock.captured);

    // Each menu card leaves an anchor under its id over its field.
    ASSERT_EQ(KMPanelMenuAnchorCount(&h.panel), 2);
    float x, y, w, hh;
    int32_t current, count;
    ASSERT_STREQ(KMPanelMenuAnchorInfo(&h.panel, 0, &x, &y, &w, &hh, &current, &count), "m.mode");
    // The output pointers may be null when a caller wants just the id.
    EXPECT_STREQ(KMPanelMenuAnchorInfo(&h.panel, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), "m.other");
    const auto card = h.card("m.mode");
    const float unit = h.panel.dock.unit;
    // The field is placed within the card in card units, then scaled: 3 in from the left, 20 down,
    // 74 by 30. A margin of 3 on both sides of 74 makes up the 80 units of a card.
    EXPECT_FLOAT_EQ(x, card.x + 3 * unit);
    EXPECT_FLOAT_EQ(y, card.y + 20 * unit);
    EXPECT_FLOAT_EQ(w, 74 * unit);
    EXPECT_FLOAT_EQ(hh, 30 * unit);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(KMPanelMenuAnchorItem(&h.panel, 0, 2), "Side");
    // An index equal to the count, for an entry or an anchor, returns null instead of reading past
    // the list.
    EXPECT_EQ(KMPanelMenuAnchorItem(&h.panel, 0, 3), nullptr);
    EXPECT_EQ(KMPanelMenuAnchorItem(&h.panel, 2, 0), nullptr);
    EXPECT_EQ(KMPanelMenuAnchorInfo(&h.panel, 2, &x, &y, &w, &hh, &current, &count), nullptr);

    // The call comes from outside a frame, so the choice is kept until the next draw, when the
    // handler can be given a context.
    KMPanelMenuChoose(&h.panel, "m.other", 2);
    EXPECT_TRUE(chosen.empty());  // delivered in the next draw
    h.frame();
    EXPECT_EQ(chosen, std::vector<int>{2});
}

TEST(DockCards, DrawnCardsShowTheirTexts) {
    Harness h(700, 500);
    h.host.values[0] = 0.75f;
    h.panel.body = [](PanelContext& ctx) {
        DockItem k = knob(ctx, "k", "LONG NAME", 0);
        // A short or compact label replaces the full one on the card. The third knob has neither
        // and must fall back to its label.
        k.shortLabel = "SHORT";
        k.valueText = "75 %";
        k.leftText = "0";
        k.rightText = "100";
        ctx.dockItem(k);
        DockItem c = knob(ctx, "c", "LABEL ONLY", 1);
        c.compactLabel = "CMP";
        ctx.dockItem(c);
        DockItem l = knob(ctx, "l", "LABEL ONLY", 2);
        ctx.dockItem(l);
    };
    h.frame();
    h.frame();
    for (const char* text : {"SHORT", "75 %", "0", "100", "CMP", "LABEL ONLY"})
        EXPECT_NE(h.rec.findText(text), nullptr) << text;
    EXPECT_EQ(h.rec.findText("LONG NAME"), nullptr);
    // The value arc of the knob at 0.75 in the accent colour.
    const QelUITheme theme = kit::theme(h.rec.context());
    bool accentArc = false;
    // Red and green are enough to recognise the accent; alpha is left out of the comparison, and
    // one matching stroke suffices.
    for (const auto& d : h.rec.ofKind(NvgDrawRecord::Stroke))
        if (d.innerColor.r == theme.colors[3].r && d.innerColor.g == theme.colors[3].g) accentArc = true;
    EXPECT_TRUE(accentArc);
}

TEST(DockSections, TallerCardsWithOneHeadingPerRun) {
    Harness h(700, 500);
    h.panel.body = [](PanelContext& ctx) {
        ctx.dockItem(knob(ctx, "lim.release", "RELEASE", 0, 1));
        for (const char* id : {"lim.linkTransients", "lim.linkRelease"}) {
            DockItem it = knob(ctx, id, "RELEASE", 1, 1);
            // The section is set on the last two cards only, yet the row keeps one height: the
            // first card grows from 94 to 110 units as well.
            it.section = "CHANNEL LINKING";
            ctx.dockItem(it);
        }
    };
    h.frame();
    h.frame();
    const Dock& d = h.panel.dock;
    EXPECT_FLOAT_EQ(d.cardHeight(), 110);
    EXPECT_NEAR(d.height, 110 * d.unit + 30, 0.01f);
    EXPECT_NEAR(h.card("lim.release").h, 110 * d.unit, 0.01f);
    int headings = 0;
    // Counts the texts drawn, since a heading repeated over each card of the run would still pass
    // a plain search.
    for (const auto& t : h.rec.texts()) headings += t == "CHANNEL LINKING";
    EXPECT_EQ(headings, 1);
    // The two "RELEASE" cards are two cards.
    EXPECT_NE(h.cx("lim.release"), h.cx("lim.linkRelease"));
}

TEST(DockInsets, RightInsetAndStripHeight) {
    Harness h(700, 500);
    float reserve = 0;
    float strip = 0;
    h.panel.body = [&](PanelContext& ctx) {
        // The reserve is read and the insets are set in the same call of the body, so several
        // frames are drawn before the values are compared.
        reserve = ctx.dockReserve;
        ctx.dockInsetRight = 100;
        ctx.dockStripHeight = strip;
        for (int i = 0; i < 3; ++i) ctx.dockItem(knob(ctx, "k" + std::to_string(i), "K", uint32_t(i)));
    };
    h.frame();
    h.frame();
    h.frame();
    const float scale = h.panel.scaleFor(700, 500);
    const Dock& d = h.panel.dock;
    // Cards centred in the width left of the inset.
    EXPECT_NEAR(d.area.x + d.area.w / 2, (700 - 100 * scale) / 2, 1);
    const float plainReserve = reserve, plainTop = d.area.y;
    // The body holds this variable by reference, so the new height takes effect from the next
    // frame on.
    strip = 20;
    h.frame();
    h.frame();
    h.frame();
    EXPECT_NEAR(reserve, plainReserve + 20, 0.01f);
    EXPECT_NEAR(d.area.y, plainTop, 0.01f);  // the surface stays where it was, the room is above
    // The reserve is in design units and the height in view points, so both the old reserve and
    // the extra 20 are multiplied by the scale.
    EXPECT_NEAR(d.height, plainReserve * scale + 20 * scale, 0.01f);
}

TEST(DockPreset, ControlUnderTheTitleAndItsRectangle) {
    Harness h(700, 500);
    knobs(h, 2);
    float x, y, w, hh;
    h.frame();
    // A null preset name means that there is no control at all, unlike the empty name below, which
    // still gets one.
    EXPECT_EQ(KMPanelPresetRect(&h.panel, &x, &y, &w, &hh), 0);  // no preset name
    h.cb.presetName = "";
    h.cb.title = "Title";
    h.frame();
    ASSERT_EQ(KMPanelPresetRect(&h.panel, &x, &y, &w, &hh), 1);
    EXPECT_NE(h.rec.findText("Preset"), nullptr);  // an empty name reads "Preset"
    EXPECT_FLOAT_EQ(x, 6);
    EXPECT_FLOAT_EQ(y, 74 - 7);  // under the large title
    EXPECT_FLOAT_EQ(hh, 44);
    EXPECT_GT(w, 40);
    h.cb.presetName = "Warm Glue";
    h.frame();
    EXPECT_NE(h.rec.findText("Warm Glue"), nullptr);
    EXPECT_EQ(KMPanelPresetRect(nullptr, &x, &y, &w, &hh), 0);
}

TEST(DockFolds, AHorizontalFoldGivesTheDockEverythingBelowIt) {
    Harness h(700, 800);
    knobs(h, 12);
    h.cb.foldTop = 380;
    h.cb.foldBottom = 420;
    h.cb.hasFoldY = 1;
    h.frame();
    h.frame();
    const Dock& d = h.panel.dock;
    // The dock starts at the lower edge of the fold, 420, and not at its top, so nothing is laid
    // out across the band itself.
    EXPECT_FLOAT_EQ(d.height, 800 - 420);
    EXPECT_FLOAT_EQ(d.area.x, 0);
    EXPECT_FLOAT_EQ(d.area.w, 700);
    // The whole width is used for cards, with the same 16 points of margin and 80 units per card
    // as without a fold.
    EXPECT_EQ(d.columns, int((700 - 16) / (80 * d.unit)));
}

TEST(DockFolds, AVerticalFoldLetsTheDockSlideAwayAndBack) {
    Harness h(800, 500);
    h.panel.body = [](PanelContext& ctx) { ctx.dockItem(knob(ctx, "k", "K", 0)); };
    h.cb.foldLeft = 390;
    h.cb.foldRight = 410;
    h.frame();
    h.frame();
    Dock& d = h.panel.dock;
    EXPECT_TRUE(d.hasFoldX);
    // A press on the surface beside the card, dragged down: the dock closes.
    const float x = d.area.x + 4, y = d.area.y + 6;
    ASSERT_TRUE(d.hit(x, y));
    h.drag(x, y, 0, 60);
    // The open flag changes with the gesture, while openAmount follows over the next frames and is
    // checked after thirty of them.
    EXPECT_FALSE(d.open);
    for (int i = 0; i < 30; ++i) h.frame();
    EXPECT_FLOAT_EQ(d.openAmount, 0);
    EXPECT_NE(h.rec.findText("CONTROLS"), nullptr);
    // The handle has an area to tap while the dock is closed; without this check the tap below
    // could land on nothing.
    ASSERT_GT(d.handleRect.w, 0);
    h.tap(d.handleRect.x + 36, d.handleRect.y + 15);
    EXPECT_TRUE(d.open);
    for (int i = 0; i < 30; ++i) h.frame();
    EXPECT_FLOAT_EQ(d.openAmount, 1);
}

}  // namespace

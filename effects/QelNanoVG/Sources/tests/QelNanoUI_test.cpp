/*
 * Drives immediate-mode widgets one frame at a time and checks what each call returns and leaves
 * in the shared UI state. A small pointer helper sets position and button edges, and brackets each
 * frame with the resets the widgets rely on. Within a frame an open menu must take its input
 * first, then the widgets run, and the menu is drawn last. A press makes a widget active and the
 * release over it counts as the click, while a menu choice made in one place is collected by the
 * popup that owns the menu. Drawing is checked through a recording nanovg context.
 */
#include "QelNanoUI.h"

#include <gtest/gtest.h>

#include "HostTime.h"
#include "NvgRecorder.h"

namespace {

using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;
using WS = QelNanoUI::WidgetState;

// Pointer events applied the way the view applies them around frames: edges live for one frame.
struct Pointer {
    // Held by reference, so the UI object must outlive this helper.
    QelNanoUI& ui;
    void moveTo(double x, double y) {
        ui.mx = x;
        ui.my = y;
    }
    // Sets both the held state and the one-frame edge. The next end of frame clears the edge,
    // while the held state lasts until release.
    void press(double x, double y) {
        moveTo(x, y);
        ui.down = ui.pressed = true;
    }
    // The active widget is left in place here, because it needs to see the release while it is
    // still active to report a click.
    void release(double x, double y) {
        moveTo(x, y);
        ui.down = false;
        ui.released = true;
    }
    // What the view does around each draw.
    void beginFrame() {
        // Widgets claim hover anew in each frame, so a stale id would keep a widget hovered after
        // the pointer has left it.
        ui.hot = 0;
        ui.consumed = false;
    }
    void endFrame() {
        // Runs after the widgets. Clearing the active id any earlier would lose the click in the
        // release frame.
        if (ui.released) ui.active = 0;
        ui.pressed = ui.released = false;
    }
};

struct ButtonFrame {
    bool result;
    WS state;
};

// Runs one complete frame with a single button. An edge set on the pointer beforehand is seen by
// exactly this one call and is gone on return.
ButtonFrame buttonFrame(QelNanoUI& ui, Pointer& p, int id, const QelRect& r) {
    p.beginFrame();
    WS s = WS::normal;
    const bool result = ui.button(id, r, s);
    p.endFrame();
    return {result, s};
}

// Covers x from 10 up to 50 and y from 10 up to 30.
const QelRect kButton{10, 10, 40, 20};

TEST(QelNanoUIButton, ClickFrameByFrame) {
    QelNanoUI ui;
    Pointer p{ui};
    p.moveTo(20, 15);
    auto f = buttonFrame(ui, p, 3, kButton);
    EXPECT_FALSE(f.result);
    EXPECT_EQ(f.state, WS::hover);
    EXPECT_EQ(ui.hot, 3);

    p.press(20, 15);
    f = buttonFrame(ui, p, 3, kButton);
    EXPECT_FALSE(f.result);
    EXPECT_EQ(f.state, WS::pressed);
    EXPECT_EQ(ui.active, 3);

    // The press edge is already cleared, so the pressed look now rests on the active id and the
    // held button alone.
    f = buttonFrame(ui, p, 3, kButton);  // held
    EXPECT_EQ(f.state, WS::pressed);

    p.release(20, 15);
    f = buttonFrame(ui, p, 3, kButton);
    EXPECT_TRUE(f.result);
    // The helper's end of frame cleared the id, after the button had used it.
    EXPECT_EQ(ui.active, 0);

    f = buttonFrame(ui, p, 3, kButton);  // clicks are reported once
    EXPECT_FALSE(f.result);
}

TEST(QelNanoUIButton, PressAndReleaseMustBothBeInside) {
    // A click needs both ends inside the button. The right edge is exclusive: 10 + 40 = 50, so a
    // release at x 50 lies outside.
    struct Case {
        const char* name;
        QelPoint press, release;
        bool click;
        WS heldState;
    } cases[] = {
        {"inside", {20, 15}, {25, 18}, true, WS::pressed},
        {"starts outside", {100, 100}, {20, 15}, false, WS::hover},
        {"ends outside", {20, 15}, {100, 100}, false, WS::pressed},
        {"far edge is outside", {20, 15}, {50, 15}, false, WS::pressed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QelNanoUI ui;
        Pointer p{ui};
        p.press(c.press.x, c.press.y);
        buttonFrame(ui, p, 3, kButton);
        p.moveTo(c.release.x, c.release.y);  // dragged while held
        // Once active, the button keeps its pressed state even when the pointer is dragged off it,
        // which is why two of the cases that end outside still expect pressed.
        auto held = buttonFrame(ui, p, 3, kButton);
        if (c.heldState == WS::pressed) {
            EXPECT_EQ(held.state, WS::pressed);
        }
        p.release(c.release.x, c.release.y);
        EXPECT_EQ(buttonFrame(ui, p, 3, kButton).result, c.click);
    }
}

TEST(QelNanoUIButton, OpenMenuBlocksHoverAndClicks) {
    QelNanoUI ui;
    Pointer p{ui};
    // With a menu open the button under the pointer may not become active. The release that
    // follows then has no active widget to complete, so no click can come of it.
    ui.menuIsOpen = true;
    p.press(20, 15);
    auto f = buttonFrame(ui, p, 3, kButton);
    EXPECT_EQ(f.state, WS::normal);
    EXPECT_EQ(ui.hot, 0);
    EXPECT_EQ(ui.active, 0);
    p.release(20, 15);
    EXPECT_FALSE(buttonFrame(ui, p, 3, kButton).result);
}

TEST(QelNanoUI, DoublePressOnlyOnTheSecondOfThreeQuickPresses) {
    // Press times are read from the host clock, and a manual clock makes the intervals exact
    // without waiting.
    ostrel::platform::ManualHostClock clock;
    clock.install();
    QelNanoUI ui;
    ui.mx = 10;
    ui.my = 10;
    EXPECT_FALSE(ui.registerPress(5));
    clock.advanceSeconds(0.2);
    EXPECT_TRUE(ui.registerPress(5));
    clock.advanceSeconds(0.2);
    // This press is also just 0.2 seconds after the one before. A recognised double has to forget
    // its presses, or every further quick press would count as another double.
    EXPECT_FALSE(ui.registerPress(5));  // starts a new pair
    clock.advanceSeconds(0.2);
    EXPECT_TRUE(ui.registerPress(5));

    // Movement is limited for each axis separately and the limit of 6 is exclusive. A shift of 5.9
    // in both directions is about 8.3 in a straight line and still passes.
    struct Case {
        const char* name;
        int secondId;
        double dt, dx, dy;
        bool isDouble;
    } cases[] = {
        {"too slow", 5, 0.35, 0, 0, false},    {"other widget", 6, 0.1, 0, 0, false},
        {"moved 6 in x", 5, 0.1, 6, 0, false}, {"moved 6 in y", 5, 0.1, 0, -6, false},
        {"moved 5.9", 5, 0.1, 5.9, 5.9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object has no earlier press on record, so the first press of each case starts a
        // new pair.
        QelNanoUI u;
        u.mx = 10;
        u.my = 10;
        clock.advanceSeconds(1);
        u.registerPress(5);
        clock.advanceSeconds(c.dt);
        u.mx += c.dx;
        u.my += c.dy;
        EXPECT_EQ(u.registerPress(c.secondId), c.isDouble);
    }
}

TEST(QelNanoUIMenu, RectStaysOnScreenAndFlipsUpward) {
    QelNanoUI ui;
    ui.menuItems = {"a", "b", "c"};
    ui.menuWidth = 120;
    ui.menuOrigin = {20, 50};
    EXPECT_EQ(ui.menuRect({400, 300}), (QelRect{20, 50, 120, 74}));  // 8 + 22 x 3
    ui.menuOrigin = {350, 50};                                       // runs past the right edge
    // Unclamped, the menu would reach 350 + 120 = 470 in a view 400 wide. It moves left to 276,
    // which keeps the 4-point margin.
    EXPECT_EQ(ui.menuRect({400, 300}).x, 400 - 4 - 120);
    ui.menuOrigin = {20, 250};  // runs past the bottom: flips above the field
    const QelRect up = ui.menuRect({400, 300});
    // 250 + 74 = 324 exceeds the view height of 300, so the menu opens upward at y 172. Its origin
    // lies 2 points below the field, hence the field's bottom edge at 248.
    EXPECT_EQ(up.y, 250 - 74 - 4);
    EXPECT_EQ(up.maxY(), (250 - 2) - 2);  // 2 points above the field's bottom edge
    ui.menuOrigin = {-50, 20};
    ui.menuItems.assign(20, "x");  // taller than the view: pinned to the top margin
    EXPECT_EQ(ui.menuRect({400, 300}).x, 4);
    // Twenty rows need 8 + 22 x 20 = 448 points, which fits neither below nor above, so the top
    // margin wins over the flip.
    EXPECT_EQ(ui.menuRect({400, 300}).y, 4);
}

TEST(QelNanoUIMenu, RowsAreHitByTruncation) {
    // The row is (dy - 4) / 22 cut toward zero. At dy 2 that is -0.09 and gives row 0, where
    // rounding down would give -1. At 69.9 it is 2.995 and gives row 2, and at 71 it is 3.04, past
    // the three items, so nothing is chosen although the point is still inside the menu's 74
    // points.
    struct Case {
        double dy;  // below the menu's top
        int chosen;
    } cases[] = {{2, 0}, {4, 0}, {25.9, 0}, {26, 1}, {69.9, 2}, {71, -1}, {73.5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dy);
        QelNanoUI ui;
        ui.menuIsOpen = true;
        ui.menuOwner = 9;
        ui.menuItems = {"a", "b", "c"};
        ui.menuWidth = 120;
        ui.menuOrigin = {20, 50};
        ui.mx = 30;
        ui.my = 50 + c.dy;
        ui.pressed = true;
        ui.menuHandleInput({400, 300});
        EXPECT_FALSE(ui.menuIsOpen);
        EXPECT_TRUE(ui.consumed);
        // Owner 0 means that no choice is waiting, so the result index is only meaningful when the
        // owner is set.
        EXPECT_EQ(ui.menuResultOwner, c.chosen >= 0 ? 9 : 0);
        if (c.chosen >= 0) {
            EXPECT_EQ(ui.menuResult, c.chosen);
        }
    }
}

TEST(QelNanoUIMenu, PopupOpensChoosesAndReportsOnce) {
    NvgRecorder rec;
    QelNanoUI ui;
    Pointer p{ui};
    const QelRect field{20, 20, 100, 24};
    const std::vector<std::string> items{"One", "Two", "Three"};
    auto frame = [&] {
        p.beginFrame();
        rec.beginFrame(400, 300);
        // The menu takes its input before any widget runs, so a press on it is consumed before the
        // covered button can react.
        ui.menuHandleInput({400, 300});
        QelNanoUI::WidgetState s;
        const bool under = ui.button(50, {20, 60, 100, 40}, s);  // a button the menu covers
        const int r = ui.popup(rec.context(), 1, field, -1, 12, items, 0);
        // Rendered after the widgets so that it is painted on top of them.
        ui.menuRender(rec.context(), -1, {400, 300});
        rec.endFrame();
        p.endFrame();
        // An ASSERT macro cannot be used here, since it returns without a value and this lambda
        // returns an int.
        EXPECT_FALSE(under);
        return r;
    };
    p.press(30, 30);
    EXPECT_EQ(frame(), -1);
    p.release(30, 30);
    EXPECT_EQ(frame(), -1);
    // The popup opens on the release, because it works like a button that needs a full click.
    ASSERT_TRUE(ui.menuIsOpen);
    EXPECT_EQ(ui.menuOwner, 1);
    // The field ends at 20 + 24 = 44 and the menu starts 2 points below it.
    EXPECT_EQ(ui.menuOrigin.y, 46);
    EXPECT_EQ(ui.menuWidth, 120);

    // A press on "Two" (row 1) closes the menu; the button under it does not react.
    const QelRect m = ui.menuRect({400, 300});
    // With the menu at y 46 this is y 77, in the second row since 31 - 4 = 27 and 27 / 22 gives 1.
    // The covered button spans y 60 to 100, so the press lies over it as well.
    p.press(40, m.y + 4 + 22 + 5);
    EXPECT_EQ(frame(), 1);
    EXPECT_FALSE(ui.menuIsOpen);
    p.release(40, m.y + 4 + 22 + 5);
    EXPECT_EQ(frame(), -1);  // reported once
}

TEST(QelNanoUIMenu, PressOutsideOnlyCloses) {
    QelNanoUI ui;
    Pointer p{ui};
    ui.menuIsOpen = true;
    ui.menuOwner = 1;
    ui.menuItems = {"a"};
    ui.menuWidth = 120;
    ui.menuOrigin = {20, 50};
    p.press(300, 250);
    // The consumed flag is reset here, so this has to come before the menu handles the press, or
    // the button would see the press as unclaimed.
    p.beginFrame();
    ui.menuHandleInput({400, 300});
    WS s;
    ui.button(4, {290, 240, 20, 20}, s);
    p.endFrame();
    EXPECT_FALSE(ui.menuIsOpen);
    EXPECT_EQ(ui.menuResultOwner, 0);
    EXPECT_EQ(ui.active, 0);  // the consumed press went to no widget
}

TEST(QelNanoUIDrawing, PopupWithoutCurrentDrawsEmptyFieldAndChevron) {
    NvgRecorder rec;
    const int font = rec.loadTestFont();
    QelNanoUI ui;
    rec.beginFrame(200, 100);
    ui.popup(rec.context(), 1, {10, 10, 100, 24}, font, 12, {"One"}, -1);
    rec.endFrame();
    EXPECT_TRUE(rec.texts().empty());
    const auto fills = rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NEAR(fills[0].innerColor.a, 16 / 255.0, 1e-6);  // field, not hovered
    const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
    // Strokes are recorded in drawing order, outline first, so index 1 below is the chevron.
    ASSERT_EQ(strokes.size(), 2u);                  // field outline and chevron
    EXPECT_NEAR(strokes[1].innerColor.r, 1, 1e-6);  // textDim, not the accent
    EXPECT_NEAR(strokes[1].innerColor.a, 150 / 255.0, 1e-6);

    // Drops the draws of the first frame, which would otherwise be mixed with those of the second.
    rec.clear();
    rec.beginFrame(200, 100);
    ui.popup(rec.context(), 1, {10, 10, 100, 24}, font, 12, {"One"}, 0);
    rec.endFrame();
    const auto* text = rec.findText("One");
    ASSERT_NE(text, nullptr);
    // The label starts 8 points inside the field's left edge at 10, and the active scissor clips
    // names that are too long for the field.
    EXPECT_EQ(text->textX, 18);
    EXPECT_TRUE(text->scissor.active);
}

TEST(QelNanoUIDrawing, ToggleHitAreaAndKnobSide) {
    NvgRecorder rec;
    QelNanoUI ui;
    Pointer p{ui};
    const QelRect r{10, 10, 40, 20};
    // A press just outside the track but inside the 4-point margin clicks.
    p.press(52, 12);
    p.beginFrame();
    rec.beginFrame(200, 100);
    ui.toggle(rec.context(), 2, r, false, nvgRGBA(0, 200, 0, 255));
    rec.endFrame();
    p.endFrame();
    p.release(52, 12);
    p.beginFrame();
    rec.clear();
    rec.beginFrame(200, 100);
    // The toggle only reports the click. The value is passed in by the caller, which lets this
    // frame draw the on state directly.
    EXPECT_TRUE(ui.toggle(rec.context(), 2, r, true, nvgRGBA(0, 200, 0, 255)));
    rec.endFrame();
    p.endFrame();
    const auto fills = rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_NEAR(fills[0].innerColor.g, 200 / 255.0, 1e-6);  // accent track at alpha 0.85
    EXPECT_NEAR(fills[0].innerColor.a, 0.85, 1e-6);
    // The knob sits at the right end when on: centre at maxX - h/2 = 40, radius 8.
    EXPECT_NEAR(fills[1].bounds.x + fills[1].bounds.w / 2, 40, 0.6);
    EXPECT_NEAR(fills[1].innerColor.r, 30 / 255.0, 1e-6);
}

}  // namespace

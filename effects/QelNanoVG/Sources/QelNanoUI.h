#pragma once
// Immediate-mode pointer input and widget state of one vector view, and the small widget set the
// scenes draw with. The view writes the pointer fields from touches and hover, resets `hot` and
// `consumed` before every draw and consumes the edges after it; scenes read the raw pointer or
// call the widgets below, all on the main thread inside the view's draw.
//
// Calling order within one frame: menuHandleInput() first (a press on or around an open menu is
// consumed before any widget sees it), then the widgets, then menuRender() last so the menu lies
// on top of them.
//
// A button's state, frame by frame, for a press and release inside it:
//   frame  pointer event        hot  active  state    result
//   1      hover                id   0       hover    false
//   2      press (pressed)      id   id      pressed  false
//   3      held (down)          id   id      pressed  false
//   4      release (released)   id   0       hover    true
#include <cstdint>
#include <string>
#include <vector>

#include "QelNanoGeometry.h"
#include "nanovg.h"

// Double-press memory of one view.
struct QelNanoWidgetState {
    int lastPressId = 0;
    double lastPressTime = 0;  // seconds of media time
    QelPoint lastPressPoint{};
};

// The widgets' fixed colours.
struct QelNanoStyle {
    static NVGcolor accent() { return nvgRGBA(250, 215, 60, 255); }
    static NVGcolor text() { return nvgRGBA(255, 255, 255, 230); }
    static NVGcolor textDim() { return nvgRGBA(255, 255, 255, 150); }
    static NVGcolor sectionText() { return nvgRGBA(255, 255, 255, 105); }
    static NVGcolor field() { return nvgRGBA(255, 255, 255, 16); }
    static NVGcolor fieldHover() { return nvgRGBA(255, 255, 255, 30); }
    static NVGcolor fieldStroke() { return nvgRGBA(255, 255, 255, 28); }
};

struct QelNanoUI {
    // What a button reports about itself.
    enum class WidgetState { normal, hover, pressed };

    double mx = -1, my = -1;  // pointer in view points (last touch or hover)
    bool down = false;        // a touch is held
    bool pressed = false;     // press edge, cleared after the next drawn frame
    bool released = false;    // release edge, cleared after the next drawn frame
    int hot = 0;              // widget under the pointer this frame (reset before every draw)
    int active = 0;           // widget that took the current press; 0 = none
    bool consumed = false;    // the current press was taken by the open menu (reset before draw)
    double dragStartY = 0;    // scratch for a scene's vertical drag
    double dragStartValue = 0;
    bool menuIsOpen = false;
    int menuOwner = 0;      // popup that opened the menu
    QelPoint menuOrigin{};  // top-left corner the menu was opened at
    double menuWidth = 0;
    std::vector<std::string> menuItems;
    int menuCurrent = -1;
    int menuResultOwner = 0;  // popup whose menu produced a choice not yet collected; 0 = none
    int menuResult = -1;
    QelNanoWidgetState widgets;

    // Ids are chosen by the scene, unique within a frame, never 0.

    // The primitive of every clickable widget: true once, in the frame of the release, when the
    // press that started on `id` ends with the pointer inside `rect`. While the menu is open the
    // state is normal and the button takes no input.
    bool button(int id, const QelRect& rect, WidgetState& state);

    // Double-press detection for `id`, called by a scene when its widget sees a press: true when
    // the previous press was on the same id less than 0.35 s ago and less than 6 points away in
    // each direction. A third quick press starts a new pair.
    bool registerPress(int id);

    // A popup field with the shared drop-down menu. Draws the field; returns the chosen item index
    // once (in the frame the owning popup is drawn after the choice), else -1. `font` < 0 draws
    // no text.
    int popup(NVGcontext* vg, int id, const QelRect& rect, int font, float fontSize,
              const std::vector<std::string>& items, int current);

    // The on-screen rectangle of the open menu inside a view of `size`: kept 4 points from the
    // right and left edges, flipped upward when it would run past the bottom.
    QelRect menuRect(QelSize size) const;

    // Lets the open menu take the current press: a press on a row chooses it; any press closes
    // the menu and is consumed, so nothing under it reacts.
    void menuHandleInput(QelSize size);

    // Draws the open menu (nothing when closed).
    void menuRender(NVGcontext* vg, int font, QelSize size) const;

    // An on/off switch; true when it was clicked (the scene flips its value). The hit area is
    // the rectangle grown by 4 points.
    bool toggle(NVGcontext* vg, int id, const QelRect& rect, bool on, NVGcolor accent);

    // A shadowed panel background (needs no record).
    static void panel(NVGcontext* vg, const QelRect& rect, double radius);
};

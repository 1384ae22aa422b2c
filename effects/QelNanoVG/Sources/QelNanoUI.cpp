/*
 * Hit-tests the pointer against widgets as they are drawn and returns their outcome from the same
 * call. popup() and toggle() take their clicks from button(), which tracks the pressed widget in
 * `active` across frames. A popup only records its menu in the shared menu fields;
 * menuHandleInput() later turns a press into menuResult, and the owning popup() collects it the
 * next time it is drawn. One set of menu fields means at most one menu is open at a time.
 */
#include "QelNanoUI.h"

#include <cmath>

#include "HostTime.h"

namespace {

constexpr double kDoublePressSeconds = 0.35;
constexpr double kDoublePressDistance = 6;
constexpr double kMenuRowHeight = 22;
constexpr double kMenuPad = 4;  // margin inside the menu above the first row and below the last
constexpr double kEdgeMargin = 4;

double mediaTime() { return ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime()); }

void roundedRect(NVGcontext* vg, const QelRect& r, double radius) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, float(r.x), float(r.y), float(r.width), float(r.height), float(radius));
}

}  // namespace

// A press inside claims `active`, and the release clears it wherever the pointer is, so dragging
// off before letting go cancels the click. While held, the state stays pressed even outside the
// rectangle. With the pointer outside and nothing held, `state` is not written, so callers must
// start it at normal.
bool QelNanoUI::button(int id, const QelRect& rect, WidgetState& state) {
    bool inside = false;
    if (menuIsOpen) {
        state = WidgetState::normal;
    } else if (rect.contains(mx, my)) {
        inside = true;
        hot = id;
        state = WidgetState::hover;
        if (pressed && !consumed) active = id;
    }
    if (active != id) return false;
    if (down) state = WidgetState::pressed;
    if (!released) return false;
    active = 0;
    return inside;
}

bool QelNanoUI::registerPress(int id) {
    const double now = mediaTime();
    const bool isDouble = id == widgets.lastPressId &&
                          now - widgets.lastPressTime < kDoublePressSeconds &&
                          std::fabs(mx - widgets.lastPressPoint.x) < kDoublePressDistance &&
                          std::fabs(my - widgets.lastPressPoint.y) < kDoublePressDistance;
    widgets.lastPressTime = now;
    widgets.lastPressPoint = {mx, my};
    // Storing 0, which is no widget's id, breaks the chain after a double: presses at 0, 0.2 and
    // 0.4 s return false, true, false.
    widgets.lastPressId = isDouble ? 0 : id;
    return isDouble;
}

int QelNanoUI::popup(NVGcontext* vg, int id, const QelRect& rect, int font, float fontSize,
                     const std::vector<std::string>& items, int current) {
    WidgetState state = WidgetState::normal;
    if (button(id, rect, state)) {
        // The menu opens on the release edge and menuHandleInput() acts only on presses, so the
        // opening click cannot close it. The items are copied because the menu is drawn and
        // hit-tested after this call returns.
        menuIsOpen = true;
        menuOwner = id;
        menuOrigin = {rect.minX(), rect.maxY() + 2};
        menuWidth = std::max(120.0, rect.width);
        menuItems = items;
        menuCurrent = current;
    }
    const bool open = menuIsOpen && menuOwner == id;

    roundedRect(vg, rect, 4);
    nvgFillColor(vg, state != WidgetState::normal || open ? QelNanoStyle::fieldHover()
                                                          : QelNanoStyle::field());
    nvgFill(vg);
    nvgStrokeColor(vg, QelNanoStyle::fieldStroke());
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);

    if (font >= 0 && current >= 0 && size_t(current) < items.size()) {
        nvgSave(vg);
        // Cutting 18 points off the right keeps long text clear of the arrow, whose left end is at
        // maxX - 14.5. The save and restore stop the clip from reaching later drawing.
        nvgScissor(vg, float(rect.x), float(rect.y), float(std::max(0.0, rect.width - 18)),
                   float(rect.height));
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, fontSize);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, QelNanoStyle::text());
        nvgText(vg, float(rect.minX() + 8), float(rect.midY()), items[size_t(current)].c_str(),
                nullptr);
        nvgRestore(vg);
    }

    const float cx = float(rect.maxX() - 11), m = float(rect.midY());
    nvgBeginPath(vg);
    nvgMoveTo(vg, cx - 3.5f, m - 1.5f);
    nvgLineTo(vg, cx, m + 2);
    nvgLineTo(vg, cx + 3.5f, m - 1.5f);
    nvgStrokeColor(vg, open ? QelNanoStyle::accent() : QelNanoStyle::textDim());
    nvgStrokeWidth(vg, 1.5f);
    nvgLineCap(vg, NVG_ROUND);
    nvgLineJoin(vg, NVG_ROUND);
    nvgStroke(vg);

    // Clearing the owner hands the choice out once; until this popup is drawn, the choice waits.
    if (menuResultOwner == id) {
        menuResultOwner = 0;
        return menuResult;
    }
    return -1;
}

QelRect QelNanoUI::menuRect(QelSize size) const {
    QelRect r{menuOrigin.x, menuOrigin.y, menuWidth,
              2 * kMenuPad + kMenuRowHeight * double(menuItems.size())};
    if (r.maxX() > size.width - kEdgeMargin) r.x = size.width - kEdgeMargin - r.width;
    // The left limit is applied after the right one, so a menu wider than the view starts at the
    // left margin and overruns on the right.
    if (r.x < kEdgeMargin) r.x = kEdgeMargin;
    // Three items make a height of 8 + 66 = 74. Opened at y 300 in a view 350 high, the menu would
    // end at 374, past 346, so it moves to 300 - 74 - 4 = 222.
    if (r.maxY() > size.height - kEdgeMargin) r.y = menuOrigin.y - r.height - kEdgeMargin;
    if (r.y < kEdgeMargin) r.y = kEdgeMargin;
    return r;
}

void QelNanoUI::menuHandleInput(QelSize size) {
    if (!menuIsOpen || !pressed) return;
    const QelRect r = menuRect(size);
    if (r.contains(mx, my)) {
        // An offset of 50 below the first row's top gives row 2. In the top padding the quotient
        // lies between -1 and 0 and truncates to row 0; in the bottom padding the row equals the
        // item count, so the menu closes without a choice.
        const int row = int((my - r.minY() - kMenuPad) / kMenuRowHeight);  // truncated toward zero
        if (row >= 0 && size_t(row) < menuItems.size()) {
            menuResultOwner = menuOwner;
            menuResult = row;
        }
    }
    menuIsOpen = false;
    // The menu is already closed when the widgets run, so this flag alone keeps button() from
    // claiming the same press.
    consumed = true;
}

void QelNanoUI::menuRender(NVGcontext* vg, int font, QelSize size) const {
    if (!menuIsOpen) return;
    const QelRect r = menuRect(size);
    roundedRect(vg, {r.x + 2, r.y + 3, r.width, r.height}, 5);
    nvgFillColor(vg, nvgRGBA(0, 0, 0, 90));
    nvgFill(vg);
    roundedRect(vg, r, 5);
    nvgFillColor(vg, nvgRGBA(46, 46, 52, 248));
    nvgFill(vg);
    nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 40));
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
    if (font < 0) return;
    nvgFontFaceId(vg, font);
    nvgFontSize(vg, 12);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    for (size_t i = 0; i < menuItems.size(); ++i) {
        const double y = r.y + kMenuPad + kMenuRowHeight * double(i);
        const QelRect row{r.x, y, r.width, kMenuRowHeight};
        if (row.contains(mx, my)) {
            roundedRect(vg, {r.x + 3, y, r.width - 6, kMenuRowHeight}, 3);
            nvgFillColor(vg, nvgRGBA(80, 140, 230, 200));
            nvgFill(vg);
        }
        if (int(i) == menuCurrent) {
            nvgBeginPath(vg);
            nvgCircle(vg, float(r.x + 12), float(y + 11), 3);
            nvgFillColor(vg, nvgRGBA(250, 215, 60, 255));
            nvgFill(vg);
        }
        nvgFillColor(vg, nvgRGBA(255, 255, 255, 235));
        nvgText(vg, float(r.x + 24), float(y + 11), menuItems[i].c_str(), nullptr);
    }
}

bool QelNanoUI::toggle(NVGcontext* vg, int id, const QelRect& rect, bool on, NVGcolor accent) {
    WidgetState state = WidgetState::normal;
    // The switch is drawn with the value passed in, so a click shows its new position from the
    // next draw on.
    const bool clicked = button(id, rect.insetBy(-4, -4), state);
    const double h = rect.height;
    roundedRect(vg, rect, h / 2);
    NVGcolor track =
        state != WidgetState::normal ? QelNanoStyle::fieldHover() : QelNanoStyle::field();
    if (on) track = nvgRGBAf(accent.r, accent.g, accent.b, 0.85f);
    nvgFillColor(vg, track);
    nvgFill(vg);
    nvgStrokeColor(vg, QelNanoStyle::fieldStroke());
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
    const double cx = on ? rect.maxX() - h / 2 : rect.minX() + h / 2;
    nvgBeginPath(vg);
    nvgCircle(vg, float(cx), float(rect.midY()), float(h / 2 - 2));
    nvgFillColor(vg, on ? nvgRGBA(30, 30, 36, 255) : nvgRGBA(220, 220, 228, 255));
    nvgFill(vg);
    return clicked;
}

void QelNanoUI::panel(NVGcontext* vg, const QelRect& rect, double radius) {
    const float x = float(rect.x), y = float(rect.y), w = float(rect.width), h = float(rect.height);
    const float r = float(radius);
    NVGpaint shadow =
        nvgBoxGradient(vg, x, y + 6, w, h, 2 * r, 24, nvgRGBA(0, 0, 0, 150), nvgRGBA(0, 0, 0, 0));
    nvgBeginPath(vg);
    nvgRect(vg, x - 30, y - 30, w + 60, h + 60);
    nvgRoundedRect(vg, x, y, w, h, r);
    // Makes the panel's shape a hole in the shadow, which would otherwise show through the
    // translucent fill drawn next.
    nvgPathWinding(vg, NVG_HOLE);
    nvgFillPaint(vg, shadow);
    nvgFill(vg);

    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, y, w, h, r);
    nvgFillPaint(vg, nvgLinearGradient(vg, x, y, x, y + h, nvgRGBA(40, 40, 50, 238),
                                       nvgRGBA(26, 26, 33, 238)));
    nvgFill(vg);
    nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 34));
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
}

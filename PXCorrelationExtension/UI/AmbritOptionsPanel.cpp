// The options panel: placement and scale, closing, and its rows.
#include "AmbritOptionsPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel::ambrit {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Only builds the path, so the caller must fill or stroke it next. A caller may do both on the
// same path, as dropdown and toggleRow do.
void roundedRect(NVGcontext* vg, const QelRect& r, double radius) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, float(r.x), float(r.y), float(r.width), float(r.height), float(radius));
}

// The format must take exactly one double, since nothing checks it against v. Text beyond 47
// characters is cut off, not written past the buffer.
std::string printf1(const char* format, double v) {
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Restores the pointer in view points however draw() returns.
struct PointerScale {
    QelNanoUI& ui;
    double mx, my;
    PointerScale(QelNanoUI& u, double s) : ui(u), mx(u.mx), my(u.my) {
        ui.mx = mx / s;
        ui.my = my / s;
    }
    ~PointerScale() {
        ui.mx = mx;
        ui.my = my;
    }
};

}  // namespace

// The lists are built on first use and live until the program ends, so the returned references
// stay valid. A row's menu index is an index into its list, and the list entry is what gets stored
// in the parameter.
const std::vector<float>& AmbritOptionsPanel::bandCounts() {
    static const std::vector<float> v{4, 8, 16, 32, 64, 128, 256};
    return v;
}
const std::vector<float>& AmbritOptionsPanel::lowFreqs() {
    static const std::vector<float> v{10,  16,  20,  25,  31.5f, 40,  50,  63,  80,
                                      100, 125, 160, 200, 250,   315, 500, 1000};
    return v;
}
const std::vector<float>& AmbritOptionsPanel::highFreqs() {
    static const std::vector<float> v{1000,  2000,  4000,  5000,  8000, 10000,
                                      12500, 16000, 20000, 22000, 24000};
    return v;
}
// The first entry, -1, is shown as "Off" by the row that uses this list; the others are shown as
// "below" thresholds.
const std::vector<float>& AmbritOptionsPanel::warnThresholds() {
    static const std::vector<float> v{-1, -0.5f, -0.3f, -0.2f, 0, 0.2f, 0.3f, 0.5f};
    return v;
}
const std::vector<float>& AmbritOptionsPanel::historyLengths() {
    static const std::vector<float> v{2, 5, 10, 20, 30, 60};
    return v;
}

// %g drops trailing zeros, so 31.5 gives "31.5 Hz", 1000 gives "1 kHz" and 12500 gives "12.5 kHz".
std::string AmbritOptionsPanel::frequencyText(float v) {
    return v >= 1000 ? printf1("%g kHz", double(v) / 1000) : printf1("%g Hz", double(v));
}

// Gives -1 for an empty list. A stored value that is not in the list maps to a neighbour for
// display only: 45 in the low edges is 5 from both 40 and 50, so it shows as 40 while the
// parameter keeps 45.
int AmbritOptionsPanel::nearest(const std::vector<float>& list, float value) {
    int best = -1;
    float bestDistance = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const float d = std::fabs(list[i] - value);
        if (best < 0 || d < bestDistance) {  // strictly nearer: the earlier wins a tie
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

// Each entry holds the parameter address, the caption, whether the knob runs on a logarithmic
// scale, and the text shown under it. The position in the list is added to the row's base id, so
// reordering knobs also changes their widget ids.
AmbritOptionsPanel::AmbritOptionsPanel() {
    analysisKnobs = {
        {kParamTime, "Time", true,
         [](float v) {
             // A value of 6 gives 100 and shows "100 ms"; 60 gives 1000 and shows "1.00 s".
             const double m = double(v) * 1000 / 60;  // the parameter counts sixtieths
             return m >= 1000 ? printf1("%.2f s", m / 1000) : printf1("%.0f ms", m);
         }},
        {kParamBandWidth, "Filter width", true,
         [](float v) { return printf1("\xC3\x97%.2f", double(v)); }},
    };
    // A one-entry row goes through the same knobRow as the analysis knobs; the value is shown per
    // second with two decimals.
    displayKnobs = {
        {kParamHoldDecay, "Hold fall", true, [](float v) { return printf1("%.2f /s", double(v)); }},
    };
}

// Picks one of two fixed layouts by the width available, then scales it to fit. The result is in
// view points and already includes the scale. No result means there is nothing to draw: the panel
// is neither open nor docked, or the space is 40 points or less in either direction.
std::optional<AmbritOptionsPanel::Placement> AmbritOptionsPanel::place(
    const QelNanoFrame& frame, double bottomLimit, std::optional<QelRect> docked) const {
    if (!isOpen && !docked) return std::nullopt;
    const QelRect area = docked ? docked->insetBy(10, 4) : frame.safe.insetBy(10, 10);
    if (area.width <= 40 || area.height <= 40) return std::nullopt;
    Placement p;
    p.wide = area.width >= 520;
    // These sizes are repeated in draw() and must stay equal to them, or the panel drawn there
    // would not fill the rectangle returned here. They come from the columns: 16 + 290 + 28 + 290
    // + 16 = 640 wide, or 16 + 290 + 16 = 322 for one column, and 44 + 304 + 12 = 360 or 44 + 230
    // + 304 + 12 = 590 high.
    const double W = p.wide ? 640 : 322, H = p.wide ? 360 : 590;
    // Rounding in device pixels keeps the panel's corner on a pixel edge: at ratio 2 positions
    // land on half points. A ratio of zero or less counts as 1.
    const double pr = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    double s, x, y;
    if (docked) {
        // A docked panel is centred and may grow to 1.6 times its size, while a floating one stops
        // at 1.0. The lower bound of 0.4 wins over fitting, so in a very small area the panel can
        // reach past the edges.
        s = std::clamp(std::min(area.width / W, area.height / H), 0.4, 1.6);
        x = std::round((area.midX() - W * s / 2) * pr) / pr;
        y = std::round((area.midY() - H * s / 2) * pr) / pr;
    } else {
        double avail = bottomLimit - area.minY();
        double bottom = bottomLimit;
        // The panel prefers to sit above bottomLimit. If that leaves less than 98 percent of the
        // height it could use, it takes the whole area and may cover what lies below the limit. In
        // the wide layout with an area 700 high, the switch comes when less than 352.8 points are
        // left.
        if (avail < 0.98 * std::min(area.height, H)) {
            avail = area.height;
            bottom = area.maxY();
        }
        s = std::clamp(std::min(avail / H, area.width / W), 0.4, 1.0);
        x = std::round((area.midX() - W * s / 2) * pr) / pr;
        // The bottom edge rests on the chosen limit, but the top never goes above the area; when
        // both cannot hold, the panel runs over at the bottom.
        y = std::round(std::max(area.minY(), bottom - H * s) * pr) / pr;
    }
    p.scale = s;
    p.rect = {x, y, W * s, H * s};
    return p;
}

// Handles input and draws in one pass: each row tests the pointer, writes its parameter and
// reports through act while it paints. The order is Escape, the open menu, a press outside, the
// header, the two columns, and last the menu on top. Coordinates passed in are view points;
// everything after the scale is set works in panel points.
void AmbritOptionsPanel::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame,
                              double bottomLimit, const QelRect& exclude,
                              std::optional<QelRect> docked, const Act& act) {
    if (!isOpen && !docked) return;
    // The rows use params without testing it, so they rely on this return.
    if (!params) return;
    const std::optional<Placement> placed = place(frame, bottomLimit, docked);
    if (!placed) return;
    // Set only when there is a placement, so it keeps the last drawn position while the panel is
    // hidden.
    lastPlacement = placed;
    const double s = placed->scale;
    const bool wide = placed->wide;
    const double W = wide ? 640 : 322, H = wide ? 360 : 590;

    // The pointer is restored by the destructor on every return, but the nvgSave below is not, so
    // each return after it needs its own nvgRestore.
    PointerScale pointer(ui, s);
    nvgSave(vg);
    nvgScale(vg, float(s), float(s));
    // Dividing by the scale cancels nvgScale for the origin: with x at 100 and scale 0.5, P starts
    // at 200 and is drawn at 100. The size stays at the unscaled layout size.
    const QelRect P{placed->rect.x / s, placed->rect.y / s, W, H};
    const QelSize viewSize{frame.bounds.width / s, frame.bounds.height / s};

    if (escapePending) {
        // The request is cleared before it is acted on, so one key press has one effect. If draw()
        // returned earlier for lack of room, the request waits for the next draw that gets here.
        escapePending = false;
        if (!ui.menuIsOpen) {
            act({Action::close});
            nvgRestore(vg);
            return;
        }
        ui.menuIsOpen = false;  // the first Escape closes only the menu
    }
    // The menu gets its input before the test for a press outside, because an open menu may reach
    // beyond the panel and that test ignores a press already consumed.
    ui.menuHandleInput(viewSize);

    // Only a floating panel closes on a press outside. The press is consumed so that nothing under
    // it reacts too. A press in the exclude rectangle neither closes the panel nor is consumed
    // here, so the control there can still take it.
    if (!docked && ui.pressed && !ui.consumed && !P.contains(ui.mx, ui.my)) {
        const QelRect ex{exclude.x / s, exclude.y / s, exclude.width / s, exclude.height / s};
        if (!ex.contains(ui.mx, ui.my)) {
            ui.consumed = true;
            act({Action::close});
            nvgRestore(vg);
            return;
        }
    }

    QelNanoUI::panel(vg, P, 10);
    if (fontBold >= 0) {
        nvgFontFaceId(vg, fontBold);
        nvgFontSize(vg, 13);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, QelNanoStyle::text());
        nvgText(vg, float(P.minX() + 16), float(P.minY() + 19), "Ambrit Options", nullptr);
    }
    if (!docked) {
        const QelRect C{P.maxX() - 34, P.minY() + 10, 18, 18};
        QelNanoUI::WidgetState state = QelNanoUI::WidgetState::normal;
        const bool clicked = ui.button(kCross, C, state);
        drawCross(vg, C, state);
        // There is no return here, so the rest of the panel is still handled and drawn in this
        // frame.
        if (clicked) act({Action::close});
    }
    if (fontText >= 0) {
        nvgFontFaceId(vg, fontText);
        nvgFontSize(vg, 12);
        nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
        const float tx = float(P.maxX() - 48), ty = float(P.minY() + 19);
        float b[4];
        // The hit area comes from the measured text, widened by 6 points at each side and 4 above
        // and below. This needs the font, size and alignment set just before; without a text font
        // there is no Reset button at all.
        nvgTextBounds(vg, tx, ty, "Reset", nullptr, b);
        const QelRect r{b[0] - 6.0, b[1] - 4.0, double(b[2] - b[0]) + 12, double(b[3] - b[1]) + 8};
        QelNanoUI::WidgetState state = QelNanoUI::WidgetState::normal;
        const bool clicked = ui.button(kReset, r, state);
        if (state != QelNanoUI::WidgetState::normal) {
            roundedRect(vg, r, 3);
            nvgFillColor(vg, state == QelNanoUI::WidgetState::pressed ? nvgRGBA(255, 255, 255, 50)
                                                                      : nvgRGBA(255, 255, 255, 25));
            nvgFill(vg);
        }
        nvgFillColor(vg, state != QelNanoUI::WidgetState::normal ? QelNanoStyle::text()
                                                                 : QelNanoStyle::textDim());
        nvgText(vg, tx, ty, "Reset", nullptr);
        if (clicked) act({Action::reset});
    }
    nvgBeginPath(vg);
    nvgRect(vg, float(P.minX() + 1), float(P.minY() + 38), float(P.width - 2), 1);
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 18));
    nvgFill(vg);

    const QelRect A{P.minX() + 16, P.minY() + 44, 290, 230};
    // The second column stands beside the first in the wide layout and directly below it in the
    // narrow one. The heights are fixed, so adding a row means changing them together with both
    // pairs of panel sizes.
    const QelRect D = wide ? QelRect{A.maxX() + 28, A.minY(), 290, 304}
                           : QelRect{A.minX(), A.maxY(), 290, 304};
    // An unknown parameter, or one without value names, gives an empty list; its row then shows an
    // empty field instead of failing.
    auto names = [](au::AUParameterAddress a) -> std::vector<std::string> {
        const ParameterSpec* spec = ambritParameterSpec(a);
        return spec && spec->valueStrings ? *spec->valueStrings : std::vector<std::string>{};
    };
    auto integerText = [](float v) { return printf1("%.0f", double(v)); };

    // y is passed by reference and each row moves it down by its own height, so the order of the
    // calls is the order on screen.
    double y = A.minY();
    section(vg, "ANALYSIS", A.minX(), A.width, y);
    listRow(vg, ui, "Bands", kBands, bandCounts(), integerText, kParamBanks, A, y, act);
    popupRow(vg, ui, "Spacing", kSpacing, names(kParamSpacing), kParamSpacing, A, y, act);
    listRow(vg, ui, "Low edge", kLowEdge, lowFreqs(), frequencyText, kParamFreqLo, A, y, act);
    listRow(vg, ui, "High edge", kHighEdge, highFreqs(), frequencyText, kParamFreqHi, A, y, act);
    // The last argument replaces the stored value as the current entry: any source above 0 shows
    // as entry 1. Picking an entry still stores its index, and picking the one shown changes
    // nothing.
    popupRow(vg, ui, "Source", kSource, names(kParamSource), kParamSource, A, y, act,
             params->intValue(kParamSource) > 0 ? 1 : 0);
    knobRow(vg, ui, analysisKnobs, kAnalysisKnobs, A, y, act);

    y = D.minY();
    section(vg, "DISPLAY", D.minX(), D.width, y);
    popupRow(vg, ui, "View", kView, names(kParamView), kParamView, D, y, act);
    popupRow(vg, ui, "Scale", kScale, names(kParamScale), kParamScale, D, y, act);
    popupRow(vg, ui, "Hold", kHold, names(kParamHold), kParamHold, D, y, act);
    listRow(vg, ui, "Mono warn", kMonoWarn, warnThresholds(),
            [](float v) { return v <= -0.99f ? std::string("Off") : printf1("below %+.1f", v); },
            kParamWarn, D, y, act);
    toggleRow(vg, ui, "Values on bars", kValues, kParamShowValues, D, y, act);
    knobRow(vg, ui, displayKnobs, kDisplayKnobs, D, y, act);
    section(vg, "HISTORY", D.minX(), D.width, y);
    {
        // This row is written out because it holds two controls, a toggle and a list, on one line.
        // y therefore has to be advanced by hand after both.
        label(vg, "History", D.minX(), y + 13);
        const bool on = params->values[kParamShowHistory] >= 0.5f;
        if (ui.toggle(vg, kHistory, {D.minX() + 84, y + 5, 30, 16}, on, QelNanoStyle::accent())) {
            params->set(kParamShowHistory, on ? 0 : 1);
            act({Action::changed, kParamShowHistory});
        }
        label(vg, "Length", D.minX() + 128, y + 13);
        std::vector<std::string> items;
        for (float v : historyLengths()) items.push_back(printf1("%.0f s", double(v)));
        // A stored length of 12 shows as "10 s", being 2 away from 10 and 8 from 20. It stays 12
        // until another entry is chosen, because picking the current one writes nothing.
        const int current = nearest(historyLengths(), params->values[kParamHistoryLength]);
        const int chosen = ui.popup(vg, kHistoryLength, {D.minX() + 180, y + 2, 110, 22}, fontText,
                                    12, items, current);
        if (chosen >= 0 && chosen != current) {
            params->set(kParamHistoryLength, historyLengths()[size_t(chosen)]);
            act({Action::changed, kParamHistoryLength});
        }
        y += rowH;
    }
    popupRow(vg, ui, "Beat grid", kBeatGrid, names(kParamBeatGrid), kParamBeatGrid, D, y, act);

    // A press inside that hit no widget still belongs to the panel.
    if (ui.pressed && P.contains(ui.mx, ui.my)) ui.consumed = true;
    // The menu is drawn last so it covers the rows, and before nvgRestore so it has the panel's
    // scale.
    ui.menuRender(vg, fontText, viewSize);
    nvgRestore(vg);
}

void AmbritOptionsPanel::label(NVGcontext* vg, const std::string& text, double x, double y) {
    if (fontText < 0) return;
    nvgFontFaceId(vg, fontText);
    nvgFontSize(vg, 12);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    nvgFillColor(vg, QelNanoStyle::textDim());
    nvgText(vg, float(x), float(y), text.c_str(), nullptr);
}

// The column width is passed but not used: the rule always ends 290 points from x. With a title 50
// wide it starts at x + 58 and is 232 long.
void AmbritOptionsPanel::section(NVGcontext* vg, const std::string& title, double x, double,
                                 double& y) {
    float tw = 0;
    if (fontBold >= 0) {
        nvgFontFaceId(vg, fontBold);
        nvgFontSize(vg, 10);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, QelNanoStyle::sectionText());
        // nvgText returns the x where the text ends, so subtracting the start gives the title's
        // width. Without a bold font it stays 0 and the rule starts 8 points in.
        tw = nvgText(vg, float(x), float(y + 13), title.c_str(), nullptr) - float(x);
    }
    nvgBeginPath(vg);
    nvgRect(vg, float(x) + tw + 8, float(y + 13), std::max(0.0f, 290 - tw - 8), 1);
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 16));
    nvgFill(vg);
    y += sectionH;
}

// The shared base of listRow and popupRow. A click only opens the shared menu under this row's id;
// the pick comes back through menuResult, and choose is called at most once for it. It does not
// move y; the callers do that.
void AmbritOptionsPanel::dropdown(NVGcontext* vg, QelNanoUI& ui, const std::string& text, int id,
                                  const std::vector<std::string>& items, int current,
                                  const QelRect& column, double y,
                                  const std::function<void(int)>& choose) {
    label(vg, text, column.minX(), y + 13);
    // The field starts after a 96 point label and is at most 190 wide, which is the case in a 290
    // point column.
    const QelRect F{column.minX() + 96, y + 2, std::min(column.width - 96, 190.0), 22};
    QelNanoUI::WidgetState state = QelNanoUI::WidgetState::normal;
    if (ui.button(id, F, state)) {
        // There is a single menu for all rows, so opening it here replaces whatever was open, and
        // menuOwner tells which field to light up.
        ui.menuIsOpen = true;
        ui.menuOwner = id;
        ui.menuOrigin = {F.minX(), F.maxY() + 2};
        ui.menuWidth = std::max(120.0, F.width);
        ui.menuItems = items;
        ui.menuCurrent = current;
    }
    const bool open = ui.menuIsOpen && ui.menuOwner == id;
    roundedRect(vg, F, 4);
    nvgFillColor(vg, state != QelNanoUI::WidgetState::normal || open ? QelNanoStyle::fieldHover()
                                                                      : QelNanoStyle::field());
    nvgFill(vg);
    nvgStrokeColor(vg, QelNanoStyle::fieldStroke());
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
    // The bounds test covers an empty list and an index of -1 from nearest; the field is then
    // drawn without text.
    if (fontText >= 0 && current >= 0 && size_t(current) < items.size()) {
        nvgSave(vg);
        // Long names are cut before the arrow, which has the last 18 points. The surrounding save
        // and restore keep this clipping from reaching the arrow and later rows.
        nvgIntersectScissor(vg, float(F.minX()), float(F.minY()), float(F.width - 18), 22);
        nvgFontFaceId(vg, fontText);
        nvgFontSize(vg, 12);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, QelNanoStyle::text());
        nvgText(vg, float(F.minX() + 8), float(F.midY()), items[size_t(current)].c_str(), nullptr);
        nvgRestore(vg);
    }
    const float cx = float(F.maxX() - 11), cy = float(F.midY());
    nvgBeginPath(vg);
    nvgMoveTo(vg, cx - 3.5f, cy - 1.5f);
    nvgLineTo(vg, cx, cy + 2);
    nvgLineTo(vg, cx + 3.5f, cy - 1.5f);
    nvgStrokeColor(vg, open ? QelNanoStyle::accent() : QelNanoStyle::textDim());
    nvgStrokeWidth(vg, 1.5f);
    nvgLineCap(vg, NVG_ROUND);
    nvgLineJoin(vg, NVG_ROUND);
    nvgStroke(vg);

    if (ui.menuResultOwner == id) {
        // Clearing the owner makes the pick count once. Ids must be distinct and not 0, since 0
        // here means that no result is waiting.
        ui.menuResultOwner = 0;
        if (ui.menuResult >= 0 && ui.menuResult != current) choose(ui.menuResult);
    }
}

void AmbritOptionsPanel::listRow(NVGcontext* vg, QelNanoUI& ui, const std::string& text, int id,
                                 const std::vector<float>& values,
                                 const std::function<std::string(float)>& format,
                                 au::AUParameterAddress address, const QelRect& column, double& y,
                                 const Act& act) {
    std::vector<std::string> items;
    items.reserve(values.size());
    for (float v : values) items.push_back(format(v));
    const int current = nearest(values, params->values[size_t(address)]);
    // items was built one for one from values, so the menu index is valid for both. Capturing by
    // reference is fine because choose runs only inside this call.
    dropdown(vg, ui, text, id, items, current, column, y, [&](int i) {
        params->set(address, values[size_t(i)]);
        act({Action::changed, address});
    });
    y += rowH;
}

// The parameter's value is the index itself, so the names must be in the order of the raw values.
// A current of 0 or more overrides what is stored.
void AmbritOptionsPanel::popupRow(NVGcontext* vg, QelNanoUI& ui, const std::string& text, int id,
                                  const std::vector<std::string>& names,
                                  au::AUParameterAddress address, const QelRect& column, double& y,
                                  const Act& act, int current) {
    // With no names the upper bound becomes 0 instead of -1, as std::clamp needs a low bound no
    // greater than the high one.
    if (current < 0)
        current = std::clamp(params->intValue(address), 0, std::max(0, int(names.size()) - 1));
    dropdown(vg, ui, text, id, names, current, column, y, [&](int i) {
        params->set(address, float(i));
        act({Action::changed, address});
    });
    y += rowH;
}

// Works each knob as a position p from 0 to 1: the value is turned into p, the pointer moves p,
// and p is turned back into a value. An empty row returns without using any height.
void AmbritOptionsPanel::knobRow(NVGcontext* vg, QelNanoUI& ui, const std::vector<Knob>& knobs,
                                 int baseId, const QelRect& column, double& y, const Act& act) {
    if (knobs.empty()) return;
    // Knobs stand 72 points apart until they no longer fit: two have centres at 36 and 108, while
    // five would get 58 each.
    const double cw = std::min(72.0, 290.0 / double(knobs.size()));
    for (size_t i = 0; i < knobs.size(); ++i) {
        const Knob& k = knobs[i];
        const int id = baseId + int(i);
        const double cx = column.minX() + cw * (double(i) + 0.5), cy = y + 30;
        if (fontText >= 0) {
            nvgFontFaceId(vg, fontText);
            nvgFontSize(vg, 10);
            nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
            nvgFillColor(vg, QelNanoStyle::textDim());
            nvgText(vg, float(cx), float(y + 6), k.name.c_str(), nullptr);
        }
        const AmbritParams::Range r = params->range(k.address);
        const double lo = r.lo, hi = r.hi;
        auto position = [&](double v) {
            // Equal ratios take equal travel: in a range of 1 to 100, the value 10 sits at 0.5.
            // The guards avoid dividing by zero for an empty range. A log knob needs a low end
            // above 0, because the way back also divides by it.
            if (k.log) return lo > 0 && hi > lo ? std::log(v / lo) / std::log(hi / lo) : 0.0;
            return hi > lo ? (v - lo) / (hi - lo) : 0.0;
        };
        double p = position(params->values[size_t(k.address)]);
        const double p0 = position(AmbritParams::defaults()[size_t(k.address)]);

        // Read before the press is handled, so the frame of the press skips the drag code below
        // and a plain press writes nothing.
        const bool wasActive = ui.active == id;
        bool write = false, hovered = false;
        if (!ui.menuIsOpen) {
            const QelRect hit{cx - 20, cy - 20, 40, 40};
            if (hit.contains(ui.mx, ui.my)) {
                hovered = true;
                ui.hot = id;
                if (ui.pressed && !ui.consumed) {
                    ui.active = id;
                    ui.dragStartY = ui.my;
                    ui.dragStartValue = p;
                    // When this press counts as a reset, the knob jumps to its default. The drag
                    // start moves there as well, so holding on and dragging continues from the
                    // default.
                    if (ui.registerPress(id)) {
                        ui.dragStartValue = p0;
                        p = p0;
                        write = true;
                    }
                }
            }
        }
        // Outside the hit test, so a drag goes on when the pointer leaves the knob, and the knob
        // is released even when a menu is open.
        if (wasActive) {
            if (ui.down) {
                // 200 panel points cover the full range, upwards raising the value: 50 points up
                // adds 0.25. Measuring from the start of the drag, not from the last frame, keeps
                // rounding from adding up.
                p = std::clamp(ui.dragStartValue + (ui.dragStartY - ui.my) / 200, 0.0, 1.0);
                write = true;
            } else {
                ui.active = 0;
            }
        }
        if (write) {
            // The inverse of position: for 1 to 100 on the log scale, 0.5 gives 1 * 100^0.5 = 10.
            const double value = k.log ? lo * std::pow(hi / lo, p) : lo + (hi - lo) * p;
            params->set(k.address, float(value));
            // act is called after the value is stored, here and in the other rows, so the receiver
            // can read the new value from params. During a drag this happens on each frame, moved
            // or not.
            act({Action::changed, k.address});
        }

        const bool highlighted = hovered || ui.active == id;
        // The y axis points down, so 3/4 pi is the lower left and the sweep runs clockwise over
        // 270 degrees to the lower right. At p = 0.5 the angle is 3/2 pi, straight up.
        const double a = 3 * kPi / 4 + std::clamp(p, 0.0, 1.0) * 3 * kPi / 2;
        nvgBeginPath(vg);
        nvgArc(vg, float(cx), float(cy), 16, float(3 * kPi / 4), float(9 * kPi / 4), NVG_CW);
        nvgStrokeColor(vg, highlighted ? nvgRGBA(255, 255, 255, 48) : nvgRGBA(255, 255, 255, 30));
        nvgStrokeWidth(vg, 3);
        nvgLineCap(vg, NVG_ROUND);
        nvgStroke(vg);
        // At the low end the arc is skipped, as the round line caps could otherwise leave a dot
        // there.
        if (a > 3 * kPi / 4 + 0.001) {
            nvgBeginPath(vg);
            nvgArc(vg, float(cx), float(cy), 16, float(3 * kPi / 4), float(a), NVG_CW);
            nvgStrokeColor(vg, QelNanoStyle::accent());
            nvgStrokeWidth(vg, 3);
            nvgStroke(vg);
        }
        nvgBeginPath(vg);
        nvgCircle(vg, float(cx), float(cy + 2), 12);
        nvgFillPaint(vg, nvgRadialGradient(vg, float(cx), float(cy + 2), 8, 13,
                                           nvgRGBA(0, 0, 0, 120), nvgRGBA(0, 0, 0, 0)));
        nvgFill(vg);
        nvgBeginPath(vg);
        nvgCircle(vg, float(cx), float(cy), 10);
        nvgFillPaint(vg, nvgLinearGradient(vg, float(cx), float(cy - 10), float(cx), float(cy + 10),
                                           highlighted ? nvgRGBA(74, 74, 88, 255)
                                                       : nvgRGBA(62, 62, 74, 255),
                                           nvgRGBA(28, 28, 34, 255)));
        nvgFill(vg);
        nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 140));
        nvgStrokeWidth(vg, 1);
        nvgStroke(vg);
        nvgBeginPath(vg);
        nvgMoveTo(vg, float(cx + 3.5 * std::cos(a)), float(cy + 3.5 * std::sin(a)));
        nvgLineTo(vg, float(cx + 8.5 * std::cos(a)), float(cy + 8.5 * std::sin(a)));
        nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 235));
        nvgStrokeWidth(vg, 2);
        nvgLineCap(vg, NVG_ROUND);
        nvgStroke(vg);
        if (fontText >= 0 && k.format) {
            nvgFontFaceId(vg, fontText);
            nvgFontSize(vg, 10);
            nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
            nvgFillColor(vg, QelNanoStyle::text());
            // Read back from params rather than computed from p, so the text shows what set()
            // actually stored.
            const std::string v = k.format(params->values[size_t(k.address)]);
            nvgText(vg, float(cx), float(cy + 28), v.c_str(), nullptr);
        }
    }
    y += knobRowH;
}

void AmbritOptionsPanel::toggleRow(NVGcontext* vg, QelNanoUI& ui, const std::string& text, int id,
                                   au::AUParameterAddress address, const QelRect& column,
                                   double& y, const Act& act) {
    label(vg, text, column.minX(), y + 13);
    const QelRect S{column.minX() + 96, y + 5, 30, 16};
    // The state is read before the click is handled, so the switch is painted in its old position
    // and flips on the next draw.
    const bool on = params->values[size_t(address)] >= 0.5f;
    QelNanoUI::WidgetState state = QelNanoUI::WidgetState::normal;
    // The clickable area reaches 4 points beyond the switch on all sides, making it 38 by 24.
    const bool clicked = ui.button(id, S.insetBy(-4, -4), state);
    roundedRect(vg, S, 8);
    const NVGcolor accent = QelNanoStyle::accent();
    nvgFillColor(vg, on ? nvgRGBAf(accent.r, accent.g, accent.b, 0.85f)
                 : state != QelNanoUI::WidgetState::normal ? QelNanoStyle::fieldHover()
                                                           : QelNanoStyle::field());
    nvgFill(vg);
    nvgStrokeColor(vg, QelNanoStyle::fieldStroke());
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
    nvgBeginPath(vg);
    // The dot's centre is 8 points from the end it rests at, which is also the corner radius, so
    // it sits in the middle of the rounding.
    nvgCircle(vg, float(on ? S.maxX() - 8 : S.minX() + 8), float(S.minY() + 8), 6);
    nvgFillColor(vg, on ? nvgRGBA(30, 30, 36, 255) : nvgRGBA(220, 220, 228, 255));
    nvgFill(vg);
    if (clicked) {
        params->set(address, on ? 0 : 1);
        act({Action::changed, address});
    }
    y += rowH;
}

void AmbritOptionsPanel::drawCross(NVGcontext* vg, const QelRect& c, QelNanoUI::WidgetState state) {
    const bool lit = state != QelNanoUI::WidgetState::normal;
    if (lit) {
        roundedRect(vg, c, 4);
        nvgFillColor(vg, state == QelNanoUI::WidgetState::pressed ? nvgRGBA(255, 255, 255, 50)
                                                                  : nvgRGBA(255, 255, 255, 25));
        nvgFill(vg);
    }
    // The cross fills the middle 8 by 8 points of its 18 point button. Both strokes are in one
    // path, so a single stroke call draws them.
    const QelRect r = c.insetBy(5, 5);
    nvgBeginPath(vg);
    nvgMoveTo(vg, float(r.minX()), float(r.minY()));
    nvgLineTo(vg, float(r.maxX()), float(r.maxY()));
    nvgMoveTo(vg, float(r.maxX()), float(r.minY()));
    nvgLineTo(vg, float(r.minX()), float(r.maxY()));
    nvgStrokeColor(vg, lit ? QelNanoStyle::text() : QelNanoStyle::textDim());
    nvgStrokeWidth(vg, 1.5f);
    nvgLineCap(vg, NVG_ROUND);
    nvgStroke(vg);
}

}  // namespace ostrel::ambrit

/*
 * Runs one frame of the limiter panel: it reads parameters and the meter record from the context,
 * draws the body and submits the dock's controls. drawPanelLimiter sets the order: dock insets,
 * view options, meter update, pointer input, then drawing and dock items. State, kept in the
 * context between frames, carries the meters, the history and a running gain drag. Dock items hold
 * closures that write parameters through the context they are handed, and linearNorm and
 * linearDenorm convert between a parameter's range and 0 to 1 for the drag and the linear knobs.
 */
#include "LimiterPanel.h"

#include <algorithm>
#include <cmath>

#include "KMLimiter.h"
#include "PanelFrame.h"
#include "PanelTheme.h"

namespace ostrel::app::panels {

namespace lim {

// The position in each table is the parameter's value, and the count given to menuItem in
// dockItems must match the table's length.
const char* const kStyleNames[8] = {"Transparent", "Punchy",   "Aggressive", "Safe",
                                    "Dynamic",     "Balanced", "Loud",       "Glue"};
const char* const kOversamplingNames[4] = {"Off", "2x", "4x", "8x"};
const char* const kDitherNames[4] = {"Off", "16 bit", "20 bit", "24 bit"};
const char* const kShapingNames[3] = {"Off", "Light", "Strong"};

namespace {

constexpr float kWindows[4] = {2, 5, 10, 20};  // history window, seconds
constexpr float kFalls[3] = {360, 180, 30};    // meter fall, dB per second
constexpr int32_t kGainTarget = 4;

const KMParamInfo* linearRow(uint32_t address) {
    return address <= 6 ? KMLimiterParamInfoForAddress(address) : nullptr;
}

// The fraction is cut off before the clamp, so 2.9 gives 2 and -1 gives 0; NaN gives 1, the same
// as the default option.
int32_t indexOf(float option, int32_t last) {
    return std::clamp(int32_t(std::isnan(option) ? 1 : option), 0, last);
}

// The caller formats the text; the scale comes from linearRow. onChange captures the address alone
// and writes through the context it is handed, so it keeps no reference to this ctx.
DockItem knob(PanelContext& ctx, uint32_t address, const char* id, const char* label,
              std::string valueText, int32_t group) {
    DockItem it;
    it.kind = DockItem::knob;
    it.id = id;
    it.label = label;
    it.valueText = std::move(valueText);
    it.key = group;
    it.value = linearNorm(ctx.value(address), address);
    if (const KMParamInfo* row = linearRow(address); row && row->maxValue > row->minValue)
        it.reference = (row->defaultValue - row->minValue) / (row->maxValue - row->minValue);
    it.addresses = {address};
    it.onChange = [address](PanelContext& c, float v) {
        c.nudge(address, linearDenorm(v, address));
    };
    return it;
}

// The scale comes from the parameter table. Logarithmic travel needs a minimum above 0, since norm
// divides by it: over 10 to 1000, 100 sits at 0.5, and onChange reverses that with lo * (hi /
// lo)^t.
DockItem tableKnob(PanelContext& ctx, uint32_t address, const char* id, const char* label,
                   const char* fmt, const char* unit) {
    DockItem it;
    it.kind = DockItem::knob;
    it.id = id;
    it.label = label;
    it.key = 1;
    const KMParamInfo* row = KMLimiterParamInfoForAddress(address);
    // An item returned here has no value text, address or handler; with an empty range norm would
    // divide by zero.
    if (!row || !(row->maxValue > row->minValue)) return it;
    const float lo = row->minValue, hi = row->maxValue;
    const bool logarithmic = row->logarithmic != 0 && lo > 0;
    auto norm = [=](float v) {
        const float c = std::clamp(v, lo, hi);
        return logarithmic ? float(std::log(c / lo) / std::log(hi / lo)) : (c - lo) / (hi - lo);
    };
    const float v = ctx.value(address);
    it.valueText = format(fmt, v);
    it.value = norm(v);
    it.reference = norm(row->defaultValue);
    it.leftText = rangeText(lo, unit);
    it.rightText = rangeText(hi, unit);
    it.addresses = {address};
    it.onChange = [=](PanelContext& c, float t) {
        t = std::clamp(t, 0.f, 1.f);
        c.nudge(address, logarithmic ? float(lo * std::pow(double(hi) / lo, double(t)))
                                     : lo + (hi - lo) * t);
    };
    return it;
}

// names needs count entries. The value is rounded and clamped so it can index them, with NaN taken
// as the first.
DockItem menuItem(PanelContext& ctx, uint32_t address, const char* id, const char* label,
                  const char* const* names, int32_t count, int32_t group) {
    DockItem it;
    it.kind = DockItem::menu;
    it.id = id;
    it.label = label;
    it.key = group;
    const float v = ctx.value(address);
    const int32_t current = std::clamp(int32_t(std::isnan(v) ? 0 : std::lround(v)), 0, count - 1);
    it.valueText = names[current];
    it.items.assign(names, names + count);
    it.selected = current;
    it.onChoose = [address](PanelContext& c, int32_t i) { c.set(address, float(i)); };
    return it;
}

DockItem toggleItem(PanelContext& ctx, uint32_t address, const char* id, const char* label,
                    const char* text, int32_t group) {
    DockItem it;
    it.kind = DockItem::toggle;
    it.id = id;
    it.label = label;
    it.key = group;
    it.valueText = text;
    it.on = ctx.value(address) >= 0.5f;
    it.onTap = [address](PanelContext& c) { c.set(address, c.value(address) >= 0.5f ? 0.f : 1.f); };
    return it;
}

// The gain strip, the only body target, while the dock is not compact.
int32_t targetAt(const PanelContext& ctx, float x, float y) {
    if (ctx.dockPaged) return -1;
    HitPicker picker(ctx, x, y);
    const ui::Rect g = gainSliderRect();
    picker.rect(kGainTarget, {g.x - 8, g.y - 4, g.w + 16, g.h + 8}, 0);
    return picker.best;
}

// Opens a gesture that handlePointer must close with endGesture for the same address; dragKind
// stays 1 in between.
void beginValueDrag(PanelContext& ctx, State& s, uint32_t address, float width) {
    s.dragKind = 1;
    s.dragAddress = address;
    s.dragWidth = width;
    s.drag.begin(ctx, linearNorm(ctx.value(address), address));
    ctx.beginGesture(address);
}

// The rectangles are in body coordinates, so the header offset is taken off the pointer. A press
// on the meter column clears the holds, a double tap on the gain strip restores the default, and
// another press there starts a drag, which the second half can update in the same frame.
void handlePointer(PanelContext& ctx, State& s) {
    const float x = ctx.pointerX, y = ctx.pointerY - kHeaderOffset;
    const PanelContext::Interaction body = ctx.interact("lim.body", {0, kHeaderOffset, kW, kH});
    if (s.dragKind == 0 && body.pressed) {
        const ui::Rect m = meterColumnRect();
        const int32_t target = targetAt(ctx, x, y);
        if (target < 0 && m.contains(x, y)) {
            clearHolds(s);
            ctx.needsRedraw = true;
        } else if (target == kGainTarget) {
            const KMParamInfo* row = KMLimiterParamInfoForAddress(KMLimiterParamGain);
            if (body.doubleTap)
                ctx.set(KMLimiterParamGain, row ? row->defaultValue : 0.f);
            else
                beginValueDrag(ctx, s, KMLimiterParamGain, 0);
        }
    }
    if (s.dragKind != 0) {
        // The drag ends on a release or when the body loses the interaction; either way the
        // gesture is closed.
        if (body.active && !body.released && !ctx.input.released) {
            const float v = s.drag.update(ctx, s.dragWidth);
            ctx.nudge(s.dragAddress, linearDenorm(v, s.dragAddress));
            ctx.needsRedraw = true;
        } else {
            ctx.endGesture(s.dragAddress);
            s.dragKind = 0;
        }
    }
}

// The gain strip's look: a track, a thumb at the gain and its value.
void drawGainStrip(NVGcontext* vg, const PanelContext& ctx, const State& s) {
    const ui::Rect g = gainSliderRect();
    const float t = linearNorm(ctx.value(KMLimiterParamGain), KMLimiterParamGain);
    // A higher gain moves the thumb up: in a strip 322 high from y = 44, a norm of 0.25 puts it at
    // 44 + 241.5 = 285.5.
    const float cx = g.x + g.w / 2, y = g.y + g.h * (1 - t);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, cx - 2, g.y, 4, g.h, 2);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.12f));
    nvgFill(vg);
    NVGcolor accent = paletteColour(5);
    accent.a = s.dragKind ? 1.f : 0.8f;
    nvgBeginPath(vg);
    nvgRoundedRect(vg, cx - 2, y, 4, g.y + g.h - y, 2);
    nvgFillColor(vg, accent);
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, g.x + 4, y - 4, g.w - 8, 8, 3);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.85f));
    nvgFill(vg);
    theme::text(vg, format("+%.1f", ctx.value(KMLimiterParamGain)), cx, g.y - 12, 10, false,
                nvgRGBAf(1, 1, 1, 0.7f), NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 0);
}

}  // namespace

// A missing row gives 0, and so does an empty range, which would otherwise divide by zero. Values
// outside the range are clamped, so linearDenorm reverses this only within it.
float linearNorm(float value, uint32_t address) {
    const KMParamInfo* row = linearRow(address);
    if (!row || row->maxValue <= row->minValue) return 0;
    return std::clamp((value - row->minValue) / (row->maxValue - row->minValue), 0.f, 1.f);
}

float linearDenorm(float norm, uint32_t address) {
    const KMParamInfo* row = linearRow(address);
    if (!row) return 0;
    return row->minValue + (row->maxValue - row->minValue) * std::clamp(norm, 0.f, 1.f);
}

// A unit beginning with m is taken as milliseconds, and from 1000 up the text turns to seconds:
// 1500 reads 1.5 s and 10000 reads 10 s. Between 0 and 1 a decimal is kept, so 0.5 stays 0.5.
std::string rangeText(float x, const char* unit) {
    const std::string u = unit ? unit : "";
    if (x >= 1000 && !u.empty() && u[0] == 'm')
        return format(x >= 10000 ? "%.0f s" : "%.1f s", x / 1000);
    return format(x > 0 && x < 1 ? "%.1f" : "%.0f", x) + " " + u;
}

// Submits the controls afresh in each frame. Group keys 0 and 2 share the MAIN heading and 3 is
// OUTPUT, while the key 1 items go to the ADVANCED page.
void dockItems(PanelContext& ctx, State& s) {
    ctx.groupByKey = {{0, "MAIN"}, {2, "MAIN"}, {3, "OUTPUT"}};
    if (ctx.dockPaged)
        ctx.dockItem(knob(ctx, KMLimiterParamGain, "lim.gain", "GAIN",
                          format("+%.1f dB", ctx.value(KMLimiterParamGain)), 0));
    DockItem style = menuItem(ctx, KMLimiterParamStyle, "lim.style", "STYLE", kStyleNames, 8, 1);
    style.page = "ADVANCED";
    ctx.dockItem(std::move(style));

    struct Table {
        uint32_t address;
        const char *id, *label, *fmt, *unit, *section, *shortLabel;
    };
    static const Table kTable[] = {
        {KMLimiterParamLookahead, "lim.lookahead", "LOOKAHEAD", "%.1f ms", "ms", "", ""},
        {KMLimiterParamAttack, "lim.attack", "ATTACK", "%.1f ms", "ms", "", ""},
        {KMLimiterParamRelease, "lim.release", "RELEASE", "%.0f ms", "ms", "", ""},
        {KMLimiterParamTransientLink, "lim.linkTransients", "TRANSIENTS", "%.0f %%", "%",
         "CHANNEL LINKING", "LINK TRANS"},
        {KMLimiterParamReleaseLink, "lim.linkRelease", "RELEASE", "%.0f %%", "%", "CHANNEL LINKING",
         "LINK REL"},
    };
    for (const Table& t : kTable) {
        DockItem it = tableKnob(ctx, t.address, t.id, t.label, t.fmt, t.unit);
        it.page = "ADVANCED";
        it.section = t.section;
        it.compactLabel = t.shortLabel;
        ctx.dockItem(std::move(it));
    }

    DockItem ceiling = knob(ctx, KMLimiterParamCeiling, "lim.ceiling", "CEILING",
                            format("%.1f dB", ctx.value(KMLimiterParamCeiling)), 2);
    ceiling.alignRight = true;
    ctx.dockItem(std::move(ceiling));
    DockItem isp = toggleItem(ctx, KMLimiterParamIsp, "lim.isp", "TRUE PEAK", "ISP", 2);
    isp.alignRight = true;
    ctx.dockItem(std::move(isp));
    // The scale is a view setting kept in State, not a parameter, so its tap sets nothing through
    // the context. The closure refers to s, which must outlive the item.
    DockItem scale;
    scale.kind = DockItem::toggle;
    scale.id = "lim.scale48";
    scale.label = "SCALE";
    scale.valueText = "-48 dB";
    scale.key = 2;
    scale.alignRight = true;
    scale.on = s.scale48;
    scale.onTap = [&s](PanelContext&) { s.scale48 = !s.scale48; };
    ctx.dockItem(std::move(scale));

    ctx.dockItem(menuItem(ctx, KMLimiterParamOversampling, "lim.os", "OVERSAMPLE",
                          kOversamplingNames, 4, 3));
    ctx.dockItem(menuItem(ctx, KMLimiterParamDither, "lim.dither", "DITHER", kDitherNames, 4, 3));
    ctx.dockItem(
        menuItem(ctx, KMLimiterParamNoiseShaping, "lim.shaping", "SHAPING", kShapingNames, 3, 3));
    ctx.dockItem(toggleItem(ctx, KMLimiterParamDcFilter, "lim.dc", "DC FILTER", "DC", 3));
    ctx.dockItem(toggleItem(ctx, KMLimiterParamUnityGain, "lim.unity", "UNITY", "1:1", 3));
    ctx.dockItem(toggleItem(ctx, KMLimiterParamAudition, "lim.audition", "AUDITION", "LISTEN", 3));

    DockItem reset;
    reset.kind = DockItem::button;
    reset.id = "lim.outReset";
    reset.label = "OUT (RESET)";
    reset.key = 3;
    const float held = ctx.meter.loudness.valid ? ctx.meter.loudness.truePeakMaxDb : -200.f;
    reset.valueText = (held > -100 ? format("%.1f", held) : std::string("-inf")) + " dBTP";
    // Each tap flips the value between 0 and 1, so a second tap still produces a change.
    reset.onTap = [](PanelContext& c) {
        c.set(KMLimiterParamMeterReset, c.value(KMLimiterParamMeterReset) >= 0.5f ? 0.f : 1.f);
    };
    ctx.dockItem(std::move(reset));
}

}  // namespace lim

void drawPanelLimiter(PanelContext& ctx) {
    using namespace lim;
    NVGcontext* vg = ctx.vg;
    State& s = ctx.local<State>("lim.state");
    PanelBeatGrid& grid = ctx.local<PanelBeatGrid>("lim.beatGrid");

    // Insets for the dock.
    kDockReserve = ctx.dockReserve;
    kStripReserve = 0;
    ctx.dockInsetRight = kMetersW;
    const ui::Rect g = gainSliderRect();
    ctx.dockInsetLeft = ctx.dockPaged ? 0 : g.x + g.w + 4;
    ctx.dockStripHeight = 0;

    // View options.
    const ui::Rect d = displayRect();
    const int32_t window = indexOf(ctx.viewOption(901, 1), 3);  // viewHistory
    // Spreads the window over the columns that fit: 5 s over 532 / 3 columns is about 0.028 s
    // each. A narrow display counts as at least 20 columns.
    s.secondsPerColumn = kWindows[window] / std::max(d.w / 3, 20.f);
    s.fall = kFalls[indexOf(ctx.viewOption(902, 1), 2)];  // viewMeters
    s.peakHold = ctx.viewOption(903, 1) >= 0.5f;          // viewPeakHold

    // Meters and the beat grid.
    if (pumpMeters(s, ctx.meter, ctx.time)) ctx.needsRedraw = true;
    grid.begin(ctx);
    // Stamped after pumpMeters, so that s.columns already counts a column added in this frame.
    grid.stamp(s.columns, s.secondsPerColumn);
    if (metersLit(s)) ctx.needsRedraw = true;

    // Runs after pumpMeters, so cleared holds drop to this frame's peaks, and before drawing, so
    // the change shows at once.
    handlePointer(ctx, s);

    nvgSave(vg);
    nvgTranslate(vg, 0, kHeaderOffset);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, kW, kH);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, kH, paletteColour(0), paletteColour(1)));
    nvgFill(vg);
    drawDisplay(vg, ctx, s, ctx.splitView, &grid);
    if (!ctx.dockPaged) drawGainStrip(vg, ctx, s);
    drawMeters(vg, s, ctx.splitView);
    drawCeiling(vg, ctx, s);
    drawLoudness(vg, ctx, s);
    dockItems(ctx, s);
    nvgRestore(vg);
}

}  // namespace ostrel::app::panels

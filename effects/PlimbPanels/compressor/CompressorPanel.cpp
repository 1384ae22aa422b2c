/*
 * Runs one frame of the compressor panel's body and turns pointer input into parameter edits.
 * drawPanelCompressor sets the layout globals first, feeds the meter record to the level history
 * and the meters, handles presses and the knee drag, declares the dock cards and draws last, from
 * values read again after the edits. What must survive between frames (history, beat grid, meters,
 * drag) lives in the context's named locals. The dock cards are records whose callbacks write
 * through the context; they are filled from a snapshot, or for the detector page from the context
 * directly.
 */
#include "CompressorPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "KMCompressor.h"
#include "PanelFrame.h"
#include "SharedMeters.h"

namespace ostrel::app::panels::comp {

namespace {

constexpr uint32_t kThreshold = KMCompressorParamThreshold, kKnee = KMCompressorParamKnee;
// Must equal the headerOffset the panel host sets (36): pointer positions and drawing are both
// shifted by it.
constexpr float kHeader = 36;  // design units of the header above the body
// The reciprocal of kColumnsPerSecond; the beat grid lines up with the history only while the two
// agree.
constexpr double kColumnSeconds = 1.0 / 120;

enum Group : int32_t { dynamics = 0, shape = 1, output = 2, detector = 3 };

// Table entry for a view option, which arrives as a float: the fraction is cut off and the index
// held to the table, so 1.9 picks entry 1 and 7 picks the last. NaN is replaced by 0 first,
// because converting it to an integer is undefined.
template <size_t N>
float pick(const float (&table)[N], float option) {
    const long i = std::clamp(long(std::isnan(option) ? 0 : std::trunc(option)), 0L, long(N) - 1);
    return table[i];
}

// Text beyond 47 characters is cut. fmt must take exactly one double.
std::string format(const char* fmt, double value) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// The default branch would also name the detector group OUTPUT; the detector cards carry a page
// instead and don't ask.
const char* groupName(int32_t group) {
    switch (group) {
        case dynamics:
            return "DYNAMICS";
        case shape:
            return "SHAPE";
        default:
            return "OUTPUT";
    }
}

// A card for a parameter of the snapshot. The address must be 0..17, since the default is written
// straight into the snapshot's array below.
DockItem knob(const Values& values, uint32_t address, const std::string& label, int32_t group) {
    const KMParamInfo* row = KMCompressorParamInfoForAddress(address);
    const bool log = address >= 1 && address <= 3;
    DockItem it;
    it.kind = DockItem::knob;
    it.id = "comp." + label;
    it.label = label;
    it.valueText = formatValue(values, address);
    it.key = group;
    it.group = groupName(group);
    it.alignRight = group == output;
    it.value = log ? knobNorm(values, address) : linearNorm(values, address);
    if (row) {
        // The position functions read from a whole snapshot, so the default's position comes from
        // a copy with just this value replaced.
        Values defaults = values;
        defaults.v[address] = row->defaultValue;
        it.reference = log ? knobNorm(defaults, address) : linearNorm(defaults, address);
    }
    it.addresses = {address};
    // Runs after this function has returned, hence the captures by value. It must invert the same
    // law that gave the position above, or the knob would jump when touched.
    it.onChange = [address, log](PanelContext& c, float p) {
        c.nudge(address, log ? knobDenorm(p, address) : linearDenorm(p, address));
    };
    return it;
}

DockItem toggle(const Values& values, uint32_t address, const std::string& id,
                const std::string& label, const std::string& word, int32_t group) {
    DockItem it;
    it.kind = DockItem::toggle;
    it.id = id;
    it.label = label;
    it.valueText = word;
    it.key = group;
    it.on = values[address] >= 0.5f;
    // Reads the value at the time of the tap, not the one the card was built with, so a change in
    // between is still flipped correctly.
    it.onTap = [address](PanelContext& c) { c.set(address, c.value(address) >= 0.5f ? 0.f : 1.f); };
    return it;
}

DockItem menu(const std::string& id, const std::string& label, std::vector<std::string> items,
              int32_t current, uint32_t address, int32_t group) {
    DockItem it;
    it.kind = DockItem::menu;
    it.id = id;
    it.label = label;
    it.key = group;
    it.selected = current;
    // An index outside the list leaves the text empty. The text has to be copied before the list
    // is moved away on the next line.
    if (current >= 0 && size_t(current) < items.size()) it.valueText = items[size_t(current)];
    it.items = std::move(items);
    it.onChoose = [address](PanelContext& c, int32_t n) { c.set(address, float(n)); };
    return it;
}

// The detector page's knob: works on the row's own range, logarithmic when the row says so.
DockItem detectorKnob(const PanelContext& ctx, uint32_t address, const std::string& id,
                      const std::string& label, const char* fmt) {
    DockItem it;
    it.kind = DockItem::knob;
    it.id = id;
    it.label = label;
    it.key = detector;
    it.page = "DETECTOR";
    it.addresses = {address};
    const KMParamInfo* row = KMCompressorParamInfoForAddress(address);
    // Without a row or with an empty range the card keeps its label but gets no text and no
    // callback; going on would divide by zero in position.
    if (!row || !(row->maxValue > row->minValue)) return it;
    const float lo = row->minValue, hi = row->maxValue;
    // A logarithmic law needs a positive lower end. With a range of 20 to 20000, for example, 632
    // sits at about 0.5.
    const bool log = row->logarithmic && lo > 0;
    auto position = [=](float v) {
        v = std::clamp(v, lo, hi);
        return log ? std::log(v / lo) / std::log(hi / lo) : (v - lo) / (hi - lo);
    };
    const float v = ctx.value(address);
    it.value = position(v);
    it.reference = position(row->defaultValue);
    const bool hertz = row->unit == KMParamUnitHertz;
    it.valueText = hertz && v >= 1000 ? format("%.1f kHz", v / 1000.0) : format(fmt, v);
    it.onChange = [=](PanelContext& c, float p) {
        p = std::clamp(p, 0.f, 1.f);
        c.nudge(address, log ? lo * std::pow(hi / lo, p) : lo + (hi - lo) * p);
    };
    return it;
}

DockItem detectorToggle(const PanelContext& ctx, uint32_t address, const std::string& id,
                        const std::string& label, const std::string& word) {
    // The shared toggle wants a snapshot only for its on state; an empty one gives off, and the
    // context's value then replaces it.
    Values none;
    DockItem it = toggle(none, address, id, label, word, detector);
    it.on = ctx.value(address) >= 0.5f;
    it.page = "DETECTOR";
    return it;
}

}  // namespace

QelMeterStyle meterStyle() { return qel_meter_style_standard(3, -60); }

void dockItems(PanelContext& ctx) {
    const Values v = readValues(ctx);
    ctx.dockItem(knob(v, KMCompressorParamThreshold, "THRESHOLD", dynamics));
    ctx.dockItem(knob(v, KMCompressorParamRatio, "RATIO", dynamics));
    std::vector<std::string> styles(std::begin(kStyleNames), std::end(kStyleNames));
    // Rounded, then held to the eight names: 6.6 selects entry 7, Pump.
    const int32_t style = int32_t(std::clamp(std::lround(v[KMCompressorParamStyle]), 0L, 7L));
    DockItem styleMenu =
        menu("comp.style", "STYLE", std::move(styles), style, KMCompressorParamStyle, dynamics);
    // menu and toggle set only the group's key, so cards that need its name get it here.
    styleMenu.group = groupName(dynamics);
    ctx.dockItem(std::move(styleMenu));
    ctx.dockItem(knob(v, KMCompressorParamAttack, "ATTACK", dynamics));
    ctx.dockItem(knob(v, KMCompressorParamRelease, "RELEASE", dynamics));
    DockItem autoRelease =
        toggle(v, KMCompressorParamAutoRelease, "comp.autoRelease", "AUTO REL", "AUTO", dynamics);
    autoRelease.group = groupName(dynamics);
    ctx.dockItem(std::move(autoRelease));

    ctx.dockItem(knob(v, KMCompressorParamKnee, "KNEE", shape));
    ctx.dockItem(knob(v, KMCompressorParamRange, "RANGE", shape));
    ctx.dockItem(knob(v, KMCompressorParamLookahead, "LOOKAHEAD", shape));
    ctx.dockItem(knob(v, KMCompressorParamHold, "HOLD", shape));

    ctx.dockItem(knob(v, KMCompressorParamInputGain, "IN", output));
    DockItem makeup = knob(v, KMCompressorParamMakeup, "MAKEUP", output);
    // The knob's -24 to 24 dB are mapped to 0..1: an automatic makeup of 15 dB stands at 39 / 48 =
    // 0.8125. The text needs no change, as formatValue already shows the effective makeup.
    if (v[KMCompressorParamAutoGain] >= 0.5f) {
        // The knob follows the automatic makeup and cannot be moved while it is on.
        makeup.value = std::clamp((effectiveMakeupDb(v) + 24) / 48, 0.f, 1.f);
        makeup.enabled = false;
    }
    ctx.dockItem(std::move(makeup));
    DockItem autoGain =
        toggle(v, KMCompressorParamAutoGain, "comp.autoGain", "AUTO GAIN", "AUTO", output);
    autoGain.group = groupName(output);
    autoGain.alignRight = true;
    ctx.dockItem(std::move(autoGain));
    ctx.dockItem(knob(v, KMCompressorParamOutputGain, "OUT", output));
    ctx.dockItem(knob(v, KMCompressorParamMix, "MIX", output));
    ctx.dockItem(knob(v, KMCompressorParamDryGain, "DRY", output));

    ctx.dockItem(
        detectorToggle(ctx, KMCompressorParamDetectorHighPass, "comp.det.hp", "HIGH PASS", "HP"));
    ctx.dockItem(detectorKnob(ctx, KMCompressorParamDetectorHighPassFreq, "comp.det.hpFreq",
                              "HP FREQ", "%.0f Hz"));
    ctx.dockItem(
        detectorToggle(ctx, KMCompressorParamDetectorLowPass, "comp.det.lp", "LOW PASS", "LP"));
    ctx.dockItem(detectorKnob(ctx, KMCompressorParamDetectorLowPassFreq, "comp.det.lpFreq",
                              "LP FREQ", "%.0f Hz"));
    ctx.dockItem(detectorToggle(ctx, KMCompressorParamListenDetector, "comp.det.listen", "DETECTOR",
                                "LISTEN"));
    ctx.dockItem(
        detectorKnob(ctx, KMCompressorParamStereoLink, "comp.det.link", "STEREO LINK", "%.0f %%"));
    const KMParamInfo* mode = KMCompressorParamInfoForAddress(KMCompressorParamDetection);
    std::vector<std::string> modes;
    if (mode && mode->valueStrings) {
        std::string s = mode->valueStrings;
        // Splits at the commas and keeps empty entries, so an entry's index stays equal to the
        // parameter value it stands for.
        for (size_t at = 0;;) {
            const size_t comma = s.find(',', at);
            modes.push_back(
                s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // At least one entry is needed: with none, the clamp below would have an upper bound of -1,
    // under its lower one.
    if (modes.empty()) modes = {"Stereo"};
    // Taken before the list is moved into the menu.
    const long count = long(modes.size());
    const int32_t current =
        int32_t(std::clamp(std::lround(ctx.value(KMCompressorParamDetection)), 0L, count - 1));
    DockItem detection = menu("comp.det.mode", "DETECTION", std::move(modes), current,
                              KMCompressorParamDetection, detector);
    detection.page = "DETECTOR";
    ctx.dockItem(std::move(detection));
}

void drawPanelCompressor(PanelContext& ctx) {
    NVGcontext* vg = ctx.vg;

    // 1. The meter model's settings from the view options.
    MeterModel& model = ctx.local<MeterModel>("comp.meter");
    model.live = ctx.live;
    model.window = pick(kWindows, ctx.viewOption(901, 1));
    const float fall = pick(kFalls, ctx.viewOption(902, 1));
    const bool peakHold = ctx.viewOption(903, 1) >= 0.5f;

    // 2. The meter area is sized for the host's meter columns, so they never run off the body.
    kDockReserve = ctx.dockReserve;
    // Both globals must be set before plotHeight, displayWidth or any hit test below, which
    // compute from them.
    kMeterArea = meterAreaWidth(ctx.scale);
    // The same width the display leaves free on its right, so dock and display end at the same x.
    ctx.dockInsetRight = kMeterArea + 8;
    const float P = plotHeight();

    // 3. History.
    if (ctx.live) {
        model.update(ctx.meter, ctx.time, fall);
        if (ctx.meter.valid) ctx.needsRedraw = true;
    }

    // 4. Beat grid.
    PanelBeatGrid& grid = ctx.local<PanelBeatGrid>("comp.beatGrid");
    grid.begin(ctx);
    if (ctx.live) {
        // Comes after the model's update, so that the stamp refers to the newest column of this
        // frame.
        grid.stamp(model.columnCount, kColumnSeconds);
        if (grid.playing() && grid.mode() != 3) ctx.needsRedraw = true;
    }

    // 5. Meters.
    SharedMeters& meters = ctx.local<SharedMeters>("comp.meters");
    const QelMeterStyle style = meterStyle();
    if (ctx.live) meters.update(ctx.meter, ctx.time, fall, peakHold);
    if (meters.animating(style)) ctx.needsRedraw = true;

    // 6, 7.
    Values values = readValues(ctx);
    // The hit area is given in panel coordinates; the pointer is then moved into body coordinates,
    // which the display's geometry and the drag use.
    const PanelContext::Interaction hit = ctx.interact("comp.body", {0, kHeader, kW, kH});
    const float x = ctx.pointerX, y = ctx.pointerY - kHeader;
    Drag& drag = ctx.local<Drag>("comp.drag");

    // 8. A press: the meter column, or the knee handle.
    if (hit.pressed && drag.mode == 0) {
        // As wide as the drawn meter column but taller: the meters are drawn from 22 to P - 22.
        if (x >= kW - 4 - kMeterArea && x <= kW - 4 && y >= 12 && y <= P + 2) {
            meters.tap(x, y);
            ctx.needsRedraw = true;
        } else {
            HitPicker picker(ctx, x, y);
            picker.rect(0, kneeHandleRect(values), 4);
            if (picker.best == 0) {
                // A double tap writes both values and starts no drag, so step 9 is skipped.
                if (hit.doubleTap || ctx.input.doubleTap) {
                    ctx.set(kThreshold, 0);
                    ctx.set(kKnee, 6);
                } else {
                    // Later frames work from these start values rather than from the previous
                    // frame, so limiting a value at the end of its range loses no pointer travel.
                    // In the press frame itself the offset is zero.
                    drag.mode = 3;
                    drag.startX = x;
                    drag.startY = y;
                    drag.startThreshold = values[kThreshold];
                    drag.startKnee = values[kKnee];
                    drag.addresses = {kThreshold, kKnee};
                    // Each gesture opened here is closed by endGestures in step 9, from the same
                    // list.
                    for (uint32_t a : drag.addresses) ctx.beginGesture(a);
                }
            }
        }
    }

    // 9. The knee drag: sideways moves the threshold over the display, up widens the knee. The
    // frame of the release still moves them: a pointer let go right after a move stops where it
    // was let go, not one frame short.
    if (drag.mode == 3) {
        if (hit.active) {
            const float f = ctx.input.fine != 0 ? 0.2f : 1.f;
            // The display's width spans 60 dB: at 688 units, a move of 172 gives 15 dB, or 3 dB
            // with fine input.
            const float threshold = std::clamp(
                drag.startThreshold + (x - drag.startX) / displayWidth() * 60 * f, -60.f, 0.f);
            // y grows downwards, so the difference is turned round. The plot's height spans 72:
            // with P = 360, 90 units up add 18.
            const float knee =
                std::clamp(drag.startKnee + (drag.startY - y) / P * 72 * f, 0.f, 72.f);
            ctx.nudge(kThreshold, threshold);
            ctx.nudge(kKnee, knee);
            ctx.needsRedraw = true;
        }
        // Also ends the drag when the interaction is lost without a release; otherwise the
        // gestures would stay open and mode 3 would block the next press.
        if (!hit.active || ctx.input.released) {
            ctx.endGestures(drag.addresses, "Knee");
            drag.addresses.clear();
            drag.mode = 0;
        }
    }

    // 10. Dock.
    dockItems(ctx);

    // 11. Drawing.
    values = readValues(ctx);
    nvgSave(vg);
    // From here to the restore everything is in body coordinates, matching the hit tests above.
    nvgTranslate(vg, 0, kHeader);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, kW, kH);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, kH, paletteColour(0), paletteColour(1)));
    nvgFill(vg);
    drawDisplay(vg, values, model, ctx.splitView, ctx.pixelRatio, &grid);
    NVGcolor reduction = paletteColour(5);
    meters.draw(vg, {kW - 4 - kMeterArea, 22, kMeterArea, P - 44}, style, true, 60, reduction,
                nvgRGBAf(1, 1, 1, 0.94f), nvgRGBAf(1, 1, 1, 0.40f));
    drawLoudnessReadout(vg, ctx.meter.loudness, ctx.headerHeight);
    nvgRestore(vg);
}

}  // namespace ostrel::app::panels::comp

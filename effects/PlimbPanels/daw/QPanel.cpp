/*
 * Runs one frame of the equalizer panel, from input to drawing to dock cards. drawPanelQ derives
 * the geometry and analyser settings, reads the bands, lets handlePointer turn input into
 * parameter edits, and reads the bands again before anything is drawn. The selection, open
 * gestures and level read-outs live in QUi, a context local that outlasts the frame, while the
 * band values are fetched afresh. Gestures opened by a drag or a scroll span several frames, so
 * the code that opens one records what the later frame needs to close it. dockItems comes last and
 * builds cards whose callbacks write parameters or change QUi.
 */
#include "QPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KMQ.h"
#include "PanelTheme.h"
#include "QSpectrum.h"
#include "SharedMeters.h"

namespace ostrel::app::panels::q {

namespace {

// Addresses of the parameters that belong to no band. They stay below 100, where bandParam's
// addresses begin.
constexpr uint32_t kOutputGain = 10, kPhaseInvert = 11, kOutputPan = 12, kPanMode = 13,
                   kGainScale = 14, kAutoGain = 15, kSoloBand = 16, kQFollowsGain = 17;

// Analyser settings by view option value.
constexpr float kRelease[3] = {0.80f, 0.92f, 0.975f};
// Transform lengths. A longer one gives finer bins: at 48 kHz, 1024 points are 46.9 Hz apart and
// 4096 are 11.7 Hz apart.
constexpr int kSizes[3] = {1024, 2048, 4096};
// Decibels per octave, pivoting at 1 kHz: a tilt of 3 lifts 2 kHz by 3 dB and lowers 500 Hz by 3
// dB.
constexpr float kTilts[4] = {0, 3, 4.5f, 6};
// Lowest displayed level in dB, used for both the level axis and the analysers.
constexpr float kFloors[3] = {-60, -90, -120};

// Table entry for a view option, whatever the option holds: 1.9 is cut to index 1, -3 is held to
// 0, values past the end take the last entry, and NaN takes the first.
template <size_t N, class T>
T pick(const T (&table)[N], float option) {
    // NaN is replaced before the cast because converting it to an integer is undefined.
    const long i = std::clamp(long(std::isnan(option) ? 0 : option), 0L, long(N) - 1);
    return table[i];
}

QelMeterStyle meterStyle() { return qel_meter_style_standard(3, -60); }

// A value held to its parameter's range when the address has metadata.
float held(const PanelContext& ctx, uint32_t address, double v) {
    const ParamMeta& m = ctx.meta(address);
    return m.present ? m.clamp(float(v)) : float(v);
}

// Fills all eight entries, including bands that are off, because adding a band and the dock's band
// list need those too.
void readBands(const PanelContext& ctx, BandState bands[8]) {
    for (int32_t b = 0; b < 8; ++b) bands[b] = bandState(ctx, b);
}

bool inside(const ui::Rect& r, float x, float y) { return r.contains(x, y); }

// Applies this frame's input to the bands. A press picks what happens, and a drag then runs from
// the state in ui on the following frames. The bands passed in are the values from before any edit
// made here.
void handlePointer(PanelContext& ctx, QUi& ui, const Layout& layout, const BandState bands[8],
                   double rate) {
    const ui::Rect body{0, kGraphTop, layout.width, layout.bottom - kGraphTop};
    const PanelContext::Interaction hit = ctx.interact("q.body", body);
    const float x = ctx.pointerX, y = ctx.pointerY;
    const ui::Rect graph = layout.graph();
    const bool inGraph = inside(graph, x, y);

    // Presses count for the whole body, but only those inside the graph select, add or grab a
    // band.
    if (hit.pressed) {
        // Recording the press position makes the drag code below see no movement in this same
        // frame. A point grabbed off centre therefore does not jump to the pointer until the
        // pointer moves.
        ui.lastX = x;
        ui.lastY = y;
        if (inGraph) {
            const int32_t band = bandAt(layout, bands, rate, x, y);
            if (band < 0 && ctx.input.doubleTap) {
                // Takes the first band that is off and keeps its stored type, Q and slope. With
                // all eight on, nothing is added and the selection stays.
                for (int32_t b = 0; b < 8; ++b) {
                    if (bands[b].on) continue;
                    ctx.set(bandParam(b, KMQBandEnabled), held(ctx, bandParam(b, KMQBandEnabled), 1));
                    ctx.set(bandParam(b, KMQBandFreq),
                            held(ctx, bandParam(b, KMQBandFreq), layout.frequencyForX(x)));
                    // dbForY is not limited to the visible range, so held keeps the value within
                    // the parameter's own limits. Types without gain keep the gain they had.
                    if (usesGain(bands[b]))
                        ctx.set(bandParam(b, KMQBandGain),
                                held(ctx, bandParam(b, KMQBandGain), layout.dbForY(y)));
                    ui.selected = b;
                    break;
                }
            } else if (band < 0) {
                ui.selected = -1;
            } else if (ctx.input.doubleTap) {
                ui.selected = band;
                ctx.set(bandParam(band, KMQBandEnabled), bands[band].on ? 0.f : 1.f);
            } else {
                ui.selected = band;
                ui.drag = 1;
                ui.dragBand = band;
                // The list remembers which gestures were opened, so the release ends the same ones
                // even if the band's type, and with it usesGain, changes during the drag.
                ui.dragAddresses = {bandParam(band, KMQBandFreq)};
                if (usesGain(bands[band])) ui.dragAddresses.push_back(bandParam(band, KMQBandGain));
                for (uint32_t a : ui.dragAddresses) ctx.beginGesture(a);
            }
        }
    }

    // Tested apart from inGraph, so a drag goes on when the pointer leaves the graph. Frequency
    // then stops at the graph's edge, since frequencyForX holds x to it.
    if (ui.drag == 1) {
        const bool moved = x != ui.lastX || y != ui.lastY;
        if (moved && ui.dragBand >= 0) {
            ui.lastX = x;
            ui.lastY = y;
            ctx.nudge(bandParam(ui.dragBand, KMQBandFreq),
                      float(snapFrequency(ctx, layout.frequencyForX(x))));
            if (usesGain(bands[ui.dragBand]))
                ctx.nudge(bandParam(ui.dragBand, KMQBandGain), float(layout.dbForY(y)));
        }
        // Any of these signs ends the drag, including the body losing the interaction without a
        // release. Each beginGesture must meet its endGesture here, before the list is cleared.
        if (!hit.active || hit.released || ctx.input.released) {
            for (uint32_t a : ui.dragAddresses) ctx.endGesture(a);
            ui.dragAddresses.clear();
            ui.drag = 0;
            ui.dragBand = -1;
        }
    } else {
        // Hover is left alone during a drag and follows the pointer again from the next frame.
        ui.hover = ctx.hover && inGraph ? bandAt(layout, bands, rate, x, y) : -1;
    }

    if (ctx.input.longPress && inGraph) {
        const int32_t band = bandAt(layout, bands, rate, x, y);
        if (band >= 0) ui.selected = band;
    }

    // Scrolling works on the band under the pointer, or on the selected one when there is none. It
    // is ignored during a drag, and for types without Q.
    if (ctx.input.scroll != 0 && inGraph && ui.drag == 0) {
        int32_t target = bandAt(layout, bands, rate, x, y);
        if (target < 0) target = ui.selected;
        if (target >= 0 && target < 8 && usesQ(bands[target])) {
            const uint32_t qa = bandParam(target, KMQBandQ);
            // Moving on to another band first closes the old band's gesture, so at most one Q
            // gesture is open at a time.
            if (ui.scrollBand != target) {
                endScrollGesture(ctx, ui);
                ui.scrollBand = target;
                ctx.beginGesture(qa);
            }
            ui.scrollTime = ctx.time;
            // Steps are ratios, so they feel alike at low and high Q: a scroll of 1 multiplies Q
            // by e^0.06, about 1.062, taking 1 to 1.06 and 10 to 10.62. A scroll of -1 undoes it.
            ctx.nudge(qa, float(ctx.value(qa) * std::exp(double(ctx.input.scroll) * 0.06)));
        }
    }
    // The end of a scroll is judged by time alone. Redraws are requested while the gesture is
    // open, because without further frames the timeout would not be noticed and the gesture would
    // stay open.
    if (ui.scrollBand >= 0) {
        if (ctx.time - ui.scrollTime > kScrollTimeoutSeconds)
            endScrollGesture(ctx, ui);
        else
            ctx.needsRedraw = true;
    }
}

// Moves each band's read-out and its held peak towards the input spectrum's level at the band's
// frequency. Rises show at once, falls take time.
void updateLevels(const PanelContext& ctx, QUi& ui, const Spectrum& in, const BandState bands[8]) {
    const double now = ctx.time;
    // The first update has no elapsed time. Later ones count at most 0.25 s, so a long pause
    // between frames lowers a read-out by no more than 6 dB.
    const double dt = ui.levelTime > 0 ? std::clamp(now - ui.levelTime, 0.0, 0.25) : 0.0;
    ui.levelTime = now;
    constexpr double kFall = 24;  // dB per second
    const size_t bins = in.level.size();
    for (int i = 0; i < 8; ++i) {
        float reading = -120;
        if (in.valid && bins > 0 && in.sampleRate > 0) {
            // Nearest bin to the band: 1000 Hz with 2048 points at 48 kHz is 42.67, so bin 43. Bin
            // 0 is the constant offset, so 10 Hz, which rounds to 0, reads bin 1, and high
            // frequencies stop at the last bin.
            long k = std::lround(bands[i].freq * in.size / in.sampleRate);
            if (k <= 0) k = 1;
            k = std::min(k, long(bins) - 1);
            reading = in.level[size_t(k)];
        }
        ui.bandLevel[i] = std::max(float(ui.bandLevel[i] - kFall * dt), reading);
        // A level that reaches the hold renews it and restarts its two seconds. After that the
        // hold sinks at the same 24 dB per second, but not below the level.
        if (ui.bandHold[i] <= ui.bandLevel[i]) {
            ui.bandHold[i] = ui.bandLevel[i];
            ui.bandHoldTime[i] = now;
        } else if (now - ui.bandHoldTime[i] > 2.0) {
            ui.bandHold[i] = std::max(float(ui.bandHold[i] - kFall * dt), ui.bandLevel[i]);
        }
    }
}

// Precision follows size: 440 gives "440 Hz", 1500 gives "1.50 kHz" and 12000 gives "12.0 kHz",
// each followed by two spaces and the note name.
std::string frequencyText(double hz) {
    std::string t = hz < 1000    ? format("%.0f Hz", hz)
                    : hz < 10000 ? format("%.2f kHz", hz / 1000)
                                 : format("%.1f kHz", hz / 1000);
    char note[32];
    KMQNoteName(note, sizeof note, hz);
    return t + "  " + note;
}

// The group goes into the item's key, which dockItems maps to a heading through groupByKey.
DockItem toggle(const std::string& id, const std::string& label, int32_t group, bool on,
                bool enabled, std::function<void(PanelContext&)> tap) {
    DockItem it;
    it.kind = DockItem::toggle;
    it.id = id;
    it.label = label;
    it.key = group;
    it.on = on;
    it.enabled = enabled;
    it.valueText = on ? "ON" : "OFF";
    it.onTap = std::move(tap);
    return it;
}

// A current of -1 marks no entry, as the band cards pass when no band is selected.
DockItem menu(const std::string& id, const std::string& label, int32_t group,
              const std::string& valueText, std::vector<std::string> items, int32_t current,
              bool enabled, std::function<void(PanelContext&, int32_t)> choose) {
    DockItem it;
    it.kind = DockItem::menu;
    it.id = id;
    it.label = label;
    it.key = group;
    it.valueText = valueText;
    it.items = std::move(items);
    it.selected = current;
    it.enabled = enabled;
    it.onChoose = std::move(choose);
    return it;
}

// A toggle of a Boolean address: off when it reads at least 0.5, else on.
std::function<void(PanelContext&)> flip(uint32_t address) {
    return [address](PanelContext& c) { c.set(address, c.value(address) >= 0.5f ? 0.f : 1.f); };
}

}  // namespace

// The format must contain exactly one conversion, and one for a double. That is why whole numbers
// such as band indices are printed with %.0f rather than %d. Longer text is cut to fit the buffer.
std::string format(const char* fmt, double value) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

double snapFrequency(const PanelContext& ctx, double hz) {
    return ctx.viewOption(910, 0) >= 0.5f ? KMQSnapToNote(hz) : hz;
}

// May be called with no scroll open: the index is tested first, so no gesture is ended that was
// not begun.
void endScrollGesture(PanelContext& ctx, QUi& ui) {
    if (ui.scrollBand >= 0) ctx.endGesture(bandParam(ui.scrollBand, KMQBandQ));
    ui.scrollBand = -1;
}

// Rounded up to whole units: columns 52.3 wide give 61, while columns 40 wide stay at the minimum
// of 58.
float meterAreaWidth(float scale) {
    // The meters are drawn inset by 4 on each side.
    return std::max(58.f, std::ceil(SharedMeters::columnsWidth(scale) + 8));
}

// The knob works in normalized values both ways. Its callback captures the address by value, so it
// does not depend on the arguments of this call. Without metadata the reference is -1.
DockItem knobFor(PanelContext& ctx, uint32_t address, const std::string& id,
                 const std::string& label, const std::string& valueText, int32_t group,
                 bool enabled) {
    const ParamMeta& m = ctx.meta(address);
    DockItem it;
    it.kind = DockItem::knob;
    it.id = id;
    it.label = label;
    it.valueText = valueText;
    it.key = group;
    it.enabled = enabled;
    it.value = ctx.normalized(address);
    it.reference = m.present ? m.normalize(m.defaultValue) : -1;
    it.addresses = {address};
    it.onChange = [address](PanelContext& c, float v) { c.nudgeNormalized(address, v); };
    return it;
}

// Queues the cards in display order. The band and range callbacks hold a reference to ui, so ui
// must outlive the items; drawPanelQ passes a context local.
void dockItems(PanelContext& ctx, QUi& ui, const BandState* bands) {
    ctx.groupByKey = {{0, "BAND"}, {1, "BAND"}, {2, "BAND"}, {3, "OUTPUT"}};
    const bool sel = ui.selected >= 0 && ui.selected < 8;
    // With no selection the cards are still built, on band 0's addresses, but they are disabled
    // and show "-". The dock thus keeps the same set of cards.
    const int32_t b = sel ? ui.selected : 0;
    const BandState band = sel ? bands[b] : BandState{};

    std::vector<std::string> bandItems;
    for (int32_t i = 0; i < 8; ++i)
        bandItems.push_back(format("Band %.0f", i + 1) + "  ·  " +
                            (bands[i].on ? typeName(bands[i].type) : "Off"));
    ctx.dockItem(menu("q.band", "BAND", 0, sel ? format("Band %.0f", b + 1) : "None", bandItems,
                      ui.selected, true, [&ui](PanelContext&, int32_t n) {
                          if (n >= 0 && n < 8) ui.selected = n;
                      }));
    ctx.dockItem(toggle("q.on", "ACTIVE", 0, sel && band.on, sel,
                        [addr = bandParam(b, KMQBandEnabled)](PanelContext& c) {
                            c.set(addr, c.value(addr) >= 0.5f ? 0.f : 1.f);
                        }));
    ctx.dockItem(menu("q.type", "TYPE", 0, sel ? typeName(band.type) : "-", typeNames(),
                      sel ? band.type : -1, sel,
                      [addr = bandParam(b, KMQBandType)](PanelContext& c, int32_t n) {
                          c.set(addr, float(n));
                      }));
    // The stored placement is checked before it indexes the names, as the slope is below, so an
    // out-of-range value shows "-".
    const auto& places = placementNames();
    const bool placeOk = sel && band.placement >= 0 && band.placement < int32_t(places.size());
    ctx.dockItem(menu("q.placement", "PLACEMENT", 0, placeOk ? places[size_t(band.placement)] : "-",
                      places, sel ? band.placement : -1, sel,
                      [addr = bandParam(b, KMQBandPlacement)](PanelContext& c, int32_t n) {
                          c.set(addr, float(n));
                      }));
    const auto& slopes = slopeNames();
    const bool slopeOk = sel && hasSlope(band) && band.slope >= 0 && band.slope < int32_t(slopes.size());
    ctx.dockItem(menu("q.slope", "SLOPE", 0, slopeOk ? slopes[size_t(band.slope)] : "-", slopes,
                      sel ? band.slope : -1, sel && hasSlope(band),
                      [addr = bandParam(b, KMQBandSlope)](PanelContext& c, int32_t n) {
                          c.set(addr, float(n));
                      }));
    // The parameter holds 0 for no solo, or the band number from 1: band index 2 is soloed by the
    // value 3. One value serves all bands, so soloing another band replaces the first.
    const bool solo = sel && std::lround(ctx.value(kSoloBand)) == b + 1;
    ctx.dockItem(toggle("q.solo", "SOLO", 0, solo, sel, [solo, b](PanelContext& c) {
        c.set(kSoloBand, solo ? 0.f : float(b + 1));
    }));

    const uint32_t fa = bandParam(b, KMQBandFreq);
    DockItem freq = knobFor(ctx, fa, "q.freq", "FREQ", sel ? frequencyText(band.freq) : "-", 1, sel);
    // Replaces knobFor's callback because snapping works in Hz: the knob's position is turned into
    // a frequency, snapped, and only then sent.
    freq.onChange = [fa](PanelContext& c, float v) {
        const ParamMeta& m = c.meta(fa);
        const double hz = m.present ? m.denormalize(v) : 1000.0;
        c.nudge(fa, float(snapFrequency(c, hz)));
    };
    ctx.dockItem(std::move(freq));
    ctx.dockItem(knobFor(ctx, bandParam(b, KMQBandGain), "q.gain", "GAIN",
                         sel && usesGain(band) ? format("%+.1f dB", band.gain) : "-", 1,
                         sel && usesGain(band)));
    ctx.dockItem(knobFor(ctx, bandParam(b, KMQBandQ), "q.q", "Q",
                         sel && usesQ(band) ? format("%.2f", band.q) : "-", 1, sel && usesQ(band)));

    std::vector<std::string> ranges;
    for (float r : kDbRanges) ranges.push_back(format("±%.0f dB", r));
    const int32_t range = std::clamp(ui.range, 0, 3);
    ctx.dockItem(menu("q.range", "RANGE", 2, ranges[size_t(range)], ranges, range, true,
                      [&ui](PanelContext&, int32_t n) {
                          if (n >= 0 && n < 4) ui.range = n;
                      }));

    ctx.dockItem(knobFor(ctx, kOutputGain, "q.output", "OUT", format("%+.1f dB", ctx.value(kOutputGain)),
                         3, true));
    // Negative is left or mid, positive right or side: -30 reads "L 30" or "M 30". Values under
    // 0.5 read "C", so 0.4 does not show as "R 0".
    const float pan = ctx.value(kOutputPan);
    const bool midSide = ctx.value(kPanMode) >= 0.5f;
    std::string panText = "C";
    if (std::fabs(pan) >= 0.5f)
        panText = format(midSide ? (pan < 0 ? "M %.0f" : "S %.0f") : (pan < 0 ? "L %.0f" : "R %.0f"),
                         std::fabs(pan));
    DockItem panKnob = knobFor(ctx, kOutputPan, "q.pan", "PAN", panText, 3, true);
    panKnob.leftText = midSide ? "M" : "L";
    panKnob.rightText = midSide ? "S" : "R";
    ctx.dockItem(std::move(panKnob));
    ctx.dockItem(menu("q.panMode", "PAN MODE", 3, midSide ? "M·S" : "L·R", {"L·R", "M·S"},
                      midSide ? 1 : 0, true,
                      [](PanelContext& c, int32_t n) { c.set(kPanMode, float(n)); }));
    ctx.dockItem(knobFor(ctx, kGainScale, "q.gainScale", "GAIN SCALE",
                         format("%.0f %%", ctx.value(kGainScale)), 3, true));
    // These toggles read the parameter when tapped, not when the card was built, so each tap
    // inverts the current value.
    ctx.dockItem(toggle("q.autoGain", "AUTO GAIN", 3, ctx.value(kAutoGain) >= 0.5f, true, flip(kAutoGain)));
    ctx.dockItem(toggle("q.phase", "PHASE INV", 3, ctx.value(kPhaseInvert) >= 0.5f, true, flip(kPhaseInvert)));
    ctx.dockItem(toggle("q.qGain", "Q→GAIN", 3, ctx.value(kQFollowsGain) >= 0.5f, true, flip(kQFollowsGain)));
}

void drawPanelQ(PanelContext& ctx) {
    NVGcontext* vg = ctx.vg;
    QUi& ui = ctx.local<QUi>("q.ui");
    Spectrum& in = ctx.local<Spectrum>("q.spectrum");
    Spectrum& out = ctx.local<Spectrum>("q.spectrum.out");

    Layout layout;
    layout.width = ctx.width;
    layout.bottom = ctx.bottom;
    layout.range = ui.range;
    // Kept above zero because the hit radius divides by it.
    const float scale = std::max(ctx.scale, 0.01f);
    // Aims at 22 units on screen whatever the zoom, but at least 13 design units: scale 0.5 gives
    // 44, scale 1 gives 22, and scale 2 gives 13 instead of 11.
    layout.hitRadius = std::max(13.f, 22 / scale);
    layout.dockHeight = ctx.dockReserve;
    layout.meterWidth = meterAreaWidth(scale);
    layout.floorDb = pick(kFloors, ctx.viewOption(908, 1));
    ctx.dockInsetRight = 104;
    ctx.dockInsetBottom = 44;

    // Settings go in before updateSpectrum, which rebuilds an analyser's buffers when its size has
    // changed.
    for (Spectrum* s : {&in, &out}) {
        s->size = pick(kSizes, ctx.viewOption(906, 1));
        s->release = pick(kRelease, ctx.viewOption(905, 1));
        s->hold = ctx.viewOption(903, 0) >= 0.5f;
        s->tilt = pick(kTilts, ctx.viewOption(907, 0));
        s->floor = layout.floorDb;
    }

    const double rate = ctx.sampleRate > 0 ? ctx.sampleRate : 44100;
    BandState bands[8];
    readBands(ctx, bands);
    handlePointer(ctx, ui, layout, bands, rate);
    // Read again after the pointer edits, so that the curves, points and cards below follow the
    // values the context now reports.
    readBands(ctx, bands);

    // With this option on, the analysers are not updated, but their last valid spectra are still
    // drawn, which freezes the picture. Otherwise frames arriving on either tap ask for another
    // redraw.
    if (ctx.viewOption(909, 0) < 0.5f) {
        const size_t a = updateSpectrum(ctx, in, false, ctx.splitView);
        const size_t b = updateSpectrum(ctx, out, true, ctx.splitView);
        if (a != 0 || b != 0) ctx.needsRedraw = true;
    }

    nvgSave(vg);
    nvgScissor(vg, 0, 0, layout.width, layout.bottom);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, layout.width, layout.bottom);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, layout.bottom, pal::colour(1, 255),
                                       pal::colour(2, 255)));
    nvgFill(vg);

    drawGraphBackground(vg, layout);
    const ui::Rect g = layout.graph();
    // The inner clip keeps the grids, spectra and curves inside the graph. It is undone before the
    // band points, so a point at the edge is not cut in half.
    nvgSave(vg);
    nvgIntersectScissor(vg, g.x, g.y, g.w, g.h);
    drawFrequencyGrid(vg, layout);
    drawDbGrid(vg, layout);
    // The input lies beneath the output and is drawn faintly only when there is an output spectrum
    // to tell it from.
    if (in.valid) drawSpectrum(vg, layout, in, out.valid, ctx.splitView);
    if (out.valid) drawSpectrum(vg, layout, out, false, ctx.splitView);
    drawCurves(vg, layout, bands, rate, ui.selected, ui.hover, ctx.value(kOutputGain));
    nvgRestore(vg);

    // Must come before the points are drawn, which show these levels and holds.
    updateLevels(ctx, ui, in, bands);
    drawBandPoints(vg, layout, bands, rate, ui.selected, ui.bandLevel, ui.bandHold);
    drawDbScale(vg, layout);

    SharedMeters& meters = ctx.local<SharedMeters>("q.meters");
    const QelMeterStyle style = meterStyle();
    meters.update(ctx.meter, ctx.time, 144, true);
    const ui::Rect m = layout.meters();
    meters.draw(vg, {m.x + 4, m.y + 14, m.w - 8, m.h - 28}, style, false, 0, nvgRGBA(0, 0, 0, 0),
                nvgRGBAf(1, 1, 1, 0.94f), nvgRGBAf(1, 1, 1, 0.40f));
    if (meters.animating(style)) ctx.needsRedraw = true;
    // handlePointer takes no action on presses outside the graph, so a tap on the meters does not
    // also change the selection.
    if (ctx.input.pressed && m.contains(ctx.pointerX, ctx.pointerY))
        meters.tap(ctx.pointerX, ctx.pointerY);

    drawPianoStrip(vg, layout);
    nvgRestore(vg);

    dockItems(ctx, ui, bands);
}

}  // namespace ostrel::app::panels::q

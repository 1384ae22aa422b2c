// The limiter panel's layout, meter model and drawing: history display, meter column, ceiling
// mark and loudness read-outs.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LimiterPanel.h"
#include "PanelTheme.h"
#include "QelUIWidgets.h"

namespace ostrel::app::panels::lim {

// Layout state in design units, read by the rectangle functions below. setBodySize writes the
// first three; drawPanelLimiter writes the two reserves before it asks for a rectangle. kH is 30
// more than the body height given to setBodySize, and bodyHeight takes that off again.
float kW = 640, kH = 430, kMetersW = 108, kDockReserve = 0, kStripReserve = 0;

namespace {

// This matches the 1e-9 cut-off passed to toDb: 20 * log10(1e-9) is -180, so levels reach their
// floor without a step.
constexpr float kFloorDb = -180;     // history and falling values
constexpr float kMeterFloor = -120;  // meter channels
constexpr float kK24[7] = {0, -3, -6, -9, -12, -15, -24};
constexpr float kK48[7] = {0, -6, -12, -18, -24, -36, -48};
const NVGcolor kRightLabel = nvgRGBA(118, 186, 222, 255);

// Palette colour n (1..9) of the current palette, alpha on the 0..255 scale.
NVGcolor colour(int n, float alpha255) {
    const ostreltheme::Rgb c = ostreltheme::currentPalette->colors[std::clamp(n, 1, 9) - 1];
    return nvgRGBA(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b),
                   uint8_t(std::clamp(alpha255, 0.f, 255.f)));
}
NVGcolor white(float a) { return nvgRGBAf(1, 1, 1, a); }

float bodyHeight() { return kH - 30; }

// The host meter column in design units, 0 without one.
float hostColumn() {
    return theme::gMeterColumnPt > 0 ? theme::gMeterColumnPt * theme::gDesignPerPt : 0;
}

float toDb(float linear, float floorLinear, float floorDb) {
    return linear < floorLinear ? floorDb : 20 * std::log10(linear);
}
// Meter channels: -120 at or below 1e-6.
float meterDb(float linear) { return linear <= 1e-6f ? kMeterFloor : 20 * std::log10(linear); }

// The top edge stands for +1 dB, so 0 dB lies 1/span of the height below it. Levels outside the
// range stay on the nearest edge.
float displayY(const State& s, const ui::Rect& r, float v) {
    return r.y + r.h * std::clamp((1 - v) / displaySpan(s), 0.f, 1.f);
}

// One point in design units under the current transform.
float pointUnit(NVGcontext* vg) {
    // For plain scaling this is the vertical scale: at 2, one point is 0.5 design units. A
    // collapsed transform gives 0, and 1 is returned to avoid dividing by it.
    float xf[6];
    nvgCurrentTransform(vg, xf);
    const float sy = std::sqrt(xf[1] * xf[1] + xf[3] * xf[3]);
    return sy > 0 ? 1 / sy : 1;
}

// Advances one channel by t seconds. p and q are peak and RMS readings in dB, used when fresh is
// set; f is the fall in dB per second. Peak falls at f, RMS at half and an expired hold at a
// quarter of it: f = 180 and t = 1/60 give 3, 1.5 and 0.75 dB. A fresh RMS rises at once but
// glides down, stopping at q.
void stepChannel(QelMeterChannel& c, bool fresh, float p, float q, float f, float t,
                 float holdTime) {
    float peak = std::max(kMeterFloor, c.peakDb - f * t);
    if (fresh) peak = std::max(peak, p);
    c.peakDb = peak;
    float rms;
    if (!fresh)
        rms = c.rmsDb - 0.5f * f * t;
    else if (q > c.rmsDb)
        rms = q;
    else
        rms = std::max(c.rmsDb - 0.5f * f * t, q);
    c.rmsDb = std::max(rms, kMeterFloor);
    c.holdAge += t;
    // A peak that reaches the hold renews it and restarts its age. Otherwise the hold waits until
    // its age passes holdTime, then sinks no lower than the peak. A holdTime of 0 keeps it from
    // sinking.
    if (c.peakDb >= c.holdDb) {
        c.holdDb = c.peakDb;
        c.holdAge = 0;
    } else if (holdTime > 0 && c.holdAge > holdTime) {
        c.holdDb = std::max(c.holdDb - 0.25f * f * t, c.peakDb);
    }
    // The clip flag latches: later quiet readings leave it set until clearHolds resets it.
    if (fresh && p >= 0) c.clip = 1;
}

void fillRect(NVGcontext* vg, float x, float y, float w, float h, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRect(vg, x, y, w, h);
    nvgFillColor(vg, c);
    nvgFill(vg);
}

// Draws one lane from back to front: tick lines, beat grid, levels, gain reduction, then labels on
// top. h is paired by index with grHistory, and grid may be null.
void drawLane(NVGcontext* vg, const State& s, const PixelGrid& pixels, const ui::Rect& r,
              const std::vector<float>& h, bool allLabels, bool split, PanelBeatGrid* grid) {
    const float* ticks = s.scale48 ? kK48 : kK24;
    for (int j = 0; j < 7; ++j) {
        const float y = pixels.y(displayY(s, r, ticks[j]), 1);
        nvgBeginPath(vg);
        nvgMoveTo(vg, r.x, y);
        nvgLineTo(vg, r.x + r.w, y);
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, ticks[j] == 0 ? colour(9, 190) : white(0.06f));
        nvgStroke(vg);
    }

    // The shorter length bounds both histories, so one index is valid in each. Columns stand 3
    // units apart: a lane 532 wide takes 177 + 1 = 178 of them.
    const size_t n = std::min(h.size(), s.grHistory.size());
    const size_t columns = std::min(size_t(std::max(0.f, r.w / 3)) + 1, n);
    // The newest column sits on the right edge and older ones step left. columns - 1 would wrap
    // for an empty history, so x is called only once there are at least two columns.
    auto x = [&](size_t i) { return r.x + r.w - 3 * float(columns - 1 - i); };
    if (grid && columns > 1)
        grid->draw(vg, s.columns - 1, (long long)columns, r.x + r.w, 3, r.x, r.x + r.w, r.y, r.h,
                   1 / std::max(pixels.sx, 1.f), colour(6, 255), r.y + 4, white(0.4f), true);
    if (columns >= 2) {
        const size_t first = n - columns;
        const float bottom = displayBottom(s);
        auto levelY = [&](size_t i) {
            const float v = h[first + i];
            return v > bottom ? displayY(s, r, v) : r.y + r.h;
        };
        nvgBeginPath(vg);
        nvgMoveTo(vg, x(0), r.y + r.h);
        for (size_t i = 0; i < columns; ++i) nvgLineTo(vg, x(i), levelY(i));
        nvgLineTo(vg, r.x + r.w, r.y + r.h);
        nvgClosePath(vg);
        nvgFillPaint(vg,
                     nvgLinearGradient(vg, 0, r.y, 0, r.y + r.h, colour(7, 120), colour(8, 170)));
        nvgFill(vg);

        nvgBeginPath(vg);
        for (size_t i = 0; i < columns; ++i) {
            if (i == 0)
                nvgMoveTo(vg, x(i), levelY(i));
            else
                nvgLineTo(vg, x(i), levelY(i));
        }
        nvgStrokeWidth(vg, 1.2f);
        nvgLineJoin(vg, NVG_ROUND);
        nvgStrokeColor(vg, colour(8, 230));
        nvgStroke(vg);

        // Gain reduction hangs from the top edge at the same dB per unit as the levels, so 6 dB
        // covers 6/span of the height. Up to 0.05 dB it stays on the edge.
        const float span = displaySpan(s);
        nvgBeginPath(vg);
        nvgMoveTo(vg, x(0), r.y);
        for (size_t i = 0; i < columns; ++i) {
            const float g = s.grHistory[first + i];
            nvgLineTo(vg, x(i), g > 0.05f ? r.y + r.h * std::clamp(g / span, 0.f, 1.f) : r.y);
        }
        nvgLineTo(vg, r.x + r.w, r.y);
        nvgClosePath(vg);
        nvgFillColor(vg, colour(6, 150));
        nvgFill(vg);
    }

    // Without allLabels alternate ticks are labelled: 0, -6, -12 and -24 from kK24. In split view
    // the 0 dB label moves from 7 above its line to 8 below, towards the next label, so tick 1 is
    // left out.
    for (int j = 0; j < 7; ++j) {
        if (!allLabels && (j % 2) == 1) continue;
        if (split && j == 1) continue;
        const float t = ticks[j];
        const std::string text = t == 0 ? std::string("0 dB") : format("%.0f dB", t);
        const float offset = t == 0 && split ? 8.f : -7.f;
        const float y = std::max(displayY(s, r, t) + offset, r.y + 8);
        theme::text(vg, text, r.x + r.w - 6, y, 10, false, t == 0 ? colour(6, 255) : white(0.4f),
                    NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);
    }
}

}  // namespace

// The meter column takes 22% of the width, kept within 81 to 108: 640 gives 140.8, cut to 108,
// while 400 gives 88. Run this again when the host column changes, because the meter rectangles
// read that width afresh but kMetersW is set here.
void setBodySize(float w, float h) {
    kW = w;
    kH = h + 30;
    kMetersW = std::clamp(w * 0.22f, 81.f, 108.f);
    const float c = hostColumn();
    // A host column needs room for two meters of width c, the reduction bar and 35 units of gaps
    // (6, 20, 3 and 6). With c = 40 that is 8.875 + 80 + 35 = 123.875.
    if (c > 0) kMetersW = std::max(kMetersW, std::max((c - 4.5f) * 0.25f, 4.f) + 2 * c + 35);
}

ui::Rect displayRect() {
    return {0, 0, kW - kMetersW, std::max(bodyHeight() - kDockReserve, 60.f)};
}
ui::Rect meterColumnRect() { return {kW - kMetersW, 0, kMetersW, displayRect().h}; }
ui::Rect gainSliderRect() {
    return {10, 44, 40, std::max(displayRect().h - 78 - kStripReserve, 60.f)};
}

// The 42 units taken off leave 28 above for the value and 14 below for the label. Without a host
// column, k scales a 108-wide design: at 81 the 15-wide meter becomes 11.25.
ui::Rect inMeterRect() {
    const float h = displayRect().h - 42, c = hostColumn(), k = kMetersW / 108;
    if (c > 0) return {kW - kMetersW + 6, 28, c, h};
    return {kW - 104 * k, 28, 15 * k, h};
}
ui::Rect outMeterRect() {
    const float h = displayRect().h - 42, c = hostColumn(), k = kMetersW / 108;
    if (c > 0) {
        const ui::Rect in = inMeterRect();
        return {in.x + in.w + 20, 28, c, h};
    }
    return {kW - 64 * k, 28, 25 * k, h};
}
// With a host column the bar's width comes from the same formula setBodySize uses to reserve room,
// so change both together.
ui::Rect grMeterRect() {
    const float h = displayRect().h - 42, c = hostColumn(), k = kMetersW / 108;
    if (c > 0) {
        const ui::Rect out = outMeterRect();
        return {out.x + out.w + 3, 28, std::max((c - 4.5f) * 0.25f, 4.f), h};
    }
    return {kW - 33 * k, 28, 13 * k, h};
}

// The spare slot is for pumpMeters, which pushes a column before it trims.
State::State() {
    for (auto* v : {&peakHistory, &grHistory, &channelHistory[0], &channelHistory[1]})
        v->reserve(kHistoryColumns + 1);
}

QelMeterStyle meterStyle(const State& s) { return qel_meter_style_standard(3, meterBottom(s)); }

std::string format(const char* fmt, double value) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

std::string dbText(float v) { return v <= -120 ? std::string("-INF") : format("%.1f", v); }

// Call once per frame with a clock in seconds. It smooths the record into the state the draw
// functions read and returns true for a new reading. The later steps run without a valid record
// too, so the meters still fall after readings stop.
bool pumpMeters(State& s, const PluginInstance::InsertMeter& m, double now) {
    // 1. New reading: a valid record whose five values differ from the remembered ones. Two
    // equal readings in a row add no history column and let the falling values stand.
    bool fresh = false;
    if (m.valid) {
        const float reading[5] = {m.inPeak[0], m.inPeak[1], m.outPeak[0], m.outPeak[1],
                                  m.gainReductionDb};
        fresh =
            !s.haveReading || !std::equal(std::begin(reading), std::end(reading), s.lastReading);
        std::copy(std::begin(reading), std::end(reading), s.lastReading);
        s.haveReading = true;
    }

    // 2. Time step.
    const double dt = s.pumped ? std::clamp(now - s.lastPump, 0.0, 0.1) : 1.0 / 120;
    s.pumped = true;
    s.lastPump = now;
    const float f = s.fall;
    const float fdt = float(f * dt);

    // 3. Falling output level and gain reduction.
    if (fresh) {
        s.lastNew = now;
        const float level = toDb(std::max(m.outPeak[0], m.outPeak[1]), 1e-9f, kFloorDb);
        // The record carries reduction as a negative number: -3 becomes 3, while a positive or NaN
        // value becomes 0.
        const float gr = std::isnan(m.gainReductionDb) ? 0.f : std::max(0.f, -m.gainReductionDb);
        // The column values gather maxima over the readings since the last history column, so a
        // short peak between two columns still shows.
        s.columnPeak = std::max(s.columnPeak, level);
        s.columnGr = std::max(s.columnGr, gr);
        for (int ch = 0; ch < 2; ++ch)
            s.columnChannel[ch] =
                std::max(s.columnChannel[ch], toDb(m.outPeak[ch], 1e-9f, kFloorDb));
        s.fallingOut = std::max(s.fallingOut - fdt, level);
        s.fallingGr = std::max(s.fallingGr - 0.27f * fdt, gr);
    } else if (!s.haveReading || now - s.lastNew >= 0.1) {
        // Between readings these values stand still for 0.1 s, then fall. Reduction falls at 0.27
        // of the level rate, 48.6 dB per second at 180.
        s.fallingOut = std::max(s.fallingOut - fdt, kFloorDb);
        s.fallingGr = std::max(s.fallingGr - 0.27f * fdt, 0.f);
    }

    // 4. Meter channels.
    if (!s.metersReady) {
        for (QelMeterChannel* c : {&s.in[0], &s.in[1], &s.out[0], &s.out[1], &s.inMidSide[0],
                                   &s.inMidSide[1], &s.outMidSide[0], &s.outMidSide[1]})
            *c = {kMeterFloor, kMeterFloor, kMeterFloor, 0, 0};
        s.metersReady = true;
    }
    const float t = float(std::clamp(dt, 0.0, 0.25));
    const float holdTime = s.peakHold ? 0.f : 2.f;
    // The record has one true-peak value for both channels, so the louder one gets it; a tie goes
    // to channel 0. Without valid loudness, -200 lies below the meter floor and changes nothing.
    const int louder = m.outPeak[1] > m.outPeak[0] ? 1 : 0;
    const float truePeak = m.loudness.valid ? m.loudness.truePeakDb : -200.f;
    for (int ch = 0; ch < 2; ++ch) {
        stepChannel(s.in[ch], fresh, meterDb(m.inPeak[ch]), meterDb(m.inRms[ch]), f, t, holdTime);
        float p = meterDb(m.outPeak[ch]);
        if (ch == louder) p = std::max(truePeak, p);
        stepChannel(s.out[ch], fresh, p, meterDb(m.outRms[ch]), f, t, holdTime);
    }
    s.hasMidSide = m.hasMidSide;
    if (s.hasMidSide)
        for (int k = 0; k < 2; ++k) {
            stepChannel(s.inMidSide[k], fresh, meterDb(m.inMidSidePeak[k]),
                        meterDb(m.inMidSideRms[k]), f, t, holdTime);
            stepChannel(s.outMidSide[k], fresh, meterDb(m.outMidSidePeak[k]),
                        meterDb(m.outMidSideRms[k]), f, t, holdTime);
        }

    // 5. Gain-reduction hold.
    s.grHold = s.peakHold ? std::max(s.grHold, s.fallingGr) : s.fallingGr;

    // 6. History.
    if (fresh && now - s.lastColumn >= s.secondsPerColumn) {
        // The four histories grow and are trimmed together, so an index means the same moment in
        // each. s.columns keeps counting past the trim.
        s.peakHistory.push_back(s.columnPeak);
        s.grHistory.push_back(s.columnGr);
        for (int ch = 0; ch < 2; ++ch) s.channelHistory[ch].push_back(s.columnChannel[ch]);
        ++s.columns;
        if (s.peakHistory.size() > kHistoryColumns)
            for (auto* v :
                 {&s.peakHistory, &s.grHistory, &s.channelHistory[0], &s.channelHistory[1]})
                v->erase(v->begin(), v->end() - long(kHistoryColumns));
        s.columnPeak = kFloorDb;
        s.columnGr = 0;
        s.columnChannel[0] = s.columnChannel[1] = kFloorDb;
        // Carries the remainder over to keep an even pace: at 0.1 s per column, with the last at
        // 1.00 and now at 1.13, the mark becomes 1.10 and the next column is due at 1.20, not
        // 1.23.
        s.lastColumn = now - std::fmod(now - s.lastColumn, double(s.secondsPerColumn));
        if (now - s.lastColumn > 1) s.lastColumn = now;
    }
    return fresh;
}

// drawPanelLimiter asks for another frame while this is true, since the levels fall only when
// pumpMeters runs.
bool metersLit(const State& s) {
    const float bottom = meterBottom(s);
    for (const QelMeterChannel* c : {&s.in[0], &s.in[1], &s.out[0], &s.out[1], &s.inMidSide[0],
                                     &s.inMidSide[1], &s.outMidSide[0], &s.outMidSide[1]})
        if (c->peakDb > bottom || c->rmsDb > bottom) return true;
    return false;
}

// Holds drop to the present peak, not to the floor, because stepChannel keeps a hold at or above
// its peak.
void clearHolds(State& s) {
    for (QelMeterChannel* c : {&s.in[0], &s.in[1], &s.out[0], &s.out[1], &s.inMidSide[0],
                               &s.inMidSide[1], &s.outMidSide[0], &s.outMidSide[1]}) {
        c->holdDb = c->peakDb;
        c->holdAge = 0;
        c->clip = 0;
    }
    s.grHold = s.fallingGr;
}

// The background covers the meter column as well, so this must run before the meters are drawn.
// The scissor then keeps the lanes inside the display until nvgRestore.
void drawDisplay(NVGcontext* vg, const PanelContext& ctx, const State& s, bool split,
                 PanelBeatGrid* grid) {
    const ui::Rect d = displayRect();
    const float w = kW - kMetersW;
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, kW, std::max(kH - 30, d.h));
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, d.h, colour(3, 120), colour(3, 170)));
    nvgFill(vg);

    nvgSave(vg);
    nvgIntersectScissor(vg, 0, 0, w, d.h);
    const PixelGrid pixels(vg, ctx.pixelRatio);
    if (!split) {
        drawLane(vg, s, pixels, {0, 0, w, d.h}, s.peakHistory, true, false, grid);
    } else {
        // Two lanes share the height less a 6-unit gap: 400 gives 197 each, while a display under
        // 306 high falls back to alternate labels.
        const float half = (d.h - 6) / 2;
        const bool labels = half >= 150;
        drawLane(vg, s, pixels, {0, 0, w, half}, s.channelHistory[0], labels, true, grid);
        drawLane(vg, s, pixels, {0, half + 6, w, half}, s.channelHistory[1], labels, true, grid);
        nvgBeginPath(vg);
        nvgMoveTo(vg, 0, half + 3);
        nvgLineTo(vg, w, half + 3);
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(0.1f));
        nvgStroke(vg);
        const int centre = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
        theme::text(vg, "L", w / 2, 14, 11, true, colour(6, 255), centre, 0);
        theme::text(vg, "R", w / 2, half + 20, 11, true, kRightLabel, centre, 0);
    }
    nvgRestore(vg);
}

// Meters, scale numbers and reduction bar share a span of 3 - meterBottom(s) dB; the 3 is written
// out in each place, so change them together.
void drawMeters(NVGcontext* vg, const State& s, bool) {
    const float px = pointUnit(vg);
    const ui::Rect in = inMeterRect(), out = outMeterRect(), gr = grMeterRect();
    const int centre = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
    const float secondary = ostreltheme::currentPalette->scaleAlpha;

    // 1. Values over the meters.
    const float inValue = s.peakHold ? std::max(s.in[0].holdDb, s.in[1].holdDb)
                                     : std::max(s.in[0].peakDb, s.in[1].peakDb);
    // s.fallingOut comes from the sample peaks, whereas the held channels may include the true
    // peak, so the number can differ between the two modes.
    const float outValue = s.peakHold ? std::max(s.out[0].holdDb, s.out[1].holdDb) : s.fallingOut;
    theme::text(vg, dbText(inValue), in.x + in.w / 2, in.y - 14, 9, false, white(secondary), centre,
                0);
    theme::text(vg, dbText(outValue), out.x + out.w / 2, out.y - 14, 10.5f, false, white(0.94f),
                centre, 0);
    // Up to 0.05 dB a plain 0 is passed, since a tiny negative number would print as -0.0.
    theme::text(vg, dbText(s.fallingGr > 0.05f ? -s.fallingGr : 0.f), gr.x + gr.w / 2, out.y - 14,
                9, false, white(0.94f), centre, 0);

    // 2. Columns.
    const QelUITheme theme = kit::theme(vg);
    const int count = s.hasMidSide ? 4 : 2;
    const float bottom = meterBottom(s);
    const QelMeterChannel inChannels[4] = {s.in[0], s.in[1], s.inMidSide[0], s.inMidSide[1]};
    const QelMeterChannel outChannels[4] = {s.out[0], s.out[1], s.outMidSide[0], s.outMidSide[1]};
    const float column = theme::gMeterColumnPt > 0 ? px * theme::gMeterColumnPt : 0;
    qel_ui_meter_column(vg, &theme, in.x, in.y, column > 0 ? column : in.w, in.h, inChannels, count,
                        3, bottom, 0, px);
    qel_ui_meter_column(vg, &theme, out.x, out.y, column > 0 ? column : out.w, out.h, outChannels,
                        count, 3, bottom, 0, px);

    // 3. Ticks.
    const QelMeterStyle style = meterStyle(s);
    qel_meter_draw_ticks(vg, &style, in.x + in.w + 1, in.y, in.h, 3, px);
    qel_meter_draw_ticks(vg, &style, out.x - 1, out.y, out.h, -3, px);

    // 4. Scale numbers.
    const float inset = out.h > 120 ? 5.f : 4.f;
    static const float kTicks[] = {0, -3, -6, -12, -18, -24, -36, -48, -60};
    for (float t : kTicks) {
        if (t < bottom) continue;
        // +3 dB maps to the top of the inset scale and the bottom level to the meter's foot. With
        // a bottom of -60, -18 lies 21/63, a third of the way down.
        const float y = out.y + inset + 2 * px +
                        std::clamp((3 - t) / (3 - bottom), 0.f, 1.f) * (out.h - inset - 2 * px);
        theme::text(vg, std::to_string(int(t)), (in.x + in.w + out.x) / 2, y, 7.5f, false,
                    white(t == -18 ? 0.94f : 0.4f), centre, 0);
    }

    // 5. Gain-reduction bar.
    const float grInset = gr.h > 120 ? 5.f : 4.f;
    const float barTop = gr.y + grInset + 2 * px, bh = gr.h - grInset - 2 * px;
    // Zero reduction is at the bar's top. With a bottom of -60, 6 dB fills 6/63 of the bar, about
    // 9.5%.
    const float range = 3 - bottom;
    fillRect(vg, gr.x, barTop, gr.w, bh, style.back);
    if (s.fallingGr > 0.01f)
        fillRect(vg, gr.x, barTop, gr.w, std::min(s.fallingGr / range, 1.f) * bh, colour(6, 150));
    if (s.peakHold && s.grHold > 0.01f)
        fillRect(vg, gr.x, barTop + std::min(s.grHold / range, 1.f) * bh - px, gr.w, 2 * px,
                 style.hold);
    nvgBeginPath(vg);
    nvgRect(vg, gr.x + px / 2, barTop + px / 2, gr.w - px, bh - px);
    nvgStrokeWidth(vg, px);
    nvgStrokeColor(vg, style.frame);
    nvgStroke(vg);

    // 6. Label.
    theme::text(vg, "IN", in.x + in.w / 2, out.y + out.h + 8, 9.5f, false, white(0.4f), centre, 0);
}

void drawCeiling(NVGcontext* vg, const PanelContext& ctx, const State& s) {
    const ui::Rect out = outMeterRect(), gr = grMeterRect();
    const float ceiling = ctx.value(1);
    if (ceiling > displayBottom(s)) {
        const float y = out.y + out.h * std::clamp((1 - ceiling) / displaySpan(s), 0.f, 1.f);
        nvgBeginPath(vg);
        nvgMoveTo(vg, out.x - 3, y);
        nvgLineTo(vg, out.x + out.w + 3, y);
        nvgStrokeWidth(vg, 1.5f);
        nvgStrokeColor(vg, colour(6, 255));
        nvgStroke(vg);
    }
    const int centre = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
    const float y = out.y + out.h + 8;
    theme::text(vg, "OUT", out.x + out.w / 2, y, 9.5f, false, white(0.4f), centre, 0);
    theme::text(vg, "GR", gr.x + gr.w / 2, y, 9.5f, false, white(0.4f), centre, 0);
}

void drawLoudness(NVGcontext* vg, const PanelContext& ctx, const State&) {
    const KMPanelLoudness& l = ctx.meter.loudness;
    if (!l.valid) return;
    const QelUITheme theme = kit::theme(vg);
    const float y0 = std::max(ctx.headerHeight, 40.f);

    std::string label = "INTEGRATED";
    // The distance to the target needs an integrated value above -70 and a target below 0: -12.5
    // against -14 reads +1.5 LU.
    if (l.integrated > -70 && l.targetLufs < 0)
        label += format("  %+.1f LU", double(l.integrated) - double(l.targetLufs));
    const std::string value =
        (l.integrated > -70 ? format("%.1f", l.integrated) : std::string("--")) + " LUFS";
    const float h = qel_ui_readout(vg, &theme, 12, y0, 0, label.c_str(), value.c_str(), 1);

    const float y1 = y0 + h + 6;
    const float ceiling = ctx.value(1);
    std::string truePeak = l.truePeakMaxDb > -100 ? format("%.1f", l.truePeakMaxDb) : "--";
    // The margin is half the last printed digit: with a ceiling of -1.0, a maximum of -0.96 gets
    // no mark and -0.9 does.
    if (l.truePeakMaxDb > ceiling + 0.05f) truePeak += " !";
    const std::pair<const char*, std::string> readouts[4] = {
        {"M", l.momentary > -70 ? format("%.1f", l.momentary) : "--"},
        {"S", l.shortTerm > -70 ? format("%.1f", l.shortTerm) : "--"},
        {"LRA", format("%.1f", l.range)},
        {"TP MAX", truePeak},
    };
    const int font = qel_ui__label_font(&theme);
    float x = 12;
    for (const auto& [name, text] : readouts) {
        qel_ui_readout(vg, &theme, x, y1, 0, name, text.c_str(), 0);
        x += std::max(qel_ui__text_width(vg, font, 13, text.c_str()) + 16, 44.f);
    }
}

}  // namespace ostrel::app::panels::lim

/*
 * Turns each frame's linear peak and RMS readings into decibel levels that jump up at once and
 * sink at set rates, then paints them as input and output columns around a shared scale. update()
 * is the step that moves the levels and the clock; draw() and animating() only read the result, so
 * they show the state of the latest update(). A press reaches tap(), which drops the held values
 * to the present ones. draw() and columnsWidth() work out the same column arithmetic separately,
 * so a change to a gap, scale share or bar width belongs in both.
 */
#include "SharedMeters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "PanelTheme.h"
#include "QelUIWidgets.h"

namespace ostrel::app::panels {

namespace {

// Start value and lower limit of the levels; it equals 20 * log10(1e-6), so toDb() meets it
// without a jump.
constexpr float kFloorDb = -120;
// A reading within this of what a bar shows leaves the bar where it is: a steady signal's levels
// wander by hairs that no pixel of a bar shows (a 60 dB scale is about 0.3 dB a pixel), and each
// moved bar repaints the meters.
constexpr float kSteadyDb = 0.05f;
// The row of draw(): input column, gap, scale, gap, output column (then gap and gain reduction).
constexpr float kScaleMinWidth = 14, kScaleShare = 0.22f, kGap = 2;

// Zero, negative and NaN inputs fail the comparison and give the floor, so log10 never sees them.
// 1.0 gives 0 dB, 0.5 about -6.
float toDb(float x) { return x > 1e-6f ? 20 * std::log10(x) : kFloorDb; }

void resetChannel(QelMeterChannel& c) {
    c.peakDb = c.rmsDb = c.holdDb = kFloorDb;
    c.holdAge = 0;
    c.clip = 0;
}

// One channel's step; holdSeconds < 0: holds never fall.
void step(QelMeterChannel& c, bool valid, float peak, float rms, float dt, float fall,
          float holdSeconds) {
    float p = toDb(peak), r = toDb(rms);
    // The comparison is with the shown bar, not the previous reading, so slow drift still moves
    // the bar once it adds up to 0.05 dB. With the bar at -12.00, a reading of -12.03 becomes
    // -12.00 and the bar stays put.
    if (valid && std::fabs(p - c.peakDb) < kSteadyDb) p = c.peakDb;
    if (valid && std::fabs(r - c.rmsDb) < kSteadyDb) r = c.rmsDb;
    // The bar rises at once but sinks by at most fall * dt: at 20 dB/s and 0.05 s, a bar at -10
    // with a reading of -30 goes to -11. An invalid reading just lets it sink.
    const float peakFalling = c.peakDb - fall * dt;
    c.peakDb = std::max(valid && p > peakFalling ? p : peakFalling, kFloorDb);

    const float rmsFalling = c.rmsDb - 0.5f * fall * dt;
    if (!valid)
        c.rmsDb = rmsFalling;
    else if (r > c.rmsDb)
        c.rmsDb = r;
    else
        c.rmsDb = std::max(rmsFalling, r);
    c.rmsDb = std::max(c.rmsDb, kFloorDb);

    c.holdAge += dt;
    // Needs the peak already stepped above. Equality also restarts the age, so under a steady
    // signal the wait begins only when the bar drops away from its hold.
    if (c.holdDb <= c.peakDb) {
        c.holdDb = c.peakDb;
        c.holdAge = 0;
    } else if (holdSeconds >= 0 && c.holdAge > holdSeconds) {
        // The peak is the lower limit, so the hold mark never sinks beneath its bar.
        c.holdDb = std::max(c.holdDb - 0.25f * fall * dt, c.peakDb);
    }
    // Latches: later quiet readings leave the mark set until tap() clears it.
    if (valid && p >= 0) c.clip = 1;
}

// One view point in the current transform's drawing units.
float pointUnit(NVGcontext* vg) {
    // t[2] and t[3] are the transformed y axis, so their length is the vertical scale even under
    // rotation. A scale of 2 gives 0.5; a collapsed transform gives 1 instead of a division by
    // zero.
    float t[6];
    nvgCurrentTransform(vg, t);
    const float sy = std::hypot(t[2], t[3]);
    return sy > 0 ? 1 / sy : 1;
}

void formatLevel(char* out, size_t size, float db) {
    if (db <= -100)
        std::snprintf(out, size, "-inf");
    else
        std::snprintf(out, size, "%.1f", double(db));
}

// Approximates from the character count without asking the font: "-inf" at 7.5 gives 4 * 7.5 *
// 0.56 = 16.8.
float estimateWidth(const char* text, float size) {
    return float(std::strlen(text)) * size * 0.56f;
}

}  // namespace

void SharedMeters::update(const PluginInstance::InsertMeter& meter, double time,
                          float fallDbPerSecond, bool holdForever) {
    // Zero-filled records would mean 0 dB, so they go to the floor before the first step.
    if (!ready) {
        for (QelMeterChannel* c : {&in[0], &in[1], &inMidSide[0], &inMidSide[1], &out[0], &out[1],
                                   &outMidSide[0], &outMidSide[1]})
            resetChannel(*c);
        ready = true;
    }
    // A clock that runs backwards gives a step of 0, and a 3 s pause counts as 0.25 s, so bars
    // don't plunge after a stall.
    const float dt =
        lastTime > 0 ? static_cast<float>(std::clamp(time - lastTime, 0.0, 0.25)) : 1.f / 120;
    lastTime = time;
    const float f = fallDbPerSecond;
    const float hold = holdForever ? -1.f : 2.f;
    const bool valid = meter.valid;
    for (int i = 0; i < 2; ++i) {
        step(in[i], valid, meter.inPeak[i], meter.inRms[i], dt, f, hold);
        step(out[i], valid, meter.outPeak[i], meter.outRms[i], dt, f, hold);
    }
    hasMidSide = meter.hasMidSide;
    // Without mid/side readings these records keep their last values, and draw() and animating()
    // leave them out.
    if (hasMidSide)
        for (int i = 0; i < 2; ++i) {
            step(inMidSide[i], valid, meter.inMidSidePeak[i], meter.inMidSideRms[i], dt, f, hold);
            step(outMidSide[i], valid, meter.outMidSidePeak[i], meter.outMidSideRms[i], dt, f,
                 hold);
        }
    // Reduction arrives as negative dB and is kept positive: -4.5 becomes 4.5. Positive, NaN or
    // invalid readings count as 0, which lets the bar sink.
    const float g =
        valid && !std::isnan(meter.gainReductionDb) ? std::max(-meter.gainReductionDb, 0.f) : 0.f;
    grDb = std::max(grDb - 0.27f * f * dt, g);
    grHoldDb = holdForever ? std::max(grHoldDb, grDb) : grDb;
}

float SharedMeters::columnsWidth(float scale, bool withGainReduction) {
    if (!(theme::gMeterColumnPt > 0)) return 0;
    const float unit = 1 / std::max(scale, 0.01f);
    const float cw = theme::gMeterColumnPt * unit;
    float rest = 2 * cw + 2 * kGap;
    // Same bar width as in draw() with a host column, where px takes the place of unit.
    if (withGainReduction) rest += kGap + std::max(4 * unit, (cw - 4.5f) * 0.25f);
    // w = rest + max(kScaleMinWidth, kScaleShare w), solved for w.
    return std::max(rest + kScaleMinWidth, rest / (1 - kScaleShare));
}

// Compares with the bottom of the visible scale rather than the floor, so bars sinking out of
// sight stop asking for frames.
bool SharedMeters::animating(const QelMeterStyle& style) const {
    auto moving = [&](const QelMeterChannel& c) {
        return c.peakDb > style.bottomDb || c.rmsDb > style.bottomDb;
    };
    bool any = moving(in[0]) || moving(in[1]) || moving(out[0]) || moving(out[1]);
    if (hasMidSide)
        any = any || moving(inMidSide[0]) || moving(inMidSide[1]) || moving(outMidSide[0]) ||
              moving(outMidSide[1]);
    return any || grDb > 0.01f;
}

void SharedMeters::tap(float, float) {
    for (QelMeterChannel* c : {&in[0], &in[1], &inMidSide[0], &inMidSide[1], &out[0], &out[1],
                               &outMidSide[0], &outMidSide[1]}) {
        c->holdDb = c->peakDb;
        c->holdAge = 0;
        c->clip = 0;
    }
    grHoldDb = grDb;
}

void SharedMeters::draw(NVGcontext* vg, const ui::Rect& rect, const QelMeterStyle& style,
                        bool showGainReduction, float gainReductionRangeDb,
                        NVGcolor gainReductionColour, NVGcolor valueColour,
                        NVGcolor labelColour) const {
    const float px = pointUnit(vg);
    const bool hostColumn = theme::gMeterColumnPt > 0;
    const float sw = std::max(kScaleMinWidth, kScaleShare * rect.w);
    float cw = hostColumn ? theme::gMeterColumnPt * px : 0;
    float gw = 0;
    if (showGainReduction)
        gw = hostColumn ? std::max(4 * px, (cw - 4.5f) * 0.25f) : std::max(8.f, 0.16f * rect.w);
    // The gap is chosen so the columns fill the rectangle exactly. For width 100 with gain
    // reduction: scale 22, bar 16, columns (100 - 22 - 16 - 6) / 2 = 28, and the three kGap spaces
    // below use up the 6.
    if (!hostColumn) {
        const float gap = showGainReduction ? 3.f : 2.f;
        cw = (rect.w - sw - gw - 2 * gap) / 2;
    }
    const float xs = rect.x + cw + kGap, xo = xs + sw + kGap, xg = xo + cw + kGap;

    // Columns: the four records of a side lie in a row, so one pointer covers L, R, M, S.
    const QelUITheme th = kit::theme(vg);
    const int bars = hasMidSide ? 4 : 2;
    qel_ui_meter_column(vg, &th, rect.x, rect.y, cw, rect.h, in, bars, style.topDb, style.bottomDb,
                        0, px);
    qel_ui_meter_column(vg, &th, xo, rect.y, cw, rect.h, out, bars, style.topDb, style.bottomDb, 0,
                        px);
    qel_meter_draw_ticks(vg, &style, rect.x + cw + 0.5f, rect.y, rect.h, 2.5f, px);
    qel_meter_draw_ticks(vg, &style, xo - 0.5f, rect.y, rect.h, -2.5f, px);

    // Scale labels, thinned to one per 8 units except the reference level.
    const float inset = rect.h > 120 ? 5.f : 4.f;
    const float span = rect.h - inset - 2 * px;
    float lastLabelY = -1e30f;
    char text[16];
    for (int i = 0; i < QEL_METER_TICK_COUNT; ++i) {
        const float t = qel_meter__tick_levels[i];
        if (t < style.bottomDb || t > style.topDb) continue;
        const float y =
            rect.y + inset + 2 * px +
            std::clamp((style.topDb - t) / (style.topDb - style.bottomDb), 0.f, 1.f) * span;
        const bool ref = t == style.refDb;
        // The reference label is drawn even when crowded, and it too moves lastLabelY, so the next
        // label keeps its distance from it.
        if (!(y >= lastLabelY + 8 || ref)) continue;
        std::snprintf(text, sizeof text, "%d", int(t));
        theme::text(vg, text, xs + sw / 2, y, 7, false, ref ? valueColour : labelColour,
                    NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 0);
        lastLabelY = y;
    }

    if (showGainReduction) {
        const float top = rect.y + inset + 2 * px;
        nvgBeginPath(vg);
        nvgRect(vg, xg, top, gw, span);
        nvgFillColor(vg, style.back);
        nvgFill(vg);
        // Guards the divisions below; a range of 0 or less leaves just the background.
        if (gainReductionRangeDb > 0) {
            if (grDb > 0.01f) {
                nvgBeginPath(vg);
                // Grows downwards from the top and stops at full height: 5 dB over a range of 20
                // fills a quarter.
                nvgRect(vg, xg, top, gw, std::min(grDb / gainReductionRangeDb, 1.f) * span);
                nvgFillColor(vg, gainReductionColour);
                nvgFill(vg);
            }
            if (grHoldDb > 0.01f) {
                nvgBeginPath(vg);
                nvgRect(vg, xg, top + std::min(grHoldDb / gainReductionRangeDb, 1.f) * span - px,
                        gw, 2 * px);
                nvgFillColor(vg, style.hold);
                nvgFill(vg);
            }
            nvgBeginPath(vg);
            // Inset by half the line width so the stroke stays inside the bar's rectangle.
            nvgRect(vg, xg + px / 2, top + px / 2, gw - px, span - px);
            nvgStrokeWidth(vg, px);
            nvgStrokeColor(vg, style.frame);
            nvgStroke(vg);
        }
    }

    // Read-outs above the columns, labels below.
    char inText[16], outText[16], grText[16];
    // Shows the louder held peak of left and right, not the moving bar; mid and side don't count.
    formatLevel(inText, sizeof inText, std::max(in[0].holdDb, in[1].holdDb));
    formatLevel(outText, sizeof outText, std::max(out[0].holdDb, out[1].holdDb));
    // Small values print as a plain 0.0, because rounding a tiny negative number would give
    // "-0.0".
    std::snprintf(grText, sizeof grText, "%.1f", grDb > 0.05f ? -double(grDb) : 0.0);
    const float valueY = rect.y - 9, labelY = rect.y + rect.h + 7;
    const float inCentre = rect.x + cw / 2, outCentre = xo + cw / 2, grCentre = xg + gw / 2;
    const int centred = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
    theme::text(vg, inText, inCentre, valueY, 7.5f, false, labelColour, centred, 0);
    theme::text(vg, "IN", inCentre, labelY, 8.5f, false, labelColour, centred, 0);

    bool apart = false;
    if (showGainReduction) {
        // The fixed strings set a least width, so short read-outs such as "0.0" don't make the
        // layout flip between its two forms.
        const float outHalf = std::max({estimateWidth(outText, 7.5f), estimateWidth("-inf", 7.5f),
                                        estimateWidth("OUT", 8.5f)}) /
                              2;
        const float grHalf = std::max({estimateWidth(grText, 7.5f), estimateWidth("-0.0", 7.5f),
                                       estimateWidth("GR", 8.5f)}) /
                             2;
        apart = outCentre + outHalf > grCentre - grHalf - 1;
    }
    // Aligning the two texts to the facing edges of column and bar makes them grow away from each
    // other, with kGap between them.
    if (apart) {
        const int right = NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE,
                  left = NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE;
        theme::text(vg, outText, xo + cw, valueY, 7.5f, false, valueColour, right, 0);
        theme::text(vg, "OUT", xo + cw, labelY, 8.5f, false, labelColour, right, 0);
        theme::text(vg, grText, xg, valueY, 7.5f, false, valueColour, left, 0);
        theme::text(vg, "GR", xg, labelY, 8.5f, false, labelColour, left, 0);
    } else {
        theme::text(vg, outText, outCentre, valueY, 7.5f, false, valueColour, centred, 0);
        theme::text(vg, "OUT", outCentre, labelY, 8.5f, false, labelColour, centred, 0);
        if (showGainReduction) {
            theme::text(vg, grText, grCentre, valueY, 7.5f, false, valueColour, centred, 0);
            theme::text(vg, "GR", grCentre, labelY, 8.5f, false, labelColour, centred, 0);
        }
    }

    if (hasMidSide) {
        // Repeats the bar width of qel_ui_meter_column for four bars one unit apart, which centres
        // each letter under its bar.
        const float s = (cw - 3) / 4, letterY = rect.y + rect.h + 17;
        const char* letters[4] = {"L", "R", "M", "S"};
        const NVGcolor colours[4] = {style.zone[0], style.zone[0], nvgRGBA(255, 132, 0, 255),
                                     nvgRGBA(47, 124, 246, 255)};
        for (float x0 : {rect.x, xo})
            for (int i = 0; i < 4; ++i)
                theme::text(vg, letters[i], x0 + float(i) * (s + 1) + s / 2, letterY, 6.5f, true,
                            colours[i], NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 0);
    }
}

}  // namespace ostrel::app::panels

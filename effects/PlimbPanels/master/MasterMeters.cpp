/*
 * Turns linear level readings into falling bars with peak hold and draws them as an input and an
 * output group around a dB scale, with a gain reduction bar beside them. update() has to run
 * before draw(), since it sets up the channels on its first call and applies the decay for the
 * time passed. Both share one array of eight channels: left, right, mid and side of the input,
 * then the same of the output. reset() drops holds and clip marks, and animating() tells whether
 * something is still visible above the scale's bottom.
 */
#include "MasterMeters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PanelTheme.h"

namespace ostrel::app::panels::master {

namespace {

// Full scale 1 is 0 dB and 0.5 is about -6. Readings up to 1e-6, and NaN, give the floor value, so
// the logarithm never sees zero.
float toDb(float x) { return x > 1e-6f ? 20.f * std::log10(x) : MasterMeters::kFloorDb; }

std::string holdText(float db) {
    if (db <= -100) return "-inf";
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", double(db));
    return s;
}

// One device pixel of the current transform (design units per pixel along y).
float pixelOf(NVGcontext* vg) {
    float t[6];
    nvgCurrentTransform(vg, t);
    // The length of the transformed y axis, so the scale comes out right under rotation too. A
    // scale of 2 gives 0.5 units per pixel; a collapsed transform gives 1 instead of a division by
    // zero.
    const float sy = std::hypot(t[2], t[3]);
    return sy > 1e-6f ? 1.f / sy : 1.f;
}

// The bar look: the panel's style with the meters' fixed zones, and the side meters in blue.
QelMeterStyle barStyle(const QelMeterStyle& style, bool side) {
    // Works on a copy: the scale's range stays the caller's, while zones, reference and colours
    // are replaced. The scale ticks and the gain reduction bar in draw() use the caller's style
    // unchanged.
    QelMeterStyle s = style;
    s.zoneDb[0] = -12;
    s.zoneDb[1] = -3;
    s.zoneDb[2] = 0;
    s.refDb = -18;
    s.frame = nvgRGBAf(1, 1, 1, 0.10f);
    s.tick = nvgRGBAf(1, 1, 1, 0.28f);
    s.ref = nvgRGBAf(1, 1, 1, 0.45f);
    s.clipOn = nvgRGBA(255, 42, 30, 255);
    s.zone[2] = s.zone[3] = nvgRGBA(255, 42, 30, 255);
    if (side) {
        s.back = s.clipOff = nvgRGBA(10, 16, 42, 255);
        s.zone[0] = s.zone[1] = nvgRGBA(47, 124, 246, 255);
        s.hold = s.light = nvgRGBA(184, 212, 255, 255);
    } else {
        s.back = s.clipOff = nvgRGBA(52, 9, 9, 255);
        s.zone[0] = s.zone[1] = nvgRGBA(255, 132, 0, 255);
        s.hold = s.light = nvgRGBA(251, 200, 149, 255);
    }
    return s;
}

void fillRect(NVGcontext* vg, float x, float y, float w, float h, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRect(vg, x, y, w, h);
    nvgFillColor(vg, c);
    nvgFill(vg);
}

constexpr int kCentre = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
// In the order of the channels within a group; draw() uses the same index for the letter and the
// channel.
constexpr const char* kLetters[4] = {"L", "R", "M", "S"};

}  // namespace

void MasterMeters::update(const PluginInstance::InsertMeter& meter, const KMMasterPanelData* data,
                          double now, float fall, bool holdForever) {
    if (!initialised_) {
        for (QelMeterChannel& c : channels_) c = {kFloorDb, kFloorDb, kFloorDb, 0, 0};
        initialised_ = true;
    }
    // The first call has no earlier time and assumes 1/120 s. The clamp stops a clock that jumps
    // back from raising the bars, and a long pause from dropping them in one step.
    const float dt = hasLast_ ? float(std::clamp(now - last_, 0.0, kMaxStep)) : 1.f / 120;
    last_ = now;
    hasLast_ = true;
    const bool live = meter.valid;
    for (int i = 0; i < kMeters; ++i) {
        // Channels 0..3 are the input and 4..7 the output, and the low two bits pick left, right,
        // mid or side: channel 6 is the output's mid.
        const bool output = i >= 4;
        const int k = i & 3;
        float peak = kFloorDb, rms = kFloorDb;
        // Left and right come from the host's meter, mid and side from the panel's own record.
        // Without that record the mid and side bars fall to the floor.
        if (k < 2) {
            peak = toDb(output ? meter.outPeak[k] : meter.inPeak[k]);
            rms = toDb(output ? meter.outRms[k] : meter.inRms[k]);
        } else if (data) {
            peak = toDb(output ? data->outMsPeak[k - 2] : data->inMsPeak[k - 2]);
            rms = toDb(output ? data->outMsRms[k - 2] : data->inMsRms[k - 2]);
        }
        QelMeterChannel& c = channels_[i];
        float p = c.peakDb - fall * dt;
        // A peak rises at once and falls at a steady rate: with a fall of 20 dB per second and a
        // step of 0.05 s it loses 1 dB. When the meter isn't valid, the old level simply keeps
        // falling.
        if (live && peak > p) p = peak;
        c.peakDb = std::max(p, kFloorDb);
        // RMS rises at once and falls at half the peak rate, never below the reading.
        float r = c.rmsDb - fall / 2 * dt;
        // With the bar at -20 and the fall leading to -21, a reading of -20.5 is taken as it is.
        if (live && (rms > c.rmsDb || rms >= r)) r = rms;
        c.rmsDb = std::max(r, kFloorDb);
        c.holdAge += dt;
        // A peak that reaches the mark moves it and restarts its age. After kHoldSeconds the mark
        // sinks at a quarter of the fall rate but not below the peak; holdForever keeps it up.
        if (c.holdDb <= c.peakDb) {
            c.holdDb = c.peakDb;
            c.holdAge = 0;
        } else if (!holdForever && c.holdAge > kHoldSeconds) {
            c.holdDb = std::max(c.peakDb, c.holdDb - fall / 4 * dt);
        }
        // The clip mark is set by a peak of 0 dB or more and stays until reset().
        if (live && peak >= 0) c.clip = 1;
    }
    float g = live ? -meter.gainReductionDb : 0.f;
    if (!(g > 0)) g = 0;  // NaN too
    // Reduction is kept as a positive number. It grows at once and shrinks at 0.27 of the fall
    // rate, so 20 dB per second becomes 5.4.
    grDisplay_ = std::max(g, grDisplay_ - 0.27f * fall * dt);
    grHold_ = holdForever ? std::max(grHold_, grDisplay_) : grDisplay_;
}

void MasterMeters::reset() {
    // Holds drop to the current peaks, not to the floor. The bars themselves aren't touched and go
    // on falling as before.
    for (QelMeterChannel& c : channels_) {
        c.holdDb = c.peakDb;
        c.holdAge = 0;
        c.clip = 0;
    }
    grHold_ = grDisplay_;
}

bool MasterMeters::animating(const QelMeterStyle& style) const {
    for (const QelMeterChannel& c : channels_)
        if (c.peakDb > style.bottomDb || c.rmsDb > style.bottomDb) return true;
    return grDisplay_ > 0.01f;
}

void MasterMeters::draw(NVGcontext* vg, const ui::Rect& rect, const QelMeterStyle& style,
                        Pairs pairs, float grRangeDb, NVGcolor grColor, NVGcolor accentText,
                        NVGcolor text, NVGcolor highlight, float designPerPoint) {
    const float px = pixelOf(vg);
    const bool all = pairs == allPairs;
    // Room below the bars for captions and the pair switch, which isn't drawn when all pairs are
    // shown. The lower bound of 0.01 prevents a division by zero; with designPerPoint 1 this gives
    // 26.
    const float labelArea = all ? 0.f : std::max(18 / std::max(0.01f, designPerPoint), 14.f) + 8;
    const float pairGap = all ? 2.f : 0.f;
    const float w = rect.w;
    // The scale and the reduction bar take their share first, with minimum widths so they stay
    // readable, and the two groups split the rest. At a width of 54 with one pair they take 13 and
    // 8.1, which leaves about 13.4 for each group.
    const float scaleW = std::max((all ? 0.13f : 0.22f) * w, 13.f);
    const float grW = std::max((all ? 0.09f : 0.15f) * w, 7.f);
    // The host's meter column when it fits; never wider than the rectangle leaves (the narrow
    // layout's 54 units cannot hold two 40-point columns).
    const float fit = (w - scaleW - grW - 6) / 2;
    const float groupW =
        theme::gMeterColumnPt > 0 ? std::min(theme::gMeterColumnPt * px, fit) : fit;
    const int n = all ? 4 : 2;
    const int first = pairs == midSide ? 2 : 0;
    // Bars in a group have gaps of one unit, and with four bars there is a wider gap between the
    // pairs: a group of 45 gives (45 - 2 - 3) / 4 = 10 per bar.
    const float barW = (groupW - pairGap - float(n - 1)) / float(n);
    // The hold read-outs are drawn 9 units above the rectangle, and with all pairs the captions
    // are centred 5 below it, so the caller has to leave room around it.
    const float H = std::max(rect.h - 9 - labelArea, 30.f);
    const float top = rect.y;
    const float inX = rect.x, scaleX = inX + groupW + 2, outX = scaleX + scaleW + 2,
                grX = outX + groupW + 2;
    const QelMeterStyle standard = barStyle(style, false), side = barStyle(style, true);

    auto barX = [&](float groupX, int j) {
        return groupX + float(j) * (barW + 1) + (j >= 2 ? pairGap : 0.f);
    };
    for (int g = 0; g < 2; ++g) {
        const float gx = g == 0 ? inX : outX;
        for (int j = 0; j < n; ++j) {
            const int k = first + j;
            const float x = barX(gx, j);
            // The RMS bar to a hundredth of a dB (a twentieth of a pixel at most): a steady
            // signal's RMS wavers by less from read to read, and so its bar stays put.
            QelMeterChannel shown = channels_[4 * g + k];
            // Rounds a copy; the stored level keeps its full precision for the decay.
            shown.rmsDb = std::round(shown.rmsDb * 100) / 100;
            qel_meter_draw_bar(vg, x, top, barW, H, &shown, k == 3 ? &side : &standard, px);
            theme::text(vg, kLetters[k], x + barW / 2, top + H + 5, 6.5f, true,
                        k < 2 ? text : accentText, kCentre, 0);
        }
    }

    // The scale between the groups.
    qel_meter_draw_ticks(vg, &style, inX + groupW + 0.5f, top, H, 2.5f, px);
    qel_meter_draw_ticks(vg, &style, outX - 0.5f, top, H, -2.5f, px);
    float ys[QEL_METER_TICK_COUNT], dbs[QEL_METER_TICK_COUNT];
    const int ticks = qel_meter_ticks(&style, top, H, px, ys, dbs, QEL_METER_TICK_COUNT);
    float lastY = -1e9f;
    for (int i = 0; i < ticks; ++i) {
        const bool ref = dbs[i] == style.refDb;
        // The distance is measured from the last label drawn, not from the last tick, so skipped
        // ticks don't add up to a gap. The reference label is drawn even when it is close.
        if (ys[i] - lastY < 8 && !ref) continue;
        char label[16];
        std::snprintf(label, sizeof label, "%d", int(dbs[i]));
        theme::text(vg, label, scaleX + scaleW / 2, ys[i], 7, false, ref ? accentText : text,
                    kCentre, 0);
        lastY = ys[i];
    }

    // Gain reduction, hanging from the top.
    fillRect(vg, grX, top, grW, H, style.back);
    // A range of 0 or less would divide by zero; then just the background and the frame are drawn.
    if (grRangeDb > 0) {
        if (grDisplay_ > 0.01f)
            fillRect(vg, grX, top, grW, std::min(1.f, grDisplay_ / grRangeDb) * H, grColor);
        if (grHold_ > 0.01f)
            fillRect(vg, grX, top + std::min(1.f, grHold_ / grRangeDb) * H - px, grW, 2 * px,
                     style.hold);
    }
    nvgBeginPath(vg);
    // Inset by half a pixel so the one pixel stroke falls inside the bar's area.
    nvgRect(vg, grX + px / 2, top + px / 2, grW - px, H - px);
    nvgStrokeWidth(vg, px);
    nvgStrokeColor(vg, style.frame);
    nvgStroke(vg);

    // Hold read-outs above the groups.
    const float readY = top - 9;
    // In narrow groups the output read-out is aligned to its right edge and the reduction text
    // starts at its bar's left edge, so the two run away from each other.
    const bool narrow = groupW < 30;
    const float size = all ? 6.5f : 7.5f;
    for (int g = 0; g < 2; ++g) {
        const float gx = g == 0 ? inX : outX;
        const NVGcolor c = g == 0 ? text : accentText;
        const QelMeterChannel* ch = channels_ + 4 * g;
        // One number stands for two bars, the louder hold of the pair. With mid and side shown,
        // first is 2 and the read-out covers those.
        const float firstHold = std::max(ch[first].holdDb, ch[first + 1].holdDb);
        const float centre = all ? (barX(gx, 0) + barX(gx, 1) + barW) / 2 : gx + groupW / 2;
        if (g == 1 && narrow)
            theme::text(vg, holdText(firstHold), gx + groupW, readY, size, false, c,
                        NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);
        else
            theme::text(vg, holdText(firstHold), centre, readY, size, false, c, kCentre, 0);
        if (all) {
            const float msCentre = (barX(gx, 2) + barX(gx, 3) + barW) / 2;
            theme::text(vg, holdText(std::max(ch[2].holdDb, ch[3].holdDb)), msCentre, readY, size,
                        false, c, kCentre, 0);
            theme::text(vg, "M/S", msCentre, top - 16.5f, 5.5f, true, text, kCentre, 0);
        }
    }
    char gr[32];
    // Shown as a negative number; up to 0.05 it reads 0.0, which avoids "-0.0".
    std::snprintf(gr, sizeof gr, "%.1f", grDisplay_ > 0.05f ? -double(grDisplay_) : 0.0);
    if (narrow)
        theme::text(vg, gr, grX, readY, 7.5f, false, accentText, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE,
                    0);
    else
        theme::text(vg, gr, grX + grW, readY, 7.5f, false, accentText,
                    NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);

    theme::text(vg, "IN", inX + groupW / 2, top + H + 14, 8, false, text, kCentre, 0);
    theme::text(vg, "OUT", outX + groupW / 2, top + H + 14, 8, false, text, kCentre, 0);
    theme::text(vg, "GR", grX + grW / 2, top + H + 14, 8, false, text, kCentre, 0);

    if (all) {
        // No switch is drawn here, so the area left from an earlier frame is cleared.
        switchRect_ = {};
        return;
    }
    const float sy = top + H + 14 + 8, sh = std::max(12.f, labelArea - 8);
    switchRect_ = {rect.x, sy, rect.w, sh};
    nvgBeginPath(vg);
    nvgRoundedRect(vg, rect.x, sy, rect.w, sh, sh / 2);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.05f));
    nvgFill(vg);
    nvgStrokeWidth(vg, px);
    nvgStrokeColor(vg, nvgRGBAf(1, 1, 1, 0.14f));
    nvgStroke(vg);
    const bool right = pairs == midSide;
    NVGcolor lit = highlight;
    lit.a = 0.22f;
    nvgBeginPath(vg);
    // The lit half moves to the right when mid and side are shown, inset by one unit to stay
    // within the outline.
    nvgRoundedRect(vg, rect.x + (right ? rect.w / 2 : 0) + 1, sy + 1, rect.w / 2 - 2, sh - 2,
                   (sh - 2) / 2);
    nvgFillColor(vg, lit);
    nvgFill(vg);
    theme::text(vg, "L/R", rect.x + rect.w / 4, sy + sh / 2, 7.5f, true, right ? text : highlight,
                kCentre, 0);
    theme::text(vg, "M/S", rect.x + 3 * rect.w / 4, sy + sh / 2, 7.5f, true,
                right ? highlight : text, kCentre, 0);
}

}  // namespace ostrel::app::panels::master

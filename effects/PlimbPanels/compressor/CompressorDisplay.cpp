/*
 * Turns compressor parameters and meter readings into the plot: level history, transfer curve,
 * threshold marks, knee handle and loudness text. MeterModel::update smooths each reading and
 * writes levels into a ring of columns; HistoryGeometry later groups these columns into blocks and
 * maps them to points. Parameters come as one Values snapshot, which the knob mapping, the value
 * text and the curve share. The body sizes are globals that displayWidth and plotHeight read, so
 * setBodySize has to run before anything is placed or drawn for a new size.
 */
#include "CompressorDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "KMCompressor.h"
#include "PanelFrame.h"
#include "PanelTheme.h"
#include "SharedMeters.h"

namespace ostrel::app::panels::comp {

float kW = 760;
float kVisibleH = 476;
float kH = 496;
float kDockReserve = 0;
float kMeterArea = 64;

// Changes what displayWidth and plotHeight return from now on, so rectangles computed earlier no
// longer match the plot. The full height stays 20 above the visible one, as in the defaults 476
// and 496.
void setBodySize(float width, float visibleHeight) {
    kW = width;
    kVisibleH = visibleHeight;
    kH = visibleHeight + 20;
}

// With the defaults this is 760 - 64 - 8 = 688.
float displayWidth() { return kW - kMeterArea - 8; }

// Only computes a width, rounded up to a whole point and at least 64; kMeterArea does not change
// here.
float meterAreaWidth(float scale) {
    return std::max(64.f, std::ceil(SharedMeters::columnsWidth(scale, true)));
}
// The dock's reserve is taken off the visible height, but the plot keeps at least 60.
float plotHeight() { return std::max(60.f, kVisibleH - kDockReserve); }

namespace {

constexpr float kFloorDb = -60;
constexpr int kMaxHistoryShown = 2392;  // 20 s at 120 columns a second, minus a margin
constexpr int kMaxColumnsPerUpdate = 30;

float clamp01(float v) { return std::min(1.f, std::max(0.f, v)); }

// Addresses 1 to 3 take the logarithmic branch in knobNorm and knobDenorm; the others map
// linearly.
bool logarithmicKnob(uint32_t address) { return address >= 1 && address <= 3; }

// The row's range; 0..1 without a row.
void rangeOf(uint32_t address, float& lo, float& hi) {
    const KMParamInfo* row = KMCompressorParamInfoForAddress(address);
    lo = row ? row->minValue : 0.f;
    hi = row ? row->maxValue : 1.f;
}

std::string format(const char* fmt, double value) {
    // snprintf cuts longer text to fit the buffer, and fmt must consume exactly one double.
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// Ratio and knee as the kernel uses them for the snapshot's style.
void styleCurve(const Values& v, float& ratio, float& knee) {
    // Rounds a non-negative style value to the nearest whole number: 1.6 becomes 2, 1.4 becomes 1.
    const int style = int(std::trunc(v[KMCompressorParamStyle] + 0.5f));
    KMCompressorStyleCurve(style, v[KMCompressorParamRatio], v[KMCompressorParamKnee], &ratio,
                           &knee);
}

// NaN counts as silence. The cut at 1e-9 meets the formula, which gives -180 dB there too; a peak
// of 0.5 gives about -6 dB.
float toDb(float peak) {
    if (std::isnan(peak)) peak = 0;
    return peak < 1e-9f ? -180.f : 20 * std::log10(peak);
}

// Alpha runs 0..1 here, but 0..255 in palette and withAlpha, where 120 means about 0.47.
NVGcolor white(float alpha) { return nvgRGBAf(1, 1, 1, alpha); }
NVGcolor palette(int index, float alpha255) {
    NVGcolor c = paletteColour(index);
    c.a = alpha255 / 255.f;
    return c;
}
NVGcolor withAlpha(NVGcolor c, float alpha255) {
    c.a = alpha255 / 255.f;
    return c;
}

// 0 dB is the top and -60 dB the bottom, with levels outside held at the edges: -30 dB gives P /
// 2.
float historyY(float v, float P) { return P * -std::min(std::max(v, kFloorDb), 0.f) / -kFloorDb; }

// The columns the history shows and how they are drawn: blocks of `s` columns, newest at the
// right edge.
struct HistoryGeometry {
    // Width, height and points per column.
    float W, P, q;
    // Shown columns, columns per block, the newest column's number, then the block numbers of both
    // ends. Column numbers count up without wrapping; only the access to the ring takes the
    // modulo.
    int64_t N, s, c, newest, oldest;
    // The scroll position in columns: c plus the part of the next column already elapsed.
    double p;

    HistoryGeometry(const MeterModel& m, float width, float height, float pixelRatio)
        : W(width), P(height) {
        // At least two columns, which also keeps the division for q away from zero.
        N = std::clamp<int64_t>(int64_t(std::trunc(double(m.window) * kColumnsPerSecond)), 2,
                                kMaxHistoryShown);
        q = W / float(N);
        // Makes a block at least about two points wide, so a long window does not draw more detail
        // than fits: 600 columns on 688 points give ceil(600 / 344) = 2 columns per block.
        s = std::max<int64_t>(1, int64_t(std::ceil(double(N) / std::max(1.0, double(W) / 2))));
        c = m.columnCount - 1;
        p = double(c) + m.columnFraction;
        const double rq = double(pixelRatio) * q;
        // Rounds the scroll so that p * q is a whole number of device pixels. The history then
        // moves by full pixels and its edges do not shimmer.
        if (rq > 0) p = std::round(p * rq) / rq;
        // Blocks start at multiples of s, not at the right edge, so a column stays in the same
        // block while it scrolls and the peaks do not flicker.
        newest = c / s;
        oldest =
            std::max({int64_t(0), (m.columnCount - kHistoryColumns) / s + 1, c / s - N / s - 2});
    }
    float x(int64_t b) const {
        // Places a block at the centre of its columns. With s = 4, block 5 covers columns 20 to
        // 23, centre 21.5; at p = 30 and q = 0.5 it lies 4.25 left of W. The newest block's centre
        // can be ahead of p, hence the cap at W.
        return std::min(W, float(W - (p - (double(s - 1) / 2 + double(s * b))) * q));
    }
    // The block's loudest column still in the ring, at least -60 dB.
    float value(const MeterModel& m, int h, int64_t b) const {
        // Starting at the floor gives a block without readable columns -60 dB. The test below
        // skips columns not written yet and those the ring has overwritten.
        float v = kFloorDb;
        for (int64_t k = b * s; k < b * s + s; ++k)
            if (k >= 0 && k <= c && c - k <= kHistoryColumns - 1)
                v = std::max(v, m.history[h][k % kHistoryColumns]);
        return v;
    }
    // The line of history h from the right edge through every block, newest to oldest, as the
    // fewest points that draw the same pixels: a point inside a level run is left out, and the
    // line ends where it leaves the display, at kCutX left of its edge, not at the oldest block.
    // Scrolling a level run or the blocks beyond the edge then changes none of the points.
    void points(const MeterModel& m, int h, std::vector<HistoryPoint>& out) const {
        // Clears but keeps the capacity; the first add then guarantees at least one point, which
        // pathThrough and the fill rely on.
        out.clear();
        // The third point of a level run moves the second instead of being added: (100, 30), (98,
        // 30) and then (96, 30) leave (100, 30), (96, 30).
        auto add = [&out](float px, float py) {
            const size_t n = out.size();
            if (n >= 2 && out[n - 1].y == py && out[n - 2].y == py)
                out[n - 1].x = px;  // the run goes on
            else
                out.push_back({px, py});
        };
        // Extends the newest block's level to the right edge, since its centre usually lies left
        // of it.
        add(W, historyY(value(m, h, newest), P));
        for (int64_t b = newest; b >= oldest; --b) {
            const float bx = x(b), by = historyY(value(m, h, b), P);
            if (bx < kCutX) {
                const HistoryPoint last = out.back();
                // The crossing's share of the last segment. From (-2, 10) to (-6, 20) the cut at
                // -4 gives t = 0.5 and a height of 15. Equal x would divide by zero, so t is 1
                // there.
                const float t = last.x > bx ? (last.x - kCutX) / (last.x - bx) : 1.f;
                add(kCutX, last.y == by ? by : last.y + (by - last.y) * t);
                return;
            }
            add(bx, by);
        }
    }
    static constexpr float kCutX = -4;  // beyond a round join of the widest line and the scissor
};

}  // namespace

// Gives the line drawDisplay would stroke for history h, without a drawing context and without
// looking at model.live.
void historyPoints(const MeterModel& model, float width, float height, float pixelRatio, int h,
                   std::vector<HistoryPoint>& out) {
    HistoryGeometry(model, width, height, pixelRatio).points(model, h, out);
}

namespace {

// Needs at least one point, and appends to the path the caller has begun.
void pathThrough(NVGcontext* vg, const std::vector<HistoryPoint>& points) {
    nvgMoveTo(vg, points[0].x, points[0].y);
    for (size_t k = 1; k < points.size(); ++k) nvgLineTo(vg, points[k].x, points[k].y);
}

// The points vector is scratch space: its contents are replaced, so a caller must be done with the
// previous line.
void strokeHistory(NVGcontext* vg, const HistoryGeometry& g, const MeterModel& m, int h,
                   NVGcolor colour, float width, std::vector<HistoryPoint>& points) {
    g.points(m, h, points);
    nvgBeginPath(vg);
    pathThrough(vg, points);
    nvgLineJoin(vg, NVG_ROUND);
    nvgStrokeWidth(vg, width);
    nvgStrokeColor(vg, colour);
    nvgStroke(vg);
}

}  // namespace

// Copies addresses 0 to 17 once, so that everything computed from the snapshot agrees even if a
// parameter moves meanwhile.
Values readValues(const PanelContext& ctx) {
    Values v;
    for (uint32_t a = 0; a < 18; ++a) v.v[a] = ctx.value(a);
    return v;
}

float linearNorm(const Values& values, uint32_t address) {
    float lo, hi;
    rangeOf(address, lo, hi);
    // An empty range has no position to report, and dividing by it would fail.
    if (hi <= lo) return 0;
    return clamp01((values[address] - lo) / (hi - lo));
}

// Equal ratios take equal travel: in a range of 1 to 100, the value 10 sits at 0.5.
float knobNorm(const Values& values, uint32_t address) {
    if (!logarithmicKnob(address)) return linearNorm(values, address);
    float lo, hi;
    rangeOf(address, lo, hi);
    const float c = lo > 0 ? std::log(hi / lo) : 0.f;
    // Written as a negation so that NaN is caught too, along with an empty range and a low end of
    // zero or less.
    if (!(c > 0)) return 0;
    return clamp01(std::log(std::clamp(values[address], lo, hi) / lo) / c);
}

// The inverse of linearNorm, with the position held to 0..1: 0.25 in a range of -60 to 0 gives
// -45.
float linearDenorm(float position, uint32_t address) {
    float lo, hi;
    rangeOf(address, lo, hi);
    return lo + (hi - lo) * clamp01(position);
}

// The inverse of knobNorm for a positive range: position 0.5 between 1 and 100 gives 10.
float knobDenorm(float position, uint32_t address) {
    if (!logarithmicKnob(address)) return linearDenorm(position, address);
    float lo, hi;
    rangeOf(address, lo, hi);
    return lo * std::exp(std::log(hi / lo) * clamp01(position));
}

// The stored makeup counts only while auto gain is off. Otherwise the gain comes from the
// threshold, range and styled ratio and knee, the same inputs the curve uses.
float effectiveMakeupDb(const Values& values) {
    if (values[KMCompressorParamAutoGain] < 0.5f) return values[KMCompressorParamMakeup];
    float ratio, knee;
    styleCurve(values, ratio, knee);
    return KMCompressorAutoGainDb(values[KMCompressorParamThreshold], ratio, knee,
                                  values[KMCompressorParamRange]);
}

// Output is input plus gain change plus makeup, both axes spanning -60 to 0 dB. An input of -30 dB
// with no net gain lands in the middle of the plot.
void curvePoint(const Values& values, float inputDb, float& x, float& y) {
    float ratio, knee;
    styleCurve(values, ratio, knee);
    const float g = KMCompressorGainDb(inputDb, values[KMCompressorParamThreshold], ratio, knee,
                                       values[KMCompressorParamRange]);
    const float out = inputDb + g + effectiveMakeupDb(values);
    x = clamp01((inputDb - kFloorDb) / -kFloorDb) * displayWidth();
    // Output above 0 dB stays at the top edge and output below -60 dB at the bottom, so the curve
    // never leaves the plot.
    const float n = out < kFloorDb ? 0.f : (std::min(out, 0.f) - kFloorDb) / -kFloorDb;
    y = plotHeight() * (1 - n);
}

// Sits 4 right of the curve at the threshold and is centred on it, 28 being half of 56. It
// therefore moves with makeup and style too, not just with the threshold.
ui::Rect kneeHandleRect(const Values& values) {
    float x, y;
    curvePoint(values, values[KMCompressorParamThreshold], x, y);
    return {x + 4, y - 28, 22, 56};
}

std::string formatValue(const Values& values, uint32_t address) {
    const float v = values[address];
    switch (address) {
        case KMCompressorParamThreshold:
        case KMCompressorParamKnee:
        case KMCompressorParamRange:
            return format("%.1f dB", v);
        case KMCompressorParamRatio:
            // From 99.5 on, whole-number rounding would print 100, so the text switches to
            // infinity there; 4 prints as 4.0:1 and 25 as 25:1.
            return v >= 99.5f ? std::string("∞:1") : format(v < 10 ? "%.1f:1" : "%.0f:1", v);
        case KMCompressorParamAttack:
            // Small times get more digits: 0.05 prints as 0.050 ms, 5 as 5.00 ms, 25 as 25 ms.
            return format(v < 0.1f ? "%.3f ms" : v < 10 ? "%.2f ms" : "%.0f ms", v);
        case KMCompressorParamRelease:
        case KMCompressorParamHold:
            return format("%.0f ms", v);
        case KMCompressorParamMakeup:
            // Shows the gain in effect, so with auto gain on the text can differ from the stored
            // parameter.
            return format("%+.1f dB", effectiveMakeupDb(values));
        case KMCompressorParamMix:
            return format("%.0f%%", v);
        case KMCompressorParamInputGain:
        case KMCompressorParamOutputGain:
            return format("%+.1f dB", v);
        case KMCompressorParamLookahead:
            return format("%.1f ms", v);
        case KMCompressorParamDryGain:
            // -59.95 is where one decimal would round to -60.0.
            return v <= -59.95f ? std::string("OFF") : format("%+.1f dB", v);
        default:
            return format("%.1f", v);
    }
}

MeterModel::MeterModel() {
    // -70 lies below the plot's floor, so unwritten history draws along the bottom.
    for (auto& h : history) std::fill(std::begin(h), std::end(h), -70.f);
}

// Call once per frame with a steadily rising time in seconds; fallRate is in dB per second. Levels
// jump up at once and fall gradually, then go into as many history columns as the elapsed time is
// worth.
void MeterModel::update(const PluginInstance::InsertMeter& meter, double now, float fallRate) {
    // A reading that repeats the previous one (the host stopped, or a steady signal's read) is no
    // change: the levels hold for 0.1 s and then fall.
    bool fresh = false;
    if (meter.valid) {
        const float reading[5] = {meter.inPeak[0], meter.inPeak[1], meter.outPeak[0],
                                  meter.outPeak[1], meter.gainReductionDb};
        // The first valid reading is fresh whatever it holds. A change in gain reduction alone
        // also counts, and so does a NaN, which never equals itself.
        fresh = !haveLast || !std::equal(std::begin(reading), std::end(reading), lastValues);
        std::copy(std::begin(reading), std::end(reading), lastValues);
        haveLast = true;
    }
    // The first call counts as one column's time. A clock that steps back gives 0, and a long
    // pause at most 0.1 s, so neither floods the history.
    const double dt = lastTime > 0 ? std::clamp(now - lastTime, 0.0, 0.1) : 1.0 / kColumnsPerSecond;
    lastTime = now;
    float fall = float(double(fallRate) * dt);

    // Without a fresh reading these stay the targets, so the levels sink to -70 dB and rest there.
    float inTarget = -70, outTarget = -70;
    float channelTargets[4] = {-70, -70, -70, -70};
    if (fresh) {
        lastChangeTime = now;
        auto nan0 = [](float x) { return std::isnan(x) ? 0.f : x; };
        // The combined level is the louder channel, not the average; the four channel levels are
        // kept separately for the split view.
        inTarget = toDb(std::max(nan0(meter.inPeak[0]), nan0(meter.inPeak[1])));
        outTarget = toDb(std::max(nan0(meter.outPeak[0]), nan0(meter.outPeak[1])));
        const float peaks[4] = {meter.inPeak[0], meter.inPeak[1], meter.outPeak[0],
                                meter.outPeak[1]};
        for (int k = 0; k < 4; ++k)
            channelTargets[k] = 20 * std::log10(std::max(nan0(peaks[k]), 1e-9f));
    } else if (now - lastChangeTime < 0.1) {
        fall = 0;  // a short gap between readings does not start the fall
    }
    // With a level of -10 and a fall of 1, a target of -30 gives -11, while a target of -5 gives
    // -5 at once.
    inputLevel = std::max(inputLevel - fall, inTarget);
    outputLevel = std::max(outputLevel - fall, outTarget);
    for (int k = 0; k < 4; ++k)
        channelLevels[k] = std::max(channelLevels[k] - fall, channelTargets[k]);

    // Carries the unfinished part of a column over, so uneven frame times keep the right average
    // speed: 2.5 columns due plus 0.75 carried write 3 and keep 0.25.
    const double columns = std::trunc(dt * kColumnsPerSecond + columnFraction);
    columnFraction = dt * kColumnsPerSecond + columnFraction - columns;
    // Columns beyond the cap are dropped, not made up later.
    const int n = std::min(int(columns), kMaxColumnsPerUpdate);
    for (int i = 0; i < n; ++i) {
        const int64_t at = columnCount % kHistoryColumns;
        history[0][at] = inputLevel;
        history[1][at] = outputLevel;
        // Rows 2 to 5 are input left, input right, output left and output right, the order of the
        // peaks above.
        for (int k = 0; k < 4; ++k) history[2 + k][at] = channelLevels[k];
        ++columnCount;
    }
}

// Draws from back to front, so later steps cover earlier ones. It only reads the model; update has
// to have run for the history to advance.
void drawDisplay(NVGcontext* vg, const Values& values, const MeterModel& model, bool split,
                 float pixelRatio, PanelBeatGrid* grid) {
    const float W = displayWidth(), P = plotHeight();
    const NVGcolor accent = paletteColour(5);
    const PixelGrid px(vg, pixelRatio);

    // 1. Surface, and everything after it clipped to it.
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, W, P);
    nvgFillColor(vg, palette(2, 120));
    nvgFill(vg);
    // Keeps the clip from reaching the caller's later drawing; the last restore undoes it.
    nvgSave(vg);
    nvgIntersectScissor(vg, 0, 0, W, P);

    // 2. Level grid every 10 dB.
    for (int i = 1; i <= 5; ++i) {
        // Six equal steps of 10 dB: i = 3 is the -30 dB line at half height.
        const float y = px.y(P * float(i) / 6, 1);
        nvgBeginPath(vg);
        nvgMoveTo(vg, 0, y);
        nvgLineTo(vg, W, y);
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(0.06f));
        nvgStroke(vg);
        theme::text(vg, format("%.0f", -60.0 * i / 6), W - 4, y, 9.5f, false, white(0.40f),
                    NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);
    }

    // 3. History.
    if (model.live && model.columnCount >= 1) {
        const HistoryGeometry g(model, W, P, pixelRatio);
        static std::vector<HistoryPoint> points;  // main thread only: kept for its capacity
        g.points(model, 0, points);
        nvgBeginPath(vg);
        // The fill goes from the bottom right corner along the level line, then straight down from
        // its last point.
        nvgMoveTo(vg, W, P);
        for (const HistoryPoint& q : points) nvgLineTo(vg, q.x, q.y);
        nvgLineTo(vg, points.back().x, P);
        nvgClosePath(vg);
        nvgFillColor(vg, white(0.09f));
        nvgFill(vg);

        // The newest column's x uses the same rounded scroll position as the lines, so the grid
        // moves with them: at p - c = 0.5 and q = 2 it is 1 left of the edge.
        if (grid)
            grid->draw(vg, g.c, g.N + 2 * g.s, double(W) - (g.p - double(g.c)) * g.q, g.q, 0, W, 0,
                       P, 1 / std::max(1.f, pixelRatio), accent, 4, white(0.40f), true);

        const NVGcolor right = nvgRGBA(118, 186, 222, 255);
        if (!split) {
            // Input goes first, thin and faint, so the stronger output line stays readable on top.
            strokeHistory(vg, g, model, 0, white(0.28f), 1, points);
            strokeHistory(vg, g, model, 1, withAlpha(accent, 220), 1.6f, points);
        } else {
            strokeHistory(vg, g, model, 2, withAlpha(accent, 90), 1, points);
            strokeHistory(vg, g, model, 3, withAlpha(right, 90), 1, points);
            strokeHistory(vg, g, model, 4, withAlpha(accent, 225), 1.6f, points);
            strokeHistory(vg, g, model, 5, withAlpha(right, 225), 1.6f, points);
            theme::text(vg, "L", 12, 76, 10, true, accent, NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
            theme::text(vg, "R", 24, 76, 10, true, right, NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
        }
    }

    // 4. Unity line.
    nvgBeginPath(vg);
    // Both axes span the same range, so the diagonal is where output equals input.
    nvgMoveTo(vg, 0, P);
    nvgLineTo(vg, W, 0);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, white(0.18f));
    nvgStroke(vg);

    // 5. Top line.
    const float top = px.y(1, 1.5f);
    // A 1.5 wide stroke centred on 0 would lose its upper half to the clip, hence the position
    // near 1.
    nvgBeginPath(vg);
    nvgMoveTo(vg, 0, top);
    nvgLineTo(vg, W, top);
    nvgStrokeWidth(vg, 1.5f);
    nvgStrokeColor(vg, palette(8, 190));
    nvgStroke(vg);

    // 6. Threshold marks.
    float tx, ty;
    // The marks cross on the curve: the horizontal one shows the output, makeup included, for an
    // input at the threshold.
    curvePoint(values, values[KMCompressorParamThreshold], tx, ty);
    tx = px.x(tx, 1);
    ty = px.y(ty, 1);
    nvgBeginPath(vg);
    nvgMoveTo(vg, tx, 0);
    nvgLineTo(vg, tx, P);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, withAlpha(accent, 110));
    nvgStroke(vg);
    nvgBeginPath(vg);
    theme::dashedSegment(vg, 0, ty, W, ty, 5, 4);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, withAlpha(accent, 110));
    nvgStroke(vg);

    // 7, 8. Transfer curve: 181 points, one every third of a dB.
    float cx[181], cy[181];
    for (int j = 0; j <= 180; ++j) curvePoint(values, kFloorDb + float(j) / 3, cx[j], cy[j]);
    nvgBeginPath(vg);
    // Closes the area along the bottom edge; the stroke below needs its own path to leave those
    // sides undrawn.
    nvgMoveTo(vg, 0, P);
    for (int j = 0; j <= 180; ++j) nvgLineTo(vg, cx[j], cy[j]);
    nvgLineTo(vg, W, P);
    nvgClosePath(vg);
    nvgFillColor(vg, white(0.06f));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgMoveTo(vg, cx[0], cy[0]);
    for (int j = 1; j <= 180; ++j) nvgLineTo(vg, cx[j], cy[j]);
    nvgLineCap(vg, NVG_ROUND);
    nvgLineJoin(vg, NVG_ROUND);
    nvgStrokeWidth(vg, 2);
    nvgStrokeColor(vg, white(0.96f));
    nvgStroke(vg);

    // 9. Knee handle.
    const ui::Rect h = kneeHandleRect(values);
    // Snaps each edge by itself and takes the size from the results, so all four borders stay
    // sharp.
    const float l = px.x(h.x, 1), t = px.y(h.y, 1), r = px.x(h.right(), 1), b = px.y(h.bottom(), 1);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, l, t, r - l, b - t, 6);
    nvgFillColor(vg, palette(3, 158));
    nvgFill(vg);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, accent);
    nvgStroke(vg);
    nvgSave(vg);
    // Moves the origin to the handle's centre before turning, so the text rotates in place.
    nvgTranslate(vg, (l + r) / 2, (t + b) / 2);
    nvgRotate(vg, float(M_PI / 2));
    theme::text(vg, "« KNEE", 0, 0, 9.5f, true, white(0.94f), NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE,
                0);
    // Ends the rotation only; the clip still holds.
    nvgRestore(vg);

    // 10.
    nvgRestore(vg);
}

void drawLoudnessReadout(NVGcontext* vg, const KMPanelLoudness& loudness, float y) {
    if (!loudness.valid) return;
    // However small y is, the text starts no higher than 40.
    const float top = std::max(40.f, y);
    // At -70 or below the number is replaced by dashes.
    auto lufs = [](float v) { return v <= -70 ? std::string("--") : format("%.1f", v); };
    theme::text(vg, lufs(loudness.momentary) + " LUFS", 12, top, 13, true, white(0.94f),
                NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
    const char* caption = "M  ·  S ";
    theme::text(vg, caption, 12, top + 17, 9.5f, false, white(0.40f),
                NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
    // Measured at the caption's own size and weight, trailing space included, so the short-term
    // value follows without a gap or overlap.
    const float w = theme::measure(vg, caption, 9.5f, false, 0);
    theme::text(vg, lufs(loudness.shortTerm), 12 + w, top + 17, 9.5f, false, white(0.94f),
                NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
}

}  // namespace ostrel::app::panels::comp

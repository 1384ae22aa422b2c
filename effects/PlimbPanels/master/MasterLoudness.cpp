// The master panel's loudness display: the bookkeeping of every frame (last valid loudness,
// target and match gain, band reductions, the history columns), the scrolling short-term history
// with the gain reduction and the target, and the column of loudness bars and read-outs.
#include <algorithm>
#include <cmath>

#include "MasterPanel.h"
#include "PanelTheme.h"

namespace ostrel::app::panels::master {

namespace {

// Seconds of history across the display, picked by view option 901. Its default of 1 gives 5
// seconds.
constexpr float kWindows[4] = {2, 5, 10, 20};
constexpr const char* kDash = "\xE2\x80\x94";
const NVGcolor kRed = nvgRGBA(214, 96, 78, 255);

NVGcolor white(float a) { return nvgRGBAf(1, 1, 1, a); }

// Loudness scale of history and bars: -42 LUFS at the bottom to 0 at the top.
float yLufs(float top, float height, float v) {
    // Values beyond the scale stick to its edges: -21 lands halfway down, -60 on the bottom line
    // and +3 on the top line.
    return top + height - height * std::clamp((v + 42) / 42, 0.f, 1.f);
}

}  // namespace

// Has to run before the two draw functions in a frame, because they take target, ceilingRef,
// loudness and the history from the panel.
void loudnessFrame(PanelContext& ctx, MasterPanel& p, const KMMasterPanelData* data) {
    // An invalid reading leaves the previous one in place, so the read-outs keep their last
    // numbers instead of dropping out.
    if (ctx.meter.valid && ctx.meter.loudness.valid) p.loudness = ctx.meter.loudness;
    p.target = KMMasterTargetLufs(ctx.value(KMMasterParamLoudnessTarget),
                                  ctx.value(KMMasterParamCustomTarget));
    // The 0.05 dB margin keeps a peak that sits right at the ceiling from turning the read-out
    // red. A ceiling of -1 gives -0.95; with the limiter off the limit is 0 dB plus the margin.
    p.ceilingRef = ctx.value(KMMasterParamLimiterOn) >= 0.5f
                       ? ctx.value(KMMasterLimiterAddress(1)) + 0.05f
                       : 0.05f;
    // Integrated loudness is preferred; short-term stands in until there is one. NAN marks that
    // neither is above -70, and the gain below is then 0.
    const float reference = p.loudness.integrated > -70  ? p.loudness.integrated
                            : p.loudness.shortTerm > -70 ? p.loudness.shortTerm
                                                         : NAN;
    // The gain that would bring the reference to the target: target -14 and reference -18 give +4
    // dB. The clamp keeps very quiet material from asking for more than 24.
    p.matchGain = std::isnan(reference) ? 0.f : std::clamp(p.target - reference, -24.f, 24.f);
    // Reductions are kept as positive dB. A deeper one shows at once, a smaller one lets the value
    // sink by at most 0.6 per call: from 6 with no reduction left it goes to 5.4. Without data the
    // values stay as they are.
    if (data)
        for (int b = 0; b < 4; ++b)
            p.bandGr[b] = std::max({0.f, p.bandGr[b] - 0.6f, -data->bandGrDb[b]});
    p.beatGrid.begin(ctx);
    const float span = kWindows[std::clamp(int(std::lround(ctx.viewOption(901, 1))), 0, 3)];
    // One column for every two units of width, as drawLoudnessHistory() spaces them. A width of
    // 400 gives 200 columns, and a 5 second window then takes a new one every 0.025 s.
    const float columns = std::max(20.f, p.historyRect.w * 0.5f);
    const double interval = double(span) / double(columns);
    if (ctx.meter.valid) {
        // Between two columns the loudest levels and the deepest reduction are collected, so a
        // short event that falls between pushes still shows.
        p.accOut = std::max(p.accOut, p.loudness.shortTerm);
        if (data) p.accIn = std::max(p.accIn, data->inShortTermLufs);
        // Reductions are 0 or negative here, so the minimum is the deepest of the glue stage, the
        // overall meter and what was collected before.
        p.accGr = std::min({p.accGr, data ? data->glueGrDb : 0.f, ctx.meter.gainReductionDb});
        if (ctx.time - p.lastPush >= interval) {
            // historyCount is the running total of columns and doesn't wrap; the modulo finds the
            // slot, and the oldest column is overwritten once the ring is full.
            const size_t i = size_t(p.historyCount % kHistory);
            p.historyOut[i] = p.accOut;
            p.historyIn[i] = p.accIn;
            p.historyGr[i] = p.accGr;
            ++p.historyCount;
            // Starts the next column from -200, the value for no loudness, so that any real
            // reading replaces it.
            p.accOut = p.accIn = -200;
            p.accGr = 0;
            // Snaps to a multiple of the interval, so late frames don't push the later columns
            // back. At time 1.037 with an interval of 0.025 the push counts as made at 1.025.
            p.lastPush = ctx.time - std::fmod(ctx.time, interval);
        }
    }
    // Comes after the push, so the grid gets the column count that drawing will use.
    p.beatGrid.stamp(p.historyCount, interval);
}

void drawLoudnessHistory(PanelContext& ctx, MasterPanel& p) {
    NVGcontext* vg = ctx.vg;
    const float hx = p.historyRect.x, hy = p.historyRect.y, hw = p.historyRect.w,
                hh = p.historyRect.h;
    for (int v = -36; v <= -6; v += 6) {
        // Half a unit past a whole number centres the one unit wide line on a row of units, which
        // keeps it sharp at a scale of 1.
        const float y = std::floor(yLufs(hy, hh, float(v))) + 0.5f;
        nvgBeginPath(vg);
        nvgMoveTo(vg, hx, y);
        nvgLineTo(vg, hx + hw, y);
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(0.06f));
        nvgStroke(vg);
        theme::text(vg, format("%.0f", v), hx + 2, y - 1, 8, false, white(0.4f),
                    NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 0);
    }
    // Columns to draw: no more than fit at two units each, than were pushed so far, or than the
    // ring holds. This also keeps the index in column() from going negative.
    const int64_t n = std::min<int64_t>({int64_t(hw * 0.5f), p.historyCount, kHistory});
    const float pixel = 1.f / std::max(1.f, ctx.pixelRatio * ctx.scale);
    p.beatGrid.draw(vg, p.historyCount - 1, n, hx + hw, 2, hx, hx + hw, hy, hh, pixel,
                    colour(6, 255), hy + 2, white(0.4f), true);
    // A column as drawn: to a hundredth of a unit (a fiftieth of a pixel at most), so a steady
    // level that wavers by less draws the same points after each push and repaints nothing.
    auto column = [&](const float* ring, int64_t j) {
        // j counts back from the newest column: with 10 pushed, j = 0 reads slot 9.
        const float v = ring[size_t((p.historyCount - 1 - j) % kHistory)];
        // The size test also fails for NaN and infinity, which are passed on unrounded.
        return std::abs(v) < 1e6f ? std::round(v * 100) / 100 : v;
    };
    // A line or an area needs at least two columns.
    if (n > 1) {
        nvgBeginPath(vg);
        nvgMoveTo(vg, hx + hw, hy);
        // The area hangs from the top edge and runs from the newest column leftwards. 12 dB or
        // more reaches 0.4 of the height, 3 dB reaches 0.1.
        for (int64_t j = 0; j < n; ++j)
            nvgLineTo(vg, hx + hw - 2 * float(j),
                      hy + 0.4f * hh * std::min(12.f, -column(p.historyGr, j)) / 12);
        nvgLineTo(vg, hx + hw - 2 * float(n - 1), hy);
        nvgClosePath(vg);
        nvgFillColor(vg, nvgRGBA(200, 92, 74, 110));
        nvgFill(vg);
        auto trace = [&](const float* ring, NVGcolor c, float width) {
            nvgBeginPath(vg);
            bool open = false;
            for (int64_t j = 0; j < n; ++j) {
                const float v = column(ring, j);
                // Below -70 the line is broken, so silence leaves a gap and the next audible
                // column starts a new stretch.
                if (v < -70) {
                    open = false;
                    continue;
                }
                const float x = hx + hw - 2 * float(j), y = yLufs(hy, hh, v);
                if (open)
                    nvgLineTo(vg, x, y);
                else
                    nvgMoveTo(vg, x, y);
                open = true;
            }
            nvgLineJoin(vg, NVG_ROUND);
            nvgStrokeWidth(vg, width);
            nvgStrokeColor(vg, c);
            nvgStroke(vg);
        };
        // Input goes first so that the output line lies on top where they meet.
        trace(p.historyIn, white(0.3f), 1.2f);
        trace(p.historyOut, colour(6, 235), 2);
    }
    const float ty = std::floor(yLufs(hy, hh, p.target)) + 0.5f;
    nvgBeginPath(vg);
    nvgMoveTo(vg, hx, ty);
    nvgLineTo(vg, hx + hw, ty);
    nvgStrokeWidth(vg, 1.2f);
    nvgStrokeColor(vg, colour(6, 150));
    nvgStroke(vg);
    theme::text(vg, format("TARGET %.0f LUFS", p.target), hx + hw - 4, ty - 2, 8.5f, true,
                colour(6, 200), NVG_ALIGN_RIGHT | NVG_ALIGN_BOTTOM, 0.4f);
    theme::text(vg, "SHORT-TERM LUFS  OUT / IN", hx + 2, hy + hh - 2, 8, true, white(0.4f),
                NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 0.4f);
}

void drawLoudnessColumn(PanelContext& ctx, MasterPanel& p, const KMMasterPanelData* data) {
    NVGcontext* vg = ctx.vg;
    const float lx = p.lufsRect.x, ly = p.lufsRect.y, lw = p.lufsRect.w, lh = p.lufsRect.h;
    // A tall column has room for two more read-outs, WIDTH and S / M. That is why 128 units are
    // kept free below the bars instead of 101: the last row is centred 104 below them, or 78 in
    // the short layout.
    const bool tall = lh >= 170;
    const float bh = tall ? std::max(30.f, lh - 128) : std::max(30.f, lh - 101);
    const float bw = (lw - 8) / 3;
    const KMPanelLoudness& L = p.loudness;
    // The bars to a hundredth of a unit, as the history: a steady level that wavers by less
    // keeps its bars where they are.
    auto steady = [](float v) { return std::abs(v) < 1e6f ? std::round(v * 100) / 100 : v; };
    const float values[3] = {steady(L.momentary), steady(L.shortTerm), steady(L.integrated)};
    static constexpr const char* kLetters[3] = {"M", "S", "I"};
    for (int k = 0; k < 3; ++k) {
        const float x = lx + float(k) * (bw + 4);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x, ly, bw, bh, 2);
        nvgFillColor(vg, nvgRGBA(0, 0, 0, 90));
        nvgFill(vg);
        if (values[k] > -42) {
            const float c = std::clamp((values[k] + 42) / 42, 0.f, 1.f);
            nvgBeginPath(vg);
            nvgRoundedRect(vg, x, ly + bh - bh * c, bw, bh * c, 2);
            // The gradient spans the whole trough, not the filled part, so a given level has the
            // same colour however high the bar stands.
            nvgFillPaint(vg,
                         nvgLinearGradient(vg, 0, ly + bh, 0, ly, colour(7, 255), colour(8, 255)));
            nvgFill(vg);
        }
        theme::text(vg, kLetters[k], x + bw / 2, ly + bh + 7, 8.5f, true, white(0.4f),
                    NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 0);
    }
    const float my = std::floor(ly + bh - bh * std::clamp((p.target + 42) / 42, 0.f, 1.f)) + 0.5f;
    nvgBeginPath(vg);
    nvgMoveTo(vg, lx - 2, my);
    nvgLineTo(vg, lx + lw + 2, my);
    nvgStrokeWidth(vg, 1.5f);
    nvgStrokeColor(vg, colour(6, 255));
    nvgStroke(vg);
    theme::text(vg, "LUFS", lx + lw / 2, ly - 9, 8, true, white(0.4f),
                NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 0.4f);

    float rowY = ly + bh + 20;
    // Each call moves rowY down by 13, so the order of the calls is the layout.
    auto row = [&](const char* label, const std::string& value, NVGcolor c) {
        theme::text(vg, label, lx, rowY, 8, true, white(0.4f), NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE,
                    0.3f);
        theme::text(vg, value, lx + lw, rowY, 9.5f, true, c, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);
        rowY += 13;
    };
    const NVGcolor plain = white(0.94f);
    const bool integrated = L.integrated > -70;
    // The number takes the accent colour when it is within 1 LU of the target.
    row("INT", integrated ? format("%.1f", L.integrated) : kDash,
        integrated && std::fabs(L.integrated - p.target) <= 1 ? colour(6, 255) : plain);
    row("LRA", format("%.1f LU", std::max(0.f, L.range)), plain);
    row("TP", L.truePeakMaxDb > -100 ? format("%.1f", L.truePeakMaxDb) : kDash,
        L.truePeakMaxDb > p.ceilingRef ? kRed : plain);
    const bool loud = L.momentary > -70;
    // Either a loudness above -70 or recently processed audio counts as signal; otherwise the
    // read-outs below show a dash.
    const bool present = loud || (data && data->audio != 0);
    const float correlation = data ? data->correlation : 1.f;
    row("CORR", present ? format("%+.2f", correlation) : kDash,
        present && data && correlation < 0 ? kRed : plain);
    nvgBeginPath(vg);
    // rowY already points at the next row, so 6 units above it puts the bar right under the CORR
    // text.
    nvgRoundedRect(vg, lx, rowY - 6, lw, 4, 2);
    nvgFillColor(vg, nvgRGBA(0, 0, 0, 90));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRect(vg, lx + lw / 2 - 0.5f, rowY - 7, 1, 6);
    nvgFillColor(vg, white(0.3f));
    nvgFill(vg);
    if (present) {
        // To a thousandth (a fortieth of a pixel at most), for the same reason.
        const float c =
            data ? std::round(std::clamp(data->correlation, -1.f, 1.f) * 1000) / 1000 : 0.f;
        // The bar grows from the centre to either side: with a width of 60, a correlation of -0.5
        // fills from 15 to 30.
        const float centre = lx + lw / 2, end = lx + (1 + c) * lw / 2;
        nvgBeginPath(vg);
        nvgRect(vg, std::min(centre, end), rowY - 6, std::fabs(end - centre), 4);
        nvgFillColor(vg, c < 0 ? kRed : colour(6, 170));
        nvgFill(vg);
    }
    rowY += 6;
    const bool withData = present && data;
    if (tall) {
        row("WIDTH", withData ? format("%.0f%%", data->width * 100) : kDash, plain);
        std::string sm = kDash;
        // The mid level is the divisor, so nearly silent mid keeps the dash. The floor on the side
        // level keeps the logarithm finite. Mid 0.1 and side 0.01 read -20.0; below -60 it reads
        // "mono".
        if (withData && data->outMsRms[0] > 1e-6f) {
            const double r =
                20 * std::log10(std::max(1e-7f, data->outMsRms[1]) / data->outMsRms[0]);
            sm = r < -60 ? "mono" : format("%+.1f", r);
        }
        row("S / M", sm, plain);
    }
    if (withData) {
        // Avoids a "-0.0" for losses that round to zero.
        const float loss = std::fabs(data->monoLossDb) < 0.05f ? 0.f : data->monoLossDb;
        row("MONO", format("%.1f", loss),
            data->monoLossDb < -3 || data->correlation < 0 ? kRed : colour(6, 255));
    } else {
        row("MONO", kDash, plain);
    }
}

}  // namespace ostrel::app::panels::master

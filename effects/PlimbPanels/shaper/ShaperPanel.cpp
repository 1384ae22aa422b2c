// The shaper panel: the curve editor of one cycle over the input's waveform, with its level
// grid, beat grid, playhead, status line and meter column; the dock cards are in
// ShaperPanelDock.cpp. Geometry in design units of the 720 x 420 design.
#include "ShaperPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "HostTime.h"
#include "PanelTheme.h"
#include "QelBeat.h"
#include "ShaperCurve.h"

namespace ostrel::app::panels::shaper {

namespace {

// The panel being drawn and its records, valid during one KMShaperPanelDraw only.
ShaperPanel* gPanel = nullptr;
// Null when the caller passes no data, so readers test it first. KMShaperPanelDraw sets these four
// before the frame and clears them after it, because the frame's draw hook gets a PanelContext and
// no other argument.
const KMShaperPanelData* gData = nullptr;
KMShaperSetCurveFn gSetCurve = nullptr;
void* gOwner = nullptr;
// Scratch for merging the left and right columns (main thread only).
float mins[KMShaperDisplayColumns], maxs[KMShaperDisplayColumns];

// Stands for "no position known" in the beat grid and is tested with std::isfinite, since a NaN
// compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool published(uint32_t address) { return address < KMShaperAddressLimit; }
constexpr auto defaultOf = tableDefault<KMShaperParamInfoAt>;  // rows stand at their addresses

NVGcolor colour(int index, float alpha) {
    NVGcolor c = paletteColour(index);
    c.a = alpha;
    return c;
}
NVGcolor white(float alpha) { return nvgRGBAf(1, 1, 1, alpha); }

// Without a set-curve callback nothing is sent, so callers need no check of their own unless they
// want to skip preparing the curve.
void report(const KMShaperCurve& curve, int32_t phase) {
    if (gSetCurve) gSetCurve(gOwner, &curve, phase);
}
// For edits that are over in one step, such as adding or deleting a point: the receiver still gets
// begin, change and end in that order, all three with the same finished curve.
void reportComplete(const KMShaperCurve& curve) {
    for (int32_t phase = 0; phase <= 2; ++phase) report(curve, phase);
}

// The pointer over the area as curve phase and level.
float areaX(const ui::Rect& a, float px) { return a.w > 0 ? (px - a.x) / a.w : 0; }
// Level grows upward while y grows downward, hence the distance from the bottom edge. The result
// is not clamped, so a pointer outside the area gives values below 0 or above 1 and callers must
// clamp.
float areaY(const ui::Rect& a, float py) { return a.h > 0 ? (a.bottom() - py) / a.h : 0; }

// Press, drag and release on the curve; returns the hovered point.
int32_t editCurve(PanelContext& ctx, ShaperPanel& p, const ui::Rect& area) {
    const KMShaperPanelData* data = gData;
    // During a drag the panel's own working copy wins over the curve in the data, so the dragged
    // point follows the pointer whatever curve arrives meanwhile.
    const KMShaperCurve shown = p.dragIndex >= 0 ? p.working : data ? data->curve : KMShaperCurve{};
    const KMPanelInput& in = ctx.input;

    HitPicker picker(ctx, ctx.pointerX, ctx.pointerY);
    for (int32_t i = 0; i < shown.count && i < KMShaperMaxPoints; ++i)
        picker.circle(i, area.x + shown.points[i].x * area.w,
                      area.bottom() - shown.points[i].y * area.h, 7);
    // Without hover there is no candidate point, so a press can then neither grab nor delete one.
    const int32_t hovered = ctx.hover ? picker.best : -1;

    // The drag test keeps a second press from starting another edit, which would send a phase 0
    // before the first edit's phase 2.
    if (in.pressed && p.dragIndex < 0) {
        if (hovered >= 0 && in.doubleTap) {
            // Point 0 cannot be deleted, as it holds the start of the cycle. A double tap on it
            // ends here without effect and does not start a drag either.
            if (hovered > 0 && shown.count >= 2 && gSetCurve)
                reportComplete(KMShaperCurveWithoutPoint(shown, hovered));
        } else if (hovered >= 0) {
            // The edit opens with the curve still unchanged. The block below runs in this same
            // frame, so a held press reports phase 0 and then 1 at once, and a press already
            // released reports 0 and then 2.
            p.dragIndex = hovered;
            p.working = shown;
            report(p.working, 0);
        } else if (in.doubleTap && area.contains(ctx.pointerX, ctx.pointerY) &&
                   shown.count < KMShaperMaxPoints && shown.count > 0 && gSetCurve) {
            // Kept off both ends of the cycle, so that a new point never lands on point 0 at phase
            // 0.
            const float x = std::clamp(areaX(area, ctx.pointerX), 0.001f, 0.999f);
            const float y = std::clamp(areaY(area, ctx.pointerY), 0.f, 1.f);
            KMShaperCurve next = shown;
            // A point's shape governs the segment that starts at it. The new point takes the shape
            // of the last point at or before it, so both halves of a split segment keep their
            // shape: with Hold at 0 and Smooth at 0.5, a point added at 0.7 becomes Smooth.
            int32_t shape = KMShaperLinear;
            for (int32_t i = 0; i < next.count; ++i)
                if (next.points[i].x <= x) shape = next.points[i].shape;
            // The point is appended whatever its phase, while curveLevel needs the points in order
            // of x, so the curve goes through normalize before it is reported.
            next.points[next.count++] = {x, y, shape};
            ostrel::shaper::normalize(next);
            reportComplete(next);
        }
    }

    if (p.dragIndex >= 0) {
        if (in.down && p.working.count > 0) {
            KMShaperCurve& c = p.working;
            // Guards against an index past the end of the working curve.
            const int32_t i = std::min(c.count - 1, p.dragIndex);
            if (i == 0) {
                // The first point moves in level only. Its phase stays 0, which curveLevel counts
                // on when it starts its search at point 1.
                c.points[0].x = 0;
            } else {
                // A point stays 0.002 away from its neighbours, so a drag cannot change the order
                // of the points: between neighbours at 0.25 and 0.5 it moves within 0.252 and
                // 0.498. The last point stops at 0.9999, because phase 1 is already the next
                // cycle's start.
                const float lower = c.points[i - 1].x + 0.002f;
                const float upper = i + 1 < c.count ? c.points[i + 1].x - 0.002f : 0.9999f;
                // With neighbours less than 0.004 apart the upper limit falls below the lower one,
                // which std::clamp does not allow. The std::max then pins the point to the lower
                // limit.
                c.points[i].x =
                    std::clamp(areaX(area, ctx.pointerX), lower, std::max(upper, lower));
            }
            c.points[i].y = std::clamp(areaY(area, ctx.pointerY), 0.f, 1.f);
            // Sent on each frame the pointer is held, whether or not the point moved.
            report(c, 1);
            ctx.needsRedraw = true;
        } else {
            // The release does not read the pointer again: the edit ends with the curve of the
            // last held frame.
            report(p.working, 2);
            p.dragIndex = -1;
        }
    }
    // drawCurve and KMShaperPanelHit both read this copy, so the hit test answers for the curve
    // that was on screen. After a double tap it is still the old curve until the caller hands in
    // the new one.
    p.lastDrawn = p.dragIndex >= 0 ? p.working : (data ? data->curve : KMShaperCurve{});
    return hovered;
}

// Works on p.lastDrawn, so editCurve must have run earlier in the frame. Depth is a factor from 0
// to 1, and the layers go from back to front: fill, depth line, curve, points, playhead.
void drawCurve(PanelContext& ctx, const ShaperPanel& p, const ui::Rect& area, float depth,
               int32_t hovered) {
    NVGcontext* vg = ctx.vg;
    const KMShaperCurve& curve = p.lastDrawn;
    // One sample for every two design units and at least 64, so an area 608 units wide gets 304
    // steps.
    const int steps = std::max(64, int(area.w / 2));
    // The last sample asks for phase 1, which curveLevel pins just below the end of the cycle. The
    // line therefore ends on the last segment instead of jumping to the first point's level.
    const auto level = [&](int i) { return curveLevel(curve, float(i) / float(steps)); };
    const auto xAt = [&](int i) { return area.x + float(i) / float(steps) * area.w; };

    // Fill under the curve.
    nvgBeginPath(vg);
    nvgMoveTo(vg, area.x, area.bottom());
    for (int i = 0; i <= steps; ++i) nvgLineTo(vg, xAt(i), area.bottom() - level(i) * area.h);
    nvgLineTo(vg, area.right(), area.bottom());
    nvgClosePath(vg);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, area.y, 0, area.bottom(), colour(5, 70 / 255.f),
                                       colour(5, 6 / 255.f)));
    nvgFill(vg);

    // The gain heard at this depth.
    if (depth < 0.995f) {
        // Depth mixes the curve with full level: at depth 0.5 a curve level of 0.2 is heard as 1 -
        // 0.5 * 0.8 = 0.6. From 0.995 up this line would lie on the curve itself, so it is left
        // out.
        nvgBeginPath(vg);
        for (int i = 0; i <= steps; ++i) {
            const float v = 1 - depth * (1 - level(i));
            if (i == 0)
                nvgMoveTo(vg, xAt(i), area.bottom() - v * area.h);
            else
                nvgLineTo(vg, xAt(i), area.bottom() - v * area.h);
        }
        nvgStrokeWidth(vg, 1.5f);
        nvgStrokeColor(vg, white(0.3f));
        nvgStroke(vg);
    }

    nvgBeginPath(vg);
    for (int i = 0; i <= steps; ++i) {
        if (i == 0)
            nvgMoveTo(vg, xAt(i), area.bottom() - level(i) * area.h);
        else
            nvgLineTo(vg, xAt(i), area.bottom() - level(i) * area.h);
    }
    nvgLineJoin(vg, NVG_ROUND);
    nvgStrokeWidth(vg, 2.4f);
    nvgStrokeColor(vg, colour(5, 245 / 255.f));
    nvgStroke(vg);

    for (int32_t i = 0; i < curve.count && i < KMShaperMaxPoints; ++i) {
        const bool dragged = i == p.dragIndex, hot = i == hovered;
        nvgBeginPath(vg);
        nvgCircle(vg, area.x + curve.points[i].x * area.w,
                  area.bottom() - curve.points[i].y * area.h,
                  dragged ? 7.5f
                  : hot   ? 6.5f
                          : 5.5f);
        nvgFillColor(vg, dragged ? paletteColour(7) : nvgRGBA(80, 62, 116, 230));
        nvgFill(vg);
        nvgStrokeWidth(vg, 1.5f);
        nvgStrokeColor(vg, colour(5, 245 / 255.f));
        nvgStroke(vg);
    }

    if (const KMShaperPanelData* data = gData) {
        const float phase = data->phase;
        const float x = area.x + phase * area.w;
        nvgBeginPath(vg);
        nvgMoveTo(vg, std::floor(x) + 0.5f, area.y);
        nvgLineTo(vg, std::floor(x) + 0.5f, area.bottom());
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(0.55f));
        nvgStroke(vg);
        // The dot rides on the level after depth, not on the curve, and so sits on the faint depth
        // line whenever that is drawn.
        const float v = 1 - depth * (1 - curveLevel(curve, phase));
        nvgBeginPath(vg);
        nvgCircle(vg, x, area.bottom() - v * area.h, 4);
        nvgFillColor(vg, paletteColour(7));
        nvgFill(vg);
    }
}

void drawLanes(PanelContext& ctx, ShaperPanel& p, const ui::Rect& area) {
    const KMShaperPanelData* data = gData;
    if (!data || data->columns <= 0) return;
    // The merged view writes into mins and maxs, which hold KMShaperDisplayColumns entries, so a
    // larger column count is cut here.
    const int n = std::min<int>(data->columns, KMShaperDisplayColumns);
    const bool all = data->minL && data->maxL && data->minR && data->maxR;

    // Starting from the present zoom means that silence or a missing array leaves it alone, rather
    // than driving it to the maximum.
    float target = p.waveZoom;
    if (all) {
        float peak = 0;
        for (int i = 0; i < n; ++i)
            peak = std::max({peak, std::fabs(data->minL[i]), std::fabs(data->maxL[i]),
                             std::fabs(data->minR[i]), std::fabs(data->maxR[i])});
        // Aims the loudest column at 85 % of the lane's half height: a peak of 0.5 gives 1.7. The
        // limits keep a full-scale signal at 1, and a peak of 0.05, which asks for 17, at 8.
        if (peak > 0.0001f) target = std::clamp(0.85f / peak, 1.f, 8.f);
    }
    // The zoom eases toward its target, and rests within half a percent of it: a steady signal's
    // peak wanders by hairs as the playhead rewrites the columns, and a moved zoom moves every
    // bar of the lanes, which repaints all of them.
    if (std::fabs(target - p.waveZoom) > 0.005f * target)
        p.waveZoom += (target - p.waveZoom) * 0.12f;
    const bool live = data->audioActive != 0;

    if (ctx.splitView) {
        // Each lane gives up 2 units at the middle, which leaves a gap of 4 between them. Missing
        // arrays are no concern here, as drawWaveLane returns at once for a null minimum or
        // maximum.
        const ui::Rect left{area.x, area.y, area.w, area.h / 2 - 2};
        const ui::Rect right{area.x, area.y + area.h / 2 + 2, area.w, area.h / 2 - 2};
        drawWaveLane(ctx.vg, left, data->minL, data->maxL, data->output, data->columns, data->phase,
                     live, p.waveZoom);
        drawWaveLane(ctx.vg, right, data->minR, data->maxR, data->output, data->columns,
                     data->phase, live, p.waveZoom);
        theme::text(ctx.vg, "L", area.right() - 2, area.y + 8, 9, true, colour(5, 200 / 255.f),
                    NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);
        theme::text(ctx.vg, "R", area.right() - 2, right.y + 8, 9, true,
                    nvgRGBA(118, 186, 222, 200), NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0);
    } else if (all) {
        // One lane for both channels: each column spans from the lower minimum to the higher
        // maximum, so a peak in either channel shows.
        for (int i = 0; i < n; ++i) {
            mins[i] = std::min(data->minL[i], data->minR[i]);
            maxs[i] = std::max(data->maxL[i], data->maxR[i]);
        }
        drawWaveLane(ctx.vg, area, mins, maxs, data->output, n, data->phase, live, p.waveZoom);
    }
}

void drawStatus(PanelContext& ctx, const ui::Rect& card, int trigger, float s) {
    const KMShaperPanelData* data = gData;
    // Without a known tempo there is nothing to show, except for trigger 2, whose text comes from
    // the rate parameter alone.
    if (!data || !(data->tempo > 0 || trigger == 2)) return;
    char text[64];
    switch (trigger) {
        case 2:
            std::snprintf(text, sizeof text, "FREE  %.2f Hz", double(ctx.value(KMShaperParamRate)));
            break;
        case 5:
            std::snprintf(text, sizeof text,
                          data->gateOpen ? "GATE OPEN  %.1f BPM" : "GATE  %.1f BPM",
                          double(data->tempo));
            break;
        case 3:
            if (data->clockRunning)
                std::snprintf(text, sizeof text, "CLOCK  %.1f BPM", double(data->tempo));
            else
                std::snprintf(text, sizeof text, "CLOCK STOPPED");
            break;
        default:
            std::snprintf(text, sizeof text, "%.1f BPM%s", double(data->tempo),
                          data->hostTimed ? "" : "  (no host tempo)");
            break;
    }
    const float width = theme::measure(ctx.vg, text, 11, true, 0.4f);
    // The text is right-aligned and dropped altogether if it would reach into the left 62 % of the
    // card. On a card 704 units wide at x = 8 that allows a text of about 253 units.
    if (card.right() - 14 - width > card.x + 0.62f * card.w)
        theme::text(ctx.vg, text, card.right() - 14, card.y + 20 / s, 11, true, white(0.94f),
                    NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 0.4f);
}

// The kit's standard style with a red lamp.
QelMeterStyle meterStyle() {
    QelMeterStyle st = qel_meter_style_standard(3, -60);
    st.light = nvgRGBA(255, 42, 30, 255);
    return st;
}

// Copies the frame's levels into the record the shared meters take, then updates them before
// drawing, since drawing shows the state left by the update. Without data a default record goes
// in.
void drawMeters(PanelContext& ctx, ShaperPanel& p) {
    const KMShaperPanelData* data = gData;
    p.lastTime = ctx.time;
    PluginInstance::InsertMeter m;
    if (data) {
        // A reading counts only while audio runs and at least one of the four peaks is above zero.
        m.valid = data->audioActive && (data->inPeak[0] > 0 || data->inPeak[1] > 0 ||
                                        data->outPeak[0] > 0 || data->outPeak[1] > 0);
        for (int i = 0; i < 2; ++i) {
            m.inPeak[i] = data->inPeak[i];
            m.outPeak[i] = data->outPeak[i];
            m.inRms[i] = data->inRms[i];
            m.outRms[i] = data->outRms[i];
            m.inMidSidePeak[i] = data->inMsPeak[i];
            m.outMidSidePeak[i] = data->outMsPeak[i];
            m.inMidSideRms[i] = data->inMsRms[i];
            m.outMidSideRms[i] = data->outMsRms[i];
        }
        m.hasMidSide = data->hasMidSide != 0;
    }
    p.meters.update(m, ctx.time, 144, ctx.viewOption(903, 1) >= 0.5f);
    const QelMeterStyle style = meterStyle();
    const ui::Rect& r = p.meterRect;
    p.meters.draw(ctx.vg, {r.x, r.y + 10, r.w, r.h - 10}, style, false, 0, nvgRGBAf(0, 0, 0, 0),
                  white(0.94f), white(0.4f));
    // Keeps frames coming while the meters still move, even after the audio has stopped, so that
    // they can come to rest.
    if (p.meters.animating(style) || (data && data->audioActive)) ctx.needsRedraw = true;
}

}  // namespace

// The NaN makes drawBeatGrid take a fresh start the first time it has a playing transport.
ShaperPanel::ShaperPanel() : gridStartBar(kNaN) {}

// Finds the segment holding the phase and shapes the way between its two points. The points must
// be in order of x; an empty curve gives full level.
float curveLevel(const KMShaperCurve& c, float t) {
    if (c.count <= 0) return 1;
    // Phases from 1 upward are pinned to 0.99999 and do not wrap, while negative ones do: -0.25
    // becomes 0.75.
    const float clamped = std::min(0.99999f, t);
    const float u = clamped - std::floor(clamped);
    const int32_t n = std::min<int32_t>(c.count, KMShaperMaxPoints);
    int32_t j = -1;
    for (int32_t i = 1; i < n; ++i)
        if (c.points[i].x > u) {
            j = i;
            break;
        }
    KMShaperPoint start, end;
    // Beyond the last point the segment leads to the first point of the next cycle, one phase
    // further on. With the last point at 0.75 and the first at 0, phase 0.9 is 0.15 / 0.25 = 0.6
    // of the way. A single point meets itself here and gives a constant level.
    if (j < 0) {
        start = c.points[n - 1];
        end = c.points[0];
        end.x += 1;
    } else {
        start = c.points[j - 1];
        end = c.points[j];
    }
    const float span = end.x - start.x;
    // Two points at practically the same phase leave no span to divide by, so the later one's
    // level is taken at once. Only a Hold start keeps its own level.
    const float f = span > 1e-6f ? std::clamp((u - start.x) / span, 0.f, 1.f) : 1.f;
    switch (start.shape) {
        case KMShaperHold:
            return start.y;
        case KMShaperSmooth:
            // Half a cosine wave: level at both ends and steepest in the middle, where f = 0.5
            // gives exactly half the way and f = 0.25 only about 15 %.
            return start.y + (end.y - start.y) * 0.5f * (1 - std::cos(f * 3.1415927f));
        default:
            return start.y + (end.y - start.y) * f;
    }
}

namespace {

// One column's bar of a lane: x from a to b, y from top to bottom (panel units).
struct Bar {
    float a, b, top, bottom;
};

// Scratch of the lanes (main thread only): the bars of one layer, one piece's edges.
std::vector<Bar> gBars;
std::vector<float> gEdges;

// Fills the union of a layer's bars (in column order, each overlapping the next) in pieces about
// kPieceWidth device pixels wide, each one nanovg fill of a few outlines: a column's bar is a
// sub-path of its own no longer (the back end draws every sub-path alone, which cost more than
// the pixels), and a piece whose columns did not change draws the same pixels, so a frame
// repaints only the columns the playhead passed. Cuts fall on whole device pixels, where the
// antialiased edges of two abutting fills leave no seam, every kPieceWidth from the lane's left
// edge `origin`: where the bars begin does not move them (the gap after the playhead takes the
// first columns once a cycle, which moved every cut and repainted the whole lane).
constexpr float kPieceWidth = 32;

void fillBars(NVGcontext* vg, const std::vector<Bar>& bars, NVGcolor colour, float origin) {
    if (bars.empty()) return;
    float t[6];
    nvgCurrentTransform(vg, t);
    // Only the horizontal scale and offset of the transform are used, so the lanes must not be
    // drawn rotated or skewed. A scale near zero is replaced by 1 to keep the division in local
    // finite.
    const float sx = std::fabs(t[0]) > 1e-6f ? t[0] : 1, ox = t[4];
    const auto local = [&](float d) { return (d - ox) / sx; };
    const float first = bars.front().a * sx + ox, last = bars.back().b * sx + ox;
    // The cuts count from the lane's left edge, or from the first bar should it lie further left.
    // With the grid at 10 and the first bar at 80, the first cut is 10 + 32 * 2 = 74.
    const float grid = std::floor(std::min(origin * sx + ox, first));
    size_t from = 0;  // the first bar that reaches the piece
    for (float cut = grid + kPieceWidth * std::floor((first - grid) / kPieceWidth); cut < last;
         cut += kPieceWidth) {
        const float x0 = local(cut), x1 = local(std::min(cut + kPieceWidth, std::ceil(last)));
        while (from < bars.size() && bars[from].b <= x0) ++from;
        // The piece's edges: every bar end inside it, and its own ends.
        gEdges.clear();
        gEdges.push_back(x0);
        gEdges.push_back(x1);
        // The piece uses the bars in [from, to). The next piece searches on from the same place,
        // because a bar that crosses the cut belongs to both.
        size_t to = from;
        for (; to < bars.size() && bars[to].a < x1; ++to) {
            if (bars[to].a > x0) gEdges.push_back(bars[to].a);
            if (bars[to].b < x1) gEdges.push_back(bars[to].b);
        }
        // A piece that lies wholly in a gap has no bars and needs no fill.
        if (to == from) continue;
        // Bars overlap, so one bar's start comes before the end of the bar to its left and the
        // edges were not collected in order.
        std::sort(gEdges.begin(), gEdges.end());
        // Between two edges the bars over it are the same: its top is theirs highest, its bottom
        // theirs lowest. Runs of covered spans are outlines: the top left to right, the bottom
        // back.
        nvgBeginPath(vg);
        size_t runStart = 0;
        bool inRun = false;
        // Tests the middle of the span, which keeps rounding at the edges from deciding which bars
        // cover it. With no bar over it the top stays above the bottom limit and the result is
        // false.
        const auto span = [&](size_t e, float& top, float& bottom) {
            const float m = (gEdges[e] + gEdges[e + 1]) / 2;
            top = 1e30f;
            bottom = -1e30f;
            for (size_t i = from; i < to; ++i)
                if (bars[i].a <= m && m < bars[i].b) {
                    top = std::min(top, bars[i].top);
                    bottom = std::max(bottom, bars[i].bottom);
                }
            return top <= bottom;
        };
        // A level that goes on over the next span is one edge, so a column's step is the only
        // corner it adds.
        const auto closeRun = [&](size_t end) {
            // Only a change of level adds corners: tops of 10, 10 and 14 give a line at 10 across
            // two spans, a vertical step to 14 and a line across the third.
            float top, bottom, level = 0;
            for (size_t e = runStart; e < end; ++e) {
                span(e, top, bottom);
                if (e == runStart) {
                    nvgMoveTo(vg, gEdges[e], top);
                } else if (top != level) {
                    nvgLineTo(vg, gEdges[e], level);
                    nvgLineTo(vg, gEdges[e], top);
                }
                level = top;
            }
            nvgLineTo(vg, gEdges[end], level);
            // Comes back from right to left. The index is unsigned, so it is compared before it is
            // lowered; otherwise a run that starts at 0 would never end.
            for (size_t e = end; e-- > runStart;) {
                span(e, top, bottom);
                if (e + 1 == end) {
                    nvgLineTo(vg, gEdges[end], bottom);
                } else if (bottom != level) {
                    nvgLineTo(vg, gEdges[e + 1], level);
                    nvgLineTo(vg, gEdges[e + 1], bottom);
                }
                level = bottom;
            }
            nvgLineTo(vg, gEdges[runStart], level);
            nvgClosePath(vg);
        };
        for (size_t e = 0; e + 1 < gEdges.size(); ++e) {
            float top, bottom;
            // Edges that coincide make a span of no width, which counts as uncovered. The span
            // call is skipped then, and top and bottom are not read.
            const bool covered = gEdges[e + 1] > gEdges[e] && span(e, top, bottom);
            if (covered && !inRun) {
                runStart = e;
                inRun = true;
            } else if (!covered && inRun) {
                closeRun(e);
                inRun = false;
            }
        }
        // The loop closes a run only on meeting an uncovered span, so one that reaches the piece's
        // right end is closed here.
        if (inRun) closeRun(gEdges.size() - 1);
        nvgFillColor(vg, colour);
        nvgFill(vg);
    }
}

}  // namespace

// Draws two layers around the lane's middle: the input from minimum to maximum, then the output
// mirrored over it. Both use the same zoom, so their heights can be compared. A null output leaves
// just the input.
void drawWaveLane(NVGcontext* vg, const ui::Rect& lane, const float* mins, const float* maxs,
                  const float* output, int columns, float phase, bool live, float zoom) {
    if (!mins || !maxs || columns <= 0) return;
    const float middle = lane.y + lane.h / 2;
    const float c = lane.w / float(columns);
    const int head = int(phase * float(columns));
    // While audio runs, a fortieth of the columns after the playhead stays empty, 12 of 512, which
    // parts the newest columns from those of the previous cycle.
    const int gap = live ? std::max(columns / 40, 2) : 0;
    const auto skipped = [&](int i) {
        // Distance ahead of the playhead around the cycle; the second remainder turns negative
        // ones positive. With the head at 510 of 512, column 2 is 4 ahead and skipped, while the
        // head's own column has distance 0 and is drawn.
        const int d = ((i - head) % columns + columns) % columns;
        return d > 0 && d <= gap;
    };
    gBars.clear();
    gBars.reserve(size_t(columns));
    for (int i = 0; i < columns; ++i) {
        if (skipped(i)) continue;
        const float lo = std::clamp(mins[i] * zoom, -1.f, 1.f),
                    hi = std::clamp(maxs[i] * zoom, -1.f, 1.f);
        const float yLo = middle - lo * lane.h / 2, yHi = middle - hi * lane.h / 2;
        const float x = lane.x + float(i) * c, top = std::min(yLo, yHi);
        // The extra 0.35 makes each bar overlap the next, which fillBars needs to join them into
        // one outline. The least height of 0.8 keeps silence visible as a thin line.
        gBars.push_back({x, x + c + 0.35f, top, top + std::max(std::fabs(yLo - yHi), 0.8f)});
    }
    fillBars(vg, gBars, white(0.2f), lane.x);
    if (!output) return;
    gBars.clear();
    for (int i = 0; i < columns; ++i) {
        if (skipped(i)) continue;
        const float a = std::clamp(output[i] * zoom, 0.f, 1.f) * lane.h / 2;
        // Nearly silent output is left out rather than drawn as a line, so this layer can have
        // holes and a piece can hold several outlines.
        if (a < 0.2f) continue;
        const float x = lane.x + float(i) * c;
        gBars.push_back({x, x + c + 0.35f, middle - a, middle + a});
    }
    fillBars(vg, gBars, colour(7, 70 / 255.f), lane.x);
}

// Draws bar and beat lines behind the curve for the stretch of the song that the cycle covers. The
// start of that stretch is held in the panel between frames, and labels are collected while the
// bar lines are walked.
void drawBeatGrid(PanelContext& ctx, ShaperPanel& p, const ui::Rect& area, int trigger,
                  double spanBeats, float phase) {
    p.labelCount = 0;
    const int mode = int(std::trunc(ctx.viewOption(911, 0) + 0.5f));
    const int source = int(std::trunc(ctx.viewOption(912, 0) + 0.5f));

    // The transport: a playing host, else a playing clock, else whichever is fresh.
    const double now = qel_beat_host_seconds(platform::hostTime());
    const QelBeatTransport empty = qel_beat_empty_reading();
    const QelBeatShared* beat = ctx.callbacks ? ctx.callbacks->beat : nullptr;
    // Source 1 reads the host alone, values above 1 the MIDI clock alone, and lower ones both.
    const QelBeatTransport host = beat && source <= 1 ? qel_beat_read_slot(&beat->host) : empty;
    const QelBeatTransport midi = beat && source != 1 ? qel_beat_read_slot(&beat->midi) : empty;
    const auto valid = [now](const QelBeatTransport& t) {
        return t.source != 0 && now - t.updated < 0.5;
    };
    QelBeatTransport t = empty;
    bool have = true;
    if (valid(host) && host.playing)
        t = host;
    else if (valid(midi) && midi.playing)
        t = midi;
    else if (valid(host))
        t = host;
    else if (valid(midi))
        t = midi;
    else
        have = false;

    double barNow = kNaN;
    // Carries the reading forward to the present: bar 4.0 at 0.5 bars per second, read 0.1 s ago,
    // gives 4.05. The correction is limited to a quarter of a second either way.
    if (have && t.playing && t.barsPerSecond > 0 && now - t.updated <= 0.5)
        barNow = t.bar + t.barsPerSecond * std::clamp(now - t.seconds, -0.25, 0.25);

    if (trigger == 2 || (mode != 1 && mode != 2) || !std::isfinite(barNow) || !(spanBeats > 0)) {
        // Forgetting the start makes the grid line up afresh when the transport runs again.
        p.gridStartBar = kNaN;
        return;
    }
    const int num = have && t.numerator >= 2 ? t.numerator : 1;
    const int den = have && t.denominator >= 2 ? t.denominator : 1;
    // Span beats are quarter notes, so the meter turns them into bars: 4 beats in 4/4 are 4 * 4 *
    // 0.25 / 4 = 1 bar, and 3 beats in 6/8 are 3 * 8 * 0.25 / 6 = 1 bar.
    const double spanBars = spanBeats * den * 0.25 / num;

    // The start is taken again only when none is held, when the phase has dropped by more than
    // half because a new cycle began, or when the span changed. In between the lines stand still,
    // although the computed position jitters.
    if (!std::isfinite(p.gridStartBar) || phase < p.gridLastPhase - 0.5f ||
        std::fabs(p.gridSpanBars - spanBars) > 1e-9) {
        const double start = barNow - double(phase) * spanBars;
        // Snaps to a fine raster when close to it. In 4/4 the step is 1/64 bar and the tolerance
        // about 0.0055, so a start of 8.003 becomes 8 while 8.007 stays as it is.
        const double q = 1.0 / (16.0 * den);
        const double snapped = std::round(start / q) * q;
        p.gridStartBar = std::fabs(snapped - start) < 0.35 * q ? snapped : start;
        p.gridSpanBars = spanBars;
    }
    p.gridLastPhase = phase;

    const NVGcolor base = paletteColour(5);
    const auto lighten = [](float c) { return c * 0.25f + 0.75f; };
    const NVGcolor barColour = nvgRGBAf(lighten(base.r), lighten(base.g), lighten(base.b), 0.4f);
    const NVGcolor beatColour = nvgRGBAf(lighten(base.r), lighten(base.g), lighten(base.b), 0.16f);
    const float device = ctx.pixelRatio * std::max(ctx.scale, 0.01f);
    const float lw = device > 0 ? 1 / std::max(device, 1.f) : 0.5f;

    const double start = p.gridStartBar;
    const double endBar = start + spanBars;
    if (!(endBar > start) || !std::isfinite(endBar) || area.w <= 0) return;
    const int beatsPerBar = num > 64 ? 4 : num;
    const double perBar = area.w / spanBars;
    const double perBeat = perBar / beatsPerBar;
    // Bar lines thin out by doubling until they are 4 units apart, and labels go on from there
    // until 28. At 2.3 units per bar every 2nd bar gets a line and every 16th a label, so a label
    // always stands at a drawn line.
    int barStep = 1;
    while (barStep < 4096 && barStep * perBar < 4) barStep *= 2;
    int labelStep = barStep;
    while (labelStep < 4096 && labelStep * perBar < 28) labelStep *= 2;
    const bool beats = mode == 2 && perBeat >= 3;

    // A little slack keeps lines that fall exactly on the cycle's start or end from being lost to
    // rounding.
    const double eps = 1e-6 * spanBars;
    const double firstBeat = std::ceil((start - 2 * eps) * beatsPerBar);
    const double lastBeat = std::floor((endBar + eps) * beatsPerBar);
    const auto lineX = [&](double k) {
        const float x = float(area.x + (k / beatsPerBar - start) / spanBars * area.w);
        // Holds the lines at the ends inside the area at their full width.
        return std::clamp(x, area.x + lw / 2, area.right() - lw / 2);
    };

    // Bar lines first as one path, beat lines as a second; walked in chunks of 64 beats.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !beats) break;
        nvgBeginPath(ctx.vg);
        for (double chunk = firstBeat; chunk <= lastBeat; chunk += 64) {
            const double chunkEnd = std::min(lastBeat, chunk + 63);
            for (double k = chunk; k <= chunkEnd; k += 1) {
                const double kMod = std::fmod(k, double(beatsPerBar));
                const bool isBar = kMod == 0;
                if (pass == 0) {
                    if (!isBar) continue;
                    const long long barIndex = (long long)std::floor(k / beatsPerBar + 1e-9);
                    if (barIndex % barStep != 0) continue;
                    const float x = lineX(k);
                    nvgRect(ctx.vg, x - lw / 2, area.y, lw, area.h);
                    // Bars are numbered from 1, so index 0 is labelled 1. Labels past the
                    // sixteenth are dropped.
                    if (barIndex % labelStep == 0 && p.labelCount < 16)
                        p.labels[p.labelCount++] = {x, int32_t(barIndex + 1)};
                } else if (!isBar) {
                    const float x = lineX(k);
                    nvgRect(ctx.vg, x - lw / 2, area.y, lw, area.h);
                }
            }
        }
        nvgFillColor(ctx.vg, pass == 0 ? barColour : beatColour);
        nvgFill(ctx.vg);
    }

    float lastX = -1e9f;  // where the previous label was drawn
    for (int i = 0; i < p.labelCount; ++i) {
        const float x = p.labels[i].x + 3;
        // Compares with the last label actually drawn, so a skipped one does not push out the
        // next. The right margin leaves room for the digits.
        if (x < lastX + 18 + 4 || x > area.right() - 14) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%d", p.labels[i].bar);
        theme::text(ctx.vg, text, x, area.bottom() - 3, 9.5f, false, white(0.4f),
                    NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 0);
        lastX = x;
    }
}

// Lays out the frame first, as the later steps read the rectangles. The grid and the lanes go
// under the curve, and editCurve comes before drawCurve because it decides which curve is drawn
// and which point is hovered.
void drawPanelShaper(PanelContext& ctx) {
    ShaperPanel& p = *gPanel;
    NVGcontext* vg = ctx.vg;
    const float W = ctx.width, H = ctx.bottom, s = std::max(ctx.scale, 0.01f);
    const float D = ctx.dockReserve;

    // Layout.
    p.cardRect = {8, 8, W - 16, std::max(H - D - 16, 40.f)};
    const ui::Rect& card = p.cardRect;
    ctx.dockInsetLeft = 66;
    // The editor starts below the kit's header (title, tagline and the preset control under
    // them), so that every point of it takes its gestures and no text lies over its labels.
    const float top = std::max(8 + 52 / s, ctx.headerHeight + 4);
    // The meter column is 52 units wide, or what its two columns of the host's width and the
    // scale between them take at this scale; the curve area gives way to it.
    const float mw = std::max(52.f, std::ceil(SharedMeters::columnsWidth(s)));
    p.meterRect = {W - 16 - mw, top, mw, std::max(card.bottom() - 30 - top, 10.f)};
    // Dividing by the scale reserves the same height on screen at any panel size. If that leaves
    // the editor less than 60 units, it takes the lower edge used with a paged dock.
    float b = ctx.dockPaged ? card.bottom() - 14 : card.bottom() - 122 / s;
    if (b - top < 60) b = card.bottom() - 14;
    // At a width of 720 with a 52 unit meter the area runs from 26 to 634 and the meter starts at
    // 652.
    p.curveArea = {26, top, W - 60 - mw, std::max(b - top, 10.f)};
    const ui::Rect& area = p.curveArea;

    const int trigger = int(std::lround(ctx.value(KMShaperParamTrigger)));
    const int span = int(std::lround(ctx.value(KMShaperParamSpan)));
    const float depth = ctx.value(KMShaperParamDepth) * 0.01f;

    // Card.
    nvgBeginPath(vg);
    nvgRoundedRect(vg, card.x, card.y, card.w, card.h, 12);
    nvgFillColor(vg, colour(2, 120 / 255.f));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, card.x + 0.5f, card.y + 0.5f, card.w - 1, card.h - 1, 12);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, white(0.1f));
    nvgStroke(vg);

    // Level grid: 0, 25, 50, 75 and 100 %.
    for (int i = 0; i <= 4; ++i) {
        const float y = std::floor(area.bottom() - float(i) * 0.25f * area.h) + 0.5f;
        nvgBeginPath(vg);
        nvgMoveTo(vg, area.x, y);
        nvgLineTo(vg, area.right(), y);
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(i == 0 || i == 4 ? 0.1f : 0.05f));
        nvgStroke(vg);
    }
    theme::text(vg, "100%", area.x + 12, area.y + 4, 9, false, white(0.4f),
                NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
    theme::text(vg, "50%", area.x + 12, area.y + area.h / 2 - 3, 9, false, white(0.4f),
                NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 0);

    drawBeatGrid(ctx, p, area, trigger, KMShaperSpanBeats(span), gData ? gData->phase : 0);
    drawLanes(ctx, p, area);
    p.hovered = editCurve(ctx, p, area);
    drawCurve(ctx, p, area, depth, p.hovered);
    dockItems(ctx, trigger, span, gData ? gData->receivesMIDI != 0 : false);
    drawStatus(ctx, card, trigger, s);
    drawMeters(ctx, p);
}

}  // namespace ostrel::app::panels::shaper

using ostrel::app::panels::PanelFrame;
using ostrel::app::panels::ParamMeta;
using ostrel::app::panels::shaper::ShaperPanel;

extern "C" {

KMPanel* KMShaperPanelCreate(void) {
    using namespace ostrel::app::panels;
    ostreltheme::currentPalette = &shapertheme::palette;
    auto* p = new ShaperPanel;
    p->designWidth = 720;
    p->designHeight = 420;
    p->publishedHook = &ostrel::app::panels::shaper::published;
    p->defaultHook = ostrel::app::panels::shaper::defaultOf;
    // Addresses without a row are skipped and get no entry in metaMap.
    for (uint32_t a = 0; a < KMShaperAddressLimit; ++a)
        if (const KMParamInfo* row = KMShaperParamInfoAt(a)) p->metaMap[a] = ParamMeta::from(*row);
    return p;
}

void KMShaperPanelDestroy(KMPanel* panel) {
    delete static_cast<ShaperPanel*>(PanelFrame::from(panel));
}

// Publishes the call's records in the file's globals, runs the frame with drawPanelShaper as its
// body and clears them again, so no pointer to the caller's data outlives the call.
int32_t KMShaperPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                          const KMPanelCallbacks* callbacks, const KMShaperPanelData* data,
                          KMShaperSetCurveFn setCurve, float width, float height) {
    using namespace ostrel::app::panels;
    using namespace ostrel::app::panels::shaper;
    if (!panel || !input || !vg) return 0;
    auto* p = static_cast<ShaperPanel*>(PanelFrame::from(panel));
    gPanel = p;
    gData = data;
    gSetCurve = setCurve;
    gOwner = callbacks ? callbacks->context : nullptr;
    // The dock sizes itself from the previous frame's cards: when they changed, the next frame
    // lays the editor out around the dock (the first frame would otherwise stay without it).
    const size_t groups = p->dock.groups.size();
    bool more = p->draw(vg, width, height, input, callbacks, nullptr, &drawPanelShaper,
                        paletteColour(0), paletteColour(1));
    if (p->dock.groups.size() != groups) more = true;
    const float designW = p->layoutWidth;
    // View points per design unit, kept for KMShaperPanelHit: a width of 1080 over a layout of 720
    // gives 1.5. Zero marks a panel without a usable layout.
    p->hitScale = designW > 0 ? width / designW : 0;
    gPanel = nullptr;
    gData = nullptr;
    gSetCurve = nullptr;
    gOwner = nullptr;
    // A drag asks for frames until its release has been seen, because phase 2 is sent from within
    // a frame.
    return more || p->dragIndex >= 0 ? 1 : 0;
}

int32_t KMShaperPanelHit(const KMPanel* panel, float x, float y, float* outX, float* outY) {
    if (!panel) return -2;
    const auto* p = static_cast<const ShaperPanel*>(PanelFrame::from(panel));
    const float scale = p->hitScale;
    // The dock is asked in view points, before the conversion to design units, and wins over curve
    // points beneath it. Both early returns leave outX and outY untouched.
    if (!(scale > 0) || p->dock.hit(x, y)) return -2;
    const float px = x / scale, py = y / scale;
    const auto& a = p->curveArea;
    // The reach is fixed in view points, so it covers fewer design units on a larger panel: 22 /
    // 1.5 is about 14.7. It shrinks to each closer point found, which leaves the nearest at the
    // end.
    float radius = 22 / scale;
    int32_t hit = -1;
    for (int32_t i = 0; i < p->lastDrawn.count && i < KMShaperMaxPoints; ++i) {
        const float d = std::hypot(px - (a.x + p->lastDrawn.points[i].x * a.w),
                                   py - (a.y + a.h - p->lastDrawn.points[i].y * a.h));
        if (d <= radius) {
            hit = i;
            radius = d;
        }
    }
    if (outX) *outX = std::clamp(a.w > 0 ? (px - a.x) / a.w : 0.f, 0.f, 0.9999f);
    if (outY) *outY = std::clamp(a.h > 0 ? (a.y + a.h - py) / a.h : 0.f, 0.f, 1.f);
    if (hit >= 0) return hit;
    // The margin matters only when no point was hit; a point within reach is returned even if the
    // position lies outside it.
    return px >= a.x - 8 && px < a.x + a.w + 8 && py >= a.y - 8 && py < a.y + a.h + 8 ? -1 : -2;
}

}  // extern "C"

// The history strip: the broadband correlation of the last seconds over the host's bar and beat
// grid, newest at the right.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AmbritScene.h"

namespace ostrel::ambrit {

namespace {

// A NaN is how the history and the beat stamps mark a column with no value.
bool isNumber(double v) { return !std::isnan(v); }

// n modulo m for any sign of n.
int64_t mod(int64_t n, int64_t m) { return ((n % m) + m) % m; }

}  // namespace

// Paints from the back forward: backdrop, level lines, beat grid, filled areas, curve, caption.
// The label count is cleared before the early return, so a strip too narrow to draw leaves no bar
// labels from an earlier frame behind.
void AmbritScene::drawHistory(NVGcontext* vg, const QelNanoFrame& frame) {
    beatLabelCount = 0;
    const QelRect& hr = g.history;
    const QelRect& b = g.bars;
    double x0, x1;
    if (b.maxX() > hr.minX() && b.minX() < hr.maxX()) {
        x0 = b.minX();  // under the band display's columns
        x1 = b.maxX();
    } else {
        x0 = hr.minX() + 30;
        x1 = hr.maxX() - 4;
    }
    const double W = x1 - x0;
    if (W <= 40) return;
    const double y0 = hr.minY(), H = hr.height;
    const double pr = frame.pixelRatio;
    // One device pixel in points, so the level lines stay thin on dense screens; without a known
    // ratio it is one point.
    const double hair = pr > 0 ? 1 / pr : 1;
    // Maps +1 to the top edge, 0 to the middle and -1 to the bottom: with H = 80, a value of 0.5
    // lands 20 points below y0. Values beyond either end are held at the edge.
    auto yOf = [&](double v) { return y0 + H * (v <= -1 ? 1 : (1 - std::min(v, 1.0)) / 2); };
    auto snap = [&](double y) { return pr > 0 ? std::round(y * pr) / pr : y; };
    const double yMid = yOf(0);
    // The clamp keeps N above zero for the division. At 10 s there are 600 columns, so a strip 900
    // points wide gives each column 1.5 points.
    const double S = std::clamp(double(params.values[kParamHistoryLength]), 2.0, 60.0);
    const int N = int(60 * S);
    const double cw = W / N;

    nvgBeginPath(vg);
    nvgRoundedRect(vg, float(x0), float(y0), float(W), float(H), 4);
    nvgFillColor(vg, nvgRGBAf(0, 0, 0, 0.16f));
    nvgFill(vg);

    nvgBeginPath(vg);
    for (double v : {0.5, -0.5}) nvgRect(vg, float(x0), float(snap(yOf(v))), float(W), float(hair));
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.08f));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRect(vg, float(x0), float(snap(yMid)), float(W), float(hair));
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.25f));
    nvgFill(vg);

    if (font >= 0) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 9);
        nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.45f));
        placeText(vg, frame, float(x0 - 6), float(yOf(1)), "+1");
        placeText(vg, frame, float(x0 - 6), float(yOf(0)), "0");
        placeText(vg, frame, float(x0 - 6), float(yOf(-1)), "\xE2\x88\x92" "1");
    }

    drawBeatGrid(vg, frame, x0, x1, y0, H, cw, N);

    // The curve, one sample per pixel column, broken at every column without data.
    const int pixels = int(W);
    std::vector<float>& samples = historySamples_;
    // One more than the pixel count, because the loops below run from 0 to pixels inclusive.
    // Columns that get no sample stay NaN and show as gaps.
    samples.assign(size_t(pixels) + 1, std::numeric_limits<float>::quiet_NaN());
    const int64_t total = model.historyTotal;
    for (int p = 0; p <= pixels; ++p) {
        // p counts leftwards from the right edge and k is the age in columns: at 1.5 points a
        // column, p = 3 reads the column two before the newest. When columns are narrower than a
        // point, some are skipped, not averaged.
        const int64_t k = int64_t(double(p) / cw);
        if (k >= total || k >= AmbritModel::kHistoryColumns) continue;
        // The newest value sits at total - 1 in a ring, so the index wraps; with total = 10 and k
        // = 2 it is slot 7.
        const float v = model.history[size_t(mod(total - 1 - k, AmbritModel::kHistoryColumns))];
        samples[size_t(p)] = v;
    }
    nvgSave(vg);
    nvgIntersectScissor(vg, float(x0), float(y0), float(W), float(H));
    // Fills between the zero line and the curve after clamping it to lo..hi. Called once for the
    // positive half and once for the negative, so samples of the other sign fall onto the zero
    // line and add no area.
    auto area = [&](float lo, float hi, NVGcolor color) {
        nvgBeginPath(vg);
        bool inRun = false;
        for (int p = 0; p <= pixels; ++p) {
            const float x = float(x1 - p);
            const float v = samples[size_t(p)];
            if (std::isnan(v)) {
                if (inRun) {
                    // x + 1 is the last column that had data, as p runs leftwards; dropping to the
                    // zero line there gives the run a vertical end instead of a slope across the
                    // gap.
                    nvgLineTo(vg, x + 1, float(yMid));
                    nvgClosePath(vg);
                    inRun = false;
                }
                continue;
            }
            if (!inRun) {
                nvgMoveTo(vg, x, float(yMid));
                inRun = true;
            }
            nvgLineTo(vg, x, float(yOf(std::clamp(v, lo, hi))));
        }
        if (inRun) {
            nvgLineTo(vg, float(x0), float(yMid));
            nvgClosePath(vg);
        }
        nvgFillColor(vg, color);
        nvgFill(vg);
    };
    area(0, 1, nvgRGBAf(0.45f, 0.85f, 0.5f, 0.35f));
    area(-1, 0, nvgRGBAf(0.95f, 0.3f, 0.27f, 0.5f));
    nvgBeginPath(vg);
    // Cleared at every gap so that the next sample starts with a move, and the stroke doesn't
    // bridge columns without data.
    bool inLine = false;
    for (int p = 0; p <= pixels; ++p) {
        const float v = samples[size_t(p)];
        if (std::isnan(v)) {
            inLine = false;
            continue;
        }
        const float x = float(x1 - p), y = float(yOf(std::clamp(v, -1.0f, 1.0f)));
        if (inLine)
            nvgLineTo(vg, x, y);
        else
            nvgMoveTo(vg, x, y);
        inLine = true;
    }
    nvgStrokeColor(vg, nvgRGBAf(1, 1, 1, 0.75f));
    nvgStrokeWidth(vg, 1.2f);
    nvgStroke(vg);
    nvgRestore(vg);

    if (fontBold >= 0) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "CORRELATION \xC2\xB7 %.0f s", S);
        nvgFontFaceId(vg, fontBold);
        nvgFontSize(vg, 9);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.4f));
        placeText(vg, frame, float(x0 + 6), float(y0 + H - 8), caption);
    }
}

// Finds bar, beat and finer lines by looking at neighbouring stamps: where the position passes a
// division between two columns, a line goes at the interpolated x. The mean advance first decides
// which divisions have room, then one pass per level draws them, and the bar pass also collects
// the labels. Mode 0 picks the divisions by room, 1 draws bars alone, 2 adds beats and 3 draws
// nothing.
void AmbritScene::drawBeatGrid(NVGcontext* vg, const QelNanoFrame& frame, double x0, double x1,
                               double y0, double H, double cw, int N) {
    const int mode = std::clamp(params.intValue(kParamBeatGrid), 0, 3);
    const QelBeatTrack& track = model.beatTrack;
    if (mode == 3 || model.historyTotal < 2 || !track.stamps || track.capacity == 0 ||
        track.total < 1)
        return;
    const int64_t total = int64_t(track.total), cap = int64_t(track.capacity);
    // The newest index both rings have reached. The oldest is limited by the columns on show, by
    // what the stamp ring still holds and by zero; the loops read i - 1, so they stop above lo.
    const int64_t end = std::min(total, model.historyTotal) - 1;
    const int64_t lo = std::max({end - N + 1, total - cap, int64_t(0)});
    if (end <= lo) return;
    // The mask replaces a modulo and needs a capacity that is a power of two.
    auto stamp = [&](int64_t i) -> const QelBeatStamp& { return track.stamps[i & (cap - 1)]; };
    auto xOf = [&](int64_t i) { return x1 - double(end - i) * cw; };
    auto numerator = [&](int64_t i) { return stamp(i).numerator == 0 ? 4 : int(stamp(i).numerator); };
    // Accepts ordinary playback only: a missing position, a standstill, a step back or a leap of
    // half a bar or more is left out of the mean and of the interpolation.
    auto advancing = [&](double b0, double b1) {
        return isNumber(b0) && isNumber(b1) && b1 - b0 > 0 && b1 - b0 < 0.5;
    };

    // The grid's scale from the mean bar advance per column.
    double sum = 0;
    int pairs = 0, num = 4, den = 4;
    for (int64_t i = end; i > lo; --i) {
        const double b0 = stamp(i - 1).bar, b1 = stamp(i).bar;
        if (!advancing(b0, b1)) continue;
        if (pairs == 0) {
            num = numerator(i);
            den = stamp(i).denominator;
        }
        sum += b1 - b0;
        ++pairs;
    }
    if (pairs == 0) return;
    // Points per bar and per beat. At half a bar a second in 4/4, with 60 columns a second of 1.5
    // points, a column advances 1/120 bar, so a bar takes 180 points and a beat 45.
    const double pb = cw / (sum / pairs), pq = pb / num;

    bool beats = false;
    int k = 1;
    // Beats need 6 points, and their subdivisions 12. A beat of 45 points gives 11.25 for
    // quarters, too tight, but 22.5 for halves, so k becomes 2 when the denominator is below 16.
    if (mode == 0) {
        beats = pq >= 6;
        if (beats) {
            if (pq / 4 >= 12 && den != 8 && den < 16)
                k = 4;
            else if (pq / 2 >= 12 && den < 16)
                k = 2;
        }
    } else if (mode == 2) {
        beats = pq >= 3;
    }
    // L is the bar step between lines, at least 4 points apart; M, the step between labels, starts
    // from L so a labelled bar also has a line. With 1.5 points a bar, L is 4 and M is 32. The
    // limit ends the doubling when bars are vanishingly narrow.
    int64_t L = 1;
    while (L * pb < 4) {
        L *= 2;
        if (L > 4095) break;
    }
    int64_t M = L;
    while (M * pb < 28) {
        M *= 2;
        if (M > 4095) break;
    }

    const double lw = hairline(frame);
    enum Level { sub, beat, bar };
    int labels = 0;
    auto pass = [&](Level level, float alpha) {
        nvgBeginPath(vg);
        auto line = [&](double x) {
            if (x >= x0 && x <= x1 - lw / 2)
                nvgRect(vg, float(x - lw / 2), float(y0), float(lw), float(H));
        };
        // Bar positions count from zero and labels from one. The walk goes from new to old, so
        // past 32 entries it is the older bars that get no label.
        auto record = [&](double x, int64_t barIndex) {
            if (mod(barIndex, M) == 0 && labels < 32)
                beatLabels[size_t(labels++)] = {float(x), int32_t(barIndex + 1)};
        };
        for (int64_t i = end; i > lo; --i) {
            if (xOf(i) < x0 - cw) break;
            const double b0 = stamp(i - 1).bar, b1 = stamp(i).bar;
            if (advancing(b0, b1)) {
                const double d = b1 - b0;
                const int64_t u = int64_t(numerator(i)) * k;
                // Steps are counted in u per bar. With u = 4, going from 2.99 to 3.01 moves the
                // floor from 11 to 12, so step 12 is crossed: a bar line with index 3, labelled 4.
                // The small offset absorbs rounding, and as neighbouring pairs floor their shared
                // stamp alike, a line isn't drawn twice in a steady meter.
                const int64_t gLo = int64_t(std::floor(b0 * double(u) + 1e-9));
                const int64_t gHi = std::min(int64_t(std::floor(b1 * double(u) + 1e-9)), gLo + 64);
                for (int64_t step = gLo + 1; step <= gHi; ++step) {
                    const Level l = mod(step, u) == 0 ? bar : mod(step, k) == 0 ? beat : sub;
                    if (l != level) continue;
                    // The line lies left of column i by its share of the pair's advance: for step
                    // 12 above, 0.01 of 0.02 bar, half a column.
                    const double x = xOf(i) - (b1 - double(step) / double(u)) * cw / d;
                    if (l == bar) {
                        const int64_t index =
                            int64_t(std::floor(double(step) / double(u) + 1e-9));
                        if (mod(index, L) != 0) continue;
                        record(x, index);
                    }
                    line(x);
                }
            } else if (level == bar && isNumber(b1) &&
                       (!isNumber(b0) || b1 - b0 < -1e-6 || b1 - b0 >= 0.5)) {
                // A jump (a locate, a loop): a bar line where the new position starts a bar.
                const double whole = std::floor(b1);
                const int64_t index = int64_t(whole);
                // Landing at 8.01 draws bar 9 at this column, while landing at 8.5 draws nothing,
                // since no division was crossed there.
                if (b1 - whole < 0.02 && mod(index, L) == 0) {
                    record(xOf(i), index);
                    line(xOf(i));
                }
            }
        }
        const float c = 0.55f + 0.75f * 0.45f, c2 = 0.75f + 0.75f * 0.25f;
        nvgFillColor(vg, nvgRGBAf(c, c2, c2, alpha));
        nvgFill(vg);
    };
    // Faint levels go first, so the stronger ones lie on top.
    if (k >= 2) pass(sub, 0.07f);
    if (beats) pass(beat, 0.16f);
    pass(bar, 0.4f);
    beatLabelCount = labels;

    // Bar numbers, newest first, none crowding the one before.
    double lastUsed = std::numeric_limits<double>::infinity();
    if (font >= 0) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 9);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.5f));
    }
    for (int i = 0; i < labels; ++i) {
        const QelBeatLabel& l = beatLabels[size_t(i)];
        // At a steady tempo M already spaces the labels; this catches crowding around jumps and
        // tempo changes. Labels close to the left edge get no text.
        if (!(l.x < lastUsed - 22 && l.x > x0 + 8)) continue;
        lastUsed = l.x;
        if (font >= 0) placeText(vg, frame, l.x + 3, float(y0 + 7), std::to_string(l.bar));
    }
}

double AmbritScene::hairline(const QelNanoFrame& frame) {
    return frame.pixelRatio > 0 ? 1 / frame.pixelRatio : 0.5;
}

}  // namespace ostrel::ambrit

// The musical grid of a pane: bar, beat and subdivision hairlines of the sweep window that holds
// the newest bin, and bar numbers along the bottom edge drawn digit by digit.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "OscelotScene.h"

namespace {

// The accent washed three quarters of the way to white.
NVGcolor gridColor(float alpha) { return nvgRGBAf(1, 0.975f, 0.75f, alpha); }

}  // namespace

void OscelotScene::drawBeatGrid(NVGcontext* vg, const QelNanoFrame& frame, const QelRect& rect,
                                double playheadX) {
    if (!hostTimed || gridMode == 3 || !(windowBeats > 0) || !std::isfinite(lastBinBeat)) return;
    const double bpb = std::max(1.0, gridBeatsPerBar);
    const double k = std::floor(lastBinBeat / windowBeats);
    const double startBar = k * windowBeats / bpb, endBar = (k + 1) * windowBeats / bpb;
    if (!std::isfinite(startBar) || !std::isfinite(endBar) || !(endBar > startBar) ||
        !(rect.width > 0))
        return;
    const double w = frame.pixelRatio > 0 ? 1 / frame.pixelRatio : 0.5;
    const int B = bpb >= 1 && bpb <= 64 ? int(bpb) : 4;
    const double bars = endBar - startBar;
    const double pxPerBar = rect.width / bars, pxPerBeat = pxPerBar / B;

    bool beatLines = false;
    int sub = 1;
    if (gridMode == 0) {
        beatLines = pxPerBeat >= 6;
        if (beatLines) sub = pxPerBeat / 4 >= 12 ? 4 : (pxPerBeat / 2 >= 12 ? 2 : 1);
    } else if (gridMode == 2) {
        beatLines = pxPerBeat >= 3;
    }

    int64_t barStep = 1;
    while (barStep * pxPerBar < 4 && barStep <= 4095) barStep *= 2;
    int64_t labelStep = barStep;
    while (labelStep <= 4095 && labelStep * pxPerBar < 28) labelStep *= 2;

    const int64_t T = int64_t(B) * sub;
    const double eps = 1e-6 * bars;
    const int64_t first = int64_t(std::floor((startBar - 2 * eps) * double(T) + 1e-9)) + 1;
    const int64_t last = int64_t(std::floor((endBar + eps) * double(T) + 1e-9));
    auto tickX = [&](int64_t t) {
        const double x = (double(t) / double(T) - startBar) / bars * rect.width + rect.x;
        return std::clamp(x, rect.x + w / 2, rect.maxX() - w / 2);
    };
    auto barIndex = [&](int64_t t) { return int64_t(std::floor(double(t) / double(T) + 1e-9)); };

    // Layer 0 subdivisions, 1 beats, 2 bars. Ticks are visited in chunks of 64, left to right.
    // A few lines are a fill each: one fill of many lines would shade its whole bounding box, the
    // whole pane; past kSeparate lines, the fixed cost of a fill each outweighs that.
    constexpr int kSeparate = 48;
    int labelCount = 0;
    std::array<float, kSeparate> lineX{};
    for (int layer = 0; layer < 3; ++layer) {
        if (layer == 0 && sub < 2) continue;
        if (layer == 1 && !beatLines) continue;
        int lines = 0;
        nvgBeginPath(vg);
        for (int64_t chunkStart = first; chunkStart <= last; chunkStart += 64) {
            const int64_t chunkEnd = std::min(last, chunkStart + 63);
            for (int64_t t = chunkStart; t <= chunkEnd; ++t) {
                const bool isBar = t % T == 0;
                const bool isBeat = !isBar && t % sub == 0;
                if (layer == 0 && (isBar || isBeat)) continue;
                if (layer == 1 && !isBeat) continue;
                if (layer == 2) {
                    if (!isBar) continue;
                    const int64_t bi = barIndex(t);
                    if (bi % barStep != 0) continue;
                    if (bi % labelStep == 0 && labelCount < int(gridLabels.size()))
                        gridLabels[size_t(labelCount++)] = {float(tickX(t)), int32_t(bi + 1)};
                }
                const double x = tickX(t);
                if (lines < kSeparate) lineX[size_t(lines)] = float(x - w / 2);
                ++lines;
                nvgRect(vg, float(x - w / 2), float(rect.y), float(w), float(rect.height));
            }
        }
        const NVGcolor color = gridColor(layer == 0 ? 0.07f : (layer == 1 ? 0.16f : 0.38f));
        nvgFillColor(vg, color);
        if (lines > kSeparate) {
            nvgFill(vg);
            continue;
        }
        for (int line = 0; line < lines; ++line)
            if (reaches(lineX[size_t(line)], rect.y, w, rect.height))
                hairline(vg, lineX[size_t(line)], rect.y, w, rect.height);
    }

    if (labelCount == 0) return;
    const double barsInWindow = std::round(bars);
    const double y0 = rect.maxY() - 16;
    const double lh = barText.lineHeight(frame);
    const QelRect& hinge = frame.hingeRect;
    double lastEnd = -INFINITY;
    for (int i = 0; i < labelCount; ++i) {
        const QelBeatLabel& label = gridLabels[size_t(i)];
        const double lx = label.x + 3;
        if (!(lx > lastEnd + 4 && lx < rect.maxX() - 16)) continue;
        int64_t n = label.bar;
        // Right of the write head the pane still shows the previous sweep.
        if (label.x > playheadX) n -= int64_t(barsInWindow);
        if (n <= 0) continue;
        if (!hinge.isNull()) {
            const bool tall = hinge.height > hinge.width;
            if (tall && hinge.minX() < lx + 20 && hinge.maxX() > lx) continue;
            if (!tall && hinge.minY() < y0 + 14 && hinge.maxY() > y0) continue;
        }
        const std::string digits = std::to_string(n);
        for (size_t d = 0; d < digits.size(); ++d)
            placeText(vg, frame, barText, digitStrings()[size_t(digits[d] - '0')],
                      lx + 6.2 * double(d), y0 + lh / 2, Align::left);
        lastEnd = lx + 6.2 * double(digits.size());
    }
}

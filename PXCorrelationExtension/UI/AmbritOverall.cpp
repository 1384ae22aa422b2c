// The overall meter of the broadband correlation beside the bands, and the readout of the band
// under the pointer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AmbritScene.h"

namespace ostrel::ambrit {

namespace {

void fillRect(NVGcontext* vg, float x, float y, float w, float h, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRect(vg, x, y, w, h);
    nvgFillColor(vg, c);
    nvgFill(vg);
}

}  // namespace

// The bar grows from the middle of the strip, where the correlation is 0, up towards +1 and down
// towards -1. Strip, labels and frame are drawn even without data; the bar and the hold mark need
// at least one band in the model.
void AmbritScene::drawOverall(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const QelRect& O = g.overall;
    if (O.height <= 40) return;
    const float x = float(O.minX()) + 4, y0 = float(O.minY()), H = float(O.height);
    // Maps a correlation to a y, with +1 at the top, and limits it to the strip. With H = 200, 1
    // gives y0, 0.5 gives y0 + 50, 0 gives y0 + 100, and -1 or less gives y0 + 200.
    auto yOf = [&](float v) { return y0 + H * (v <= -1 ? 1 : (1 - std::min(v, 1.0f)) / 2); };
    const AmbritModel& m = model;

    fillRect(vg, x, y0, 12, H, inputMeter.style.back);
    // The three tints follow yOf: red fills the lower half (below 0), amber the quarter from 0 to
    // 0.5, green the quarter from 0.5 to 1. A change of the scale in yOf has to move these too.
    fillRect(vg, x, y0 + H / 2, 12, H / 2, nvgRGBAf(0.95f, 0.3f, 0.27f, 0.12f));
    fillRect(vg, x, y0 + H / 4, 12, H / 4, nvgRGBAf(0.945f, 0.7f, 0.275f, 0.12f));
    fillRect(vg, x, y0, 12, H / 4, nvgRGBAf(0.645f, 0.835f, 0.39f, 0.12f));
    nvgBeginPath(vg);
    // The half-point inset keeps the stroke, which is centred on its path, inside the 12-point
    // strip.
    nvgRect(vg, x + 0.5f, y0 + 0.5f, 11, H - 1);
    nvgStrokeColor(vg, inputMeter.style.frame);
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);

    if (m.count >= 1) {
        const float yMid = y0 + H / 2, yv = yOf(m.overall);
        // The bar fades to 0.4 when the last data is half a second old or the overall value is
        // inactive, so an old value stays readable but looks old.
        const bool live = AmbritModel::mediaTime() - m.lastDataTime < 0.5 && m.overallActive;
        fillRect(vg, x + 2, std::min(yMid, yv), 8, std::max(2.0f, std::fabs(yv - yMid)),
                 zoneColor(m.overall, live ? 0.95f : 0.4f));
        // A hold of 1 would only mark the top edge, so it gets no line.
        if (m.overallMinHold < 1)
            fillRect(vg, x - 2, yOf(m.overallMinHold) - 1, 16, 2, nvgRGBAf(1, 1, 1, 0.95f));
    }

    if (font >= 0) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 9);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.5f));
        // The minus sign is U+2212 in UTF-8. Its literal is split before the "1" because a hex
        // escape takes in the hex digits that follow it.
        const std::pair<float, const char*> labels[] = {
            {1, "+1"}, {0, "0"}, {-1, "\xE2\x88\x92" "1"}};
        for (const auto& [v, label] : labels) placeText(vg, frame, x + 16, yOf(v), label);
    }
    if (fontBold >= 0) {
        nvgFontFaceId(vg, fontBold);
        nvgFontSize(vg, 9);
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.5f));
        placeText(vg, frame, x + 6, y0 - 16, "ALL");
    }
    if (fontValue >= 0) {
        const std::string text = m.count >= 1 && m.overallActive
                                     ? format(m.overall, AmbritView::correlation)
                                     : "\xE2\x80\x94";  // em dash
        nvgFontFaceId(vg, fontValue);
        nvgFontSize(vg, 10);
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, m.count >= 1 ? zoneColor(m.overall, 1) : nvgRGBAf(1, 1, 1, 0.5f));
        placeText(vg, frame, x + 6, y0 - 5, text);
    }

    // An invisible button over the meter resets the holds.
    if (!panel.isOpen && ui.button(7902, {O.x - 2, O.y - 16, O.width + 4, O.height + 32}, resetState_))
        model.resetHolds();
}

// Builds the text lines for the band under the pointer, sizes a box around them, then moves the
// box until it suits the safe area and the hinge. The band itself is highlighted first, so the box
// lies over the highlight.
void AmbritScene::drawReadout(NVGcontext* vg, QelNanoUI ui, const QelNanoFrame& frame,
                              AmbritView view) {
    const double now = AmbritModel::mediaTime();
    // Noted before the early returns, so that movement outside the bars also restarts the
    // four-second timeout.
    if (ui.mx != lastPointer.x || ui.my != lastPointer.y) {
        lastPointer = {ui.mx, ui.my};
        lastPointerMove = now;
    }
    // Cleared first, so each early return below leaves it false and tick() stops asking for frames
    // on the readout's behalf.
    readoutShown = false;
    const AmbritModel& m = model;
    if (panel.isOpen || ui.menuIsOpen || m.count < 1) return;
    // A pointer at rest for four seconds hides the readout, unless it is held down.
    if (now - lastPointerMove >= 4 && !ui.down) return;
    const QelRect& B = g.bars;
    if (!B.contains(ui.mx, ui.my)) return;

    // With bars 400 wide and 32 bands, an offset of 130 gives 10.4 and so band 10. The clamp
    // catches a pointer on the right edge, which would give 32. The count is at least 1 here, as
    // the clamp's bounds require.
    const int i = std::clamp(int((ui.mx - B.x) / B.width * m.count), 0, m.count - 1);
    readoutShown = true;
    const double w = B.width / m.count;
    nvgBeginPath(vg);
    nvgRect(vg, float(B.x + i * w), float(B.y), float(w), float(B.height));
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.08f));
    nvgFill(vg);

    const AmbritBand& b = m.bands[size_t(i)];
    struct Line {
        std::string text;
        NVGcolor color;
    };
    std::vector<Line> lines;
    lines.push_back({hz(b.lo) + " \xE2\x80\x93 " + hz(b.hi) + " Hz", QelNanoStyle::text()});
    if (!b.active) {
        lines.push_back({"no signal", QelNanoStyle::textDim()});
    } else {
        std::string corr = "Correlation " + format(b.corr, AmbritView::correlation);
        // The held minimum is added only in the correlation view, and a NaN hold is left out.
        if (view == AmbritView::correlation && !std::isnan(b.holdLo))
            corr += "  (min " + format(b.holdLo, AmbritView::correlation) + ")";
        lines.push_back({corr, zoneColor(b.corr, 1)});
        lines.push_back({"Width " + format(b.width, AmbritView::width) + "   Balance " +
                             format(b.balanceDb, AmbritView::balance),
                         QelNanoStyle::text()});
        char level[32];
        std::snprintf(level, sizeof level, "%.0f", double(b.levelDb));
        std::string levelText = level;
        if (levelText[0] == '-') levelText.replace(0, 1, "\xE2\x88\x92");
        lines.push_back({"Mono " + format(b.monoDb, AmbritView::monoLoss) + " dB   Level " +
                             levelText + " dB",
                         QelNanoStyle::text()});
        if (auto ref = m.referenceValue(i, view))
            lines.push_back({"Ref " + format(*ref, view), nvgRGBAf(0.4f, 0.85f, 1.0f, 1.0f)});
        if (b.warn) lines.push_back({"Cancels in mono", nvgRGBAf(1.0f, 0.42f, 0.36f, 1.0f)});
    }

    double widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, std::ceil(measure(readoutFont_, l.text)));
    // Rows are 16 high with 5 above and below, so five lines make a box 90 high.
    const double pw = widest + 20, ph = double(lines.size()) * 16 + 10;
    // The box starts above and to the right of the pointer and flips to the left or below when it
    // would leave the safe area. With ph = 90 and the pointer at y = 60, the top would be -42, so
    // it moves to 78.
    QelRect p{ui.mx + 16, ui.my - ph - 12, pw, ph};
    const QelRect& safe = frame.safe;
    if (p.maxX() > safe.maxX() - 4) p.x = ui.mx - 16 - pw;
    if (p.y < safe.minY() + 4) p.y = ui.my + 18;
    const QelRect& hinge = frame.hingeRect;
    if (!hinge.isNull() && p.intersects(hinge)) {
        // A lying hinge pushes the box up or down, a standing one left or right, in each case
        // towards the side that already holds the box's centre, and 2 points clear of the hinge.
        if (hinge.width >= hinge.height)
            p.y = hinge.midY() > p.midY() ? hinge.minY() - ph - 2 : hinge.maxY() + 2;
        else
            p.x = hinge.midX() > p.midX() ? hinge.minX() - pw - 2 : hinge.maxX() + 2;
    }

    QelNanoUI::panel(vg, p, 6);
    nvgFontSize(vg, 11);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    for (size_t k = 0; k < lines.size(); ++k) {
        const int face = k == 0 ? fontBold : font;
        // A face that failed to load loses its lines, but the others keep their rows.
        if (face < 0) continue;
        nvgFontFaceId(vg, face);
        nvgFillColor(vg, lines[k].color);
        placeText(vg, frame, float(p.x + 10), float(p.y + 5 + (double(k) + 0.5) * 16),
                  lines[k].text);
    }
}

}  // namespace ostrel::ambrit

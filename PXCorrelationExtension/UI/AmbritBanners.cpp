// The status words at the right end of the title row, and the capsules of the chrome row.
#include <cmath>
#include <string>
#include <vector>

#include "AmbritScene.h"

namespace ostrel::ambrit {

// Draws the status words from right to left: a word is right-aligned at a shared x, which steps
// left before the next one, so the order of the blocks is the order from the right edge. The
// capsules are painted by a separate method that handles no clicks. Both send their text through
// placeText, which keeps it off the hinge.
void AmbritScene::drawBanner(NVGcontext* vg, const QelNanoFrame& frame) {
    float x = float(g.title.maxX());
    const float y = float(g.title.midY());
    const AmbritModel& m = model;
    auto word = [&](const std::string& text, NVGcolor colour) {
        if (fontBold < 0) return;
        nvgFontFaceId(vg, fontBold);
        nvgFontSize(vg, 11);
        nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, colour);
        placeText(vg, frame, x, y, text);
    };

    // Runs of neighbouring flagged bands, each one range.
    std::vector<std::string> ranges;
    // Walks run by run: flags 0 1 1 0 1 give two ranges, bands 1 to 2 and band 4 alone. j stops
    // one past the run, so the upper edge comes from band j - 1.
    for (int i = 0; i < m.count;) {
        if (!m.bands[size_t(i)].warn) {
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < m.count && m.bands[size_t(j)].warn) ++j;
        ranges.push_back(hz(m.bands[size_t(i)].lo) + "\xE2\x80\x93" + hz(m.bands[size_t(j - 1)].hi));
        i = j;
    }
    if (!ranges.empty()) {
        std::string text = "Mono risk ";
        for (size_t k = 0; k < std::min<size_t>(4, ranges.size()); ++k)
            text += (k ? " \xC2\xB7 " : "") + ranges[k];
        if (ranges.size() >= 5) text += " \xE2\x80\xA6";
        word(text, nvgRGBAf(1.0f, 0.42f, 0.36f, 1.0f));
        // Measured apart from nanovg, so the words after it keep their place without the font.
        x -= float(std::ceil(measure(bannerFont_, text)) + 14);
    }
    // A reference taken under another layout does not count as shown; the Ref button applies the
    // same test.
    if (m.reference && m.referenceLayout == m.layout) {
        word("REF", nvgRGBAf(0.40f, 0.85f, 1.0f, 1.0f));
        x -= 40;
    }
    if (frozen) word("FROZEN", QelNanoStyle::accent());
}

void AmbritScene::drawPill(NVGcontext* vg, const QelRect& rect, const std::string& label,
                           const QelNanoFrame& frame, bool chevron) {
    // An all-default rectangle marks a pill that has no place in the row.
    if (rect == QelRect{}) return;
    const float x = float(rect.x), y = float(rect.y), w = float(rect.width),
                h = float(rect.height);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, y, w, h, h / 2);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.08f));
    nvgFill(vg);
    nvgStrokeColor(vg, nvgRGBAf(1, 1, 1, 0.22f));
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
    const float cy = float(rect.midY());
    // Without a chevron the label is ignored and three dots stand in its place.
    if (!chevron) {
        nvgBeginPath(vg);
        for (float dx : {-5.0f, 0.0f, 5.0f}) nvgCircle(vg, float(rect.midX()) + dx, cy, 1.6f);
        nvgFillColor(vg, QelNanoStyle::text());
        nvgFill(vg);
        return;
    }
    nvgSave(vg);
    // Cuts a long label off before the last 20 points, where the arrow sits. The clip has to be
    // lifted before the arrow is drawn, or the arrow would be cut away too.
    nvgIntersectScissor(vg, x, y, w - 20, h);
    if (font >= 0 && !label.empty()) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 12);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.85f));
        placeText(vg, frame, x + 12, cy, label);
    }
    nvgRestore(vg);
    const float cx = float(rect.maxX()) - 13;
    nvgBeginPath(vg);
    nvgMoveTo(vg, cx - 3.5f, cy - 1.5f);
    nvgLineTo(vg, cx, cy + 2);
    nvgLineTo(vg, cx + 3.5f, cy - 1.5f);
    nvgStrokeColor(vg, QelNanoStyle::textDim());
    nvgStrokeWidth(vg, 1.5f);
    nvgLineCap(vg, NVG_ROUND);
    nvgStroke(vg);
}

}  // namespace ostrel::ambrit

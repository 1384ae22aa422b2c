// The analyzer's shared drawing helpers: value ranges, colours, value and frequency texts, the
// scales' tick tables and the hinge-clear placement of texts.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AmbritScene.h"

namespace ostrel::ambrit {

namespace {

// Turns analyzer values into ranges, colours, texts and tick tables that the image export uses as
// well, so both follow one set of rules. The value helpers keep no changing state; the tables are
// built once and handed out by reference. A range and its ticks are chosen by the same view and
// scale numbers and have to be changed together. Drawn text goes through placeText, which asks
// hingeClear how far to move it.
constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212

// Every ASCII hyphen becomes the minus sign.
std::string withMinus(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '-')
            out += kMinus;
        else
            out += *c;
    }
    return out;
}

}  // namespace

// The three numbers are the low end, the high end and the base that bars grow from. Scale matters
// only for correlation, where an unlisted number gives the full range. The ends match the first
// and last entries of the tick table for the same view and scale.
AmbritScene::Range AmbritScene::range(AmbritView view, int scale) {
    switch (view) {
        case AmbritView::correlation:
            if (scale == 1) return {-0.25f, 1, 0};
            if (scale == 2) return {-1, 0, 0};
            if (scale == 3) return {-0.25f, 0.25f, 0};
            return {-1, 1, 0};
        case AmbritView::width: return {0, 1, 0};
        case AmbritView::balance: return {-12, 12, 0};
        case AmbritView::monoLoss: return {-24, 0, 0};
    }
    return {-1, 1, 0};
}

NVGcolor AmbritScene::background0() { return nvgRGBAf(48 / 255.0f, 53 / 255.0f, 53 / 255.0f, 1); }
NVGcolor AmbritScene::background1() { return nvgRGBAf(100 / 255.0f, 100 / 255.0f, 100 / 255.0f, 1); }

// The positions must ascend, since gradient takes the first segment whose upper stop reaches the
// value and divides by the segment's length.
const std::array<AmbritScene::Stop, 5>& AmbritScene::gradientStops() {
    static const std::array<Stop, 5> stops = {{{-1, 0.80f, 0.11f, 0.07f},
                                               {-0.5f, 0.90f, 0.42f, 0.05f},
                                               {0, 0.86f, 0.80f, 0.06f},
                                               {0.5f, 0.56f, 0.77f, 0.08f},
                                               {1, 0.20f, 0.67f, 0.10f}}};
    return stops;
}

// Blends linearly between the two stops around the value, clamped to -1 to 1. For 0.25 the segment
// runs from 0 to 0.5, t is 0.5, and red is halfway from 0.86 to 0.56, so 0.71.
NVGcolor AmbritScene::gradient(float value, float alpha) {
    const auto& s = gradientStops();
    const float x = value <= -1 ? -1 : std::min(1.0f, value);
    size_t i = 3;
    for (size_t k = 0; k < 4; ++k) {
        if (x <= s[k + 1].position) {
            i = k;
            break;
        }
    }
    const float t = (x - s[i].position) / (s[i + 1].position - s[i].position);
    return nvgRGBAf(s[i].r + (s[i + 1].r - s[i].r) * t, s[i].g + (s[i + 1].g - s[i].g) * t,
                    s[i].b + (s[i + 1].b - s[i].b) * t, alpha);
}

// The colour jumps at 0, from red to orange, but is continuous at 0.5, where both formulas give
// 0.93, 0.82, 0.30. Halfway up the first stretch, at 0.25, it is 0.945, 0.70, 0.275.
NVGcolor AmbritScene::zoneColor(float v, float alpha) {
    if (v < 0) return nvgRGBAf(0.95f, 0.30f, 0.27f, alpha);
    if (v < 0.5f) {
        const float t = std::clamp(2 * v, 0.0f, 1.0f);
        return nvgRGBAf(0.96f - 0.03f * t, 0.58f + 0.24f * t, 0.25f + 0.05f * t, alpha);
    }
    const float t = std::clamp(2 * (v - 0.5f), 0.0f, 1.0f);
    return nvgRGBAf(0.93f - 0.57f * t, 0.82f + 0.03f * t, 0.30f + 0.18f * t, alpha);
}

std::string AmbritScene::format(float v, AmbritView view) {
    char text[32];
    switch (view) {
        case AmbritView::correlation:
            std::snprintf(text, sizeof text, "%+.2f", double(v));
            return withMinus(text);
        case AmbritView::width:
            std::snprintf(text, sizeof text, "%.0f%%", double(v) * 100);
            return text;
        case AmbritView::balance:
            // Smaller amounts would round to 0.0 and still name a side.
            if (std::fabs(v) < 0.05f) return "C";
            std::snprintf(text, sizeof text, "%s %.1f", v > 0 ? "R" : "L", double(std::fabs(v)));
            return text;
        case AmbritView::monoLoss:
            // Values this low are shown as minus infinity instead of a number.
            if (v <= -59) return std::string(kMinus) + "\xE2\x88\x9E";  // minus infinity
            std::snprintf(text, sizeof text, "%.1f", double(v));
            return withMinus(text);
    }
    return {};
}

// Shortens a frequency to label precision: 63.4 gives 63, 237 goes to the nearest 5 and gives 235,
// 1300 gives 1.3k, and 12600 gives 13k. Below ten thousand, a value within 0.05 of a whole
// thousand drops its decimal, so 1040 gives 1k.
std::string AmbritScene::hz(float f) {
    char text[32];
    if (f >= 1000) {
        const float k = f / 1000;
        std::snprintf(text, sizeof text,
                      k >= 10 || std::fabs(k - std::round(k)) < 0.05f ? "%.0fk" : "%.1fk",
                      double(k));
        return text;
    }
    if (f >= 100) f = std::round(f / 5) * 5;
    std::snprintf(text, sizeof text, "%.0f", double(f));
    return text;
}

const std::vector<AmbritScene::Tick>& AmbritScene::ticks(AmbritView view, int scale) {
    // The minus sign's bytes are a literal of their own because a hex escape swallows any hex
    // digits that follow it; joined to 0.50, the last escape would read on into the number.
    static const std::vector<Tick> full = {{1, "1.00"},
                                           {0.5f, "0.50"},
                                           {0, "0.00"},
                                           {-0.5f, "\xE2\x88\x92" "0.50"},
                                           {-1, "\xE2\x88\x92" "1.00"}};
    static const std::vector<Tick> positive = {{1, "1.00"},  {0.75f, "0.75"}, {0.5f, "0.50"},
                                               {0.25f, "0.25"}, {0, "0.00"},
                                               {-0.25f, "\xE2\x88\x92" "0.25"}};
    static const std::vector<Tick> negative = {{0, "0.00"},
                                               {-0.25f, "\xE2\x88\x92" "0.25"},
                                               {-0.5f, "\xE2\x88\x92" "0.50"},
                                               {-0.75f, "\xE2\x88\x92" "0.75"},
                                               {-1, "\xE2\x88\x92" "1.00"}};
    // The labels are written by hand, so 0.125 shows as 0.13 while its line stays at the exact
    // value.
    static const std::vector<Tick> fine = {{0.25f, "0.25"},
                                           {0.125f, "0.13"},
                                           {0, "0.00"},
                                           {-0.125f, "\xE2\x88\x92" "0.13"},
                                           {-0.25f, "\xE2\x88\x92" "0.25"}};
    static const std::vector<Tick> width = {
        {1, "S"}, {0.75f, "75%"}, {0.5f, "50%"}, {0.25f, "25%"}, {0, "M"}};
    static const std::vector<Tick> balance = {
        {12, "R 12"}, {6, "R 6"}, {0, "0 dB"}, {-6, "L 6"}, {-12, "L 12"}};
    static const std::vector<Tick> mono = {{0, "0 dB"},
                                           {-6, "\xE2\x88\x92" "6"},
                                           {-12, "\xE2\x88\x92" "12"},
                                           {-18, "\xE2\x88\x92" "18"},
                                           {-24, "\xE2\x88\x92" "24"}};
    switch (view) {
        case AmbritView::correlation:
            return scale == 1 ? positive : scale == 2 ? negative : scale == 3 ? fine : full;
        case AmbritView::width: return width;
        case AmbritView::balance: return balance;
        case AmbritView::monoLoss: return mono;
    }
    return full;
}

// Returns the offset that moves a text box off the hinge, or zero when there is nothing to avoid.
// With a flat hinge from y 100 to 120 and text from 90 to 104, the text's middle is the higher
// one, so it moves up by 4 and ends at 100.
QelPoint AmbritScene::hingeClear(const QelNanoFrame& frame, const QelRect& text) {
    const QelRect& h = frame.hingeRect;
    if (h.isNull() || !h.intersects(text)) return {};
    // Off a flat hinge up or down, off a tall one left or right, whichever side is nearer by
    // the middles; a tie goes down or right.
    if (h.width >= h.height)
        return {0, h.midY() > text.midY() ? h.minY() - text.maxY() : h.maxY() - text.minY()};
    return {h.midX() > text.midX() ? h.minX() - text.maxX() : h.maxX() - text.minX(), 0};
}

// The caller must set font, size and alignment first, because both the measuring and the drawing
// use nanovg's current text state.
void AmbritScene::placeText(NVGcontext* vg, const QelNanoFrame& frame, float x, float y,
                            const std::string& text) {
    if (text.empty()) return;
    if (!frame.hingeRect.isNull()) {
        float b[4] = {};
        nvgTextBounds(vg, x, y, text.c_str(), nullptr, b);
        // nanovg gives the bounds as two corners, while the rectangle wants a corner and a size.
        const QelPoint off = hingeClear(frame, {b[0], b[1], b[2] - b[0], b[3] - b[1]});
        x += float(off.x);
        y += float(off.y);
    }
    nvgText(vg, x, y + 0.5f, text.c_str(), nullptr);
}

}  // namespace ostrel::ambrit

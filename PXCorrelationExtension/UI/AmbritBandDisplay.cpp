// The band display: one bar per band on the shown view's scale, with grid, scale labels, hold
// marks, reference lines, mono-risk markers, value texts, the banner line and the frequency
// labels under it.
#include <algorithm>
#include <cmath>

#include "AmbritScene.h"

namespace ostrel::ambrit {

namespace {

constexpr int kSteps = 17;  // colour steps of a correlation from -1 to +1

// The colour step of a correlation: 0 at -1 and below, 16 at +1.
int colourStep(float corr) {
    if (corr <= -1) return 0;
    return std::clamp(int(std::roundf((std::min(corr, 1.0f) + 1) * 8)), 0, kSteps - 1);
}

float stepValue(int step) { return float(step) * 0.125f - 1; }

NVGcolor lightened(NVGcolor c, float k) {
    return nvgRGBAf(c.r + (1 - c.r) * k, c.g + (1 - c.g) * k, c.b + (1 - c.b) * k, 1);
}

void fillPath(NVGcontext* vg, bool any, NVGcolor c) {
    if (!any) return;
    nvgFillColor(vg, c);
    nvgFill(vg);
}

}  // namespace

void AmbritScene::drawBandDisplay(NVGcontext* vg, QelNanoUI&, const QelNanoFrame& frame,
                                  AmbritView view, Range r, int scale) {
    const QelRect& B = g.bars;
    const float x0 = float(B.x), y0 = float(B.y), W = float(B.width), H = float(B.height);
    const float pr = frame.pixelRatio > 0 ? float(frame.pixelRatio) : 1;
    auto yOf = [&](float v) {
        return y0 + H * (r.hi - std::min(r.hi, std::max(v, r.lo))) / (r.hi - r.lo);
    };
    auto snap = [&](float y) { return std::round(y * pr) / pr; };
    // An edge moved by a hair of a pixel shows no other pixels: edges of moving values fall on
    // sixteenths of a device pixel, so values wandering within that draw the same calls.
    const bool perBand = callsPerBand;
    auto fine = [&](float y) { return perBand ? std::round(y * pr * 16) / (pr * 16) : y; };
    const float yBase = yOf(r.base);

    nvgBeginPath(vg);
    nvgRoundedRect(vg, x0, y0, W, H, 3);
    nvgFillColor(vg, nvgRGBAf(0.05f, 0.062f, 0.052f, 0.96f));
    nvgFill(vg);

    const auto& scaleTicks = ticks(view, scale);
    bool any = false;
    nvgBeginPath(vg);
    for (const Tick& t : scaleTicks) {
        if (std::fabs(t.value - r.base) <= 0.0001f) continue;
        nvgRect(vg, x0, snap(yOf(t.value)), W, 1 / pr);
        any = true;
    }
    fillPath(vg, any, nvgRGBAf(1, 1, 1, 0.07f));

    if (font >= 0) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 10);
        nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.55f));
        for (const Tick& t : scaleTicks)
            placeText(vg, frame, float(g.axis.maxX() - 6), yOf(t.value), t.label);
    }

    const AmbritModel& m = model;
    if (m.count < 1) {
        if (font >= 0) {
            nvgFontFaceId(vg, font);
            nvgFontSize(vg, 13);
            nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
            nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.45f));
            placeText(vg, frame, float(B.midX()), float(B.midY()), "Waiting for audio");
        }
        return;
    }

    const int n = m.count;
    const float slot = W / float(n);
    const float line = std::max(1.0f, 1 / pr);
    const float gap = slot >= 3 ? line : 0;
    const float bw = std::max(1.0f, slot - gap);
    auto xm = [&](int k) { return x0 + float(k) * slot + gap / 2; };
    const double now = AmbritModel::mediaTime();
    const bool stale = !(now - m.lastDataTime < 0.5 && m.settled);
    const bool showValues = slot >= 30 && params.values[kParamShowValues] >= 0.5f;
    auto band = [&](int k) -> const AmbritBand& { return m.bands[size_t(k)]; };
    // Pass 0 holds the bands drawn at full strength, pass 1 the dimmed ones.
    auto inPass = [&](const AmbritBand& b, int pass) {
        return (b.active && !stale) == (pass == 0);
    };

    // Dark lines every 4 points out from the base cut the bars into segments.
    const float lineH = std::max(0.75f, 1 / pr);
    const float yb = snap(yBase);
    auto segmentLines = [&](auto&& rect) {
        if (H <= 40) return;
        if (yb > y0 + 1) {
            float y = yb;
            do {
                y -= 4;
                rect(y);
            } while (y > y0 + 1);
        }
        if (yb < y0 + H - 1) {
            float y = yb;
            do {
                y += 4;
                rect(y);
            } while (y < y0 + H - 1);
        }
    };
    constexpr float kLineAlpha = 0.42f;
    auto drawSegmentLines = [&] {
        if (H <= 40) return;
        nvgBeginPath(vg);
        segmentLines([&](float y) { nvgRect(vg, x0, y, W, lineH); });
        nvgFillColor(vg, nvgRGBAf(0, 0, 0, kLineAlpha));
        nvgFill(vg);
    };

    // Drawn under the bars, the lines never change while the bars move, so they stay in the
    // unchanged layer; the bars then darken their own pixels on the lines' rows, through a
    // column image of what the lines leave of a colour at each device row: the same pixels as
    // the lines drawn over them.
    const int top = int(std::floor(y0 * pr)) - 4 * int(std::ceil(pr));
    const int rows = int(std::ceil((y0 + H) * pr)) + 4 * int(std::ceil(pr)) - top;
    std::vector<float> shade;
    auto shadeRows = [&] {
        // As nanovg fills a rectangle with its one-pixel fringe: inside the rectangle inset by
        // half a pixel, the colour once; elsewhere, each horizontal edge's fringe, a ramp that
        // peaks half a pixel inside the edge, blended on its own (a line of one pixel gets both).
        shade.assign(size_t(rows), 1.0f);
        segmentLines([&](float y) {
            const float a = y * pr - float(top), b = (y + lineH) * pr - float(top);
            for (int j = std::max(0, int(std::floor(a)) - 2);
                 j < std::min(rows, int(std::ceil(b)) + 2); ++j) {
                const float c = float(j) + 0.5f;
                auto ramp = [&](float peak) { return std::max(0.0f, 1 - std::fabs(c - peak)); };
                const float keep =
                    c > a + 0.5f && c < b - 0.5f
                        ? 1 - kLineAlpha
                        : (1 - kLineAlpha * ramp(a + 0.5f)) * (1 - kLineAlpha * ramp(b - 0.5f));
                shade[size_t(j)] *= keep;
            }
        });
    };
    auto byte = [](float v) { return (unsigned char)std::lround(std::clamp(v, 0.0f, 1.0f) * 255); };
    const std::array<float, 8> shadeKey{y0, H, yb, pr, lineH, 0, 0, 0};
    const int shadeImage = bakedSegments && H > 40
                               ? columnImage(vg, shade_, shadeKey, rows,
                                             [&](std::vector<unsigned char>& rgba) {
                                                 shadeRows();
                                                 for (int j = 0; j < rows; ++j) {
                                                     const unsigned char k = byte(shade[size_t(j)]);
                                                     rgba[size_t(4 * j)] = rgba[size_t(4 * j + 1)] =
                                                         rgba[size_t(4 * j + 2)] = k;
                                                     rgba[size_t(4 * j + 3)] = 255;
                                                 }
                                             })
                               : 0;
    // A plain colour, or that colour with the lines' rows darkened.
    auto paintFill = [&](NVGcolor c) {
        if (shadeImage == 0) {
            nvgFillColor(vg, c);
        } else {
            NVGpaint p =
                nvgImagePattern(vg, 0, float(top) / pr, 1, float(rows) / pr, 0, shadeImage, 1);
            p.innerColor = p.outerColor = c;
            nvgFillPaint(vg, p);
        }
        nvgFill(vg);
    };
    if (shadeImage != 0) drawSegmentLines();
    // Steady, and clear of the tints' pixels: drawn before them, they stay in the kept layer
    // however the tints change. (Lines drawn over the bars reach the ticks' row: then after.)
    const bool labelsFirst = perBand && shadeImage != 0;
    if (labelsFirst) drawHzLabels(vg, frame, n);

    // The warning tint, one fill a flagged band: a flag that flickers repaints its own column.
    const NVGcolor tint = nvgRGBAf(0.95f, 0.25f, 0.22f, 0.14f);
    bool anyWarn = false;
    if (!perBand) nvgBeginPath(vg);
    for (int k = 0; k < n; ++k) {
        if (!band(k).warn) continue;
        if (perBand) nvgBeginPath(vg);
        nvgRect(vg, x0 + float(k) * slot, y0, slot, H);
        if (perBand) paintFill(tint);
        anyWarn = true;
    }
    if (anyWarn && !perBand) paintFill(tint);

    if (view != AmbritView::correlation) {
        // Coloured by the band's correlation, one path per colour step and pass.
        for (int s = 0; s < kSteps; ++s) {
            for (int pass = 0; pass < 2; ++pass) {
                any = false;
                nvgBeginPath(vg);
                for (int k = 0; k < n; ++k) {
                    const AmbritBand& b = band(k);
                    if (!inPass(b, pass) || colourStep(b.corr) != s) continue;
                    const float yv = yOf(b.value);
                    nvgRect(vg, xm(k), std::min(yBase, yv), bw,
                            std::max(std::fabs(yv - yBase), 2 / pr));
                    any = true;
                }
                if (any) paintFill(gradient(stepValue(s), pass == 0 ? 1 : 0.35f));
            }
        }
    } else {
        // Each bar shows the scale's colour at every height.
        const auto& stops = gradientStops();
        const float lo = std::max(stops.front().position, r.lo);
        const float hi = std::min(stops.back().position, r.hi);
        const std::array<float, 8> rampKey{y0, H, yb, pr, lineH, r.lo, r.hi, 0};
        const int rampImage =
            shadeImage == 0
                ? 0
                : columnImage(vg, ramp_, rampKey, rows, [&](std::vector<unsigned char>& rgba) {
                      shadeRows();
                      for (int j = 0; j < rows; ++j) {
                          // The scale's value at the row's centre.
                          const float y = (float(top + j) + 0.5f) / pr;
                          const float v = r.hi - (y - y0) / H * (r.hi - r.lo);
                          const NVGcolor c = gradient(std::clamp(v, lo, hi), 1);
                          const float k = shade[size_t(j)];
                          rgba[size_t(4 * j)] = byte(c.r * k);
                          rgba[size_t(4 * j + 1)] = byte(c.g * k);
                          rgba[size_t(4 * j + 2)] = byte(c.b * k);
                          rgba[size_t(4 * j + 3)] = 255;
                      }
                  });
        for (int pass = 0; pass < 2; ++pass) {
            const float alpha = pass == 0 ? 1 : 0.35f;
            if (rampImage != 0) {
                // The column image holds the whole scale; one fill a bar, so a bar that moves
                // repaints its own column.
                auto fill = [&] {
                    nvgFillPaint(vg, nvgImagePattern(vg, 0, float(top) / pr, 1, float(rows) / pr, 0,
                                                     rampImage, alpha));
                    nvgFill(vg);
                };
                any = false;
                if (!perBand) nvgBeginPath(vg);
                for (int k = 0; k < n; ++k) {
                    const AmbritBand& bd = band(k);
                    if (!inPass(bd, pass)) continue;
                    const float lower = std::max(std::min(bd.value, r.base), lo);
                    const float upper = std::min(std::max(bd.value, r.base), hi);
                    if (upper <= lower) continue;
                    const float yTop = fine(yOf(upper)), yBottom = fine(yOf(lower));
                    if (yBottom <= yTop) continue;
                    if (perBand) nvgBeginPath(vg);
                    nvgRect(vg, xm(k), yTop, bw, yBottom - yTop);
                    if (perBand) fill();
                    any = true;
                }
                if (any && !perBand) fill();
                continue;
            }
            // One gradient per pair of stops.
            for (size_t si = 0; si + 1 < stops.size(); ++si) {
                const float a = std::max(stops[si].position, r.lo);
                const float b = std::min(stops[si + 1].position, r.hi);
                if (b <= a) continue;
                any = false;
                nvgBeginPath(vg);
                for (int k = 0; k < n; ++k) {
                    const AmbritBand& bd = band(k);
                    if (!inPass(bd, pass)) continue;
                    const float lower = std::max(std::min(bd.value, r.base), a);
                    const float upper = std::min(std::max(bd.value, r.base), b);
                    if (upper <= lower) continue;
                    nvgRect(vg, xm(k), yOf(upper), bw, yOf(lower) - yOf(upper));
                    any = true;
                }
                if (!any) continue;
                nvgFillPaint(vg, nvgLinearGradient(vg, 0, yOf(a), 0, yOf(b),
                                                   gradient(stops[si].position, alpha),
                                                   gradient(stops[si + 1].position, alpha)));
                nvgFill(vg);
            }
        }
    }

    if (shadeImage == 0) drawSegmentLines();

    nvgBeginPath(vg);
    nvgRect(vg, x0, snap(yBase), W, line);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.22f));
    nvgFill(vg);

    // Hold marks: the low hold (2 points) always, the high hold (1.25) when off the value. One
    // fill a colour step: one that changes repaints its row across the display, but its wide
    // bounds keep the steady calls after it out of the kept layer, which they would leave again.
    const float hiEpsilon = 0.001f * (r.hi - r.lo);
    for (int s = 0; s < kSteps; ++s) {
        any = false;
        nvgBeginPath(vg);
        for (int k = 0; k < n; ++k) {
            const AmbritBand& b = band(k);
            auto mark = [&](float hold, float thickness) {
                if (std::isnan(hold)) return;
                if (colourStep(view == AmbritView::correlation ? hold : b.corr) != s) return;
                nvgRect(vg, xm(k), fine(yOf(hold)) - thickness / 2, bw, thickness);
                any = true;
            };
            mark(b.holdLo, 2);
            if (std::fabs(b.holdHi - b.value) >= hiEpsilon) mark(b.holdHi, 1.25f);
        }
        fillPath(vg, any, lightened(gradient(stepValue(s), 1), 0.45f));
    }

    if (m.reference && m.referenceLayout == m.layout && m.referenceView == view) {
        const std::vector<float>& ref = *m.reference;
        any = false;
        nvgBeginPath(vg);
        for (int k = 0; k < n && size_t(k) < ref.size(); ++k) {
            const float v = ref[size_t(k)];
            if (std::isnan(v)) continue;
            nvgMoveTo(vg, xm(k), yOf(v));
            nvgLineTo(vg, xm(k) + bw, yOf(v));
            any = true;
        }
        if (any) {
            nvgStrokeColor(vg, nvgRGBAf(0.4f, 0.85f, 1.0f, 0.95f));
            nvgStrokeWidth(vg, 2);
            nvgStroke(vg);
        }
    }

    if (anyWarn) {
        const float t = std::clamp(0.4f * slot, 3.0f, 6.0f);
        const float base = y0 + H - 3;
        if (!perBand) nvgBeginPath(vg);
        for (int k = 0; k < n; ++k) {
            if (!band(k).warn) continue;
            const float cx = x0 + (float(k) + 0.5f) * slot;
            if (perBand) nvgBeginPath(vg);
            nvgMoveTo(vg, cx, base - 1.6f * t);
            nvgLineTo(vg, cx + t, base);
            nvgLineTo(vg, cx - t, base);
            nvgClosePath(vg);
            if (!perBand) continue;
            nvgFillColor(vg, nvgRGBAf(1.0f, 0.3f, 0.25f, 0.95f));
            nvgFill(vg);
        }
        if (!perBand) {
            nvgFillColor(vg, nvgRGBAf(1.0f, 0.3f, 0.25f, 0.95f));
            nvgFill(vg);
        }
    }

    if (showValues && fontValue >= 0) {
        nvgFontFaceId(vg, fontValue);
        nvgFontSize(vg, 10);
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.8f));
        for (int k = 0; k < n; ++k) {
            const AmbritBand& b = band(k);
            if (!b.active) continue;
            const float yv = yOf(b.value);
            const float y = std::clamp(b.value >= r.base ? yv - 8 : yv + 8, y0 + 7, y0 + H - 7);
            placeText(vg, frame, x0 + (float(k) + 0.5f) * slot, y, format(b.value, view));
        }
    }

    drawBanner(vg, frame);
    if (!labelsFirst) drawHzLabels(vg, frame, n);
}

int AmbritScene::columnImage(NVGcontext* vg, Column& column, const std::array<float, 8>& key,
                             int rows,
                             const std::function<void(std::vector<unsigned char>&)>& fill) {
    if (column.image != 0 && column.key == key) return column.image;
    if (column.image != 0) nvgDeleteImage(vg, column.image);
    column = {};
    if (rows <= 0) return 0;
    std::vector<unsigned char> rgba(size_t(rows) * 4);
    fill(rgba);
    column.image = nvgCreateImageRGBA(
        vg, 1, rows, NVG_IMAGE_NEAREST | NVG_IMAGE_REPEATX | NVG_IMAGE_PREMULTIPLIED, rgba.data());
    if (column.image != 0) column.key = key;
    return column.image;
}

void AmbritScene::drawHzLabels(NVGcontext* vg, const QelNanoFrame& frame, int n) {
    const QelRect& z = g.hz;
    if (n < 1 || z.width <= 20) return;
    const float pr = frame.pixelRatio > 0 ? float(frame.pixelRatio) : 1;
    const float c = float(z.width) / float(n);
    const float labelY = float(z.midY()) + 1;
    if (font >= 0) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 10);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.55f));
    }
    float lastRight = -INFINITY;
    for (int i = 0; i <= n; ++i) {
        const float f = i < n ? model.bands[size_t(i)].lo : model.bands[size_t(n - 1)].hi;
        if (f <= 0) continue;
        const std::string text = hz(f);
        const float x = float(z.minX()) + float(i) * c;
        const float w = font >= 0 ? nvgTextBounds(vg, 0, 0, text.c_str(), nullptr, nullptr) : 0;
        const float left = i == 0 ? x : i == n ? x - w : x - w / 2;
        // A label that would crowd the previous one goes, and its tick with it.
        if (!(left > lastRight + 6) || left + w > float(z.maxX()) + 1) continue;
        if (font >= 0) placeText(vg, frame, left, labelY, text);
        nvgBeginPath(vg);
        nvgRect(vg, std::round(x * pr) / pr, float(g.bars.maxY()), 1 / pr, 3);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.35f));
        nvgFill(vg);
        lastRight = left + w;
        // The tick's fill colour replaced the text colour.
        if (font >= 0) nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.55f));
    }
}

}  // namespace ostrel::ambrit

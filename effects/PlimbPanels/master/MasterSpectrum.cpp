// The master panel's spectrum display: the analyser of the output tap, the equalizer curves per
// placement, the multiband split with its band reductions and, by the module in focus, the band
// nodes or the crossover handles the user drags.
#include <algorithm>
#include <cmath>

#include "MasterPanel.h"
#include "MasterProcessors.h"
#include "PanelTheme.h"

namespace ostrel::app::panels::master {

namespace {

// Turns the output tap into smoothed spectrum levels, draws them with the equalizer and multiband
// overlays, and lets the pointer edit both. xOf, fOf and yOf define the axes that drawing and hit
// testing share: 20 Hz to 20 kHz logarithmically, and 15 dB either way of the centre.
// spectrumPress starts a drag by setting dragBand or dragCrossover and opening the gesture;
// spectrumDrags continues it on later frames and closes it. A frame therefore runs the drags
// before looking for a new press, and updates the spectrum before drawing it.
constexpr float kLines[8] = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
// Decibels the analyser spans from top to bottom, picked by view option 908.
constexpr float kRanges[3] = {60, 90, 120};
constexpr float kSpeed[3] = {0.55f, 0.25f, 0.08f};
constexpr const char* kPlaceLetter[5] = {"", "L", "R", "M", "S"};

NVGcolor white(float a) { return nvgRGBAf(1, 1, 1, a); }

// Placements 1 to 4 are left, right, mid and side; any other value gets the palette colour of the
// stereo curve.
NVGcolor channelColor(int placement, float alpha) {
    const uint8_t a = uint8_t(std::clamp(alpha, 0.f, 255.f));
    switch (placement) {
        case 1:
            return nvgRGBA(236, 232, 222, a);
        case 2:
            return nvgRGBA(222, 112, 128, a);
        case 3:
            return nvgRGBA(255, 132, 0, a);
        case 4:
            return nvgRGBA(92, 150, 232, a);
        default:
            return colour(6, alpha);
    }
}

int viewOf(const PanelContext& ctx) {
    // The clamp matters because the result indexes kSourceA and kSourceB.
    return std::clamp(int(std::lround(ctx.value(KMMasterParamAnalyserView))), 0, 4);
}

double rateOf(const PanelContext& ctx) { return ctx.sampleRate > 0 ? ctx.sampleRate : 48000.0; }

uint32_t bandAddress(int band, int field) {
    // Each band owns a block of eight addresses from 100 on, so band 2, field 3 is 100 + 16 + 3 =
    // 119. Field 0 is the on switch, 1 the type, 2 the frequency, 3 the gain and 5 the placement.
    return KMMasterEQAddress(100 + 8 * uint32_t(band) + uint32_t(field));
}

// For the other types the node sits on the 0 dB line and a vertical drag leaves the gain alone.
// Press, drag and drawing all ask this, so the node is picked where it is shown.
bool usesGain(int type) { return type == 0 || type == 1 || type == 2 || type == 9; }

void line(NVGcontext* vg, float x0, float y0, float x1, float y1, float width, NVGcolor c) {
    nvgBeginPath(vg);
    nvgMoveTo(vg, x0, y0);
    nvgLineTo(vg, x1, y1);
    nvgStrokeWidth(vg, width);
    nvgStrokeColor(vg, c);
    nvgStroke(vg);
}

constexpr int kCentre = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;

}  // namespace

float xOf(const ui::Rect& r, double f) {
    // The axis covers three decades, hence log(1000): 200 Hz lands a third of the way across and 2
    // kHz two thirds. The early return also keeps zero and negative frequencies away from the
    // logarithm.
    if (f < 20) return r.x;
    return r.x + r.w * float(std::log(std::min(f, 20000.0) / 20) / std::log(1000.0));
}

// The inverse of xOf for a position t from 0 to 1, held to the ends outside it: t = 0.5 gives
// about 632 Hz.
double fOf(double t) { return t < 0 ? 20.0 : 20.0 * std::pow(1000.0, std::min(1.0, t)); }

float yOf(const ui::Rect& r, double g) {
    const float cy = r.y + r.h / 2;
    const double k = g < -15 ? -1.0 : std::min(15.0, g) / 15;
    // 15 dB reaches 45 % of the height from the centre, which leaves a 5 % margin at the top and
    // bottom. In a rectangle 200 high, +6 dB lies 36 units above the centre.
    return cy - 0.45f * r.h * float(k);
}

// Uses the processor's own clamping, so the lines and handles sit at the frequencies where the
// bands really split, even when the three parameters are too close or out of order.
std::array<float, 3> clampedCrossovers(double sampleRate, float c0, float c1, float c2) {
    const float requested[3] = {c0, c1, c2};
    double out[3];
    ostrel::dsp::Multiband::clampCrossovers(sampleRate, requested, out);
    return {float(out[0]), float(out[1]), float(out[2])};
}

void spectrumUpdate(PanelContext& ctx, MasterPanel& p) {
    // The transform and its buffers are built once, on the first update. The window is a Hann
    // curve that falls to zero at both ends, and the levels start at -140 so the trace rises from
    // the bottom.
    if (!p.fft) {
        p.fft = std::make_unique<pelmar::dsp::Fft>(kFftSize);
        p.tapLeft.assign(kFftSize, 0);
        p.tapRight.assign(kFftSize, 0);
        p.fftInput.assign(kFftSize, 0);
        p.window.resize(kFftSize);
        for (int i = 0; i < kFftSize; ++i)
            p.window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / (kFftSize - 1)));
        for (auto* v : {&p.re, &p.im, &p.re2, &p.im2}) v->assign(kBins, 0);
        p.smoothA.assign(kBins, -140);
        p.smoothB.assign(kBins, -140);
    }
    const int v = viewOf(ctx);
    // The smoothed levels belong to the channels of the old view, so they start over instead of
    // sliding from one channel's spectrum into another's.
    if (v != p.lastView) {
        p.lastView = v;
        std::fill(p.smoothA.begin(), p.smoothA.end(), -140.f);
        std::fill(p.smoothB.begin(), p.smoothB.end(), -140.f);
    }
    // With fewer than 4096 samples the previous levels stay as they are and no transform runs.
    if (ctx.outputTap(p.tapLeft.data(), p.tapRight.data(), kFftSize) < kFftSize) return;
    const float* L = p.tapLeft.data();
    const float* R = p.tapRight.data();
    // source 0 left, 1 right, 2 mid, 3 side
    auto transform = [&](int source, float* re, float* im) {
        for (int i = 0; i < kFftSize; ++i) {
            const float s = source == 0   ? L[i]
                            : source == 1 ? R[i]
                            : source == 2 ? (L[i] + R[i]) / 2
                                          : (L[i] - R[i]) / 2;
            p.fftInput[size_t(i)] = s * p.window[size_t(i)];
        }
        p.fft->forward(p.fftInput.data(), re, im);
    };
    // Sources by view: 0 combines left and right, 1 shows mid and side, 2 mid, 3 side, 4 left and
    // right apart. A -1 means there is no second trace, and the second transform is skipped.
    static constexpr int kSourceA[5] = {0, 2, 2, 3, 0};
    static constexpr int kSourceB[5] = {1, 3, -1, -1, 1};
    transform(kSourceA[v], p.re.data(), p.im.data());
    const bool second = kSourceB[v] >= 0;
    if (second) transform(kSourceB[v], p.re2.data(), p.im2.data());
    const float c = kSpeed[std::clamp(int(std::lround(ctx.viewOption(905, 1))), 0, 2)];
    // A full-scale sine centred on a bin sums to about 4096 / 4 = 1024 under this window, so
    // dividing the power by 1024 squared puts it near 0 dB for an unscaled transform.
    constexpr double kNorm = 1.0 / (1024.0 * 1024.0);
    // The floor keeps log10 away from zero on silence and meets the curve without a step, since
    // 1e-18 is exactly -180 dB.
    auto db = [](double power) { return power <= 1e-18 ? -180.0 : 10 * std::log10(power); };
    // Bin 0, the constant offset, is left out; drawAnalyser starts at bin 1 as well.
    for (int k = 1; k < kBins; ++k) {
        const double pa = (double(p.re[k]) * p.re[k] + double(p.im[k]) * p.im[k]) * kNorm;
        const double pb =
            second ? (double(p.re2[k]) * p.re2[k] + double(p.im2[k]) * p.im2[k]) * kNorm : 0;
        // View 0 averages the powers of left and right, so material in opposite phase still shows,
        // where a mid signal would cancel it. A tone in one channel alone reads 3 dB lower than
        // the same tone in both.
        const double ta = v == 0 ? db((pa + pb) / 2) : db(pa);
        p.smoothA[k] += float(ta - p.smoothA[k]) * c;
        if (second && v != 0) p.smoothB[k] += float(db(pb) - p.smoothB[k]) * c;
    }
    p.spectrumValid = true;
}

// Returns true on the release frame too, so the caller does not treat that frame's input as a new
// press. A band drag is looked at before a crossover drag.
bool spectrumDrags(PanelContext& ctx, MasterPanel& p) {
    const ui::Rect& r = p.spectrumRect;
    const float px = ctx.pointerX, py = ctx.pointerY - p.headerOffset;
    if (p.dragBand >= 0) {
        const int b = p.dragBand;
        if (ctx.input.down) {
            // Relative to the grab, in the parameters' own units: a node outside the axes (above
            // +15 dB, below 20 Hz, above 20 kHz) keeps its value until the pointer moves.
            if (px != p.grabX || py != p.grabY) {
                // Moving by the full width multiplies the frequency by 1000, as on the axis, so a
                // third of the width to the right takes 1 kHz to 10 kHz. The limits of 10 Hz and
                // 30 kHz reach past the visible axis on purpose of keeping outside values
                // editable.
                const double f = double(p.grabFreq) *
                                 std::pow(1000.0, double(px - p.grabX) / std::max(1.f, r.w));
                ctx.nudge(bandAddress(b, 2), float(std::clamp(f, 10.0, 30000.0)));
                if (usesGain(int(std::lround(ctx.value(bandAddress(b, 1)))))) {
                    // Inverts the slope of yOf: in a rectangle 200 high, 90 units are 15 dB, so
                    // moving up by 36 adds 6 dB. The gain may reach 30 dB either way, twice what
                    // the axis shows.
                    const float g = p.grabGain - 15 * (py - p.grabY) / (0.45f * std::max(1.f, r.h));
                    ctx.nudge(bandAddress(b, 3), std::clamp(g, -30.f, 30.f));
                }
            }
            ctx.needsRedraw = true;
        } else {
            // Both gestures are ended even if the gain never moved, because spectrumPress opened
            // both.
            ctx.endGesture(bandAddress(b, 2));
            ctx.endGesture(bandAddress(b, 3));
            p.dragBand = -1;
        }
        return true;
    }
    if (p.dragCrossover >= 0) {
        // The three crossover parameters have consecutive addresses, so the index of the handle is
        // the offset.
        const uint32_t a = KMMasterParamCrossover1 + uint32_t(p.dragCrossover);
        if (ctx.input.down) {
            // Unlike a node, a crossover takes the frequency under the pointer directly. The order
            // of the three is not enforced here; what is drawn goes through clampedCrossovers.
            const double f = fOf((px - r.x) / std::max(1.f, r.w));
            ctx.nudge(a, float(std::clamp(f, 20.0, 20000.0)));
            ctx.needsRedraw = true;
        } else {
            ctx.endGesture(a);
            p.dragCrossover = -1;
        }
        return true;
    }
    return false;
}

void spectrumPress(PanelContext& ctx, MasterPanel& p) {
    const ui::Rect& r = p.spectrumRect;
    const float px = ctx.pointerX, py = ctx.pointerY - p.headerOffset;
    // The press may also land in the wider touch area the context gives for this rectangle, which
    // helps to catch nodes and handles at its edge.
    if (!r.contains(px, py) && !ctx.hitRect(r).contains(px, py)) return;
    if (p.module == multi || p.module == widthModule) {
        const auto c =
            clampedCrossovers(rateOf(ctx), ctx.value(100), ctx.value(101), ctx.value(102));
        HitPicker picker(ctx, px, py);
        // A handle can be grabbed over the full height of the display, 5 units to either side of
        // its line, and wins over selecting the band beneath.
        for (int k = 0; k < 3; ++k) picker.rect(k, {xOf(r, c[k]) - 5, r.y, 10, r.h}, 0);
        if (picker.best >= 0) {
            p.dragCrossover = picker.best;
            ctx.beginGesture(KMMasterParamCrossover1 + uint32_t(picker.best));
            return;
        }
        const float edges[5] = {r.x, xOf(r, c[0]), xOf(r, c[1]), xOf(r, c[2]), r.x + r.w};
        for (int b = 0; b < 4; ++b)
            if (edges[b] <= px && px < edges[b + 1]) p.selectedSplitBand = b;
        return;
    }
    if (p.module != eq) return;
    HitPicker picker(ctx, px, py);
    for (int b = 0; b < 8; ++b) {
        // Bands that are off have no node and cannot be picked; the position tested is the one
        // drawNodes uses.
        if (ctx.value(bandAddress(b, 0)) < 0.5f) continue;
        const float g = usesGain(int(std::lround(ctx.value(bandAddress(b, 1)))))
                            ? ctx.value(bandAddress(b, 3))
                            : 0;
        picker.circle(b, xOf(r, ctx.value(bandAddress(b, 2))), yOf(r, g), 7);
    }
    if (picker.best >= 0) {
        const int b = picker.best;
        p.selectedBand = b;
        // A double tap on a node turns its band off and returns before any drag or gesture begins.
        if (ctx.input.doubleTap) {
            ctx.set(bandAddress(b, 0), 0);
            return;
        }
        p.dragBand = b;
        // The drag works from these four values, so the node does not jump to the pointer when it
        // is caught off centre.
        p.grabX = px;
        p.grabY = py;
        p.grabFreq = ctx.value(bandAddress(b, 2));
        p.grabGain = ctx.value(bandAddress(b, 3));
        ctx.beginGesture(bandAddress(b, 2));
        ctx.beginGesture(bandAddress(b, 3));
        return;
    }
    // A double tap on free space adds a band. The point must lie inside the rectangle itself, not
    // just in its touch margin, since its position becomes the frequency and gain.
    if (!ctx.input.doubleTap || !r.contains(px, py)) return;
    for (int b = 0; b < 8; ++b) {
        // Takes the first band that is off; when all eight are on, nothing happens.
        if (ctx.value(bandAddress(b, 0)) >= 0.5f) continue;
        const float cy = r.y + r.h / 2;
        ctx.set(bandAddress(b, 1), 0);
        ctx.set(bandAddress(b, 2), float(fOf((px - r.x) / std::max(1.f, r.w))));
        // In a rectangle 200 high, a tap 45 units above the centre gives +7.5 dB; the outer 5 %
        // margins are held at 15 dB.
        ctx.set(bandAddress(b, 3), std::clamp(-15 * (py - cy) / (0.45f * r.h), -15.f, 15.f));
        ctx.set(bandAddress(b, 4), 1);
        // The band is switched on last, after its new type, frequency and gain are set, so it does
        // not come on with its old values.
        ctx.set(bandAddress(b, 0), 1);
        p.selectedBand = b;
        return;
    }
}

namespace {

void drawGrid(PanelContext& ctx, const MasterPanel& p) {
    NVGcontext* vg = ctx.vg;
    const ui::Rect& r = p.spectrumRect;
    for (float f : kLines) {
        const float x = std::floor(xOf(r, f)) + 0.5f;
        line(vg, x, r.y, x, r.y + r.h, 1, white(0.06f));
        theme::text(vg, f >= 1000 ? format("%.0fk", f / 1000) : format("%.0f", f), x, r.y + r.h - 2,
                    8.5f, false, white(0.4f), NVG_ALIGN_CENTER | NVG_ALIGN_BOTTOM, 0);
    }
    const bool bandsNamed = p.module == multi || p.module == widthModule;
    for (int d : {-12, -6, 0, 6, 12}) {
        const float y = std::floor(yOf(r, d)) + 0.5f;
        line(vg, r.x, y, r.x + r.w, y, 1, white(d == 0 ? 0.12f : 0.06f));
        // The top 30 units hold the band names and values in the multiband and imager modules, so
        // scale labels that would run into them are dropped.
        if (d == 0 || (bandsNamed && y < r.y + 30)) continue;
        theme::text(vg, format("%+.0f", d), r.x + 2, y - 1, 8.5f, false, white(0.4f),
                    NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 0);
    }
}

void drawAnalyser(PanelContext& ctx, const MasterPanel& p) {
    if (!p.spectrumValid) return;
    NVGcontext* vg = ctx.vg;
    const ui::Rect& r = p.spectrumRect;
    const double sr = rateOf(ctx);
    const float range = kRanges[std::clamp(int(std::lround(ctx.viewOption(908, 1))), 0, 2)];
    // One point for every 1.5 units of width, at least 32: a width of 516 gives 344 steps.
    const int n = std::max(32, int(r.w / 1.5f));
    struct Look {
        NVGcolor fill, stroke;
        float width;
    };
    auto curve = [&](const std::vector<float>& smooth, const Look& look) {
        nvgBeginPath(vg);
        nvgMoveTo(vg, r.x, r.y + r.h);
        for (int i = 0; i <= n; ++i) {
            const float x = r.x + float(i) * r.w / float(n);
            const double f0 = fOf(double(i) / n), f1 = fOf(double(i + 1) / n);
            const int b0 = std::max(1, int(f0 / sr * kFftSize));
            // A point takes the highest bin up to the next point, so a narrow peak is not lost
            // between them. At 48 kHz and 344 steps the point at 10 kHz covers bins 853 to 870,
            // while at the low end several points share one bin. Past the last bin the level stays
            // at -180.
            const int b1 = std::max(b0, int(f1 / sr * kFftSize));
            float peak = -180;
            bool any = false;
            for (int b = b0; b <= b1 && b < kBins; ++b) {
                peak = any ? std::max(peak, smooth[size_t(b)]) : smooth[size_t(b)];
                any = true;
            }
            // Tilts the display by 3 dB per octave around 1 kHz and lifts it by 6 dB. A level of
            // -60 at 4 kHz becomes -60 + 6 + 6 = -48, drawn 53 % of the way down in the 90 dB
            // range.
            const double level = double(peak) + 3 * std::log2(std::max(1.0, f0) / 1000) + 6;
            nvgLineTo(vg, x, r.y + r.h * std::clamp(float(-level / range), 0.f, 1.f));
        }
        nvgLineTo(vg, r.x + r.w, r.y + r.h);
        nvgClosePath(vg);
        nvgFillColor(vg, look.fill);
        nvgFill(vg);
        if (look.width > 0) {
            nvgLineJoin(vg, NVG_ROUND);
            nvgStrokeWidth(vg, look.width);
            nvgStrokeColor(vg, look.stroke);
            nvgStroke(vg);
        }
    };
    const NVGcolor orangeFill = nvgRGBA(255, 132, 0, 30), orange = nvgRGBA(255, 132, 0, 150);
    const NVGcolor blueFill = nvgRGBA(92, 150, 232, 34), blue = nvgRGBA(92, 150, 232, 190);
    // Goes by the view the smoothed levels were gathered for, so the colours match the data. In
    // view 0 the zero width skips the outline and leaves a plain fill behind the curves.
    switch (p.lastView) {
        case 0:
            curve(p.smoothA, {white(0.08f), white(0), 0});
            break;
        case 1:
            curve(p.smoothA, {orangeFill, orange, 1});
            curve(p.smoothB, {blueFill, blue, 1.2f});
            break;
        case 2:
            curve(p.smoothA, {nvgRGBA(255, 132, 0, 36), nvgRGBA(255, 132, 0, 170), 1});
            break;
        case 3:
            curve(p.smoothA, {nvgRGBA(92, 150, 232, 40), nvgRGBA(92, 150, 232, 190), 1});
            break;
        default:
            curve(p.smoothA, {nvgRGBA(236, 232, 222, 22), nvgRGBA(236, 232, 222, 150), 1});
            curve(p.smoothB, {nvgRGBA(222, 112, 128, 26), nvgRGBA(222, 112, 128, 180), 1});
            break;
    }
}

void drawBands(PanelContext& ctx, const MasterPanel& p) {
    NVGcontext* vg = ctx.vg;
    const ui::Rect& r = p.spectrumRect;
    const auto c = clampedCrossovers(rateOf(ctx), ctx.value(100), ctx.value(101), ctx.value(102));
    const float e[5] = {r.x, xOf(r, c[0]), xOf(r, c[1]), xOf(r, c[2]), r.x + r.w};
    const bool named = p.module == multi || p.module == widthModule;
    const bool multibandOn = ctx.value(KMMasterParamMultibandOn) >= 0.5f;
    const bool imagerOn = ctx.value(KMMasterParamImagerOn) >= 0.5f;
    for (int b = 0; b < 4; ++b) {
        const float left = e[b], right = e[b + 1], width = right - left;
        if (p.module == multi && b == p.selectedSplitBand) {
            nvgBeginPath(vg);
            nvgRect(vg, left, r.y, width, r.h);
            nvgFillColor(vg, colour(6, 14));
            nvgFill(vg);
        }
        // The reduction bar hangs from the top and is full at 12 dB with 35 % of the height; 6 dB
        // in a rectangle 200 high is 35 units. It shows in every module while the multiband is on.
        const float g = std::min(12.f, p.bandGr[b]);
        if (multibandOn && g > 0.05f) {
            nvgBeginPath(vg);
            nvgRect(vg, left + 3, r.y, std::max(1.f, width - 6), g / 12 * r.h * 0.35f);
            nvgFillColor(vg, nvgRGBA(200, 92, 74, 110));
            nvgFill(vg);
        }
        if (!named) continue;
        const float bandWidth = ctx.value(KMMasterBandAddress(b, KMMasterBandWidth));
        std::string value;
        if (p.module == widthModule)
            value = imagerOn ? format("%.0f%%", bandWidth) : "\xE2\x80\x94";
        else
            value = multibandOn
                        ? format("%.1f dB", p.bandGr[b] > 0.05f ? -double(p.bandGr[b]) : 0.0)
                        : "\xE2\x80\x94";
        const char* name = kBandNames[b];
        // Falls back to the short name when the full one would not fit with 6 units to spare.
        if (theme::measure(vg, name, 8.5f, true, 0.5f) + 6 > width) name = kW[b];
        const float lw = std::max(theme::measure(vg, name, 8.5f, true, 0.5f),
                                  theme::measure(vg, value, 9.5f, true, 0));
        const float centre = (left + right) / 2;
        float lx = centre, needs = lw + 2;
        // The outer labels are pushed inwards to stay 2 units inside the display. The last band
        // may also be narrower than its label, down to 70 % of it, before the label is dropped.
        if (b == 0) lx = std::max(centre, r.x + 2 + lw / 2);
        if (b == 3) {
            lx = std::min(centre, r.x + r.w - 2 - lw / 2);
            needs = 0.7f * lw;
        }
        if (width > needs) {
            theme::text(vg, name, lx, r.y + 10, 8.5f, true, white(0.4f), kCentre, 0.5f);
            theme::text(vg, value, lx, r.y + 22, 9.5f, true, white(0.94f), kCentre, 0);
        }
        if (p.module == widthModule && imagerOn) {
            // The bar grows with the band's width setting: 100 % fills 35 % of the band and 200 %
            // fills 70 %. It never gets thinner than 2 units, so a band at zero still shows a
            // mark.
            const float bw =
                std::max(2.f, 2 * 0.35f * width * std::clamp(bandWidth / 200, 0.f, 1.f));
            nvgBeginPath(vg);
            nvgRoundedRect(vg, lx - bw / 2, r.y + 30, bw, 4, 2);
            nvgFillColor(vg, colour(6, 170));
            nvgFill(vg);
        }
    }
    for (int k = 0; k < 3; ++k) {
        const float x = std::floor(e[k + 1]) + 0.5f;
        line(vg, x, r.y, x, r.y + r.h, p.dragCrossover == k ? 2.f : 1.f,
             white(named ? 0.34f : 0.12f));
        // The split lines are drawn faintly in every module, but the handles appear just where
        // spectrumPress lets them be dragged.
        if (!named) continue;
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x - 5, r.y + r.h - 30, 10, 18, 4);
        nvgFillColor(vg, p.dragCrossover == k ? colour(8, 255) : nvgRGBA(96, 92, 84, 220));
        nvgFill(vg);
    }
}

void updateCurves(PanelContext& ctx, MasterPanel& p) {
    const ui::Rect& r = p.spectrumRect;
    const int N = std::max(64, int(r.w * 0.5f));
    const double sr = rateOf(ctx);
    // Everything the curves depend on, gathered for comparison: 5 shared values and 7 for each of
    // 8 bands, 61 in all. A new input to the response must be added here, or a change to it would
    // leave the old curves on screen.
    float key[61];
    key[0] = ctx.value(KMMasterParamEqOn) >= 0.5f ? 1.f : 0.f;
    key[1] = ctx.value(KMMasterEQAddress(14));
    key[2] = ctx.value(KMMasterEQAddress(17)) >= 0.5f ? 1.f : 0.f;
    key[3] = float(sr);
    key[4] = r.w;
    // The last two fields are swapped, so within a band's slice index 5 holds field 6 and index 6
    // holds field 5, the placement.
    static constexpr int kFields[7] = {0, 1, 2, 3, 4, 6, 5};
    for (int b = 0; b < 8; ++b)
        for (int f = 0; f < 7; ++f) key[5 + 7 * b + f] = ctx.value(bandAddress(b, kFields[f]));
    // Skips the costly part, a response for each point and active band, while nothing has changed.
    if (p.eqKey.size() == 61 && std::equal(p.eqKey.begin(), p.eqKey.end(), key) &&
        p.eqCurves[0].size() == size_t(N + 1))
        return;
    p.eqKey.assign(key, key + 61);
    for (auto& c : p.eqCurves) c.assign(size_t(N + 1), 0.f);
    p.eqActive.fill(false);
    const bool on = key[0] > 0;
    // With the equalizer off the curves stay flat at zero, and drawCurves shows one of them as a
    // faint line.
    if (!on) return;
    for (int b = 0; b < 8; ++b) {
        const float* band = key + 5 + 7 * b;
        if (band[0] >= 0.5f) p.eqActive[size_t(std::clamp(int(std::lround(band[6])), 0, 4))] = true;
    }
    for (int i = 0; i <= N; ++i) {
        const double f = fOf(double(i) / N);
        for (int b = 0; b < 8; ++b) {
            const float* band = key + 5 + 7 * b;
            if (band[0] < 0.5f) continue;
            const double resp =
                KMQBandResponseDb(int(std::lround(band[1])), int(std::lround(band[5])), int(key[2]),
                                  band[2], band[3], band[4], key[1], sr, f);
            const int place = int(std::lround(band[6]));
            // Responses add in dB because the bands act one after another. A stereo band counts in
            // all five curves and a placed one in its own: +3 dB stereo and +2 dB mid at one
            // frequency give 5 in the mid curve and 3 in the others.
            if (place <= 0)
                for (auto& c : p.eqCurves) c[size_t(i)] += float(resp);
            else
                p.eqCurves[size_t(std::min(place, 4))][size_t(i)] += float(resp);
        }
    }
}

void drawCurves(PanelContext& ctx, MasterPanel& p) {
    // Must come first, since the number of points below is read from the curves it sizes.
    updateCurves(ctx, p);
    NVGcontext* vg = ctx.vg;
    const ui::Rect& r = p.spectrumRect;
    const bool focus = p.module == eq;
    const float alpha = focus ? 240.f : 120.f, lw = focus ? 2.2f : 1.4f;
    const int N = int(p.eqCurves[0].size()) - 1;
    if (N < 1) return;
    auto poly = [&](int curve, NVGcolor c, float width) {
        nvgBeginPath(vg);
        for (int i = 0; i <= N; ++i) {
            const float x = r.x + float(i) * r.w / float(N),
                        y = yOf(r, p.eqCurves[size_t(curve)][size_t(i)]);
            if (i == 0)
                nvgMoveTo(vg, x, y);
            else
                nvgLineTo(vg, x, y);
        }
        nvgLineJoin(vg, NVG_ROUND);
        nvgStrokeWidth(vg, width);
        nvgStrokeColor(vg, c);
        nvgStroke(vg);
    };
    if (ctx.value(KMMasterParamEqOn) < 0.5f) {
        poly(0, white(0.18f), lw);
        return;
    }
    const uint8_t a = uint8_t(alpha);
    switch (viewOf(ctx)) {
        case 0:
            // Placed curves go beneath the stereo one, thinner and at three quarters of its alpha
            // (240 becomes 180). A placement with no active band is skipped, as its curve would
            // just repeat the stereo curve.
            for (int place = 1; place <= 4; ++place)
                if (p.eqActive[size_t(place)])
                    poly(place, channelColor(place, float(int(3 * alpha / 4))), 0.6f * lw);
            poly(0, colour(6, alpha), lw);
            break;
        case 1:
            poly(3, nvgRGBA(255, 132, 0, a), lw);
            poly(4, nvgRGBA(92, 150, 232, a), lw);
            break;
        case 2:
            poly(3, nvgRGBA(255, 132, 0, a), lw);
            break;
        case 3:
            poly(4, nvgRGBA(92, 150, 232, a), lw);
            break;
        default:
            poly(1, nvgRGBA(236, 232, 222, a), lw);
            poly(2, nvgRGBA(222, 112, 128, a), lw);
            break;
    }
}

void drawNodes(PanelContext& ctx, const MasterPanel& p) {
    if (p.module != eq) return;
    NVGcontext* vg = ctx.vg;
    const ui::Rect& r = p.spectrumRect;
    const int view = viewOf(ctx);
    for (int b = 0; b < 8; ++b) {
        if (ctx.value(bandAddress(b, 0)) < 0.5f) continue;
        const int type = int(std::lround(ctx.value(bandAddress(b, 1))));
        const float x = xOf(r, ctx.value(bandAddress(b, 2)));
        const float y = yOf(r, usesGain(type) ? ctx.value(bandAddress(b, 3)) : 0.0);
        const bool selected = b == p.selectedBand;
        const int place = int(std::lround(ctx.value(bandAddress(b, 5))));
        const int pc = std::clamp(place, 0, 4);
        // A node is shown in full when its band affects what the current view displays; stereo
        // bands do in every view. The rest are dimmed to 40 %, except the selected one, and the
        // save and restore keep that alpha from reaching the next node.
        const bool full = place <= 0 || view == 0 || (view == 1 && place >= 3) ||
                          (view == 2 && place == 3) || (view == 3 && place > 3) ||
                          (view == 4 && (place == 1 || place == 2));
        nvgSave(vg);
        if (!full && !selected) nvgGlobalAlpha(vg, 0.4f);
        nvgBeginPath(vg);
        nvgCircle(vg, x, y, selected ? 8 : 6.5f);
        nvgFillColor(vg, selected || b == p.dragBand ? colour(8, 255) : nvgRGBA(96, 92, 84, 220));
        nvgFill(vg);
        nvgStrokeWidth(vg, place > 0 ? 1.8f : 1.2f);
        nvgStrokeColor(vg, place > 0 ? channelColor(pc, 255) : colour(6, 240));
        nvgStroke(vg);
        theme::text(vg, format("%.0f", b + 1), x, y, 8.5f, true, colour(3, 255), kCentre, 0);
        // A placed band carries a small badge with its letter at the upper right of the node.
        if (place > 0) {
            nvgBeginPath(vg);
            nvgCircle(vg, x + 7.5f, y - 7.5f, 4.6f);
            nvgFillColor(vg, channelColor(pc, 255));
            nvgFill(vg);
            theme::text(vg, kPlaceLetter[pc], x + 7.5f, y - 7.5f, 6.5f, true, colour(3, 255),
                        kCentre, 0);
        }
        nvgRestore(vg);
    }
}

}  // namespace

void drawSpectrum(PanelContext& ctx, MasterPanel& p) {
    // Painted from back to front, so the nodes the user grabs stay on top of the curves and band
    // shading.
    drawGrid(ctx, p);
    drawAnalyser(ctx, p);
    drawBands(ctx, p);
    drawCurves(ctx, p);
    drawNodes(ctx, p);
}

}  // namespace ostrel::app::panels::master

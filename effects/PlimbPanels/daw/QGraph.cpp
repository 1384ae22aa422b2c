/*
 * Computes and draws an equaliser graph: the mapping between frequency, decibels and screen
 * position, the filter response of eight bands, and the grids, curves, band points, dB scale and
 * piano strip. Parameter values are read from the context into BandState, designBand turns them
 * into biquad sections, and designMagnitude evaluates those at precomputed trig terms. Layout then
 * converts the result to coordinates, so drawing and hit testing share one geometry. The drawing
 * functions paint straight into the NanoVG context, hence a later call covers an earlier one. The
 * curve buffers are shared static state, which ties drawCurves to the main thread.
 */
#include "QGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "KMQ.h"
#include "PanelTheme.h"

namespace ostrel::app::panels::q {

namespace {

constexpr double kPi = std::numbers::pi;

// All three arguments must have the same type, which is why callers write 0L or 1.0. A NaN fails
// both comparisons and comes back unchanged.
template <typename T>
T clampTo(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Looked up on each call, so a changed currentPalette shows at the next draw; a null pointer falls
// back to the ostrel palette.
const ostreltheme::Palette& palette() {
    return ostreltheme::currentPalette ? *ostreltheme::currentPalette : ostreltheme::ostrel;
}

// Alpha runs from 0 to 255 here, while white() takes 0 to 1. Clamping before the casts keeps an
// out-of-range component from wrapping round in the unsigned char.
NVGcolor rgba(const ostreltheme::Rgb& c, float alpha255) {
    return nvgRGBA(static_cast<unsigned char>(clampTo(c.r, 0, 255)),
                   static_cast<unsigned char>(clampTo(c.g, 0, 255)),
                   static_cast<unsigned char>(clampTo(c.b, 0, 255)),
                   static_cast<unsigned char>(clampTo(std::lround(alpha255), 0L, 255L)));
}

NVGcolor white(float alpha) { return nvgRGBAf(1, 1, 1, alpha); }

bool isGainType(int32_t type) {
    return type == ostrel::q::kBell || type == ostrel::q::kLowShelf ||
           type == ostrel::q::kHighShelf || type == ostrel::q::kTiltShelf;
}

// A zero or negative rate would break the later division by the rate, so it is replaced by 44100.
double effectiveRate(double sampleRate) { return sampleRate > 0 ? sampleRate : 44100.0; }

// The curve points of one frame: x and trig terms shared by every band, and the total response.
struct CurveScratch {
    std::vector<float> x;
    std::vector<Trig> trig;
    std::vector<float> totalY;
};
// Reusing one instance keeps the vectors' capacity between frames, so a redraw at the same width
// allocates nothing. The contents last only until the next drawCurves.
CurveScratch& scratch() {
    static CurveScratch s;  // main thread only
    return s;
}

// The first count entries of s.x and s.trig must be filled beforehand. yForDb limits the height,
// so a curve beyond the range runs flat along the graph's edge.
void strokeBandCurve(NVGcontext* vg, const Layout& layout, const Design& design,
                     const CurveScratch& s, size_t count, NVGcolor colour) {
    nvgBeginPath(vg);
    for (size_t i = 0; i < count; ++i) {
        const float y = layout.yForDb(magnitudeDb(designMagnitude(design, s.trig[i])));
        if (i == 0)
            nvgMoveTo(vg, s.x[i], y);
        else
            nvgLineTo(vg, s.x[i], y);
    }
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, colour);
    nvgStroke(vg);
}

}  // namespace

// ---- Layout ----

float Layout::graphWidth() const { return std::max(80.f, width - kScaleWidth - meterWidth); }
// The minimum of 60 keeps the graph usable in a small body; the piano strip, placed by the graph's
// height, then reaches past the space that was set aside for it.
float Layout::graphHeight() const {
    return std::max(60.f, bottom - kGraphTop - kPianoHeight - dockHeight);
}
float Layout::rangeDb() const { return kDbRanges[clampTo(range, 0, 3)]; }
ui::Rect Layout::graph() const { return {0, kGraphTop, graphWidth(), graphHeight()}; }
ui::Rect Layout::scale() const { return {graphWidth(), kGraphTop, kScaleWidth, graphHeight()}; }
ui::Rect Layout::meters() const {
    return {graphWidth() + kScaleWidth, kGraphTop, meterWidth, graphHeight()};
}
ui::Rect Layout::piano() const {
    return {0, kGraphTop + graphHeight(), graphWidth(), kPianoHeight};
}

// Equal frequency ratios take equal widths: the geometric mean of kLowHz and kHighHz lands in the
// middle. Frequencies outside the limits are drawn at the nearer edge.
float Layout::xForFrequency(double hz) const {
    const double f = clampTo(hz, kLowHz, kHighHz);
    return static_cast<float>(graphWidth() * std::log(f / kLowHz) / std::log(kHighHz / kLowHz));
}

// Inverse of xForFrequency inside the graph. A position left or right of it gives kLowHz or
// kHighHz, so a drag past the edge still yields a valid frequency.
double Layout::frequencyForX(float x) const {
    const double t = clampTo(double(x) / std::max(double(graphWidth()), 1.0), 0.0, 1.0);
    return kLowHz * std::pow(kHighHz / kLowHz, t);
}

// 0 dB is the vertical middle and +rangeDb the top. Half the range, for example, lies a quarter of
// the height below the top. Larger values stick to the edges.
float Layout::yForDb(double db) const {
    const double r = rangeDb(), gh = graphHeight();
    const double d = clampTo(db, -r, r);
    return static_cast<float>(kGraphTop + gh / 2 - (d / r) * gh / 2);
}

// Unlike yForDb this does not clamp: a y above the graph returns more than rangeDb, so a caller
// that stores the result must limit it.
double Layout::dbForY(float y) const {
    const double gh = graphHeight();
    return (kGraphTop + gh / 2 - y) / std::max(gh / 2, 1.0) * rangeDb();
}

// The spectrum has its own scale, from 0 dB at the top to floorDb at the bottom. With a floor of
// -90, a level of -30 sits two thirds of the way up. A floor of zero or above becomes -1, which
// keeps the divisor from being zero.
float Layout::yForSpectrumDb(double db) const {
    const double floor = floorDb < 0 ? floorDb : -1.0;
    const double d = clampTo(db, floor, 0.0), gh = graphHeight();
    return static_cast<float>(kGraphTop + gh - (d - floor) / (0 - floor) * gh);
}

// ---- Bands ----

uint32_t bandParam(int32_t band, int32_t field) { return KMQBandAddress(band, field); }

// Parameters arrive as floats, so switches are compared with 0.5 and choices are rounded.
// Placement and slope are clamped to their name lists; type is not, and typeName handles an
// unknown one by itself.
BandState bandState(const PanelContext& ctx, int32_t band) {
    BandState s;
    s.on = ctx.value(bandParam(band, KMQBandEnabled)) >= 0.5f;
    s.type = static_cast<int32_t>(std::lround(ctx.value(bandParam(band, KMQBandType))));
    s.freq = ctx.value(bandParam(band, KMQBandFreq));
    s.gain = ctx.value(bandParam(band, KMQBandGain));
    s.q = ctx.value(bandParam(band, KMQBandQ));
    s.placement = clampTo(
        static_cast<int32_t>(std::lround(ctx.value(bandParam(band, KMQBandPlacement)))), 0, 4);
    s.slope =
        clampTo(static_cast<int32_t>(std::lround(ctx.value(bandParam(band, KMQBandSlope)))), 0, 6);
    // A percentage turned into a factor: 100 leaves the gain as it is and 50 halves it. This value
    // and qFollowsGain are not band parameters, so each band gets the same ones.
    s.gainScale = double(ctx.value(KMQParamGainScale)) * 0.01;
    s.qFollowsGain = ctx.value(KMQParamQFollowsGain) >= 0.5f;
    return s;
}

// typeName indexes this list by the band's type number, so the order must follow the type values.
const std::vector<std::string>& typeNames() {
    static const std::vector<std::string> names{
        "Bell",        "Low Shelf",  "High Shelf", "Low Cut 12",  "Low Cut 24", "High Cut 12",
        "High Cut 24", "Notch",      "Band Pass",  "Tilt Shelf",  "All Pass"};
    return names;
}

const char* typeName(int32_t type) {
    const auto& names = typeNames();
    return type >= 0 && type < int32_t(names.size()) ? names[size_t(type)].c_str()
                                                     : names[0].c_str();
}

// Position is the slope value, and the seven entries match the 0 to 6 clamp in bandState. Entry 0
// leaves the slope to the filter type.
const std::vector<std::string>& slopeNames() {
    static const std::vector<std::string> names{"By type",   "6 dB/oct",  "12 dB/oct", "18 dB/oct",
                                                "24 dB/oct", "36 dB/oct", "48 dB/oct"};
    return names;
}

const std::vector<std::string>& placementNames() {
    static const std::vector<std::string> names{"Stereo", "Left", "Right", "Mid", "Side"};
    return names;
}

// Stereo and unknown placements give an empty string, never null, so drawBandPoints can test the
// first character to decide whether to draw a tag.
const char* placementTag(int32_t placement) {
    static const char* const tags[5] = {"", "L", "R", "M", "S"};
    return placement >= 0 && placement < 5 ? tags[placement] : "";
}

bool usesGain(const BandState& b) { return isGainType(b.type); }

// Shelves use Q only at slope 0 or 2, listed as "By type" and "12 dB/oct"; cuts do not use it at
// all.
bool usesQ(const BandState& b) {
    switch (b.type) {
        case ostrel::q::kBell:
        case ostrel::q::kNotch:
        case ostrel::q::kBandPass:
        case ostrel::q::kAllPass: return true;
        case ostrel::q::kLowShelf:
        case ostrel::q::kHighShelf:
        case ostrel::q::kTiltShelf: return b.slope == 0 || b.slope == 2;
        default: return false;
    }
}

bool hasSlope(const BandState& b) {
    switch (b.type) {
        case ostrel::q::kLowShelf:
        case ostrel::q::kHighShelf:
        case ostrel::q::kLowCut12:
        case ostrel::q::kLowCut24:
        case ostrel::q::kHighCut12:
        case ostrel::q::kHighCut24:
        case ostrel::q::kTiltShelf: return true;
        default: return false;
    }
}

// ---- Response ----

Design designBand(const BandState& band, double sampleRate) {
    Design d;
    // Each section starts as a pass-through with unity gain, so one that the design call leaves
    // unfilled does not alter the signal.
    for (auto& s : d.coeffs.section) s = {1, 0, 0, 0, 0};
    double gain = band.gain, q = band.q;
    if (isGainType(band.type)) gain *= band.gainScale;
    // Q follows the size of the gain after scaling, for boost and cut alike. The factor is 1 at 6
    // dB, about 0.71 at 0 dB and 2 at 18 dB, so stronger bells become narrower. The scaling above
    // must therefore come first.
    if (band.type == ostrel::q::kBell && band.qFollowsGain)
        q *= std::pow(2.0, std::abs(gain) / 12.0 - 0.5);
    d.count = ostrel::q::designBand(&d.coeffs, band.type, band.slope,
                                    clampTo(band.freq, 1.0, 40000.0), clampTo(gain, -60.0, 60.0),
                                    clampTo(q, 0.025, 40.0), effectiveRate(sampleRate));
    // designMagnitude loops up to this count, so limiting it to 0 to 4 bounds the sections that
    // are read.
    d.count = clampTo(d.count, 0, 4);
    return d;
}

// Sections run in series, so their magnitudes multiply. A design with no sections returns 1, which
// is 0 dB.
double designMagnitude(const Design& design, const Trig& trig) {
    double m = 1;
    for (int k = 0; k < design.count; ++k) m *= biquadMagnitude(design.coeffs.section[k], trig);
    return m;
}

// The frequency stays just below half the sample rate, where a digital filter's response would
// start to mirror. At 44100 Hz the limit is 21609 Hz, and graph points above it repeat that value.
Trig displayTrig(double hz, double sampleRate) {
    const double fs = effectiveRate(sampleRate);
    return trigAt(2 * kPi * std::min(std::max(hz, 1.0), 0.49 * fs) / fs);
}

// The threshold avoids the logarithm of zero. 1e-9 is itself -180 dB, so the result has no jump
// there.
double magnitudeDb(double magnitude) {
    return magnitude > 1e-9 ? 20 * std::log10(magnitude) : -180.0;
}

// Bands with gain sit at their set gain, before gainScale, so the point shows the parameter's
// value. A notch sits on the 0 dB line, as its own response at the centre would pull the point to
// the bottom. Other types sit on their own curve at the band's frequency.
void pointForBand(const Layout& layout, const BandState& band, double sampleRate, float& x,
                  float& y) {
    x = layout.xForFrequency(band.freq);
    double db;
    if (isGainType(band.type))
        db = band.gain;
    else if (band.type == ostrel::q::kNotch)
        db = 0;
    else
        db = magnitudeDb(
            designMagnitude(designBand(band, sampleRate), displayTrig(band.freq, sampleRate)));
    y = layout.yForDb(db);
}

// Returns the band whose point is nearest within hitRadius, or -1. Squared distances avoid a root.
// Disabled bands cannot be hit. Letting the later band win a tie matches drawBandPoints, which
// paints higher bands over lower ones.
int32_t bandAt(const Layout& layout, const BandState bands[8], double sampleRate, float x,
               float y) {
    int32_t best = -1;
    float bestD2 = layout.hitRadius * layout.hitRadius;
    for (int32_t b = 0; b < 8; ++b) {
        if (!bands[b].on) continue;
        float px, py;
        pointForBand(layout, bands[b], sampleRate, px, py);
        const float d2 = (px - x) * (px - x) + (py - y) * (py - y);
        if (d2 <= bestD2) {  // a later band wins a tie
            best = b;
            bestD2 = d2;
        }
    }
    return best;
}

// ---- Colours ----

namespace pal {

NVGcolor band(int32_t band, float alpha255) {
    static constexpr int kRgb[8][3] = {{235, 90, 84},  {240, 152, 60}, {150, 205, 70},
                                       {70, 200, 170}, {80, 170, 240}, {140, 130, 235},
                                       {205, 110, 220}, {240, 120, 170}};
    const int* c = kRgb[clampTo(band, 0, 7)];
    const double s = palette().curveSaturation;
    // Each channel is moved between the colour's weighted grey and its full value: saturation 0
    // gives grey, 1 the table colour. Band 0 has a grey of 132.84, so at 0.5 its red goes from 235
    // to 184. A saturation above 1 can leave the byte range, which rgba then limits.
    const double grey = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
    ostreltheme::Rgb out{};
    int32_t* channel[3] = {&out.r, &out.g, &out.b};
    for (int i = 0; i < 3; ++i)
        *channel[i] = static_cast<int32_t>(std::lround(grey + (c[i] - grey) * s));
    return rgba(out, alpha255);
}

// Palette colours are numbered from 1 to 9 here, hence the subtraction; other numbers use the
// nearest end.
NVGcolor colour(int32_t n, float alpha255) { return rgba(palette().colors[clampTo(n, 1, 9) - 1], alpha255); }

}  // namespace pal

// ---- Drawing ----

void drawGraphBackground(NVGcontext* vg, const Layout& layout) {
    const ui::Rect g = layout.graph();
    nvgBeginPath(vg);
    nvgRect(vg, g.x, g.y, g.w, g.h);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, kGraphTop, 0, kGraphTop + g.h, pal::colour(3, 120),
                                       pal::colour(3, 170)));
    nvgFill(vg);
}

void drawFrequencyGrid(NVGcontext* vg, const Layout& layout) {
    const float gh = layout.graphHeight();
    auto lines = [&](const float* freqs, size_t count, float alpha) {
        nvgBeginPath(vg);
        for (size_t i = 0; i < count; ++i) {
            // The half-unit offset centres a one-unit line on a pixel when the drawing is
            // unscaled; on a whole coordinate it would blur over two.
            const float x = std::round(layout.xForFrequency(freqs[i])) + 0.5f;
            nvgMoveTo(vg, x, kGraphTop);
            nvgLineTo(vg, x, kGraphTop + gh);
        }
        nvgStrokeWidth(vg, 1);
        nvgStrokeColor(vg, white(alpha));
        nvgStroke(vg);
    };
    lines(kMinor, std::size(kMinor), 0.05f);
    lines(kMajor, std::size(kMajor), 0.11f);
    char label[16];
    for (float f : kMajor) {
        // Three label forms: 500 prints as "500", 2000 as "2k" and 1500 as "1.5k".
        if (f < 1000)
            std::snprintf(label, sizeof label, "%.0f", double(f));
        else if (std::fmod(f, 1000.f) == 0)
            std::snprintf(label, sizeof label, "%.0fk", double(f) / 1000);
        else
            std::snprintf(label, sizeof label, "%.1fk", double(f) / 1000);
        theme::text(vg, label, layout.xForFrequency(f), kGraphTop + gh - 14, 10, false, white(0.4f),
                    NVG_ALIGN_CENTER | NVG_ALIGN_TOP, 0);
    }
}

void drawDbGrid(NVGcontext* vg, const Layout& layout) {
    const float r = layout.rangeDb(), step = kDbSteps[clampTo(layout.range, 0, 3)];
    const float gw = layout.graphWidth();
    nvgBeginPath(vg);
    // The tolerance keeps the last line when repeated float additions overshoot the range
    // slightly. Zero is skipped in the loop because it gets its own brighter line below, drawn
    // with the same stroke width.
    for (float db = -r; db <= r + 0.001f; db += step) {
        if (std::abs(db) <= 0.001f) continue;
        const float y = std::round(layout.yForDb(db)) + 0.5f;
        nvgMoveTo(vg, 0, y);
        nvgLineTo(vg, gw, y);
    }
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, white(0.05f));
    nvgStroke(vg);
    const float y0 = std::round(layout.yForDb(0)) + 0.5f;
    nvgBeginPath(vg);
    nvgMoveTo(vg, 0, y0);
    nvgLineTo(vg, gw, y0);
    nvgStrokeColor(vg, white(0.25f));
    nvgStroke(vg);
}

void drawCurves(NVGcontext* vg, const Layout& layout, const BandState bands[8], double sampleRate,
                int32_t selected, int32_t hover, float outputGainDb) {
    const double fs = effectiveRate(sampleRate);
    Design designs[8];
    for (int b = 0; b < 8; ++b) designs[b] = designBand(bands[b], fs);

    const float gw = layout.graphWidth();
    // One point for every two units of width: 640 units give 321 points, the last at 640. At least
    // two points are kept, as the code below uses the first and last.
    const int n = static_cast<int>(gw / 2);
    const size_t count = n < 2 ? 2 : size_t(n) + 1;
    CurveScratch& s = scratch();
    s.x.resize(count);
    s.trig.resize(count);
    s.totalY.resize(count);
    for (size_t i = 0; i < count; ++i) {
        s.x[i] = std::min(2.f * float(i), gw);
        // The trig terms depend only on the position and the rate, so they are computed once here
        // and reused for each band.
        s.trig[i] = displayTrig(layout.frequencyForX(s.x[i]), fs);
    }

    int32_t drawn = -1;
    // Single-band curves come first so that the total lies over them. A band both selected and
    // hovered is stroked once, and a disabled one is still shown, at half the alpha.
    for (int32_t b : {selected, hover}) {
        if (b < 0 || b > 7 || b == drawn) continue;
        drawn = b;
        strokeBandCurve(vg, layout, designs[b], s, count, pal::band(b, bands[b].on ? 180 : 90));
    }

    for (size_t i = 0; i < count; ++i) {
        double m = 1;
        for (int b = 0; b < 8; ++b)
            if (bands[b].on) m *= designMagnitude(designs[b], s.trig[i]);
        // Multiplying magnitudes adds decibels: two bands at a factor of 2 each give about 12 dB.
        // The output gain is added afterwards, and the floor keeps a total of zero out of the
        // logarithm.
        const double level = m > 1e-9 ? 20 * std::log10(m) + outputGainDb : outputGainDb - 180.0;
        s.totalY[i] = layout.yForDb(level);
    }

    const float y0 = layout.yForDb(0);
    nvgBeginPath(vg);
    // Starting and ending on the 0 dB line makes the closed shape cover the area between that line
    // and the curve, for boosts and cuts alike.
    nvgMoveTo(vg, s.x[0], y0);
    for (size_t i = 0; i < count; ++i) nvgLineTo(vg, s.x[i], s.totalY[i]);
    nvgLineTo(vg, s.x[count - 1], y0);
    nvgClosePath(vg);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, kGraphTop, 0, kGraphTop + layout.graphHeight(),
                                       pal::colour(6, 60), pal::colour(6, 8)));
    nvgFill(vg);

    nvgBeginPath(vg);
    for (size_t i = 0; i < count; ++i) {
        if (i == 0)
            nvgMoveTo(vg, s.x[i], s.totalY[i]);
        else
            nvgLineTo(vg, s.x[i], s.totalY[i]);
    }
    nvgLineJoin(vg, NVG_ROUND);
    nvgLineCap(vg, NVG_ROUND);
    nvgStrokeWidth(vg, 2);
    nvgStrokeColor(vg, pal::colour(6, 255));
    nvgStroke(vg);
}

// levels and holds are optional arrays of eight dB values; holds are looked at only when levels
// are given.
void drawBandPoints(NVGcontext* vg, const Layout& layout, const BandState bands[8],
                    double sampleRate, int32_t selected, const float* levels, const float* holds) {
    const ui::Rect g = layout.graph();
    const NVGcolor ink = nvgRGBA(16, 17, 20, 210);
    nvgSave(vg);
    // Points at the edge of the range would spill over the neighbouring strips without this
    // scissor, and the save and restore keep it from affecting later drawing.
    nvgScissor(vg, g.x, g.y, g.w, g.h);
    char number[4];
    for (int32_t b = 0; b < 8; ++b) {
        if (!bands[b].on) continue;
        float x, y;
        pointForBand(layout, bands[b], sampleRate, x, y);
        if (b == selected) {
            nvgBeginPath(vg);
            nvgCircle(vg, x, y, 11);
            nvgStrokeWidth(vg, 1.5f);
            nvgStrokeColor(vg, pal::band(b, 150));
            nvgStroke(vg);
        }
        nvgBeginPath(vg);
        nvgCircle(vg, x, y, 6);
        nvgFillColor(vg, pal::band(b, 255));
        nvgFill(vg);
        nvgStrokeWidth(vg, 1.5f);
        nvgStrokeColor(vg, ink);
        nvgStroke(vg);
        std::snprintf(number, sizeof number, "%d", int(b + 1));
        theme::text(vg, number, x, y + 0.5f, 9, true, nvgRGBA(16, 17, 20, 230),
                    NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 0);
        if (levels) {
            nvgBeginPath(vg);
            nvgRect(vg, x - 13, y - 9, 3, 18);
            nvgFillColor(vg, nvgRGBA(0, 0, 0, 110));
            nvgFill(vg);
            // The bar covers -60 to 0 dB over 18 units. A level of -15 gives 0.75, a bar 13.5
            // units high that grows from the bottom.
            const float c = clampTo((levels[b] + 60) / 60, 0.f, 1.f);
            if (c > 0) {
                nvgBeginPath(vg);
                nvgRect(vg, x - 13, y - 9 + (1 - c) * 18, 3, c * 18);
                nvgFillColor(vg, pal::band(b, 220));
                nvgFill(vg);
            }
            if (holds) {
                const float h = (holds[b] + 60) / 60;
                // A hold at or below -60 dB draws no mark, and one above 0 dB stays at the top of
                // the bar.
                if (h >= 0 && std::min(h, 1.f) > 0) {
                    nvgBeginPath(vg);
                    nvgRect(vg, x - 13.5f, y - 9 + (1 - std::min(h, 1.f)) * 18 - 0.5f, 4, 1);
                    nvgFillColor(vg, nvgRGBA(255, 255, 255, 230));
                    nvgFill(vg);
                }
            }
        }
        const char* tag = placementTag(bands[b].placement);
        if (*tag)
            theme::text(vg, tag, x + 8, y - 9, 9, true, pal::band(b, 255),
                        NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE, 0);
    }
    nvgRestore(vg);
}

void drawDbScale(NVGcontext* vg, const Layout& layout) {
    const ui::Rect s = layout.scale();
    nvgBeginPath(vg);
    nvgRect(vg, s.x, s.y, s.w, s.h);
    nvgFillColor(vg, pal::colour(3, 140));
    nvgFill(vg);
    const float r = layout.rangeDb(), step = kDbSteps[clampTo(layout.range, 0, 3)];
    const float gh = layout.graphHeight();
    char label[16];
    for (float db = r; db >= -r - 0.001f; db -= step) {
        const float y = layout.yForDb(db);
        // Labels within 8 units of either end are left out so the text is not cut. The two range
        // ends map exactly to the graph's edges, so they are dropped too.
        if (!(y > kGraphTop + 8 && y < kGraphTop + gh - 8)) continue;
        // Repeated subtraction may leave a tiny remainder instead of zero; treating it as zero
        // avoids a "-0" label.
        const bool zero = std::abs(db) <= 0.001f;
        std::snprintf(label, sizeof label, db > 0.001f ? "+%.0f" : "%.0f", zero ? 0.0 : double(db));
        theme::text(vg, label, s.x + 8, y, 10, false, white(zero ? palette().scaleAlpha : 0.4f),
                    NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE, 0);
    }
}

void drawPianoStrip(NVGcontext* vg, const Layout& layout) {
    const ui::Rect p = layout.piano();
    nvgSave(vg);
    nvgBeginPath(vg);
    nvgRect(vg, p.x, p.y, p.w, p.h);
    nvgFillColor(vg, pal::colour(3, 160));
    nvgFill(vg);
    nvgScissor(vg, p.x, p.y, p.w, p.h);
    const double halfStep = std::pow(2.0, 1.0 / 24);
    // Note 57 is 440 Hz, so note 48 is middle C, labelled C4. A key spans half a semitone to
    // either side of its pitch. On a false return the outputs may be unset, so callers must test
    // it before reading them.
    auto key = [&](int note, float& left, float& width) {
        const double f = 440 * std::pow(2.0, (note - 57) / 12.0);
        if (f < kLowHz || f > kHighHz) return false;
        left = layout.xForFrequency(f / halfStep);
        width = layout.xForFrequency(f * halfStep) - left;
        return width >= 0.7f;
    };
    auto isWhite = [](int note) {
        const int s = note % 12;
        return s == 0 || s == 2 || s == 4 || s == 5 || s == 7 || s == 9 || s == 11;
    };
    char label[8];
    for (int note = 0; note <= 120; ++note) {
        float left, width;
        if (!isWhite(note) || !key(note, left, width)) continue;
        nvgBeginPath(vg);
        nvgRect(vg, left + 0.5f, p.y + 1, width - 1, 24);
        nvgFillColor(vg, white(0.62f));
        nvgFill(vg);
        if (note % 12 == 0 && width > 13) {
            std::snprintf(label, sizeof label, "C%d", note / 12);
            theme::text(vg, label, left + width / 2, p.y + 24, 8, false, nvgRGBA(70, 72, 78, 255),
                        NVG_ALIGN_CENTER | NVG_ALIGN_BOTTOM, 0);
        }
    }
    // Dark keys come in a second pass, after the light ones, and are shorter, 16.12 units against
    // 24.
    for (int note = 0; note <= 120; ++note) {
        float left, width;
        if (isWhite(note) || !key(note, left, width)) continue;
        nvgBeginPath(vg);
        nvgRect(vg, left + 0.5f, p.y + 1, width - 1, 16.12f);
        nvgFillColor(vg, pal::colour(2, 255));
        nvgFill(vg);
    }
    nvgRestore(vg);
}

}  // namespace ostrel::app::panels::q

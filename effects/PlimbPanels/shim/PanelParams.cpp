/*
 * Converts parameter values to knob positions and text, and computes the geometry of the controls
 * without drawing anything. ParamMeta::from copies a table row; normalize and denormalize then map
 * between the value and a 0..1 position, and display picks a text format from the step names, unit
 * or range. The free functions below work on plain numbers: arc angles, hit tests, dashes, hue
 * rotation, fitting and waveform points. They keep no state besides constant tables, so call order
 * does not matter.
 */
#include "PanelParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel::app::panels {

namespace {

constexpr float kPi = 3.14159265358979323846f;
// The arc runs from 135 to 405 degrees. With y pointing down it starts at the lower left and
// leaves a 90 degree gap at the bottom.
constexpr float kArcStart = 0.75f * kPi;  // 3π/4
constexpr float kArcSweep = 1.5f * kPi;   // 270 degrees

// printf into the formatters' 32-character buffer.
template <typename... Args>
std::string format32(const char* fmt, Args... args) {
    // snprintf cuts longer text to 31 characters plus the terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

struct UnitRow {
    uint32_t code;
    std::string_view text;
};
// display() chooses its format by comparing with these texts, so a text changed here must change
// there too. Those it does not test, such as "oct" or "BPM", get the general two-decimal format.
constexpr UnitRow kUnitTexts[] = {
    {KMParamUnitPercent, "%"},
    {KMParamUnitSeconds, "s"},
    {KMParamUnitHertz, "Hz"},
    {KMParamUnitCents, "cents"},
    {KMParamUnitRelativeSemiTones, "st"},
    {KMParamUnitDecibels, "dB"},
    {KMParamUnitDegrees, "deg"},
    {KMParamUnitAbsoluteCents, "cents"},
    {KMParamUnitOctaves, "oct"},
    {KMParamUnitBPM, "BPM"},
    {KMParamUnitBeats, "beats"},
    {KMParamUnitMilliseconds, "ms"},
    {KMParamUnitRatio, ":1"},
};

// Needs a positive minimum and a real range, or the logarithms and the division are undefined;
// other rows fall back to linear.
bool logScale(const ParamMeta& m) { return m.logarithmic && m.min > 0 && m.min < m.max; }
// An empty or reversed range counts as 1 so that normalize() never divides by zero.
float span(const ParamMeta& m) { return m.max - m.min > 0 ? m.max - m.min : 1.f; }

}  // namespace

// An unknown code gives empty text, which display() treats as having no unit.
std::string_view unitText(uint32_t unitCode) {
    for (const UnitRow& r : kUnitTexts)
        if (r.code == unitCode) return r.text;
    return {};
}

// Changes only the bytes a to z, so multi-byte UTF-8 characters pass through intact, whatever the
// locale.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

ParamMeta ParamMeta::from(const KMParamInfo& row) {
    ParamMeta m;
    m.address = row.address;
    m.name = row.name ? row.name : "";
    m.unit = std::string(unitText(row.unit));
    m.min = row.minValue;
    m.max = row.maxValue;
    m.defaultValue = row.defaultValue;
    m.stepped =
        row.valueCount > 0 || row.unit == KMParamUnitIndexed || row.unit == KMParamUnitBoolean;
    m.logarithmic = row.logarithmic != 0;
    if (row.valueStrings) {
        std::string_view rest = row.valueStrings;
        // Splits at commas and keeps empty names in the middle, so later indices do not shift:
        // "A,,B" gives three names. A trailing comma adds none: "A,B," gives two.
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            m.valueNames.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    m.present = true;
    return m;
}

const ParamMeta& ParamMeta::none() {
    static const ParamMeta kNone;
    return kNone;
}

// Names win over the range. Without them a stepped 0..4 range has 5 choices; 0 means continuous.
int ParamMeta::indexedCount() const {
    if (!valueNames.empty()) return int(valueNames.size());
    if (stepped) return int(std::max(std::lround(max - min), 0L)) + 1;
    return 0;
}

// NaN becomes the default. The min/max nesting yields min for a reversed range, where std::clamp
// would be undefined.
float ParamMeta::clamp(float v) const {
    if (std::isnan(v)) return defaultValue;
    return std::max(std::min(v, max), min);
}

// On a log scale equal ratios take equal travel: in 20..20000, 200 sits at log(10) / log(1000) =
// 0.33.
float ParamMeta::normalize(float v) const {
    const float c = clamp(v);
    if (logScale(*this)) return std::log(c / min) / std::log(max / min);
    return (c - min) / span(*this);
}

// The inverse of normalize(), with stepped values rounded: 0.6 in a stepped 0..4 range gives 2.4,
// then 2. The final clamp is needed because rounding can leave a range with fractional bounds.
float ParamMeta::denormalize(float t) const {
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.f, 1.f);
    float v = logScale(*this) ? min * std::pow(max / min, t) : min + t * span(*this);
    if (!valueNames.empty() || stepped) v = std::round(v);
    if (std::isnan(v)) v = defaultValue;
    return std::max(std::min(v, max), min);
}

// Counts from min, so value 3 in a range starting at 1 is index 2. Values past the last name give
// the last name's index, and a continuous parameter gives 0.
int ParamMeta::index(float v) const {
    long top = 0;
    if (!valueNames.empty())
        top = long(valueNames.size()) - 1;
    else if (stepped)
        top = std::max(std::lround(max - min), 0L);
    return int(std::clamp(std::lround(clamp(v) - min), 0L, top));
}

std::string ParamMeta::label(int i) const {
    return i >= 0 && size_t(i) < valueNames.size() ? valueNames[size_t(i)] : std::string();
}

std::string ParamMeta::display(float v) const {
    v = clamp(v);
    if (!valueNames.empty() || stepped) {
        const std::string shown = upperAscii(label(index(v)));
        // A missing name shows the value itself, not its index.
        return shown.empty() ? format32("%d", int(std::lround(v))) : shown;
    }
    if (unit == "Hz") return hertzString(v);
    if (unit == "s") return secondsString(v);
    if (unit == "cents") return centsString(v);
    if (unit == "%") return format32("%.0f%%", double(v));
    if (unit == "ms") return format32(v < 10 ? "%.1f ms" : "%.0f ms", double(v));
    if (unit == "dB") return format32("%.1f dB", double(v));
    if (unit == "st") return format32("%+.0f st", double(v));
    if (unit == ":1") return format32("%.1f:1", double(v));
    if (!unit.empty()) return format32("%.2f ", double(v)) + unit;
    // Reached only without a unit: a range within -1..1 reads as a percentage, signed when it goes
    // below zero. 0.25 shows "25%" in 0..1 and "+25%" in -1..1.
    if (min >= -1 && max <= 1) return format32(min < 0 ? "%+.0f%%" : "%.0f%%", double(v) * 100);
    return format32(std::fabs(v) >= 100 ? "%.0f" : "%.2f", double(v));
}

// One step moves exactly one choice, 0.25 for five choices; otherwise it is a fiftieth of the
// travel.
float ParamMeta::scrollStep() const {
    const int n = indexedCount();
    return n >= 2 ? 1.f / float(n - 1) : 0.02f;
}

// Precision falls as the value grows: 5 gives "5.00 Hz", 440 "440 Hz", 1500 "1.50 kHz" and 12000
// "12.0 kHz".
std::string hertzString(float hz) {
    const double f = hz;
    if (f >= 10000) return format32("%.1f kHz", f / 1000);
    if (f >= 1000) return format32("%.2f kHz", f / 1000);
    if (f >= 20) return format32("%.0f Hz", f);
    return format32("%.2f Hz", f);
}

std::string secondsString(float seconds) {
    const double s = seconds;
    if (s <= 0) return "0 ms";
    if (s < 0.01) return format32("%.1f ms", s * 1000);
    if (s < 1) return format32("%.0f ms", s * 1000);
    if (s < 10) return format32("%.2f s", s);
    return format32("%.1f s", s);
}

std::string centsString(float cents) {
    const double c = cents;
    if (std::fabs(c) < 100) return format32("%+.0f ct", c);
    const double st = c / 100;
    // Decimals are dropped when they would show as .00: 700 cents gives "+7 st", 150 gives "+1.50
    // st".
    return format32(std::fabs(st - std::round(st)) < 0.005 ? "%+.0f st" : "%+.2f st", st);
}

float arcAngle(float t) { return kArcStart + std::clamp(t, 0.f, 1.f) * kArcSweep; }

// Takes the ends in either order, so a value below its reference still gives start <= end. Ends
// closer than 0.002 return false and leave the outputs unset: check the result first.
bool valueArc(float a, float b, float& start, float& end) {
    if (std::fabs(a - b) < 0.002f) return false;
    const float lo = std::min(std::min(a, b), 1.f), hi = std::min(std::max(a, b), 1.f);
    start = lo > 0 ? kArcStart + lo * kArcSweep : kArcStart;
    end = hi > 0 ? kArcStart + hi * kArcSweep : kArcStart;
    return true;
}

float detentAngle(int i, int n) { return n < 2 ? kArcStart : arcAngle(float(i) / float(n - 1)); }

// Accepts points up to 8 units outside the radius, comparing squares to avoid a root.
bool knobContains(float cx, float cy, float r, float px, float py) {
    const float dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= (r + 8) * (r + 8);
}

float knobArcWidth(float r) { return r >= 40 ? 5.5f : 4.0f; }
float knobBodyRadius(float r) { return r - knobArcWidth(r) - 2.5f; }

// x = 75 with left = 10 and segments of 30 gives floor(2.17) = 2. The bounds are tested as floats
// because converting an out-of-range float to int is undefined.
int rockerIndex(float x, float left, float segmentWidth, int count) {
    const float i = std::floor((x - left) / std::max(segmentWidth, 1.f));
    const int top = std::max(count, 1) - 1;
    if (!(i > 0)) return 0;  // NaN too
    return i >= float(top) ? top : int(i);
}

std::vector<std::pair<float, float>> dashSegments(float length, float dash, float gap) {
    std::vector<std::pair<float, float>> out;
    if (!(length > 0.001f)) return out;
    // The smallest step of 0.5 makes the loop end even when dash and gap are both 0. Length 14,
    // dash 4 and gap 2 give 0-4, 6-10 and a cut 12-14.
    const float step = std::max(dash + gap, 0.5f);
    for (float pos = 0; pos < length; pos += step) out.emplace_back(pos, std::min(pos + dash, length));
    return out;
}

namespace {

float hueToRgb(float p, float q, float t) {
    // Wraps into one turn, so callers may pass hues below 0 or above 1.
    t -= std::floor(t);
    if (t < 1.f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.f / 3) return p + (q - p) * (2.f / 3 - t) * 6;
    return p;
}

}  // namespace

// Goes through hue, saturation and lightness and keeps alpha: red turned by 120 degrees becomes
// green. Greys return early, as they have no hue and would divide by a chroma near zero.
Rgba rotateHue(Rgba c, float degrees) {
    const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    const float chroma = hi - lo;
    if (std::fmod(degrees, 360.f) == 0 || chroma < 0.0001f) return c;
    const float l = (hi + lo) / 2;
    const float s = l > 0.5f ? chroma / (2 - hi - lo) : chroma / (hi + lo);
    float h;
    if (hi == c.r)
        h = (c.g - c.b) / chroma + (c.g < c.b ? 6 : 0);
    else if (hi == c.g)
        h = (c.b - c.r) / chroma + 2;
    else
        h = (c.r - c.g) / chroma + 4;
    h = h / 6 + degrees / 360;
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    return {hueToRgb(p, q, h + 1.f / 3), hueToRgb(p, q, h), hueToRgb(p, q, h - 1.f / 3), c.a};
}

// Centres horizontally and aligns to the top: a 400 x 300 design in 500 x 150 gets scale 0.5 and x
// + 150, if minScale allows. When minScale makes it too wide, the left edge stays at x.
PanelFit fitPanel(float x, float y, float w, float h, float designW, float designH,
                  float minScale) {
    if (!(designW > 0) || !(designH > 0)) return {1, 0, 0};
    const float scale = std::max(std::min({w / designW, h / designH, 1.f}), minScale);
    return {scale, x + std::max((w - designW * scale) / 2, 0.f), y};
}

// Gives up letter spacing first and shrinks the font only if the plain text is still too wide:
// width 125 at size 20 in 100 gives 16. The 8.5 floor wins over fitting.
void fitTitle(float available, float spacedWidth, float plainWidth, float& size, float& spacing) {
    if (!(available > 0 && available < spacedWidth)) return;
    spacing = 0;
    if (plainWidth > available && plainWidth > 0)
        size = std::max(available * size / plainWidth, 8.5f);
}

int stepPreset(int current, int delta, int count) {
    if (count <= 0) return -1;
    // The second modulo is for negative steps, as % keeps the sign: from 0 by -1 of 5, -1 + 5
    // gives 4.
    if (current >= 0 && current < count) return ((current + delta) % count + count) % count;
    // With no valid current preset, stepping back starts at the last and stepping forward at the
    // first.
    return delta < 0 ? count - 1 : 0;
}

// Points lie in a unit box centred on the origin, for the caller to scale; two neighbours with
// equal x make a vertical edge. The references stay valid because the lists are static.
const std::vector<GlyphPoint>& glyphPoints(int glyph) {
    // Built once, on first use; function statics are initialised thread-safely.
    static const std::vector<GlyphPoint> kSaw{{-0.5f, 0.5f}, {0, -0.5f}, {0, 0.5f}, {0.5f, -0.5f}};
    static const std::vector<GlyphPoint> kSawDown{
        {-0.5f, -0.5f}, {0, 0.5f}, {0, -0.5f}, {0.5f, 0.5f}};
    static const std::vector<GlyphPoint> kTri{
        {-0.5f, 0}, {-0.25f, -0.5f}, {0.25f, 0.5f}, {0.5f, 0}};
    static const std::vector<GlyphPoint> kSquare{{-0.5f, 0.5f}, {-0.5f, -0.5f}, {0, -0.5f},
                                                 {0, 0.5f},     {0.5f, 0.5f},   {0.5f, -0.5f}};
    static const std::vector<GlyphPoint> kPulse{{-0.5f, 0.5f},   {-0.5f, -0.5f}, {-0.25f, -0.5f},
                                                {-0.25f, 0.5f},  {0.25f, 0.5f},  {0.25f, -0.5f},
                                                {0.5f, -0.5f}};
    static const std::vector<GlyphPoint> kNoise{{-0.5f, 0.15f}, {-0.36f, -0.5f}, {-0.22f, 0.35f},
                                                {-0.08f, -0.12f}, {0.06f, 0.5f},  {0.2f, -0.42f},
                                                {0.34f, 0.1f},  {0.5f, -0.3f}};
    static const std::vector<GlyphPoint> kSh{{-0.5f, 0.25f}, {-0.25f, 0.25f}, {-0.25f, -0.45f},
                                             {0, -0.45f},    {0, 0.1f},       {0.25f, 0.1f},
                                             {0.25f, -0.2f}, {0.5f, -0.2f}};
    static const std::vector<GlyphPoint> kSine{{-0.5f, 0},      {-0.375f, -0.32f}, {-0.25f, -0.45f},
                                               {-0.125f, -0.32f}, {0, 0},          {0.125f, 0.32f},
                                               {0.25f, 0.45f},  {0.375f, 0.32f},   {0.5f, 0}};
    switch (WaveGlyph(glyph)) {
        case WaveGlyph::pulse: return kPulse;
        case WaveGlyph::tri: return kTri;
        case WaveGlyph::noise: return kNoise;
        case WaveGlyph::saw: return kSaw;
        case WaveGlyph::sawDown: return kSawDown;
        case WaveGlyph::square: return kSquare;
        case WaveGlyph::sh: return kSh;
        case WaveGlyph::sine: return kSine;
    }
    // A number that matches no case falls back to the saw.
    return kSaw;
}

}  // namespace ostrel::app::panels

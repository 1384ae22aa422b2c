#pragma once
// The panel side of a parameter (ParamMeta: range, unit, value names, mapping and display), the
// text formatters every panel shows frequencies, times and pitches with, and the small pure
// functions of widget geometry (knob angles and arcs, rocker segments, dashes, hue rotation,
// panel and title fitting, preset stepping, waveform glyphs).
//
// Everything here is pure (no state beyond constant tables built once, thread-safely, on first
// use). Panels call it on the main thread. Texts are ASCII-cased byte by byte, never through the
// C locale, so a panel reads the same in every language setting.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KMParamInfo.h"

namespace ostrel::app::panels {

// One parameter as a panel sees it. Built from the plug-in's KMParamInfo row.
struct ParamMeta {
    uint32_t address = 0;
    std::string name;
    std::string unit;  // "%", "s", "Hz", "cents", "st", "dB", "deg", "oct", "BPM", "beats", "ms",
                       // ":1", or empty (unitText below)
    float min = 0;
    float max = 1;
    float defaultValue = 0;  // also what NaN stands for
    bool stepped = false;    // integer steps
    bool logarithmic = false;
    std::vector<std::string> valueNames;  // names of the discrete values
    bool present = false;                 // false only for the shared empty entry

    // From a parameter row: stepped when the row has value strings or is indexed or boolean;
    // value names are the value strings split at every comma (",," gives an empty name, nothing
    // follows a trailing comma, null gives none).
    static ParamMeta from(const KMParamInfo& row);
    // The shared empty entry: address 0, range 0..1, default 0, nothing else, not present.
    static const ParamMeta& none();

    // Number of discrete positions: the names, else (stepped) round(max - min) + 1, else 0.
    int indexedCount() const;
    // NaN gives the default; otherwise limited to max from above, then to min from below.
    float clamp(float v) const;
    // 0..1 for in-range values. Logarithmic when flagged and 0 < min < max, else linear (a range
    // of zero or less divides by 1).
    float normalize(float v) const;
    // The inverse: t (NaN counts as 0) limited to 0..1, mapped, rounded when discrete, NaN gives
    // the default, limited to min..max.
    float denormalize(float t) const;
    // Position of v among the discrete values (0 for a continuous parameter).
    int index(float v) const;
    // Value name i, empty outside the list.
    std::string label(int i) const;
    // The value as the panel shows it (value name in capitals, or formatted by unit).
    std::string display(float v) const;
    // One scroll notch: a whole step of a discrete parameter, else 2 % of the range.
    float scrollStep() const;
};

// The unit text of an Audio Unit parameter unit code ("Hz" for 8 ...); empty for codes without
// one.
std::string_view unitText(uint32_t unitCode);

// ASCII upper case, byte by byte; other bytes (UTF-8 included) pass unchanged.
std::string upperAscii(std::string_view text);

// "%.1f kHz" from 10 kHz, "%.2f kHz" from 1 kHz, "%.0f Hz" from 20 Hz, else "%.2f Hz".
std::string hertzString(float hz);
// "0 ms" for 0 and below, "%.1f ms" below 10 ms, "%.0f ms" below 1 s, "%.2f s" below 10 s,
// else "%.1f s".
std::string secondsString(float seconds);
// "%+.0f ct" within 100 cents, else semitones: "%+.0f st" when whole (within 0.005), else
// "%+.2f st".
std::string centsString(float cents);

// Knob and widget geometry. Angles in radians, nanovg's convention: 0 along +x, growing clockwise
// on screen. A knob sweeps 270 degrees from 3π/4 (lower left) to 9π/4 (lower right).
float arcAngle(float t);
// The arc between two knob positions (a value and its zero or default): false, outputs untouched,
// when they are within 0.002; otherwise the angles of the lower and the higher one.
bool valueArc(float a, float b, float& start, float& end);
// Angle of detent i of n (3π/4 for fewer than two detents).
float detentAngle(int i, int n);
// The point lies within r + 8 units of the knob's centre.
bool knobContains(float cx, float cy, float r, float px, float py);
float knobArcWidth(float r);   // 5.5 from r 40 up, else 4
float knobBodyRadius(float r); // r - arc width - 2.5
// Segment of a rocker under x, limited to 0..count - 1 (0 for fewer than two segments).
int rockerIndex(float x, float left, float segmentWidth, int count);
// The dashes along a line of `length`: (start, end) pairs, a dash every max(dash + gap, 0.5).
std::vector<std::pair<float, float>> dashSegments(float length, float dash, float gap);

// A colour, channels 0..1.
struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};
// The colour's hue turned by `degrees` in HSL space (lightness, saturation and alpha kept);
// greys and whole turns come back unchanged.
Rgba rotateHue(Rgba colour, float degrees);

// Fits a design of designW x designH into (x, y, w, h): never enlarged, at least minScale,
// centred horizontally, top aligned. A design size of zero or less gives scale 1 at (0, 0).
struct PanelFit {
    float scale = 1, x = 0, y = 0;
};
PanelFit fitPanel(float x, float y, float w, float h, float designW, float designH, float minScale);

// Makes a title fit `available` units: first without letter spacing, then, when the plain text
// is still too wide, at a smaller size (never below 8.5). Nothing changes when it fits or when
// nothing is available.
void fitTitle(float available, float spacedWidth, float plainWidth, float& size, float& spacing);

// The preset `delta` steps from `current` among `count`, wrapping; from no preset (outside
// 0..count - 1) a step forward gives the first and a step back the last; -1 without presets.
int stepPreset(int current, int delta, int count);

// Waveform glyphs of the panels' menus.
enum class WaveGlyph : int { pulse = 1, tri = 2, noise = 3, saw = 4, sawDown = 5, square = 6, sh = 7, sine = 8 };
struct GlyphPoint {
    float x, y;
};
// The glyph's polyline in a box from -0.5 to 0.5 (y grows downwards). Any value outside 1..8
// gives the saw.
const std::vector<GlyphPoint>& glyphPoints(int glyph);

}  // namespace ostrel::app::panels

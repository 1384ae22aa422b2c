#pragma once
// The equalizer panel's response graph: its geometry (q::Layout with the frequency, level and
// spectrum maps), the panel's view of a band (q::BandState) and the name tables, the band-point
// hit test, the display response of a band, and the drawing of the graph background, the
// frequency and dB grids, the band and total response curves, the band points, the dB scale and
// the piano strip.
//
// Everything is in design units of the panel body, which starts at y = kGraphTop. Colours come
// from the kit's current palette (palette colour n is Palette::colors[n - 1]).
//
// Main thread only: the drawing functions share one scratch buffer for the curve points, which
// grows with the widest graph drawn so far and then never allocates again.
#include <cstdint>
#include <string>
#include <vector>

#include "PanelContext.h"
#include "QBandDesign.h"
#include "nanovg.h"

namespace ostrel::app::panels::q {

inline constexpr float kGraphTop = 34;     // top of the panel body
inline constexpr float kScaleWidth = 46;   // the dB scale column right of the graph
inline constexpr float kPianoHeight = 26;  // the piano strip under the graph
inline constexpr double kLowHz = 10, kHighHz = 30000;  // the graph's frequency span

// The dB ranges (±, index Layout::range) and their grid and scale steps.
inline constexpr float kDbRanges[4] = {3, 6, 12, 30};
inline constexpr float kDbSteps[4] = {1, 2, 3, 6};
// Frequency grid lines, Hz: labelled (major) and plain (minor).
inline constexpr float kMajor[10] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
inline constexpr float kMinor[20] = {10,  30,   40,   60,   70,   80,   90,   300,  400,  600,
                                     700, 800,  900,  3000, 4000, 6000, 7000, 8000, 9000, 30000};

// Geometry of one frame, filled by the panel every frame.
struct Layout {
    float width = 0;        // visible width of the panel
    float bottom = 0;       // bottom edge (kGraphTop + visible height)
    int32_t range = 2;      // index into kDbRanges (held to 0..3 where it is read)
    float hitRadius = 0;    // a band point is hit within this radius
    float dockHeight = 0;   // the dock band at the bottom
    float meterWidth = 58;  // the meter column right of the dB scale
    float floorDb = -90;    // lowest level of the spectrum map (negative)

    float graphWidth() const;   // gw = max(80, width - 46 - meterWidth)
    float graphHeight() const;  // gh = max(60, bottom - 34 - 26 - dockHeight)
    float rangeDb() const;      // R, the current kDbRanges entry
    ui::Rect graph() const;     // (0, 34, gw, gh)
    ui::Rect scale() const;     // (gw, 34, 46, gh)
    ui::Rect meters() const;    // (gw + 46, 34, meterWidth, gh)
    ui::Rect piano() const;     // (0, 34 + gh, gw, 26)

    // Logarithmic frequency axis: 10 Hz at x = 0, 30 kHz at x = gw; hz held to that span.
    float xForFrequency(double hz) const;
    // Inverse of xForFrequency, x held to the graph.
    double frequencyForX(float x) const;
    // Level axis of the curves: +R at the top, -R at the bottom, dB held to ±R.
    float yForDb(double db) const;
    // Inverse of yForDb, not held to the range.
    double dbForY(float y) const;
    // Level axis of the spectrum: 0 dB at the top, floorDb at the bottom, dB held to that span.
    float yForSpectrumDb(double db) const;
};

// One band as the panel sees it.
struct BandState {
    bool on = false;
    int32_t type = 0;       // ostrel::q::BandType
    double freq = 1000;     // Hz
    double gain = 0;        // dB
    double q = 1;
    int32_t placement = 0;  // 0 stereo, 1 left, 2 right, 3 mid, 4 side
    int32_t slope = 0;      // index of slopeNames()
    double gainScale = 1;   // the Gain Scale parameter / 100
    bool qFollowsGain = false;
};

// Address of a band's field (KMQBand… fields): 100 + 8 band + field.
uint32_t bandParam(int32_t band, int32_t field);
// Band 0..7 read from the context's parameter values.
BandState bandState(const PanelContext& ctx, int32_t band);

// Names: the eleven types (typeName gives "Bell" outside 0..10), the seven slopes, the five
// placements and their short tags ("" for stereo and for an index outside 0..4).
const std::vector<std::string>& typeNames();
const char* typeName(int32_t type);
const std::vector<std::string>& slopeNames();
const std::vector<std::string>& placementNames();
const char* placementTag(int32_t placement);

// What a band's controls mean for its type.
bool usesGain(const BandState& band);  // Bell, shelves, Tilt Shelf
bool usesQ(const BandState& band);     // Bell, Notch, Band Pass, All Pass; shelves at slope 0 or 2
bool hasSlope(const BandState& band);  // shelves, the four cuts, Tilt Shelf

// The display response of one band: its sections as the kernel designs them.
struct Design {
    PlimbQCoefficients coeffs;  // pass-through beyond count
    int count = 0;
};
// Gain scaled (Bell, shelves, tilt), Q following gain (Bell), then frequency held to 1..40000 Hz,
// gain to ±60 dB, Q to 0.025..40, and designed by ostrel::q::designBand. sampleRate <= 0: 44100.
Design designBand(const BandState& band, double sampleRate);
// Linear magnitude of the design at the trig's frequency: the product of its sections.
double designMagnitude(const Design& design, const Trig& trig);
// The trig terms of a display frequency: f taken as at least 1 Hz and at most 0.49 fs.
Trig displayTrig(double hz, double sampleRate);
// 20 log10(magnitude), or -180 dB at 1e-9 or below.
double magnitudeDb(double magnitude);

// The band's handle on the graph: its frequency across; its gain for Bell, shelves and tilt,
// 0 dB for a Notch, its own response at its frequency for the others; held to the dB range.
void pointForBand(const Layout& layout, const BandState& band, double sampleRate, float& x,
                  float& y);
// The band that is on whose point is nearest to (x, y) within hitRadius (the later band on a
// tie), or -1.
int32_t bandAt(const Layout& layout, const BandState bands[8], double sampleRate, float x, float y);

// Colours: a band's (1..8 as bands 0..7) desaturated by the palette's curve saturation, and
// palette colour n (1..9), each with an alpha on the 0..255 scale.
namespace pal {
NVGcolor band(int32_t band, float alpha255);
NVGcolor colour(int32_t n, float alpha255);
}  // namespace pal

void drawGraphBackground(NVGcontext* vg, const Layout& layout);
void drawFrequencyGrid(NVGcontext* vg, const Layout& layout);
void drawDbGrid(NVGcontext* vg, const Layout& layout);
// The selected and hover bands' own curves (-1: none), then the total response of the bands
// that are on, lifted by outputGainDb, filled down to 0 dB and stroked.
void drawCurves(NVGcontext* vg, const Layout& layout, const BandState bands[8], double sampleRate,
                int32_t selected, int32_t hover, float outputGainDb);
// The points of the bands that are on; levels and holds (dB, 8 each) may be null.
void drawBandPoints(NVGcontext* vg, const Layout& layout, const BandState bands[8],
                    double sampleRate, int32_t selected, const float* levels, const float* holds);
void drawDbScale(NVGcontext* vg, const Layout& layout);
void drawPianoStrip(NVGcontext* vg, const Layout& layout);

}  // namespace ostrel::app::panels::q

#pragma once
// The body of the limiter panel's frames (drawPanelLimiter) and its display and meters: the
// layout of the body (history display, meter column, gain strip), the meter model that turns each
// frame's meter record into falling bars, holds, clip marks and a scrolling history of output
// level and gain reduction, its drawing, the loudness read-outs and the dock's cards. Every edit
// goes through the context's gesture calls. Main thread only.
//
// Body coordinates: design units from the top left of the view, y downwards (the frame's 36-unit
// header offset is undone by the panel).
#include <cstdint>
#include <string>
#include <vector>

#include "PanelBeatGrid.h"
#include "PanelContext.h"
#include "QelMeter.h"

namespace ostrel::app::panels {

void drawPanelLimiter(PanelContext& ctx);

namespace lim {

inline constexpr float kHeaderOffset = 36;
inline constexpr size_t kHistoryColumns = 512;

// Layout values, rewritten by setBodySize and the panel in every frame before anything reads
// them. Process-wide: limiter panels of one process draw one after another on the main thread.
extern float kW;             // body width
extern float kH;             // body height + 30
extern float kMetersW;       // meter column at the right edge
extern float kDockReserve;   // height the dock takes at the bottom
extern float kStripReserve;  // an extra strip above the dock: always 0

// The kit's body-size hook: the body's width and visible height, design units.
void setBodySize(float w, float h);

ui::Rect displayRect();
ui::Rect meterColumnRect();
ui::Rect gainSliderRect();
ui::Rect inMeterRect();
ui::Rect outMeterRect();
ui::Rect grMeterRect();

extern const char* const kStyleNames[8];
extern const char* const kOversamplingNames[4];
extern const char* const kDitherNames[4];
extern const char* const kShapingNames[3];

// The panel's state, the local "lim.state".
struct State {
    bool scale48 = false;  // the -48 dB scale of display and meters

    // History, one column per `secondsPerColumn` of new readings, at most kHistoryColumns.
    std::vector<float> peakHistory;  // highest output level of both channels, dB
    std::vector<float> grHistory;    // largest gain reduction, dB, positive
    std::vector<float> channelHistory[2];
    float columnPeak = -180, columnGr = 0, columnChannel[2] = {-180, -180};

    float fallingOut = -180;  // dB
    float fallingGr = 0;      // dB, positive

    bool haveReading = false;
    float lastReading[5] = {};  // inPeak[2], outPeak[2], gainReductionDb

    int64_t columns = 0;  // columns added since the panel was created
    double lastColumn = 0, lastPump = 0, lastNew = 0;
    bool pumped = false;

    float secondsPerColumn = 0.025f;
    float fall = 180;  // dB per second
    bool peakHold = true;

    // Left, right (mid, side for the mid/side meters).
    QelMeterChannel in[2] = {}, out[2] = {}, inMidSide[2] = {}, outMidSide[2] = {};
    bool hasMidSide = false;
    float grHold = 0;
    bool metersReady = false;

    int32_t dragKind = 0;  // 0 none, 1 gain strip
    uint32_t dragAddress = 0;
    ValueDrag drag;
    float dragWidth = 0;

    State();
};

// The meter scale's bottom: -36 dB, or -60 dB on the -48 dB scale.
inline float meterBottom(const State& s) { return s.scale48 ? -60.f : -36.f; }
// The display's bottom and span: -30 dB over 31 dB, or -54 dB over 55 dB.
inline float displayBottom(const State& s) { return s.scale48 ? -54.f : -30.f; }
inline float displaySpan(const State& s) { return s.scale48 ? 55.f : 31.f; }
// The meter style of the ticks and the gain-reduction bar: +3 dB down to meterBottom.
QelMeterStyle meterStyle(const State& s);

// Turns the frame's meter copy at `now` (seconds) into the state's meters and history. A valid
// record is a new reading when its peaks or gain reduction differ from the last one's; true then
// (the panel asks for another frame).
bool pumpMeters(State& s, const PluginInstance::InsertMeter& meter, double now);
// True while a shown peak or RMS level of any meter lies above the meter scale's bottom.
bool metersLit(const State& s);
// Resets the meter holds to the current peaks and clears the clip marks.
void clearHolds(State& s);

void drawDisplay(NVGcontext* vg, const PanelContext& ctx, const State& s, bool split,
                 PanelBeatGrid* grid);
void drawMeters(NVGcontext* vg, const State& s, bool split);
void drawCeiling(NVGcontext* vg, const PanelContext& ctx, const State& s);
void drawLoudness(NVGcontext* vg, const PanelContext& ctx, const State& s);

// "-INF" at or below -120, else "%.1f".
std::string dbText(float v);
// The value printed with a one-value printf format through a 48-byte buffer.
std::string format(const char* fmt, double value);
// "0 ms", "0.1 ms", "2.5 s": a knob's range end.
std::string rangeText(float x, const char* unit);

// The row's linear mapping, addresses 0..6 only (0 for any other).
float linearNorm(float value, uint32_t address);
float linearDenorm(float norm, uint32_t address);

void dockItems(PanelContext& ctx, State& s);

}  // namespace lim
}  // namespace ostrel::app::panels

#pragma once
// The compressor panel's display and the helpers its dock shares: the parameter snapshot, knob
// positions, value texts, the effective makeup, the transfer curve's geometry, the level history
// (MeterModel) and the drawing of the display and the loudness read-out.
//
// Geometry: the display is W = kW - kMeterArea - 8 wide (kW - 72 with the narrowest meter area)
// and P = max(60, kVisibleH - kDockReserve) tall, its origin at the top left of the panel body.
// Input runs from -60 dB (left) to 0 dB (right), output from 0 dB (top) to -60 dB (bottom). Main
// thread only, inside the panel's frame.
#include <cstdint>
#include <string>
#include <vector>

#include "KMPanel.h"
#include "PanelBeatGrid.h"
#include "PanelContext.h"
#include "nanovg.h"

namespace ostrel::app::panels::comp {

// Layout globals of the body, design units; one set per process, rewritten every frame.
extern float kW;            // body width
extern float kVisibleH;     // visible body height
extern float kH;            // kVisibleH + 20: the body's hit area and background
extern float kDockReserve;  // height the dock takes at the bottom
// Width of the meter area at the body's right edge, 4 units in from it: 64, or what the shared
// meters' two host-sized columns, their scale and the gain-reduction bar take at the frame's
// scale, whichever is more (meterAreaWidth).
extern float kMeterArea;

// The meter area's width at `scale` points per design unit for the host's meter column
// (theme::gMeterColumnPt points).
float meterAreaWidth(float scale);

// The body-size hook of the panel: kW = width, kVisibleH = visibleHeight, kH = visibleHeight + 20.
void setBodySize(float width, float visibleHeight);

// Display width and plot height from the globals.
float displayWidth();
float plotHeight();

// The values of addresses 0..17 (two of them without rows), in address order.
struct Values {
    float v[18] = {};
    float operator[](uint32_t address) const { return address < 18 ? v[address] : 0.f; }
};
Values readValues(const PanelContext& ctx);

// Knob position 0..1: logarithmic for ratio, attack and release (addresses 1..3), else linear
// over the row's range (0..1 without a row; an address above 17 reads 0).
float knobNorm(const Values& values, uint32_t address);
float linearNorm(const Values& values, uint32_t address);
// The inverses, the position limited to 0..1.
float knobDenorm(float position, uint32_t address);
float linearDenorm(float position, uint32_t address);

// The makeup the kernel applies: the makeup value, or with Auto Gain on the automatic one (minus
// the style-adjusted static curve at 0 dB).
float effectiveMakeupDb(const Values& values);
// Display position of the transfer curve at an input level (dB): the style-adjusted static curve
// plus the effective makeup; outputs above 0 dB stay on the top edge, below -60 dB on the bottom.
void curvePoint(const Values& values, float inputDb, float& x, float& y);
// The knee handle: a 22 x 56 tab just right of the curve point at the threshold.
ui::Rect kneeHandleRect(const Values& values);
// The value text of a dock knob.
std::string formatValue(const Values& values, uint32_t address);

inline constexpr int kHistoryColumns = 2408;  // ring of 120 columns a second, ~20 s
inline constexpr double kColumnsPerSecond = 120;

// The display's level history, the panel's local "comp.meter".
struct MeterModel {
    double lastTime = 0;        // frame time of the previous update, seconds
    double columnFraction = 0;  // fractional column carried between updates
    double lastChangeTime = 0;  // frame time of the last new reading
    // The previous reading (input peaks, output peaks, gain reduction): an equal one is no change.
    bool haveLast = false;
    float lastValues[5] = {};
    float window = 5;  // seconds of history shown
    bool live = false;
    float inputLevel = -70, outputLevel = -70;      // falling levels, dB (the louder channel)
    float channelLevels[4] = {-70, -70, -70, -70};  // in L, in R, out L, out R
    // Columns in dB: input, output, input L, input R, output L, output R.
    float history[6][kHistoryColumns];
    int64_t columnCount = 0;  // column k lives at k mod kHistoryColumns

    MeterModel();
    // Once per frame. A valid meter record is a new reading: the scenes hand one only with audio
    // read since the previous frame, so a steady signal (equal peaks frame after frame) keeps its
    // level instead of falling as if it had stopped. Without one the levels hold for 0.1 s, then
    // fall at fallRate dB/s towards -70 dB. Writes the history columns due since the last update
    // (120 a second, at most 30 per update; a step is at most 0.1 s).
    void update(const PluginInstance::InsertMeter& meter, double now, float fallRate);
};

// A point of a history line, display units.
struct HistoryPoint {
    float x, y;
};
// History line h (0..5, MeterModel::history) of a display `width` x `height` as drawn: from the
// right edge at the newest block's level through the blocks, newest to oldest, leaving out the
// points inside a level run and ending 4 units left of the display where the line leaves it. The
// same pixels as a line through every block, and the same points while a level run or the blocks
// beyond the edge scroll.
void historyPoints(const MeterModel& model, float width, float height, float pixelRatio, int h,
                   std::vector<HistoryPoint>& out);

// The display at the current origin: surface, level grid, history (when live), beat grid (when
// grid is not null), unity line, top line, threshold marks, curve and knee handle.
void drawDisplay(NVGcontext* vg, const Values& values, const MeterModel& model, bool split,
                 float pixelRatio, PanelBeatGrid* grid);
// The momentary and short-term loudness at (12, max(40, y)); nothing when not valid.
void drawLoudnessReadout(NVGcontext* vg, const KMPanelLoudness& loudness, float y);

}  // namespace ostrel::app::panels::comp

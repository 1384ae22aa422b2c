#pragma once
// The master panel object and the parts of its body (drawPanelMaster): the layout of the four
// regions (spectrum, loudness history, loudness column, meters), the module dock, the spectrum
// display with its gestures and the loudness display. The kit's frame driver paints the
// background, title and dock around the body. Main thread only; `gPanel` and `gData` are valid
// only while one KMMasterPanelDraw runs.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KMMaster.h"
#include "KMMasterPanel.h"
#include "MasterMeters.h"
#include "PanelBeatGrid.h"
#include "PanelFrame.h"
#include "PelmarFft.h"

namespace ostrel::app::panels::master {

inline constexpr int kModules = 5;
inline constexpr const char* kModuleShort[kModules] = {"EQ", "GLUE", "MULTI", "WIDTH", "LIMIT"};
inline constexpr const char* kModuleLabel[kModules] = {"EQ", "GLUE", "MULTIBAND", "IMAGER",
                                                       "LIMITER"};
inline constexpr uint32_t kModuleSwitch[kModules] = {2, 3, 4, 5, 6};
enum Module : int32_t { eq = 0, glue = 1, multi = 2, widthModule = 3, limit = 4 };

inline constexpr const char* kBandNames[4] = {"LOW", "LOW MID", "HIGH MID", "HIGH"};
inline constexpr const char* kW[4] = {"LOW", "LO MID", "HI MID", "HIGH"};
inline constexpr int kHistory = 1024;
inline constexpr int kFftSize = 4096, kBins = kFftSize / 2 + 1;

struct MasterPanel : PanelFrame {
    int32_t module = eq;
    int32_t selectedBand = 0;       // equalizer band 0..7
    int32_t selectedSplitBand = 0;  // multiband band 0..3
    ui::Rect bodyRect, spectrumRect, historyRect, lufsRect, metersRect;
    int32_t dragBand = -1, dragCrossover = -1;
    float grabX = 0, grabY = 0;        // pointer when a node drag began
    float grabFreq = 0, grabGain = 0;  // the band's values then
    std::unique_ptr<pelmar::dsp::Fft> fft;
    std::vector<float> tapLeft, tapRight, window, fftInput, re, im, re2, im2, smoothA, smoothB;
    bool spectrumValid = false;
    int32_t lastView = -1;
    std::vector<float> eqKey;
    std::array<std::vector<float>, 5> eqCurves;  // Stereo, Left, Right, Mid, Side
    std::array<bool, 5> eqActive = {true, false, false, false, false};
    MasterMeters meters;
    bool wide = true;
    int32_t meterPage = 1;  // narrow layout: 1 L/R, 2 M/S
    float historyOut[kHistory], historyIn[kHistory], historyGr[kHistory];
    int64_t historyCount = 0;
    double lastPush = 0;
    float accOut = -200, accIn = -200, accGr = 0;
    PanelBeatGrid beatGrid;
    KMPanelLoudness loudness{1, -200, -200, -200, 0, -200, -200, -14};
    float matchGain = 0;
    float bandGr[4] = {};
    // Of the frame's loudness bookkeeping, read by the history and the column.
    float target = -14;
    float ceilingRef = 0.05f;

    MasterPanel();
};

extern MasterPanel* gPanel;
extern const KMMasterPanelData* gData;

// The body of every frame.
void drawPanelMaster(PanelContext& ctx);
// Regions for a body of the context's size (sets wide, the rectangles and the dock insets).
void layoutPanel(PanelContext& ctx, MasterPanel& panel);

// --- The module dock
void moduleDockItems(PanelContext& ctx, MasterPanel& panel);
DockItem knob(PanelContext& ctx, uint32_t address, const char* label, int32_t group, bool right,
              const std::string& id);
DockItem menu(PanelContext& ctx, uint32_t address, const char* label, int32_t group, bool right,
              const std::string& id);
DockItem toggle(PanelContext& ctx, uint32_t address, const char* label, const char* onText,
                const char* offText, int32_t group, bool right, const std::string& id);
DockItem button(const char* label, const std::string& valueText, int32_t group, bool right,
                const std::string& id, std::function<void(PanelContext&)> action);
std::string valueText(const KMMasterParamInfo* row, float value);
float normOf(const KMMasterParamInfo* row, float value);
// The knob action's inverse of normOf: the value at position p.
float valueOfNorm(const KMMasterParamInfo* row, float p);
// The "OUTPUT" group's cards and the match they run.
void outputDockItems(PanelContext& ctx, MasterPanel& panel);
void applyMatch(PanelContext& ctx, float matchGain);

// --- The spectrum display
float xOf(const ui::Rect& r, double f);
double fOf(double t);
float yOf(const ui::Rect& r, double g);
// The crossovers as the multiband processor splits them.
std::array<float, 3> clampedCrossovers(double sampleRate, float c0, float c1, float c2);
void spectrumUpdate(PanelContext& ctx, MasterPanel& panel);
// A running drag (both kinds): continue while down, end on release. True when one ran.
bool spectrumDrags(PanelContext& ctx, MasterPanel& panel);
// A new press on the spectrum in the module in focus.
void spectrumPress(PanelContext& ctx, MasterPanel& panel);
void drawSpectrum(PanelContext& ctx, MasterPanel& panel);

// --- The loudness display
void loudnessFrame(PanelContext& ctx, MasterPanel& panel, const KMMasterPanelData* data);
void drawLoudnessHistory(PanelContext& ctx, MasterPanel& panel);
void drawLoudnessColumn(PanelContext& ctx, MasterPanel& panel, const KMMasterPanelData* data);

// Palette colour n (1..9) with an alpha on the 0..255 scale.
NVGcolor colour(int n, float alpha255);
std::string format(const char* fmt, double value);

}  // namespace ostrel::app::panels::master

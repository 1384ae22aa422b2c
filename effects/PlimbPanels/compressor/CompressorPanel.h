#pragma once
// The body of the compressor panel's frames (drawPanelCompressor): the display with its knee
// handle and level history on the left, the input/output meters and the loudness read-out on the
// right, and the dock's cards: DYNAMICS, SHAPE, OUTPUT and the DETECTOR page. Every edit goes
// through the context's gesture calls. Main thread only.
#include <cstdint>
#include <vector>

#include "CompressorDisplay.h"
#include "PanelContext.h"
#include "QelMeter.h"

namespace ostrel::app::panels::comp {

inline constexpr const char* kStyleNames[8] = {"Clean",     "Classic", "Punch", "Vocal",
                                               "Mastering", "Bus",     "Opto",  "Pump"};
inline constexpr float kWindows[4] = {2, 5, 10, 20};  // seconds of history, view option 901
inline constexpr float kFalls[3] = {288, 144, 30};    // dB/s of meter fall, view option 902

// The knee drag in progress, the local "comp.drag".
struct Drag {
    int32_t mode = 0;              // 0 none, 3 knee
    float startX = 0, startY = 0;  // body coordinates at the press
    float startThreshold = 0, startKnee = 0;
    std::vector<uint32_t> addresses;  // gestures the drag holds open
};

// The meter style of the panel's meter column: 3 dB to -60 dB, reference at -18 dB.
QelMeterStyle meterStyle();

void drawPanelCompressor(PanelContext& ctx);
// The dock's cards, in order, from the current values.
void dockItems(PanelContext& ctx);

}  // namespace ostrel::app::panels::comp

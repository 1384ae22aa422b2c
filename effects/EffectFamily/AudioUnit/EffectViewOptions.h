#pragma once
// The view options of the effect plug-ins: parameters 900..912 that only the user interface
// reads. They live in the Audio Unit (and its state), never in a kernel. Each plug-in publishes
// some of the rows, in an order of its own.
#include <cstdint>

namespace ostrel::effects {

struct EffectViewOptionRow {
    uint32_t address;        // 900..912
    const char* identifier;
    const char* name;
    int32_t valueCount;      // 0 = on/off switch
    const char* values[4];   // the first valueCount used
    float defaultValue;
};

inline constexpr uint32_t kViewOptionFirst = 900;
inline constexpr uint32_t kViewOptionCount = 13;
inline constexpr bool isViewOptionAddress(uint64_t a) {
    return a >= kViewOptionFirst && a < kViewOptionFirst + kViewOptionCount;
}

// Rows shared by the family. "Peak Hold" defaults to 0 in the equalizer and 1 elsewhere.
namespace viewoption {
inline constexpr EffectViewOptionRow kSplitLR{900, "splitLR", "Split L / R", 0, {}, 0};
inline constexpr EffectViewOptionRow kHistory{901, "viewHistory", "History", 4, {"2 s", "5 s", "10 s", "20 s"}, 1};
inline constexpr EffectViewOptionRow kMeters{902, "viewMeters", "Meters", 3, {"Fast", "Normal", "Slow"}, 1};
inline constexpr EffectViewOptionRow kPeakHoldQ{903, "viewPeakHold", "Peak Hold", 0, {}, 0};
inline constexpr EffectViewOptionRow kPeakHold{903, "viewPeakHold", "Peak Hold", 0, {}, 1};
inline constexpr EffectViewOptionRow kFrameRate{904, "viewFrameRate", "Frame Rate", 2, {"Full", "Economy (60 Hz)"}, 0};
inline constexpr EffectViewOptionRow kAnalyserSpeed{905, "viewAnalyserSpeed", "Analyser Speed", 3, {"Fast", "Normal", "Slow"}, 1};
inline constexpr EffectViewOptionRow kAnalyserResolution{906, "viewAnalyserResolution", "Analyser Resolution", 3, {"Low (1024)", "Medium (2048)", "High (4096)"}, 1};
inline constexpr EffectViewOptionRow kAnalyserTilt{907, "viewAnalyserTilt", "Analyser Tilt", 4, {"0 dB/oct", "3 dB/oct", "4.5 dB/oct", "6 dB/oct"}, 0};
inline constexpr EffectViewOptionRow kAnalyserRange{908, "viewAnalyserRange", "Analyser Range", 3, {"60 dB", "90 dB", "120 dB"}, 1};
inline constexpr EffectViewOptionRow kAnalyserFreeze{909, "viewAnalyserFreeze", "Freeze Analyser", 0, {}, 0};
inline constexpr EffectViewOptionRow kNoteSnap{910, "viewNoteSnap", "Snap to Notes", 0, {}, 0};
inline constexpr EffectViewOptionRow kBeatGrid{911, "viewBeatGrid", "Grid", 4, {"Auto", "Bars", "Beats", "Off"}, 0};
inline constexpr EffectViewOptionRow kBeatSource{912, "viewBeatSource", "Grid Source", 3, {"Auto", "Host", "MIDI Clock"}, 0};
}  // namespace viewoption

// Each plug-in's rows in publication order.
inline constexpr EffectViewOptionRow kEqualizerViewOptions[] = {
    viewoption::kSplitLR,      viewoption::kAnalyserSpeed, viewoption::kAnalyserResolution,
    viewoption::kPeakHoldQ,    viewoption::kAnalyserTilt,  viewoption::kAnalyserRange,
    viewoption::kAnalyserFreeze, viewoption::kNoteSnap,    viewoption::kFrameRate};
inline constexpr EffectViewOptionRow kCompressorLimiterViewOptions[] = {
    viewoption::kSplitLR,  viewoption::kHistory,  viewoption::kMeters,    viewoption::kPeakHold,
    viewoption::kBeatGrid, viewoption::kBeatSource, viewoption::kFrameRate};
inline constexpr EffectViewOptionRow kMasterViewOptions[] = {
    viewoption::kHistory,       viewoption::kMeters,   viewoption::kPeakHold,
    viewoption::kAnalyserSpeed, viewoption::kAnalyserRange, viewoption::kBeatGrid,
    viewoption::kBeatSource,    viewoption::kFrameRate};

}  // namespace ostrel::effects

#pragma once
// The view options: Audio Unit parameters 900..912 that only steer the display. They live in the
// Audio Unit (and its state), never reach a kernel, and travel to the panel in
// KMPanelCallbacks.viewOptions. Each effect plug-in publishes some of the rows, in an order of
// its own (the shaper, the recorder plug-in and the scope keep lists of their own).
//
// The Audio Unit publishes each row as a readable and writable parameter with the row's
// identifier, name and address: an indexed parameter 0 .. valueCount - 1 with the value names,
// or a boolean 0 .. 1 when valueCount is 0; it starts at the default, and the host gets -1 for
// the options the plug-in does not have.
//
// Plain constant tables; the Audio Units read them without linking the kit's drawing.
#include <stdint.h>

typedef struct KMViewOption {
    uint32_t address;        // 900..912
    const char* identifier;  // NUL-terminated
    const char* name;        // NUL-terminated
    int32_t valueCount;      // 0 = an on/off option
    const char* values[4];   // value names in index order, the first valueCount used; absent: null
    float defaultValue;
} KMViewOption;

enum {
    KMViewOptionFirst = 900,
    KMViewOptionCount = 13,  // 900..912
};

// The plug-in kinds of KMViewOptions.
enum KMViewOptionKind {
    KMViewOptionKindEqualizer = 1,
    KMViewOptionKindCompressor = 2,
    KMViewOptionKindLimiter = 3,
    KMViewOptionKindMaster = 4,
};

#ifdef __cplusplus

namespace ostrel::app::panels::viewoption {

// Every option once. "Peak Hold" is off by default in the equalizer and on elsewhere.
inline constexpr KMViewOption kSplitLR{900, "splitLR", "Split L / R", 0, {}, 0};
inline constexpr KMViewOption kHistory{901, "viewHistory", "History", 4, {"2 s", "5 s", "10 s", "20 s"}, 1};
inline constexpr KMViewOption kMeters{902, "viewMeters", "Meters", 3, {"Fast", "Normal", "Slow"}, 1};
inline constexpr KMViewOption kPeakHold{903, "viewPeakHold", "Peak Hold", 0, {}, 1};
inline constexpr KMViewOption kPeakHoldEqualizer{903, "viewPeakHold", "Peak Hold", 0, {}, 0};
inline constexpr KMViewOption kFrameRate{904, "viewFrameRate", "Frame Rate", 2, {"Full", "Economy (60 Hz)"}, 0};
inline constexpr KMViewOption kAnalyserSpeed{905, "viewAnalyserSpeed", "Analyser Speed", 3, {"Fast", "Normal", "Slow"}, 1};
inline constexpr KMViewOption kAnalyserResolution{906, "viewAnalyserResolution", "Analyser Resolution", 3, {"Low (1024)", "Medium (2048)", "High (4096)"}, 1};
inline constexpr KMViewOption kAnalyserTilt{907, "viewAnalyserTilt", "Analyser Tilt", 4, {"0 dB/oct", "3 dB/oct", "4.5 dB/oct", "6 dB/oct"}, 0};
inline constexpr KMViewOption kAnalyserRange{908, "viewAnalyserRange", "Analyser Range", 3, {"60 dB", "90 dB", "120 dB"}, 1};
inline constexpr KMViewOption kAnalyserFreeze{909, "viewAnalyserFreeze", "Freeze Analyser", 0, {}, 0};
inline constexpr KMViewOption kNoteSnap{910, "viewNoteSnap", "Snap to Notes", 0, {}, 0};
inline constexpr KMViewOption kBeatGrid{911, "viewBeatGrid", "Grid", 4, {"Auto", "Bars", "Beats", "Off"}, 0};
inline constexpr KMViewOption kBeatSource{912, "viewBeatSource", "Grid Source", 3, {"Auto", "Host", "MIDI Clock"}, 0};

// Each plug-in's rows in publication order.
inline constexpr KMViewOption kEqualizer[] = {
    kSplitLR,      kAnalyserSpeed,  kAnalyserResolution, kPeakHoldEqualizer, kAnalyserTilt,
    kAnalyserRange, kAnalyserFreeze, kNoteSnap,          kFrameRate};
inline constexpr KMViewOption kCompressorLimiter[] = {
    kSplitLR, kHistory, kMeters, kPeakHold, kBeatGrid, kBeatSource, kFrameRate};
inline constexpr KMViewOption kMaster[] = {kHistory,       kMeters,   kPeakHold,
                                           kAnalyserSpeed, kAnalyserRange, kBeatGrid,
                                           kBeatSource,    kFrameRate};

}  // namespace ostrel::app::panels::viewoption

// The rows of one plug-in kind and their count; null and 0 for any other kind.
constexpr const KMViewOption* KMViewOptions(int32_t kind, int32_t& count) {
    namespace v = ostrel::app::panels::viewoption;
    switch (kind) {
        case KMViewOptionKindEqualizer:
            count = int32_t(sizeof v::kEqualizer / sizeof v::kEqualizer[0]);
            return v::kEqualizer;
        case KMViewOptionKindCompressor:
        case KMViewOptionKindLimiter:
            count = int32_t(sizeof v::kCompressorLimiter / sizeof v::kCompressorLimiter[0]);
            return v::kCompressorLimiter;
        case KMViewOptionKindMaster:
            count = int32_t(sizeof v::kMaster / sizeof v::kMaster[0]);
            return v::kMaster;
        default:
            count = 0;
            return nullptr;
    }
}

#endif

#pragma once
// AmbritModel: the user interface's picture of the analysis. On every display tick the scene lets
// it take the engine's newest snapshot, turns the integrated band powers into the four shown
// quantities (correlation, width, balance, mono loss), flags bands at risk of cancelling in mono,
// runs the hold marks, and appends the broadband correlation to a history of 60 columns per
// second with the host's bar position. It draws nothing and touches nothing of the audio side
// but the snapshot read.
//
// Main thread only.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "AmbritEngine.h"
#include "QelBeat.h"
#include "QelBeatHistory.h"

namespace ostrel::ambrit {

class PXCorrelationExtensionAudioUnit;

// The shown quantity; the raw values are those of the View parameter.
enum class AmbritView : int32_t { correlation = 0, width = 1, balance = 2, monoLoss = 3 };

// The view of a raw value, or none for values outside 0..3.
std::optional<AmbritView> ambritView(int32_t raw);

// One band's derived values.
struct AmbritBand {
    float lo = 0, hi = 0;   // band edges, Hz
    float corr = 0;         // correlation, -1..1
    float width = 0;        // share of side power in the total, 0..1
    float balanceDb = 0;    // 10 log10(right power / left power), -40..40
    float monoDb = 0;       // 10 log10(mid power / mean power), -60..0
    float levelDb = -120;   // 10 log10 of the mean of left and right power
    bool active = false;    // the band carries signal
    bool warn = false;      // mono-risk flag
    float value = 0;        // the quantity of the current view
    float holdHi = kNone, holdLo = kNone;  // hold marks; NaN = none
    float ageHi = 0, ageLo = 0;            // seconds since each hold was caught

    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
};

class AmbritModel {
public:
    static constexpr int kHistoryColumns = 4096;  // 68.3 s at 60 columns a second
    static constexpr int kColumnsPerSecond = 60;

    AmbritModel();
    ~AmbritModel();
    AmbritModel(const AmbritModel&) = delete;
    AmbritModel& operator=(const AmbritModel&) = delete;

    // Takes the unit's newest snapshot (readSnapshot) and applies it; false when none was fresh,
    // and then nothing changes.
    bool pull(PXCorrelationExtensionAudioUnit& unit, AmbritView view, float warnBelow);
    // Applies a snapshot as pull does once it has one (`snap` becomes a copy of it).
    bool apply(const AmbritSnapshot& snapshot, AmbritView view, float warnBelow);

    // Advances the hold marks by dt seconds; true when a mark moved by falling. holdSeconds 0 is
    // "Off", infinity "Infinite"; fall is the Hold Fall parameter; range is half the span of the
    // shown scale; fresh is what pull answered.
    bool runHolds(float dt, float holdSeconds, float fall, float range, bool fresh);

    // Appends history columns up to media time `now` (seconds), with the transport's bar
    // positions; true when columns were added. While frozen, time passes without columns.
    bool pushHistory(double now, const QelBeatTransport& transport, bool frozen);

    // Stores the current per-band values as the reference of `view`.
    void captureReference(AmbritView view);
    // The reference value of band `index`, when one was captured for this layout and view.
    std::optional<float> referenceValue(int index, AmbritView view) const;

    // Switches every band's value to another quantity and clears the holds.
    void setView(AmbritView view);
    // Clears the band holds and restarts the broadband minimum hold.
    void resetHolds();

    // The value of a band in a view.
    static float quantity(const AmbritBand& band, AmbritView view);
    // Fills the derived fields of `band` from left, right and cross powers. Both sides silent
    // (at most 1e-11) leave everything but the level as it was.
    static void derive(AmbritBand& band, double ll, double rr, double lr);

    // Media time in seconds (the host clock; tests install a manual one).
    static double mediaTime();

    // --- State (read by the drawing) ---
    std::vector<AmbritBand> bands;  // always 256 entries
    int count = 0;                  // bands in use
    int32_t layout = -1;            // layout counter of the last snapshot
    float sampleRate = 48000;
    float overall = 0;              // broadband correlation
    bool overallActive = false;
    float overallLevelDb = -120;
    float overallMinHold = 1;       // lowest recent broadband correlation; 1 = none
    float overallHoldAge = 0;
    double lastDataTime = -100;     // media time of the last snapshot with data
    bool settled = false;           // the integration has run long enough to trust
    AmbritSnapshot snap{};          // the last snapshot copied
    std::optional<std::vector<float>> reference;
    int32_t referenceLayout = -1;
    AmbritView referenceView = AmbritView::correlation;
    std::vector<float> history;     // kHistoryColumns columns; NaN = no data
    int64_t historyTotal = 0;       // columns ever written
    int64_t historyColumn = -1;     // the last column handled
    QelBeatTrack beatTrack;

private:
    std::unique_ptr<QelBeatStamp[]> stamps_;
};

}  // namespace ostrel::ambrit

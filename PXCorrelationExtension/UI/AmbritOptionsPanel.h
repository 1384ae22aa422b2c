#pragma once
// AmbritOptionsPanel: the analyzer's settings sheet, an immediate-mode panel drawn with nanovg on
// top of the scene. It sets all sixteen parameters in three sections (ANALYSIS, DISPLAY, HISTORY)
// and reports what it did to the scene through an action callback.
//
// Floating, it hangs above the chrome row while `isOpen`, and closes by its cross, Escape or a
// press outside it (outside `exclude` too). Docked, it fills the deck of a hinged layout, always
// shown, without cross and without closing by outside presses. It never scrolls: a fixed design
// size (two columns 640 x 360, or one above the other 322 x 590) is scaled to fit.
//
// Main thread only, inside the scene's draw. The gesture state (active knob, the shared menu,
// double presses) lives in the view's QelNanoUI; the panel keeps only isOpen and escapePending.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AmbritParams.h"
#include "QelNanoScene.h"
#include "nanovg.h"

namespace ostrel::ambrit {

class AmbritOptionsPanel {
public:
    struct Knob {
        au::AUParameterAddress address = 0;
        std::string name;
        bool log = false;  // logarithmic travel
        std::function<std::string(float)> format;
    };

    struct Action {
        enum Kind { changed, reset, close };
        Kind kind = changed;
        au::AUParameterAddress address = 0;  // changed: the parameter just set
        bool operator==(const Action&) const = default;
    };
    using Act = std::function<void(const Action&)>;

    // Widget ids (the scene's others: 7400..7404, 7901, 7902).
    enum : int {
        kCross = 8501,
        kReset = 8502,
        kBands = 8600,
        kSpacing = 8601,
        kLowEdge = 8602,
        kHighEdge = 8603,
        kSource = 8604,
        kAnalysisKnobs = 8620,
        kView = 8640,
        kScale = 8641,
        kHold = 8642,
        kMonoWarn = 8643,
        kValues = 8644,
        kDisplayKnobs = 8650,
        kHistory = 8660,
        kHistoryLength = 8661,
        kBeatGrid = 8662,
    };

    static const std::vector<float>& bandCounts();
    static const std::vector<float>& lowFreqs();
    static const std::vector<float>& highFreqs();
    static const std::vector<float>& warnThresholds();
    static const std::vector<float>& historyLengths();
    // "%g kHz" of v / 1000 from 1000 Hz, else "%g Hz".
    static std::string frequencyText(float v);
    // The index of the entry nearest to `value`, the earlier one on a tie.
    static int nearest(const std::vector<float>& list, float value);

    // Where the last draw put the panel (view points) and at what scale.
    struct Placement {
        QelRect rect;  // the panel on screen
        double scale = 0;
        bool wide = false;  // two columns side by side
    };

    AmbritOptionsPanel();

    // One frame. Draws only while `isOpen` or `docked` is given; `bottomLimit` is the lowest y
    // of the floating panel, a press inside `exclude` never closes it, `act` runs during the call.
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame, double bottomLimit,
              const QelRect& exclude, std::optional<QelRect> docked, const Act& act);

    // The placement draw() would use now, or none when it would draw nothing.
    std::optional<Placement> place(const QelNanoFrame& frame, double bottomLimit,
                                   std::optional<QelRect> docked) const;

    // One element each, in the panel's scaled space; `y` is the column's running y.
    void section(NVGcontext* vg, const std::string& title, double x, double width, double& y);
    void listRow(NVGcontext* vg, QelNanoUI& ui, const std::string& label, int id,
                 const std::vector<float>& values, const std::function<std::string(float)>& text,
                 au::AUParameterAddress address, const QelRect& column, double& y,
                 const Act& act);
    void popupRow(NVGcontext* vg, QelNanoUI& ui, const std::string& label, int id,
                  const std::vector<std::string>& names, au::AUParameterAddress address,
                  const QelRect& column, double& y, const Act& act, int current = -1);
    void knobRow(NVGcontext* vg, QelNanoUI& ui, const std::vector<Knob>& knobs, int baseId,
                 const QelRect& column, double& y, const Act& act);
    void toggleRow(NVGcontext* vg, QelNanoUI& ui, const std::string& label, int id,
                   au::AUParameterAddress address, const QelRect& column, double& y,
                   const Act& act);
    void drawCross(NVGcontext* vg, const QelRect& rect, QelNanoUI::WidgetState state);

    bool isOpen = false;
    bool escapePending = false;
    int fontText = -1, fontBold = -1;
    // The scene's mirror; the scene owns both and clears this before the mirror goes.
    AmbritParams* params = nullptr;

    double header = 38, pad = 16, rowH = 26, sectionH = 22, knobRowH = 78, colW = 290;
    std::vector<Knob> analysisKnobs, displayKnobs;

    std::optional<Placement> lastPlacement;  // of the last draw that drew

private:
    // The shared dropdown of list and popup rows.
    void dropdown(NVGcontext* vg, QelNanoUI& ui, const std::string& label, int id,
                  const std::vector<std::string>& items, int current, const QelRect& column,
                  double y, const std::function<void(int)>& choose);
    void label(NVGcontext* vg, const std::string& text, double x, double y);
};

}  // namespace ostrel::ambrit

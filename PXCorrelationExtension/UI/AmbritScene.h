#pragma once
// AmbritScene: the correlation analyzer's user interface, a scene of the vector view host. It owns
// the parameter mirror, the display model, the meter column and the cached title texts. Every
// display tick polls the Audio Unit for new snapshots, meter readings and the host's beat
// transport and says whether a frame is needed; every frame recomputes the layout and draws the
// title, the band display, the overall meter, the meter column, the history strip, the chrome
// row, the readout, the banners and the options panel.
//
// The scene knows no toolkit. What the platform shows over it is data here with a hook that says
// it changed: the five native menu buttons over the chrome's pills (frame, hidden, menu), the
// keyboard focus for Escape while the options panel is open, the save-preset dialog and the
// image export.
//
// Everything here runs on the main thread. Nothing waits on the audio side: snapshots, meters and
// the beat slot come through the unit's lock-free readers.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AmbritModel.h"
#include "AmbritOptionsPanel.h"
#include "AmbritParams.h"
#include "QelBeatHistory.h"
#include "QelInputMeter.h"
#include "QelNanoScene.h"
#include "QelNanoText.h"

class QelNanoFrameLoop;

namespace ostrel::au {
class AUAudioUnit;
}

namespace ostrel::ambrit {

class PXCorrelationExtensionAudioUnit;

// One element of a pill's menu, as the platform builds its native menu from it. A menu's
// children are its items; an inline menu is a section of its parent (its title, when any, heads
// it).
struct AmbritMenuItem {
    enum Kind { action, menu };
    Kind kind = action;
    std::string title;
    std::string symbol;  // the design's system symbol name; empty: none
    bool checked = false;
    bool disabled = false;
    bool inlineMenu = false;  // menus: shown as a section of the parent
    std::vector<AmbritMenuItem> children;
    std::function<void()> perform;  // actions; holds the scene weakly

    // The first item of that title, depth first; null when none.
    const AmbritMenuItem* find(const std::string& title) const;
};

class AmbritScene : public QelNanoScene {
public:
    // The layout of one frame, view points. Recomputed from the frame at every layout and draw.
    struct Geometry {
        QelRect title;    // row above the band display: status banners, the title's top
        QelRect axis;     // 38-point strip left of the bars: scale labels
        QelRect bars;     // the band display
        QelRect hz;       // 18-point strip under the bars: frequency labels
        QelRect overall;  // 44-point column right of the bars: the overall meter
        QelRect meter;    // meter column right of the overall meter; zero without room
        QelRect history;  // history strip; zero when hidden
        QelRect chrome;   // chrome row at the bottom
        QelRect deck;     // docked options panel; zero unless a hinge leaves a pane for it
        std::array<QelRect, 5> pills{};  // one per Pill; zero when the pill does not fit
        bool compact = false;            // narrow layout: the chrome shows no text buttons
        bool operator==(const Geometry&) const = default;
    };

    // The chrome row's pills, in order.
    enum class Pill { preset = 0, view = 1, bands = 2, time = 3, more = 4 };

    // The band display's value scale: bottom, top, and the value bars grow from.
    struct Range {
        float lo = -1, hi = 1, base = 0;
    };

    struct Stop {
        float position, r, g, b;
    };
    struct Tick {
        float value;
        const char* label;
    };

    // A native menu button over a pill, as the platform should show it.
    struct PillButton {
        std::string accessibilityLabel;
        QelRect frame;
        bool hidden = true;
        std::optional<AmbritMenuItem> menu;  // none before the first binding
    };

    AmbritScene();
    ~AmbritScene() override;

    // --- Binding ---
    // Keeps the unit (weakly) when it is the analyzer's, binds the parameter mirror to it
    // whatever its class, and requests a frame.
    void bind(const std::shared_ptr<au::AUAudioUnit>& unit);
    std::shared_ptr<PXCorrelationExtensionAudioUnit> audioUnit() const { return audioUnit_.lock(); }
    // The hosting view while it is attached and alive.
    QelNanoFrameLoop* view() const;
    // setNeedsFrame() on the hosting view, when there is one.
    void requestFrame();

    // --- QelNanoScene ---
    void attach(QelNanoFrameLoop& view) override;
    void contextCreated(NVGcontext* vg, QelNanoFrameLoop&) override { contextCreated(vg); }
    void contextWillBeDestroyed(NVGcontext* vg) override;
    void layout(QelNanoFrameLoop&, const QelNanoFrame& frame) override { layout(frame); }
    bool tick(QelNanoFrameLoop&) override { return tick(); }
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override;
    // The view repaints what differs from the last frame and keeps what stays in an image.
    bool comparesFrames() const override { return true; }
    // The same without a view, for callers that drive the scene themselves.
    void contextCreated(NVGcontext* vg);
    void layout(const QelNanoFrame& frame);
    bool tick();

    // --- Layout ---
    Geometry geometry(const QelNanoFrame& frame) const;
    void layoutPrimary(const QelRect& area, Geometry& g) const;
    double optionsWidth(const QelRect& chrome) const;
    double pillWidth(Pill pill) const;
    void placePills();
    std::string presetLabel() const;
    std::string bandsLabel() const;
    std::string timeLabel() const;
    // The shown view: the View parameter clamped to 0..3.
    AmbritView currentView() const;

    // --- Drawing ---
    void drawBandDisplay(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame, AmbritView view,
                         Range range, int scale);
    void drawHzLabels(NVGcontext* vg, const QelNanoFrame& frame, int n);
    void drawOverall(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame);
    void drawReadout(NVGcontext* vg, QelNanoUI ui, const QelNanoFrame& frame, AmbritView view);
    void drawBanner(NVGcontext* vg, const QelNanoFrame& frame);
    void drawPill(NVGcontext* vg, const QelRect& rect, const std::string& label,
                  const QelNanoFrame& frame, bool chevron);

    void drawChrome(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame);
    void drawTitle(NVGcontext* vg, const QelNanoFrame& frame);
    void drawHistory(NVGcontext* vg, const QelNanoFrame& frame);
    // The bar and beat lines under the history curve and their bar numbers (beatLabels).
    void drawBeatGrid(NVGcontext* vg, const QelNanoFrame& frame, double x0, double x1, double y0,
                      double height, double columnWidth, int columns);
    // A hairline: 1/pixel ratio, 0.5 when that is not positive.
    static double hairline(const QelNanoFrame& frame);
    // One cached text image with its left edge at x and its line's top at `top`.
    void drawImageText(NVGcontext* vg, QelNanoText& text, const std::string& string, double x,
                       double top, const QelNanoFrame& frame);

    // --- Actions ---
    // Clears the holds and the history, and requests a frame.
    void clearAll();
    // Rebuilds the pill menus, then requests a frame.
    void changed();
    // Opens or closes the floating options panel.
    void setPanelOpen(bool open);
    // What the options panel reports.
    void panelAction(const AmbritOptionsPanel::Action& action);
    // The Escape key: a pending close for an open panel.
    void escape();
    // Renders the display into a PNG and hands it on (the platform's onExportImage).
    void exportImage();

    // --- Pill menus ---
    void updateMenus();
    AmbritMenuItem choiceMenu(const std::string& title, const std::vector<std::string>& names,
                              au::AUParameterAddress address, int current, bool inlineMenu);
    // Asks for a name (askPresetName), then saveUserPresetNamed.
    void saveUserPreset();
    // Saves the unit's state as a new user preset named `text` without surrounding spaces and
    // tabs, numbered below every user preset there is; an empty name saves nothing. The new
    // preset becomes current. False when nothing was saved.
    bool saveUserPresetNamed(const std::string& text);

    // --- What the platform shows (set by the view controller) ---
    std::array<PillButton, 5> pillButtons;
    std::function<void()> onPillButtonsChanged;         // frames, hidden flags or menus changed
    std::function<void(bool open)> onPanelOpenChanged;  // the key view takes or gives up focus
    // Shows the "Save Preset" dialog; "Save" hands the typed text to the callback.
    std::function<void(std::function<void(const std::string&)> save)> askPresetName;
    std::function<void()> onExportImage;

    // --- The shared drawing helpers: pure, tables built once ---
    static Range range(AmbritView view, int scale);
    static NVGcolor background0();
    static NVGcolor background1();
    static const std::array<Stop, 5>& gradientStops();
    static NVGcolor gradient(float value, float alpha);
    static NVGcolor zoneColor(float value, float alpha);
    static std::string format(float value, AmbritView view);
    static std::string hz(float frequency);
    static const std::vector<Tick>& ticks(AmbritView view, int scale);
    // How far a text whose bounds are `text` moves to clear the frame's hinge (0, 0 without one).
    static QelPoint hingeClear(const QelNanoFrame& frame, const QelRect& text);
    // Draws `text` at (x, y) in the current font, size and alignment, moved off the hinge, with
    // its baseline half a point below the placed y. Nothing for an empty text.
    static void placeText(NVGcontext* vg, const QelNanoFrame& frame, float x, float y,
                          const std::string& text);

    // --- State (public for the drawing parts and tests) ---
    AmbritParams params;
    AmbritModel model;
    bool frozen = false;  // no snapshot enters the model
    double lastTickTime = 0;
    double lastCurveTime = -100;  // media time of the newest history column with a value
    AmbritView viewShown = AmbritView::correlation;
    QelInputMeter inputMeter;
    std::array<float, 2> meterPeak{}, meterRms{};
    std::array<QelBeatLabel, 32> beatLabels{};
    int beatLabelCount = 0;  // recorded by the last history strip
    QelPoint lastPointer{-1, -1};
    double lastPointerMove = -100;
    bool readoutShown = false;
    int font = -1, fontBold = -1, fontValue = -1, fontVersion = -1;
    AmbritOptionsPanel panel;  // isOpen: the floating panel owns the pointer
    QelRect optionsButtonRect{};
    std::string versionText;
    Geometry g;
    QelNanoText titleText, subtitleText, titleSmallText;
    // The bars carry the dark segment lines in their paint, and the lines themselves are drawn
    // under them, where they stay unchanged from frame to frame; false draws the lines over the
    // bars (the plain form the look tests compare with).
    bool bakedSegments = true;
    // A band's tint, marker and bar are fills of their own, edges of moving values fall on a
    // sixteenth of a device pixel and the frequency labels come before the tints: what changes
    // repaints its own column and steady calls stay kept. False draws every flagged band's tint
    // and marker and every pass's bars as one fill, with exact edges and the labels last (the
    // plain form the look tests compare with).
    bool callsPerBand = true;

    // What the display showed at the last frame the data asked for; new snapshots that change
    // nothing visible ask for none.
    struct Shown {
        int32_t layout = -1;
        int count = -1;
        bool settled = false, recent = false, overallActive = false;
        float overall = 0, overallMinHold = 1;
        std::vector<float> value, holdHi, holdLo, corr, level;
        std::vector<uint8_t> flags;  // active | warn << 1
    };
    Shown shown;

private:
    // True when the model differs visibly from what the last frame showed; values are looked at
    // only when they `moved` (a fresh snapshot, a falling hold).
    bool showsNew(const Range& range, double now, bool moved) const;
    void remember(double now);

    // What callbacks handed out hold: they do nothing once the scene is gone.
    std::shared_ptr<AmbritScene*> self_ = std::make_shared<AmbritScene*>(this);
    void setPillButton(size_t index, const QelRect& frame, bool hidden);

    std::weak_ptr<PXCorrelationExtensionAudioUnit> audioUnit_;
    QelNanoFrameLoop* view_ = nullptr;
    std::weak_ptr<void> viewAlive_;
    QelNanoUI::WidgetState resetState_ = QelNanoUI::WidgetState::normal;
    // Fonts the platform's string measuring uses (the layout's and the banner's widths).
    QelFont pillFont_, optionsFont_, readoutFont_, bannerFont_, buttonFont_;
    // The width of `text` in one of those fonts, laid out once: every frame asks for the same
    // few strings, twice.
    double measure(const QelFont& face, const std::string& text) const;
    mutable std::map<std::pair<const QelFont*, std::string>, double> measured_;
    std::array<QelNanoUI::WidgetState, 5> chromeStates_{};
    std::vector<float> historySamples_;  // the strip's curve, one per pixel column

    // A one-pixel-wide column image spanning the bar display's device rows, made again only when
    // what it shows (its key) changes.
    struct Column {
        int image = 0;
        std::array<float, 8> key{};
    };
    Column shade_, ramp_;
    // The image of `column` for `key`, filled by `fill(rgba)` when made; 0 when none can be made.
    int columnImage(NVGcontext* vg, Column& column, const std::array<float, 8>& key, int rows,
                    const std::function<void(std::vector<unsigned char>&)>& fill);
};

}  // namespace ostrel::ambrit

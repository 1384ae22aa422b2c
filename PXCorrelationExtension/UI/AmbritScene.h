#pragma once
// AmbritScene: the correlation analyzer's user interface, a scene of the vector view host. It owns
// the parameter mirror, the display model, the meter column and the cached title texts. Every
// display tick polls the Audio Unit for new snapshots, meter readings and the host's beat
// transport and says whether a frame is needed; every frame recomputes the layout and draws the
// band display, the overall meter, the meter column, the readout and the banners.
//
// Everything here runs on the main thread. Nothing waits on the audio side: snapshots, meters and
// the beat slot come through the unit's lock-free readers.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "AmbritModel.h"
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
        bool compact = false;             // narrow layout: the chrome shows no text buttons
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

    // --- Actions ---
    // Clears the holds and the history, and requests a frame.
    void clearAll();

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
    AmbritView viewShown = AmbritView::correlation;
    QelInputMeter inputMeter;
    std::array<float, 2> meterPeak{}, meterRms{};
    std::array<QelBeatLabel, 32> beatLabels{};
    QelPoint lastPointer{-1, -1};
    double lastPointerMove = -100;
    bool readoutShown = false;
    int font = -1, fontBold = -1, fontValue = -1, fontVersion = -1;
    bool panelOpen = false;  // the options panel is open: it owns the pointer
    QelRect optionsButtonRect{};
    std::string versionText;
    Geometry g;
    QelNanoText titleText, subtitleText, titleSmallText;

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

    std::weak_ptr<PXCorrelationExtensionAudioUnit> audioUnit_;
    QelNanoFrameLoop* view_ = nullptr;
    std::weak_ptr<void> viewAlive_;
    QelNanoUI::WidgetState resetState_ = QelNanoUI::WidgetState::normal;
    // Fonts the platform's string measuring uses (the layout's and the banner's widths).
    QelFont pillFont_, optionsFont_, readoutFont_, bannerFont_;
};

}  // namespace ostrel::ambrit

#pragma once
// The scene of the shaper's view: it binds to a ShaperAudioUnit, mirrors its thirteen parameter
// values, polls meters, display columns and the curve once per display tick, fills the panel's
// records every frame and draws KMShaperPanel, turns the panel's menu anchors into native menus,
// lays the host's preset button where the dock wants it, and offers the curve's context menu
// (add and delete points, segment shapes, the built-in curves). Main thread only; the unit, tree,
// views and button are held weakly.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KMShaperPanel.h"
#include "QelNanoScene.h"
#include "ShaperMenuOverlay.h"

class QWidget;
class QelNanoVGView;

namespace ostrel::au {
class AUAudioUnit;
class AUParameter;
class AUParameterTree;
}  // namespace ostrel::au

namespace ostrel::shaper {

class ShaperAudioUnit;

class ShaperPanelScene : public QelNanoScene {
public:
    // One entry of the curve's context menu, in order. Kinds: an action, a checkable action of a
    // group (`group` names it: "Curve Shape" inline, "Set Curve To" as a submenu), a separator.
    struct MenuEntry {
        enum Kind { action, choice, separator } kind = action;
        std::string title;
        std::string group;
        std::string icon;  // the platform image's name
        bool enabled = true;
        bool checked = false;
        bool destructive = false;
        std::function<void()> run;
    };

    static constexpr int kColumns = KMShaperDisplayColumns;
    static constexpr double kDoublePressSeconds = 0.35;
    static constexpr double kDoublePressPoints = 12;
    static constexpr double kAudioSettleSeconds = 0.5;
    static constexpr float kSilence = 1e-6f;  // -120 dBFS: at or below it a sample is silence
    // Reads of digital silence stay new audio this long after the last sound, while the meters
    // fall; later ones draw nothing.
    static constexpr double kSilenceSettleSeconds = 2.0;

    ShaperPanelScene();
    ~ShaperPanelScene() override;
    ShaperPanelScene(const ShaperPanelScene&) = delete;
    ShaperPanelScene& operator=(const ShaperPanelScene&) = delete;

    // Binds to the unit (any other class, or none, leaves the scene unbound): its curve-changed
    // callback, its parameters and an observer of their values.
    void bind(const std::shared_ptr<au::AUAudioUnit>& unit);
    // Copies every bound parameter's value again (after a preset or state load).
    void refreshAllValues();
    // The on-screen view the menus and context menu live in (the loop comes with attach()).
    void setHostView(QelNanoVGView* view);
    // The host's preset button, laid at the panel's preset rectangle each frame.
    void setPresetButton(QWidget* button);

    // QelNanoScene
    void attach(QelNanoFrameLoop& view) override;
    void contextCreated(NVGcontext* vg, QelNanoFrameLoop& view) override;
    bool tick(QelNanoFrameLoop& view) override;
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override;
    // The view repaints what differs from the last frame and keeps what stays in an image.
    bool comparesFrames() const override { return true; }

    // The curve's context menu at a point of the view; empty where there is none (outside the
    // curve area, on the dock, without a unit).
    std::vector<MenuEntry> contextMenu(double x, double y);

    // For the view controller and tests.
    KMPanel* panel() const { return panel_; }
    float value(uint32_t address) const { return address < 13 ? values_[address] : 0.f; }
    bool bound() const { return !audioUnit_.expired(); }
    bool wantsFrames() const { return wantsFrames_; }
    const ShaperMenuOverlay& menus() const { return menus_; }
    // The panel's edit callback: clamped to the row, stored, sent to the parameter with the
    // gesture's event type (0 touch, 1 value, 2 release).
    void setValue(uint32_t address, float value, int32_t phase);
    // One complete gesture from a menu, then a frame.
    void setFromMenu(uint32_t address, float value);
    // A curve edit to the unit, then a frame.
    void setCurve(const KMShaperCurve& curve);

private:
    static void onSetCurve(void* context, const KMShaperCurve* curve, int32_t phase);
    void requestFrame();
    void unbind();

    KMPanel* panel_ = nullptr;
    ShaperMenuOverlay menus_;
    QelNanoFrameLoop* view_ = nullptr;
    QPointer<QelNanoVGView> hostView_;
    QPointer<QWidget> presetButton_;
    std::weak_ptr<ShaperAudioUnit> audioUnit_;
    std::weak_ptr<au::AUParameterTree> tree_;
    std::shared_ptr<au::AUParameter> params_[13];
    float values_[13] = {};
    uint64_t token_ = 0;
    bool parametersChanged_ = true;
    bool wantsFrames_ = true;
    bool splitView_ = false;
    std::string presetName_;
    std::vector<float> columns_;  // minL, maxL, minR, maxR, output: kColumns each
    KMShaperMeters meters_{};
    float peakIn_[2] = {}, peakOut_[2] = {}, msPeakIn_[2] = {}, msPeakOut_[2] = {};
    double lastAudio_ = -1e9;
    double lastSound_ = -1e9;  // media seconds of the last read with sound
    double lastPressTime_ = 0;
    QelPoint lastPressPoint_{};
    QelPoint panelOrigin_{};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ostrel::shaper

#pragma once
// The panel scene every effect plug-in shows in its vector view: it owns the plug-in's panel,
// mirrors the Audio Unit's parameter values in a cache the panel reads through its value callback,
// turns the view's pointer into the panel's input record (double tap, long press, pinch), fills
// the callbacks record, draws the panel once per frame and afterwards lets its chrome (the native
// menus and the preset button, EffectSceneChrome) follow the panel. Its tick decides whether a
// frame is needed: parameter or view-option changes, new audio, a running pinch, a pending long
// press, or the panel's own request: while audio or input is recent for the equalizer, always for
// the scenes that read a meter record (so their meters fall to rest after the audio stopped).
// Audio frames come at the view's rate (the Frame Rate option). A host that keeps rendering
// digital silence sends new audio for ever: silence counts only for a settling time after the
// last sound, so an idle panel draws no frames.
//
// A plug-in derives from EffectPanelScene (or EffectPanelSceneFor<Unit>, which reads the split
// flag and the view options from an effect-family unit; EffectMeterSceneFor<Unit> when its kernel
// keeps a meter record) and supplies its panel functions and its table in an EffectSceneSpec
// (effectSceneSpec) and its audio read-out in a few overrides.
//
// Main thread only. The parameter observer fires on any thread and reaches the scene through an
// asynchronous main-queue block that holds the scene weakly: keep the scene in a shared_ptr.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AUAudioUnit.h"
#include "KMPanel.h"
#include "KMParamInfo.h"
#include "QelNanoFrameLoop.h"
#include "QelNanoScene.h"

namespace ostrel::effects {

// What the scene drives on top of the view: the native menus over the panel's menu anchors and
// the preset button. The view controller installs the toolkit's (EffectSceneChromeQt); without
// one the scene draws alone (tests).
class EffectSceneChrome {
public:
    virtual ~EffectSceneChrome() = default;
    // After each panel draw: the anchors of `panel`, laid at the panel's origin (view points).
    virtual void updateMenus(KMPanel* panel, float originX, float originY) = 0;
    // Removes every menu button; no choice reaches a panel afterwards.
    virtual void clearMenus() = 0;
    // True while a preset button exists; the scene then moves it to `frame` (view points).
    virtual bool hasPresetButton() const = 0;
    virtual void placePresetButton(const QelRect& frame) = 0;
};

// The differences between the plug-ins' scenes.
struct EffectSceneSpec {
    uint32_t cacheSize = 0;  // highest parameter address + 1
    uint32_t (*paramCount)() = nullptr;
    const KMParamInfo* (*paramAt)(uint32_t row) = nullptr;
    const KMParamInfo* (*paramForAddress)(uint32_t address) = nullptr;
    KMPanel* (*createPanel)() = nullptr;
    void (*destroyPanel)(KMPanel*) = nullptr;
    // The panel's draw function; a scene that hands the panel more than the meter record
    // overrides drawPanel instead.
    int32_t (*drawPanel)(KMPanel*, NVGcontext*, const KMPanelInput*, const KMPanelCallbacks*,
                         const KMPanelMeter*, float width, float height) = nullptr;
    const char* title = "";  // made once per process, never freed
    const char* tagline = "";
    // Double tap: less than 0.35 s and less than this many points apart on each axis.
    double doubleTapPoints = 12;
    // The equalizer's input: long press and pinch (scroll) reach the panel.
    bool longPressAndPinch = false;
    // The scene reads a meter record: the panel's own request alone keeps frames coming.
    bool meterRecord = false;
    // Digital silence stays new audio this long after the last sound: long enough for the
    // panel's slowest fall to reach its floor.
    double silenceSettleSeconds = 2;
};

// The scene description of a plug-in whose table and panel are its C functions (KM…ParamCountGet,
// KM…ParamInfoAt, KM…ParamInfoForAddress, KM…PanelCreate, KM…PanelDestroy, KM…PanelDraw); the
// input settings keep their defaults. `title` and `tagline` live as long as the process (literals).
template <auto count, auto rowAt, auto rowForAddress>
EffectSceneSpec effectSceneSpec(uint32_t cacheSize, KMPanel* (*create)(), void (*destroy)(KMPanel*),
                                decltype(EffectSceneSpec::drawPanel) draw, const char* title,
                                const char* tagline) {
    EffectSceneSpec s;
    s.cacheSize = cacheSize;
    s.paramCount = [] {
        const auto n = count();
        return n > 0 ? uint32_t(n) : 0u;  // a negative count from a C table means none
    };
    s.paramAt = [](uint32_t row) -> const KMParamInfo* { return rowAt(row); };
    s.paramForAddress = [](uint32_t address) -> const KMParamInfo* {
        return rowForAddress(address);
    };
    s.createPanel = create;
    s.destroyPanel = destroy;
    s.drawPanel = draw;
    s.title = title;
    s.tagline = tagline;
    return s;
}

// Merges one read of a kernel's meter record into the record the next frame draws, so a frame
// shows the extremes of everything measured since the last one: the first read after a frame
// (meter.valid 0) takes its values, later ones keep the loudest peaks and the deepest gain
// reduction; RMS is the newest read's. `Read` has the kernels' fields: inPeak, outPeak, inRms,
// outRms (L, R), inMsPeak, outMsPeak, inMsRms, outMsRms (M, S) and gainReductionDb.
template <class Read>
void mergeMeterRead(KMPanelMeter& meter, const Read& r) {
    if (!meter.valid) {
        meter = KMPanelMeter{};
        meter.valid = 1;
        for (int k = 0; k < 2; ++k) {
            meter.inPeak[k] = r.inPeak[k];
            meter.outPeak[k] = r.outPeak[k];
            meter.inMidSidePeak[k] = r.inMsPeak[k];
            meter.outMidSidePeak[k] = r.outMsPeak[k];
        }
        meter.gainReductionDb = r.gainReductionDb;
    } else {
        for (int k = 0; k < 2; ++k) {
            meter.inPeak[k] = std::max(meter.inPeak[k], r.inPeak[k]);
            meter.outPeak[k] = std::max(meter.outPeak[k], r.outPeak[k]);
            meter.inMidSidePeak[k] = std::max(meter.inMidSidePeak[k], r.inMsPeak[k]);
            meter.outMidSidePeak[k] = std::max(meter.outMidSidePeak[k], r.outMsPeak[k]);
        }
        meter.gainReductionDb = std::min(meter.gainReductionDb, r.gainReductionDb);
    }
    for (int k = 0; k < 2; ++k) {
        meter.inRms[k] = r.inRms[k];
        meter.outRms[k] = r.outRms[k];
        meter.inMidSideRms[k] = r.inMsRms[k];
        meter.outMidSideRms[k] = r.outMsRms[k];
    }
    meter.hasMidSide = 1;
}

// Takes the loudness figures of a kernel's meter record (momentary, short term, integrated,
// range, true peak and its maximum); the target stays the scene's.
template <class Read>
void takeLoudness(KMPanelLoudness& loudness, const Read& r) {
    loudness.momentary = r.momentary;
    loudness.shortTerm = r.shortTerm;
    loudness.integrated = r.integrated;
    loudness.range = r.range;
    loudness.truePeakDb = r.truePeakDb;
    loudness.truePeakMaxDb = r.truePeakMaxDb;
}

class EffectPanelScene : public QelNanoScene,
                         public std::enable_shared_from_this<EffectPanelScene> {
public:
    static constexpr int kViewOptionCount = 13;
    static constexpr double kLongPressSeconds = 0.5;
    static constexpr double kDoubleTapSeconds = 0.35;
    static constexpr double kAudioRecentSeconds = 0.5;
    // Peaks at or below it (-120 dBFS) are digital silence.
    static constexpr float kSilence = 1e-6f;

    explicit EffectPanelScene(const EffectSceneSpec& spec);
    // Removes the parameter observer (when the tree still exists), clears the chrome's menus and
    // destroys the panel.
    ~EffectPanelScene() override;
    EffectPanelScene(const EffectPanelScene&) = delete;
    EffectPanelScene& operator=(const EffectPanelScene&) = delete;

    // --- Called by the view controller
    // Binds the scene to a unit (held weakly; a unit the scene does not accept is kept as none).
    // A second binding replaces the first parameter observer. Asks the view for a frame.
    void bind(const std::shared_ptr<au::AUAudioUnit>& unit);
    // Rereads every parameter (a preset or state load changed them all) and asks for a frame.
    void refreshAllValues();
    void setChrome(std::unique_ptr<EffectSceneChrome> chrome);
    EffectSceneChrome* chrome() const { return chrome_.get(); }

    // --- QelNanoScene
    // Keeps the view weakly, gives it the palette's background and, with long press and pinch,
    // makes the scene its pinch handler; asks for layout and a frame (the view does).
    void attach(QelNanoFrameLoop& view) override;
    void contextCreated(NVGcontext* vg, QelNanoFrameLoop& view) override;
    bool tick(QelNanoFrameLoop& view) override;
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override;
    // The view repaints what differs from the last frame, and keeps the panel's unchanging
    // background in an image.
    bool comparesFrames() const override { return true; }

    // The pinch action: every 6 % of scale adds about 1 to the panel's scroll.
    void pinch(const QelPinch& p);

    // --- State, for tests and the controller
    KMPanel* panel() const { return panel_; }
    float value(uint32_t address) const {
        return address < values_.size() ? values_[address] : 0.f;
    }
    const float* viewOptions() const { return viewOptions_; }
    bool parametersChanged() const { return parametersChanged_; }
    bool wantsFrames() const { return wantsFrames_; }
    const std::string& presetName() const { return presetName_; }
    std::shared_ptr<au::AUAudioUnit> audioUnit() const { return unit_.lock(); }
    QelNanoFrameLoop* view() const { return view_.expired() ? nullptr : viewPtr_; }
    // The input record of the last frame.
    const KMPanelInput& lastInput() const { return lastInput_; }
    // The edit callback's work: phase 0 begin (touch), 1 change (value), 2 end (release). A
    // scene may take addresses of its own that are no parameter (the master's A/B compare).
    virtual void setValue(uint32_t address, float value, int32_t phase);
    // The value callback's answer: the cache, unless the scene answers an address of its own.
    virtual float panelValue(uint32_t address) const { return value(address); }

protected:
    // Whether `unit` is this plug-in's class.
    virtual bool accepts(const au::AUAudioUnit& unit) const = 0;
    virtual bool splitViewOf(const au::AUAudioUnit& unit) const = 0;
    // View option 900 + index (0..12), -1 when the plug-in has none.
    virtual float viewOptionOf(const au::AUAudioUnit& unit, int index) const = 0;
    // Once per tick with a unit: true when new audio arrived since the last tick. A read with
    // audio asks countsAsAudio first and takes the read only when it answers true.
    virtual bool pollAudio(au::AUAudioUnit& unit) = 0;
    // Whether a read with audio is new audio: sound always, digital silence only within the
    // settling time after the last sound.
    bool countsAsAudio(bool sound);
    // Fills the plug-in's part of the frame's records (tap, beat, meter) before the draw.
    virtual void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks,
                              KMPanelMeter& meter, double sampleRate) {}
    // Draws the panel through the draw function the plug-in gave; nonzero when it wants another
    // frame.
    virtual int32_t drawPanel(NVGcontext* vg, const KMPanelInput& input,
                              const KMPanelCallbacks& callbacks, const KMPanelMeter& meter,
                              float width, float height);
    // After the draw (the meter scenes zero their stored meter here).
    virtual void frameDrawn() {}

    double lastAudio_ = 0;  // media seconds of the last new audio

private:
    bool pollViewOptions(au::AUAudioUnit& unit, QelNanoFrameLoop& view);
    void storeObserved(uint32_t address, float value);
    void removeObserver();
    KMPanelInput makeInput(const QelNanoUI& ui, const QelNanoFrame& frame, double now);

    EffectSceneSpec spec_;
    KMPanel* panel_ = nullptr;
    std::unique_ptr<EffectSceneChrome> chrome_;
    QelNanoFrameLoop* viewPtr_ = nullptr;
    std::weak_ptr<void> view_;
    std::weak_ptr<au::AUAudioUnit> unit_;
    std::weak_ptr<au::AUParameterTree> tree_;
    std::vector<std::shared_ptr<au::AUParameter>> params_;
    std::vector<float> values_;
    au::AUParameterObserverToken token_ = 0;
    bool parametersChanged_ = true;
    bool wantsFrames_ = true;
    bool splitView_ = false;
    float viewOptions_[kViewOptionCount];
    std::string presetName_;
    KMPanelInput lastInput_{};
    double lastInputTime_ = -1e9;  // media seconds of the last pointer or pinch input drawn
    double lastSound_ = -1e9;      // media seconds of the last read with sound

    double lastPressTime_ = 0;
    QelPoint lastPressPoint_{};
    double pressTime_ = 0;
    QelPoint pressPoint_{};
    bool longPressSent_ = false;
    float pinchScroll_ = 0;
    bool pinching_ = false;
    QelPoint pinchCentre_{};
    double lastPinchScale_ = 1;
};

// The scene of an effect-family unit (EffectAudioUnit<Traits>): accepts `Unit` and reads its split
// flag and view options.
template <class Unit>
class EffectPanelSceneFor : public EffectPanelScene {
public:
    using EffectPanelScene::EffectPanelScene;

protected:
    bool accepts(const au::AUAudioUnit& unit) const override {
        return dynamic_cast<const Unit*>(&unit) != nullptr;
    }
    bool splitViewOf(const au::AUAudioUnit& unit) const override {
        return static_cast<const Unit&>(unit).splitView();
    }
    float viewOptionOf(const au::AUAudioUnit& unit, int index) const override {
        return static_cast<const Unit&>(unit).viewOption(index);
    }
    Unit* unitOf(au::AUAudioUnit* unit) const { return static_cast<Unit*>(unit); }
};

// The scene of an effect-family unit whose kernel keeps a meter record: the scene merges the
// reads of its ticks into meter_ (mergeMeterRead) and keeps the loudness figures in loudness_;
// prepareFrame hands both to the frame (handMeter) and after the draw the record starts again.
template <class Unit>
class EffectMeterSceneFor : public EffectPanelSceneFor<Unit> {
public:
    EffectMeterSceneFor(const EffectSceneSpec& spec, const KMPanelLoudness& startLoudness)
        : EffectPanelSceneFor<Unit>(meterSpec(spec)), loudness_(startLoudness) {}

    // The record the next frame hands the panel (valid 0 while no audio was read since the last
    // frame) and the loudness it carries.
    const KMPanelMeter& meter() const { return meter_; }
    const KMPanelLoudness& loudness() const { return loudness_; }

protected:
    void handMeter(KMPanelMeter& meter) {
        meter_.loudness = loudness_;
        meter = meter_;
    }
    void frameDrawn() override { meter_ = KMPanelMeter{}; }
    // Sound in a kernel's read: a peak above silence or gain reduction.
    template <class Read>
    static bool soundIn(const Read& r, float gainReductionDb) {
        const float k = EffectPanelScene::kSilence;
        return gainReductionDb < -0.01f || r.inPeak[0] > k || r.inPeak[1] > k || r.outPeak[0] > k ||
               r.outPeak[1] > k;
    }

    KMPanelMeter meter_{};
    KMPanelLoudness loudness_;

private:
    static EffectSceneSpec meterSpec(EffectSceneSpec s) {
        s.meterRecord = true;
        return s;
    }
};

}  // namespace ostrel::effects

/*
 * Keeps a flat cache of parameter values, indexed by address, between an Audio Unit and a drawn
 * panel. Observer blocks, panel edits and the read-back in tick all write that cache and raise
 * parametersChanged_, which the next tick consumes to ask for a frame. draw then turns the pointer
 * state into one input record, fills the callbacks, runs the panel and stores in wantsFrames_
 * whether tick should keep frames coming. bind needs the scene to be owned by a shared_ptr
 * already, since it takes a weak reference to itself.
 */
#include "EffectPanelScene.h"

#include <algorithm>
#include <cmath>

#include "HostTime.h"
#include "MainQueue.h"
#include "QelNanoVGFonts.h"

namespace ostrel::effects {

namespace {

// Every time the scene stores comes from this clock, so their differences are durations in
// seconds. For pressTime_, 0 means that no press is being timed.
double mediaTime() { return platform::hostTicksToSeconds(platform::hostTime()); }

// NaN counts as different from everything, itself included, so a value that reads NaN asks for a
// frame on each tick.
bool differs(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }

// The palette's background (KMPanelBackgroundColors), top and bottom, opaque.
void backgroundColours(NVGcolor& top, NVGcolor& bottom) {
    float t[3], b[3];
    KMPanelBackgroundColors(t, b);
    top = nvgRGBAf(t[0], t[1], t[2], 1);
    bottom = nvgRGBAf(b[0], b[1], b[2], 1);
}

// context is the pointer draw stores in cb.context, converted from EffectPanelScene*, so the cast
// must name that same type. The call is virtual and reaches a derived scene's own addresses.
float valueCallback(void* context, uint32_t address) {
    return static_cast<EffectPanelScene*>(context)->panelValue(address);
}
void editCallback(void* context, uint32_t address, float value, int32_t phase) {
    static_cast<EffectPanelScene*>(context)->setValue(address, value, phase);
}

}  // namespace

// Until a unit is bound the panel shows the table's defaults, and params_ holds only null entries.
// Rows whose address lies outside the cache are skipped.
EffectPanelScene::EffectPanelScene(const EffectSceneSpec& spec)
    : spec_(spec), panel_(spec.createPanel ? spec.createPanel() : nullptr),
      params_(spec.cacheSize), values_(spec.cacheSize, 0.f) {
    std::fill(std::begin(viewOptions_), std::end(viewOptions_), -1.f);
    const uint32_t rows = spec_.paramCount ? spec_.paramCount() : 0;
    for (uint32_t i = 0; i < rows; ++i)
        if (const KMParamInfo* row = spec_.paramAt(i))
            if (row->address < values_.size()) values_[row->address] = row->defaultValue;
}

// The menus go before the panel, because a choice made from a remaining menu would reach a
// destroyed panel.
EffectPanelScene::~EffectPanelScene() {
    removeObserver();
    if (chrome_) chrome_->clearMenus();
    if (spec_.destroyPanel) spec_.destroyPanel(panel_);
}

// The tree is held weakly and may be gone, taking its observers with it. Clearing the token makes
// a second call do nothing.
void EffectPanelScene::removeObserver() {
    if (token_ != 0)
        if (auto tree = tree_.lock()) tree->removeParameterObserver(token_);
    token_ = 0;
}

void EffectPanelScene::setChrome(std::unique_ptr<EffectSceneChrome> chrome) {
    if (chrome_) chrome_->clearMenus();
    chrome_ = std::move(chrome);
}

// --- Binding and the value cache

void EffectPanelScene::bind(const std::shared_ptr<au::AUAudioUnit>& unit) {
    // This must come before tree_ is reset: the token can only be removed from the tree that
    // issued it.
    removeObserver();
    unit_ = unit && accepts(*unit) ? unit : nullptr;
    tree_.reset();
    auto held = unit_.lock();
    auto tree = held ? held->parameterTree() : nullptr;
    if (tree) {
        tree_ = tree;
        std::fill(params_.begin(), params_.end(), nullptr);
        for (const auto& p : tree->allParameters()) {
            // View options usually fall out here: with a cache of 21 entries, address 900 is
            // skipped. They are read through viewOptionOf instead.
            if (p->address() >= values_.size()) continue;
            params_[p->address()] = p;
            values_[p->address()] = p->value();
        }
        // Both the observer and the block it queues hold only this weak reference, so a block that
        // runs after the scene is gone does nothing.
        std::weak_ptr<EffectPanelScene> weak = shared_from_this();
        token_ = tree->tokenByAddingParameterObserver([weak](au::AUParameterAddress a, au::AUValue v) {
            platform::mainQueue().async([weak, a, v] {
                // The address is checked at full width before it is narrowed to 32 bits; otherwise
                // a large one could wrap onto a valid slot.
                if (auto self = weak.lock())
                    if (a < self->values_.size()) self->storeObserved(uint32_t(a), v);
            });
        });
    }
    parametersChanged_ = true;
    if (QelNanoFrameLoop* v = view()) v->setNeedsFrame();
}

// The caller has checked that address is inside the cache. A repeated value is dropped here, so it
// causes no redraw.
void EffectPanelScene::storeObserved(uint32_t address, float value) {
    if (!differs(values_[address], value)) return;
    values_[address] = value;
    parametersChanged_ = true;
}

void EffectPanelScene::refreshAllValues() {
    for (size_t a = 0; a < params_.size(); ++a)
        if (params_[a]) values_[a] = params_[a]->value();
    parametersChanged_ = true;
    if (QelNanoFrameLoop* v = view()) v->setNeedsFrame();
}

// The value is limited to the row's range, so 99 on a row of -24 to 24 is stored as 24. The cache
// is written even without a bound parameter, and the panel reads the new value back within the
// same draw.
void EffectPanelScene::setValue(uint32_t address, float value, int32_t phase) {
    if (address >= values_.size() || !spec_.paramForAddress) return;
    const KMParamInfo* row = spec_.paramForAddress(address);
    if (!row) return;
    const float v = std::min(std::max(value, row->minValue), row->maxValue);
    values_[address] = v;
    if (const auto& p = params_[address]) {
        const auto type = phase == 0   ? au::AUParameterAutomationEventTypeTouch
                          : phase == 2 ? au::AUParameterAutomationEventTypeRelease
                                       : au::AUParameterAutomationEventTypeValue;
        // Passing token_ names this scene's observer as the originator, the Audio Unit convention
        // for not being notified of one's own change.
        p->setValue(v, token_, 0, type);
    }
    parametersChanged_ = true;
}

// --- The view

void EffectPanelScene::attach(QelNanoFrameLoop& view) {
    // The raw pointer is used only while the weak token is alive; view() checks that and otherwise
    // returns null.
    viewPtr_ = &view;
    view_ = view.weakToken();
    NVGcolor top, bottom;
    backgroundColours(top, bottom);
    view.setBackgroundColor(bottom);
    if (spec_.longPressAndPinch) {
        view.setMultipleTouchEnabled(true);
        std::weak_ptr<EffectPanelScene> weak = shared_from_this();
        view.setPinchHandler([weak](const QelPinch& p) {
            if (auto self = weak.lock()) self->pinch(p);
        });
    }
}

void EffectPanelScene::contextCreated(NVGcontext* vg, QelNanoFrameLoop&) {
    const struct {
        const char* name;
        QelFontWeight weight;
    } faces[] = {{"sans", QelFontWeight::regular}, {"sans-bold", QelFontWeight::semibold}};
    for (const auto& f : faces) {
        const int id = QelNanoVGFonts::loadFace(vg, f.name, QelAvenir::font(f.weight, false, 11.4, 12));
        if (id >= 0) QelNanoVGFonts::addSystemFallback(vg, id);
    }
}

// Options and preset name are polled, not observed, and a difference from the last poll counts as
// a change. No current preset reads as an empty name.
bool EffectPanelScene::pollViewOptions(au::AUAudioUnit& unit, QelNanoFrameLoop& view) {
    bool changed = false;
    for (int i = 0; i < kViewOptionCount; ++i) {
        const float v = viewOptionOf(unit, i);
        if (differs(viewOptions_[i], v)) {
            viewOptions_[i] = v;
            changed = true;
        }
    }
    // An option the plug-in lacks reads -1 and therefore selects 120.
    const float rate = viewOptions_[4] >= 0.5f ? 60.f : 120.f;  // 904: "Economy (60 Hz)"
    if (view.preferredFrameRate() != rate) view.setPreferredFrameRate(rate);
    const auto preset = unit.currentPreset();
    const std::string name = preset ? preset->name : std::string();
    if (name != presetName_) {
        presetName_ = name;
        changed = true;
    }
    return changed;
}

bool EffectPanelScene::tick(QelNanoFrameLoop& view) {
    // The flag is read and cleared before anything else, so an edit made during the following draw
    // raises it again for the next tick.
    bool urgent = parametersChanged_ || pinching_;  // drawn at once, whatever the rate
    bool need = wantsFrames_;
    parametersChanged_ = false;
    if (auto unit = unit_.lock()) {
        const bool split = splitViewOf(*unit);
        if (split != splitView_) {
            splitView_ = split;
            urgent = true;
        }
        if (pollViewOptions(*unit, view)) urgent = true;
        // Values a host sends as render events reach the kernel only, never the tree's
        // observers: read them back (the tree's provider reads the kernel) and draw on a change.
        for (size_t a = 0; a < params_.size(); ++a) {
            if (!params_[a]) continue;
            const float v = params_[a]->value();
            if (differs(values_[a], v)) {
                values_[a] = v;
                urgent = true;
            }
        }
        // This is called on every tick with a unit, even when a frame is already certain, because
        // meter scenes merge their reads here.
        if (pollAudio(*unit)) {
            lastAudio_ = mediaTime();
            need = true;
        }
    }
    // A finger held still produces no change that would ask for a frame, so tick asks once 0.5 s
    // have passed and makeInput then reports the long press.
    if (pressTime_ > 0 && !longPressSent_ && mediaTime() - pressTime_ >= kLongPressSeconds)
        urgent = true;
    return urgent || need;
}

// With a settling time of 2 s, silence 1.5 s after the last sound still counts and at 2.5 s no
// longer does. The setting must be above 0, since sound itself is tested as 0 < setting.
bool EffectPanelScene::countsAsAudio(bool sound) {
    const double now = mediaTime();
    if (sound) lastSound_ = now;
    return now - lastSound_ < spec_.silenceSettleSeconds;
}

// Call this once per frame: it advances the tap and press state and empties the collected scroll.
// Positions become relative to the safe area, the origin draw translates to.
KMPanelInput EffectPanelScene::makeInput(const QelNanoUI& ui, const QelNanoFrame& frame,
                                         double now) {
    KMPanelInput in{};
    const QelPoint pointer{ui.mx, ui.my};
    const QelPoint point = pinching_ ? pinchCentre_ : pointer;
    in.x = float(point.x - frame.safe.x);
    in.y = float(point.y - frame.safe.y);
    in.down = ui.down;
    in.pressed = ui.pressed;
    in.released = ui.released;
    if (ui.pressed) {
        const bool pair = now - lastPressTime_ < kDoubleTapSeconds &&
                          std::fabs(pointer.x - lastPressPoint_.x) < spec_.doubleTapPoints &&
                          std::fabs(pointer.y - lastPressPoint_.y) < spec_.doubleTapPoints;
        in.doubleTap = pair ? 1 : 0;
        // Clearing the time after a pair stops a third tap from pairing again: presses at 10.0,
        // 10.2 and 10.4 s give one double tap, on the second.
        lastPressTime_ = pair ? 0 : now;
        lastPressPoint_ = pointer;
        if (spec_.longPressAndPinch) {
            pressPoint_ = pointer;
            pressTime_ = now;
            longPressSent_ = false;
        }
    }
    if (spec_.longPressAndPinch) {
        if (ui.down && pressTime_ > 0 && !longPressSent_) {
            // Movement is tested before time, so a drag never becomes a long press. An offset of
            // (6, 8) is exactly 10 points and still counts as holding; (7, 8) cancels until the
            // next press.
            if (std::hypot(pointer.x - pressPoint_.x, pointer.y - pressPoint_.y) > 10) {
                pressTime_ = 0;
            } else if (now - pressTime_ >= kLongPressSeconds) {
                in.longPress = 1;
                longPressSent_ = true;
            }
        }
        if (!ui.down) pressTime_ = 0;
        in.scroll = pinchScroll_;
        pinchScroll_ = 0;
    }
    return in;
}

void EffectPanelScene::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const double now = mediaTime();
    const KMPanelInput input = makeInput(ui, frame, now);
    lastInput_ = input;

    NVGcolor top, bottom;
    backgroundColours(top, bottom);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, float(frame.bounds.width), float(frame.bounds.height));
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, float(frame.bounds.height), top, bottom));
    nvgFill(vg);

    auto unit = unit_.lock();
    KMPanelCallbacks cb{};
    cb.title = spec_.title;
    cb.tagline = spec_.tagline;
    cb.meterColumnWidth = float(QelNanoFrameLoop::meterColumnWidth);
    cb.pixelRatio = float(frame.pixelRatio);
    const QelRect& h = frame.hingeRect;
    if (!h.isNull()) {
        // A hinge at least as wide as it is high splits the panel into top and bottom, otherwise
        // into left and right. With the safe area starting at y 40, a hinge from 440 to 460 gives
        // a fold from 400 to 420.
        if (h.width >= h.height) {
            cb.foldTop = float(h.minY() - frame.safe.y);
            cb.foldBottom = float(h.maxY() - frame.safe.y);
            cb.hasFoldY = frame.hasHinge ? 1 : 0;
        } else {
            cb.foldLeft = float(h.minX() - frame.safe.x);
            cb.foldRight = float(h.maxX() - frame.safe.x);
        }
    }
    cb.context = this;
    cb.value = &valueCallback;
    cb.edit = &editCallback;
    double rate = 0;
    if (unit && unit->outputBusses() && unit->outputBusses()->count() > 0)
        rate = (*unit->outputBusses())[0].format().sampleRate;
    cb.sampleRate = rate;
    cb.splitView = splitView_ ? 1 : 0;
    std::copy(std::begin(viewOptions_), std::end(viewOptions_), cb.viewOptions);
    cb.presetName = presetName_.c_str();  // valid for the draw call
    KMPanelMeter meter{};
    // The unit may be null here, and rate is 0 without an output bus. Running after the common
    // fields are filled lets an override replace them.
    prepareFrame(unit.get(), cb, meter, rate);

    nvgSave(vg);
    nvgTranslate(vg, float(frame.safe.x), float(frame.safe.y));
    const int32_t more = drawPanel(vg, input, cb, meter, float(frame.safe.width), float(frame.safe.height));
    nvgRestore(vg);

    if (chrome_ && panel_ && view()) {
        chrome_->updateMenus(panel_, float(frame.safe.x), float(frame.safe.y));
        float x, y, w, hh;
        if (chrome_->hasPresetButton() && KMPanelPresetRect(panel_, &x, &y, &w, &hh))
            chrome_->placePresetButton({frame.safe.x + x, frame.safe.y + y, w, hh});
    }
    frameDrawn();
    // The equalizer's own requests count while audio is recent, and also shortly after the last
    // pointer or pinch input: without audio a scroll gesture would otherwise never reach the
    // frame that closes it. A meter scene's panel asks only while something moves.
    if (ui.down || ui.pressed || ui.released || input.scroll != 0) lastInputTime_ = now;
    const bool audioRecent = now - lastAudio_ < kAudioRecentSeconds;
    if (spec_.meterRecord)
        wantsFrames_ = more != 0 || audioRecent;
    else
        wantsFrames_ = (spec_.longPressAndPinch && ui.down) ||
                       (more != 0 && (audioRecent || now - lastInputTime_ < kAudioRecentSeconds));
}

// Without a draw function the answer is 0, meaning no further frame is wanted.
int32_t EffectPanelScene::drawPanel(NVGcontext* vg, const KMPanelInput& input,
                                    const KMPanelCallbacks& callbacks, const KMPanelMeter& meter,
                                    float width, float height) {
    if (!spec_.drawPanel) return 0;
    return spec_.drawPanel(panel_, vg, &input, &callbacks, &meter, width, height);
}

void EffectPanelScene::pinch(const QelPinch& p) {
    if (p.state == QelPinch::changed) {
        const double s = std::max(p.scale, 0.01);
        // The logarithm makes steps add up: scaling from 1 to 1.1 adds about 1.59, and on to 1.21
        // the same again. The floor of 0.01 keeps it away from zero and negative scales.
        pinchScroll_ += float(std::log(s / lastPinchScale_) / 0.06);
        lastPinchScale_ = s;
    }
    if (p.state == QelPinch::began) lastPinchScale_ = 1;
    // Any other state ends the pinch, but scroll already collected stays until the next draw takes
    // it, hence the frame request below.
    pinching_ = p.state == QelPinch::began || p.state == QelPinch::changed;
    if (pinching_) pinchCentre_ = p.location;
    if (QelNanoFrameLoop* v = view()) v->setNeedsFrame();
}

}  // namespace ostrel::effects

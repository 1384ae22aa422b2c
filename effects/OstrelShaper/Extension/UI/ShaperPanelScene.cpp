/*
 * Keeps a copy of the bound unit's parameters and meter readings and draws the panel from it.
 * Changes arrive through the observer set in bind, the panel's edit callbacks and the menu
 * entries; they set parametersChanged_, which the next tick consumes to report that a frame is
 * needed. tick also gathers meter peaks, which draw shows and then clears, and draw leaves
 * wantsFrames_ for the following tick. Callbacks that may outlive the scene hold a weak reference
 * to alive_ and do nothing once it has expired.
 */
#include "ShaperPanelScene.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "HostTime.h"
#include "MainQueue.h"
#include "PanelPalette.h"
#include "QelNanoFrameLoop.h"
#include "QelNanoVGFonts.h"
#include "QelNanoVGView.h"
#include "ShaperAudioUnit.h"

namespace ostrel::shaper {

namespace {

const char* const kTitle = "Ebbwright";
const char* const kTagline = "Draw the curve, lock the tempo";

// One clock for tick and draw, so that times stored by one can be compared in the other.
double now() { return platform::hostTicksToSeconds(platform::hostTime()); }

ShaperPanelScene::MenuEntry separator() {
    ShaperPanelScene::MenuEntry e;
    e.kind = ShaperPanelScene::MenuEntry::separator;
    return e;
}

}  // namespace

// Values start at each row's default, so the panel has something to show before a unit is bound.
ShaperPanelScene::ShaperPanelScene()
    : panel_(KMShaperPanelCreate()), columns_(size_t(5 * kColumns), 0.f) {
    for (uint32_t a = 0; a < 13; ++a) {
        const KMParamInfo* row = KMShaperParamInfoAt(a);
        values_[a] = row ? row->defaultValue : 0.f;
    }
}

// The order matters: the observer goes first, then the menus that act on the panel, and the panel
// itself last.
ShaperPanelScene::~ShaperPanelScene() {
    unbind();
    menus_.clear();  // no menu choice reaches the panel from here on
    KMShaperPanelDestroy(panel_);
}

// A token of 0 means no observer is registered. The tree may already be gone, in which case there
// is nothing to remove. audioUnit_ is left alone; bind resets it.
void ShaperPanelScene::unbind() {
    if (auto tree = tree_.lock(); tree && token_) tree->removeParameterObserver(token_);
    token_ = 0;
    tree_.reset();
    for (auto& p : params_) p.reset();
}

void ShaperPanelScene::bind(const std::shared_ptr<au::AUAudioUnit>& unit) {
    unbind();
    audioUnit_.reset();
    auto shaper = std::dynamic_pointer_cast<ShaperAudioUnit>(unit);
    if (shaper) {
        audioUnit_ = shaper;
        std::weak_ptr<int> alive = alive_;
        shaper->setCurveChanged([this, alive] {
            if (alive.expired()) return;
            parametersChanged_ = true;
            requestFrame();
        });
    }
    // The tree comes from the unit as passed in, so a unit of another class still has its
    // parameters mirrored; the curve, the meters and the context menu need audioUnit_.
    auto tree = unit ? unit->parameterTree() : nullptr;
    tree_ = tree;
    if (!tree) return;
    for (uint32_t a = 0; a < 13; ++a) {
        params_[a] = tree->parameterWithAddress(a);
        if (params_[a]) values_[a] = params_[a]->value();
    }
    std::weak_ptr<int> alive = alive_;
    token_ = tree->tokenByAddingParameterObserver([this, alive](au::AUParameterAddress address,
                                                                au::AUValue value) {
        // The values are touched only on the main queue. The scene can die while the block waits
        // there, so alive is tested inside it, before any member is read. The address test must
        // precede the array read, and an unchanged value costs no frame.
        platform::mainQueue().async([this, alive, address, value] {
            if (alive.expired() || address >= 13 || values_[address] == value) return;
            values_[address] = value;
            parametersChanged_ = true;
            requestFrame();
        });
    });
    parametersChanged_ = true;
    requestFrame();
}

void ShaperPanelScene::refreshAllValues() {
    for (uint32_t a = 0; a < 13; ++a)
        if (params_[a]) values_[a] = params_[a]->value();
    parametersChanged_ = true;
    requestFrame();
}

void ShaperPanelScene::setHostView(QelNanoVGView* view) { hostView_ = view; }
void ShaperPanelScene::setPresetButton(QWidget* button) { presetButton_ = button; }

void ShaperPanelScene::requestFrame() {
    if (view_) view_->setNeedsFrame();
}

// Any phase other than 0 and 2 is sent as a plain value event. This asks for no frame itself:
// during draw the flag is enough, as the next tick reports it, and setFromMenu asks for one.
void ShaperPanelScene::setValue(uint32_t address, float value, int32_t phase) {
    if (address >= 13) return;
    const KMParamInfo* row = KMShaperParamInfoAt(address);
    if (!row) return;
    value = std::clamp(value, row->minValue, row->maxValue);
    // Stored before it is sent, so a notice that comes back with the same value is dropped by the
    // observer's comparison.
    values_[address] = value;
    if (params_[address]) {
        const auto type = phase == 0   ? au::AUParameterAutomationEventTypeTouch
                          : phase == 2 ? au::AUParameterAutomationEventTypeRelease
                                       : au::AUParameterAutomationEventTypeValue;
        params_[address]->setValue(value, token_, 0, type);
    }
    parametersChanged_ = true;
}

void ShaperPanelScene::setFromMenu(uint32_t address, float value) {
    // Sends touch, value and release with the same value, so a menu choice has the same shape as a
    // finished drag.
    for (int32_t phase = 0; phase <= 2; ++phase) setValue(address, value, phase);
    requestFrame();
}

void ShaperPanelScene::setCurve(const KMShaperCurve& curve) {
    if (auto unit = audioUnit_.lock()) unit->setCustomCurve(curve);
    parametersChanged_ = true;
    requestFrame();
}

// Handed to KMShaperPanelDraw as its curve callback. Unlike setCurve it only sets the flag, which
// the next tick picks up.
void ShaperPanelScene::onSetCurve(void* context, const KMShaperCurve* curve, int32_t) {
    // Every step of a drag goes to the unit: what is drawn is what is heard.
    if (!context || !curve) return;
    auto* self = static_cast<ShaperPanelScene*>(context);
    if (auto unit = self->audioUnit_.lock()) unit->setCustomCurve(*curve);
    self->parametersChanged_ = true;
}

void ShaperPanelScene::attach(QelNanoFrameLoop& view) {
    view_ = &view;
    const app::panels::PanelBackground b = app::panels::PanelPalette::background();
    view.setBackgroundColor(nvgRGBf(b.bottom[0], b.bottom[1], b.bottom[2]));
}

// The fallback is attached only to a face that loaded; a negative id means it did not.
void ShaperPanelScene::contextCreated(NVGcontext* vg, QelNanoFrameLoop&) {
    const struct {
        const char* name;
        QelFontWeight weight;
    } faces[] = {{"sans", QelFontWeight::regular}, {"sans-bold", QelFontWeight::semibold}};
    for (const auto& f : faces) {
        const int id = QelNanoVGFonts::loadFace(vg, f.name, QelAvenir::font(f.weight, false, 11.4, 12));
        if (id >= 0) QelNanoVGFonts::addSystemFallback(vg, id);
    }
}

// Returns whether a frame is needed. The early returns still pass on needs, so a parameter edit, a
// preset name or a split view change is drawn even when no audio arrives.
bool ShaperPanelScene::tick(QelNanoFrameLoop&) {
    bool needs = parametersChanged_ || wantsFrames_;
    parametersChanged_ = false;
    auto unit = audioUnit_.lock();
    if (!unit) return needs;
    if (unit->splitView() != splitView_) {
        splitView_ = unit->splitView();
        needs = true;
    }
    const auto preset = unit->currentPreset();
    const std::string name = preset ? preset->name : std::string();
    if (name != presetName_) {
        presetName_ = name;
        needs = true;
    }
    const KMShaperMeters m = unit->readMeters();
    // With no new blocks the last columns and meters stay as they are.
    if (m.blocks == 0) return needs;
    float* c = columns_.data();
    unit->readDisplay(c, c + kColumns, c + 2 * kColumns, c + 3 * kColumns, c + 4 * kColumns);
    // A host keeps rendering silence: once the meters have read nothing but silence for the
    // settling time, its reads are no new audio and an idle panel draws nothing.
    bool sound = false;
    for (int i = 0; i < 2; ++i) sound = sound || m.inPeak[i] > kSilence || m.outPeak[i] > kSilence;
    const double t = now();
    if (sound) lastSound_ = t;
    // Sound last read at 10 s keeps silent reads counting until just before 12 s. draw then treats
    // audio as active for another half second, so frames stop at about 12.5 s unless the panel
    // wants more. lastSound_ starts far in the past, so silence before the first sound counts as
    // settled at once.
    if (t - lastSound_ >= kSilenceSettleSeconds) return needs;
    lastAudio_ = t;
    for (int i = 0; i < 2; ++i) {
        // Peaks are held at their maximum until draw clears them, so a short peak survives several
        // ticks between two frames.
        peakIn_[i] = std::max(peakIn_[i], m.inPeak[i]);
        peakOut_[i] = std::max(peakOut_[i], m.outPeak[i]);
        msPeakIn_[i] = std::max(msPeakIn_[i], m.inMsPeak[i]);
        msPeakOut_[i] = std::max(msPeakOut_[i], m.outMsPeak[i]);
    }
    meters_ = m;
    return true;
}

// Fills the panel's input, callback and data records, draws it, then places the native widgets
// from the layout that drawing produced. Pointer and fold positions are made relative to the
// panel's origin, while the menus and preset button need that origin added back.
void ShaperPanelScene::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    const double t = now();
    auto unit = audioUnit_.lock();
    const QelRect panelRect = frame.safe;
    panelOrigin_ = {panelRect.x, panelRect.y};

    // Pointer; a double press is two presses within 0.35 s and 12 points.
    KMPanelInput in{};
    in.x = float(ui.mx - panelRect.x);
    in.y = float(ui.my - panelRect.y);
    in.down = ui.down ? 1 : 0;
    in.pressed = ui.pressed ? 1 : 0;
    in.released = ui.released ? 1 : 0;
    if (ui.pressed) {
        const bool twice = t - lastPressTime_ < kDoublePressSeconds &&
                           std::fabs(ui.mx - lastPressPoint_.x) < kDoublePressPoints &&
                           std::fabs(ui.my - lastPressPoint_.y) < kDoublePressPoints;
        in.doubleTap = twice ? 1 : 0;
        // A double press clears the time, so a third quick press starts a new pair. Presses at
        // 10.0, 10.2 and 10.3 s read as single, double, single.
        lastPressTime_ = twice ? 0 : t;
        lastPressPoint_ = {ui.mx, ui.my};
    }

    const app::panels::PanelBackground b = app::panels::PanelPalette::background();
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, float(frame.bounds.width), float(frame.bounds.height));
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, float(frame.bounds.height),
                                       nvgRGBf(b.top[0], b.top[1], b.top[2]),
                                       nvgRGBf(b.bottom[0], b.bottom[1], b.bottom[2])));
    nvgFill(vg);

    KMPanelCallbacks cb{};
    cb.context = this;
    cb.value = [](void* self, uint32_t a) { return static_cast<ShaperPanelScene*>(self)->value(a); };
    cb.edit = [](void* self, uint32_t a, float v, int32_t phase) {
        static_cast<ShaperPanelScene*>(self)->setValue(a, v, phase);
    };
    cb.splitView = splitView_ ? 1 : 0;
    // Options 11 and 12 come from the unit's grid; the others stay at -1, as do all of them
    // without a unit.
    for (float& v : cb.viewOptions) v = -1;
    if (unit) {
        cb.viewOptions[11] = unit->gridOption(0);
        cb.viewOptions[12] = unit->gridOption(1);
    }
    cb.presetName = presetName_.c_str();
    cb.pixelRatio = float(frame.pixelRatio);
    if (!frame.hingeRect.isNull()) {
        const QelRect& h = frame.hingeRect;
        // A hinge wider than tall splits the panel into top and bottom, otherwise into left and
        // right. With the panel at y 10, a 720 by 20 hinge at y 200 gives a fold from 190 to 210.
        if (h.width >= h.height) {
            cb.foldTop = float(h.minY() - panelRect.y);
            cb.foldBottom = float(h.maxY() - panelRect.y);
            cb.hasFoldY = frame.hasHinge ? 1 : 0;
        } else {
            cb.foldLeft = float(h.minX() - panelRect.x);
            cb.foldRight = float(h.maxX() - panelRect.x);
        }
    }
    cb.beat = unit ? unit->beatShared() : nullptr;
    cb.title = kTitle;
    cb.tagline = kTagline;
    cb.meterColumnWidth = float(QelNanoFrameLoop::meterColumnWidth);

    KMShaperPanelData data{};
    if (unit) {
        data.curve = unit->currentCurve();
        data.receivesMIDI = unit->receivesMIDI() ? 1 : 0;
    } else {
        // Without a unit the panel still gets a valid curve: one point at phase 0 and level 1.
        data.curve.count = 1;
        data.curve.points[0] = {0, 1, KMShaperLinear};
    }
    const float* c = columns_.data();
    // The five lanes must follow the order in which tick passes them to readDisplay.
    data.minL = c;
    data.maxL = c + kColumns;
    data.minR = c + 2 * kColumns;
    data.maxR = c + 3 * kColumns;
    data.output = c + 4 * kColumns;
    data.columns = kColumns;
    data.phase = meters_.phase;
    const bool active = t - lastAudio_ < kAudioSettleSeconds;
    data.audioActive = active ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        data.inPeak[i] = peakIn_[i];
        data.outPeak[i] = peakOut_[i];
        data.inRms[i] = meters_.inRms[i];
        data.outRms[i] = meters_.outRms[i];
        data.inMsPeak[i] = msPeakIn_[i];
        data.outMsPeak[i] = msPeakOut_[i];
        data.inMsRms[i] = meters_.inMsRms[i];
        data.outMsRms[i] = meters_.outMsRms[i];
    }
    data.hasMidSide = 1;
    data.tempo = meters_.tempo;
    data.hostTimed = meters_.hostTimed;
    data.clockRunning = meters_.clockRunning;
    data.gateOpen = meters_.gateOpen;
    data.lastNote = meters_.lastNote;

    nvgSave(vg);
    nvgTranslate(vg, float(panelRect.x), float(panelRect.y));
    const int32_t more = KMShaperPanelDraw(panel_, vg, &in, &cb, &data, &onSetCurve,
                                           float(panelRect.width), float(panelRect.height));
    nvgRestore(vg);

    // Runs after the panel has drawn, since the anchors and the preset rectangle are read from it.
    if (hostView_) {
        menus_.update(panel_, hostView_, float(panelRect.x), float(panelRect.y));
        float x, y, w, h;
        if (presetButton_ && KMPanelPresetRect(panel_, &x, &y, &w, &h)) {
            const QRect r(int(std::lround(x + panelRect.x)), int(std::lround(y + panelRect.y)),
                          int(std::lround(w)), int(std::lround(h)));
            if (presetButton_->geometry() != r) presetButton_->setGeometry(r);
        }
    }
    // The next tick returns this flag, so frames go on while the panel asks for more or audio is
    // recent.
    wantsFrames_ = more != 0 || active;
    // Only the held peaks restart; the RMS levels stay in meters_ until the next read.
    for (int i = 0; i < 2; ++i) peakIn_[i] = peakOut_[i] = msPeakIn_[i] = msPeakOut_[i] = 0;
}

// A hit of -2 gives no menu, -1 is a free spot on the curve area, and 0 or more is the index of a
// point. The position is taken relative to the origin stored by the last draw.
std::vector<ShaperPanelScene::MenuEntry> ShaperPanelScene::contextMenu(double x, double y) {
    std::vector<MenuEntry> menu;
    auto unit = audioUnit_.lock();
    if (!panel_ || !unit) return menu;
    float ox = 0, oy = 0;
    const int32_t hit = KMShaperPanelHit(panel_, float(x - panelOrigin_.x), float(y - panelOrigin_.y),
                                         &ox, &oy);
    if (hit == -2) return menu;
    const KMShaperCurve curve = unit->currentCurve();
    std::weak_ptr<ShaperAudioUnit> weakUnit = unit;
    std::weak_ptr<int> alive = alive_;
    // A menu may stay open after the scene is gone, so each action tests alive before it touches
    // this. The curve actions also lock the unit again and edit the curve as it is when chosen,
    // not the copy read here.
    const auto guarded = [this, alive](std::function<void()> fn) {
        return [alive, fn = std::move(fn)] {
            if (!alive.expired()) fn();
        };
    };
    if (hit == -1) {
        MenuEntry add;
        add.title = "Add Point Here";
        add.icon = "plus.circle";
        // A curve of 63 points can still grow to 64; at 64 the entry is disabled.
        add.enabled = curve.count <= 63;
        add.run = guarded([this, weakUnit, ox, oy] {
            if (auto u = weakUnit.lock()) setCurve(KMShaperCurveWithPoint(u->currentCurve(), ox, oy));
        });
        menu.push_back(std::move(add));
    } else {
        const int32_t shape = KMShaperCurvePointShape(curve, hit);
        for (int32_t s = 0; s <= 2; ++s) {
            MenuEntry e;
            e.kind = MenuEntry::choice;
            e.group = "Curve Shape";
            e.title = KMShaperSegmentShapeName(s);
            e.checked = s == shape;
            e.run = guarded([this, weakUnit, hit, s] {
                if (auto u = weakUnit.lock())
                    setCurve(KMShaperCurveWithSegmentShape(u->currentCurve(), hit, s));
            });
            menu.push_back(std::move(e));
        }
        menu.push_back(separator());
        MenuEntry del;
        del.title = "Delete Point";
        del.icon = "trash";
        del.destructive = true;
        // Point 0 cannot be deleted, so the curve keeps at least one point.
        del.enabled = hit != 0 && curve.count >= 2;
        del.run = guarded([this, weakUnit, hit] {
            if (auto u = weakUnit.lock()) setCurve(KMShaperCurveWithoutPoint(u->currentCurve(), hit));
        });
        menu.push_back(std::move(del));
    }
    menu.push_back(separator());
    // The parameter is a float, so it is rounded before comparing: 3.0 checks the third curve, and
    // a result outside 1 to 11 checks none.
    const int current = int(std::lround(values_[KMShaperParamCurve]));
    for (int n = 1; n <= 11; ++n) {
        MenuEntry e;
        e.kind = MenuEntry::choice;
        e.group = "Set Curve To";
        e.icon = "waveform.path";
        e.title = KMShaperCurveShapeName(n);
        e.checked = n == current;
        // Choosing a built-in curve is a parameter gesture, not a curve edit, so it goes through
        // setFromMenu.
        e.run = guarded([this, n] { setFromMenu(KMShaperParamCurve, float(n)); });
        menu.push_back(std::move(e));
    }
    return menu;
}

}  // namespace ostrel::shaper

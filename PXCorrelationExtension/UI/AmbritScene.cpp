// The analyzer scene's life, layout, per-tick poll and frame order.
#include "AmbritScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HostTime.h"
#include "PXCorrelationExtensionAudioUnit.h"
#include "QelBeat.h"
#include "QelBundle.h"
#include "QelNanoFrameLoop.h"
#include "QelNanoVGFonts.h"

namespace ostrel::ambrit {

namespace {

constexpr float kCorrelationEpsilon = 2e-4f;  // a change the display cannot show
constexpr float kLevelEpsilonDb = 0.5f;       // the readout's level has whole decibels
// Data older than this counts as stale. showsNew() asks for a frame when that state flips, and
// drawOverall() dims its bar after the same half second; if the two differ, the frame that dims
// the bar may not come on time.
constexpr double kStaleSeconds = 0.5;

QelFont avenir(QelFontWeight weight, double size, double fallbackSize) {
    return QelAvenir::font(weight, false, size, fallbackSize);
}

// Returns the face id, negative when loading failed. The drawing code tests for that before it
// uses a face. The fallback is attached only to a face that exists.
int registerFont(NVGcontext* vg, const char* name, const QelFont& font) {
    const int id = QelNanoVGFonts::loadFace(vg, name, font);
    if (id >= 0) QelNanoVGFonts::addSystemFallback(vg, id);
    return id;
}

}  // namespace

// --- Life --------------------------------------------------------------------------------------

AmbritScene::AmbritScene()
    : inputMeter(nvgRGBf(0.55f, 0.75f, 0.75f), 3, -60),
      versionText(QelBundle::main().app_name_version()),
      titleText("ambritTitle", avenir(QelFontWeight::medium, 40, 40), nvgRGBAf(1, 1, 1, 0.3f)),
      subtitleText("ambritSubtitle", avenir(QelFontWeight::medium, 15, 15),
                   nvgRGBAf(1, 1, 1, 0.3f)),
      titleSmallText("ambritTitleSmall", avenir(QelFontWeight::medium, 20, 20),
                     nvgRGBAf(1, 1, 1, 0.3f)),
      pillFont_(avenir(QelFontWeight::medium, 11.4, 12)),
      optionsFont_(avenir(QelFontWeight::medium, 13.3, 14)),
      readoutFont_(avenir(QelFontWeight::medium, 10.45, 11)),
      bannerFont_(avenir(QelFontWeight::semibold, 10.45, 11)),
      buttonFont_(avenir(QelFontWeight::semibold, 11.4, 12)) {
    // The order must match the numeric order of Pill, since placePills() uses one index for both
    // the pill and its button.
    static const char* const labels[5] = {"Preset", "View", "Bands", "Integration time", "More"};
    for (size_t i = 0; i < 5; ++i) pillButtons[i].accessibilityLabel = labels[i];
    // The mirror and the panel are members: their calls end with the scene.
    params.onChange = [this] { changed(); };
    panel.params = &params;
}

AmbritScene::~AmbritScene() { panel.params = nullptr; }

// A unit of another class leaves audioUnit_ empty: the mirror still follows its parameters, but
// tick() returns at once.
void AmbritScene::bind(const std::shared_ptr<au::AUAudioUnit>& unit) {
    audioUnit_ = std::dynamic_pointer_cast<PXCorrelationExtensionAudioUnit>(unit);
    if (unit) params.bind(*unit);
    updateMenus();
    requestFrame();
}

// view_ is a plain pointer, so it is handed out only while the view's token lives. Callers have to
// expect null.
QelNanoFrameLoop* AmbritScene::view() const { return viewAlive_.expired() ? nullptr : view_; }

void AmbritScene::requestFrame() {
    if (QelNanoFrameLoop* v = view()) v->setNeedsFrame();
}

void AmbritScene::attach(QelNanoFrameLoop& v) {
    view_ = &v;
    viewAlive_ = v.weakToken();
    v.setBackgroundColor(background1());
}

// Face ids belong to one context, so all of them are registered again for each new one, the
// panel's included.
void AmbritScene::contextCreated(NVGcontext* vg) {
    font = registerFont(vg, "ambrit", avenir(QelFontWeight::medium, 10.7, 11));
    fontBold = registerFont(vg, "ambritBold", avenir(QelFontWeight::semibold, 10.7, 11));
    fontValue = registerFont(vg, "ambritValue",
                             QelAvenir::digits(12, QelFontWeight::semibold, false, true));
    fontVersion = registerFont(vg, "ambritVersion", avenir(QelFontWeight::medium, 14, 14));
    panel.fontText = registerFont(vg, "ambritPanel", avenir(QelFontWeight::regular, 11.4, 12));
    panel.fontBold = registerFont(vg, "ambritPanelBold", avenir(QelFontWeight::semibold, 11.4, 12));
    // The cached images belonged to a context that no longer exists: forget, do not delete.
    for (QelNanoText* t : {&titleText, &subtitleText, &titleSmallText}) t->clear();
    shade_ = {};
    ramp_ = {};
}

// Here the context still lives, so the images are deleted through it before their handles are
// reset. An image of 0 means that none was made.
void AmbritScene::contextWillBeDestroyed(NVGcontext* vg) {
    for (QelNanoText* t : {&titleText, &subtitleText, &titleSmallText}) t->release(vg);
    for (Column* c : {&shade_, &ramp_}) {
        if (c->image != 0) nvgDeleteImage(vg, c->image);
        *c = {};
    }
}

void AmbritScene::layout(const QelNanoFrame& frame) {
    g = geometry(frame);
    placePills();
}

// The stored number is clamped to 0..3 before the conversion, and correlation stands in if the
// conversion still yields nothing.
AmbritView AmbritScene::currentView() const {
    return ambritView(std::clamp(params.intValue(kParamView), 0, 3))
        .value_or(AmbritView::correlation);
}

// --- Layout ------------------------------------------------------------------------------------

AmbritScene::Geometry AmbritScene::geometry(const QelNanoFrame& frame) const {
    // Every rectangle starts empty, and an empty one means that its part is not drawn. A hinge
    // that crosses the usable area splits it in two if the pane for the chrome is large enough;
    // otherwise the undivided layout at the end applies.
    Geometry out;
    const QelRect& s = frame.safe;
    const QelRect r{s.x + 12, s.y + 8, s.width - 24, s.height - 16};
    // Too small for anything: the geometry stays empty, and draw() stops after the chrome because
    // the bars have no width.
    if (r.width <= 80 || r.height <= 80) return out;
    const double titleH = r.height >= 300 ? 40 : 34;
    out.compact = r.width < 600;
    const bool historyOn = params.values[kParamShowHistory] >= 0.5f;

    const QelRect& h = frame.hingeRect;
    if (!h.isNull() && h.intersects(r)) {
        if (h.width < h.height) {
            // Panes side by side: the bands in the wider one, the chrome in the other.
            const QelRect left{r.minX(), r.minY(), std::max(0.0, h.minX() - r.minX()), r.height};
            const QelRect right{h.maxX(), r.minY(), std::max(0.0, r.maxX() - h.maxX()), r.height};
            const bool leftPrimary = left.width >= right.width;
            const QelRect& primary = leftPrimary ? left : right;
            const QelRect& side = leftPrimary ? right : left;
            // The chrome needs a pane at least 200 wide. It counts as compact there whatever the
            // full width is.
            if (side.width >= 200) {
                out.chrome = {side.minX(), side.maxY() - titleH, side.width, titleH};
                out.compact = true;
                if (historyOn) {
                    // The strip takes the lower 65 percent of the space above the chrome. With 200
                    // points it starts 70 down and is 130 high.
                    const QelRect a{side.minX(), side.minY(), side.width,
                                    std::max(0.0, side.height - titleH - 10)};
                    if (a.height >= 60)
                        out.history = {a.minX(), a.minY() + 0.35 * a.height, a.width,
                                       0.65 * a.height};
                }
                layoutPrimary(primary, out);
                return out;
            }
        } else {
            // Panes above and below: the bands on top, chrome and strip (or panel) below.
            const QelRect top{r.minX(), r.minY(), r.width, std::max(0.0, h.minY() - r.minY())};
            const QelRect bottom{r.minX(), h.maxY(), r.width, std::max(0.0, r.maxY() - h.maxY())};
            if (bottom.height >= 20 + titleH) {
                out.chrome = {bottom.minX(), bottom.maxY() - titleH, bottom.width, titleH};
                const QelRect a{bottom.minX(), bottom.minY() + 4, bottom.width,
                                std::max(0.0, bottom.height - titleH - 10)};
                // With a hinge and at least 120 points of height the pane holds the docked options
                // panel, which takes precedence over the history strip. A lower pane gets the
                // strip if history is on.
                if (frame.hasHinge && a.height >= 120)
                    out.deck = a;
                else if (historyOn && a.height >= 40)
                    out.history = a;
                layoutPrimary(top, out);
                return out;
            }
        }
    }

    out.chrome = {r.minX(), r.maxY() - titleH, r.width, titleH};
    QelRect a{r.minX(), r.minY(), r.width, std::max(0.0, r.height - titleH - 6)};
    if (historyOn && a.height >= 250) {
        // A fifth of the height, kept between 54 and 130. A height of 400 gives a strip of 80 and,
        // after the gap of 10, leaves 310 for the bands; a height of 250 would give 50 and is
        // raised to 54.
        const double hH = std::min(130.0, std::max(54.0, 0.2 * a.height));
        out.history = {a.minX(), a.maxY() - hH, a.width, hH};
        a.height -= hH + 10;
    }
    layoutPrimary(a, out);
    return out;
}

// Divides the area for the bands: title on top, axis at the left, frequency labels below, overall
// meter and input meter at the right. The bars get what the fixed parts leave, and other parts are
// placed from their edges.
void AmbritScene::layoutPrimary(const QelRect& a, Geometry& out) const {
    const double th = a.height < 200 ? 18 : 28;
    const double mW = a.width >= 360 ? QelNanoFrameLoop::meterColumnWidth + 6 : 0;
    // What the bars leave free on their right: a gap of 8 and the overall meter's 44, which make
    // 52, and with an input meter another gap of 8 and its column. Below a width of 360 the input
    // meter is dropped.
    const double right = mW > 0 ? mW + 8 + 44 + 8 : 52;
    const double w = std::max(0.0, a.width - 38 - right);
    out.title = {a.minX() + 38, a.minY(), w, th};
    out.axis = {a.minX(), a.minY() + th, 38, std::max(0.0, a.height - th - 18)};
    out.bars = {a.minX() + 38, a.minY() + th, w, out.axis.height};
    out.hz = {out.bars.minX(), out.bars.maxY(), out.bars.width, 18};
    out.overall = {out.bars.maxX() + 8, out.bars.minY(), 44, out.bars.height};
    if (mW > 0)
        out.meter = {out.overall.maxX() + 8, out.bars.minY() - 14, mW - 6, out.bars.height + 14};
}

// Caches text widths, since the pills are measured again in each frame. The key holds the font's
// address, not its contents, so pass a font that lives as long as the scene, not a temporary.
double AmbritScene::measure(const QelFont& face, const std::string& text) const {
    const auto key = std::make_pair(&face, text);
    if (auto it = measured_.find(key); it != measured_.end()) return it->second;
    if (measured_.size() >= 256) measured_.clear();  // banners of every run of flags
    return measured_[key] = QelNanoText::measure(face, text);
}

double AmbritScene::optionsWidth(const QelRect& chrome) const {
    if (chrome.width < 420) return 26;
    return std::ceil(measure(optionsFont_, "Options")) + 32;
}

// The added 34 or 36 is room around the text. The preset pill is also limited: a text 40 wide
// would give 76 and gets 96, one 200 wide would give 236 and gets 200.
double AmbritScene::pillWidth(Pill pill) const {
    auto w = [&](const std::string& text) { return std::ceil(measure(pillFont_, text)); };
    switch (pill) {
        case Pill::preset:
            return std::min(200.0, std::max(96.0, w(presetLabel()) + 36));
        case Pill::view:
            return w(AmbritParam::viewNames()[size_t(int(currentView()))]) + 34;
        case Pill::bands:
            return w(bandsLabel()) + 34;
        case Pill::time:
            return w(timeLabel()) + 34;
        case Pill::more:
            return 40;
    }
    return 40;
}

// Fills the chrome row from the left and leaves room for the options button at the right end. An
// empty chrome rectangle leaves all pills empty, because the limit then lies left of the start.
void AmbritScene::placePills() {
    const QelRect c = g.chrome;
    const double h = std::min(c.height - 8, 26.0);
    const double y = c.midY() - h / 2;
    const double reserve = optionsWidth(c) + 12;
    double x = c.minX();
    for (int i = 0; i < 5; ++i) {
        const Pill pill = Pill(i);
        const double w = pillWidth(pill);
        // The others leave room for the More pill and its gap.
        const double limit = c.maxX() - reserve - (pill == Pill::more ? 0 : 48);
        if (x + w > limit) {
            g.pills[size_t(i)] = {};  // a later, narrower pill may still fit here
            continue;
        }
        g.pills[size_t(i)] = {x, y, w, h};
        x += w + 8;
    }
    for (size_t i = 0; i < 5; ++i)
        setPillButton(i, g.pills[i], g.pills[i].isEmpty() || panel.isOpen);
}

// Runs in each frame, but calls back only when the frame or the hidden state really changed.
void AmbritScene::setPillButton(size_t index, const QelRect& frame, bool hidden) {
    PillButton& b = pillButtons[index];
    const bool same = b.frame.x == frame.x && b.frame.y == frame.y &&
                      b.frame.width == frame.width && b.frame.height == frame.height;
    if (same && b.hidden == hidden) return;
    b.frame = frame;
    b.hidden = hidden;
    if (onPillButtonsChanged) onPillButtonsChanged();
}

std::string AmbritScene::presetLabel() const {
    auto unit = audioUnit();
    auto preset = unit ? unit->currentPreset() : nullptr;
    return preset ? preset->name : "Preset";
}

// Spacings 2 and 3 have fixed names and ignore the band count. Otherwise a count of 32 reads "32
// bands", with " lin" added for spacing 1.
std::string AmbritScene::bandsLabel() const {
    const int spacing = params.intValue(kParamSpacing);
    if (spacing == 2) return "Octaves";
    if (spacing == 3) return "1/3 oct.";
    return std::to_string(params.intValue(kParamBanks)) + " bands" + (spacing == 1 ? " lin" : "");
}

std::string AmbritScene::timeLabel() const {
    // A value of 30 gives "500 ms" and 90 gives "1.5 s".
    const double ms = double(params.values[kParamTime]) * 1000 / 60;  // sixtieths of a second
    char text[32];
    if (ms >= 1000)
        std::snprintf(text, sizeof text, "%.2g s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

// --- Tick --------------------------------------------------------------------------------------

bool AmbritScene::tick() {
    // Polls the engine, advances the model and returns whether a frame is worth drawing. Without a
    // unit nothing is polled and no frame is asked for. The order matters: the view is set before
    // snapshots are pulled for it, and holds and history follow the new data.
    const double now = AmbritModel::mediaTime();
    auto unit = audioUnit();
    if (!unit) return false;

    float dt = 1.0f / 120;
    if (lastTickTime > 0) {
        const double d = now - lastTickTime;
        // The step is kept between 1 ms and 100 ms, so a pause of several seconds does not make
        // the holds jump. The first tick assumes 1/120 s.
        dt = d <= 0.001 ? 0.001f : float(std::min(0.1, d));
    }
    lastTickTime = now;

    const AmbritView v = currentView();
    bool changed = false;
    if (v != viewShown) {
        viewShown = v;
        model.setView(v);
        changed = true;
    }

    bool fresh = false;
    if (frozen) {
        // Read and thrown away: the read keeps the engine's intake open.
        AmbritSnapshot scratch{};
        unit->readSnapshot(&scratch);
    } else {
        // Every waiting snapshot in this tick, so the display never lags the engine.
        while (model.pull(*unit, v, params.values[kParamWarn])) fresh = true;
    }

    float msPeak[2] = {}, msRms[2] = {};
    // The meters are read while frozen too: freezing stops the bands, not the input meter.
    unit->readInputMeterPeak(meterPeak.data(), meterRms.data());
    unit->readMidSideMeterPeak(msPeak, msRms);
    // Without a fresh snapshot and without an input peak nothing is fed, and the meter asks for
    // frames only as long as it is animating.
    if (fresh || meterPeak[0] > 0 || meterPeak[1] > 0)
        inputMeter.feed({meterPeak[0], meterPeak[1], msPeak[0], msPeak[1]},
                        {meterRms[0], meterRms[1], msRms[0], msRms[1]});
    const bool animating = inputMeter.animating();

    const auto& holds = AmbritParam::holdSeconds();
    const float holdSeconds =
        float(holds[size_t(std::clamp(params.intValue(kParamHold), 0, int(holds.size()) - 1))]);
    const Range r = range(v, params.intValue(kParamScale));
    const bool holdsMoved = model.runHolds(dt, holdSeconds, params.values[kParamHoldDecay],
                                           (r.hi - r.lo) * 0.5f, fresh);

    QelBeatTransport transport = qel_beat_empty_reading();
    if (const QelBeatShared* beat = unit->beatShared()) {
        // The host's transport counts only if its slot has a source and was updated within the
        // last half second; otherwise the history gets the empty reading.
        const QelBeatTransport t = qel_beat_read_slot(&beat->host);
        if (t.source != 0 && qel_beat_host_seconds(platform::hostTime()) - t.updated < 0.5)
            transport = t;
    }
    // Taken before the push, so that the loop below looks only at columns added by this tick. Its
    // start is also limited to the ring's length, so no slot is read twice after a long gap.
    const int64_t before = model.historyTotal;
    const bool pushed = model.pushHistory(now, transport, frozen);
    // The newest column with a value: silence keeps sending snapshots, but its columns are
    // gaps, and once the last value has scrolled out there is nothing left to move.
    for (int64_t c = std::max(before, model.historyTotal - AmbritModel::kHistoryColumns);
         c < model.historyTotal; ++c)
        if (!std::isnan(model.history[size_t(c % AmbritModel::kHistoryColumns)]))
            lastCurveTime = now;

    // Holds that crept by a rounding step of a steady value are no more visible than the step.
    bool needs = changed || animating || showsNew(r, now, fresh || holdsMoved);
    // The strip scrolls until its newest data has left it.
    if (pushed && params.values[kParamShowHistory] >= 0.5f)
        needs = needs || params.values[kParamHistoryLength] + 0.5 > now - lastCurveTime;
    // A frame to hide a readout the pointer left alone.
    if (readoutShown) needs = needs || now - lastPointerMove > 4;
    return needs;
}

// Compares the model with what the last frame drew, as remember() kept it, not with the previous
// tick. A slow drift thus adds up until it passes the threshold, instead of being missed step by
// step.
bool AmbritScene::showsNew(const Range& r, double now, bool moved) const {
    const AmbritModel& m = model;
    // Data going stale dims the bars even when no snapshot comes.
    if ((now - m.lastDataTime < kStaleSeconds) != shown.recent) return true;
    if (!moved) return false;
    // A live host renders silence as well as music: snapshots keep coming, but a decaying or
    // steady input changes nothing one can see, and then no frame is drawn.
    if (m.layout != shown.layout || m.count != shown.count || m.settled != shown.settled ||
        m.overallActive != shown.overallActive)
        return true;
    if (std::fabs(m.overall - shown.overall) > kCorrelationEpsilon ||
        std::fabs(m.overallMinHold - shown.overallMinHold) > kCorrelationEpsilon)
        return true;
    // Scaled to the view's range: a range from -1 to 1 gives 2e-4.
    const float valueEpsilon = 1e-4f * (r.hi - r.lo);
    auto apart = [&](float a, float b) {
        // Two NaN values count as equal, because the difference is NaN and compares false. A
        // change to or from NaN counts as visible.
        return std::isnan(a) != std::isnan(b) || std::fabs(a - b) > valueEpsilon;
    };
    // The counts were found equal above, so the remembered vectors have an entry for each band.
    // This loop must stay behind that test.
    for (int i = 0; i < m.count; ++i) {
        const AmbritBand& b = m.bands[size_t(i)];
        const size_t k = size_t(i);
        // Bit 0 is active and bit 1 the warning, so an active band with a warning gives 3.
        // remember() has to pack them the same way.
        if (uint8_t(b.active | b.warn << 1) != shown.flags[k]) return true;
        if (apart(b.value, shown.value[k]) || apart(b.holdHi, shown.holdHi[k]) ||
            apart(b.holdLo, shown.holdLo[k]))
            return true;
        if (std::fabs(b.corr - shown.corr[k]) > kCorrelationEpsilon) return true;
        // A moving level matters only while the readout prints it.
        if (readoutShown && std::fabs(b.levelDb - shown.level[k]) > kLevelEpsilonDb) return true;
    }
    return false;
}

// Copies what showsNew() compares. A value added to one of the two has to be added to the other.
void AmbritScene::remember(double now) {
    const AmbritModel& m = model;
    shown.layout = m.layout;
    shown.count = m.count;
    shown.settled = m.settled;
    shown.recent = now - m.lastDataTime < kStaleSeconds;
    shown.overallActive = m.overallActive;
    shown.overall = m.overall;
    shown.overallMinHold = m.overallMinHold;
    const size_t n = size_t(m.count);
    shown.value.resize(n);
    shown.holdHi.resize(n);
    shown.holdLo.resize(n);
    shown.corr.resize(n);
    shown.level.resize(n);
    shown.flags.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const AmbritBand& b = m.bands[i];
        shown.value[i] = b.value;
        shown.holdHi[i] = b.holdHi;
        shown.holdLo[i] = b.holdLo;
        shown.corr[i] = b.corr;
        shown.level[i] = b.levelDb;
        shown.flags[i] = uint8_t(b.active | b.warn << 1);
    }
}

// --- Frame -------------------------------------------------------------------------------------

void AmbritScene::draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) {
    // Paints from back to front: background, bands, meters, history, chrome, readout, and the
    // options panel last, on top of everything. The geometry is computed anew because the frame
    // and the history switch may have changed since the last one.
    const double now = AmbritModel::mediaTime();
    const float width = float(frame.bounds.width), height = float(frame.bounds.height);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, width, height);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, height, background0(), background1()));
    nvgFill(vg);

    g = geometry(frame);
    placePills();
    // Done before the early return below. Otherwise a scene too narrow for the bars would find the
    // same differences at each tick and keep asking for frames.
    remember(now);
    if (g.bars.width <= 20) {
        drawChrome(vg, ui, frame);
        return;
    }

    const AmbritView v = currentView();
    const int scale = params.intValue(kParamScale);
    drawTitle(vg, frame);
    drawBandDisplay(vg, ui, frame, v, range(v, scale), scale);
    drawOverall(vg, ui, frame);
    if (g.meter.height > 40) inputMeter.draw(vg, g.meter, frame, ui, fontValue, 7901, false);
    if (g.history.height > 0) drawHistory(vg, frame);
    drawChrome(vg, ui, frame);
    drawReadout(vg, ui, frame, v);
    // The panel's callback holds the scene weakly and does nothing once it is gone.
    std::weak_ptr<AmbritScene*> alive = self_;
    panel.draw(vg, ui, frame, g.chrome.minY() - 6, optionsButtonRect,
               g.deck.height > 0 ? std::optional<QelRect>(g.deck) : std::nullopt,
               [alive](const AmbritOptionsPanel::Action& a) {
                   if (const auto self = alive.lock()) (*self)->panelAction(a);
               });
}

void AmbritScene::clearAll() {
    model.resetHolds();
    // NaN marks a gap, so the strip empties while historyTotal and with it the write position stay
    // as they are.
    std::fill(model.history.begin(), model.history.end(), std::numeric_limits<float>::quiet_NaN());
    requestFrame();
}

}  // namespace ostrel::ambrit

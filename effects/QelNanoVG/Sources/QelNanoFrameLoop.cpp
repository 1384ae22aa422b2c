/*
 * Drives a NanoVG scene from a display link: decides when the view can be seen, runs the clock
 * only then, and draws a frame only when something has asked for one. Requests, input and layout
 * set needsFrame_; the next tick, or the caller itself when no clock runs, passes it to
 * renderIfNeeded. That draws the whole surface, the rectangles the scene names, or the difference
 * QelNanoDamage finds against the last frame. Ticks that draw nothing lower the clock's rate, and
 * slow submissions skip one tick. Pointer state gathers in ui_ between frames and is cleared after
 * each frame drawn.
 */
#include "QelNanoFrameLoop.h"

#include <algorithm>
#include <cmath>

#include "HostTime.h"
#include "QelNanoLog.h"

namespace {

// Only ticks count this down, each forcing one frame, so at 60 ticks a second a warm-up lasts
// about a second.
constexpr int kWarmupFrames = 60;
constexpr int kIdleTicksBeforeSlowing = 60;
// Ticks left out of the refresh measurement after a rate change, while the link's intervals may
// still be those of the old rate.
constexpr int kRateSettleTicks = 2;
// Serves twice: as the period of the poll timer while hidden, and as the shortest time between
// visibility checks made by ticks.
constexpr double kVisibilityPollSeconds = 0.25;
constexpr double kVisibilityPollTolerance = 0.05;
constexpr double kWindowWatchdogSeconds = 0.5;
// nanovg's antialiasing (1 << 0) and stencil-stroke (1 << 1) creation flags. How many frames
// are in flight is the GL driver's business.
constexpr int kContextFlags = (1 << 0) | (1 << 1);

// Compared with the link's timestamps in displayLinkTick, so both must count seconds from the same
// origin.
double mediaTime() { return ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime()); }
const char* boolText(bool b) { return b ? "true" : "false"; }
// Truncates towards zero and gives the long that the %ld fields of the log calls need.
long whole(double v) { return long(v); }

}  // namespace

// Shared by all loops and set back to 44 before every scene draw, so what one draw writes does not
// reach the next; 40 holds only until the first draw.
double QelNanoFrameLoop::meterColumnWidth = 40;

// The link's handler can outlive the loop, so view_ may be used only after alive_ has shown the
// loop still exists. An orphaned link stops itself here.
void QelWeakTarget::tick(QelDisplayLink& link, QelDisplayLinkTime time) const {
    if (alive_.expired()) {
        link.invalidate();
        return;
    }
    view_->displayLinkTick(time);
}

QelNanoFrameLoop::QelNanoFrameLoop(QelNanoViewPlatform& platform) : platform_(platform) {}

QelNanoFrameLoop::~QelNanoFrameLoop() { teardown(); }

// Runs once, from the destructor or earlier. The flag goes up first, so calls that come back in
// while the parts are taken down find the loop closed. The clock and the timer stop before the
// context goes, so neither can ask for a frame without one.
void QelNanoFrameLoop::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    if (displayLink_) {
        displayLink_->invalidate();
        displayLink_.reset();
    }
    if (visibilityTimer_) {
        visibilityTimer_->invalidate();
        visibilityTimer_.reset();
    }
    deleteContext();
}

void QelNanoFrameLoop::deleteContext() {
    if (!vg_) return;
    // The scene hears first, while the context still exists, so it can free what it made in it.
    // Then the damage wrapper goes, and the context last, since the wrapper's callbacks are
    // installed in it.
    if (auto scene = scene_.lock()) scene->contextWillBeDestroyed(vg_);
    damage_.reset();  // gives the context its own back end back
    platform_.deleteContext(vg_);
    vg_ = nullptr;
}

void QelNanoFrameLoop::setBackgroundColor(NVGcolor color) {
    // An equal colour must not cost a whole repaint. A new one makes the next frame whole, because
    // pixels outside the damage would keep the old colour; needsFrame_ is left as it was.
    const bool same = color.r == background_.r && color.g == background_.g &&
                      color.b == background_.b && color.a == background_.a;
    background_ = color;
    platform_.setBackgroundColor(color);
    if (damage_) damage_->setBackground(color);
    if (!same) fullFrame_ = true;
}

// --- Configuration

void QelNanoFrameLoop::setScene(const std::shared_ptr<QelNanoScene>& scene) {
    // Held weakly: the scene's owner must keep it alive, and each use locks it and does without
    // when it is gone.
    scene_ = scene;
    if (scene) scene->attach(*this);
    platform_.setNeedsLayout();
    needsFrame_ = true;
}

// The lowest rate allowed comes first, then twice the rate wanted. A rate of 120 gives {60, 120,
// 120}, or {10, 30, 30} when idle; 24 gives {24, 24, 24}, or {10, 24, 24} when idle. Rates below 1
// become 1.
QelFrameRateRange QelNanoFrameLoop::frameRateRange(float rate, bool idle) {
    float b = std::max(1.0f, rate);  // NaN gives 1
    if (idle) {
        b = std::min(b, 30.0f);
        return {std::min(b, 10.0f), b, b};
    }
    return {std::min(b, 60.0f), b, b};
}

// The seconds between ticks for a range on a given screen: preferred 120 on a 60 Hz screen gives
// 1/60. A maximum below 1 or a screen rate of 0 sets no limit. The result is at most one second.
double QelNanoFrameLoop::linkInterval(QelFrameRateRange range, int screenFps) {
    double rate = std::max(1.0, double(range.preferred));  // NaN gives 1
    if (range.maximum >= 1) rate = std::min(rate, double(range.maximum));
    if (screenFps > 0) rate = std::min(rate, double(screenFps));
    return 1 / rate;
}

void QelNanoFrameLoop::setPreferredFrameRate(float rate) {
    const float old = preferredFrameRate_;
    preferredFrameRate_ = rate;
    if (rate == old) return;  // NaN never equals, so a NaN on either side applies the range
    // Without a link the rate is only stored; updateDisplayLink applies it when it creates one.
    if (!displayLink_) return;
    displayLink_->setPreferredFrameRateRange(frameRateRange(rate, idleSlowed_));
}

void QelNanoFrameLoop::setIdleSlowed(bool idle) {
    // Called on every busy tick, so an unchanged state must return here; otherwise the settle
    // count would restart each time and the refresh interval would never be measured.
    if (idleSlowed_ == idle) return;
    idleSlowed_ = idle;
    idleTicks_ = 0;
    rateSettleTicks_ = kRateSettleTicks;
    if (displayLink_)
        displayLink_->setPreferredFrameRateRange(frameRateRange(preferredFrameRate_, idle));
}

// --- Frame requests

void QelNanoFrameLoop::setNeedsFrame() {
    if (tornDown_) return;
    needsFrame_ = true;
    setIdleSlowed(false);
    // With a clock running the next tick draws, so several requests share one frame. Without one,
    // nothing else would, and the frame is drawn before this returns.
    if (!displayLink_ && computeVisibility()) renderIfNeeded();
}

void QelNanoFrameLoop::setNeedsWarmup() {
    warmupFrames_ = kWarmupFrames;
    setNeedsFrame();
}

void QelNanoFrameLoop::armFirstFrameWatchdog(double seconds) {
    // Each arming outdates the ones before, so of several quick window changes only the last can
    // reset the renderer.
    const int generation = ++watchdogGeneration_;
    const int framesAtArming = framesRendered_;
    std::weak_ptr<void> alive = alive_;
    platform_.dispatchAfter(seconds, [this, alive, generation, framesAtArming, seconds] {
        if (alive.expired() || tornDown_) return;
        if (generation != watchdogGeneration_) return;
        // Without a window or a size no frame could have been drawn, so its absence is no failure.
        const QelRect b = platform_.bounds();
        if (!platform_.hasWindow() || b.width <= 0 || b.height <= 0) return;
        if (framesRendered_ != framesAtArming) return;
        qel::viewLog().error(
            "watchdog: no frame %.*f s after appearing (bounds %ldx%ld, drawable %ldx%ld, link %s, "
            "context %s, "
            "failed %s): renderer re-initialised",
            1, seconds, whole(b.width), whole(b.height), whole(drawableSize_.width),
            whole(drawableSize_.height), boolText(displayLink_ != nullptr),
            boolText(vg_ != nullptr), boolText(vgFailed_));
        resetRenderer();
    });
}

// Starts again from nothing: the context goes, a remembered failure is forgotten so that
// ensureContext tries once more, and the clock is wanted even if it was not before.
void QelNanoFrameLoop::resetRenderer() {
    deleteContext();
    vgFailed_ = false;
    setDrawableFromBounds();
    wantsDisplayLink_ = true;
    updateVisibility("watchdog");
    setNeedsWarmup();
    // setNeedsWarmup draws only when the view counts as visible; renderIfNeeded does not ask that,
    // so this tries even when an ancestor hides the view. If the frame was already drawn,
    // needsFrame_ is clear and nothing happens.
    if (!displayLink_) renderIfNeeded();
}

// --- Visibility and the clock

bool QelNanoFrameLoop::computeVisibility() const {
    if (inBackground_ || !platform_.hasWindow()) return false;
    const QelRect b = platform_.bounds();
    // Written as a negation so that NaN sizes are refused too.
    if (!(b.width > 0 && b.height > 0)) return false;
    return platform_.ancestorsShowView();
}

void QelNanoFrameLoop::updateVisibility(const char* reason) {
    if (tornDown_) return;
    // Stamped on every check, whatever caused it, so ticks check again only after a quarter of a
    // second without one.
    lastVisibilityCheck_ = mediaTime();
    const bool visible = computeVisibility();
    if (visible != isVisibleOnScreen_) {
        isVisibleOnScreen_ = visible;
        const QelRect b = platform_.bounds();
        qel::viewLog().info("visibility: %s (%s), bounds %ldx%ld, window %s",
                            visible ? "visible" : "not visible", reason, whole(b.width),
                            whole(b.height), boolText(platform_.hasWindow()));
    }
    updateDisplayLink(reason);
}

// Brings the clock and the poll timer in line with the current state, and can be called at any
// time: what already fits is left alone. The clock needs a visible view and the poll a hidden one,
// so the two never run together.
void QelNanoFrameLoop::updateDisplayLink(const char* reason) {
    if (tornDown_) return;
    const bool window = platform_.hasWindow();
    if (wantsDisplayLink_ && window && isVisibleOnScreen_) {
        if (!displayLink_) {
            // The handler copies this target, not the loop's pointer alone, so a late tick can
            // find out that the loop is gone.
            QelWeakTarget target(*this);
            displayLink_ = platform_.createDisplayLink(
                [target](QelDisplayLink& link, QelDisplayLinkTime time) {
                    target.tick(link, time);
                });
            if (displayLink_) {
                displayLink_->setPreferredFrameRateRange(
                    frameRateRange(preferredFrameRate_, idleSlowed_));
                ++clockStarts_;
                ticksThisRun_ = 0;
                qel::viewLog().info("clock started (%s): starts %ld, stops %ld, ticks so far %ld",
                                    reason, clockStarts_, clockStops_, ticksTotal_);
            }
        }
    } else if (displayLink_) {
        // This may run inside the link's own tick, which is why displayLinkTick looks at
        // displayLink_ again after updateVisibility.
        displayLink_->invalidate();
        displayLink_.reset();
        ++clockStops_;
        qel::viewLog().info(
            "clock stopped (%s): wanted %s, window %s, visible %s, ticks this run %ld, starts %ld, "
            "stops %ld, ticks "
            "so far %ld",
            reason, boolText(wantsDisplayLink_), boolText(window), boolText(isVisibleOnScreen_),
            ticksThisRun_, clockStarts_, clockStops_, ticksTotal_);
    }

    // The poll catches an ancestor becoming visible again, which tells the view nothing.
    if (wantsDisplayLink_ && window && !isVisibleOnScreen_ && !inBackground_) {
        // In the background there is no poll, as enterForeground checks visibility itself.
        if (!visibilityTimer_) {
            std::weak_ptr<void> alive = alive_;
            visibilityTimer_ = platform_.createRepeatingTimer(
                kVisibilityPollSeconds, kVisibilityPollTolerance, [this, alive] {
                    if (alive.expired()) return;
                    updateVisibility("poll");
                });
        }
    } else if (visibilityTimer_) {
        visibilityTimer_->invalidate();
        visibilityTimer_.reset();
    }
}

// --- Toolkit events

void QelNanoFrameLoop::didMoveToWindow() {
    if (tornDown_) return;
    const bool window = platform_.hasWindow();
    const QelRect b = platform_.bounds();
    qel::viewLog().info("didMoveToWindow: window %s, bounds %ldx%ld", boolText(window),
                        whole(b.width), whole(b.height));
    if (window) {
        stats_.screenMaximumFPS = screenMaximumFramesPerSecond();
        // Set before updateVisibility, which is what creates the clock.
        if (startsDisplayLinkWithWindow_) wantsDisplayLink_ = true;
        vgFailed_ = false;  // a failed context is tried again
        warmupFrames_ = kWarmupFrames;
        needsFrame_ = true;
        fullFrame_ = true;
    }
    updateVisibility("window");
    platform_.setNeedsLayout();
    if (window) armFirstFrameWatchdog(kWindowWatchdogSeconds);
}

double QelNanoFrameLoop::clampedRenderScale() const { return std::clamp(renderScale_, 0.25, 1.0); }

void QelNanoFrameLoop::setDrawableFromBounds() {
    const QelRect b = platform_.bounds();
    if (!(b.width > 0 && b.height > 0)) return;
    const double scale = platform_.displayScale() * clampedRenderScale();
    if (!(scale > 0)) return;
    drawableSize_ = {std::round(b.width * scale), std::round(b.height * scale)};
}

void QelNanoFrameLoop::layoutSubviews() {
    if (tornDown_) return;
    const double scale = platform_.displayScale() * clampedRenderScale();
    if (!(scale > 0)) return;
    const QelRect b = platform_.bounds();
    const QelSize size{std::round(b.width * scale), std::round(b.height * scale)};
    // An empty size does not replace the last good one. Only a real change of pixels starts a
    // warm-up, but each layout makes the next frame whole.
    if (size.width > 0 && size.height > 0 &&
        (size.width != drawableSize_.width || size.height != drawableSize_.height)) {
        qel::viewLog().debug("layout: %ldx%ld pt, drawable %ldx%ld, window %s", whole(b.width),
                             whole(b.height), whole(size.width), whole(size.height),
                             boolText(platform_.hasWindow()));
        drawableSize_ = size;
        warmupFrames_ = kWarmupFrames;
    }
    // The scene is laid out with the new geometry before the frame that may be drawn at the end of
    // this method.
    if (auto scene = scene_.lock()) scene->layout(*this, frameInfo());
    fullFrame_ = true;
    updateVisibility("layout");
    needsFrame_ = true;
    setIdleSlowed(false);
    if (!displayLink_ && isVisibleOnScreen_) renderIfNeeded();
}

void QelNanoFrameLoop::enterBackground(QelBackgroundSource source, const void* windowScene) {
    // A notice about another window scene is not for this view. One without a scene, or one that
    // comes while the view has no window, is accepted.
    if (windowScene && platform_.hasWindow() && platform_.windowScene() != windowScene) return;
    // Both sources share one flag, so when the host and the scene each report the same change the
    // second does nothing.
    if (inBackground_) return;
    inBackground_ = true;
    updateVisibility(source == QelBackgroundSource::scene ? "scene background" : "host background");
}

void QelNanoFrameLoop::enterForeground(QelBackgroundSource source, const void* windowScene) {
    if (windowScene && platform_.hasWindow() && platform_.windowScene() != windowScene) return;
    if (!inBackground_) return;
    inBackground_ = false;
    warmupFrames_ = kWarmupFrames;
    needsFrame_ = true;
    fullFrame_ = true;
    updateVisibility(source == QelBackgroundSource::scene ? "scene foreground" : "host foreground");
    // Draws at once, even when the clock has just started, rather than leave the first frame to a
    // tick.
    if (isVisibleOnScreen_) renderIfNeeded();
}

// --- Pointer input: one pointer; a press and its release are each seen by one frame.

void QelNanoFrameLoop::afterInput() {
    if (tornDown_) return;
    needsFrame_ = true;
    inputFrame_ = true;  // what the pointer changes is the scene's to know, not its damage's
    setIdleSlowed(false);
    if (!displayLink_ && computeVisibility()) renderIfNeeded();
}

void QelNanoFrameLoop::endTouch() {
    // pressed is cleared only after a frame, so finding it set means press and release fell
    // between two frames. down then stays true, and renderIfNeeded delivers the release once the
    // press has been drawn.
    if (ui_.pressed) {
        pendingRelease_ = true;  // no frame has seen the press yet
    } else {
        ui_.down = false;
        ui_.released = true;
    }
}

void QelNanoFrameLoop::touchBegan(QelPoint p) {
    ui_.mx = p.x;
    ui_.my = p.y;
    ui_.down = true;
    ui_.pressed = true;
    afterInput();
}

void QelNanoFrameLoop::touchMoved(QelPoint p) {
    ui_.mx = p.x;
    ui_.my = p.y;
    afterInput();
}

void QelNanoFrameLoop::touchEnded(QelPoint p) {
    ui_.mx = p.x;
    ui_.my = p.y;
    endTouch();
    afterInput();
}

void QelNanoFrameLoop::touchCancelled() {
    endTouch();
    afterInput();
}

void QelNanoFrameLoop::hover(QelPoint p) {
    ui_.mx = p.x;
    ui_.my = p.y;
    // Unlike a touch, hovering does not draw or raise the rate here. It waits for the next tick,
    // whose frame then ends the idle slowing.
    needsFrame_ = true;
    inputFrame_ = true;
}

// --- The tick and the frame

void QelNanoFrameLoop::displayLinkTick(QelDisplayLinkTime time) {
    if (tornDown_) return;
    ++ticksThisRun_;
    ++ticksTotal_;
    if (time.timestamp >= lastVisibilityCheck_ + kVisibilityPollSeconds) {
        updateVisibility("tick");
        if (!displayLink_) return;  // that stopped the clock
    }
    {
        qel::Signpost span("tick");
        if (!idleSlowed_) {
            if (rateSettleTicks_ < 1) {
                // Intervals outside 1 to 100 ms are taken as hiccups and dropped.
                const double interval = time.targetTimestamp - time.timestamp;
                if (interval > 0.001 && interval < 0.1) {
                    // A running mean that gives the new interval a fifth of the weight: 20 ms so
                    // far and a tick of 10 ms give 18 ms. The first measurement is taken as it is.
                    stats_.refreshInterval = stats_.measuredTicks != 0
                                                 ? 0.2 * interval + 0.8 * stats_.refreshInterval
                                                 : interval;
                    ++stats_.measuredTicks;
                }
            } else {
                --rateSettleTicks_;
            }
        } else if (rateSettleTicks_ > 0) {
            // While slowed nothing is measured, since the idle interval would raise the limit that
            // decides when a submission counts as slow.
            --rateSettleTicks_;
        }
        // The scene is ticked even when this tick draws nothing to let the GPU drain, so its own
        // timing does not depend on drawing.
        if (auto scene = scene_.lock())
            if (scene->tick(*this)) needsFrame_ = true;
        if (warmupFrames_ > 0) {
            --warmupFrames_;
            needsFrame_ = true;
        }
    }
    // A tick skipped for draining leaves needsFrame_ set, so the frame is put off by one tick, not
    // lost, and the tick does not count as idle.
    bool drew = false;
    if (drainTicks_ < 1)
        drew = renderIfNeeded();
    else
        --drainTicks_;
    // Drawing calls into the scene, which may have torn the loop down.
    if (tornDown_) return;
    if (!drew && !needsFrame_) {
        ++idleTicks_;
        if (idleTicks_ >= kIdleTicksBeforeSlowing) setIdleSlowed(true);
    } else {
        idleTicks_ = 0;
        setIdleSlowed(false);
    }
}

NVGcontext* QelNanoFrameLoop::ensureContext() {
    if (vg_) return vg_;
    // A failure is remembered so that creation is not tried on every tick; a move to a window or
    // resetRenderer clears it.
    if (vgFailed_) return nullptr;
    NVGcontext* vg = platform_.createContext(kContextFlags);
    if (!vg) {
        vgFailed_ = true;
        qel::viewLog().error("nvgCreateGL3 returned NULL");
        return nullptr;
    }
    qel::viewLog().info("NanoVG context created (drawable %ldx%ld)", whole(drawableSize_.width),
                        whole(drawableSize_.height));
    vg_ = vg;
    fullFrame_ = true;
    // Wraps the context's back end before the scene is told of the context, so whatever the scene
    // does with it already goes through the wrapper. A new context has no last frame, hence the
    // whole one.
    damage_ = std::make_unique<QelNanoDamage>(vg_, platform_.layerHost());
    damage_->setBackground(background_);
    if (auto scene = scene_.lock()) scene->contextCreated(vg_, *this);
    return vg_;
}

bool QelNanoFrameLoop::renderIfNeeded() {
    // A request made by the scene while it draws must not start a second frame inside the first;
    // it only leaves needsFrame_ set for later.
    if (inRender_ || tornDown_ || !needsFrame_) return false;
    auto scene = scene_.lock();
    if (!scene || !platform_.hasWindow()) return false;
    const QelRect b = platform_.bounds();
    if (!(b.width > 0 && b.height > 0)) return false;
    if (!(drawableSize_.width > 0 && drawableSize_.height > 0)) return false;
    if (!ensureContext()) return false;

    inRender_ = true;
    bool drawn = false;
    if (scene->comparesFrames()) {
        // The frame is drawn once and compared with the last: only what changed is repainted.
        if (!fullFrame_)
            drawn = platform_.performPartialRender([&] { drawCompared(*scene, true); });
        if (!drawn) drawn = platform_.performRender([&] { drawCompared(*scene, false); });
    } else {
        // Only what changed, where the surface still holds the last frame and the scene says
        // what.
        constexpr int kMaxDamage = 4;
        QelRect damage[kMaxDamage];
        int damaged = 0;
        if (!fullFrame_ && !inputFrame_) {
            // The clamp keeps a scene's wrong count inside the array. A count of 0 means a whole
            // frame here, whereas in drawCompared it means that nothing needs painting.
            damaged =
                std::clamp(scene->frameDamage(frameInfo(), damage, kMaxDamage), 0, kMaxDamage);
        }
        drawn = damaged > 0 &&
                platform_.performPartialRender([&] { drawRegions(*scene, damage, damaged); });
        if (!drawn) drawn = platform_.performRender([&] { drawFrame(*scene); });
        if (drawn && damage_) damage_->forget();  // a later compared frame starts whole
    }
    inRender_ = false;
    if (!drawn) return false;

    // Deferred release: the press had its frame; now the release gets one.
    if (pendingRelease_) {
        // A tap shorter than a frame thus gets two: the first sees pressed and down, the second
        // released and no longer down. The flag is cleared first, so the nested call cannot come
        // back here for the same release.
        pendingRelease_ = false;
        ui_.down = false;
        ui_.released = true;
        needsFrame_ = true;
        setIdleSlowed(false);
        if (!displayLink_ && computeVisibility()) renderIfNeeded();
    }
    return true;
}

void QelNanoFrameLoop::drawFrame(QelNanoScene& scene) {
    qel::Signpost drawSpan("draw");
    // Cleared before the scene draws, so a request made during the draw survives and brings
    // another frame.
    needsFrame_ = false;
    ++framesRendered_;
    const QelNanoFrame frame = frameInfo();
    if (!firstFrameDrawn_) {
        firstFrameDrawn_ = true;
        qel::viewLog().info("first frame: %ldx%ld pt, display link %s", whole(frame.bounds.width),
                            whole(frame.bounds.height), boolText(displayLink_ != nullptr));
    }
    {
        qel::Signpost span("beginFrame");
        nvgBeginFrame(vg_, float(frame.bounds.width), float(frame.bounds.height),
                      float(frame.pixelRatio));
    }
    {
        qel::Signpost span("encode");
        ui_.hot = 0;
        ui_.consumed = false;
        meterColumnWidth = 44;
        scene.draw(vg_, ui_, frame);
    }
    double flushSeconds = 0;
    {
        qel::Signpost span("flush");
        const uint64_t t0 = ostrel::platform::hostTime();
        // In a compared frame this only hands the calls to the recording wrapper, so drawCompared
        // times the playing itself.
        nvgEndFrame(vg_);
        flushSeconds = ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime() - t0);
    }
    // A slow submission: let the GPU drain for one tick instead of queueing more work.
    if (flushSeconds > 0.5 * stats_.refreshInterval) drainTicks_ = 1;
    // The surface now counts as holding a complete frame, so the next one may be partial.
    fullFrame_ = false;
    inputFrame_ = false;
    afterFrame();
}

// Records the scene once, finds the rectangles that differ, then plays the calls into them, or
// over everything when the surface does not hold the last frame. The order is fixed: record,
// damage, prepare, play, commit.
void QelNanoFrameLoop::drawCompared(QelNanoScene& scene, bool keepSurface) {
    if (!damage_) return drawFrame(scene);
    damage_->beginRecording();
    drawFrame(scene);  // kept, not drawn
    damage_->endRecording();
    qel::Signpost span("play");
    const uint64_t t0 = ostrel::platform::hostTime();
    const int w = int(drawableSize_.width), h = int(drawableSize_.height);
    constexpr int kMaxDamage = 4;
    QelRect rects[kMaxDamage];
    const int count = damage_->damage(w, h, rects, kMaxDamage);
    if (!keepSurface) {
        damage_->prepare(w, h);
        damage_->playWhole();
    } else if (count == 0) {
        // The surface already shows this frame, so nothing is played, yet the frame is still
        // committed as the last one.
        ++unchangedFrames_;
    } else {
        damage_->prepare(w, h);
        ++partialFrames_;
        damage_->copyUnderlay(rects, count);
        for (int k = 0; k < count; ++k) {
            // The flag says that the underlay will replace every pixel of the region, which makes
            // clearing it first needless.
            platform_.beginRegion(rects[k], damage_->coversRegions());
            damage_->playRegion(rects[k]);
            ++partialPasses_;
        }
        platform_.endRegions();
    }
    if (qel::signpostsEnabled()) {
        // Adds up the rectangles' pixels: one of 200 x 100 on a surface of 1000 x 800 is 2.5 %.
        double area = 0;
        for (int k = 0; k < count; ++k) area += rects[k].width * rects[k].height;
        qel::frameLog().debug(
            "compared: %d calls, %d in the underlay, %d in the overlay, %d rectangles, %.1f %% "
            "repainted, %d image updates, %d underlay and %d overlay drawings so far",
            damage_->callCount(), damage_->underlayCalls(), damage_->overlayCalls(),
            keepSurface ? count : 1, keepSurface ? 100 * area / std::max(1, w * h) : 100.0,
            damage_->imageUpdates(), damage_->underlayDraws(), damage_->overlayDraws());
    }
    damage_->commit();
    // Covers the comparison, the images and the playing. At 60 Hz more than about 8.3 ms makes the
    // next tick skip drawing.
    const double seconds = ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime() - t0);
    if (seconds > 0.5 * stats_.refreshInterval) drainTicks_ = 1;
}

void QelNanoFrameLoop::afterFrame() {
    // active outlives the release by the length of that frame, so the scene can still tell which
    // control was let go; released must therefore be tested before it is cleared.
    if (ui_.released) ui_.active = 0;
    ui_.pressed = false;
    ui_.released = false;
}

// Runs the scene once per rectangle, each time on a canvas of that rectangle's size. All passes
// together count as one frame, and only the first drawn one may see a press or release, or a click
// would act once per rectangle.
void QelNanoFrameLoop::drawRegions(QelNanoScene& scene, const QelRect* rects, int count) {
    qel::Signpost drawSpan("draw");
    needsFrame_ = false;
    ++framesRendered_;
    ++partialFrames_;
    QelNanoFrame frame = frameInfo();
    const double ratio = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    // At a ratio of 2, a rectangle from x 10.3 to 20.2 covers pixels 20.6 to 40.4 and is widened
    // to 20 to 41, so no partly covered pixel is left stale. frame.region then starts at 10 and is
    // 10.5 wide.
    const double W = drawableSize_.width, H = drawableSize_.height;
    QelNanoUI quiet = ui_;  // what passes after the first see: the same frame, no new input
    quiet.pressed = quiet.released = false;
    int pass = 0;
    for (int k = 0; k < count; ++k) {
        // Outward to whole device pixels, inside the surface.
        const double x0 = std::clamp(std::floor(rects[k].minX() * ratio), 0.0, W);
        const double y0 = std::clamp(std::floor(rects[k].minY() * ratio), 0.0, H);
        const double x1 = std::clamp(std::ceil(rects[k].maxX() * ratio), 0.0, W);
        const double y1 = std::clamp(std::ceil(rects[k].maxY() * ratio), 0.0, H);
        // Rectangles outside the surface are skipped without using up a pass number, so the first
        // one drawn is still pass 0.
        if (!(x1 > x0 && y1 > y0)) continue;
        platform_.beginRegion({x0, y0, x1 - x0, y1 - y0}, false);
        nvgBeginFrame(vg_, float((x1 - x0) / ratio), float((y1 - y0) / ratio), float(ratio));
        // Moves the rectangle's corner to the canvas's origin, so the scene draws in the view's
        // coordinates as for a whole frame.
        nvgTranslate(vg_, float(-x0 / ratio), float(-y0 / ratio));
        ui_.hot = 0;
        ui_.consumed = false;
        meterColumnWidth = 44;
        frame.pass = pass;
        frame.region = {x0 / ratio, y0 / ratio, (x1 - x0) / ratio, (y1 - y0) / ratio};
        QelNanoUI& ui = pass == 0 ? ui_ : quiet;
        if (pass > 0) {
            quiet.hot = 0;
            quiet.consumed = false;
        }
        ++pass;
        scene.draw(vg_, ui, frame);
        nvgEndFrame(vg_);
        ++partialPasses_;
    }
    platform_.endRegions();
    // fullFrame_ needs no reset, as renderIfNeeded comes here only when it is clear.
    inputFrame_ = false;
    afterFrame();
}

// --- Geometry

QelNanoFrame QelNanoFrameLoop::frameInfo() const {
    QelNanoFrame f;
    f.bounds = platform_.bounds();
    f.safe = f.bounds.inset(platform_.safeAreaInsets());
    f.pixelRatio = platform_.displayScale() * clampedRenderScale();
    f.hingeRect = hingeRect();
    // The rectangle is filled in for any status above 1, but counts as a hinge only at exactly 2.
    f.hasHinge = hingeStatus_ == 2 && !f.hingeRect.isNull();
    return f;
}

// A band 28 points thick across the middle of the screen, in the view's coordinates and cut to its
// bounds. A screen of 600 x 800 gives y 386 to 414 over the full width; one of 800 x 600 gives x
// 386 to 414 over the full height. A square one is treated as upright. Null when the view does not
// reach the band.
QelRect QelNanoFrameLoop::hingeRect() const {
    if (hingeStatus_ <= 1 || !platform_.hasWindow()) return QelRect::null();
    const QelRect screen = platform_.screenRectInView();
    if (screen.isNull()) return QelRect::null();
    const QelRect band = screen.width <= screen.height
                             ? QelRect{screen.minX(), screen.midY() - 14, screen.width, 28}
                             : QelRect{screen.midX() - 14, screen.minY(), 28, screen.height};
    const QelRect r = band.intersection(platform_.bounds());
    return r.isEmpty() ? QelRect::null() : r;
}

int QelNanoFrameLoop::screenMaximumFramesPerSecond() const {
    if (platform_.hasWindow()) return std::max(1, platform_.screenMaximumFramesPerSecond());
    // Without a window the wanted rate stands in. The comparisons turn NaN, rates below 1 and
    // values too large for an int into 1.
    const float rate = preferredFrameRate_;
    return rate >= 1 && rate < 1e6f ? int(rate) : 1;
}

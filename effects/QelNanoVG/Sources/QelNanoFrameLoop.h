#pragma once
// The logic of the vector view: a display-link frame loop that draws only when a frame is needed
// and slows itself down when nothing changes, visibility and background tracking that stop the
// clock when the view cannot be seen, a first-frame watchdog that rebuilds the renderer, the
// nanovg context's life, and the pointer input record handed to the scene.
//
// It is free of any toolkit: a QelNanoViewPlatform supplies the window, geometry, display link,
// timers and the GL context (QelNanoVGView, a widget with a GL context of its own, in programs; a
// fake in tests), and only feeds the loop. Scenes are handed this object as "the view".
//
// Everything here runs on the main thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "QelNanoDamage.h"
#include "QelNanoGeometry.h"
#include "QelNanoScene.h"
#include "QelNanoUI.h"
#include "nanovg.h"

// A display link's preferred frame-rate range, frames per second.
struct QelFrameRateRange {
    float minimum = 0, maximum = 0, preferred = 0;
    bool operator==(const QelFrameRateRange&) const = default;
};

// Time stamps of one display-link tick, seconds of media time (the host clock).
struct QelDisplayLinkTime {
    double timestamp = 0;        // this tick
    double targetTimestamp = 0;  // the next refresh this tick's frame is meant for
};

// A running clock made by the platform. It calls its tick function on the main thread.
class QelDisplayLink {
public:
    virtual ~QelDisplayLink() = default;
    virtual void setPreferredFrameRateRange(QelFrameRateRange range) = 0;
    // Stops the clock for good. May be called from inside its own tick.
    virtual void invalidate() = 0;
};

// A repeating main-thread timer made by the platform.
class QelRepeatingTimer {
public:
    virtual ~QelRepeatingTimer() = default;
    // Stops the timer for good. May be called from inside its own callback.
    virtual void invalidate() = 0;
};

// What the loop needs of the toolkit view that hosts it. Implementations must tolerate being
// destroyed or invalidated (links, timers) from inside their own callbacks: keep the callback
// alive until it returns.
class QelNanoViewPlatform {
public:
    virtual ~QelNanoViewPlatform() = default;

    virtual bool hasWindow() const = 0;
    virtual QelRect bounds() const = 0;  // points, origin at the view's top-left
    virtual QelInsets safeAreaInsets() const { return {}; }
    virtual double displayScale() const = 0;               // device pixels per point
    virtual int screenMaximumFramesPerSecond() const = 0;  // of the window's screen; 0 when unknown
    // The part of the visibility walk only the toolkit can do: walking from the view up through
    // its ancestors, none is hidden or transparent (alpha 0.01 or less), the view's bounds clipped
    // by every clipping ancestor keep an area, and the walk ends at the window.
    virtual bool ancestorsShowView() const = 0;
    // Identity of the window scene the view's window belongs to (background notices of other
    // scenes are ignored); nullptr without a window.
    virtual const void* windowScene() const = 0;
    // The screen's rectangle in view coordinates, for the hinge band; null when unknown.
    virtual QelRect screenRectInView() const { return QelRect::null(); }

    using LinkTick = std::function<void(QelDisplayLink& link, QelDisplayLinkTime time)>;
    virtual std::unique_ptr<QelDisplayLink> createDisplayLink(LinkTick tick) = 0;
    virtual std::unique_ptr<QelRepeatingTimer> createRepeatingTimer(double intervalSeconds,
                                                                    double toleranceSeconds,
                                                                    std::function<void()> fire) = 0;
    // Runs `work` once on the main queue after the delay.
    virtual void dispatchAfter(double seconds, std::function<void()> work) = 0;
    // Asks for a layout pass (QelNanoFrameLoop::layoutSubviews) soon.
    virtual void setNeedsLayout() = 0;
    // The colour the surface shows where the scene draws nothing (and before its first frame).
    virtual void setBackgroundColor(NVGcolor color) {}

    // Creates the nanovg context for the view's surface (and leaves it current), or nullptr.
    virtual NVGcontext* createContext(int flags) = 0;
    // Deletes it; waits for GPU work still in flight.
    virtual void deleteContext(NVGcontext* vg) = 0;
    // Makes the surface current, clears it, runs `frame` (which draws with nanovg) and presents
    // the result. False when the surface cannot be drawn now; `frame` has not run then.
    virtual bool performRender(const std::function<void()>& frame) = 0;
    // As performRender, but the surface keeps what the last frame left on it: `frame` clears and
    // repaints rectangles of it (beginRegion). False when the surface may not hold the last frame
    // (it is new, or the toolkit repainted it); `frame` has not run then. Default: never.
    virtual bool performPartialRender(const std::function<void()>& frame) { return false; }
    // Offscreen images for the unchanging part of frames that scenes let the view compare
    // (QelNanoScene::comparesFrames); nullptr (the default): no images, every call is played.
    virtual QelNanoDamage::LayerHost* layerHost() { return nullptr; }
    // Inside a partial render: drawing goes into this rectangle of the surface alone (device
    // pixels, origin at the top-left), cleared to the background colour first, unless `covered`:
    // then the frame first replaces every pixel of it (by a copy of a kept image)...
    virtual void beginRegion(QelRect pixels, bool covered) {}
    // ... and, after the last one, into the whole surface again.
    virtual void endRegions() {}
};

// The view's frame-timing measurements.
struct QelFrameStats {
    int screenMaximumFPS = 60;          // set whenever the view moves into a window
    double refreshInterval = 1.0 / 60;  // smoothed measured time between display refreshes, seconds
    int measuredTicks = 0;              // measurements taken
};

// One step of a pinch gesture, as the toolkit reports it (a trackpad pinch, or Ctrl + wheel).
struct QelPinch {
    enum State { began, changed, ended } state = began;
    double scale = 1;     // since the gesture began
    QelPoint location{};  // view points
};

// Where a background notice came from.
enum class QelBackgroundSource { scene, host };

class QelNanoFrameLoop {
public:
    // `platform` must outlive the loop (or call teardown() before it goes).
    explicit QelNanoFrameLoop(QelNanoViewPlatform& platform);
    ~QelNanoFrameLoop();
    QelNanoFrameLoop(const QelNanoFrameLoop&) = delete;
    QelNanoFrameLoop& operator=(const QelNanoFrameLoop&) = delete;

    // Stops the clock and the poll, and deletes the context (after the scene's
    // contextWillBeDestroyed). The destructor calls it; a toolkit view calls it earlier, while
    // its GL surface still exists. Safe to call twice.
    void teardown();

    // --- Configuration
    // Stores the scene weakly, attaches it, asks for layout and marks a frame as needed.
    void setScene(const std::shared_ptr<QelNanoScene>& scene);
    std::shared_ptr<QelNanoScene> scene() const { return scene_.lock(); }

    // The highest frame rate asked of the display link (120 at first). A new value is applied to
    // a running link at once, with the range for the current idle state; without a link it takes
    // effect when the link is next created. Never fails.
    float preferredFrameRate() const { return preferredFrameRate_; }
    void setPreferredFrameRate(float rate);

    double renderScale() const { return renderScale_; }
    void setRenderScale(double scale) { renderScale_ = scale; }  // takes effect at the next layout
    bool startsDisplayLinkWithWindow() const { return startsDisplayLinkWithWindow_; }
    void setStartsDisplayLinkWithWindow(bool on) { startsDisplayLinkWithWindow_ = on; }

    // Whether the owner wants the clock to run whenever the view is visible.
    bool wantsDisplayLink() const { return wantsDisplayLink_; }
    void setWantsDisplayLink(bool on) { wantsDisplayLink_ = on; }

    // The hosting view's background colour (scene attachments set it from their palette).
    void setBackgroundColor(NVGcolor color);

    // Multiple touches and the pinch gesture: a scene that takes pinches installs its handler
    // (an empty one removes it); the view then reports every pinch step to it.
    bool multipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool on) { multipleTouch_ = on; }
    using PinchHandler = std::function<void(const QelPinch&)>;
    void setPinchHandler(PinchHandler handler) { pinchHandler_ = std::move(handler); }
    bool acceptsPinch() const { return bool(pinchHandler_); }

    // --- Frame requests
    bool needsFrame() const { return needsFrame_; }
    void setNeedsFrameFlag(bool on) {
        needsFrame_ = on;
    }  // the flag alone, as a scene attachment sets it
    // Marks a frame as needed and leaves idle slowing; draws at once when there is no display
    // link and the view is visible.
    void setNeedsFrame();
    // As setNeedsFrame(), and the next 60 ticks draw whatever the scene's tick answers.
    void setNeedsWarmup();
    // After `seconds`, if this arming is still the latest and no frame was drawn since, logs the
    // view's state and rebuilds the renderer.
    void armFirstFrameWatchdog(double seconds);

    // Re-evaluates visibility (the reason is logged) and starts or stops the clock and the
    // 0.25 s visibility poll to match.
    void updateVisibility(const char* reason);
    // Creates or drops the display link to match wanted, in a window and visible.
    void updateDisplayLink(const char* reason);

    // --- Toolkit events (the hosting view calls these)
    void didMoveToWindow();  // after moving into a window or out of one
    void layoutSubviews();   // every layout pass (resize, scale change, setNeedsLayout)
    void enterBackground(QelBackgroundSource source, const void* windowScene);
    void enterForeground(QelBackgroundSource source, const void* windowScene);
    void touchBegan(QelPoint location);
    void touchMoved(QelPoint location);
    void touchEnded(QelPoint location);
    void touchCancelled();
    void hover(QelPoint location);
    // A pinch step; ignored without a pinch handler.
    void pinch(const QelPinch& step) {
        if (pinchHandler_ && !tornDown_) pinchHandler_(step);
    }
    // The display link's tick (reached through QelWeakTarget).
    void displayLinkTick(QelDisplayLinkTime time);
    // Draws one frame when a frame is needed and everything is in place; true when drawn.
    bool renderIfNeeded();

    // --- State
    NVGcontext* vg() const { return vg_; }
    const QelFrameStats& stats() const { return stats_; }
    QelNanoUI& ui() { return ui_; }
    const QelNanoUI& ui() const { return ui_; }
    QelNanoFrame frameInfo() const;
    QelRect hingeRect() const;
    int screenMaximumFramesPerSecond() const;
    QelSize drawableSize() const { return drawableSize_; }

    bool idleSlowed() const { return idleSlowed_; }
    bool isVisibleOnScreen() const { return isVisibleOnScreen_; }
    bool inBackground() const { return inBackground_; }
    int hingeStatus() const { return hingeStatus_; }
    bool vgFailed() const { return vgFailed_; }
    bool hasDisplayLink() const { return displayLink_ != nullptr; }
    bool hasVisibilityPoll() const { return visibilityTimer_ != nullptr; }
    int drainTicks() const { return drainTicks_; }
    int warmupFrames() const { return warmupFrames_; }
    int idleTicks() const { return idleTicks_; }
    int framesRendered() const { return framesRendered_; }
    // Frames that repainted only the scene's damage, and the passes they took.
    int partialFrames() const { return partialFrames_; }
    int partialPasses() const { return partialPasses_; }
    // The next frame repaints the whole view (the surface may no longer hold the last frame).
    void setNeedsFullFrame() { fullFrame_ = true; }
    // The frame comparer of scenes that let the view compare frames; null without a context.
    const QelNanoDamage* damage() const { return damage_.get(); }
    // Compared frames in which nothing had changed (nothing was repainted).
    int unchangedFrames() const { return unchangedFrames_; }
    bool firstFrameDrawn() const { return firstFrameDrawn_; }
    int watchdogGeneration() const { return watchdogGeneration_; }
    int clockStarts() const { return clockStarts_; }
    int clockStops() const { return clockStops_; }
    long ticksThisRun() const { return ticksThisRun_; }
    long ticksTotal() const { return ticksTotal_; }
    bool pendingRelease() const { return pendingRelease_; }

    // The rate ranges: with b = max(1, rate), normally (min(b, 60), b, b); idle-slowed b is
    // first capped at 30 and the range is (min(b, 10), b, b).
    static QelFrameRateRange frameRateRange(float rate, bool idle);
    // Seconds between a display link's ticks for `range` on a screen refreshing `screenFps`
    // times a second (0 when unknown): the preferred rate within the range's maximum, and never
    // faster than the screen, whose refreshes are all a frame can be shown on.
    static double linkInterval(QelFrameRateRange range, int screenFps);

    // The width of the panels' meter column, points: 40 before any frame, 44 inside every draw.
    static double meterColumnWidth;

    // Liveness token for objects that must hold the loop weakly.
    std::weak_ptr<void> weakToken() const { return alive_; }

private:
    bool computeVisibility() const;
    void setIdleSlowed(bool idle);
    NVGcontext* ensureContext();
    void drawFrame(QelNanoScene& scene);
    void drawRegions(QelNanoScene& scene, const QelRect* rects, int count);
    void drawCompared(QelNanoScene& scene, bool keepSurface);
    void deleteContext();
    void afterFrame();
    void afterInput();
    void endTouch();
    void resetRenderer();
    void setDrawableFromBounds();
    double clampedRenderScale() const;

    QelNanoViewPlatform& platform_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::weak_ptr<QelNanoScene> scene_;
    QelFrameStats stats_;
    float preferredFrameRate_ = 120;
    double renderScale_ = 1;
    NVGcontext* vg_ = nullptr;
    std::unique_ptr<QelNanoDamage> damage_;
    NVGcolor background_{{{0, 0, 0, 1}}};
    int unchangedFrames_ = 0;
    bool vgFailed_ = false;
    QelNanoUI ui_;
    bool needsFrame_ = true;
    int drainTicks_ = 0;
    std::unique_ptr<QelDisplayLink> displayLink_;
    bool wantsDisplayLink_ = false;
    bool isVisibleOnScreen_ = false;
    double lastVisibilityCheck_ = 0;
    std::unique_ptr<QelRepeatingTimer> visibilityTimer_;
    long clockStarts_ = 0, clockStops_ = 0;
    long ticksThisRun_ = 0, ticksTotal_ = 0;
    int warmupFrames_ = 0;
    bool firstFrameDrawn_ = false;
    int framesRendered_ = 0;
    int partialFrames_ = 0, partialPasses_ = 0;
    bool fullFrame_ = true;    // the surface may not hold the last frame: repaint all of it
    bool inputFrame_ = false;  // pointer input since the last frame (scene damage cannot know)
    int watchdogGeneration_ = 0;
    bool startsDisplayLinkWithWindow_ = true;
    int hingeStatus_ = 0;  // hinge mode; nothing changes it, so no hinge band is reported
    bool inBackground_ = false;
    int idleTicks_ = 0;
    bool idleSlowed_ = false;
    int rateSettleTicks_ = 0;
    bool pendingRelease_ = false;
    bool multipleTouch_ = false;
    PinchHandler pinchHandler_;

    QelSize drawableSize_{};
    bool inRender_ =
        false;  // a frame is being drawn: requests made by the scene wait for the next tick
    bool tornDown_ = false;
};

// The display link's target: holds the view weakly, so the link never keeps it alive. When the
// view is gone, a tick invalidates the link instead.
class QelWeakTarget {
public:
    explicit QelWeakTarget(QelNanoFrameLoop& view) : view_(&view), alive_(view.weakToken()) {}
    void tick(QelDisplayLink& link, QelDisplayLinkTime time) const;

private:
    QelNanoFrameLoop* view_;
    std::weak_ptr<void> alive_;
};

#pragma once
// The vector view on screen: a QOpenGLWidget (OpenGL 3.3 core profile, 8-bit stencil) that owns
// the nanovg GL3 context and hosts a QelNanoFrameLoop. Its display link is a timer that follows
// the loop's frame-rate range, never faster than the screen refreshes (QScreen::refreshRate,
// followed as it changes); window, visibility, background, layout and pointer events only
// feed the loop, which decides when a frame is drawn. Main thread only.
//
// Frames are drawn synchronously: the loop asks for one, the widget repaints at once and the
// loop's frame runs inside paintGL. A repaint Qt asks for by itself (expose, resize) draws a
// fresh frame the same way. The widget's framebuffer keeps its pixels between frames (partial
// update), so a frame may repaint only the rectangles that changed: those go straight into the
// framebuffer (outside paintGL), and the window is composed again only when there was one.
#include <QOpenGLWidget>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>

#include "QelNanoFrameLoop.h"

class QelNanoGLLayers;

class QelNanoVGView : public QOpenGLWidget, private QelNanoViewPlatform {
public:
    explicit QelNanoVGView(QWidget* parent = nullptr);
    ~QelNanoVGView() override;

    // The loop: what scenes are handed as their view.
    QelNanoFrameLoop& loop() { return loop_; }
    const QelNanoFrameLoop& loop() const { return loop_; }

    // The view's interface, forwarded to the loop.
    void setScene(const std::shared_ptr<QelNanoScene>& scene) { loop_.setScene(scene); }
    std::shared_ptr<QelNanoScene> scene() const { return loop_.scene(); }
    float preferredFrameRate() const { return loop_.preferredFrameRate(); }
    void setPreferredFrameRate(float rate) { loop_.setPreferredFrameRate(rate); }
    bool wantsDisplayLink() const { return loop_.wantsDisplayLink(); }
    void setWantsDisplayLink(bool on) { loop_.setWantsDisplayLink(on); }
    void updateVisibility(const char* reason) { loop_.updateVisibility(reason); }
    void updateDisplayLink(const char* reason) { loop_.updateDisplayLink(reason); }
    void setNeedsFrame() { loop_.setNeedsFrame(); }
    void setNeedsWarmup() { loop_.setNeedsWarmup(); }
    void armFirstFrameWatchdog(double seconds) { loop_.armFirstFrameWatchdog(seconds); }
    bool needsFrame() const { return loop_.needsFrame(); }
    bool idleSlowed() const { return loop_.idleSlowed(); }
    NVGcontext* vg() const { return loop_.vg(); }

    void setBackgroundColor(NVGcolor color) override;
    NVGcolor backgroundColor() const { return background_; }

    // How often paintGL ran, and how often the display link woke the main thread.
    long paintCount() const { return paints_; }
    long linkWakeups() const { return linkWakeups_; }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Ctrl + wheel is the pinch of a mouse (a notch scales by 1.1, out for wheel up); a
    // trackpad's zoom gesture is the pinch itself. Both reach the loop's pinch handler.
    void wheelEvent(QWheelEvent* e) override;

private:
    class Link;
    class Timer;
    friend class Link;

    // QelNanoViewPlatform
    bool hasWindow() const override;
    QelRect bounds() const override;
    double displayScale() const override;
    int screenMaximumFramesPerSecond() const override;
    bool ancestorsShowView() const override;
    const void* windowScene() const override;
    std::unique_ptr<QelDisplayLink> createDisplayLink(LinkTick tick) override;
    std::unique_ptr<QelRepeatingTimer> createRepeatingTimer(double intervalSeconds,
                                                            double toleranceSeconds,
                                                            std::function<void()> fire) override;
    void dispatchAfter(double seconds, std::function<void()> work) override;
    void setNeedsLayout() override;
    NVGcontext* createContext(int flags) override;
    void deleteContext(NVGcontext* vg) override;
    bool performRender(const std::function<void()>& frame) override;
    bool performPartialRender(const std::function<void()>& frame) override;
    void beginRegion(QelRect pixels) override;
    void endRegions() override;
    QelNanoDamage::LayerHost* layerHost() override;

    void watchWindow();
    // Follows the window's screen's refresh rate with the display link's interval.
    void followScreen();
    void windowMaybeChanged();
    void clearSurface();

    std::unique_ptr<QelNanoGLLayers> layers_;  // before the loop: its comparer uses them
    QelNanoFrameLoop loop_;
    QWidget* watchedWindow_ = nullptr;
    QPointer<QWindow> watchedHandle_;
    QMetaObject::Connection visibilityConnection_, screenConnection_, refreshConnection_;
    Link* link_ = nullptr;  // the running display link, owned by the loop
    bool hadWindow_ = false;
    bool wasHidden_ = false;
    bool layoutQueued_ = false;
    bool insidePaint_ = false;
    const std::function<void()>* pendingFrame_ = nullptr;
    bool frameRan_ = false;
    bool keepSurface_ = false;
    int regionsDrawn_ = 0;  // by the partial frame being drawn  // the pending frame repaints
                            // regions of what the surface holds
    NVGcolor background_{{{0, 0, 0, 1}}};
    double pinchScale_ = 1;
    long paints_ = 0;
    long linkWakeups_ = 0;
};

#pragma once
// The vector view on screen: a widget that owns an OpenGL 3.3 core context of its own, drawing
// into a framebuffer of the widget's device-pixel size (8-bit stencil) with the nanovg GL3
// context, and hosts a QelNanoFrameLoop. Its display link is a timer that follows the loop's
// frame-rate range, never faster than the screen refreshes (QScreen::refreshRate, followed as it
// changes); window, visibility, background, layout and pointer events only feed the loop, which
// decides when a frame is drawn. Main thread only.
//
// Frames are drawn synchronously into the framebuffer, which keeps its pixels between frames, so
// a frame may repaint only the rectangles that changed. The pixels a frame drew are read back into
// the picture the widget paints, and only they are repainted on screen: the window is painted as
// any other widget, and a frame that changed nothing paints nothing. (Composing a GL widget into
// its window costs a whole window of textured pixels per frame, more than a panel's own frame
// under a software rasteriser.) A repaint Qt asks for by itself (expose, a child widget moved)
// paints the picture as it is and asks the loop for a frame; a new size draws a fresh frame first.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "QelNanoFrameLoop.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QelNanoGLLayers;

class QelNanoVGView : public QWidget, private QelNanoViewPlatform {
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

    // How often the widget painted, and how often the display link woke the main thread.
    long paintCount() const { return paints_; }
    long linkWakeups() const { return linkWakeups_; }

    // The view's GL context (null until the first frame, or without GL) and its framebuffer:
    // drawing goes there while the context is current.
    QOpenGLContext* context() const { return context_.get(); }
    unsigned defaultFramebufferObject() const;
    void makeCurrent();
    void doneCurrent();
    // A fresh whole frame, as the widget will paint it (null without GL).
    QImage grabFramebuffer();
    // What the widget paints: the framebuffer's pixels as the last frame left them.
    const QImage& shownImage() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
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
    void beginRegion(QelRect pixels, bool covered) override;
    void endRegions() override;
    QelNanoDamage::LayerHost* layerHost() override;

    void watchWindow();
    // Follows the window's screen's refresh rate with the display link's interval.
    void followScreen();
    void windowMaybeChanged();
    // The context and a framebuffer of the widget's present size, current; false without GL.
    bool prepareSurface();
    bool shownOnScreen() const;
    QSize surfaceSize() const;
    void clearSurface();
    // Copies what the framebuffer holds in `pixels` (device pixels, top-left origin) into the
    // picture the widget paints.
    void readBack(const QRect& pixels);
    // Draws `frame` into the whole framebuffer and reads it all back.
    void drawWhole(const std::function<void()>& frame);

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
    bool ownRepaint_ = false;  // the frame's own repaint is painting
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer_;
    bool glFailed_ = false;
    QImage shown_;                  // device pixels, what paintEvent paints
    std::vector<QRect> regions_;    // device pixels, drawn by the partial frame being drawn
    std::vector<uint32_t> rows_;    // read-back scratch, GL's bottom-up rows
    NVGcolor background_{{{0, 0, 0, 1}}};
    double pinchScale_ = 1;
    long paints_ = 0;
    long linkWakeups_ = 0;
};

#include "QelNanoVGView.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "HostTime.h"
#include "QelNanoGLLayers.h"
#include "ostrel_nanovg_gl.h"

namespace {

double mediaTime() { return ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime()); }

QSurfaceFormat viewFormat() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setStencilBufferSize(8);
    f.setDepthBufferSize(0);
    return f;
}

}  // namespace

// The display link: a main-thread timer at the preferred rate of its range, no faster than the
// window's screen refreshes (followed when the screen or its rate changes). The timer outlives
// the link object until the event loop deletes it, so the link may be dropped inside its tick.
class QelNanoVGView::Link : public QelDisplayLink {
public:
    Link(QelNanoVGView& view, LinkTick tick)
        : view_(view), tick_(std::move(tick)), timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_,
                         [this, alive = std::weak_ptr<int>(alive_)] {
                             if (alive.expired()) return;
                             auto call = tick_;  // this object may go away inside the call
                             const double now = mediaTime();
                             ++view_.linkWakeups_;
                             call(*this, {now, now + frameSeconds_});
                         });
        view_.link_ = this;
    }
    ~Link() override {
        if (view_.link_ == this) view_.link_ = nullptr;
        timer_->stop();
        timer_->deleteLater();
    }
    void setPreferredFrameRateRange(QelFrameRateRange range) override {
        range_ = range;
        running_ = true;
        apply();
    }
    // The screen's rate may have changed: the interval again, for the same range.
    void screenChanged() {
        if (running_) apply();
    }
    void invalidate() override {
        running_ = false;
        timer_->stop();
    }

private:
    void apply() {
        frameSeconds_ =
            QelNanoFrameLoop::linkInterval(range_, view_.screenMaximumFramesPerSecond());
        const int ms = std::max(1, int(std::lround(1000 * frameSeconds_)));
        if (!timer_->isActive() || timer_->interval() != ms) timer_->start(ms);
    }

    QelNanoVGView& view_;
    LinkTick tick_;
    QTimer* timer_;
    QelFrameRateRange range_{};
    bool running_ = false;
    double frameSeconds_ = 1.0 / 60;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class QelNanoVGView::Timer : public QelRepeatingTimer {
public:
    Timer(double interval, std::function<void()> fire)
        : fire_(std::move(fire)), timer_(new QTimer) {
        timer_->setTimerType(Qt::CoarseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_,
                         [this, alive = std::weak_ptr<int>(alive_)] {
                             if (alive.expired()) return;
                             auto call = fire_;
                             call();
                         });
        timer_->start(int(std::lround(interval * 1000)));
    }
    ~Timer() override {
        timer_->stop();
        timer_->deleteLater();
    }
    void invalidate() override { timer_->stop(); }

private:
    std::function<void()> fire_;
    QTimer* timer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

QelNanoVGView::QelNanoVGView(QWidget* parent)
    : QOpenGLWidget(parent), layers_(std::make_unique<QelNanoGLLayers>()), loop_(*this) {
    setFormat(viewFormat());
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);  // frames may repaint only what changed
    setMouseTracking(true);                           // hover
    setAttribute(Qt::WA_OpaquePaintEvent);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
                             loop_.enterBackground(QelBackgroundSource::host, nullptr);
                         else if (state == Qt::ApplicationActive)
                             loop_.enterForeground(QelBackgroundSource::host, nullptr);
                     });
    watchWindow();
}

QelNanoVGView::~QelNanoVGView() {
    makeCurrent();
    loop_.teardown();
    doneCurrent();
}

void QelNanoVGView::setBackgroundColor(NVGcolor color) {
    background_ = color;
    update();
}

// --- Window tracking

void QelNanoVGView::watchWindow() {
    QWidget* top = window();
    if (top == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (top && top != this) top->installEventFilter(this);
}

void QelNanoVGView::windowMaybeChanged() {
    const bool window = hasWindow();
    if (window == hadWindow_) return;
    hadWindow_ = window;
    if (window) {
        // The window scene: a minimised platform window counts as in the background.
        QWindow* w = this->window()->windowHandle();
        if (w && w != watchedHandle_) {
            QObject::disconnect(visibilityConnection_);
            QObject::disconnect(screenConnection_);
            watchedHandle_ = w;
            visibilityConnection_ = QObject::connect(
                w, &QWindow::visibilityChanged, this, [this, w](QWindow::Visibility v) {
                    if (v == QWindow::Minimized)
                        loop_.enterBackground(QelBackgroundSource::scene, w);
                    else if (v != QWindow::Hidden)
                        loop_.enterForeground(QelBackgroundSource::scene, w);
                });
            screenConnection_ = QObject::connect(w, &QWindow::screenChanged, this, [this] {
                followScreen();
                setNeedsLayout();
            });
            followScreen();
        }
    }
    loop_.didMoveToWindow();
}

void QelNanoVGView::followScreen() {
    QObject::disconnect(refreshConnection_);
    QWindow* w = watchedHandle_;
    QScreen* s = w ? w->screen() : nullptr;
    if (s)
        refreshConnection_ = QObject::connect(s, &QScreen::refreshRateChanged, this, [this] {
            if (link_) link_->screenChanged();
        });
    if (link_) link_->screenChanged();
}

bool QelNanoVGView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == watchedWindow_) {
        switch (e->type()) {
            case QEvent::Show:
            case QEvent::Hide:
                // After the window's own handling, so its visibility is settled.
                QTimer::singleShot(0, this, [this] { windowMaybeChanged(); });
                break;
            default:
                break;
        }
    }
    return QOpenGLWidget::eventFilter(watched, e);
}

bool QelNanoVGView::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::ParentChange:
            watchWindow();
            loop_.updateVisibility("superview");
            windowMaybeChanged();
            break;
        case QEvent::NativeGesture: {
            auto* g = static_cast<QNativeGestureEvent*>(e);
            if (!loop_.acceptsPinch()) break;
            const QelPoint at{g->position().x(), g->position().y()};
            switch (g->gestureType()) {
                case Qt::BeginNativeGesture:
                    pinchScale_ = 1;
                    loop_.pinch({QelPinch::began, 1, at});
                    return true;
                case Qt::ZoomNativeGesture:
                    pinchScale_ *= 1 + g->value();
                    loop_.pinch({QelPinch::changed, pinchScale_, at});
                    return true;
                case Qt::EndNativeGesture:
                    loop_.pinch({QelPinch::ended, pinchScale_, at});
                    return true;
                default:
                    break;
            }
            break;
        }
        case QEvent::Show:
        case QEvent::Hide:
            if (isHidden() != wasHidden_) {
                wasHidden_ = isHidden();
                loop_.updateVisibility("hidden");
            }
            QTimer::singleShot(0, this, [this] { windowMaybeChanged(); });
            break;
        default:
            break;
    }
    return QOpenGLWidget::event(e);
}

// --- Platform

bool QelNanoVGView::hasWindow() const {
    const QWidget* top = window();
    return top && top->isVisible() && top->windowHandle() != nullptr;
}

QelRect QelNanoVGView::bounds() const { return {0, 0, double(width()), double(height())}; }

double QelNanoVGView::displayScale() const { return devicePixelRatioF(); }

int QelNanoVGView::screenMaximumFramesPerSecond() const {
    const QScreen* s = screen();
    return s ? int(std::lround(s->refreshRate())) : 0;
}

bool QelNanoVGView::ancestorsShowView() const {
    QRect r = rect();
    const QWidget* w = this;
    while (w) {
        if (w->isHidden()) return false;
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()))
            if (effect->isEnabled() && effect->opacity() <= 0.01) return false;
        if (w->isWindow()) return !r.isEmpty();
        // Widgets clip their children: keep the part inside the parent.
        r = QRect(w->mapToParent(r.topLeft()), r.size()).intersected(w->parentWidget()->rect());
        if (r.isEmpty()) return false;
        w = w->parentWidget();
    }
    return false;
}

const void* QelNanoVGView::windowScene() const {
    const QWidget* top = window();
    return top ? top->windowHandle() : nullptr;
}

std::unique_ptr<QelDisplayLink> QelNanoVGView::createDisplayLink(LinkTick tick) {
    return std::make_unique<Link>(*this, std::move(tick));
}

std::unique_ptr<QelRepeatingTimer> QelNanoVGView::createRepeatingTimer(double intervalSeconds,
                                                                       double,
                                                                       std::function<void()> fire) {
    return std::make_unique<Timer>(intervalSeconds, std::move(fire));
}

void QelNanoVGView::dispatchAfter(double seconds, std::function<void()> work) {
    QTimer::singleShot(int(std::lround(seconds * 1000)), this, std::move(work));
}

void QelNanoVGView::setNeedsLayout() {
    if (layoutQueued_) return;
    layoutQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        layoutQueued_ = false;
        loop_.layoutSubviews();
    });
}

NVGcontext* QelNanoVGView::createContext(int flags) {
    makeCurrent();
    if (!context() || !context()->isValid()) return nullptr;
    return nvgCreateGL3(flags);
}

void QelNanoVGView::deleteContext(NVGcontext* vg) {
    makeCurrent();
    nvgDeleteGL3(vg);
}

bool QelNanoVGView::performRender(const std::function<void()>& frame) {
    if (insidePaint_) {  // Qt is painting already: draw into its framebuffer right away
        clearSurface();
        frame();
        return true;
    }
    if (!isVisible() || !context()) return false;
    pendingFrame_ = &frame;
    frameRan_ = false;
    repaint();
    // Within one refresh interval of the window's last composition Qt turns a repaint into a
    // posted update request instead of painting; deliver that request now, so the frame is drawn
    // (and composed) before this returns rather than at some later turn of the event loop.
    if (!frameRan_) QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    pendingFrame_ = nullptr;
    return frameRan_;
}

bool QelNanoVGView::performPartialRender(const std::function<void()>& frame) {
    // Qt painting by itself may have a new framebuffer: only whole frames then.
    if (insidePaint_ || !isVisible() || !context()) return false;
    // The regions go straight into the widget's framebuffer, which keeps its pixels; the window
    // is composed again only when one was repainted, so a frame that changed nothing costs no
    // composition.
    makeCurrent();
    regionsDrawn_ = 0;
    frame();
    if (regionsDrawn_ == 0) return true;
    static const std::function<void()> present = [] {};
    keepSurface_ = true;
    const bool shown = performRender(present);
    keepSurface_ = false;
    return shown;
}

void QelNanoVGView::beginRegion(QelRect pixels) {
    ++regionsDrawn_;
    QOpenGLFunctions* gl = context()->functions();
    const int surfaceHeight = int(std::lround(height() * devicePixelRatioF()));
    const int x = int(pixels.x), w = int(pixels.width), h = int(pixels.height);
    const int y = surfaceHeight - int(pixels.y) - h;  // GL counts rows from the bottom
    gl->glViewport(x, y, w, h);
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(x, y, w, h);
    gl->glClearColor(background_.r, background_.g, background_.b, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl->glDisable(GL_SCISSOR_TEST);
}

QelNanoDamage::LayerHost* QelNanoVGView::layerHost() { return layers_.get(); }

void QelNanoVGView::endRegions() {
    const qreal dpr = devicePixelRatioF();
    context()->functions()->glViewport(0, 0, int(std::lround(width() * dpr)),
                                       int(std::lround(height() * dpr)));
}

// --- GL

void QelNanoVGView::initializeGL() {}

void QelNanoVGView::resizeGL(int, int) {
    loop_.setNeedsFullFrame();  // a new framebuffer holds nothing of the last frame
    setNeedsLayout();
}

void QelNanoVGView::clearSurface() {
    QOpenGLFunctions* gl = context()->functions();
    const qreal dpr = devicePixelRatioF();
    gl->glViewport(0, 0, int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
    gl->glClearColor(background_.r, background_.g, background_.b, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void QelNanoVGView::paintGL() {
    ++paints_;
    if (pendingFrame_) {
        if (!keepSurface_) clearSurface();
        (*pendingFrame_)();
        frameRan_ = true;
        return;
    }
    // A repaint Qt asked for: the framebuffer may be new, so draw a fresh frame.
    insidePaint_ = true;
    loop_.setNeedsFrameFlag(true);
    const bool drawn = loop_.renderIfNeeded();
    insidePaint_ = false;
    if (!drawn) clearSurface();
}

// --- Pointer: the left button is the touch, motion without it is hover

void QelNanoVGView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QOpenGLWidget::mousePressEvent(e);
    loop_.touchBegan({e->position().x(), e->position().y()});
}

void QelNanoVGView::mouseMoveEvent(QMouseEvent* e) {
    const QelPoint p{e->position().x(), e->position().y()};
    if (e->buttons() & Qt::LeftButton)
        loop_.touchMoved(p);
    else
        loop_.hover(p);
}

void QelNanoVGView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QOpenGLWidget::mouseReleaseEvent(e);
    loop_.touchEnded({e->position().x(), e->position().y()});
}

void QelNanoVGView::wheelEvent(QWheelEvent* e) {
    if (!(e->modifiers() & Qt::ControlModifier) || !loop_.acceptsPinch())
        return QOpenGLWidget::wheelEvent(e);
    const double notches = e->angleDelta().y() / 120.0;
    if (notches == 0) return;
    const QelPoint at{e->position().x(), e->position().y()};
    // One notch is a whole pinch: begun, scaled and ended at once.
    loop_.pinch({QelPinch::began, 1, at});
    loop_.pinch({QelPinch::changed, std::pow(1.1, notches), at});
    loop_.pinch({QelPinch::ended, std::pow(1.1, notches), at});
    e->accept();
}

#include "QelNanoVGView.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <cstring>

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
    : QWidget(parent), layers_(std::make_unique<QelNanoGLLayers>()), loop_(*this) {
    setMouseTracking(true);  // hover
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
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
    if (context_) makeCurrent();
    loop_.teardown();
    layers_.reset();
    framebuffer_.reset();  // while the context is current
    if (context_) doneCurrent();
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
    return QWidget::eventFilter(watched, e);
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
    return QWidget::event(e);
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
    if (!prepareSurface()) return nullptr;
    return nvgCreateGL3(flags);
}

void QelNanoVGView::deleteContext(NVGcontext* vg) {
    if (!context_) return;
    makeCurrent();
    nvgDeleteGL3(vg);
}

bool QelNanoVGView::performRender(const std::function<void()>& frame) {
    // Inside a paint the picture is painted right after; otherwise only onto a shown window.
    if ((!insidePaint_ && !shownOnScreen()) || !prepareSurface()) return false;
    drawWhole(frame);
    if (!insidePaint_) {
        ownRepaint_ = true;
        repaint();
        ownRepaint_ = false;
    }
    return true;
}

bool QelNanoVGView::performPartialRender(const std::function<void()>& frame) {
    // Only onto a framebuffer that holds the last frame at the present size.
    if (insidePaint_ || !shownOnScreen() || !framebuffer_ || shown_.size() != surfaceSize())
        return false;
    makeCurrent();
    regions_.clear();
    frame();
    if (regions_.empty()) return true;  // nothing changed: nothing to read or paint
    QRegion dirty;
    const qreal dpr = devicePixelRatioF();
    for (const QRect& r : regions_) {
        readBack(r);
        // The points the rectangle's pixels cover, rounded outwards.
        const QRectF pts(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr);
        dirty += pts.toAlignedRect();
    }
    ownRepaint_ = true;
    repaint(dirty);
    ownRepaint_ = false;
    return true;
}

void QelNanoVGView::beginRegion(QelRect pixels, bool covered) {
    const int x = int(pixels.x), w = int(pixels.width), h = int(pixels.height);
    regions_.push_back(QRect(x, int(pixels.y), w, h));
    QOpenGLFunctions* gl = context_->functions();
    const int y = framebuffer_->height() - int(pixels.y) - h;  // GL counts rows from the bottom
    gl->glViewport(x, y, w, h);
    // Under the software rasteriser a cleared rectangle costs as much as a drawn one, so only
    // what a region needs is cleared: a colour the frame replaces anyway is not, and neither is
    // the stencil, which every nanovg fill and stroke leaves at zero wherever it wrote it (the
    // cover or clearing pass draws over the same pixels), and which the whole frames clear.
    if (covered) return;
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(x, y, w, h);
    gl->glClearColor(background_.r, background_.g, background_.b, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glDisable(GL_SCISSOR_TEST);
}

QelNanoDamage::LayerHost* QelNanoVGView::layerHost() { return layers_.get(); }

void QelNanoVGView::endRegions() {
    const QSize s = surfaceSize();
    context_->functions()->glViewport(0, 0, s.width(), s.height());
}

// --- GL

bool QelNanoVGView::shownOnScreen() const {
    // Until the window system shows the window, a frame would reach no pixel: its first frame
    // comes with the window's first paint.
    const QWindow* w = window()->windowHandle();
    return isVisible() && w && w->isExposed();
}

QSize QelNanoVGView::surfaceSize() const {
    const qreal dpr = devicePixelRatioF();
    return {std::max(1, int(std::lround(width() * dpr))),
            std::max(1, int(std::lround(height() * dpr)))};
}

bool QelNanoVGView::prepareSurface() {
    if (glFailed_) return false;
    if (!context_) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(viewFormat());
        auto surface = std::make_unique<QOffscreenSurface>();
        if (!context->create()) {
            glFailed_ = true;
            return false;
        }
        surface->setFormat(context->format());
        surface->create();
        if (!surface->isValid() || !context->makeCurrent(surface.get())) {
            glFailed_ = true;
            return false;
        }
        context_ = std::move(context);
        surface_ = std::move(surface);
    }
    context_->makeCurrent(surface_.get());
    const QSize size = surfaceSize();
    if (!framebuffer_ || framebuffer_->size() != size) {
        framebuffer_.reset();
        framebuffer_ = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::CombinedDepthStencil);
        if (!framebuffer_->isValid()) {
            framebuffer_.reset();
            return false;
        }
        shown_ = QImage();  // holds nothing of a frame of this size yet
    }
    framebuffer_->bind();
    return true;
}

unsigned QelNanoVGView::defaultFramebufferObject() const {
    return framebuffer_ ? framebuffer_->handle() : 0;
}

void QelNanoVGView::makeCurrent() {
    if (!context_) return;
    context_->makeCurrent(surface_.get());
    if (framebuffer_) framebuffer_->bind();
}

void QelNanoVGView::doneCurrent() {
    if (context_) context_->doneCurrent();
}

void QelNanoVGView::clearSurface() {
    QOpenGLFunctions* gl = context_->functions();
    const QSize s = surfaceSize();
    gl->glViewport(0, 0, s.width(), s.height());
    gl->glClearColor(background_.r, background_.g, background_.b, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void QelNanoVGView::drawWhole(const std::function<void()>& frame) {
    clearSurface();
    frame();
    const QSize s = surfaceSize();
    readBack(QRect(QPoint(0, 0), s));
}

void QelNanoVGView::readBack(const QRect& pixels) {
    const QSize s = framebuffer_->size();
    if (shown_.size() != s) {
        shown_ = QImage(s, QImage::Format_RGB32);
        shown_.fill(QColor::fromRgbF(background_.r, background_.g, background_.b));
        shown_.setDevicePixelRatio(devicePixelRatioF());
    }
    const QRect r = pixels.intersected(QRect(QPoint(0, 0), s));
    if (r.isEmpty()) return;
    QOpenGLFunctions* gl = context_->functions();
    rows_.resize(size_t(r.width()) * size_t(r.height()));
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Packed 0xAARRGGBB words, as QImage's RGB32 holds them on any machine.
    const int y = s.height() - r.y() - r.height();
    gl->glReadPixels(r.x(), y, r.width(), r.height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     rows_.data());
    for (int row = 0; row < r.height(); ++row) {
        const uint32_t* from = rows_.data() + size_t(r.height() - 1 - row) * size_t(r.width());
        auto* to = reinterpret_cast<uint32_t*>(shown_.scanLine(r.y() + row)) + r.x();
        std::memcpy(to, from, size_t(r.width()) * 4);
    }
}

QImage QelNanoVGView::grabFramebuffer() {
    insidePaint_ = true;
    loop_.setNeedsFrameFlag(true);
    const bool drawn = loop_.renderIfNeeded();
    insidePaint_ = false;
    if (!drawn) return {};
    update();
    return shown_;
}

void QelNanoVGView::resizeEvent(QResizeEvent* e) {
    loop_.setNeedsFullFrame();  // a new size: the framebuffer holds nothing of the last frame
    setNeedsLayout();
    QWidget::resizeEvent(e);
}

void QelNanoVGView::paintEvent(QPaintEvent* e) {
    ++paints_;
    if (shown_.size() != surfaceSize() && !insidePaint_) {
        // Qt paints a picture of another size (a new size, or the first frame): draw it first.
        insidePaint_ = true;
        loop_.setNeedsFullFrame();
        loop_.setNeedsFrameFlag(true);
        loop_.renderIfNeeded();
        insidePaint_ = false;
    } else if (!ownRepaint_ && !insidePaint_) {
        // A repaint Qt asks for by itself (an expose, a child widget moved or shown) paints the
        // picture as it is now and has a frame drawn after it, as the scene's state may have
        // moved on since the last one without asking. Posted: without a display link the loop
        // would draw at once, and a frame repaints, which a paint may not do.
        QTimer::singleShot(0, this, [this] { loop_.setNeedsFrame(); });
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (shown_.isNull()) {
        p.fillRect(e->rect(), QColor::fromRgbF(background_.r, background_.g, background_.b));
        return;
    }
    const qreal dpr = devicePixelRatioF();
    for (const QRect& r : e->region()) {
        const QRectF source(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
        p.drawImage(QRectF(r), shown_, source);
    }
}

// --- Pointer: the left button is the touch, motion without it is hover

void QelNanoVGView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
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
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    loop_.touchEnded({e->position().x(), e->position().y()});
}

void QelNanoVGView::wheelEvent(QWheelEvent* e) {
    if (!(e->modifiers() & Qt::ControlModifier) || !loop_.acceptsPinch())
        return QWidget::wheelEvent(e);
    const double notches = e->angleDelta().y() / 120.0;
    if (notches == 0) return;
    const QelPoint at{e->position().x(), e->position().y()};
    // One notch is a whole pinch: begun, scaled and ended at once.
    loop_.pinch({QelPinch::began, 1, at});
    loop_.pinch({QelPinch::changed, std::pow(1.1, notches), at});
    loop_.pinch({QelPinch::ended, std::pow(1.1, notches), at});
    e->accept();
}

/*
 * Runs a render target on Qt's repaint cycle. The timer, setNeedsDisplay and the appearance
 * setters only call update(); the drawing happens later, when Qt calls paintGL, which hands the
 * frame to the delegate. The delegate's drawing then obtains its framebuffer through
 * beginDrawable, which insidePaint_ restricts to that time. Changes of mode, frame rate or
 * visibility go through updateTimer, which decides whether the timer runs.
 */
#include "QelRenderView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <cmath>

namespace {

QSurfaceFormat viewFormat() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    // Alpha bits let a transparent clear colour survive until the widget is composed with what
    // lies behind it.
    f.setAlphaBufferSize(8);
    f.setDepthBufferSize(0);
    f.setStencilBufferSize(0);
    return f;
}

}  // namespace

QelRenderView::QelRenderView(QWidget* parent) : QOpenGLWidget(parent) {
    // The format has to be set before the widget creates its context, so it is done in the
    // constructor.
    setFormat(viewFormat());
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    setPreferredFramesPerSecond(framesPerSecond_);
}

QelRenderView::~QelRenderView() = default;

void QelRenderView::setPreferredFramesPerSecond(int fps) {
    framesPerSecond_ = std::max(1, fps);
    // Whole milliseconds make the rate approximate: 60 gives 16.67, rounded to 17 ms, or about 59
    // frames a second. Above 2000 the interval rounds to 0.
    timer_.setInterval(int(std::lround(1000.0 / framesPerSecond_)));
    updateTimer();
}

void QelRenderView::updateTimer() {
    const bool run = !enableSetNeedsDisplay() && isVisible();
    // A timer already running is left alone, because start() would begin its interval again.
    if (run && !timer_.isActive())
        timer_.start();
    else if (!run)
        timer_.stop();
}

QSizeF QelRenderView::frameSize() const { return QSizeF(width(), height()); }

double QelRenderView::contentsScale() const { return devicePixelRatioF(); }

// Qt reports -1 samples when none were requested, which counts as 1 here.
int QelRenderView::sampleCount() const { return std::max(1, format().samples()); }

void QelRenderView::setClearColor(const QColor& color) {
    QelRenderTarget::setClearColor(color);
    update();
}

void QelRenderView::setOpaque(bool opaque) {
    QelRenderTarget::setOpaque(opaque);
    // A child GL widget shows what lies behind it only when composed on top of it.
    setAttribute(Qt::WA_AlwaysStackOnTop, !opaque);
    update();
}

void QelRenderView::setEnableSetNeedsDisplay(bool on) {
    QelRenderTarget::setEnableSetNeedsDisplay(on);
    updateTimer();
}

void QelRenderView::setNeedsDisplay() { update(); }

bool QelRenderView::beginDrawable() {
    if (!insidePaint_) return false;  // only paintGL has a drawable
    QOpenGLFunctions* gl = context()->functions();
    // QOpenGLWidget draws into a framebuffer object of its own, so binding 0 would miss it.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    const double scale = devicePixelRatioF();
    gl->glViewport(0, 0, GLsizei(std::lround(width() * scale)), GLsizei(std::lround(height() * scale)));
    const QColor c = clearColor();
    gl->glClearColor(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
    gl->glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

bool QelRenderView::makeContextCurrent() {
    if (!context() || !context()->isValid()) return false;
    makeCurrent();
    return true;
}

void QelRenderView::doneContextCurrent() { doneCurrent(); }

void QelRenderView::initializeGL() { ++generation_; }  // a new context: older GL objects are gone

void QelRenderView::resizeGL(int w, int h) {
    const double scale = devicePixelRatioF();
    // Qt passes the size in device-independent units: 200 x 100 at a scale of 2 reaches the
    // delegate as 400 x 200 pixels.
    if (delegate_) delegate_->drawableSizeWillChange(*this, QSizeF(w * scale, h * scale));
}

void QelRenderView::paintGL() {
    ++draws_;
    insidePaint_ = true;
    if (delegate_) {
        // The delegate calls beginDrawable itself; without a delegate the branch below just clears
        // the view to its colour.
        delegate_->draw(*this);
    } else if (beginDrawable()) {
        presentDrawable();
    }
    insidePaint_ = false;
}

void QelRenderView::showEvent(QShowEvent* e) {
    QOpenGLWidget::showEvent(e);
    updateTimer();
}

void QelRenderView::hideEvent(QHideEvent* e) {
    QOpenGLWidget::hideEvent(e);
    updateTimer();
}

#pragma once
// The renderer's view on screen: a QOpenGLWidget (OpenGL 3.3 core) that hands its size changes
// and frames to a delegate. Two modes:
//   continuous (default)        a frame every 1/preferredFramesPerSecond s while shown
//   on request                  (setEnableSetNeedsDisplay(true)) a frame only after
//                               setNeedsDisplay(), besides the repaints Qt asks for itself
//                               (expose, resize)
// Main thread only.
#include <QOpenGLWidget>
#include <QTimer>

#include "QelGUIExport.h"
#include "QelRenderTarget.h"

class QelRenderView;

class QELGUI_API QelRenderViewDelegate {
public:
    virtual ~QelRenderViewDelegate() = default;
    // The drawable's new size, pixels.
    virtual void drawableSizeWillChange(QelRenderView& view, QSizeF size) = 0;
    // One frame; the view's context is current and its drawable available.
    virtual void draw(QelRenderView& view) = 0;
};

class QELGUI_API QelRenderView : public QOpenGLWidget, public QelRenderTarget {
public:
    explicit QelRenderView(QWidget* parent = nullptr);
    ~QelRenderView() override;

    // Held, not owned; null for none.
    void setDelegate(QelRenderViewDelegate* delegate) { delegate_ = delegate; }
    QelRenderViewDelegate* delegate() const { return delegate_; }

    int preferredFramesPerSecond() const { return framesPerSecond_; }
    void setPreferredFramesPerSecond(int fps);

    // Frames drawn so far (each paintGL).
    long drawCount() const { return draws_; }

    // QelRenderTarget
    QSizeF frameSize() const override;
    double contentsScale() const override;
    int sampleCount() const override;
    void setClearColor(const QColor& color) override;
    void setOpaque(bool opaque) override;
    void setEnableSetNeedsDisplay(bool on) override;
    void setNeedsDisplay() override;
    bool beginDrawable() override;
    void presentDrawable() override {}
    bool makeContextCurrent() override;
    void doneContextCurrent() override;
    uint64_t contextGeneration() const override { return generation_; }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void updateTimer();

    QelRenderViewDelegate* delegate_ = nullptr;
    QTimer timer_;
    int framesPerSecond_ = 60;
    bool insidePaint_ = false;
    uint64_t generation_ = 0;
    long draws_ = 0;
};

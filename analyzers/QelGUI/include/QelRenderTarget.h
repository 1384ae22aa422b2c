#pragma once
// What a QelRenderer needs of the surface it draws into: its size, its clear colour and drawing
// mode, and a drawable per frame in a current OpenGL 3.3 core context. QelRenderView is the one
// on screen; tests draw into an offscreen one. Main thread only.
#include <QColor>
#include <QSizeF>
#include <cstdint>
#include <memory>

#include "QelGUIExport.h"

class QELGUI_API QelRenderTarget {
public:
    QelRenderTarget();
    virtual ~QelRenderTarget();
    QelRenderTarget(const QelRenderTarget&) = delete;
    QelRenderTarget& operator=(const QelRenderTarget&) = delete;

    // The view's frame size in points, and its layer's (the same unless a subclass says other).
    virtual QSizeF frameSize() const = 0;
    virtual QSizeF layerSize() const { return frameSize(); }
    // Pixels per point.
    virtual double contentsScale() const = 0;
    // Samples per pixel of the drawable.
    virtual int sampleCount() const { return 1; }

    // Colour the drawable is cleared to at the start of every frame; opaque black by default.
    virtual void setClearColor(const QColor& color) { clearColor_ = color; }
    QColor clearColor() const { return clearColor_; }
    virtual void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isOpaque() const { return opaque_; }

    // false (default): the target draws continuously; true: only after setNeedsDisplay().
    virtual void setEnableSetNeedsDisplay(bool on) { onRequest_ = on; }
    bool enableSetNeedsDisplay() const { return onRequest_; }
    // Asks for one frame.
    virtual void setNeedsDisplay() {}

    // This frame's drawable: binds its framebuffer in the current context, sets the viewport to
    // its pixels and clears it to the clear colour. false when there is none now (the frame is
    // skipped). A successful call is followed by presentDrawable().
    virtual bool beginDrawable() = 0;
    virtual void presentDrawable() = 0;

    // Makes the target's context current outside a frame, so GL objects can be deleted; false
    // when it has none.
    virtual bool makeContextCurrent() { return false; }
    virtual void doneContextCurrent() {}
    // Changes whenever the target's context is replaced: objects made in an older one are gone.
    virtual uint64_t contextGeneration() const { return 1; }

    // For holders that must not keep the target alive: empty once it is destroyed.
    std::weak_ptr<QelRenderTarget*> weakReference() const { return self_; }

private:
    std::shared_ptr<QelRenderTarget*> self_;
    QColor clearColor_{0, 0, 0, 255};
    bool opaque_ = true;
    bool onRequest_ = false;
};

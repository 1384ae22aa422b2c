#pragma once
// What a user interface implements to be shown by a vector view, and the geometry of one frame.
#include "QelNanoGeometry.h"
#include "QelNanoUI.h"
#include "nanovg.h"

class QelNanoFrameLoop;

// The geometry of one frame.
struct QelNanoFrame {
    QelRect bounds;                       // the view's bounds in points
    QelRect safe;                         // bounds inset by the view's safe-area insets
    double pixelRatio = 1;                // display scale x renderScale (clamped to 0.25 ... 1)
    QelRect hingeRect = QelRect::null();  // the hinge band in view coordinates, or null
    bool hasHinge = false;                // hingeStatus is 2 and hingeRect is not null
    // A frame that repaints only what changed (QelNanoScene::frameDamage) is drawn in passes, one
    // per changed rectangle, each clipped to it: this counts them. A pass after the first shows
    // the same frame again: it takes no input (no press or release) and advances nothing.
    int pass = 0;
    // In such a pass, the rectangle it repaints (points, whole device pixels); null when the
    // frame is drawn whole. A scene may leave out what does not reach it.
    QelRect region = QelRect::null();
};

// A scene. The view holds it weakly (it keeps a std::weak_ptr; the owner keeps the shared_ptr),
// and a scene must not keep the view alive either. All calls come on the main thread. A scene
// owns every nanovg resource it creates (fonts, images) and must treat them as invalid after
// contextWillBeDestroyed().
class QelNanoScene {
public:
    virtual ~QelNanoScene() = default;

    // Each time the scene is assigned to a view.
    virtual void attach(QelNanoFrameLoop& view) {}
    // Right after the view created a nanovg context (load fonts and images here).
    virtual void contextCreated(NVGcontext* vg, QelNanoFrameLoop& view) {}
    // Before the view deletes its context (renderer reset, view teardown).
    virtual void contextWillBeDestroyed(NVGcontext* vg) {}
    // In every layout pass of the view.
    virtual void layout(QelNanoFrameLoop& view, const QelNanoFrame& frame) {}
    // Once per display tick, before the view decides whether to draw: true asks for a frame.
    // Poll the audio side here, without locks and without waiting.
    virtual bool tick(QelNanoFrameLoop& view) = 0;
    // Once per drawn frame, between nanovg's begin and end of frame.
    virtual void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) = 0;
    // Where the next frame differs from the last one drawn, in points: at most `capacity`
    // rectangles written to `rects`, their count returned; 0 (the default) repaints the whole view.
    // Asked only while the view's surface still holds the last frame; the frame is then drawn once
    // per rectangle, clipped to it (QelNanoFrame::pass), and the rest of the surface kept.
    virtual int frameDamage(const QelNanoFrame& frame, QelRect* rects, int capacity) { return 0; }
    // True: the view finds the damage itself, by comparing what each frame hands nanovg with the
    // last frame (QelNanoDamage), and keeps the frame's unchanging first calls in an image. The
    // scene then draws every frame whole, exactly once (pass 0), and frameDamage is not asked.
    virtual bool comparesFrames() const { return false; }
};

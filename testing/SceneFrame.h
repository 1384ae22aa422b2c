#pragma once
// Tests that drive a vector view scene without the view: the geometry of a frame, and one frame
// drawn as the view draws it.
#include "QelNanoScene.h"
#include "nanovg.h"

namespace ostrel::testing {

// The frame of a view `width` x `height` points at `pixelRatio`: no safe-area insets, no hinge.
inline QelNanoFrame frameOf(double width, double height, double pixelRatio = 1) {
    QelNanoFrame f;
    f.bounds = {0, 0, width, height};
    f.safe = f.bounds;
    f.pixelRatio = pixelRatio;
    return f;
}

// One frame of `scene` into `vg` as the view's frame loop draws it: `hot` and `consumed` reset
// before the draw, between nanovg's begin and end of frame; the press and release edges consumed
// after it (a release also ends the active widget).
inline void drawFrame(NVGcontext* vg, QelNanoScene& scene, QelNanoUI& ui,
                      const QelNanoFrame& frame) {
    ui.hot = 0;
    ui.consumed = false;
    nvgBeginFrame(vg, float(frame.bounds.width), float(frame.bounds.height),
                  float(frame.pixelRatio));
    scene.draw(vg, ui, frame);
    nvgEndFrame(vg);
    if (ui.released) ui.active = 0;
    ui.pressed = ui.released = false;
}

}  // namespace ostrel::testing

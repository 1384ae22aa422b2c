#pragma once
// The four-colour G of the "Continue with Google" button, as vector shapes: a white disc, four
// ring sectors and the crossbar. Every measure follows from the frame, so it stays sharp at any
// size. Drawn at the canvas's origin; hidden from accessibility (the button carries the label).
#include <QColor>
#include <QRectF>

#include "KelvaneCanvas.h"

namespace ostrel::account {

struct GoogleGMark {
    double size = 16;  // points; the mark is square

    // The published brand colours.
    static QColor blue();    // 0x4285F4
    static QColor green();   // 0x34A853
    static QColor yellow();  // 0xFBBC05
    static QColor red();     // 0xEA4335

    void draw(Canvas& canvas) const { draw(canvas, QRectF(0, 0, size, size)); }
    // The mark laid out in `frame`: the disc inscribed in it, the ring and the bar around its
    // centre with radii from its smaller side (outer 0.4 × that side, inner 0.58 × outer). A
    // frame without area draws nothing.
    static void draw(Canvas& canvas, const QRectF& frame);
};

}  // namespace ostrel::account

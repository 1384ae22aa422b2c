#include "GoogleGMark.h"

#include <QPainterPath>
#include <algorithm>

namespace ostrel::account {

namespace {

struct Ring {
    QPointF c;
    double r, ri, th;
};

Ring ringOf(const QRectF& frame) {
    const double r = 0.4 * std::min(frame.width(), frame.height());
    const double ri = 0.58 * r;
    return {frame.center(), r, ri, r - ri};
}

// GMarkArc: the ring sector from `from` to `to` degrees, 0 pointing right and angles growing
// clockwise on screen. Qt counts its angles the other way round, hence the signs.
QPainterPath arc(const QRectF& frame, double from, double to) {
    const Ring g = ringOf(frame);
    const QRectF outer(g.c.x() - g.r, g.c.y() - g.r, 2 * g.r, 2 * g.r);
    const QRectF inner(g.c.x() - g.ri, g.c.y() - g.ri, 2 * g.ri, 2 * g.ri);
    QPainterPath p;
    p.arcMoveTo(outer, -from);
    p.arcTo(outer, -from, -(to - from));
    p.arcTo(inner, -to, to - from);  // joined to the outer arc by the radial line at `to`
    p.closeSubpath();                // the radial line at `from`
    return p;
}

// GMarkBar: from just left of the centre to the outer rim, on the centre line.
QRectF bar(const QRectF& frame) {
    const Ring g = ringOf(frame);
    return {g.c.x() - 0.05 * g.th, g.c.y() - 0.5 * g.th, g.r + 0.05 * g.th, g.th};
}

}  // namespace

QColor GoogleGMark::blue() { return rgbColor(0x4285F4); }
QColor GoogleGMark::green() { return rgbColor(0x34A853); }
QColor GoogleGMark::yellow() { return rgbColor(0xFBBC05); }
QColor GoogleGMark::red() { return rgbColor(0xEA4335); }

void GoogleGMark::draw(Canvas& canvas, const QRectF& frame) {
    const double side = std::min(frame.width(), frame.height());
    if (!(side > 0)) return;
    const QRectF disc(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    canvas.fill(CanvasShape::ellipse(disc), Qt::white);
    canvas.fill(CanvasShape::fromPath(arc(frame, 0, 45)), blue());
    canvas.fill(CanvasShape::fromPath(arc(frame, 45, 140)), green());
    canvas.fill(CanvasShape::fromPath(arc(frame, 140, 218)), yellow());
    canvas.fill(CanvasShape::fromPath(arc(frame, 218, 316)), red());
    canvas.fill(CanvasShape::rectangle(bar(frame)), blue());
}

}  // namespace ostrel::account

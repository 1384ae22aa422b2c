/*
 * Draws one named symbol with plain QPainter shapes. Each coordinate is a fraction of the box's
 * shorter side, measured from its centre with y growing downwards, so a symbol keeps its
 * proportions at every size.
 */
#include "StripSymbols.h"

#include <QPainterPath>

namespace ostrel::recorder {

void drawSymbol(QPainter& p, const std::string& symbol, const QRectF& box, const QColor& color, double weight) {
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The floor of 1 keeps small symbols visible: a side of 24 at weight 1.6 gives a width of 3.2,
    // while a side of 9 at weight 1 would give 0.75 and is raised to 1.
    QPen pen(color, std::max(1.0, s / 12.0 * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (symbol == "mic") {
        const QRectF capsule(c.x() - s * 0.18, c.y() - s * 0.48, s * 0.36, s * 0.6);
        p.drawRoundedRect(capsule, s * 0.18, s * 0.18);
        QPainterPath cup;
        cup.moveTo(c.x() - s * 0.32, c.y() - s * 0.08);
        cup.cubicTo(c.x() - s * 0.32, c.y() + s * 0.34, c.x() + s * 0.32, c.y() + s * 0.34, c.x() + s * 0.32,
                    c.y() - s * 0.08);
        p.drawPath(cup);
        // The cup's curve bottoms out at 0.235 s; the stem starts just below, and the thickness of
        // the two strokes closes the gap.
        p.drawLine(QPointF(c.x(), c.y() + s * 0.26), QPointF(c.x(), c.y() + s * 0.46));
    } else if (symbol == "square.and.arrow.up") {
        // The top edge is left open between -0.14 s and 0.14 s, where the arrow's shaft passes
        // through.
        QPainterPath tray;
        tray.moveTo(c.x() - s * 0.14, c.y() - s * 0.1);
        tray.lineTo(c.x() - s * 0.34, c.y() - s * 0.1);
        tray.lineTo(c.x() - s * 0.34, c.y() + s * 0.46);
        tray.lineTo(c.x() + s * 0.34, c.y() + s * 0.46);
        tray.lineTo(c.x() + s * 0.34, c.y() - s * 0.1);
        tray.lineTo(c.x() + s * 0.14, c.y() - s * 0.1);
        p.drawPath(tray);
        p.drawLine(QPointF(c.x(), c.y() + s * 0.2), QPointF(c.x(), c.y() - s * 0.48));
        p.drawLine(QPointF(c.x() - s * 0.17, c.y() - s * 0.31), QPointF(c.x(), c.y() - s * 0.48));
        p.drawLine(QPointF(c.x() + s * 0.17, c.y() - s * 0.31), QPointF(c.x(), c.y() - s * 0.48));
    } else if (symbol == "chevron.down") {
        p.drawPolyline(QPolygonF({QPointF(c.x() - s * 0.4, c.y() - s * 0.2), QPointF(c.x(), c.y() + s * 0.2),
                                  QPointF(c.x() + s * 0.4, c.y() - s * 0.2)}));
    } else if (symbol == "person.crop.circle" || symbol == "person.crop.circle.fill") {
        const double r = s * 0.46;
        const bool filled = symbol == "person.crop.circle.fill";
        if (filled) {
            p.setBrush(color);
            p.drawEllipse(c, r, r);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
        }
        // Head and shoulders, clipped to the circle.
        QPainterPath circle;
        circle.addEllipse(c, r, r);
        p.setClipPath(circle);
        p.drawEllipse(QPointF(c.x(), c.y() - s * 0.1), s * 0.15, s * 0.15);
        // The shoulders reach down to 0.62 s, past the circle's radius of 0.46 s, so the clip cuts
        // them off along its edge.
        p.drawEllipse(QPointF(c.x(), c.y() + s * 0.42), s * 0.3, s * 0.2);
        p.setClipping(false);
        // Drawn once the clip is off, since the clip would cut away the outer half of this stroke.
        if (!filled) p.drawEllipse(c, r, r);
    }
    p.restore();
}

}  // namespace ostrel::recorder

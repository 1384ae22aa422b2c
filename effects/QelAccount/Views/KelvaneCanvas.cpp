/*
 * Turns shapes into painter paths, does two small colour calculations and carries out the Canvas
 * commands on a QPainter. The canvas keeps no drawing state of its own: translation, opacity and
 * clip live in the painter, whose save and restore therefore undo them. Where QPainter replaces a
 * setting by default, the methods combine it with the current one, as nested drawing expects.
 */
#include "KelvaneCanvas.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>

namespace ostrel::account {

QPainterPath CanvasShape::toPath() const {
    QPainterPath p;
    switch (kind) {
        case Kind::rect: p.addRect(rect); break;
        case Kind::roundedRect: {
            // A radius above half the shorter side is cut to it: a 20 × 10 rectangle with radius 8
            // gets 5.
            const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
            p.addRoundedRect(rect, r, r);
            break;
        }
        case Kind::ellipse: p.addEllipse(rect); break;
        case Kind::path: p = path; break;
    }
    // Overrides the rule a supplied path came with, so overlapping parts wound the same way stay
    // filled instead of becoming holes. `p` is a copy; the shape keeps its own rule.
    p.setFillRule(Qt::WindingFill);
    return p;
}

CanvasShape CanvasShape::translated(double dx, double dy) const {
    CanvasShape s = *this;
    // For a path this moves its stored bounds, which must stay in step with the path itself.
    s.rect.translate(dx, dy);
    if (kind == Kind::path) s.path.translate(dx, dy);
    return s;
}

QColor withOpacity(QColor color, double opacity) {
    // Scales the alpha already there: half-transparent at opacity 0.5 gives 0.25. The clamp
    // catches opacities above 1.
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

// Top byte first: 0x4B3FC4 gives 75, 63, 196.
QColor rgbColor(uint32_t rgb) { return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

KelvanePainterCanvas::KelvanePainterCanvas(QPainter& painter) : painter_(painter) {
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setRenderHint(QPainter::TextAntialiasing);
}

void KelvanePainterCanvas::save() { painter_.save(); }
void KelvanePainterCanvas::restore() { painter_.restore(); }
void KelvanePainterCanvas::translate(double dx, double dy) { painter_.translate(dx, dy); }
// QPainter's own call replaces the opacity, hence the product: 0.5 and then 0.4 leaves 0.2.
void KelvanePainterCanvas::setOpacity(double opacity) { painter_.setOpacity(painter_.opacity() * opacity); }

// IntersectClip is essential, since the painter's default would replace the outer clip and let
// nested drawing escape it.
void KelvanePainterCanvas::clip(const CanvasShape& shape) {
    if (shape.kind == CanvasShape::Kind::rect)
        painter_.setClipRect(shape.rect, Qt::IntersectClip);
    else
        painter_.setClipPath(shape.toPath(), Qt::IntersectClip);
}

void KelvanePainterCanvas::fill(const CanvasShape& shape, const QColor& color) {
    painter_.fillPath(shape.toPath(), color);
}

void KelvanePainterCanvas::stroke(const CanvasShape& shape, const QColor& color, double width) {
    // Cap, join and limit are all spelled out because QPen's defaults are square caps, bevel joins
    // and a limit of 2.
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter_.strokePath(shape.toPath(), pen);
}

void KelvanePainterCanvas::fillGradient(const CanvasShape& shape, QPointF p0, const QColor& c0, QPointF p1,
                                        const QColor& c1) {
    QLinearGradient g(p0, p1);
    g.setColorAt(0, c0);
    g.setColorAt(1, c1);
    painter_.fillPath(shape.toPath(), g);
}

void KelvanePainterCanvas::circleShadow(const QRectF& circle, const QColor& color, double radius, QPointF offset) {
    const QPointF centre = circle.center() + offset;
    const double r = std::min(circle.width(), circle.height()) / 2;
    const double outer = r + radius;
    if (outer <= 0) return;
    // A blur of `radius` spreads the edge over about 2 × radius, half inside and half outside.
    QRadialGradient g(centre, outer);
    g.setColorAt(0, color);
    // Circle radius 10 with blur 4: solid out to 6/14 of the gradient, then fading to nothing at
    // 14. A blur wider than the circle starts fading at the centre.
    g.setColorAt(std::max(0.0, (r - radius) / outer), color);
    // The same colour at zero alpha, so that the edge fades without changing hue.
    g.setColorAt(1, withOpacity(color, 0));
    QPainterPath p;
    p.addEllipse(centre, outer, outer);
    painter_.fillPath(p, g);
}

void KelvanePainterCanvas::drawImage(const QRectF& target, const QImage& image) {
    if (image.isNull() || target.isEmpty()) return;
    // Bilinear filtering alone turns a large icon drawn small into aliased noise: scale it down
    // with Qt's smooth scaler first.
    const double scale = painter_.deviceTransform().m11();
    const QSize pixels((target.size() * std::max(scale, 1.0)).toSize());
    // A 72-point target at scale 2 covers 144 pixels: a 1024-pixel icon is scaled down first, a
    // 256-pixel one is left to the painter.
    if (image.width() > 2 * pixels.width() || image.height() > 2 * pixels.height())
        painter_.drawImage(target, image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    else
        painter_.drawImage(target, image);
}

void KelvanePainterCanvas::drawText(const QRectF& rect, int alignment, const QString& text, const QFont& font,
                                    const QColor& color) {
    painter_.setFont(font);
    painter_.setPen(color);
    // The single-line flag makes line breaks count as spaces; callers split the text into lines
    // beforehand.
    painter_.drawText(rect, alignment | Qt::TextSingleLine, text);
}

}  // namespace ostrel::account

#pragma once
// The drawing surface of the account and brand views. Every mark, backdrop and control draws
// through this small interface: on screen into a QPainter (KelvanePainterCanvas), in tests into
// a recorder that keeps each command with its geometry, so shapes and colours are checked as
// numbers rather than as pixels.
//
// Coordinates are points, origin top-left, y downwards. Fills use the non-zero rule with
// anti-aliasing. Main thread only (as all widget painting).
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

namespace ostrel::account {

// A shape as the views name it; the kind and the corner radius stay visible to recorders.
struct CanvasShape {
    enum class Kind { rect, roundedRect, ellipse, path };
    Kind kind = Kind::rect;
    QRectF rect;        // frame of rect, roundedRect and ellipse; bounds of a path
    double radius = 0;  // corner radius of roundedRect (circular corners)
    QPainterPath path;  // kind path only

    static CanvasShape rectangle(const QRectF& r) { return {Kind::rect, r, 0, {}}; }
    static CanvasShape rounded(const QRectF& r, double radius) { return {Kind::roundedRect, r, radius, {}}; }
    // The ellipse inscribed in `r` (a circle when `r` is square).
    static CanvasShape ellipse(const QRectF& r) { return {Kind::ellipse, r, 0, {}}; }
    static CanvasShape fromPath(const QPainterPath& p) { return {Kind::path, p.boundingRect(), 0, p}; }

    QPainterPath toPath() const;
    CanvasShape translated(double dx, double dy) const;
    bool operator==(const CanvasShape& o) const {
        return kind == o.kind && rect == o.rect && radius == o.radius && path == o.path;
    }
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Every save() has its restore(); restore() brings back translation, opacity and clip.
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    // Multiplies the opacity of everything drawn afterwards (until restore()).
    virtual void setOpacity(double opacity) = 0;
    // Intersects the clip with `shape`.
    virtual void clip(const CanvasShape& shape) = 0;

    virtual void fill(const CanvasShape& shape, const QColor& color) = 0;
    // A line of `width` centred on the outline, butt caps, miter joins (limit 10).
    virtual void stroke(const CanvasShape& shape, const QColor& color, double width) = 0;
    // `shape` filled with a linear gradient from `c0` at `p0` to `c1` at `p1`.
    virtual void fillGradient(const CanvasShape& shape, QPointF p0, const QColor& c0, QPointF p1,
                              const QColor& c1) = 0;
    // The soft shadow of the circle inscribed in `circle`, blurred by `radius`, moved by `offset`.
    virtual void circleShadow(const QRectF& circle, const QColor& color, double radius, QPointF offset) = 0;
    // The image stretched over `target` with smooth (high-quality) interpolation.
    virtual void drawImage(const QRectF& target, const QImage& image) = 0;
    // One line of text inside `rect`, aligned by `alignment` (Qt::Alignment flags); no wrapping.
    virtual void drawText(const QRectF& rect, int alignment, const QString& text, const QFont& font,
                          const QColor& color) = 0;
};

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);
// A 24-bit sRGB value 0xRRGGBB as an opaque colour (each byte / 255).
QColor rgbColor(uint32_t rgb);

// Draws into a QPainter (anti-aliased, smooth image scaling). The painter must outlive it.
class KelvanePainterCanvas final : public Canvas {
public:
    explicit KelvanePainterCanvas(QPainter& painter);

    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void setOpacity(double opacity) override;
    void clip(const CanvasShape& shape) override;
    void fill(const CanvasShape& shape, const QColor& color) override;
    void stroke(const CanvasShape& shape, const QColor& color, double width) override;
    void fillGradient(const CanvasShape& shape, QPointF p0, const QColor& c0, QPointF p1, const QColor& c1) override;
    void circleShadow(const QRectF& circle, const QColor& color, double radius, QPointF offset) override;
    void drawImage(const QRectF& target, const QImage& image) override;
    void drawText(const QRectF& rect, int alignment, const QString& text, const QFont& font,
                  const QColor& color) override;

private:
    QPainter& painter_;
};

}  // namespace ostrel::account

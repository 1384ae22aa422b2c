#pragma once
// Test support: a Canvas that keeps every drawing command with its geometry in the canvas's
// own coordinates (translations applied) and the opacity in force, so tests check shapes,
// colours and texts as numbers.
#include <QFont>
#include <QString>
#include <functional>
#include <vector>

#include "KelvaneCanvas.h"

namespace ostrel::account::testing {

struct CanvasCommand {
    enum class Op { fill, stroke, gradient, clip, shadow, image, text };
    Op op = Op::fill;
    CanvasShape shape;    // fill, stroke, gradient, clip; the target rectangle of image and text
    QColor color;         // as given (gradient: its first colour)
    QColor color2;        // gradient: its last colour
    QPointF p0, p1;       // gradient ends; shadow: p0 is the offset
    double width = 0;     // stroke width; shadow radius
    double opacity = 1;   // the canvas's opacity when drawn
    QString text;
    QFont font;
    int alignment = 0;
    QSize imageSize;
    QRgb imageCentre = 0; // the image's centre pixel
    bool operator==(const CanvasCommand&) const = default;
};

class RecordingCanvas final : public Canvas {
public:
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

    std::vector<CanvasCommand> commands;
    int depth() const { return int(stack_.size()); }

    // The commands of one kind, in order.
    std::vector<CanvasCommand> all(CanvasCommand::Op op) const;
    std::vector<CanvasCommand> where(const std::function<bool(const CanvasCommand&)>& keep) const;
    // The texts drawn, in order.
    std::vector<QString> texts() const;

private:
    struct State {
        QPointF offset;
        double opacity = 1;
    };
    CanvasCommand make(CanvasCommand::Op op, const CanvasShape& shape) const;
    State state_;
    std::vector<State> stack_;
};

// Records `draw` on a fresh canvas and checks that saves and restores pair up.
RecordingCanvas recorded(const std::function<void(Canvas&)>& draw);

}  // namespace ostrel::account::testing

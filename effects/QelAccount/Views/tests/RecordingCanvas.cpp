/*
 * Turns each drawing call into a CanvasCommand that a test can inspect, and draws no pixels.
 * Translations and opacity gather in the current state, which save() and restore() push and pop;
 * make() stamps that state onto each new command, so a later change of state leaves recorded
 * commands as they were. The draw calls append to one list in call order, and all(), where() and
 * texts() return filtered copies of it. recorded() runs a whole drawing function on a fresh
 * canvas.
 */
#include "RecordingCanvas.h"

#include <gtest/gtest.h>

namespace ostrel::account::testing {

void RecordingCanvas::save() { stack_.push_back(state_); }

void RecordingCanvas::restore() {
    // A fatal assertion returns from this function, so back() and pop_back() are not reached on an
    // empty stack.
    ASSERT_FALSE(stack_.empty()) << "restore() without save()";
    state_ = stack_.back();
    stack_.pop_back();
}

void RecordingCanvas::translate(double dx, double dy) { state_.offset += QPointF(dx, dy); }
// Opacities multiply: 0.5 set inside 0.5 records 0.25, until restore() brings the outer value
// back.
void RecordingCanvas::setOpacity(double opacity) { state_.opacity *= opacity; }

CanvasCommand RecordingCanvas::make(CanvasCommand::Op op, const CanvasShape& shape) const {
    CanvasCommand c;
    c.op = op;
    c.shape = shape.translated(state_.offset.x(), state_.offset.y());
    c.opacity = state_.opacity;
    return c;
}

// A clip is only another entry in the list; shapes recorded after it are not cut to it.
void RecordingCanvas::clip(const CanvasShape& shape) { commands.push_back(make(CanvasCommand::Op::clip, shape)); }

void RecordingCanvas::fill(const CanvasShape& shape, const QColor& color) {
    auto c = make(CanvasCommand::Op::fill, shape);
    c.color = color;
    commands.push_back(c);
}

void RecordingCanvas::stroke(const CanvasShape& shape, const QColor& color, double width) {
    auto c = make(CanvasCommand::Op::stroke, shape);
    c.color = color;
    c.width = width;
    commands.push_back(c);
}

void RecordingCanvas::fillGradient(const CanvasShape& shape, QPointF p0, const QColor& c0, QPointF p1,
                                   const QColor& c1) {
    auto c = make(CanvasCommand::Op::gradient, shape);
    // The gradient's ends move with the shape: under an offset of (10, 0), an end at (0, 5) is
    // recorded as (10, 5).
    c.p0 = p0 + state_.offset;
    c.p1 = p1 + state_.offset;
    c.color = c0;
    c.color2 = c1;
    commands.push_back(c);
}

void RecordingCanvas::circleShadow(const QRectF& circle, const QColor& color, double radius, QPointF offset) {
    auto c = make(CanvasCommand::Op::shadow, CanvasShape::ellipse(circle));
    c.color = color;
    c.width = radius;
    // This is a distance from the circle, not a position, so the canvas's translation is not
    // added.
    c.p0 = offset;
    commands.push_back(c);
}

void RecordingCanvas::drawImage(const QRectF& target, const QImage& image) {
    auto c = make(CanvasCommand::Op::image, CanvasShape::rectangle(target));
    c.imageSize = image.size();
    // A null image has no pixel to read, so imageCentre stays 0. Halves round down: a 5 x 4 image
    // is probed at (2, 2).
    if (!image.isNull()) c.imageCentre = image.pixel(image.width() / 2, image.height() / 2);
    commands.push_back(c);
}

void RecordingCanvas::drawText(const QRectF& rect, int alignment, const QString& text, const QFont& font,
                               const QColor& color) {
    auto c = make(CanvasCommand::Op::text, CanvasShape::rectangle(rect));
    c.alignment = alignment;
    c.text = text;
    c.font = font;
    c.color = color;
    commands.push_back(c);
}

std::vector<CanvasCommand> RecordingCanvas::all(CanvasCommand::Op op) const {
    return where([op](const CanvasCommand& c) { return c.op == op; });
}

std::vector<CanvasCommand> RecordingCanvas::where(const std::function<bool(const CanvasCommand&)>& keep) const {
    std::vector<CanvasCommand> out;
    for (const auto& c : commands)
        if (keep(c)) out.push_back(c);
    return out;
}

std::vector<QString> RecordingCanvas::texts() const {
    std::vector<QString> out;
    for (const auto& c : all(CanvasCommand::Op::text)) out.push_back(c.text);
    return out;
}

RecordingCanvas recorded(const std::function<void(Canvas&)>& draw) {
    RecordingCanvas canvas;
    draw(canvas);
    // A non-fatal check, because the ASSERT_ macros need a function that returns void.
    EXPECT_EQ(canvas.depth(), 0) << "save() without restore()";
    return canvas;
}

}  // namespace ostrel::account::testing

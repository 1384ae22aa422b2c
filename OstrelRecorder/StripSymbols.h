#pragma once
// The few symbols the window's own controls draw, as line drawings in a square of `size` points
// (the desktop's icon theme may have none of them): "mic", "square.and.arrow.up",
// "chevron.down", "person.crop.circle" and "person.crop.circle.fill". Main (GUI) thread only.
#include <QColor>
#include <QPainter>
#include <string>

namespace ostrel::recorder {

// Draws `symbol` centred in `box`, stroked with `color` at a line width for `weight` (1 regular,
// 1.3 medium, 1.6 semibold). Unknown names draw nothing.
void drawSymbol(QPainter& painter, const std::string& symbol, const QRectF& box, const QColor& color, double weight);

}  // namespace ostrel::recorder

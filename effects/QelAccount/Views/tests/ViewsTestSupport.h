#pragma once
// Test support for the account views: the one QApplication of a test program (offscreen
// platform), drawing a widget or a canvas picture into an image, PNGs in the test's working
// folder (the build tree), pixel probes and waiting on the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

#include "KelvaneCanvas.h"

namespace ostrel::account::testing {

// Made on first use, with the application's name and display name set; a test program linking
// this has it before its first test.
QApplication& app();

// The widget as it shows (laid out at its current size), at one pixel per point.
QImage render(QWidget& widget);
// `draw` on a canvas of `size` points over `background`, at `scale` pixels per point.
QImage render(QSizeF size, const std::function<void(Canvas&)>& draw, QColor background = Qt::transparent,
              double scale = 1);
// Writes the image as `name` (a PNG) into the working folder; fails the test when it cannot.
void writePng(const QImage& image, const std::string& name);

// True when each of red, green and blue of the pixel at (x, y) is within `tolerance` of
// `expected`'s (alpha ignored: probes read opaque renders).
::testing::AssertionResult pixelNear(const QImage& image, int x, int y, QColor expected, int tolerance = 6);

// Runs the event loop until `done()` holds or `timeoutMs` pass; true when it held.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace ostrel::account::testing

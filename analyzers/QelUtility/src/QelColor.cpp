#include "QelColor.h"

namespace qel {

namespace {

// A fresh RGB value per call, as each getter makes its own colour value. Extended RGB colours
// keep their components beyond 0..1.
QColor rgb(const QColor& color) {
    return color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
}

}  // namespace

double red(const QColor& color) { return rgb(color).redF(); }
double green(const QColor& color) { return rgb(color).greenF(); }
double blue(const QColor& color) { return rgb(color).blueF(); }
double alpha(const QColor& color) { return rgb(color).alphaF(); }

}  // namespace qel

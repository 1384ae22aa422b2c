#pragma once
// Colour components of a platform colour (QColor), each 0..1 for colours inside the sRGB gamut.
// Every call converts the colour to RGB afresh, whatever model it was made in (HSV, HSL, CMYK,
// extended RGB), as the renderer's instance data needs. Main thread, like all interface code.
#include <QColor>

#include "QelUtilityExport.h"

namespace qel {

QELUTILITY_API double red(const QColor& color);
QELUTILITY_API double green(const QColor& color);
QELUTILITY_API double blue(const QColor& color);
QELUTILITY_API double alpha(const QColor& color);

}  // namespace qel

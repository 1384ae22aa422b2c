#pragma once
// The panel's background gradient for the view layer, which paints behind and around a panel:
// the current palette's colours 0 (top) and 1 (bottom). Main thread only (the palette is the
// kit's process-wide one).
#include "KMPanel.h"

namespace ostrel::app::panels {

struct PanelBackground {
    float top[3];     // r, g, b in 0..1
    float bottom[3];  // r, g, b in 0..1
};

namespace PanelPalette {

inline PanelBackground background() {
    PanelBackground b{};
    KMPanelBackgroundColors(b.top, b.bottom);
    return b;
}

}  // namespace PanelPalette

}  // namespace ostrel::app::panels

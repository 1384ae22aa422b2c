#pragma once
// The shaper's native menus over its panel's menu anchors: the kit's menu overlay with two
// differences. Each button's accessibility label is the anchor id without its "shaper." prefix,
// capitalised ("shaper.velocity" reads "Velocity"), and each menu is one single-selection group.
// Main thread only.
#include <string>

#include "PanelMenuOverlay.h"

class QelNanoVGView;

namespace ostrel::shaper {

class ShaperMenuOverlay {
public:
    ShaperMenuOverlay();

    // Once per frame, right after the panel drew (origin in view points); see PanelMenuOverlay.
    void update(KMPanel* panel, QelNanoVGView* view, float originX, float originY) {
        overlay_.update(panel, view, originX, originY);
    }
    // Removes every button; no menu action reaches a panel after this.
    void clear() { overlay_.clear(); }
    const app::panels::PanelMenuOverlayModel& model() const { return overlay_.model(); }

    // "shaper.trigger" → "Trigger"; an id without the prefix is only capitalised.
    static std::string accessibilityLabel(const std::string& id);

private:
    app::panels::PanelMenuOverlay overlay_;
};

}  // namespace ostrel::shaper

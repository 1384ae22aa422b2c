#pragma once
// The panel menu overlay on screen: PanelMenuOverlayModel with buttons that are transparent
// QToolButtons in instant-popup mode, children of the QelNanoVGView that shows the panel, each
// opening a QMenu of checkable actions.
//
// A scene keeps one overlay for as long as it lives and, right after it drew its panel:
//
//     menus_.update(panel_, view_, panelOriginX, panelOriginY);  // view points
//
// and before it destroys the panel (when the overlay outlives it): menus_.clear().
// A choice calls KMPanelMenuChoose(panel, key, index) and asks the view for a frame at once, so
// the panel's next frame (which hands the choice to the anchor) shows it. Main thread only.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "PanelMenuOverlayModel.h"

class QelNanoVGView;

namespace ostrel::app::panels {

// How the buttons read and what their menus are. The kit's: the anchor id as each button's
// accessibility label and menus of checkable actions; a panel's overlay may name its buttons and
// make each menu one single-selection group.
struct PanelMenuStyle {
    std::function<std::string(const std::string& key)> label;  // null: the key itself
    bool singleSelection = false;
};

class PanelMenuOverlay {
public:
    explicit PanelMenuOverlay(PanelMenuCalls calls = PanelMenuCalls::kit(),
                              PanelMenuStyle style = {});
    ~PanelMenuOverlay();
    PanelMenuOverlay(const PanelMenuOverlay&) = delete;
    PanelMenuOverlay& operator=(const PanelMenuOverlay&) = delete;

    // Once per frame, right after the panel drew. A null view, or another view than last time,
    // removes the buttons first (a null view leaves none).
    void update(KMPanel* panel, QelNanoVGView* view, float originX, float originY);
    // Removes every button; no menu action reaches a panel after this. Call before destroying
    // the panel when the overlay outlives it.
    void clear();

    const PanelMenuOverlayModel& model() const { return model_; }

private:
    class Host;
    std::unique_ptr<Host> host_;
    PanelMenuOverlayModel model_;
};

}  // namespace ostrel::app::panels

#pragma once
// The control dock at the bottom of every panel: a rounded surface of equal cards (knobs,
// toggles, menus, buttons) that the body declares each frame with PanelContext::dockItem. Cards
// belong to groups; each group's name (or its cards' page) names a page, a page holds rows x
// columns cards and overflow spills into further pages ("MAIN", "MAIN 2" ...). The user changes
// pages with the tab strip (page dots when the names do not fit) or by swiping sideways: a swipe
// past 15 % of the page width moves one page, however far it goes.
//
// The dock takes the presses that land on it away from the body, records a menu anchor for each
// menu card (menus open natively; a menu card takes no press), draws the preset control under the
// panel title and reports where it lies, and on a display with a vertical fold can be slid away
// and brought back with a "CONTROLS" handle.
//
// PanelFrame::draw calls plan() before the body (sized from the groups of the previous frame) and
// run() after it. Positions are view points from the panel's origin. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "PanelContext.h"
#include "QelUITheme.h"
#include "nanovg.h"

namespace ostrel::app::panels {

struct DockGroup {
    int32_t count = 0;
    bool alignRight = false;  // from its first item
    std::string caption;      // the last non-empty item caption
    bool titled = false;      // an item has a title
    std::string name;         // the first item's group, else caption, else title that is not empty
    std::string page;         // the first non-empty item page
    bool sectioned = false;   // an item has a section
    bool operator==(const DockGroup&) const = default;
};

struct Dock {
    struct Placed {
        std::string id;  // the item's identity
        ui::Rect rect;   // where the card is shown this frame, points
        int32_t page = 0;
        bool hittable = true;
        size_t item = 0;  // index of the item in the frame's list
    };

    float unit = 0.8f;  // card scale: 0.8 when the view's shorter side is below 500 points, else 1.1
    int32_t mode = 1;   // layout mode; plan() sets 1 (paged) every frame
    float height = 0;   // points (0 without groups)
    int32_t selectedTab = 0, tabCount = 1;
    float scroll = 0;  // of the page strip, points
    bool captured = false;
    std::string pressedId;
    int32_t dragMode = 0;  // 0 undecided, 1 vertical (knob), 2 horizontal (page swipe)
    float pressPoint[2] = {0, 0}, lastPoint[2] = {0, 0};
    float scrollAtPress = 0;
    float dragValue = 0;
    std::vector<uint32_t> dragAddresses;  // addresses with an open gesture
    std::vector<ui::Rect> hitRects;
    std::vector<Placed> placed;
    ui::Rect presetRect;  // zero: none
    float titleBottom = 8;
    bool open = true;
    float openAmount = 1;
    ui::Rect handleRect;
    bool pressedEmpty = false;
    float insetRight = 0, insetBottom = 0, insetLeft = 0;
    float insetStrip = 0;  // points kept free above the dock
    float foldTop = 0, foldBottom = 0;
    bool hasFoldY = false;
    float foldLeft = 0, foldRight = 0;
    bool hasFoldX = false;
    int32_t rows = 1, columns = 1;
    std::vector<DockGroup> groups;
    ui::Rect area, content;
    std::vector<std::string> tabNames;  // page names
    std::vector<ui::Rect> tabRects;

    // Sizes the dock for a view of w x h points.
    void plan(float w, float h);
    // Builds groups and pages from the items, handles the pointer (unfiltered, points;
    // pressOnDock: this frame's press hit the dock), draws, appends the menu anchors of menu cards
    // (points) and places the preset control (null presetName: none). True while a drag or an
    // animation runs.
    bool run(NVGcontext* vg, PanelContext& ctx, std::vector<DockItem>& items, float w, float h,
             const KMPanelInput& input, bool pressOnDock, const char* presetName,
             std::vector<PanelContext::MenuAnchor>& anchors);
    // The point lies where presses belong to the dock.
    bool hit(float x, float y) const;

    // Card design height: 94, or 110 when a group has a section.
    float cardHeight() const;

private:
    int32_t colsFit_ = 1;
    int32_t pagesLastFrame_ = 0;
    std::vector<DockGroup> planned_;  // the groups this frame's size was planned from
    float rowHeight_ = 94 * 0.8f;  // points of one card row, from plan()
    float layoutScroll_ = 0;       // scroll the placed rects were laid out at

    std::string tabNameOf(size_t groupIndex) const;
    const DockItem* itemWithId(const std::vector<DockItem>& items, const std::string& id) const;
    void layout(std::vector<DockItem>& items, float w, float h, float& top);
    void pointer(PanelContext& ctx, std::vector<DockItem>& items, const KMPanelInput& input,
                 bool pressOnDock, bool& animating);
    void endDrag(PanelContext& ctx);
    void draw(NVGcontext* vg, const std::vector<DockItem>& items, float w, float top, bool quiet,
              const char* presetName, std::vector<PanelContext::MenuAnchor>& anchors);
};

// Draws one card into `box` (design units of 80 x 94, or 80 x 110 with room for a heading).
void drawItem(NVGcontext* vg, const QelUITheme& theme, const DockItem& item, const ui::Rect& box,
              bool hot, bool compact);

}  // namespace ostrel::app::panels

#pragma once
// One card of the control dock, built by a panel body each frame and filed with
// PanelContext::dockItem. The dock (PanelDock.h) plans, draws and operates the cards.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::app::panels {

struct PanelContext;

struct DockItem {
    enum Kind : int32_t { knob = 0, toggle = 1, menu = 2, button = 3 };

    int32_t kind = knob;
    // The card's identity: presses, drags and menu anchors are matched by it, so two cards with
    // equal labels never collide. Empty: the label is the identity.
    std::string id;
    std::string label;       // long name
    std::string shortLabel;  // caption under the control; empty: the label
    std::string valueText;   // current value shown (knob value, menu choice, button text)
    // Consecutive items with the same key form one group; also the key of
    // PanelContext::groupByKey.
    int32_t key = 0;
    bool alignRight = false;  // placement flag copied into the item's group
    bool enabled = true;      // disabled cards draw dimmed and take no press
    bool on = false;          // toggle state
    float value = -1;         // knob position 0..1 (negative: none)
    float reference = -1;     // knob reset position 0..1 for a double press (negative: none)
    std::vector<uint32_t> addresses;  // gestures are opened and closed on all of them
    std::function<void(PanelContext&, float)> onChange;  // new knob position 0..1
    std::function<void(PanelContext&)> onTap;             // toggle or button tapped
    std::vector<std::string> items;                       // menu choices
    int32_t selected = -1;                                // checked menu choice (-1: none)
    std::function<void(PanelContext&, int32_t)> onChoose;  // menu choice made (next frame)
    std::string caption, title;  // section texts; they name a group that has no group name
    std::string leftText, rightText;  // small range texts left and right under a knob
    std::string compactLabel;         // replaces the caption in the paged dock when not empty
    std::string group;                // group name; empty: filled by PanelContext::dockItem
    // The dock page the card is shown on: cards with a page go to the page of that name, before
    // their group's name decides.
    std::string page;
    // A heading over the card, drawn once over each run of cards in a row that carry the same
    // one. While any group has a section, every card of the dock is 110 design units tall
    // instead of 94 (the dock keeps one height on every page), the extra room above the controls.
    std::string section;

    const std::string& identity() const { return id.empty() ? label : id; }
};

}  // namespace ostrel::app::panels

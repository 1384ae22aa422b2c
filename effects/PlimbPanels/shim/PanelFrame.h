#pragma once
// The part of every panel object that the kit owns, and the per-frame driver behind every
// KM<Plugin>PanelDraw.
//
// A plug-in's panel object derives from PanelFrame (which is the KMPanel of the flat interface).
// KM<Plugin>PanelCreate makes the plug-in's palette current, creates the object and sets its
// design size, header offset, hooks and metadata; KM<Plugin>PanelDraw returns 0 for a null panel
// or context and otherwise returns draw() with the plug-in's body and the palette's colours 0
// and 1; KM<Plugin>PanelDestroy deletes it.
//
// draw(), in order: the scale (design size into the view, held to 1.18 .. 2.2), the fold bands,
// the dock's plan, the background gradient, the pointer filtered against the dock, the context,
// the menu choice recorded since the last frame, the long-press filter, the body (scaled,
// clipped to the visible body, translated up by the header offset), the title, the active id,
// the anchors converted to panel points, and the dock. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KMPanel.h"
#include "PanelContext.h"
#include "PanelDock.h"
#include "nanovg.h"

struct KMPanel {};

namespace ostrel::app::panels {

// Parameter hooks over a parameter table's row lookup (KM<Plugin>ParamInfoForAddress): an address
// is published when the table has a row, and its default is the row's (0 without one).
template <auto Lookup>
bool tablePublished(uint32_t address) {
    return Lookup(address) != nullptr;
}
template <auto Lookup>
float tableDefault(uint32_t address) {
    const auto* row = Lookup(address);
    return row ? row->defaultValue : 0.f;
}

struct PanelFrame : KMPanel {
    float designWidth = 0, designHeight = 0;  // design units; only choose the scale
    float headerOffset = 0;  // design units of the body scrolled out above the view
    void (*setBodySize)(float w, float h) = nullptr;  // told the layout size every frame
    float layoutWidth = 0, layoutHeight = 0;          // view size / scale, design units
    bool (*publishedHook)(uint32_t address) = nullptr;
    float (*defaultHook)(uint32_t address) = nullptr;
    ParamMetaMap metaMap;
    PanelLocals locals;
    std::string activeId;
    std::vector<PanelContext::MenuAnchor> anchors;  // of the last frame, panel points
    std::string pendingChoiceId;
    int32_t pendingChoiceIndex = -1;  // -1: none
    bool swallowPress = false;        // a long press is swallowed until its release
    Dock dock;

    virtual ~PanelFrame() = default;

    // One frame into a view of w x h points. input, callbacks and meter may be null. True when
    // another frame is wanted: the body asked for one, a widget holds the pointer, or the dock
    // drags or animates.
    bool draw(NVGcontext* vg, float w, float h, const KMPanelInput* input,
              const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
              const std::function<void(PanelContext&)>& body, const NVGcolor& top,
              const NVGcolor& bottom);

    // The scale draw() uses for a view of w x h points.
    float scaleFor(float w, float h) const;

    static PanelFrame* from(KMPanel* panel) { return static_cast<PanelFrame*>(panel); }
    static const PanelFrame* from(const KMPanel* panel) { return static_cast<const PanelFrame*>(panel); }

private:
    std::vector<DockItem> items_;  // the frame's dock items, kept for their capacity
};

// Colour `index` (0..8) of the current palette, opaque.
NVGcolor paletteColour(int index);

}  // namespace ostrel::app::panels

#pragma once
// The per-frame context a panel body draws with, and the small utilities it uses with it.
//
// A panel body is an immediate-mode function `void body(PanelContext&)` called once per frame by
// PanelFrame::draw, which builds the context on its stack; a body never keeps it. Everything
// that must outlive a frame lives in the panel object (active id, locals, metadata) and is
// reached through the context's pointers.
//
// Coordinates: design units, the panel's own. `pointerY` includes the frame's header offset.
// Points are the hosting view's; `scale` is points per design unit.
//
// Interaction is keyed by string ids: the first press on a widget makes its id active until the
// release (PanelFrame clears it at a release, or when the pointer is up). Touch targets grow to
// at least 44 points (hitRect, HitPicker).
//
// Parameter edits go only to addresses the panel's published hook accepts: begin (phase 0,
// current value), change (phase 1), end (phase 2, the value read back from the host).
//
// Main thread only; the host callbacks are called synchronously.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <map>
#include <vector>

#include "KMPanel.h"
#include "PanelDockItem.h"
#include "PanelParams.h"
#include "nanovg.h"

namespace ostrel::app::panels {

namespace ui {
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return x <= px && px < x + w && y <= py && py < y + h; }
    float right() const { return x + w; }
    float bottom() const { return y + h; }
};
}  // namespace ui

// The frame's copy of KMPanelMeter (all zero and not valid without one).
struct PluginInstance {
    struct InsertMeter {
        bool valid = false;
        float inPeak[2] = {}, outPeak[2] = {}, inRms[2] = {}, outRms[2] = {};
        float gainReductionDb = 0;
        KMPanelLoudness loudness{};
        bool hasMidSide = false;
        float inMidSidePeak[2] = {}, outMidSidePeak[2] = {}, inMidSideRms[2] = {},
              outMidSideRms[2] = {};

        static InsertMeter from(const KMPanelMeter* meter);
    };
};

// A panel's state objects by key (PanelContext::local).
using PanelLocals = std::unordered_map<std::string, std::pair<std::type_index, std::shared_ptr<void>>>;
using ParamMetaMap = std::map<uint32_t, ParamMeta>;

struct PanelContext {
    // One native menu the host is to open over the panel: recorded in design units, reported in
    // panel points. The choice comes back in the next frame through onChoose.
    struct MenuAnchor {
        std::string id;  // also the identity of the host's menu button
        ui::Rect rect;
        std::vector<std::string> items;
        int32_t current = -1;  // checked item, -1: none
        std::function<void(PanelContext&, int32_t)> onChoose;
    };

    // What interact() tells about one widget this frame; all false when not enabled.
    struct Interaction {
        bool hovered = false;   // the pointer lies in the rect
        bool pressed = false;   // a press began in it while no widget was active: it took the pointer
        bool active = false;    // it holds the pointer
        bool released = false;  // the pointer was released this frame while it held it
        bool clicked = false;   // released inside
        bool doubleTap = false; // the press that took the pointer completed a double press
    };

    NVGcontext* vg = nullptr;
    float width = 0;   // right edge of the visible design area
    float bottom = 0;  // bottom edge of the visible design area (header offset + layout height)
    float scale = 1;   // points per design unit
    float pointerX = 0, pointerY = 0;
    bool live = false;   // drawn by PanelFrame::draw
    bool hover = false;  // the pointer is inside the panel and the dock does not hold it
    double time = 0;     // seconds of the monotonic host clock at the frame's start
    double sampleRate = 48000;  // the host's when positive
    float pixelRatio = 2;       // the host's when positive
    bool splitView = false;
    float dockReserve = 0;   // design units the dock takes at the bottom (0 with a vertical fold)
    float headerHeight = 0;  // design units of the frame's title header
    // Written by the body: room the dock keeps free, design units (0 at the start of a frame).
    // The cards are centred in the width left of the right inset; the bottom and left insets do
    // not change the paged layout. `dockStripHeight` is extra height the dock keeps free above
    // itself (its reserve grows by it from the next frame on), for a strip a panel draws there.
    float dockInsetRight = 0, dockInsetBottom = 0, dockInsetLeft = 0;
    float dockStripHeight = 0;
    bool dockPaged = false;  // the dock shows its cards as paged tabs
    std::map<int32_t, std::string> groupByKey;  // dock group name of an item key
    std::string currentGroup;  // group given to dock items that come without one
    std::string dockTab;       // name of the dock page in front (empty: none)
    const KMPanelCallbacks* callbacks = nullptr;
    KMPanelInput input{};  // after the dock and long-press filtering
    PluginInstance::InsertMeter meter;
    PanelLocals* locals = nullptr;
    std::string* activeId = nullptr;
    std::vector<MenuAnchor>* anchors = nullptr;
    std::vector<DockItem>* dockItems = nullptr;
    bool needsRedraw = false;  // a body asks for another frame (animations)
    float (*defaultHook)(uint32_t address) = nullptr;   // value of an address that is not live
    bool (*publishedHook)(uint32_t address) = nullptr;  // the address is a live parameter
    const ParamMetaMap* metaMap = nullptr;  // null when the panel has no metadata

    // Parameters.
    const ParamMeta& meta(uint32_t address) const;
    // The host's value of a published address (0 without a value callback), else the default
    // hook's (0 without one).
    float value(uint32_t address) const;
    // value(address) normalised by the address's ParamMeta.
    float normalized(uint32_t address) const;
    void beginGesture(uint32_t address);
    void nudge(uint32_t address, float v);  // a change inside an open gesture
    void endGesture(uint32_t address);
    void endGestures(const std::vector<uint32_t>& addresses, const char* label);
    void set(uint32_t address, float v);  // one complete edit
    // nudge with a position 0..1 mapped back through the address's ParamMeta.
    void nudgeNormalized(uint32_t address, float t);

    // Interaction.
    Interaction interact(const std::string& id, const ui::Rect& rect, bool enabled = true);
    Interaction click(const std::string& id, const ui::Rect& rect, bool enabled = true) {
        return interact(id, rect, enabled);
    }
    // The rect grown about its centre to at least 44 points on each side.
    ui::Rect hitRect(const ui::Rect& rect) const;

    // View option 900..912 from the host; the fallback for other addresses, without callbacks,
    // or where the host stores a negative value (it has no such option).
    float viewOption(int address, float fallback) const;
    // The host's newest input (wave) or output audio; frames copied, 0 without a tap.
    intptr_t waveTap(float* left, float* right, intptr_t maxFrames) const;
    intptr_t outputTap(float* left, float* right, intptr_t maxFrames) const;

    // Sinks and state.
    // Files a card; without a group it takes currentGroup, else the groupByKey name of its key.
    void dockItem(DockItem item);
    void menuAnchor(const std::string& id, const ui::Rect& rect, const std::vector<std::string>& items,
                    int32_t current, std::function<void(PanelContext&, int32_t)> onChoose);
    // The panel's state object under `key`, value-initialised on first use and kept for the
    // panel's life. A key keeps one type; asking for another type replaces the object.
    template <typename T>
    T& local(const std::string& key);

private:
    // The locals and active id of a context drawn without a panel.
    PanelLocals ownLocals_;
    std::string ownActiveId_;
    bool published(uint32_t address) const { return publishedHook && publishedHook(address); }
    void edit(uint32_t address, float v, int32_t phase) const;
};

// Picks the nearest target under the pointer among the ones offered in a frame.
struct HitPicker {
    const PanelContext& ctx;
    float x, y;  // pointer, design units
    int32_t best = -1;
    float bestDistance = 1e30f;

    HitPicker(const PanelContext& context, float pointerX, float pointerY)
        : ctx(context), x(pointerX), y(pointerY) {}
    // When the pointer lies in rect and distance beats the best, id becomes the best.
    void consider(int32_t id, const ui::Rect& rect, float distance);
    // The rect grown by margin, then to the 44-point minimum; the pointer's distance to the
    // ungrown rect (0 inside) competes.
    void rect(int32_t id, const ui::Rect& r, float margin);
    // A circle of at least 22 points' radius; the distance past `radius` competes.
    void circle(int32_t id, float cx, float cy, float radius);
};

// Device-pixel snapping in the current nanovg transform, so hairlines stay crisp.
struct PixelGrid {
    float sx = 1, sy = 1, tx = 0, ty = 0;  // device pixels per unit and offset, per axis

    PixelGrid(NVGcontext* vg, float pixelRatio);  // ratio 2 when not positive
    // v moved so that a line of lineWidth units lands on whole device pixels along an axis of
    // scale s and offset t: odd pixel widths on pixel centres, even ones on pixel edges.
    static float snap(float v, float lineWidth, float s, float t);
    float x(float v, float lineWidth) const { return snap(v, lineWidth, sx, tx); }
    float y(float v, float lineWidth) const { return snap(v, lineWidth, sy, ty); }
};

// Drag to value: 220 points of upward travel cover the range (or `width` design units sideways
// when the drag starts mostly sideways and a width is given); a fifth of that while the pointer is
// more than 44 points off the drag's axis or the input's fine flag is set.
struct ValueDrag {
    float lastX = 0, lastY = 0, startX = 0, startY = 0;
    float value = 0;   // 0..1
    int32_t mode = 0;  // 0 undecided, 1 vertical, 2 horizontal

    void begin(const PanelContext& ctx, float start);
    float update(const PanelContext& ctx, float width);
};

// Centres a design of designW x designH in the available size, scaled to fit (at least 0.05). A
// design size of zero or less gives scale 1 at (0, 0).
struct PanelPlacement {
    float x = 0, y = 0, scale = 1;
};
PanelPlacement placePanel(float availW, float availH, float designW, float designH);

template <typename T>
T& PanelContext::local(const std::string& key) {
    PanelLocals& map = locals ? *locals : ownLocals_;
    auto it = map.find(key);
    if (it == map.end() || it->second.first != std::type_index(typeid(T))) {
        auto object = std::make_shared<T>();
        it = map.insert_or_assign(key, std::make_pair(std::type_index(typeid(T)),
                                                      std::shared_ptr<void>(object)))
                 .first;
    }
    return *static_cast<T*>(it->second.second.get());
}

}  // namespace ostrel::app::panels

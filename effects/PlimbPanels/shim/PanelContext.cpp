/*
 * Connects a panel's drawing code to the records its scene passes in, and holds the pointer and
 * layout arithmetic the controls share. Parameter reads and edits go through the callbacks, while
 * dock items and menu anchors are appended to lists that may be absent. Geometry is in design
 * units, and ctx.scale converts it to points wherever a touch size or drag distance has to feel
 * the same at any panel size. Missing callbacks or lists turn calls into no-ops or fallback
 * values, so controls need not test for them.
 */
#include "PanelContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::app::panels {

namespace {

constexpr float kMinTouchPt = 44;  // smallest touch target, points

// The lower bound keeps a zero scale from dividing by zero.
float designPerPoint(const PanelContext& ctx) { return 1.f / std::max(ctx.scale, 0.01f); }

void copy2(float (&to)[2], const float (&from)[2]) { std::memcpy(to, from, sizeof to); }

}  // namespace

PluginInstance::InsertMeter PluginInstance::InsertMeter::from(const KMPanelMeter* m) {
    InsertMeter c;
    if (!m) return c;
    c.valid = m->valid != 0;
    copy2(c.inPeak, m->inPeak);
    copy2(c.outPeak, m->outPeak);
    copy2(c.inRms, m->inRms);
    copy2(c.outRms, m->outRms);
    c.gainReductionDb = m->gainReductionDb;
    c.loudness = m->loudness;
    c.hasMidSide = m->hasMidSide != 0;
    copy2(c.inMidSidePeak, m->inMidSidePeak);
    copy2(c.outMidSidePeak, m->outMidSidePeak);
    copy2(c.inMidSideRms, m->inMidSideRms);
    copy2(c.outMidSideRms, m->outMidSideRms);
    return c;
}

// ----- parameters -----

const ParamMeta& PanelContext::meta(uint32_t address) const {
    // Callers get a usable reference even for an unknown address, so normalize and denormalize
    // need no null test.
    if (metaMap) {
        const auto it = metaMap->find(address);
        if (it != metaMap->end()) return it->second;
    }
    return ParamMeta::none();
}

float PanelContext::value(uint32_t address) const {
    // An unpublished parameter shows its default and, since edit() drops its changes, keeps
    // showing it.
    if (published(address)) return callbacks && callbacks->value ? callbacks->value(callbacks->context, address) : 0.f;
    return defaultHook ? defaultHook(address) : 0.f;
}

float PanelContext::normalized(uint32_t address) const { return meta(address).normalize(value(address)); }

void PanelContext::edit(uint32_t address, float v, int32_t phase) const {
    if (published(address) && callbacks && callbacks->edit)
        callbacks->edit(callbacks->context, address, v, phase);
}

void PanelContext::beginGesture(uint32_t address) { edit(address, value(address), 0); }
void PanelContext::nudge(uint32_t address, float v) { edit(address, v, 1); }
// Reads the value again, so the gesture ends on what the host now holds rather than on what was
// last sent.
void PanelContext::endGesture(uint32_t address) { edit(address, value(address), 2); }

void PanelContext::endGestures(const std::vector<uint32_t>& addresses, const char*) {
    for (uint32_t a : addresses) endGesture(a);
}

// A complete gesture in one call, for changes without a drag. Inside a gesture that is already
// open it would send a second begin and an early end.
void PanelContext::set(uint32_t address, float v) {
    beginGesture(address);
    nudge(address, v);
    endGesture(address);
}

void PanelContext::nudgeNormalized(uint32_t address, float t) {
    nudge(address, meta(address).denormalize(t));
}

// ----- interaction -----

PanelContext::Interaction PanelContext::interact(const std::string& id, const ui::Rect& rect,
                                                 bool enabled) {
    Interaction r;
    if (!enabled) return r;
    std::string& active = activeId ? *activeId : ownActiveId_;
    r.hovered = rect.contains(pointerX, pointerY);
    // Only a press that starts inside claims the pointer, and only while no other id holds it, so
    // of two overlapping controls the one asked first wins.
    if (r.hovered && input.pressed && active.empty()) {
        active = id;
        r.pressed = true;
        r.doubleTap = input.doubleTap != 0;
    }
    r.active = !active.empty() && active == id;
    // A release outside still ends the interaction but is no click. The active id is not cleared
    // here.
    r.released = r.active && input.released;
    r.clicked = r.released && r.hovered;
    return r;
}

ui::Rect PanelContext::hitRect(const ui::Rect& r) const {
    // At scale 0.5 the minimum is 88 design units: a rectangle at x = 100, 20 wide and 100 high,
    // becomes 88 wide at x = 66 and keeps its height.
    const float least = kMinTouchPt * designPerPoint(*this);
    const float w = std::max(r.w, least), h = std::max(r.h, least);
    return {r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
}

float PanelContext::viewOption(int address, float fallback) const {
    if (!callbacks || address < 900 || address > 912) return fallback;
    const float v = callbacks->viewOptions[address - 900];
    return v >= 0 ? v : fallback;  // NaN counts as unset too
}

intptr_t PanelContext::waveTap(float* left, float* right, intptr_t maxFrames) const {
    return callbacks && callbacks->tap ? callbacks->tap(callbacks->context, 0, left, right, maxFrames) : 0;
}

intptr_t PanelContext::outputTap(float* left, float* right, intptr_t maxFrames) const {
    return callbacks && callbacks->tap ? callbacks->tap(callbacks->context, 1, left, right, maxFrames) : 0;
}

// ----- sinks -----

void PanelContext::dockItem(DockItem item) {
    // The item's own group comes first, then the current group, then the one registered for its
    // key.
    if (item.group.empty()) item.group = currentGroup;
    if (item.group.empty()) {
        const auto it = groupByKey.find(item.key);
        if (it != groupByKey.end()) item.group = it->second;
    }
    if (dockItems) dockItems->push_back(std::move(item));
}

void PanelContext::menuAnchor(const std::string& id, const ui::Rect& rect,
                              const std::vector<std::string>& items, int32_t current,
                              std::function<void(PanelContext&, int32_t)> onChoose) {
    if (!anchors) return;
    anchors->push_back(MenuAnchor{id, rect, items, current, std::move(onChoose)});
}

// ----- utilities -----

void HitPicker::consider(int32_t id, const ui::Rect& r, float distance) {
    // The strict comparison leaves the earlier candidate in place on a tie.
    if (r.contains(x, y) && distance < bestDistance) {
        best = id;
        bestDistance = distance;
    }
}

void HitPicker::rect(int32_t id, const ui::Rect& r, float margin) {
    // The enlarged target decides whether the pointer counts, but distance is measured to the
    // original rectangle. Where the targets of neighbours at 0..20 and 30..50 overlap, a pointer
    // at 23 is 3 from the first and 7 from the second, so the first wins.
    const ui::Rect target = ctx.hitRect({r.x - margin, r.y - margin, r.w + 2 * margin, r.h + 2 * margin});
    if (!target.contains(x, y)) return;
    const float dx = std::max({r.x - x, 0.f, x - r.right()});
    const float dy = std::max({r.y - y, 0.f, y - r.bottom()});
    consider(id, target, std::sqrt(dx * dx + dy * dy));
}

void HitPicker::circle(int32_t id, float cx, float cy, float radius) {
    const float reach = std::max(radius, 0.5f * kMinTouchPt * designPerPoint(ctx));
    const float d = std::hypot(x - cx, y - cy);
    if (d > reach) return;
    // Zero anywhere inside the circle, otherwise the distance to its rim, which makes it
    // comparable with rect().
    const float distance = std::max(d - radius, 0.f);
    if (distance < bestDistance) {
        best = id;
        bestDistance = distance;
    }
}

PixelGrid::PixelGrid(NVGcontext* vg, float pixelRatio) {
    const float ratio = pixelRatio > 0 ? pixelRatio : 2;
    float xf[6] = {1, 0, 0, 1, 0, 0};
    if (vg) nvgCurrentTransform(vg, xf);
    // Takes only scale and translation from the transform, so snapping holds for drawing that is
    // not rotated or skewed.
    sx = ratio * xf[0];
    sy = ratio * xf[3];
    tx = ratio * xf[4];
    ty = ratio * xf[5];
}

float PixelGrid::snap(float v, float lineWidth, float s, float t) {
    if (s <= 0) return v;
    float p = v * s + t;
    // A line an odd number of pixels wide is centred on a pixel, an even one on a pixel edge. At
    // scale 2 without offset, 10.3 becomes 10.25 for a width of 0.5 and 10.5 for a width of 1.
    p = (std::lround(lineWidth * s) % 2 != 0) ? std::floor(p) + 0.5f : std::round(p);
    return (p - t) / s;
}

void ValueDrag::begin(const PanelContext& ctx, float start) {
    startX = lastX = ctx.pointerX;
    startY = lastY = ctx.pointerY;
    value = start > 0 ? std::min(start, 1.f) : 0.f;  // NaN too
    mode = 0;
}

float ValueDrag::update(const PanelContext& ctx, float width) {
    const float s = std::max(ctx.scale, 0.01f);
    const float px = ctx.pointerX, py = ctx.pointerY;
    if (mode == 0) {
        const float dx = std::fabs(px - startX) * s, dy = std::fabs(py - startY) * s;
        // Until the pointer has moved 4 points along one axis, a press leaves the value alone.
        if (dx < 4 && dy < 4) return value;
        // The axis stays locked for the rest of the drag. Ties and a width of 0 choose vertical.
        mode = width > 0 && dx > dy ? 2 : 1;
        // Measuring restarts here, so the distance spent choosing the axis does not make the value
        // jump.
        lastX = px;
        lastY = py;
        return value;
    }
    float delta;
    bool fine = ctx.input.fine != 0;
    if (mode == 1) {
        // Upward raises the value, and 220 points cover the full range whatever the panel's scale.
        delta = s * (lastY - py) / 220;
        // Straying more than 44 points sideways from the start slows the drag: 22 points then move
        // the value by 0.02 instead of 0.1.
        fine = fine || std::fabs(px - startX) * s > kMinTouchPt;
    } else {
        delta = width > 0 ? (px - lastX) / width : 0.f;
        fine = fine || std::fabs(py - startY) * s > kMinTouchPt;
    }
    if (fine) delta *= 0.2f;
    value = std::clamp(value + delta, 0.f, 1.f);
    // Updated even while the value is clamped, so turning back after an overshoot takes effect at
    // once.
    lastX = px;
    lastY = py;
    return value;
}

PanelPlacement placePanel(float availW, float availH, float designW, float designH) {
    // A design without a size would divide by zero; it is drawn unscaled at the origin.
    if (!(designW > 0) || !(designH > 0)) return {0, 0, 1};
    // A 400 x 300 design in 1000 x 600 gets scale 2 and starts at x = 100, y = 0. At the 0.05
    // minimum the design may exceed the space, and the offsets then turn negative.
    const float scale = std::max(std::min(availW / designW, availH / designH), 0.05f);
    return {std::floor((availW - designW * scale) / 2), std::floor((availH - designH * scale) / 2),
            scale};
}

}  // namespace ostrel::app::panels

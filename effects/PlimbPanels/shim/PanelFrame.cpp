/*
 * Drives one panel frame and answers the host's questions between frames. draw() builds a fresh
 * context for the body from the host's input, routes the pointer to either the body or the dock,
 * and converts the menu anchors and insets the body reports from design units to view points. The
 * active id, the swallowed press, the menu anchors and the pending menu choice outlive the frame
 * in PanelFrame; the C functions at the end read what the last draw() left or store a choice for
 * the next one.
 */
#include "PanelFrame.h"

#include <algorithm>
#include <cmath>

#include "HostTime.h"
#include "PanelTheme.h"

namespace ostrel::app::panels {

namespace {

constexpr float kMinScale = 1.18f, kMaxScale = 2.2f;

}  // namespace

// Clamps the index, so -1 gives colour 0 and 20 gives colour 8. The current palette must be set
// before the call.
NVGcolor paletteColour(int index) {
    const ostreltheme::Rgb c = ostreltheme::currentPalette->colors[std::clamp(index, 0, 8)];
    return nvgRGBA(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255);
}

// The tighter axis decides: a 400 x 300 design in a 600 x 360 view gives min(1.5, 1.2) = 1.2; a
// 300 x 300 view gives 0.75, which is raised to 1.18.
float PanelFrame::scaleFor(float w, float h) const {
    // A design without a size would divide by zero: it counts as the smallest scale.
    float s = designWidth > 0 && designHeight > 0 ? std::min(w / designWidth, h / designHeight) : 0;
    // The test is negated because comparisons with NaN are false; otherwise std::min below would
    // hand the NaN back as the scale.
    if (!(s >= 0.05f)) s = 0.05f;  // NaN too
    return s < kMinScale ? kMinScale : std::min(s, kMaxScale);
}

bool PanelFrame::draw(NVGcontext* vg, float w, float h, const KMPanelInput* input,
                      const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                      const std::function<void(PanelContext&)>& body, const NVGcolor& top,
                      const NVGcolor& bottom) {
    // 1. Scale.
    const float scale = scaleFor(w, h);
    theme::gDesignPerPt = 1 / std::max(scale, 0.01f);

    // 2. Folds, in the host's base transform.
    float xf[6];
    // Read before anything scales the context. The fold bands arrive in view points; the theme
    // values go through this transform's scale and translation, while the dock keeps plain view
    // points.
    nvgCurrentTransform(vg, xf);
    // These are globals, so they are reset first: a fold or meter width from an earlier draw must
    // not survive when the callbacks are null or report none.
    theme::gFoldTop = theme::gFoldBottom = theme::gFoldLeft = theme::gFoldRight = 0;
    theme::gMeterColumnPt = theme::kDefaultMeterColumnPt;
    dock.foldTop = dock.foldBottom = dock.foldLeft = dock.foldRight = 0;
    dock.hasFoldY = dock.hasFoldX = false;
    if (callbacks) {
        const KMPanelCallbacks& cb = *callbacks;
        dock.foldTop = cb.foldTop;
        dock.foldBottom = cb.foldBottom;
        dock.hasFoldY = cb.hasFoldY != 0;
        if (cb.foldBottom > cb.foldTop) {
            theme::gFoldTop = cb.foldTop * xf[3] + xf[5];
            theme::gFoldBottom = cb.foldBottom * xf[3] + xf[5];
        }
        // A band with a width counts as a fold by itself; without one the host's flag decides, and
        // the theme and dock edges stay 0.
        if (cb.foldRight > cb.foldLeft) {
            theme::gFoldLeft = cb.foldLeft * xf[0] + xf[4];
            theme::gFoldRight = cb.foldRight * xf[0] + xf[4];
            dock.foldLeft = cb.foldLeft;
            dock.foldRight = cb.foldRight;
            dock.hasFoldX = true;
        } else {
            dock.hasFoldX = cb.hasFoldX != 0;
        }
        if (cb.meterColumnWidth > 0) theme::gMeterColumnPt = cb.meterColumnWidth;
    }

    // 3, 4. The dock's size, then the body's.
    dock.plan(w, h);
    layoutWidth = w / scale;
    layoutHeight = h / scale;
    if (setBodySize) setBodySize(layoutWidth, layoutHeight);

    // 5. Background.
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, w, h);
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, layoutHeight * scale, top, bottom));
    nvgFill(vg);

    // 6. Pointer: a press on the dock belongs to it, and so does everything while it holds one.
    const KMPanelInput raw = input ? *input : KMPanelInput{};
    // Hit-tested after plan(), so the dock already has this frame's size. A held dock keeps the
    // pointer until a new press lands elsewhere.
    const bool dockPress = raw.pressed && dock.hit(raw.x, raw.y);
    const bool dockOwns = dockPress || (dock.captured && !raw.pressed);

    // 7. Context.
    PanelContext ctx;
    ctx.vg = vg;
    ctx.width = layoutWidth;
    ctx.bottom = headerOffset + layoutHeight;
    ctx.scale = scale;
    ctx.time = platform::hostTicksToSeconds(platform::hostTime());
    ctx.callbacks = callbacks;
    ctx.input = raw;
    if (dockOwns) {
        // A body widget still holding the pointer gets its release even when the dock owns this
        // frame, so it can finish its gesture.
        const bool keepRelease = !activeId.empty() && raw.released;
        ctx.input.down = ctx.input.pressed = ctx.input.released = 0;
        ctx.input.doubleTap = ctx.input.longPress = 0;
        ctx.input.released = keepRelease ? 1 : 0;
    }
    ctx.hover = !dockOwns && raw.x >= 0 && raw.x < w && raw.y >= 0 && raw.y < h;
    ctx.pointerX = raw.x / scale;
    // The body is drawn shifted up by the header offset, so the offset is added back: at scale 1.2
    // and offset 40, y = 120 points becomes 140 units.
    ctx.pointerY = raw.y / scale + headerOffset;
    ctx.live = true;
    ctx.dockPaged = dock.mode == 1;
    ctx.dockReserve = dock.hasFoldX ? 0 : dock.height / scale;
    if (callbacks) {
        if (callbacks->sampleRate > 0) ctx.sampleRate = callbacks->sampleRate;
        if (callbacks->pixelRatio > 0) ctx.pixelRatio = callbacks->pixelRatio;
        ctx.splitView = callbacks->splitView != 0;
    }
    ctx.meter = PluginInstance::InsertMeter::from(meter);
    ctx.locals = &locals;
    ctx.activeId = &activeId;
    ctx.defaultHook = defaultHook;
    ctx.publishedHook = publishedHook;
    ctx.metaMap = metaMap.empty() ? nullptr : &metaMap;
    std::vector<PanelContext::MenuAnchor> frameAnchors;
    ctx.anchors = &frameAnchors;
    items_.clear();
    ctx.dockItems = &items_;

    // 8. The menu choice recorded since the last frame goes to the anchor of that id, when it
    // still has one with enough items.
    std::vector<PanelContext::MenuAnchor> last = std::move(anchors);
    anchors.clear();
    // Matched against the last frame's anchors, since those are what the user chose from, and run
    // before the body so that it can already show the new value. The size check drops an index the
    // menu no longer has.
    if (pendingChoiceIndex >= 0)
        for (PanelContext::MenuAnchor& a : last)
            if (a.id == pendingChoiceId && a.onChoose && int64_t(a.items.size()) > pendingChoiceIndex)
                a.onChoose(ctx, pendingChoiceIndex);
    // Cleared whether or not an anchor matched, so a choice never waits for a later frame.
    pendingChoiceId.clear();
    pendingChoiceIndex = -1;

    // 9. A long press takes the pointer away from the body until its release.
    KMPanelInput& in = ctx.input;
    // Frees the body if the release that should have ended the swallowing was not seen.
    if (swallowPress && in.pressed && !in.longPress) swallowPress = false;  // a new press
    // Clearing the active id makes the widget under the finger lose its hold. The flag then hides
    // the held pointer and the release too, so lifting the finger does not act as a tap.
    if (in.longPress) {
        activeId.clear();
        swallowPress = true;
        in.pressed = 0;
        in.down = 0;
    }
    if (swallowPress) {
        in.down = 0;
        if (in.released) {
            in.released = 0;
            swallowPress = false;
        }
    }

    // 10, 11.
    const bool titled = callbacks && callbacks->title && *callbacks->title;
    // Uses the same size limits as the title drawing below; keep the two in step. A titled 500 x
    // 400 view reserves 122 points, a 300 x 200 one 76.
    const float headerPt = !titled ? 48 : (w >= 420 && h >= 240) ? 122 : (h >= 120 ? 76 : 48);
    ctx.headerHeight = headerPt / scale;
    ctx.dockTab = dock.selectedTab >= 0 && size_t(dock.selectedTab) < dock.tabNames.size()
                      ? dock.tabNames[size_t(dock.selectedTab)]
                      : std::string();
    ctx.currentGroup.clear();

    // 12. Body.
    nvgSave(vg);
    // The order matters: the scissor is set before the translation, so it covers the visible
    // layout and not the part scrolled out above it.
    nvgScale(vg, scale, scale);
    nvgScissor(vg, 0, 0, layoutWidth, layoutHeight);
    nvgTranslate(vg, 0, -headerOffset);
    if (body) body(ctx);
    nvgRestore(vg);

    // 13. Title and tagline, in view points.
    float titleBottom = 8;
    if (titled) {
        const QelUITheme t = kit::theme(vg);
        const int font = t.fontLabel >= 0 ? t.fontLabel : t.fontRegular;
        const bool large = w >= 420 && h >= 240;
        if (large || h >= 120) {
            // Set even when no font is loaded, so that the dock's placement does not depend on the
            // font.
            titleBottom = large ? 74 : 38;
            if (font >= 0) {
                nvgFontFaceId(vg, font);
                nvgTextLetterSpacing(vg, 0);
                nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
                nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.3f));
                nvgFontSize(vg, large ? 45 : 22);
                nvgText(vg, large ? 20 : 10, large ? 14 : 6, callbacks->title, nullptr);
            }
            if (large && callbacks->tagline && *callbacks->tagline) {
                titleBottom = 84;
                if (font >= 0) {
                    // Font, alignment and colour still hold from the title above; only the size
                    // changes.
                    nvgFontSize(vg, 15);
                    nvgText(vg, 22, 60, callbacks->tagline, nullptr);
                }
            }
        }
    }
    dock.titleBottom = titleBottom;

    // 14. The active id ends with the press.
    if (in.released || (!in.pressed && !in.down)) activeId.clear();

    // 15. Anchors into panel points.
    anchors = std::move(frameAnchors);
    // Reverses the pointer mapping: y = 140 units at offset 40 and scale 1.2 becomes 120 points.
    // It must precede dock.run(), which appends anchors already in points.
    for (PanelContext::MenuAnchor& a : anchors)
        a.rect = {a.rect.x * scale, (a.rect.y - headerOffset) * scale, a.rect.w * scale,
                  a.rect.h * scale};

    // 16, 17. The dock, with the room the body left it.
    dock.insetRight = ctx.dockInsetRight * scale;
    dock.insetBottom = ctx.dockInsetBottom * scale;
    dock.insetLeft = ctx.dockInsetLeft * scale;
    dock.insetStrip = ctx.dockStripHeight * scale;
    // The frame's local list has been moved from, so the context now points at the member list.
    ctx.anchors = &anchors;
    // The dock gets the unfiltered pointer, because the context's copy is blanked whenever the
    // dock owns it.
    const bool dockBusy = dock.run(vg, ctx, items_, w, h, raw, dockPress,
                                   callbacks ? callbacks->presetName : nullptr, anchors);

    // 18.
    return ctx.needsRedraw || !activeId.empty() || dockBusy;
}

}  // namespace ostrel::app::panels

using ostrel::app::panels::PanelFrame;

extern "C" {

void KMPanelBackgroundColors(float top[3], float bottom[3]) {
    const auto& p = *ostrel::app::panels::ostreltheme::currentPalette;
    const auto put = [](float* out, const ostrel::app::panels::ostreltheme::Rgb& c) {
        if (!out) return;
        out[0] = float(c.r) / 255.f;
        out[1] = float(c.g) / 255.f;
        out[2] = float(c.b) / 255.f;
    };
    put(top, p.colors[0]);
    put(bottom, p.colors[1]);
}

int32_t KMPanelMenuAnchorCount(const KMPanel* panel) {
    return panel ? int32_t(PanelFrame::from(panel)->anchors.size()) : 0;
}

// The returned id and the strings of KMPanelMenuAnchorItem belong to the panel and last only until
// the next draw() replaces the anchors; copy them to keep them. A bad index returns null and
// leaves the outputs untouched.
const char* KMPanelMenuAnchorInfo(const KMPanel* panel, int32_t index, float* x, float* y, float* w,
                                  float* h, int32_t* current, int32_t* itemCount) {
    if (!panel) return nullptr;
    const auto& anchors = PanelFrame::from(panel)->anchors;
    if (index < 0 || size_t(index) >= anchors.size()) return nullptr;
    const auto& a = anchors[size_t(index)];
    if (x) *x = a.rect.x;
    if (y) *y = a.rect.y;
    if (w) *w = a.rect.w;
    if (h) *h = a.rect.h;
    if (current) *current = a.current;
    if (itemCount) *itemCount = int32_t(a.items.size());
    return a.id.c_str();
}

const char* KMPanelMenuAnchorItem(const KMPanel* panel, int32_t anchorIndex, int32_t itemIndex) {
    if (!panel) return nullptr;
    const auto& anchors = PanelFrame::from(panel)->anchors;
    if (anchorIndex < 0 || size_t(anchorIndex) >= anchors.size()) return nullptr;
    const auto& items = anchors[size_t(anchorIndex)].items;
    if (itemIndex < 0 || size_t(itemIndex) >= items.size()) return nullptr;
    return items[size_t(itemIndex)].c_str();
}

// Only records the choice; the next draw() runs the handler. A second call before that replaces
// the first, and a negative index cancels it.
void KMPanelMenuChoose(KMPanel* panel, const char* id, int32_t index) {
    if (!panel || !id) return;
    PanelFrame* f = PanelFrame::from(panel);
    f->pendingChoiceId = id;
    f->pendingChoiceIndex = index;
}

int32_t KMPanelPresetRect(const KMPanel* panel, float* x, float* y, float* w, float* h) {
    if (!panel) return 0;
    const auto& r = PanelFrame::from(panel)->dock.presetRect;
    // Zero width means no preset control was placed; the negated test rejects NaN too.
    if (!(r.w > 0)) return 0;
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    return 1;
}

}  // extern "C"

#pragma once
// A panel of the kit driven frame by frame through the recording back end, with a body the test
// writes and the logging fake host behind its callbacks.
#include <functional>
#include <string>

#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"

namespace kit_test {

inline bool everyAddress(uint32_t) { return true; }

struct Harness {
    struct Panel : ostrel::app::panels::PanelFrame {
        std::function<void(ostrel::app::panels::PanelContext&)> body;
    };

    ostrel::testing::NvgRecorder rec;
    FakeHost host;
    KMPanelCallbacks cb;
    Panel panel;
    float w, h;
    DesignStateScope design;
    int frames = 0;

    Harness(float width, float height) : cb(host.callbacks()), w(width), h(height) {
        rec.loadTestFont();
        panel.designWidth = 720;
        panel.designHeight = 420;
        panel.publishedHook = &everyAddress;
    }

    // One frame with this pointer; the result of PanelFrame::draw.
    bool frame(const KMPanelInput& in, bool withCallbacks = true) {
        rec.clear();
        rec.beginFrame(w, h);
        const bool again = panel.draw(rec.context(), w, h, &in, withCallbacks ? &cb : nullptr,
                                      nullptr, panel.body, nvgRGBA(10, 20, 30, 255),
                                      nvgRGBA(0, 0, 0, 255));
        rec.endFrame();
        ++frames;
        return again;
    }
    bool frame() { return frame(hover(-100, -100)); }

    // The shown rectangle of the card with this identity (zero when it has none).
    ostrel::app::panels::ui::Rect card(const std::string& id) const {
        const auto& d = panel.dock;
        for (const auto& p : d.placed)
            if (p.id == id) return p.rect;
        return {};
    }
    float cx(const std::string& id) const { const auto r = card(id); return r.x + r.w / 2; }
    float cy(const std::string& id) const { const auto r = card(id); return r.y + r.h / 2; }

    // A press at (x, y), a move by (dx, dy) in `steps` frames, and a release there.
    void drag(float x, float y, float dx, float dy, int steps = 4) {
        frame(press(x, y));
        for (int i = 1; i <= steps; ++i) frame(held(x + dx * float(i) / float(steps), y + dy * float(i) / float(steps)));
        frame(release(x + dx, y + dy));
    }
    void tap(float x, float y, bool doubleTap = false) {
        frame(press(x, y, doubleTap));
        frame(release(x, y));
    }
};

// A knob card over `address`: position = its value (a 0..1 parameter), reset to `reference`.
inline ostrel::app::panels::DockItem knob(ostrel::app::panels::PanelContext& ctx,
                                          const std::string& id, const std::string& label,
                                          uint32_t address, int32_t key = 0,
                                          const std::string& group = "", float reference = 0.5f) {
    using ostrel::app::panels::PanelContext;
    ostrel::app::panels::DockItem it;
    it.value = ctx.normalized(address);
    it.kind = ostrel::app::panels::DockItem::knob;
    it.id = id;
    it.label = label;
    it.key = key;
    it.group = group;
    it.addresses = {address};
    it.reference = reference;
    it.onChange = [address](PanelContext& c, float v) { c.nudge(address, v); };
    return it;
}

}  // namespace kit_test

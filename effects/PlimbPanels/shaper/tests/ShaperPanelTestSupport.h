#pragma once
// The shaper panel driven frame by frame through the recording back end: the kit's fake host
// behind the callbacks (values start at the table defaults), a draw record, and a log of every
// curve the panel reports, applied to the record's curve as the scene does.
#include <gtest/gtest.h>

#include <vector>

#include "KMShaperPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "ShaperCurve.h"
#include "ShaperPanel.h"

namespace shaper_test {

using ostrel::app::panels::shaper::ShaperPanel;

struct CurveCall {
    KMShaperCurve curve;
    int32_t phase;
};

inline KMShaperCurve curveOf(std::initializer_list<KMShaperPoint> points) {
    KMShaperCurve c{};
    for (const KMShaperPoint& p : points) c.points[c.count++] = p;
    return c;
}

class ShaperPanelTest : public ::testing::Test {
public:
    // 1.18 points per design unit (the kit's smallest scale) and design width 673.5: the meter
    // column (two 44-point columns and the scale) takes 101 units, the curve area 512.5, sampled
    // 256 times.
    static constexpr float kScale = 1.18f;
    float W = 673.5f * kScale, H = 420 * kScale;

    ostrel::testing::NvgRecorder rec;
    kit_test::FakeHost host;
    KMPanelCallbacks cb{};
    KMShaperPanelData data{};
    KMPanel* panel = nullptr;
    std::vector<CurveCall> calls;
    bool applyCurves = true;
    float columns[5][KMShaperDisplayColumns] = {};
    kit_test::DesignStateScope design;

    ShaperPanelTest() {
        rec.loadTestFont();
        panel = KMShaperPanelCreate();
        for (uint32_t a = 0; a < KMShaperAddressLimit; ++a)
            host.values[a] = KMShaperParamInfoAt(a)->defaultValue;
        cb = host.callbacks();
        cb.context = this;  // the curve callback's owner; values and edits go to the host
        cb.value = [](void* self, uint32_t a) {
            auto& h = static_cast<ShaperPanelTest*>(self)->host;
            return h.values.count(a) ? h.values[a] : 0.f;
        };
        cb.edit = [](void* self, uint32_t a, float v, int32_t phase) {
            auto& h = static_cast<ShaperPanelTest*>(self)->host;
            h.edits.push_back({a, v, phase});
            if (phase == 1) h.values[a] = v;
        };
        data.curve = curveOf({{0, 0.5f, KMShaperLinear}, {0.5f, 1, KMShaperSmooth},
                              {0.75f, 0.2f, KMShaperHold}});
        data.minL = columns[0];
        data.maxL = columns[1];
        data.minR = columns[2];
        data.maxR = columns[3];
        data.output = columns[4];
        data.columns = KMShaperDisplayColumns;
        data.lastNote = -1;
        data.hasMidSide = 1;
    }
    ~ShaperPanelTest() override { KMShaperPanelDestroy(panel); }
    // The dock sizes itself from the previous frame's cards: two frames settle the layout.
    void SetUp() override {
        frame();
        frame();
    }

    ShaperPanel& p() { return *static_cast<ShaperPanel*>(ostrel::app::panels::PanelFrame::from(panel)); }

    static void setCurve(void* self, const KMShaperCurve* curve, int32_t phase) {
        auto* t = static_cast<ShaperPanelTest*>(self);
        t->calls.push_back({*curve, phase});
        if (t->applyCurves) t->data.curve = *curve;
    }

    int32_t frame(const KMPanelInput& in, bool withData = true) {
        rec.clear();
        rec.beginFrame(W, H);
        const int32_t r = KMShaperPanelDraw(panel, rec.context(), &in, &cb, withData ? &data : nullptr,
                                            &ShaperPanelTest::setCurve, W, H);
        rec.endFrame();
        return r;
    }
    int32_t frame() { return frame(kit_test::hover(-100, -100)); }

    // View points of a curve position (x phase, y level) in the last frame's curve area.
    float vx(float x) { return (p().curveArea.x + x * p().curveArea.w) * p().hitScale; }
    float vy(float y) { return (p().curveArea.bottom() - y * p().curveArea.h) * p().hitScale; }
};

}  // namespace shaper_test

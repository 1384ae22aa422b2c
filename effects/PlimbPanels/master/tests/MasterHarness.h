#pragma once
// The master panel on the recording back end: a fake host holding the table's defaults (and the
// A/B slot at 9000), frames drawn through KMMasterPanelDraw, and the panel object behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KMMaster.h"
#include "KMMasterPanel.h"
#include "KitTestSupport.h"
#include "MasterPanel.h"
#include "NvgRecorder.h"

namespace master_test {

using namespace ostrel::app::panels;
using kit_test::FakeHost;
namespace m = ostrel::app::panels::master;

// Body design units to view points: the kit's scale is 1.18 for every view up to 720 x 420 wide
// enough, so a body of W units wide is a view of W x 1.18 points.
inline constexpr float kScale = 1.18f;

struct MasterFixture : ::testing::Test {
    ostrel::testing::NvgRecorder rec;
    kit_test::DesignStateScope design;
    kit_test::PaletteScope palette{ostrel::app::panels::ostreltheme::currentPalette};
    KMPanel* handle = KMMasterPanelCreate();
    m::MasterPanel& panel = *static_cast<m::MasterPanel*>(PanelFrame::from(handle));
    FakeHost host;
    KMPanelCallbacks cb{};
    bool withCallbacks = true;
    float width = 720, height = 420;  // view points

    MasterFixture() {
        rec.loadTestFont();
        kit_test::loadBoldFont(rec.context());
        for (int i = 0; i < KMMasterParamCountGet(); ++i)
            host.values[KMMasterParamInfoAt(i)->address] = KMMasterParamInfoAt(i)->defaultValue;
        host.values[KMMasterCompareSlotAddress] = 0;
        cb = host.callbacks();
        cb.tap = nullptr;
    }
    ~MasterFixture() override { KMMasterPanelDestroy(handle); }

    int draw(const KMPanelInput& in = {}, const KMPanelMeter* meter = nullptr,
             const KMMasterPanelData* data = nullptr) {
        rec.clear();
        rec.beginFrame(width, height);
        const int more = KMMasterPanelDraw(
            handle, rec.context(), &in, withCallbacks ? &cb : nullptr, meter, data, width, height);
        rec.endFrame();
        return more;
    }
    // A body point (design units) in view points.
    KMPanelInput pressAt(float x, float y, bool twice = false) const {
        return kit_test::press(x * scale(), y * scale(), twice);
    }
    KMPanelInput heldAt(float x, float y) const { return kit_test::held(x * scale(), y * scale()); }
    KMPanelInput releaseAt(float x, float y) const {
        return kit_test::release(x * scale(), y * scale());
    }
    float scale() const { return panel.scaleFor(width, height); }
    // The bottom line of the spectrum and history column: 8 above the open dock.
    float bottomLine() const { return panel.bodyRect.h - panel.dock.height / scale() - 8; }

    // Edits of one address, in order.
    std::vector<FakeHost::Edit> editsOf(uint32_t address) const {
        std::vector<FakeHost::Edit> out;
        for (const auto& e : host.edits)
            if (e.address == address) out.push_back(e);
        return out;
    }
    bool hasText(const std::string& t) const { return rec.findText(t) != nullptr; }
    // Brings the dock page `name` to the front (the frame after the next reads it).
    void showTab(const std::string& name) {
        draw();
        const auto& names = panel.dock.tabNames;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) panel.dock.selectedTab = int32_t(i);
        draw();
    }
};

}  // namespace master_test

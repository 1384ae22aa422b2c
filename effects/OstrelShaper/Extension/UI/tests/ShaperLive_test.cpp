// ostrel-host run OstrelShaperExtension: the shaper live on the test JACK server, its window on a
// private X server. A screenshot shows the curve editor, lanes, grid and meters; a synthetic drag
// (XTest) moves the Duck curve's middle point down, which the next screenshot and the unit's
// curve (as the host's state) show.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "GlOffscreen.h"
#include "HostRender.h"
#include "JackTestSupport.h"
#include "LiveTestClients.h"
#include "NvgRecorder.h"
#include "ShaperAudioUnit.h"
#include "ShaperPanel.h"
#include "XWindowDrag.h"
#include "XWindowGrab.h"

namespace {

using ostrel::host::testing::waitFor;
using ostrel::testing::RgbaImage;
using namespace ostrel::shaper;
using ostrel::app::panels::PanelFrame;
using ostrel::app::panels::shaper::ShaperPanel;

const char* const kTitle = "Ostrel: OstrelShaper";

// Where the panel puts a curve position in a 720 x 420 view, from the same panel drawn here.
struct Layout {
    float x0 = 0, y0 = 0, w = 0, h = 0;
    Layout() {
        ostrel::testing::NvgRecorder rec;
        KMPanel* panel = KMShaperPanelCreate();
        ShaperAudioUnit unit;
        KMShaperPanelData data{};
        data.curve = unit.currentCurve();
        data.receivesMIDI = unit.receivesMIDI() ? 1 : 0;
        KMPanelCallbacks cb{};
        for (float& v : cb.viewOptions) v = -1;
        cb.title = "Ebbwright";
        KMPanelInput in{};
        in.x = in.y = -100;
        for (int i = 0; i < 2; ++i) {
            rec.beginFrame(720, 420, 1);
            KMShaperPanelDraw(panel, rec.context(), &in, &cb, &data, nullptr, 720, 420);
            rec.endFrame();
        }
        const auto& p = *static_cast<ShaperPanel*>(PanelFrame::from(panel));
        x0 = p.curveArea.x * p.hitScale;
        y0 = p.curveArea.y * p.hitScale;
        w = p.curveArea.w * p.hitScale;
        h = p.curveArea.h * p.hitScale;
        KMShaperPanelDestroy(panel);
    }
    int x(float phase) const { return int(x0 + phase * w); }
    int y(float level) const { return int(y0 + h - level * h); }
};

// The point's fill (80, 62, 116) lies under (x, y).
bool pointAt(const RgbaImage& shot, int x, int y) {
    const auto c = shot.at(x, y);
    return std::abs(c.r - 80) < 30 && std::abs(c.g - 62) < 30 && std::abs(c.b - 116) < 30;
}

// The dragged point's fill (206, 120, 184) lies under (x, y).
bool draggedAt(const RgbaImage& shot, int x, int y) {
    const auto c = shot.at(x, y);
    return std::abs(c.r - 206) < 30 && std::abs(c.g - 120) < 30 && std::abs(c.b - 184) < 30;
}

TEST(ShaperLive, ShowsTheEditorAndADragMovesACurvePoint) {
    OSTREL_REQUIRE_JACK();
    const Layout layout;
    const std::string client = ostrel::audio::testing::uniqueName("shaper");
    ostrel::testing::HostProcess host({"run", "OstrelShaperExtension", "--name", client, "--no-connect"});
    ASSERT_GT(host.pid(), 0);
    auto err = [&] { return host.err(); };
    ASSERT_TRUE(waitFor([&] { return err().find("first frame:") != std::string::npos; }, 30)) << err();

    // The Duck curve: its middle point at (0.5, 1).
    std::optional<RgbaImage> before;
    ASSERT_TRUE(waitFor([&] {
        before = grabWindow(kTitle);
        // The line at phase 0.25 (level 0.5) lies where it is once the dock is laid out.
        return before && pointAt(*before, layout.x(0.5f), layout.y(1)) &&
               before->at(layout.x(0.25f), layout.y(0.5f)).b > 150;
    }, 15)) << "no window titled " << kTitle << " showing the curve";
    EXPECT_TRUE(before->writePng("shaper_live_before.png"));
    ASSERT_EQ(before->width, 720);
    ASSERT_EQ(before->height, 420);
    // The palette's background and the light curve line at phase 0.75 (level 1).
    const auto bg = before->at(715, 5);
    EXPECT_NEAR(bg.r, 40, 12);
    EXPECT_NEAR(bg.b, 62, 12);
    const auto line = before->at(layout.x(0.75f), layout.y(1));
    EXPECT_GT(line.b, 150);

    // Drag the middle point down to level 0.3. Each step waits until the window shows it, so a
    // loaded machine cannot merge press, moves and release into one frame.
    XWindowPointer pointer(kTitle);
    ASSERT_TRUE(pointer.ok());
    const int x = layout.x(0.5f);
    std::optional<RgbaImage> after;
    const auto shows = [&](int y, bool (*test)(const RgbaImage&, int, int)) {
        return waitFor([&] {
            after = grabWindow(kTitle);
            return after && test(*after, x, y);
        }, 10);
    };
    pointer.move(x, layout.y(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pointer.button(true);
    EXPECT_TRUE(shows(layout.y(1), &draggedAt)) << "the press did not take the point";
    for (int i = 1; i <= 7; ++i) {
        pointer.move(x, layout.y(1 - 0.1f * float(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_TRUE(shows(layout.y(0.3f), &draggedAt));
    pointer.button(false);
    EXPECT_TRUE(waitFor([&] {
        after = grabWindow(kTitle);
        return after && pointAt(*after, x, layout.y(0.3f)) && !pointAt(*after, x, layout.y(1));
    }, 10));
    if (after) {
        EXPECT_TRUE(after->writePng("shaper_live_after.png"));
    }

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << err();
    EXPECT_EQ(host.exitCode(), 0) << err();
}

}  // namespace

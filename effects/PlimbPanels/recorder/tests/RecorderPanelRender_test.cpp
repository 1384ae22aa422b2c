// The recorder panel drawn headless through nanovg's GL back end (Mesa EGL) into PNGs in the build
// tree, from a realistic record: three tracks (one clipping), a running take, twenty takes with
// thumbnails, the selected one playing with its overview. Pixel probes check the lanes' wave
// colours, the clip lamp and the selected row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "GlOffscreen.h"
#include "KMRecorderPanel.h"
#include "KitTestSupport.h"
#include "RecorderPanelTestSupport.h"

using namespace recorder_test;
using ostrel::testing::RgbaImage;

namespace {

int luma(const RgbaImage::Pixel& p) { return (p.r * 3 + p.g * 6 + p.b) / 10; }

struct RenderCase {
    const char* png;
    float w, h;  // panel units at 1.18 points per unit
    int tab;
    bool lanes, list;  // what the layout shows
};

class RecorderPanelRenderTest : public RecorderPanelTest,
                                public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RecorderPanelRenderTest, LanesClipLampAndSelectedRow) {
    const RenderCase c = GetParam();
    sizeUnits(c.w, c.h);
    const int iw = int(std::lround(W)), ih = int(std::lround(H));
    ostrel::testing::GlOffscreen gl{iw, ih};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0);

    Scene scene(3, 20);
    scene.labels = {"Left Mic", "Right Mic", "Bass DI"};
    scene.rebuild();
    scene.tracks[0].recording = scene.tracks[1].recording = 1;
    scene.tracks[0].peak = 0.5f;
    scene.tracks[0].rms = 0.2f;
    scene.tracks[1].peak = 1.25f;  // clips
    scene.tracks[1].rms = 0.5f;
    scene.tracks[2].peak = 0.1f;
    scene.tracks[2].rms = 0.05f;
    scene.takes[0].badge = "NEW";
    scene.takes[1].starred = scene.takes[3].starred = 1;
    scene.takes[2].checked = 1;
    scene.data.state = 2;
    scene.data.takeNumber = 21;
    scene.data.takeSeconds = 73.4;
    scene.data.recordingCount = 1;
    scene.data.selected = 3;
    scene.data.playing = 1;
    scene.data.duration = 42;
    scene.data.position = 12.6;
    scene.data.columnsWritten = 5000;
    cb.presetName = "Studio";
    KMRecorderPanelShowTab(panel, c.tab);

    RgbaImage image;
    for (int i = 0; i < 4; ++i) {  // the dock's height settles after a frame
        if (i == 3) KMRecorderPanelRevealSelected(panel);  // in the settled list
        clock.advanceSeconds(1.0 / 60);
        const KMPanelInput in = kit_test::hover(-10, -10);
        gl.beginFrame(0, 0, 0, 1);
        KMRecorderPanelDraw(panel, gl.context(), &in, &cb, &scene.data, &logAction, W, H);
        gl.endFrame();
    }
    image = gl.read();
    ASSERT_TRUE(image.writePng(c.png));
    RecorderPanel& s = state();
    const float P = state().pointFactor;
    const auto at = [&](float ux, float uy) {
        return image.at(std::clamp(int(ux * P), 0, iw - 1), std::clamp(int(uy * P), 0, ih - 1));
    };

    // Background: the recorder palette's top colour.
    const auto bg = image.at(2, 2);
    EXPECT_NEAR(bg.r, 22, 3);
    EXPECT_NEAR(bg.g, 47, 3);
    EXPECT_NEAR(bg.b, 50, 3);

    ASSERT_EQ(s.showRecord, c.lanes);
    ASSERT_EQ(s.showTakes, c.list);
    if (c.lanes) {
        const Rect A = s.lanesRect;
        const float L = (A.h - 12) / 3;
        for (int i = 0; i < 3; ++i) {
            const float top = A.y + float(i) * (L + 6), centre = top + L / 2, half = (L - 6) / 2;
            const float x = A.x + 2 + (A.w - 24) * 0.5f;
            const auto wave = at(x, centre - 0.65f * half);
            const auto outside = at(x, top + 3.5f);  // the wave area's top row: no wave reaches it
            EXPECT_GT(luma(wave), luma(outside) + 25) << c.png << " lane " << i;
            if (i < 2) {  // recording: the red wave
                EXPECT_GT(wave.r, wave.g + 40) << c.png << " lane " << i;
                EXPECT_GT(wave.r, 130) << c.png << " lane " << i;
            } else {  // white at 0.3
                EXPECT_LT(std::abs(int(wave.r) - int(wave.g)), 30) << c.png;
                EXPECT_GT(wave.r, 70) << c.png;
            }
            // The clip lamp: lit only on the clipping lane.
            const float mx = A.x + A.w - 20 + 7 + 5, my = top + 2 + 2;
            const auto lamp = at(mx, my);
            if (i == 1) {
                EXPECT_GT(lamp.r, 200) << c.png;
                EXPECT_LT(lamp.g, 90) << c.png;
            } else {
                EXPECT_LT(lamp.r, 100) << c.png << " lane " << i;
            }
        }
        // The REC button shows the red stop square while recording.
        const auto stop = at(s.statusRect.right() - 28 + 4, s.statusRect.y + 30 + 4);
        EXPECT_GT(stop.r, 170);
        EXPECT_LT(stop.g, 110);
    }
    if (c.list) {
        // The selected row against its neighbour above, both at 4 units above their bottoms.
        const Rect R = s.listRect;
        const float x = R.x + R.w * 0.75f;
        const float selBottom = R.y + 62 * 3 - s.scroll + 2 + 58;
        const float prevBottom = selBottom - 62;
        ASSERT_LT(selBottom, R.bottom() + 0.01f);
        ASSERT_GT(prevBottom - 4, R.y);
        const auto selected = at(x, selBottom - 4), other = at(x, prevBottom - 4);
        EXPECT_GT(luma(selected), luma(other) + 10) << c.png;
        // Its outline in the accent along the top (when shown) or the bottom edge.
        const auto edge = at(x, selBottom - 0.5f);
        EXPECT_GT(edge.g, edge.r + 20) << c.png;
        EXPECT_EQ(KMRecorderPanelTakeAt(panel, x * P, (selBottom - 4) * P), 3);
    }
}

// "recorder_panel_600x800.png" -> "600_800".
std::string caseName(const ::testing::TestParamInfo<RenderCase>& param) {
    std::string name = param.param.png;
    name = name.substr(15, name.size() - 19);
    for (char& ch : name)
        if (ch == 'x') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecorderPanelRenderTest,
    ::testing::Values(RenderCase{"recorder_panel_600x800.png", 600, 800, 0, true, true},
                      RenderCase{"recorder_panel_900x400.png", 900, 400, 0, true, true},
                      RenderCase{"recorder_panel_500x400_record.png", 500, 400, 0, true, false},
                      RenderCase{"recorder_panel_500x400_takes.png", 500, 400, 1, false, true}),
    caseName);

}  // namespace

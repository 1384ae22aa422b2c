// The equalizer panel through its flat interface on the recording back end: null handling, the
// host's hooks and metadata, the dock's cards with and without a selected band, the Q gesture of
// a scroll closing after its time-out, and a PNG of the panel (EGL) probed.
#include "QPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GlOffscreen.h"
#include "KMQ.h"
#include "KMQPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "QelNanoComparedProbe.h"

namespace {

using namespace ostrel::app::panels;
using kit_test::FakeHost;

struct PanelFixture : ::testing::Test {
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMQPanelCreate();
    FakeHost host;
    ~PanelFixture() override { KMQPanelDestroy(panel); }
    void SetUp() override {
        for (uint32_t i = 0; i < KMQParamCountGet(); ++i)
            host.values[KMQParamInfoAt(i)->address] = KMQParamInfoAt(i)->defaultValue;
    }
    int draw(const KMPanelInput& in, float w = 1062, float h = 620) {
        const KMPanelCallbacks cb = host.callbacks();
        rec.clear();
        rec.beginFrame(w, h);
        const int more = KMQPanelDraw(panel, rec.context(), &in, &cb, nullptr, w, h);
        rec.endFrame();
        return more;
    }
};

TEST(QPanelHost, NullPanelOrContextDrawsNothing) {
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMQPanelCreate();
    EXPECT_EQ(KMQPanelDraw(nullptr, rec.context(), nullptr, nullptr, nullptr, 900, 526), 0);
    EXPECT_EQ(KMQPanelDraw(panel, nullptr, nullptr, nullptr, nullptr, 900, 526), 0);
    KMQPanelDestroy(panel);
    KMQPanelDestroy(nullptr);
}

TEST(QPanelHost, HooksAndMetadataFollowTheTable) {
    KMPanel* panel = KMQPanelCreate();
    const PanelFrame* f = PanelFrame::from(panel);
    EXPECT_EQ(f->designWidth, 900);
    EXPECT_EQ(f->designHeight, 526);
    EXPECT_EQ(f->headerOffset, 34);
    EXPECT_EQ(f->metaMap.size(), 64u);
    EXPECT_TRUE(f->publishedHook(KMQBandAddress(0, KMQBandGain)));
    EXPECT_FALSE(f->publishedHook(107)) << "a band's eighth field has no row";
    EXPECT_EQ(f->defaultHook(107), 0);
    const ParamMeta& type = f->metaMap.at(KMQBandAddress(0, KMQBandType));
    EXPECT_TRUE(type.stepped);
    EXPECT_EQ(type.valueNames.front(), "Bell");
    EXPECT_EQ(f->metaMap.at(KMQBandAddress(0, KMQBandFreq)).unit, "Hz");
    EXPECT_TRUE(f->metaMap.at(KMQParamAutoGain).stepped) << "a Boolean row is stepped";
    EXPECT_EQ(f->scaleFor(720, 420), 1.18f);
    KMQPanelDestroy(panel);
}

// The dock's cards of one frame, from dockItems over a context of the panel's hooks and
// metadata and the fake host's values.
struct Cards {
    std::vector<DockItem> items;
    const DockItem& operator[](const std::string& id) const {
        for (const DockItem& it : items)
            if (it.id == id) return it;
        static DockItem none;
        ADD_FAILURE() << "no card " << id;
        return none;
    }
};

Cards cardsOf(KMPanel* panel, FakeHost& host, int32_t selected) {
    const PanelFrame* f = PanelFrame::from(panel);
    const KMPanelCallbacks cb = host.callbacks();
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.metaMap = &f->metaMap;
    ctx.publishedHook = f->publishedHook;
    ctx.defaultHook = f->defaultHook;
    Cards cards;
    ctx.dockItems = &cards.items;
    q::QUi ui;
    ui.selected = selected;
    q::BandState bands[8];
    for (int32_t b = 0; b < 8; ++b) bands[b] = q::bandState(ctx, b);
    q::dockItems(ctx, ui, bands);
    return cards;
}

TEST_F(PanelFixture, WithoutASelectedBandTheBandCardsAreDisabled) {
    const Cards cards = cardsOf(panel, host, -1);
    struct Case {
        const char* id;
        bool enabled;
        const char* text;
    };
    for (const Case& c :
         {Case{"q.band", true, "None"}, Case{"q.on", false, "OFF"}, Case{"q.type", false, "-"},
          Case{"q.slope", false, "-"}, Case{"q.freq", false, "-"}, Case{"q.gain", false, "-"},
          Case{"q.q", false, "-"}, Case{"q.pan", true, "C"}}) {
        EXPECT_EQ(cards[c.id].enabled, c.enabled) << c.id;
        EXPECT_EQ(cards[c.id].valueText, c.text) << c.id;
    }
}

TEST_F(PanelFixture, ASelectedBandFillsItsCardsAndPanTextsFollowTheMode) {
    host.values[KMQParamOutputPan] = -30;
    host.values[KMQParamPanMode] = 1;
    const Cards cards = cardsOf(panel, host, 0);  // band 1: a Bell at 60 Hz
    EXPECT_EQ(cards["q.pan"].valueText, "M 30");
    EXPECT_EQ(cards["q.band"].valueText, "Band 1");
    EXPECT_TRUE(cards["q.gain"].enabled);
    EXPECT_EQ(cards["q.gain"].valueText, "+0.0 dB");
    EXPECT_FALSE(cards["q.slope"].enabled) << "a Bell has no slope";
    EXPECT_EQ(cards["q.freq"].valueText.rfind("60 Hz", 0), 0u);
    host.values[KMQParamOutputPan] = 30;
    EXPECT_EQ(cardsOf(panel, host, 0)["q.pan"].valueText, "S 30");
    host.values[KMQParamOutputPan] = 0.4f;
    EXPECT_EQ(cardsOf(panel, host, 0)["q.pan"].valueText, "C");
}

TEST_F(PanelFixture, ThePanelRendersInItsPalette) {
    ostrel::testing::GlOffscreen gl(720, 420);
    ASSERT_TRUE(gl.ok());
    const KMPanelCallbacks cb = host.callbacks();
    KMPanelInput in{};
    for (int i = 0; i < 3; ++i) {
        gl.beginFrame();
        KMQPanelDraw(panel, gl.context(), &in, &cb, nullptr, 720, 420);
        gl.endFrame();
    }
    const auto image = gl.read();
    EXPECT_TRUE(image.writePng("q_panel.png"));
    // Below the meters: the body's greyBrown gradient, warm and dark.
    const auto body = image.at(650, 300);
    EXPECT_LT(body.r, 80);
    EXPECT_GE(body.r, body.g);
    EXPECT_GE(body.g, body.b);
    EXPECT_GT(body.r, body.b);
    // Band 1's point (60 Hz, 0 dB) in its desaturated red, band 5's (2.5 kHz) in blue.
    const auto one = image.at(120, 127), five = image.at(370, 127);
    EXPECT_GT(one.r, one.b + 40);
    EXPECT_GT(five.b, five.r + 40);
}

// Two steady tones (440 Hz left, 880 Hz right) through both taps, as the test tone client plays
// them, advancing by a frame's worth of samples each call.
struct SteadyTones {
    double position = 0;
    static intptr_t tap(void* self, int32_t, float* left, float* right, intptr_t maxFrames) {
        const double at = static_cast<SteadyTones*>(self)->position;
        for (intptr_t i = 0; i < maxFrames; ++i) {
            const double t = (at - double(maxFrames - i)) / 48000;
            left[i] = float(0.25 * std::sin(2 * M_PI * 440 * t));
            if (right) right[i] = float(0.25 * std::sin(2 * M_PI * 880 * t));
        }
        return maxFrames;
    }
};

// The panel as the view shows it while a steady tone plays: each frame repaints what changed,
// which is the analyser around the tones and the meters, not the whole graph; and the last frame
// looks as the same frame drawn straight.
TEST_F(PanelFixture, ASteadyToneRepaintsTheAnalyserAroundItAndLooksAsAWholeFrame) {
    ostrel::testing::GlOffscreen gl(720, 420);
    ASSERT_TRUE(gl.ok());
    kit_test::loadFonts(gl.context());
    SteadyTones tones;
    KMPanelCallbacks cb = host.callbacks();
    cb.context = &tones;  // values read as 0 from here: the table's defaults are what the panel
    cb.value = [](void*, uint32_t address) {  // shows without a host anyway
        const KMParamInfo* row = KMQParamInfoForAddress(address);
        return row ? row->defaultValue : 0.f;
    };
    cb.edit = nullptr;
    cb.tap = &SteadyTones::tap;
    cb.pixelRatio = 1;
    KMPanelMeter meter{};
    meter.valid = 1;
    for (int k = 0; k < 2; ++k) {
        meter.inPeak[k] = meter.outPeak[k] = 0.25f;
        meter.inRms[k] = meter.outRms[k] = 0.177f;
    }
    const KMPanelInput in = kit_test::hover(-100, -100);
    ostrel::testing::ComparedProbe probe(gl, nvgRGBAf(0, 0, 0, 1));
    ostrel::testing::RgbaImage kept, straight;
    for (int i = 0; i < 24; ++i) {
        tones.position += 1600;  // 30 frames a second at 48 kHz
        const bool last = i == 23;
        probe.frame([&](NVGcontext* vg) { KMQPanelDraw(panel, vg, &in, &cb, &meter, 720, 420); },
                    last ? &kept : nullptr, last ? &straight : nullptr);
    }
    EXPECT_TRUE(kept.writePng("q_panel_compared.png"));
    EXPECT_TRUE(straight.writePng("q_panel_straight.png"));
    // The overlay's image groups the blending of its translucent calls: the analyser's pieces on
    // the floor, the input's under the output's, round to up to 5 levels apart along the floor.
    using ostrel::testing::ComparedProbe;
    EXPECT_LE(ComparedProbe::largestDifference(kept, straight), 5);
    EXPECT_LT(ComparedProbe::differingPixels(kept, straight, 1), 720 * 420 / 100);
    EXPECT_LT(ComparedProbe::differingPixels(kept, straight, 3), 720 / 2);
    // The analyser in one piece across the graph repainted 46 % of the surface per frame.
    EXPECT_LT(probe.repaintedShare(), 0.35);
    std::printf("equalizer: %.1f %% repainted per frame\n", 100 * probe.repaintedShare());
}

}  // namespace

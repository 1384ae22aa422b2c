// The master panel through its flat interface: null handling and hooks, the layout at the width
// threshold and around a fold, the module focus from the dock, the press dispatch (meters, pair
// switch), the "OUTPUT" cards with the match to the target and A/B compare by edit log, and a
// PNG of the panel (EGL) probed.
#include <gtest/gtest.h>

#include <cmath>

#include "GlOffscreen.h"
#include "MasterHarness.h"
#include "QelNanoComparedProbe.h"

namespace {

using namespace master_test;

TEST(MasterPanelHost, NullPanelOrContextDrawsNothingAndHooksFollowTheTable) {
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMMasterPanelCreate();
    EXPECT_EQ(
        KMMasterPanelDraw(nullptr, rec.context(), nullptr, nullptr, nullptr, nullptr, 720, 420), 0);
    EXPECT_EQ(KMMasterPanelDraw(panel, nullptr, nullptr, nullptr, nullptr, nullptr, 720, 420), 0);
    const PanelFrame* f = PanelFrame::from(panel);
    EXPECT_EQ(f->designWidth, 720);
    EXPECT_EQ(f->designHeight, 420);
    EXPECT_EQ(f->headerOffset, 0);
    EXPECT_EQ(f->metaMap.size(), size_t(KMMasterParamCountGet()));
    for (uint32_t a : {0u, 14u, 1102u, 2025u, 3020u, 9000u, 9001u, 9002u})
        EXPECT_TRUE(f->publishedHook(a)) << a;
    for (uint32_t a : {15u, 9003u, 3032u}) EXPECT_FALSE(f->publishedHook(a)) << a;
    EXPECT_EQ(f->defaultHook(KMMasterParamLoudnessTarget), 0);
    EXPECT_EQ(f->defaultHook(9000), 0);
    EXPECT_EQ(ostreltheme::currentPalette, &mastertheme::palette);
    // Without callbacks or data a frame still draws its regions.
    rec.loadTestFont();
    rec.beginFrame(720, 420);
    KMMasterPanelDraw(panel, rec.context(), nullptr, nullptr, nullptr, nullptr, 720, 420);
    rec.endFrame();
    EXPECT_NE(rec.findText("SHORT-TERM LUFS  OUT / IN"), nullptr);
    KMMasterPanelDestroy(panel);
    KMMasterPanelDestroy(nullptr);
}

TEST_F(MasterFixture, TheWideLayoutNeedsABodyOf592Units) {
    const struct {
        float body;
        bool wide;
        float meters, inset;
    } cases[] = {{600, true, 118, 188}, {591, false, 62, 132}};
    for (const auto& c : cases) {
        width = c.body * kScale;
        draw();
        EXPECT_EQ(panel.wide, c.wide) << c.body;
        EXPECT_NEAR(panel.metersRect.w, c.meters - 8, 1e-3);
        EXPECT_NEAR(panel.metersRect.right(), panel.bodyRect.w - 8, 1e-3);
        EXPECT_NEAR(panel.lufsRect.x, panel.bodyRect.w - c.meters - 62, 1e-3);
        EXPECT_NEAR(panel.dock.insetRight, c.inset * scale(), 1e-2);
        EXPECT_NEAR(panel.spectrumRect.x, 14, 1e-6);
        EXPECT_NEAR(panel.spectrumRect.right(), panel.lufsRect.x - 10, 1e-3);
        EXPECT_NEAR(panel.historyRect.w, panel.spectrumRect.w, 1e-6);
        // Two thirds of the column down to 8 above the dock go to the spectrum.
        const float y = 48 / scale() + 4, b = bottomLine(), split = y + (b - y) * 0.66f;
        EXPECT_NEAR(panel.spectrumRect.y, y, 1e-3);
        EXPECT_NEAR(panel.spectrumRect.bottom(), split - 6, 1e-3);
        EXPECT_NEAR(panel.historyRect.y, split + 6, 1e-3);
    }
}

TEST_F(MasterFixture, AFoldBandSplitsSpectrumAndHistoryAroundIt) {
    cb.foldTop = 190 * kScale;
    cb.foldBottom = 200 * kScale;
    draw();
    EXPECT_LE(panel.spectrumRect.bottom(), 190.01f);
    EXPECT_NEAR(panel.historyRect.y, 195 + 6, 1e-3) << "the split at the band's middle";
    EXPECT_GE(panel.historyRect.y, 200);
    EXPECT_NEAR(panel.historyRect.bottom(), bottomLine(), 1e-3);
    // A band too close to the top keeps the standard split and cuts the spectrum short of it.
    cb.foldTop = 70 * kScale;
    cb.foldBottom = 80 * kScale;
    draw();
    EXPECT_NEAR(panel.spectrumRect.h, 30, 1e-3) << "at least 30 units";
    const float y = 48 / scale() + 4, b = bottomLine();
    EXPECT_NEAR(panel.historyRect.y, y + (b - y) * 0.66f + 6, 1e-3);
}

// At the design size, as the scene draws it (the dock may slide away, so the kit keeps no room
// for it): the spectrum and the loudness history end above the open dock, and above its handle
// once it is slid away; the meter columns beside the dock run down to the bottom.
TEST_F(MasterFixture, TheHistoryEndsAboveTheDock) {
    cb.hasFoldX = 1;
    draw();
    draw();
    const float s = scale();
    ASSERT_GT(panel.dock.height, 0);
    EXPECT_LE(panel.historyRect.bottom() * s, panel.dock.area.y + 1e-3f);
    EXPECT_NEAR(panel.historyRect.bottom(), bottomLine(), 1e-3);
    EXPECT_GT(panel.historyRect.h, 24) << "the history keeps its room";
    EXPECT_GT(panel.metersRect.bottom() * s, panel.dock.area.y) << "the meters beside the dock";
    panel.dock.open = false;
    draw();
    EXPECT_NEAR(panel.historyRect.bottom() * s, height - 30 - 8 * s, 1e-2);
}

TEST_F(MasterFixture, TheDockTabInFrontSetsTheModuleInFocus) {
    for (int k = 0; k < m::kModules; ++k) {
        showTab(m::kModuleShort[k]);
        EXPECT_EQ(panel.module, k) << m::kModuleShort[k];
    }
    showTab("OUTPUT");
    EXPECT_EQ(panel.module, m::limit) << "another tab leaves the focus";
}

TEST_F(MasterFixture, APressInTheMetersResetsHoldsAndClipsAndStartsNoGesture) {
    KMPanelMeter meter{};
    meter.valid = 1;
    meter.inPeak[0] = meter.outPeak[0] = 1.0f;
    draw({}, &meter);
    ASSERT_EQ(panel.meters.channel(0).clip, 1);
    KMPanelMeter quiet{};
    quiet.valid = 1;
    quiet.inPeak[0] = 0.01f;
    for (int i = 0; i < 3; ++i) draw({}, &quiet);
    ASSERT_GT(panel.meters.channel(0).holdDb, panel.meters.channel(0).peakDb);
    host.edits.clear();
    const float peakBefore = panel.meters.channel(0).peakDb;
    const ui::Rect r = panel.metersRect;
    draw(pressAt(r.x + r.w / 2, r.y + r.h / 2), &quiet);
    EXPECT_EQ(panel.meters.channel(0).clip, 0);
    // The hold took the peak the press found; the peak then fell on by this frame's update, by
    // as much as the frame's real time allows (the kit's frames are timed by the host clock).
    EXPECT_FLOAT_EQ(panel.meters.channel(0).holdDb, peakBefore);
    EXPECT_LE(panel.meters.channel(0).peakDb, peakBefore);
    EXPECT_TRUE(host.edits.empty());
    EXPECT_EQ(panel.dragBand, -1);
    EXPECT_EQ(panel.dragCrossover, -1);
}

TEST_F(MasterFixture, TheNarrowLayoutsPairSwitchTurnsThePage) {
    width = 560 * kScale;
    draw();
    draw();
    const ui::Rect sw = panel.meters.switchRect();
    ASSERT_GT(sw.w, 0);
    EXPECT_EQ(panel.meterPage, 1);
    draw(pressAt(sw.x + sw.w * 0.75f, sw.y + sw.h / 2));
    EXPECT_EQ(panel.meterPage, 2);
    draw(releaseAt(sw.x + sw.w * 0.75f, sw.y + sw.h / 2));
    draw(pressAt(sw.x + sw.w * 0.25f, sw.y + sw.h / 2));
    EXPECT_EQ(panel.meterPage, 1);
}

// The "OUTPUT" group's cards of a frame, with a context over the fake host.
struct MasterOutputCards : MasterFixture {
    std::vector<DockItem> items;
    PanelContext ctx;
    MasterOutputCards() {
        ctx.callbacks = &cb;
        ctx.publishedHook = panel.publishedHook;
        ctx.defaultHook = panel.defaultHook;
        ctx.dockItems = &items;
    }
    const DockItem& card(const std::string& id) {
        items.clear();
        m::outputDockItems(ctx, panel);
        for (const DockItem& d : items)
            if (d.id == id) return d;
        static DockItem none;
        ADD_FAILURE() << "no card " << id;
        return none;
    }
    // A frame whose meter reports `integrated` LUFS.
    void measure(float integrated) {
        KMPanelMeter meter{};
        meter.valid = 1;
        meter.loudness = {1, -20, -20, integrated, 3, -3, -3, -14};
        draw({}, &meter);
    }
};

TEST_F(MasterOutputCards, TheCardsInOrderAsOneRightAlignedCluster) {
    card("master.ab");
    std::vector<std::string> ids;
    for (const DockItem& d : items) {
        ids.push_back(d.id);
        EXPECT_EQ(d.key, 2);
        EXPECT_TRUE(d.alignRight);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"master.target", "master.match", "master.input",
                                             "master.trim", "master.view", "master.listen.out",
                                             "master.ab", "master.copy"}));
    host.values[KMMasterParamLoudnessTarget] = 2;
    EXPECT_EQ(card("master.target").valueText, "-23 LUFS");
    EXPECT_EQ(card("master.target").items.size(), 7u);
}

TEST_F(MasterOutputCards, ToTargetMovesTheLimiterGainThenTheInput) {
    const uint32_t gain = KMMasterLimiterAddress(0);
    const struct {
        float integrated;
        bool limiterOn;
        float gainBefore, gainAfter, inputAfter;
        const char* text;
    } cases[] = {
        {-19, true, 28, 30, 3, "+5.0 dB"},
        {-19, false, 28, 28, 5, "+5.0 dB"},
        {-13.5f, true, 2, 1.5f, 0, "-0.5 dB"},
        {-14.04f, true, 28, 28, 0, "MATCH"},
    };
    for (const auto& c : cases) {
        host.values[KMMasterParamLimiterOn] = c.limiterOn ? 1.f : 0.f;
        host.values[gain] = c.gainBefore;
        host.values[KMMasterParamInput] = 0;
        host.values[KMMasterParamMeterReset] = 0;
        measure(c.integrated);
        const DockItem& match = card("master.match");
        EXPECT_EQ(match.valueText, c.text) << c.integrated;
        host.edits.clear();
        match.onTap(ctx);
        EXPECT_NEAR(host.values[gain], c.gainAfter, 1e-4) << c.integrated;
        EXPECT_NEAR(host.values[KMMasterParamInput], c.inputAfter, 1e-4) << c.integrated;
        if (std::string(c.text) == "MATCH") {
            EXPECT_TRUE(host.edits.empty()) << "a match below 0.05 dB does nothing";
            continue;
        }
        // Every change is one complete gesture, and the meters restart.
        const auto reset = editsOf(KMMasterParamMeterReset);
        ASSERT_EQ(reset.size(), 3u);
        EXPECT_EQ(reset[1].value, 1);
        EXPECT_TRUE(editsOf(gain).size() == 3u || !c.limiterOn);
    }
}

TEST_F(MasterOutputCards, ABAndCopyWriteTheirAddressOnceAsAGestureAndShowTheLiveSlot) {
    EXPECT_EQ(card("master.ab").valueText, "A");
    EXPECT_EQ(card("master.copy").valueText, "A \xE2\x86\x92 B");
    card("master.ab").onTap(ctx);
    const auto toggles = editsOf(KMMasterCompareToggleAddress);
    ASSERT_EQ(toggles.size(), 3u);
    EXPECT_EQ(toggles[0].phase, 0);
    EXPECT_EQ(toggles[1].phase, 1);
    EXPECT_EQ(toggles[1].value, 1);
    EXPECT_EQ(toggles[2].phase, 2);
    host.values[KMMasterCompareSlotAddress] = 1;  // the unit switched
    EXPECT_EQ(card("master.ab").valueText, "B");
    EXPECT_EQ(card("master.copy").valueText, "B \xE2\x86\x92 A");
    card("master.copy").onTap(ctx);
    const auto copies = editsOf(KMMasterCompareCopyAddress);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[1].value, 1);
    EXPECT_EQ(editsOf(KMMasterCompareToggleAddress).size(), 3u);
}

// The panel as the view shows it while audio plays (frames repaint what changed, the unchanging
// part from the underlay's image): the last frame equals the same frame drawn straight.
TEST_F(MasterFixture, ThePanelLooksTheSameWhenFramesRepaintOnlyWhatChanged) {
    ostrel::testing::GlOffscreen gl(720, 420);
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0);
    host.values[KMMasterEQAddress(100)] = 1;
    host.values[KMMasterEQAddress(102)] = 1000;
    host.values[KMMasterEQAddress(103)] = 6;
    KMPanelMeter meter{};
    meter.valid = 1;
    KMMasterPanelData data{};
    data.audio = 1;
    data.correlation = 0.6f;
    cb.hasFoldX = 1;
    KMPanelInput in{};
    ostrel::testing::ComparedProbe probe(gl, nvgRGBAf(0, 0, 0, 1));
    ostrel::testing::RgbaImage kept, straight;
    for (int i = 0; i < 30; ++i) {
        const float level = 0.2f + 0.02f * float(i % 15);
        for (int k = 0; k < 2; ++k) {
            meter.inPeak[k] = meter.outPeak[k] = level;
            meter.inRms[k] = meter.outRms[k] = level / 2;
        }
        meter.gainReductionDb = -1 - 0.1f * float(i % 7);
        meter.loudness = {1, -12, -13, -14.2f, 5.5f, -1.2f, -0.8f, -14};
        data.width = 0.1f + 0.01f * float(i % 9);
        const bool last = i == 29;
        probe.frame(
            [&](NVGcontext* vg) {
                KMMasterPanelDraw(handle, vg, &in, &cb, &meter, &data, 720, 420);
            },
            last ? &kept : nullptr, last ? &straight : nullptr);
    }
    EXPECT_TRUE(kept.writePng("master_panel_compared.png"));
    EXPECT_TRUE(straight.writePng("master_panel_straight.png"));
    EXPECT_TRUE(ostrel::testing::ComparedProbe::looksTheSame(kept, straight));
    EXPECT_TRUE(probe.damage().hasUnderlay());
    std::printf("master: %.1f %% repainted per frame, %d of %d calls in the underlay\n",
                100 * probe.repaintedShare(), probe.damage().underlayCalls(),
                probe.damage().callCount());
}

TEST_F(MasterFixture, ThePanelRendersInItsPalette) {
    ostrel::testing::GlOffscreen gl(720, 420);
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0) << "the read-outs and card texts need a font";
    host.values[KMMasterEQAddress(100)] = 1;  // band 1: a bell at 1 kHz, +6 dB
    host.values[KMMasterEQAddress(101)] = 0;
    host.values[KMMasterEQAddress(102)] = 1000;
    host.values[KMMasterEQAddress(103)] = 6;
    KMPanelMeter meter{};
    meter.valid = 1;
    for (int k = 0; k < 2; ++k) {
        meter.inPeak[k] = meter.outPeak[k] = 0.5f;
        meter.inRms[k] = meter.outRms[k] = 0.25f;
    }
    meter.gainReductionDb = -3;
    meter.loudness = {1, -12, -13, -14.2f, 5.5f, -1.2f, -0.8f, -14};
    KMMasterPanelData data{};
    data.correlation = 0.6f;
    data.audio = 1;
    data.width = 0.2f;
    data.outMsRms[0] = 0.3f;
    data.outMsRms[1] = 0.1f;
    cb.hasFoldX = 1;  // as the scene sets it: the dock lies over the body
    KMPanelInput in{};
    for (int i = 0; i < 3; ++i) {
        gl.beginFrame();
        KMMasterPanelDraw(handle, gl.context(), &in, &cb, &meter, &data, 720, 420);
        gl.endFrame();
    }
    const auto image = gl.read();
    EXPECT_TRUE(image.writePng("master_panel.png"));
    // The graphite background: neutral and dark.
    const auto corner = image.at(3, 3);
    EXPECT_LT(corner.r, 60);
    EXPECT_LE(std::abs(int(corner.r) - int(corner.b)), 4);
    // Band 1's node in the selected handle colour (222, 204, 160) at 1 kHz, +6 dB.
    const ui::Rect& r = panel.spectrumRect;
    const float s = scale();
    const int nx = int(std::lround(m::xOf(r, 1000) * s)), ny = int(std::lround(m::yOf(r, 6) * s));
    int bright = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const auto p = image.at(nx + dx, ny + dy);
            bright = std::max(bright, int(p.r) + p.g + p.b);
        }
    EXPECT_GT(bright, 500) << "node at " << nx << "," << ny;
    // The output meters' bars are lit orange at mid height.
    const ui::Rect mr = panel.metersRect;
    bool orange = false;
    for (int x = int(mr.x * s); x < int(mr.right() * s); ++x) {
        const auto p = image.at(x, int((mr.y + 10 + (mr.h - 10) * 0.5f) * s));
        if (p.r > 150 && p.g > 50 && p.g < 140 && p.b < 60) orange = true;
    }
    EXPECT_TRUE(orange);

    // The narrow layout: the meters with their pair switch stay inside the view.
    const float narrow = 560 * kScale;
    for (int i = 0; i < 3; ++i) {
        gl.beginFrame();
        KMMasterPanelDraw(handle, gl.context(), &in, &cb, &meter, &data, narrow, 420);
        gl.endFrame();
    }
    EXPECT_TRUE(gl.read().writePng("master_panel_narrow.png"));
    ASSERT_FALSE(panel.wide);
    const ui::Rect sw = panel.meters.switchRect();
    EXPECT_GT(sw.w, 0);
    EXPECT_LE(sw.right(), panel.bodyRect.w);
}

}  // namespace

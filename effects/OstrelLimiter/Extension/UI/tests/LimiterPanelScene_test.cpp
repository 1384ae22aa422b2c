// The limiter's scene over a real LimiterAudioUnit: a loud signal rendered through the unit's
// render block, then tick and draw on the recording back end. The meter record reaches the panel
// with gain reduction, the loudness read-out agrees with libebur128 on the same output, and the
// scene's own rules (merging reads, the loudness target, invalid frames) hold.
#include "LimiterPanelScene.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EffectSceneFixture.h"
#include "HostTime.h"
#include "KMLimiter.h"
#include "LimiterPanel.h"
#include "MainQueue.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "SceneFrame.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel;
using effects::LimiterAudioUnit;
using effects::LimiterPanelScene;

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 1024;

struct LimiterSceneFixture
    : effects::testing::EffectSceneFixture<LimiterAudioUnit, LimiterPanelScene> {
    ostrel::testing::NvgRecorder rec;
    ostrel::testing::UnitRenderHost host{2, kBlock};
    QelNanoUI ui{};
    std::vector<float> out[2];
    std::mt19937 noise{7};

    LimiterSceneFixture()
        : EffectSceneFixture(ostrel::testing::allocatedUnit<LimiterAudioUnit>(kRate, 2, kBlock)) {}
    void SetUp() override {
        clock.install();
        tickingLoop();  // ticks the scene; not attached
        rec.loadTestFont();
        // Noise bursts and a 100 Hz tone, about -8 dBFS peaks before the gain.
        std::normal_distribution<float> n(0, 0.1f);
        host.signal = [this, n](uint32_t, int64_t frame) mutable {
            const double t = double(frame) / kRate;
            const float burst = std::fmod(t, 0.5) < 0.25 ? n(noise) : 0.f;
            return float(0.3 * std::sin(2 * M_PI * 100 * t)) + burst;
        };
    }
    void render(int blocks) {
        std::vector<float> a, b;
        for (int i = 0; i < blocks; ++i) {
            ASSERT_EQ(host.render(*unit, kBlock, {.output0 = &a, .output1 = &b}), au::noErr);
            out[0].insert(out[0].end(), a.begin(), a.end());
            out[1].insert(out[1].end(), b.begin(), b.end());
        }
        clock.advanceSeconds(blocks * kBlock / kRate);  // as long as the audio takes
    }
    void draw() {
        rec.clear();
        ostrel::testing::drawFrame(rec.context(), *scene, ui, ostrel::testing::frameOf(640, 430));
    }
    app::panels::lim::State& panelState() {
        auto* f = app::panels::PanelFrame::from(scene->panel());
        return *static_cast<app::panels::lim::State*>(f->locals.at("lim.state").second.get());
    }
    // The number in the read-out "<value> LUFS" of the last frame, NaN without one.
    double shownIntegrated() const {
        for (const std::string& t : rec.texts())
            if (t.size() > 5 && t.compare(t.size() - 5, 5, " LUFS") == 0)
                return t.rfind("--", 0) == 0 ? NAN : std::stod(t);
        return NAN;
    }
    // The difference to the target in the label "INTEGRATED  <difference> LU", NaN without one.
    double shownDifference() const {
        const std::string head = "INTEGRATED  ";
        for (const std::string& t : rec.texts())
            if (t.rfind(head, 0) == 0) return std::stod(t.substr(head.size()));
        return NAN;
    }
};

double integratedLufs(const std::vector<float>& l, const std::vector<float>& r) {
    ebur128_state* st = ebur128_init(2, unsigned(kRate), EBUR128_MODE_I);
    std::vector<float> interleaved(2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        interleaved[2 * i] = l[i];
        interleaved[2 * i + 1] = r[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), l.size());
    double v = 0;
    ebur128_loudness_global(st, &v);
    ebur128_destroy(&st);
    return v;
}

// The larger channel true peak, dBTP.
double truePeakDb(const std::vector<float>& l, const std::vector<float>& r) {
    ebur128_state* st = ebur128_init(2, unsigned(kRate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        interleaved[2 * i] = l[i];
        interleaved[2 * i + 1] = r[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), l.size());
    double a = 0, b = 0;
    ebur128_true_peak(st, 0, &a);
    ebur128_true_peak(st, 1, &b);
    ebur128_destroy(&st);
    return 20 * std::log10(std::max(a, b));
}

TEST_F(LimiterSceneFixture, ALoudSignalReachesThePanelWithGainReductionAndTrueLoudness) {
    setParam(KMLimiterParamGain, 12);
    setParam(KMLimiterParamIsp, 1);
    // Ten seconds of audio, a frame after every fourth block (about 12 frames a second).
    for (int i = 0; i < 118; ++i) {
        render(4);
        ASSERT_TRUE(tick()) << "new audio asks for a frame";
        ASSERT_EQ(scene->meter().valid, 1);
        if (i > 4) {
            EXPECT_LT(scene->meter().gainReductionDb, -0.5f) << "frame " << i;
        }
        draw();
        EXPECT_EQ(scene->meter().valid, 0) << "zeroed after the frame";
    }
    const app::panels::lim::State& s = panelState();
    EXPECT_GT(s.fallingGr, 0.5f) << "the panel shows gain reduction";
    EXPECT_GT(s.columns, 20);
    float deepest = 0;
    for (float g : s.grHistory) deepest = std::max(deepest, g);
    EXPECT_GT(deepest, 3);
    EXPECT_GT(s.out[0].peakDb, -3);
    EXPECT_LE(s.fallingOut, 0.f) << "the limited output stays under 0 dBFS";

    const double reference = integratedLufs(out[0], out[1]);
    const double shown = shownIntegrated();
    ASSERT_FALSE(std::isnan(shown)) << "no integrated read-out";
    EXPECT_NEAR(shown, reference, 0.1) << "libebur128 on the same output";
    EXPECT_NEAR(scene->loudness().truePeakMaxDb, truePeakDb(out[0], out[1]), 0.5)
        << "the held true peak, against libebur128's";
    EXPECT_FLOAT_EQ(scene->loudness().targetLufs, -14);
    EXPECT_NEAR(shownDifference(), reference + 14, 0.1) << "against the -14 LUFS target";
}

TEST_F(LimiterSceneFixture, BeforeAudioTheLoudnessIsEmptyAndTheTargetFollowsTheCache) {
    EXPECT_FALSE(tick() && scene->meter().valid);
    draw();
    const KMPanelLoudness& l = scene->loudness();
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.integrated, -200);
    EXPECT_EQ(l.truePeakDb, -200);
    EXPECT_EQ(l.truePeakMaxDb, -200);
    EXPECT_EQ(l.range, 0);
    EXPECT_EQ(l.targetLufs, -14);
    EXPECT_TRUE(rec.findText("-- LUFS"));
    EXPECT_TRUE(rec.findText("INTEGRATED"));
    EXPECT_TRUE(rec.findText("Limiter"));

    // The custom target reaches the next frame from the cache, with no audio running.
    setParam(KMLimiterParamCustomTarget, -16);
    setParam(KMLimiterParamLoudnessTarget, 3);
    tick();
    draw();
    EXPECT_EQ(scene->loudness().targetLufs, -16);
    setParam(KMLimiterParamLoudnessTarget, 1);
    tick();
    draw();
    EXPECT_EQ(scene->loudness().targetLufs, -23);
}

TEST_F(LimiterSceneFixture, ReadsBetweenFramesMergeToTheirExtremes) {
    // A twin unit renders the same audio and is read after each part: what each read held.
    auto twin = ostrel::testing::allocatedUnit<LimiterAudioUnit>(kRate, 2, kBlock);
    ostrel::testing::UnitRenderHost twinHost{2, kBlock};
    auto loudThenQuiet = [](uint32_t, int64_t frame) {
        return frame < 8 * kBlock ? 0.9f * float(std::sin(double(frame) * 0.05)) : 0.1f;
    };
    host.signal = loudThenQuiet;
    twinHost.signal = loudThenQuiet;
    setParam(KMLimiterParamGain, 6);
    twin->parameterTree()->parameterWithAddress(KMLimiterParamGain)->setValue(6);
    auto both = [&](int blocks) {
        render(blocks);
        for (int i = 0; i < blocks; ++i) EXPECT_EQ(twinHost.render(*twin, kBlock), au::noErr);
        return twin->readMeters();
    };
    const KMLimiterMeters first = both(8);  // loud: reduction
    ASSERT_TRUE(tick());
    ASSERT_LT(first.gainReductionDb, -1);
    const KMLimiterMeters second = both(20);  // quiet
    tick();
    const KMPanelMeter& m = scene->meter();
    EXPECT_EQ(m.gainReductionDb, std::min(first.gainReductionDb, second.gainReductionDb));
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(m.inPeak[k], std::max(first.inPeak[k], second.inPeak[k]));
        EXPECT_EQ(m.outPeak[k], std::max(first.outPeak[k], second.outPeak[k]));
        EXPECT_EQ(m.outMidSidePeak[k], std::max(first.outMsPeak[k], second.outMsPeak[k]));
        EXPECT_EQ(m.inRms[k], second.inRms[k]) << "averages are the newest";
        EXPECT_EQ(m.outMidSideRms[k], second.outMsRms[k]);
    }
    EXPECT_EQ(m.hasMidSide, 1);
    EXPECT_EQ(scene->loudness().momentary, second.momentary);
    draw();
    EXPECT_EQ(scene->meter().valid, 0);
    EXPECT_FALSE(tick() && scene->meter().valid) << "no audio since: nothing to merge";
}

TEST_F(LimiterSceneFixture, SilenceStopsAskingForFramesOnceTheMetersFell) {
    host.signal = [](uint32_t, int64_t) { return 0.f; };
    render(1);
    tick();
    draw();
    for (int i = 0; i < 150; ++i) {  // 2.5 s of silent blocks, a tick each
        render(1);
        const bool wanted = tick();
        if (!wanted) break;
        draw();
    }
    render(1);
    EXPECT_FALSE(tick()) << "silence alone keeps no frames coming";
    EXPECT_EQ(scene->meter().valid, 0)
        << "settled silence is no reading the panel would redraw for";
}

TEST_F(LimiterSceneFixture, TapsThirteenPointsApartAreTwoSingleTaps) {
    // The limiter pairs taps within 12 points (the equalizer within 14).
    auto tap = [&](double x, double y) {
        ui.mx = x;
        ui.my = y;
        ui.down = true;
        ui.pressed = true;
        draw();
        const bool pair = scene->lastInput().doubleTap != 0;
        ui.down = false;
        ui.released = true;
        draw();
        clock.advanceSeconds(0.15);
        return pair;
    };
    EXPECT_FALSE(tap(200, 200));
    EXPECT_FALSE(tap(213, 200)) << "13 points apart";
    EXPECT_TRUE(tap(224, 200)) << "11 points apart, 0.15 s later";
    EXPECT_FALSE(tap(224, 200)) << "a third tap starts anew";
}

}  // namespace

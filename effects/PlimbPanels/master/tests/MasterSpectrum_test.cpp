// The spectrum display: the axes, the analyser's level of a full-scale sine, the view change,
// the crossover clamp, and the gestures by edit log: node drags relative to the grab (also for
// nodes outside the axes), the gain limit, double presses, crossovers, and no gestures in the
// GLUE and LIMIT focus.
#include <gtest/gtest.h>

#include <cmath>

#include "MasterHarness.h"

namespace {

using namespace master_test;

uint32_t band(int b, int field) {
    return KMMasterEQAddress(100 + 8 * uint32_t(b) + uint32_t(field));
}

TEST(MasterSpectrumAxes, MapFrequencyAndGainIntoTheRectangle) {
    const ui::Rect r{10, 20, 300, 200};
    EXPECT_FLOAT_EQ(m::xOf(r, 20), 10);
    EXPECT_FLOAT_EQ(m::xOf(r, 10), 10);
    EXPECT_NEAR(m::xOf(r, 632.456), 160, 1e-3);
    EXPECT_FLOAT_EQ(m::xOf(r, 25000), 310);
    EXPECT_NEAR(m::fOf(0.5), 632.456, 1e-3);
    EXPECT_EQ(m::fOf(-1), 20);
    EXPECT_NEAR(m::fOf(2), 20000, 1e-6);
    EXPECT_FLOAT_EQ(m::yOf(r, 0), 120);
    EXPECT_FLOAT_EQ(m::yOf(r, 15), 30);
    EXPECT_FLOAT_EQ(m::yOf(r, 20), 30);
    EXPECT_FLOAT_EQ(m::yOf(r, -40), 210);
    const auto c = m::clampedCrossovers(44100, 20000, 20000, 20000);
    EXPECT_NEAR(c[2], 19845, 1e-2);
    EXPECT_LT(c[1], c[2]);
    const auto low = m::clampedCrossovers(48000, 5, 5, 5);
    EXPECT_EQ(low[0], 20);
    EXPECT_NEAR(low[1], 22.4f, 1e-4);
}

// A steady full-scale sine on both channels of the output tap.
struct Tone {
    static double hz;
    static intptr_t tap(void*, int32_t which, float* left, float* right, intptr_t maxFrames) {
        if (which != 1) return 0;
        for (intptr_t i = 0; i < maxFrames; ++i) {
            const float v = float(std::sin(2 * M_PI * hz * double(i) / 48000));
            left[i] = v;
            if (right) right[i] = v;
        }
        return maxFrames;
    }
};
double Tone::hz = 1000;

TEST_F(MasterFixture, AFullScaleSineOnABinCentreReadsZeroDb) {
    Tone::hz = 100 * 48000.0 / 4096;  // bin 100
    cb.tap = &Tone::tap;
    cb.viewOptions[5] = 0;  // fast
    for (int i = 0; i < 40; ++i) draw();
    ASSERT_TRUE(panel.spectrumValid);
    EXPECT_NEAR(panel.smoothA[100], 0, 0.01);
    EXPECT_LT(panel.smoothA[140], -40) << "the window's skirt";
    // Mid (the same signal) reads the same; switching to Stereo clears both spectra at once.
    host.values[KMMasterParamAnalyserView] = 2;
    for (int i = 0; i < 40; ++i) draw();
    EXPECT_NEAR(panel.smoothA[100], 0, 0.01);
    cb.tap = nullptr;  // no new audio: only the clear shows
    host.values[KMMasterParamAnalyserView] = 0;
    draw();
    for (float v : {panel.smoothA[100], panel.smoothA[5], panel.smoothB[100]}) EXPECT_EQ(v, -140);
    EXPECT_TRUE(panel.spectrumValid) << "the last spectrum stays valid";
}

struct MasterGestures : MasterFixture {
    MasterGestures() {
        for (int b = 0; b < 8; ++b) host.values[band(b, 0)] = 0;
        host.values[KMMasterParamEqOn] = 1;
        draw();
        draw();  // the layout: the dock sizes itself from the first frame's cards
    }
    void setBand(int b, float freq, float gain, int type = 0) {
        host.values[band(b, 0)] = 1;
        host.values[band(b, 1)] = float(type);
        host.values[band(b, 2)] = freq;
        host.values[band(b, 3)] = gain;
        host.values[band(b, 4)] = 1;
    }
    std::pair<float, float> node(float freq, float gain) const {
        const ui::Rect& r = panel.spectrumRect;
        return {m::xOf(r, freq), m::yOf(r, gain)};
    }
    // Press, hold through `path` (body units from the press), release there.
    void drag(float x, float y, const std::vector<std::pair<float, float>>& path) {
        draw(pressAt(x, y));
        float lx = x, ly = y;
        for (const auto& [dx, dy] : path) {
            lx = x + dx;
            ly = y + dy;
            draw(heldAt(lx, ly));
        }
        draw(releaseAt(lx, ly));
    }
};

TEST_F(MasterGestures, PressingANodeOutsideTheAxesWithoutMovingKeepsItsValues) {
    const struct { float freq, gain; } cases[] = {{1000, 20}, {10, 0}, {25000, -3}, {1000, -24}};
    for (const auto& c : cases) {
        setBand(0, c.freq, c.gain);
        host.edits.clear();
        const auto [nx, y] = node(c.freq, c.gain);
        const ui::Rect& r = panel.spectrumRect;
        const float x = nx < r.x + r.w / 2 ? nx + 1 : nx - 1;  // on the node, inside the display
        drag(x, y, {{0, 0}, {0, 0}});
        EXPECT_EQ(panel.dragBand, -1);
        EXPECT_FLOAT_EQ(host.values[band(0, 2)], c.freq) << c.freq << " Hz " << c.gain << " dB";
        EXPECT_FLOAT_EQ(host.values[band(0, 3)], c.gain) << c.freq << " Hz " << c.gain << " dB";
        // The gestures still open and close around the press.
        const auto freq = editsOf(band(0, 2));
        ASSERT_GE(freq.size(), 2u) << c.freq << " Hz " << c.gain << " dB";
        EXPECT_EQ(freq.front().phase, 0);
        EXPECT_EQ(freq.back().phase, 2);
    }
}

TEST_F(MasterGestures, ANodeMovesByThePointersTravelFromTheGrab) {
    setBand(0, 1000, 20);  // drawn at the top of the ±15 dB scale
    const auto [x, y] = node(1000, 20);
    const ui::Rect r = panel.spectrumRect;
    drag(x, y, {{r.w / 6, 0}, {r.w / 3, 0.45f * r.h / 3}});
    // A third of the width is a factor of 10; a third of the scale's half height 5 dB down.
    EXPECT_NEAR(host.values[band(0, 2)], 10000, 1);
    EXPECT_NEAR(host.values[band(0, 3)], 15, 1e-3);
    // Upwards the gain stops at +30 dB.
    const auto [x2, y2] = node(10000, 15);
    drag(x2, y2, {{0, -r.h}, {0, -2 * r.h}});
    EXPECT_EQ(host.values[band(0, 3)], 30);
    // A low-cut has no gain to drag.
    setBand(1, 200, 4, 4);
    const auto [x3, y3] = node(200, 0);
    drag(x3, y3, {{0, -20}});
    EXPECT_EQ(host.values[band(1, 3)], 4);
}

TEST_F(MasterGestures, TheDrawKeepsAskingForFramesWhileANodeIsHeld) {
    setBand(0, 1000, 0);
    const auto [x, y] = node(1000, 0);
    draw(pressAt(x, y));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(draw(heldAt(x, y)), 1);
    EXPECT_EQ(panel.dragBand, 0);
    draw(releaseAt(x, y));
    EXPECT_EQ(panel.dragBand, -1);
    const auto gain = editsOf(band(0, 3));
    ASSERT_EQ(gain.size(), 2u);
    EXPECT_EQ(gain[0].phase, 0);
    EXPECT_EQ(gain[1].phase, 2);
}

TEST_F(MasterGestures, ADoublePressAddsABellAtTheFirstFreeBandOrSwitchesANodeOff) {
    setBand(0, 100, 0);
    setBand(1, 300, 0);
    const ui::Rect r = panel.spectrumRect;
    const float x = m::xOf(r, 5000), y = r.y + r.h / 2 - 0.45f * r.h * 0.4f;  // +6 dB
    draw(pressAt(x, y));
    draw(releaseAt(x, y));
    host.edits.clear();
    draw(pressAt(x, y, true));
    std::vector<uint32_t> order;
    for (const auto& e : host.edits)
        if (e.phase == 1) order.push_back(e.address);
    EXPECT_EQ(order,
              (std::vector<uint32_t>{band(2, 1), band(2, 2), band(2, 3), band(2, 4), band(2, 0)}));
    EXPECT_NEAR(host.values[band(2, 2)], 5000, 1);
    EXPECT_NEAR(host.values[band(2, 3)], 6, 1e-3);
    EXPECT_EQ(panel.selectedBand, 2);
    draw(releaseAt(x, y));
    // A double press on a node switches it off.
    const auto [nx, ny] = node(300, 0);
    draw(pressAt(nx, ny));
    draw(releaseAt(nx, ny));
    draw(pressAt(nx, ny, true));
    EXPECT_EQ(host.values[band(1, 0)], 0);
    draw(releaseAt(nx, ny));
    // All eight on: nothing is added.
    for (int b = 0; b < 8; ++b) setBand(b, 30 + 40 * float(b), 0);
    host.edits.clear();
    const float fx = m::xOf(r, 15000);
    draw(pressAt(fx, y));
    draw(releaseAt(fx, y));
    draw(pressAt(fx, y, true));
    EXPECT_TRUE(host.edits.empty());
}

TEST_F(MasterGestures, InMultibandCrossoversDragAndBandRegionsSelect) {
    host.values[100] = 200;
    host.values[101] = 2000;
    host.values[102] = 8000;
    showTab("MULTI");
    ASSERT_EQ(panel.module, m::multi);
    const ui::Rect r = panel.spectrumRect;
    host.edits.clear();
    const float x = m::xOf(r, 2000), y = r.y + r.h / 2;
    drag(x, y, {{5, 0}, {m::xOf(r, 4000) - x, 0}});
    const auto edits = editsOf(101);
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().phase, 0);
    EXPECT_EQ(edits.back().phase, 2);
    EXPECT_NEAR(host.values[101], 4000, 1);
    EXPECT_EQ(panel.dragCrossover, -1);
    const float inHigh = m::xOf(r, 14000);
    draw(pressAt(inHigh, y));
    draw(releaseAt(inHigh, y));
    EXPECT_EQ(panel.selectedSplitBand, 3);
    // The band names sit over the regions, the LOW one inside the left edge.
    const auto* low = rec.findText("LOW");
    ASSERT_NE(low, nullptr);
    EXPECT_GT(low->textX, r.x + 2);
}

TEST_F(MasterGestures, InTheGlueFocusTheSpectrumShowsNoNodesAndTakesNoPress) {
    setBand(0, 1000, 6);
    draw();
    EXPECT_NE(rec.findText("1"), nullptr) << "the node's number in the EQ focus";
    showTab("GLUE");
    ASSERT_EQ(panel.module, m::glue);
    EXPECT_EQ(rec.findText("1"), nullptr);
    host.edits.clear();
    const auto [x, y] = node(1000, 6);
    drag(x, y, {{0, -20}});
    draw(pressAt(x, y, true));
    EXPECT_TRUE(host.edits.empty());
    EXPECT_EQ(panel.dragBand, -1);
}

}  // namespace

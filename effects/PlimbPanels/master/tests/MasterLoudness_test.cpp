// The loudness display: the figures of a signal rendered through the master chain as the chain's
// meters give them, the history's column interval by scripted time, the match gain, and the
// column's rows, colours and correlation bar.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "MasterHarness.h"
#include "MasterKernel.h"
#include "MasterTestSignals.h"

namespace {

using namespace master_test;
using ostrel::testing::NvgDrawRecord;

bool sameColour(const NVGcolor& a, int r, int g, int b) {
    return std::lround(a.r * 255) == r && std::lround(a.g * 255) == g &&
           std::lround(a.b * 255) == b;
}

// A context over the fixture's host and recorder, at a scripted time.
struct MasterLoudnessDisplay : MasterFixture {
    PanelContext ctx;
    KMMasterPanelData data{};
    MasterLoudnessDisplay() {
        ctx.vg = rec.context();
        ctx.callbacks = &cb;
        ctx.publishedHook = panel.publishedHook;
        ctx.defaultHook = panel.defaultHook;
        ctx.scale = kScale;
    }
    void frame(double time, const KMPanelLoudness& l, const KMMasterPanelData* d = nullptr) {
        ctx.time = time;
        ctx.meter.valid = true;
        ctx.meter.loudness = l;
        m::loudnessFrame(ctx, panel, d);
    }
    // The column drawn into a rectangle of the given height.
    void column(float columnHeight, const KMMasterPanelData* d) {
        panel.lufsRect = {500, 60, 56, columnHeight};
        rec.clear();
        rec.beginFrame(720, 420);
        m::drawLoudnessColumn(ctx, panel, d);
        rec.endFrame();
    }
    const NvgDrawRecord* text(const std::string& t) const { return rec.findText(t); }
};

TEST_F(MasterFixture, TheFiguresOfARenderedSignalAreTheChainsMeters) {
    // Twelve seconds of noise, the second half 10 dB down, through the chain at its defaults.
    ostrel::master::Kernel kernel;
    kernel.prepare(48000, 2, 512);
    const int frames = 48000 * 12;
    std::vector<float> l = ostrel::master::testing::noise(frames, 0.3f, 1),
                       r = ostrel::master::testing::noise(frames, 0.3f, 2);
    for (int i = frames / 2; i < frames; ++i) {
        l[size_t(i)] *= 0.316f;
        r[size_t(i)] *= 0.316f;
    }
    for (int at = 0; at < frames; at += 512) {
        const float* in[2] = {l.data() + at, r.data() + at};
        float* out[2] = {l.data() + at, r.data() + at};
        kernel.process(in, out, 2, std::min(512, frames - at));
    }
    const KMMasterMeters chain = kernel.readMeters();
    ASSERT_GT(chain.integrated, -70);
    ASSERT_GT(chain.range, 1);
    // The record as the scene hands it over.
    KMPanelMeter meter{};
    meter.valid = 1;
    meter.loudness = {1,           chain.momentary,  chain.shortTerm,     chain.integrated,
                      chain.range, chain.truePeakDb, chain.truePeakMaxDb, -14};
    draw({}, &meter);
    EXPECT_NE(rec.findText(m::format("%.1f", chain.integrated)), nullptr) << chain.integrated;
    EXPECT_NE(rec.findText(m::format("%.1f LU", chain.range)), nullptr) << chain.range;
    EXPECT_NE(rec.findText(m::format("%.1f", chain.truePeakMaxDb)), nullptr) << chain.truePeakMaxDb;
    EXPECT_EQ(panel.loudness.momentary, chain.momentary);
    EXPECT_EQ(panel.loudness.shortTerm, chain.shortTerm);
    // The three bars: momentary, short-term and integrated on the -42..0 LUFS scale.
    const ui::Rect c = panel.lufsRect;
    const float bh = c.h >= 170 ? std::max(30.f, c.h - 128) : std::max(30.f, c.h - 101);
    std::vector<const NvgDrawRecord*> bars;
    for (const auto& d : rec.draws())
        if (d.kind == NvgDrawRecord::Fill && sameColour(d.innerColor, 122, 118, 108) &&
            sameColour(d.outerColor, 222, 204, 160))
            bars.push_back(&d);
    ASSERT_EQ(bars.size(), 3u);
    const float values[3] = {chain.momentary, chain.shortTerm, chain.integrated};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(bars[size_t(k)]->bounds.h / scale(),
                    bh * std::clamp((values[k] + 42) / 42, 0.f, 1.f), 0.6f)
            << "bar " << k;
    EXPECT_NEAR(panel.matchGain, std::clamp(-14 - chain.integrated, -24.f, 24.f), 1e-5);
}

TEST_F(MasterLoudnessDisplay, HistoryColumnsFollowTheSpanAndTheWidth) {
    host.values.erase(0);
    cb.viewOptions[1] = 1;  // 5 s
    const struct {
        float width;
        int columnsPerSecond;
    } cases[] = {{300, 30}, {30, 4}};
    double t = 1000;
    for (const auto& c : cases) {
        panel.historyRect = {14, 200, c.width, 80};
        const int64_t before = panel.historyCount;
        frame(t, {1, -20, -20, -20, 0, -3, -3, -14});
        const int64_t start = panel.historyCount;
        EXPECT_EQ(start, before + 1) << "the first frame after a pause pushes";
        // One second and a bit less than the shorter interval, a frame a millisecond.
        for (int i = 1; i <= 1020; ++i) frame(t + i * 0.001, {1, -20, -20, -20, 0, -3, -3, -14});
        EXPECT_EQ(panel.historyCount - start, c.columnsPerSecond) << c.width;
        t += 10;
    }
    // A long pause pushes one column only.
    const int64_t n = panel.historyCount;
    frame(5000, {1, -20, -20, -20, 0, -3, -3, -14});
    EXPECT_EQ(panel.historyCount, n + 1);
    // An invalid record pushes nothing.
    ctx.meter.valid = false;
    ctx.time = 6000;
    m::loudnessFrame(ctx, panel, nullptr);
    EXPECT_EQ(panel.historyCount, n + 1);
}

TEST_F(MasterLoudnessDisplay, TheColumnsTakeTheDeepestReductionAndTheLoudestShortTerm) {
    panel.historyRect = {14, 200, 30, 80};                    // a column every 0.25 s
    frame(100.0, {1, -20, -40, -20, 0, -3, -3, -14}, &data);  // pushes what came before
    data.glueGrDb = -2;
    data.inShortTermLufs = -30;
    frame(100.05, {1, -20, -18, -20, 0, -3, -3, -14}, &data);
    data.glueGrDb = -5;
    data.inShortTermLufs = -25;
    frame(100.1, {1, -20, -22, -20, 0, -3, -3, -14}, &data);
    data.glueGrDb = -1;
    frame(100.26, {1, -20, -30, -20, 0, -3, -3, -14}, &data);
    const size_t last = size_t((panel.historyCount - 1) % m::kHistory);
    EXPECT_EQ(panel.historyOut[last], -18);
    EXPECT_EQ(panel.historyIn[last], -25);
    EXPECT_EQ(panel.historyGr[last], -5);
    // The band reductions fall 0.6 dB a frame and jump to deeper ones.
    data.bandGrDb[2] = -4;
    frame(101, {1, -20, -30, -20, 0, -3, -3, -14}, &data);
    data.bandGrDb[2] = -1;
    frame(101.01, {1, -20, -30, -20, 0, -3, -3, -14}, &data);
    EXPECT_NEAR(panel.bandGr[2], 3.4f, 1e-5);
    frame(101.02, {1, -20, -30, -20, 0, -3, -3, -14}, nullptr);
    EXPECT_NEAR(panel.bandGr[2], 3.4f, 1e-5) << "without data they stay";
}

TEST_F(MasterLoudnessDisplay, TheMatchGainUsesIntegratedThenShortTerm) {
    const struct {
        float target, shortTerm, integrated, match;
    } cases[] = {{0, -20, -19, 5}, {0, -20, -80, 6}, {0, -80, -80, 0}, {2, -60, -60, 24}};
    for (const auto& c : cases) {
        host.values[KMMasterParamLoudnessTarget] = c.target;
        frame(10, {1, -20, c.shortTerm, c.integrated, 0, -3, -3, -14});
        EXPECT_NEAR(panel.matchGain, c.match, 1e-5) << c.integrated;
    }
}

TEST_F(MasterLoudnessDisplay, IntegratedNearTheTargetReadsInTheAccentColour) {
    panel.target = -14;
    for (const auto& [value, accent] : {std::pair{-14.6f, true}, std::pair{-15.2f, false}}) {
        panel.loudness = {1, -14, -14, value, 4, -3, -3, -14};
        column(200, nullptr);
        const NvgDrawRecord* t = text(m::format("%.1f", value));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sameColour(t->innerColor, 204, 172, 112), accent) << value;
    }
}

TEST_F(MasterLoudnessDisplay, TruePeakTurnsRedAboveTheCeilingReference) {
    panel.loudness = {1, -14, -14, -14, 4, -0.2f, -0.2f, -14};
    const struct {
        bool limiterOn;
        bool red;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        host.values[KMMasterParamLimiterOn] = c.limiterOn ? 1.f : 0.f;
        host.values[KMMasterLimiterAddress(1)] = -0.3f;
        ctx.meter.valid = false;
        m::loudnessFrame(ctx, panel, nullptr);
        column(200, nullptr);
        const NvgDrawRecord* t = text("-0.2");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sameColour(t->innerColor, 214, 96, 78), c.red) << c.limiterOn;
    }
}

TEST_F(MasterLoudnessDisplay, ATallColumnShowsSevenRowsAShortOneFive) {
    panel.loudness = {1, -14, -14, -14, 4, -3, -3, -14};
    data.audio = 1;
    data.outMsRms[0] = 0.5f;
    for (const auto& [columnHeight, tall] : {std::pair{169.f, false}, std::pair{170.f, true}}) {
        column(columnHeight, &data);
        for (const char* row : {"INT", "LRA", "TP", "CORR", "MONO"})
            EXPECT_NE(text(row), nullptr) << row;
        EXPECT_EQ(text("WIDTH") != nullptr, tall) << columnHeight;
        EXPECT_EQ(text("S / M") != nullptr, tall) << columnHeight;
    }
    EXPECT_NE(text("mono"), nullptr) << "no side against a mid of 0.5";
}

TEST_F(MasterLoudnessDisplay, CorrelationNeedsLoudnessOrAudio) {
    panel.loudness = {1, -80, -80, -80, 0, -200, -200, -14};
    column(200, &data);  // no audio reported
    EXPECT_EQ(text("CORR") != nullptr, true);
    EXPECT_EQ(text("+0.00"), nullptr);
    int dashes = 0;
    for (const std::string& t : rec.texts()) dashes += t == "\xE2\x80\x94";
    EXPECT_EQ(dashes, 6) << "INT, TP, CORR, WIDTH, S / M, MONO";
    // Only the bar's background and centre tick.
    int barFills = 0;
    for (const auto& d : rec.draws())
        if (d.kind == NvgDrawRecord::Fill &&
            (sameColour(d.innerColor, 214, 96, 78) || sameColour(d.innerColor, 204, 172, 112)))
            ++barFills;
    EXPECT_EQ(barFills, 0);
    // Without the master's data a loud signal reads +1.00, and the data rows stay empty.
    panel.loudness.momentary = -20;
    column(200, nullptr);
    EXPECT_NE(text("+1.00"), nullptr);
    dashes = 0;
    for (const std::string& t : rec.texts()) dashes += t == "\xE2\x80\x94";
    EXPECT_EQ(dashes, 5) << "INT, TP, WIDTH, S / M, MONO";
    // A negative correlation turns its row and bar red.
    data.correlation = -0.4f;
    column(200, &data);
    const NvgDrawRecord* corr = text("-0.40");
    ASSERT_NE(corr, nullptr);
    EXPECT_TRUE(sameColour(corr->innerColor, 214, 96, 78));
}

// A steady level whose short-term loudness wavers by a few thousandths from column to column
// draws the history through the same points as the level itself: pushing a column then changes
// nothing the frame comparer would repaint. A step of a tenth of a unit still moves them.
TEST_F(MasterLoudnessDisplay, AHistoryThatWaversByAHairDrawsTheSamePoints) {
    rec.recordPaths(true);
    panel.historyRect = {14, 200, 300, 80};
    panel.historyCount = m::kHistory + 40;
    auto points = [&](float waver, float step) {
        for (int i = 0; i < m::kHistory; ++i) {
            const float w = i % 2 ? waver : -waver;
            panel.historyOut[i] = -14.2f + w + (i % 300 < 150 ? step : 0.f);
            panel.historyIn[i] = -17.5f - w;
            panel.historyGr[i] = -1.3f + w;
        }
        rec.clear();
        rec.beginFrame(720, 420);
        m::drawLoudnessHistory(ctx, panel);
        rec.endFrame();
        std::vector<std::pair<float, float>> out;
        for (const auto& d : rec.draws())
            for (const auto& q : d.points) out.emplace_back(q.x, q.y);
        return out;
    };
    const auto level = points(0, 0);
    EXPECT_GT(level.size(), 400u);
    EXPECT_EQ(points(0.004f, 0), level);
    EXPECT_NE(points(0, 0.1f), level);

    // The column's bars and the correlation bar likewise.
    auto bars = [&](float waver) {
        panel.loudness = {1, -14.2f + waver, -15.1f - waver, -16.3f + waver, 4, -3, -3, -14};
        data.correlation = 0.42f + waver / 10;
        data.audio = 1;
        column(220, &data);
        std::vector<std::array<float, 4>> out;
        for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
            out.push_back({d.bounds.x, d.bounds.y, d.bounds.w, d.bounds.h});
        return out;
    };
    const auto steady = bars(0);
    EXPECT_GE(steady.size(), 6u);
    EXPECT_EQ(bars(0.004f), steady);
    EXPECT_NE(bars(0.1f), steady);
}

}  // namespace

/*
 * Draws level meter bars and tick marks into a recording NanoVG context and checks the recorded
 * shapes, colours and positions. The bar tests go through drawBar, which renders one bar in a
 * frame of its own and sorts the fills into gradients (level fills) and solids (lamp, background
 * and lines). Many checks pick records by index, so they depend on the order in which the meter
 * paints its parts. The tick tests first pin down the computed levels and positions, and the
 * drawing test then uses those as its expected values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NvgRecorder.h"
#include "QelMeter.h"

namespace {

using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

// The tolerance of 1e-4 absorbs float rounding but is far below one byte step (1/255 is about
// 0.0039), so neighbouring byte colours still count as different. Alpha is compared too, which
// tells the faint peak fill from the full zone colour.
bool sameColor(NVGcolor a, NVGcolor b) {
    return std::abs(a.r - b.r) < 1e-4f && std::abs(a.g - b.g) < 1e-4f &&
           std::abs(a.b - b.b) < 1e-4f && std::abs(a.a - b.a) < 1e-4f;
}

// The default of -120 dB lies below the bottom of every scale drawn here, so a level that is left
// out adds no fill and no line.
QelMeterChannel channel(float peak, float rms = -120, float hold = -120, int clip = 0) {
    return {peak, rms, hold, 0, clip};
}

// fills holds every fill in paint order. gradients and solids divide the same records between them
// and keep that order, which is what makes the index checks valid.
struct Bar {
    std::vector<NvgDrawRecord> fills, gradients, solids, strokes;
};

Bar drawBar(const QelMeterChannel& c, const QelMeterStyle& s, float h, float px = 1) {
    NvgRecorder rec;
    rec.beginFrame(100, 400, 1 / px);  // px is one device pixel
    // The bar sits at x 10, y 20 and is 12 wide, so expected y values start from 20. A px of 0.5
    // goes with a device pixel ratio of 2.
    qel_meter_draw_bar(rec.context(), 10, 20, 12, h, &c, &s, px);
    rec.endFrame();
    Bar b;
    b.fills = rec.ofKind(NvgDrawRecord::Fill);
    b.strokes = rec.ofKind(NvgDrawRecord::Stroke);
    for (const auto& f : b.fills)
        (sameColor(f.innerColor, f.outerColor) ? b.solids : b.gradients).push_back(f);
    return b;
}

// The lamp is 4 high up to a bar height of 120 and 5 above it. Below it comes a gap of 2, and the
// rest is drawn only if more than 2 units remain: a height of 8 leaves 8 - 4 - 2 = 2 and shows
// just the lamp, while 9 leaves 3.
TEST(QelMeterBar, ClipLampHeightAndTinyBars) {
    const QelMeterStyle s = qel_meter_style_standard(3, -60);
    struct Case {
        float h;
        float lamp;
        bool barDrawn;
    } cases[] = {{120, 4, true}, {121, 5, true}, {8, 4, false}, {9, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        const Bar b = drawBar(channel(-6), s, c.h);
        ASSERT_FALSE(b.fills.empty());
        EXPECT_FLOAT_EQ(b.fills[0].bounds.y, 20);
        EXPECT_FLOAT_EQ(b.fills[0].bounds.h, c.lamp);
        EXPECT_TRUE(sameColor(b.fills[0].innerColor, s.clipOff));
        EXPECT_EQ(b.fills.size() > 1, c.barDrawn);
        EXPECT_EQ(b.strokes.size(), c.barDrawn ? 1u : 0u);
    }
}

TEST(QelMeterBar, ZonesFilledUpToThePeak) {
    const QelMeterStyle s = qel_meter_style_standard(3, -60);
    struct Case {
        const char* name;
        float bottom, peak;
        size_t segments;
    } cases[] = {
        {"peak -20 fills zone 0 only", -60, -20, 1},
        {"peak -5 reaches zone 1", -60, -5, 2},
        {"peak +1 fills all four", -60, 1, 4},
        {"bottom at -12 fills nothing", -12, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The style is copied because the check after the loop still needs s with its bottom at
        // -60.
        QelMeterStyle st = s;
        st.bottomDb = c.bottom;
        const Bar b = drawBar(channel(c.peak), st, 200);
        ASSERT_EQ(b.gradients.size(), c.segments);
        for (size_t k = 0; k < b.gradients.size(); ++k) {
            EXPECT_NEAR(b.gradients[k].innerColor.a, 0.45f, 1e-5);  // peak fill at 0.45 alpha
            // Segment k must use zone k, so the fills run from the lowest zone upwards. Their
            // outer colour is the zone colour with its alpha scaled by 0.45.
            NVGcolor zone = st.zone[k];
            zone.a *= 0.45f;
            EXPECT_TRUE(sameColor(b.gradients[k].outerColor, zone));
        }
    }
    // The first segment runs from the bottom of the bar up to -20 dB.
    const Bar b = drawBar(channel(-20), s, 200);
    // A height of 200 means a 5-unit lamp and a gap of 2, so the scale starts at y 27 and spans
    // 193. On 63 dB, -20 lies 23 dB below the top: 27 + 23 / 63 * 193 is about 97.5, and the fill
    // reaches down to 220.
    const float y0 = 20 + 5 + 2, span = 200 - 5 - 2;
    EXPECT_NEAR(b.gradients[0].bounds.y, y0 + (3 - -20) / 63.0f * span, 1e-3);
    EXPECT_NEAR(b.gradients[0].bounds.y + b.gradients[0].bounds.h, y0 + span, 1e-3);
}

TEST(QelMeterBar, RmsFillsAtFullAlphaOverThePeak) {
    const QelMeterStyle s = qel_meter_style_standard(3, -60);
    const Bar b = drawBar(channel(-2, -20), s, 200);
    // The RMS fill must come after the three peak segments, because it is painted over them. Its
    // full alpha identifies it.
    ASSERT_EQ(b.gradients.size(), 3u + 1u);  // peak: zones 0..2, RMS: zone 0
    EXPECT_NEAR(b.gradients[3].innerColor.a, 1, 1e-5);
    EXPECT_TRUE(sameColor(b.gradients[3].outerColor, s.zone[0]));
}

// The limit is inclusive: exactly 0 dB turns a line red and -0.1 dB does not. The empty colours in
// the table are never compared, since those rows keep the matching level at -120 and so draw no
// such line.
TEST(QelMeterBar, PeakAndHoldLinesTurnRedAtTheOverLevel) {
    const QelMeterStyle s = qel_meter_style_standard(3, -60);
    struct Case {
        const char* name;
        QelMeterChannel c;
        NVGcolor peakLine, holdLine;
    } cases[] = {
        {"peak at 0 dB", channel(0, -120, -120), s.clipOn, {}},
        {"peak just below", channel(-0.1f, -120, -120), s.light, {}},
        {"hold at 0 dB", channel(-120, -120, 0), {}, s.clipOn},
        {"hold just below", channel(-120, -120, -0.1f), {}, s.hold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bar b = drawBar(c.c, s, 200);
        // Solids: lamp, back, [peak line], reference line, [hold line].
        const bool hasPeak = c.c.peakDb > s.bottomDb, hasHold = c.c.holdDb > s.bottomDb;
        // The two flags count as 0 or 1, so a row with just one of the lines expects 4 solids.
        ASSERT_EQ(b.solids.size(), 3u + hasPeak + hasHold);
        if (hasPeak) {
            EXPECT_TRUE(sameColor(b.solids[2].innerColor, c.peakLine));
            EXPECT_FLOAT_EQ(b.solids[2].bounds.h, 1);
        }
        if (hasHold) {
            EXPECT_TRUE(sameColor(b.solids.back().innerColor, c.holdLine));
            EXPECT_FLOAT_EQ(b.solids.back().bounds.h, 2);  // 2 px, centred on the level
        }
    }
}

TEST(QelMeterBar, ReferenceLineOnlyInsideTheScale) {
    QelMeterStyle s = qel_meter_style_standard(3, -60);
    Bar b = drawBar(channel(-120), s, 200);
    ASSERT_EQ(b.solids.size(), 3u);
    EXPECT_TRUE(sameColor(b.solids[2].innerColor, s.ref));
    // With the bottom at -18 the reference falls on the edge of the scale and its line goes away,
    // leaving the lamp and the background.
    s.bottomDb = -18;  // the reference must lie strictly inside
    b = drawBar(channel(-120), s, 200);
    EXPECT_EQ(b.solids.size(), 2u);
}

TEST(QelMeterBar, OutlineIsAHairlineInsideTheBar) {
    const QelMeterStyle s = qel_meter_style_standard(3, -60);
    // Half a unit per pixel shows that the outline follows the device pixel and is not fixed at 1
    // unit.
    const Bar b = drawBar(channel(-120), s, 200, 0.5f);
    ASSERT_EQ(b.strokes.size(), 1u);
    EXPECT_FLOAT_EQ(b.strokes[0].strokeWidth, 0.5f);
    EXPECT_TRUE(sameColor(b.strokes[0].innerColor, s.frame));
}

// Both ends of the scale are inclusive: 0 is listed when the top is 0, and -24 when the bottom is
// -24. A scale from -1 to -2 falls between two levels and gives a count of 0.
TEST(QelMeterTicks, LevelsWithinTheScale) {
    struct Case {
        float top, bottom;
        std::vector<float> levels;
    } cases[] = {
        {3, -60, {0, -3, -6, -12, -18, -24, -36, -48, -60}},
        {0, -24, {0, -3, -6, -12, -18, -24}},
        {-1, -2, {}},
    };
    for (const auto& c : cases) {
        const QelMeterStyle s = qel_meter_style_standard(c.top, c.bottom);
        float y[9], db[9];
        const int n = qel_meter_ticks(&s, 0, 100, 1, y, db, 9);
        ASSERT_EQ(size_t(n), c.levels.size());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(db[i], c.levels[size_t(i)]);
            EXPECT_FLOAT_EQ(y[i], qel_meter_level_y(&s, db[i], 0, 100, 1));
        }
    }
    const QelMeterStyle s = qel_meter_style_standard(3, -60);
    float db[9];
    // The position array may be null when only the levels are wanted.
    EXPECT_EQ(qel_meter_ticks(&s, 0, 100, 1, nullptr, db, 4), 4);  // stops at maxCount
    // The bottom of the scale maps to the bottom of the bar area, levels beyond it are clamped.
    EXPECT_FLOAT_EQ(qel_meter_level_y(&s, -60, 0, 100, 1), 100);
    EXPECT_FLOAT_EQ(qel_meter_level_y(&s, -90, 0, 100, 1), 100);
    // At a height of 100 the lamp takes 4 and the gap 2, so a level above the top is held at y 6
    // and does not run into the lamp.
    EXPECT_FLOAT_EQ(qel_meter_level_y(&s, 10, 0, 100, 1), 4 + 2);
}

// Only the checked parts differ: the lowest zone and the background turn blue, while the top zone
// and the lit clip lamp match the standard style.
TEST(QelMeterStyles, SideStyleIsBlue) {
    const QelMeterStyle side = qel_meter_style_side(0, -60);
    const QelMeterStyle standard = qel_meter_style_standard(0, -60);
    EXPECT_TRUE(sameColor(side.zone[0], nvgRGBA(47, 124, 246, 255)));
    EXPECT_TRUE(sameColor(side.back, nvgRGBA(10, 16, 42, 255)));
    EXPECT_TRUE(sameColor(side.zone[3], standard.zone[3]));
    EXPECT_TRUE(sameColor(side.clipOn, standard.clipOn));
}

}  // namespace

TEST(QelMeterTicks, OneMarkPerTickInRangeLeftOrRightAndTheReferenceInItsColour) {
    const QelMeterStyle s = qel_meter_style_standard(0, -24);  // ticks 0, -3, -6, -12, -18
    // A negative length draws the mark to the left of x, from 47.5 to 50, and the recorded width
    // stays positive.
    for (float len : {2.5f, -2.5f}) {
        SCOPED_TRACE(len);
        NvgRecorder rec;
        rec.beginFrame(100, 400);
        qel_meter_draw_ticks(rec.context(), &s, 50, 10, 200, len, 1);
        rec.endFrame();
        const auto fills = rec.ofKind(NvgDrawRecord::Fill);
        float ys[QEL_METER_TICK_COUNT], dbs[QEL_METER_TICK_COUNT];
        // The expected marks come from qel_meter_ticks, whose levels are tested above. For this
        // scale that includes the bottom level, -24.
        const int n = qel_meter_ticks(&s, 10, 200, 1, ys, dbs, QEL_METER_TICK_COUNT);
        ASSERT_EQ(int(fills.size()), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(fills[size_t(i)].bounds.x, len > 0 ? 50 : 47.5f, 1e-3);
            EXPECT_NEAR(fills[size_t(i)].bounds.w, 2.5f, 1e-3);
            // Each mark is one unit high and centred on its level, hence the half unit.
            EXPECT_NEAR(fills[size_t(i)].bounds.y, ys[i] - 0.5f, 1e-3);
            EXPECT_TRUE(sameColor(fills[size_t(i)].innerColor, dbs[i] == s.refDb ? s.ref : s.tick));
        }
    }
    QelMeterStyle none = s;  // a range that holds no tick draws nothing
    // The range from -40 to -46 lies between the neighbouring levels -36 and -48.
    none.topDb = -40;
    none.bottomDb = -46;
    NvgRecorder rec;
    rec.beginFrame(100, 400);
    qel_meter_draw_ticks(rec.context(), &none, 50, 10, 200, 2.5f, 1);
    rec.endFrame();
    EXPECT_TRUE(rec.ofKind(NvgDrawRecord::Fill).empty());
}

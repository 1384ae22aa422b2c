// Parameter metadata, value formats and widget geometry: one table of cases per function family.
#include "PanelParams.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace ostrel::app::panels;

namespace {

// Checks ParamMeta and the free functions for text and geometry with tables of inputs and expected
// results, without a panel or any drawing. A KMParamInfo row goes through ParamMeta::from, and the
// resulting object answers for the position on a control, the discrete steps and the shown text.
// The remaining tests call the formatters and the layout helpers directly. Besides ordinary values
// the tables hold limits, NaN, empty ranges and zero counts, since callers rely on a usable result
// there too.
constexpr float kPi = 3.14159265358979323846f;
// Comparisons with NaN are false, so a plain clamp can let it through; the cases that use it fix
// which value takes its place.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Address and name are fixed. The defaults mean no value names and a linear range, so a case
// spells out only what it depends on.
KMParamInfo row(uint32_t unit, float min, float max, float def, int32_t count = 0,
                const char* strings = nullptr, uint32_t log = 0) {
    return KMParamInfo{7, "id", "Name", unit, min, max, def, count, strings, log, 1};
}

TEST(ParamMeta, BuiltFromARow) {
    const ParamMeta m = ParamMeta::from(row(KMParamUnitHertz, 20, 20000, 1000, 0, nullptr, 1));
    EXPECT_TRUE(m.present);
    EXPECT_EQ(m.address, 7u);
    EXPECT_EQ(m.name, "Name");
    EXPECT_EQ(m.unit, "Hz");
    EXPECT_FALSE(m.stepped);
    EXPECT_TRUE(m.logarithmic);

    struct Case {
        const char* strings;
        int32_t count;
        std::vector<std::string> names;
    } cases[] = {
        {"Off,2x,4x,8x", 4, {"Off", "2x", "4x", "8x"}},
        {"A,,C", 3, {"A", "", "C"}},  // two commas give an empty name
        {"A,B,", 2, {"A", "B"}},      // nothing follows a trailing comma
        {nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        // The indexed unit alone makes the parameter stepped, so this holds for the row without
        // names too.
        const ParamMeta p = ParamMeta::from(row(KMParamUnitIndexed, 0, 3, 0, c.count, c.strings));
        // Streaming a null char pointer is undefined, so the message substitutes a word for it.
        EXPECT_EQ(p.valueNames, c.names) << (c.strings ? c.strings : "null");
        EXPECT_TRUE(p.stepped);
    }
    EXPECT_TRUE(ParamMeta::from(row(KMParamUnitBoolean, 0, 1, 0)).stepped);
    // A generic parameter becomes stepped through its value names, without an indexed or boolean
    // unit.
    EXPECT_TRUE(ParamMeta::from(row(KMParamUnitGeneric, 0, 3, 0, 4, "a,b,c,d")).stepped);

    const ParamMeta& none = ParamMeta::none();
    EXPECT_FALSE(none.present);
    EXPECT_EQ(none.min, 0);
    EXPECT_EQ(none.max, 1);
    // none() hands out one shared object, so its address is stable and a reference to it may be
    // kept.
    EXPECT_EQ(&none, &ParamMeta::none());
}

TEST(ParamMeta, UnitTexts) {
    // Two codes may share a text, as 9 and 20 do. A code without a text, including the unknown 99,
    // gives an empty string, not an error.
    const std::pair<uint32_t, const char*> cases[] = {
        {3, "%"},  {4, "s"},   {8, "Hz"},    {9, "cents"},  {10, "st"}, {13, "dB"}, {15, "deg"},
        {20, "cents"}, {21, "oct"}, {22, "BPM"}, {23, "beats"}, {24, "ms"}, {25, ":1"},
        {0, ""},   {1, ""},    {2, ""},      {11, ""},      {99, ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ParamMeta::from(row(code, 0, 10, 0)).unit, text) << code;
}

TEST(ParamMeta, NormalizeAndDenormalize) {
    struct Case {
        const char* what;
        ParamMeta meta;
        float value, normalized;
    };
    const ParamMeta lin = ParamMeta::from(row(KMParamUnitDecibels, -24, 24, 0));
    // The middle of a logarithmic range is the geometric mean: sqrt(20 * 20000) is about 632 Hz,
    // and it must map to 0.5.
    const ParamMeta log = ParamMeta::from(row(KMParamUnitHertz, 20, 20000, 1000, 0, nullptr, 1));
    // Zero has no logarithm, so the flag is ignored for this range and 25 of 100 gives 0.25.
    const ParamMeta logFromZero = ParamMeta::from(row(KMParamUnitHertz, 0, 100, 10, 0, nullptr, 1));
    // With min equal to max the span is 0; dividing by 1 instead gives (5 - 5) / 1 = 0 rather than
    // NaN.
    const ParamMeta flat = ParamMeta::from(row(KMParamUnitGeneric, 5, 5, 5));
    const Case cases[] = {
        {"linear middle", lin, 0, 0.5f},
        {"linear clamps", lin, 99, 1},
        {"linear NaN is the default", lin, kNaN, 0.5f},
        {"log middle", log, std::sqrt(20.f * 20000.f), 0.5f},
        {"log bottom", log, 20, 0},
        {"log with min 0 is linear", logFromZero, 25, 0.25f},
        {"empty range divides by 1", flat, 5, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.meta.normalize(c.value), c.normalized, 1e-5f) << c.what;

    // The way back treats NaN differently: normalize falls back to the default, denormalize to
    // position 0 and so to the minimum. Stepped values round to the nearest: 0.4 * 3 = 1.2 gives
    // 1, and 0.8 * 2 = 1.6 gives 2.
    const struct {
        const char* what;
        ParamMeta meta;
        float t, value;
    } back[] = {
        {"linear", lin, 0.75f, 12},
        {"log", log, 0.5f, std::sqrt(20.f * 20000.f)},
        {"NaN counts as 0", lin, kNaN, -24},
        {"clamped to 0..1", lin, 3, 24},
        {"log with min >= max is linear", ParamMeta::from(row(8, 10, 10, 10, 0, nullptr, 1)), 0.5f, 10},
        {"stepped rounds", ParamMeta::from(row(KMParamUnitIndexed, 0, 3, 0)), 0.4f, 1},
        {"names round", ParamMeta::from(row(0, 0, 2, 0, 3, "a,b,c")), 0.8f, 2},
    };
    for (const auto& c : back) EXPECT_NEAR(c.meta.denormalize(c.t), c.value, 0.01f) << c.what;
}

TEST(ParamMeta, DiscretePositions) {
    const ParamMeta stepped = ParamMeta::from(row(KMParamUnitIndexed, 0, 3, 0));
    // Both ends count, so 0..3 has 4 positions and 3 gaps; one scroll step is therefore 1/3 of the
    // travel.
    EXPECT_EQ(stepped.indexedCount(), 4);
    EXPECT_NEAR(stepped.scrollStep(), 1.f / 3, 1e-6f);
    // The value is rounded and held to the range: 2.6 becomes 3 and -5 becomes 0.
    EXPECT_EQ(stepped.index(2.6f), 3);
    EXPECT_EQ(stepped.index(-5), 0);
    EXPECT_EQ(stepped.index(kNaN), 0);  // the default
    EXPECT_EQ(stepped.display(2), "2");  // no names: the number

    const ParamMeta named = ParamMeta::from(row(KMParamUnitIndexed, 0, 3, 0, 4, "off,2x,4x,8x"));
    EXPECT_EQ(named.indexedCount(), 4);
    EXPECT_EQ(named.label(1), "2x");
    // An index outside the names gives an empty text, so callers may pass one unchecked.
    EXPECT_EQ(named.label(4), "");
    EXPECT_EQ(named.label(-1), "");
    // 1.2 rounds to index 1, whose name "2x" is shown in capitals; label above returns it as
    // written.
    EXPECT_EQ(named.display(1.2f), "2X");
    EXPECT_EQ(named.display(0), "OFF");

    const ParamMeta continuous = ParamMeta::from(row(KMParamUnitDecibels, -24, 24, 0));
    // A count of 0 marks a continuous parameter, so it must not be used as a divisor without a
    // check.
    EXPECT_EQ(continuous.indexedCount(), 0);
    EXPECT_FLOAT_EQ(continuous.scrollStep(), 0.02f);
    EXPECT_EQ(continuous.index(10), 0);
    EXPECT_EQ(ParamMeta::from(row(KMParamUnitBoolean, 0, 1, 0)).indexedCount(), 2);
    // An inverted range would count to a negative number; at least one position is kept.
    EXPECT_EQ(ParamMeta::from(row(KMParamUnitIndexed, 3, 1, 0)).indexedCount(), 1);  // inverted
}

TEST(ParamMeta, Display) {
    // The format is chosen before rounding: 999.9 stays in the Hz form and prints as 1000 Hz. A
    // generic range of 0..1 or -1..1 reads as a percentage, with a plus sign only when the range
    // goes below zero. Wider ones print whole values without decimals.
    struct Case {
        uint32_t unit;
        float min, max, value;
        const char* shown;
    } cases[] = {
        {KMParamUnitHertz, 20, 20000, 999.9f, "1000 Hz"},
        {KMParamUnitSeconds, 0, 10, 0.005f, "5.0 ms"},
        {KMParamUnitCents, -1200, 1200, 250, "+2.50 st"},
        {KMParamUnitPercent, 0, 100, 42.4f, "42%"},
        {KMParamUnitMilliseconds, 0, 100, 4.25f, "4.2 ms"},  // %.1f of 4.25 rounds to even
        {KMParamUnitMilliseconds, 0, 100, 12.6f, "13 ms"},
        {KMParamUnitDecibels, -24, 24, -3.25f, "-3.2 dB"},
        {KMParamUnitRelativeSemiTones, -12, 12, 5, "+5 st"},
        {KMParamUnitRatio, 1, 20, 4, "4.0:1"},
        {KMParamUnitDegrees, -180, 180, 45, "45.00 deg"},
        {KMParamUnitGeneric, 0, 1, 0.5f, "50%"},
        {KMParamUnitGeneric, -1, 1, -0.25f, "-25%"},
        {KMParamUnitGeneric, -1, 1, 0.25f, "+25%"},
        {KMParamUnitGeneric, 0, 500, 120, "120"},
        {KMParamUnitGeneric, 0, 500, 12.5f, "12.50"},
        {KMParamUnitDecibels, -24, 24, 99, "24.0 dB"},  // clamped first
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParamMeta::from(row(c.unit, c.min, c.max, 0)).display(c.value), c.shown) << c.shown;
}

TEST(ParamMeta, UpperCaseIgnoresTheLocale) {
    // A Turkish locale would turn 'i' into a dotted capital through toupper; the kit never asks it.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string that the first one returned, so it is copied
    // before the locale changes.
    const std::string keep = saved ? saved : "C";
    // If the system lacks this locale, the call returns null and leaves the current one in force.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    const ParamMeta m = ParamMeta::from(row(KMParamUnitIndexed, 0, 1, 0, 2, "mix,\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(m.display(0), "MIX");
    EXPECT_EQ(m.display(1), "\xc3\xa9T\xc3\xa9");  // UTF-8 bytes pass unchanged
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, keep.c_str());
    EXPECT_EQ(upperAscii("abc xyz-09"), "ABC XYZ-09");
}

TEST(TextFormats, HertzSecondsCents) {
    // Decimals shrink as values grow: two below 20 Hz, none up to 1000, then kHz with two and,
    // from 10000, with one. The branch looks at the unrounded value, so 9999 prints as 10.00 kHz
    // but 10000 as 10.0 kHz.
    const std::pair<float, const char*> hertz[] = {
        {5, "5.00 Hz"},        {19.99f, "19.99 Hz"}, {20, "20 Hz"},
        {999.9f, "1000 Hz"},   {1000, "1.00 kHz"},   {9999, "10.00 kHz"},
        {10000, "10.0 kHz"},   {20000, "20.0 kHz"},
    };
    for (const auto& [v, s] : hertz) EXPECT_EQ(hertzString(v), s) << v;
    // Zero and negative times share one text. 0.0099 s is 9.9 ms and keeps a decimal, while 250 ms
    // has none.
    const std::pair<float, const char*> seconds[] = {
        {-1, "0 ms"},     {0, "0 ms"},   {0.005f, "5.0 ms"}, {0.0099f, "9.9 ms"},
        {0.25f, "250 ms"}, {1, "1.00 s"}, {9.5f, "9.50 s"},   {12, "12.0 s"},
    };
    for (const auto& [v, s] : seconds) EXPECT_EQ(secondsString(v), s) << v;
    // From 100 cents on the text is in semitones. Decimals go when the value is nearly whole:
    // 100.4 is 1.004 and shows +1, 101 shows +1.01.
    const std::pair<float, const char*> cents[] = {
        {0, "+0 ct"},     {-50, "-50 ct"},   {99, "+99 ct"},   {250, "+2.50 st"},
        {300, "+3 st"},   {-1200, "-12 st"}, {100.4f, "+1 st"}, {101, "+1.01 st"},
    };
    for (const auto& [v, s] : cents) EXPECT_EQ(centsString(v), s) << v;
}

TEST(WidgetGeometry, KnobAngles) {
    // The angle is 0.75 pi + t * 1.5 pi with t held to 0..1. With y pointing down, 0.5 gives 1.5
    // pi, straight up.
    const std::pair<float, float> arc[] = {
        {0, 0.75f * kPi}, {1, 2.25f * kPi}, {0.5f, 1.5f * kPi}, {-1, 0.75f * kPi}, {2, 2.25f * kPi},
    };
    for (const auto& [t, a] : arc) EXPECT_NEAR(arcAngle(t), a, 1e-5f) << t;

    float start = -1, end = -1;
    // A difference of 0.001 is too small to draw. The outputs stay as they were, so a caller must
    // test the result before using them.
    EXPECT_FALSE(valueArc(0.5f, 0.501f, start, end));
    EXPECT_EQ(start, -1);  // untouched
    // The two positions may come in either order; start is the smaller angle.
    EXPECT_TRUE(valueArc(1, 0, start, end));
    EXPECT_NEAR(start, 0.75f * kPi, 1e-5f);
    EXPECT_NEAR(end, 2.25f * kPi, 1e-5f);
    EXPECT_TRUE(valueArc(0.25f, 1.5f, start, end));  // each end limited to 1
    EXPECT_NEAR(start, 0.75f * kPi + 0.25f * 1.5f * kPi, 1e-5f);
    EXPECT_NEAR(end, 2.25f * kPi, 1e-5f);

    // A single detent sits at the start of the arc, which avoids dividing by count - 1 = 0.
    EXPECT_NEAR(detentAngle(0, 1), 0.75f * kPi, 1e-6f);
    EXPECT_NEAR(detentAngle(2, 5), 1.5f * kPi, 1e-5f);
    // The hit area is larger than the knob and includes its edge: radius 20 accepts a distance of
    // 28.
    EXPECT_TRUE(knobContains(0, 0, 20, 28, 0));
    EXPECT_FALSE(knobContains(0, 0, 20, 28.1f, 0));
    EXPECT_FLOAT_EQ(knobArcWidth(40), 5.5f);
    EXPECT_FLOAT_EQ(knobArcWidth(39), 4);
    EXPECT_FLOAT_EQ(knobBodyRadius(40), 32);
}

TEST(WidgetGeometry, RockerIndex) {
    // The index is the whole number of segments from the left edge, held to 0..count - 1: 15 / 10
    // gives 1. NaN and an empty rocker give 0, so with a count of 0 the result is not a valid
    // segment.
    struct Case {
        float x, left, segment;
        int count, index;
    } cases[] = {
        {15, 0, 10, 3, 1}, {-5, 0, 10, 3, 0}, {99, 0, 10, 3, 2}, {5, 0, 0, 3, 2},  // width 0 -> 1
        {50, 0, 10, 0, 0}, {50, 0, 10, 1, 0}, {kNaN, 0, 10, 3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rockerIndex(c.x, c.left, c.segment, c.count), c.index) << c.x;
}

TEST(WidgetGeometry, DashesHueFitsPresetsGlyphs) {
    using Segs = std::vector<std::pair<float, float>>;
    // A dash starts every 3 + 2 = 5 units and is cut at the end of the line: length 7 leaves 5..7
    // of the second one.
    EXPECT_EQ(dashSegments(10, 3, 2), (Segs{{0, 3}, {5, 8}}));
    EXPECT_EQ(dashSegments(9, 3, 2), (Segs{{0, 3}, {5, 8}}));
    EXPECT_EQ(dashSegments(7, 3, 2), (Segs{{0, 3}, {5, 7}}));
    EXPECT_TRUE(dashSegments(0.001f, 3, 2).empty());
    // Without a least step the loop would not advance; at 0.5, dashes start at 0 and 0.5.
    EXPECT_EQ(dashSegments(1, 0, 0).size(), 2u);  // step at least 0.5

    const Rgba red{1, 0, 0, 0.5f};
    const Rgba green = rotateHue(red, 120);
    EXPECT_NEAR(green.r, 0, 1e-5f);
    EXPECT_NEAR(green.g, 1, 1e-5f);
    EXPECT_NEAR(green.b, 0, 1e-5f);
    EXPECT_FLOAT_EQ(green.a, 0.5f);
    const Rgba back = rotateHue(rotateHue(Rgba{0.2f, 0.5f, 0.7f, 1}, 77), -77);
    EXPECT_NEAR(back.r, 0.2f, 1e-4f);
    EXPECT_NEAR(back.g, 0.5f, 1e-4f);
    EXPECT_NEAR(back.b, 0.7f, 1e-4f);
    // Grey has no hue, so turning it must leave the colour as it is.
    const Rgba grey = rotateHue(Rgba{0.4f, 0.4f, 0.4f, 1}, 90);
    EXPECT_FLOAT_EQ(grey.r, 0.4f);
    EXPECT_FLOAT_EQ(rotateHue(Rgba{0.3f, 0.6f, 0.1f, 1}, 720).g, 0.6f);

    // The tighter axis decides: 400 / 800 = 0.5 against 300 / 400 = 0.75. The 100 points left over
    // below are not shared out, so y stays at the top.
    const PanelFit fit = fitPanel(10, 20, 400, 300, 800, 400, 0.3f);
    EXPECT_FLOAT_EQ(fit.scale, 0.5f);
    EXPECT_FLOAT_EQ(fit.x, 10);
    EXPECT_FLOAT_EQ(fit.y, 20);
    EXPECT_FLOAT_EQ(fitPanel(0, 0, 2000, 1000, 800, 400, 0.3f).scale, 1);  // never enlarged
    // Spare width is split evenly: (2000 - 800) / 2 = 600.
    EXPECT_FLOAT_EQ(fitPanel(0, 0, 2000, 1000, 800, 400, 0.3f).x, 600);
    // The fit would be 0.125, but the smallest scale passed in wins, so the panel is then wider
    // than its space.
    EXPECT_FLOAT_EQ(fitPanel(0, 0, 100, 100, 800, 400, 0.3f).scale, 0.3f);
    EXPECT_FLOAT_EQ(fitPanel(5, 5, 100, 100, 0, 400, 0.3f).scale, 1);
    EXPECT_FLOAT_EQ(fitPanel(5, 5, 100, 100, 0, 400, 0.3f).x, 0);

    // Size and spacing are changed in place, so one call's result feeds the next. Spacing is given
    // up first; the text shrinks only if it is still too wide without it: 20 * 100 / 200 = 10, and
    // never below 8.5.
    float size = 20, spacing = 2;
    fitTitle(100, 120, 90, size, spacing);
    EXPECT_EQ(spacing, 0);
    EXPECT_EQ(size, 20);
    fitTitle(100, 120, 200, size, spacing);
    EXPECT_FLOAT_EQ(size, 10);
    size = 20;
    fitTitle(10, 120, 400, size, spacing);
    EXPECT_FLOAT_EQ(size, 8.5f);
    spacing = 2;
    // With no room at all, both values are left alone.
    fitTitle(0, 120, 400, size, spacing);
    EXPECT_EQ(spacing, 2);

    // -1 stands for no preset: a step forward enters at the first, a step back at the last. Steps
    // wrap, so 2 + 7 = 9 becomes 4 of 5, and an empty list gives -1.
    const struct {
        int current, delta, count, next;
    } presets[] = {{-1, 1, 5, 0}, {-1, -1, 5, 4}, {4, 1, 5, 0}, {0, -1, 5, 4},
                   {2, 7, 5, 4},  {9, 1, 5, 0},   {0, 1, 0, -1}};
    for (const auto& p : presets) EXPECT_EQ(stepPreset(p.current, p.delta, p.count), p.next);

    EXPECT_EQ(glyphPoints(int(WaveGlyph::square)).size(), 6u);
    EXPECT_EQ(glyphPoints(int(WaveGlyph::sine)).size(), 9u);
    EXPECT_EQ(&glyphPoints(0), &glyphPoints(int(WaveGlyph::saw)));
    // An unknown glyph number returns the saw's own table, so the caller always has points to
    // draw.
    EXPECT_EQ(&glyphPoints(42), &glyphPoints(int(WaveGlyph::saw)));
    // Points lie in a box of side 1 around the origin, so a caller can scale them by the glyph's
    // size.
    for (int g = 1; g <= 8; ++g)
        for (const GlyphPoint& p : glyphPoints(g)) {
            EXPECT_LE(std::fabs(p.x), 0.5f);
            EXPECT_LE(std::fabs(p.y), 0.5f);
        }
}

}  // namespace

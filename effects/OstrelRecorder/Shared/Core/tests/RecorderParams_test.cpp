// The recorder's parameter table, factory presets, and how an engine stores values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KRRecorder.h"

// Pins the C interface to literal tables, so a changed range, default, label or order has to be
// changed here too. A parameter's index is also its id, and the later tests build on that: preset
// values 0 to 3 line up with parameters 0 to 3, and the engine is set and read by the same index.
// The table and preset tests need no engine; the last one creates its own, and its steps depend on
// their order because values carry over.
TEST(RecorderParams, Rows) {
    struct Row {
        const char* key;
        const char* name;
        float min, max, def;
        int32_t kind;
    } rows[] = {
        {"threshold", "Threshold", -80, 0, -40, 0},
        {"silence", "Stop After Silence", 0.5f, 30, 5, 1},
        {"preroll", "Pre-roll", 0, 10, 2, 1},
        {"minTake", "Minimum Take", 0, 30, 1, 1},
        {"armed", "Armed", 0, 1, 1, 2},
        {"format", "File Format", 0, 1, 0, 3},
        {"trigger", "Trigger", 0, 1, 0, 3},
    };
    for (uint32_t i = 0; i < 7; ++i) {
        const KRParamInfo* p = KRParamInfoAt(i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->id, i);
        EXPECT_STREQ(p->key, rows[i].key);
        EXPECT_STREQ(p->name, rows[i].name);
        EXPECT_EQ(p->minValue, rows[i].min) << p->key;
        EXPECT_EQ(p->maxValue, rows[i].max) << p->key;
        EXPECT_EQ(p->defaultValue, rows[i].def) << p->key;
        EXPECT_EQ(p->kind, rows[i].kind) << p->key;
        // Rows 5 and 6 are the choices, with two labels each; the numeric and on/off rows report
        // 0.
        EXPECT_EQ(p->valueCount, i >= 5 ? 2 : 0) << p->key;
        if (i < 5) {
            EXPECT_EQ(p->valueStrings[0], nullptr);
        }
    }
    EXPECT_STREQ(KRParamInfoAt(5)->valueStrings[0], "WAV 24-bit");
    EXPECT_STREQ(KRParamInfoAt(5)->valueStrings[1], "AIFF 24-bit");
    EXPECT_STREQ(KRParamInfoAt(6)->valueStrings[0], "Any Track Starts All");
    EXPECT_STREQ(KRParamInfoAt(6)->valueStrings[1], "Each Track Alone");
    EXPECT_EQ(KRParamInfoAt(7), nullptr);
    // Wraps to 4294967295; a bounds check done in signed arithmetic would see -1 and let it pass.
    EXPECT_EQ(KRParamInfoAt(uint32_t(-1)), nullptr);
}

TEST(RecorderParams, FactoryPresets) {
    struct Preset {
        const char* name;
        float values[4];
    } presets[] = {
        {"Studio", {-40, 5, 2, 1}},
        {"Quiet Room / Acoustic", {-50, 8, 3, 2}},
        {"Band Rehearsal", {-30, 10, 3, 5}},
        {"Drums", {-24, 4, 1, 2}},
        {"Vocals / Voice", {-45, 3, 1.5f, 1}},
        {"Long Pauses (Classical)", {-55, 20, 5, 5}},
    };
    ASSERT_EQ(KRFactoryPresetCount(), 6);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(KRFactoryPresetName(i), presets[i].name);
        for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(KRFactoryPresetValue(i, f), presets[i].values[f]) << i << "/" << f;
    }
    // The first preset must restore the defaults: -40, 5, 2 and 1.
    for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(KRFactoryPresetValue(0, f), KRParamInfoAt(f)->defaultValue);
    EXPECT_STREQ(KRFactoryPresetName(6), "");
    EXPECT_TRUE(std::isnan(KRFactoryPresetValue(6, 0)));
    EXPECT_TRUE(std::isnan(KRFactoryPresetValue(0, 4)));
}

TEST(RecorderParams, EngineClampsAndIgnoresNaN) {
    KRRecorder* e = KRRecorderCreate();
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(KRRecorderGetParam(e, i), KRParamInfoAt(i)->defaultValue);
    EXPECT_EQ(KRRecorderState(e), 1);  // "armed" defaults to 1, before any Configure

    struct Case {
        uint32_t index;
        float value, stored;
    } cases[] = {
        {0, -120, -80}, {1, 60, 30}, {1, 0, 0.5f}, {2, 3.5f, 3.5f}, {4, 0, 0}, {5, 7, 1},
        {0, INFINITY, 0}, {0, -INFINITY, -80},
    };
    // One engine takes all cases in turn, so the 0 stored at index 4 is still there for the final
    // state check.
    for (const auto& c : cases) {
        KRRecorderSetParam(e, c.index, c.value);
        EXPECT_EQ(KRRecorderGetParam(e, c.index), c.stored) << c.index << " " << c.value;
    }
    // 3 differs from both the default 2 and the 3.5 stored above, so reading it back shows that
    // NaN left the value alone.
    KRRecorderSetParam(e, 2, 3.0f);
    KRRecorderSetParam(e, 2, NAN);
    EXPECT_EQ(KRRecorderGetParam(e, 2), 3.0f);
    KRRecorderSetParam(e, 9, 1.0f);  // ignored
    // An unknown index reads as 0, unlike an unknown preset value, which is NaN.
    EXPECT_EQ(KRRecorderGetParam(e, 9), 0.0f);
    EXPECT_EQ(KRRecorderState(e), 0);  // "armed" now 0
    KRRecorderDestroy(e);
    KRRecorderDestroy(nullptr);
}

// The shaper panel's dock cards: which exist in which order, their texts, checked items and
// choices, and the knob mappings.
#include <gtest/gtest.h>

#include <cmath>

#include "ShaperPanelTestSupport.h"

namespace {

using namespace ostrel::app::panels;
using namespace ostrel::app::panels::shaper;

// Builds the dock against a fake host and checks the resulting cards as plain data, with no
// drawing. A test sets host.values, calls build, then looks cards up by id or position; calling a
// card's handler goes back through ctx to the host, where the new value and the recorded edits can
// be read. Cards are snapshots, so a changed value shows only after another build. The context
// points at the fixture's own callbacks and list, which therefore have to live as long as it does.
struct DockTest : ::testing::Test {
    kit_test::FakeHost host;
    KMPanelCallbacks cb{};
    std::vector<DockItem> items;
    PanelContext ctx;

    DockTest() {
        // Starting from the defaults lets a test set only the values it is about; each address
        // below the limit must have an info row, as it is dereferenced unchecked.
        for (uint32_t a = 0; a < KMShaperAddressLimit; ++a)
            host.values[a] = KMShaperParamInfoAt(a)->defaultValue;
        cb = host.callbacks();
        ctx.callbacks = &cb;
        ctx.publishedHook = [](uint32_t a) { return a < KMShaperAddressLimit; };
        ctx.dockItems = &items;
    }
    void build(bool midi) {
        // Without this the cards of an earlier build would stay in front, and lookups would find
        // the old ones.
        items.clear();
        dockItems(ctx, int(std::lround(host.values[KMShaperParamTrigger])),
                  int(std::lround(host.values[KMShaperParamSpan])), midi);
    }
    // The pointer leads into items, so it is good only until the next build; tests that rebuild
    // look the card up again. An unknown id gives null.
    const DockItem* item(const std::string& id) const {
        for (const DockItem& it : items)
            if (it.id == id) return &it;
        return nullptr;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const DockItem& it : items) out.push_back(it.id);
        return out;
    }
};

TEST_F(DockTest, CardsAndGroupsInOrder) {
    build(false);
    // Knob ids end in their upper-case label while menu ids are lower case, because knobItem
    // derives the id from the label.
    EXPECT_EQ(ids(), (std::vector<std::string>{"shaper.trigger", "shaper.span", "shaper.PHASE",
                                               "shaper.DEPTH", "shaper.SMOOTH", "shaper.MIX",
                                               "shaper.OUTPUT"}));
    // The MIDI heading is registered even when no card uses it, so the keys are the same with and
    // without MIDI.
    EXPECT_EQ(ctx.groupByKey, (std::map<int32_t, std::string>{{0, "TIMING"}, {1, "MIDI"}, {2, "SHAPE"}}));
    EXPECT_EQ(items[0].group, "TIMING");
    EXPECT_EQ(items[3].group, "SHAPE");
    EXPECT_TRUE(items[3].alignRight);
    EXPECT_FALSE(items[2].alignRight);
    EXPECT_EQ(item("shaper.trigger")->items,
              (std::vector<std::string>{"Host Sync", "Restart on Play", "Free"}));

    host.values[KMShaperParamTrigger] = 2;  // Free: the rate knob instead of the span
    build(true);
    EXPECT_EQ(ids(), (std::vector<std::string>{"shaper.trigger", "shaper.RATE", "shaper.PHASE",
                                               "shaper.channel", "shaper.notes", "shaper.velocity",
                                               "shaper.DEPTH", "shaper.SMOOTH", "shaper.MIX",
                                               "shaper.OUTPUT"}));
    EXPECT_EQ(item("shaper.trigger")->items.size(), 6u);
    EXPECT_EQ(item("shaper.channel")->group, "MIDI");
}

TEST_F(DockTest, AStoredMidiTriggerNamesItselfWithNothingChecked) {
    // Trigger 4 lies past the three entries offered without MIDI but inside the six offered with
    // it, so the same stored value covers both outcomes.
    host.values[KMShaperParamTrigger] = 4;
    build(false);
    const DockItem* t = item("shaper.trigger");
    EXPECT_EQ(t->valueText, KMShaperTriggerName(4));
    EXPECT_EQ(t->selected, -1);
    build(true);
    EXPECT_EQ(item("shaper.trigger")->selected, 4);
}

TEST_F(DockTest, NoteRangeMenu) {
    struct Case {
        float low, high;
        const char* text;
        int current;
    };
    // The cases are the full range, a single note, a whole octave, a range inside an octave and
    // the short top octave. Only the first, third and last match a menu entry.
    const Case cases[] = {{0, 127, "All", 0},        {60, 60, "C3", -1},
                          {60, 71, "C3\u2013B3", 6}, {61, 70, "C#3\u2013A#3", -1},
                          {120, 127, "C8\u2013G8", 11}};
    for (const Case& c : cases) {
        host.values[KMShaperParamNoteLow] = c.low;
        host.values[KMShaperParamNoteHigh] = c.high;
        build(true);
        const DockItem* notes = item("shaper.notes");
        EXPECT_EQ(notes->valueText, c.text);
        EXPECT_EQ(notes->selected, c.current) << c.text;
        // "All Notes" and eleven octaves, whatever range is stored.
        ASSERT_EQ(notes->items.size(), 12u);
    }
    const DockItem* notes = item("shaper.notes");
    EXPECT_EQ(notes->items[1], "C-2 \u2013 B-2");
    EXPECT_EQ(notes->items[11], "C8 \u2013 G8");
    // Choosing C3 - B3 sets low, then high, each as one complete edit.
    host.edits.clear();
    notes->onChoose(ctx, 6);
    // Each set records three edits, so low takes indices 0 to 2 and high 3 to 5; the values are
    // checked on the middle ones, 1 and 4.
    ASSERT_EQ(host.edits.size(), 6u);
    EXPECT_EQ(host.edits[1].address, uint32_t(KMShaperParamNoteLow));
    EXPECT_EQ(host.edits[1].value, 60);
    EXPECT_EQ(host.edits[4].address, uint32_t(KMShaperParamNoteHigh));
    EXPECT_EQ(host.edits[4].value, 71);
    host.edits.clear();
    // Still the card from the last build: choosing changes the host's values but doesn't rebuild
    // the list.
    notes->onChoose(ctx, 0);
    EXPECT_EQ(host.values[KMShaperParamNoteLow], 0);
    EXPECT_EQ(host.values[KMShaperParamNoteHigh], 127);
}

TEST_F(DockTest, VelocityAndChannelMenus) {
    // 30 lies between the 25 and 50 steps, so the card shows the amount with no entry checked.
    host.values[KMShaperParamVelocity] = 30;
    build(true);
    EXPECT_EQ(item("shaper.velocity")->valueText, "30%");
    EXPECT_EQ(item("shaper.velocity")->selected, -1);
    host.values[KMShaperParamVelocity] = 0;
    host.values[KMShaperParamMidiChannel] = 0;
    build(true);
    EXPECT_EQ(item("shaper.velocity")->valueText, "Off");
    EXPECT_EQ(item("shaper.velocity")->selected, 0);
    EXPECT_EQ(item("shaper.channel")->valueText, "Omni");
    EXPECT_EQ(item("shaper.channel")->items.size(), 17u);
    EXPECT_EQ(item("shaper.channel")->items[16], "Channel 16");
    // Index 3 stands for 75, the fourth step of kVel.
    item("shaper.velocity")->onChoose(ctx, 3);
    EXPECT_EQ(host.values[KMShaperParamVelocity], 75);
    item("shaper.channel")->onChoose(ctx, 10);
    // Needed because the card's text and checked entry were fixed when it was built, before the
    // choice.
    build(true);
    EXPECT_EQ(item("shaper.channel")->valueText, "10");
    EXPECT_EQ(item("shaper.channel")->selected, 10);
    // The span card exists because the default trigger isn't Free; with Free, this lookup would
    // return null.
    item("shaper.span")->onChoose(ctx, 3);
    EXPECT_EQ(host.values[KMShaperParamSpan], 3);
    // One complete gesture per choice.
    ASSERT_GE(host.edits.size(), 3u);
    // Earlier choices are still in the record, so the span's gesture is read from the end: its
    // first edit has phase 0 and its last phase 2.
    EXPECT_EQ(host.edits[host.edits.size() - 3].phase, 0);
    EXPECT_EQ(host.edits.back().phase, 2);
}

TEST(ShaperDockText, KnobTextsAndNoteNames) {
    struct Case {
        uint32_t address;
        float value;
        const char* text;
    };
    // The values sit on the edges of the formats: -0.04 must lose its minus sign, -6.25 is an
    // exact tie that prints as -6.2, and the rate drops to one decimal at 10 Hz.
    const Case cases[] = {
        {KMShaperParamOutput, -0.04f, "+0.0 dB"}, {KMShaperParamOutput, -6.25f, "-6.2 dB"},
        {KMShaperParamOutput, 3, "+3.0 dB"},      {KMShaperParamRate, 9.99f, "9.99 Hz"},
        {KMShaperParamRate, 10, "10.0 Hz"},       {KMShaperParamSmooth, 2.5f, "2.5 ms"},
        {KMShaperParamPhase, 90, "90\u00b0"},     {KMShaperParamDepth, 75, "75%"},
        {KMShaperParamVelocity, 30, "30%"},
    };
    for (const Case& c : cases) EXPECT_EQ(knobText(c.address, c.value), c.text);
    EXPECT_EQ(noteName(0), "C-2");
    EXPECT_EQ(noteName(60), "C3");
    EXPECT_EQ(noteName(127), "G8");
    // Notes outside 0..127 take the name of the nearest end.
    EXPECT_EQ(noteName(200), "G8");
    EXPECT_EQ(noteName(-3), "C-2");
}

TEST(ShaperDockText, KnobMappingsAndTheirInverse) {
    struct Case {
        uint32_t address;
        float value, norm;
    };
    // Smooth and rate are the curved mappings: 12.5 ms is a quarter of the range but half the
    // travel, and 1 Hz is the geometric middle of 0.05 and 20, so its norm is also 0.5.
    const Case cases[] = {
        {KMShaperParamSmooth, 12.5f, 0.5f}, {KMShaperParamOutput, -6, 0.5f},
        {KMShaperParamRate, 1, std::log(20.f) / std::log(400.f)},
        {KMShaperParamPhase, 90, 0.25f},    {KMShaperParamMix, 40, 0.4f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(knobNorm(c.address, c.value), c.norm, 1e-5f) << c.address;
        // Running each pair backwards catches a change made to only one of the two functions.
        EXPECT_NEAR(knobValue(c.address, c.norm), c.value, 1e-3f) << c.address;
    }
    // Zero is raised to the 0.05 Hz floor, whose logarithm term is exactly 0.
    EXPECT_EQ(knobNorm(KMShaperParamRate, 0), 0);
    // (40 + 24) / 36 is about 1.78, which is clamped to 1.
    EXPECT_EQ(knobNorm(KMShaperParamOutput, 40), 1);
    EXPECT_NEAR(knobValue(KMShaperParamRate, 1), 20, 1e-3f);
    // The position is clamped to 1 before scaling, so 2 gives 100 and not 200.
    EXPECT_EQ(knobValue(KMShaperParamDepth, 2), 100);
}

TEST_F(DockTest, KnobCardsNudgeTheirValueAndShowTheDefault) {
    build(false);
    const DockItem* smooth = item("shaper.SMOOTH");
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(smooth->label, "SMOOTH");
    EXPECT_EQ(smooth->addresses, (std::vector<uint32_t>{KMShaperParamSmooth}));
    // The reference is compared as a knob position, not in milliseconds.
    EXPECT_NEAR(smooth->reference,
                knobNorm(KMShaperParamSmooth, KMShaperParamInfoAt(KMShaperParamSmooth)->defaultValue),
                1e-6f);
    host.edits.clear();
    smooth->onChange(ctx, 0.5f);
    // A knob change is a single edit with phase 1, unlike a menu choice, which records a whole
    // gesture of three.
    ASSERT_EQ(host.edits.size(), 1u);
    EXPECT_EQ(host.edits[0].phase, 1);
    // Half the travel gives 50 * 0.5 * 0.5 = 12.5 ms, so the handler passes on a parameter value
    // and not the position.
    EXPECT_FLOAT_EQ(host.edits[0].value, 12.5f);
}

}  // namespace

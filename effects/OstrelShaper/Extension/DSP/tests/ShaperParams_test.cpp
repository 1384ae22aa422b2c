// The parameter table, its lookups and the value texts the host shows and parses.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "KMShaper.h"
#include "ShaperText.h"

using namespace ostrel::shaper;

// The 13 rows have addresses 0 to 12. The last row's default of 127 leaves the note range open at
// the top until the user narrows it.
TEST(ShaperParams, TableRows) {
    EXPECT_EQ(KMShaperParamCountGet(), 13);
    EXPECT_STREQ(KMShaperParamInfoAt(KMShaperParamRate)->identifier, "rate");
    EXPECT_EQ(KMShaperParamInfoAt(KMShaperParamRate)->logarithmic, 1u);
    EXPECT_STREQ(KMShaperParamInfoAt(KMShaperParamNoteHigh)->name, "Note High");
    EXPECT_EQ(KMShaperParamInfoAt(KMShaperParamNoteHigh)->defaultValue, 127.0f);
}

// Eight threads ask for the same row at once and must all get the same pointer, so the joined name
// list may be built only once and must stay at a fixed address.
TEST(ShaperParams, CurveRowCarriesTheCurveNamesFromConcurrentFirstCalls) {
    std::vector<const KMParamInfo*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. The vector already has
    // its full size, so each thread writes its own element and nothing is reallocated.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = KMShaperParamInfoAt(8); });
    for (auto& t : threads) t.join();
    for (const KMParamInfo* row : seen) EXPECT_EQ(row, seen[0]);
    // The count must match the comma-separated names, since a name's position is the parameter
    // value: Custom is 0, Gate 3 and Triangle 11.
    EXPECT_EQ(seen[0]->valueCount, 12);
    EXPECT_STREQ(seen[0]->valueStrings,
                 "Custom,Duck,Pump,Gate,Tremolo,Swell,Reverse Swell,Stutter,Flat,Saw Down,Saw "
                 "Up,Triangle");
    EXPECT_STREQ(KMShaperParamInfoAt(8)->name, "Curve");
    EXPECT_STREQ(KMShaperParamInfoAt(4)->valueStrings, "1/16,1/8,1/4,1/2,1 bar,2 bars,4 bars");
}

// Indices outside a list take its nearest end: span 9 becomes the last one, 4 bars or 16 beats,
// and trigger 7 becomes MIDI Gate at 5.
TEST(ShaperParams, SpanAndTriggerLookupsClamp) {
    EXPECT_EQ(KMShaperSpanBeats(-3), 0.25);
    EXPECT_EQ(KMShaperSpanBeats(2), 1.0);
    EXPECT_EQ(KMShaperSpanBeats(9), 16.0);
    EXPECT_STREQ(KMShaperSpanName(4), "1 bar");
    EXPECT_STREQ(KMShaperSpanName(-1), "1/16");
    EXPECT_STREQ(KMShaperTriggerName(7), "MIDI Gate");
    EXPECT_STREQ(KMShaperTriggerName(1), "Restart on Play");
}

TEST(ShaperParams, StringForAddress) {
    struct Case {
        uint64_t address;
        float value;
        const char* text;
    };
    // Rate shows two decimals below 10 and one from 10 up. Listed values are rounded and then
    // clamped, so curve 11.6 becomes 12 and then 11, Triangle. Address 40 has no row and gets one
    // decimal; 1.25 is an exact tie and goes to the even digit, 1.2.
    const Case cases[] = {
        {KMShaperParamRate, 9.5f, "9.50"}, {KMShaperParamRate, 10.0f, "10.0"},
        {KMShaperParamOutput, -3.5f, "-3.5"}, {KMShaperParamPhase, 90.0f, "90"},
        {KMShaperParamDepth, 50.4f, "50"}, {KMShaperParamSmooth, 2.0f, "2.0"}, {40, 1.25f, "1.2"},
        {KMShaperParamCurve, 11.6f, "Triangle"}, {KMShaperParamSpan, -1.0f, "1/16"},
        {KMShaperParamCurve, 0.0f, "Custom"},
        {KMShaperParamTrigger, 2.5f, "Free"},  // ties to even
        {KMShaperParamMidiChannel, 0.0f, "Omni"}, {KMShaperParamMidiChannel, 16.0f, "16"},
        {KMShaperParamNoteLow, 0.0f, "C-2"}, {KMShaperParamNoteHigh, 61.0f, "C#3"},
        {KMShaperParamNoteLow, 127.0f, "G8"}, {KMShaperParamNoteLow, 60.0f, "C3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringForAddress(c.address, c.value), c.text) << c.address << " " << c.value;
}

// Octaves start at -2, so 61 is 5 * 12 + 1: the second semitone of octave 5 - 2 = 3, C#3. Numbers
// outside 0 to 127 are clamped, while a text that is no note gives -1.
TEST(ShaperParams, NoteNames) {
    EXPECT_EQ(noteName(-5), "C-2");
    EXPECT_EQ(noteName(300), "G8");
    EXPECT_EQ(noteFromName("c#3"), 61);
    EXPECT_EQ(noteFromName("G8"), 127);
    EXPECT_EQ(noteFromName("H3"), -1);
    EXPECT_EQ(noteFromName(""), -1);
}

TEST(ShaperParams, TreeTextCallbacks) {
    EXPECT_EQ(valueToString(900, 0.5f), "On");
    EXPECT_EQ(valueToString(900, 0.49f), "Off");
    EXPECT_EQ(valueToString(911, 2.0f), "Beats");
    EXPECT_EQ(valueToString(912, 9.0f), "MIDI Clock");
    EXPECT_EQ(valueToString(6, 2.0f), "2.00");

    struct Case {
        uint64_t address;
        const char* text;
        float value;
    };
    // Names match without regard to case or surrounding blanks, and a trailing unit is ignored.
    // Numbers are not clamped here: 7.5 comes back as it is, although the last trigger is 5. Text
    // that gives no finite number yields 0, and so does a bad note name, not the -1 of
    // noteFromName.
    const Case cases[] = {
        {900, "  on\t", 1.0f}, {900, "OFF", 0.0f}, {911, "Beats", 2.0f}, {912, "midi clock", 2.0f},
        {KMShaperParamTrigger, "midi note", 4.0f}, {KMShaperParamTrigger, "7.5", 7.5f},
        {KMShaperParamCurve, "reverse swell", 6.0f}, {KMShaperParamMidiChannel, "omni", 0.0f},
        {KMShaperParamMidiChannel, "12", 12.0f}, {KMShaperParamNoteLow, "c#3", 61.0f},
        {KMShaperParamNoteHigh, "X9", 0.0f}, {KMShaperParamOutput, "-6.5 dB", -6.5f},
        {KMShaperParamDepth, "nan", 0.0f}, {KMShaperParamDepth, "inf", 0.0f},
        {KMShaperParamDepth, "1e2", 100.0f}, {KMShaperParamSmooth, ".5", 0.5f},
        {KMShaperParamSmooth, "", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueFromString(c.address, c.text), c.value)
            << c.address << " '" << c.text << "'";
}

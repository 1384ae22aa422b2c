/*
 * Drives the recorder unit as a host would and checks each side of it: the parameter tree against
 * the engine, presets and saved state, the rendered audio, the beat record's two slots, and the
 * takes on disk. The fixture supplies a temporary home, a main queue that the test drains by hand,
 * and a fresh unit. RecorderHost sets the bus format, allocates and then feeds input through the
 * render block. Recording tests first let the engine finish, by waiting until it is idle or by
 * deallocating, and then drain the main queue, because take notices are delivered only there.
 */
#include "RecorderAudioUnit.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

#include "AllocationCounter.h"
#include "LogCapture.h"
#include "RecorderTesting.h"
#include "RecorderUnitHarness.h"
#include "TakeMeta.h"

namespace ostrel::recorder::test {
namespace {

// A test that needs several units, or a unit made under a changed environment, builds its own and
// leaves the fixture's one idle.
class RecorderUnitTest : public ::testing::Test {
protected:
    void SetUp() override { unit = std::make_shared<RecorderAudioUnit>(); }
    // The unit goes before the last drain, so notices still queued run with their unit gone, while
    // the temporary home still exists.
    void TearDown() override {
        unit.reset();
        main.drain();
    }

    // Gives null for an address the tree does not hold, so only known addresses may be
    // dereferenced.
    std::shared_ptr<AUParameter> param(uint64_t address) { return unit->parameterTree()->parameterWithAddress(address); }

    // Declaration order matters: the home and the queue exist before SetUp makes the unit, and
    // they are destroyed only after TearDown has released it.
    UnitHome home;
    ostrel::platform::ScopedDrainableMainQueue main;
    std::shared_ptr<RecorderAudioUnit> unit;
};

// ---- Parameters, presets, state --------------------------------------------------------------

TEST_F(RecorderUnitTest, ParameterTreeOverTheEngineTableAndFourViewOptions) {
    // One row per parameter in tree order: the engine's 0 to 5 first, then the four view options.
    // `initial` is the value of a unit nobody has touched, which later tests rely on (threshold
    // -40, history index 2).
    const struct {
        uint64_t address;
        const char* identifier;
        const char* name;
        float min, max, initial;
        AudioUnitParameterUnit unit;
        std::vector<std::string> strings;
    } rows[] = {
        {0, "threshold", "Threshold", -80, 0, -40, kAudioUnitParameterUnit_Decibels, {}},
        {1, "silence", "Stop After Silence", 0.5, 30, 5, kAudioUnitParameterUnit_Seconds, {}},
        {2, "preroll", "Pre-roll", 0, 10, 2, kAudioUnitParameterUnit_Seconds, {}},
        {3, "minTake", "Minimum Take", 0, 30, 1, kAudioUnitParameterUnit_Seconds, {}},
        {4, "armed", "Armed", 0, 1, 1, kAudioUnitParameterUnit_Boolean, {}},
        {5, "format", "File Format", 0, 1, 0, kAudioUnitParameterUnit_Indexed, {"WAV 24-bit", "AIFF 24-bit"}},
        {901, "viewHistory", "History", 0, 3, 2, kAudioUnitParameterUnit_Indexed, {"2 s", "5 s", "10 s", "20 s"}},
        {904, "viewFrameRate", "Frame Rate", 0, 1, 0, kAudioUnitParameterUnit_Indexed, {"Full", "Economy (60 Hz)"}},
        {911, "viewBeatGrid", "Grid", 0, 3, 0, kAudioUnitParameterUnit_Indexed, {"Auto", "Bars", "Beats", "Off"}},
        {912, "viewBeatSource", "Grid Source", 0, 2, 0, kAudioUnitParameterUnit_Indexed, {"Auto", "Host", "MIDI Clock"}},
    };
    auto all = unit->parameterTree()->allParameters();
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        // Rows are matched by position, not looked up by address, so a reordered tree fails as
        // well as a changed one.
        const auto& r = rows[i];
        const auto& p = *all[i];
        EXPECT_EQ(p.address(), r.address);
        EXPECT_EQ(p.identifier(), r.identifier);
        EXPECT_EQ(p.displayName(), r.name);
        EXPECT_EQ(p.minValue(), r.min) << r.identifier;
        EXPECT_EQ(p.maxValue(), r.max) << r.identifier;
        EXPECT_EQ(p.value(), r.initial) << r.identifier;
        EXPECT_EQ(p.unit(), r.unit) << r.identifier;
        EXPECT_EQ(p.valueStrings(), r.strings) << r.identifier;
        // Masked to the two flags of interest, so other flags may be set without failing the test.
        EXPECT_EQ(p.flags() & (kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable),
                  kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
    }
    EXPECT_EQ(param(6), nullptr);  // the trigger stays inside the engine
}

TEST_F(RecorderUnitTest, TreeEditsReachTheEngineAndTheViewOptions) {
    param(0)->setValue(-24);
    param(1)->setValue(99);  // the engine clamps
    param(901)->setValue(3);
    param(911)->setValue(2);
    param(912)->setValue(7);  // out of its range: held at its end
    EXPECT_EQ(KRRecorderGetParam(unit->recorder(), 0), -24);
    EXPECT_EQ(KRRecorderGetParam(unit->recorder(), 1), 30);
    // The tree shows the value the engine kept, 30, and not the 99 that was written.
    EXPECT_EQ(param(1)->value(), 30);
    EXPECT_EQ(unit->viewOption(901), 3);
    EXPECT_EQ(unit->viewOption(911), 2);
    EXPECT_EQ(unit->viewOption(912), 2);
    EXPECT_EQ(unit->viewOption(904), 0);
    // Neighbours of the four view addresses, and engine address 0, which is a real parameter but
    // not a view option.
    for (uint64_t a : {900u, 902u, 903u, 905u, 910u, 913u, 0u}) EXPECT_EQ(unit->viewOption(a), -1) << a;
}

TEST_F(RecorderUnitTest, DisplayStrings) {
    // The edges of each format. Seconds show one decimal below 10 and none from 10 on, chosen by
    // the unrounded value: 9.96 is below 10 and prints as "10.0 s", while 10.0 prints as "10 s".
    // Switches turn on at 0.5. Indexed values round to the nearest entry and are held to the list,
    // so 0.6 gives entry 1, 9 the last and -3 the first; NaN gives the first.
    const struct {
        uint64_t address;
        float value;
        const char* text;
    } cases[] = {
        {0, -40.4f, "-40 dB"},   {1, 5.0f, "5.0 s"},         {1, 9.96f, "10.0 s"},      {1, 10.0f, "10 s"},
        {2, 0.0f, "0.0 s"},      {4, 0.49f, "Off"},          {4, 0.5f, "On"},           {5, 0.4f, "WAV 24-bit"},
        {5, 0.6f, "AIFF 24-bit"}, {5, 9.0f, "AIFF 24-bit"},  {901, -3.0f, "2 s"},       {901, 2.0f, "10 s"},
        {904, 1.0f, "Economy (60 Hz)"}, {912, 1.0f, "Host"}, {5, NAN, "WAV 24-bit"},
    };
    // The value is passed by pointer and formatted as given; the parameter itself keeps its own
    // value.
    for (const auto& c : cases) EXPECT_EQ(param(c.address)->stringFromValue(&c.value), c.text) << c.address << " " << c.value;
    param(3)->setValue(12);
    EXPECT_EQ(param(3)->stringFromValue(), "12 s");  // the current value when none is given
}

TEST_F(RecorderUnitTest, FactoryPresetsSetTheFourTimingsOnly) {
    auto presets = unit->factoryPresets();
    ASSERT_EQ(presets.size(), 6u);
    EXPECT_EQ(presets[3]->name, "Drums");
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->number, 0);

    // Armed and format are moved off their defaults (1 and 0) first, so a preset that reset them
    // would be noticed below.
    param(4)->setValue(0);
    param(5)->setValue(1);
    unit->setCurrentPreset(AUAudioUnitPreset::make(3, "Drums"));
    EXPECT_EQ(param(0)->value(), -24);
    EXPECT_EQ(param(1)->value(), 4);
    EXPECT_EQ(param(2)->value(), 1);
    EXPECT_EQ(param(3)->value(), 2);
    EXPECT_EQ(param(4)->value(), 0);
    EXPECT_EQ(param(5)->value(), 1);
    EXPECT_EQ(unit->currentPreset()->number, 3);

    // Valid numbers are 0 to 5, so 6 is the first one past the end. It is ignored whole: neither
    // the selection nor the values move.
    unit->setCurrentPreset(AUAudioUnitPreset::make(6, "Beyond"));
    EXPECT_EQ(unit->currentPreset()->number, 3);
    EXPECT_EQ(param(0)->value(), -24);

    // Null clears the selection only; the values of the last preset stay in force.
    unit->setCurrentPreset(nullptr);
    EXPECT_EQ(unit->currentPreset(), nullptr);
    EXPECT_EQ(param(0)->value(), -24);
}

TEST_F(RecorderUnitTest, UserPresetsRoundTripAndAMissingOneChangesNothing) {
    param(0)->setValue(-66);
    param(901)->setValue(1);
    ASSERT_TRUE(unit->saveUserPreset(AUAudioUnitPreset{-1, "Mine"}));
    // Both values move away from the saved ones, so loading the preset later has something to
    // bring back.
    param(0)->setValue(-10);
    param(901)->setValue(3);
    unit->setCurrentPreset(AUAudioUnitPreset::make(-7, "Nobody"));
    EXPECT_EQ(param(0)->value(), -10);
    // Still the initial preset 0: neither saving -1 nor asking for the unknown -7 changed the
    // selection.
    EXPECT_EQ(unit->currentPreset()->number, 0);
    auto mine = AUAudioUnitPreset::make(-1, "Mine");
    unit->setCurrentPreset(mine);
    EXPECT_EQ(param(0)->value(), -66);
    // User presets carry the view options too, unlike the factory presets, which set the four
    // timings.
    EXPECT_EQ(unit->viewOption(901), 1);
    EXPECT_EQ(unit->currentPreset()->number, -1);
}

TEST_F(RecorderUnitTest, FullStateCarriesEveryParameterAndThePreset) {
    param(2)->setValue(7);
    param(904)->setValue(1);
    PlistDictionary state = unit->fullState();
    EXPECT_EQ(state["type"].toInteger(), int64_t(RecorderAudioUnit::kComponent.componentType));
    const PlistDictionary& values = state["OstrelMusicParameters"].dictionary();
    // Six engine parameters and four view options, each keyed by its address written in decimal.
    EXPECT_EQ(values.size(), 10u);
    EXPECT_EQ(values.at("2").toDouble(), 7.0);
    EXPECT_EQ(values.at("904").toDouble(), 1.0);
    EXPECT_EQ(values.at("901").toDouble(), 2.0);
    EXPECT_EQ(state["OstrelMusicPresetNumber"].toInteger(), 0);
    EXPECT_EQ(state["OstrelMusicPresetName"].string(), "Studio");

    // A new unit starts at pre-roll 2 and frame rate 0, so the 7 and 1 read below can only come
    // from the loaded state.
    auto other = std::make_shared<RecorderAudioUnit>();
    other->setFullState(state);
    EXPECT_EQ(other->parameterTree()->parameterWithAddress(2)->value(), 7);
    EXPECT_EQ(other->viewOption(904), 1);
    // Read from the engine as well as the tree, since a state that changed only the tree would
    // leave recording on the old pre-roll.
    EXPECT_EQ(KRRecorderGetParam(other->recorder(), 2), 7);
    EXPECT_EQ(other->currentPreset()->name, "Studio");

    unit->setCurrentPreset(nullptr);
    // With no preset selected the key is left out altogether rather than written with a
    // placeholder number.
    EXPECT_EQ(unit->fullState().count("OstrelMusicPresetNumber"), 0u);
}

TEST_F(RecorderUnitTest, PartialStatesChangeOnlyWhatTheyName) {
    param(0)->setValue(-12);
    unit->setCurrentPreset(AUAudioUnitPreset::make(4, "Vocals / Voice"));
    // The baseline is what preset 4 left behind, because selecting it overwrote the -12 set above.
    const float before = param(0)->value();
    PlistDictionary noParameters;
    noParameters["OstrelMusicPresetNumber"] = int64_t(2);  // a number without a name
    noParameters["parameters"] = PlistDictionary{{"0", PlistValue(-70.0)}};  // the base key is not ours
    unit->setFullState(noParameters);
    EXPECT_EQ(param(0)->value(), before);
    EXPECT_EQ(unit->currentPreset()->number, 4);

    PlistDictionary some;
    // One usable entry among two that must be skipped: text where a number belongs, and an address
    // no parameter has. Neither stops the valid entry "1" from being applied.
    some["OstrelMusicParameters"] = PlistDictionary{{"1", PlistValue(12.0)}, {"0", PlistValue("loud")}, {"77", PlistValue(1.0)}};
    // No preset -3 was saved in this test. Number and name together are enough to restore the
    // selection, without loading any stored preset.
    some["OstrelMusicPresetNumber"] = int64_t(-3);
    some["OstrelMusicPresetName"] = "Saved";
    unit->setFullState(some);
    EXPECT_EQ(param(1)->value(), 12);
    EXPECT_EQ(param(0)->value(), before);
    EXPECT_EQ(unit->currentPreset()->number, -3);
    EXPECT_EQ(unit->currentPreset()->name, "Saved");
}

// ---- Render ----------------------------------------------------------------------------------

TEST_F(RecorderUnitTest, RenderErrors) {
    RecorderHost host(unit);
    EXPECT_EQ(host.render(64, 0), kAudioUnitErr_Uninitialized);  // before allocation

    host.setFormat(48000, 2);
    host.allocate();
    AudioBufferList out{};
    AudioTimeStamp ts;
    AudioUnitRenderActionFlags flags = 0;
    // The unit is allocated here but gets no pull block; without a source of input it answers with
    // the same error as before allocation.
    EXPECT_EQ(unit->renderBlock()(&flags, &ts, 64, 0, &out, nullptr, AURenderPullInputBlock{}),
              kAudioUnitErr_Uninitialized);
    // One frame over the allocated maximum is refused, while the next line shows that exactly 4096
    // is accepted.
    EXPECT_EQ(host.render(4097, 0), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(host.render(4096, 0), noErr);

    // The slot's sequence number changes when the slot is written, so an equal number after the
    // failed call proves that nothing was published.
    const uint32_t seq = unit->beatShared()->host.seq.load();
    // The input's own error code must come back from the render call unchanged.
    host.pullStatus = -50;
    EXPECT_EQ(host.render(64, 4096), -50);
    EXPECT_EQ(unit->beatShared()->host.seq.load(), seq);  // the transport slot was left alone
}

TEST_F(RecorderUnitTest, MismatchedBussesFailAllocation) {
    // Each bus accepts its format on its own; the difference of one against two channels is only
    // caught when allocating.
    ASSERT_TRUE((*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 1)));
    ASSERT_TRUE((*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2)));
    AUError error;
    EXPECT_FALSE(unit->allocateRenderResources(&error));
    EXPECT_EQ(error.code, kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(error.domain, kOSStatusErrorDomain);
    // A refused allocation must not leave the unit looking allocated.
    EXPECT_FALSE(unit->renderResourcesAllocated());
}

TEST_F(RecorderUnitTest, PassThroughCopiesOrPointsAtTheInputAndAutomationHasNoEffect) {
    RecorderHost host(unit);
    host.setFormat(48000, 2);
    host.allocate();
    // The channels get ramps of opposite sign and different slope, so swapped or duplicated
    // channels cannot pass. The ramps run over 1024 frames, which gives both 512-frame renders
    // below real signal to compare.
    for (size_t i = 0; i < 1024; ++i) {
        host.input[0][i] = float(i) / 1024.0f;
    }
    host.input.push_back(std::vector<float>(1 << 20, 0.0f));
    for (size_t i = 0; i < 1024; ++i) host.input[1][i] = -float(i) / 2048.0f;

    AURenderEvent automation{};
    // Schedules -3 for parameter address 0, the threshold, at frame 10 of the block.
    automation.parameter = {nullptr, 10, AURenderEventParameter, 0, 0, -3.0f};
    ASSERT_EQ(host.render(512, 0, &automation), noErr);
    for (size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(host.output[0][i], host.input[0][i]) << i;
        ASSERT_EQ(host.output[1][i], host.input[1][i]) << i;
    }
    // Given output buffers, the unit must copy into them and leave the host's pointers as they
    // were.
    EXPECT_EQ(host.out.buffers[0].data, host.output[0].data());
    EXPECT_EQ(host.out.buffers[0].dataByteSize, 512 * sizeof(float));
    EXPECT_EQ(param(0)->value(), -40);  // the scheduled event did nothing

    // In place, the samples are read through whatever pointers the unit leaves in the buffer list,
    // so these are checked for null before use.
    ASSERT_EQ(host.render(512, 512, nullptr, /*inPlace=*/true), noErr);
    for (uint32_t c = 0; c < 2; ++c) {
        const float* data = static_cast<const float*>(host.out.buffers[c].data);
        ASSERT_NE(data, nullptr);
        for (size_t i = 0; i < 512; ++i) ASSERT_EQ(data[i], host.input[c][512 + i]) << c << " " << i;
    }
}

// Host transport readings into the `host` slot.
TEST_F(RecorderUnitTest, HostTransportReadings) {
    // What the fake host answers. `beat` and `downbeat` are positions in quarter notes, whatever
    // the denominator is.
    struct Context {
        bool answers;
        double tempo, numerator;
        int64_t denominator;
        double beat, downbeat;
        int transport;  // 0 none, 1 answers no, 2 moving, 3 stopped
    };
    // Expected slot contents. A bar lasts numerator * 4 / denominator quarter notes: in 4/4 at
    // 120, beat 10 is bar 10 / 4 = 2.5, moving at 120 / 60 / 4 = 0.5 bars per second. A refused
    // context or a tempo of 0 or 1000 gives source 0 with 4/4 and zeros. Numerator 7.6 rounds to
    // 8; denominators 0 and 65 fall back to 4. Stopped keeps the position but has speed 0. For
    // beat 5 with the downbeat at 8 the bar is 2 - 3 / 4 = 1.25.
    const struct {
        const char* what;
        bool hasContext;
        Context c;
        int32_t source, playing, num, den;
        double tempo, bar, barsPerSecond;
    } cases[] = {
        {"no context", false, {}, 0, 0, 4, 4, 0, 0, 0},
        {"context says no", true, {false, 120, 4, 4, 8, 8, 0}, 0, 0, 4, 4, 0, 0, 0},
        {"tempo 0", true, {true, 0, 4, 4, 8, 8, 2}, 0, 0, 4, 4, 0, 0, 0},
        {"tempo 1000", true, {true, 1000, 4, 4, 8, 8, 2}, 0, 0, 4, 4, 0, 0, 0},
        {"4/4 moving", true, {true, 120, 4, 4, 10, 8, 2}, 1, 1, 4, 4, 120, 2.5, 0.5},
        {"stopped", true, {true, 120, 4, 4, 10, 8, 3}, 1, 0, 4, 4, 120, 2.5, 0},
        {"transport answers no", true, {true, 120, 4, 4, 10, 8, 1}, 1, 1, 4, 4, 120, 2.5, 0.5},
        {"no transport callback", true, {true, 120, 4, 4, 10, 8, 0}, 1, 1, 4, 4, 120, 2.5, 0.5},
        {"numerator 7.6", true, {true, 90, 7.6, 8, 0, 0, 2}, 1, 1, 8, 8, 90, 0, 90 / 60.0 / 4.0},
        {"denominator 0 and 65", true, {true, 60, 3, 0, 6, 0, 2}, 1, 1, 3, 4, 60, 2, 60 / 60.0 / 3.0},
        {"denominator 65", true, {true, 60, 3, 65, 6, 0, 2}, 1, 1, 3, 4, 60, 2, 60 / 60.0 / 3.0},
        // 7/8 with the downbeat at 14 quarter notes (bar 4 of 3.5 beats): bar 4 + 1/3.5.
        {"downbeat", true, {true, 100, 7, 8, 15, 14, 2}, 1, 1, 7, 8, 100, 4 + 1 / 3.5, 100 / 60.0 / 3.5},
        {"beat before the downbeat", true, {true, 100, 4, 4, 5, 8, 2}, 1, 1, 4, 4, 100, 1.25, 100 / 60.0 / 4},
    };
    for (const auto& k : cases) {
        // A new unit per row, so no reading from the row before can linger in the slot.
        auto u = std::make_shared<RecorderAudioUnit>();
        const Context c = k.c;
        if (k.hasContext) {
            u->setMusicalContextBlock([c](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
                *t = c.tempo;
                *n = c.numerator;
                *d = c.denominator;
                *b = c.beat;
                *db = c.downbeat;
                return c.answers;
            });
            // Transport 0 installs no callback at all, which is a different case from a callback
            // that answers no.
            if (c.transport)
                u->setTransportStateBlock([c](uint32_t* flags, double*, double*, double*) {
                    *flags = c.transport == 2 ? uint32_t(AUHostTransportStateMoving) : 0u;
                    // When this answers no, the flags are 0, the same as for stopped. The row
                    // still expects playing, so the flags must be ignored once the call has
                    // failed.
                    return c.transport != 1;
                });
        }
        RecorderHost host(u);
        host.setFormat(48000, 1);
        host.allocate();
        // The last argument is the host time in nanoseconds, which the slot reports as 5.0
        // seconds.
        ASSERT_EQ(host.render(256, 0, nullptr, false, 5'000'000'000ull), noErr) << k.what;
        QelBeatTransport t = qel_beat_read_slot(&u->beatShared()->host);
        EXPECT_EQ(t.source, k.source) << k.what;
        EXPECT_EQ(t.playing, k.playing) << k.what;
        EXPECT_EQ(t.numerator, k.num) << k.what;
        EXPECT_EQ(t.denominator, k.den) << k.what;
        EXPECT_DOUBLE_EQ(t.tempo, k.tempo) << k.what;
        EXPECT_NEAR(t.bar, k.bar, 1e-12) << k.what;
        EXPECT_NEAR(t.barsPerSecond, k.barsPerSecond, 1e-12) << k.what;
        // Both times follow the cycle's host time even in rows where the host gave no usable
        // context.
        EXPECT_DOUBLE_EQ(t.seconds, 5.0) << k.what;
        EXPECT_DOUBLE_EQ(t.updated, 5.0) << k.what;
        u->deallocateRenderResources();
    }
}

// MIDI clock, as MIDI 1.0 bytes and as Universal MIDI Packets, into the `midi` slot at the
// event's time.
TEST_F(RecorderUnitTest, MidiClockReachesTheClockFollowerAtEventTimes) {
    RecorderHost host(unit);
    host.setFormat(48000, 1);
    host.allocate();
    // 120 BPM: a clock every 1000 frames. Start before the buffer: it takes the buffer's time.
    std::vector<AURenderEvent> events(30);
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].MIDI.eventType = AURenderEventMIDI;
        events[i].MIDI.length = 1;
        // One Start (0xFA) followed by 29 clocks (0xF8).
        events[i].MIDI.data[0] = i == 0 ? 0xFA : 0xF8;
        // MIDI clock runs at 24 per quarter note, so 120 BPM means 48 a second, or 48000 / 48 =
        // 1000 frames apart. The clocks fall on 4000, 5000 and so on up to 32000.
        events[i].MIDI.eventSampleTime = i == 0 ? 3000 : int64_t(4000 + 1000 * (i - 1));
        // The links point into the vector, which already has its full size and must not grow from
        // here on.
        if (i + 1 < events.size()) events[i].head.next = &events[i + 1];
    }
    // Render calls of 4096 frames from frame 4000 on, so the Start lies before the first one.
    const AURenderEvent* next = &events[0];
    int64_t pos = 4000;
    double lastUpdate = 0;
    while (next) {
        // Events of this call, cut off from the rest.
        const AURenderEvent* head = next;
        // Stays null when no event falls before the end of this block; the block is then rendered
        // without a list. The first block ends at 8096 and takes the Start at 3000 and the clocks
        // from 4000 to 8000.
        AURenderEvent* last = nullptr;
        for (const AURenderEvent* e = next; e && e->head.eventSampleTime < pos + 4096; e = e->head.next)
            last = const_cast<AURenderEvent*>(e);
        // The rest of the list is remembered before the link is cut, otherwise it would be lost.
        next = last ? last->head.next : nullptr;
        if (last) last->head.next = nullptr;
        ASSERT_EQ(host.render(4096, pos, last ? head : nullptr), noErr);
        if (last) {
            // Sample 0 corresponds to host second 1.0 here, so the clock at 8000 that ends the
            // first block is expected at 1 + 8000 / 48000, about 1.1667 s.
            lastUpdate = 1.0 + double(last->head.eventSampleTime) / 48000.0;
            EXPECT_NEAR(qel_beat_read_slot(&unit->beatShared()->midi).updated, lastUpdate, 1e-9);
        }
        pos += 4096;
    }
    QelBeatTransport t = qel_beat_read_slot(&unit->beatShared()->midi);
    // Source 2 marks a reading from the MIDI clock; the host's own transport is reported as 1.
    EXPECT_EQ(t.source, 2);
    EXPECT_NEAR(t.tempo, 120.0, 0.5);

    // The same clock as a list of Universal MIDI Packets in one packet (type 1 messages), with a
    // channel voice message in between that is stepped over.
    auto other = std::make_shared<RecorderAudioUnit>();
    RecorderHost umpHost(other);
    umpHost.setFormat(48000, 1);
    umpHost.allocate();
    ostrel::testing::RenderEvents list;
    // All four words belong to one event at frame 100, so the clocks in it share that one time.
    list.ump(100,
             {{0x10FA0000,    // start
               0x20903C64,    // note on: not for the clock
               0x10F80000,    // clock
               0x10F80000}},  // clock
             1);
    ASSERT_EQ(umpHost.render(512, 0, list.head()), noErr);
    QelBeatTransport u = qel_beat_read_slot(&other->beatShared()->midi);
    EXPECT_NEAR(u.updated, 1.0 + 100.0 / 48000.0, 1e-9);
}

// A sample time no frame count holds counts as the cycle's own position, 0: the clock at 20 is
// stamped 20 frames after the cycle's host time (a -inf sample time once stamped it at +inf).
// Rows from fuzzing render-event lists.
TEST_F(RecorderUnitTest, UnusableSampleTimesCountAsTheCyclesOwnPosition) {
    // -9.3e18 is the close call: it is finite but lies just below the smallest 64-bit integer,
    // about -9.22e18.
    for (double sampleTime : {-double(INFINITY), double(INFINITY), double(NAN), 1e300, -9.3e18}) {
        SCOPED_TRACE(sampleTime);
        auto u = std::make_shared<RecorderAudioUnit>();
        RecorderHost host(u);
        host.setFormat(48000, 1);
        host.allocate();
        AURenderEvent events[2] = {};
        // Start at frame 0, then one clock at frame 20, whose time is the one expected in the
        // slot.
        events[0].MIDI = {&events[1], 0, AURenderEventMIDI, 1, 0, {0xFA, 0, 0}};
        events[1].MIDI = {nullptr, 20, AURenderEventMIDI, 1, 0, {0xF8, 0, 0}};
        AudioBufferList out{};
        out.numberBuffers = 1;
        out.buffers[0] = {1, 64 * 4, host.output[0].data()};
        AudioTimeStamp ts;
        ts.sampleTime = sampleTime;
        ts.hostTime = 5'000'000'000ull;
        ts.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        // Succeeds without writing any samples; only the timing matters here.
        AURenderPullInputBlock silence = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                            AUAudioFrameCount, int64_t, AudioBufferList*) -> OSStatus {
            return noErr;
        };
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(u->renderBlock()(&flags, &ts, 64, 0, &out, events, silence), noErr);
        EXPECT_DOUBLE_EQ(qel_beat_read_slot(&u->beatShared()->midi).updated, 5.0 + 20.0 / 48000);
    }
}

// ---- Recording -------------------------------------------------------------------------------

struct Take {
    fs::path folder;
    TakeMeta meta;
};

// Reads the takes in a recordings folder, in no particular order. A folder that does not exist
// gives an empty list, because the error code keeps the iterator from throwing. A take whose
// metadata cannot be read fails the calling test and is left out.
std::vector<Take> takesIn(const fs::path& recordings) {
    std::vector<Take> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings, ec)) {
        // Names starting with a dot are not counted as takes, so they need no readable metadata.
        if (e.path().filename().string()[0] == '.') continue;
        auto meta = readTakeMeta(e.path().string());
        EXPECT_TRUE(meta) << e.path();
        if (meta) out.push_back({e.path(), *meta});
    }
    return out;
}

TEST_F(RecorderUnitTest, ABurstThenSilenceRecordsOneTakeOfTheTrackIntoTheGroupFolder) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // Cleared for each pass, so the count of one take below belongs to this pass alone.
        fs::remove_all(home.recordings());
        auto u = std::make_shared<RecorderAudioUnit>();
        // An empty name makes the mono pass check the fallback label "Track".
        u->setContextName(channels == 2 ? "Lead Vocal" : "");
        std::vector<std::string> finished;
        u->setTakeFinished([&](const std::string& f) { finished.push_back(f); });
        u->parameterTree()->parameterWithAddress(1)->setValue(0.5);  // stop after 0.5 s of silence
        u->parameterTree()->parameterWithAddress(2)->setValue(0);    // no pre-roll
        RecorderHost host(u);
        host.input.assign(channels, std::vector<float>(1 << 18, 0.0f));
        writeBurst(host.input, 48000, 0.25, 1.5);
        host.setFormat(48000, channels);
        host.allocate();
        EXPECT_TRUE(u->canRecord());
        EXPECT_EQ(u->recordingStatus(), "");
        // Three seconds, which leaves enough silence after the burst for the 0.5 s stop rule to
        // end the take while rendering still goes on.
        host.renderAll(48000 * 3);
        // The files must be complete before they are read, and the notice must be queued before
        // the queue is drained.
        ASSERT_TRUE(ostrel::recorder::testing::waitUntilIdle(u->recorder()));
        EXPECT_TRUE(finished.empty());  // the notice waits for the main thread
        main.drain();
        ASSERT_EQ(finished.size(), 1u);

        auto takes = takesIn(home.recordings());
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_EQ(takes[0].folder.string(), finished[0]);
        const std::string label = channels == 2 ? "Lead Vocal" : "Track";
        EXPECT_EQ(takes[0].meta.source, "Plug-in · " + label);
        ASSERT_EQ(takes[0].meta.tracks.size(), 1u);
        EXPECT_EQ(takes[0].meta.tracks[0].label, label);
        EXPECT_EQ(takes[0].meta.tracks[0].channels, int64_t(channels));
        SF_INFO info{};
        SNDFILE* f = sf_open((takes[0].folder / takes[0].meta.tracks[0].file).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        EXPECT_EQ(info.channels, int(channels));
        // WAV because the format parameter was left at its default, 0.
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        // Between 1.5 and 2.5 seconds (72000 to 120000 frames). The range leaves room for the
        // silence that passes before the take stops.
        EXPECT_GE(info.frames, 48000 * 3 / 2);
        EXPECT_LE(info.frames, 48000 * 5 / 2);
        u->deallocateRenderResources();
        main.drain();
        // Deallocating after the take has already ended must not announce it again.
        EXPECT_EQ(finished.size(), 1u);
    }
}

TEST_F(RecorderUnitTest, DeallocatingMidTakeKeepsItAndNotifiesOnce) {
    std::vector<std::string> finished;
    unit->setTakeFinished([&](const std::string& f) { finished.push_back(f); });
    RecorderHost host(unit);
    writeBurst(host.input, 48000, 0, 2);
    host.setFormat(48000, 1);
    host.allocate();
    host.renderAll(48000);  // still loud: the take runs
    unit->deallocateRenderResources();
    // Even though deallocation runs on the main thread, the notice is queued and not called
    // directly.
    EXPECT_TRUE(finished.empty());
    main.drain();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(takesIn(home.recordings()).size(), 1u);

    // A unit that is gone before its notice runs notifies nobody; the take stays.
    auto gone = std::make_shared<RecorderAudioUnit>();
    bool called = false;
    gone->setTakeFinished([&](const std::string&) { called = true; });
    RecorderHost second(gone);
    writeBurst(second.input, 48000, 0, 2);
    second.setFormat(48000, 1);
    second.allocate();
    second.renderAll(48000);
    gone->deallocateRenderResources();
    // The harness holds its own reference, so both must be dropped for the unit to be destroyed
    // before the drain.
    second.unit.reset();
    gone.reset();
    main.drain();
    EXPECT_FALSE(called);
    // The take from the first half plus the one whose unit is gone.
    EXPECT_EQ(takesIn(home.recordings()).size(), 2u);
}

TEST_F(RecorderUnitTest, WithoutAUsableFolderTheUnitSaysSoPassesAudioAndNeverLooksArmed) {
    const struct {
        const char* what;
        bool noHome;     // neither data nor documents folder
        bool fileInWay;  // the data folder is a file
        const char* status;
        const char* log;
    } cases[] = {
        {"no folder at all", true, false, "No recordings folder: nothing is recorded", "No recordings folder"},
        {"folder cannot be made", false, true, "The recordings folder cannot be written: nothing is recorded",
         "cannot be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string blocked = (home.dir.path() / "blocked").string();
        // An ordinary file at this path keeps any folder from being created beneath it.
        std::ofstream(blocked) << "not a folder";
        // Restored at the end of each pass, so one case's environment does not reach the next.
        std::optional<ostrel::testing::ScopedEnv> data, homeVar;
        if (c.noHome) {
            data.emplace("XDG_DATA_HOME", nullptr);
            homeVar.emplace("HOME", nullptr);
        } else if (c.fileInWay) {
            data.emplace("XDG_DATA_HOME", blocked.c_str());
        }
        // Capturing starts before the unit exists, so messages logged during allocation are
        // included.
        ostrel::log::LogCapture log;
        auto u = std::make_shared<RecorderAudioUnit>();
        RecorderHost host(u);
        writeBurst(host.input, 48000, 0, 1);
        host.setFormat(48000, 1);
        host.allocate();  // allocation still succeeds
        EXPECT_FALSE(u->canRecord());
        EXPECT_EQ(u->recordingStatus(), c.status);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(u->parameterTree()->parameterWithAddress(4)->value(), 1);  // the user's choice is kept
        ASSERT_EQ(host.render(512, 0), noErr);
        for (size_t i = 0; i < 512; ++i) ASSERT_EQ(host.output[0][i], host.input[0][i]);
        KRStatus status{};
        u->readStatus(&status);
        // State 0 although the Armed parameter still reads 1: the status is overridden, not the
        // setting.
        EXPECT_EQ(status.state, 0);
        EXPECT_STREQ(status.error, c.status);
        u->deallocateRenderResources();
    }
    // Neither case may fall back to the fixture's folder or create it.
    EXPECT_FALSE(fs::exists(home.recordings()));
}

TEST_F(RecorderUnitTest, ReadStatusShowsTheEngineWhenRecordingWorks) {
    RecorderHost host(unit);
    host.setFormat(48000, 2);
    host.allocate();
    KRStatus status{};
    unit->readStatus(&status);
    // The counterpart of the test above: with a usable folder the engine's armed state and empty
    // error come through.
    EXPECT_EQ(status.state, 1);  // armed
    EXPECT_EQ(status.trackCount, 1);
    EXPECT_STREQ(status.error, "");
}

TEST_F(RecorderUnitTest, RenderAllocatesNothing) {
    unit->setMusicalContextBlock([](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
        *t = 120;
        *n = 4;
        *d = 4;
        *b = 1;
        *db = 0;
        return true;
    });
    unit->setTransportStateBlock([](uint32_t* flags, double*, double*, double*) {
        *flags = AUHostTransportStateMoving;
        return true;
    });
    RecorderHost host(unit);
    host.input.push_back(std::vector<float>(1 << 20, 0.0f));
    // Loud from the start, so the calls counted below run on input that sets off recording and not
    // on silence.
    writeBurst(host.input, 48000, 0, 2);
    host.setFormat(48000, 2);
    host.allocate();
    std::vector<AURenderEvent> events(4);
    for (size_t i = 0; i < events.size(); ++i) {
        // Start at frame 0, then clocks at 100, 200 and 300.
        events[i].MIDI = {nullptr, int64_t(i * 100), AURenderEventMIDI, 1, 0, {uint8_t(i == 0 ? 0xFA : 0xF8), 0, 0}};
        if (i + 1 < events.size()) events[i].head.next = &events[i + 1];
    }
    ASSERT_EQ(host.render(512, 0, &events[0]), noErr);  // warm-up
    uint64_t allocations = 0;
    for (int64_t pos = 512; pos < 48000; pos += 512) {
        // Times are moved along with the block. The list is passed from events[1] on, so the Start
        // is not repeated and each block carries three clocks.
        for (size_t i = 0; i < events.size(); ++i) events[i].head.eventSampleTime = pos + int64_t(i) * 100;
        // Created just before the call and read right after it, so the test's own checks stay out
        // of the count. The loop covers 93 blocks.
        ostrel::testing::ScopedAllocationCount count;
        const OSStatus status = host.render(512, pos, &events[1]);
        allocations += count.count();
        ASSERT_EQ(status, noErr);
    }
    EXPECT_EQ(allocations, 0u);
    unit->deallocateRenderResources();
}

TEST_F(RecorderUnitTest, TrackLabelsThatDoNotFitAreCutAtACharacterBoundary) {
    // With 46 one-byte letters, the first "é" takes bytes 47 and 48. The field holds 47 bytes
    // besides its terminator, so cutting by length alone would keep half of that character.
    std::string label(46, 'a');
    label += "\xC3\xA9\xC3\xA9";  // "éé": the first one ends at byte 48, one past the field
    unit->setContextName(label);
    RecorderHost host(unit);
    writeBurst(host.input, 48000, 0, 2);
    host.setFormat(48000, 1);
    host.allocate();
    host.renderAll(48000);
    unit->deallocateRenderResources();
    main.drain();
    auto takes = takesIn(home.recordings());
    ASSERT_EQ(takes.size(), 1u);
    // The whole character is dropped, leaving 46 bytes although a 47th would fit.
    EXPECT_EQ(takes[0].meta.tracks[0].label, std::string(46, 'a'));
    // The take's source line is not bound by that field and keeps the full label.
    EXPECT_EQ(takes[0].meta.source, "Plug-in · " + label);
}

}  // namespace
}  // namespace ostrel::recorder::test

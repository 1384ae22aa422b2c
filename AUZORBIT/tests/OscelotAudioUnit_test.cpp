// The scope's Audio Unit: parameters, pass-through, status codes, MIDI clock into the tap, and a
// render path that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <optional>
#include <vector>

#include "AllocationCounter.h"
#include "HostTime.h"
#include "OscelotExtensionAudioUnit.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel::au;
using ostrel::scope::OscelotExtensionAudioUnit;

// Renders blocks through a whole scope unit and checks both what comes out and what its tap
// recorded. Input noise goes from the host's pull block through the unit to the output, which must
// match it exactly, while the same frames become tap bins stamped with a position. That position
// comes from the host's musical context, from MIDI clock messages in the event list, or from plain
// seconds. Most of the tests use a Rig, which allocates the unit's render resources before the
// first render; the MIDI tests also install a manual host clock so that message times are
// repeatable.
constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000;

// Gives the input and output bus the same format, since allocation fails when their channel counts
// differ. Render resources are left unallocated, so a test can still change a format or install a
// host block first.
std::shared_ptr<OscelotExtensionAudioUnit> makeUnit(uint32_t channels = 2, double rate = kRate) {
    AUError error;
    auto unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
    EXPECT_NE(unit, nullptr) << error.description;
    (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(rate, channels));
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(rate, channels));
    return unit;
}

// The shared render host around one allocated unit, with noise as its input.
struct Rig : ostrel::testing::UnitRenderHost {
    std::shared_ptr<OscelotExtensionAudioUnit> unit;

    // Room for 4096 frames matches the unit's maximum, so a test may render any size the unit
    // accepts. The generator has a fixed seed, so two rigs with the same channel count get the
    // same noise and can be compared.
    explicit Rig(uint32_t channelCount = 2) : UnitRenderHost(channelCount, 4096), unit(makeUnit(channelCount)) {
        AUError error;
        EXPECT_TRUE(unit->allocateRenderResources(&error)) << error.description;
        unit->renderBlock();
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1, 1);
        for (auto& ch : input)
            for (float& x : ch) x = u(rng);
    }

    // One block into the host's buffers, or in place; a host time when not 0.
    OSStatus run(uint32_t frames, const AURenderEvent* callEvents = nullptr, bool inPlace = false,
                 uint64_t hostTime = 0) {
        // A host time of 0 is passed on as no host time at all, which makes the unit read the host
        // clock instead.
        return render(*unit, frames,
                      {.hostTime = hostTime ? std::optional<uint64_t>(hostTime) : std::nullopt,
                       .inPlace = inPlace,
                       .events = callEvents});
    }
    OscTapState* tap() { return unit->tap()->state(); }
};

TEST(OscelotAudioUnit, ParametersOfTheView) {
    auto unit = makeUnit();
    auto tree = unit->parameterTree();
    ASSERT_NE(tree, nullptr);
    struct Row {
        uint64_t address;
        const char* identifier;
        const char* name;
        float max;
        AudioUnitParameterUnit unit;
        std::vector<std::string> strings;
    };
    const Row rows[] = {
        {0, "split", "Split L / R", 1, kAudioUnitParameterUnit_Boolean, {}},
        {1,
         "viewBeatGrid",
         "Grid",
         3,
         kAudioUnitParameterUnit_Indexed,
         {"Auto", "Bars", "Beats", "Off"}},
        {2,
         "viewBeatSource",
         "Grid Source",
         2,
         kAudioUnitParameterUnit_Indexed,
         {"Auto", "Host", "MIDI Clock"}},
    };
    ASSERT_EQ(tree->children().size(), 3u);
    for (const Row& r : rows) {
        auto p = tree->parameterWithAddress(r.address);
        ASSERT_NE(p, nullptr) << r.identifier;
        EXPECT_EQ(p->identifier(), r.identifier);
        EXPECT_EQ(p->displayName(), r.name);
        EXPECT_EQ(p->minValue(), 0);
        EXPECT_EQ(p->maxValue(), r.max);
        EXPECT_EQ(p->unit(), r.unit);
        EXPECT_EQ(p->valueStrings(), r.strings);
        EXPECT_EQ(p->value(), 0);
        EXPECT_TRUE(p->flags() & kAudioUnitParameterFlag_IsWritable);
    }
    // Split is stored as 0 or 1; the others as set within their rows.
    auto split = tree->parameterWithAddress(0);
    // The split switches at 0.5: 0.49 is stored as 0 and 0.5 as 1. NaN has no side of that limit
    // and must end as 0.
    for (auto [set, stored] :
         {std::pair{0.7f, 1.0f}, {0.49f, 0.0f}, {0.5f, 1.0f}, {float(NAN), 0.0f}}) {
        split->setValue(set);
        EXPECT_EQ(split->value(), stored) << set;
    }
    tree->parameterWithAddress(1)->setValue(2);
    EXPECT_EQ(tree->parameterWithAddress(1)->value(), 2);
    EXPECT_EQ(unit->maximumFramesToRender(), 4096u);
}

// Values outside the rows in a saved state (rows from fuzzing the unit's full state) are held to
// them, so saving after loading writes numbers and a state saved so loads again to the same
// values: 2e126 became +infinity, saved as null.
TEST(OscelotAudioUnit, StatedValuesOutsideTheirRowsAreHeldToThem) {
    // 1e39 is finite as a double but beyond the float maximum of about 3.4e38, so narrowing it
    // before limiting it would already give infinity.
    const struct {
        uint64_t address;
        double stated;
        float held;
    } cases[] = {
        {1, 2e126, 3}, {1, -1e300, 0}, {1, 1e39, 3}, {1, NAN, 0}, {1, 2, 2},
        {2, 2e126, 2}, {2, -5, 0},     {2, 9, 2},    {2, -INFINITY, 0}, {0, 1e39, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " = " + std::to_string(c.stated));
        auto a = makeUnit();
        // Both start at 1 so that a held value of 0 is seen to come from the loaded state and not
        // from the default.
        a->parameterTree()->parameterWithAddress(1)->setValue(1);
        a->parameterTree()->parameterWithAddress(2)->setValue(1);
        PlistDictionary state = a->fullState();
        // The whole parameter dictionary is replaced, leaving the stated value as its single
        // entry.
        state["parameters"] = PlistDictionary{{std::to_string(c.address), c.stated}};
        a->setFullState(state);
        EXPECT_EQ(a->parameterTree()->parameterWithAddress(c.address)->value(), c.held);

        // Going through JSON text matters because JSON has no number for infinity or NaN; a value
        // that escaped its row would be lost here, not in the dictionary itself.
        auto saved = PlistValue::fromJson(PlistValue(a->fullState()).toJson());
        ASSERT_TRUE(saved);
        auto b = makeUnit();
        b->setFullState(saved->dictionary());
        for (uint64_t address : {0, 1, 2}) {
            EXPECT_TRUE((*saved)["parameters"][std::to_string(address)].isNumber()) << address;
            EXPECT_EQ(b->parameterTree()->parameterWithAddress(address)->value(),
                      a->parameterTree()->parameterWithAddress(address)->value())
                << address;
        }
    }
}

TEST(OscelotAudioUnit, OutputEqualsInputBitForBit) {
    for (bool inPlace : {false, true}) {
        Rig r;
        // Odd values that an arithmetic path would not keep: NaN, infinity, a denormal, -0.
        r.input[0][3] = NAN;
        r.input[1][5] = INFINITY;
        r.input[0][7] = 1e-42f;
        r.input[1][9] = -0.0f;
        ASSERT_EQ(r.run(kBlock, nullptr, inPlace), noErr);
        const AudioBufferList& list = r.out;
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(list.buffers[i].dataByteSize, kBlock * 4);
            ASSERT_NE(list.buffers[i].data, nullptr);
            if (!inPlace) {
                // Out of place, the unit must fill the buffers the host supplied and not point the
                // list at memory of its own.
                EXPECT_EQ(list.buffers[i].data, r.output[i].data());
            }
            // Bytes are compared because float comparison would fail on an equal NaN and would
            // accept 0 in place of -0.
            EXPECT_EQ(std::memcmp(list.buffers[i].data, r.input[i].data(), kBlock * 4), 0)
                << (inPlace ? "in place" : "out of place") << " channel " << i;
        }
        // Each bin takes eight frames, so 512 frames give 64 bins and leave nothing pending.
        EXPECT_EQ(OscTapWrittenBins(r.tap()), kBlock / 8);
    }
}

TEST(OscelotAudioUnit, ParameterEventsSplitTheCycleWithoutChangingTheAudio) {
    Rig r;
    AURenderEvent events[2]{};
    // The first event links to the second, and their times must ascend. In a cycle that starts at
    // sample 0, times 100 and 300 cut 512 frames into slices of 100, 200 and 212.
    events[0].parameter = {&events[1], AUEventSampleTime(100), AURenderEventParameter, 0, 1, 1.0f};
    events[1].parameter = {nullptr, AUEventSampleTime(300), AURenderEventParameterRamp, 64, 2,
                           1.0f};
    ASSERT_EQ(r.run(kBlock, events), noErr);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(std::memcmp(r.output[i].data(), r.input[i].data(), kBlock * 4), 0);
}

// Event times far from the cycle and sample times that are no frame count: the pass-through
// still copies exactly the cycle's frames, nothing past them.
TEST(OscelotAudioUnit, SlicesCoverTheCycleForAnySampleTimeAndEventTime) {
    // With the cycle at -1000, the distance to the largest 64-bit event time does not fit in 64
    // bits, so a plain subtraction would overflow. NaN and infinity have no integer value to
    // convert to.
    struct Case {
        const char* what;
        double sampleTime;
        int64_t eventTime;
    } cases[] = {
        {"event at the end of time", -1000, std::numeric_limits<int64_t>::max()},
        {"NaN sample time", NAN, 100},
        {"infinite sample time", INFINITY, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.sampleTime = c.sampleTime;
        AURenderEvent event{};
        event.parameter = {nullptr, c.eventTime, AURenderEventParameter, 0, 1, 1.0f};
        ASSERT_EQ(r.run(kBlock, &event), noErr);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(std::memcmp(r.output[i].data(), r.input[i].data(), kBlock * 4), 0);
            // Frames 0 to 511 belong to the cycle, so index 512 is the first one a copy that runs
            // too long would overwrite.
            EXPECT_EQ(r.output[i][kBlock], 0.0f);
            EXPECT_EQ(r.output[i][1000], 0.0f);
        }
    }
}

TEST(OscelotAudioUnit, StatusCodesLeaveTheTapAlone) {
    {
        auto unit = makeUnit();
        auto render = unit->renderBlock();
        AudioBufferList list{};
        AudioTimeStamp ts{};
        AURenderPullInputBlock pull = [](auto...) { return noErr; };
        // Even 64 frames are too many here, because the unit accepts none until its render
        // resources are allocated.
        EXPECT_EQ(render(nullptr, &ts, 64, 0, &list, nullptr, pull),
                  kAudioUnitErr_TooManyFramesToProcess)
            << "before allocation";
        EXPECT_EQ(OscTapWrittenBins(unit->tap()->state()), 0u);
    }
    Rig r;
    // A marker value shows whether a failed render wrote to the output.
    r.output[0][0] = 0.123f;
    AURenderPullInputBlock none;
    // Swapping with an empty block takes the input away and keeps the original, which the second
    // swap puts back for the next check.
    std::swap(r.pull, none);
    EXPECT_EQ(r.run(64), kAudioUnitErr_NoConnection);
    EXPECT_EQ(r.output[0][0], 0.123f);  // output untouched
    std::swap(r.pull, none);
    // One frame more than the maximum of 4096.
    EXPECT_EQ(r.run(4097), kAudioUnitErr_TooManyFramesToProcess);
    // An error from the pull block must reach the host unchanged, so the test uses a code
    // different from the unit's own errors above.
    r.pull = [](auto...) -> OSStatus { return -50; };
    EXPECT_EQ(r.run(64), -50);
    // None of the failed renders may leave a bin or move the position, or the scope would show
    // audio that was never delivered.
    EXPECT_EQ(OscTapWrittenBins(r.tap()), 0u);
    EXPECT_EQ(OscTapLastBeat(r.tap()), 0);
}

TEST(OscelotAudioUnit, AllocationFailsWhenChannelCountsDiffer) {
    // The input stays stereo while the output becomes mono. A pass-through has no rule for mixing
    // channels, so the mismatch is refused at allocation and not at render time.
    auto unit = makeUnit();
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 1));
    AUError error;
    EXPECT_FALSE(unit->allocateRenderResources(&error));
    EXPECT_EQ(error.domain, kOSStatusErrorDomain);
    EXPECT_EQ(error.code, kAudioUnitErr_FailedInitialization);
    EXPECT_FALSE(unit->renderResourcesAllocated());
}

TEST(OscelotAudioUnit, AllocationSetsTheTapRateAndDeallocationKeepsTheRing) {
    Rig r;
    EXPECT_EQ(r.unit->tap()->sampleRate(), kRate);
    EXPECT_EQ(r.unit->delegate().sampleRate(), kRate);
    ASSERT_EQ(r.run(kBlock), noErr);
    r.unit->deallocateRenderResources();
    // The 64 bins written before deallocation can still be read, so a view can go on showing them
    // after rendering stops.
    EXPECT_EQ(OscTapWrittenBins(r.tap()), kBlock / 8);
    EXPECT_EQ(r.unit->delegate().sampleRate(), kRate);
}

TEST(OscelotAudioUnit, MonoBusGivesMonoBins) {
    Rig r(1);
    ASSERT_EQ(r.run(kBlock), noErr);
    const OscTapBin b = OscTapBinAt(r.tap(), 0);
    EXPECT_EQ(b.channels, 1);
    // With a single channel the right-hand statistics repeat the left, as they do when the tap is
    // written with a null right channel.
    EXPECT_EQ(b.sumSqR, b.sumSqL);
    EXPECT_EQ(std::memcmp(r.output[0].data(), r.input[0].data(), kBlock * 4), 0);
}

TEST(OscelotAudioUnit, HostContextStampsTheBins) {
    auto unit = makeUnit();
    // The host reports 90 BPM, three beats to the bar and beat 12. No transport block is
    // installed, so the context alone has to be enough for synced bins.
    unit->setMusicalContextBlock([](double* t, double* n, int64_t*, double* b, int64_t*, double*) {
        *t = 90;
        *n = 3;
        *b = 12;
        return true;
    });
    AUError error;
    ASSERT_TRUE(unit->allocateRenderResources(&error));
    auto render = unit->renderBlock();
    std::vector<float> x(kBlock, 0.25f);
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                      AUAudioFrameCount f, int64_t, AudioBufferList* l) {
        for (uint32_t i = 0; i < l->numberBuffers; ++i)
            std::memcpy(l->buffers[i].data, x.data(), f * 4);
        return noErr;
    };
    AudioBufferList list{};
    // The two buffers carry no data pointers, so the unit has to provide the memory that the pull
    // block copies into.
    list.numberBuffers = 2;
    AudioTimeStamp ts{};
    ASSERT_EQ(render(nullptr, &ts, kBlock, 0, &list, nullptr, pull), noErr);
    const OscTapBin b0 = OscTapBinAt(unit->tap()->state(), 0),
                    b1 = OscTapBinAt(unit->tap()->state(), 1);
    EXPECT_EQ(b0.synced, 1);
    EXPECT_EQ(b0.beatsPerBar, 3);
    EXPECT_EQ(b0.beat, 12);
    // Eight frames at 90 BPM last 8 * 1.5 / 48000 = 0.00025 beats, so the second bin starts at
    // 12.00025.
    EXPECT_DOUBLE_EQ(b1.beat, 12 + 8 * 90.0 / 60 / kRate);
}

// --- MIDI clock ------------------------------------------------------------------------------

// One render event list per block: MIDI 1.0 bytes or the same messages as Universal MIDI Packets.
struct MidiBlock {
    std::vector<uint8_t> statuses;
};

// Clock at 120 BPM (48 clocks a second) from a Start, with a channel voice message now and then,
// laid out per block of kBlock frames.
std::vector<MidiBlock> clockScript(int blocks) {
    std::vector<MidiBlock> out(static_cast<size_t>(blocks));
    // Start goes in ahead of the first clock, because in MIDI the clock that follows a Start marks
    // beat 0.
    out[0].statuses.push_back(0xFA);
    const double clockSeconds = 60.0 / (120 * 24);
    for (int k = 0; k < 600; ++k) {
        const double t = k * clockSeconds;
        // Clocks are 1/48 s or 1000 frames apart, so clock 1 falls in block 1 and clock 2, at
        // frame 2000, in block 3. Some blocks therefore hold no clock.
        const int block = int(t * kRate / kBlock);
        if (block >= blocks) break;
        out[size_t(block)].statuses.push_back(0xF8);
        if (k % 7 == 0) out[size_t(block)].statuses.push_back(0x90);  // a note on: no effect
    }
    return out;
}

// Turns a block's messages into an event list and owns the memory behind it. A returned pointer
// holds until the same method is called again on the same store; the two forms use separate
// storage, so one store can hold both at once.
struct EventStore {
    std::vector<AURenderEvent> bytes;
    ostrel::testing::RenderEvents lists;

    const AURenderEvent* asBytes(const MidiBlock& b) {
        // The vector gets its full size before any linking, because growing it later would move
        // the events and break the next pointers.
        bytes.assign(b.statuses.size(), AURenderEvent{});
        for (size_t i = 0; i < bytes.size(); ++i) {
            AUMIDIEvent& m = bytes[i].MIDI;
            m.next = i + 1 < bytes.size() ? &bytes[i + 1] : nullptr;
            // Times 0, 1, 2 and so on keep the list in ascending order.
            m.eventSampleTime = AUEventSampleTime(i);
            m.eventType = AURenderEventMIDI;
            const uint8_t s = b.statuses[i];
            m.length = s == 0x90 ? 3 : 1;
            m.data[0] = s;
            m.data[1] = s == 0x90 ? 60 : 0;
            m.data[2] = s == 0x90 ? 100 : 0;
        }
        // A block without messages gives a null list, which is how a render call is told there are
        // no events.
        return bytes.empty() ? nullptr : bytes.data();
    }

    // One event holding one packet per message: system messages as type 1, the note as type 2.
    const AURenderEvent* asUmp(const MidiBlock& b) {
        if (b.statuses.empty()) return nullptr;
        std::vector<std::vector<uint32_t>> packets;
        // The note packs into the word 0x20903C64 (note 60, velocity 100) and a clock into
        // 0x10F80000.
        for (uint8_t s : b.statuses)
            packets.push_back({s == 0x90 ? (0x2u << 28) | (0x90u << 16) | (60u << 8) | 100u
                                         : (0x1u << 28) | (uint32_t(s) << 16)});
        lists.clear();
        lists.ump(0, packets, 1);
        return lists.head();
    }
};

TEST(OscelotAudioUnit, MidiBytesAndUmpGiveIdenticalTapPositions) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    const int blocks = 200;  // about 2.1 s
    const auto script = clockScript(blocks);
    Rig bytes, ump;
    EventStore eb, eu;
    for (int k = 0; k < blocks; ++k) {
        // The manual clock is not advanced here, so each block's time is worked out from its index
        // and no rounding builds up. Both rigs get the same stamp, leaving the message format as
        // their one difference.
        const uint64_t t = clock.now() + ostrel::platform::secondsToHostTicks(k * kBlock / kRate);
        ASSERT_EQ(bytes.run(kBlock, eb.asBytes(script[size_t(k)]), false, t), noErr);
        ASSERT_EQ(ump.run(kBlock, eu.asUmp(script[size_t(k)]), false, t), noErr);
    }
    const uint64_t n = OscTapWrittenBins(bytes.tap());
    ASSERT_EQ(n, OscTapWrittenBins(ump.tap()));
    int synced = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const OscTapBin a = OscTapBinAt(bytes.tap(), i), b = OscTapBinAt(ump.tap(), i);
        ASSERT_EQ(a.beat, b.beat) << i;
        ASSERT_EQ(a.synced, b.synced) << i;
        synced += a.synced;
    }
    // The clock takes over once its tempo is measured, and then runs at 120 BPM in 4/4.
    ASSERT_GT(synced, int(n) / 2);
    const OscTapBin last = OscTapBinAt(bytes.tap(), n - 1),
                    before = OscTapBinAt(bytes.tap(), n - 2);
    EXPECT_EQ(last.synced, 1);
    EXPECT_EQ(last.beatsPerBar, 4);
    // Every message of a cycle carries the cycle's start time, so the measured tempo is near 120.
    EXPECT_NEAR(last.beat - before.beat, 8 * 2.0 / kRate, 0.01 * 8 * 2.0 / kRate);
    // With n = 12800 bins the last one starts at 12799 * 16 / 48000, about beat 4.266.
    EXPECT_NEAR(last.beat, (n - 1) * 8 * 2.0 / kRate, 0.05);  // beat 0 at the Start
}

TEST(OscelotAudioUnit, ChannelVoiceMessagesAloneChangeNothing) {
    Rig r;
    MidiBlock notes{{0x90, 0x90, 0xB0}};
    EventStore e;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(r.run(kBlock, e.asBytes(notes)), noErr);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(r.run(kBlock, e.asUmp(notes)), noErr);
    EXPECT_EQ(r.unit->tap()->state()->bins[0].synced, 0);
    // Four blocks in each form make 4096 frames, or 512 bins, so the last index is 511.
    EXPECT_EQ(OscTapBinAt(r.tap(), 8 * kBlock / 8 - 1).synced, 0);
    EXPECT_DOUBLE_EQ(OscTapLastBeat(r.tap()), 8 * kBlock / kRate);  // seconds, from 0
}

TEST(OscelotAudioUnit, WithoutAValidHostTimeTheCycleUsesTheHostClock) {
    // The clock's messages are stamped with the manual host clock; a running clock measured at
    // those times drives the tap exactly as one stamped through the time stamp.
    ostrel::platform::ManualHostClock clock;
    clock.install();
    const auto script = clockScript(120);
    Rig stamped, unstamped;
    EventStore a, b;
    for (int k = 0; k < 120; ++k) {
        // Both rigs render before the clock moves on, so the time one receives as a stamp is the
        // time the other reads for itself.
        ASSERT_EQ(stamped.run(kBlock, a.asBytes(script[size_t(k)]), false, clock.now()), noErr);
        ASSERT_EQ(unstamped.run(kBlock, b.asBytes(script[size_t(k)]), false, 0), noErr);
        clock.advanceSeconds(kBlock / kRate);
    }
    const uint64_t n = OscTapWrittenBins(stamped.tap());
    // Without this check the comparison could pass with both rigs merely counting seconds.
    EXPECT_EQ(OscTapBinAt(stamped.tap(), n - 1).synced, 1);
    for (uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(OscTapBinAt(stamped.tap(), i).beat, OscTapBinAt(unstamped.tap(), i).beat) << i;
}

TEST(OscelotAudioUnit, GridSourceHostIgnoresMidiClock) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    const auto script = clockScript(120);
    Rig r;
    // Value 1 is "Host". This rig's host supplies no musical context, so with MIDI clock excluded
    // the position falls back to seconds: 120 * 512 / 48000 = 1.28.
    r.unit->parameterTree()->parameterWithAddress(2)->setValue(1);
    EventStore e;
    for (int k = 0; k < 120; ++k) {
        ASSERT_EQ(r.run(kBlock, e.asBytes(script[size_t(k)]), false, clock.now()), noErr);
        clock.advanceSeconds(kBlock / kRate);
    }
    const uint64_t n = OscTapWrittenBins(r.tap());
    EXPECT_EQ(OscTapBinAt(r.tap(), n - 1).synced, 0);
    EXPECT_DOUBLE_EQ(OscTapLastBeat(r.tap()), 120 * kBlock / kRate);
}

TEST(OscelotAudioUnit, RenderAllocatesNothing) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    const auto script = clockScript(64);
    Rig r;
    EventStore bytes, ump;
    // Events are built before counting; the render calls alone are counted.
    std::vector<const AURenderEvent*> eb, eu;
    // Each block needs a store of its own, since reusing one would overwrite the events that
    // earlier pointers refer to. The vector has its final size from the start, so the stores do
    // not move.
    std::vector<EventStore> stores(64);
    for (int k = 0; k < 64; ++k) {
        eb.push_back(stores[size_t(k)].asBytes(script[size_t(k)]));
        eu.push_back(stores[size_t(k)].asUmp(script[size_t(k)]));
    }
    // Counting starts only after the unit, the script and the event lists exist, because building
    // those does allocate.
    ostrel::testing::ScopedAllocationCount count;
    for (int k = 0; k < 64; ++k) {
        // The parity tests are opposite, so byte events and packets are each rendered both in
        // place and out of place, one with a host time and the other without.
        r.run(kBlock, eb[size_t(k)], k % 2 == 0, clock.now());
        r.run(kBlock, eu[size_t(k)], k % 2 == 1, 0);
    }
    EXPECT_EQ(count.count(), 0u);
    // Bins in the tap show that rendering took place, so the zero count does not come from calls
    // that returned early.
    EXPECT_GT(OscTapWrittenBins(r.tap()), 0u);
}

}  // namespace

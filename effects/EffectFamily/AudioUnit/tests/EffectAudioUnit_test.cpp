// The effect Audio Unit frame, driven as a host drives it, over a spy kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "AllocationCounter.h"
#include "AUUserPresetStore.h"
#include "LogCapture.h"
#include "MainQueue.h"
#include "SpyKernel.h"
#include "TempDir.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;
using spy::Call;

namespace {

// makeUnit passes this description to the units it builds, and the state round trip compares its
// subtype with the "subtype" entry that comes back from JSON.
constexpr AudioComponentDescription kDesc{kAudioUnitType_Effect, fourCC("Spyk"), fourCC("Ostl"), 0, 0};

// A host's side of one render call: input samples it hands out through the pull block, output
// buffers (own memory or none) and a list of events it links in order.
struct Host {
    // The samples encode their place: channel 1, frame 511 holds 10511, so a swapped channel or a
    // shifted slice shows up as a wrong value. The -7 fill marks output memory that nothing has
    // written. The arrays hold two channels, so ch must not exceed 2.
    explicit Host(uint32_t ch = 2, uint32_t frames = 512) : channels(ch) {
        for (uint32_t c = 0; c < channels; ++c) {
            input[c].resize(frames);
            output[c].assign(frames, -7.0f);
            for (uint32_t i = 0; i < frames; ++i) input[c][i] = float(c * 10000 + i);
        }
        // The block captures this, so a Host has to stay where it was built: a copy would still
        // hand out the first object's samples and count its pulls.
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                      int64_t bus, AudioBufferList* list) -> OSStatus {
            ++pulls;
            // The failure is returned after the pull is counted and before any buffer is filled,
            // so a failing pull delivers no samples.
            if (pullStatus) return pullStatus;
            for (uint32_t c = 0; c < list->numberBuffers && c < this->channels; ++c) {
                // A buffer without memory is lent the input vector itself, and one with memory
                // gets a copy. With a copy, in-place processing leaves input unchanged, which the
                // tests that compare the result with input rely on.
                if (!list->buffers[c].data)
                    list->buffers[c].data = input[c].data();
                else
                    std::memcpy(list->buffers[c].data, input[c].data(), n * sizeof(float));
            }
            return noErr;
        };
    }
    // A ramp of 0 makes a plain parameter event. A non-zero ramp makes a ramp event that lasts
    // that many frames.
    void addParam(int64_t time, AUParameterAddress a, float v, uint32_t ramp = 0) {
        AURenderEvent e{};
        e.parameter = {nullptr, time, ramp ? AURenderEventParameterRamp : AURenderEventParameter, ramp, a, v};
        events.push_back(e);
    }
    // The bytes must fit the event's fixed MIDI.data array; the callers here pass one status byte.
    void addMidi(int64_t time, std::initializer_list<uint8_t> bytes) {
        AURenderEvent e{};
        e.MIDI.eventSampleTime = time;
        e.MIDI.eventType = AURenderEventMIDI;
        e.MIDI.length = uint16_t(bytes.size());
        size_t i = 0;
        for (uint8_t b : bytes) e.MIDI.data[i++] = b;
        events.push_back(e);
    }
    // The links point into the events vector, so a later push_back can move the elements and leave
    // them dangling. Call this after the last event is added; render does so again on each call
    // unless told not to. An empty list gives null, which is how a host says there are no events.
    const AURenderEvent* link() {
        for (size_t i = 0; i + 1 < events.size(); ++i) events[i].head.next = &events[i + 1];
        if (!events.empty()) events.back().head.next = nullptr;
        return events.empty() ? nullptr : &events[0];
    }
    // With useLink false, head goes to the unit as it is. That lets a test pass a list built
    // elsewhere, or one linked beforehand so that nothing is relinked while allocations are
    // counted.
    OSStatus render(AUAudioUnit& unit, uint32_t frames, double sampleTime = 0, bool inPlace = false,
                    const AURenderEvent* head = nullptr, bool useLink = true) {
        out.numberBuffers = channels;
        for (uint32_t c = 0; c < channels; ++c) {
            // The pointers are set afresh on each call because the unit may replace them: after an
            // in-place render they hold the unit's memory, not null.
            out.buffers[c].data = inPlace ? nullptr : output[c].data();
            out.buffers[c].dataByteSize = frames * 4;
        }
        AudioTimeStamp ts;
        ts.sampleTime = sampleTime;
        // The sample time alone is marked valid. Tests that depend on host time fill in their own
        // time stamp and call the render block directly.
        ts.flags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        return unit.renderBlock()(&flags, &ts, frames, 0, &out, useLink ? link() : head, pull);
    }
    uint32_t channels;
    std::vector<float> input[2], output[2];
    std::vector<AURenderEvent> events;
    // This is a member rather than a local of render so that a test can look afterwards at the
    // pointers and sizes the unit left in it.
    AudioBufferList out;
    AURenderPullInputBlock pull;
    OSStatus pullStatus = noErr;
    int pulls = 0;
};

// Builds a unit at its default formats. Pass false when a test has to set formats, host blocks or
// a maximum before allocation, or never renders.
template <class U>
std::shared_ptr<U> makeUnit(bool allocate = true) {
    auto u = std::make_shared<U>(kDesc);
    if (allocate) {
        AUError e;
        EXPECT_TRUE(u->allocateRenderResources(&e)) << e.description;
    }
    // Construction and allocation also call the kernel. Clearing the log here means that calls[0]
    // is the first call the test itself causes, while the parameter values stay in the kernel.
    u->kernel().calls.clear();
    return u;
}

// The calls keep their original order, so the result can be compared as a sequence.
std::vector<Call> only(const std::vector<Call>& calls, std::initializer_list<Call::Kind> kinds) {
    std::vector<Call> out;
    for (const auto& c : calls)
        for (auto k : kinds)
            if (c.kind == k) out.push_back(c);
    return out;
}

}  // namespace

// --- Render errors ------------------------------------------------------------------------------

TEST(EffectRender, ErrorCodesLeaveTheOutputUntouched) {
    // A row with allocate false tests the state check and a row with noPull the connection check.
    // The expected -50 equals the pull block's own status, which shows that the unit passes it on
    // unchanged.
    struct Case {
        const char* what;
        bool allocate;
        uint32_t frames;
        bool noPull;
        OSStatus pullStatus;
        OSStatus expected;
    } cases[] = {
        {"before allocation", false, 256, false, 0, kAudioUnitErr_Uninitialized},
        {"more than the maximum", true, 4097, false, 0, kAudioUnitErr_TooManyFramesToProcess},
        {"no pull-input block", true, 256, true, 0, kAudioUnitErr_NoConnection},
        {"failing pull", true, 256, false, -50, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = makeUnit<spy::Unit>(c.allocate);
        // The buffers hold 4097 frames so that even the oversized request points at enough memory,
        // and the refusal is about the unit's maximum.
        Host h(2, 4097);
        h.pullStatus = c.pullStatus;
        if (c.noPull) h.pull = nullptr;
        EXPECT_EQ(h.render(*u, c.frames), c.expected);
        EXPECT_TRUE(only(u->kernel().calls, {Call::Process}).empty());
        // The first sample still holds the constructor's fill value, so neither silence nor audio
        // was written.
        EXPECT_EQ(h.output[0][0], -7.0f);
    }
}

TEST(EffectRender, AllocationRejectsUnsupportedLayoutsAndCanBeRepeated) {
    auto u = makeUnit<spy::Unit>(false);
    AUError e;
    // Just the input becomes mono here. The output is still at its default, so the two sides
    // disagree and allocation has to fail.
    ASSERT_TRUE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 1)));
    EXPECT_FALSE(u->allocateRenderResources(&e));
    EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(e.domain, kOSStatusErrorDomain);
    EXPECT_FALSE(u->renderResourcesAllocated());
    // Three channels never reach the unit: the bus refuses them. Nor do rates the kernels
    // cannot run at (the dynamics units' loudness meters once overran at a 1 Hz bus).
    EXPECT_FALSE((*u->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 3), &e));
    EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
    for (double rate : {1.0, 999.0, double(INFINITY)}) {
        EXPECT_FALSE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(rate, 2), &e)) << rate;
        EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
    }

    // Now both sides are mono and allocation succeeds on the same unit, so the earlier failure
    // left nothing behind that blocks a second try.
    ASSERT_TRUE((*u->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 1)));
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources(&e)) << e.description;
    // The last Prepare is the one that counts, since the kernel may be prepared more than once
    // before rendering. It must carry the bus rate, the single channel and the maximum of 256 set
    // above.
    auto prep = only(u->kernel().calls, {Call::Prepare});
    ASSERT_FALSE(prep.empty());
    EXPECT_EQ(prep.back().value, 48000.0f);
    EXPECT_EQ(prep.back().channels, 1);
    EXPECT_EQ(prep.back().frames, 256u);
    Host h(1, 512);
    // One frame over the maximum is refused and exactly the maximum renders, so the limit is
    // inclusive.
    EXPECT_EQ(h.render(*u, 257), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(h.render(*u, 256), noErr);
    // The format is one that an idle bus could take. It is refused with the Initialized code
    // because the render resources are still allocated.
    EXPECT_FALSE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(44100, 2), &e));
    EXPECT_EQ(e.code, kAudioUnitErr_Initialized);

    u->deallocateRenderResources();
    // Rendering after deallocation gives the same error as rendering before the first allocation.
    EXPECT_EQ(h.render(*u, 256), kAudioUnitErr_Uninitialized);
}

// --- Slicing at event times ---------------------------------------------------------------------

TEST(EffectRender, SplitsAtEventTimesAndAppliesEventsBeforeTheirSlice) {
    auto u = makeUnit<spy::Unit>();
    Host h;
    // The buffer starts at sample time 1000, so these events lie at frames 100 and 300.
    h.addParam(1000 + 100, 10, 3);
    h.addParam(1000 + 300, 10, -3);
    ASSERT_EQ(h.render(*u, 512, 1000), noErr);
    const auto& calls = u->kernel().calls;
    // The five calls are 100 frames, set 3, 200 frames, set -3, 212 frames, and 100 + 200 + 212 =
    // 512. A change therefore takes effect on the exact frame of its event.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, Call::Process);
    EXPECT_EQ(calls[0].frames, 100u);
    EXPECT_EQ(calls[1].kind, Call::Set);
    EXPECT_EQ(calls[1].value, 3.0f);
    EXPECT_EQ(calls[2].frames, 200u);
    EXPECT_EQ(calls[3].value, -3.0f);
    EXPECT_EQ(calls[4].frames, 212u);
    // Each slice sees its part of the buffer.
    EXPECT_EQ(calls[2].in[0], calls[0].in[0] + 100);
    // The third slice starts after 100 + 200 frames, so its output pointer is 300 samples past the
    // first one.
    EXPECT_EQ(calls[4].out[1], calls[0].out[1] + 300);
    // The spy kernel doubles its input. The last sample of channel 1 goes in as 10511 and must
    // come out as 21022, which shows that the final slice reached the end of the buffer.
    EXPECT_EQ(h.output[1][511], 2.0f * h.input[1][511]);
}

// The buffer covers sample times 500 to 1011, and events at 400, 500, 700 and 1012 probe both of
// its ends.
TEST(EffectRender, EventOrderAtTheEdgesOfTheBuffer) {
    auto u = makeUnit<spy::Unit>();
    Host h;
    h.addParam(400, 10, 1);  // before the buffer: applies before the first frame
    h.addParam(500, 10, 2);  // at the first frame: splits nothing
    h.addParam(500, 10, 5);  // same time: list order, so 5 wins
    h.addParam(700, 11, 1);
    h.addParam(700, 11, 2);
    h.addParam(1012, 10, 9);  // at the buffer's end: not applied in this call
    ASSERT_EQ(h.render(*u, 512, 500), noErr);
    auto calls = u->kernel().calls;
    std::vector<std::pair<int, float>> seen;  // (kind, value or frames)
    for (const auto& c : calls)
        seen.push_back({c.kind, c.kind == Call::Process ? float(c.frames) : c.value});
    // The first cut is at 700 - 500 = 200 frames and 312 remain. Two events at 700 make one cut,
    // not a slice of 0 frames between them.
    std::vector<std::pair<int, float>> expected = {
        {Call::Set, 1}, {Call::Set, 2}, {Call::Set, 5}, {Call::Process, 200},
        {Call::Set, 1}, {Call::Set, 2}, {Call::Process, 312}};
    EXPECT_EQ(seen, expected);
    // Had the event at 1012 been applied, this would read 9.
    EXPECT_EQ(u->kernel().parameter(10), 5.0f);
}

TEST(EffectRender, RampsGoToTheKernelAndViewOptionsTakeTheirValueAtOnce) {
    auto u = makeUnit<spy::Unit>();
    Host h;
    // The same ramp is sent to a kernel parameter and to a view option, to show that the two are
    // routed differently.
    h.addParam(64, 10, 12, 480);
    h.addParam(64, 905, 2, 480);
    h.addParam(64, 901, 3);    // not published by this unit: stays -1
    h.addParam(64, 906, NAN);  // nonsense from a host: the option's default
    ASSERT_EQ(h.render(*u, 128), noErr);
    auto ramps = only(u->kernel().calls, {Call::Ramp});
    // The single ramp belongs to address 10. The one for 905 was turned into an immediate value
    // and did not reach the kernel.
    ASSERT_EQ(ramps.size(), 1u);
    EXPECT_EQ(ramps[0].address, 10u);
    EXPECT_EQ(ramps[0].value, 12.0f);
    EXPECT_EQ(ramps[0].frames, 480u);
    // viewOption takes the offset from address 900, so 5 stands for 905.
    EXPECT_EQ(u->viewOption(5), 2.0f);
    EXPECT_EQ(u->viewOption(1), -1.0f);
    EXPECT_EQ(u->viewOption(6), 1.0f);
    // This looks through calls of every kind, so a plain Set for the view option would be caught
    // as well as a Ramp.
    for (const auto& c : u->kernel().calls) EXPECT_NE(c.address, 905u);
}

TEST(EffectRender, EventAddressesBeyond32BitsReachNoParameter) {
    auto u = makeUnit<spy::Unit>();
    Host h;
    // Cut to 32 bits, these addresses would become 10 and 11, which are real parameters. One is
    // sent as a plain event and one as a ramp because the two take different calls to the kernel.
    h.addParam(0, (uint64_t(1) << 32) + 10, 7);
    h.addParam(0, (uint64_t(1) << 32) + 11, 7, 64);
    ASSERT_EQ(h.render(*u, 128), noErr);
    EXPECT_TRUE(only(u->kernel().calls, {Call::Set, Call::Ramp}).empty());
    EXPECT_NE(u->kernel().parameter(10), 7.0f);
    EXPECT_NE(u->kernel().parameter(11), 7.0f);
}

// Host time stamps and event times far apart, or a sample time that is no number of frames:
// the slices still cover the buffer exactly (an overflowing distance once made a slice longer
// than the buffer, or a slice of 0 frames that never ended).
TEST(EffectRender, SlicesCoverTheBufferForAnySampleTimeAndEventTime) {
    struct Case {
        const char* what;
        double sampleTime;
        int64_t eventTime;
        std::vector<uint32_t> slices;
    } cases[] = {
        {"event at the end of time", -1000, std::numeric_limits<int64_t>::max(), {512}},
        {"event at the start of time", 1000, std::numeric_limits<int64_t>::min(), {512}},
        {"NaN sample time counts as 0", NAN, 100, {100, 412}},
        {"infinite sample time counts as 0", INFINITY, 100, {100, 412}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = makeUnit<spy::Unit>();
        Host h;
        h.addParam(c.eventTime, 10, 3);
        // With NaN or infinity counted as 0, the event at 100 falls at frame 100 and leaves 512 -
        // 100 = 412 frames.
        ASSERT_EQ(h.render(*u, 512, c.sampleTime), noErr);
        std::vector<uint32_t> slices;
        for (const auto& call : only(u->kernel().calls, {Call::Process})) slices.push_back(call.frames);
        EXPECT_EQ(slices, c.slices);
    }
}

TEST(EffectRender, OutputsWithoutMemoryAreProcessedInPlace) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // The unit is built without makeUnit because both busses need their channel count before
        // allocation, and the two must agree.
        auto u = std::make_shared<spy::Unit>(kDesc);
        for (auto* arr : {u->inputBusses(), u->outputBusses()})
            ASSERT_TRUE((*arr)[0].setFormat(AUAudioFormat::standard(44100, channels)));
        ASSERT_TRUE(u->allocateRenderResources());
        Host h(channels);
        ASSERT_EQ(h.render(*u, 512, 0, /*inPlace=*/true), noErr);
        auto proc = only(u->kernel().calls, {Call::Process});
        ASSERT_EQ(proc.size(), 1u);
        EXPECT_EQ(proc[0].channels, int(channels));
        for (uint32_t c = 0; c < channels; ++c) {
            ASSERT_NE(h.out.buffers[c].data, nullptr);
            // The unit has put its own pointer into the host's buffer list. It is the memory that
            // the kernel read from and, by the next check, wrote to.
            EXPECT_EQ(static_cast<const float*>(h.out.buffers[c].data), proc[0].in[c]);
            EXPECT_EQ(proc[0].out[c], proc[0].in[c]);
            // Frame 10 of channel 1 goes in as 10010 and comes out as 20020. This holds only if
            // the unit gave the pull block memory to copy into: had it been lent the host's
            // vector, input would have been doubled too.
            EXPECT_EQ(static_cast<float*>(h.out.buffers[c].data)[10], 2.0f * h.input[c][10]);
            EXPECT_EQ(h.out.buffers[c].dataByteSize, 512u * 4);
        }
    }
}

TEST(EffectRender, NoOutputBuffersStillAppliesEventsButProcessesNothing) {
    auto u = makeUnit<spy::Unit>();
    Host h;
    h.addParam(10, 10, 4);
    AudioTimeStamp ts;
    AudioBufferList none;
    // The block is called directly because Host::render would set the buffer count to its channel
    // count.
    none.numberBuffers = 0;
    AudioUnitRenderActionFlags f = 0;
    EXPECT_EQ(u->renderBlock()(&f, &ts, 64, 0, &none, h.link(), h.pull), noErr);
    EXPECT_TRUE(only(u->kernel().calls, {Call::Process}).empty());
    // The event at frame 10 still took effect, so a host that asks for no audio does not lose
    // parameter changes.
    EXPECT_EQ(u->kernel().parameter(10), 4.0f);
}

TEST(EffectRender, ZeroFramesPullsButProcessesNothing) {
    auto u = makeUnit<spy::Unit>();
    Host h;
    // An event at time 0 is not inside a buffer of 0 frames. It is left unapplied, so the kernel's
    // log below stays empty.
    h.addParam(0, 10, 4);
    EXPECT_EQ(h.render(*u, 0), noErr);
    EXPECT_EQ(h.pulls, 1);
    EXPECT_TRUE(u->kernel().calls.empty());
}

TEST(EffectRender, RenderingAllocatesNothing) {
    auto u = makeUnit<spy::TransportUnit>(false);
    // The block answers with a usable tempo and metre so that the transport code runs its full
    // path while allocations are counted.
    u->setMusicalContextBlock([](double* t, double* n, int64_t* d, double* b, int64_t*, double*) {
        *t = 120, *n = 4, *d = 4, *b = 1;
        return true;
    });
    ASSERT_TRUE(u->allocateRenderResources());
    Host h;
    h.addParam(100, 10, 3);
    h.addParam(200, 20, 500, 64);
    h.addParam(300, 903, 1);
    h.addMidi(310, {0xFA});
    h.addMidi(320, {0xF8});
    // The events are linked once here and render is then told not to relink them. The list mixes a
    // plain change, a ramp, a view option and two MIDI bytes, 0xFA for start and 0xF8 for clock,
    // to take each kind of event through the count.
    const AURenderEvent* head = h.link();
    u->renderBlock();  // made once, as a host does before rendering
    // Counting begins after the events are stored and the render block has been asked for, so that
    // setup is not charged to rendering.
    ostrel::testing::ScopedAllocationCount count;
    // Odd passes render in place and even ones into the host's buffers, so both ways of delivering
    // output are covered. The sample time stays 0, which makes the whole list fall into each pass.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(h.render(*u, 512, 0, i % 2 == 1, head, false), noErr);
    EXPECT_EQ(count.count(), 0u);
}

// --- Parameter tree -----------------------------------------------------------------------------

TEST(EffectTree, RowsBecomeParametersWithFlagsGroupsAndViewOptions) {
    auto u = makeUnit<spy::Unit>(false);
    auto tree = u->parameterTree();
    auto all = tree->allParameters();
    // Root rows, then the group, then the view options in publication order.
    ASSERT_EQ(all.size(), 5u + 9u);
    EXPECT_EQ(all[0]->address(), 10u);
    // Address 20 comes before 11, 12 and 13 because rows at the root precede the group, whatever
    // their addresses.
    EXPECT_EQ(all[1]->address(), 20u);
    EXPECT_EQ(all[2]->keyPath(), "more.mode");
    EXPECT_EQ(all[5]->address(), 900u);
    // 905 directly follows 900, so the view options are not sorted by address.
    EXPECT_EQ(all[6]->address(), 905u);
    // Flags in set must be present and flags in clear must be absent; a flag in neither is not
    // checked.
    struct Case {
        AUParameterAddress a;
        uint32_t set, clear;
    } cases[] = {
        {10, kAudioUnitParameterFlag_CanRamp, kAudioUnitParameterFlag_OmitFromPresets},
        {11, 0, kAudioUnitParameterFlag_CanRamp},
        {12, kAudioUnitParameterFlag_OmitFromPresets, kAudioUnitParameterFlag_CanRamp},
        {13, 0, kAudioUnitParameterFlag_CanRamp},
        {20, kAudioUnitParameterFlag_CanRamp | kAudioUnitParameterFlag_DisplayLogarithmic, 0},
        {900, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable,
         kAudioUnitParameterFlag_CanRamp},
    };
    for (const auto& c : cases) {
        auto p = tree->parameterWithAddress(c.a);
        ASSERT_TRUE(p) << c.a;
        EXPECT_EQ(p->flags() & c.set, c.set) << c.a;
        EXPECT_EQ(p->flags() & c.clear, 0u) << c.a;
    }
    EXPECT_EQ(tree->parameterWithAddress(11)->valueStrings(),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    auto vo = tree->parameterWithAddress(906);
    EXPECT_EQ(vo->unit(), kAudioUnitParameterUnit_Indexed);
    // The items are numbered from 0, so a maximum of 2 means three items.
    EXPECT_EQ(vo->maxValue(), 2.0f);
    EXPECT_EQ(tree->parameterWithAddress(909)->unit(), kAudioUnitParameterUnit_Boolean);
    EXPECT_EQ(u->viewOption(0), 0.0f);
    // 901 lies in the view option range but this unit does not publish it. It gives the same -1 as
    // the offsets -1 and 13, which lie just outside the range.
    EXPECT_EQ(u->viewOption(1), -1.0f);
    EXPECT_EQ(u->viewOption(-1), -1.0f);
    EXPECT_EQ(u->viewOption(13), -1.0f);
    EXPECT_FALSE(u->splitView());
    // Built with the defaults pushed into the kernel.
    EXPECT_EQ(u->kernel().parameter(13), 1.0f);
}

TEST(EffectTree, ValuesReadBackAsTheKernelHoldsThemAndTextWorksBothWays) {
    auto u = makeUnit<spy::Unit>(false);
    auto tree = u->parameterTree();
    // 99 is above the parameter's range. Reading it back gives the limited 24, so the tree reports
    // what the kernel kept and not what was asked for.
    tree->parameterWithAddress(10)->setValue(99);
    EXPECT_EQ(tree->parameterWithAddress(10)->value(), 24.0f);
    tree->parameterWithAddress(900)->setValue(1);
    EXPECT_TRUE(u->splitView());

    // Values outside the list end on its first or last item, and a switch turns on from 0.5
    // upwards. 1e30 does not fit an integer, so it has to be limited before it can serve as an
    // index.
    struct Case {
        AUParameterAddress a;
        float value;
        const char* text;
    } toText[] = {
        {11, 1, "Beta"}, {11, 2.5f, "Gamma"}, {11, -4, "Alpha"}, {11, NAN, "Alpha"},
        {909, 0.5f, "On"}, {909, 0.4f, "Off"}, {906, 7, "High (4096)"}, {906, 1e30f, "High (4096)"},
    };
    for (const auto& c : toText)
        EXPECT_EQ(tree->parameterWithAddress(c.a)->stringFromValue(&c.value), c.text) << c.a;
    // Item names match without regard to case or surrounding spaces. For a numeric parameter the
    // leading number is read and the unit after it ignored, and text without a number gives 0.
    struct Back {
        AUParameterAddress a;
        const char* text;
        float value;
    } fromText[] = {
        {11, "  gamma ", 2}, {909, "on", 1}, {909, "OFF", 0}, {906, "medium (2048)", 1},
        {10, "-3.5 dB", -3.5f}, {10, "loud", 0},
    };
    for (const auto& c : fromText)
        EXPECT_EQ(tree->parameterWithAddress(c.a)->valueFromString(c.text), c.value) << c.text;
}

// --- Presets and state --------------------------------------------------------------------------

TEST(EffectPresets, FactoryPresetReturnsRowsToDefaultsThenAppliesItsValues) {
    auto u = makeUnit<spy::Unit>(false);
    auto tree = u->parameterTree();
    EXPECT_EQ(u->currentPreset()->name, "Plain");
    // These three are moved away from their values first, so that the preset's reset can be told
    // apart from parameters that were never touched.
    tree->parameterWithAddress(20)->setValue(5000);
    tree->parameterWithAddress(12)->setValue(2);
    tree->parameterWithAddress(905)->setValue(0);
    u->setCurrentPreset(u->factoryPresets()[1]);
    EXPECT_EQ(tree->parameterWithAddress(20)->value(), 1000.0f);  // back to its default
    EXPECT_EQ(tree->parameterWithAddress(12)->value(), 0.0f);     // not in presets: default too
    EXPECT_EQ(tree->parameterWithAddress(10)->value(), 6.0f);
    EXPECT_EQ(tree->parameterWithAddress(11)->value(), 2.0f);
    EXPECT_EQ(u->viewOption(5), 0.0f);  // view options keep their values
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[1]);

    auto before = u->currentPreset();
    // No factory preset has the number 2, and null names none. Both requests are ignored and the
    // current preset stays.
    u->setCurrentPreset(AUAudioUnitPreset::make(2, "beyond"));
    u->setCurrentPreset(nullptr);
    EXPECT_EQ(u->currentPreset(), before);
}

TEST(EffectState, RoundTripOntoAFreshUnitThroughJson) {
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto a = makeUnit<spy::Unit>(false);
    auto t = a->parameterTree();
    t->parameterWithAddress(10)->setValue(-6.5f);
    t->parameterWithAddress(11)->setValue(2);
    t->parameterWithAddress(12)->setValue(3);  // not saved
    t->parameterWithAddress(907)->setValue(3);
    // Applying the preset sets parameter 10 to 6 and returns 12 to its default, while 907 keeps
    // its 3. That is why 10 is written once more below: the saved state must differ from the plain
    // preset.
    a->setCurrentPreset(a->factoryPresets()[1]);
    t->parameterWithAddress(10)->setValue(-6.5f);  // edits keep the preset current

    // The state goes through JSON text and back, so number types and keys must survive that form.
    // The keys are the parameter addresses in decimal.
    auto json = PlistValue(a->fullState()).toJson();
    auto parsed = PlistValue::fromJson(json);
    ASSERT_TRUE(parsed && parsed->isDictionary());
    const auto& params = (*parsed)["OstrelMusicParameters"];
    EXPECT_TRUE(params["10"].isNumber());
    EXPECT_TRUE(params["907"].isNumber());
    EXPECT_TRUE(params["12"].isNone());
    EXPECT_EQ((*parsed)["OstrelMusicPresetNumber"].toInteger(), 1);
    EXPECT_EQ((*parsed)["OstrelMusicPresetName"].string(), "Loud");
    EXPECT_EQ((*parsed)["subtype"].toInteger(), int64_t(kDesc.componentSubType));

    auto b = makeUnit<spy::Unit>(false);
    // Parameter 12 is not in the saved state. Moving it off its default shows below that loading
    // resets it and does not leave the old value.
    b->parameterTree()->parameterWithAddress(12)->setValue(2);
    // Draining before the observers are added discards anything queued while b was set up, so the
    // counts below come from the state alone.
    queue.drain();
    int presetNotices = 0, bulkNotices = 0;
    b->addChangeObserver(kAUKeyCurrentPreset, [&] { ++presetNotices; });
    b->addChangeObserver(kAUKeyAllParameterValues, [&] { ++bulkNotices; });
    b->setFullState(parsed->dictionary());
    EXPECT_EQ(presetNotices, 0);  // delivered on the main queue only
    queue.drain();
    EXPECT_EQ(presetNotices, 1);
    // The whole state causes one bulk notice, however many parameters it changes.
    EXPECT_EQ(bulkNotices, 1);
    auto bt = b->parameterTree();
    for (AUParameterAddress addr : {10, 11, 13, 20, 900, 903, 905, 906, 907, 908, 909, 910, 904})
        EXPECT_EQ(bt->parameterWithAddress(addr)->value(), t->parameterWithAddress(addr)->value()) << addr;
    EXPECT_EQ(bt->parameterWithAddress(12)->value(), 0.0f);  // reset to its default
    // The comparison is between pointers: b found the preset in its own factory list from the
    // saved entries and did not make a new object.
    EXPECT_EQ(b->currentPreset(), b->factoryPresets()[1]);
}

TEST(EffectState, IllTypedOrForeignEntriesAreSkippedAndViewOptionsSanitised) {
    auto u = makeUnit<spy::Unit>(false);
    auto t = u->parameterTree();
    t->parameterWithAddress(10)->setValue(3);
    auto before = u->currentPreset();
    // Both entries have the wrong type, text where a dictionary and a number belong. Nothing may
    // change, so parameter 10 keeps its 3 and the preset stays.
    PlistDictionary noParams{{"OstrelMusicParameters", "nope"}, {"OstrelMusicPresetNumber", "1"}};
    u->setFullState(noParams);
    EXPECT_EQ(t->parameterWithAddress(10)->value(), 3.0f);
    EXPECT_EQ(u->currentPreset(), before);

    // Text for parameter 10 is skipped and the old 3 stays, while its neighbours still load. View
    // options are limited to their range: 1e300 becomes 2 and -5 becomes 0. true counts as 1.
    PlistDictionary params{{"10", "loud"}, {"11", 1}, {"905", 1e300}, {"906", -5}, {"907", NAN},
                           {"909", true}};
    PlistDictionary state{{"OstrelMusicParameters", params},
                          {"OstrelMusicPresetNumber", 17},
                          {"OstrelMusicPresetName", "From elsewhere"}};
    u->setFullState(state);
    EXPECT_EQ(t->parameterWithAddress(10)->value(), 3.0f);
    EXPECT_EQ(t->parameterWithAddress(11)->value(), 1.0f);
    EXPECT_EQ(u->viewOption(5), 2.0f);  // clamped to the last item
    EXPECT_EQ(u->viewOption(6), 0.0f);
    EXPECT_EQ(u->viewOption(7), 0.0f);  // NaN: the option's default
    EXPECT_EQ(u->viewOption(9), 1.0f);
    ASSERT_TRUE(u->currentPreset());
    EXPECT_EQ(u->currentPreset()->number, 17);
    EXPECT_EQ(u->currentPreset()->name, "From elsewhere");
    // 17 matches no factory preset, so the unit reports a preset with the number and name from the
    // state, and it must not be one of its factory objects.
    for (const auto& f : u->factoryPresets()) EXPECT_NE(f, u->currentPreset());
}

class EffectUserPresets : public ::testing::Test {
protected:
    // The user preset store is pointed into the test's own temporary directory before any preset
    // is saved, so tests neither see each other's presets nor touch real ones.
    void SetUp() override { unit = makeUnit<spy::Unit>(false); unit->userPresetStore().setFolder((dir / "p").string()); }
    // Gives a second unit on the same folder. It shares nothing with unit but the files, like a
    // unit opened in a later session.
    std::shared_ptr<spy::Unit> fresh() {
        auto u = makeUnit<spy::Unit>(false);
        u->userPresetStore().setFolder((dir / "p").string());
        return u;
    }
    // The directory is declared before unit, so it is destroyed after it and the folder outlives
    // the store that uses it.
    ostrel::testing::TempDir dir;
    std::shared_ptr<spy::Unit> unit;
};

TEST_F(EffectUserPresets, UserPresetRestoresParametersAndViewOptionsAndStaysCurrent) {
    auto t = unit->parameterTree();
    t->parameterWithAddress(10)->setValue(9);
    t->parameterWithAddress(908)->setValue(2);
    // The slash and the dots would name another folder if used as a path. The store has to turn
    // the name into a plain file name and still list the preset under its original one.
    auto mine = AUAudioUnitPreset::make(-1, "Mine / ../odd");
    AUError e;
    ASSERT_TRUE(unit->saveUserPreset(*mine, &e)) << e.description;
    // User presets have negative numbers and factory presets do not, so saving number 3 is
    // refused. The second unit accordingly lists just one preset.
    EXPECT_FALSE(unit->saveUserPreset(AUAudioUnitPreset{3, "positive"}, &e));
    for (const auto& f : std::filesystem::directory_iterator(dir / "p"))
        EXPECT_EQ(f.path().parent_path(), dir / "p");

    auto b = fresh();
    auto presets = b->userPresets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]->name, "Mine / ../odd");
    b->setCurrentPreset(presets[0]);
    EXPECT_EQ(b->parameterTree()->parameterWithAddress(10)->value(), 9.0f);
    EXPECT_EQ(b->viewOption(8), 2.0f);
    EXPECT_EQ(b->currentPreset(), presets[0]);  // the object handed in, not one from the state

    // A state saved while the user preset was current finds it again.
    auto c = fresh();
    // The state carries the number -1 and the name, from which c reports the user preset as
    // current although it was never selected there.
    c->setFullState(b->fullState());
    ASSERT_TRUE(c->currentPreset());
    EXPECT_EQ(c->currentPreset()->number, -1);
    EXPECT_EQ(c->currentPreset()->name, "Mine / ../odd");
}

TEST_F(EffectUserPresets, APresetThatFailsToLoadIsLoggedAndDoesNotBecomeCurrent) {
    ASSERT_TRUE(unit->saveUserPreset(AUAudioUnitPreset{-2, "Broken"}));
    // The replacement is valid JSON with the right name and number, but its state is a number
    // where a dictionary belongs, so loading fails at that point. The temporary stream closes at
    // the end of the statement, so the text is on disk before the unit reads it.
    std::ofstream(dir / "p" / AUUserPresetStore::fileNameForPreset("Broken")) << "{\"name\": \"Broken\", \"number\": -2, \"state\": 5}";
    ASSERT_TRUE(unit->saveUserPreset(AUAudioUnitPreset{-3, "Fine"}));
    auto before = unit->currentPreset();
    ostrel::log::LogCapture log;
    unit->setCurrentPreset(AUAudioUnitPreset::make(-2, "Broken"));
    EXPECT_EQ(unit->currentPreset(), before);
    // This preset has no file, the other way for a load to fail. The outcome is the same: the
    // current preset stays and the name is logged.
    unit->setCurrentPreset(AUAudioUnitPreset::make(-9, "Gone"));
    EXPECT_EQ(unit->currentPreset(), before);
    EXPECT_TRUE(log.contains("Broken"));
    EXPECT_TRUE(log.contains("Gone"));
    // Deleting works and the listing skips what it cannot read.
    EXPECT_TRUE(unit->deleteUserPreset(AUAudioUnitPreset{-3, "Fine"}));
    // The file for "Broken" is still in the folder, so an empty list means that it was skipped and
    // did not make the listing fail.
    EXPECT_TRUE(unit->userPresets().empty());
}

// --- Host transport, MIDI clock, latency ---------------------------------------------------------

TEST(EffectTransport, HostSlotFollowsTheMusicalContext) {
    // A bar is numerator * 4 / denominator quarter notes, and the bar position is beats over that
    // length: 8 / 4 = 2 in 4/4, 7 / 3.5 = 2 in 7/8. Speed is tempo / 60 / length, so 120 in 4/4
    // gives 0.5 bars a second. In the last row the downbeat 9.1 is nearest to bar 3 of length 3,
    // and the beat lies 1.4 quarter notes after it, giving 3 + 1.4 / 3.
    struct Case {
        const char* what;
        bool hasContext;
        bool answers;
        double tempo, numerator;
        int64_t denominator;
        double beat, downbeat;
        int transport;  // -1 none, 0 answers no, 1 moving, 2 stopped
        QelBeatTransport expect;
    } cases[] = {
        {"no context block", false, false, 0, 0, 0, 0, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"context says no", true, false, 120, 4, 4, 8, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"tempo 0", true, true, 0, 4, 4, 8, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"tempo 1000", true, true, 1000, 4, 4, 8, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"4/4 at 120, no transport block", true, true, 120, 4, 4, 8, 0, -1, {1, 1, 4, 4, 120, 2, 0.5}},
        {"7/8: 3.5 quarter notes a bar", true, true, 140, 7, 8, 7, 0, 1, {1, 1, 7, 8, 140, 2, 140.0 / 60 / 3.5}},
        {"numerator 7.6 rounds, denominator 0 is 4", true, true, 60, 7.6, 0, 16, 0, 1, {1, 1, 8, 4, 60, 2, 0.125}},
        {"stopped", true, true, 120, 3, 4, 6, 0, 2, {1, 0, 3, 4, 120, 2, 0}},
        {"transport answers no: playing", true, true, 120, 4, 4, 4, 0, 0, {1, 1, 4, 4, 120, 1, 0.5}},
        {"downbeat anchors the bar", true, true, 90, 3, 4, 10.5, 9.1, 1, {1, 1, 3, 4, 90, 3 + 1.4 / 3, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = makeUnit<spy::TransportUnit>(false);
        // The block is left out when hasContext is false, since a missing block and one that
        // answers false are separate cases. Both leave source at 0 and the metre at 4/4.
        if (c.hasContext)
            u->setMusicalContextBlock([&c](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
                *t = c.tempo, *n = c.numerator, *d = c.denominator, *b = c.beat, *db = c.downbeat;
                return c.answers;
            });
        if (c.transport >= 0)
            u->setTransportStateBlock([&c](uint32_t* flags, double*, double*, double*) {
                *flags = c.transport == 1 ? uint32_t(AUHostTransportStateMoving) : 0u;
                return c.transport != 0;
            });
        ASSERT_TRUE(u->allocateRenderResources());
        Host h;
        AudioTimeStamp ts;
        // Just the host time is valid here. Its 5'000'000'000 ticks are read as nanoseconds, which
        // gives the 5.0 seconds checked below.
        ts.flags = kAudioTimeStampHostTimeValid;
        ts.hostTime = 5'000'000'000ull;
        AudioUnitRenderActionFlags f = 0;
        h.out.numberBuffers = 2;
        h.out.buffers[0].data = h.output[0].data();
        h.out.buffers[1].data = h.output[1].data();
        // With 0 frames there is no slice to process, yet the transport must still be published
        // for the user interface to follow.
        ASSERT_EQ(u->renderBlock()(&f, &ts, 0, 0, &h.out, nullptr, h.pull), noErr);  // 0 frames too
        QelBeatTransport r = qel_beat_read_slot(&u->beatShared()->host);
        EXPECT_EQ(r.source, c.expect.source);
        EXPECT_EQ(r.playing, c.expect.playing);
        EXPECT_EQ(r.numerator, c.expect.numerator);
        EXPECT_EQ(r.denominator, c.expect.denominator);
        EXPECT_DOUBLE_EQ(r.tempo, c.expect.tempo);
        // The position and speed come from divisions such as 1.4 / 3, so they are compared with a
        // small tolerance.
        EXPECT_NEAR(r.bar, c.expect.bar, 1e-9);
        EXPECT_NEAR(r.barsPerSecond, c.expect.barsPerSecond, 1e-9);
        EXPECT_DOUBLE_EQ(r.seconds, 5.0);
        EXPECT_DOUBLE_EQ(r.updated, 5.0);
    }
}

namespace {
// A list of packets laid out as a host sends them: each packet takes only the words it uses.
struct UmpList {
    // This owns the event's memory, so the list has to live until the render call that reads it
    // returns.
    ostrel::testing::RenderEvents events;
    AURenderEvent* event() { return &events.event(0); }
    // claimedWords replaces the word count written into each packet without changing the words
    // stored. 0 leaves the true counts in place.
    UmpList(int64_t time, std::vector<std::vector<uint32_t>> packets, uint32_t claimedWords = 0) {
        events.ump(time, packets, 1,
                   claimedWords ? std::vector<uint32_t>(packets.size(), claimedWords) : std::vector<uint32_t>{});
    }
};
}  // namespace

TEST(EffectTransport, MidiClockFromBytesAndFromPacketsFillsTheMidiSlot) {
    for (bool packets : {false, true}) {
        SCOPED_TRACE(packets ? "packets" : "bytes");
        auto u = makeUnit<spy::TransportUnit>();
        const int frames = 512;
        std::vector<uint8_t> msgs = {0xFA};
        // MIDI clock sends 24 ticks a quarter note, so 48 ticks are two quarter notes.
        for (int i = 0; i < 48; ++i) msgs.push_back(0xF8);
        // 48 clocks at 120 BPM = 1 s = 44100 frames; spread them over buffers.
        int sent = 0;
        for (int64_t start = 0; sent < int(msgs.size()); start += frames) {
            Host h;
            std::vector<std::unique_ptr<UmpList>> lists;
            for (; sent < int(msgs.size()); ++sent) {
                // The start message and the first clock share time 0. After that the clocks lie
                // 918.75 frames apart, rounded to whole frames: the second at 919, the last at
                // 43181.
                int64_t t = sent == 0 ? 0 : int64_t(std::llround((sent - 1) * 44100.0 / 48));
                // A message beyond this buffer is not counted as sent, so the next round picks it
                // up. The clock at 919 waits for the buffer that begins at 512.
                if (t >= start + frames) break;
                if (!packets) {
                    h.addMidi(t, {msgs[size_t(sent)]});
                } else {
                    // A channel voice message first: skipped, and it must not upset the walk.
                    lists.push_back(std::make_unique<UmpList>(
                        t, std::vector<std::vector<uint32_t>>{{0x20903C64u, 0x10000000u | (uint32_t(msgs[size_t(sent)]) << 16)}}));
                }
            }
            const AURenderEvent* head;
            if (packets) {
                for (size_t i = 0; i + 1 < lists.size(); ++i) lists[i]->event()->head.next = lists[i + 1]->event();
                head = lists.empty() ? nullptr : lists[0]->event();
            } else {
                head = h.link();
            }
            AudioTimeStamp ts;
            ts.sampleTime = double(start);
            ts.flags = kAudioTimeStampHostTimeValid;
            // The host time moves with the buffer's start, so clocks in different buffers stay the
            // right distance apart. The buffer at 43008 is stamped about 1.975 seconds, counting
            // from 1.
            ts.hostTime = uint64_t(1e9 + start / 44100.0 * 1e9);
            AudioUnitRenderActionFlags f = 0;
            h.out.numberBuffers = 2;
            h.out.buffers[0].data = h.output[0].data();
            h.out.buffers[1].data = h.output[1].data();
            ASSERT_EQ(u->renderBlock()(&f, &ts, frames, 0, &h.out, head, h.pull), noErr);
        }
        QelBeatTransport r = qel_beat_read_slot(&u->beatShared()->midi);
        // 2 marks the MIDI clock as the source, where the host slot uses 1. Playing comes from the
        // 0xFA at the start.
        EXPECT_EQ(r.source, 2);
        EXPECT_EQ(r.playing, 1);
        // Clock times are rounded to whole frames, so single intervals are 918 or 919 frames long
        // and the tempo can be slightly off 120.
        EXPECT_NEAR(r.tempo, 120.0, 1.0);
    }
}

TEST(EffectTransport, MalformedPacketsAreNeverReadPastTheirWordCount) {
    auto u = makeUnit<spy::TransportUnit>();
    // The packet claims one word but its message is a four-word type (5): dropped. The second
    // packet's clock start is read from where the first packet's one word ends.
    UmpList list(0, {{0x50000000u}, {0x10FA0000u}});
    Host h;
    ASSERT_EQ(h.render(*u, 64, 0, false, list.event(), false), noErr);
    QelBeatTransport r = qel_beat_read_slot(&u->beatShared()->midi);
    EXPECT_GT(r.updated, 0.0);  // the start in the second packet was seen
    // A word count beyond the packet's capacity is held to the capacity.
    UmpList huge(0, {{0x10F80000u}}, 100000);
    ASSERT_EQ(h.render(*u, 64, 0, false, huge.event(), false), noErr);
}

// A packet after one with an even word count sits 4 bytes off its alignment; the frame reads it
// without a misaligned access (this program stops at one) and its clock start arrives.
TEST(EffectTransport, PacketsOffTheirAlignmentAreRead) {
    // A packet has 12 bytes before its words, a time stamp of 8 and a count of 4. Two words make
    // 20 bytes, so the next packet starts 4 bytes off. In the second case four words make 28, and
    // the one-word packet after it adds 16 to reach 44, so the third packet is off as well.
    const std::vector<std::vector<uint32_t>> cases[] = {
        {{0x40903C00u, 0x80000000u}, {0x10FA0000u}},
        {{0x50000000u, 0, 0, 0}, {0x20903C64u}, {0x10FA0000u}},
    };
    for (const auto& packets : cases) {
        auto u = makeUnit<spy::TransportUnit>();
        UmpList list(0, packets);
        Host h;
        ASSERT_EQ(h.render(*u, 64, 0, false, list.event(), false), noErr);
        EXPECT_GT(qel_beat_read_slot(&u->beatShared()->midi).updated, 0.0) << packets.size();
    }
}

TEST(EffectLatency, FollowsTheKernelOnTheMainQueueAndAtAllocation) {
    // Work posted to the main queue waits here until drain is called, so the test decides when the
    // latency check runs.
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto u = makeUnit<spy::TransportUnit>(false);
    int notices = 0;
    u->addChangeObserver(kAUKeyLatency, [&] { ++notices; });
    // The kernel counts latency in frames and the unit in seconds: at 44100 Hz, 441 frames are
    // 0.01. Changing the kernel alone notifies nobody.
    u->kernel().latency = 441;
    u->parameterTree()->parameterWithAddress(10)->setValue(1);  // not a latency address
    queue.drain();
    EXPECT_EQ(u->latency(), 0.0);
    u->parameterTree()->parameterWithAddress(20)->setValue(50);
    EXPECT_EQ(u->latency(), 0.0);  // checked later, on the main queue
    queue.drain();
    EXPECT_DOUBLE_EQ(u->latency(), 0.01);
    EXPECT_EQ(notices, 1);

    u->kernel().latency = 882;
    // Allocation looks at the latency without any parameter change: 882 / 44100 = 0.02.
    ASSERT_TRUE(u->allocateRenderResources());
    queue.drain();
    EXPECT_DOUBLE_EQ(u->latency(), 0.02);
    EXPECT_EQ(notices, 2);

    // A check queued for a unit that is gone does nothing.
    u->parameterTree()->parameterWithAddress(20)->setValue(60);
    // The check posted by the line above is still in the queue when the last reference goes, so it
    // must notice that the unit is gone before it uses it.
    u.reset();
    queue.drain();
    EXPECT_EQ(notices, 2);
}

// The effect Audio Unit frame, driven as a host drives it, over a spy kernel: render status codes,
// slices at event times, in-place rendering, no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AllocationCounter.h"
#include "SpyKernel.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;
using spy::Call;

// --- Render errors ------------------------------------------------------------------------------

TEST(EffectRender, ErrorCodesLeaveTheOutputUntouched) {
    // Each row breaks one condition of a render call, and the status must name that condition; a
    // failing pull's own status, here -50, is passed on unchanged.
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
        auto u = spy::makeUnit<spy::Unit>(c.allocate);
        // The host's buffers hold 4097 frames, so the oversized row is refused for the unit's
        // limit and not for want of memory.
        spy::SpyHost h(2, 4097);
        h.pullStatus = c.pullStatus;
        if (c.noPull) h.pull = nullptr;
        EXPECT_EQ(h.render(*u, c.frames), c.expected);
        EXPECT_TRUE(spy::only(u->kernel().calls, {Call::Process}).empty());
        // -7 is what the output held before the call, so a silent or partly written buffer would
        // show here too.
        EXPECT_EQ(h.output[0][0], -7.0f);
    }
}

TEST(EffectRender, AllocationRejectsUnsupportedLayoutsAndCanBeRepeated) {
    auto u = spy::makeUnit<spy::Unit>(false);
    AUError e;
    // Only the input becomes mono. Each bus accepts its format by itself, so the mismatch with the
    // output comes to light at allocation.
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

    // Now both buses are mono, and the same unit allocates after its earlier refusal.
    ASSERT_TRUE((*u->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 1)));
    ASSERT_TRUE(u->setMaximumFramesToRender(256));
    ASSERT_TRUE(u->allocateRenderResources(&e)) << e.description;
    // The last Prepare is the one that counts: it must carry the rate, channel count and maximum
    // frames set just before allocation.
    auto prep = spy::only(u->kernel().calls, {Call::Prepare});
    ASSERT_FALSE(prep.empty());
    EXPECT_EQ(prep.back().value, 48000.0f);
    EXPECT_EQ(prep.back().channels, 1);
    EXPECT_EQ(prep.back().frames, 256u);
    spy::SpyHost h(1, 512);
    // The maximum is inclusive: 257 frames are refused and 256 are rendered.
    EXPECT_EQ(h.render(*u, 257), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(h.render(*u, 256), noErr);
    // Bus formats are locked while resources are allocated, since the kernel was prepared for
    // them.
    EXPECT_FALSE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(44100, 2), &e));
    EXPECT_EQ(e.code, kAudioUnitErr_Initialized);

    u->deallocateRenderResources();
    EXPECT_EQ(h.render(*u, 256), kAudioUnitErr_Uninitialized);
}

// --- Slicing at event times ---------------------------------------------------------------------

TEST(EffectRender, SplitsAtEventTimesAndAppliesEventsBeforeTheirSlice) {
    auto u = spy::makeUnit<spy::Unit>();
    spy::SpyHost h;
    // Event times are on the same clock as the time stamp, not offsets into the buffer. With the
    // buffer starting at 1000, the events fall at frames 100 and 300 and cut 512 frames into 100,
    // 200 and 212.
    h.events.param(1000 + 100, 10, 3);
    h.events.param(1000 + 300, 10, -3);
    ASSERT_EQ(h.render(*u, 512, {.sampleTime = 1000}), noErr);
    const auto& calls = u->kernel().calls;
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
    EXPECT_EQ(calls[4].out[1], calls[0].out[1] + 300);
    // The spy kernel doubles its input, so the last frame of the second channel shows that the
    // final slice ran to the end of the buffer.
    EXPECT_EQ(h.output[1][511], 2.0f * h.input[1][511]);
}

// The buffer covers sample times 500 to 1011, so 1012 (500 + 512) already belongs to the next
// call.
TEST(EffectRender, EventOrderAtTheEdgesOfTheBuffer) {
    auto u = spy::makeUnit<spy::Unit>();
    spy::SpyHost h;
    h.events.param(400, 10, 1);  // before the buffer: applies before the first frame
    h.events.param(500, 10, 2);  // at the first frame: splits nothing
    h.events.param(500, 10, 5);  // same time: list order, so 5 wins
    h.events.param(700, 11, 1);
    h.events.param(700, 11, 2);
    h.events.param(1012, 10, 9);  // at the buffer's end: not applied in this call
    ASSERT_EQ(h.render(*u, 512, {.sampleTime = 500}), noErr);
    auto calls = u->kernel().calls;
    std::vector<std::pair<int, float>> seen;  // (kind, value or frames)
    for (const auto& c : calls)
        seen.push_back({c.kind, c.kind == Call::Process ? float(c.frames) : c.value});
    // The two events at 700 share one split at frame 700 - 500 = 200, which leaves 512 - 200 = 312
    // frames. Events at equal times must not produce an empty slice between them.
    std::vector<std::pair<int, float>> expected = {
        {Call::Set, 1}, {Call::Set, 2}, {Call::Set, 5}, {Call::Process, 200},
        {Call::Set, 1}, {Call::Set, 2}, {Call::Process, 312}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(u->kernel().parameter(10), 5.0f);
}

TEST(EffectRender, RampsGoToTheKernelAndViewOptionsTakeTheirValueAtOnce) {
    auto u = spy::makeUnit<spy::Unit>();
    spy::SpyHost h;
    // The fourth argument is the ramp length in frames. The kernel gets it whole, 480 frames,
    // although this buffer ends after 128.
    h.events.param(64, 10, 12, 480);
    h.events.param(64, 905, 2, 480);
    h.events.param(64, 901, 3);    // not published by this unit: stays -1
    h.events.param(64, 906, NAN);  // nonsense from a host: the option's default
    ASSERT_EQ(h.render(*u, 128), noErr);
    auto ramps = spy::only(u->kernel().calls, {Call::Ramp});
    ASSERT_EQ(ramps.size(), 1u);
    EXPECT_EQ(ramps[0].address, 10u);
    EXPECT_EQ(ramps[0].value, 12.0f);
    EXPECT_EQ(ramps[0].frames, 480u);
    // Option n lives at address 900 + n, so the event for 905 is read back as option 5, already at
    // its target 2 despite the ramp length of 480.
    EXPECT_EQ(u->viewOption(5), 2.0f);
    EXPECT_EQ(u->viewOption(1), -1.0f);
    EXPECT_EQ(u->viewOption(6), 1.0f);
    // View options are kept by the unit itself; none of these events may reach the kernel under
    // address 905.
    for (const auto& c : u->kernel().calls) EXPECT_NE(c.address, 905u);
}

TEST(EffectRender, EventAddressesBeyond32BitsReachNoParameter) {
    auto u = spy::makeUnit<spy::Unit>();
    spy::SpyHost h;
    // Cut to 32 bits, these addresses would become 10 and 11, which are real parameters. The
    // second event has a ramp length, so both the set and the ramp path are covered.
    h.events.param(0, (uint64_t(1) << 32) + 10, 7);
    h.events.param(0, (uint64_t(1) << 32) + 11, 7, 64);
    ASSERT_EQ(h.render(*u, 128), noErr);
    EXPECT_TRUE(spy::only(u->kernel().calls, {Call::Set, Call::Ramp}).empty());
    EXPECT_NE(u->kernel().parameter(10), 7.0f);
    EXPECT_NE(u->kernel().parameter(11), 7.0f);
}

// Host time stamps and event times far apart, or a sample time that is no number of frames:
// the slices still cover the buffer exactly (an overflowing distance once made a slice longer
// than the buffer, or a slice of 0 frames that never ended).
TEST(EffectRender, SlicesCoverTheBufferForAnySampleTimeAndEventTime) {
    // The slice lengths in each row add up to 512. An event outside the buffer, early or late,
    // splits nothing, and one at time 100 gives 100 + 412 once the sample time counts as 0.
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
        auto u = spy::makeUnit<spy::Unit>();
        spy::SpyHost h;
        // The distance from sample time to event time can exceed the range of int64_t in the first
        // two rows, so it cannot be had by plain subtraction.
        h.events.param(c.eventTime, 10, 3);
        ASSERT_EQ(h.render(*u, 512, {.sampleTime = c.sampleTime}), noErr);
        std::vector<uint32_t> slices;
        for (const auto& call : spy::only(u->kernel().calls, {Call::Process})) slices.push_back(call.frames);
        EXPECT_EQ(slices, c.slices);
    }
}

TEST(EffectRender, OutputsWithoutMemoryAreProcessedInPlace) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        auto u = std::make_shared<spy::Unit>(spy::kDesc);
        // Both buses are set before allocation, because they refuse a new format afterwards and
        // must agree in channel count.
        for (auto* arr : {u->inputBusses(), u->outputBusses()})
            ASSERT_TRUE((*arr)[0].setFormat(AUAudioFormat::standard(44100, channels)));
        ASSERT_TRUE(u->allocateRenderResources());
        spy::SpyHost h(channels);
        ASSERT_EQ(h.render(*u, 512, {.sampleTime = 0, .inPlace = true}), noErr);
        auto proc = spy::only(u->kernel().calls, {Call::Process});
        ASSERT_EQ(proc.size(), 1u);
        EXPECT_EQ(proc[0].channels, int(channels));
        for (uint32_t c = 0; c < channels; ++c) {
            // The host passed null data pointers, and the unit has to fill them in with the memory
            // it rendered to.
            ASSERT_NE(h.out.buffers[c].data, nullptr);
            EXPECT_EQ(static_cast<const float*>(h.out.buffers[c].data), proc[0].in[c]);
            // The kernel gets the same pointer for input and output, so it must cope with
            // overwriting its source as it goes.
            EXPECT_EQ(proc[0].out[c], proc[0].in[c]);
            EXPECT_EQ(static_cast<float*>(h.out.buffers[c].data)[10], 2.0f * h.input[c][10]);
            // The byte size is set as well: 512 frames of 4-byte floats.
            EXPECT_EQ(h.out.buffers[c].dataByteSize, 512u * 4);
        }
    }
}

TEST(EffectRender, NoOutputBuffersStillAppliesEventsButProcessesNothing) {
    auto u = spy::makeUnit<spy::Unit>();
    spy::SpyHost h;
    h.events.param(10, 10, 4);
    AudioTimeStamp ts;
    AudioBufferList none;
    none.numberBuffers = 0;
    AudioUnitRenderActionFlags f = 0;
    // The render block is called directly here so that a buffer list with no buffers can be handed
    // in.
    EXPECT_EQ(u->renderBlock()(&f, &ts, 64, 0, &none, h.events.head(), h.pull), noErr);
    EXPECT_TRUE(spy::only(u->kernel().calls, {Call::Process}).empty());
    // The event is applied even though no slice was processed, so the parameter is right when
    // output buffers come back.
    EXPECT_EQ(u->kernel().parameter(10), 4.0f);
}

TEST(EffectRender, ZeroFramesPullsButProcessesNothing) {
    auto u = spy::makeUnit<spy::Unit>();
    spy::SpyHost h;
    // With 0 frames the buffer ends where it starts, so an event at time 0 is already at its end
    // and stays unapplied. The input is still pulled once.
    h.events.param(0, 10, 4);
    EXPECT_EQ(h.render(*u, 0), noErr);
    EXPECT_EQ(h.pulls, 1);
    EXPECT_TRUE(u->kernel().calls.empty());
}

TEST(EffectRender, RenderingAllocatesNothing) {
    auto u = spy::makeUnit<spy::TransportUnit>(false);
    u->setMusicalContextBlock([](double* t, double* n, int64_t* d, double* b, int64_t*, double*) {
        *t = 120, *n = 4, *d = 4, *b = 1;
        return true;
    });
    ASSERT_TRUE(u->allocateRenderResources());
    spy::SpyHost h;
    // The list takes in a plain set, a ramp, a view option, a MIDI start (0xFA) and a MIDI clock
    // (0xF8), so that each of these paths runs under the allocation count.
    h.events.param(100, 10, 3);
    h.events.param(200, 20, 500, 64);
    h.events.param(300, 903, 1);
    h.events.midi(310, {0xFA});
    h.events.midi(320, {0xF8});
    // The list is finished and its head taken before counting starts, which keeps its own
    // construction out of the count.
    const AURenderEvent* head = h.events.head();
    u->renderBlock();  // made once, as a host does before rendering
    ostrel::testing::ScopedAllocationCount count;
    // Odd passes render in place and even ones into the host's memory. The sample time stays 0, so
    // the same events fall inside the buffer on each pass.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(h.render(*u, 512, {.sampleTime = 0, .inPlace = i % 2 == 1, .events = head}), noErr);
    EXPECT_EQ(count.count(), 0u);
}

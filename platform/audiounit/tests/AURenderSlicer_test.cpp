// The render slicer every unit renders through: slices at event times, the host time of each
// event, output served in place, the pull into the unit's own buffers.
#include "AURenderSlicer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "UnitRenderHost.h"

using namespace ostrel::au;

namespace {

// What a walk did: "e<value>" for an event (its parameter value), "<frames>@<offset>" for a slice.
std::vector<std::string> walk(double sampleTime, uint32_t frames, ostrel::testing::RenderEvents& events) {
    AudioTimeStamp ts;
    ts.sampleTime = sampleTime;
    std::vector<std::string> seen;
    // Both callbacks append to the same list, so its order is the order in which the slicer made
    // the calls.
    AURenderSlicer(&ts, frames, 48000).run(
        events.head(),
        [&](const AURenderEvent& e) { seen.push_back("e" + std::to_string(int(e.parameter.value))); },
        [&](uint32_t offset, uint32_t n) { seen.push_back(std::to_string(n) + "@" + std::to_string(offset)); });
    return seen;
}

}  // namespace

// Offsets count from the call's first frame. With a start of 1000, events at 1100 and 1300 cut 512
// frames into 100, 200 and 212. The range is half open: for a start of 500 the end is 1012, and an
// event exactly there stays out of this call, while one before the start is applied ahead of frame
// 0.
TEST(AURenderSlicer, SlicesAtEventTimesAndAppliesEventsBeforeTheirSlice) {
    // Subtracting the start from these times overflows int64: kMax - (-1000) and kMin - 1000 both
    // leave its range. The slicer must still take the first as late and the second as early.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* what;
        double sampleTime;
        std::vector<int64_t> times;  // event i has value i
        std::vector<std::string> seen;
    } cases[] = {
        {"no events", 1000, {}, {"512@0"}},
        {"two inside", 1000, {1100, 1300}, {"100@0", "e0", "200@100", "e1", "212@300"}},
        {"before, at the start, same time twice", 500, {400, 500, 500, 700},
         {"e0", "e1", "e2", "200@0", "e3", "312@200"}},
        {"at the end: not applied", 500, {1012, 2000}, {"512@0"}},
        {"event at the end of time", -1000, {kMax}, {"512@0"}},
        {"event at the start of time", 1000, {kMin}, {"e0", "512@0"}},
        {"NaN sample time counts as 0", NAN, {100}, {"100@0", "e0", "412@100"}},
        {"infinite sample time counts as 0", -INFINITY, {100}, {"100@0", "e0", "412@100"}},
        {"sample time beyond 2^62 counts as 0", 1e19, {100}, {"100@0", "e0", "412@100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::testing::RenderEvents events;
        // The value is the event's index, which lets walk() name it. Two events at one time must
        // therefore come out in the order they were added.
        for (size_t i = 0; i < c.times.size(); ++i) events.param(c.times[i], 1, float(i));
        EXPECT_EQ(walk(c.sampleTime, 512, events), c.seen);
    }
    ostrel::testing::RenderEvents early;
    // Start and end are both 0 here, so even an event at the start lies outside the call.
    early.param(0, 1, 0);
    EXPECT_TRUE(walk(0, 0, early).empty()) << "a call of 0 frames applies nothing";
}

TEST(AURenderSlicer, HostTimeOfTheCallAndOfEachEvent) {
    // The clock reads 3 s and the time stamp 2 s, so each result shows which of the two it came
    // from.
    ostrel::platform::ManualHostClock clock(3'000'000'000ull);
    clock.install();
    AudioTimeStamp ts;
    ts.sampleTime = 48000;
    ts.hostTime = 2'000'000'000ull;
    ts.flags = kAudioTimeStampHostTimeValid;
    const AURenderSlicer s(&ts, 512, 48000);
    EXPECT_EQ(s.startSampleTime(), 48000);
    EXPECT_EQ(s.hostTime(), 2'000'000'000ull);
    EXPECT_DOUBLE_EQ(s.hostSeconds(), 2.0);
    // 480 frames at 48000 per second are 0.01 s, added to the call's 2.0 s.
    EXPECT_DOUBLE_EQ(s.hostSecondsAt(48000 + 480), 2.01);
    EXPECT_DOUBLE_EQ(s.hostSecondsAt(0), 2.0);  // before the call: its first frame
    // Without a valid host time the clock's; a sample time no frame count holds counts as 0.
    ts.flags = 0;
    ts.sampleTime = -INFINITY;
    // Dividing by a rate of 0 would give no usable time. With a rate of 1, two frames last 2 s,
    // and on top of the clock's 3 s that makes 5.
    const AURenderSlicer t(&ts, 512, 0);
    EXPECT_EQ(t.hostTime(), 3'000'000'000ull);
    EXPECT_EQ(t.startSampleTime(), 0);
    EXPECT_DOUBLE_EQ(t.hostSecondsAt(2), 5.0);  // a rate below 1 counts as 1
    // A null time stamp is accepted and must still give a finite time.
    EXPECT_TRUE(std::isfinite(AURenderSlicer(nullptr, 64, 48000).hostSecondsAt(100)));
}

TEST(AURenderSlicer, OutputIsServedInPlaceWhereTheHostGivesNoMemory) {
    float in0[4], in1[4], own[4];
    AudioBufferList input{};
    input.numberBuffers = 2;
    input.buffers[0].data = in0;
    input.buffers[1].data = in1;
    // count is the number of channels asked for. leading is how many buffers from the first onward
    // have memory once served, so a gap ends it: three channels from a two-channel input give 2,
    // unless the third brought memory of its own.
    struct Case {
        const char* what;
        std::vector<float*> out;
        uint32_t count;
        std::vector<float*> served;
        uint32_t leading;
    } cases[] = {
        {"none given", {nullptr, nullptr}, 2, {in0, in1}, 2},
        {"own and none", {own, nullptr}, 2, {own, in1}, 2},
        {"only the first counted", {nullptr, nullptr}, 1, {in0, nullptr}, 1},
        {"beyond the input", {nullptr, nullptr, nullptr}, 3, {in0, in1, nullptr}, 2},
        {"after a buffer without memory", {own, nullptr, own}, 3, {own, in1, own}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioBufferList out{};
        out.numberBuffers = uint32_t(c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) out.buffers[i].data = c.out[i];
        EXPECT_EQ(serveOutputInPlace(&out, input, c.count, 4), c.leading);
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(out.buffers[i].data, c.served[i]) << i;
            // Four float frames take 16 bytes. The size is set for each counted buffer, even one
            // left without memory, and stays 0 past the count.
            EXPECT_EQ(out.buffers[i].dataByteSize, i < c.count ? 16u : 0u) << i;
        }
    }
    EXPECT_EQ(serveOutputInPlace(nullptr, input, 2, 4), 0u);
}

TEST(AURenderInput, EveryPullStartsFromTheUnitsOwnBuffers) {
    // Before allocate() there is no list at all, so list() is null rather than an empty list.
    AURenderInput input;
    EXPECT_FALSE(input.allocated());
    EXPECT_EQ(input.list(), nullptr);
    input.allocate(AUAudioFormat::standard(48000, 2), 256);
    ASSERT_TRUE(input.allocated());
    EXPECT_EQ(input.maxFrames(), 256u);
    EXPECT_EQ(input.channelCount(), 2u);
    std::vector<float> hostMemory(256, 0.5f);
    std::vector<void*> offered;
    OSStatus pullStatus = noErr;
    AudioUnitRenderActionFlags flags = 7;
    AudioUnitRenderActionFlags* seenFlags = nullptr;
    // Plays a host that swaps the buffer pointers for its own memory. It records each pointer
    // before replacing it, so offered holds what the unit handed over.
    AURenderPullInputBlock lend = [&](AudioUnitRenderActionFlags* f, const AudioTimeStamp*, AUAudioFrameCount n,
                                      int64_t bus, AudioBufferList* l) -> OSStatus {
        seenFlags = f;
        EXPECT_EQ(bus, 0);
        for (uint32_t c = 0; c < l->numberBuffers; ++c) {
            // Each buffer carries one channel of floats, sized for the frames of this pull and not
            // for the 256 allocated.
            EXPECT_EQ(l->buffers[c].dataByteSize, n * 4);
            offered.push_back(l->buffers[c].data);
            l->buffers[c].data = hostMemory.data();  // the host lends its own memory
        }
        return pullStatus;
    };
    ASSERT_EQ(input.pull(lend, nullptr, 64, &flags), noErr);
    EXPECT_EQ(seenFlags, &flags);
    // After a pull the samples are wherever the list points, so they have to be read through
    // list() and not from the unit's own buffers.
    EXPECT_EQ(input.list()->buffers[1].data, hostMemory.data());
    // The next pull offers the unit's buffers again, not the memory lent last time.
    ASSERT_EQ(input.pull(lend, nullptr, 128, &flags), noErr);
    // Two pulls of two channels: entries 0 and 1 come from the first, 2 and 3 from the second.
    ASSERT_EQ(offered.size(), 4u);
    EXPECT_EQ(offered[2], offered[0]);
    EXPECT_EQ(offered[3], offered[1]);
    EXPECT_NE(offered[0], static_cast<void*>(hostMemory.data()));
    // The block holds pullStatus by reference, so the next pull fails with -50. pull() hands that
    // status back unchanged, and null flags are allowed.
    pullStatus = -50;
    EXPECT_EQ(input.pull(lend, nullptr, 64, nullptr), -50);
    input.deallocate();
    EXPECT_FALSE(input.allocated());
    EXPECT_EQ(input.maxFrames(), 0u);
}

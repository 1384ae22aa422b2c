// The analyzer's Audio Unit as a host meets it: made by its factory, allocated, rendered with
// pulled input and events, its meters, host transport, presets and state.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "AUUserPresetStore.h"
#include "AllocationCounter.h"
#include "PXCorrelationExtensionFactory.h"
#include "HostTime.h"
#include "MainQueue.h"
#include "PXCorrelationExtensionAudioUnit.h"
#include "TempDir.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel::au;
using namespace ostrel::ambrit;

// Both the test tones and the bus formats use this rate, and the hop counts expected below rest on
// it: 2560 frames making 16 hops means 160 frames a hop.
constexpr double kRate = 48000;

std::vector<float> sine(double hz, int frames, float amplitude = 0.5f, double phase = 0) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = amplitude * float(std::sin(2 * M_PI * hz * i / kRate + phase));
    return v;
}

// The shared render host around one unit from the extension's factory: input that the pull
// block copies from `input` at the cycle's offset (a channel without input of its own reads
// channel 0's), output buffers of its own (or none, in place). Events count on the host's own
// axis, 1000 frames ahead of the input.
struct Host : ostrel::testing::UnitRenderHost {
    // Declared before `unit`, so it is destroyed after it: the unit goes away while its main queue
    // and preset folder still exist.
    ostrel::platform::ScopedDrainableMainQueue mainQueue;
    ostrel::testing::TempDir dir;
    std::shared_ptr<PXCorrelationExtensionAudioUnit> unit;

    // Both busses get the same channel count, which allocation demands, and the maximum is set
    // before allocate() because an allocated unit refuses a new one.
    explicit Host(uint32_t channelCount = 2, uint32_t frames = 512)
        : UnitRenderHost(channelCount, frames) {
        PXCorrelationExtensionFactory factory;
        AUError error;
        unit = std::static_pointer_cast<PXCorrelationExtensionAudioUnit>(
            factory.createAudioUnit(PXCorrelationExtensionAudioUnit::kComponent, &error));
        // User presets go into this host's own temporary folder, so presets saved by one test do
        // not show up in another.
        unit->userPresetStore().setFolder((dir / "presets").string());
        EXPECT_TRUE((*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(kRate, channelCount)));
        EXPECT_TRUE((*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(kRate, channelCount)));
        EXPECT_TRUE(unit->setMaximumFramesToRender(frames));
        // Two empty channels, even for a mono host, so a test can assign input[0] and input[1]
        // without resizing.
        input.assign(2, {});
        inputAt = InputAt::SampleTime;
        // The origin, the first sample time and the 1000 in offset() belong together: sample time
        // 1000 reads input[0], and after one cycle of 256 frames sample time 1256 reads
        // input[256]. Change one and the comparisons with the input shift.
        inputOrigin = 1000;
        sampleTime = 1000;
    }
    // Drains the main queue before returning, so that whatever allocation queued there has run
    // when the test goes on. The error is dropped; tests that check its code call the unit
    // directly.
    bool allocate() {
        AUError e;
        const bool ok = unit->allocateRenderResources(&e);
        mainQueue.drain();
        return ok;
    }
    // The frame of the input the next cycle starts at.
    size_t offset() const { return size_t(sampleTime) - 1000; }
    // `time` is on the host's axis, so a frame within the coming cycle is offset() + 1000 + frame.
    // The address 0 and value 64 are fixed, since these events matter for where they split the
    // cycle.
    void addEvent(int64_t time) { events.param(time, 0, 64); }
    // One cycle of `frames` frames from input[offset()]; output into `output` (with a sentinel of
    // -7 past the cycle, which shows overruns) unless inPlace; a host time when not 0.
    OSStatus cycle(uint32_t frames, bool inPlace = false, uint64_t hostTime = 0) {
        // Refilled before each cycle, so -7 left in a buffer means it was not written this time;
        // the sines used here stay within 0.5 and cannot produce it.
        fillOutput(-7.0f);
        return render(*unit, frames,
                      {.hostTime = hostTime ? std::optional<uint64_t>(hostTime) : std::nullopt,
                       .inPlace = inPlace});
    }
};

TEST(PXCorrelationAudioUnit, RenderWithoutResourcesAnswersUninitializedAndTouchesNothing) {
    Host h;
    h.input[0] = sine(440, 512);
    EXPECT_EQ(h.cycle(256), kAudioUnitErr_Uninitialized);
    // No pull means the unit refused before asking for input, not after.
    EXPECT_EQ(h.pulls, 0);
    EXPECT_EQ(h.output[0][0], -7.0f);
    ASSERT_TRUE(h.allocate());
    EXPECT_EQ(h.cycle(256), noErr);
    h.unit->deallocateRenderResources();
    EXPECT_EQ(h.cycle(256), kAudioUnitErr_Uninitialized);
    // The one pull belongs to the successful cycle in between; the refused cycle after
    // deallocation added none.
    EXPECT_EQ(h.pulls, 1);
}

TEST(PXCorrelationAudioUnit, ALargerMaximumAfterAllocationNeverRunsPastThePullBuffer) {
    Host h(2, 256);
    h.input[0] = sine(440, 8192);
    ASSERT_TRUE(h.allocate());
    AUError e;
    // While resources are allocated the setter refuses and keeps 256, the size the unit was
    // allocated for.
    EXPECT_FALSE(h.unit->setMaximumFramesToRender(4096, &e));
    EXPECT_EQ(e.code, kAudioUnitErr_Initialized);
    EXPECT_EQ(h.unit->maximumFramesToRender(), 256u);
    EXPECT_EQ(h.cycle(4096), kAudioUnitErr_TooManyFramesToProcess);
    // 257 is the smallest count over the limit, so this catches a bound that is off by one, which
    // 4096 alone would not.
    EXPECT_EQ(h.cycle(257), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(h.pulls, 0);
    EXPECT_EQ(h.cycle(256), noErr);
    EXPECT_EQ(h.output[0][256], -7.0f);

    // After deallocation the new maximum takes, and the next allocation sizes the buffer to it.
    h.unit->deallocateRenderResources();
    EXPECT_TRUE(h.unit->setMaximumFramesToRender(4096));
    // Zero is refused even without resources and must not replace the 4096 just set, or the full
    // cycle below would fail.
    EXPECT_FALSE(h.unit->setMaximumFramesToRender(0));
    ASSERT_TRUE(h.allocate());
    EXPECT_EQ(h.cycle(4096), noErr);
}

TEST(PXCorrelationAudioUnit, FailuresChangeNoMeter) {
    Host h;
    h.input[0] = sine(440, 1024);
    ASSERT_TRUE(h.allocate());
    // The pull itself fails with this status, and the render call has to hand the same value back
    // to the host.
    h.pullStatus = -50;
    EXPECT_EQ(h.cycle(256), -50);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts;
    // The render block is called directly here in order to give it an empty pull block, which must
    // be answered with an error instead of being called.
    EXPECT_EQ(
        h.unit->renderBlock()(&flags, &ts, 256, 0, &h.out, nullptr, AURenderPullInputBlock{}),
        kAudioUnitErr_NoConnection);
    float peak[2], rms[2];
    // Read once after both failures, so a value left behind by either of them would show up.
    h.unit->readInputMeterPeak(peak, rms);
    EXPECT_EQ(peak[0], 0.0f);
    EXPECT_EQ(rms[0], 0.0f);
}

TEST(PXCorrelationAudioUnit, AllocationNeedsMatchingChannelCounts) {
    Host h;
    // Only the input becomes mono; the output keeps the two channels the constructor gave it, and
    // that mismatch is what allocation must refuse.
    ASSERT_TRUE((*h.unit->inputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 1)));
    AUError e;
    EXPECT_FALSE(h.unit->allocateRenderResources(&e));
    EXPECT_EQ(e.code, kAudioUnitErr_FailedInitialization);
    EXPECT_FALSE(h.unit->renderResourcesAllocated());
    // A failed allocation must not leave the engine running, as the caller has no reason to
    // deallocate afterwards.
    EXPECT_FALSE(h.unit->kernel().engine.running());
    // Pairs of input and output channels: 1 in with 1 out and 2 in with 2 out, which leaves out
    // the mixed layout refused above.
    EXPECT_EQ(h.unit->channelCapabilities(), (std::vector<int>{1, 1, 2, 2}));
}

TEST(PXCorrelationAudioUnit, PassesAudioThroughAcrossEventSplits) {
    struct Case {
        const char* name;
        bool inPlace;
        std::vector<int64_t> events;  // relative to the cycle's first frame
    };
    // In the last row -50 lies before the cycle, 0 on its first frame, the repeated 37 would make
    // an empty slice, 200 is an ordinary split, and 300 and 5000 lie past the 256 frames.
    const Case cases[] = {
        {"buffers, no events", false, {}},
        {"in place", true, {}},
        {"mid-cycle event", false, {100}},
        {"events before, twice at one time, past the end", false, {-50, 0, 37, 37, 200, 300, 5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so the engine's hop count starts from zero and 16 can be
        // expected exactly.
        Host h;
        h.input[0] = sine(440, 2560);
        h.input[1] = sine(660, 2560, 0.25f);
        ASSERT_TRUE(h.allocate());
        AmbritSnapshot snap{};
        h.unit->readSnapshot(&snap);  // open the engine's intake
        for (int k = 0; k < 10; ++k) {
            h.events.clear();
            for (int64_t t : c.events) {
                // Moves the relative time onto the host's axis: in the second cycle, where
                // offset() is 256, the event at 37 gets the time 1293.
                h.addEvent(int64_t(h.offset()) + 1000 + t);
            }
            // Taken before the cycle, because rendering moves the sample time on and offset()
            // would then point at the next cycle's input.
            const size_t at = h.offset();
            ASSERT_EQ(h.cycle(256, c.inPlace), noErr);
            for (uint32_t ch = 0; ch < 2; ++ch) {
                for (size_t i = 0; i < 256; ++i) {
                    // Compared for exact equality: the samples must come through unchanged, with
                    // no gap or repeat where an event splits the cycle.
                    ASSERT_EQ(h.outputOf(ch)[i], h.input[ch][at + i]) << ch << " " << i;
                }
            }
            if (!c.inPlace) {
                EXPECT_EQ(h.output[0][256], -7.0f);
            }
        }
        // Every frame reached the engine once: 2560 frames are 16 hops at 48 kHz.
        bool got = false;
        // The engine analyses on its own thread, so the test polls for up to about a second. It
        // waits for exactly 16 hops: a dropped slice would leave fewer, and a slice fed twice
        // could give more.
        for (int i = 0; i < 500; ++i) {
            if (h.unit->readSnapshot(&snap) && snap.hops == 16) {
                got = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(got) << snap.hops;
    }
}

// A sample time no frame count holds (once converted to int64_t, undefined) counts as the cycle's
// own position, 0: an event at 100 splits the cycle there, as in a call at sample time 0, which
// the input meter's per-slice smoothing shows. Rows from fuzzing render-event lists.
TEST(PXCorrelationAudioUnit, UnusableSampleTimesCountAsTheCyclesOwnPosition) {
    // The smoothed rms depends on how the cycle was cut, so one number tells whether the event at
    // 100 split the 256 frames into 100 and 156 or left them whole.
    auto meterAfter = [](double sampleTime) {
        Host h;
        h.input[0] = sine(440, 512);
        EXPECT_TRUE(h.allocate());
        h.events.param(100, kParamView, 1);
        EXPECT_EQ(h.render(*h.unit, 256, {.sampleTime = sampleTime}), noErr);
        float peak[2], rms[2];
        h.unit->readInputMeterPeak(peak, rms);
        return rms[0];
    };
    const float atZero = meterAfter(0);
    // This inequality gives the loop below its meaning: if split and unsplit cycles metered alike,
    // the equal values there would prove nothing.
    EXPECT_NE(atZero, meterAfter(-1000));  // the event lies after the cycle: one slice
    // The last value lies just below the int64_t minimum of about -9.22e18, so it is finite and
    // still does not fit; 1e300 is far beyond the other end.
    for (double t : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -9.3e18})
        EXPECT_EQ(meterAfter(t), atZero) << t;
}

TEST(PXCorrelationAudioUnit, MetersInputAndMidSide) {
    Host h(2, 4800);
    h.input[0] = sine(1000, 48000, 0.5f);
    h.input[1] = std::vector<float>(48000, 0.0f);
    ASSERT_TRUE(h.allocate());
    // Ten cycles of 4800 frames are one second at 48 kHz and use up the whole input.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(h.cycle(4800), noErr);
    float peak[2], rms[2];
    h.unit->readInputMeterPeak(peak, rms);
    EXPECT_NEAR(peak[0], 0.5f, 1e-3);
    EXPECT_EQ(peak[1], 0.0f);
    EXPECT_NEAR(rms[0], 0.5f / std::sqrt(2.0f), 0.01f);  // 1 s of a 300 ms smoothing
    // No cycle runs between the two reads, so any difference comes from the first read itself: it
    // clears the peak and leaves the rms.
    h.unit->readInputMeterPeak(peak, rms);
    EXPECT_EQ(peak[0], 0.0f);  // read and reset
    EXPECT_GT(rms[0], 0.3f);   // the mean square stays published

    // Right silent: mid and side are both half the left.
    h.unit->readMidSideMeterPeak(peak, rms);
    // With the right channel silent, (0.5 + 0) / 2 and (0.5 - 0) / 2 both give a crest of 0.25.
    EXPECT_NEAR(peak[0], 0.25f, 1e-3);
    EXPECT_NEAR(peak[1], 0.25f, 1e-3);
    EXPECT_NEAR(rms[0], rms[1], 1e-6);
}

TEST(PXCorrelationAudioUnit, MonoMetersBothEntriesAndAnalysesIdenticalChannels) {
    Host h(1, 512);
    h.input[0] = sine(1000, 48000, 0.5f);
    ASSERT_TRUE(h.allocate());
    AmbritSnapshot snap{};
    h.unit->readSnapshot(&snap);
    // 90 cycles of 512 frames are 46080 frames, or 288 hops of 160, so the 250 hops waited for
    // below are within reach.
    for (int i = 0; i < 90; ++i) ASSERT_EQ(h.cycle(512), noErr);
    float peak[2], rms[2];
    h.unit->readInputMeterPeak(peak, rms);
    EXPECT_NEAR(peak[0], 0.5f, 1e-3);
    EXPECT_EQ(peak[1], peak[0]);
    EXPECT_EQ(rms[1], rms[0]);
    for (int i = 0; i < 500 && !(h.unit->readSnapshot(&snap) && snap.hops >= 250); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(snap.hops, 250u);
    // Exact equality holds because both analysed channels carry the same samples: left power,
    // right power and cross term come from the same numbers, which is a correlation of 1 in each
    // band.
    for (int b = 0; b < snap.bands; ++b) {
        EXPECT_EQ(snap.ll[b], snap.rr[b]) << b;
        EXPECT_EQ(snap.lr[b], snap.ll[b]) << b;
    }
}

TEST(PXCorrelationAudioUnit, BypassPassesAudioAndFeedsNothing) {
    Host h;
    h.input[0] = sine(1000, 4096, 0.5f);
    ASSERT_TRUE(h.allocate());
    // One cycle before bypass puts a nonzero rms in the meter, and the read after it clears the
    // peak. A peak seen later could therefore only come from bypassed audio.
    ASSERT_EQ(h.cycle(512), noErr);
    float peak[2], rms[2];
    h.unit->readInputMeterPeak(peak, rms);
    const float heldRms = rms[0];
    AmbritSnapshot snap{};
    // Opens the intake, so that the zero hops at the end are due to the bypass and not to a paused
    // engine. The cycle above ran before this and does not count either.
    h.unit->readSnapshot(&snap);

    h.unit->setShouldBypassEffect(true);
    EXPECT_TRUE(h.unit->shouldBypassEffect());
    for (int i = 0; i < 4; ++i) {
        const size_t at = h.offset();
        ASSERT_EQ(h.cycle(512), noErr);
        for (size_t k = 0; k < 512; ++k) ASSERT_EQ(h.outputOf(0)[k], h.input[0][at + k]);
    }
    h.unit->readInputMeterPeak(peak, rms);
    EXPECT_EQ(peak[0], 0.0f);
    EXPECT_EQ(rms[0], heldRms);
    // Gives the worker time to show a mistake: the four bypassed cycles hold 2048 frames, which
    // would make 12 hops if they were fed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    h.unit->readSnapshot(&snap);
    EXPECT_EQ(snap.hops, 0u);
}

TEST(PXCorrelationAudioUnit, SnapshotReadsKeepTheIntakeOpenButNullDoesNot) {
    Host h;
    h.input[0] = sine(1000, 4096, 0.5f);
    ASSERT_TRUE(h.allocate());
    EXPECT_FALSE(h.unit->readSnapshot(nullptr));
    ASSERT_EQ(h.cycle(512), noErr);
    // Neither the null read nor the rendered cycle has opened the intake; the read into a real
    // snapshot below does.
    EXPECT_TRUE(h.unit->kernel().engine.paused());
    AmbritSnapshot snap{};
    h.unit->readSnapshot(&snap);
    EXPECT_FALSE(h.unit->kernel().engine.paused());
}

// --- host transport --------------------------------------------------------------------------

struct Context {
    // What the musical context block returns. The other values are written even when this is
    // false, so a test can show that the unit discards them because of the answer alone.
    bool answers = true;
    double tempo = 120, numerator = 4, beat = 0, downbeat = 0;
    int64_t denominator = 4;
    // Decides whether a transport block is set at all. Without one the unit takes a valid context
    // as playing; with one, the moving flag decides.
    bool hasTransport = false;
    uint32_t transportFlags = 0;
};

// Runs one 256-frame cycle on a new host and returns what the unit published in the host slot. The
// blocks keep the pointer `c`, so the context must outlive this call; null sets no blocks.
QelBeatTransport transportAfterOneCycle(const Context* c, uint64_t hostTime = 0) {
    Host h;
    h.input[0] = sine(100, 512);
    if (c) {
        h.unit->setMusicalContextBlock([c](double* tempo, double* num, int64_t* den, double* beat,
                                           int64_t* next, double* downbeat) {
            *tempo = c->tempo;
            *num = c->numerator;
            *den = c->denominator;
            *beat = c->beat;
            *next = 0;
            *downbeat = c->downbeat;
            return c->answers;
        });
        if (c->hasTransport)
            h.unit->setTransportStateBlock([c](uint32_t* flags, double*, double*, double*) {
                *flags = c->transportFlags;
                return true;
            });
    }
    EXPECT_TRUE(h.allocate());
    EXPECT_EQ(h.cycle(256, false, hostTime), noErr);
    return qel_beat_read_slot(&h.unit->beatShared()->host);
}

TEST(PXCorrelationAudioUnit, HostTransportReadings) {
    struct Case {
        const char* name;
        Context c;
        int source, playing, numerator, denominator;
        double tempo, bar, barsPerSecond;
    };
    // Leaves hasTransport false; the transport rows below copy such a context and change it.
    auto ctx = [](double tempo, double num, int64_t den, double beat, double downbeat = 0) {
        Context c;
        c.tempo = tempo;
        c.numerator = num;
        c.denominator = den;
        c.beat = beat;
        c.downbeat = downbeat;
        return c;
    };
    Context stopped = ctx(120, 4, 4, 8);
    stopped.hasTransport = true;
    Context moving = stopped;
    moving.transportFlags = AUHostTransportStateMoving;
    Context silent = ctx(120, 4, 4, 8);
    silent.answers = false;
    // A bar lasts numerator * 4 / denominator beats: 6/8 gives 3, so beat 9 is bar 3 and 90 / 60 /
    // 3 is 0.5 bars a second. With a downbeat, 12 / 3 = 4 whole bars plus (13.5 - 12) / 3 = 0.5
    // give 4.5. Unusable readings fall back to source 0, 4/4 and zeros, while a stopped transport
    // keeps its bar and only its rate is 0.
    const Case cases[] = {
        {"4/4 at beat 8", ctx(120, 4, 4, 8), 1, 1, 4, 4, 120, 2, 0.5},
        {"numerator 7.6 is 8", ctx(120, 7.6, 4, 16), 1, 1, 8, 4, 120, 2, 0.25},
        {"denominator 0 is 4", ctx(120, 3, 0, 6), 1, 1, 3, 4, 120, 2, 120.0 / 60 / 3},
        {"denominator 128 is 4", ctx(120, 3, 128, 6), 1, 1, 3, 4, 120, 2, 120.0 / 60 / 3},
        {"6/8: three beats per bar", ctx(90, 6, 8, 9), 1, 1, 6, 8, 90, 3, 90.0 / 60 / 3},
        // The downbeat of a bar in 3/4 after bars of 4/4: bar 3 starts at beat 12.
        {"downbeat places the bar", ctx(120, 3, 4, 13.5, 12), 1, 1, 3, 4, 120, 0.5 + 4,
         120.0 / 60 / 3},
        {"tempo 1000 is invalid", ctx(1000, 4, 4, 8), 0, 0, 4, 4, 0, 0, 0},
        {"tempo 0 is invalid", ctx(0, 4, 4, 8), 0, 0, 4, 4, 0, 0, 0},
        {"beat not finite", ctx(120, 4, 4, INFINITY), 0, 0, 4, 4, 0, 0, 0},
        {"context answers false", silent, 0, 0, 4, 4, 0, 0, 0},
        {"transport stopped", stopped, 1, 0, 4, 4, 120, 2, 0},
        {"transport moving", moving, 1, 1, 4, 4, 120, 2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QelBeatTransport t = transportAfterOneCycle(&c.c);
        EXPECT_EQ(t.source, c.source);
        EXPECT_EQ(t.playing, c.playing);
        EXPECT_EQ(t.numerator, c.numerator);
        EXPECT_EQ(t.denominator, c.denominator);
        EXPECT_DOUBLE_EQ(t.tempo, c.tempo);
        EXPECT_NEAR(t.bar, c.bar, 1e-9);
        EXPECT_NEAR(t.barsPerSecond, c.barsPerSecond, 1e-9);
    }
}

TEST(PXCorrelationAudioUnit, WithoutAContextTheHostSlotStillCarriesTheTime) {
    // The host time counts nanoseconds, so 3'000'000'000 is published as 3.0 seconds.
    const QelBeatTransport stamped = transportAfterOneCycle(nullptr, 3'000'000'000ull);
    EXPECT_EQ(stamped.source, 0);
    EXPECT_EQ(stamped.numerator, 4);
    EXPECT_EQ(stamped.denominator, 4);
    EXPECT_EQ(stamped.tempo, 0.0);
    EXPECT_DOUBLE_EQ(stamped.seconds, 3.0);
    EXPECT_DOUBLE_EQ(stamped.updated, 3.0);

    // No host time in the stamp: the clock's.
    ostrel::platform::ManualHostClock clock(7'000'000'000ull);
    // Installed before the cycle runs, because a cycle without a host time takes the time from the
    // clock during rendering.
    clock.install();
    EXPECT_DOUBLE_EQ(transportAfterOneCycle(nullptr).seconds, 7.0);
}

// --- parameters, presets, state --------------------------------------------------------------

TEST(PXCorrelationAudioUnit, TreeValuesReachTheEngine) {
    Host h;
    auto tree = h.unit->parameterTree();
    tree->parameterWithAddress(kParamBanks)->setValue(300);
    tree->parameterWithAddress(kParamSpacing)->setValue(1);
    EXPECT_EQ(tree->parameterWithAddress(kParamBanks)->value(), 256.0f);  // held to its row
    ASSERT_TRUE(h.allocate());
    AmbritSnapshot snap{};
    bool got = false;
    for (int i = 0; i < 500 && !got; ++i) {
        // Reads answer false until the engine has published a snapshot, so the test retries for up
        // to about a second.
        got = h.unit->readSnapshot(&snap);
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(snap.bands, 256);  // rounded and held to 4..256
    EXPECT_NEAR(snap.edges[1] - snap.edges[0], snap.edges[2] - snap.edges[1], 0.01);  // linear
    // The time parameter was not touched: it stands at 100 sixtieths of a second, about 1.67 s.
    EXPECT_FLOAT_EQ(snap.tauSeconds, 100.0f / 60);

    tree->parameterWithAddress(kParamTime)->setValue(0.5f);  // held to the row's 2 sixtieths
    for (int i = 0; i < 500; ++i) {
        // The old value is about 1.67 and the new one about 0.033, so anything below 1 shows that
        // the change has reached the engine.
        if (h.unit->readSnapshot(&snap) && snap.tauSeconds < 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FLOAT_EQ(snap.tauSeconds, 2.0f / 60);
}

TEST(PXCorrelationAudioUnit, FactoryPresetsApplyOnlyTheirPairs) {
    Host h;
    auto tree = h.unit->parameterTree();
    ASSERT_EQ(h.unit->factoryPresets().size(), 12u);
    EXPECT_EQ(h.unit->factoryPresets()[10]->name, "Mid / Side input");
    // Puts each parameter at its minimum first, so a value the preset changes without listing it
    // would differ from `before`.
    for (uint64_t a = 0; a < 16; ++a)
        tree->parameterWithAddress(a)->setValue(tree->parameterWithAddress(a)->minValue());
    std::vector<float> before;
    for (uint64_t a = 0; a < 16; ++a) before.push_back(tree->parameterWithAddress(a)->value());

    h.unit->setCurrentPreset(h.unit->factoryPresets()[10]);
    for (uint64_t a = 0; a < 16; ++a) {
        const float v = tree->parameterWithAddress(a)->value();
        const float expected = a == kParamSource ? 1.0f
                               : a == kParamView ? 0.0f
                               : a == kParamTime ? 60.0f
                                                 : before[a];
        EXPECT_EQ(v, expected) << a;
    }
    EXPECT_EQ(h.unit->currentPreset(), h.unit->factoryPresets()[10]);
    EXPECT_EQ(h.unit->kernel().parameter(kParamSource), 1.0f);

    // The list has twelve presets, so 12 is the first number past its last index.
    h.unit->setCurrentPreset(AUAudioUnitPreset::make(12, "none"));  // unknown: ignored
    EXPECT_EQ(h.unit->currentPreset(), h.unit->factoryPresets()[10]);
    h.unit->setCurrentPreset(nullptr);
    EXPECT_FALSE(h.unit->currentPreset());
}

TEST(PXCorrelationAudioUnit, StateCarriesEveryValueAndThePreset) {
    Host a;
    a.unit->setCurrentPreset(a.unit->factoryPresets()[6]);
    // Changed after the preset was chosen, so the state has to carry the values themselves;
    // reapplying preset 6 by its number would not be sure to bring back the 33.
    a.unit->parameterTree()->parameterWithAddress(kParamHistoryLength)->setValue(33);
    const PlistDictionary state = a.unit->fullState();
    EXPECT_EQ(state.at("ambritPresetName").string(), "Low end mono check");
    EXPECT_TRUE(state.at("ambritPresetNumber").isInteger());
    EXPECT_EQ(state.at("ambritPresetNumber").toInteger(), 6);

    Host b;
    int heard = 0;
    b.unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress, AUValue) { ++heard; });
    b.unit->setFullState(state);
    // One call for each of the 16 parameters during the load itself, before anything queued has
    // run.
    EXPECT_EQ(heard, 16);
    b.mainQueue.drain();  // the all-values notice passes every value through again
    EXPECT_EQ(heard, 32);
    for (uint64_t addr = 0; addr < 16; ++addr)
        EXPECT_EQ(b.unit->parameterTree()->parameterWithAddress(addr)->value(),
                  a.unit->parameterTree()->parameterWithAddress(addr)->value())
            << addr;
    // Asks the kernel and not the tree, to show that the loaded value also reached the rendering
    // side.
    EXPECT_EQ(b.unit->kernel().parameter(kParamFreqHi), 500.0f);
    ASSERT_TRUE(b.unit->currentPreset());
    EXPECT_EQ(b.unit->currentPreset()->name, "Low end mono check");
    EXPECT_EQ(b.unit->currentPreset()->number, 6);

    // No current preset: no keys.
    b.unit->setCurrentPreset(nullptr);
    EXPECT_EQ(b.unit->fullState().count("ambritPresetName"), 0u);
}

// Values outside their rows (rows from fuzzing the unit's full state) are held to them (the high
// edge down to the 500 Hz of a factory preset), so a state saved after loading one loads again to
// the same values: 2e126 once became infinity, saved as null.
TEST(PXCorrelationAudioUnit, StateValuesOutsideTheirRowsSaveAndLoadStably) {
    struct Case {
        AUParameterAddress address;
        double stated;
        float held;
    } cases[] = {
        {kParamBanks, 2e126, 256},       {kParamTime, -1e300, 2},   {kParamFreqLo, 1e39, 1000},
        {kParamFreqHi, -5, 500},         {kParamHoldDecay, NAN, 0.5f}, {kParamWarn, -1e30, -1},
        {kParamHistoryLength, 1e9, 60},  {kParamShowValues, 7, 1},
    };
    // Replaces the whole "parameters" entry with just the rows above, inside an otherwise genuine
    // state. NaN is nearer to neither end of a row, so its result of 0.5 is worth pinning down.
    Host a;
    PlistDictionary params;
    for (const auto& c : cases) params[parameterStateKey(c.address)] = c.stated;
    PlistDictionary state = a.unit->fullState();
    state["parameters"] = params;
    a.unit->setFullState(state);
    for (const auto& c : cases)
        EXPECT_EQ(a.unit->parameterTree()->parameterWithAddress(c.address)->value(), c.held) << c.address;

    // Goes through JSON text because that is where a non-finite value gets lost: JSON has no
    // number for infinity or NaN.
    auto saved = PlistValue::fromJson(PlistValue(a.unit->fullState()).toJson());
    ASSERT_TRUE(saved);
    Host b;
    b.unit->setFullState(saved->dictionary());
    for (uint64_t addr = 0; addr < 16; ++addr) {
        EXPECT_TRUE((*saved)["parameters"][parameterStateKey(addr)].isNumber()) << addr;
        EXPECT_EQ(b.unit->parameterTree()->parameterWithAddress(addr)->value(),
                  a.unit->parameterTree()->parameterWithAddress(addr)->value())
            << addr;
    }
}

TEST(PXCorrelationAudioUnit, StateWithAUserPresetNumberRestoresNameAndNumberOnly) {
    Host h;
    PlistDictionary state = h.unit->fullState();
    state["ambritPresetName"] = "Mine";
    // Negative numbers mark user presets. Nothing was saved in this host's folder, so name and
    // number must come back from the state without a stored preset behind them.
    state["ambritPresetNumber"] = int64_t(-3);
    h.unit->setFullState(state);
    ASSERT_TRUE(h.unit->currentPreset());
    EXPECT_EQ(h.unit->currentPreset()->name, "Mine");
    EXPECT_EQ(h.unit->currentPreset()->number, -3);

    // Keys of the wrong kinds leave the current preset as it is.
    PlistDictionary odd = h.unit->fullState();
    // The kinds are swapped, a number for the name and text for the number, so neither key can be
    // used.
    odd["ambritPresetName"] = int64_t(4);
    odd["ambritPresetNumber"] = "four";
    h.unit->setFullState(odd);
    EXPECT_EQ(h.unit->currentPreset()->name, "Mine");
}

TEST(PXCorrelationAudioUnit, UserPresetsSaveAndRestore) {
    Host h;
    EXPECT_TRUE(h.unit->supportsUserPresets());
    auto banks = h.unit->parameterTree()->parameterWithAddress(kParamBanks);
    banks->setValue(48);
    ASSERT_TRUE(h.unit->saveUserPreset(AUAudioUnitPreset{-1, "Wide"}));
    // Moves the value away from 48, so that finding 48 again after the preset is chosen proves it
    // was restored.
    banks->setValue(8);
    const auto users = h.unit->userPresets();
    ASSERT_EQ(users.size(), 1u);
    h.unit->setCurrentPreset(users[0]);
    EXPECT_EQ(banks->value(), 48.0f);
    EXPECT_EQ(h.unit->kernel().parameter(kParamBanks), 48.0f);
    EXPECT_EQ(h.unit->currentPreset()->name, "Wide");
    EXPECT_EQ(h.unit->currentPreset()->number, -1);
}

// --- real-time rules -------------------------------------------------------------------------

TEST(PXCorrelationAudioUnit, RenderAllocatesNothing) {
    Host h(2, 512);
    h.input[0] = sine(440, 48000);
    h.input[1] = sine(550, 48000);
    Context c;
    h.unit->setMusicalContextBlock(
        [&c](double* tempo, double* num, int64_t* den, double* beat, int64_t*, double* downbeat) {
            *tempo = c.tempo, *num = c.numerator, *den = c.denominator, *beat = c.beat,
            *downbeat = c.downbeat;
            return true;
        });
    ASSERT_TRUE(h.allocate());
    AmbritSnapshot snap{};
    // With the intake open, the cycles counted below include the work of feeding the engine.
    h.unit->readSnapshot(&snap);
    ASSERT_EQ(h.cycle(512), noErr);  // the first call sets the output vectors up
    // Built once, outside the counted stretch, because adding events may allocate; the loop only
    // rewrites their times.
    ostrel::testing::RenderEvents events;
    events.param(0, 0, 64).param(0, 0, 64);
    uint64_t allocations = 0;
    for (int k = 0; k < 20; ++k) {
        const int64_t start = int64_t(h.sampleTime);
        // Splits at 100 and 300 cut the 512 frames into slices of 100, 200 and 212, so event
        // handling is part of what is counted.
        events.event(0).head.eventSampleTime = start + 100;
        events.event(1).head.eventSampleTime = start + 300;
        ostrel::testing::ScopedAllocationCount count;
        const OSStatus st = h.render(*h.unit, 512, {.events = events.head()});
        // Read right after the render call and before the assertion, so that nothing the test
        // macros allocate is counted against the unit.
        allocations += count.count();
        ASSERT_EQ(st, noErr);
    }
    EXPECT_EQ(allocations, 0u);
}

}  // namespace

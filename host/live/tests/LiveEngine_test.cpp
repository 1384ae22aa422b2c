// The live engine against the test JACK server: a spy unit shows what the render block is handed
// (slices, time stamps, MIDI events, transport and musical context) and that a cycle allocates
// nothing; the equalizer's extension runs live between a tone client and a capture.
#include "LiveEngine.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#ifndef OSTREL_LIVE_TSAN
#include "AllocationCounter.h"
#endif
#include "HostSession.h"
#include "Jack.h"
#include "JackTestSupport.h"
#include "LiveTestClients.h"
#include "MainQueue.h"

namespace {

using namespace ostrel;
using namespace ostrel::au;
using ostrel::audio::testing::ToneOptions;
using ostrel::audio::testing::ToneProcess;
using ostrel::audio::testing::uniqueName;
using namespace ostrel::host::testing;

// The render thread's allocations so far (0 where they are not counted).
uint64_t allocationsSoFar() {
#ifndef OSTREL_LIVE_TSAN
    return ostrel::testing::threadAllocationCount();
#else
    return 0;
#endif
}

// In the ThreadSanitizer build, tests where two clients of this process pass port buffers to each
// other skip: JACK hands the buffers over through its own synchronisation, which the sanitizer
// cannot see, so every such hand-over would be reported.
#ifdef OSTREL_LIVE_TSAN
#define SKIP_WHEN_CLIENTS_SHARE_BUFFERS()                                                    \
    GTEST_SKIP() << "port buffers between clients of one process are synchronised by JACK, " \
                    "unseen by ThreadSanitizer"
#else
// Expands to a harmless expression, so the call with its semicolon is a valid statement in both
// builds.
#define SKIP_WHEN_CLIENTS_SHARE_BUFFERS() (void)0
#endif

// What one render call saw.
struct Call {
    uint32_t frames;
    double sampleTime;
    uint64_t allocations;  // the render thread's allocation count on entry
    // Counts all events of the call, while the arrays below keep the first four; readers must stop
    // at four as well.
    uint32_t eventCount;
    int64_t eventOffset[4];  // eventSampleTime - sampleTime
    uint8_t eventStatus[4];
    uint16_t eventLength[4];
    // False when the unit has no context block or the block reports none; the musical fields then
    // show nothing about the host.
    bool hasContext;
    double tempo, numerator, beat, downbeat;
    int64_t denominator, toNextBeat;
    uint32_t transportFlags;
    double samplePosition;
};

// Passes its input through and records every call into a fixed array (the render thread writes,
// the test reads up to `count`).
class SpyUnit final : public AUAudioUnit {
public:
    static constexpr AudioComponentDescription kDesc{fourCC("aufx"), fourCC("spy "), fourCC("Test"),
                                                     0, 0};
    // Zero accepts the limit the host sets. Another value, such as 256, becomes a fixed limit that
    // forces the engine to slice longer cycles.
    explicit SpyUnit(uint32_t keptMaxFrames = 0)
        : AUAudioUnit(kDesc), keptMaxFrames_(keptMaxFrames) {
        // Both busses begin as 44100 Hz stereo. Starting the engine replaces the rate with the
        // server's and keeps the two channels, which decide how many ports are registered.
        inputs_ = std::make_unique<AUAudioUnitBusArray>(
            this, AUAudioUnitBusTypeInput,
            std::vector{std::make_shared<AUAudioUnitBus>(AUAudioFormat::standard(44100, 2))});
        outputs_ = std::make_unique<AUAudioUnitBusArray>(
            this, AUAudioUnitBusTypeOutput,
            std::vector{std::make_shared<AUAudioUnitBus>(AUAudioFormat::standard(44100, 2))});
        // Sized once, before rendering begins, so that recording a call neither allocates on the
        // render thread nor moves entries the test is reading.
        calls_.resize(kCapacity);
    }
    AUAudioUnitBusArray* inputBusses() override { return inputs_.get(); }
    AUAudioUnitBusArray* outputBusses() override { return outputs_.get(); }
    // Converts frames to the seconds that the property uses: 256 frames at 48000 Hz are about
    // 0.00533 s. The rate is read at each call, so it follows the change made at start.
    double latency() const override { return latencyFrames_ / (*outputs_)[0].format().sampleRate; }
    // Changes the latency and announces it, as units do.
    void setLatencyFrames(uint32_t frames) {
        // The new value must be stored between the two notices, so that whoever hears the second
        // one reads the new latency.
        willChangeValueForKey(kAUKeyLatency);
        latencyFrames_ = frames;
        didChangeValueForKey(kAUKeyLatency);
    }
    // A unit that keeps its own slice limit (refuses the host's).
    AUAudioFrameCount maximumFramesToRender() const override {
        return keptMaxFrames_ ? keptMaxFrames_ : AUAudioUnit::maximumFramesToRender();
    }
    bool setMaximumFramesToRender(AUAudioFrameCount frames, AUError* error) override {
        // The refusal does not stop the engine from starting; it has to read back
        // maximumFramesToRender() and cut its cycles to that.
        if (keptMaxFrames_) return setError(error, kAudioUnitErr_Initialized, "kept");
        return AUAudioUnit::setMaximumFramesToRender(frames, error);
    }

    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                      AUAudioFrameCount frames, int64_t, AudioBufferList* out,
                      const AURenderEvent* events, const AURenderPullInputBlock& pull) -> OSStatus {
            // Taken before anything else in the call. The difference between two calls' counts
            // therefore covers the earlier call's body, the engine's work and the JACK cycle
            // between them.
            const uint64_t allocations = allocationsSoFar();
            // Rejected before it is recorded, so a slice that is too long shows up as a render
            // error and not as a call.
            if (frames > maximumFramesToRender()) return kAudioUnitErr_TooManyFramesToProcess;
            // Lets a test inject a failure. It returns before recording and before touching the
            // output, so count() stands still while it is set.
            if (const OSStatus s = failWith.load(); s != noErr) return s;
            // Relaxed is enough for this load because the render thread is the one that writes the
            // counter.
            const size_t k = count_.load(std::memory_order_relaxed);
            // Once the array is full, recording stops and the audio goes on. With 256-frame slices
            // at 48000 Hz that is after 16384 calls, about 87 seconds.
            if (k < kCapacity) {
                Call& c = calls_[k];
                c = Call{};
                c.frames = frames;
                c.sampleTime = ts->sampleTime;
                c.allocations = allocations;
                for (const AURenderEvent* e = events; e; e = e->head.next) {
                    if (c.eventCount < 4) {
                        // Event times are absolute, like the slice's own time stamp. An event at
                        // sample 716 in a slice that starts at 512 gets offset 204.
                        c.eventOffset[c.eventCount] =
                            e->head.eventSampleTime - int64_t(ts->sampleTime);
                        c.eventStatus[c.eventCount] = e->MIDI.data[0];
                        c.eventLength[c.eventCount] = e->MIDI.length;
                    }
                    ++c.eventCount;
                }
                // Asked in each slice and not once per cycle, so the test can see whether the
                // position moves on between the slices of one cycle.
                if (musicalContextBlock())
                    c.hasContext = musicalContextBlock()(&c.tempo, &c.numerator, &c.denominator,
                                                         &c.beat, &c.toNextBeat, &c.downbeat);
                if (transportStateBlock())
                    transportStateBlock()(&c.transportFlags, &c.samplePosition, nullptr, nullptr);
                // The release store comes after the entry is filled and pairs with the acquire in
                // count(): a reader that sees k + 1 also sees all of call k.
                count_.store(k + 1, std::memory_order_release);
            }
            // Ask for the host's memory and pass it on: the engine must hand over a copy.
            AudioBufferList in = *out;
            // Only the copied list loses its pointers; the output list keeps its own until the
            // loop below replaces them.
            for (uint32_t ch = 0; ch < in.numberBuffers; ++ch) in.buffers[ch].data = nullptr;
            if (const OSStatus s = pull(flags, ts, frames, 0, &in); s != noErr) return s;
            for (uint32_t ch = 0; ch < out->numberBuffers; ++ch) {
                auto* x = static_cast<float*>(in.buffers[ch].data);
                for (uint32_t i = 0; i < frames; ++i) x[i] *= -1.0f;  // in place, as effects do
                // The output is pointed at the pulled memory instead of being filled, so the
                // signal reaches the ports only if the host reads these pointers after the call.
                out->buffers[ch].data = x;
            }
            return noErr;
        };
    }

    // Entries below the returned number are complete and are not written again, so call() may read
    // them while rendering goes on.
    size_t count() const { return count_.load(std::memory_order_acquire); }
    const Call& call(size_t i) const { return calls_[i]; }
    // Set by the test while the render thread is running, hence atomic; noErr means render
    // normally.
    std::atomic<OSStatus> failWith{noErr};

private:
    static constexpr size_t kCapacity = 1 << 14;
    uint32_t keptMaxFrames_;
    uint32_t latencyFrames_ = 0;
    std::unique_ptr<AUAudioUnitBusArray> inputs_, outputs_;
    std::vector<Call> calls_;
    std::atomic<size_t> count_{0};
};

// --- Set-up ------------------------------------------------------------------------------------

TEST(LiveEngine, OpensPortsForTheUnitAtTheServersRateAndGivesEverythingBackOnStop) {
    OSTREL_REQUIRE_JACK();
    // Declared before the engine and so destroyed after it, which matters because the engine's
    // destructor still gives things back to the unit.
    SpyUnit unit;
    std::string why;
    auto engine = host::LiveEngine::start(unit, uniqueName("live-ports"), &why);
    ASSERT_TRUE(engine) << why;
    const std::string client = engine->clientName();
    EXPECT_EQ(engine->inputPorts(), (std::vector<std::string>{client + ":in_1", client + ":in_2"}));
    EXPECT_EQ(engine->outputPorts(),
              (std::vector<std::string>{client + ":out_1", client + ":out_2"}));
    EXPECT_EQ(engine->midiInputPort(), client + ":midi_in");
    EXPECT_EQ((*unit.inputBusses())[0].format(), AUAudioFormat::standard(engine->sampleRate(), 2));
    EXPECT_EQ((*unit.outputBusses())[0].format(), AUAudioFormat::standard(engine->sampleRate(), 2));
    EXPECT_EQ(unit.maximumFramesToRender(), engine->bufferSize());
    EXPECT_TRUE(unit.renderResourcesAllocated());
    EXPECT_TRUE(unit.musicalContextBlock() && unit.transportStateBlock());
    // Makes sure rendering was really under way; without it the check after the stop would also
    // pass for an engine that never rendered.
    ASSERT_TRUE(waitFor([&] { return unit.count() > 3; }, 10));

    engine.reset();
    EXPECT_FALSE(unit.renderResourcesAllocated());
    EXPECT_FALSE(unit.musicalContextBlock() || unit.transportStateBlock());
    // Read after the engine is gone. The 100 ms wait gives a callback that was still alive time to
    // raise the count.
    const size_t after = unit.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(unit.count(), after) << "no render after stop";
}

TEST(LiveEngine, FailsPlainlyWithoutAServerAndLeavesTheUnitAlone) {
    // Must exist before start() is called, as it sets up the condition that makes the start fail.
    audio::testing::ScopedNoServer none;
    SpyUnit unit;
    std::string why;
    EXPECT_FALSE(host::LiveEngine::start(unit, "live-none", &why));
    EXPECT_NE(why.find("JACK server"), std::string::npos) << why;
    EXPECT_FALSE(unit.renderResourcesAllocated());
    EXPECT_FALSE(unit.musicalContextBlock() || unit.transportStateBlock());
}

// --- Connections and latency ---------------------------------------------------------------------

TEST(LiveEngine, ConnectsThePortsItIsGivenAndNamesThoseItCannot) {
    OSTREL_REQUIRE_JACK();
    SpyUnit unit;
    std::string why;
    auto engine = host::LiveEngine::start(unit, uniqueName("live-connect"), &why);
    ASSERT_TRUE(engine) << why;
    for (const auto& p : engine->inputPorts()) EXPECT_TRUE(connections(p).empty()) << "nothing by itself";

    // The test server's dummy driver has two capture and two playback ports.
    const auto capture = engine->physicalCapturePorts(), playback = engine->physicalPlaybackPorts();
    ASSERT_EQ(capture.size(), 2u);
    ASSERT_EQ(playback.size(), 2u);
    ASSERT_TRUE(engine->connect(capture, playback, &why)) << why;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(connections(engine->inputPorts()[k]), std::vector<std::string>{capture[k]});
        EXPECT_EQ(connections(engine->outputPorts()[k]), std::vector<std::string>{playback[k]});
    }
    EXPECT_TRUE(engine->connect(capture, playback, &why)) << "connecting again is no error: " << why;

    // Provides existing ports of the wrong direction, so that the refusals below are not just
    // about names that cannot be found.
    TestClient other("live-other");
    jack_port_t* src = other.port("src", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    jack_port_t* dst = other.port("dst", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    // Each row must fail with a message that begins with the given text. The rows cover an unknown
    // name, both wrong directions, three names for two outputs, and a MIDI port where an audio
    // source is needed.
    struct Case {
        std::vector<std::string> sources, destinations;
        const char* error;
    } cases[] = {
        {{"nosuch:port"}, {}, "no JACK audio port nosuch:port to connect from (jack_lsp -p lists the ports)"},
        {{other.name(dst)}, {}, "no JACK audio port "},  // an input cannot feed an input
        {{}, {other.name(src)}, "no JACK audio port "},
        {{}, {playback[0], playback[1], playback[0]}, "3 ports named for the plug-in's 2 outputs"},
        {{engine->midiInputPort()}, {}, "no JACK audio port "},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(engine->connect(c.sources, c.destinations, &why));
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; the rest of the message is left open.
        EXPECT_EQ(why.rfind(c.error, 0), 0u) << why;
    }
}

TEST(LiveEngine, TellsJackTheUnitsLatencyAndEachChangeOfIt) {
    OSTREL_REQUIRE_JACK();
    // The test has to run main-queue work itself: it calls drain() after each latency change,
    // before it looks at what JACK reports.
    platform::ScopedDrainableMainQueue mainQueue;
    SpyUnit unit;
    // The bus rate becomes the server's at start; the latency is counted in frames of it.
    std::string why;
    auto engine = host::LiveEngine::start(unit, uniqueName("live-latency"), &why);
    ASSERT_TRUE(engine) << why;
    // Set after the start, when the bus already has the server's rate, so that 256 frames turned
    // into seconds and back are 256 of JACK's frames.
    unit.setLatencyFrames(256);
    mainQueue.drain();
    // A source before the unit and a sink after it, each with a process callback as every real
    // client has (JACK's latency pass stops at a client without one).
    TestClient source("live-lat-source"), sink("live-lat-sink");
    jack_port_t* src = source.port("src", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    jack_port_t* dst = sink.port("dst", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    for (TestClient* c : {&source, &sink}) {
        jack_set_process_callback(c->get(), [](jack_nframes_t, void*) { return 0; }, nullptr);
        jack_activate(c->get());
    }
    // Made after both clients are active, because JACK does not keep connections for an inactive
    // client.
    connect(source.get(), source.name(src), engine->inputPorts()[0]);
    connect(sink.get(), engine->outputPorts()[0], sink.name(dst));
    auto range = [&](const std::string& port, jack_latency_callback_mode_t mode) {
        jack_latency_range_t r{0, 0};
        jack_port_get_latency_range(jack_port_by_name(sink.get(), port.c_str()), mode, &r);
        return std::pair<jack_nframes_t, jack_nframes_t>(jack_nframes_t(r.min), jack_nframes_t(r.max));
    };
    // The source's and sink's own ports are not physical: no latency of their own.
    auto expect = [&](jack_nframes_t frames) {
        // Minimum and maximum are the same, as there is a single path and only the unit on it adds
        // delay.
        const auto want = std::make_pair(frames, frames);
        // Capture latency adds up downstream, so it appears at the unit's output and at the sink;
        // playback latency adds up upstream, at the unit's input and at the source. JACK works
        // these out on its own time, hence the polling.
        EXPECT_TRUE(waitFor([&] { return range(engine->outputPorts()[0], JackCaptureLatency) == want; }, 10))
            << "capture latency at the output " << range(engine->outputPorts()[0], JackCaptureLatency).first;
        EXPECT_TRUE(waitFor([&] { return range(engine->inputPorts()[0], JackPlaybackLatency) == want; }, 10))
            << "playback latency at the input " << range(engine->inputPorts()[0], JackPlaybackLatency).first;
        EXPECT_TRUE(waitFor([&] { return range(sink.name(dst), JackCaptureLatency) == want; }, 10))
            << "what the sink records is that much late";
        EXPECT_TRUE(waitFor([&] { return range(source.name(src), JackPlaybackLatency) == want; }, 10))
            << "what the source plays is heard that much later";
    };
    expect(256);
    // A second value with the connections untouched shows that the announcement alone makes JACK
    // recompute its latencies.
    unit.setLatencyFrames(1000);
    mainQueue.drain();
    expect(1000);
    jack_deactivate(sink.get());
    jack_deactivate(source.get());
}

// --- Audio ---------------------------------------------------------------------------------------

TEST(LiveEngine, RendersTheInputIntoTheOutputAndSilencesAFailingRender) {
    OSTREL_REQUIRE_JACK();
    SKIP_WHEN_CLIENTS_SHARE_BUFFERS();
    SpyUnit unit;
    std::string why;
    auto engine = host::LiveEngine::start(unit, uniqueName("live-audio"), &why);
    ASSERT_TRUE(engine) << why;
    const size_t rate = engine->sampleRate();
    ToneProcess tone(uniqueName("live-tone"), ToneOptions{2, 1000.0, -12.0});
    ASSERT_TRUE(tone.running());
    // Room for half a second in each of the two channels.
    Capture capture(2, rate / 2);
    for (int c = 0; c < 2; ++c) {
        connect(capture.get(), tone.name() + ":out_" + std::to_string(c + 1),
                engine->inputPorts()[c]);
        connect(capture.get(), engine->outputPorts()[c], capture.name(capture.ports[c]));
    }
    // Lets the tone flow through the new connections first, so that the recording does not begin
    // with silence and lower the measured level.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture.armed = true;
    ASSERT_TRUE(waitFor([&] { return capture.full(); }, 10));
    // The spy inverts its input: the tone comes through at its level (-12 dBFS peak).
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rmsDb(capture.data[c], 0, rate / 2), -12.0 - 3.0103, 0.05);
    EXPECT_EQ(engine->stats().renderErrors, 0u);

    // Waiting for several failures afterwards keeps good audio from before the change out of the
    // second recording.
    unit.failWith = kAudioUnitErr_NoConnection;
    ASSERT_TRUE(waitFor([&] { return engine->stats().renderErrors > 2; }, 10));
    // Recording is off while the write position goes back to zero, and the second take then
    // replaces the first from its start.
    capture.armed = false;
    capture.written = 0;
    capture.armed = true;
    ASSERT_TRUE(waitFor([&] { return capture.full(); }, 10));
    // The limit of -200 dB is an amplitude of 1e-10, so even a faint remainder of the tone, or
    // stale samples left in the port buffer, would fail.
    for (int c = 0; c < 2; ++c) EXPECT_LT(rmsDb(capture.data[c], 0, rate / 2), -200.0) << "silence";
    EXPECT_EQ(engine->stats().lastError, kAudioUnitErr_NoConnection);
}

// The equalizer's extension, loaded as ostrel-host loads it, with band 1 a +12 dB bell at 1 kHz.
TEST(LiveEngine, EqualizerLiftsItsBoostedBandOnTheLiveSignal) {
    OSTREL_REQUIRE_JACK();
    SKIP_WHEN_CLIENTS_SHARE_BUFFERS();
    const char* path = std::getenv("OSTREL_Q_PLUGIN");
    if (!path) GTEST_SKIP() << "the equalizer extension is not built";
    platform::ScopedDrainableMainQueue mainQueue;
    std::string why;
    auto plugin = host::loadPlugin(path, &why);
    ASSERT_TRUE(plugin) << why;
    struct Set {
        const char* address;
        const char* value;
    };
    // Values are written as a user would type them, some as numbers and some as names; the loop
    // tells them apart.
    for (const Set& s : {Set{"101", "Bell"}, Set{"102", "1000"}, Set{"103", "12"}, Set{"104", "1"},
                         Set{"100", "On"}}) {
        auto p = host::findParameter(*plugin->unit, s.address);
        ASSERT_TRUE(p) << s.address;
        char* end = nullptr;
        const float v = std::strtof(s.value, &end);
        // Text left over after the number means it was not a plain number. "Bell" stops strtof at
        // its first letter and goes to the parameter's own parser, while "1000" is used up
        // entirely and is set as 1000.
        p->setValue(*end ? p->valueFromString(s.value) : v);
    }
    auto engine = host::LiveEngine::start(*plugin->unit, uniqueName("live-q"), &why);
    ASSERT_TRUE(engine) << why;
    const size_t rate = engine->sampleRate();
    // At -24 dBFS peak the 12 dB boost ends at -12 dBFS, well below full scale. The one tone
    // channel feeds both inputs.
    ToneProcess tone(uniqueName("live-q-tone"), ToneOptions{1, 1000.0, -24.0});
    ASSERT_TRUE(tone.running());
    Capture capture(2, rate);  // one second
    for (int c = 0; c < 2; ++c) {
        connect(capture.get(), tone.name() + ":out_1", engine->inputPorts()[c]);
        connect(capture.get(), engine->outputPorts()[c], capture.name(capture.ports[c]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the filter settles
    capture.armed = true;
    ASSERT_TRUE(waitFor([&] { return capture.full(); }, 10));
    // A sine's RMS level is 3.0103 dB below its peak, so the tone measures -27.0103 dB going in
    // and should measure -15.0103 dB coming out.
    const double toneRmsDb = -24.0 - 3.0103;
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rmsDb(capture.data[c], 0, rate), toneRmsDb + 12.0, 0.3) << "channel " << c;
    EXPECT_EQ(engine->stats().renderErrors, 0u);
    // The engine goes while the plug-in is still loaded, and what was queued for the main thread
    // then runs before the plug-in is destroyed at the end of the scope.
    engine.reset();
    mainQueue.drain();
}

// --- MIDI ----------------------------------------------------------------------------------------

// Sends, every cycle, a note on at a tenth of the period, a six-byte system-exclusive message
// at a fifth and a MIDI clock at seven tenths.
struct MidiSource : TestClient {
    jack_port_t* out;
    MidiSource() : TestClient("live-midi") {
        out = port("out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        // Registered before activation, since JACK does not accept a new process callback on an
        // active client.
        jack_set_process_callback(get(), &MidiSource::process, this);
        jack_activate(get());
    }
    ~MidiSource() { jack_deactivate(get()); }
    static int process(jack_nframes_t n, void* arg) {
        void* buf = jack_port_get_buffer(static_cast<MidiSource*>(arg)->out, n);
        // An output MIDI buffer has to be cleared in each cycle before it is written, or the
        // events of earlier cycles could remain.
        jack_midi_clear_buffer(buf);
        const jack_midi_data_t note[3] = {0x90, 60, 100};
        const jack_midi_data_t sysex[6] = {0xF0, 0x7D, 1, 2, 3, 0xF7};
        const jack_midi_data_t clock[1] = {0xF8};
        // JACK wants events written in order of their frames. With a period of 1024 these three
        // land at frames 102, 204 and 716.
        jack_midi_event_write(buf, n / 10, note, 3);
        jack_midi_event_write(buf, n / 5, sysex, 6);
        jack_midi_event_write(buf, n * 7 / 10, clock, 1);
        return 0;
    }
};

TEST(LiveEngine, MidiBecomesRenderEventsAtTheirFramesInTheRightSliceWithoutAllocating) {
    OSTREL_REQUIRE_JACK();
    SKIP_WHEN_CLIENTS_SHARE_BUFFERS();
    constexpr uint32_t kSlice = 256;  // a unit that renders at most 256 frames per call
    SpyUnit unit(kSlice);
    std::string why;
    auto engine = host::LiveEngine::start(unit, uniqueName("live-midi-in"), &why);
    ASSERT_TRUE(engine) << why;
    const uint32_t period = engine->bufferSize();
    // With fewer than two slices to a cycle the test could not tell whether an event went to the
    // right one.
    if (period < 2 * kSlice) GTEST_SKIP() << "the server's period is too short to be sliced";
    MidiSource source;
    connect(source.get(), source.name(source.out), engine->midiInputPort());
    const size_t from = unit.count();
    // Waits for 40 cycles' worth of calls; a period of 1024 makes four calls a cycle, so 160
    // calls.
    ASSERT_TRUE(waitFor([&] { return unit.count() > from + 40 * period / kSlice; }, 20));
    // Proves that the system-exclusive message reached the engine and was dropped there, not lost
    // on the way.
    ASSERT_TRUE(waitFor([&] { return engine->stats().midiSkipped > 0; }, 5));
    // Index of the last finished call at this moment. The loops stop before it, so looking one
    // call ahead stays within recorded entries.
    const size_t to = unit.count() - 1;

    // Slices tile the cycle: consecutive sample times, none longer than the unit takes.
    for (size_t k = from; k + 1 < to; ++k) {
        ASSERT_LE(unit.call(k).frames, kSlice);
        ASSERT_EQ(unit.call(k + 1).sampleTime, unit.call(k).sampleTime + unit.call(k).frames) << k;
    }
    // Once connected, each cycle carries the note and the clock at their frames (never the
    // system-exclusive message), each in the slice that holds its frame.
    size_t firstWithEvents = from;
    while (firstWithEvents < to && unit.call(firstWithEvents).eventCount == 0) ++firstWithEvents;
    // Rounds down to the first call of a cycle. With four calls a cycle, a first event seen in
    // call 42 gives 42 - 42 % 4 = 40.
    const size_t cycleStart =
        firstWithEvents - firstWithEvents % (period / kSlice);  // calls start at cycle 0
    int notes = 0, clocks = 0;
    // Skips the cycle in which events were first seen, because the window may have opened partway
    // through it and missed its note.
    for (size_t k = cycleStart + period / kSlice; k < to; ++k) {
        const Call& c = unit.call(k);
        // The slice's first frame within its cycle: for call 42 and a cycle starting at call 40
        // this is 2 * 256 = 512. Adding the clock's offset of 204 gives 716, which is 1024 * 7 /
        // 10.
        const int64_t sliceStart = int64_t(((k - cycleStart) % (period / kSlice)) * kSlice);
        for (uint32_t i = 0; i < c.eventCount && i < 4; ++i) {
            ASSERT_GE(c.eventOffset[i], 0);
            ASSERT_LT(c.eventOffset[i], int64_t(c.frames));
            const int64_t inCycle = sliceStart + c.eventOffset[i];
            if (c.eventStatus[i] == 0x90) {
                EXPECT_EQ(inCycle, period / 10);
                EXPECT_EQ(c.eventLength[i], 3);
                ++notes;
            } else if (c.eventStatus[i] == 0xF8) {
                EXPECT_EQ(inCycle, period * 7 / 10);
                EXPECT_EQ(c.eventLength[i], 1);
                ++clocks;
            } else {
                ADD_FAILURE() << "unexpected status " << int(c.eventStatus[i]);
            }
        }
    }
    // Guards against a loop that passes because it met no events at all.
    EXPECT_GT(notes, 20);
    EXPECT_EQ(notes, clocks);
    // Nothing on the render thread allocated between the calls (engine, libjack's cycle, MIDI).
    EXPECT_EQ(unit.call(to).allocations, unit.call(from + 2).allocations);
}

// --- Transport -----------------------------------------------------------------------------------

// Publishes bar/beat/tick for 6/8 at 180 eighths a minute (90 quarters) from the frame.
struct TimebaseMaster : TestClient {
    static constexpr double kTicksPerBeat = 960000;
    TimebaseMaster() : TestClient("live-timebase") {
        jack_activate(get());
        // The zero asks unconditionally, so this client becomes timebase master even if another
        // one holds the role.
        ok = jack_set_timebase_callback(get(), 0, &TimebaseMaster::timebase, this) == 0;
    }
    // Stops the transport first, because it belongs to the server and would otherwise keep rolling
    // for whatever runs next.
    ~TimebaseMaster() {
        jack_transport_stop(get());
        jack_release_timebase(get());
        jack_deactivate(get());
    }
    static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void*) {
        // Frame 136000 at 48000 Hz is 8.5 eighths. That is bar 2, since 8.5 / 6 is cut to 1 and
        // bars count from 1; 2.5 eighths into it gives beat 3 and tick 480000.
        const double eighths = double(pos->frame) * 180.0 / 60.0 / pos->frame_rate;
        // The flag marks the bar/beat/tick fields as filled in; it is added to the bits already
        // set, which stay.
        pos->valid = jack_position_bits_t(pos->valid | JackPositionBBT);
        pos->beats_per_bar = 6;
        pos->beat_type = 8;
        pos->ticks_per_beat = kTicksPerBeat;
        // Counted in beats of beat_type, here eighths. The unit must therefore be told 180 * 4 / 8
        // = 90 quarter notes a minute.
        pos->beats_per_minute = 180;
        pos->bar = int32_t(eighths / 6) + 1;
        const double inBar = eighths - 6.0 * (pos->bar - 1);
        pos->beat = int32_t(inBar) + 1;
        pos->tick = int32_t((inBar - std::floor(inBar)) * kTicksPerBeat);
        pos->bar_start_tick = 0;  // left at 0, as several masters do
    }
    bool ok = false;
};

TEST(LiveEngine, TransportAndBarBeatTickReachTheUnitPerSliceWithoutAllocating) {
    OSTREL_REQUIRE_JACK();
    constexpr uint32_t kSlice = 256;
    SpyUnit unit(kSlice);
    std::string why;
    auto engine = host::LiveEngine::start(unit, uniqueName("live-transport"), &why);
    ASSERT_TRUE(engine) << why;
    const double rate = engine->sampleRate();
    ASSERT_TRUE(waitFor([&] { return unit.count() > 8; }, 10));
    // No timebase master: transport only, no musical context.
    EXPECT_FALSE(unit.call(unit.count() - 1).hasContext);

    TimebaseMaster master;
    ASSERT_TRUE(master.ok);
    // Starts from frame 0, so positions begin at bar 1 whatever earlier use left on the server.
    jack_transport_locate(master.get(), 0);
    jack_transport_start(master.get());
    ASSERT_TRUE(waitFor(
        [&] {
            // The count is tested first, as count() - 1 would wrap around at zero.
            return unit.count() > 0 &&
                   (unit.call(unit.count() - 1).transportFlags & AUHostTransportStateMoving);
        },
        10));
    // Taken after a moving call has been seen, so the change flag of the start lies before the
    // window and is not counted below.
    const size_t from = unit.count();
    ASSERT_TRUE(waitFor([&] { return unit.count() > from + 200; }, 20));
    jack_transport_stop(master.get());
    ASSERT_TRUE(waitFor(
        [&] { return !(unit.call(unit.count() - 1).transportFlags & AUHostTransportStateMoving); },
        10));
    const size_t stopped = unit.count();
    // Extends the window past the stop, which gives the loop some calls with a transport at rest
    // to compare.
    ASSERT_TRUE(waitFor([&] { return unit.count() > stopped + 8; }, 10));
    const size_t to = unit.count() - 1;

    // At 48000 Hz this is 0.00003125 quarter notes a frame, so a slice of 256 frames moves the
    // beat on by 0.008.
    const double quartersPerFrame = 90.0 / 60.0 / rate;
    int changes = 0;
    for (size_t k = from; k < to; ++k) {
        const Call& c = unit.call(k);
        ASSERT_TRUE(c.hasContext) << k;
        EXPECT_DOUBLE_EQ(c.tempo, 90.0);  // quarter notes a minute
        EXPECT_EQ(c.numerator, 6);
        EXPECT_EQ(c.denominator, 8);
        // A 6/8 bar is three quarters; the downbeat is the bar's start.
        EXPECT_NEAR(std::fmod(c.downbeat, 3.0), 0.0, 1e-9);
        EXPECT_LE(c.downbeat, c.beat + 1e-9);
        EXPECT_LT(c.beat, c.downbeat + 3.0);
        const double frac = c.beat - std::floor(c.beat);
        // Right on a beat the distance could fairly be zero or a whole beat, so it is not checked
        // there. At beat 4.25 it is 0.75 / 0.00003125 = 24000 frames at 48000 Hz.
        if (frac > 1e-6) {
            EXPECT_NEAR(double(c.toNextBeat), (1.0 - frac) / quartersPerFrame, 1.0);
        }
        if (c.transportFlags & AUHostTransportStateChanged) ++changes;
        const Call& d = unit.call(k + 1);
        // Only pairs with both calls moving are compared; the pair around the stop fits neither
        // branch, as its distance is not fixed.
        if ((c.transportFlags & AUHostTransportStateMoving) &&
            (d.transportFlags & AUHostTransportStateMoving)) {
            // Each slice is positioned on its own: beats and frames move on with the slice.
            EXPECT_NEAR(d.beat - c.beat, c.frames * quartersPerFrame, 1e-5) << k;
            // Frames are whole numbers and must match exactly, while beats get a small tolerance
            // because the master cuts its ticks to integers.
            EXPECT_EQ(d.samplePosition - c.samplePosition, double(c.frames)) << k;
        } else if (!(c.transportFlags & AUHostTransportStateMoving)) {
            EXPECT_EQ(d.beat, c.beat) << "a stopped transport stands still";
        }
    }
    EXPECT_EQ(changes, 1) << "the stop is the one change in the window";
    // Equal counts at both ends mean that nothing in between allocated on the render thread, the
    // change to a stopped transport included.
    EXPECT_EQ(unit.call(to).allocations, unit.call(from).allocations);
}

}  // namespace

/*
 * Runs one audio unit as a JACK client. LiveEngine::start opens the client, fits the unit to the
 * server's rate and period, registers the ports, hands the unit its host blocks and activates the
 * client last. From then on JACK calls process(), which reads MIDI and transport, cuts the cycle
 * into slices the unit accepts and renders each one; during a render the unit calls back for
 * input, tempo and transport, answered from state that process() has just set. The main thread
 * sees the process thread's work through atomics, by way of stats() and serverGone(). The
 * destructor undoes the set-up, stopping JACK before it frees what the callbacks use.
 */
#include "LiveEngine.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "HostTime.h"
#include "Jack.h"
#include "JackMidi.h"

namespace ostrel::host {

using namespace ostrel::au;

namespace {
// MIDI messages taken per cycle; more in one cycle are counted as skipped. A dense controller
// sweep on all sixteen channels stays far below this at any period JACK offers.
constexpr uint32_t kMidiCapacity = 1024;
// Beat positions within this of a whole beat count as on it (floating-point dust from tempo
// arithmetic must not move a beat by a frame).
constexpr double kBeatEpsilon = 1e-9;
}  // namespace

// All the state behind a LiveEngine. Its address is handed to JACK as the callback argument and
// captured by the blocks given to the unit, so it must stay where it is until the client is
// deactivated and those blocks are cleared. The unit is held by reference and must outlive it.
struct LiveEngine::Impl {
    AUAudioUnit& unit;
    std::unique_ptr<audio::JackClient> client;
    jack_client_t* jack = nullptr;  // the client's handle, fixed while it is open: the process
                                    // thread reads this, never the owning pointer
    std::vector<jack_port_t*> inPorts, outPorts;
    jack_port_t* midiPort = nullptr;
    uint32_t inChannels = 0, outChannels = 0;
    // Read back from the unit after asking for the JACK period, so it may differ from bufferSize.
    // It sets both the longest slice and the spacing of the channels in inputStore.
    uint32_t maxFrames = 0;  // the unit's slice limit
    uint32_t rate = 0, bufferSize = 0;
    bool allocated = false;
    const AUInternalRenderBlock* render = nullptr;
    AURenderPullInputBlock pull;
    std::vector<float> inputStore;  // inChannels x maxFrames, the unit's copy of the input
    std::vector<midi::MidiMessage> midi;
    // One slot for each entry of midi. The events of a slice are linked by pointers into this
    // vector, so it must not be resized while a cycle runs.
    std::vector<AURenderEvent> events;

    // --- Process thread only ---
    float* inBuf[kAudioBufferListCapacity] = {};
    float* outBuf[kAudioBufferListCapacity] = {};
    jack_position_t pos{};
    bool rolling = false;
    bool changed = false;      // transport changed since the previous cycle: first slice only
    uint32_t sliceOffset = 0;  // frames from the cycle's start to the slice being rendered
    bool havePrevious = false;
    bool prevRolling = false;
    jack_nframes_t prevTransportFrame = 0, prevCycleFrames = 0, prevFrameTime = 0;
    uint64_t sampleTime = 0;  // JACK's 32-bit frame counter, widened

    // --- Shared with the main thread ---
    std::atomic<uint64_t> cycles{0}, renderErrors{0}, midiSkipped{0};
    std::atomic<int32_t> lastError{0};
    std::atomic<bool> gone{false};
    // Kept as an atomic copy so that JACK's latency callback needs no call into the unit. It is
    // written in start() and by the latency observer.
    std::atomic<jack_nframes_t> latencyFrames{0};  // the unit's, for JACK's latency callback
    AUAudioUnit::ChangeObserverToken latencyObserver = 0;

    explicit Impl(AUAudioUnit& u) : unit(u) {}

    // Both blocks capture the Impl by raw pointer, so they have to be taken back from the unit
    // before the Impl is destroyed.
    void clearHostBlocks() {
        unit.setMusicalContextBlock(nullptr);
        unit.setTransportStateBlock(nullptr);
    }

    // Rounds seconds to whole frames: 0.01 s at 48000 Hz gives 480. A negative, NaN or absurdly
    // large latency (1e9 frames or more) counts as 0, which also keeps the conversion to JACK's
    // 32-bit type in range.
    jack_nframes_t unitLatencyFrames() const {
        const double frames = std::round(unit.latency() * double(rate));
        return frames > 0 && frames < 1e9 ? jack_nframes_t(frames) : 0;
    }

    // What leaves the outputs is the inputs' signal delayed by the unit (capture latency), and
    // what enters the inputs reaches the outputs' destinations that much later (playback).
    void latency(jack_latency_callback_mode_t mode) {
        const std::vector<jack_port_t*>& from = mode == JackCaptureLatency ? inPorts : outPorts;
        const std::vector<jack_port_t*>& to = mode == JackCaptureLatency ? outPorts : inPorts;
        // The range spans all the ports on the near side, then grows by the unit's own delay. With
        // inputs at 256 and 512 frames and a unit of 64, each output gets min 320 and max 576.
        // With no ports on that side the range starts from 0, so only the unit's delay is
        // reported.
        jack_latency_range_t range{0, 0};
        for (size_t i = 0; i < from.size(); ++i) {
            jack_latency_range_t r;
            jack_port_get_latency_range(from[i], mode, &r);
            range.min = i == 0 ? r.min : std::min(range.min, r.min);
            range.max = i == 0 ? r.max : std::max(range.max, r.max);
        }
        const jack_nframes_t own = latencyFrames.load(std::memory_order_relaxed);
        range.min += own;
        range.max += own;
        for (jack_port_t* p : to) jack_port_set_latency_range(p, mode, &range);
    }

    // The unit calls this from inside its render to fetch input for the current slice, which is
    // why the source starts at sliceOffset. A buffer without memory is pointed at inputStore; one
    // that brings its own memory is filled in place, with silence for channels beyond the
    // plug-in's inputs.
    OSStatus pullInput(AUAudioFrameCount frames, AudioBufferList* data) {
        const uint32_t buffers = std::min(data->numberBuffers, kAudioBufferListCapacity);
        for (uint32_t c = 0; c < buffers; ++c) {
            // Channels lie one after another, maxFrames apart: with maxFrames 256, channel 1
            // starts at float 256. The unit gets this copy and not JACK's port buffer, so
            // processing in place leaves the port's samples untouched.
            float* own = c < inChannels ? inputStore.data() + size_t(c) * maxFrames : nullptr;
            const float* src = c < inChannels ? inBuf[c] + sliceOffset : nullptr;
            if (!data->buffers[c].data) {
                if (!own) return kAudioUnitErr_NoConnection;  // more channels than we have
                std::memcpy(own, src, frames * sizeof(float));
                data->buffers[c].data = own;
                data->buffers[c].dataByteSize = frames * sizeof(float);
            } else if (src) {
                std::memcpy(data->buffers[c].data, src, frames * sizeof(float));
            } else {
                std::memset(data->buffers[c].data, 0, frames * sizeof(float));
            }
        }
        return noErr;
    }

    // Answers from the transport position that process() queried for this cycle, moved on to the
    // current slice. Each output pointer may be null, in which case that value is skipped. Returns
    // false when no usable bar and beat are known.
    bool musicalContext(double* tempo, double* numerator, int64_t* denominator, double* beat,
                        int64_t* toNextBeat, double* downbeat) const {
        // The fields tested here are used as divisors or factors below. Writing the tests as !(x >
        // 0) also turns away NaN.
        if (!(pos.valid & JackPositionBBT) || !(pos.beats_per_minute > 0) || !(pos.beat_type > 0) ||
            !(pos.beats_per_bar > 0) || !(pos.ticks_per_beat > 0))
            return false;
        // JACK counts beats of the meter's denominator; units count quarter notes.
        const double quartersPerBeat = 4.0 / double(pos.beat_type);
        // In 6/8 at 120 beats a minute a beat is half a quarter note, so the tempo becomes 60
        // quarters a minute and the bar 3 quarters long. Bar 3, beat 4, tick 0 then lies at 2 * 3
        // + 3 * 0.5 = 7.5 quarters.
        const double tempoQ = pos.beats_per_minute * quartersPerBeat;
        const double barQ = double(pos.beats_per_bar) * quartersPerBeat;
        // The bar's start from its number rather than bar_start_tick, which several timebase
        // masters leave at 0. Assumes one meter since bar 1, as the BBT record can tell no other.
        const double barStart = double(std::max<int32_t>(pos.bar, 1) - 1) * barQ;
        double b = barStart + (double(std::max<int32_t>(pos.beat, 1) - 1) +
                               double(pos.tick) / pos.ticks_per_beat) *
                                  quartersPerBeat;
        // The position's own frame rate is preferred; the client's rate stands in when that field
        // is 0, which would otherwise end up as a divisor.
        const double frameRate = pos.frame_rate ? double(pos.frame_rate) : double(rate);
        // A stopped transport stays on one beat, so the slice offset must not advance it.
        if (rolling) {
            // BBT describes bbt_offset frames before the cycle's start.
            double ahead = double(sliceOffset);
            if (pos.valid & JackBBTFrameOffset) ahead += double(pos.bbt_offset);
            b += ahead * tempoQ / (60.0 * frameRate);
        }
        if (tempo) *tempo = tempoQ;
        if (numerator) *numerator = double(pos.beats_per_bar);
        if (denominator) *denominator = int64_t(std::lround(pos.beat_type));
        if (beat) *beat = b;
        // Frames from the slice's start to the next quarter note, rounded up so the result never
        // falls before the beat. At 60 quarters a minute and 48000 Hz, beat 7.5 gives 0.5 * 48000
        // = 24000. Taking off 1e-6 before ceil stops a rounding error just above a whole number
        // from adding a frame.
        if (toNextBeat) {
            const double frac = b - std::floor(b);
            const double framesPerBeat = 60.0 * frameRate / tempoQ;
            *toNextBeat = frac < kBeatEpsilon || 1.0 - frac < kBeatEpsilon
                              ? 0
                              : int64_t(std::ceil((1.0 - frac) * framesPerBeat - 1e-6));
        }
        // The slice may have run past the end of the bar that JACK reported, so whole bars are
        // counted from its start: with 4-quarter bars, a bar start of 8 and a beat of 12.5 the
        // downbeat is 12. The epsilon keeps a beat that lands a hair short of the bar line from
        // falling back to the bar before.
        if (downbeat)
            *downbeat = barStart + std::floor((b - barStart) / barQ + kBeatEpsilon) * barQ;
        return true;
    }

    // The sample position follows the slices only while rolling: from frame 48000, a slice at
    // offset 512 reports 48512, but a stopped transport reports 48000 for every slice.
    bool transportState(uint32_t* flags, double* samplePosition, double* cycleStart,
                        double* cycleEnd) const {
        if (flags)
            *flags = (rolling ? uint32_t(AUHostTransportStateMoving) : 0u) |
                     (changed && sliceOffset == 0 ? uint32_t(AUHostTransportStateChanged) : 0u);
        if (samplePosition)
            *samplePosition = double(pos.frame) + (rolling ? double(sliceOffset) : 0.0);
        if (cycleStart) *cycleStart = 0;  // JACK transport has no loop
        if (cycleEnd) *cycleEnd = 0;
        return true;
    }

    // One JACK cycle, on the process thread. It gathers buffers, MIDI, transport and time first,
    // since the blocks the unit calls while rendering read them, then renders slice by slice and
    // finally records this cycle for comparison with the next. It returns 0 even when a render
    // failed, so the client stays in JACK's graph and the failure shows up in stats() instead.
    int process(jack_nframes_t frames) {
        // Port buffers are fetched anew each cycle because JACK may move them between cycles.
        for (uint32_t c = 0; c < inChannels; ++c)
            inBuf[c] = static_cast<float*>(jack_port_get_buffer(inPorts[c], frames));
        for (uint32_t c = 0; c < outChannels; ++c)
            outBuf[c] = static_cast<float*>(jack_port_get_buffer(outPorts[c], frames));

        midi::MidiCycleRead got{0, 0};
        if (midiPort)
            got = midi::readMidiCycle(jack_port_get_buffer(midiPort, frames), frames, midi.data(),
                                      kMidiCapacity);
        if (got.skipped) midiSkipped.fetch_add(got.skipped, std::memory_order_relaxed);

        rolling = jack_transport_query(jack, &pos) == JackTransportRolling;
        const jack_nframes_t expected =
            prevRolling ? prevTransportFrame + prevCycleFrames : prevTransportFrame;
        // While rolling, the frame should have advanced by the previous cycle's length (48000 and
        // 256 frames lead to 48256); while stopped it should not have moved. Any other frame means
        // a relocation, reported as a change just like a start, a stop or the first cycle.
        changed = !havePrevious || rolling != prevRolling || pos.frame != expected;

        // Time stamps: JACK's frame counter (widened past its 32-bit wrap) and the host clock at
        // the cycle's start.
        jack_nframes_t frameTime = 0;
        jack_time_t cycleUsecs = 0, nextUsecs = 0;
        float periodUsecs = 0;
        // Read now, some time into the cycle, then moved back by the microseconds since the cycle
        // began. The factor 1000 takes host ticks as nanoseconds, and the min keeps the unsigned
        // value from wrapping below zero.
        uint64_t hostStart = platform::hostTime();
        if (jack_get_cycle_times(jack, &frameTime, &cycleUsecs, &nextUsecs, &periodUsecs) == 0) {
            const jack_time_t now = jack_get_time();
            if (now > cycleUsecs)
                hostStart -= std::min<uint64_t>(hostStart, (now - cycleUsecs) * 1000ull);
        } else {
            // Without the cycle times only the frame counter is known, so hostStart stays at the
            // moment it was read.
            frameTime = jack_last_frame_time(jack);
        }
        // The difference is taken in 32 bits, so it survives the counter's wrap: from 0xFFFFFF00
        // to 0x00000100 is 512 frames. The 64-bit sum therefore keeps growing. The first cycle has
        // nothing to compare with and starts from the counter itself.
        sampleTime =
            havePrevious ? sampleTime + jack_nframes_t(frameTime - prevFrameTime) : frameTime;

        uint32_t nextMidi = 0;
        // The unit must not be asked for more than maxFrames at once: a cycle of 1024 with a limit
        // of 400 becomes slices of 400, 400 and 224. The loop goes by the length JACK passes in,
        // not by bufferSize, so a cycle of another length still works.
        for (uint32_t offset = 0; offset < frames;) {
            const uint32_t n = std::min(maxFrames, frames - offset);
            const int64_t sliceTime = int64_t(sampleTime) + offset;

            AURenderEvent* head = nullptr;
            AURenderEvent* tail = nullptr;
            // nextMidi carries on across slices, so each message goes to one slice, the one that
            // contains its frame. This relies on the messages being in time order.
            while (nextMidi < got.count && midi[nextMidi].frame < offset + n) {
                const midi::MidiMessage& m = midi[nextMidi];
                AURenderEvent& e = events[nextMidi++];
                e = AURenderEvent{};
                // Event times are on the same absolute scale as the slice's time stamp, not
                // relative to the slice: a message at frame 700 is stamped sampleTime + 700
                // whichever slice carries it.
                e.MIDI.eventSampleTime = int64_t(sampleTime) + m.frame;
                e.MIDI.eventType = AURenderEventMIDI;
                e.MIDI.length = m.size;
                // The whole fixed-size array is copied; length tells the unit how many of the
                // bytes count.
                std::memcpy(e.MIDI.data, m.bytes, sizeof e.MIDI.data);
                if (tail)
                    tail->head.next = &e;
                else
                    head = &e;
                tail = &e;
            }

            AudioBufferList out;
            out.numberBuffers = outChannels;
            for (uint32_t c = 0; c < outChannels; ++c) {
                out.buffers[c].numberChannels = 1;
                // The unit is offered JACK's own port memory at the slice's offset, so a unit that
                // renders into it needs no further copy.
                out.buffers[c].data = outBuf[c] + offset;
                out.buffers[c].dataByteSize = n * sizeof(float);
            }
            AudioTimeStamp ts;
            ts.sampleTime = double(sliceTime);
            ts.hostTime = hostStart + platform::secondsToHostTicks(double(offset) / double(rate));
            ts.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
            // Has to be set before the render call, because pullInput, musicalContext and
            // transportState all read it while the unit renders.
            sliceOffset = offset;
            AudioUnitRenderActionFlags actionFlags = 0;
            const OSStatus status = (*render)(&actionFlags, &ts, n, 0, &out, head, pull);
            if (status != noErr) {
                // A failed slice is silenced, as the port buffer may hold stale or half-written
                // samples. The count goes up by slice, so one cycle can add several; the remaining
                // slices are still tried.
                for (uint32_t c = 0; c < outChannels; ++c)
                    std::memset(outBuf[c] + offset, 0, n * sizeof(float));
                renderErrors.fetch_add(1, std::memory_order_relaxed);
                lastError.store(status, std::memory_order_relaxed);
            } else {
                // A unit may hand back its own memory (processing in place): copy it out.
                for (uint32_t c = 0; c < outChannels; ++c) {
                    // The list belongs to the unit during the call, so its count and pointers are
                    // read again here. A channel it dropped or left without data becomes silence.
                    const void* data = c < out.numberBuffers ? out.buffers[c].data : nullptr;
                    if (!data)
                        std::memset(outBuf[c] + offset, 0, n * sizeof(float));
                    else if (data != outBuf[c] + offset)
                        std::memcpy(outBuf[c] + offset, data, n * sizeof(float));
                }
            }
            offset += n;
        }
        sliceOffset = 0;

        havePrevious = true;
        prevRolling = rolling;
        prevTransportFrame = pos.frame;
        prevCycleFrames = frames;
        prevFrameTime = frameTime;
        cycles.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    static int processCallback(jack_nframes_t frames, void* arg) {
        return static_cast<Impl*>(arg)->process(frames);
    }
    // Only raises a flag, since JACK calls it on a thread of its own choosing. The main thread
    // finds it through serverGone() and does the shutting down.
    static void shutdownCallback(jack_status_t, const char*, void* arg) {
        static_cast<Impl*>(arg)->gone.store(true);
    }
    static void latencyCallback(jack_latency_callback_mode_t mode, void* arg) {
        static_cast<Impl*>(arg)->latency(mode);
    }
};

// Builds the engine in an order the steps depend on: the server's rate and period come first, then
// the bus formats and the slice limit, then ports and buffers of matching size, then the unit's
// render resources, and activation at the end. On failure it returns null with the reason in
// error, if given, and the partly built Impl goes with the return.
std::unique_ptr<LiveEngine> LiveEngine::start(AUAudioUnit& unit, const std::string& clientName,
                                              std::string* error) {
    auto fail = [&](std::string why) -> std::unique_ptr<LiveEngine> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    auto impl = std::make_unique<Impl>(unit);
    int status = 0;
    impl->client = audio::JackClient::open(clientName, &status);
    if (!impl->client) return fail("cannot reach the JACK server (is one running?)");
    jack_client_t* c = impl->client->get();
    impl->jack = c;
    impl->rate = impl->client->sampleRate();
    impl->bufferSize = impl->client->bufferSize();

    AUError e;
    auto prepareBus = [&](AUAudioUnitBusArray* busses, uint32_t* channels, const char* what) {
        // A unit without this kind of bus is accepted here and its channel count stays 0. That
        // suits an instrument with no input; a missing output is turned away further down.
        if (!busses || busses->count() == 0) return true;
        AUAudioUnitBus& bus = (*busses)[0];
        *channels = std::min(bus.format().channelCount, kAudioBufferListCapacity);
        // Only the first bus is used. Its channel count is kept, capped to what the buffer arrays
        // can hold, while the rate must be the server's, as process() does no resampling.
        if (bus.setFormat(AUAudioFormat::standard(impl->rate, *channels), &e)) return true;
        if (error)
            *error = std::string("the plug-in does not take ") + what + " at " +
                     std::to_string(impl->rate) + " Hz: " + e.description;
        return false;
    };
    if (!prepareBus(unit.inputBusses(), &impl->inChannels, "its input")) return nullptr;
    if (!prepareBus(unit.outputBusses(), &impl->outChannels, "its output")) return nullptr;
    if (impl->outChannels == 0) return fail("the plug-in has no audio output");
    unit.setMaximumFramesToRender(impl->bufferSize, &e);  // units that keep their own may refuse
    // The unit's answer decides, not the request. A smaller limit only means more slices in a
    // cycle.
    impl->maxFrames = unit.maximumFramesToRender();
    if (impl->maxFrames == 0) return fail("the plug-in renders no frames at all");

    auto reg = [&](const std::string& name, const char* type, unsigned long flags) {
        return jack_port_register(c, name.c_str(), type, flags, 0);
    };
    for (uint32_t i = 0; i < impl->inChannels; ++i) {
        jack_port_t* p =
            reg("in_" + std::to_string(i + 1), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (!p) return fail("cannot register the JACK port in_" + std::to_string(i + 1));
        impl->inPorts.push_back(p);
    }
    for (uint32_t i = 0; i < impl->outChannels; ++i) {
        jack_port_t* p =
            reg("out_" + std::to_string(i + 1), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!p) return fail("cannot register the JACK port out_" + std::to_string(i + 1));
        impl->outPorts.push_back(p);
    }
    impl->midiPort = reg("midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!impl->midiPort) return fail("cannot register the JACK port midi_in");

    // These are sized before activation, so process() and pullInput() find them ready and do not
    // resize them on the process thread.
    impl->inputStore.assign(size_t(std::max(impl->inChannels, 1u)) * impl->maxFrames, 0.0f);
    impl->midi.resize(kMidiCapacity);
    impl->events.resize(kMidiCapacity);
    Impl* self = impl.get();
    impl->pull = [self](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                        AUAudioFrameCount frames, int64_t,
                        AudioBufferList* data) { return self->pullInput(frames, data); };
    unit.setMusicalContextBlock(
        [self](double* t, double* n, int64_t* d, double* b, int64_t* next, double* db) {
            return self->musicalContext(t, n, d, b, next, db);
        });
    unit.setTransportStateBlock([self](uint32_t* f, double* p, double* cs, double* ce) {
        return self->transportState(f, p, cs, ce);
    });
    if (!unit.allocateRenderResources(&e)) {
        // The Impl is about to be destroyed by the failed start while the unit lives on, so the
        // unit must not keep blocks that point to it.
        impl->clearHostBlocks();
        return fail("the plug-in refused the format: " + e.description);
    }
    impl->allocated = true;
    impl->render = &unit.renderBlock();

    // Stored before activation, because JACK may ask for latencies as soon as the client is
    // active.
    impl->latencyFrames.store(impl->unitLatencyFrames());
    // Callbacks have to be in place before jack_activate; from that call on, process() may run at
    // any moment, so everything it reads is set by now.
    jack_set_process_callback(c, &Impl::processCallback, self);
    jack_on_info_shutdown(c, &Impl::shutdownCallback, self);
    jack_set_latency_callback(c, &Impl::latencyCallback, self);
    if (jack_activate(c) != 0) {
        // The client goes first, so that no callback can reach render resources that are being
        // freed.
        impl->client.reset();
        unit.deallocateRenderResources();
        impl->clearHostBlocks();
        return fail("cannot activate the JACK client");
    }
    // A unit whose latency changes announces it on the main queue.
    impl->latencyObserver = unit.addChangeObserver(kAUKeyLatency, [self] {
        // The new value must be stored before the recompute, which makes JACK run the latency
        // callback that reads it.
        self->latencyFrames.store(self->unitLatencyFrames());
        jack_recompute_total_latencies(self->jack);
    });
    return std::unique_ptr<LiveEngine>(new LiveEngine(std::move(impl)));
}

LiveEngine::LiveEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Takes things down from the outside in. The observer goes first because it uses the JACK handle;
// the client is then stopped and closed; only after that are the render resources freed and the
// host blocks cleared, as a running cycle would still use both.
LiveEngine::~LiveEngine() {
    impl_->unit.removeChangeObserver(impl_->latencyObserver);
    // No process callback runs once deactivated; only then may the client go.
    jack_deactivate(impl_->jack);
    impl_->client.reset();
    if (impl_->allocated) impl_->unit.deallocateRenderResources();
    impl_->clearHostBlocks();
}

std::string LiveEngine::clientName() const { return impl_->client->name(); }
uint32_t LiveEngine::sampleRate() const { return impl_->rate; }
uint32_t LiveEngine::bufferSize() const { return impl_->bufferSize; }

std::vector<std::string> LiveEngine::inputPorts() const {
    std::vector<std::string> out;
    for (auto* p : impl_->inPorts) out.push_back(jack_port_name(p));
    return out;
}
std::vector<std::string> LiveEngine::outputPorts() const {
    std::vector<std::string> out;
    for (auto* p : impl_->outPorts) out.push_back(jack_port_name(p));
    return out;
}
std::string LiveEngine::midiInputPort() const { return jack_port_name(impl_->midiPort); }

namespace {
// Names of the hardware audio ports in one direction. JACK returns null when none match, which the
// loop takes as an empty list. The array is JACK's memory and is released with jack_free once the
// names are copied.
std::vector<std::string> physicalPorts(jack_client_t* c, unsigned long direction) {
    std::vector<std::string> out;
    const char** names = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    for (const char** n = names; n && *n; ++n) out.emplace_back(*n);
    jack_free(names);
    return out;
}
}  // namespace

// Physical capture ports are outputs of the server's own client, playback ports its inputs.
std::vector<std::string> LiveEngine::physicalCapturePorts() const {
    return physicalPorts(impl_->jack, JackPortIsOutput);
}
std::vector<std::string> LiveEngine::physicalPlaybackPorts() const {
    return physicalPorts(impl_->jack, JackPortIsInput);
}

// Pairs names with the plug-in's ports by position: the first source feeds in_1, the second in_2.
// Fewer names leave the remaining ports unconnected, while more names than ports is an error. It
// needs an active client, which start() ensures. Connections made before a failure stay in place,
// and outputs are not attempted when the inputs fail.
bool LiveEngine::connect(const std::vector<std::string>& sources, const std::vector<std::string>& destinations,
                         std::string* error) {
    jack_client_t* c = impl_->jack;
    auto one = [&](const std::vector<jack_port_t*>& ours, const std::vector<std::string>& names, bool toOurs) {
        const char* what = toOurs ? "input" : "output";
        if (names.size() > ours.size()) {
            if (error)
                *error = std::to_string(names.size()) + " ports named for the plug-in's " + std::to_string(ours.size()) +
                         " " + what + (ours.size() == 1 ? "" : "s");
            return false;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            jack_port_t* other = jack_port_by_name(c, names[i].c_str());
            const int flags = other ? jack_port_flags(other) : 0;
            // A source must be a port that puts out audio and a destination one that takes it in.
            // An unknown name, the wrong direction and a MIDI port all end in the same message.
            if (!other || !(flags & (toOurs ? JackPortIsOutput : JackPortIsInput)) ||
                std::strcmp(jack_port_type(other), JACK_DEFAULT_AUDIO_TYPE) != 0) {
                if (error)
                    *error = "no JACK audio port " + names[i] + " to connect " + (toOurs ? "from" : "to") +
                             " (jack_lsp -p lists the ports)";
                return false;
            }
            const std::string mine = jack_port_name(ours[i]);
            // jack_connect takes the source first, so the order of the names swaps with the
            // direction. EEXIST means the two are already connected, which is the state asked for.
            const int r = toOurs ? jack_connect(c, names[i].c_str(), mine.c_str())
                                 : jack_connect(c, mine.c_str(), names[i].c_str());
            if (r != 0 && r != EEXIST) {
                if (error) *error = "cannot connect " + mine + (toOurs ? " from " : " to ") + names[i];
                return false;
            }
        }
        return true;
    };
    return one(impl_->inPorts, sources, true) && one(impl_->outPorts, destinations, false);
}

// Each counter is loaded on its own while the process thread may be running, so the values can
// come from slightly different moments.
LiveEngine::Stats LiveEngine::stats() const {
    Stats s;
    s.cycles = impl_->cycles.load(std::memory_order_relaxed);
    s.renderErrors = impl_->renderErrors.load(std::memory_order_relaxed);
    s.lastError = impl_->lastError.load(std::memory_order_relaxed);
    s.midiSkipped = impl_->midiSkipped.load(std::memory_order_relaxed);
    return s;
}

bool LiveEngine::serverGone() const { return impl_->gone.load(); }

}  // namespace ostrel::host

#pragma once
// The host side of Audio Unit render calls, for unit tests: input handed out through the pull
// block (N channels, from buffers or a signal, copied into the unit's buffers or lent as the
// host's own memory where the unit offers none), a pull status and count, output buffers of the
// host's own or none (the unit renders in place), and render events in list order: parameters,
// ramps, MIDI 1.0 bytes and lists of Universal MIDI Packets laid out as a host lays them.
//
// One host per thread: a render thread of a stress test keeps its own. render() allocates
// nothing, so tests that count allocations may render through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "AUAudioUnit.h"
#include "HostTime.h"

namespace ostrel::testing {

// Render events in the order they were added; head() links them. Each event has storage of its
// own, so an event list of packets may run past the event record.
class RenderEvents {
public:
    // A parameter change, or a ramp over `rampFrames` frames when not 0.
    RenderEvents& param(int64_t time, ostrel::au::AUParameterAddress address, float value,
                        uint32_t rampFrames = 0)
    {
        using namespace ostrel::au;
        AURenderEvent& e = add(sizeof(AURenderEvent));
        e.parameter = {nullptr, time, rampFrames ? AURenderEventParameterRamp : AURenderEventParameter,
                       rampFrames, address, value};
        return *this;
    }

    // A MIDI 1.0 message of up to three bytes.
    RenderEvents& midi(int64_t time, std::initializer_list<uint8_t> bytes)
    {
        using namespace ostrel::au;
        AURenderEvent& e = add(sizeof(AURenderEvent));
        e.MIDI.eventSampleTime = time;
        e.MIDI.eventType = AURenderEventMIDI;
        e.MIDI.length = uint16_t(std::min<size_t>(bytes.size(), 3));
        size_t i = 0;
        for (uint8_t b : bytes)
            if (i < 3) e.MIDI.data[i++] = b;
        return *this;
    }

    // One MIDI event list. Each packet takes only the words it uses, right after the previous
    // one, so a packet after one with an even word count starts 4 bytes off the 8-byte alignment
    // of MIDIEventPacket, as in a host's list; the packets are written byte by byte for that
    // reason. `claimedWordCounts[i]`, where given, replaces packet i's word count in its header
    // (malformed packets). Words of all ones follow the list.
    RenderEvents& ump(int64_t time, const std::vector<std::vector<uint32_t>>& packets,
                      uint32_t protocol = 2, const std::vector<uint32_t>& claimedWordCounts = {})
    {
        using namespace ostrel::au;
        size_t words = 0;
        for (const auto& p : packets) words += p.size();
        const size_t bytes = sizeof(AURenderEvent) + packets.size() * kPacketHeaderBytes +
                             (words + kPoisonWords) * sizeof(uint32_t);
        AURenderEvent& e = add(bytes);
        e.MIDIEventsList.next = nullptr;
        e.MIDIEventsList.eventSampleTime = time;
        e.MIDIEventsList.eventType = AURenderEventMIDIEventList;
        e.MIDIEventsList.cable = 0;
        e.MIDIEventsList.eventList.protocol = protocol;
        e.MIDIEventsList.eventList.numPackets = uint32_t(packets.size());
        unsigned char* end = writePackets(&e.MIDIEventsList.eventList, packets, claimedWordCounts);
        // Words a walker that overran the list would read as four-word messages.
        std::memset(end, 0xFF, kPoisonWords * sizeof(uint32_t));
        return *this;
    }

    // The first event with every event linked to the next in the order added; null when empty.
    // Allocates nothing.
    const ostrel::au::AURenderEvent* head()
    {
        for (size_t i = 0; i + 1 < count_; ++i) event(i).head.next = &event(i + 1);
        if (count_ > 0) event(count_ - 1).head.next = nullptr;
        return count_ == 0 ? nullptr : &event(0);
    }
    ostrel::au::AURenderEvent& event(size_t i) { return *reinterpret_cast<ostrel::au::AURenderEvent*>(storage_[i].get()); }
    // Bytes of storage behind event i.
    size_t storageBytes(size_t i) const { return sizes_[i]; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Forgets the events; their storage is kept for the next ones.
    void clear() { count_ = 0; }
    // Storage for `n` events of up to `bytes` each, so adding that many (after a clear too)
    // allocates nothing: for tests that count allocations around render calls.
    void reserve(size_t n, size_t bytes = sizeof(ostrel::au::AURenderEvent))
    {
        storage_.reserve(n);
        sizes_.reserve(n);
        while (storage_.size() < n) grow(bytes);
    }

    // Writes `packets` into `list` (whose memory must hold them) without ever reading or writing
    // a packet through a misaligned MIDIEventPacket.
    // Returns the end of the last packet.
    static unsigned char* writePackets(ostrel::au::MIDIEventList* list,
                             const std::vector<std::vector<uint32_t>>& packets,
                             const std::vector<uint32_t>& claimedWordCounts = {})
    {
        unsigned char* p = reinterpret_cast<unsigned char*>(list->packet);
        for (size_t i = 0; i < packets.size(); ++i) {
            const uint64_t timeStamp = 0;
            const uint32_t count = i < claimedWordCounts.size() ? claimedWordCounts[i]
                                                                : uint32_t(packets[i].size());
            std::memcpy(p + offsetof(ostrel::au::MIDIEventPacket, timeStamp), &timeStamp, 8);
            std::memcpy(p + offsetof(ostrel::au::MIDIEventPacket, wordCount), &count, 4);
            std::memcpy(p + kPacketHeaderBytes, packets[i].data(), packets[i].size() * 4);
            p += kPacketHeaderBytes + packets[i].size() * 4;
        }
        return p;
    }

private:
    static constexpr size_t kPacketHeaderBytes = offsetof(ostrel::au::MIDIEventPacket, words);
    // Room for a packet that claims the full capacity, so a walker trusting it stays in memory.
    static constexpr size_t kPoisonWords = ostrel::au::kMIDIEventPacketMaxWords + 16;

    // A zeroed event record with at least `bytes` of storage (earlier storage reused where it is
    // large enough); whole 8-byte words keep it aligned.
    ostrel::au::AURenderEvent& add(size_t bytes)
    {
        if (count_ == storage_.size()) grow(bytes);
        if (sizes_[count_] < bytes) {
            storage_[count_] = std::make_unique<uint64_t[]>((bytes + 7) / 8);
            sizes_[count_] = (bytes + 7) / 8 * 8;
        }
        std::memset(storage_[count_].get(), 0, sizes_[count_]);
        return event(count_++);
    }
    void grow(size_t bytes)
    {
        storage_.push_back(std::make_unique<uint64_t[]>((bytes + 7) / 8));
        sizes_.push_back((bytes + 7) / 8 * 8);
    }

    std::vector<std::unique_ptr<uint64_t[]>> storage_;
    std::vector<size_t> sizes_;
    size_t count_ = 0;
};

// The options of one render call.
struct RenderCall {
    // The call's sample time; without one the host's running sampleTime.
    std::optional<double> sampleTime = std::nullopt;
    // Host ticks of the call's first frame, marked valid; without one the host's own clock
    // rule applies (hostTimes), else the time stamp carries none.
    std::optional<uint64_t> hostTime = std::nullopt;
    bool inPlace = false;  // output buffers without memory: the unit renders in place
    // The call's events; null takes the host's `events`, which the call then consumes.
    const ostrel::au::AURenderEvent* events = nullptr;
    // After a call that succeeds, copies of the first two output buffers, as long as the call.
    std::vector<float>* output0 = nullptr;
    std::vector<float>* output1 = nullptr;
};

class UnitRenderHost {
public:
    using Call = RenderCall;

    // Where the pull block reads the input for a call.
    enum class InputAt {
        Start,       // every call reads from frame 0 of the input
        SampleTime,  // a call reads from its first frame (renderStartSampleTime) minus inputOrigin
    };

    explicit UnitRenderHost(uint32_t channelCount = 2, uint32_t frameCapacity = 4096)
        : channels(channelCount), outputBuffers(channelCount), maxFrames(frameCapacity),
          input(channelCount, std::vector<float>(frameCapacity, 0.0f)),
          output(channelCount, std::vector<float>(frameCapacity + 16, 0.0f)),
          scratch_(channelCount, std::vector<float>(frameCapacity, 0.0f))
    {
        using namespace ostrel::au;
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n,
                      int64_t, AudioBufferList* list) -> OSStatus {
            ++pulls;
            if (pullStatus != noErr) return pullStatus;
            const int64_t start =
                inputAt == InputAt::SampleTime ? renderStartSampleTime(ts) - inputOrigin : 0;
            for (uint32_t c = 0; c < list->numberBuffers && c < kAudioBufferListCapacity; ++c)
                supply(c, start, n, &list->buffers[c]);
            return noErr;
        };
    }

    // The pull block holds on to the host: it stays where it was made.
    UnitRenderHost(const UnitRenderHost&) = delete;
    UnitRenderHost& operator=(const UnitRenderHost&) = delete;

    // --- Setup ---
    uint32_t channels;
    uint32_t outputBuffers;  // buffers in the output list (0 = none at all)
    uint32_t maxFrames;
    // Input per channel; a channel without (non-empty) input of its own reads channel 0's.
    std::vector<std::vector<float>> input;
    // When set, the input instead: the sample of a channel at an input frame.
    std::function<float(uint32_t channel, int64_t frame)> signal;
    InputAt inputAt = InputAt::Start;
    int64_t inputOrigin = 0;
    // The running sample time: a call without one of its own renders from here, and every call
    // that succeeds moves it on to the frame after its last.
    double sampleTime = 0;
    // When set, every call without a host time of its own is stamped with
    // hostTimeOrigin + (sample time / sampleRate) seconds.
    bool hostTimes = false;
    uint64_t hostTimeOrigin = 1'000'000'000ull;
    double sampleRate = 48000;

    // --- What the host does and saw ---
    ostrel::au::AURenderPullInputBlock pull;
    ostrel::au::OSStatus pullStatus = ostrel::au::noErr;
    int pulls = 0;
    RenderEvents events;
    std::vector<std::vector<float>> output;  // the host's own output memory
    ostrel::au::AudioBufferList out{};
    ostrel::au::AudioTimeStamp timeStamp;  // of the last call

    void fillInput(float value)
    {
        for (auto& ch : input) std::fill(ch.begin(), ch.end(), value);
    }
    void fillOutput(float value)
    {
        for (auto& ch : output) std::fill(ch.begin(), ch.end(), value);
    }
    // The host seconds the hostTimes rule gives a sample time.
    double hostSecondsAt(double at) const
    {
        return ostrel::platform::hostTicksToSeconds(hostTicksAt(at));
    }

    // One render call of `frames` frames through the unit's render block.
    ostrel::au::OSStatus render(ostrel::au::AUAudioUnit& unit, uint32_t frames, const Call& call = {})
    {
        return render(unit.renderBlock(), frames, call);
    }
    ostrel::au::OSStatus render(const ostrel::au::AUInternalRenderBlock& block, uint32_t frames,
                                const Call& call = {})
    {
        using namespace ostrel::au;
        out.numberBuffers = std::min(outputBuffers, kAudioBufferListCapacity);
        // The host's output memory grows to hold a longer call (allocating only then).
        for (auto& o : output)
            if (o.size() < frames + 16) o.resize(frames + 16, 0.0f);
        for (uint32_t c = 0; c < out.numberBuffers; ++c) {
            out.buffers[c].numberChannels = 1;
            out.buffers[c].data = call.inPlace || c >= output.size() ? nullptr : output[c].data();
            out.buffers[c].dataByteSize = frames * uint32_t(sizeof(float));
        }
        const double at = call.sampleTime ? *call.sampleTime : sampleTime;
        timeStamp = AudioTimeStamp{};
        timeStamp.sampleTime = at;
        timeStamp.flags = kAudioTimeStampSampleTimeValid;
        if (call.hostTime || hostTimes) {
            timeStamp.hostTime = call.hostTime ? *call.hostTime : hostTicksAt(at);
            timeStamp.flags |= kAudioTimeStampHostTimeValid;
        }
        const AURenderEvent* head = call.events ? call.events : events.head();
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = block(&flags, &timeStamp, frames, 0, &out, head, pull);
        if (!call.events) events.clear();
        if (status == noErr) {
            sampleTime = at + frames;
            if (call.output0 && out.numberBuffers > 0) *call.output0 = copyOutput(0, frames);
            if (call.output1 && out.numberBuffers > 1) *call.output1 = copyOutput(1, frames);
        }
        return status;
    }

    // One call over `left` and `right` as the input (the call is as long as they are), rendered
    // in place from sample time `at`; the output copied into outL / outR when given. Allocates
    // nothing but the copies into outL / outR while the input fits the host's frame capacity.
    ostrel::au::OSStatus renderInPlace(ostrel::au::AUAudioUnit& unit, const std::vector<float>& left,
                                       const std::vector<float>& right, double at,
                                       std::vector<float>* outL = nullptr,
                                       std::vector<float>* outR = nullptr)
    {
        input[0] = left;
        if (input.size() > 1) input[1] = right;
        const uint32_t frames = uint32_t(left.size());
        const ostrel::au::OSStatus status = render(unit, frames, {.sampleTime = at, .inPlace = true});
        if (status == ostrel::au::noErr) {
            if (outL) outL->assign(outputOf(0), outputOf(0) + frames);
            if (outR && out.numberBuffers > 1) outR->assign(outputOf(1), outputOf(1) + frames);
        }
        return status;
    }

    // Output buffer c as the unit left it (its memory or the memory it rendered in).
    const float* outputOf(uint32_t c) const { return static_cast<const float*>(out.buffers[c].data); }
    // The first `frames` samples of output buffer c.
    std::vector<float> copyOutput(uint32_t c, uint32_t frames) const
    {
        const float* o = outputOf(c);
        return o ? std::vector<float>(o, o + frames) : std::vector<float>{};
    }

private:
    uint64_t hostTicksAt(double at) const
    {
        return hostTimeOrigin + uint64_t(at / sampleRate * 1e9);
    }

    // Fills (or, without memory of the unit's own, lends) one buffer of the pulled list.
    void supply(uint32_t c, int64_t start, uint32_t frames, ostrel::au::AudioBuffer* b)
    {
        const size_t source = c < input.size() && !input[c].empty() ? c : 0;
        float* lend = nullptr;
        if (signal) {
            float* dst = b->data ? static_cast<float*>(b->data) : (lend = scratchFor(c, frames));
            for (uint32_t i = 0; i < frames; ++i) dst[i] = signal(c, start + i);
        } else if (!input.empty()) {
            const std::vector<float>& src = input[source];
            const size_t from = size_t(std::max<int64_t>(start, 0));
            if (from + frames > src.size()) {
                ADD_FAILURE() << "the pull asks for input frames " << from << ".." << from + frames
                              << " of " << src.size();
                return;
            }
            if (b->data)
                std::memcpy(b->data, src.data() + from, frames * sizeof(float));
            else
                lend = const_cast<float*>(src.data() + from);
        }
        if (!b->data) b->data = lend;
    }
    float* scratchFor(uint32_t c, uint32_t frames)
    {
        if (c >= scratch_.size()) return nullptr;
        if (scratch_[c].size() < frames) scratch_[c].resize(frames);
        return scratch_[c].data();
    }

    std::vector<std::vector<float>> scratch_;
};

// A unit of type U (made by its default constructor or `make`) with busses of `channels`
// channels at `rate`, at most `maxFrames` frames a call, render resources allocated; the host's
// musical context when given.
template <class U>
std::shared_ptr<U> allocatedUnit(double rate = 48000, uint32_t channels = 2, uint32_t maxFrames = 1024,
                                 ostrel::au::AUHostMusicalContextBlock context = {},
                                 std::function<std::shared_ptr<U>()> make = {})
{
    using ostrel::au::AUAudioFormat;
    auto u = make ? make() : std::make_shared<U>();
    if (context) u->setMusicalContextBlock(std::move(context));
    EXPECT_TRUE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(rate, channels)));
    EXPECT_TRUE((*u->outputBusses())[0].setFormat(AUAudioFormat::standard(rate, channels)));
    EXPECT_TRUE(u->setMaximumFramesToRender(maxFrames));
    ostrel::au::AUError error;
    EXPECT_TRUE(u->allocateRenderResources(&error)) << error.description;
    return u;
}

}  // namespace ostrel::testing

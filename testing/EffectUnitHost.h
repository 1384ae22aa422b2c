#pragma once
// Test support for effect Audio Units driven as a host drives them: a stereo host that hands out
// input through the pull block, links render events in order and renders in place, a unit
// allocated at a stereo format, and checks every effect unit on the shared frame must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "AUAudioUnit.h"
#include "QelBeat.h"

namespace ostrel::testing {

struct EffectUnitHost {
    std::vector<float> in[2];
    std::vector<ostrel::au::AURenderEvent> events;
    ostrel::au::AudioBufferList out{};
    ostrel::au::AURenderPullInputBlock pull;

    EffectUnitHost()
    {
        using namespace ostrel::au;
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                      int64_t, AudioBufferList* l) -> OSStatus {
            for (uint32_t c = 0; c < l->numberBuffers && c < 2; ++c)
                std::copy(in[c].begin(), in[c].begin() + n,
                          static_cast<float*>(l->buffers[c].data));
            return noErr;
        };
    }
    // A one-byte MIDI event (clock, start, stop ...) at sample time `time`.
    void addMidi(int64_t time, uint8_t status)
    {
        using namespace ostrel::au;
        AURenderEvent e{};
        e.MIDI.eventSampleTime = time;
        e.MIDI.eventType = AURenderEventMIDI;
        e.MIDI.length = 1;
        e.MIDI.data[0] = status;
        events.push_back(e);
    }
    // A parameter change, or a ramp over `ramp` frames when not 0.
    void addParam(int64_t time, ostrel::au::AUParameterAddress a, float v, uint32_t ramp = 0)
    {
        using namespace ostrel::au;
        AURenderEvent e{};
        e.parameter = {nullptr, time, ramp ? AURenderEventParameterRamp : AURenderEventParameter,
                       ramp, a, v};
        events.push_back(e);
    }
    // Renders `l` and `r` in place, starting at sample time `at`, with the events added since the
    // last call (then cleared); copies the output when asked.
    ostrel::au::OSStatus render(ostrel::au::AUAudioUnit& unit, const std::vector<float>& l,
                                const std::vector<float>& r, double at,
                                std::vector<float>* outL = nullptr,
                                std::vector<float>* outR = nullptr)
    {
        using namespace ostrel::au;
        in[0] = l;
        in[1] = r;
        for (size_t i = 0; i + 1 < events.size(); ++i) events[i].head.next = &events[i + 1];
        if (!events.empty()) events.back().head.next = nullptr;
        out.numberBuffers = 2;
        out.buffers[0] = {1, 0, nullptr};
        out.buffers[1] = {1, 0, nullptr};
        AudioTimeStamp ts;
        ts.sampleTime = at;
        ts.flags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus s = unit.renderBlock()(&flags, &ts, AUAudioFrameCount(l.size()), 0, &out,
                                              events.empty() ? nullptr : &events[0], pull);
        events.clear();
        if (s == noErr) {
            const float* o0 = static_cast<const float*>(out.buffers[0].data);
            const float* o1 = static_cast<const float*>(out.buffers[1].data);
            if (outL) outL->assign(o0, o0 + l.size());
            if (outR) outR->assign(o1, o1 + l.size());
        }
        return s;
    }
};

// A unit of type U with stereo busses at `rate`, at most 1024 frames a call, render resources
// allocated; the host's musical context when given.
template <class U>
std::shared_ptr<U> allocatedStereoUnit(double rate = 48000,
                                       ostrel::au::AUHostMusicalContextBlock context = {})
{
    using ostrel::au::AUAudioFormat;
    auto u = std::make_shared<U>();
    if (context) u->setMusicalContextBlock(std::move(context));
    EXPECT_TRUE((*u->inputBusses())[0].setFormat(AUAudioFormat::standard(rate, 2)));
    EXPECT_TRUE((*u->outputBusses())[0].setFormat(AUAudioFormat::standard(rate, 2)));
    EXPECT_TRUE(u->setMaximumFramesToRender(1024));
    EXPECT_TRUE(u->allocateRenderResources());
    return u;
}

// A unit of type U (on the effect frame, with beatShared()) hands the host's transport and the
// MIDI clock to its beat records: 120 BPM in 3/4, two bars in, reads as bar 2 and playing.
template <class U>
void expectHostTransportAndMidiClockReachTheBeatRecord()
{
    using namespace ostrel::au;
    auto u = allocatedStereoUnit<U>(48000, [](double* tempo, double* num, int64_t* den,
                                              double* beat, int64_t*, double* downbeat) {
        *tempo = 120;
        *num = 3;
        *den = 4;
        *beat = 6;
        *downbeat = 6;
        return true;
    });
    EffectUnitHost h;
    h.addMidi(0, 0xFA);  // start
    for (int i = 0; i < 24; ++i) h.addMidi(10 * i + 5, 0xF8);
    ASSERT_EQ(h.render(*u, std::vector<float>(512), std::vector<float>(512), 0), noErr);
    const QelBeatTransport host = qel_beat_read_slot(&u->beatShared()->host);
    EXPECT_EQ(host.source, 1);
    EXPECT_EQ(host.playing, 1);
    EXPECT_EQ(host.numerator, 3);
    EXPECT_DOUBLE_EQ(host.tempo, 120.0);
    EXPECT_NEAR(host.bar, 2.0, 1e-9);
    const QelBeatTransport midi = qel_beat_read_slot(&u->beatShared()->midi);
    EXPECT_GT(midi.updated, 0.0);  // the clock parser saw the start and the clocks
}

}  // namespace ostrel::testing

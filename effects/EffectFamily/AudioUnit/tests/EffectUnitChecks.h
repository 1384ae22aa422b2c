#pragma once
// What the tests of the units on the shared effect frame share: the checks every unit must pass
// (run by each unit's own tests) and the render thread of their stress tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "AUAudioUnit.h"
#include "QelBeat.h"
#include "UnitRenderHost.h"

namespace ostrel::effects::testing {

// A unit of type U (on the effect frame, with beatShared()) hands the host's transport and the
// MIDI clock to its beat records: 120 BPM in 3/4, two bars in, reads as bar 2 and playing.
template <class U>
void expectHostTransportAndMidiClockReachTheBeatRecord()
{
    using namespace ostrel::au;
    auto u = ostrel::testing::allocatedUnit<U>(48000, 2, 1024, [](double* tempo, double* num, int64_t* den,
                                                                  double* beat, int64_t*, double* downbeat) {
        *tempo = 120;
        *num = 3;
        *den = 4;
        *beat = 6;
        *downbeat = 6;
        return true;
    });
    ostrel::testing::UnitRenderHost h(2, 512);
    h.events.midi(0, {0xFA});  // start
    for (int i = 0; i < 24; ++i) h.events.midi(10 * i + 5, {0xF8});
    ASSERT_EQ(h.render(*u, 512, {.sampleTime = 0, .inPlace = true}), noErr);
    const QelBeatTransport host = qel_beat_read_slot(&u->beatShared()->host);
    EXPECT_EQ(host.source, 1);
    EXPECT_EQ(host.playing, 1);
    EXPECT_EQ(host.numerator, 3);
    EXPECT_DOUBLE_EQ(host.tempo, 120.0);
    EXPECT_NEAR(host.bar, 2.0, 1e-9);
    const QelBeatTransport midi = qel_beat_read_slot(&u->beatShared()->midi);
    EXPECT_GT(midi.updated, 0.0);  // the clock parser saw the start and the clocks
}

// A stress test's render thread: `calls` blocks of 256 frames from sample time 0, each with a
// parameter change of `address`, a ramp of view option 905 and a MIDI clock (a start first),
// into the host's buffers and in place by turns.
inline void renderCallsWithEvents(const ostrel::au::AUInternalRenderBlock& render, int calls,
                                  ostrel::au::AUParameterAddress address)
{
    using namespace ostrel::au;
    ostrel::testing::UnitRenderHost host(2, 256);
    std::fill(host.input[0].begin(), host.input[0].end(), 0.1f);
    std::fill(host.input[1].begin(), host.input[1].end(), -0.1f);
    for (int k = 0; k < calls; ++k) {
        const int64_t start = int64_t(k) * 256;
        host.events.param(start + 64, address, float(k % 7))
            .param(start + 128, 905, float(k % 3), 32)
            .midi(start + 200, {uint8_t(k == 0 ? 0xFA : 0xF8)});
        ASSERT_EQ(host.render(render, 256, {.sampleTime = double(start), .inPlace = k % 2 == 1}), noErr);
    }
}

}  // namespace ostrel::effects::testing

#pragma once
// Checks every effect unit on the shared frame must pass, run by each unit's own tests.
#include <gtest/gtest.h>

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

}  // namespace ostrel::effects::testing
